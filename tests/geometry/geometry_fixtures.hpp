#pragma once
// Shared fixtures of the geometry tests: reference cells of the six shapes, random affine
// images, mirror permutations, and exact integrals of polynomials over the reference cells.
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "geometry/kernels.hpp"
#include "support/reference_cells.hpp"

namespace geotest {

using transform::Vec3;
using Mat = std::array<std::array<double, 3>, 3>;

// Reference vertices (the orientation of the face tables).
using ormela_test::reference_cell;
inline double reference_measure(int shape) {
  static constexpr double m[7] = {0, 1.0, 1.0 / 6.0, 1.0 / 3.0, 0.5, 1.0, 0.5};
  return m[shape];
}
// Vertex mean of the reference cell.
inline Vec3 reference_centre(int shape) {
  Vec3 c{0, 0, 0};
  const auto v = reference_cell(shape);
  for (const Vec3& p : v)
    for (int k = 0; k < 3; ++k) c[k] += p[k] / static_cast<double>(v.size());
  return c;
}

// Vertex permutation turning a mirrored cell back into the reference handedness.
inline std::vector<int> mirror_permutation(int shape) {
  switch (shape) {
    case 1: return {4, 5, 6, 7, 0, 1, 2, 3};
    case 2: return {0, 2, 1, 3};
    case 3: return {0, 3, 2, 1, 4};
    case 4: return {3, 4, 5, 0, 1, 2};
    case 5: return {0, 3, 2, 1};
    default: return {0, 2, 1};
  }
}

struct Affine {
  Mat a{};
  Vec3 b{};
  double det() const {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  }
  double det2() const { return a[0][0] * a[1][1] - a[0][1] * a[1][0]; }
  Vec3 operator()(const Vec3& x) const {
    Vec3 y = b;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) y[r] += a[r][c] * x[c];
    return y;
  }
};

// A random, well-conditioned affine map (2-D maps leave z alone) whose images of the unit
// cells lie in the positive octant; mirrored flips the sign of the determinant.
inline Affine random_affine(std::mt19937& gen, int dims, bool mirrored) {
  std::uniform_real_distribution<double> d(-0.3, 0.3), s(0.6, 1.4), o(1.5, 3.0);
  Affine m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.a[r][c] = r == c ? s(gen) : d(gen);
  if (dims == 2) {
    m.a[0][2] = m.a[1][2] = m.a[2][0] = m.a[2][1] = 0.0;
    m.a[2][2] = 1.0;
  }
  if (mirrored)
    for (int r = 0; r < 3; ++r) m.a[r][0] = -m.a[r][0];
  for (int r = 0; r < dims; ++r) m.b[r] = o(gen) + (mirrored ? 1.5 : 0.0);
  return m;
}

inline std::vector<Vec3> image_of(const Affine& m, const std::vector<Vec3>& v) {
  std::vector<Vec3> out;
  for (const Vec3& p : v) out.push_back(m(p));
  return out;
}

inline std::vector<Vec3> permute(const std::vector<Vec3>& v, const std::vector<int>& perm) {
  std::vector<Vec3> out;
  for (int k : perm) out.push_back(v[static_cast<std::size_t>(k)]);
  return out;
}

// Polynomials in up to three variables with double coefficients.
using Poly = std::map<std::array<int, 3>, double>;

inline Poly multiply(const Poly& p, const Poly& q) {
  Poly r;
  for (const auto& [e1, c1] : p)
    for (const auto& [e2, c2] : q) r[{e1[0] + e2[0], e1[1] + e2[1], e1[2] + e2[2]}] += c1 * c2;
  return r;
}

// The monomial x^e0 y^e1 z^e2 of the physical point x = A xi + b as a polynomial in xi.
// nref is the number of reference coordinates the map uses (columns of A).
inline Poly pullback(const Affine& m, const std::array<int, 3>& e, int nref) {
  Poly r{{{0, 0, 0}, 1.0}};
  for (int c = 0; c < 3; ++c) {
    Poly lin{{{0, 0, 0}, m.b[c]}};
    for (int j = 0; j < nref; ++j) {
      std::array<int, 3> ej{0, 0, 0};
      ej[j] = 1;
      if (m.a[c][j] != 0.0) lin[ej] += m.a[c][j];
    }
    for (int k = 0; k < e[c]; ++k) r = multiply(r, lin);
  }
  return r;
}

inline double fact(int n) { return n <= 1 ? 1.0 : n * fact(n - 1); }
inline double interval(int a) { return a % 2 == 0 ? 2.0 / (a + 1) : 0.0; }  // over [-1, 1]

// Exact integral of xi^a eta^b zeta^c over the reference cells:
//   tet   (0,0,0),(1,0,0),(0,1,0),(0,0,1)         tri  (0,0),(1,0),(0,1)
//   cube  [-1,1]^3        square [-1,1]^2         line [-1,1]
//   prism triangle x [-1,1]
//   pyramid: base [-1,1]^2 at zeta = 0, apex (0,0,1)
enum class Ref { tet, tri, cube, square, line, prism, pyramid };
inline double ref_integral(Ref r, const std::array<int, 3>& e) {
  const int a = e[0], b = e[1], c = e[2];
  switch (r) {
    case Ref::tet: return fact(a) * fact(b) * fact(c) / fact(a + b + c + 3);
    case Ref::tri: return c ? 0.0 : fact(a) * fact(b) / fact(a + b + 2);
    case Ref::cube: return interval(a) * interval(b) * interval(c);
    case Ref::square: return c ? 0.0 : interval(a) * interval(b);
    case Ref::line: return (b || c) ? 0.0 : interval(a);
    case Ref::prism: return fact(a) * fact(b) / fact(a + b + 2) * interval(c);
    case Ref::pyramid: {
      const int m = a + b + 2;
      return interval(a) * interval(b) * fact(c) * fact(m) / fact(c + m + 1);
    }
  }
  return 0.0;
}
inline double ref_measure(Ref r) {
  switch (r) {
    case Ref::tet: return 1.0 / 6.0;
    case Ref::tri: return 0.5;
    case Ref::cube: return 8.0;
    case Ref::square: return 4.0;
    case Ref::line: return 2.0;
    case Ref::prism: return 1.0;
    case Ref::pyramid: return 4.0 / 3.0;
  }
  return 0.0;
}

// Exact mean of the physical monomial over the image of the reference cell.
inline double exact_mean(Ref r, const Affine& m, const std::array<int, 3>& e, int nref) {
  double s = 0.0;
  for (const auto& [ex, c] : pullback(m, e, nref)) s += c * ref_integral(r, ex);
  return s / ref_measure(r);
}

inline double monomial(const Vec3& x, const std::array<int, 3>& e) {
  return std::pow(x[0], e[0]) * std::pow(x[1], e[1]) * std::pow(x[2], e[2]);
}

}  // namespace geotest
