#pragma once
// Geometric kernels on coordinates: decomposition of cells into simplices, simplex measures
// and Jacobians, isoparametric cell measures, face vector areas and face-frame rotations.
// Vertices are passed in the cell's (face's) own order; 2-D kernels read x and y only.
#include <array>
#include <span>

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

// Rotation into the face frame R(a, b): rows (1,0,0,0,0), (0, n, 0), (0, t1, 0), (0, t2, 0),
// (0,0,0,0,1), n = (cos a sin b, sin a sin b, cos b), t1 = dn/db, t2 = n x t1.
// rotatef: tri := R, out(0..4) := R in(0..4); rotateb: invtri := R^T, out := R^T in. Entries
// 5 .. nof_variables - 1 are copied in the two-species model.
void rotatef(Mat5& tri, std::span<double> out, std::span<const double> in, double a, double b);
void rotateb(Mat5& invtri, std::span<double> out, std::span<const double> in, double a,
             double b);
// 2-D: (c, s) = the unit normal of an edge: out = (in0, c in1 + s in2, -s in1 + c in2, in3, ...).
void rotatef2d(std::span<double> out, std::span<const double> in, double c, double s);

}  // namespace transform
