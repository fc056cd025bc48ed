// Time stepping of a 3-D Euler run on a periodic box of hexahedra (100^3 = 10^6 cells by
// default): the steps of the time loop (CFL step, its minimum over the processes, one SSP-RK3
// step with the stage residual of the program), no output, with first-order and MUSCL
// reconstruction. Prints, per scheme, the seconds per step (slowest process) and the cell-stage
// updates per second per core (one thread per process). A second table gives, per process, its
// own cells, the stencil-halo cells and face points it receives, and its seconds per step in
// each phase of the stage residual (stencil-halo exchange, reconstruction, face-value exchange,
// fluxes) and outside it (time step, its minimum, stage updates), from timed MUSCL steps: the
// balance of the work and the waiting in the exchanges; beside it the share of the time each
// process held a core, its involuntary context switches and its core.
//
//   bench_timeloop [side [steps]]            under mpirun: one process count
//   bench_timeloop sweep [side [steps]]      runs itself under mpirun with 1, 2, 4 and 8
//                                            processes (as many as it may use cores) and
//                                            prints the parallel efficiency of each count
//                                            (rate per core over the rate of one process), and
//                                            beside it what the machine gives: as many
//                                            one-process copies of a process's share at once.
//   bench_timeloop alone [side [steps]]      under mpirun: MUSCL only; every process in turn,
//                                            the others asleep, times its reconstruction and
//                                            its face fluxes (no exchange in either): the
//                                            work of each process's data on a quiet machine.
//   ORMELA_BENCH_CORES="4 5 6 7"             (environment, passed by mpirun -x) process k binds
//                                            itself to the k-th listed core.
#include <mpi.h>
#include <omp.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "advance/schemes.hpp"
#include "advance/timestep.hpp"
#include "advance/validation_fixture.hpp"
#include "driver/fatal.hpp"
#include "parallel/halo.hpp"
#include "reconstruction/facepoints/reconstruct.hpp"
#include "reconstruction/muscl/muscl.hpp"
#include "run/setup.hpp"
#include "solver/fluxes.hpp"
#include "solver/residual.hpp"
#include "solver/stage.hpp"

namespace {

using namespace validation;

// Seconds of every phase summed over the evaluations of the timed steps of this process:
// stencil-halo exchange, reconstruction, face-value exchange, fluxes, and the rest of the step.
struct PhaseSums {
  std::array<double, 5> s{};
};

// `steps` SSP-RK3 steps as march makes them, with every evaluation's phases stamped.
PhaseSums timed_steps(int steps) {
  using advance::stage_clock;
  PhaseSums sums;
  const int n = mpiinfo::n;
  const advance::StageResidual residual = [&sums](int rank, const advance::Stage& stage) {
    stage_clock.on = true;
    stage_clock.stamp = {MPI_Wtime(), -1.0, -1.0, -1.0, 0.0};
    advance::stage_residual(rank, stage);
    stage_clock.stamp[4] = MPI_Wtime();
    stage_clock.on = false;
    auto& st = stage_clock.stamp;
    for (int k = 1; k <= 3; ++k)
      if (st[k] < 0) st[k] = st[k - 1];
    for (int k = 0; k < 4; ++k) sums.s[k] += st[k + 1] - st[k];
  };
  MPI_Barrier(MPI_COMM_WORLD);
  const double start = MPI_Wtime();
  for (int k = 0; k < steps; ++k) {
    advance::calculate_time_step(n);
    MPI_Allreduce(MPI_IN_PLACE, &dt, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
    advance::runge_kutta3(n, advance::Step{t, dt, k, k == 0}, residual);
  }
  const double total = MPI_Wtime() - start;
  sums.s[4] = total - (sums.s[0] + sums.s[1] + sums.s[2] + sums.s[3]);
  return sums;
}

// Seconds of CPU time of the calling thread.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Involuntary context switches of this process so far.
double preempted() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_nivcsw);
}

// With ORMELA_BENCH_CORES set ("4 5 6 7"), the calling process binds itself to the k-th core of
// the list (modulo its length); k is the process number unless given: a mapping of processes to
// cores of the benchmark's choice, so that a slow process can be told from a slow core by
// running again with the list rotated.
void bind_to_listed_core(int k = mpiinfo::n) {
  const char* text = std::getenv("ORMELA_BENCH_CORES");
  if (text == nullptr) return;
  std::istringstream in(text);
  std::vector<int> cores;
  for (int c; in >> c;) cores.push_back(c);
  if (cores.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cores[static_cast<std::size_t>(k) % cores.size()], &set);
  if (sched_setaffinity(0, sizeof(set), &set) != 0) std::perror("sched_setaffinity");
}

