// Geometric kernels against exact values: simplex measures and Jacobians, decompositions,
// isoparametric measures, vector face areas, normal angles and face-frame rotations.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driver/declaration.hpp"
#include "geometry/kernels.hpp"
#include "geometry_fixtures.hpp"

using namespace geotest;
using transform::Vec3;

namespace {
constexpr double kSixth = 0.166666666666666;  // the system's fixed factor of the tetrahedron volume
double norm(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
}  // namespace

TEST(Kernels, DecompositionsTileEveryShapeWithPositiveSimplices) {
  // On the reference cells every simplex has edge-vector determinant +1 (3-D) or positive
  // area (2-D), and the simplices sum to the cell's measure, also on affine images.
  std::mt19937 gen(7);
  for (int shape = 1; shape <= 6; ++shape) {
    const bool three_d = shape <= 4;
    for (int image = 0; image < 3; ++image) {
      const Affine m = image == 0 ? Affine{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 0, 0}}
                                  : random_affine(gen, three_d ? 3 : 2, false);
      const auto v = image_of(m, reference_cell(shape));
      const auto s = three_d ? transform::decompose3(shape, v) : transform::decompose2(shape, v);
      static constexpr int kCount[7] = {0, 6, 1, 2, 3, 2, 1};
      ASSERT_EQ(s.count, kCount[shape]);
      double total = 0.0;
      for (int t = 0; t < s.count; ++t) {
        if (three_d) {
          const auto j = transform::computejacobians(std::span<const Vec3, 4>(s.t[t].data(), 4));
          if (image == 0) {
            EXPECT_NEAR(j.det, 1.0, 1e-15) << shape << " " << t;
          }
          EXPECT_GT(j.det, 0.0);
          total += transform::tetravolume(std::span<const Vec3, 4>(s.t[t].data(), 4));
        } else {
          const double a = transform::trianglevolume(std::span<const Vec3, 3>(s.t[t].data(), 3));
          EXPECT_GT(a, 0.0);
          total += a;
        }
      }
      const double exact = reference_measure(shape) * (three_d ? m.det() : m.det2());
      EXPECT_NEAR(total, exact, 1e-14 * exact) << "shape " << shape;
    }
  }
  // A shape outside the dimension yields nothing.
  EXPECT_EQ(transform::decompose2(1, reference_cell(1)).count, 0);
  EXPECT_EQ(transform::decompose3(5, reference_cell(5)).count, 0);
}

TEST(Kernels, SimplexMeasuresAndJacobians) {
  const std::vector<Vec3> ref = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  EXPECT_DOUBLE_EQ(transform::tetravolume(std::span<const Vec3, 4>(ref.data(), 4)), kSixth);
  // Any vertex order, never negative.
  const std::vector<Vec3> swapped = {ref[1], ref[0], ref[2], ref[3]};
  EXPECT_DOUBLE_EQ(transform::tetravolume(std::span<const Vec3, 4>(swapped.data(), 4)), kSixth);
  const auto j = transform::computejacobians(std::span<const Vec3, 4>(ref.data(), 4));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(j.a[r][c], r == c ? 1.0 : 0.0);
      EXPECT_EQ(j.inv[r][c], r == c ? 1.0 : 0.0);
    }
  EXPECT_EQ(j.det, 1.0);
  const std::vector<Vec3> tri = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  EXPECT_DOUBLE_EQ(transform::trianglevolume(std::span<const Vec3, 3>(tri.data(), 3)), 0.5);
  const std::vector<Vec3> cw = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
  EXPECT_DOUBLE_EQ(transform::trianglevolume(std::span<const Vec3, 3>(cw.data(), 3)), -0.5);
  // Jacobian times inverse is the identity on a random simplex, det = 6 x signed volume.
  std::mt19937 gen(3);
  const Affine m = random_affine(gen, 3, true);
  const auto v = image_of(m, ref);
  const auto jm = transform::computejacobians(std::span<const Vec3, 4>(v.data(), 4));
  EXPECT_NEAR(jm.det, m.det(), 1e-14);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += jm.a[r][k] * jm.inv[k][c];
      EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-14);
    }
  const auto j2 = transform::computejacobians2(std::span<const Vec3, 3>(tri.data(), 3));
  EXPECT_EQ(j2.det, 1.0);
}

