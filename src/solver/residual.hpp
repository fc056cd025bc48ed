#pragma once
// The stage residual evaluation: the working solution (level 0 of u_c and u_ct) of every own
// cell turned into its residual (declaration::rhs, rhst), the net flux out of the cell through
// all its faces minus, with the turbulence model, the cell volume times its source terms. The
// schemes advance with dU/dt = -R/V; the evaluation never divides by the volume and never
// writes a solution level.
//
// One fixed chain, selected by the settings:
//   1. stencil-halo exchange of the working solution;
//   2. reconstruction (reconstruction/facepoints/reconstruct.hpp): MUSCL (iweno -1) or WENO
//      (iweno 1; the cells without a full set of admissible stencils by MUSCL), each followed
//      by the troubled-cell check; first order (iweno 0, firstorder 1) or the unlimited linear
//      scheme (iweno 0; in 2-D with initcond 0 the accuracy probe instead, which leaves the face
//      values as they are); the interior cells' MUSCL runs while the stencil-halo exchange
//      travels;
//   3. exchange of the face-point values (and gradients) of faces shared with other processes;
//   4. fluxes: linear advection (itestcase 1, 2), convective (3), convective then viscous (4);
//   5. Navier-Stokes only: the vortex criterion where the scheme places it, around the
//      turbulence source terms (turbulence model on).
// The MOOD scheme (advance/mood_stepper.cpp) runs this chain for its candidates, then runs it
// again for the cells its detector marks (recompute_marked), each step as the cascade level
// wants it: the chain and its order of work are written once, here.
// Everything the chain needs beyond the global data (the gradient service of the
// reconstructions over the cells' reconstruction records, the flux, gradient and viscous models) is made once at set-up by
// prepare_stage_residual; the evaluation allocates nothing and reads no setting per cell.
#include "driver/fatal.hpp"
#include "physics/source.hpp"
#include "physics/viscous.hpp"
#include "reconstruction/gradients/gradients.hpp"
#include "reconstruction/facepoints/reconstruct.hpp"
#include "solver/fluxes.hpp"
#include "solver/stage.hpp"

namespace advance {

// What every evaluation of the run reads, made once.
struct ResidualContext {
  int dims = 3;
  int itestcase = 3;
  int iweno = 0;
  int firstorder = 1;
  int initcond = 0;
  bool turbulence = false;  // Spalart-Allmaras source terms (Navier-Stokes runs)
  recon::ReconInputs recon;  // the reconstruction records and the gradient service
  gradients::GradientContext gradients;
  fluxes::FluxModel flux;
  flow_operations::ViscousModel viscous;
  // Errors of the Roe-type solvers, one slot per thread of the time-loop team.
  library::RegionErrors errors{1};
};

// The context of the run, from the settings, the reconstruction records and the face list
// (which must exist; the face rows are sized here). Main thread, outside any parallel region,
// after the face points and the exchange schedule; threads: the size of the time-loop team.
void prepare_stage_residual(int n, int threads);

// The context made by prepare_stage_residual.
ResidualContext& residual_context();

// What the turbulence source terms read of own cell i (level 0, the viscous gradients of the
// last evaluation), in `dims` dimensions.
source::TurbulenceCell turbulence_cell(int i, int dims);

// One evaluation of the working solution at the stage's time and step count. Called by every
// thread of the time-loop parallel region (or outside any region) with the same stage; returns
// after the closing barrier of its last step. A Roe-type solver that meets its impossible case
// ends every process.
void stage_residual(int n, const Stage& stage);

// The chain again for the cells that a MOOD cascade marked (declaration::step.recompute 1, set
// by moodr::fix_list after the troubled flags were exchanged), after stage_residual of the same
// stage on the stage input (level 0): the ghost states at the stage's time and step; no
// stencil-halo exchange (the stage input's rows are those received); in cascade 1 the troubled
// cells that MUSCL serves rebuilt by it and the face values exchanged, in cascade 2 the troubled
// cells' stage-input averages at their face points (solver/mood_fluxes.hpp); the marked cells'
// convective residuals, every other residual kept bit for bit. No viscous flux or source term
// (MOOD serves Euler runs). Called like stage_residual; returns after a closing barrier.
void recompute_marked(int n, const Stage& stage, int cascade);

}  // namespace advance
