#pragma once
// Tables of measured figures printed by the tests, as Markdown: the long validation
// (tests/long/validation.sh) gathers them into its results files, and the output of any test
// run reads as the same tables.
#include <mpi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ormela_test {

// A row of a results table, printed by process 0: before the row, whenever the previous row
// printed by this program belonged to another table (or there was none), the title
// ("### title") and the header ("| a | b |" and its rule). Every row thus follows the header of
// its own table; the long validation joins the rows of one title and header printed in several
// pieces. The caller formats the cells.
inline void results_row(const std::string& title, const std::vector<std::string>& header,
                        const std::vector<std::string>& cells) {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank != 0) return;
  auto line = [](const std::vector<std::string>& v) {
    std::string s = "|";
    for (const std::string& c : v) s.append(" ").append(c).append(" |");
    return s;
  };
  static std::string current;  // title and header of the table of the last row printed
  const std::string table = "### " + title + "\n" + line(header) + "\n";
  if (table != current) {
    std::string rule = "|";
    for (std::size_t k = 0; k < header.size(); ++k) rule += " --- |";
    std::printf("%s%s\n", table.c_str(), rule.c_str());
    current = table;
  }
  std::printf("%s\n", line(cells).c_str());
  std::fflush(stdout);
}

// One figure in printf form: a cell of a results row.
template <typename T>
inline std::string figure(const char* format, T value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Figures in printf form (a vector or an array of them), joined by spaces: a cell of a results
// row.
template <typename Figures>
inline std::string joined(const char* format, const Figures& values) {
  std::string s;
  for (const auto& v : values) {
    if (!s.empty()) s += ' ';
    s += figure(format, v);
  }
  return s;
}

// Two figures in printf form as a range "[a, b]": a cell of a results row.
inline std::string range_cell(const char* format, double a, double b) {
  return "[" + figure(format, a) + ", " + figure(format, b) + "]";
}

}  // namespace ormela_test
