#pragma once
// The value lookups shared by the gradient routines: a stencil member's or face neighbour's
// state (own cell from the solution level, halo cell from its partner's stencil-halo row), the
// viscous quantities of a state, and the specific turbulence values.
#include "driver/declaration.hpp"
#include "parallel/ghost_rows.hpp"
#include "parallel/halo.hpp"
#include "reconstruction/gradients/gradients.hpp"

namespace gradients::detail {

inline constexpr int kMaxColumns = flow_operations::kMaxFaceVariables;

// Coefficient blocks (functions x columns) up to this size are multiplied by hand.
inline constexpr int kSmallProduct = 64;

// C = P D of a small stencil system by hand, D the differences of members 1..rows against c0:
// member after member, each coefficient summed over the members in ascending order, so that
// every caller forms the same bits on every process and thread. member(k) points at member k's
// `cols` values (valid until the next call); P is mdof x rows, column k - 1 for member k. C goes
// basis function after basis function (function j, column v at j * cols + v) when by_function,
// else column after column with leading dimension mdof. MD, NC > 0 fix mdof and cols
// (cols <= kMaxColumns, mdof * cols <= kSmallProduct).
template <int MD, int NC, class Member>
inline void small_product(int rows, Member&& member, const double* c0, int cols_in, const double* p, int mdof_in,
                          double* c, bool by_function) {
  const int mdof = MD > 0 ? MD : mdof_in;
  const int cols = NC > 0 ? NC : cols_in;
  double acc[MD > 0 && NC > 0 ? MD * NC : kSmallProduct];  // (j, v) at j * cols + v
  for (int a = 0; a < mdof * cols; ++a) acc[a] = 0.0;
  for (int k = 1; k <= rows; ++k) {
    const double* m = member(k);
    double dv[kMaxColumns];
    for (int v = 0; v < cols; ++v) dv[v] = m[v] - c0[v];
    const double* pk = p + static_cast<std::size_t>(k - 1) * mdof;
    for (int j = 0; j < mdof; ++j) {
      const double pj = pk[j];
      for (int v = 0; v < cols; ++v) acc[j * cols + v] += pj * dv[v];
    }
  }
  if (by_function)
    for (int a = 0; a < mdof * cols; ++a) c[a] = acc[a];
  else
    for (int j = 0; j < mdof; ++j)
      for (int v = 0; v < cols; ++v) c[static_cast<std::size_t>(v) * mdof + j] = acc[j * cols + v];
}

// The conserved mean-flow state of an owned cell (partner < 0) or of entry `local` of partner
// `partner`'s stencil halo (its ghost row).
inline const double* mean_state(const GradientContext& c, int local, int partner) {
  using namespace declaration;
  return row_values(u_c, ghost_row(partner, local), c.level);
}

// The stored (density-weighted) turbulence and passive-scalar values.
inline const double* turb_state(const GradientContext& c, int local, int partner) {
  using namespace declaration;
  return row_values(u_ct, ghost_row(partner, local), c.level);
}

inline void to_primitive(const GradientContext& c, double* v) {
  if (c.dims == 3)
    flow_operations::cons2prim(v, c.gas);
  else
    flow_operations::cons2prim2d(v, c.gas);
}

// q[0] = p/rho, q[1..dims] the velocity of the conserved state s.
inline void viscous_quantities(const GradientContext& c, const double* s, double* q) {
  double v[kMaxColumns];
  for (int k = 0; k < c.nvar; ++k) v[k] = s[k];
  to_primitive(c, v);
  q[0] = v[c.dims + 1] / v[0];
  for (int a = 1; a <= c.dims; ++a) q[a] = v[a];
}

// The turbulence and passive-scalar values of a cell over its own density.
inline void specific_turbulence(const GradientContext& c, int local, int partner, double* out) {
  const double rho = mean_state(c, local, partner)[0];
  const double* t = turb_state(c, local, partner);
  for (int k = 0; k < c.nt; ++k) out[k] = t[k] / rho;
}

}  // namespace gradients::detail
