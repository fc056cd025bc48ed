#include "connectivity/neighbours.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "shapes/shapes.hpp"
#include "driver/declaration.hpp"
#include "driver/runlog.hpp"

namespace library {

namespace {

// The nodes of face f of a cell, sorted, and their number.
int face_key(const declaration::ElementRecord& cell, int f, int dims, std::array<int, 4>& key) {
  int m = 2;
  if (dims == 3) m = cell.face_type[f] == kTriFace ? 3 : 4;
  for (int j = 0; j < m; ++j) {  // insertion sort of at most four numbers
    int v = cell.face_nodes[f][j], i = j;
    for (; i > 0 && key[i - 1] > v; --i) key[i] = key[i - 1];
    key[i] = v;
  }
  return m;
}

}  // namespace

void neighbourss(int /*n*/) {
  using namespace declaration;
  const int dims = settings.cases.dimensiona == 3 ? 3 : 2;
  const int m = static_cast<int>(ielem.size());
  const int nn = std::max(imaxn, 0);

  for (ElementRecord& cell : ielem) setup_faces(cell);

  // node_lit: the local cells around every node (counting sort, ascending cell order).
  auto& offsets = inoder2.offsets;
  offsets.assign(static_cast<std::size_t>(nn) + 1, 0);
  for (const ElementRecord& cell : ielem)
    for (int j = 0; j < cell.n_vertices; ++j) ++offsets[cell.vertices[j] + 1];
  for (int v = 0; v < nn; ++v) offsets[v + 1] += offsets[v];
  inoder2.cells.resize(offsets[nn]);
  {
    std::vector<int> fill(offsets.begin(), offsets.end() - 1);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < ielem[i].n_vertices; ++j) inoder2.cells[fill[ielem[i].vertices[j]]++] = i;
  }
  history_line(" Find Neigbours");

  // Sorted node keys of every face (face type in the unused column of triangles in 3-D, so
  // that a triangle never equals a quadrilateral: equal keys are faces of one type and node
  // set), and the global number of every cell: the candidate search below reads these dense
  // tables, not the records of the candidates. Slots past a cell's faces hold a key that no
  // face has.
  constexpr int kNoKey = std::numeric_limits<int>::min();
  std::vector<std::array<int, 4>> keys(static_cast<std::size_t>(m) * kMaxFaces, {kNoKey, kNoKey, kNoKey, kNoKey});
  std::vector<int> global(static_cast<std::size_t>(m));
  for (int c = 0; c < m; ++c) {
    global[static_cast<std::size_t>(c)] = ielem[c].global_id;
    for (int f = 0; f < ielem[c].n_faces; ++f) {
      std::array<int, 4>& k = keys[static_cast<std::size_t>(c) * kMaxFaces + f];
      k.fill(-1);
      const int len = face_key(ielem[c], f, dims, k);
      if (dims == 3 && len == 3) k[3] = -ielem[c].face_type[f] - 2;
    }
  }
  auto same = [](const std::array<int, 4>& a, const std::array<int, 4>& b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
  };

  // A face's neighbour contains all its nodes, in particular the smallest one: only the cells
  // around that node are candidates. The first candidate (ascending local index) with a face
  // of the same type and node set wins.
  for (int c = 0; c < m; ++c) {
    ElementRecord& cell = ielem[c];
    for (int f = 0; f < cell.n_faces; ++f) {
      cell.neigh_global[f] = -1;
      const std::array<int, 4>& key = keys[static_cast<std::size_t>(c) * kMaxFaces + f];
      const node_lit around = inoder2[key[0]];
      for (int a = 0; a < around.count && cell.neigh_global[f] < 0; ++a) {
        const int d = around.cells[a];
        if (d == c) continue;
        const std::array<int, 4>* other = &keys[static_cast<std::size_t>(d) * kMaxFaces];
        for (int g = 0; g < kMaxFaces; ++g)
          if (same(other[g], key)) {
            cell.neigh_global[f] = global[static_cast<std::size_t>(d)];
            break;
          }
      }
    }
  }
  for (ElementRecord& cell : ielem) {
    cell.boundary_cell = 0;
    for (int f = 0; f < cell.n_faces; ++f)
      if (cell.neigh_global[f] < 0) cell.boundary_cell = 1;
  }
}

}  // namespace library
