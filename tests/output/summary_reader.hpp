#pragma once
// The output tests' independent readers (Python scripts over VTK or meshio) print, per file, a
// line "file NAME" and then one line per fact, a key and its values. read_summaries runs such a
// script (process 0) and hands every fact of a file to on_key(summary, key, rest of the line).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/tempdir.hpp"

namespace output_test {

template <class Summary, class OnKey>
std::map<std::string, Summary> read_summaries(const std::string& script, const std::vector<std::string>& args,
                                              OnKey&& on_key) {
  std::vector<std::string> argv{"/usr/bin/python3", script};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = ormela_test::run_command(argv, 600);
  EXPECT_EQ(r.status, 0) << r.output;
  std::map<std::string, Summary> all;
  Summary* s = nullptr;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::string key;
    l >> key;
    if (key == "file") {
      std::string name;
      l >> name;
      s = &all[name];
    } else if (s) {
      on_key(*s, key, l);
    }
  }
  return all;
}

}  // namespace output_test
