/*
 * Evaluates polynomial bases at a point from one-dimensional factors, combined through exponent
 * tables that are built at compile time. An evaluation first fills the factor values of each axis
 * for degrees 0 up to the order, then forms function k as the product that entry k of the table
 * selects. The tables are sorted by total degree, so a lower order simply uses a leading part of
 * the same table. The zero-mean forms call the plain ones and subtract each function's mean over
 * the cell.
 */
#include "reconstruction/basis/basis.hpp"

#include <array>

namespace basis {

namespace {

using Table3 = std::array<Exponents, kMaxBasis3>;
using Table2 = std::array<Exponents, kMaxBasis2>;

constexpr Exponents ex(int a, int b, int c) {
  return {static_cast<std::int8_t>(a), static_cast<std::int8_t>(b), static_cast<std::int8_t>(c)};
}

// Each degree d adds (d+1)(d+2)/2 entries, 219 in total, which must match the table size. Degree 2
// comes out as (2,0,0), (1,1,0), (0,2,0), (1,0,1), (0,1,1), (0,0,2).
constexpr Table3 make_monomial() {
  Table3 t{};
  int k = 0;
  for (int d = 1; d <= kMaxOrder3; ++d)
    for (int c = 0; c <= d; ++c)
      for (int b = 0; b <= d - c; ++b) t[k++] = ex(d - b - c, b, c);
  return t;
}

constexpr Table2 make_monomial2d() {
  Table2 t{};
  int k = 0;
  for (int d = 1; d <= kMaxOrder2; ++d)
    for (int b = 0; b <= d; ++b) t[k++] = ex(d - b, b, 0);
  return t;
}

// The Legendre family: degrees 1, 2 and 6 to 9 run a from d down to 0 and, for each a, b from
// d - a down to 0 (degree 9 with its two functions (6,1,2) and (6,0,3) exchanged); degrees 3 to
// 5 keep their own orders.
constexpr Table3 make_legendre() {
  Table3 t{};
  int k = 0;
  auto regular = [&](int d) {
    for (int a = d; a >= 0; --a)
      for (int b = d - a; b >= 0; --b) t[k++] = ex(a, b, d - a - b);
  };
  // All blocks append through the same k, so they must be added in ascending degree; plain3 relies
  // on this when it takes the first N(order) entries.
  regular(1);
  regular(2);
  constexpr int d3[10][3] = {{3, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 3, 0}, {0, 2, 1},
                             {0, 1, 2}, {0, 0, 3}, {1, 1, 1}, {2, 0, 1}, {1, 0, 2}};
  for (const auto& e : d3) t[k++] = ex(e[0], e[1], e[2]);
  constexpr int d4[15][3] = {{4, 0, 0}, {3, 1, 0}, {3, 0, 1}, {2, 2, 0}, {2, 1, 1},
                             {2, 0, 2}, {1, 3, 0}, {1, 2, 1}, {1, 1, 2}, {1, 0, 3},
                             {0, 3, 1}, {0, 2, 2}, {0, 1, 3}, {0, 0, 4}, {0, 4, 0}};
  for (const auto& e : d4) t[k++] = ex(e[0], e[1], e[2]);
  constexpr int d5[21][3] = {{5, 0, 0}, {4, 1, 0}, {4, 0, 1}, {3, 2, 0}, {3, 0, 2}, {3, 1, 1},
                             {2, 3, 0}, {2, 2, 1}, {2, 1, 2}, {2, 0, 3}, {1, 4, 0}, {1, 3, 1},
                             {1, 1, 3}, {1, 2, 2}, {0, 5, 0}, {0, 4, 1}, {0, 3, 2}, {0, 2, 3},
                             {0, 1, 4}, {0, 0, 5}, {1, 0, 4}};
  for (const auto& e : d5) t[k++] = ex(e[0], e[1], e[2]);
  for (int d = 6; d <= 9; ++d) regular(d);
  // Degree 9: functions 173 and 174 (1-based) are (6,0,3) and (6,1,2).
  const Exponents s = t[172];
  // Degree 9 starts at index 164 and its a = 6 group at 170, so the loop left (6,1,2) at 172 and
  // (6,0,3) at 173.
  t[172] = t[173];
  t[173] = s;
  return t;
}

constexpr Table3 kMonomial = make_monomial();
constexpr Table3 kLegendre = make_legendre();
constexpr Table2 kMonomial2d = make_monomial2d();

// Powers t^0 .. t^p.
inline void powers(double t, int p, double* out) {
  out[0] = 1.0;
  for (int m = 1; m <= p; ++m) out[m] = out[m - 1] * t;
}

}  // namespace

std::span<const Exponents> exponents(int family) {
  switch (family) {
    case monomial: return {kMonomial.data(), kMonomial.size()};
    case legendre: return {kLegendre.data(), kLegendre.size()};
    case monomial2d: return {kMonomial2d.data(), kMonomial2d.size()};
    default: return {};
  }
}

void legendre_values(double t, int mmax, double* out) {
  const double s = 2.0 * t - 1.0;
  out[0] = 1.0;
  if (mmax >= 1) out[1] = s;
  // Three-term recurrence in s, which needs the two preceding values. At t = 0.5, s is 0 and
  // out[2] = (0 - 1) / 2 = -0.5.
  for (int m = 1; m < mmax; ++m) out[m + 1] = ((2 * m + 1) * s * out[m] - m * out[m - 1]) / (m + 1);
}

int plain3(int poly, int order, double x, double y, double z, double* sb) {
  // This test must come before the factors are filled, since order also bounds the writes into the
  // fixed arrays below.
  if (order < 1 || order > kMaxOrder3 || (poly != monomial && poly != legendre)) return 0;
  double px[kMaxOrder3 + 1] = {}, py[kMaxOrder3 + 1] = {}, pz[kMaxOrder3 + 1] = {};
  const Exponents* e;
  if (poly == monomial) {
    powers(x, order, px), powers(y, order, py), powers(z, order, pz);
    e = kMonomial.data();
  } else {
    legendre_values(x, order, px), legendre_values(y, order, py), legendre_values(z, order, pz);
    e = kLegendre.data();
  }
  const int nb = n_basis3(order);
  // No exponent among the first nb entries exceeds order, so only filled factors are read; order 2
  // gives nb = 9.
  for (int k = 0; k < nb; ++k) sb[k] = px[e[k].a] * py[e[k].b] * pz[e[k].c];
  return nb;
}

int plain2(int order, double x, double y, double* sb) {
  if (order < 1 || order > kMaxOrder2) return 0;
  double px[kMaxOrder2 + 1] = {}, py[kMaxOrder2 + 1] = {};
  powers(x, order, px), powers(y, order, py);
  const int nb = n_basis2(order);
  for (int k = 0; k < nb; ++k) sb[k] = px[kMonomial2d[k].a] * py[kMonomial2d[k].b];
  return nb;
}

void basis_rec(std::span<double> out, double x, double y, double z, int order, int poly,
               const double* integrals, double volume, int ndof) {
  double sb[kMaxBasis3];
  const int nb = plain3(poly, order, x, y, z, sb);
  const double r = 1.0 / volume;
  // When plain3 returns fewer than ndof values, the rest of sb is uninitialised; testing k against
  // nb keeps it from being read.
  for (int k = 0; k < ndof; ++k) out[k] = (k < nb ? sb[k] : 0.0) - integrals[k] * r;
}

void basis_rec2d(std::span<double> out, double x, double y, int order, const double* integrals,
                 double volume, int ndof) {
  double sb[kMaxBasis2];
  const int nb = plain2(order, x, y, sb);
  const double r = 1.0 / volume;
  for (int k = 0; k < ndof; ++k) out[k] = (k < nb ? sb[k] : 0.0) - integrals[k] * r;
}

}  // namespace basis
