#pragma once
// The recomputation of the convective residual of the cells that a MOOD cascade marks
// (declaration::step.recompute 1): the ordinary convective face loop (fluxes::convective_rows)
// over the faces of the marked cells, each face once, then the sums of the marked cells only.
// Every other cell keeps its residual bit for bit; a marked cell whose face states did not
// change gets exactly its ordinary residual, and the flux through a face between a marked and
// an unmarked cell is formed again for the marked side only.
//
// Cascade level 2 replaces the states of the cells still troubled (step.troubled 1) by their
// stage-input averages (level 2 of u_c) at every point of every face: the face values of own
// troubled cells, and the received face values of a neighbour on another process whose received
// flag exceeds 0.5 (its row in the stencil-halo buffer, which holds the stage input). The ghost
// state of a troubled cell's physical face is then made from its average. Turbulence and
// passive-scalar states are never replaced; their fluxes follow the ordinary rule (none through
// walls and symmetry faces). No viscous flux and no source term is added.
//
// Called by every thread of the time-loop region (or outside any region) with the same
// arguments, after the flags of the level are set (moodr::fix_list) and, at level 1, after the
// face values are rebuilt and exchanged; returns after the closing barrier of the sums.
#include "reconstruction/facepoints/evaluation.hpp"
#include "solver/fluxes.hpp"

namespace fluxes {

void calculate_fluxeshi_convective_mood(int n, const FluxModel& m, library::RegionErrors& errors, int cascade,
                                        const recon::ReconInputs& in);
void calculate_fluxeshi_convective2d_mood(int n, const FluxModel& m, library::RegionErrors& errors, int cascade,
                                          const recon::ReconInputs& in);

// The marked cells of the latest call (ascending) and their faces (each once); for tests.
std::span<const int> mood_marked_cells();
std::span<const int> mood_marked_faces();

}  // namespace fluxes