// Per process: own cells, halo cells and face points received, seconds per step by phase; the
// share of the timed steps' wall time the process spent on a core (below 100 %: it waited for
// a core, or in a blocking call), its involuntary context switches, and the core it ended on.
void balance_table(int steps) {
  const double cpu0 = thread_seconds(), wall0 = MPI_Wtime(), switches0 = preempted();
  const PhaseSums p = timed_steps(steps);
  const double on_core = (thread_seconds() - cpu0) / (MPI_Wtime() - wall0);
  const double switches = preempted() - switches0;
  int halo = 0, points = 0;
  for (const recex& r : irecexr) halo += r.nreceive;
  for (const exchange& r : iexchanger) points += r.nreceive;
  std::array<double, 11> row{static_cast<double>(xmpielrank), static_cast<double>(halo),
                             static_cast<double>(points)};
  for (int k = 0; k < 5; ++k) row[3 + k] = p.s[k] / steps;
  row[8] = 100.0 * on_core;
  row[9] = switches;
  row[10] = sched_getcpu();
  std::vector<double> all(static_cast<std::size_t>(mpiinfo::isize) * row.size());
  MPI_Gather(row.data(), static_cast<int>(row.size()), MPI_DOUBLE, all.data(), static_cast<int>(row.size()),
             MPI_DOUBLE, 0, MPI_COMM_WORLD);
  if (mpiinfo::n != 0) return;
  std::printf("%7s %9s %9s %9s | seconds per step: %9s %9s %9s %9s %9s | %7s %8s %5s\n", "process", "own", "halo",
              "points", "halo-exch", "recon", "face-exch", "fluxes", "rest", "on-core", "switches", "core");
  for (int q = 0; q < mpiinfo::isize; ++q) {
    const double* r = &all[static_cast<std::size_t>(q) * row.size()];
    std::printf("%7d %9.0f %9.0f %9.0f | %18s %9.4f %9.4f %9.4f %9.4f %9.4f | %6.1f%% %8.0f %5.0f\n", q, r[0], r[1],
                r[2], "", r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10]);
  }
  std::fflush(stdout);
}

// Waits, without holding the core, for a token from process `from`.
void wait_for_token(int from, int tag) {
  int token = 0;
  MPI_Request request;
  MPI_Irecv(&token, 1, MPI_INT, from, tag, MPI_COMM_WORLD, &request);
  for (int done = 0; !done;) {
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    if (!done) {
      const timespec pause{0, 200000};
      nanosleep(&pause, nullptr);
    }
  }
}

