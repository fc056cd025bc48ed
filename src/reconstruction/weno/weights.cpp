// Smoothness indicators, linear and non-linear weights, the CWENO central polynomial and the
// combination of the weighted stencil polynomials (conserved, primitive and turbulence sets,
// and the characteristic variables of a face).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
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
// The first four variables as one vector, a fifth one beside it; ROWS > 0 fixes rows (the loops
// unrolled).
template <int NV, int ROWS>
__attribute__((target("avx2,fma"))) void forms_lanes(const double* b, int ldb, const double* a, int rows_in, double* x) {
  const int rows = ROWS > 0 ? ROWS : rows_in;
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
  if (fused_lanes()) {
    // The functions of the usual 3-D orders (linear, quadratic), else any count.
    if (rows == 9) return forms_lanes<NV, 9>(b, ldb, a, rows, x);
    if (rows == 3) return forms_lanes<NV, 3>(b, ldb, a, rows, x);
    return forms_lanes<NV, 0>(b, ldb, a, rows, x);
  }
#endif
  forms_exact<NV>(b, ldb, a, rows, x);
}

}  // namespace

void check_stencil_counts() {
  using declaration::ielem;
  std::int64_t key = -1;
  int count = 0;
  for (int i = 0; i < declaration::xmpielrank; ++i) {
    const declaration::ElementRecord& e = ielem[static_cast<std::size_t>(i)];
    if (e.n_stencils > kMaxStencils && (key < 0 || e.global_id < key)) key = e.global_id, count = e.n_stencils;
  }
  io::collective_fatal(key, "cell " + std::to_string(key + 1) + " of GRID.cel has " + std::to_string(count) +
                                " reconstruction stencils, more than the " + std::to_string(kMaxStencils) +
                                " that the WENO weights of a cell hold");
}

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

