// The per-cell gradient drivers and the context of a gradient pass.
#include <algorithm>

#include "driver/declaration.hpp"
#include "reconstruction/gradients/gradients.hpp"
#include "reconstruction/gradients/gradients_inline.hpp"

namespace gradients {

GradientContext make_context(int n, int level) {
  using namespace declaration;
  const auto& cs = settings.cases;
  GradientContext c;
  c.n = n;
  c.dims = cs.dimensiona == 2 ? 2 : 3;
  c.nvar = std::max(cs.nof_variables, 1);
  c.nt = std::max(cs.turbulenceequations, 0) + std::max(cs.passivescalar, 0);
  c.itestcase = cs.itestcase;
  c.level = level;
  c.primitive = settings.weno.wenwrt == 3 && cs.itestcase >= 3;
  c.cweno = settings.weno.ees == 5;
  c.form_turb = c.nt > 0 && (cs.icoupleturb == 1 || (cs.itestcase == 4 && cs.turbulence == 1));
  c.visc_turb = c.nt > 0 && cs.itestcase == 4;
  c.low_size = numneighbours2;
  c.low_dof = idegfree2;
  c.gas = flow_operations::gas_model(settings);
  c.ghosts.model = flow_operations::boundary_model(settings);
  c.ghosts.t = t;
  c.ghosts.it = it;
  return c;
}

// The viscous least-squares coefficients of the mean flow (wall-constrained in a wall cell of
// the boundary pass) and of the turbulence variables.
namespace {

void mean_lsq_viscous(const GradientContext& c, int i, const StencilMembers& st, CellReconScratch& w, bool mix) {
  if (mix && declaration::ielem[i].wall_cell == 1)
    compute_gradients_wall_mean_lsq_viscous(c, i, st, w);
  else
    compute_gradients_inner_mean_lsq_viscous(c, i, st, w);
}

void turb_lsq_viscous(const GradientContext& c, int i, const StencilMembers& st, CellReconScratch& w, bool mix) {
  if (mix && declaration::ielem[i].wall_cell == 1)
    compute_gradients_wall_turb_lsq_viscous(c, i, st, w);
  else
    compute_gradients_turb_lsq_viscous(c, i, st, w);
}

void turb_ggs(const GradientContext& c, int i, const StencilMembers& st, CellReconScratch& w, bool mix) {
  if (mix)
    compute_gradients_mix_turb_ggs_viscous(c, i, st, w);
  else
    compute_gradients_inner_turb_ggs_viscous(c, i, w);
}

void mean_ggs(const GradientContext& c, int i, const StencilMembers& st, CellReconScratch& w, bool mix) {
  if (mix)
    compute_gradients_mix_mean_ggs_viscous(c, i, st, w);
  else
    compute_gradients_inner_mean_ggs_viscous(c, i, w);
}

// Flag 0: least-squares viscous coefficients (the turbulence ones replace the Green-Gauss
// derivatives written first); flag 1: Green-Gauss only; flag 2: least squares for the mean
// flow, Green-Gauss derivatives for the turbulence variables. Every flag forms the Green-Gauss
// cell gradients of the mean flow and, when there are any, of the turbulence variables, and
// leaves the cell's own viscous quantities (and specific turbulence values) in w.visc_mean.
void allgrads(const GradientContext& c, int i, const StencilMembers& st, CellReconScratch& w, bool mix) {
  const int flag = declaration::ielem[i].ggs_flag;
  if (flag < 0 || flag > 2) return;
  if (c.itestcase < 1 || c.itestcase > 4) return;
  compute_gradients_mean_lsq(c, i, st, w);
  if (c.form_turb) compute_gradients_turb_lsq(c, i, st, w);
  if (c.itestcase != 4) return;
  detail::viscous_quantities(c, &declaration::u_c.val(i, c.level, 0), w.visc_mean.data());
  if (c.visc_turb) detail::specific_turbulence(c, i, -1, w.visc_mean.data() + c.dims + 1);
  const bool vt = c.visc_turb;
  switch (flag) {
    case 0:
      mean_lsq_viscous(c, i, st, w, mix);
      if (vt) turb_ggs(c, i, st, w, mix);
      if (vt) turb_lsq_viscous(c, i, st, w, mix);
      mean_ggs(c, i, st, w, mix);
      break;
    case 1:
      mean_ggs(c, i, st, w, mix);
      if (vt) turb_ggs(c, i, st, w, mix);
      break;
    default:
      mean_ggs(c, i, st, w, mix);
      mean_lsq_viscous(c, i, st, w, mix);
      if (vt) turb_ggs(c, i, st, w, mix);
      break;
  }
}

}  // namespace

void allgrads_inner(const GradientContext& ctx, int i, const StencilMembers& st, CellReconScratch& w) {
  allgrads(ctx, i, st, w, false);
}

void allgrads_mix(const GradientContext& ctx, int i, const StencilMembers& st, CellReconScratch& w) {
  allgrads(ctx, i, st, w, true);
}

}  // namespace gradients
