// Characteristic WENO of one face: the eigensystem of the face's normal flux, the projection
// of the stencil polynomials on its characteristic variables with their indicators and
// weights, and the weighted polynomial returned to the variables it came from.
#include <algorithm>
#include <array>
#include <cmath>

#include "driver/fma_clones.hpp"
#include "geometry/kernels.hpp"
#include "reconstruction/weno/weno.hpp"

namespace recon {

using flow_operations::Matrix;

template <int N>
void face_eigensystem(const declaration::FaceFrame& f, const double* ul, const double* ur, double gamma,
                      Matrix<N>& l, Matrix<N>& r) {
  static_assert(N == 4 || N == 5, "the single-gas states of two and three dimensions");
  constexpr int dims = N - 2;  // momentum entries 1 .. dims
  // Eigenvectors of the flux along the normal, in the face frame.
  std::array<double, N> a, b;
  Matrix<N> lf, rf;
  // Rows of q: the frame's axes, as the rotations take them (momentum m' = q m).
  std::array<std::array<double, dims>, dims> q;
  if constexpr (N == 5) {
    transform::rotatef(f, a.data(), ul, N);
    transform::rotatef(f, b.data(), ur, N);
    flow_operations::compute_eigenvectors(a.data(), b.data(), lf, rf, gamma);
    q = {{f.n, f.t1, f.t2}};
  } else {
    transform::rotatef2d(f, a.data(), ul, N);
    transform::rotatef2d(f, b.data(), ur, N);
    flow_operations::compute_eigenvectors2d(a.data(), b.data(), lf, rf, gamma);
    q = {{{f.n[0], f.n[1]}, {-f.n[1], f.n[0]}}};
  }
  // In the global frame: l = lf T and r = T^T rf, T the rotation of a state into the face frame
  // (identity on density and energy, q on the momentum).
  l = lf;
  r = rf;
  for (int row = 0; row < N; ++row)
    for (int j = 0; j < dims; ++j) {
      double s = 0.0;
      for (int i = 0; i < dims; ++i) s += lf[row][1 + i] * q[i][j];
      l[row][1 + j] = s;
    }
  for (int j = 0; j < dims; ++j)
    for (int col = 0; col < N; ++col) {
      double s = 0.0;
      for (int i = 0; i < dims; ++i) s += q[i][j] * rf[1 + i][col];
      r[1 + j][col] = s;
    }
}

namespace {

// Stencil s of p on the characteristic variables of l, into its block of `projected`.
template <int N>
void project_stencil(const Matrix<N>& l, const StencilPolynomials& p, int s, double* projected) {
  const double* c = p.block(s);
  const int rows = p.rows(s);
  double* w = projected + static_cast<std::size_t>(s) * p.dof * N;
  for (int k = 0; k < rows; ++k) {
    const double* ck = c + static_cast<std::size_t>(k) * N;
    double* wk = w + static_cast<std::size_t>(k) * N;
    for (int q = 0; q < N; ++q) {
      double sum = 0.0;
      for (int v = 0; v < N; ++v) sum += l[q][v] * ck[v];
      wk[q] = sum;
    }
  }
}

}  // namespace

template <int N>
void compute_gradcharv_smoothindicator(const Matrix<N>& l, const StencilPolynomials& p, const IndicatorMatrices& mats,
                                       double* projected, double* is, int ldis) {
  std::array<double, N> x;
  for (int s = 0; s < p.ns; ++s) {
    project_stencil<N>(l, p, s, projected);
    const double* w = projected + static_cast<std::size_t>(s) * p.dof * N;
    const int rows = p.rows(s);
    const bool low = p.lower_order(s);
    diag_at_b_a(low ? mats.low : mats.full, low ? mats.ld_low : mats.ld, w, rows, N, x.data());
    for (int q = 0; q < N; ++q) is[static_cast<std::size_t>(q) * ldis + s] = x[q];
  }
}

namespace {

// The kernels of the forms, in a build for processors with fused multiply-add instructions and
// one for the others (the same bits): bodies inlined into one function per variable count.

// The forms of a cell's stencils (indicator_forms).
template <int N>
[[gnu::always_inline]] inline void forms_of(const StencilPolynomials& p, const IndicatorMatrices& mats, double* forms) {
  constexpr int T = kFormTerms<N>;
  for (int s = 0; s < p.ns; ++s) {
    const double* c = p.block(s);
    const int rows = p.rows(s);
    const bool low = p.lower_order(s);
    const double* b = low ? mats.low : mats.full;
    const int ldb = low ? mats.ld_low : mats.ld;
    // With u_i = b_ii c_i / 2 + sum_{j < i} b_ij c_j (the triangle of b that the indicators of
    // the projections read), G = sum_i (c_i u_i^T + u_i c_i^T); h holds its upper triangle.
    std::array<double, T> h{};
    for (int i = 0; i < rows; ++i) {
      const double* bi = b + static_cast<std::size_t>(i) * ldb;
      const double* ci = c + static_cast<std::size_t>(i) * N;
      std::array<double, N> u;
      for (int v = 0; v < N; ++v) u[v] = 0.5 * bi[i] * ci[v];
      for (int j = 0; j < i; ++j) {
        const double* cj = c + static_cast<std::size_t>(j) * N;
        for (int v = 0; v < N; ++v) u[v] = std::fma(bi[j], cj[v], u[v]);
      }
      int t = 0;
      for (int v = 0; v < N; ++v)
        for (int w = v; w < N; ++w, ++t) h[t] = std::fma(ci[v], u[w], std::fma(u[v], ci[w], h[t]));
    }
    double* g = forms + static_cast<std::size_t>(s) * T;
    int t = 0;
    for (int v = 0; v < N; ++v)
      for (int w = v; w < N; ++w, ++t) g[t] = w == v ? h[t] : 2.0 * h[t];
  }
}

// The indicators of a face from the forms (characteristic_indicators).
template <int N>
[[gnu::always_inline]] inline void contract(const Matrix<N>& l, const double* forms, int ns, double* is, int ldis) {
  constexpr int T = kFormTerms<N>;
  for (int q = 0; q < N; ++q) {
    std::array<double, T> lv;
    int t = 0;
    for (int v = 0; v < N; ++v)
      for (int w = v; w < N; ++w, ++t) lv[t] = l[q][v] * l[q][w];
    double* iq = is + static_cast<std::size_t>(q) * ldis;
    for (int s = 0; s < ns; ++s) {
      const double* g = forms + static_cast<std::size_t>(s) * T;
      double x = 0.0;
      for (int k = 0; k < T; ++k) x = std::fma(g[k], lv[k], x);
      // A form is semi-definite: what rounding leaves below zero is zero.
      iq[s] = std::max(x, 0.0);
    }
  }
}

// The face's polynomial once the weights are known, function by function: the projection of
// every stencil's coefficients (a row of N characteristic values), their weighted sum, and its
// return with r, without storing the projections.
template <int N>
[[gnu::always_inline]] inline void weighted_return(const Matrix<N>& l, const Matrix<N>& r, const StencilPolynomials& p,
                                                   const double* weights, int ldw, double* out) {
  std::array<std::array<double, N>, N> lt, rt;  // columns of l and of r
  for (int q = 0; q < N; ++q)
    for (int v = 0; v < N; ++v) lt[v][q] = l[q][v], rt[q][v] = r[v][q];
  std::array<std::array<double, N>, kMaxStencils> w;
  std::array<const double*, kMaxStencils> block;
  std::array<int, kMaxStencils> rows;
  for (int s = 0; s < p.ns; ++s) {
    for (int q = 0; q < N; ++q) w[s][q] = weights[static_cast<std::size_t>(q) * ldw + s];
    block[s] = p.block(s);
    rows[s] = p.rows(s);
  }
  for (int k = 0; k < p.dof; ++k) {
    std::array<double, N> acc{};
    for (int s = 0; s < p.ns; ++s) {
      if (k >= rows[s]) continue;
      const double* ck = block[s] + static_cast<std::size_t>(k) * N;
      std::array<double, N> y{};
      for (int v = 0; v < N; ++v)
        for (int q = 0; q < N; ++q) y[q] = std::fma(lt[v][q], ck[v], y[q]);
      for (int q = 0; q < N; ++q) acc[q] = std::fma(w[s][q], y[q], acc[q]);
    }
    std::array<double, N> o{};
    for (int q = 0; q < N; ++q)
      for (int v = 0; v < N; ++v) o[v] = std::fma(rt[q][v], acc[q], o[v]);
    std::copy(o.begin(), o.end(), out + static_cast<std::size_t>(k) * N);
  }
}

ORMELA_FMA_CLONES void forms5(const StencilPolynomials& p, const IndicatorMatrices& mats, double* forms) {
  forms_of<5>(p, mats, forms);
}
ORMELA_FMA_CLONES void forms4(const StencilPolynomials& p, const IndicatorMatrices& mats, double* forms) {
  forms_of<4>(p, mats, forms);
}
ORMELA_FMA_CLONES void contract5(const Matrix<5>& l, const double* forms, int ns, double* is, int ldis) {
  contract<5>(l, forms, ns, is, ldis);
}
ORMELA_FMA_CLONES void contract4(const Matrix<4>& l, const double* forms, int ns, double* is, int ldis) {
  contract<4>(l, forms, ns, is, ldis);
}
ORMELA_FMA_CLONES void weighted_return5(const Matrix<5>& l, const Matrix<5>& r, const StencilPolynomials& p,
                                        const double* weights, int ldw, double* out) {
  weighted_return<5>(l, r, p, weights, ldw, out);
}
ORMELA_FMA_CLONES void weighted_return4(const Matrix<4>& l, const Matrix<4>& r, const StencilPolynomials& p,
                                        const double* weights, int ldw, double* out) {
  weighted_return<4>(l, r, p, weights, ldw, out);
}

}  // namespace

template <int N>
void indicator_forms(const StencilPolynomials& p, const IndicatorMatrices& mats, double* forms) {
  if constexpr (N == 5) forms5(p, mats, forms);
  else forms4(p, mats, forms);
}

template <int N>
void characteristic_indicators(const Matrix<N>& l, const double* forms, int ns, double* is, int ldis) {
  if constexpr (N == 5) contract5(l, forms, ns, is, ldis);
  else contract4(l, forms, ns, is, ldis);
}

template <int N>
void characteristic_polynomial(const WenoModel& m, const Matrix<N>& l, const Matrix<N>& r,
                               const StencilPolynomials& p, const IndicatorMatrices& mats, double* projected,
                               double* weights, int ldw, double* out, const double* forms) {
  std::array<double, N * kMaxStencils> is;
  if (forms != nullptr) characteristic_indicators<N>(l, forms, p.ns, is.data(), kMaxStencils);
  else compute_gradcharv_smoothindicator<N>(l, p, mats, projected, is.data(), kMaxStencils);
  for (int q = 0; q < N; ++q)
    nonlinear_weights(m, is.data() + q * kMaxStencils, p.ns, weights + static_cast<std::size_t>(q) * ldw);
  if (forms != nullptr) {
    if constexpr (N == 5) weighted_return5(l, r, p, weights, ldw, out);
    else weighted_return4(l, r, p, weights, ldw, out);
    return;
  }
  StencilPolynomials w = p;
  w.full = w.low = projected;
  w.full_stride = w.low_stride = static_cast<std::size_t>(p.dof) * N;
  combine_stencils(w, weights, ldw, out);
  // Back to the variables of the stencil polynomials, function by function.
  std::array<double, N> y;
  for (int k = 0; k < p.dof; ++k) {
    double* o = out + static_cast<std::size_t>(k) * N;
    for (int v = 0; v < N; ++v) {
      double sum = 0.0;
      for (int q = 0; q < N; ++q) sum += r[v][q] * o[q];
      y[v] = sum;
    }
    for (int v = 0; v < N; ++v) o[v] = y[v];
  }
}

#define ORMELA_CHARACTERISTIC(N)                                                                              \
  template void face_eigensystem<N>(const declaration::FaceFrame&, const double*, const double*, double,      \
                                    Matrix<N>&, Matrix<N>&);                                                   \
  template void compute_gradcharv_smoothindicator<N>(const Matrix<N>&, const StencilPolynomials&,              \
                                                     const IndicatorMatrices&, double*, double*, int);         \
  template void indicator_forms<N>(const StencilPolynomials&, const IndicatorMatrices&, double*);               \
  template void characteristic_indicators<N>(const Matrix<N>&, const double*, int, double*, int);              \
  template void characteristic_polynomial<N>(const WenoModel&, const Matrix<N>&, const Matrix<N>&,             \
                                             const StencilPolynomials&, const IndicatorMatrices&, double*,     \
                                             double*, int, double*, const double*);
ORMELA_CHARACTERISTIC(4)
ORMELA_CHARACTERISTIC(5)
#undef ORMELA_CHARACTERISTIC

}  // namespace recon
