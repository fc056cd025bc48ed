// Characteristic WENO of one face: the eigensystem of the face's normal flux, the projection
// of the stencil polynomials on its characteristic variables with their indicators and
// weights, and the weighted polynomial returned to the variables it came from.
#include <array>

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

template <int N>
void compute_gradcharv_smoothindicator(const Matrix<N>& l, const StencilPolynomials& p, const IndicatorMatrices& mats,
                                       double* projected, double* is, int ldis) {
  std::array<double, N> x;
  for (int s = 0; s < p.ns; ++s) {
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
    const bool low = p.lower_order(s);
    diag_at_b_a(low ? mats.low : mats.full, low ? mats.ld_low : mats.ld, w, rows, N, x.data());
    for (int q = 0; q < N; ++q) is[static_cast<std::size_t>(q) * ldis + s] = x[q];
  }
}

template <int N>
void characteristic_polynomial(const WenoModel& m, const Matrix<N>& l, const Matrix<N>& r,
                               const StencilPolynomials& p, const IndicatorMatrices& mats, double* projected,
                               double* weights, int ldw, double* out) {
  std::array<double, N * kMaxStencils> is;
  compute_gradcharv_smoothindicator<N>(l, p, mats, projected, is.data(), kMaxStencils);
  for (int q = 0; q < N; ++q)
    nonlinear_weights(m, is.data() + q * kMaxStencils, p.ns, weights + static_cast<std::size_t>(q) * ldw);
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
  template void characteristic_polynomial<N>(const WenoModel&, const Matrix<N>&, const Matrix<N>&,             \
                                             const StencilPolynomials&, const IndicatorMatrices&, double*,     \
                                             double*, int, double*);
ORMELA_CHARACTERISTIC(4)
ORMELA_CHARACTERISTIC(5)
#undef ORMELA_CHARACTERISTIC

}  // namespace recon
