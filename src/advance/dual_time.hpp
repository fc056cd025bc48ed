#pragma once
// Dual time stepping: time-accurate steps of the second-order backward difference
//
//   V (1.5 U^(n+1) - 2 U^n + 0.5 U^(n-1)) / dt + R(U^(n+1)) = 0
//
// solved by pseudo-time iterations. Levels (0-based) of u_c and u_ct: 0 the iterate, 1 U^n,
// 2 U^(n-1); on return 0 and 1 hold U^(n+1), 2 holds U^n (whole levels are copied).
//
//   dual_time, dual_time_2d        (temporder 11) the implicit relaxation of `relax` (stored
//                                  blocks, per-cell blocks with `lowmemory`, or matrix-free
//                                  LU-SGS with relax 3) with the physical term 1.5 V/dt on the
//                                  diagonal and the backward-difference source in the right-hand
//                                  side from the first pseudo-iteration on (iscoun 2);
//   dual_time_ex, dual_time_ex_2d  (temporder 12) the explicit increment of relaxation_ex.
//
// The first step of a fresh run, or of a run restarted from a checkpoint without the previous
// time level (Step::first), builds the history from one residual evaluation of the starting
// state U at the step's start: level 1 := U, level 2 := U - dt dU/dt = U + dt R/V. U^(n-1) is
// then accurate to O(dt^2) and the first step keeps the scheme second order (a history
// U^(n-1) = U^n would make it first order). A run restarted from a checkpoint with the previous
// level ("RESTARTprev.dat") takes it instead (start_dual_time) and is the uninterrupted run.
// A step of another size than the one before takes its history on the line through the two
// stored levels; one more than a thousand times longer (after a step cut to land on the final
// time a sliver short of it: the time loop takes no step shorter than a millionth of the
// physical step, and gives none the rounding error of one) rebuilds it as a first step does,
// and says so in "history.txt":
//   " dual time: step <steps after it> takes <dt> after a step of <h>: the previous time level is
//     rebuilt from one residual evaluation"
//
// A pseudo-iteration: the residual of the iterate at the step's end time (t + dt; the vortex
// criterion of a Navier-Stokes run before the sources), the relaxation, the volume-weighted norm
// N = sum_i V_i |dU_i| over the mean flow (dims + 2 columns) of all processes, the normalised
// norm allresdt = N / (largest N of the step so far), one monitor line (process 0: allresdt, the
// iteration, the step count; 3-D temporder 11 appends to "res1.txt", the others to "fort.777"),
// then the increment is added: the mean flow always, a turbulence or passive-scalar variable
// under temporder 11 only where the full increment keeps it non-negative (else it keeps its
// value), under 12 without a test. The iterations stop after the one whose allresdt is at most
// `reslimit`, or after `upperlimit`; a step whose increments are all zero has allresdt 0 and
// stops at once. A step stopped at `upperlimit` above `reslimit` is counted and gets one line in
// "history.txt":
//   " dual time: step <steps after it> time <its end time> not converged, residual <allresdt>
//     above reslimit <reslimit> after upperlimit <upperlimit> pseudo-iterations"
// A mean-flow increment that is not a number ends every process with "nan present", the cell's
// global number, shape and centre (all four drivers).
//
// The wall-clock limit: process 0's clock past Step::deadline after an iteration that does not
// end the step (the same decision on every process, carried by the norm's reduction) abandons
// the step: level 0 := U^n, levels 1 and 2 keep the step's history, and DualTimeRun::abandoned
// tells the time loop, which ends the run with the last completed step.
//
// Every thread of the time-loop region calls a driver together (or one thread outside any
// region); MPI calls and the monitor sit in master sections between barriers.
#include "advance/schemes.hpp"

namespace advance {

// The dual-time record of a run, kept by the master thread.
struct DualTimeRun {
  double history_dt = 0;  // the physical step between level 1 and level 2 (0: no history yet)
  int steps = 0;          // physical steps completed in this run
  int unconverged = 0;    // of them, those stopped at upperlimit above reslimit
  int abandoned = 0;      // the pseudo-iteration at which the last step was abandoned (0: none)
};
const DualTimeRun& dual_time_run();

// The start of a run's loop (master thread, before the first step): a fresh record. With
// history_dt > 0 level 2 holds the previous time level of the checkpoint, history_dt before the
// state of level 0, which level 1 takes: the first step then needs no rebuilt history.
void start_dual_time(double history_dt);

// The explicit pseudo-time increment of every own cell into declaration::impdu: one step of
// dU/dtau = -R/V - (1.5 U - 2 U^n + 0.5 U^(n-1))/dt with the cell's local step tau (the 1.5 U
// part at the new iterate),
//   dU = -(tau/V) [R + V (1.5 U - 2 U^n + 0.5 U^(n-1))/dt] / (1 + 1.5 tau/dt),
// for the mean flow and the turbulence and passive-scalar variables, with dt the physical step.
// With tau = dt the factor is dt / (2.5 V). Every thread; returns after a barrier.
void relaxation_ex(int n, double physical_dt);

}  // namespace advance
