// Least-squares coefficients: reconstruction coefficients of every stencil, viscous
// coefficients of the central stencil, and their wall-constrained form.
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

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

// The product of fixed_product, out(j, v) = sum_k P(j, k) D(k, v) at j * NC + v, each sum
// taken over the members in ascending order by fused multiply-adds from zero: the portable
// twin of product_lanes.
template <int MD, int NC>
void product_exact(int rows, const double* p, const double* d, const std::uint8_t* pos, double* out) {
  for (int a = 0; a < MD * NC; ++a) out[a] = 0.0;
  for (int k = 0; k < rows; ++k) {
    const double* pk = p + static_cast<std::size_t>(k) * MD;
    const double* dk = d + static_cast<std::size_t>(pos ? pos[k] : k) * NC;
    for (int j = 0; j < MD; ++j)
      for (int v = 0; v < NC; ++v) out[j * NC + v] = std::fma(pk[j], dk[v], out[j * NC + v]);
  }
}

#ifdef ORMELA_FUSED_LANES
// Functions go four at a time along P's column of a member (contiguous), eight per pass over the
// members; the MD % 4 functions left over go one at a time across the columns (the first four
// columns as one vector), with the last pass when the accumulators fit the registers.
template <int NG, int NC, int MD, int REST>
__attribute__((target("avx2,fma"), always_inline)) inline void lanes_pass(int rows, const double* p, const double* d,
                                                                         const std::uint8_t* pos, int j0, double* out) {
  __m256d acc[NG > 0 ? NG : 1][NC];
  __m256d racc[REST > 0 ? REST : 1];
  double rtail[REST > 0 ? REST : 1];
  for (int g = 0; g < NG; ++g)
    for (int v = 0; v < NC; ++v) acc[g][v] = _mm256_setzero_pd();
  for (int r = 0; r < REST; ++r) racc[r] = _mm256_setzero_pd(), rtail[r] = 0.0;
  constexpr int kRest0 = MD - REST;
  for (int k = 0; k < rows; ++k) {
    const double* pk = p + static_cast<std::size_t>(k) * MD;
    const double* dk = d + static_cast<std::size_t>(pos ? pos[k] : k) * NC;
    for (int g = 0; g < NG; ++g) {
      const __m256d pg = _mm256_loadu_pd(pk + j0 + 4 * g);
      for (int v = 0; v < NC; ++v) acc[g][v] = _mm256_fmadd_pd(pg, _mm256_broadcast_sd(dk + v), acc[g][v]);
    }
    if constexpr (REST > 0) {
      const __m256d d4 = _mm256_loadu_pd(dk);
      for (int r = 0; r < REST; ++r) {
        racc[r] = _mm256_fmadd_pd(_mm256_broadcast_sd(pk + kRest0 + r), d4, racc[r]);
        if constexpr (NC == 5) rtail[r] = std::fma(pk[kRest0 + r], dk[4], rtail[r]);
      }
    }
  }
  for (int g = 0; g < NG; ++g)
    for (int v = 0; v < NC; ++v) {
      alignas(32) double t[4];
      _mm256_store_pd(t, acc[g][v]);
      for (int jj = 0; jj < 4; ++jj) out[(j0 + 4 * g + jj) * NC + v] = t[jj];
    }
  for (int r = 0; r < REST; ++r) {
    alignas(32) double t[4];
    _mm256_store_pd(t, racc[r]);
    for (int v = 0; v < 4; ++v) out[(kRest0 + r) * NC + v] = t[v];
    if constexpr (NC == 5) out[(kRest0 + r) * NC + 4] = rtail[r];
  }
}