namespace {

#ifdef ORMELA_FUSED_LANES
__attribute__((target("avx2,fma"), always_inline)) inline __m256d pow4v(__m256d x) {
  const __m256d x2 = _mm256_mul_pd(x, x);
  return _mm256_mul_pd(x2, x2);
}

// nonlinear_weights of the first four variables at once, is[s][0 .. 4) the indicators of
// stencil s (the same operations per variable, so the same bits); weights[v * ldw + s].
template <std::size_t C>
__attribute__((target("avx2,fma"))) void weights_lanes(const WenoModel& m, const std::array<double, C>* is, int ns,
                                                       double* weights, int ldw) {
  std::array<double, kMaxStencils> lambda;
  linear_weights(m, ns, lambda.data());
  __m256d w[kMaxStencils];
  const __m256d eps = _mm256_set1_pd(kEpsilon);
  if (m.wenoz) {
    const __m256d is0 = _mm256_loadu_pd(is[0].data());
    const __m256d sign = _mm256_set1_pd(-0.0);
    __m256d sum = _mm256_setzero_pd();
    for (int s = 0; s < ns; ++s)
      sum = _mm256_add_pd(sum, _mm256_andnot_pd(sign, _mm256_sub_pd(is0, _mm256_loadu_pd(is[s].data()))));
    const __m256d tau =
        ns > 1 ? pow4v(_mm256_div_pd(sum, _mm256_set1_pd(static_cast<double>(ns - 1)))) : _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    for (int s = 0; s < ns; ++s)
      w[s] = _mm256_mul_pd(_mm256_set1_pd(lambda[s]),
                           _mm256_add_pd(one, _mm256_div_pd(tau, _mm256_add_pd(eps, _mm256_loadu_pd(is[s].data())))));
  } else {
    for (int s = 0; s < ns; ++s)
      w[s] = _mm256_div_pd(_mm256_set1_pd(lambda[s]), pow4v(_mm256_add_pd(eps, _mm256_loadu_pd(is[s].data()))));
  }
  __m256d total = _mm256_setzero_pd();
  for (int s = 0; s < ns; ++s) total = _mm256_add_pd(total, w[s]);
  for (int s = 0; s < ns; ++s) {
    alignas(32) double o[4];
    _mm256_store_pd(o, _mm256_div_pd(w[s], total));
    for (int v = 0; v < 4; ++v) weights[static_cast<std::size_t>(v) * ldw + s] = o[v];
  }
}

// Indicators of every stencil at once: the stencils of a classical set, all of the same
// functions and one matrix, share each broadcast matrix entry. A vector holds the first four
// variables of one stencil (read in place), or the fifth variable of four stencils (from a
// copy with the same stride).
constexpr int kBatchRows = 34;  // the functions of a fifth-order 3-D polynomial
constexpr int kFifths = (kMaxStencils + 3) / 4;

// The forms of vectors g0 .. g0 + G - 1, vector u read at src[u] + j * NV for function j, each
// lane summed as forms_lanes sums it; into x[4 * u ..].
template <int G, int NV, int ROWS>
__attribute__((target("avx2,fma"), always_inline)) inline void batched_group(const double* b, int ldb, int rows_in,
                                                                            const double* const* src, int g0,
                                                                            double* x) {
  const int rows = ROWS > 0 ? ROWS : rows_in;
  __m256d acc[G];
  for (int g = 0; g < G; ++g) acc[g] = _mm256_setzero_pd();
  for (int i = 0; i < rows; ++i) {
    const double* bi = b + static_cast<std::size_t>(i) * ldb;
    __m256d t[G];
    for (int g = 0; g < G; ++g) t[g] = _mm256_setzero_pd();
    for (int j = 0; j < i; ++j) {
      const __m256d bij = _mm256_broadcast_sd(bi + j);
      for (int g = 0; g < G; ++g) t[g] = _mm256_fmadd_pd(bij, _mm256_loadu_pd(src[g0 + g] + j * NV), t[g]);
    }
    const __m256d bii = _mm256_broadcast_sd(bi + i);
    for (int g = 0; g < G; ++g) {
      const __m256d a = _mm256_loadu_pd(src[g0 + g] + i * NV);
      acc[g] = _mm256_fmadd_pd(a, _mm256_fmadd_pd(bii, a, _mm256_add_pd(t[g], t[g])), acc[g]);
    }
  }
  for (int g = 0; g < G; ++g) _mm256_storeu_pd(x + 4 * (g0 + g), acc[g]);
}

// is[s][v] of every stencil of p (NV variables, every stencil of p.dof functions) on the
// matrix b: the same bits as forms_lanes stencil by stencil.
template <int NV, int ROWS, std::size_t C>
__attribute__((target("avx2,fma"))) void forms_batched(const double* b, int ldb, const StencilPolynomials& p,
                                                       std::array<double, C>* is) {
  const int rows = ROWS > 0 ? ROWS : p.dof;
  const int ns = p.ns;
  const int fifths = NV == 5 ? (ns + 3) / 4 : 0;
  alignas(32) double fifth[kFifths][kBatchRows * NV + 4];
  const double* src[kMaxStencils + kFifths];
  for (int s = 0; s < ns; ++s) src[s] = p.block(s);
  for (int q = 0; q < fifths; ++q) {
    double* f = fifth[q];
    for (int j = 0; j < rows; ++j)
      for (int t = 0; t < 4; ++t) f[j * NV + t] = 4 * q + t < ns ? src[4 * q + t][j * NV + 4] : 0.0;
    src[ns + q] = f;
  }
  const int vectors = ns + fifths;
  alignas(32) double x[4 * (kMaxStencils + kFifths)];
  int g0 = 0;
  for (; g0 + 4 <= vectors; g0 += 4) batched_group<4, NV, ROWS>(b, ldb, rows, src, g0, x);
  switch (vectors - g0) {
    case 3: batched_group<3, NV, ROWS>(b, ldb, rows, src, g0, x); break;
    case 2: batched_group<2, NV, ROWS>(b, ldb, rows, src, g0, x); break;
    case 1: batched_group<1, NV, ROWS>(b, ldb, rows, src, g0, x); break;
    default: break;
  }
  for (int s = 0; s < ns; ++s) {
    for (int v = 0; v < 4; ++v) is[s][v] = x[4 * s + v];
    if constexpr (NV == 5) is[s][4] = x[4 * ns + s];
  }
}

// Whether forms_batched takes the indicators of p.
bool batched(const StencilPolynomials& p) {
  return fused_lanes() && (p.nvar == 5 || p.nvar == 4) && p.dof_low == 0 && p.dof <= kBatchRows &&
         p.ns <= kMaxStencils;
}
#endif

}  // namespace

