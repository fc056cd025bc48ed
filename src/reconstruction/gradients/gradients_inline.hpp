#pragma once
// The value lookups shared by the gradient routines: a stencil member's or face neighbour's
// state (own cell from the solution level, halo cell from its partner's stencil-halo row), the
// viscous quantities of a state, and the specific turbulence values.
#include "driver/declaration.hpp"
#include "parallel/halo.hpp"
#include "reconstruction/gradients/gradients.hpp"

namespace gradients::detail {

inline constexpr int kMaxColumns = flow_operations::kMaxFaceVariables;

// The conserved mean-flow state of an owned cell (partner < 0) or of row `local` of partner
// `partner`'s stencil-halo buffer.
inline const double* mean_state(const GradientContext& c, int local, int partner) {
  using namespace declaration;
  return partner < 0 ? &u_c.val(local, c.level, 0) : iexsolhir[static_cast<std::size_t>(partner)].sol.row(local);
}

// The stored (density-weighted) turbulence and passive-scalar values: behind the mean flow in
// a halo row.
inline const double* turb_state(const GradientContext& c, int local, int partner) {
  using namespace declaration;
  return partner < 0 ? &u_ct.val(local, c.level, 0)
                     : iexsolhir[static_cast<std::size_t>(partner)].sol.row(local) + c.nvar;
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
