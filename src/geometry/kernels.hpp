#pragma once
// Geometric kernels on coordinates: decomposition of cells into simplices, simplex measures
// and Jacobians, isoparametric cell measures, face vector areas and face-frame rotations.
// Vertices are passed in the cell's (face's) own order; 2-D kernels read x and y only.
#include <array>
#include <span>

#include "driver/element.hpp"
#include "geometry/quadrature.hpp"

namespace transform {

using Mat3 = std::array<std::array<double, 3>, 3>;
using Mat2 = std::array<std::array<double, 2>, 2>;
using Mat5 = std::array<std::array<double, 5>, 5>;

// Simplices of a cell's decomposition (tetrahedra in 3-D, triangles in 2-D).
struct Simplices {
  int count = 0;
  std::array<std::array<Vec3, 4>, 6> t{};
};

// Decomposition tables (0-based vertex positions), shape codes 1..4 (3-D) and 5..6 (2-D):
// hexahedron 6 tetrahedra, tetrahedron 1, pyramid 2, prism 3; quadrilateral 2 triangles,
// triangle 1. A shape outside the dimension yields no simplex.
Simplices decompose3(int eltype, std::span<const Vec3> nodes);
Simplices decompose2(int eltype, std::span<const Vec3> nodes);

// Measure of a cell from its vertices: the sum, in decomposition order, of its tetrahedra's
// volumes (shape codes 1..4) or its triangles' signed areas (5, 6); 0 for another code. The
// volume pass stores this value, so any caller with the same coordinates gets the same bits.
double cell_measure(int eltype, std::span<const Vec3> nodes);

// Unsigned volume of a tetrahedron: |det(p2 - p1, p3 - p1, p4 - p1)| times 0.166666666666666
// (the fixed factor of the system, 15 sixes).
double tetravolume(std::span<const Vec3, 4> v);
// Signed area of a triangle (x, y): positive when the vertices run counter-clockwise.
double trianglevolume(std::span<const Vec3, 3> v);

// Jacobian of the affine map from the reference simplex: columns p2 - p1, p3 - p1 (, p4 - p1);
// its inverse and determinant (6 or 2 times the signed measure).
struct Jacobian3 {
  Mat3 a{}, inv{};
  double det = 0.0;
};
struct Jacobian2 {
  Mat2 a{}, inv{};
  double det = 0.0;
};
Jacobian3 computejacobians(std::span<const Vec3, 4> v);
Jacobian2 computejacobians2(std::span<const Vec3, 3> v);

// Isoparametric measures: M = the quadrature mean (cell rule of selector k) of the Jacobian of
// the shape-function map, rows = reference directions; its inverse and determinant, and the
// returned value: hexahedron 8 det M, quadrilateral 4 det M, prism and pyramid det M. No
// absolute value is taken. These are not the cell volumes (see volume_calculator3).
struct IsoMeasure {
  Mat3 m{}, inv{};  // 2-D: the leading 2 x 2 block
  double det = 0.0;
  double value = 0.0;
};
IsoMeasure hexavolume(std::span<const Vec3> v, int k);
IsoMeasure pyravolume(std::span<const Vec3> v, int k);
IsoMeasure prismvolume(std::span<const Vec3> v, int k);
IsoMeasure quadvolume(std::span<const Vec3> v, int k);

// Area of a triangle in space.
double trianglearea(std::span<const Vec3, 3> v);
// Newell vector of a closed polygon of n vertices: twice its vector area; for a triangle it is
// (p2 - p1) x (p3 - p1). Its direction is the right-hand normal of the vertex order.
Vec3 newell(std::span<const Vec3> v);
// Length of the edge between the first two points (x, y).
double distance2(const Vec3& a, const Vec3& b);

// Face-frame angles of a unit normal: azimuth in [0, 2 pi) (0 for a normal along z) and polar
// angle from +z in [0, pi].
std::array<double, 2> normal_angles(const Vec3& unit_normal);

// Face frames and rotations. A state vector holds density, momentum (velocity) and energy
// (pressure), then further entries (two-species model). Rotation into the face frame turns the
// momentum only: m' = (n.m, t1.m, t2.m); rotation back m = m'_0 n + m'_1 t1 + m'_2 t2. Every
// other entry of in[0 .. nvars) is copied. The frame is the stored one of the face
// (declaration::face_frames); no angle is evaluated.
using declaration::FaceFrame;

// The frame of a unit normal n: t1 = (n_x n_z, n_y n_z, -r) / r ... with r = |(n_x, n_y)|, the
// derivative of n by its polar angle, and t2 = n x t1 = (-n_y, n_x, 0) / r; a normal along z
// (r = 0) takes azimuth 0: t1 = (n_z, 0, 0), t2 = (0, 1, 0). The same frame as the rotation by
// the face angles, without their loss of precision near the z axis.
FaceFrame face_frame(const Vec3& unit_normal);
// 2-D: n = (nx, ny, 0), t1 = (-ny, nx, 0), t2 = (0, 0, 1).
FaceFrame face_frame2d(double nx, double ny);

// The 5 x 5 rotation into the face frame: rows (1,0,0,0,0), (0, n, 0), (0, t1, 0), (0, t2, 0),
// (0,0,0,0,1) (the matrix `tri` of the Jacobians; its transpose `invtri` turns back).
Mat5 rotation_matrix(const FaceFrame& f);

inline void rotatef(const FaceFrame& f, double* out, const double* in, int nvars) {
  const double mx = in[1], my = in[2], mz = in[3];
  out[0] = in[0];
  out[1] = f.n[0] * mx + f.n[1] * my + f.n[2] * mz;
  out[2] = f.t1[0] * mx + f.t1[1] * my + f.t1[2] * mz;
  out[3] = f.t2[0] * mx + f.t2[1] * my + f.t2[2] * mz;
  for (int v = 4; v < nvars; ++v) out[v] = in[v];
}
inline void rotateb(const FaceFrame& f, double* out, const double* in, int nvars) {
  const double a = in[1], b = in[2], c = in[3];
  out[0] = in[0];
  out[1] = a * f.n[0] + b * f.t1[0] + c * f.t2[0];
  out[2] = a * f.n[1] + b * f.t1[1] + c * f.t2[1];
  out[3] = a * f.n[2] + b * f.t1[2] + c * f.t2[2];
  for (int v = 4; v < nvars; ++v) out[v] = in[v];
}
// 2-D: momentum entries 1 and 2; (c, s) = (n_x, n_y) of the frame.
inline void rotatef2d(const FaceFrame& f, double* out, const double* in, int nvars) {
  const double c = f.n[0], s = f.n[1], mx = in[1], my = in[2];
  out[0] = in[0];
  out[1] = c * mx + s * my;
  out[2] = -s * mx + c * my;
  for (int v = 3; v < nvars; ++v) out[v] = in[v];
}
inline void rotateb2d(const FaceFrame& f, double* out, const double* in, int nvars) {
  const double c = f.n[0], s = f.n[1], a = in[1], b = in[2];
  out[0] = in[0];
  out[1] = c * a - s * b;
  out[2] = s * a + c * b;
  for (int v = 3; v < nvars; ++v) out[v] = in[v];
}

}  // namespace transform
