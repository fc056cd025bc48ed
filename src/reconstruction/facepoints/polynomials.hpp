#pragma once
// The reconstruction polynomials of one cell as the gradient service hands them out: every
// stencil's coefficients (what WENO weighs), the central stencil's (what the linear schemes and
// MUSCL evaluate) and the viscous least-squares ones (the face-point gradients).
#include <cstddef>

#include "driver/recon_scratch.hpp"
#include "reconstruction/gradients/gradients.hpp"

namespace recon {

// The stencil polynomials of one cell for one set of nvar variables (the mean flow, or the
// turbulence variables and passive scalars). Block s holds function k of variable v at
// k * nvar + v: classical WENO reads the full polynomial of every stencil from `full`; CWENO
// reads stencil 0 from `full` and the lower-order polynomial of every stencil s >= 1 (dof_low
// functions) from `low`. Stencil 0 is the central stencil.
struct StencilPolynomials {
  int ns = 0;       // admissible stencils
  int dof = 0;      // functions of the full polynomials (the cell's dof)
  int dof_low = 0;  // functions of the lower-order polynomials with CWENO; 0 for classical WENO
  int nvar = 0;
  const double* full = nullptr;
  std::size_t full_stride = 0;  // values from one block of `full` to the next
  const double* low = nullptr;
  std::size_t low_stride = 0;

  bool lower_order(int s) const { return s > 0 && dof_low > 0; }
  int rows(int s) const { return lower_order(s) ? dof_low : dof; }
  const double* block(int s) const {
    return lower_order(s) ? low + static_cast<std::size_t>(s) * low_stride
                          : full + static_cast<std::size_t>(s) * full_stride;
  }
  // The same polynomials with stencil 0 replaced by `central` (dof x nvar): what CWENO weighs.
  StencilPolynomials with_central(const double* central) const {
    StencilPolynomials p = *this;
    p.full = central;
    p.full_stride = 0;
    return p;
  }
};

// The polynomials of a cell of ns stencils and dof functions as the gradient service left them
// in a thread's scratch: the mean flow, or the turbulence variables and passive scalars.
StencilPolynomials mean_flow_stencils(const declaration::CellReconScratch& w, int ns, int dof);
StencilPolynomials turbulence_stencils(const declaration::CellReconScratch& w, int ns, int dof);

// The polynomials of one cell, as the gradient service leaves them for the calling thread
// (valid until the thread asks for another cell). k is the basis function (0 to dof - 1, the
// numbering of the basis module), v a mean-flow variable, t a turbulence variable or passive
// scalar (T of them), c a velocity component. Unused fields may stay null (a service that
// forms only the central stencil leaves `mean` and `turb` empty).
struct CellPolynomial {
  const double* coeff = nullptr;          // central stencil, mean flow: (k, v) at k * V + v
  const double* coeff_turb = nullptr;     // central stencil, turbulence: (k, t) at k * T + t
  StencilPolynomials mean;                // every stencil of the mean flow (block 0: coeff)
  StencilPolynomials turb;                // every stencil of the turbulence variables
  const double* visc_scalar = nullptr;    // viscous least squares of p / rho: k
  const double* visc_velocity = nullptr;  // of u, v (, w): (c, k) at c * visc_stride + k
  int visc_stride = 0;                    // 0: the cell's dof
  const double* turb_visc = nullptr;      // of each t over the density: (k, t) at k * T + t
  const double* visc_mean = nullptr;      // the cell's own p / rho and velocity (viscous runs)
};

// The polynomials of own cell i, of ns admissible stencils, as the gradient drivers under the
// context g left them in the thread's scratch w: what the gradient service hands out (valid
// until w is written again).
CellPolynomial scratch_polynomial(const gradients::GradientContext& g, int i, int ns, declaration::CellReconScratch& w);

}  // namespace recon
