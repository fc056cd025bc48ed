/*
 * Forms partial derivatives of basis functions as products of one-dimensional derivatives, one per
 * axis, chosen by the exponents of each function. The single-function calls work out just the
 * factors they need, while the bulk calls tabulate the factors of exponents 0 to 9 per axis once
 * and then only multiply. Both paths share the same Legendre recurrence and the same rule that
 * differentiating more often than the exponent gives zero.
 */
#include "reconstruction/basis/derivatives.hpp"

#include <array>
#include <cmath>

namespace derivatives {

namespace {

constexpr int kMaxE = basis::kMaxOrder3;

// m-th derivatives of the shifted Legendre polynomials L_e(t) = P_e(2t - 1), e = 0..emax,
// by the recurrence of the derivatives of P: (n+1) P_{n+1}^(m) = (2n+1)(s P_n^(m) +
// m P_n^(m-1)) - n P_{n-1}^(m), then times 2^m. Stable where the expanded coefficients cancel.
void legendre_derivatives(double t, int emax, int m, double* out) {
  const double s = 2.0 * t - 1.0;
  double prev[kMaxE + 1], cur[kMaxE + 1];
  basis::legendre_values(t, emax, prev);  // order 0
  // Each pass raises the derivative order by one: prev holds order d - 1 and cur is built from it
  // in ascending n.
  for (int d = 1; d <= m; ++d) {
    cur[0] = 0.0;
    if (emax >= 1) cur[1] = d == 1 ? 1.0 : 0.0;
    for (int n = 1; n < emax; ++n)
      cur[n + 1] = ((2 * n + 1) * (s * cur[n] + d * prev[n]) - n * cur[n - 1]) / (n + 1);
    for (int n = 0; n <= emax; ++n) prev[n] = cur[n];
  }
  // The chain rule for s = 2t - 1 gives a factor 2 per derivative. For e = 2, m = 1, t = 1 the
  // recurrence yields 3, scaled to 6.
  const double scale = std::ldexp(1.0, m);
  for (int n = 0; n <= emax; ++n) out[n] = prev[n] * scale;
}

// j!/(j-m)! for j >= m.
inline double falling(int j, int m) {
  double r = 1.0;
  for (int i = 0; i < m; ++i) r *= j - i;
  return r;
}

// The factors of exponents 0..emax for the m-th derivative at t.
void factors(int family, int emax, int m, double t, double* out) {
  if (family == basis::legendre) {
    legendre_derivatives(t, emax, m, out);
    return;
  }
  if (m == 0) {
    out[0] = 1.0;
    for (int e = 1; e <= emax; ++e) out[e] = out[e - 1] * t;
    return;
  }
  for (int e = 0; e <= emax; ++e) out[e] = factor_derivative(family, e, m, t);
}

}  // namespace

double factor_derivative(int family, int e, int m, double t) {
  // Besides giving the zero derivatives, this keeps e within the buffer v and e - m non-negative
  // below.
  if (m > e || e > kMaxE || m < 0) return 0.0;
  if (family == basis::legendre) {
    double v[kMaxE + 1];
    legendre_derivatives(t, e, m, v);
    return v[e];
  }
  double p = 1.0;
  for (int i = 0; i < e - m; ++i) p *= t;
  // For e = 4, m = 2, t = 3 this is 4 * 3 * 9 = 108.
  return falling(e, m) * p;
}

double derivative3(int family, int mx, int my, int mz, double x, double y, double z, int k) {
  const auto ex = basis::exponents(family);
  // An unknown family has an empty table, so the bound on k rejects it too.
  if (family == basis::monomial2d || k < 0 || k >= static_cast<int>(ex.size())) return 0.0;
  const basis::Exponents e = ex[k];
  return factor_derivative(family, e.a, mx, x) * factor_derivative(family, e.b, my, y) *
         factor_derivative(family, e.c, mz, z);
}

double derivative2(int mx, int my, double x, double y, int k) {
  const auto ex = basis::exponents(basis::monomial2d);
  if (k < 0 || k >= static_cast<int>(ex.size())) return 0.0;
  const basis::Exponents e = ex[k];
  return factor_derivative(basis::monomial, e.a, mx, x) *
         factor_derivative(basis::monomial, e.b, my, y);
}

void derivative3_all(int family, int mx, int my, int mz, double x, double y, double z, int m,
                     double* out) {
  const auto ex = basis::exponents(family);
  if (family == basis::monomial2d || ex.empty()) {
    for (int k = 0; k < m; ++k) out[k] = 0.0;
    return;
  }
  // Factors cover every exponent up to 9 whatever m is, so any table entry can index them.
  double fx[kMaxE + 1], fy[kMaxE + 1], fz[kMaxE + 1];
  factors(family, kMaxE, mx, x, fx);
  factors(family, kMaxE, my, y, fy);
  factors(family, kMaxE, mz, z, fz);
  for (int k = 0; k < m; ++k) out[k] = fx[ex[k].a] * fy[ex[k].b] * fz[ex[k].c];
}

void derivative2_all(int mx, int my, double x, double y, int m, double* out) {
  const auto ex = basis::exponents(basis::monomial2d);
  double fx[kMaxE + 1], fy[kMaxE + 1];
  factors(basis::monomial, kMaxE, mx, x, fx);
  factors(basis::monomial, kMaxE, my, y, fy);
  for (int k = 0; k < m; ++k) out[k] = fx[ex[k].a] * fy[ex[k].b];
}

}  // namespace derivatives