// product_lanes with 8 lanes: functions eight at a time along P's column of a member, each
// against the member's NC differences broadcast from memory; the MD % 8 functions left over
// one at a time across the columns. Every sum the same as product_exact's.
template <int MD, int NC>
__attribute__((target("avx512f,avx2,fma"))) void product_wide(int rows, const double* p, const double* d,
                                                              const std::uint8_t* pos, double* out) {
  constexpr int kGroups = MD / 8;
  constexpr int kRest = MD % 8;
  constexpr __mmask8 kCols = static_cast<__mmask8>((1u << NC) - 1u);
  __m512d acc[kGroups > 0 ? kGroups : 1][NC];
  __m512d racc[kRest > 0 ? kRest : 1];
  for (int g = 0; g < kGroups; ++g)
    for (int v = 0; v < NC; ++v) acc[g][v] = _mm512_setzero_pd();
  for (int r = 0; r < kRest; ++r) racc[r] = _mm512_setzero_pd();
  for (int k = 0; k < rows; ++k) {
    const double* pk = p + static_cast<std::size_t>(k) * MD;
    const double* dk = d + static_cast<std::size_t>(pos ? pos[k] : k) * NC;
    for (int g = 0; g < kGroups; ++g) {
      const __m512d pg = _mm512_loadu_pd(pk + 8 * g);
      for (int v = 0; v < NC; ++v) acc[g][v] = _mm512_fmadd_pd(pg, _mm512_set1_pd(dk[v]), acc[g][v]);
    }
    if constexpr (kRest > 0) {
      const __m512d dv = _mm512_maskz_loadu_pd(kCols, dk);
      for (int r = 0; r < kRest; ++r) racc[r] = _mm512_fmadd_pd(_mm512_set1_pd(pk[8 * kGroups + r]), dv, racc[r]);
    }
  }
  for (int g = 0; g < kGroups; ++g)
    for (int v = 0; v < NC; ++v) {
      alignas(64) double t[8];
      _mm512_store_pd(t, acc[g][v]);
      for (int jj = 0; jj < 8; ++jj) out[(8 * g + jj) * NC + v] = t[jj];
    }
  for (int r = 0; r < kRest; ++r) _mm512_mask_storeu_pd(out + (8 * kGroups + r) * NC, kCols, racc[r]);
}

template <int MD, int NC>
__attribute__((target("avx2,fma"))) void product_lanes(int rows, const double* p, const double* d,
                                                       const std::uint8_t* pos, double* out) {
  static_assert(NC == 4 || NC == 5);
  constexpr int kGroups = MD / 4;
  constexpr int kRest = MD % 4;
  constexpr int kLast = kGroups % 2 == 0 ? (kGroups > 0 ? 2 : 0) : 1;
  constexpr bool kRestWithLast = kLast * NC + kRest * (NC == 5 ? 2 : 1) <= 12;
  constexpr int kPairs = (kGroups - kLast) / 2;
  for (int q = 0; q < kPairs; ++q) lanes_pass<2, NC, MD, 0>(rows, p, d, pos, 8 * q, out);
  if constexpr (kRestWithLast) {
    lanes_pass<kLast, NC, MD, kRest>(rows, p, d, pos, 8 * kPairs, out);
  } else {
    lanes_pass<kLast, NC, MD, 0>(rows, p, d, pos, 8 * kPairs, out);
    lanes_pass<0, NC, MD, kRest>(rows, p, d, pos, 0, out);
  }
}
#endif

#ifdef ORMELA_FUSED_LANES
// The gather of fixed_product from the stored rows themselves, the first four columns of a
// member as one vector (the same differences).
template <int NC, class Values>
__attribute__((target("avx2,fma"))) void gather_lanes(int rows, const int* idx, const int* par, const double* c0,
                                                     const Values& values, const double* ahead, int lines,
                                                     double* dbuf) {
  const __m256d c04 = _mm256_loadu_pd(c0);
  const double c05 = NC == 5 ? c0[4] : 0.0;
  const Values v = values;  // its fields in registers, not read again after each store
  for (int k = 1; k <= rows; ++k) {
    const double* mk = v.row(idx[k], par ? par[k] : -1);
    double* dk = dbuf + static_cast<std::size_t>(k - 1) * NC;
    _mm256_storeu_pd(dk, _mm256_sub_pd(_mm256_loadu_pd(mk), c04));
    if constexpr (NC == 5) dk[4] = mk[4] - c05;
    if (k <= lines) __builtin_prefetch(ahead + 8 * (k - 1), 0, 3);
  }
}
#endif

