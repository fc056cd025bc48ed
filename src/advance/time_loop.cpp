#include "advance/time_loop.hpp"

#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>

#include "advance/dual_time.hpp"
#include "advance/schemes.hpp"
#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/runlog.hpp"
#include "driver/time_scheme.hpp"
#include "output/dispatch.hpp"
#include "output/monitors.hpp"
#include "output/restart.hpp"
#include "physics/gas.hpp"
#include "physics/initial_average.hpp"
#include "physics/trajectory.hpp"

namespace advance {

namespace {

using declaration::settings;

// The loop's own state, kept by the master thread: the wall-clock marks of the run start and
// of the latest volume output, averaged output and checkpoint, and the elapsed times of the
// current step, reduced over the processes.
struct Clock {
  double start = 0, volume = 0, average = 0, checkpoint = 0;
  double elapsed_volume = 0, elapsed_run = 0, elapsed_checkpoint = 0, elapsed_average = 0;
};

bool dual_time_scheme() { return declaration::time_scheme_traits(settings).dual; }

// "RESTART.dat" (with dual time "RESTARTprev.dat", with averaging "RESTARTav.dat"), its header
// holding `steps`, the steps that the state has completed, and the time it has reached.
void checkpoint(int n, int steps, double time) {
  const bool three_d = settings.cases.dimensiona == 3;
  if (three_d)
    io::checkpoint(n, steps, time);
  else
    io::checkpoint2d(n, steps, time);
  if (dual_time_scheme()) io::checkpoint_previous(n, steps, time, dual_time_run().history_dt);
  if (settings.output.averaging == 1) {
    if (three_d)
      io::checkpointav(n, steps, time);
    else
      io::checkpointav2d(n, steps, time);
  }
}

// Kinetic energy of the own cells summed over all processes: 3-D the sum of 0.5 rho V |u|^2,
// 2-D the sum of 0.5 V |u|^2 without the density. Collective.
double kinetic_energy(bool three_d) {
  using namespace declaration;
  const int d = three_d ? 3 : 2;
  double e = 0;
  for (int i = 0; i < xmpielrank; ++i) {
    const double rho = u_c.val(i, 0, 0);
    double k = 0;
    for (int a = 1; a <= d; ++a) {
      const double u = u_c.val(i, 0, a) / rho;
      k += u * u;
    }
    e += 0.5 * (three_d ? rho : 1.0) * ielem[static_cast<std::size_t>(i)].volume * k;
  }
  double total = 0;
  MPI_Barrier(MPI_COMM_WORLD);
  MPI_Allreduce(&e, &total, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return total;
}

// One free-format record of "ENERGY.dat" on process 0: the file is created (replacing an old
// one) on the first record of a fresh run and appended to afterwards; then a barrier.
void energy_record(bool create, const library::FreeLine& line) {
  if (mpiinfo::n == 0) {
    std::FILE* f = std::fopen("ENERGY.dat", create ? "w" : "a");
    if (!f) library::fatal("\"ENERGY.dat\": cannot open the energy monitor (" + std::string(std::strerror(errno)) + ")");
    library::write_log_line(f, line.str(), true, "\"ENERGY.dat\": cannot write to the energy monitor");
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// The wall-force monitor of the dimension ("FORCE.dat"); every thread of the team.
void wall_forces(int n, bool three_d) {
  if (three_d)
    io::computeforce(n);
  else
    io::computeforce2d(n);
}

// One line in "history.txt" and on the screen (process 0).
void tell(const library::FreeLine& line) {
  library::history_line(line);
  if (mpiinfo::n != 0) return;
  std::printf("%s\n", line.str().c_str());
  std::fflush(stdout);
}

// Dual time, before the first step: where the previous time level comes from, in "history.txt".
void log_dual_time_start(bool resumed) {
  using declaration::restart;
  std::string line;
  if (resumed)
    line = std::string("the previous time level is read from \"") + io::kPreviousLevelFile + "\"";
  else if (restart > 0)
    line = std::string("\"RESTART.dat\" has no \"") + io::kPreviousLevelFile +
           "\" beside it (a checkpoint written without the previous time level): the previous time level is rebuilt "
           "from one residual evaluation of its state";
  else
    line = "the previous time level is rebuilt from one residual evaluation of the initial state";
  library::history_line(library::FreeLine() << "dual time: " + line);
}

// The end of a steady run (temporder 5, 10) that stopped at ntmax or wallc before every flow
// residual fell below reslimit: one line on the screen and in "history.txt" (process 0), with
// the largest normalised flow residual of the last evaluation that the stop tests (rounding-error
// momentum is not). The run still ends normally.
// Master thread.
void report_unconverged_steady_end(int steps, bool by_wallclock, bool three_d) {
  using namespace declaration;
  library::FreeLine line;
  line << "the steady run stops at" << (by_wallclock ? "wallc" : "ntmax") << "after" << steps << "steps";
  if (allres.size() >= static_cast<std::size_t>(three_d ? 5 : 4)) {
    const double reached = io::largest_tested_residual(three_d);
    line << "without converging: its largest normalised residual is" << reached << "above reslimit"
         << settings.time.reslimit;
  } else {
    line << "without converging: no residual was evaluated (every" << settings.time.residualfreq << "steps)";
  }
  tell(line);
}

// Shared result of the state check (one per process).
std::int64_t g_bad_key = -1;
std::string g_bad_message;

}  // namespace

namespace {

std::string real_text(double v) {
  std::ostringstream m;
  m.precision(17);
  m << v;
  return m.str();
}

// The check of check_physical_state, for the state of level 0 as `state` describes it (the step
// after which, the time at which), ending with `consequence`.
void check_state(const std::string& state, const std::string& consequence) {
  using namespace declaration;
  const auto& c = settings.cases;
  if (c.itestcase <= 2) return;
  const bool three_d = c.dimensiona == 3;
  const flow_operations::GasModel gas = flow_operations::gas_model(settings);
  const int nv = c.nof_variables;
  const int p_entry = three_d ? 4 : 3;
#pragma omp single
  g_bad_key = -1;
  std::int64_t key = -1;
  double rho = 0, p = 0;
#pragma omp for schedule(static) nowait
  for (int i = 0; i < xmpielrank; ++i) {
    double v[flow_operations::kMaxVariables];
    for (int k = 0; k < nv; ++k) v[k] = u_c.val(i, 0, k);
    flow_operations::GasScratch g;
    if (three_d)
      flow_operations::cons2prim(v, gas, g);
    else
      flow_operations::cons2prim2d(v, gas, g);
    const double pressure = v[p_entry] + (gas.two_species ? g.mp_pinfl : 0.0);
    if (v[0] > 0 && pressure > 0) continue;  // false for NaN as well
    const std::int64_t g_id = ielem[static_cast<std::size_t>(i)].global_id;
    if (key < 0 || g_id < key) key = g_id, rho = v[0], p = v[p_entry];
  }
#pragma omp critical(ormela_state_check)
  if (key >= 0 && (g_bad_key < 0 || key < g_bad_key)) {
    g_bad_key = key;
    g_bad_message = "cell " + std::to_string(key + 1) + " of GRID.cel has density " + real_text(rho) +
                    " and pressure " + real_text(p) + " " + state +
                    ": the state is not physical (density and pressure must be positive); " + consequence;
  }
#pragma omp barrier
  // The cell of the smallest global number over all processes is reported, by its owner.
  if (!omp_in_parallel()) return io::collective_fatal(g_bad_key, g_bad_message);
#pragma omp master
  io::collective_fatal(g_bad_key, g_bad_message);
#pragma omp barrier
}

// The state the loop starts from: the initial state, or the one read from "RESTART.dat".
void check_start_state() {
  using namespace declaration;
  if (restart > 0)
    check_state("as read from \"RESTART.dat\" (step " + std::to_string(restart) + ", time " + real_text(res_time) + ")",
                "\"RESTART.dat\" holds no state of this case that can be continued");
  else
    check_state("in the initial state", "the initial condition (initcond " + std::to_string(settings.cases.initcond) +
                                            ") does not fit the settings");
}

}  // namespace

void check_physical_state(int n, int steps, double time) {
  (void)n;
  check_state("after step " + std::to_string(steps) + " at time " + real_text(time),
              "the run stops, the last checkpoint is kept");
}

// Dual time: a remaining time within this fraction of the physical step is the rounding error
// of the time's sum (k steps add up to about k^2/2 machine epsilons of a step at worst), never a
// step to take. The final time counts as reached there, and a step that falls short of it by
// no more is taken whole: a step cut to land on the final time by a rounding error (to a length
// of 1e-16 steps, or to 1 - 1e-16 steps) would make the run's last steps, and the time levels
// its checkpoint carries, those of no run that goes on past that time.
constexpr double kTimeRounding = 1.0e-6;

void time_loop(int n, const StepProcedures& step) {
  using namespace declaration;
  const auto& s = settings;
  const bool three_d = s.cases.dimensiona == 3;
  const declaration::TimeSchemeTraits scheme = declaration::time_scheme_traits(s);
  const bool steady = scheme.steady;
  const int initcond = s.cases.initcond;
  const bool energy = initcond == 95;
  const bool snapshots = energy && three_d;
  Clock clock;                  // master thread
  bool converged = false;       // master thread: a steady run's residual monitor stopped it
  double energy_before = 0;     // master thread: normalised kinetic energy before the step
  const double norm = std::pow(2.0 * s.numeric.pi, 3);
  // Dual time: the checkpoint gave the previous time level, so the first step has its history.
  const bool dual = dual_time_scheme();
  const bool resumed = dual && restart > 0 && io::previous_level_step() > 0.0;
  const double deadline = cpux1 + s.time.wallc;  // process 0's clock at the wall-clock limit
  // The final time of a time-accurate run, less the rounding allowance of dual time's fixed
  // step (whole-time snapshots land on their times exactly).
  const bool whole_steps = dual && !snapshots;
  const double rounding = whole_steps ? kTimeRounding * s.time.timestep : 0.0;
  const auto at_end = [&](double time) { return !steady && time >= s.time.out_time - rounding; };

  // Loop start: the state the run starts from is checked before anything is written; the run
  // state, the grid and the initial solution.
  check_start_state();
#pragma omp master
  {
    io::log_start_state();
    if (dual) {
      start_dual_time(resumed ? io::previous_level_step() : 0.0);
      log_dual_time_start(resumed);
    }
    t = res_time;
    every_time = std::floor(res_time) + 1.0;
    kill = 0;
    iscoun = 1;
    it = restart;
    if (snapshots) io::checkpointv3(n);
    clock.start = clock.volume = clock.average = clock.checkpoint = cpux1;
    tz1 = s.output.averaging == 1 && s.restart.average_restart == 0 ? 0.0 : t;
    io::start_output(it, t);
    // A run that starts at or past its end (a restart) keeps its initial output and takes no
    // step.
    if (it >= s.time.ntmax || at_end(t)) {
      kill = 1;
      library::history_line(library::FreeLine() << "no step: the run starts at step" << it << "time" << t
                                                << "at or past its end");
    }
  }
#pragma omp barrier
  if (kill == 1) return;

  while (true) {
    // Every cell's admissible step.
    step.time_step(n);
#pragma omp barrier

    // The step reduction, the step line and the limit by the final time.
    double cut_to = std::numeric_limits<double>::quiet_NaN();  // master: the time a cut step reaches
#pragma omp master
    {
      const double now = MPI_Wtime();
      double in[5] = {dt, now - clock.volume, now - clock.start, now - clock.checkpoint, now - clock.average};
      double out[5];
      MPI_Allreduce(in, out, 5, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
      dt = out[0];
      clock.elapsed_volume = out[1];
      clock.elapsed_run = out[2];
      clock.elapsed_checkpoint = out[3];
      clock.elapsed_average = out[4];
      library::history_line(library::FreeLine() << dt << it << "TIME STEP SIZE" << t);
      if (energy) {
        const double e = kinetic_energy(three_d);
        if (three_d) {
          energy_before = e / norm;
          if (it == 0) taylor = e;
        } else {
          energy_record(it == 0, library::FreeLine() << t << e);
        }
      }
      if (!three_d && s.cases.multispecies == 1 && (initcond == 405 || initcond == 411 || initcond == 444) &&
          it % 20 == 0)
        flow_operations::trajectories();
      // The step does not pass the final time (nor, with snapshots, the next whole time); a
      // run already there takes zero steps.
      double target = s.time.out_time;
      if (snapshots && every_time < target) target = every_time;
      const double limit = std::max(target - t, 0.0);
      const double wanted = scheme.dual ? s.time.timestep : dt;
      dt = std::min(wanted, limit);
      if (limit <= wanted) cut_to = std::max(target, t);
      if (whole_steps && limit >= wanted - rounding) {
        dt = wanted;
        cut_to = std::numeric_limits<double>::quiet_NaN();
      }
    }
#pragma omp barrier

    // The scheme, then the check of the state it leaves.
    if (step.scheme) step.scheme(n, Step{t, dt, it, it == restart && !resumed, deadline});
#pragma omp barrier
    if (dual && dual_time_run().abandoned > 0) {
      // The wall-clock limit inside the step's pseudo-iterations: the run ends with the state,
      // the checkpoint and the output of the last completed step.
#pragma omp master
      {
        using library::free_real;
        std::string line = "dual time: the wall-clock limit wallc " + free_real(s.time.wallc) +
                           " s is reached in pseudo-iteration " + std::to_string(dual_time_run().abandoned) +
                           " of step " + std::to_string(it + 1) + ": the step is abandoned, the run ends at step " +
                           std::to_string(it) + " time " + free_real(t);
        // A fresh run without a completed time step has nothing to keep (a checkpoint written
        // before the first time step ends would be refused as a file left unwritten).
        line += it == 0 ? ", the initial state; no checkpoint is written" : ", its last completed step";
        tell(library::FreeLine() << line);
        kill = 1;
        if (it > 0) checkpoint(n, it, t);
        io::volume_output(it, t);
        io::average_output(it, t);
      }
#pragma omp barrier
      break;
    }
    check_physical_state(n, it + 1, t + dt);

    // The time advances.
#pragma omp master
    {
      // A step cut to the final time or to the next whole time lands on it exactly.
      t = std::isnan(cut_to) ? t + dt : cut_to;
      tz1 += dt;
      if (snapshots) {
        const double e = kinetic_energy(true);
        if (it == 0) taylor = e;
        energy_record(it == 0, library::FreeLine() << t << e / taylor << -(e / norm - energy_before) / dt);
      }
      if (three_d && (initcond == 408 || initcond == 422) && it % 40 == 0) flow_operations::trajectories();
    }
#pragma omp barrier

    // The monitors counted in steps: the wall forces from the face values of the step's last
    // residual evaluation, and the residuals of the steady schemes.
    if (s.output.outsurf == 1 && it % s.output.iforce == 0) wall_forces(n, three_d);
    if (scheme.residual_monitor && it % s.time.residualfreq == 0) {
      if (three_d)
        io::calculate_residual(n);
      else
        io::calculate_residual2d(n);
    }

    // The output section.
#pragma omp master
    {
      if (s.output.nprobes > 0) {
        if (three_d)
          io::probing(probei);
        else
          io::probing2d(probei);
      }
      if (clock.elapsed_volume >= s.output.ievery) {
        io::volume_output(it, t);
        clock.volume = MPI_Wtime();
      }
      if (snapshots && t - std::trunc(t) == 0.0) {
        io::volume_output(it, t);
        io::checkpointv4(n, t);
        every_time += 1.0;
      }
      if (clock.elapsed_average >= s.output.ieveryav) {
        io::average_output(it, t);
        clock.average = MPI_Wtime();
      }
      if (clock.elapsed_checkpoint >= s.output.ievery2) {
        checkpoint(n, it + 1, t);
        clock.checkpoint = MPI_Wtime();
      }
    }
#pragma omp barrier

    // The stop tests, and the final output.
#pragma omp master
    {
      it += 1;
      converged = scheme.residual_monitor && kill == 1;  // set by the residual monitor of this step
      if (it >= s.time.ntmax || clock.elapsed_run >= s.time.wallc) kill = 1;
      if (at_end(t)) kill = 1;
      // The checkpoint first: a solution file that meets a full disk must not cost it.
      if (kill == 1) {
        checkpoint(n, it, t);
        io::volume_output(it, t);
        io::average_output(it, t);
      }
    }
#pragma omp barrier
    if (kill == 1) break;
  }
#pragma omp master
  {
    if (dual)
      tell(library::FreeLine() << "dual time:" << dual_time_run().unconverged << "of" << dual_time_run().steps
                               << "physical steps not converged (stopped at upperlimit above reslimit)");
    if (steady && !converged) report_unconverged_steady_end(it, it < s.time.ntmax, three_d);
  }

  // In 2-D the wall forces of the last step once more, whatever the step count; the error
  // norms of the test cases, against the exact solution at the final time.
  if (!three_d && s.output.outsurf == 1) wall_forces(n, false);
  if (s.cases.itestcase <= 3) {
    initialisation::exact_solution_at(n, t);
    io::calculate_error(n);
  }
}

void time_marching(int n) { time_loop(n, run_procedures()); }

void time_marching2(int n) { time_loop(n, run_procedures()); }

}  // namespace advance
