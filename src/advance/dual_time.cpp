#include "advance/dual_time.hpp"

#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "advance/averages.hpp"
#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/runlog.hpp"

namespace advance {

namespace {

using namespace declaration;

// This thread's share [first, second) of `size` values (the whole outside a parallel region).
std::pair<std::size_t, std::size_t> thread_share(std::size_t size) {
  const std::size_t threads = static_cast<std::size_t>(omp_get_num_threads());
  const std::size_t k = static_cast<std::size_t>(omp_get_thread_num());
  return {size * k / threads, size * (k + 1) / threads};
}

// Level `to` := level `from` of a solution array, every thread its share of the contiguous level
// (no barrier).
void copy_level(SolutionArray& u, int from, int to) {
  if (!u.allocated() || u.levels() <= std::max(from, to)) return;
  const auto [a, b] = thread_share(u.level_size());
  std::copy(u.level(from) + a, u.level(from) + b, u.level(to) + a);
}

bool has_scalars() {
  const auto& c = settings.cases;
  return c.turbulence > 0 || c.passivescalar > 0;
}

// The history of the first step of a run: level 1 := U, level 2 := U + dt R(U)/V, from one
// evaluation of the starting state at the step's start.
void start_history(int n, const Step& step, const StageResidual& r) {
  r(n, Stage{step.time, step.count, VortexStep::none});
  copy_level(u_c, 0, 1);
  copy_level(u_ct, 0, 1);
  const int nv = settings.cases.nof_variables;
  const int nt = has_scalars() ? settings.cases.turbulenceequations + settings.cases.passivescalar : 0;
  const double h = step.dt;
#pragma omp for schedule(static)
  for (int i = 0; i < xmpielrank; ++i) {
    const double q = h / ielem[static_cast<std::size_t>(i)].volume;
    for (int v = 0; v < nv; ++v) u_c.val(i, 2, v) = u_c.val(i, 0, v) + q * rhs.val(i, v);
    for (int m = 0; m < nt; ++m) u_ct.val(i, 2, m) = u_ct.val(i, 0, m) + q * rhst.val(i, m);
  }
}

// A step of another size than the last (the loop shortens the step that reaches the final
// time): the constant-step backward difference then needs U^(n-1) at t - dt, which level 2 takes
// from the line through U^(n-1) and U^n (second order, as the start-up history).
DualTimeRun g_run;  // master thread

void rescale_history(double ratio) {
  for (SolutionArray* u : {&u_c, &u_ct}) {
    if (!u->allocated() || u->levels() < 3) continue;
    const auto [a, b] = thread_share(u->level_size());
    const double* now = u->level(1);
    double* before = u->level(2);
    for (std::size_t j = a; j < b; ++j) before[j] = now[j] + ratio * (before[j] - now[j]);
  }
}

// Per thread, the partial norm of the latest iteration (summed by the master in thread order,
// so that the norm does not depend on the order the threads finish in).
std::vector<double> g_partial;
double g_running_max = 0;  // master thread
bool g_out_of_time = false;  // master thread: process 0's clock passed the step's deadline

// The monitor line of process 0.
void monitor_line(bool res1, int kk, int steps) {
  if (mpiinfo::n != 0) return;
  const char* name = res1 ? "res1.txt" : "fort.777";
  const std::string what = std::string("\"") + name + "\": cannot append to the pseudo-time monitor";
  std::FILE* f = std::fopen(name, "a");
  if (!f) library::fatal(what + " (" + std::strerror(errno) + ")");
  library::write_log_line(f, (library::FreeLine() << allresdt << kk << steps).str(), true, what);
}

enum class Relaxation { implicit, explicit_ };

void dual_step(int n, const Step& step, const StageResidual& r, int dims, Relaxation kind) {
  const auto& s = settings;
  const int nv = s.cases.nof_variables;
  const int nt = has_scalars() ? s.cases.turbulenceequations + s.cases.passivescalar : 0;
  const int norm_columns = std::min(nv, dims + 2);
  const bool implicit = kind == Relaxation::implicit;
  // Rescaling multiplies the difference of the two levels by dt / (their distance): behind a
  // step cut to a sliver of the step to land on the final time, that difference is mostly
  // rounding error. A history closer than a thousandth of the step (whose rounding errors would
  // grow past 1e-13) is rebuilt as on a run's first step.
  const bool close = !step.first && g_run.history_dt > 0.0 && g_run.history_dt < 1e-3 * step.dt;
  const bool rebuild = step.first || close;
  const double ratio = rebuild || g_run.history_dt <= 0.0 ? 1.0 : step.dt / g_run.history_dt;
#pragma omp barrier
#pragma omp master
  {
    // The run state keeps the physical step and the source flag; the relaxations take them as
    // their argument.
    dt = step.dt;
    g_partial.assign(static_cast<std::size_t>(omp_get_num_threads()), 0.0);
    g_running_max = 0.0;
    if (implicit) iscoun = 2;
    if (close)
      library::history_line(library::FreeLine()
                            << "dual time: step " + std::to_string(step.count + 1) + " takes " +
                                   library::free_real(step.dt) + " after a step of " +
                                   library::free_real(g_run.history_dt) +
                                   ": the previous time level is rebuilt from one residual evaluation");
    // From here on level 2 is the state step.dt before level 1 (rebuilt, rescaled or as it was).
    g_run.history_dt = step.dt;
    g_run.abandoned = 0;
    g_out_of_time = false;
  }
#pragma omp barrier
  if (rebuild) start_history(n, step, r);
  else if (ratio != 1.0) rescale_history(ratio);
#pragma omp barrier

  const Stage stage{step.time + step.dt, step.count, s.cases.itestcase == 4 ? VortexStep::before_sources : VortexStep::none};
  for (int kk = 1; kk <= s.time.upperlimit; ++kk) {
    r(n, stage);
    if (implicit) implicit_relaxation(n, dims, implicit_fluxes::PhysicalTerm{true, step.dt});
    else relaxation_ex(n, step.dt);

    double sum = 0.0;
    NanCell bad;
#pragma omp for schedule(static) nowait
    for (int i = 0; i < xmpielrank; ++i) {
      const double* d = &impdu(i, 0);
      double q = 0.0;
      for (int v = 0; v < norm_columns; ++v) q += d[v] * d[v];
      for (int v = 0; v < nv; ++v)
        if (std::isnan(d[v])) bad.note(i);
      sum += std::sqrt(q) * ielem[static_cast<std::size_t>(i)].volume;
    }
    g_partial[static_cast<std::size_t>(omp_get_thread_num())] = sum;
    nan_guard(bad, dims, implicit ? "implicit increment" : "pseudo-time increment", step);
#pragma omp master
    {
      double local[2] = {0.0, mpiinfo::n == 0 && MPI_Wtime() >= step.deadline ? 1.0 : 0.0};
      for (double p : g_partial) local[0] += p;
      double total[2] = {0.0, 0.0};
      MPI_Allreduce(local, total, 2, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
      g_out_of_time = total[1] > 0.0;
      const double f = total[0] / totalvolume;
      g_running_max = std::max(f, g_running_max);
      // Increments that have all been zero so far: converged.
      allresdt = g_running_max > 0.0 ? f / g_running_max : 0.0;
      monitor_line(implicit && dims == 3, kk, step.count);
    }
#pragma omp barrier
    const bool last = allresdt <= s.time.reslimit || kk == s.time.upperlimit;
    if (!last && g_out_of_time) {
      // The step is abandoned: level 0 returns to U^n.
      copy_level(u_c, 1, 0);
      copy_level(u_ct, 1, 0);
#pragma omp master
      g_run.abandoned = kk;
#pragma omp barrier
      return;
    }

    // The increment, the last one included.
#pragma omp for schedule(static)
    for (int i = 0; i < xmpielrank; ++i) {
      const double* d = &impdu(i, 0);
      for (int v = 0; v < nv; ++v) u_c.val(i, 0, v) += d[v];
      for (int m = 0; m < nt; ++m) {
        double& u = u_ct.val(i, 0, m);
        if (!implicit || u + d[nv + m] >= s.numeric.zero) u += d[nv + m];
      }
    }
    if (last) break;
  }
#pragma omp master
  {
    ++g_run.steps;
    if (allresdt > s.time.reslimit) {
      ++g_run.unconverged;
      library::history_line(library::FreeLine()
                            << "dual time: step" << step.count + 1 << "time" << step.time + step.dt
                            << "not converged, residual" << allresdt << "above reslimit" << s.time.reslimit
                            << "after upperlimit" << s.time.upperlimit << "pseudo-iterations");
    }
  }

  // The levels shift: U^(n-1) := U^n, U^n := U^(n+1).
  copy_level(u_c, 1, 2);
  copy_level(u_ct, 1, 2);
#pragma omp barrier
  copy_level(u_c, 0, 1);
  copy_level(u_ct, 0, 1);
#pragma omp barrier
  if (s.output.averaging == 1) averaging_t(n);
}

}  // namespace

const DualTimeRun& dual_time_run() { return g_run; }

void start_dual_time(double history_dt) {
  g_run = DualTimeRun{};
  g_run.history_dt = history_dt > 0.0 ? history_dt : 0.0;
  if (g_run.history_dt == 0.0) return;
  for (SolutionArray* u : {&u_c, &u_ct})
    if (u->allocated() && u->levels() >= 3) std::copy(u->level(0), u->level(0) + u->level_size(), u->level(1));
}

void relaxation_ex(int n, double physical_dt) {
  (void)n;
  const auto& c = settings.cases;
  const int nv = c.nof_variables;
  const int nt = has_scalars() ? c.turbulenceequations + c.passivescalar : 0;
  const double h = physical_dt;
  const double* tau = step.local_dt.data();
#pragma omp for schedule(static)
  for (int i = 0; i < xmpielrank; ++i) {
    const double V = ielem[static_cast<std::size_t>(i)].volume;
    const double K = V / h;
    const double w = (tau[i] / V) / (1.0 + 1.5 * tau[i] / h);
    double* d = &impdu(i, 0);
    for (int v = 0; v < nv; ++v)
      d[v] = -w * (rhs.val(i, v) + K * ((1.5 * u_c.val(i, 0, v) - 2.0 * u_c.val(i, 1, v)) + 0.5 * u_c.val(i, 2, v)));
    for (int m = 0; m < nt; ++m)
      d[nv + m] =
          -w * (rhst.val(i, m) + K * ((1.5 * u_ct.val(i, 0, m) - 2.0 * u_ct.val(i, 1, m)) + 0.5 * u_ct.val(i, 2, m)));
  }
}

void dual_time(int n, const Step& step, const StageResidual& r) { dual_step(n, step, r, 3, Relaxation::implicit); }
void dual_time_2d(int n, const Step& step, const StageResidual& r) { dual_step(n, step, r, 2, Relaxation::implicit); }
void dual_time_ex(int n, const Step& step, const StageResidual& r) { dual_step(n, step, r, 3, Relaxation::explicit_); }
void dual_time_ex_2d(int n, const Step& step, const StageResidual& r) { dual_step(n, step, r, 2, Relaxation::explicit_); }

}  // namespace advance
