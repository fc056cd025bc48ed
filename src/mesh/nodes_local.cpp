#include "mesh/nodes_local.hpp"

#include "driver/declaration.hpp"

namespace io {

void fix_nodes_local() {
  using namespace declaration;
  const int dims = settings.cases.dimensiona == 3 ? 3 : 2;
  inoder4.clear();
  for (int g = 0; g < static_cast<int>(inoder.size()); ++g) {
    if (inoder[g].tag < 0) continue;
    node_ne local = inoder[g];
    local.tag = g;
    inoder[g].tag = static_cast<int>(inoder4.size());
    inoder4.push_back(local);
  }
  kmaxn = static_cast<int>(inoder4.size());
  for (ElementRecord& cell : ielem) {
    for (int j = 0; j < cell.n_vertices; ++j) cell.vertices[j] = inoder[cell.vertices[j]].tag;
    for (int f = 0; f < cell.n_faces; ++f) {
      const int m = dims == 3 ? (cell.face_type[f] == 5 ? 4 : 3) : 2;
      for (int j = 0; j < m; ++j)
        if (cell.face_nodes[f][j] >= 0) cell.face_nodes[f][j] = inoder[cell.face_nodes[f][j]].tag;
    }
  }
  inoder = {};
  el_connect.clear();
  if (dims != 3) return;
  // Positions of the vertex list for the eight columns, by shape code.
  static constexpr int pos[5][8] = {{0, 0, 0, 0, 0, 0, 0, 0},
                                    {0, 1, 2, 3, 4, 5, 6, 7},
                                    {0, 1, 2, 2, 3, 3, 3, 3},
                                    {0, 1, 2, 3, 4, 4, 4, 4},
                                    {0, 1, 2, 2, 3, 4, 5, 5}};
  el_connect.resize(ielem.size());
  for (std::size_t i = 0; i < ielem.size(); ++i) {
    const int s = ielem[i].shape_code >= 1 && ielem[i].shape_code <= 4 ? ielem[i].shape_code : 0;
    for (int c = 0; c < 8; ++c) el_connect[i][c] = ielem[i].vertices[pos[s][c]];
  }
}

}  // namespace io