TEST(Kernels, IsoparametricMeasures) {
  // Unit cube, 2x2x2 rule: M = I/2, inverse 2I, det 1/8, value 1; mirrored: -1.
  const auto cube = reference_cell(1);
  const auto h = transform::hexavolume(cube, 2);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(h.m[r][c], r == c ? 0.5 : 0.0, 1e-15);
      EXPECT_NEAR(h.inv[r][c], r == c ? 2.0 : 0.0, 1e-14);
    }
  EXPECT_NEAR(h.det, 0.125, 1e-15);
  EXPECT_NEAR(h.value, 1.0, 1e-14);
  EXPECT_NEAR(transform::hexavolume(permute(cube, mirror_permutation(1)), 2).value, -1.0, 1e-14);
  // Translation leaves a distorted hexahedron's value unchanged.
  auto distorted = cube;
  distorted[6] = {1.3, 1.2, 1.4};
  auto moved = distorted;
  for (Vec3& p : moved) p = {p[0] + 5, p[1] - 3, p[2] + 2};
  EXPECT_NEAR(transform::hexavolume(distorted, 3).value, transform::hexavolume(moved, 3).value, 1e-13);
  // Square: value 1, det 1/4; any quadrilateral: its area.
  const auto sq = transform::quadvolume(reference_cell(5), 2);
  EXPECT_NEAR(sq.value, 1.0, 1e-15);
  EXPECT_NEAR(sq.det, 0.25, 1e-15);
  const std::vector<Vec3> quad = {{0, 0, 0}, {2, 0, 0}, {2.5, 1.5, 0}, {0.2, 1, 0}};
  double shoelace = 0.0;
  for (int k = 0; k < 4; ++k) shoelace += quad[k][0] * quad[(k + 1) % 4][1] - quad[(k + 1) % 4][0] * quad[k][1];
  EXPECT_NEAR(transform::quadvolume(quad, 3).value, 0.5 * shoelace, 1e-14);
  // Reference prism with the one-point rule: M rows (0,-1,0), (1,-1,0), (0,0,0.5), value 0.5.
  const auto pr = transform::prismvolume(reference_cell(4), 1);
  const double rows[3][3] = {{0, -1, 0}, {1, -1, 0}, {0, 0, 0.5}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(pr.m[r][c], rows[r][c], 1e-15);
  EXPECT_NEAR(pr.value, 0.5, 1e-15);
  // Pyramid with the one-point rule (0, 0, -1/2): M = diag(0.375, 0.375, 0.5), 0.0703125.
  const auto py = transform::pyravolume(reference_cell(3), 1);
  EXPECT_NEAR(py.m[0][0], 0.375, 1e-15);
  EXPECT_NEAR(py.m[1][1], 0.375, 1e-15);
  EXPECT_NEAR(py.m[2][2], 0.5, 1e-15);
  EXPECT_NEAR(py.value, 0.0703125, 1e-15);
}

TEST(Kernels, VectorFaceAreas) {
  const std::vector<Vec3> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  EXPECT_NEAR(norm(transform::newell(square)), 2.0, 1e-15);
  const std::vector<Vec3> tri = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  EXPECT_DOUBLE_EQ(transform::trianglearea(std::span<const Vec3, 3>(tri.data(), 3)), 0.5);
  // Warped quadrilaterals: the vector area, the same whatever vertex starts the cycle and
  // wherever the face lies.
  const std::vector<Vec3> warped = {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}};
  const Vec3 n = transform::newell(warped);
  EXPECT_NEAR(n[0], -1.0, 1e-15);
  EXPECT_NEAR(n[1], -1.0, 1e-15);
  EXPECT_NEAR(n[2], 2.0, 1e-15);
  const std::vector<Vec3> rotated = {warped[2], warped[3], warped[0], warped[1]};
  const Vec3 n2 = transform::newell(rotated);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(n2[c], n[c], 1e-15);
  // A mildly warped quadrilateral: half the cross product of its diagonals.
  const std::vector<Vec3> mild = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.3}, {0, 1, 0}};
  EXPECT_NEAR(0.5 * norm(transform::newell(mild)), 1.0222524150130436, 1e-15);
  // A planar non-convex quadrilateral has its true area.
  const std::vector<Vec3> dart = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1.5, 0.5, 0}};
  EXPECT_NEAR(0.5 * norm(transform::newell(dart)), 1.0, 1e-15);
}

