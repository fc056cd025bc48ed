// Smoothness indicators, linear and non-linear weights, the CWENO central polynomial and the
// combination of the weighted stencil polynomials (conserved, primitive and turbulence sets,
// and the characteristic variables of a face).
#include <algorithm>
#include <array>
#include <cmath>

#include "reconstruction/weno/weno.hpp"

namespace recon {

namespace {

// Added to every indicator before the power: keeps the weights of smooth data finite.
constexpr double kEpsilon = 1.0e-6;
// The most variables of one set (mean flow, or turbulence variables and passive scalars).
constexpr int kMaxColumns = std::max(declaration::kMaxVariables, declaration::kMaxTurbulence);

// x^4 as the square squared (an integer power).
double pow4(double x) {
  const double x2 = x * x;
  return x2 * x2;
}

// x[v] = sum_i a_iv (b_ii a_iv + 2 sum_{j < i} b_ij a_jv): one triangle of the symmetric b
// (b_ij = b_ji). NV > 0: nvar is NV; NR > 0: rows is NR (the loops unrolled, the same sums).
template <int NV, int NR = 0>
void quadratic_forms(const double* b, int ldb, const double* a, int rows_in, int nvar_in, double* x) {
  const int nvar = NV > 0 ? NV : nvar_in;
  const int rows = NR > 0 ? NR : rows_in;
  std::array<double, kMaxColumns> t;
  for (int v = 0; v < nvar; ++v) x[v] = 0.0;
  for (int i = 0; i < rows; ++i) {
    const double* bi = b + static_cast<std::size_t>(i) * ldb;
    const double* ai = a + static_cast<std::size_t>(i) * nvar;
    for (int v = 0; v < nvar; ++v) t[v] = 0.0;
    for (int j = 0; j < i; ++j) {
      const double bij = bi[j];
      const double* aj = a + static_cast<std::size_t>(j) * nvar;
      for (int v = 0; v < nvar; ++v) t[v] += bij * aj[v];
    }
    for (int v = 0; v < nvar; ++v) x[v] += ai[v] * (bi[i] * ai[v] + 2.0 * t[v]);
  }
}

}  // namespace

WenoModel weno_model(const declaration::WenoSettings& w) {
  WenoModel m;
  m.cweno = w.ees == 5;
  m.wenoz = m.cweno && w.wenoz == 1;
  m.lwci1 = w.lwci1;
  return m;
}

void diag_at_b_a(const double* b, int ldb, const double* a, int rows, int nvar, double* x) {
  // The usual sizes: third order (nine functions in 3-D, five in 2-D) and the linear
  // polynomials of CWENO.
  if (nvar == 5 && rows == 9) return quadratic_forms<5, 9>(b, ldb, a, rows, nvar, x);
  if (nvar == 5 && rows == 3) return quadratic_forms<5, 3>(b, ldb, a, rows, nvar, x);
  if (nvar == 4 && rows == 5) return quadratic_forms<4, 5>(b, ldb, a, rows, nvar, x);
  if (nvar == 4 && rows == 2) return quadratic_forms<4, 2>(b, ldb, a, rows, nvar, x);
  switch (nvar) {
    case 5: quadratic_forms<5>(b, ldb, a, rows, nvar, x); break;
    case 4: quadratic_forms<4>(b, ldb, a, rows, nvar, x); break;
    default: quadratic_forms<0>(b, ldb, a, rows, nvar, x); break;
  }
}

void linear_weights(const WenoModel& m, int ns, double* lambda) {
  if (m.cweno) {
    lambda[0] = 1.0 - 1.0 / m.lwci1;
    if (ns > 1) {
      const double side = (1.0 - lambda[0]) / static_cast<double>(ns - 1);
      for (int s = 1; s < ns; ++s) lambda[s] = side;
    }
    return;
  }
  lambda[0] = m.lwci1;
  for (int s = 1; s < ns; ++s) lambda[s] = 1.0;
}

void nonlinear_weights(const WenoModel& m, const double* is, int ns, double* omega) {
  std::array<double, kMaxStencils> lambda;
  linear_weights(m, ns, lambda.data());
  if (m.wenoz) {
    double sum = 0.0;
    for (int s = 0; s < ns; ++s) sum += std::abs(is[0] - is[s]);
    const double tau = ns > 1 ? pow4(sum / static_cast<double>(ns - 1)) : 0.0;
    for (int s = 0; s < ns; ++s) omega[s] = lambda[s] * (1.0 + tau / (kEpsilon + is[s]));
  } else {
    for (int s = 0; s < ns; ++s) omega[s] = lambda[s] / pow4(kEpsilon + is[s]);
  }
  double total = 0.0;
  for (int s = 0; s < ns; ++s) total += omega[s];
  for (int s = 0; s < ns; ++s) omega[s] /= total;
}

void central_polynomial(const WenoModel& m, const StencilPolynomials& p, double* central) {
  std::array<double, kMaxStencils> lambda;
  linear_weights(m, p.ns, lambda.data());
  const int nv = p.nvar;
  const std::size_t n = static_cast<std::size_t>(p.dof) * nv;
  // The lambda-weighted sum of the lower-order polynomials (zero beyond their rows)...
  std::fill(central, central + n, 0.0);
  for (int s = 1; s < p.ns; ++s) {
    const double* c = p.block(s);
    const std::size_t count = static_cast<std::size_t>(p.rows(s)) * nv;
    for (std::size_t k = 0; k < count; ++k) central[k] += lambda[s] * c[k];
  }
  // ... taken from the central stencil's polynomial, over its linear weight.
  const double* c0 = p.full;
  const double inv = 1.0 / lambda[0];
  for (std::size_t k = 0; k < n; ++k) central[k] = (c0[k] - central[k]) * inv;
}

void stencil_weights(const WenoModel& m, const StencilPolynomials& p, const IndicatorMatrices& mats,
                     double* central, double* weights, int ldw) {
  StencilPolynomials q = p;
  if (m.cweno) {
    central_polynomial(m, p, central);
    q = p.with_central(central);
  }
  std::array<std::array<double, kMaxColumns>, kMaxStencils> is;
  for (int s = 0; s < q.ns; ++s) {
    const bool low = q.lower_order(s);
    diag_at_b_a(low ? mats.low : mats.full, low ? mats.ld_low : mats.ld, q.block(s), q.rows(s), q.nvar,
                is[s].data());
  }
  std::array<double, kMaxStencils> row;
  for (int v = 0; v < q.nvar; ++v) {
    for (int s = 0; s < q.ns; ++s) row[s] = is[s][v];
    nonlinear_weights(m, row.data(), q.ns, weights + static_cast<std::size_t>(v) * ldw);
  }
}

void combine_stencils(const StencilPolynomials& p, const double* weights, int ldw, double* out) {
  const int nv = p.nvar;
  std::fill(out, out + static_cast<std::size_t>(p.dof) * nv, 0.0);
  std::array<double, kMaxColumns> w;
  for (int s = 0; s < p.ns; ++s) {
    for (int v = 0; v < nv; ++v) w[v] = weights[static_cast<std::size_t>(v) * ldw + s];
    const double* c = p.block(s);
    const int rows = p.rows(s);
    for (int k = 0; k < rows; ++k) {
      double* o = out + static_cast<std::size_t>(k) * nv;
      const double* ck = c + static_cast<std::size_t>(k) * nv;
      for (int v = 0; v < nv; ++v) o[v] += w[v] * ck[v];
    }
  }
}

}  // namespace recon
