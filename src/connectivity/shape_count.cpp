/*
 * Classifies every global cell from its node list in GRID.cel, in file order, and tallies the
 * cells by shape code. Each process reads the file for itself, so all of them hold the full shape
 * list without exchanging messages. The tally then goes through the banner builder, and rank 0
 * alone logs the lines.
 */
#include "connectivity/shape_count.hpp"

#include <algorithm>
#include <string>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/runlog.hpp"
#include "mesh/grid_files.hpp"
#include "shapes/shapes.hpp"

namespace library {

namespace {
std::string count_line(long long count, const char* label) {
  std::string s(" ");
  s += std::to_string(count);
  s += ' ';
  s += label;
  return s;
}
}  // namespace

// The shape codes 1 to 6 index the counts directly, so slot 0 is never read here.
std::vector<std::string> shape_banner(const std::array<long long, 7>& counts, int dimensiona) {
  return {
      "------------UNSTRUCTURED FLUID DYNAMICS SOLVER ------------",
      "-----------------------GRID  TYPE--------------------------",
      dimensiona == 3 ? "-----------------------3D MODE--------------------------"
                      : "-----------------------2D MODE--------------------------",
      count_line(counts[1], "HEXAHEDRAL ELEMENTS"),
      count_line(counts[2], "TETRAHEDRAL ELEMENTS"),
      count_line(counts[3], "PYRAMIDAL ELEMENTS"),
      count_line(counts[4], "PRISMATIC ELEMENTS"),
      count_line(counts[5], "QUADRILATERAL ELEMENTS"),
      count_line(counts[6], "TRIANGULAR ELEMENTS"),
  };
}

void find_shape(int n, int imaxe, std::vector<int>& ieshape) {
  const int dims = declaration::settings.cases.dimensiona == 3 ? 3 : 2;
  ieshape.assign(static_cast<std::size_t>(std::max(imaxe, 0)), 0);
  io::CellFileReader reader("GRID.cel", dims, io::grid_encoding());
  io::CellRecord rec;
  std::array<long long, 7> counts{};
  for (int k = 0; k < imaxe; ++k) {
    // A failed read at index k means that k records were read before it, so k is the number found.
    if (!reader.read(rec))
      fatal("GRID.cel: " + std::to_string(k) + " cell records, " + std::to_string(imaxe) +
            " expected");
    const int code = classify_shape(std::span<const int>(rec.nodes.data(), dims == 3 ? 8 : 4),
                                    dims);
    if (code == 0) {
      std::string nodes;
      for (int j = 0; j < (dims == 3 ? 8 : 4); ++j) {
        nodes += ' ';
        // Node numbers are printed one higher than they are stored, so a stored 0 shows as 1.
        nodes += std::to_string(rec.nodes[j] + 1);
      }
      fatal("GRID.cel: record " + std::to_string(reader.record_number()) +
            " fits no cell shape (nodes" + nodes + ")");
    }
    ieshape[k] = code;
    ++counts[code];
  }
  if (n != 0) return;
  for (const std::string& line : shape_banner(counts, declaration::settings.cases.dimensiona))
    history_line(line);
}

}  // namespace library
