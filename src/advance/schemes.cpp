/*
 * Advances the solution by one step with explicit SSP Runge-Kutta schemes or a single implicit
 * relaxation, and selects the driver that matches the settings. An explicit stage evaluates the
 * residual of level 0 and then overwrites level 0 cell by cell; higher levels keep the earlier
 * states that later stages combine. Every thread of the team has to enter a driver together,
 * because the loops, barriers and master sections inside are shared among them. run_procedures
 * looks the driver up in scheme_table and binds it to a residual, so the time loop needs only the
 * step. The NaN check and the choice of relaxation also serve the dual-time drivers.
 */
#include "advance/schemes.hpp"

#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "advance/averages.hpp"
#include "advance/stage_update.hpp"
#include "advance/timestep.hpp"
#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/monitor_format.hpp"
#include "driver/runlog.hpp"
#include "driver/time_scheme.hpp"
#include "shapes/shapes.hpp"
#include "solver/implicit.hpp"
#include "solver/residual.hpp"

namespace advance {

namespace {

using declaration::ElementRecord;
using declaration::ielem;
using declaration::settings;
using declaration::SolutionRecord;
using declaration::u_c;
using declaration::u_ct;
using declaration::xmpielrank;

// The update of both arrays: the mean flow, then (when the run carries them) the turbulence and
// passive-scalar variables with the same coefficients.
template <class F>
void stage_update(const F& f) {
  const auto& c = settings.cases;
  // rq reaches f as R/V, so a stage formula multiplies it by a time step only.
  update_cells(declaration::u_c, declaration::rhs, c.nof_variables, f);
  if (c.turbulence >= 1 || c.passivescalar >= 1)
    update_cells(declaration::u_ct, declaration::rhst, c.turbulenceequations + c.passivescalar, f);
}

void forward_euler(int n, const Step& step, const StageResidual& r) {
  const double dt = step.dt;
  // The only evaluation of this scheme is also its last, hence last_stage_of rather than stage_of.
  r(n, last_stage_of(step));
  stage_update([dt](const SolutionRecord& s, int v, double rq, int) { s.val(0, v) = s.val(0, v) - dt * rq; });
  end_of_step(n);
}

// SSP-RK2 with the step h(i) of cell i: the global step, or every cell's own step.
template <class CellStep>
void ssp_rk2(int n, const Step& step, const StageResidual& r, const CellStep& h) {
  const double half = settings.numeric.oo2;
  r(n, stage_of(step));
  stage_update([&h](const SolutionRecord& s, int v, double rq, int i) {
    // U^n must be saved before level 0 is overwritten, since the second stage averages with it.
    // With U = 1, rq = U, h = 0.1 and half = 0.5, this stage gives 0.9 and the next 0.45 + 0.5 -
    // 0.05 * 0.9 = 0.905.
    s.val(1, v) = s.val(0, v);
    s.val(0, v) = s.val(1, v) - h(i) * rq;
  });
  r(n, last_stage_of(step));
  stage_update([&h, half](const SolutionRecord& s, int v, double rq, int i) {
    // Level 0 still holds the first stage's result when the right-hand side is read, so that state
    // needs no level of its own.
    s.val(0, v) = half * s.val(0, v) + half * s.val(1, v) - (half * h(i)) * rq;
  });
  end_of_step(n);
}

void ssp_rk3(int n, const Step& step, const StageResidual& r) {
  const Rk3Stages rk{step.dt};
  r(n, stage_of(step));
  stage_update([rk](const SolutionRecord& s, int v, double rq, int) {
    // Level 1 keeps U^n for all three stages and level 2 the first stage's result for the second;
    // the third reads its input straight from level 0.
    s.val(1, v) = s.val(0, v);
    s.val(0, v) = rk.first(s.val(1, v), rq);
  });
  r(n, stage_of(step));
  stage_update([rk](const SolutionRecord& s, int v, double rq, int) {
    s.val(2, v) = s.val(0, v);
    s.val(0, v) = rk.second(s.val(1, v), s.val(2, v), rq);
  });
  r(n, last_stage_of(step));
  stage_update([rk](const SolutionRecord& s, int v, double rq, int) {
    s.val(0, v) = rk.third(s.val(1, v), s.val(0, v), rq);
  });
  end_of_step(n);
}

// Five-stage fourth-order SSP scheme. Stage k's result is a convex combination of stored
// levels minus a multiple of dt R/V:
//   u1 = U - c1 dt R(U)/V
//   u2 = a2 U + b2 u1 - c2 dt R(u1)/V
//   u3 = a3 U + b3 u2 - c3 dt R(u2)/V
//   u4 = a4 U + b4 u3 - c4 dt R(u3)/V
//   U' = a5 U + w2 u2 + w3 u3 + w4 u4 - e dt R(u3)/V - c5 dt R(u4)/V
// with a_k = 1 - b_k and a5 = 1 - w2 - w3 - w4. Each combination is formed as U plus the
// weighted differences from U, so a state that the residual leaves unchanged stays bit for bit
// the same, step after step. Levels (0-based): 1 U, 2 u1, 3 u2, 4 u3, 5 -dt R(u3)/V.
constexpr double c1 = 0.39175222657189;
// The weights of U are not stored: a2 = 1 - b2 = 0.444370493651235, for example. Writing the
// combination as differences from U applies them implicitly, so a changed b or w needs no second
// constant.
constexpr double b2 = 0.555629506348765, c2 = 0.368410593050371;
constexpr double b3 = 0.379898148511597, c3 = 0.251891774271694;
constexpr double b4 = 0.821920045606868, c4 = 0.544974750228521;
// w2, w3 and w4 add up to 0.993166741040405, which leaves a5 = 0.006833258959595 for U.
constexpr double w2 = 0.517231671970585, w3 = 0.12759831133288, w4 = 0.34833675773694;
constexpr double e5 = 0.08460416338212, c5 = 0.22600748319395;

// Barrier; the master thread runs f; barrier.
template <class F>
void master_block(const F& f) {
#pragma omp barrier
#pragma omp master
  // A master construct has no barrier of its own. The one before it makes sure all threads have
  // finished the preceding work, the one after it that none goes on before f is done.
  f();
#pragma omp barrier
}

void append_statistics(int step, const PhaseTimes& p) {
  const long long flops = flops_per_cell(declaration::idegfree, declaration::imaxdegfree,
                                         settings.cases.nof_variables, declaration::qp_quad,
                                         settings.spatial.iorder);
  const std::string row = statistics_row(step, p, flops, declaration::imaxe);
  const std::string what = "\"" + declaration::statfile + "\": cannot append to the statistics file";
  // The file is made with its header at start-up; a missing one is an error, not a new file.
  std::FILE* f = std::fopen(declaration::statfile.c_str(), "r+");
  // Mode "r+" does not create a file and starts at its beginning, so without the seek the row
  // would overwrite the header.
  if (!f || std::fseek(f, 0, SEEK_END) != 0) library::fatal(what);
  library::write_log_line(f, row, true, what);
}

// Master thread: the phase durations of the timed evaluation, their maxima over the processes
// and process 0's row for the step that has completed `step` steps before it.
void close_statistics(int step) {
  // Taken after the first stage's update, so the last of the five durations is the time of that
  // update.
  const double end = MPI_Wtime();
  auto& st = stage_clock.stamp;
  // A negative stamp marks a phase that was not recorded; it takes the stamp before it and so
  // counts as zero time. Stamps 10.0, 10.2, -1, 10.5 become 10.0, 10.2, 10.2, 10.5. The ascending
  // order lets several missing stamps in a row inherit the same value.
  for (int k = 1; k <= 3; ++k)
    if (st[static_cast<std::size_t>(k)] < 0) st[static_cast<std::size_t>(k)] = st[static_cast<std::size_t>(k) - 1];
  double d[5] = {st[1] - st[0], st[2] - st[1], st[3] - st[2], st[4] - st[3], end - st[4]};
  // Every process has to take part in the reductions although only process 0 writes. Each phase
  // gets its own maximum, so the five values may come from different processes and their sum can
  // exceed the time of any single one.
  for (double& x : d) MPI_Allreduce(MPI_IN_PLACE, &x, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  if (mpiinfo::n == 0) append_statistics(step, PhaseTimes{d[0], d[1], d[2], d[3], d[4]});
}

// With statistics on, only the first of the five stages is timed; its cost stands for the step.
void ssp54(int n, const Step& step, const StageResidual& r, bool statistics) {
  const double dt = step.dt;
  if (statistics)
    master_block([] {
      stage_clock.on = true;
      // Stamps 1 to 3 start at -1 so that close_statistics can tell which were never set; stamp 4
      // is set below as soon as the evaluation returns.
      stage_clock.stamp = {MPI_Wtime(), -1.0, -1.0, -1.0, 0.0};
    });
  r(n, stage_of(step));
  if (statistics)
    master_block([] {
      stage_clock.stamp[4] = MPI_Wtime();
      // Switched off here so that the four remaining evaluations leave the stamps alone.
      stage_clock.on = false;
    });
  stage_update([dt](const SolutionRecord& s, int v, double rq, int) {
    s.val(1, v) = s.val(0, v);
    s.val(0, v) = s.val(1, v) - (c1 * dt) * rq;
  });
  // Has to come directly after the first update, before the second evaluation, or that evaluation
  // would be counted as update time.
  if (statistics) master_block([&step] { close_statistics(step.count); });

  r(n, stage_of(step));
  stage_update([dt](const SolutionRecord& s, int v, double rq, int) {
    s.val(2, v) = s.val(0, v);
    const double u = s.val(1, v);
    s.val(0, v) = u + b2 * (s.val(2, v) - u) - (c2 * dt) * rq;
  });
  r(n, stage_of(step));
  stage_update([dt](const SolutionRecord& s, int v, double rq, int) {
    s.val(3, v) = s.val(0, v);
    const double u = s.val(1, v);
    s.val(0, v) = u + b3 * (s.val(3, v) - u) - (c3 * dt) * rq;
  });
  r(n, stage_of(step));
  stage_update([dt](const SolutionRecord& s, int v, double rq, int) {
    s.val(4, v) = s.val(0, v);
    // The last stage needs R(u3) again, but by then the next evaluation has replaced the residual
    // array, so the scaled value is kept in level 5. The minus sign is already in it, which is why
    // e5 is added at the end.
    s.val(5, v) = -(dt * rq);
    const double u = s.val(1, v);
    s.val(0, v) = u + b4 * (s.val(4, v) - u) - (c4 * dt) * rq;
  });
  r(n, last_stage_of(step));
  stage_update([dt](const SolutionRecord& s, int v, double rq, int) {
    const double u = s.val(1, v);
    // Level 0 on the right is still u4. Level 3 holds u2 and level 4 holds u3, so the weights w2
    // and w3 go with levels one higher than their index.
    s.val(0, v) = u + w2 * (s.val(3, v) - u) + w3 * (s.val(4, v) - u) + w4 * (s.val(0, v) - u) +
                  e5 * s.val(5, v) - (c5 * dt) * rq;
  });
  end_of_step(n);
}

// The local step of every cell, fixed for the whole step.
struct LocalStep {
  // Points into the run's array of local steps without copying it; the array must stay in place
  // and unchanged until both stages are done.
  const double* h;
  double operator()(int i) const { return h[i]; }
};
// Same call form as LocalStep, so that ssp_rk2 serves both; the cell index is ignored.
struct GlobalStep {
  double h;
  double operator()(int) const { return h; }
};

// The cell of the smallest global number whose increment is not a number, over the threads.
std::int64_t g_nan_key = -1;
// Written together with g_nan_key in the critical section, and meaningful only while that key is
// not negative.
std::string g_nan_message;

std::string nan_message(int i, int dims, const char* what, const Step& step) {
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  // global_id counts from 0 and the message from 1, hence the + 1; step.count is likewise the
  // number of steps before this one.
  std::string m = std::string("nan present: ") + what + " of cell " + std::to_string(e.global_id + 1) +
                  " of GRID.cel, a " + library::shape_name(e.shape_code) + " centred at";
  const double x[3] = {e.centre_x, e.centre_y, e.centre_z};
  char b[96];
  for (int d = 0; d < dims; ++d) {
    // Seventeen significant digits identify a double exactly, so the cell centre can be matched
    // against the grid.
    std::snprintf(b, sizeof b, " %.17g", x[d]);
    m += b;
  }
  std::snprintf(b, sizeof b, ", in step %d from time %.17g to %.17g", step.count + 1, step.time, step.time + step.dt);
  return m + b + ": the run stops, the last checkpoint is kept";
}

void implicit_step(int n, const Step& step, const StageResidual& r, int dims) {
  const auto& c = settings.cases;
  r(n, last_stage_of(step));
  implicit_relaxation(n, dims, implicit_fluxes::PhysicalTerm{});
  const int nv = c.nof_variables, N = xmpielrank;
  NanCell bad;
#pragma omp for schedule(static) nowait
  for (int i = 0; i < N; ++i) {
    for (int v = 0; v < nv; ++v) {
      const double d = declaration::impdu(i, v);
      // The increment is added even when it is NaN; nan_guard after the loop then ends the run.
      // The loop needs no barrier, because the single construct at the start of nan_guard makes
      // the threads wait.
      if (std::isnan(d)) bad.note(i);
      u_c.val(i, 0, v) += d;
    }
  }
  nan_guard(bad, dims, "implicit increment", step);
  if (c.turbulence > 0 || c.passivescalar > 0) {
    const int nt = c.turbulenceequations + c.passivescalar;
#pragma omp for schedule(static)
    for (int i = 0; i < N; ++i)
      for (int m = 0; m < nt; ++m) {
        double& u = u_ct.val(i, 0, m);
        const double d = declaration::impdu(i, nv + m);
        // The test uses the full increment but only 0.4 of it is added. With a threshold of 0, u =
        // 1 and d = -0.5 give 0.8, while d = -1.2 leaves u at 1, although 0.4 d alone would have
        // kept it positive.
        if (u + d >= settings.numeric.zero) u += 0.4 * d;
      }
  }
}

}  // namespace

// Keeps the cell of the smallest global number rather than the first one met, so the report does
// not depend on how the loop is divided among the threads.
void NanCell::note(int i) {
  const std::int64_t g = ielem[static_cast<std::size_t>(i)].global_id;
  if (cell < 0 || g < ielem[static_cast<std::size_t>(cell)].global_id) cell = i;
}

// Every thread and process must call this after each check, also when its own cells are fine: it
// contains barriers and a collective call.
void nan_guard(const NanCell& bad, int dims, const char* what, const Step& step) {
#pragma omp single
  // The barrier at the end of the single construct guarantees the reset is over before any thread
  // enters the critical section below.
  g_nan_key = -1;
#pragma omp critical(ormela_implicit_nan)
  if (bad.cell >= 0) {
    const std::int64_t key = ielem[static_cast<std::size_t>(bad.cell)].global_id;
    // Threads arrive in arbitrary order; the comparison makes the smallest global number win, and
    // the message is built only for a new smallest.
    if (g_nan_key < 0 || key < g_nan_key) g_nan_key = key, g_nan_message = nan_message(bad.cell, dims, what, step);
  }
#pragma omp barrier
  // After the barrier the key is final. Outside a parallel region the caller is the only thread
  // and makes the collective call itself; inside one the master does, and the others wait for it.
  if (!omp_in_parallel()) {
    io::collective_fatal(g_nan_key, g_nan_message);
  } else {
#pragma omp master
    io::collective_fatal(g_nan_key, g_nan_message);
#pragma omp barrier
  }
}

void implicit_relaxation(int n, int dims, const implicit_fluxes::PhysicalTerm& term) {
  // relax 3 takes precedence over lowmemory, and its one routine serves both 2-D and 3-D.
  // Whichever branch runs, the callers find the increment in declaration::impdu.
  if (settings.implicit.relax == 3) {
    implicit_time::relaxation_lumfree(n, term);
  } else if (settings.implicit.lowmemory != 0) {
    if (dims == 3) implicit_time::relaxation_lm(n, term);
    else implicit_time::relaxation_lm2d(n, term);
  } else {
    if (dims == 3) implicit_time::relaxation(n, term);
    else implicit_time::relaxation2d(n, term);
  }
}

void implicit_times(int n, const Step& step, const StageResidual& r) { implicit_step(n, step, r, 3); }
void implicit_times_2d(int n, const Step& step, const StageResidual& r) { implicit_step(n, step, r, 2); }

// The 2-D and 3-D entries share one driver, as the updates loop over the number of variables and
// do not see the dimension; the pairs exist to fill both columns of scheme_table.
void runge_kutta1(int n, const Step& step, const StageResidual& r) { forward_euler(n, step, r); }
void runge_kutta1_2d(int n, const Step& step, const StageResidual& r) { forward_euler(n, step, r); }
void runge_kutta2(int n, const Step& step, const StageResidual& r) { ssp_rk2(n, step, r, GlobalStep{step.dt}); }
void runge_kutta2_2d(int n, const Step& step, const StageResidual& r) { ssp_rk2(n, step, r, GlobalStep{step.dt}); }
void runge_kutta3(int n, const Step& step, const StageResidual& r) { ssp_rk3(n, step, r); }
void runge_kutta3_2d(int n, const Step& step, const StageResidual& r) { ssp_rk3(n, step, r); }
void runge_kutta4(int n, const Step& step, const StageResidual& r) {
  ssp54(n, step, r, settings.cases.statistics == 1);
}
// The 2-D scheme takes no timings (the statistics file keeps only its header).
void runge_kutta4_2d(int n, const Step& step, const StageResidual& r) { ssp54(n, step, r, false); }
void runge_kutta5(int n, const Step& step, const StageResidual& r) {
  // The cells advance by their own steps, so step.dt does not enter these updates.
  ssp_rk2(n, step, r, LocalStep{declaration::step.local_dt.data()});
}
void runge_kutta5_2d(int n, const Step& step, const StageResidual& r) {
  ssp_rk2(n, step, r, LocalStep{declaration::step.local_dt.data()});
}

std::span<const SchemeEntry> scheme_table() {
  using declaration::TimeScheme;
  // Static storage keeps the returned span valid after the call. The MOOD stepper is a second row
  // of the same scheme, told apart by the flag.
  static constexpr SchemeEntry table[] = {
      {TimeScheme::forward_euler, false, runge_kutta1, runge_kutta1_2d},
      {TimeScheme::ssp_rk2, false, runge_kutta2, runge_kutta2_2d},
      {TimeScheme::ssp_rk3, false, runge_kutta3, runge_kutta3_2d},
      {TimeScheme::ssp_rk_five, false, runge_kutta4, runge_kutta4_2d},
      {TimeScheme::local_ssp_rk2, false, runge_kutta5, runge_kutta5_2d},
      {TimeScheme::implicit_steady, false, implicit_times, implicit_times_2d},
      {TimeScheme::dual_implicit, false, dual_time, dual_time_2d},
      {TimeScheme::dual_explicit, false, dual_time_ex, dual_time_ex_2d},
      {TimeScheme::ssp_rk3, true, runge_kutta3_mood, runge_kutta3_2d_mood},
  };
  return table;
}

Scheme scheme_of(declaration::TimeScheme scheme, bool mood, int dims) {
  for (const SchemeEntry& e : scheme_table())
    if (e.scheme == scheme && e.mood == mood) return dims == 3 ? e.three_d : e.two_d;
  // No row for this pair, for example ssp_rk2 with MOOD; callers test for null to detect it.
  return nullptr;
}

StepProcedures run_procedures(Scheme scheme, const StageResidual& r) {
  StepProcedures p;
  p.time_step = calculate_time_step;
  // The scheme and the residual are captured by value, so the procedures do not depend on the
  // caller's r staying alive. A null scheme leaves p.scheme as constructed.
  if (scheme) p.scheme = [scheme, r](int n, const Step& step) { scheme(n, step, r); };
  return p;
}

std::string mood_log_line(const declaration::Settings& s) {
  const auto& m = s.mood;
  if (m.mood != 1) return (library::FreeLine() << "MOOD off: no \"MOOD.DAT\"").str();
  // The same lookup as in run_procedures, so the log agrees with the stepper actually chosen;
  // change both together.
  if (scheme_of(declaration::time_scheme_traits(s).scheme, true, s.cases.dimensiona) == nullptr)
    return (library::FreeLine() << "MOOD off: \"MOOD.DAT\" is read and not used by temporder" << s.time.temporder
                                << "(only temporder 3 has the MOOD stepper)")
        .str();
  return (library::FreeLine() << "MOOD on: mode" << m.mood_mode << (m.mood_mode >= 1 ? "(relaxed)," : "(strict),")
                              << "tolerances of cascade level 1" << m.mood_var1 << m.mood_var2 << "of level 2"
                              << m.mood_var3 << m.mood_var4)
      .str();
}

StepProcedures run_procedures() {
  const auto& s = settings;
  // MOOD has a stepper of its own only for the codes that name one.
  const declaration::TimeScheme scheme = declaration::time_scheme_traits(s).scheme;
  // MOOD requested for a scheme without such a stepper falls back to the plain row instead of
  // yielding a null scheme.
  const bool mood = s.mood.mood == 1 && scheme_of(scheme, true, s.cases.dimensiona) != nullptr;
  return run_procedures(scheme_of(scheme, mood, s.cases.dimensiona), StageResidual(stage_residual));
}

long long flops_per_cell(int idegfree, int imaxdegfree, int nof_variables, int qp_quad, int iorder) {
  // Widened to 64 bits before multiplying, so the products are not formed in int. For d = 10, m =
  // 20, v = 5, q = 4, o = 3 the sum is 623616 + 17500 + 2500 + 240 + 48 + 220 = 644124.
  const long long d = idegfree, m = imaxdegfree, v = nof_variables, q = qp_quad, o = iorder;
  return q * (o * (6 * d + 1800) + 150324) + d * (v * (10 * m + 10 * d + 10) + 8 * v * v) + 10 * d * v * v +
         12 * q * v + 12 * q + 220;
}

std::string statistics_row(int it, const PhaseTimes& p, long long flops, long long cells) {
  const double comm = p.bound + p.halo;
  const double comp = p.recon + p.flux + p.update;
  const double total = comp + comm;
  // Operations per cell times cells over seconds, in units of 1e9: 644124 operations, 1000000
  // cells and 2 s give 322.062.
  const double gflops = static_cast<double>(flops) / total * 1e-9 * static_cast<double>(cells);
  // The step column is six characters wide, sign included, so it holds -99999 to 999999; other
  // values print as six asterisks to keep the columns aligned.
  std::string row = it >= 0 && it <= 999999 ? library::monitor_int(it, 6)
                    : it < 0 && it >= -99999 ? library::monitor_int(it, 6)
                                             : std::string(6, '*');
  row += ' ';
  for (double x : {total, comm, p.halo, p.bound, comp, p.recon, p.flux, p.update, gflops})
    row += library::exponent_field(x, 4);
  return row;
}

}  // namespace advance
