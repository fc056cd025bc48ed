#include "mesh/nodes_local.hpp"

#include <vector>

#include "driver/declaration.hpp"

namespace io {

const int* corner_positions(int shape_code) {
  static constexpr int pos[7][8] = {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 2, 3, 3, 3, 3},
                                    {0, 1, 2, 3, 4, 4, 4, 4}, {0, 1, 2, 2, 3, 4, 5, 5}, {0, 1, 2, 3, 0, 0, 0, 0},
                                    {0, 1, 2, 2, 0, 0, 0, 0}};
  return pos[shape_code >= 1 && shape_code <= 6 ? shape_code : 0];
}

void fix_nodes_local() {
  using namespace declaration;
  const int dims = settings.cases.dimensiona == 3 ? 3 : 2;
  // Local number of every global node (-1 unused): a compact map, so that renumbering the
  // cells stays in cache on large meshes.
  std::vector<int> local(inoder.size(), -1);
  int count = 0;
  for (std::size_t g = 0; g < inoder.size(); ++g)
    if (inoder[g].tag >= 0) local[g] = count++;
  inoder4.resize(count);
  for (std::size_t g = 0; g < inoder.size(); ++g) {
    if (local[g] < 0) continue;
    node_ne& v = inoder4[local[g]];
    v.tag = static_cast<int>(g);
    v.coords = inoder[g].coords;
    inoder[g].tag = local[g];
  }
  kmaxn = count;
  inoder = decltype(inoder)();
  // One pass over the cells: vertices and face nodes renumbered and, in 3-D, the eight-node row
  // (positions of the vertex list for the eight columns, by shape code).
  el_connect.clear();
  if (dims == 3) el_connect.reserve(ielem.size());
  for (std::size_t i = 0; i < ielem.size(); ++i) {
    ElementRecord& cell = ielem[i];
    for (int j = 0; j < cell.n_vertices; ++j) cell.vertices[j] = local[cell.vertices[j]];
    for (int f = 0; f < cell.n_faces; ++f) {
      const int m = dims == 3 ? (cell.face_type[f] == 5 ? 4 : 3) : 2;
      for (int j = 0; j < m; ++j)
        if (cell.face_nodes[f][j] >= 0) cell.face_nodes[f][j] = local[cell.face_nodes[f][j]];
    }
    if (dims == 3) {
      const int* pos = corner_positions(cell.shape_code);
      std::array<int, 8>& row = el_connect.emplace_back();
      for (int c = 0; c < 8; ++c) row[c] = cell.vertices[pos[c]];
    }
  }
}

}  // namespace io
