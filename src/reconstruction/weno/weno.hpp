#pragma once
// Per-cell kernels of the WENO reconstruction, in both dimensions: the smoothness indicators of
// the stencil polynomials, the non-linear weights (classical WENO, CWENO with lower-order
// directional stencils, WENO-Z), the characteristic eigensystem of a face with the projection of
// the stencil polynomials on it, and the combination of the weighted stencil polynomials into
// one polynomial of the cell (conserved or primitive variables) or of one face (characteristic
// variables).
//
// The kernels read and write their arguments only: the stencil coefficients as the gradient
// service leaves them (the StencilPolynomials of a CellPolynomial), the cell's pre-stored indicator
// matrices, the weight settings of the run (WenoModel, made once), and caller-given storage for
// the results, normally the members of the calling thread's ThreadWorkspace sized by
// memory::weno_scratch. Nothing is allocated and no setting is read.
//
// The combined polynomial F (dof rows of nvar values, function k of variable v at k * nvar + v)
// is a deviation from the cell's value: at a point x with zero-mean basis values phi_k(x) the
// reconstruction is mean(v) + sum_k phi_k(x) F(k, v), the mean being the cell average in the
// variables reconstructed (conserved, or its primitive form). Since the weights of every
// variable sum to one, this is sum_s omega_s (mean + P_s(x)), the weighted sum of the stencil
// polynomials P_s at x; it is evaluated at the face points by the same product of basis values
// and coefficients as the linear and MUSCL reconstructions. With CWENO the lower-order
// polynomials occupy the first dof_low rows (the linear functions of the cell's basis).
#include <cstddef>

#include "driver/element.hpp"
#include "driver/recon_scratch.hpp"
#include "driver/settings.hpp"
#include "physics/euler.hpp"
#include "reconstruction/facepoints/polynomials.hpp"

