#pragma once
// Vertices of the reference cell of every shape code (1 hexahedron ... 6 triangle), in the
// vertex order of the cell's face tables.
#include <array>
#include <vector>

namespace ormela_test {

inline std::vector<std::array<double, 3>> reference_cell(int shape) {
  switch (shape) {
    case 1: return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    case 2: return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    case 3: return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}};
    case 4: return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    case 5: return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    default: return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  }
}

}  // namespace ormela_test