// C = P D of MD functions and NC columns from the differences of the members (member k + 1 in
// row pos[k] of d, or row k when pos is null), by the widest kernel the processor has: every
// sum the same.
template <int MD, int NC>
__attribute__((always_inline)) inline void product_into(int rows, const double* p, const double* d, const std::uint8_t* pos,
                                                       double* c, bool by_function) {
  double out[MD * NC];
#ifdef ORMELA_FUSED_LANES
  if (wide_lanes())
    product_wide<MD, NC>(rows, p, d, pos, by_function ? c : out);
  else if (fused_lanes())
    product_lanes<MD, NC>(rows, p, d, pos, by_function ? c : out);
  else
#endif
    product_exact<MD, NC>(rows, p, d, pos, by_function ? c : out);
  if (!by_function)
    for (int j = 0; j < MD; ++j)
      for (int v = 0; v < NC; ++v) c[v * MD + j] = out[j * NC + v];
}

// C = P D of one stencil of MD functions and NC columns (NC 4 or 5): the members' differences
// against c0 gathered first (their loads independent of each other), then the product above.
// While gathering, the `ahead` block (MD x rows values, may be null), the one the pass over the
// cells reads soon, is asked of memory: the stored pseudo-inverses are the one large stream of
// the reconstruction.
template <int MD, int NC, class Values>
void fixed_product(int rows, const int* idx, const int* par, const double* c0, Values& values, const double* p,
                   const double* ahead, double* dbuf, double* c, bool by_function) {
  double m[kMaxColumns];
  // One line of the block ahead per member, the lines left over after them.
  const int lines = ahead ? (MD * rows + 7) / 8 : 0;
  int k = 1;
#ifdef ORMELA_FUSED_LANES
  if constexpr (requires { values.row(0, -1); }) {
    if (fused_lanes()) {
      gather_lanes<NC>(rows, idx, par, c0, values, ahead, lines, dbuf);
      k = rows + 1;
    }
  }
#endif
  for (; k <= rows; ++k) {
    const int partner = par ? par[k] : -1;
    const double* mk = m;
    if constexpr (requires { values.row(0, -1); })
      mk = values.row(idx[k], partner);  // the stored values themselves
    else
      values(idx[k], partner, m);
    double* dk = dbuf + static_cast<std::size_t>(k - 1) * NC;
    for (int v = 0; v < NC; ++v) dk[v] = mk[v] - c0[v];
    if (k <= lines) __builtin_prefetch(ahead + 8 * (k - 1), 0, 3);
  }
  for (int l = rows; l < lines; ++l) __builtin_prefetch(ahead + 8 * l, 0, 3);
  product_into<MD, NC>(rows, p, dbuf, nullptr, c, by_function);
}

