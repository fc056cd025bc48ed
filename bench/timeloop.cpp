// Time stepping of a 3-D Euler run on a periodic box of hexahedra (100^3 = 10^6 cells by
// default): the steps of the time loop (CFL step, its minimum over the processes, one SSP-RK3
// step with the stage residual of the program), no output, with first-order and MUSCL
// reconstruction. Prints, per scheme, the seconds per step (slowest process) and the cell-stage
// updates per second per core (one thread per process).
//
//   bench_timeloop [side [steps]]            under mpirun: one process count
//   bench_timeloop sweep [side [steps]]      runs itself under mpirun with 1, 2, 4 and 8
//                                            processes (as many as the machine has cores) and
//                                            prints the parallel efficiency of each count
//                                            (rate per core over the rate of one process).
#include <mpi.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "advance/validation_fixture.hpp"
#include "run/setup.hpp"

namespace {

using namespace validation;

// Runs of one process count: per scheme, updates per second per core.
void measure(int side, int steps) {
  const char* names[] = {"first-order", "MUSCL"};
  const std::string folder = "bench_timeloop_" + std::to_string(side) + "_" + std::to_string(mpiinfo::isize);
  if (mpiinfo::n == 0) std::filesystem::create_directories(folder);
  MPI_Barrier(MPI_COMM_WORLD);
  std::filesystem::current_path(folder);
  MeshSpec spec;
  spec.nx = spec.ny = spec.nz = side;
  spec.periodic = {true, true, true};
  const BuiltMesh built = ormela_test::build_mesh(spec);
  for (int k = 0; k < 2; ++k) {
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
  }
  std::filesystem::current_path("..");
  MPI_Barrier(MPI_COMM_WORLD);
  if (mpiinfo::n == 0) std::filesystem::remove_all(folder);
}

// The sweep: this program under mpirun for every process count, then the efficiencies.
int sweep(const char* self, int side, int steps) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  std::map<std::string, std::map<int, double>> rate;
  for (int np : {1, 2, 4, 8}) {
    if (np > cores) break;
    const std::vector<std::string> argv = {"mpirun", "--oversubscribe", "--allow-run-as-root", "-x",
                                           "OMP_NUM_THREADS=1", "-n", std::to_string(np), self,
                                           std::to_string(side), std::to_string(steps)};
    const ormela_test::RunResult r = ormela_test::run_command(argv, 7200);
    std::printf("%s", r.output.c_str());
    if (r.status != 0) {
      std::printf("run with %d processes failed (status %d)\n", np, r.status);
      return 1;
    }
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream f(line);
      std::string tag, name;
      int p = 0;
      double v = 0;
      if (f >> tag >> name >> p >> v && tag == "RATE") rate[name][p] = v;
    }
  }
  std::printf("\n%-12s %6s %22s %11s\n", "scheme", "cores", "updates/s per core", "efficiency");
  for (const auto& [name, by] : rate)
    for (const auto& [p, v] : by)
      std::printf("%-12s %6d %22.4e %10.1f%%\n", name.c_str(), p, v, 100.0 * v / by.begin()->second);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "sweep") {
    const int side = argc > 2 ? std::atoi(argv[2]) : 100, steps = argc > 3 ? std::atoi(argv[3]) : 5;
    return sweep(argv[0], side, steps);
  }
  const int side = argc > 1 ? std::atoi(argv[1]) : 100, steps = argc > 2 ? std::atoi(argv[2]) : 5;
  run::start_mpi(argc, argv);
  measure(side, steps);
  MPI_Finalize();
  return 0;
}
