#pragma once
// What the rest of the program needs to know of a time scheme, decided once from its code
// `rungekutta` (the `temporder` of "ORMELA.DAT"): which scheme it is, whether it marches to a
// steady state, whether every cell takes its own step, the solution levels it keeps, whether it
// relaxes implicitly or in dual time, the header form of the checkpoints it writes and which
// monitors it runs. The allocation, the halo set-up, the time step, the time loop, the implicit
// relaxation and the writer and readers of "RESTART.dat" ask this record; only
// time_scheme_traits reads the code.
#include "driver/settings.hpp"

namespace declaration {

// Header of "RESTART.dat" before the cell blocks.
enum class CheckpointHeader {
  time,       // int32 step, real64 time (with initcond 95 also real64 taylor): 12 or 20 bytes
  residuals,  // int32 step, nof_variables + turbulence values real64 residual maxima
};

// The schemes by name; none for a code without a scheme (the run's steps then advance nothing).
enum class TimeScheme {
  none,
  forward_euler,    // code 1
  ssp_rk2,          // code 2
  ssp_rk3,          // code 3
  ssp_rk_five,      // code 4: five-stage fourth-order SSP
  local_ssp_rk2,    // code 5: SSP-RK2 with every cell's own step, for steady states
  implicit_steady,  // code 10: one backward-Euler step with every cell's own step
  dual_implicit,    // code 11: dual time, implicit pseudo-time relaxation
  dual_explicit,    // code 12: dual time, explicit pseudo-time increments
};

struct TimeSchemeTraits {
  TimeScheme scheme = TimeScheme::none;
  // Marches to a steady state: the run has no physical end time.
  bool steady = false;
  // The residual monitor (the normalised residual maxima every residualfreq steps) and its stop
  // at reslimit: the steady schemes.
  bool residual_monitor = false;
  // Every cell's own step (step.local_dt) is formed after the global one: the steady schemes and
  // the pseudo-time iterations of dual time.
  bool local_step = false;
  // Levels of u_c and u_ct the scheme keeps (level 0 the working solution), without MOOD and
  // averaging; mood_levels those with "MOOD.DAT" read.
  int levels = 0;
  int mood_levels = 0;
  // 0-based level of the running time average (past the scheme's own levels).
  int average_level = 4;
  // The implicit relaxation on block Jacobians (the implicit steady scheme and implicit dual
  // time): the Jacobian arrays and the second halo geometry exchange.
  bool implicit = false;
  // The increment array impdu (every implicit and dual-time scheme).
  bool increments = false;
  // Dual time stepping (the backward difference of two earlier time levels): the physical step
  // is the fixed `timestep`, and its checkpoint carries the previous time level beside the
  // current one.
  bool dual = false;
  // The header form of its checkpoints: the residual maxima for the steady schemes, whose
  // monitor normalises by them, the time for every other scheme.
  CheckpointHeader checkpoint_header = CheckpointHeader::time;
};

constexpr TimeSchemeTraits time_scheme_traits(int rungekutta) {
  TimeSchemeTraits t;
  switch (rungekutta) {
    case 1: t.scheme = TimeScheme::forward_euler, t.levels = 1; break;
    case 2: t.scheme = TimeScheme::ssp_rk2, t.levels = 2; break;
    case 3: t.scheme = TimeScheme::ssp_rk3, t.levels = 3; break;
    case 4: t.scheme = TimeScheme::ssp_rk_five, t.levels = 6, t.average_level = 6; break;
    case 5: t.scheme = TimeScheme::local_ssp_rk2, t.levels = 2; break;
    case 10: t.scheme = TimeScheme::implicit_steady, t.levels = 1; break;
    case 11: t.scheme = TimeScheme::dual_implicit, t.levels = 3; break;
    case 12: t.scheme = TimeScheme::dual_explicit, t.levels = 3; break;
    default: break;
  }
  // The MOOD stepper keeps the candidate on a level of its own.
  t.mood_levels = t.scheme == TimeScheme::ssp_rk3 ? 4 : t.levels;
  // The steady schemes are the codes 5 to 10 (the steady Runge-Kutta scheme 5 and the implicit
  // steady scheme 10); every other code marches in physical time.
  t.steady = rungekutta >= 5 && rungekutta <= 10;
  t.residual_monitor = t.steady;
  t.local_step = rungekutta >= 5;
  t.implicit = rungekutta == 10 || rungekutta == 11;
  t.increments = rungekutta >= 10;
  t.dual = rungekutta == 11 || rungekutta == 12;
  t.checkpoint_header = t.steady ? CheckpointHeader::residuals : CheckpointHeader::time;
  return t;
}

inline TimeSchemeTraits time_scheme_traits(const Settings& s) { return time_scheme_traits(s.time.rungekutta); }

}  // namespace declaration