// The fixed-size products of the mean flow's usual sizes (3-D: five variables and the functions
// of orders 3 to 5; 2-D: four variables, orders 3 to 6); false for the others.
template <class Values>
bool fixed_sizes(int rows, const int* idx, const int* par, const double* c0, int cols, Values& values,
                 const double* p, const double* ahead, int mdof, double* d, double* c, bool by_function) {
  if (cols == 5) {
    switch (mdof) {
      case 9: fixed_product<9, 5>(rows, idx, par, c0, values, p, ahead, d, c, by_function); return true;
      case 19: fixed_product<19, 5>(rows, idx, par, c0, values, p, ahead, d, c, by_function); return true;
      case 34: fixed_product<34, 5>(rows, idx, par, c0, values, p, ahead, d, c, by_function); return true;
      default: return false;
    }
  }
  if (cols == 4) {
    switch (mdof) {
      case 5: fixed_product<5, 4>(rows, idx, par, c0, values, p, ahead, d, c, by_function); return true;
      case 9: fixed_product<9, 4>(rows, idx, par, c0, values, p, ahead, d, c, by_function); return true;
      case 14: fixed_product<14, 4>(rows, idx, par, c0, values, p, ahead, d, c, by_function); return true;
      case 20: fixed_product<20, 4>(rows, idx, par, c0, values, p, ahead, d, c, by_function); return true;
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
                     const double* p, int mdof, double* d, double* c, bool by_function, const double* ahead = nullptr) {
  if (rows < 1 || mdof < 1 || cols < 1) return;
  double m[kMaxColumns];
  auto member = [&](int k) -> const double* {
    if constexpr (requires { values.row(0, -1); }) {
      return values.row(idx[k], par ? par[k] : -1);
    } else {
      values(idx[k], par ? par[k] : -1, m);
      return m;
    }
  };
  if (fixed_sizes(rows, idx, par, c0, cols, values, p, ahead, mdof, d, c, by_function)) return;
  using detail::small_product;
  if (mdof == 3 && cols == 5) return small_product<3, 5>(rows, member, c0, cols, p, mdof, c, by_function);
  if (mdof == 2 && cols == 4) return small_product<2, 4>(rows, member, c0, cols, p, mdof, c, by_function);
  // One column (a turbulence variable or passive scalar): the usual sizes fixed, the same sums;
  // the loop sized at run time takes about 15 instructions a multiply-add.
  if (cols == 1) {
    switch (mdof) {
      case 2: return small_product<2, 1>(rows, member, c0, cols, p, mdof, c, by_function);
      case 3: return small_product<3, 1>(rows, member, c0, cols, p, mdof, c, by_function);
      case 5: return small_product<5, 1>(rows, member, c0, cols, p, mdof, c, by_function);
      case 9: return small_product<9, 1>(rows, member, c0, cols, p, mdof, c, by_function);
      case 14: return small_product<14, 1>(rows, member, c0, cols, p, mdof, c, by_function);
      case 19: return small_product<19, 1>(rows, member, c0, cols, p, mdof, c, by_function);
      case 20: return small_product<20, 1>(rows, member, c0, cols, p, mdof, c, by_function);
      case 34: return small_product<34, 1>(rows, member, c0, cols, p, mdof, c, by_function);
      default: break;
    }
  }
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

// How many stencil blocks ahead of the one being multiplied the pseudo-inverses are fetched.
constexpr int kAhead = 2;

// The full pseudo-inverse block a pass over the cells reads kAhead blocks after that of stencil
// s of cell i. Classical WENO reads every slot of a cell in turn; CWENO reads the full block of a
// cell's central stencil only (its other stencils are lower-order ones, small blocks of their
// own that are not fetched ahead), so its block ahead is the next cell's central one.
__attribute__((always_inline)) inline const double* block_ahead(int i, int s, bool cweno) {
  return cweno ? prestored.pinv_ahead(i, 0, prestored.full_slots(), false) : prestored.pinv_ahead(i, s, kAhead, false);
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
                      prestored.stencil_pinv(i, s), dof, w.diff.data(), block(s, false), true,
                      block_ahead(i, s, ctx.cweno));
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

// The stored mean-flow values of stencil members (detail::mean_state with the array's extents
// read once): own rows of the level, ghost rows (level 0) after the own ones.
struct MeanRows {
  const double* own;
  const double* ghosts;
  const int* first;
  int stride;
  int nv;
  int cells;
  explicit MeanRows(const GradientContext& ctx)
      : own(&u_c.val(0, ctx.level, 0)),
        ghosts(&u_c.val(0, 0, 0) + static_cast<std::size_t>(u_c.cells()) * u_c.variables()),
        first(ghost_first.data()),
        stride(u_c.variables()),
        nv(ctx.nvar),
        cells(u_c.cells()) {}
  const double* row(int local, int partner) const {
    return partner < 0 ? own + static_cast<std::size_t>(local) * stride
                       : ghosts + static_cast<std::size_t>(first[partner] + local) * stride;
  }
  // The row of a stored row number (declaration::ghost_row).
  const double* at(int r) const {
    return r < cells ? own + static_cast<std::size_t>(r) * stride : ghosts + static_cast<std::size_t>(r - cells) * stride;
  }
  void operator()(int local, int partner, double* out) const {
    const double* src = row(local, partner);
    for (int v = 0; v < nv; ++v) out[v] = src[v];
  }
  void copy_at(int r, double* out) const {
    const double* src = at(r);
    for (int v = 0; v < nv; ++v) out[v] = src[v];
  }
};

// C = P D of a lower-order CWENO stencil (LD functions, NC columns) from the union's differences,
// member k + 1 in row pos[k] of d: the stencil's own product (detail::small_product) with the
// differences already formed, so that the stencil gives the same bits with and without the union.
template <int LD, int NC>
void low_exact(int rows, const double* p, const double* d, const std::uint8_t* pos, double* c) {
  static constexpr double kNoShift[NC] = {};  // d - 0 is d, bit for bit
  detail::small_product<LD, NC>(
      rows, [&](int k) { return d + static_cast<std::size_t>(pos[k - 1]) * NC; }, kNoShift, NC, p, LD, c, true);
}

#ifdef ORMELA_FUSED_LANES
// low_exact with the first four columns of a member as one vector, each function's four sums in
// the lanes of one register (a product then a sum in each lane, the fifth column beside them):
// the same operations in the same order.
template <int LD, int NC>
__attribute__((target("avx2,fma"))) void low_lanes(int rows, const double* p, const double* d,
                                                   const std::uint8_t* pos, double* c) {
  static_assert(NC == 4 || NC == 5);
  __m256d acc[LD];
  double tail[LD];
  for (int j = 0; j < LD; ++j) acc[j] = _mm256_setzero_pd(), tail[j] = 0.0;
  for (int k = 0; k < rows; ++k) {
    const double* dk = d + static_cast<std::size_t>(pos[k]) * NC;
    const double* pk = p + static_cast<std::size_t>(k) * LD;
    const __m256d d4 = _mm256_loadu_pd(dk);
    for (int j = 0; j < LD; ++j) {
      acc[j] = _mm256_add_pd(acc[j], _mm256_mul_pd(_mm256_broadcast_sd(pk + j), d4));
      if constexpr (NC == 5) tail[j] += pk[j] * dk[4];
    }
  }
  for (int j = 0; j < LD; ++j) {
    _mm256_storeu_pd(c + j * NC, acc[j]);
    if constexpr (NC == 5) c[j * NC + 4] = tail[j];
  }
}
#endif

template <int LD, int NC>
void low_product(int rows, const double* p, const double* d, const std::uint8_t* pos, double* c) {
#ifdef ORMELA_FUSED_LANES
  if (fused_lanes()) return low_lanes<LD, NC>(rows, p, d, pos, c);
#endif
  low_exact<LD, NC>(rows, p, d, pos, c);
}

// The lower-order functions the union path multiplies for NC columns (those of the linear
// polynomials: 3 in 3-D, 2 in 2-D), 0 for none.
template <int NC>
constexpr int kLowDof = NC == 5 ? 3 : (NC == 4 ? 2 : 0);

// The coefficients of every stencil of cell i from the differences of its members gathered once
// (u: the cell's distinct members; in primitive variables each member converted once), each
// stencil's product reading its members' rows by position: the same differences and sums as
// stencil_product's. With CWENO the central stencil takes the full product and the lower-order
// ones theirs, from the same differences. The pseudo-inverse blocks the pass reads next are asked
// of memory before each full product.
template <int MD, int NC>
void union_stencils(const GradientContext& ctx, int i, const StencilMembers& st, const MemberUnion& u,
                    const MeanRows& values, const double* c0, CellReconScratch& w) {
  const std::size_t a = u.first[static_cast<std::size_t>(i)];
  const int count = static_cast<int>(u.first[static_cast<std::size_t>(i) + 1] - a);
  const int* r = u.rows.data() + a;
  double d[MemberUnion::kMaxMembers * NC];
  if (ctx.primitive) {
    for (int k = 0; k < count; ++k) {
      double m[kMaxColumns];
      values.copy_at(r[k], m);
      detail::to_primitive(ctx, m);
      double* dk = d + static_cast<std::size_t>(k) * NC;
      for (int v = 0; v < NC; ++v) dk[v] = m[v] - c0[v];
    }
  } else {
    for (int k = 0; k < count; ++k) {
      const double* m = values.at(r[k]);
      double* dk = d + static_cast<std::size_t>(k) * NC;
      for (int v = 0; v < NC; ++v) dk[v] = m[v] - c0[v];
    }
  }
  const int rows = st.size - 1;
  const std::uint8_t* pos = u.pos.data() + u.pos_first[static_cast<std::size_t>(i)];
  const int lines = (MD * rows + 7) / 8;
  auto full = [&](int s, const double* ahead) {
    if (ahead)
      for (int l = 0; l < lines; ++l) __builtin_prefetch(ahead + 8 * l, 0, 3);
    product_into<MD, NC>(rows, prestored.stencil_pinv(i, s), d, pos + static_cast<std::size_t>(s) * rows,
                         w.coeff_block(s), true);
  };
  if (!ctx.cweno) {
    for (int s = 0; s < st.n_stencils; ++s) full(s, block_ahead(i, s, false));
    return;
  }
  if (st.n_stencils < 1) return;
  full(0, block_ahead(i, 0, true));
  if constexpr (kLowDof<NC> > 0) {
    const int low_rows = st.low_size - 1;
    for (int s = 1; s < st.n_stencils; ++s)
      low_product<kLowDof<NC>, NC>(low_rows, prestored.stencil_pinv_low(i, s), d,
                                  pos + rows + static_cast<std::size_t>(s - 1) * low_rows, w.coeff_low_block(s));
  }
}

// The union path for the usual sizes; false when cell i has none or another size (with CWENO,
// lower-order stencils of other than the linear functions).
bool union_sizes(const GradientContext& ctx, int i, const StencilMembers& st, const MeanRows& values, const double* c0,
                 CellReconScratch& w) {
  const MemberUnion* u = ctx.unions.get();
  if (u == nullptr || !u->covers(i)) return false;
  const int dof = ielem[i].dof;
  if (ctx.nvar == 5) {
    if (ctx.cweno && ctx.low_dof != kLowDof<5>) return false;
    switch (dof) {
      case 9: union_stencils<9, 5>(ctx, i, st, *u, values, c0, w); return true;
      case 19: union_stencils<19, 5>(ctx, i, st, *u, values, c0, w); return true;
      case 34: union_stencils<34, 5>(ctx, i, st, *u, values, c0, w); return true;
      default: return false;
    }
  }
  if (ctx.nvar == 4) {
    if (ctx.cweno && ctx.low_dof != kLowDof<4>) return false;
    switch (dof) {
      case 5: union_stencils<5, 4>(ctx, i, st, *u, values, c0, w); return true;
      case 9: union_stencils<9, 4>(ctx, i, st, *u, values, c0, w); return true;
      case 14: union_stencils<14, 4>(ctx, i, st, *u, values, c0, w); return true;
      case 20: union_stencils<20, 4>(ctx, i, st, *u, values, c0, w); return true;
      default: return false;
    }
  }
  return false;
}

// The distinct members of cell i's stencils (their rows of the stage input, ascending) into
// `distinct`, and the position among them of every stencil entry into `pos` (member k >= 1 of
// stencil s at s * (size - 1) + k - 1; with CWENO the central stencil's, then those of the
// lower-order stencils s >= 1 at (size - 1) + (s - 1) * (low_size - 1) + k - 1); false when the
// cell takes no union: no stencils, a member not located, or more members than a position
// holds. `codes` is scratch.
bool cell_members(int i, bool cweno, std::vector<std::pair<int, int>>& codes, std::vector<int>& distinct,
                  std::vector<std::uint8_t>& pos) {
  const CellReconRecord r = ilocal_recon3[i];
  const int rows = r.stencil_size - 1;
  if (r.n_stencils < 1 || rows < 1 || r.stencil_local_index == nullptr) return false;
  const int full = cweno ? 1 : r.n_stencils;
  const int low_rows = r.low_size - 1;
  if (cweno && r.n_stencils > 1 && (low_rows < 1 || r.stencil_local_index_low == nullptr)) return false;
  codes.clear();
  auto add = [&](const int* local_index, const int* partner_table, std::size_t e) {
    const int local = local_index[e];
    if (local < 0) return false;
    codes.emplace_back(ghost_row(partner_table ? partner_table[e] : -1, local), static_cast<int>(codes.size()));
    return true;
  };
  for (int s = 0; s < full; ++s)
    for (int k = 1; k <= rows; ++k)
      if (!add(r.stencil_local_index, r.stencil_partner, r.at(s, k))) return false;
  for (int s = full; s < r.n_stencils; ++s)
    for (int k = 1; k <= low_rows; ++k)
      if (!add(r.stencil_local_index_low, r.stencil_partner_low, r.at_low(s, k))) return false;
  std::sort(codes.begin(), codes.end());
  pos.assign(codes.size(), 0);
  distinct.clear();
  for (const auto& [row, entry] : codes) {
    if (distinct.empty() || distinct.back() != row) distinct.push_back(row);
    pos[static_cast<std::size_t>(entry)] = static_cast<std::uint8_t>(std::min<std::size_t>(distinct.size() - 1, 255));
  }
  return distinct.size() <= static_cast<std::size_t>(MemberUnion::kMaxMembers);
}

}  // namespace

// Two passes over the cells, the first counting, the second filling tables allocated at their
// final sizes: tables grown as they were filled took up to twice their size for a moment, the
// start-up's peak of a WENO run, above the running size.
std::shared_ptr<const MemberUnion> member_union(const GradientContext& ctx) {
  auto u = std::make_shared<MemberUnion>();
  const int cells = std::min(static_cast<int>(ielem.size()), ilocal_recon3.cells());
  const auto at = [](int i) { return static_cast<std::size_t>(i); };
  u->first.assign(at(cells) + 1, 0);
  u->pos_first.assign(at(cells), 0);
  std::vector<std::pair<int, int>> codes;  // (row, entry)
  std::vector<int> distinct;
  std::vector<std::uint8_t> pos;
  std::size_t positions = 0;
  for (int i = 0; i < cells; ++i) {
    const bool taken = cell_members(i, ctx.cweno, codes, distinct, pos);
    u->first[at(i) + 1] = u->first[at(i)] + (taken ? distinct.size() : 0);
    u->pos_first[at(i)] = positions;
    if (taken) positions += pos.size();
  }
  u->rows.resize(u->first[at(cells)]);
  u->pos.resize(positions);
  for (int i = 0; i < cells; ++i)
    if (u->first[at(i) + 1] > u->first[at(i)]) {
      cell_members(i, ctx.cweno, codes, distinct, pos);
      std::copy(distinct.begin(), distinct.end(), u->rows.begin() + static_cast<std::ptrdiff_t>(u->first[at(i)]));
      std::copy(pos.begin(), pos.end(), u->pos.begin() + static_cast<std::ptrdiff_t>(u->pos_first[at(i)]));
    }
  return u;
}

void compute_gradients_mean_lsq(const GradientContext& ctx, int i, const StencilMembers& st, CellReconScratch& w) {
  const int nv = ctx.nvar;
  double c0[kMaxColumns];
  const MeanRows rows(ctx);
  auto block = [&](int s, bool lower) { return lower ? w.coeff_low_block(s) : w.coeff_block(s); };
  auto values = [&](int local, int partner, double* out) {
    rows(local, partner, out);
    detail::to_primitive(ctx, out);
  };
  if (ctx.primitive)
    values(st.local_index[0], st.partner ? st.partner[0] : -1, c0);
  else
    rows(st.local_index[0], st.partner ? st.partner[0] : -1, c0);
  if (union_sizes(ctx, i, st, rows, c0, w)) return;
  if (ctx.primitive) return all_stencils(ctx, i, st, w, nv, c0, values, block);
  all_stencils(ctx, i, st, w, nv, c0, rows, block);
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
