// The three-stage scheme guarded by the MOOD a-posteriori correction.
//
// Every stage evaluates the residual of its input (level 0) as the plain scheme does and forms
// the mean-flow stage result as a candidate (level 3), keeping U^n in level 1 and the stage input
// in level 2. The candidates are tested (moodr::pad_nad) and corrected in two cascades:
//   1. the troubled cells and their face neighbours are marked; the troubled cells that MUSCL
//      serves (full_stencil 0) are rebuilt by it from the stage input, the face values are
//      exchanged, and the marked cells' convective residuals and candidates are formed again
//      (the stage residual's own chain, advance::recompute_marked);
//   2. the revised candidates are tested again (second tolerance pair); the cells still troubled
//      and their neighbours are recomputed with the troubled cells' stage-input averages as
//      their states at every face point (first order).
// The accepted result goes to level 0: the cascade-2 result for the cells marked there, the
// (possibly revised) candidate elsewhere. step.mood_order records the order each cell got:
// iorder + 1 for a kept candidate, 2 after cascade 1, 1 after cascade 2. Turbulence and passive
// scalars are advanced by the plain scheme, before the correction in stages 1 and 2 and after it
// in stage 3 (with the residual the correction left for the marked cells).
#include <mpi.h>

#include "advance/schemes.hpp"
#include "advance/stage_update.hpp"
#include "parallel/communications.hpp"
#include "reconstruction/facepoints/mood.hpp"
#include "solver/residual.hpp"

