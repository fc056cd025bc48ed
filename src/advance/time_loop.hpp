#pragma once
// The time loop: from the initial or restarted cell averages in level 0 of the solution to the
// end of the run, in both dimensions.
//
// Every step: the time step of every cell and its minimum over the processes, in one
// all-reduction with the four wall-clock intervals (the run, the volume output, the averaged
// output, the checkpoint); the step line of "history.txt"; the step limited by the final time;
// the scheme of `temporder`; the time advanced; the monitors (wall forces "FORCE.dat" every
// `iforce` steps with `outsurf` 1, residuals of the steady schemes every `residualfreq` steps,
// probes every step); the volume solution, averaged solution and checkpoint when their
// wall-clock intervals have elapsed; the stop tests (`ntmax`, `wallc`, `out_time` for the
// time-accurate schemes, converged residuals for the steady ones) and, on the stop, the final
// checkpoint, then the final output (a solution file that meets a full disk cannot cost the
// checkpoint), in 2-D the wall forces once more, and for the test cases the error norms
// "Errors.dat" against the exact solution at the final time. Before the first step: the
// starting state checked (a cell not physical ends the run, naming "RESTART.dat" when the state
// was read from it) and "history.txt" told where the run starts. Under initcond 95 the
// kinetic-energy monitor "ENERGY.dat" and, in 3-D, the whole-time snapshots.
//
// Dual time (temporder 11, 12): "history.txt" says before the first step whether the previous
// time level was read from the checkpoint ("RESTARTprev.dat") or is rebuilt, and the run's end
// gives, on the screen and in "history.txt", the count of physical steps whose inner iterations
// stopped at `upperlimit` above `reslimit`:
//   " dual time: <count> of <steps> physical steps not converged (stopped at upperlimit above
//     reslimit)"
// The wall-clock limit is tested in the inner iterations too: a step that reaches it is
// abandoned and the run ends, as at any stop, with the checkpoint and the output of the last
// completed step (a fresh run without one writes no checkpoint), saying so on the screen and in
// "history.txt":
//   " dual time: the wall-clock limit wallc <wallc> s is reached in pseudo-iteration <k> of step
//     <it + 1>: the step is abandoned, the run ends at step <it> time <t>, its last completed step"
//
// Every thread of the time-loop team runs the loop; MPI calls and file output sit in master
// sections between barriers, and every decision that leads into a collective is taken from
// values that are the same on all processes. Files written during a step carry the steps
// completed before it (`it`), the final output the steps completed; a checkpoint's header
// holds the steps its state completed.
#include "advance/schemes.hpp"

namespace advance {

// The loop of either dimension (declaration::settings.cases.dimensiona), with the given step
// procedures. Every thread of the team calls it; it returns when declaration::kill is 1.
void time_loop(int n, const StepProcedures& step);

// The run's loop with its own procedures (run_procedures): three dimensions, and the
// two-dimensional entry.
void time_marching(int n);
void time_marching2(int n);

// Ends every process when some own cell's density or pressure (two species: pressure plus the
// mixture's stiffening pressure) is not positive or not a number: one line naming the cell of
// the smallest global number, `steps` and `time`. Nothing for linear advection. Every thread of
// a region calls it together (or one thread outside any region); collective.
void check_physical_state(int n, int steps, double time);

}  // namespace advance
