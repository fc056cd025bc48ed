#pragma once
// The MOOD admissibility detector: after each stage of the MOOD scheme the candidate state of a
// cell is tested for physical admissibility (PAD: positive density and pressure, a volume
// fraction that is a number) and, where that holds, for numerical admissibility (NAD: a relaxed
// discrete maximum principle on the conserved density, total energy and last variable against
// the bounds of the cell and its face neighbours in the state the stage started from).
//
// NAD, with umin, umax the bounds of a tested variable over the cell and its neighbours:
//   strict  (mood_mode <= 0): troubled when cand < umin or cand > umax;
//   relaxed (mood_mode >= 1): troubled when cand < umin - delta or cand > umax + delta, with
//                             delta = max(a, b (umax - umin)).
// The tolerance pair (a, b) is (mood_var1, mood_var2) in cascade level 1, (mood_var3, mood_var4)
// in level 2 and (0, 0) otherwise. Comparisons with a NaN are false, so a NaN in a tested
// conserved value passes NAD; NaN density or pressure fail PAD.
//
// Kernels of their inputs: the criteria are formed once per detector call, the per-cell tests
// read no settings and allocate nothing; the conserved-to-primitive conversion is the caller's.
#include <array>

#include "driver/settings.hpp"
#include "reconstruction/facepoints/evaluation.hpp"

namespace moodr {

struct MoodTolerance {
  double a = 0.0, b = 0.0;
};

struct MoodCriteria {
  int dims = 3;              // velocity components: energy and pressure at entry dims + 1
  bool two_species = false;  // volume fraction at entry dims + 4
  int mood_mode = 0;         // <= 0 strict, >= 1 relaxed
  MoodTolerance tol;
};

// The tolerance pair of a cascade level.
MoodTolerance cascade_tolerance(const declaration::MoodSettings& m, int cascade);

// The criteria of one detector call: dimension, gas model and mode of the run, tolerances of
// the cascade level.
MoodCriteria mood_criteria(const declaration::Settings& s, int cascade);

// PAD on a primitive state.
bool physically_admissible(const MoodCriteria& c, const double* prim);

// NAD on a conserved candidate against the first nrows rows of a row-major table (leading
// dimension ld) holding the cell and its face neighbours.
bool numerically_admissible(const MoodCriteria& c, const double* cand, const double* rows,
                            int nrows, int ld, int nvar);

// The troubled flag of one cell (1 troubled, 0 admissible): PAD on the candidate converted by
// to_prim (one state, in place), then NAD.
template <class ToPrim>
int pad_nad_cell(const MoodCriteria& c, const double* cand, const double* rows, int nrows,
                 int ld, int nvar, ToPrim&& to_prim) {
  std::array<double, declaration::kMaxVariables> leftv{};
  for (int k = 0; k < nvar; ++k) leftv[k] = cand[k];
  to_prim(leftv.data());
  if (!physically_admissible(c, leftv.data())) return 1;
  return numerically_admissible(c, cand, rows, nrows, ld, nvar) ? 0 : 1;
}

// PAD/NAD of every own cell's candidate (level 3 of u_c) against the state the stage started
// from (level 2) of the cell and its face neighbours (through periodic faces and, from the
// stencil-halo buffer, across processes): step.troubled 1 or 0. Nothing for linear advection.
// Loops over the interior, then the boundary cells, each ended by a barrier.
void pad_nad(int n, const recon::ReconInputs& in, int cascade);

// The recomputation list of a cascade level: declaration::step.recompute of every own cell is 1
// when the cell is troubled or has a troubled face neighbour (on this process, on another
// process through the flags that communications::exhboundhigher_mood delivered, or across a
// periodic boundary), else 0. Faces on a physical (non-periodic) boundary have no neighbour.
// Runs one static work-sharing loop over the own cells, ended by a barrier: call it from every
// thread of a parallel region, or outside any region.
void fix_list(int n);

}  // namespace moodr
