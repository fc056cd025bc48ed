#pragma once
// The stage residual as the time-integration schemes see it.
//
// A scheme performs the stage residual evaluation once per stage (implicit step, pseudo-time
// iteration) and combines declaration::rhs / rhst with its stored solution levels. The only
// thing a scheme chooses about the evaluation is where the vortex-criterion step runs; the
// evaluation itself is the fixed chain halo exchange -> reconstruction -> face-value exchange
// -> fluxes -> sources (advance::stage_residual, solver/residual.hpp).
//
// Schemes take the evaluation as a StageResidual so that tests can hand them a model residual
// (for instance R = -lambda V U) in place of the whole chain. It is called by every thread of
// the time-loop parallel region with the process rank and the placement, and returns after the
// closing barrier of its last step.
#include <functional>

namespace advance {

// Where a scheme runs the vortex-criterion step of an evaluation (Navier-Stokes runs only).
enum class VortexStep {
  none,            // this evaluation computes no vortex criterion
  before_sources,  // before the turbulence source terms
  after_sources,   // after the turbulence source terms
};

using StageResidual = std::function<void(int n, VortexStep vortex)>;

}  // namespace advance