namespace recon {

// The most stencils a cell can have (typesten of ees 1 and 2 in three dimensions).
inline constexpr int kMaxStencils = 15;

// What the settings decide for the weights, made once per run.
struct WenoModel {
  bool cweno = false;   // ees 5: a central polynomial and lower-order directional stencils
  bool wenoz = false;   // WENO-Z weights (wenoz 1, honoured with ees 5 only)
  double lwci1 = 1.0;   // the central stencil's linear weight (wenocentralweight)
};

WenoModel weno_model(const declaration::WenoSettings& w);

// The weights of a cell live in arrays of kMaxStencils entries: a cell of the process with more
// stencils ends every process, naming the cell of the smallest global number and its count.
// Once at set-up, after pre-storage. Collective.
void check_stencil_counts();

// A cell's smoothness-indicator matrices (symmetric, column-major): `full` for the polynomials
// of dof functions, `low` for the lower-order ones of CWENO (the cell's lower-order matrix, or
// the leading block of `full`).
struct IndicatorMatrices {
  const double* full = nullptr;
  int ld = 0;
  const double* low = nullptr;
  int ld_low = 0;
};

// Smoothness indicators of the nvar columns of a block a (rows x nvar, (k, v) at k * nvar + v):
// x[v] = a(., v)^T b a(., v), over the leading rows x rows block of the symmetric b (leading
// dimension ldb).
void diag_at_b_a(const double* b, int ldb, const double* a, int rows, int nvar, double* x);

// Linear weights of a cell of ns stencils: classical, lwci1 for the central stencil and 1 for
// each directional one (not normalised); CWENO, 1 - 1/lwci1 and (1/lwci1)/(ns - 1), summing
// to 1.
void linear_weights(const WenoModel& m, int ns, double* lambda);

// Normalised non-linear weights omega[0 .. ns) from the indicators is[0 .. ns) of one variable:
// lambda_s / (1e-6 + IS_s)^4 (classical), or lambda_s (1 + tau / (1e-6 + IS_s)) with tau the
// fourth power of the mean |IS_0 - IS_s| (WENO-Z), divided by their sum.
void nonlinear_weights(const WenoModel& m, const double* is, int ns, double* omega);

// CWENO central polynomial of every variable (dof x nvar into `central`):
// (P_0 - sum_{s >= 1} lambda_s P_s) / lambda_0, P_0 the central stencil's polynomial and P_s the
// lower-order ones, so that the linear weights recombine P_0 exactly.
void central_polynomial(const WenoModel& m, const StencilPolynomials& p, double* central);

// The weights of a cell for every variable of a set: the indicator of every stencil (CWENO:
// the central polynomial's on the full matrix, the lower-order polynomials' on the low one) and
// the normalised weights weights[v * ldw + s], s < ns. CWENO also leaves the central polynomial
// in `central` (dof x nvar; unused otherwise, may be null).
void stencil_weights(const WenoModel& m, const StencilPolynomials& p, const IndicatorMatrices& mats,
                     double* central, double* weights, int ldw);

// The combined polynomial out (dof x nvar): out(k, v) = sum_s weights[v * ldw + s] P_s(k, v), P_0
// from p.full (CWENO: pass p.with_central(central)), the lower-order polynomials on their
// dof_low rows only.
void combine_stencils(const StencilPolynomials& p, const double* weights, int ldw, double* out);

// Characteristic variables of a face, N = 5 (three dimensions) or 4 (two). The eigenvectors of
// the normal flux d(F.n)/dU at the arithmetic mean of the two conserved states ul and ur (the
// cell's and the one across the face; mean density, velocity and total energy), in the global
// frame: the face-frame eigenvectors of flow_operations::compute_eigenvectors, turned with the
// stored frame f (normal, tangents) so that l A_n r is diagonal with the normal speeds
// u.n - c, u.n, u.n, (u.n,) u.n + c and l r = I. Rows of l are the left eigenvectors, columns of
// r the right ones.
template <int N>
void face_eigensystem(const declaration::FaceFrame& f, const double* ul, const double* ur, double gamma,
                      flow_operations::Matrix<N>& l, flow_operations::Matrix<N>& r);

// Projection of every stencil polynomial of p (nvar = N; CWENO: p.with_central(central)) on the
// characteristic variables of l: projected block s (p.rows(s) rows of N, (k, q) at k * N + q)
// at projected + s * p.dof * N; and the indicator of every characteristic variable q and
// stencil s in is[q * ldis + s] (the lower-order polynomials on mats.low).
template <int N>
void compute_gradcharv_smoothindicator(const flow_operations::Matrix<N>& l, const StencilPolynomials& p,
                                       const IndicatorMatrices& mats, double* projected, double* is, int ldis);

// The indicator of a characteristic variable l.u (l a row of left eigenvectors) in stencil s is
// a quadratic form in l: (C_s l)^T B_s (C_s l) = l^T G_s l with G_s = C_s^T B_s C_s, the N x N
// products of the stencil's variables under its indicator matrix B_s. So the cell forms every
// G_s once (indicator_forms), and each face only contracts them with its eigenvectors
// (characteristic_indicators), instead of projecting the coefficients and forming the products
// of B_s again at every face.
//
// The forms of a cell's stencils (p of nvar = N; CWENO: p.with_central(central), the lower-order
// polynomials on mats.low), kFormTerms<N> values per stencil at forms + s * kFormTerms<N>: the
// upper triangle of G_s row by row, the entries off the diagonal doubled, so that l^T G_s l is
// the sum of the terms times l_v l_w (v <= w).
template <int N>
inline constexpr int kFormTerms = N * (N + 1) / 2;

template <int N>
void indicator_forms(const StencilPolynomials& p, const IndicatorMatrices& mats, double* forms);

// The indicators of every characteristic variable q (row q of l) and stencil s < ns from the
// cell's forms, into is[q * ldis + s].
template <int N>
void characteristic_indicators(const flow_operations::Matrix<N>& l, const double* forms, int ns, double* is,
                               int ldis);

// The characteristic polynomial of one face: projection and indicators as above, the weights of
// every characteristic variable (weights[q * ldw + s]), their combination, and its return to
// the variables of p with r, into out (dof x N). Without `forms` the indicators are formed from
// the projections, which `projected` (ns * dof * N values) keeps. With the cell's forms
// (indicator_forms of the same p and mats) they are contracted from those, and each function's
// projections are weighed and returned as they are made (`projected` is not used).
template <int N>
void characteristic_polynomial(const WenoModel& m, const flow_operations::Matrix<N>& l,
                               const flow_operations::Matrix<N>& r, const StencilPolynomials& p,
                               const IndicatorMatrices& mats, double* projected, double* weights, int ldw,
                               double* out, const double* forms = nullptr);

}  // namespace recon
