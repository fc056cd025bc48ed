// The stage residual of a second-order 3-D Euler run as the program evaluates it (stencil-halo
// exchange, MUSCL with limiter 1 and the troubled-cell check, face-value exchange, HLLC fluxes
// and the per-cell sums) on the forward-facing step of a Mach 3 wind tunnel: the channel
// [0, 3] x [0, 1] with the step x > 0.6, y < 0.2 cut out, cubes of side 1/n one cell thick,
// inflow, outflow, walls and symmetry planes in z as users set the case. n = 80 gives 16,128
// hexahedra, n = 630 gives 1,000,188. The state is the Mach 3 stream (density 1.4, pressure
// 1, sound speed 1) ahead of a bow-shock-like front, with the normal-shock state and smooth
// waves behind it, so that the limiter and the troubled-cell check meet both smooth flow and a
// discontinuity.
//
//   bench_residual [n [evaluations]]   under mpirun, one thread per process: prints the
//                                      seconds of an evaluation (slowest process), its phases
//                                      and "RATE <n> <processes> <evaluations x cells per
//                                      second per core>"
//   bench_residual compare [small|large|both]
//                                      for n = 80 (small), 630 (large) or both: runs itself
//                                      under mpirun with 1 and 4 processes and the reference
//                                      script bench/peer_rhocentralfoam.sh on the same mesh
//                                      and process count, and prints ours over the reference
//                                      (time steps x cells per second per core; one step
//                                      of that solver is one residual evaluation).
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "advance/validation_fixture.hpp"
#include "run/setup.hpp"
#include "parallel/halo.hpp"
#include "solver/face_list.hpp"
#include "solver/residual.hpp"
#include "stage_phases.hpp"

#ifndef ORMELA_SOURCE_DIR
#define ORMELA_SOURCE_DIR "."
#endif

