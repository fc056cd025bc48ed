/*
 * Turns the vertices of a cell's faces into quadrature points in that cell's own frame.
 * face_vertices picks where the coordinates come from, and face_points_in_frame maps them and
 * applies the rule. Both cell_points_from_faces, which serves one cell from thread scratch, and
 * memory_fast, which fills the stored table, go through this pair and so form their points alike.
 * ws.qpoints2d and ws.wequa2d are refilled for each face, so their contents must be copied out
 * before the next one.
 */
#include "reconstruction/facepoints/face_points.hpp"

#include <algorithm>

#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "driver/workspace.hpp"
#include "geometry/cells.hpp"
#include "geometry/quadrature.hpp"

namespace recon {

using transform::Vec3;

int face_points_in_frame(int dims, std::span<const Vec3> vertices, const CellFrame& frame, int k,
                         std::span<Vec3> points, std::span<double> weights) {
  const int nv = static_cast<int>(vertices.size());
  const int d = dims == 2 ? 2 : 3;
  // Rejecting other counts here also bounds nv by 4, the size of local; callers loop over the
  // returned count and so copy nothing.
  if ((d == 2 && nv != 2) || (d == 3 && nv != 3 && nv != 4)) return 0;
  std::array<Vec3, 4> local{};
  for (int j = 0; j < nv; ++j) {
    for (int a = 0; a < d; ++a) {
      double s = 0.0;
      // With inv_jacobian = diag(2, 2) and origin (1, 1), the 2-D vertex (1.5, 2) becomes (1, 2);
      // the third component keeps its initial 0.
      for (int b = 0; b < d; ++b) s += frame.inv_jacobian[a][b] * (vertices[j][b] - frame.origin[b]);
      local[j][a] = s;
    }
  }
  const std::span<const Vec3> v(local.data(), static_cast<std::size_t>(nv));
  if (d == 2) return transform::quadratureline(v, k, points, weights);
  if (nv == 4) return transform::quadraturequad3d(v, k, points, weights);
  return transform::quadraturetriang(v, k, points, weights);
}

transform::PointSet face_vertices(int dims, int c, int f) {
  using namespace declaration;
  const ElementRecord& e = ielem[static_cast<std::size_t>(c)];
  const bool periodic =
      settings.boundary.iperiodicity == 1 && e.boundary_cell == 1 && face_kind(e, f) == BoundaryKind::periodic;
  if (!inoder.empty()) {
    if (periodic) return dims == 3 ? transform::coordinates_face_period1(c, f) : transform::coordinates_face_period2d1(c, f);
    return transform::face_points(c, f, dims == 2 ? 2 : (e.face_type[f] == 5 ? 4 : 3));
  }
  if (periodic) return dims == 3 ? transform::coordinates_face_period(c, f) : transform::coordinates_face_period2d(c, f);
  return dims == 3 ? transform::coordinates_face_innerx(c, f) : transform::coordinates_face_inner2dx(c, f);
}

CellPoints cell_points_from_faces(int dims, int c, const CellFrame& frame, int k, declaration::ThreadWorkspace& ws) {
  using namespace declaration;
  const ElementRecord& e = ielem[static_cast<std::size_t>(c)];
  // Points reserved per face: with 54 weights and 6 faces block is 9, so face 2 starts at weight
  // 18 and coordinate 54. A rule must not give more than block points, or it runs into the next
  // face.
  const std::size_t block = ws.cell_face_weights.size() / kMaxFaces;
  CellPoints p;
  for (int f = 0; f < e.n_faces; ++f) {
    const transform::PointSet v = face_vertices(dims, c, f);
    const int np = face_points_in_frame(dims, v.span(), frame, k, ws.qpoints2d, ws.wequa2d);
    double* x = ws.cell_face_points.data() + f * block * 3;
    double* w = ws.cell_face_weights.data() + f * block;
    for (int q = 0; q < np; ++q) {
      for (int a = 0; a < 3; ++a) x[q * 3 + a] = ws.qpoints2d[static_cast<std::size_t>(q)][a];
      w[q] = ws.wequa2d[static_cast<std::size_t>(q)];
    }
    // These pointers refer to ws, so the result holds only until the same workspace is filled for
    // another cell.
    p.face[f] = x;
    p.weight[f] = w;
    p.count[f] = np;
  }
  return p;
}

void memory_fast(int /*n*/, std::span<const CellFrame> frames) {
  using namespace declaration;
  const int dims = settings.cases.dimensiona == 2 ? 2 : 3;
  const int k = settings.spatial.igqrules;
  // The layout comes first: the allocation is sized from it and the loop below reads its point
  // counts.
  memory::build_face_layout();
  face_points.allocate(face_layout, dims);
  ThreadWorkspace& ws = workspace();
  const int ncells = static_cast<int>(ielem.size());
  for (int c = 0; c < ncells; ++c) {
    const ElementRecord& e = ielem[static_cast<std::size_t>(c)];
    for (int f = 0; f < e.n_faces; ++f) {
      const transform::PointSet v = face_vertices(dims, c, f);
      // The clamp keeps a face within the rows reserved for this cell. A face with fewer points
      // leaves its remaining rows as allocated.
      const int np = std::min(face_points_in_frame(dims, v.span(), frames[static_cast<std::size_t>(c)], k,
                                                   ws.qpoints2d, ws.wequa2d),
                              face_layout.points[static_cast<std::size_t>(c)]);
      for (int q = 0; q < np; ++q) {
        double* row = face_points.at(c, f, q);
        for (int a = 0; a < dims; ++a) row[a] = ws.qpoints2d[static_cast<std::size_t>(q)][a];
      }
    }
  }
}

}  // namespace recon
