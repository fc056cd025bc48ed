// One step of the implicit steady scheme (rungekutta 10, stored blocks, sixteen Jacobi sweeps)
// on a box of hexahedra or tetrahedra, first order with the Rusanov flux, far field all round,
// from a stream with a smooth disturbance: the seconds per cell of the step and of its parts,
// the residual evaluation, the block Jacobians, the relaxation's sweeps with their exchanges of
// the increments, and of those sixteen exchanges alone (the slowest process of each).
//
//   bench_implicit [hexahedron|tetrahedron [n [steps]]]   under mpirun, one thread per process:
//       an n x n x n box (hexahedra: n^3 cells; tetrahedra: 6 n^3), `steps` steps (default 5)
//       after one untimed step; prints "IMPLICIT <shape> <cells> <processes> <step> <residual>
//       <jacobians> <sweeps> <exchanges> <per cell>" with the times in seconds per step.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "advance/schemes.hpp"
#include "advance/timestep.hpp"
#include "advance/validation_fixture.hpp"
#include "parallel/communications.hpp"
#include "solver/implicit.hpp"
#include "solver/residual.hpp"

namespace {

using namespace validation;

void stream(const ormela_test::MeshCell& cell, double* u) {
  const auto x = vertex_centre(cell);
  const double w = 0.05 * std::sin(2.0 * M_PI * x[0]) * std::cos(2.0 * M_PI * x[1]);
  conserved(3, 1.0 + w, {0.5, 0.1 * w, 0.0}, 0.7142857142857143 * (1.0 + 1.4 * w), u);
}

}  // namespace

int main(int argc, char** argv) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &mpiinfo::n);
  MPI_Comm_size(MPI_COMM_WORLD, &mpiinfo::isize);
  const std::string shape = argc > 1 ? argv[1] : "hexahedron";
  const int n = argc > 2 ? std::atoi(argv[2]) : 46;
  const int steps = argc > 3 ? std::atoi(argv[3]) : 5;
  const std::string folder = "bench_implicit_" + shape + "_" + std::to_string(n) + "_" + std::to_string(mpiinfo::isize);
  if (mpiinfo::n == 0) std::filesystem::create_directories(folder);
  MPI_Barrier(MPI_COMM_WORLD);
  std::filesystem::current_path(folder);
  MeshSpec spec;
  spec.shape = shape == "tetrahedron" ? MeshShape::tetrahedron : MeshShape::hexahedron;
  spec.nx = spec.ny = spec.nz = n;
  spec.zone_types = {9, 9, 9, 9, 9, 9};
  const Lines lines = {{5, "3 0 0"},           {18, "1.0 0.5 0.0 0.0 0.7142857142857143"},
                       {30, "1 2 1 1 1"},      {36, "10 10.0 0.001 20 1.0e-12"},
                       {48, "1.0e9 100000 3600.0"}};
  set_up(lines, spec, 1);
  set_state(stream);
  const int rank = mpiinfo::n;
  const advance::StepProcedures p = advance::run_procedures();
  // times[0] step, [1] residual, [2] Jacobians, [3] relaxation (its own Jacobians included),
  // [4] sixteen exchanges of the increments.
  double times[5] = {0, 0, 0, 0, 0};
  for (int s = 0; s <= steps; ++s) {
    double t[6];
    MPI_Barrier(MPI_COMM_WORLD);
    t[0] = MPI_Wtime();
    p.time_step(rank);
    p.scheme(rank, advance::Step{0.0, dt, s, s == 0});
    MPI_Barrier(MPI_COMM_WORLD);
    t[1] = MPI_Wtime();
    advance::stage_residual(rank, advance::Stage{});
    t[2] = MPI_Wtime();
    implicit_fluxes::calculate_jacobian(rank);
    t[3] = MPI_Wtime();
    implicit_time::relaxation(rank);
    t[4] = MPI_Wtime();
    for (int k = 0; k < 16; ++k) communications::exhboundhigher2(rank);
    MPI_Barrier(MPI_COMM_WORLD);
    t[5] = MPI_Wtime();
    if (s == 0) continue;
    times[0] += t[1] - t[0];
    times[1] += t[2] - t[1];
    times[2] += t[3] - t[2];
    times[3] += t[4] - t[3];
    times[4] += t[5] - t[4];
  }
  MPI_Allreduce(MPI_IN_PLACE, times, 5, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  for (double& x : times) x /= steps;
  const double sweeps = std::max(0.0, times[3] - times[2]);
  if (rank == 0)
    std::printf("IMPLICIT %s %d %d %.4e %.4e %.4e %.4e %.4e %.4e\n", shape.c_str(), imaxe, mpiinfo::isize, times[0],
                times[1], times[2], sweeps, times[4], times[0] / imaxe);
  std::filesystem::current_path("..");
  MPI_Finalize();
  return 0;
}
