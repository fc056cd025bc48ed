// Least-squares coefficients: reconstruction coefficients of every stencil, viscous
// coefficients of the central stencil, and their wall-constrained form.
#include <cblas.h>

#include <algorithm>

#include "driver/declaration.hpp"
#include "driver/fma_clones.hpp"
#include "driver/prestore_storage.hpp"
#include "parallel/halo.hpp"
#include "reconstruction/gradients/gradients.hpp"
#include "reconstruction/gradients/gradients_inline.hpp"

namespace gradients {

using namespace declaration;
using detail::kMaxColumns;
namespace {

// C = P D of one stencil of MD functions and NC columns: the members' differences against c0
// gathered first (their loads independent of each other), then every coefficient summed over
// the members in ascending order (the sums of detail::small_product, so both give the same
// bits), four functions at a time (P's column of a member is contiguous).
template <int MD, int NC, class Values>
ORMELA_FMA_CLONES void fixed_product(int rows, const int* idx, const int* par, const double* c0, Values& values,
                                     const double* p, double* dbuf, double* c, bool by_function) {
  typedef double Lanes __attribute__((vector_size(32)));
  double m[kMaxColumns];
  for (int k = 1; k <= rows; ++k) {
    values(idx[k], par ? par[k] : -1, m);
    double* dk = dbuf + static_cast<std::size_t>(k - 1) * NC;
    for (int v = 0; v < NC; ++v) dk[v] = m[v] - c0[v];
  }
  auto put = [&](int j, int v, double x) {
    if (by_function) c[j * NC + v] = x;
    else c[v * MD + j] = x;
  };
  constexpr int kFull = MD / 4 * 4;
  for (int j0 = 0; j0 < kFull; j0 += 4) {
    Lanes acc[NC];
    for (int v = 0; v < NC; ++v) acc[v] = Lanes{0.0, 0.0, 0.0, 0.0};
    for (int k = 0; k < rows; ++k) {
      Lanes pk;
      __builtin_memcpy(&pk, p + static_cast<std::size_t>(k) * MD + j0, sizeof pk);
      const double* dk = dbuf + static_cast<std::size_t>(k) * NC;
      for (int v = 0; v < NC; ++v) acc[v] += pk * dk[v];
    }
    for (int v = 0; v < NC; ++v)
      for (int jj = 0; jj < 4; ++jj) put(j0 + jj, v, acc[v][jj]);
  }
  for (int j = kFull; j < MD; ++j) {
    double acc[NC] = {};
    for (int k = 0; k < rows; ++k) {
      const double pj = p[static_cast<std::size_t>(k) * MD + j];
      const double* dk = dbuf + static_cast<std::size_t>(k) * NC;
      for (int v = 0; v < NC; ++v) acc[v] += pj * dk[v];
    }
    for (int v = 0; v < NC; ++v) put(j, v, acc[v]);
  }
}

// The fixed-size products of the mean flow's usual sizes (3-D: five variables and the functions
// of orders 3 to 5; 2-D: four variables, orders 3 to 6); false for the others.
template <class Values>
bool fixed_sizes(int rows, const int* idx, const int* par, const double* c0, int cols, Values& values,
                 const double* p, int mdof, double* d, double* c, bool by_function) {
  if (cols == 5) {
    switch (mdof) {
      case 9: fixed_product<9, 5>(rows, idx, par, c0, values, p, d, c, by_function); return true;
      case 19: fixed_product<19, 5>(rows, idx, par, c0, values, p, d, c, by_function); return true;
      case 34: fixed_product<34, 5>(rows, idx, par, c0, values, p, d, c, by_function); return true;
      default: return false;
    }
  }
  if (cols == 4) {
    switch (mdof) {
      case 5: fixed_product<5, 4>(rows, idx, par, c0, values, p, d, c, by_function); return true;
      case 9: fixed_product<9, 4>(rows, idx, par, c0, values, p, d, c, by_function); return true;
      case 14: fixed_product<14, 4>(rows, idx, par, c0, values, p, d, c, by_function); return true;
      case 20: fixed_product<20, 4>(rows, idx, par, c0, values, p, d, c, by_function); return true;
      default: return false;
    }
  }
  return false;
}

// The coefficients of a stencil from the differences D (rows x cols) of its members 1..rows
// against c0 and its pseudo-inverse P (mdof x rows, leading dimension mdof): C = P D, stored
// basis function after basis function (function k, column v at k * cols + v) when by_function,
// else column after column with leading dimension mdof. values(local, partner, out) gives a
// member's `cols` values. Small systems and those of the usual sizes are multiplied by hand (the
// same sums in the same order on every process and thread), other large ones through the BLAS
// with D in d.
template <class Values>
void stencil_product(int rows, const int* idx, const int* par, const double* c0, int cols, Values values,
                     const double* p, int mdof, double* d, double* c, bool by_function) {
  if (rows < 1 || mdof < 1 || cols < 1) return;
  double m[kMaxColumns];
  auto member = [&](int k) -> const double* {
    values(idx[k], par ? par[k] : -1, m);
    return m;
  };
  if (fixed_sizes(rows, idx, par, c0, cols, values, p, mdof, d, c, by_function)) return;
  using detail::small_product;
  if (mdof == 3 && cols == 5) return small_product<3, 5>(rows, member, c0, cols, p, mdof, c, by_function);
  if (mdof == 2 && cols == 4) return small_product<2, 4>(rows, member, c0, cols, p, mdof, c, by_function);
  if (mdof * cols <= detail::kSmallProduct && cols <= kMaxColumns)
    return small_product<0, 0>(rows, member, c0, cols, p, mdof, c, by_function);
  for (int k = 1; k <= rows; ++k) {
    values(idx[k], par ? par[k] : -1, m);
    for (int v = 0; v < cols; ++v) d[static_cast<std::size_t>(v) * rows + (k - 1)] = m[v] - c0[v];
  }
  if (by_function)  // C^T = D^T P^T
    cblas_dgemm(CblasColMajor, CblasTrans, CblasTrans, cols, mdof, rows, 1.0, d, rows, p, mdof, 0.0, c, cols);
  else
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, mdof, cols, rows, 1.0, p, mdof, d, rows, 0.0, c, mdof);
}

// Reconstruction coefficients of every admissible stencil; block(s, lower) gives the output
// block of stencil s and its leading dimension.
template <class Values, class Block>
void all_stencils(const GradientContext& ctx, int i, const StencilMembers& st, CellReconScratch& w,
                  int cols, const double* c0, Values values, Block block) {
  const int dof = ielem[i].dof;
  for (int s = 0; s < st.n_stencils; ++s) {
    const bool lower = ctx.cweno && s >= 1;
    if (lower) {
      const std::size_t o = static_cast<std::size_t>(s) * st.low_size;
      stencil_product(st.low_size - 1, st.local_index_low + o, st.partner_low ? st.partner_low + o : nullptr, c0,
                      cols, values, prestored.stencil_pinv_low(i, s), ctx.low_dof, w.diff.data(),
                      block(s, true), true);
    } else {
      const std::size_t o = static_cast<std::size_t>(s) * st.size;
      stencil_product(st.size - 1, st.local_index + o, st.partner ? st.partner + o : nullptr, c0, cols, values,
                      prestored.stencil_pinv(i, s), dof, w.diff.data(), block(s, false), true);
    }
  }
}

// The wall-constrained fit of one quantity: rhs (m entries) against the reduced system (mat,
// inv), expanded around the pivot p of the constraint row `row` so that sum_j row_j a_j equals
// `target`; the dof coefficients go to out.
// The normal equations square the reduced matrix's condition number; one step of iterative
// refinement on the residual (the same two products again) restores the accuracy of the
// least-squares solution to that of the matrix itself. x: work of m + 2 dof entries; the
// coefficients go to coeff[j * stride].
void constrained_fit(const double* rhs, int m, int dof, const std::vector<double>& mat, const std::vector<double>& inv,
                     int p, const std::vector<double>& row, double target, double* x, double* coeff, int stride) {
  double* out = x + (m + dof - 1);  // the dof coefficients, copied to coeff at the end
  const int r = dof - 1;
  double* res = x + r;
  for (int k = 0; k < m; ++k) res[k] = rhs[k];
  for (int j = 0; j < dof; ++j) out[j] = 0.0;
  for (int pass = 0; pass < 2; ++pass) {
    for (int j = 0; j < r; ++j) {
      double s = 0.0;
      const double* col = mat.data() + static_cast<std::size_t>(j) * m;
      for (int k = 0; k < m; ++k) s += col[k] * res[k];
      x[j] = s;
    }
    for (int l = 0; l < r; ++l) {
      const double xl = x[l];
      const double* col = inv.data() + static_cast<std::size_t>(l) * r;
      for (int j = 0; j < r; ++j) out[j < p ? j : j + 1] += col[j] * xl;
    }
    if (pass == 1) break;
    for (int k = 0; k < m; ++k) res[k] = rhs[k];
    for (int j = 0; j < r; ++j) {
      const double yj = out[j < p ? j : j + 1];
      const double* col = mat.data() + static_cast<std::size_t>(j) * m;
      for (int k = 0; k < m; ++k) res[k] -= col[k] * yj;
    }
  }
  double s = target;
  for (int j = 0; j < dof; ++j)
    if (j != p) s -= row[j] * out[j];
  out[p] = s / row[p];
  for (int j = 0; j < dof; ++j) coeff[static_cast<std::size_t>(j) * stride] = out[j];
}

// The wall systems of cell i when it has them (both pivots set), else null.
const WallRecord* wall_record(int i, const StencilMembers& st) {
  if (st.volume == nullptr || i >= static_cast<int>(wall_slot.size()) || wall_slot[i] < 0) return nullptr;
  const WallRecord& r = walls[wall_slot[i]];
  if (r.dirichlet_pivot < 0 || r.neumann_pivot < 0 || r.rows.empty()) return nullptr;
  return &r;
}

}  // namespace