namespace {

using namespace validation;

// Mach 3 stream for x + 0.1 y < 0.45; behind that front the state of a normal Mach 3 shock
// (density x 3.857, pressure x 10.33, velocity / 3.857) with smooth waves.
void flow(const ormela_test::MeshCell& cell, double* u) {
  const auto x = vertex_centre(cell);
  if (x[0] + 0.1 * x[1] < 0.45) {
    conserved(3, 1.4, {3.0, 0.0, 0.0}, 1.0, u);
    return;
  }
  const double w = std::sin(4.0 * M_PI * x[1]) * std::cos(2.0 * M_PI * x[0]);
  conserved(3, 1.4 * 3.857 * (1.0 + 0.1 * w), {3.0 / 3.857, 0.2 * w, 0.0}, 10.33 * (1.0 + 0.05 * w), u);
}

int evaluations_for(int n) {
  const double cells = 2.52 * n * n;
  return std::max(10, static_cast<int>(2e7 / cells));
}

void measure(int n, int evaluations) {
  const std::string folder = "bench_residual_" + std::to_string(n) + "_" + std::to_string(mpiinfo::isize);
  if (mpiinfo::n == 0) std::filesystem::create_directories(folder);
  MPI_Barrier(MPI_COMM_WORLD);
  std::filesystem::current_path(folder);
  const Lines lines = {{5, "3 0 0"},
                       {8, "2 1"},
                       {18, "1.4 3.0 0.0 0.0 1.0"},
                       {30, "2 1 2 1 1"},  // MUSCL, HLLC, second order, limiter 1
                       {36, "3 0.5 0.001 20 1.0e-6"},
                       {48, "4.0 100000 3600.0"}};
  const double t0 = MPI_Wtime();
  set_up(lines, forward_step(n), 1);
  const double setup = MPI_Wtime() - t0;
  set_state(flow);
  t = 0.0;
  it = 0;
  const int rank = mpiinfo::n;
  const int threads = static_cast<int>(workspaces.size());
  double total = 0.0;
  // The phases of a clocked evaluation: the maxima over the processes, and this process's own.
  constexpr int kPhases = bench::kStagePhases;
  const auto& names = bench::kStagePhaseNames;
  bench::StagePhases phase{}, own{};
  const int phase_runs = std::max(3, evaluations / 4);
#pragma omp parallel num_threads(threads)
  {
    for (int r = 0; r < 2; ++r) advance::stage_residual(rank, advance::Stage{});  // warm-up
    double start = 0.0;
#pragma omp master
    {
      MPI_Barrier(MPI_COMM_WORLD);
      start = MPI_Wtime();
    }
#pragma omp barrier
    for (int r = 0; r < evaluations; ++r) advance::stage_residual(rank, advance::Stage{});
#pragma omp barrier
#pragma omp master
    total = MPI_Wtime() - start;
#pragma omp barrier
    bench::clocked_phases(rank, phase_runs, own);
  }
  MPI_Allreduce(MPI_IN_PLACE, &total, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  MPI_Allreduce(own.data(), phase.data(), kPhases, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  const int cores = mpiinfo::isize * threads;
  const double per = total / evaluations;
  const double rate = static_cast<double>(imaxe) / per / cores;
  if (mpiinfo::n == 0) {
    std::printf("forward step n = %d: %d hexahedra, %d processes x %d threads, set-up %.1f s\n", n, imaxe,
                mpiinfo::isize, threads, setup);
    double clocked = 0.0;
    for (double x : phase) clocked += x;
    std::printf("  evaluation %.4e s (%d timed); of a clocked evaluation (slowest process per phase):", per, evaluations);
    for (int k = 0; k < kPhases; ++k) std::printf(" %s %.1f%%", names[k], 100 * phase[static_cast<std::size_t>(k)] / clocked);
    std::printf("\n");
    std::printf("RATE %d %d %.6e  evaluations x cells per second per core (%.1f ns per cell)\n", n, mpiinfo::isize,
                rate, 1e9 * per * cores / imaxe);
  }
  // Load balance: every process's cells and faces and its phases. With the exchanges
  // overlapping the work that needs no remote data, a process whose partners lag waits in the
  // ends of the exchanges.
  if (mpiinfo::isize > 1) {
    const fluxes::FaceList& L = face_list;
    std::array<double, 4 + kPhases> mine = {static_cast<double>(ielem.size()), static_cast<double>(L.n_local),
                                            static_cast<double>(L.n_physical), static_cast<double>(L.n_remote)};
    std::copy(own.begin(), own.end(), mine.begin() + 4);
    std::vector<double> all(static_cast<std::size_t>(mpiinfo::isize) * mine.size());
    MPI_Gather(mine.data(), static_cast<int>(mine.size()), MPI_DOUBLE, all.data(), static_cast<int>(mine.size()),
               MPI_DOUBLE, 0, MPI_COMM_WORLD);
    if (mpiinfo::n == 0) {
      std::printf("  %7s %8s %21s", "process", "cells", "faces local/bc/remote");
      for (const char* name : names) std::printf(" %9s", name);
      std::printf("  (us per evaluation)\n");
      for (int r = 0; r < mpiinfo::isize; ++r) {
        const double* a = &all[static_cast<std::size_t>(r) * mine.size()];
        std::printf("  %7d %8.0f %7.0f/%6.0f/%6.0f", r, a[0], a[1], a[2], a[3]);
        for (int k = 0; k < kPhases; ++k) std::printf(" %9.1f", 1e6 * a[4 + k]);
        std::printf("\n");
      }
    }
  }
  std::fflush(stdout);
  std::filesystem::current_path("..");
  MPI_Barrier(MPI_COMM_WORLD);
  if (mpiinfo::n == 0) std::filesystem::remove_all(folder);
}

// The first "<tag> a b rate" line of a run's output: the rate, or 0 when there is none.
double rate_of(const std::string& output, const std::string& tag) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string t;
    long long a = 0, b = 0;
    double v = 0;
    if (f >> t >> a >> b >> v && t == tag) return v;
  }
  return 0.0;
}

int compare(const char* self, const std::string& which) {
  std::vector<int> meshes;
  if (which != "large") meshes.push_back(80);
  if (which != "small") meshes.push_back(630);
  const std::string peer = std::string(ORMELA_SOURCE_DIR) + "/bench/peer_rhocentralfoam.sh";
  struct Row {
    int n, np;
    double ours, theirs;
  };
  std::vector<Row> rows;
  for (int n : meshes)
    for (int np : {1, 4}) {
      const int evaluations = evaluations_for(n);
      const ormela_test::RunResult o = ormela_test::run_command(
          {"mpirun", "--oversubscribe", "--allow-run-as-root", "-x", "OMP_NUM_THREADS=1", "-n", std::to_string(np),
           self, std::to_string(n), std::to_string(evaluations)},
          3600);
      std::printf("%s", o.output.c_str());
      // Steps of the reference: about as many cell updates as ours, at least 20.
      const int steps = std::max(20, evaluations / 2);
      const ormela_test::RunResult p =
          ormela_test::run_command({"bash", peer, std::to_string(n), std::to_string(np), std::to_string(steps)}, 3600);
      std::printf("%s", p.output.c_str());
      std::fflush(stdout);
      if (o.status != 0 || p.status != 0) {
        std::printf("n = %d with %d processes failed (ours status %d, reference status %d)\n", n, np, o.status,
                    p.status);
        return 1;
      }
      rows.push_back({n, np, rate_of(o.output, "RATE"), rate_of(p.output, "PEER")});
    }
  std::printf("\n%6s %10s %6s %16s %16s %8s\n", "n", "cells", "cores", "ours", "rhoCentralFoam", "ratio");
  for (const Row& r : rows)
    std::printf("%6d %10d %6d %16.4e %16.4e %8.2f\n", r.n,
                static_cast<int>(std::lround(2.52 * r.n * r.n)), r.np, r.ours, r.theirs,
                r.theirs > 0 ? r.ours / r.theirs : 0.0);
  std::printf("(evaluations or time steps x cells per second per core; target ratio 2 or more)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "compare") return compare(argv[0], argc > 2 ? argv[2] : "both");
  const int n = argc > 1 ? std::atoi(argv[1]) : 80;
  if (n < 5 || n % 5 != 0) {
    std::fprintf(stderr, "bench_residual: n must be a positive multiple of 5\n");
    return 2;
  }
  const int evaluations = argc > 2 ? std::atoi(argv[2]) : evaluations_for(n);
  run::start_mpi(argc, argv);
  measure(n, std::max(1, evaluations));
  MPI_Finalize();
  return 0;
}
