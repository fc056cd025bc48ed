/*
 * Wraps a thread's coefficient arrays in pointer views without copying coefficients,
 * scratch_polynomial combining the stencil views with the viscous ones for one cell, so a result
 * changes as soon as the scratch is refilled.
 */
#include "reconstruction/facepoints/polynomials.hpp"

#include "driver/declaration.hpp"

namespace recon {

namespace {

// The blocks of a thread's scratch: w.dof functions of nvar variables, the lower-order ones
// w.dof_low.
StencilPolynomials scratch_stencils(const declaration::CellReconScratch& w, const double* full, const double* low,
                                    int ns, int dof, int nvar) {
  StencilPolynomials p;
  p.ns = ns, p.dof = dof, p.dof_low = w.dof_low, p.nvar = nvar;
  // The stride follows the scratch's w.dof, not the cell's dof: with w.dof 20 and 5 variables,
  // block 2 starts at value 200 even for a cell of 10 functions.
  p.full = full, p.full_stride = static_cast<std::size_t>(nvar) * w.dof;
  p.low = low, p.low_stride = static_cast<std::size_t>(nvar) * w.dof_low;
  return p;
}

}  // namespace

StencilPolynomials mean_flow_stencils(const declaration::CellReconScratch& w, int ns, int dof) {
  return scratch_stencils(w, w.coeff.data(), w.coeff_low.data(), ns, dof, w.nvar);
}

StencilPolynomials turbulence_stencils(const declaration::CellReconScratch& w, int ns, int dof) {
  return scratch_stencils(w, w.coeff_turb.data(), w.coeff_turb_low.data(), ns, dof, w.nt);
}

CellPolynomial scratch_polynomial(const gradients::GradientContext& g, int i, int ns, declaration::CellReconScratch& w) {
  CellPolynomial p;
  const int dof = declaration::ielem[static_cast<std::size_t>(i)].dof;
  p.mean = mean_flow_stencils(w, ns, dof);
  p.coeff = p.mean.block(0);
  // Otherwise coeff_turb stays null, which linear_scheme tests before its turbulence pass.
  if (g.form_turb) {
    p.turb = turbulence_stencils(w, ns, dof);
    p.coeff_turb = p.turb.block(0);
  }
  if (g.itestcase == 4 && !w.coeff_visc.empty()) {
    p.visc_scalar = &w.coeff_visc_scalar(0);
    p.visc_velocity = &w.coeff_visc_velocity(0, 0);
    p.visc_stride = w.dof;
    p.visc_mean = w.visc_mean.data();
    if (g.visc_turb && !w.coeff_turb_visc.empty()) p.turb_visc = w.coeff_turb_visc.data();
  }
  return p;
}

}  // namespace recon
