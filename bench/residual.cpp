// Residual assembly of a 3-D Euler run on hexahedral box meshes (25^3 = 15,625 cells, about
// the size of the forward-step case, and 100^3 = 10^6 cells): the face loop (HLLC at the four
// points of every face, one flux per face point), the per-cell sum of the face rows, and the
// whole convective residual. Face values are a smooth non-uniform state set directly (no
// reconstruction). Prints, per mesh, the seconds of each part (slowest process, best of the
// repetitions), the nanoseconds per face point of the face loop and of the per-cell sum, and
// residual evaluations x cells per second per core. Run under mpirun (1 and 4 processes); the
// argument "small" runs the smaller mesh only.
#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "solver/flux_fixture.hpp"

namespace {

using namespace flux_test;
constexpr int kRepeats = 20;

double time_call(const std::function<void(library::RegionErrors&)>& fn) {
  double best = 1e300;
  library::RegionErrors errors(omp_get_max_threads());
#pragma omp parallel
  for (int r = 0; r < kRepeats; ++r) {
    double t0 = 0;
#pragma omp master
    {
      MPI_Barrier(MPI_COMM_WORLD);
      t0 = MPI_Wtime();
    }
#pragma omp barrier
    fn(errors);
#pragma omp barrier
#pragma omp master
    {
      double t = MPI_Wtime() - t0;
      MPI_Allreduce(MPI_IN_PLACE, &t, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
      best = std::min(best, t);
    }
  }
  errors.raise();
  return best;
}

void run(int n_side) {
  configure(3, 3, true);
  settings.spatial.iriemann = 1;
  ormela_test::MeshSpec s;
  s.shape = ormela_test::MeshShape::hexahedron;
  s.nx = s.ny = s.nz = n_side;
  s.periodic = {true, true, true};
  const std::string folder = "bench_residual_" + std::to_string(n_side);
  if (mpiinfo::n == 0) std::filesystem::create_directories(folder);
  MPI_Barrier(MPI_COMM_WORLD);
  std::filesystem::current_path(folder);
  write_mesh(ormela_test::build_mesh(s));
  start_up(1);
  set_face_values([](const Vec& x, double* v, double*) {
    conserved(3, 1.0 + 0.1 * std::sin(6.0 * x[0]), {0.5, 0.1 * std::cos(5.0 * x[1]), 0.2}, 0.7 + 0.05 * std::sin(4.0 * x[2]), v);
  });
#pragma omp parallel
  communications::exhboundhigher();
  const fluxes::FluxModel m = fluxes::flux_model(settings);
  long long points = 0;
  for (int k = 0; k < face_list.size(); ++k) points += face_list.points[k];
  long long all_points = points, cells = xmpielrank;
  MPI_Allreduce(MPI_IN_PLACE, &all_points, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &cells, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
  const double t_rows = time_call([&](library::RegionErrors& e) { fluxes::convective_rows(m, 0, face_list.size(), e); });
  std::vector<int> all(static_cast<std::size_t>(xmpielrank));
  for (int i = 0; i < xmpielrank; ++i) all[static_cast<std::size_t>(i)] = i;
  const double t_sum = time_call([&](library::RegionErrors&) { fluxes::sum_cells(all, m.nv, 0, 1.0, true, false); });
  const double t_all = time_call([&](library::RegionErrors& e) { fluxes::calculate_fluxeshi_convective(mpiinfo::n, m, e); });
  const int cores = mpiinfo::isize * omp_get_max_threads();
  if (mpiinfo::n == 0) {
    std::printf("%lld cells, %lld face points evaluated, %d processes x %d threads\n", cells, all_points,
                mpiinfo::isize, omp_get_max_threads());
    std::printf("  face loop   %.3e s  %.1f ns per face point (per core: %.1f)\n", t_rows, 1e9 * t_rows / all_points,
                1e9 * t_rows * cores / all_points);
    std::printf("  cell sum    %.3e s  %.1f ns per face point (per core: %.1f)\n", t_sum, 1e9 * t_sum / all_points,
                1e9 * t_sum * cores / all_points);
    std::printf("  residual    %.3e s  %.3e evaluations x cells per second per core\n", t_all,
                static_cast<double>(cells) / t_all / cores);
  }
  reset();
  std::filesystem::current_path("..");
}

}  // namespace

int main(int argc, char** argv) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &mpiinfo::n);
  MPI_Comm_size(MPI_COMM_WORLD, &mpiinfo::isize);
  const bool small = argc > 1 && std::strcmp(argv[1], "small") == 0;
  run(25);
  if (!small) run(100);
  MPI_Finalize();
  return 0;
}
