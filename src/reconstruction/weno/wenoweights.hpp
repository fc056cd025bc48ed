#pragma once
// The WENO reconstruction of a residual evaluation: every own cell with a full set of
// admissible stencils (full_stencil 1) gets its face values from the weighted polynomials of
// its stencils (classical WENO, or CWENO with its central polynomial; WENO-Z weights with
// CWENO), the mean flow in conserved, characteristic (per face) or primitive variables (the
// point states turned back into conserved ones); with icoupleturb 1 the turbulence variables
// and passive scalars get their own weights, never converted. The other cells keep what the
// MUSCL pass left. The two dimensions share the per-cell routine; in two dimensions the cell's
// vortex_q also receives the normalised weight of its central stencil.
//
// The cell's stencil polynomials come from the gradient service of ReconInputs, the weights
// and their combination from the kernels of weno.hpp, the face-point evaluation from the shared
// face-point unit (one table of basis values per cell). Static work-sharing loops ended by a
// barrier (three dimensions: one over the own cells; two: over the interior cells, then the
// boundary cells): call them from every thread of a parallel region, or outside any.
#include "reconstruction/muscl/evaluation.hpp"
#include "reconstruction/muscl/reconstruct.hpp"
#include "reconstruction/weno/weno.hpp"

namespace recon {

void wenoweights(int n, const ReconInputs& in);
// With check, every cell it reconstructs is checked at once (checks_in_passes).
void wenoweights2d(int n, const ReconInputs& in, const TroubleCheck* check = nullptr);
// muscl, then wenoweights (wenoweights2d), then checksol, with the same face values: each cell
// checked as soon as its pass has reconstructed it when checks_in_passes allows.
void weno_checked(int n, const ReconInputs& in);

// The face values of own cell i from its polynomials p (the thread's workspace holds the
// weights and the combined polynomials): what wenoweights does for one cell.
void weno_cell(const ReconModel& md, const WenoModel& wm, int n, int i, const ReconInputs& in,
               const CellPolynomial& p, declaration::ThreadWorkspace& ws);

}  // namespace recon
