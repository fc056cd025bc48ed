#pragma once
// The explicit Runge-Kutta schemes: one call advances every own cell by one step.
//
//   runge_kutta1  forward Euler                 U1 = U - dt R/V
//   runge_kutta2  SSP-RK2 (two stages)          level 1 keeps U^n
//   runge_kutta3  SSP-RK3 (three stages)        levels 1, 2 keep U^n and the first stage result
//   runge_kutta4  five-stage fourth-order SSP   levels 1 to 5 (see schemes.cpp)
//   runge_kutta5  SSP-RK2 with every cell's own step (step.local_dt) for steady states
// and the 2-D twins (the same bodies: the dimension only changes the residual evaluation, which
// the caller passes in).
//
// Levels are 0-based: level 0 of u_c / u_ct is the working solution, U^n on entry and U^(n+1)
// on return; the other levels belong to the scheme and are rewritten every step before they
// are read. The semi-discrete equations are dU/dt = -R/V with R the residual that the stage
// evaluation leaves in rhs / rhst and V the cell volume (area in 2-D). The mean flow and the
// turbulence and passive-scalar variables are advanced with the same coefficients; nothing is
// clipped or tested.
//
// Every thread of the time-loop region calls a scheme together (or it is called outside any
// region), with the same Step. Per stage: the residual evaluation r(n, stage), called by every
// thread, on level 0 at the time and step count the step starts from (the vortex criterion of a
// Navier-Stokes run is placed after the sources in the last stage only), then a static loop
// over the own cells per array, each closed by its barrier. With averaging = 1 the running
// averages are updated once, after the last stage. The schemes neither advance the time nor
// count steps.
//
// runge_kutta4 in three dimensions with statistics = 1 also times the phases of its first
// stage (see stage.hpp) and process 0 appends one row per step to declaration::statfile.
#include <functional>
#include <limits>
#include <span>
#include <string>

#include "driver/settings.hpp"
#include "driver/time_scheme.hpp"
#include "solver/implicit.hpp"
#include "solver/stage.hpp"