namespace advance {

namespace {

using declaration::SolutionRecord;
using declaration::settings;

constexpr int kUn = 1, kInput = 2, kCandidate = 3;  // levels of U^n, the stage input, the candidate

// troubled and recompute of every own cell cleared; barrier.
void clear_marks() {
  auto& st = declaration::step;
  const int ncells = declaration::xmpielrank;
#pragma omp for schedule(static)
  for (int i = 0; i < ncells; ++i) st.troubled[static_cast<std::size_t>(i)] = 0, st.recompute[static_cast<std::size_t>(i)] = 0;
}

// Troubled cells over the threads and the processes; written by one thread between barriers.
int g_troubled = 0;

// Whether a cell of any process is troubled (the same answer on every thread and process).
bool any_troubled() {
  const auto& st = declaration::step;
  const int ncells = declaration::xmpielrank;
#pragma omp single
  g_troubled = 0;
  int mine = 0;
#pragma omp for schedule(static) nowait
  for (int i = 0; i < ncells; ++i) mine += st.troubled[static_cast<std::size_t>(i)];
#pragma omp atomic
  g_troubled += mine;
#pragma omp barrier
#pragma omp master
  MPI_Allreduce(MPI_IN_PLACE, &g_troubled, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
#pragma omp barrier
  return g_troubled > 0;
}

// One cascade's detection and recomputation: the candidates tested, the flags exchanged, the
// cells to recompute marked, and the stage residual's chain run again for them at this level
// (recompute_marked: at level 1 the troubled cells rebuilt by MUSCL and the face values
// exchanged; the marked cells' convective residuals). When no process has a troubled cell
// nothing would be marked, rebuilt or recomputed, and the face values to exchange are those the
// evaluation exchanged: the exchanges and the recomputation are skipped (every cell's recompute
// stays 0). Returns whether cells were recomputed.
bool cascade(int n, const Stage& stage, int level) {
  clear_marks();
  moodr::pad_nad(n, residual_context().recon, level);
  if (!any_troubled()) return false;
  communications::exhboundhigher_mood();
  moodr::fix_list(n);
  recompute_marked(n, stage, level);
  return true;
}

// Whether the second cascade's bounds are at least as wide as the first's: then, when the first
// cascade changed no candidate, the second finds no troubled cell either.
bool second_no_tighter(const declaration::MoodSettings& m) {
  return m.mood_mode <= 0 || (m.mood_var3 >= m.mood_var1 && m.mood_var4 >= m.mood_var2);
}

// The MOOD correction of one stage with the stage formula f(s, v, rq) of the mean flow.
template <class F>
void correction(int n, const Stage& stage, const F& f) {
  auto& st = declaration::step;
  const int nv = settings.cases.nof_variables;
  const int kept = settings.spatial.iorder + 1;
  const bool revised = cascade(n, stage, 1);
  update_cells(declaration::u_c, declaration::rhs, nv, [&](const SolutionRecord& s, int v, double rq, int i) {
    const std::size_t c = static_cast<std::size_t>(i);
    if (st.recompute[c] == 1) s.val(kCandidate, v) = f(s, v, rq);
    if (v == 0) st.mood_order[c] = st.recompute[c] == 1 ? 2 : kept;
  });
  if (revised || !second_no_tighter(settings.mood)) cascade(n, stage, 2);
  update_cells(declaration::u_c, declaration::rhs, nv, [&](const SolutionRecord& s, int v, double rq, int i) {
    const std::size_t c = static_cast<std::size_t>(i);
    if (st.recompute[c] == 1) {
      s.val(0, v) = f(s, v, rq);
      if (v == 0) st.mood_order[c] = 1;
    } else {
      s.val(0, v) = s.val(kCandidate, v);
    }
  });
}

// The turbulence and passive-scalar update of a stage (plain scheme, level 0 written).
template <class F>
void scalar_update(const F& f) {
  const auto& c = settings.cases;
  if (c.turbulence >= 1 || c.passivescalar >= 1)
    update_cells(declaration::u_ct, declaration::rhst, c.turbulenceequations + c.passivescalar, f);
}

// One stage: the evaluation; the candidates by f (the first stage keeps U^n in level 1); the
// scalars' plain update g before the correction, or after it in the last stage.
template <class F, class G>
void mood_stage(int n, const StageResidual& r, const Stage& stage, bool first, bool last, const F& f, const G& g) {
  r(n, stage);
  update_cells(declaration::u_c, declaration::rhs, settings.cases.nof_variables,
               [&](const SolutionRecord& s, int v, double rq, int) {
                 if (first) s.val(kUn, v) = s.val(0, v);
                 s.val(kInput, v) = s.val(0, v);
                 s.val(kCandidate, v) = f(s, v, rq);
               });
  if (!last) scalar_update(g);
  correction(n, stage, f);
  if (last) scalar_update(g);
}

void ssp_rk3_mood(int n, const Step& step, const StageResidual& r) {
  const Rk3Stages rk{step.dt};
  mood_stage(
      n, r, stage_of(step), true, false,
      [rk](const SolutionRecord& s, int v, double rq) { return rk.first(s.val(kUn, v), rq); },
      [rk](const SolutionRecord& s, int v, double rq, int) {
        s.val(1, v) = s.val(0, v);
        s.val(0, v) = rk.first(s.val(1, v), rq);
      });
  mood_stage(
      n, r, stage_of(step), false, false,
      [rk](const SolutionRecord& s, int v, double rq) { return rk.second(s.val(kUn, v), s.val(kInput, v), rq); },
      [rk](const SolutionRecord& s, int v, double rq, int) {
        s.val(2, v) = s.val(0, v);
        s.val(0, v) = rk.second(s.val(1, v), s.val(2, v), rq);
      });
  mood_stage(
      n, r, last_stage_of(step), false, true,
      [rk](const SolutionRecord& s, int v, double rq) { return rk.third(s.val(kUn, v), s.val(kInput, v), rq); },
      [rk](const SolutionRecord& s, int v, double rq, int) { s.val(0, v) = rk.third(s.val(1, v), s.val(0, v), rq); });
  end_of_step(n);
}

}  // namespace

void runge_kutta3_mood(int n, const Step& step, const StageResidual& r) { ssp_rk3_mood(n, step, r); }
void runge_kutta3_2d_mood(int n, const Step& step, const StageResidual& r) { ssp_rk3_mood(n, step, r); }

}  // namespace advance
