/*
 * Maps a face's vertices into a cell's own frame, places quadrature points there, and tabulates
 * them for the faces of every cell. memory_fast lays out and allocates the shared face_points
 * table first, then sends each face through face_points_in_frame and copies the coordinates out of
 * the thread's workspace. The weights are not copied.
 */
#include "reconstruction/muscl/face_points.hpp"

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
  // A 2-D face needs two vertices, a 3-D face three or four; anything else returns 0 with both
  // output spans untouched.
  if ((d == 2 && nv != 2) || (d == 3 && nv != 3 && nv != 4)) return 0;
  std::array<Vec3, 4> local{};
  for (int j = 0; j < nv; ++j) {
    for (int a = 0; a < d; ++a) {
      double s = 0.0;
      // The origin is subtracted before the product, so it maps to zero; in 2-D the third
      // component keeps its initial 0.
      for (int b = 0; b < d; ++b) s += frame.inv_jacobian[a][b] * (vertices[j][b] - frame.origin[b]);
      local[j][a] = s;
    }
  }
  const std::span<const Vec3> v(local.data(), static_cast<std::size_t>(nv));
  if (d == 2) return transform::quadratureline(v, k, points, weights);
  if (nv == 4) return transform::quadraturequad3d(v, k, points, weights);
  return transform::quadraturetriang(v, k, points, weights);
}

void memory_fast(int /*n*/, std::span<const CellFrame> frames) {
  using namespace declaration;
  const int dims = settings.cases.dimensiona == 2 ? 2 : 3;
  const int k = settings.spatial.igqrules;
  const bool periodic_run = settings.boundary.iperiodicity == 1;
  memory::build_face_layout();
  face_points.allocate(face_layout, dims);
  ThreadWorkspace& ws = workspace();
  const int ncells = static_cast<int>(ielem.size());
  for (int c = 0; c < ncells; ++c) {
    const ElementRecord& e = ielem[static_cast<std::size_t>(c)];
    for (int f = 0; f < e.n_faces; ++f) {
      const bool periodic = periodic_run && e.boundary_cell == 1 && face_kind(e, f) == BoundaryKind::periodic;
      const int nv = dims == 2 ? 2 : (e.face_type[f] == 5 ? 4 : 3);
      const transform::PointSet v =
          periodic ? (dims == 3 ? transform::coordinates_face_period1(c, f) : transform::coordinates_face_period2d1(c, f))
                   : transform::face_points(c, f, nv);
      // The cap keeps q within the cell's slots: a rule giving 4 points with 3 slots stores the
      // first 3.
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