namespace advance {

// The step a scheme makes, as the time loop gives it.
struct Step {
  double time = 0.0;  // the time the step starts from
  double dt = 0.0;    // the global step (the local steps are in declaration::step.local_dt)
  int count = 0;      // the steps completed before this one
  // The first step of the run, fresh or restarted, with no earlier step to build on (a dual-time
  // run that read its previous time level from the checkpoint has one).
  bool first = false;
  // Process 0's MPI_Wtime at which the run's wall-clock limit `wallc` is reached: a scheme that
  // iterates within its step (dual time) abandons the step there. Infinity: no limit.
  double deadline = std::numeric_limits<double>::infinity();
};

// A scheme: one step of every own cell, level 0 from the state at step.time to the state at
// step.time + step.dt, with the stage residual r.
using Scheme = void (*)(int n, const Step& step, const StageResidual& r);

void runge_kutta1(int n, const Step& step, const StageResidual& r);
void runge_kutta2(int n, const Step& step, const StageResidual& r);
void runge_kutta3(int n, const Step& step, const StageResidual& r);
void runge_kutta4(int n, const Step& step, const StageResidual& r);
void runge_kutta5(int n, const Step& step, const StageResidual& r);
// The implicit steady scheme (temporder 10): one backward-Euler step with every cell's own
// step (step.local_dt), (V/dtau + dR/dU) dU = -R, relaxed on the block Jacobians (the stored
// form, or with `lowmemory` the per-cell form; solver/implicit.hpp). One residual evaluation
// (the vortex criterion of a Navier-Stokes run after the sources), the relaxation, then every
// cell's mean flow += dU and every turbulence and passive-scalar variable += 0.4 dU where the
// full increment keeps it non-negative (else it keeps its value). An increment that is not a
// number ends every process with "nan present", the cell's global number, shape, centre and step.
void implicit_times(int n, const Step& step, const StageResidual& r);
void implicit_times_2d(int n, const Step& step, const StageResidual& r);
// Dual time stepping (temporder 11 with an implicit, 12 with an explicit relaxation): one
// physical step of the second-order backward difference, solved by pseudo-time iterations
// (advance/dual_time.hpp).
void dual_time(int n, const Step& step, const StageResidual& r);
void dual_time_2d(int n, const Step& step, const StageResidual& r);
void dual_time_ex(int n, const Step& step, const StageResidual& r);
void dual_time_ex_2d(int n, const Step& step, const StageResidual& r);
void runge_kutta1_2d(int n, const Step& step, const StageResidual& r);
void runge_kutta2_2d(int n, const Step& step, const StageResidual& r);
void runge_kutta3_2d(int n, const Step& step, const StageResidual& r);
void runge_kutta4_2d(int n, const Step& step, const StageResidual& r);
void runge_kutta5_2d(int n, const Step& step, const StageResidual& r);
// SSP-RK3 guarded at every stage by the MOOD a-posteriori correction (temporder 3 with
// "MOOD.DAT"; advance/mood_stepper.cpp): levels 1, 2, 3 keep U^n, the stage input and the
// candidate. It corrects with the program's own evaluation (the residual context), so r must be
// the program's stage residual, or one that leaves that context's face values and buffers as
// the evaluation does.
void runge_kutta3_mood(int n, const Step& step, const StageResidual& r);
void runge_kutta3_2d_mood(int n, const Step& step, const StageResidual& r);

// The relaxation of the implicit schemes that `relax` and `lowmemory` choose, in the dimension
// (dims 3, else 2-D), with the physical-time term of dual time (off for the implicit steady
// scheme): the increment of every own cell into declaration::impdu. Every thread.
void implicit_relaxation(int n, int dims, const implicit_fluxes::PhysicalTerm& term);

// A thread's cell (local index, -1 none) of the smallest global number among those whose
// increment it found not a number.
struct NanCell {
  int cell = -1;
  void note(int i);
};
// The guard of the implicit and dual-time schemes, called by every thread together with what it
// found in `step`: when some process found a cell, ends every process with "nan present: <what>
// of cell <global number> of GRID.cel, a <shape name> centred at <x y [z]>, in step <count + 1>
// from time <t> to <t + dt>: the run stops, the last checkpoint is kept" for the cell of the
// smallest global number. Collective.
void nan_guard(const NanCell& bad, int dims, const char* what, const Step& step);

// The schemes by name (with MOOD: `mood`), one entry per scheme that has a stepper, in both
// dimensions. A code without an entry runs steps without a scheme: the step size, the time, the
// monitors, the outputs and the stop tests as for any other code.
struct SchemeEntry {
  declaration::TimeScheme scheme = declaration::TimeScheme::none;
  bool mood = false;
  Scheme three_d = nullptr;
  Scheme two_d = nullptr;
};
std::span<const SchemeEntry> scheme_table();

// The stepper of a scheme in a dimension (dims 3, else 2-D), or null.
Scheme scheme_of(declaration::TimeScheme scheme, bool mood, int dims);

// The run log's line on MOOD for the settings: " MOOD on: mode <m> (<strict|relaxed>),
// tolerances of cascade level 1 <a> <b>, of level 2 <a> <b>" when the run's scheme
// has a MOOD stepper and "MOOD.DAT" was read; that the file is read and not used by this
// `temporder` when it has none; " MOOD off: no \"MOOD.DAT\"" without the file.
std::string mood_log_line(const declaration::Settings& s);

// What a step runs besides the loop's own control. Both are called by every thread of the
// team with the process rank and return after a closing barrier.
struct StepProcedures {
  // Leaves in declaration::dt this process's smallest admissible step (and, for temporder 5
  // and above, every cell's own step in declaration::step.local_dt).
  std::function<void(int n)> time_step;
  // Advances level 0 of the solution by the step; empty: no scheme (the rest of the step
  // still runs).
  std::function<void(int n, const Step& step)> scheme;
};

// The step procedures of a run of the settings: the time step of the settings' dimension and
// `scheme` (the scheme of the settings' code when not given) with the stage residual r (the
// program's evaluation when not given).
StepProcedures run_procedures(Scheme scheme, const StageResidual& r);
StepProcedures run_procedures();

// Phase durations of one timed evaluation, already the maxima over the processes (seconds).
struct PhaseTimes {
  double halo = 0, recon = 0, bound = 0, flux = 0, update = 0;
};

// One row of the statistics file (106 characters, no line feed): the step count in 6 columns
// (asterisks when it does not fit), a blank, then T_TIME, T_COMM, T_HALO, T_BOUND, T_COMP,
// T_RECON, T_FLUX, T_UPDATE and GFLOPS in 11 columns each (" 0.1230E-01"), with
// T_COMM = T_HALO + T_BOUND, T_COMP = T_RECON + T_FLUX + T_UPDATE, T_TIME = T_COMM + T_COMP and
// GFLOPS = flops_per_cell * cells / T_TIME * 1e-9.
std::string statistics_row(int it, const PhaseTimes& p, long long flops_per_cell, long long cells);

// The operation count per cell of a step's estimate, from the basis, stencil and quadrature
// sizes (idegfree, imaxdegfree, nof_variables, qp_quad, iorder).
long long flops_per_cell(int idegfree, int imaxdegfree, int nof_variables, int qp_quad, int iorder);

}  // namespace advance
