/*
 * Turns vertex coordinates into cell measures, Jacobians, face vectors and face frames. A cell's
 * measure comes from splitting it into simplices through constant position tables and adding up
 * their volumes or areas. A second path, the isoparametric one, runs through a single template
 * that takes a quadrature rule and a shape-derivative function for each cell type. Face work
 * starts from a vector built over the ordered vertices; the angle and frame functions take a unit
 * normal, so callers must normalise that vector first. Nothing is kept between calls, so no order
 * of calls is needed.
 */
#include "geometry/kernels.hpp"

#include <algorithm>
#include <cmath>


namespace transform {

namespace {

// Rows are indexed by shape code, so row 0 is an empty placeholder. Entries left out are zero and
// would form a tetrahedron with four equal vertices, which adds no volume and so hides a mistake.
constexpr int kDec3[5][6][4] = {
    {},
    {{0, 5, 7, 4}, {0, 1, 7, 5}, {1, 6, 7, 5}, {0, 7, 2, 3}, {0, 7, 1, 2}, {1, 7, 6, 2}},
    {{0, 1, 2, 3}},
    {{0, 1, 2, 4}, {0, 2, 3, 4}},
    {{0, 1, 2, 5}, {0, 1, 5, 4}, {0, 4, 5, 3}},
};
// Must agree with the filled rows above: a smaller number silently drops part of the cell.
constexpr int kDec3Count[5] = {0, 6, 1, 2, 3};

// Expands along the first column.
double det3(const Mat3& a) {
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
         a[1][0] * (a[0][1] * a[2][2] - a[0][2] * a[2][1]) +
         a[2][0] * (a[0][1] * a[1][2] - a[0][2] * a[1][1]);
}

// Inverse through the adjugate; a singular matrix gives non-finite entries.
Mat3 inverse3(const Mat3& a, double det) {
  // The adjugate is the transposed cofactor matrix, so b[0][1] comes from the cofactor of a[1][0].
  // Swapping the two indices would give the inverse of the transpose.
  Mat3 b;
  b[0][0] = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  b[0][1] = a[0][2] * a[2][1] - a[0][1] * a[2][2];
  b[0][2] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
  b[1][0] = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  b[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
  b[1][2] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
  b[2][0] = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  b[2][1] = a[0][1] * a[2][0] - a[0][0] * a[2][1];
  b[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
  for (auto& row : b)
    for (double& x : row) x /= det;
  return b;
}

// Derivatives of the shape functions with respect to the reference coordinates.
using Deriv = std::array<std::array<double, 8>, 3>;

// Each function is (1 + s r0)(1 + t r1)(1 + u r2) / 8, so a derivative drops its own factor and
// keeps the sign. The sign tables fix the vertex order: 0 to 3 around the face at r2 = -1, 4 to 7
// above them.
Deriv dshape_hexa(const std::array<double, 4>& r) {
  static constexpr double s[8] = {-1, 1, 1, -1, -1, 1, 1, -1};
  static constexpr double t[8] = {-1, -1, 1, 1, -1, -1, 1, 1};
  static constexpr double u[8] = {-1, -1, -1, -1, 1, 1, 1, 1};
  Deriv d{};
  for (int k = 0; k < 8; ++k) {
    const double a = 1.0 + s[k] * r[0], b = 1.0 + t[k] * r[1], c = 1.0 + u[k] * r[2];
    d[0][k] = s[k] * b * c * 0.125;
    d[1][k] = t[k] * a * c * 0.125;
    d[2][k] = u[k] * a * b * 0.125;
  }
  return d;
}

Deriv dshape_pyra(const std::array<double, 4>& r) {
  static constexpr double s[4] = {-1, 1, 1, -1};
  static constexpr double t[4] = {-1, -1, 1, 1};
  Deriv d{};
  for (int k = 0; k < 4; ++k) {
    const double a = 1.0 + s[k] * r[0], b = 1.0 + t[k] * r[1], c = 1.0 - r[2];
    d[0][k] = s[k] * b * c * 0.125;
    d[1][k] = t[k] * a * c * 0.125;
    d[2][k] = -a * b * 0.125;
  }
  // The apex function is (1 + r2) / 2, which varies along r2 only. Its 0.5 cancels the four base
  // entries, which sum to -0.5, so shifting the cell leaves the Jacobian unchanged.
  d[2][4] = 0.5;
  return d;
}

Deriv dshape_prism(const std::array<double, 4>& r) {
  const double lo = (1.0 - r[2]) * 0.5, hi = (1.0 + r[2]) * 0.5;
  // Triangle coordinates that sum to 1; vertices k and k + 3 share l[k], and lo and hi blend the
  // two end triangles.
  const double l[3] = {r[0], r[1], 1.0 - r[0] - r[1]};
  static constexpr double dl_dxi[3] = {1, 0, -1};
  static constexpr double dl_deta[3] = {0, 1, -1};
  Deriv d{};
  for (int k = 0; k < 3; ++k) {
    d[0][k] = dl_dxi[k] * lo;
    d[1][k] = dl_deta[k] * lo;
    d[2][k] = -0.5 * l[k];
    d[0][k + 3] = dl_dxi[k] * hi;
    d[1][k + 3] = dl_deta[k] * hi;
    d[2][k + 3] = 0.5 * l[k];
  }
  return d;
}

Deriv dshape_quad(const std::array<double, 4>& r) {
  static constexpr double s[4] = {-1, 1, 1, -1};
  static constexpr double t[4] = {-1, -1, 1, 1};
  Deriv d{};
  for (int k = 0; k < 4; ++k) {
    d[0][k] = s[k] * (1.0 + t[k] * r[1]) * 0.25;
    d[1][k] = t[k] * (1.0 + s[k] * r[0]) * 0.25;
  }
  return d;
}

// Derivatives are averaged over the rule first and multiplied by the coordinates afterwards. The
// determinant is therefore that of the mean Jacobian, not the mean of the determinants. v must
// hold at least nv points.
template <class D>
IsoMeasure iso(std::span<const Vec3> v, std::span<const RefPoint> rule, int nv, int dim, D dshape,
               double factor) {
  Deriv sum{};
  for (const RefPoint& p : rule) {
    const Deriv d = dshape(p.r);
    for (int j = 0; j < dim; ++j)
      for (int k = 0; k < nv; ++k) sum[j][k] += p.w * d[j][k];
  }
  IsoMeasure out;
  for (int j = 0; j < dim; ++j)
    for (int c = 0; c < dim; ++c) {
      // Reference directions run along the rows here, the transpose of the layout in
      // computejacobians, and the inverse is transposed likewise.
      double s = 0.0;
      for (int k = 0; k < nv; ++k) s += sum[j][k] * v[k][c];
      out.m[j][c] = s;
    }
  if (dim == 3) {
    out.det = det3(out.m);
    out.inv = inverse3(out.m, out.det);
  } else {
    // The third row and column stay zero in 2-D, so the 3 x 3 determinant would be zero; only the
    // leading block is inverted.
    const Mat3& a = out.m;
    out.det = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    out.inv[0][0] = a[1][1] / out.det;
    out.inv[0][1] = -a[0][1] / out.det;
    out.inv[1][0] = -a[1][0] / out.det;
    out.inv[1][1] = a[0][0] / out.det;
  }
  out.value = factor * out.det;
  return out;
}

}  // namespace

Simplices decompose3(int eltype, std::span<const Vec3> nodes) {
  Simplices s;
  if (eltype < 1 || eltype > 4) return s;
  s.count = kDec3Count[eltype];
  for (int t = 0; t < s.count; ++t)
    for (int v = 0; v < 4; ++v) s.t[t][v] = nodes[kDec3[eltype][t][v]];
  return s;
}

Simplices decompose2(int eltype, std::span<const Vec3> nodes) {
  Simplices s;
  if (eltype == 5) {
    s.count = 2;
    // Both triangles share the diagonal from node 0 to node 2. The fourth point is padding that
    // the area sum never reads.
    s.t[0] = {nodes[0], nodes[1], nodes[2], Vec3{}};
    s.t[1] = {nodes[0], nodes[2], nodes[3], Vec3{}};
  } else if (eltype == 6) {
    s.count = 1;
    s.t[0] = {nodes[0], nodes[1], nodes[2], Vec3{}};
  }
  return s;
}

double tetravolume(std::span<const Vec3, 4> v) {
  // Edge vectors from vertex 1 keep the result independent of where the cell lies.
  Mat3 a;
  for (int c = 0; c < 3; ++c)
    for (int e = 0; e < 3; ++e) a[c][e] = v[e + 1][c] - v[0][c];
  // The determinant's sign follows the vertex order, so fabs lets table rows of either orientation
  // add up.
  return std::fabs(det3(a) * 0.166666666666666);
}

double trianglevolume(std::span<const Vec3, 3> v) {
  // For (0,0), (1,0), (0,1) this is 0.5 * (0 * -1 - 1 * -1) = 0.5; swapping two vertices gives
  // -0.5.
  return 0.5 * ((v[0][0] - v[2][0]) * (v[1][1] - v[2][1]) -
                (v[1][0] - v[2][0]) * (v[0][1] - v[2][1]));
}

double cell_measure(int eltype, std::span<const Vec3> nodes) {
  double v = 0.0;
  if (eltype >= 1 && eltype <= 4) {
    const Simplices s = decompose3(eltype, nodes);
    for (int t = 0; t < s.count; ++t) v += tetravolume(std::span<const Vec3, 4>(s.t[t].data(), 4));
  } else if (eltype == 5 || eltype == 6) {
    const Simplices s = decompose2(eltype, nodes);
    for (int t = 0; t < s.count; ++t) v += trianglevolume(std::span<const Vec3, 3>(s.t[t].data(), 3));
  }
  return v;
}

Jacobian3 computejacobians(std::span<const Vec3, 4> v) {
  Jacobian3 j;
  for (int c = 0; c < 3; ++c)
    for (int e = 0; e < 3; ++e) j.a[c][e] = v[e + 1][c] - v[0][c];
  j.det = det3(j.a);
  j.inv = inverse3(j.a, j.det);
  return j;
}

Jacobian2 computejacobians2(std::span<const Vec3, 3> v) {
  Jacobian2 j;
  for (int c = 0; c < 2; ++c)
    for (int e = 0; e < 2; ++e) j.a[c][e] = v[e + 1][c] - v[0][c];
  j.det = j.a[0][0] * j.a[1][1] - j.a[0][1] * j.a[1][0];
  j.inv = {{{j.a[1][1] / j.det, -j.a[0][1] / j.det}, {-j.a[1][0] / j.det, j.a[0][0] / j.det}}};
  return j;
}

IsoMeasure hexavolume(std::span<const Vec3> v, int k) {
  // A unit cube has 0.5 on the diagonal of the mean Jacobian, so det is 0.125 and the factor 8
  // restores 1.
  return iso(v, rule_hexa(k), 8, 3, dshape_hexa, 8.0);
}
IsoMeasure pyravolume(std::span<const Vec3> v, int k) {
  return iso(v, rule_pyra(k), 5, 3, dshape_pyra, 1.0);
}
IsoMeasure prismvolume(std::span<const Vec3> v, int k) {
  return iso(v, rule_prism(k), 6, 3, dshape_prism, 1.0);
}
IsoMeasure quadvolume(std::span<const Vec3> v, int k) {
  return iso(v, rule_quad(k), 4, 2, dshape_quad, 4.0);
}

Vec3 newell(std::span<const Vec3> v) {
  Vec3 n{0.0, 0.0, 0.0};
  const std::size_t m = v.size();
  if (m == 3) {
    // Exactly (p2 - p1) x (p3 - p1) for a triangle.
    const Vec3 a{v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
    const Vec3 b{v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  }
  // Sums relative to the first vertex, so the result does not depend on where the face lies.
  for (std::size_t j = 0; j < m; ++j) {
    const Vec3& p = v[j];
    // The modulo joins the last vertex to the first. For the unit square (0,0), (1,0), (1,1),
    // (0,1) only the third edge contributes to z, (1 - 0) * (1 + 1) = 2, twice the area.
    const Vec3& q = v[(j + 1) % m];
    const double py = p[1] - v[0][1], pz = p[2] - v[0][2], px = p[0] - v[0][0];
    const double qy = q[1] - v[0][1], qz = q[2] - v[0][2], qx = q[0] - v[0][0];
    n[0] += (py - qy) * (pz + qz);
    n[1] += (pz - qz) * (px + qx);
    n[2] += (px - qx) * (py + qy);
  }
  return n;
}

double trianglearea(std::span<const Vec3, 3> v) {
  const Vec3 n = newell(v);
  return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

double distance2(const Vec3& a, const Vec3& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]));
}

std::array<double, 2> normal_angles(const Vec3& n) {
  constexpr double two_pi = 2.0 * 3.141592653589793;
  double azimuth = 0.0;
  if (n[0] != 0.0 || n[1] != 0.0) {
    azimuth = std::atan2(n[1], n[0]);
    if (azimuth < 0.0) azimuth += two_pi;
    // A tiny negative angle plus two_pi can round to two_pi itself, which lies outside the
    // half-open range.
    if (azimuth >= two_pi) azimuth = 0.0;
    azimuth += 0.0;  // no negative zero
  }
  // Rounding can push a unit normal's z just past 1, where acos would return NaN.
  const double polar = std::acos(std::clamp(n[2], -1.0, 1.0));
  return {azimuth, polar};
}

FaceFrame face_frame(const Vec3& n) {
  FaceFrame f;
  f.n = n;
  const double r = std::sqrt(n[0] * n[0] + n[1] * n[1]);
  if (r > 0.0) {
    const double ca = n[0] / r, sa = n[1] / r;
    // For n = (0.6, 0, 0.8), r is 0.6, giving t1 = (0.8, 0, -0.6) and t2 = (0, 1, 0). t1 has unit
    // length only if n does.
    f.t1 = {ca * n[2], sa * n[2], -r};
    f.t2 = {-sa, ca, 0.0};
  } else {
    // Carrying the sign of n[2] keeps the frame right-handed for normals pointing down as well as
    // up.
    f.t1 = {n[2], 0.0, 0.0};
    f.t2 = {0.0, 1.0, 0.0};
  }
  return f;
}

FaceFrame face_frame2d(double nx, double ny) {
  FaceFrame f;
  f.n = {nx, ny, 0.0};
  // n turned a quarter turn counter-clockwise, matching the second momentum row of rotatef2d.
  f.t1 = {-ny, nx, 0.0};
  f.t2 = {0.0, 0.0, 1.0};
  return f;
}

Mat5 rotation_matrix(const FaceFrame& f) {
  Mat5 r{};
  r[0][0] = 1.0;
  r[4][4] = 1.0;
  // Momentum sits in entries 1 to 3, hence the shift by one. With orthonormal frame vectors the
  // transpose is the inverse.
  for (int k = 0; k < 3; ++k) {
    r[1][k + 1] = f.n[k];
    r[2][k + 1] = f.t1[k];
    r[3][k + 1] = f.t2[k];
  }
  return r;
}

}  // namespace transform
