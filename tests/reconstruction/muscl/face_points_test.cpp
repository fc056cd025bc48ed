// Face quadrature points in a cell's frame: mapped back to physical space they are the face
// rule on the physical face, for edges, triangles and (non-planar) quadrilaterals and every
// rule selector.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "geometry/kernels.hpp"
#include "geometry/quadrature.hpp"
#include "reconstruction/muscl/face_points.hpp"

using transform::Vec3;

namespace {

// A skewed affine frame from a tetrahedron's (triangle's) edge vectors: J and its inverse.
struct Frame {
  recon::CellFrame frame;
  transform::Mat3 forward{};
};

Frame skewed_frame(int dims) {
  Frame f;
  f.frame.origin = {0.3, -1.7, 2.2};
  if (dims == 3) {
    const std::array<Vec3, 4> t{{{0.3, -1.7, 2.2}, {1.4, -1.5, 2.0}, {0.6, -0.2, 2.5}, {0.1, -1.3, 3.9}}};
    const auto jac = transform::computejacobians(std::span<const Vec3, 4>(t));
    f.frame.inv_jacobian = jac.inv;
    f.forward = jac.a;
  } else {
    f.frame.origin[2] = 0.0;
    const std::array<Vec3, 3> t{{{0.3, -1.7, 0}, {1.4, -1.5, 0}, {0.6, -0.2, 0}}};
    const auto jac = transform::computejacobians2(std::span<const Vec3, 3>(t));
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) f.frame.inv_jacobian[a][b] = jac.inv[a][b], f.forward[a][b] = jac.a[a][b];
  }
  return f;
}

Vec3 to_physical(const Frame& f, int dims, const Vec3& xi) {
  Vec3 x{0, 0, 0};
  for (int a = 0; a < dims; ++a) {
    x[a] = f.frame.origin[a];
    for (int b = 0; b < dims; ++b) x[a] += f.forward[a][b] * xi[b];
  }
  return x;
}

}  // namespace

TEST(FacePoints, MappedBackTheyAreTheRuleOnThePhysicalFace) {
  struct Face {
    const char* name;
    int dims;
    std::vector<Vec3> v;
  };
  const std::vector<Face> faces = {
      {"edge", 2, {{0.2, 0.1, 0}, {1.3, 0.7, 0}}},
      {"triangle", 3, {{0.2, 0.1, 0.4}, {1.3, 0.7, 0.2}, {0.5, 1.1, 0.9}}},
      {"non-planar quadrilateral", 3, {{0.0, 0.0, 0.0}, {1.1, 0.1, 0.05}, {1.0, 1.2, -0.1}, {-0.1, 0.9, 0.2}}},
  };
  std::vector<Vec3> pts(64), phys(64);
  std::vector<double> w(64), wp(64);
  for (const auto& face : faces) {
    const Frame f = skewed_frame(face.dims);
    recon::CellFrame identity;
    for (int a = 0; a < 3; ++a) identity.inv_jacobian[a][a] = 1.0;
    for (int k = 1; k <= 6; ++k) {
      SCOPED_TRACE(std::string(face.name) + ", rule " + std::to_string(k));
      const int n = recon::face_points_in_frame(face.dims, face.v, f.frame, k, pts, w);
      int np = 0;
      if (face.dims == 2)
        np = transform::quadratureline(face.v, k, phys, wp);
      else if (face.v.size() == 4)
        np = transform::quadraturequad3d(face.v, k, phys, wp);
      else
        np = transform::quadraturetriang(face.v, k, phys, wp);
      ASSERT_EQ(n, np);
      ASSERT_GT(n, 0);
      for (int q = 0; q < n; ++q) {
        const Vec3 x = to_physical(f, face.dims, pts[q]);
        for (int a = 0; a < face.dims; ++a) EXPECT_NEAR(x[a], phys[q][a], 1e-12) << q;
        EXPECT_EQ(w[q], wp[q]);
      }
      // In the identity frame the points are the physical points.
      recon::face_points_in_frame(face.dims, face.v, identity, k, pts, w);
      for (int q = 0; q < n; ++q)
        for (int a = 0; a < face.dims; ++a) EXPECT_EQ(pts[q][a], phys[q][a]);
    }
  }
  // The frame's origin maps to the origin; a face of another vertex count gives no point.
  const Frame f = skewed_frame(3);
  const std::vector<Vec3> degenerate(3, f.frame.origin);
  ASSERT_EQ(recon::face_points_in_frame(3, degenerate, f.frame, 1, pts, w), 1);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(pts[0][a], 0.0, 1e-15);
  EXPECT_EQ(recon::face_points_in_frame(3, std::span<const Vec3>(degenerate.data(), 2), f.frame, 1, pts, w), 0);
}
