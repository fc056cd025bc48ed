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
#include "reconstruction/facepoints/evaluation.hpp"
#include "reconstruction/facepoints/reconstruct.hpp"
#include "reconstruction/weno/weno.hpp"

namespace recon {

void wenoweights(int n, const ReconInputs& in);
// With check, every cell it reconstructs is checked at once (checks_in_passes).
void wenoweights2d(int n, const ReconInputs& in, const TroubleCheck* check = nullptr);
// muscl, then wenoweights (wenoweights2d), then checksol, with the same face values: each cell
// checked as soon as its pass has reconstructed it when checks_in_passes allows. between, when
// given, is called by every thread once the cells whose reconstruction reads no received row
// (EvaluationTables::halo_free, MUSCL's cells too) are done: the end of the stencil-halo
// exchange; before everything when the passes cannot check.
void weno_checked(int n, const ReconInputs& in, void (*between)() = nullptr);

// The face values of own cell i from its polynomials p (the thread's workspace holds the
// weights and the combined polynomials): what wenoweights does for one cell.
void weno_cell(const ReconModel& md, const WenoModel& wm, int n, int i, const ReconInputs& in,
               const CellPolynomial& p, declaration::ThreadWorkspace& ws);

// The characteristic eigensystem of face f of own cell i, N = dims + 2 (face_eigensystem): at
// the mean of the cell's average and the state across the face, which is the average of the
// cell across it (on this process, a periodic partner, a halo row) or, at a face of a physical
// boundary, the ghost state of the cell's average formed by the face's kind
// (flow_operations::average_ghost with in.ghosts, else md.ghosts).
template <int N>
void cell_face_eigensystem(const ReconModel& md, int n, int i, int f, const ReconInputs& in,
                           flow_operations::Matrix<N>& l, flow_operations::Matrix<N>& r);

}  // namespace recon
