#pragma once
// What a Tecplot binary file must hold, in TecIO's terms as a writer passes it, and the check of
// files against it by the independent reader of the published layout (tecplot_binary_check.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/tempdir.hpp"

namespace tecplot_test {

// One zone as the writer passes it, in TecIO's terms.
struct ZoneCase {
  std::string title;
  std::int32_t type, points, elements;
  double time;
  std::int32_t strand;
  std::vector<std::int32_t> locations;      // 1 nodal, 0 cell-centred, may be longer; empty: null
  std::vector<std::vector<double>> values;  // per variable
  std::vector<std::int32_t> nodes;          // 1-based, element after element; empty: none given
  std::int32_t parent = 0, share_connectivity = 0;
  int pieces = 1;           // tecdat112 calls per variable
  bool float_data = false;  // values handed over as float
  bool whole = false;       // connectivity by tecnod112 instead of tecnode112 per element
};

struct FileCase {
  std::string file, title, variables;
  std::vector<std::string> names;  // as the variable list must be split
  std::int32_t type;
  bool doubles;
  std::vector<ZoneCase> zones;
  double tolerance = 0;  // values within this fraction of their variable's largest magnitude; 0 exact
};

inline int nodes_per_element(std::int32_t type) { return type == 1 ? 2 : type == 3 ? 4 : 8; }

inline std::string number(double x) {
  if (std::isnan(x)) return "NaN";
  char s[40];
  std::snprintf(s, sizeof s, "%.17g", x);
  return s;
}

template <class T, class F>
std::string list(const std::vector<T>& v, F&& item) {
  std::string s = "[";
  for (std::size_t k = 0; k < v.size(); ++k) s += (k ? ", " : "") + item(v[k]);
  return s + "]";
}

inline std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// What the file must hold, in the layout's own terms: zero-based numbers, file codes of the
// value locations (0 nodal, 1 cell-centred), strand and zone numbers less one, values as stored.
inline std::string expected_json(const FileCase& c) {
  std::ostringstream j;
  const std::size_t nv = c.names.size();
  j << "{\"file\": " << quoted(c.file) << ", \"filetype\": " << c.type << ", \"title\": " << quoted(c.title)
    << ", \"variables\": " << list(c.names, quoted) << ", \"zones\": [";
  for (std::size_t k = 0; k < c.zones.size(); ++k) {
    const ZoneCase& z = c.zones[k];
    std::string locations = "null";
    if (!z.locations.empty()) {
      std::vector<std::int32_t> file_codes(z.locations.begin(), z.locations.begin() + nv);
      for (std::int32_t& l : file_codes) l = l == 0 ? 1 : 0;
      locations = list(file_codes, [](int l) { return std::to_string(l); });
    }
    const bool stored_float = !c.doubles || z.float_data;
    const auto stored = [&](double x) { return number(stored_float ? static_cast<double>(static_cast<float>(x)) : x); };
    std::string connectivity = "null";
    if (c.type != 2 && z.share_connectivity == 0) {
      const int L = nodes_per_element(z.type);
      connectivity = "[";
      for (std::size_t e = 0; e < z.nodes.size(); e += L) {
        connectivity += e ? ", [" : "[";
        for (int i = 0; i < L; ++i) connectivity += (i ? ", " : "") + std::to_string(z.nodes[e + i] - 1);
        connectivity += "]";
      }
      connectivity += "]";
    }
    j << (k ? ", " : "") << "{\"title\": " << quoted(z.title) << ", \"parent\": " << z.parent - 1
      << ", \"strand\": " << z.strand - 1 << ", \"time\": " << number(z.time) << ", \"type\": " << z.type
      << ", \"locations\": " << locations << ", \"points\": " << z.points << ", \"elements\": " << z.elements
      << ", \"formats\": " << list(std::vector<int>(nv, c.doubles ? 2 : 1), [](int f) { return std::to_string(f); })
      << ", \"share_connectivity\": " << z.share_connectivity - 1
      << ", \"values\": " << list(z.values, [&](const std::vector<double>& v) { return list(v, stored); })
      << ", \"connectivity\": " << connectivity << "}";
  }
  j << "]";
  if (c.tolerance > 0) j << ", \"tolerance\": " << number(c.tolerance);
  j << "}";
  return j.str();
}

// Runs the independent reader on the files; its lines name every difference.
inline void check_files(const std::vector<FileCase>& cases) {
  std::string json = "{\"files\": [";
  for (std::size_t k = 0; k < cases.size(); ++k) json += (k ? ",\n" : "") + expected_json(cases[k]);
  ormela_test::write_file("expected.json", json + "]}\n");
  const auto r = ormela_test::run_command(
      {"/usr/bin/python3", ORMELA_SOURCE_DIR "/tests/output/tecplot_binary_check.py", "expected.json"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("checked " + std::to_string(cases.size()) + " files, 0 differences"), std::string::npos)
      << r.output;
}

}  // namespace tecplot_test