void stencil_weights(const WenoModel& m, const StencilPolynomials& p, const IndicatorMatrices& mats,
                     double* central, double* weights, int ldw) {
  StencilPolynomials q = p;
  if (m.cweno) {
    central_polynomial(m, p, central);
    q = p.with_central(central);
  }
  std::array<std::array<double, kMaxColumns>, kMaxStencils> is;
#ifdef ORMELA_FUSED_LANES
  if (!m.cweno && batched(q)) {
    // The functions of a quadratic polynomial (3-D) in full.
    if (q.nvar == 5 && q.dof == 9) forms_batched<5, 9>(mats.full, mats.ld, q, is.data());
    else if (q.nvar == 5) forms_batched<5, 0>(mats.full, mats.ld, q, is.data());
    else forms_batched<4, 0>(mats.full, mats.ld, q, is.data());
  } else
#endif
  for (int s = 0; s < q.ns; ++s) {
    const bool low = q.lower_order(s);
    diag_at_b_a(low ? mats.low : mats.full, low ? mats.ld_low : mats.ld, q.block(s), q.rows(s), q.nvar,
                is[s].data());
  }
  std::array<double, kMaxStencils> row;
  int v0 = 0;
#ifdef ORMELA_FUSED_LANES
  if (fused_lanes() && q.nvar >= 4 && q.ns <= kMaxStencils) {
    weights_lanes(m, is.data(), q.ns, weights, ldw);
    v0 = 4;
  }
#endif
  for (int v = v0; v < q.nvar; ++v) {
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
  const double* block[kMaxStencils];
  int rows[kMaxStencils];
  for (int s = 0; s < p.ns; ++s) {
    const double* ws = weights + s;
    w4[s] = _mm256_setr_pd(ws[0], ws[ldw], ws[2 * ldw], ws[3 * ldw]);
    w5[s] = NV == 5 ? ws[4 * ldw] : 0.0;
    block[s] = p.block(s);
    rows[s] = p.rows(s);
  }
  for (int k = 0; k < p.dof; ++k) {
    __m256d acc = _mm256_setzero_pd();
    double acc5 = 0.0;
    for (int s = 0; s < p.ns; ++s) {
      if (k >= rows[s]) continue;
      const double* c = block[s] + static_cast<std::size_t>(k) * NV;
      acc = _mm256_fmadd_pd(w4[s], _mm256_loadu_pd(c), acc);
      if constexpr (NV == 5) acc5 = std::fma(w5[s], c[4], acc5);
    }
    _mm256_storeu_pd(out + static_cast<std::size_t>(k) * NV, acc);
    if constexpr (NV == 5) out[static_cast<std::size_t>(k) * NV + 4] = acc5;
  }
}

// combine_lanes with every variable of a function in one 8-lane vector (NV of its lanes).
template <int NV>
__attribute__((target("avx512f,avx2,fma"))) void combine_wide(const StencilPolynomials& p, const double* weights,
                                                              int ldw, double* out) {
  constexpr __mmask8 kVars = static_cast<__mmask8>((1u << NV) - 1u);
  __m512d w[kMaxStencils];
  const double* block[kMaxStencils];
  int rows[kMaxStencils];
  for (int s = 0; s < p.ns; ++s) {
    alignas(64) double ws[8] = {};
    for (int v = 0; v < NV; ++v) ws[v] = weights[static_cast<std::size_t>(v) * ldw + s];
    w[s] = _mm512_load_pd(ws);
    block[s] = p.block(s);
    rows[s] = p.rows(s);
  }
  for (int k = 0; k < p.dof; ++k) {
    __m512d acc = _mm512_setzero_pd();
    for (int s = 0; s < p.ns; ++s) {
      if (k >= rows[s]) continue;
      acc = _mm512_fmadd_pd(w[s], _mm512_maskz_loadu_pd(kVars, block[s] + static_cast<std::size_t>(k) * NV), acc);
    }
    _mm512_mask_storeu_pd(out + static_cast<std::size_t>(k) * NV, kVars, acc);
  }
}
#endif

template <int NV>
void combine_fused(const StencilPolynomials& p, const double* weights, int ldw, double* out) {
#ifdef ORMELA_FUSED_LANES
  if (wide_lanes()) return combine_wide<NV>(p, weights, ldw, out);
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