void compute_gradients_mean_lsq(const GradientContext& ctx, int i, const StencilMembers& st, CellReconScratch& w) {
  const int nv = ctx.nvar;
  double c0[kMaxColumns];
  auto values = [&](int local, int partner, double* out) {
    const double* src = detail::mean_state(ctx, local, partner);
    for (int v = 0; v < nv; ++v) out[v] = src[v];
    if (ctx.primitive) detail::to_primitive(ctx, out);
  };
  values(st.local_index[0], st.partner ? st.partner[0] : -1, c0);
  all_stencils(ctx, i, st, w, nv, c0, values,
               [&](int s, bool lower) { return lower ? w.coeff_low_block(s) : w.coeff_block(s); });
}

void compute_gradients_turb_lsq(const GradientContext& ctx, int i, const StencilMembers& st, CellReconScratch& w) {
  const int nt = ctx.nt;
  if (nt < 1) return;
  double c0[kMaxColumns];
  auto values = [&](int local, int partner, double* out) {
    const double* src = detail::turb_state(ctx, local, partner);
    for (int t = 0; t < nt; ++t) out[t] = src[t];
  };
  values(st.local_index[0], st.partner ? st.partner[0] : -1, c0);
  all_stencils(ctx, i, st, w, nt, c0, values,
               [&](int s, bool lower) { return lower ? w.coeff_turb_low_block(s) : w.coeff_turb_block(s); });
}

