// One step of the implicit steady scheme (rungekutta 10, first order with the Rusanov flux, far
// field all round, from a stream with a smooth disturbance) on a box of hexahedra or
// tetrahedra, with the stored blocks (sixteen Jacobi sweeps) and with the matrix-free LU-SGS
// relaxation (one forward and one backward sweep), the two alternated `steps` times after one
// untimed step of each, the best of each kept: the seconds per step and per cell, their parts
// (the residual evaluation, the Jacobians or the matrix-free diagonal, the sweeps with their
// exchanges of the increments, and of sixteen exchanges alone; the slowest process of each),
// and the bytes per cell of the implicit arrays (increments, blocks or diagonal and face radii).
//
//   bench_implicit [hexahedron|tetrahedron [n [steps]]]   under mpirun, one thread per process:
//       an n x n x n box (hexahedra: n^3 cells; tetrahedra: 6 n^3), `steps` alternations
//       (default 3); prints per form "IMPLICIT <shape> <cells> <processes> <form> <step>
//       <residual> <jacobians> <sweeps> <exchanges> <per cell> <bytes per cell>", then "LUSGS/STORED <time
//       ratio> <memory ratio>".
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
#include "driver/memory.hpp"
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
  const int steps = argc > 3 ? std::atoi(argv[3]) : 3;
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
  // Per form (0 stored, 1 LU-SGS), the best of: [0] step, [1] residual, [2] Jacobians or
  // diagonal, [3] relaxation (its own Jacobians included), [4] sixteen exchanges of the increments.
  double best[2][5];
  for (auto& b : best) std::fill(b, b + 5, 1e300);
  double bytes[2] = {0, 0};
  for (int s = 0; s <= steps; ++s)
    for (int form : {0, 1}) {
      settings.implicit.relax = form == 0 ? 1 : 3;
      memory::impallocate();
      double cell_bytes = 0;
      for (std::size_t k : {impdu.size(), impdiag.size(), impoff.size(), impdiag_mf.size(), impoff_mf.size()})
        cell_bytes += 8.0 * static_cast<double>(k);
      MPI_Allreduce(MPI_IN_PLACE, &cell_bytes, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
      bytes[form] = cell_bytes / imaxe;
      set_state(stream);
      double t[6];
      MPI_Barrier(MPI_COMM_WORLD);
      t[0] = MPI_Wtime();
      p.time_step(rank);
      p.scheme(rank, advance::Step{0.0, dt, s, s == 0});
      MPI_Barrier(MPI_COMM_WORLD);
      t[1] = MPI_Wtime();
      advance::stage_residual(rank, advance::Stage{});
      t[2] = MPI_Wtime();
      if (form == 0) implicit_fluxes::calculate_jacobian(rank);
      else implicit_fluxes::calculate_jacobian_3d_mf(rank);
      t[3] = MPI_Wtime();
      if (form == 0) implicit_time::relaxation(rank);
      else implicit_time::relaxation_lumfree(rank);
      t[4] = MPI_Wtime();
      for (int k = 0; k < 16; ++k) communications::exhboundhigher2(rank);
      MPI_Barrier(MPI_COMM_WORLD);
      t[5] = MPI_Wtime();
      double d[5] = {t[1] - t[0], t[2] - t[1], t[3] - t[2], t[4] - t[3], t[5] - t[4]};
      MPI_Allreduce(MPI_IN_PLACE, d, 5, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
      if (s == 0) continue;
      for (int k = 0; k < 5; ++k) best[form][k] = std::min(best[form][k], d[k]);
    }
  for (int form : {0, 1}) {
    const double* b = best[form];
    const double sweeps = std::max(0.0, b[3] - b[2]);
    if (rank == 0)
      std::printf("IMPLICIT %s %d %d %s %.4e %.4e %.4e %.4e %.4e %.4e %.1f\n", shape.c_str(), imaxe,
                  mpiinfo::isize, form == 0 ? "stored" : "lusgs", b[0], b[1], b[2], sweeps, b[4], b[0] / imaxe,
                  bytes[form]);
  }
  if (rank == 0) std::printf("LUSGS/STORED %.3f %.4f\n", best[1][0] / best[0][0], bytes[1] / bytes[0]);
  std::filesystem::current_path("..");
  MPI_Finalize();
  return 0;
}