// The work of every process without the others running beside it: each process in turn (the
// others asleep), in two rounds, times `steps` evaluations of its reconstruction (MUSCL and the
// troubled-cell check) and of its face fluxes, which read only its own data and the halo rows
// of the last step, on the first core of ORMELA_BENCH_CORES: every process runs on the same
// core of the same machine, so that what differs between the processes is their data and the
// memory that holds it.
void alone_table(int steps) {
  const int n = mpiinfo::n, size = mpiinfo::isize, last = size - 1;
  const advance::ResidualContext& c = advance::residual_context();
  // The spread of the data each cell reads: the distance, in local cells, to its face neighbours
  // on this process (mean, and the share beyond 4096 cells).
  double spread = 0.0, far = 0.0, pairs = 0.0;
  for (int i = 0; i < xmpielrank; ++i) {
    const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
    for (int f = 0; f < e.n_faces; ++f)
      if (e.neigh_rank[f] == n && e.neigh_local[f] >= 0) {
        const double d = std::abs(e.neigh_local[f] - i);
        spread += d, far += d > 4096 ? 1.0 : 0.0, pairs += 1.0;
      }
  }
  constexpr int kRounds = 2;
  std::array<double, 3 + 2 * kRounds> row{static_cast<double>(xmpielrank), spread / std::max(pairs, 1.0),
                                          100.0 * far / std::max(pairs, 1.0)};
  library::RegionErrors errors(1);
  int token = 1;
  for (int r = 0; r < kRounds; ++r) {
    if (size > 1 && (n > 0 || r > 0)) wait_for_token((n + last) % size, 77);
    bind_to_listed_core(0);
    recon::muscl(n, c.recon);  // warm caches
    double start = MPI_Wtime();
    for (int k = 0; k < steps; ++k) {
      recon::muscl(n, c.recon);
      recon::checksol(n);
    }
    row[3 + 2 * r] = (MPI_Wtime() - start) / steps;
    start = MPI_Wtime();
    for (int k = 0; k < steps; ++k) fluxes::calculate_fluxeshi_convective(n, c.flux, errors);
    row[4 + 2 * r] = (MPI_Wtime() - start) / steps;
    bind_to_listed_core();
    if (size > 1 && (n < last || r + 1 < kRounds)) MPI_Send(&token, 1, MPI_INT, (n + 1) % size, 77, MPI_COMM_WORLD);
  }
  // The last process ends everyone's wait (asleep until then, so that no waiting process takes
  // the core from the one timing).
  if (n == last)
    for (int q = 0; q < last; ++q) MPI_Send(&token, 1, MPI_INT, q, 78, MPI_COMM_WORLD);
  else
    wait_for_token(last, 78);
  std::vector<double> all(static_cast<std::size_t>(size) * row.size());
  const int w = static_cast<int>(row.size());
  MPI_Gather(row.data(), w, MPI_DOUBLE, all.data(), w, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  if (n != 0) return;
  std::printf("alone, each process in turn on one core: microseconds per own cell and evaluation, rounds 1 and 2;\n"
              "distance: local cells from a cell to its face neighbours on the process (mean, share beyond 4096)\n");
  std::printf("%7s %9s | %9s %7s | %9s %9s | %9s %9s\n", "process", "own", "distance", ">4096", "recon 1", "recon 2",
              "fluxes 1", "fluxes 2");
  for (int q = 0; q < size; ++q) {
    const double* x = &all[static_cast<std::size_t>(q) * row.size()];
    std::printf("%7d %9.0f | %9.0f %6.1f%% | %9.3f %9.3f | %9.3f %9.3f\n", q, x[0], x[1], x[2], 1e6 * x[3] / x[0],
                1e6 * x[5] / x[0], 1e6 * x[4] / x[0], 1e6 * x[6] / x[0]);
  }
  std::fflush(stdout);
}

// Runs of one process count: per scheme, updates per second per core.
void measure(int side, int steps, bool alone) {
  const char* names[] = {"first-order", "MUSCL"};
  const std::string folder = "bench_timeloop_" + std::to_string(side) + "_" + std::to_string(mpiinfo::isize);
  if (mpiinfo::n == 0) std::filesystem::create_directories(folder);
  MPI_Barrier(MPI_COMM_WORLD);
  std::filesystem::current_path(folder);
  MeshSpec spec;
  spec.nx = spec.ny = spec.nz = side;
  spec.periodic = {true, true, true};
  const BuiltMesh built = ormela_test::build_mesh(spec);
  for (int k = alone ? 1 : 0; k < 2; ++k) {
    const Lines lines = {{5, "3 0 0"},
                         {8, "2 1"},
                         {18, "1.0 1.0 0.0 0.0 1.0"},
                         {30, k == 0 ? "1 1 1 1 1" : "2 1 2 1 1"},
                         {36, "3 0.9 0.001 20 1.0e-6"},
                         {39, "1 0 1.0"}};
    const double t0 = MPI_Wtime();
    set_up(lines, built, 1);
    const double setup = MPI_Wtime() - t0;
    set_state([](const ormela_test::MeshCell& c, double* u) {
      const auto x = vertex_centre(c);
      const double s = std::sin(2 * M_PI * x[0]) * std::sin(2 * M_PI * x[1]) * std::sin(2 * M_PI * x[2]);
      conserved(3, 1.0 + 0.2 * s, {1.0, 0.5, 0.25}, 1.0, u);
    });
    march(1e9, 1);  // warm-up
    if (alone) {
      alone_table(steps);
      continue;
    }
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    march(1e9, steps);
    double seconds = MPI_Wtime() - start;
    MPI_Allreduce(MPI_IN_PLACE, &seconds, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    const double rate = static_cast<double>(imaxe) * 3.0 * steps / seconds / mpiinfo::isize;
    if (mpiinfo::n == 0)
      std::printf("RATE %s %d %.6e  (%d cells, set-up %.1f s, %.4f s per step)\n", names[k], mpiinfo::isize, rate,
                  imaxe, setup, seconds / steps);
    std::fflush(stdout);
    if (k == 1) balance_table(steps);
  }
  std::filesystem::current_path("..");
  MPI_Barrier(MPI_COMM_WORLD);
  if (mpiinfo::n == 0) std::filesystem::remove_all(folder);
}

// The RATE lines of a run's output: rate[scheme] = updates per second per core.
std::map<std::string, double> rates_of(const std::string& output) {
  std::map<std::string, double> rate;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string tag, name;
    int p = 0;
    double v = 0;
    if (f >> tag >> name >> p >> v && tag == "RATE") rate[name] = v;
  }
  return rate;
}

std::vector<std::string> launch(const std::string& self, int np, int side, int steps) {
  // No binding: every copy has its own mpirun, which would bind its one process to the first core.
  return {"mpirun", "--oversubscribe", "--allow-run-as-root", "--bind-to", "none", "-x", "OMP_NUM_THREADS=1",
          "-n", std::to_string(np),
          self, std::to_string(side), std::to_string(steps)};
}

// The sweep: this program under mpirun for every process count, then the efficiencies. Beside
// every parallel run, as many independent one-process copies run at once, each on the mesh of
// one process's share (side / np^(1/3) a side): the rate per core that the machine itself gives
// to that many busy cores on this work, without any exchange. The parallel run over the slowest
// copy is the efficiency of the parallel code on this machine; the mean copy over the one-process
// run is the machine's own scaling (shared memory and caches, unequal cores).
int sweep(int side, int steps) {
  // The cores this program may run on (all of the machine's unless it was started pinned).
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set)
                                                                 : static_cast<int>(std::thread::hardware_concurrency());
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  std::map<std::string, std::map<int, double>> rate, copy_mean, copy_min;
  for (int np : {1, 2, 4, 8}) {
    if (np > cores) break;
    const ormela_test::RunResult r = ormela_test::run_command(launch(self, np, side, steps), 7200);
    std::printf("%s", r.output.c_str());
    if (r.status != 0) {
      std::printf("run with %d processes failed (status %d)\n", np, r.status);
      return 1;
    }
    for (const auto& [name, v] : rates_of(r.output)) rate[name][np] = v;
    if (np == 1) continue;
    const int share = static_cast<int>(std::lround(side / std::cbrt(static_cast<double>(np))));
    std::vector<ormela_test::RunResult> copies(static_cast<std::size_t>(np));
    std::vector<std::thread> threads;
    for (int k = 0; k < np; ++k) {
      const std::string dir = "bench_timeloop_copy_" + std::to_string(k);
      std::filesystem::create_directories(dir);
      threads.emplace_back([&copies, k, dir, &self, share, steps] {
        copies[static_cast<std::size_t>(k)] = ormela_test::run_command_in(dir, launch(self, 1, share, steps), 7200);
      });
    }
    for (std::thread& t : threads) t.join();
    std::map<std::string, std::vector<double>> by_scheme;
    for (int k = 0; k < np; ++k) {
      const ormela_test::RunResult& c = copies[static_cast<std::size_t>(k)];
      std::filesystem::remove_all("bench_timeloop_copy_" + std::to_string(k));
      if (c.status != 0) {
        std::printf("copy %d of %d (%d a side) failed (status %d)\n%s", k, np, share, c.status, c.output.c_str());
        return 1;
      }
      for (const auto& [name, v] : rates_of(c.output)) by_scheme[name].push_back(v);
    }
    for (const auto& [name, v] : by_scheme) {
      double sum = 0;
      for (double x : v) sum += x;
      copy_mean[name][np] = sum / static_cast<double>(v.size());
      copy_min[name][np] = *std::min_element(v.begin(), v.end());
      std::printf("COPIES %s %d: %d copies of %d a side, updates/s per core: mean %.4e, slowest %.4e, fastest %.4e\n",
                  name.c_str(), np, np, share, copy_mean[name][np], copy_min[name][np],
                  *std::max_element(v.begin(), v.end()));
    }
  }
  std::printf("\n%-12s %6s %20s %11s %18s %18s\n", "scheme", "cores", "updates/s per core", "efficiency",
              "machine (copies)", "over slowest copy");
  for (const auto& [name, by] : rate)
    for (const auto& [p, v] : by) {
      const double one = by.begin()->second;
      std::printf("%-12s %6d %20.4e %10.1f%%", name.c_str(), p, v, 100.0 * v / one);
      if (p > 1 && copy_mean[name].count(p))
        std::printf(" %17.1f%% %17.1f%%", 100.0 * copy_mean[name][p] / one, 100.0 * v / copy_min[name][p]);
      std::printf("\n");
    }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "sweep") {
    const int side = argc > 2 ? std::atoi(argv[2]) : 100, steps = argc > 3 ? std::atoi(argv[3]) : 5;
    return sweep(side, steps);
  }
  const bool alone = argc > 1 && std::string(argv[1]) == "alone";
  const int first = alone ? 2 : 1;
  const int side = argc > first ? std::atoi(argv[first]) : 100, steps = argc > first + 1 ? std::atoi(argv[first + 1]) : 5;
  run::start_mpi(argc, argv);
  bind_to_listed_core();
  measure(side, steps, alone);
  MPI_Finalize();
  return 0;
}