void compute_gradients_inner_mean_lsq_viscous(const GradientContext& ctx, int i, const StencilMembers& st,
                                              CellReconScratch& w) {
  const int nq = ctx.dims + 1;
  double c0[kMaxColumns];
  auto values = [&](int local, int partner, double* out) {
    detail::viscous_quantities(ctx, detail::mean_state(ctx, local, partner), out);
  };
  values(st.local_index[0], st.partner ? st.partner[0] : -1, c0);
  const int dof = ielem[i].dof;
  stencil_product(st.size - 1, st.local_index, st.partner, c0, nq, values, prestored.stencil_pinv(i, 0), dof,
                  w.diff.data(), w.coeff_visc.data(), false);
}

void compute_gradients_turb_lsq_viscous(const GradientContext& ctx, int i, const StencilMembers& st,
                                        CellReconScratch& w) {
  const int nt = ctx.nt;
  if (nt < 1) return;
  double c0[kMaxColumns];
  auto values = [&](int local, int partner, double* out) { detail::specific_turbulence(ctx, local, partner, out); };
  values(st.local_index[0], st.partner ? st.partner[0] : -1, c0);
  const int dof = ielem[i].dof;
  stencil_product(st.size - 1, st.local_index, st.partner, c0, nt, values, prestored.stencil_pinv(i, 0), dof,
                  w.diff.data(), w.coeff_turb_visc.data(), true);
}

