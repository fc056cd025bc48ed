// The phase split of the stage residual evaluation, shared by the benchmarks that report it.
#pragma once

#include <mpi.h>

#include <array>

#include "solver/residual.hpp"

namespace bench {

// Of a clocked evaluation (mean seconds): the starts of the two exchanges (packing and posting
// the sends), the reconstruction and the fluxes without the ends of the exchanges within them,
// and those ends (waiting for the partners' messages; the stencil halo also fills the ghost rows).
constexpr int kStagePhases = 5;
inline constexpr const char* kStagePhaseNames[kStagePhases] = {"starts", "recon", "halo-end", "fluxes", "face-end"};
using StagePhases = std::array<double, kStagePhases>;

// Called by every thread of the region: `runs` evaluations with the phase clock on, each started
// together on every process; the master thread adds this process's mean phases into `own`.
inline void clocked_phases(int rank, int runs, StagePhases& own) {
#pragma omp master
  advance::stage_clock.on = true;
#pragma omp barrier
  for (int r = 0; r < runs; ++r) {
#pragma omp master
    {
      MPI_Barrier(MPI_COMM_WORLD);
      advance::stage_clock.stamp[0] = MPI_Wtime();
    }
#pragma omp barrier
    advance::stage_residual(rank, advance::Stage{});
#pragma omp barrier
#pragma omp master
    {
      auto& s = advance::stage_clock.stamp;
      s[4] = MPI_Wtime();
      const auto& w = advance::stage_clock.finish;
      const StagePhases p = {(s[1] - s[0]) + (s[3] - s[2]), s[2] - s[1] - w[0], w[0], s[4] - s[3] - w[1], w[1]};
      for (int k = 0; k < kStagePhases; ++k) own[static_cast<std::size_t>(k)] += p[static_cast<std::size_t>(k)] / runs;
    }
  }
#pragma omp master
  advance::stage_clock.on = false;
#pragma omp barrier
}

}  // namespace bench
