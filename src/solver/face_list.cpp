/*
 * Flattens the faces of this process's cells into one list, so that a face between two own cells
 * is computed once and its result reaches both. Building sorts the faces into local, physical and
 * remote ones, stops all processes together on a faulty face, then fills parallel tables indexed
 * by face number and a map from each cell's faces back to the list. The flux rows are sized
 * afterwards, because building resets the whole list.
 */
#include "solver/face_list.hpp"

#include <cmath>
#include <cstdint>
#include <string>

#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "driver/fatal.hpp"
#include "geometry/quadrature.hpp"
#include "parallel/communications.hpp"

namespace declaration {
fluxes::FaceList face_list;
}  // namespace declaration

namespace fluxes {

namespace {

std::vector<double> rule_weights(std::span<const transform::RefPoint> rule) {
  std::vector<double> w;
  for (const transform::RefPoint& p : rule) w.push_back(p.w);
  // A rule without points still yields one weight of 1, so the weights are never empty.
  if (w.empty()) w.push_back(1.0);
  return w;
}

// Vertex mean of face f of cell c, from the local node table once nodes are numbered locally,
// else from the start-up table.
std::array<double, 3> face_centre(const declaration::ElementRecord& e, int f, int dims) {
  using namespace declaration;
  const int nn = dims == 2 ? 2 : (e.face_type[f] == 5 ? 4 : 3);
  const std::vector<node_ne>& nodes = inoder4.empty() ? inoder : inoder4;
  std::array<double, 3> c{0, 0, 0};
  for (int a = 0; a < nn; ++a) {
    const int v = e.face_nodes[f][a];
    // Keeps the index inside the table; the sum so far is returned, which is zero when the first
    // vertex is the one out of range.
    if (v < 0 || v >= static_cast<int>(nodes.size())) return c;
    for (int d = 0; d < 3; ++d) c[d] += nodes[static_cast<std::size_t>(v)].coords[d] / nn;
  }
  return c;
}

}  // namespace

void size_face_rows(FaceList& list, int width, int right_offset) {
  list.width = width > 0 ? width : 0;
  list.right_offset = right_offset;
  // One row of width values per face: 1000 faces of width 5 take 5000 zeros. The cast comes first
  // so that the product is formed in size_t.
  list.flux.assign(static_cast<std::size_t>(list.size()) * list.width, 0.0);
}

void build_face_list(FaceList& list, bool viscous) {
  using namespace declaration;
  const int n = mpiinfo::n;
  const int dims = settings.cases.dimensiona == 2 ? 2 : 3;
  const int ncells = static_cast<int>(ielem.size());
  list = FaceList{};
  const int k = settings.spatial.igqrules;
  // In 2-D the quadrilateral weights hold the line rule, which is why edges are never flagged as
  // triangles below.
  list.weights_quad = rule_weights(dims == 3 ? transform::rule_quad(k) : transform::rule_line(k));
  list.weights_triangle = rule_weights(transform::rule_triangle(k));

  // Kind of every face; the first error (smallest global cell number) is reported.
  std::int64_t bad = -1;
  std::string message;
  auto fail = [&](const ElementRecord& e, const std::string& what) {
    // The strict comparison keeps the first message when one cell has several faults.
    if (bad < 0 || e.global_id < bad) {
      bad = e.global_id;
      message = "cell " + std::to_string(e.global_id + 1) + " of GRID.cel: " + what;
    }
  };
  struct Entry {
    int cell, face, other, other_face;
    BoundaryKind bc;
  };
  std::vector<Entry> kinds[3];
  std::vector<Entry> physical[kBoundaryKinds];  // physical faces by kind
  for (int i = 0; i < ncells; ++i) {
    const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
    for (int f = 0; f < e.n_faces; ++f) {
      const int b = e.face_bound[f];
      const BoundaryKind kind = face_kind(e, f);
      const double dist = e.face_dist[f];
      // Written as a negation so that a NaN distance is caught as well as a zero one.
      if (viscous && !(std::abs(dist) > 0.0))
        fail(e, "face " + std::to_string(f + 1) + " has a zero face distance, which the viscous fluxes divide by");
      // Tested before the boundary record, so a periodic face whose partner lies on another
      // process counts as remote. For these faces the third member is no cell number: sides() uses
      // it to pick the received buffer.
      if (e.neigh_rank[f] >= 0 && e.neigh_rank[f] != n) {
        kinds[kRemoteFace].push_back({i, f, e.neigh_face[f], -1, BoundaryKind::none});
      } else if (b >= 0 && kind != BoundaryKind::periodic) {
        physical[index_of(kind)].push_back({i, f, -1, -1, kind});
      } else if (e.neigh_local[f] >= 0 && e.neigh_face[f] >= 0) {
        const int j = e.neigh_local[f], g = e.neigh_face[f];
        // Both cells see the face, and only the lower (cell, face) pair keeps it: between cells 3
        // and 7 it is entered from 3. The second test serves a cell that is its own periodic
        // neighbour.
        if (i < j || (i == j && f < g)) kinds[kLocalFace].push_back({i, f, j, g, BoundaryKind::none});
      } else {
        fail(e, "face " + std::to_string(f + 1) + " has neither a neighbour nor a boundary record");
      }
    }
  }
  // Called with or without a fault, since every process must take part; an early return above
  // would leave the others waiting.
  io::collective_fatal(bad, message);
  // Physical faces grouped by kind: runs of one ghost form for the face loops.
  for (std::vector<Entry>& group : physical) {
    kinds[kPhysicalFace].insert(kinds[kPhysicalFace].end(), group.begin(), group.end());
    std::vector<Entry>().swap(group);
  }

  // where() tells a face's kind from its position alone, so the tables must be filled in the order
  // local, physical, remote.
  list.n_local = static_cast<int>(kinds[kLocalFace].size());
  list.n_physical = static_cast<int>(kinds[kPhysicalFace].size());
  list.n_remote = static_cast<int>(kinds[kRemoteFace].size());
  list.cell_faces.assign(static_cast<std::size_t>(ncells) * kMaxFaces, -1);
  // Every table is sized once: grown face by face, it would keep up to twice the room it uses
  // for the whole run.
  const std::size_t faces = kinds[0].size() + kinds[1].size() + kinds[2].size();
  std::size_t right_rows = 0;
  for (const auto& kind : kinds)
    for (const Entry& x : kind)
      if (x.bc == BoundaryKind::none)
        right_rows += static_cast<std::size_t>(communications::face_points(ielem[static_cast<std::size_t>(x.cell)], x.face));
  list.right_first.clear();
  list.right_row.clear();
  list.right_first.reserve(faces);
  list.right_row.reserve(right_rows);
  list.cell.reserve(faces);
  list.face.reserve(faces);
  list.other.reserve(faces);
  list.other_face.reserve(faces);
  list.bc_code.reserve(faces);
  list.points.reserve(faces);
  list.centre.reserve(faces);
  list.area.reserve(faces);
  list.triangle.reserve(faces);
  for (const auto& kind : kinds)
    for (const Entry& x : kind) {
      const int id = static_cast<int>(list.cell.size());
      const ElementRecord& e = ielem[static_cast<std::size_t>(x.cell)];
      const int np = communications::face_points(e, x.face);
      // Physical faces add no rows but still get an offset, which keeps this table indexed by
      // face. Two local faces of 4 points, a physical and a remote one start at 0, 4, 8, 8.
      list.right_first.push_back(static_cast<int>(list.right_row.size()));
      // A local face points into this process's own face storage at the other cell's face; a
      // remote one points at a row of the partner's received buffer.
      for (int q = 0; q < np && x.bc == BoundaryKind::none; ++q)
        list.right_row.push_back(x.other_face >= 0 ? static_cast<int>(face_layout.row(x.other, x.other_face, q))
                                                   : face_slots.slot(x.cell, x.face, q));
      list.cell.push_back(x.cell);
      list.face.push_back(x.face);
      list.other.push_back(x.other);
      list.other_face.push_back(x.other_face);
      list.bc_code.push_back(x.bc);
      list.points.push_back(np);
      list.centre.push_back(x.bc != BoundaryKind::none ? face_centre(e, x.face, dims) : std::array<double, 3>{0, 0, 0});
      list.area.push_back(e.face_area[x.face]);
      list.triangle.push_back(dims == 3 && e.face_type[x.face] != 5 ? 1 : 0);
      // The low bit tells the side: face 12 is stored as 24 in its left cell and 25 in its right
      // one, and -1 marks an unused slot. Physical and remote faces have only the left entry.
      list.cell_faces[static_cast<std::size_t>(x.cell) * kMaxFaces + x.face] = 2 * id;
      if (x.other_face >= 0)
        list.cell_faces[static_cast<std::size_t>(x.other) * kMaxFaces + x.other_face] = 2 * id + 1;
    }
}

}  // namespace fluxes
