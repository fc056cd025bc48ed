// The cost of the WENO reconstruction in the stage residual against MUSCL: residual evaluations
// per second of an Euler run on a periodic box of about 10^5 cells in a smooth flow (the
// isentropic vortex; extruded along z in 3-D), every cell WENO: hexahedra (46^3), tetrahedra
// (6 x 26^3), quadrilaterals (316^2) or triangles (2 x 224^2). The variants: MUSCL at second
// order with limiter 1 (the reference), classical WENO and CWENO at third order in conserved
// variables, and characteristic and primitive WENO at third order. The variants are set up and
// timed in turn, `passes` times over (MUSCL, then each WENO variant, then MUSCL again, ...);
// each timing is the best of `rounds` rounds of `evaluations` evaluations, and each variant
// keeps its best over the passes. The split of a clocked evaluation (the starts of the two exchanges,
// reconstruction, the end of the stencil-halo exchange, fluxes, the end of the face-value exchange;
// slowest process per phase) is printed beside it, then the ratio in processor time (best round,
// slowest process; it leaves out the time other programs hold the core, so it is steadier on a busy
// machine, but counts a process's busy waiting in the exchanges) and, with several processes, the
// least and most reconstruction time over the processes and their least and most own cells (how
// far the partition's balance, or a disturbed process, accounts for the waits at the ends).
//
//   bench_weno [shape [n [evaluations [rounds [passes [variants]]]]]]   under mpirun, one
//       thread per process; shape hexahedra, tetrahedra, quadrilaterals or triangles, n the
//       blocks per direction (0: the default), variants a comma-separated list of names (MUSCL
//       is always run): per variant "WENO <variant> <processes> <evaluations per second>" and
//       its ratio to MUSCL's time per evaluation.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "advance/validation_fixture.hpp"
#include "run/setup.hpp"
#include "solver/residual.hpp"
#include "stage_phases.hpp"
#include "support/vortex_exact.hpp"

