// The third-order central polynomial on cubes split into six pyramids about their centres. Each
// pyramid's central stencil is symmetric across the two planes through its axis, so one cross
// term of the two transverse axes is hidden from it (dropped by the rank test): the polynomial
// reproduces a quadratic up to that one term, an error of the size of the quadratic part over a
// cell, never a multiple of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "advance/validation_fixture.hpp"
#include "driver/face_storage.hpp"
#include "geometry/quadrature.hpp"
#include "reconstruction/facepoints/face_points.hpp"

namespace validation {
namespace {

// 1 + x + 0.7 y + 0.4 z + x^2 + 2 y^2 + 3 z^2.
double quadratic(const std::array<double, 3>& x) {
  return 1.0 + x[0] + 0.7 * x[1] + 0.4 * x[2] + x[0] * x[0] + 2.0 * x[1] * x[1] + 3.0 * x[2] * x[2];
}

// Its mean over a pyramid with a square base (vertices 0-3, apex 4): the two tetrahedra of the
// base split along 0-2 (equal volumes), each by the four-point rule of degree 2.
double pyramid_mean(const ormela_test::MeshCell& cell) {
  const double a = 0.5854101966249685, b = 0.1381966011250105;
  const auto& nodes = mesh().nodes;
  double sum = 0.0;
  for (const std::array<int, 4>& t : {std::array<int, 4>{0, 1, 2, 4}, std::array<int, 4>{0, 2, 3, 4}})
    for (int p = 0; p < 4; ++p) {
      std::array<double, 3> x{0, 0, 0};
      for (int k = 0; k < 4; ++k)
        for (int d = 0; d < 3; ++d)
          x[static_cast<std::size_t>(d)] +=
              (k == p ? a : b) * nodes[static_cast<std::size_t>(cell.vertices[static_cast<std::size_t>(t[k])])][d];
      sum += 0.125 * quadratic(x);
    }
  return sum;
}

}  // namespace

// 6^3 cubes (periodic; the quadratic's jump at the period is kept out by taking only cells in
// the middle third), the linear scheme at third order, one step of 1e-12: the face values
// against the quadratic within the size of its quadratic part over a cell, (1 + 2 + 3) h^2 / 4.
// (The principal-axis frame, once taken for such a stencil, turned the hidden cross term into
// two basis functions, one of them kept though nearly hidden: face errors up to 0.9.)
TEST(SplitCubeReconstruction, CentralPolynomialMissesOnlyItsHiddenCrossTerm) {
  ormela_test::TempDir dir(true);
  const int n = 6;
  MeshSpec s;
  s.shape = MeshShape::pyramid;
  s.nx = s.ny = s.nz = n;
  s.periodic = {true, true, true};
  set_up({{5, "3 0 0"},
          {8, "3 2"},
          {30, "1 1 3 1 1"},
          {36, "3 0.5 0.001 20 1.0e-6"},
          {39, "1 0 1.0"},
          {48, "1.0e-12 1000000 36000.0"}},
         ormela_test::build_mesh(s), 1);
  set_state([](const ormela_test::MeshCell& cell, double* u) { u[0] = pyramid_mean(cell); });
  march();
  double worst = 0.0;
  int points = 0;
  for (int i = 0; i < xmpielrank; ++i) {
    const auto& e = ielem[static_cast<std::size_t>(i)];
    const double c[3] = {e.centre_x, e.centre_y, e.centre_z};
    if (std::min({c[0], c[1], c[2]}) < 1.0 / 3.0 || std::max({c[0], c[1], c[2]}) > 2.0 / 3.0) continue;
    for (int f = 0; f < e.n_faces; ++f) {
      const transform::PointSet fv = recon::face_vertices(3, i, f);
      std::array<transform::Vec3, 16> q;
      std::array<double, 16> w;
      const int k = settings.spatial.igqrules;
      const int np = fv.n == 4 ? transform::quadraturequad3d(fv.span(), k, q, w) : transform::quadraturetriang(fv.span(), k, q, w);
      for (int p = 0; p < np; ++p, ++points)
        worst = std::max(worst, std::abs(face_values.at(i, f, p)[0] - quadratic({q[p][0], q[p][1], q[p][2]})));
    }
  }
  EXPECT_GT(points, 0);
  EXPECT_LE(worst, 6.0 / (4.0 * n * n));
}

}  // namespace validation
