// Smoothness indicators, linear and non-linear weights, the CWENO central polynomial and the
// combination of the weighted stencil polynomials (conserved, primitive and turbulence sets,
// and the characteristic variables of a face).
#include <algorithm>
#include <array>
#include <cmath>

#include "driver/fma_clones.hpp"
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
// (b_ij = b_ji).
void quadratic_forms(const double* b, int ldb, const double* a, int rows, int nvar, double* x) {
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

// quadratic_forms of NV = 4 or 5 variables by fused multiply-adds: t_v = sum_{j < i} b_ij a_jv
// from zero in ascending j, then x_v += a_iv (b_ii a_iv + 2 t_v), each step exactly rounded once.
// The portable twin of forms_lanes.
template <int NV>
void forms_exact(const double* b, int ldb, const double* a, int rows, double* x) {
  for (int v = 0; v < NV; ++v) x[v] = 0.0;
  for (int i = 0; i < rows; ++i) {
    const double* bi = b + static_cast<std::size_t>(i) * ldb;
    const double* ai = a + static_cast<std::size_t>(i) * NV;
    double t[NV] = {};
    for (int j = 0; j < i; ++j)
      for (int v = 0; v < NV; ++v) t[v] = std::fma(bi[j], a[j * NV + v], t[v]);
    for (int v = 0; v < NV; ++v) x[v] = std::fma(ai[v], std::fma(bi[i], ai[v], t[v] + t[v]), x[v]);
  }
}

#ifdef ORMELA_FUSED_LANES
// The first four variables as one vector, a fifth one beside it.
template <int NV>
__attribute__((target("avx2,fma"))) void forms_lanes(const double* b, int ldb, const double* a, int rows, double* x) {
  __m256d x4 = _mm256_setzero_pd();
  double x5 = 0.0;
  for (int i = 0; i < rows; ++i) {
    const double* bi = b + static_cast<std::size_t>(i) * ldb;
    const double* ai = a + static_cast<std::size_t>(i) * NV;
    __m256d t4 = _mm256_setzero_pd();
    double t5 = 0.0;
    for (int j = 0; j < i; ++j) {
      t4 = _mm256_fmadd_pd(_mm256_broadcast_sd(bi + j), _mm256_loadu_pd(a + j * NV), t4);
      if constexpr (NV == 5) t5 = std::fma(bi[j], a[j * NV + 4], t5);
    }
    const __m256d a4 = _mm256_loadu_pd(ai);
    x4 = _mm256_fmadd_pd(a4, _mm256_fmadd_pd(_mm256_broadcast_sd(bi + i), a4, _mm256_add_pd(t4, t4)), x4);
    if constexpr (NV == 5) x5 = std::fma(ai[4], std::fma(bi[i], ai[4], t5 + t5), x5);
  }
  _mm256_storeu_pd(x, x4);
  if constexpr (NV == 5) x[4] = x5;
}
#endif

template <int NV>
void forms(const double* b, int ldb, const double* a, int rows, double* x) {
#ifdef ORMELA_FUSED_LANES
  if (fused_lanes()) return forms_lanes<NV>(b, ldb, a, rows, x);
#endif
  forms_exact<NV>(b, ldb, a, rows, x);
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
  // The usual variable counts (the mean flow in 3-D and 2-D) by fused multiply-adds.
  switch (nvar) {
    case 5: forms<5>(b, ldb, a, rows, x); break;
    case 4: forms<4>(b, ldb, a, rows, x); break;
    default: quadratic_forms(b, ldb, a, rows, nvar, x); break;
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

namespace {

// combine_stencils of NV = 4 or 5 variables by fused multiply-adds, every coefficient summed
// over the stencils in ascending order from zero. The portable twin of combine_lanes.
template <int NV>
void combine_exact(const StencilPolynomials& p, const double* weights, int ldw, double* out) {
  std::fill(out, out + static_cast<std::size_t>(p.dof) * NV, 0.0);
  for (int s = 0; s < p.ns; ++s) {
    double w[NV];
    for (int v = 0; v < NV; ++v) w[v] = weights[static_cast<std::size_t>(v) * ldw + s];
    const double* c = p.block(s);
    const int count = p.rows(s) * NV;
    for (int a = 0; a < count; ++a) out[a] = std::fma(w[a % NV], c[a], out[a]);
  }
}

#ifdef ORMELA_FUSED_LANES
// Function after function, its first four variables as one vector and a fifth beside it.
template <int NV>
__attribute__((target("avx2,fma"))) void combine_lanes(const StencilPolynomials& p, const double* weights, int ldw,
                                                       double* out) {
  __m256d w4[kMaxStencils];
  double w5[kMaxStencils];
  for (int s = 0; s < p.ns; ++s) {
    const double* ws = weights + s;
    w4[s] = _mm256_setr_pd(ws[0], ws[ldw], ws[2 * ldw], ws[3 * ldw]);
    w5[s] = NV == 5 ? ws[4 * ldw] : 0.0;
  }
  for (int k = 0; k < p.dof; ++k) {
    __m256d acc = _mm256_setzero_pd();
    double acc5 = 0.0;
    for (int s = 0; s < p.ns; ++s) {
      if (k >= p.rows(s)) continue;
      const double* c = p.block(s) + static_cast<std::size_t>(k) * NV;
      acc = _mm256_fmadd_pd(w4[s], _mm256_loadu_pd(c), acc);
      if constexpr (NV == 5) acc5 = std::fma(w5[s], c[4], acc5);
    }
    _mm256_storeu_pd(out + static_cast<std::size_t>(k) * NV, acc);
    if constexpr (NV == 5) out[static_cast<std::size_t>(k) * NV + 4] = acc5;
  }
}
#endif

template <int NV>
void combine_fused(const StencilPolynomials& p, const double* weights, int ldw, double* out) {
#ifdef ORMELA_FUSED_LANES
  if (fused_lanes()) return combine_lanes<NV>(p, weights, ldw, out);
#endif
  combine_exact<NV>(p, weights, ldw, out);
}

}  // namespace

void combine_stencils(const StencilPolynomials& p, const double* weights, int ldw, double* out) {
  if (p.ns <= kMaxStencils && p.nvar == 5) return combine_fused<5>(p, weights, ldw, out);
  if (p.ns <= kMaxStencils && p.nvar == 4) return combine_fused<4>(p, weights, ldw, out);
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