namespace {

using namespace validation;

struct Variant {
  const char* name;
  const char* spatial;  // line 30: spatiladiscret iriemann spatialorder limiter poly
  const char* weno;     // line 33: wenocnschar ees wenoz wenocentralweight
};

constexpr Variant kVariants[] = {
    {"MUSCL-2", "2 1 2 1 1", "1 0 0 100.0"},         {"WENO-3", "3 1 3 1 1", "1 0 0 100.0"},
    {"CWENO-3", "3 1 3 1 1", "1 5 0 100.0"},         {"WENO-3-characteristic", "3 1 3 1 1", "2 0 0 100.0"},
    {"WENO-3-primitive", "3 1 3 1 1", "3 0 0 100.0"}};

struct Timing {
  double per = 0.0;               // seconds per evaluation (best round, slowest process)
  double cpu = 0.0;               // the same in processor time of the process (all its threads)
  bench::StagePhases split{};  // the phases of a clocked evaluation, slowest process per phase
  double setup = 0.0;
  // Reconstruction time of a clocked evaluation and own cells: least and most over the processes.
  std::array<double, 4> recon_spread{};
};

// Processor time of this process (not disturbed by other programs holding the core; still by their
// share of the memory bandwidth).
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

bool two_d(MeshShape s) { return s == MeshShape::quadrilateral || s == MeshShape::triangle; }

Timing measure(const Variant& v, MeshShape shape, int n, int evaluations, int rounds) {
  MeshSpec box;
  box.shape = shape;
  box.nx = box.ny = box.nz = n;
  box.length = {10.0, 10.0, 10.0};
  box.periodic = {true, true, true};
  const bool planar = two_d(shape);
  const Lines lines = {{5, planar ? "2 0 0" : "3 0 0"}, {8, "2 1"}, {18, "1.0 1.0 0.0 0.0 1.0"},
                       {30, v.spatial}, {33, v.weno}, {39, "1 0 1.0"}, {36, "3 0.5 0.001 20 1.0e-6"},
                       {48, "1.0 100000 3600.0"}};
  Timing out;
  const double t0 = MPI_Wtime();
  set_up(lines, box, 1);
  out.setup = MPI_Wtime() - t0;
  set_state([planar](const ormela_test::MeshCell& c, double* u) {
    const auto p = vertex_centre(c);
    const auto w = ormela_test::vortex_conserved(ormela_test::isentropic_vortex(p[0], p[1], 0.0));
    if (planar) {
      for (int k = 0; k < 4; ++k) u[k] = w[static_cast<std::size_t>(k)];
    } else {
      u[0] = w[0], u[1] = w[1], u[2] = w[2], u[3] = 0.0, u[4] = w[3];
    }
  });
  const int rank = mpiinfo::n;
  const int threads = static_cast<int>(workspaces.size());
  double best = 1e300, best_cpu = 1e300;
  bench::StagePhases phase{};
  const int phase_runs = std::max(3, evaluations / 4);
#pragma omp parallel num_threads(threads)
  {
    for (int r = 0; r < 2; ++r) advance::stage_residual(rank, advance::Stage{});  // warm-up
    for (int round = 0; round < rounds; ++round) {
      double start = 0.0, cpu_start = 0.0;
#pragma omp master
      {
        MPI_Barrier(MPI_COMM_WORLD);
        start = MPI_Wtime();
        cpu_start = cpu_seconds();
      }
#pragma omp barrier
      for (int r = 0; r < evaluations; ++r) advance::stage_residual(rank, advance::Stage{});
#pragma omp barrier
#pragma omp master
      {
        double took[2] = {MPI_Wtime() - start, cpu_seconds() - cpu_start};
        MPI_Allreduce(MPI_IN_PLACE, took, 2, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
        best = std::min(best, took[0] / evaluations);
        best_cpu = std::min(best_cpu, took[1] / evaluations);
      }
#pragma omp barrier
    }
    bench::clocked_phases(rank, phase_runs, phase);
  }
  {
    double mine[2] = {phase[1], static_cast<double>(xmpielrank)}, lo[2], hi[2];
    MPI_Allreduce(mine, lo, 2, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
    MPI_Allreduce(mine, hi, 2, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    out.recon_spread = {lo[0], hi[0], lo[1], hi[1]};
  }
  MPI_Allreduce(MPI_IN_PLACE, phase.data(), bench::kStagePhases, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  out.per = best;
  out.cpu = best_cpu;
  out.split = phase;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  run::start_mpi(argc, argv);
  const std::string kind = argc > 1 ? argv[1] : "hexahedra";
  const MeshShape shape = kind == "tetrahedra"       ? MeshShape::tetrahedron
                          : kind == "quadrilaterals" ? MeshShape::quadrilateral
                          : kind == "triangles"      ? MeshShape::triangle
                                                     : MeshShape::hexahedron;
  const int fallback = shape == MeshShape::hexahedron    ? 46
                       : shape == MeshShape::tetrahedron ? 26
                       : shape == MeshShape::quadrilateral ? 316
                                                           : 224;
  const int n = argc > 2 && std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : fallback;
  const int evaluations = argc > 3 ? std::atoi(argv[3]) : 10;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
  const int passes = argc > 5 ? std::max(std::atoi(argv[5]), 1) : 2;
  std::string chosen;
  if (argc > 6) chosen.append(",").append(argv[6]).append(",");
  std::vector<const Variant*> run;
  for (const Variant& v : kVariants) {
    std::string key = ",";
    key.append(v.name).append(",");
    if (run.empty() || chosen.empty() || chosen.find(key) != std::string::npos) run.push_back(&v);
  }
  const std::string folder = "bench_weno_" + kind + "_" + std::to_string(mpiinfo::isize);
  if (mpiinfo::n == 0) std::filesystem::create_directories(folder);
  MPI_Barrier(MPI_COMM_WORLD);
  std::filesystem::current_path(folder);
  std::vector<Timing> best(run.size());
  for (int pass = 0; pass < passes; ++pass)
    for (std::size_t k = 0; k < run.size(); ++k) {
      const Timing tm = measure(*run[k], shape, n, evaluations, rounds);
      const double cpu = pass == 0 ? tm.cpu : std::min(tm.cpu, best[k].cpu);
      if (pass == 0 || tm.per < best[k].per) best[k] = tm;
      best[k].cpu = cpu;
    }
  for (std::size_t k = 0; k < run.size(); ++k) {
    const Timing& tm = best[k];
    if (mpiinfo::n != 0) continue;
    double clocked = 0.0;
    for (double x : tm.split) clocked += x;
    std::printf("WENO %s %d %.4e  evaluations per second, %d %s, %.2f x MUSCL's time (set-up %.1f s);", run[k]->name,
                mpiinfo::isize, 1.0 / tm.per, imaxe, kind.c_str(), tm.per / best[0].per, tm.setup);
    for (int p = 0; p < bench::kStagePhases; ++p)
      std::printf(" %s %.1f%%", bench::kStagePhaseNames[p], 100 * tm.split[static_cast<std::size_t>(p)] / clocked);
    std::printf("; processor time %.2f x MUSCL's", tm.cpu / best[0].cpu);
    if (mpiinfo::isize > 1)
      std::printf("; recon %.1f-%.1f ms over the processes, own cells %.0f-%.0f", 1e3 * tm.recon_spread[0],
                  1e3 * tm.recon_spread[1], tm.recon_spread[2], tm.recon_spread[3]);
    std::printf("\n");
    std::fflush(stdout);
  }
  std::filesystem::current_path("..");
  MPI_Barrier(MPI_COMM_WORLD);
  if (mpiinfo::n == 0) std::filesystem::remove_all(folder);
  MPI_Finalize();
  return 0;
}
