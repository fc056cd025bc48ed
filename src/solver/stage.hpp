#pragma once
// The stage residual as the time-integration schemes see it.
//
// A scheme performs the stage residual evaluation once per stage (implicit step, pseudo-time
// iteration) and combines declaration::rhs / rhst with its stored solution levels. It says
// which evaluation it wants in a Stage: the time and step count the evaluation takes place at
// (the boundary states and sources that depend on them), and where the vortex-criterion step
// runs. The evaluation itself is the fixed chain halo exchange -> reconstruction -> face-value
// exchange -> fluxes -> sources (advance::stage_residual, solver/residual.hpp). It reads the
// working solution, level 0 of u_c and u_ct (a scheme that wants the residual of another state
// puts that state there), and writes rhs and rhst (with the face values and exchange buffers of
// the chain), never a solution level.
//
// Schemes take the evaluation as a StageResidual so that tests can hand them a model residual
// (for instance R = -lambda V U) in place of the whole chain. It is called by every thread of
// the time-loop parallel region with the process rank and the same Stage, and returns after the
// closing barrier of its last step.
#include <mpi.h>

#include <array>
#include <functional>

namespace advance {

// Where a scheme runs the vortex-criterion step of an evaluation (Navier-Stokes runs only).
enum class VortexStep {
  none,            // this evaluation computes no vortex criterion
  before_sources,  // before the turbulence source terms
  after_sources,   // after the turbulence source terms
};

// One evaluation as a scheme asks for it. The explicit schemes evaluate every stage of a step
// at the time and step count the step starts from.
struct Stage {
  double time = 0.0;  // the time the boundary states see
  int step = 0;       // the steps completed before the one the evaluation belongs to
  VortexStep vortex = VortexStep::none;
};

using StageResidual = std::function<void(int n, const Stage& stage)>;

// Phase clock of one evaluation (the statistics of the five-stage scheme). The scheme switches
// it on around the first evaluation of a step and stamps the start and the end itself; the
// evaluation marks the ends of its inner phases with stage_phase_mark: 1 after the start of the
// stencil-halo exchange (packing and posting), 2 after the reconstruction (troubled-cell check
// included, and the end of the stencil-halo exchange within it), 3 after the start of the
// face-value exchange; the end of fluxes and sources (with the end of the face-value exchange)
// is the evaluation's return. A phase left unmarked counts as empty. With the clock off a mark
// does nothing (no barrier), so an evaluation pays for the clock only when statistics are on.
struct StageClock {
  bool on = false;                  // written by the master thread between barriers
  std::array<double, 5> stamp{};    // MPI_Wtime at the start, after phases 1 to 3, at the end
  // Seconds the master thread spent in the ends of the stencil-halo and the face-value
  // exchanges (waiting for the partners' messages, and filling the ghost rows) in the last
  // evaluation with the clock on: parts of phases 2 and 4.
  std::array<double, 2> finish{};
};
inline StageClock stage_clock;

// Called by every thread of the region: barrier; the master thread stamps phase k; barrier.
inline void stage_phase_mark(int k) {
  if (!stage_clock.on) return;
#pragma omp barrier
#pragma omp master
  stage_clock.stamp[static_cast<std::size_t>(k)] = MPI_Wtime();
#pragma omp barrier
}

}  // namespace advance
