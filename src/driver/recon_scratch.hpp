#pragma once
// CellReconScratch: the reconstruction coefficients of the one cell a thread is working on, as
// the gradient drivers leave them for the reconstruction that called them (valid until the same
// thread processes its next cell), and the work blocks of their products. One per thread, in its
// ThreadWorkspace, sized once at start-up; nothing is allocated per cell.
//
// The coefficient blocks of the reconstructions hold basis function after basis function:
// coefficient of basis function d of variable v of stencil s at (s * dof + d) * columns + v
// (dof: idegfree, or idegfree2 for the lower-order CWENO stencils; columns: the variables of
// the block). The viscous least-squares block of the mean flow holds quantity after quantity
// instead: p/rho, then each velocity component, dof entries each.
#include <array>
#include <vector>

#include "driver/settings.hpp"

namespace declaration {

struct CellReconScratch {
  int stencils = 0;  // typesten
  int dof = 0;       // idegfree
  int dof_low = 0;   // idegfree2 with the CWENO stencils, else 0
  int nvar = 0;      // mean-flow variables
  int nt = 0;        // turbulence variables then passive scalars
  int dims = 0;
  int rows = 0;      // largest least-squares row count (numneighbours - 1)

  std::vector<double> coeff, coeff_low;            // mean flow: stencils x nvar x dof(_low)
  std::vector<double> coeff_turb, coeff_turb_low;  // turbulence: stencils x nt x dof(_low)
  // Viscous least-squares coefficients: column 0 p/rho, columns 1..dims the velocity
  // components (dims + 1 columns of dof).
  std::vector<double> coeff_visc;
  // The cell's own p/rho and velocity components (from its average), then its turbulence and
  // passive-scalar values over its density: the values about which the viscous gradients,
  // least-squares or Green-Gauss, extrapolate.
  std::array<double, 4 + kMaxTurbulence> visc_mean{};
  // Viscous coefficients of the turbulence and passive-scalar values over the density (dof rows
  // of nt); the Green-Gauss routines put their derivatives in rows 0..dims-1.
  std::vector<double> coeff_turb_visc;
  // Work blocks: member differences (rows x columns) and right-hand sides.
  std::vector<double> diff;
  std::vector<double> work;

  double* coeff_block(int s) { return coeff.data() + static_cast<std::size_t>(s) * nvar * dof; }
  double* coeff_low_block(int s) { return coeff_low.data() + static_cast<std::size_t>(s) * nvar * dof_low; }
  double* coeff_turb_block(int s) { return coeff_turb.data() + static_cast<std::size_t>(s) * nt * dof; }
  double* coeff_turb_low_block(int s) { return coeff_turb_low.data() + static_cast<std::size_t>(s) * nt * dof_low; }
  double& coeff_at(int s, int d, int v) { return coeff_block(s)[static_cast<std::size_t>(d) * nvar + v]; }
  double& coeff_low_at(int s, int d, int v) { return coeff_low_block(s)[static_cast<std::size_t>(d) * nvar + v]; }
  double& coeff_turb_at(int s, int d, int t) { return coeff_turb_block(s)[static_cast<std::size_t>(d) * nt + t]; }
  double& coeff_turb_low_at(int s, int d, int t) { return coeff_turb_low_block(s)[static_cast<std::size_t>(d) * nt + t]; }
  double& coeff_visc_scalar(int d) { return coeff_visc[static_cast<std::size_t>(d)]; }
  double& coeff_visc_velocity(int m, int d) { return coeff_visc[static_cast<std::size_t>(m + 1) * dof + d]; }
  double& coeff_turb_visc_at(int d, int t) { return coeff_turb_visc[static_cast<std::size_t>(d) * nt + t]; }
};

}  // namespace declaration

namespace memory {

// Sizes a thread's scratch (every entry zero): typesten stencils of idegfree functions (and
// idegfree2 with the CWENO stencils), numneighbours - 1 rows, nof_variables mean-flow and
// turbulenceequations + passivescalar further variables of the run's settings.
void recon_scratch_allocation(declaration::CellReconScratch& w);

}  // namespace memory
