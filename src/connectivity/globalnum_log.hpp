#pragma once
// Count lines of the connectivity set-up in "history.txt": process 0 appends one free-format
// line (leading blank, items separated by blanks), opening and closing the file each time.
#include <cstdio>
#include <string>

#include "driver/declaration.hpp"

namespace library::detail {

inline void history_count_line(long long value, const std::string& text) {
  if (mpiinfo::n != 0) return;
  if (std::FILE* f = std::fopen("history.txt", "a")) {
    std::fprintf(f, " %lld %s\n", value, text.c_str());
    std::fclose(f);
  }
}

inline void history_text_line(const std::string& text, long long value) {
  if (mpiinfo::n != 0) return;
  if (std::FILE* f = std::fopen("history.txt", "a")) {
    std::fprintf(f, " %s %lld\n", text.c_str(), value);
    std::fclose(f);
  }
}

}  // namespace library::detail
