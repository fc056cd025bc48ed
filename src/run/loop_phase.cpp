// The time-loop phase of a run: the parallel region in which every thread of the team runs the
// loop.
#include <omp.h>

#include <string>

#include "advance/time_loop.hpp"
#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/workspace.hpp"
#include "run/setup.hpp"

namespace run {

namespace {

// Runs loop(n) on every thread of a team of the start-up's size. Every thread finds the
// workspace it made at start-up by its thread number: the team must be the start-up team.
template <class Loop>
void in_startup_team(const Loop& loop) {
  omp_set_dynamic(0);
  const int team = static_cast<int>(declaration::workspaces.size());
  int granted = 0;
#pragma omp parallel num_threads(team)
  {
#pragma omp single
    granted = omp_get_num_threads();
    if (granted == team) loop(mpiinfo::n);
  }
  if (granted != team)
    library::fatal("the time loop was given " + std::to_string(granted) + " threads per process, the start-up " +
                   std::to_string(team) +
                   ": every parallel region of a run needs the same number of threads (keep OMP_NUM_THREADS "
                   "and OMP_THREAD_LIMIT fixed, do not start the run inside another parallel region)");
  mark_phase_done("the time loop");
}

}  // namespace

void time_loop() {
  const bool three_d = declaration::settings.cases.dimensiona == 3;
  in_startup_team([three_d](int n) {
    if (three_d)
      advance::time_marching(n);
    else
      advance::time_marching2(n);
  });
}

void time_loop(const advance::StepProcedures& step) {
  in_startup_team([&step](int n) { advance::time_loop(n, step); });
}

}  // namespace run