TEST(Kernels, NormalAnglesAndRotations) {
  struct Case {
    Vec3 n;
    double azimuth, polar;
  };
  const double pi = 3.141592653589793, r2 = std::sqrt(0.5);
  const Case cases[] = {
      {{1, 0, 0}, 0.0, pi / 2},         {{0, -1, 0}, 1.5 * pi, pi / 2},
      {{-1, 0, 0}, pi, pi / 2},         {{r2, -r2, 0}, 5.497787143782138, pi / 2},
      {{0, 0, 1}, 0.0, 0.0},            {{0, 0, -1}, 0.0, pi},
      {{-r2, 0, r2}, pi, pi / 4},
  };
  for (const Case& c : cases) {
    const auto a = transform::normal_angles(c.n);
    EXPECT_NEAR(a[0], c.azimuth, 1e-14);
    EXPECT_NEAR(a[1], c.polar, 1e-14);
    // The stored frame is the rotation by the two angles: rows n, dn/db, n x dn/db.
    const double ca = std::cos(a[0]), sa = std::sin(a[0]), cb = std::cos(a[1]), sb = std::sin(a[1]);
    const double by_angles[3][3] = {{ca * sb, sa * sb, cb}, {ca * cb, sa * cb, -sb}, {-sa, ca, 0.0}};
    const transform::FaceFrame fr = transform::face_frame(c.n);
    const transform::Mat5 tri = transform::rotation_matrix(fr);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(tri[r + 1][k + 1], by_angles[r][k], 1e-15);
    for (int r = 0; r < 5; ++r)
      for (int s = 0; s < 5; ++s) {
        double d = 0.0;
        for (int k = 0; k < 5; ++k) d += tri[r][k] * tri[s][k];
        EXPECT_NEAR(d, r == s ? 1.0 : 0.0, 1e-15);
      }
    const double in[5] = {1.0, 0.3, -0.7, 0.2, 2.5};
    double out[5], back[5];
    transform::rotatef(fr, out, in, 5);
    for (int r = 0; r < 5; ++r) {
      double d = 0.0;
      for (int k = 0; k < 5; ++k) d += tri[r][k] * in[k];
      EXPECT_NEAR(out[r], d, 1e-15);
    }
    transform::rotateb(fr, back, out, 5);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(back[k], in[k], 1e-15);
  }
  // Normal (1,0,0): (rho, rho u, rho v, rho w, E) -> (rho, rho u, -rho w, rho v, E).
  const double in[5] = {1, 2, 3, 4, 5};
  double out[5];
  transform::rotatef(transform::face_frame({1, 0, 0}), out, in, 5);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], -4);
  EXPECT_EQ(out[3], 3);
  // 2-D edge from (0,0) to (1,0): normal (0,-1); out2 = -in3, out3 = in2; and back.
  const transform::FaceFrame edge = transform::face_frame2d(0.0, -1.0);
  const double in2[4] = {1, 2, 3, 4};
  double out2[4], back2[4];
  transform::rotatef2d(edge, out2, in2, 4);
  EXPECT_EQ(out2[1], -3.0);
  EXPECT_EQ(out2[2], 2.0);
  transform::rotateb2d(edge, back2, out2, 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(back2[k], in2[k]);
  // Two-species states carry their further entries through unchanged; entries past nvars are
  // left alone.
  const double in8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  double out8[8] = {0, 0, 0, 0, 0, 0, 0, -1};
  transform::rotatef(transform::face_frame({0.6, 0.0, 0.8}), out8, in8, 7);
  EXPECT_EQ(out8[5], 6.0);
  EXPECT_EQ(out8[6], 7.0);
  EXPECT_EQ(out8[7], -1.0);
}
