#pragma once
// What the rest of the program needs to know of a time scheme, decided once from its code
// `rungekutta` (the `temporder` of "ORMELA.DAT"): whether it marches to a steady state, the
// header form of the checkpoints it writes, and whether it keeps a previous time level. The
// writer of "RESTART.dat", its readers and the time loop ask this record and nothing else.
#include "driver/settings.hpp"

namespace declaration {

// Header of "RESTART.dat" before the cell blocks.
enum class CheckpointHeader {
  time,       // int32 step, real64 time (with initcond 95 also real64 taylor): 12 or 20 bytes
  residuals,  // int32 step, nof_variables + turbulence values real64 residual maxima
};

struct TimeSchemeTraits {
  // Local time steps, the residual monitor and its stop; the run has no physical end time.
  bool steady = false;
  // The header form of its checkpoints: the residual maxima for the steady schemes, whose
  // monitor normalises by them, the time for every other scheme.
  CheckpointHeader checkpoint_header = CheckpointHeader::time;
  // Dual time stepping (the backward difference of two earlier time levels): its checkpoint
  // carries the previous time level beside the current one.
  bool dual = false;
};

// The steady schemes are the codes 5 to 10 (the steady Runge-Kutta scheme 5 and the implicit
// steady scheme 10); every other code marches in physical time.
constexpr TimeSchemeTraits time_scheme_traits(int rungekutta) {
  TimeSchemeTraits t;
  t.steady = rungekutta >= 5 && rungekutta <= 10;
  t.checkpoint_header = t.steady ? CheckpointHeader::residuals : CheckpointHeader::time;
  t.dual = rungekutta == 11 || rungekutta == 12;
  return t;
}

inline TimeSchemeTraits time_scheme_traits(const Settings& s) { return time_scheme_traits(s.time.rungekutta); }

}  // namespace declaration