void compute_gradients_wall_mean_lsq_viscous(const GradientContext& ctx, int i, const StencilMembers& st,
                                             CellReconScratch& w) {
  const WallRecord* wr = wall_record(i, st);
  if (wr == nullptr) return compute_gradients_inner_mean_lsq_viscous(ctx, i, st, w);
  const int dof = ielem[i].dof, m = st.size - 1, nq = ctx.dims + 1;
  if (m < 1 || dof < 2) return compute_gradients_inner_mean_lsq_viscous(ctx, i, st, w);
  const int pb = wr->dirichlet_pivot;
  const double ab = wr->point_basis[pb];
  double c0[kMaxColumns], d[kMaxColumns];
  detail::viscous_quantities(ctx, detail::mean_state(ctx, st.local_index[0], st.partner ? st.partner[0] : -1), c0);
  double* rhs = w.diff.data();  // quantity q, row r at q * m + r
  for (int r = 0; r < m; ++r) {
    const int k = r + 1;
    detail::viscous_quantities(ctx, detail::mean_state(ctx, st.local_index[k], st.partner ? st.partner[k] : -1), d);
    const double vol = st.volume[k];
    const double shift = wr->rows[static_cast<std::size_t>(pb) * m + r] / ab;
    rhs[r] = vol * (d[0] - c0[0]);
    for (int q = 1; q < nq; ++q) rhs[static_cast<std::size_t>(q) * m + r] = vol * (d[q] - c0[q]) + shift * c0[q];
  }
  double* x = w.work.data();
  for (int q = 1; q < nq; ++q)
    constrained_fit(rhs + static_cast<std::size_t>(q) * m, m, dof, wr->dirichlet_matrix, wr->dirichlet_inverse, pb,
                    wr->point_basis, -c0[q], x, &w.coeff_visc_velocity(q - 1, 0), 1);
  constrained_fit(rhs, m, dof, wr->neumann_matrix, wr->neumann_inverse, wr->neumann_pivot,
                  wr->point_normal_derivative, 0.0, x, &w.coeff_visc_scalar(0), 1);
}

void compute_gradients_wall_turb_lsq_viscous(const GradientContext& ctx, int i, const StencilMembers& st,
                                             CellReconScratch& w) {
  const int nt = ctx.nt;
  if (nt < 1) return;
  const WallRecord* wr = wall_record(i, st);
  const int dof = ielem[i].dof, m = st.size - 1;
  if (wr == nullptr || m < 1 || dof < 2) return compute_gradients_turb_lsq_viscous(ctx, i, st, w);
  const int pb = wr->dirichlet_pivot;
  const double ab = wr->point_basis[pb];
  double c0[kMaxColumns], d[kMaxColumns];
  detail::specific_turbulence(ctx, st.local_index[0], st.partner ? st.partner[0] : -1, c0);
  double* rhs = w.diff.data();
  for (int r = 0; r < m; ++r) {
    const int k = r + 1;
    detail::specific_turbulence(ctx, st.local_index[k], st.partner ? st.partner[k] : -1, d);
    const double vol = st.volume[k];
    const double shift = wr->rows[static_cast<std::size_t>(pb) * m + r] / ab;
    for (int t = 0; t < nt; ++t) rhs[static_cast<std::size_t>(t) * m + r] = vol * (d[t] - c0[t]) + shift * c0[t];
  }
  double* x = w.work.data();
  for (int t = 0; t < nt; ++t)
    constrained_fit(rhs + static_cast<std::size_t>(t) * m, m, dof, wr->dirichlet_matrix, wr->dirichlet_inverse, pb,
                    wr->point_basis, -c0[t], x, &w.coeff_turb_visc_at(0, t), nt);
}

}  // namespace gradients
