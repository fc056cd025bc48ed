// The stage residual of a third-order WENO Navier-Stokes run, for profiling the least-squares
// coefficients (those of the mean flow, of the turbulence variables and the viscous ones of the
// central stencil) under callgrind: one process, one thread, `evaluations` calls of
// advance::stage_residual after the set-up (collect them with
// --collect-atstart=no --toggle-collect='advance::stage_residual(int, advance::Stage const&)').
// The cases, on a box of n^3 hexahedra (or 6 n^3 tetrahedra) of side 1, in a smooth shear flow
// at Mach 0.5 and Reynolds 1e5 (per unit length):
//   sa      Spalart-Allmaras, walls at y = 0 and 1, periodic along x and z;
//   ns      laminar, periodic box;
//   scalar  laminar with one passive scalar formed with the mean flow, periodic box.
//
//   bench_viscous_lsq [case [shape [n [evaluations]]]]   (defaults sa hexahedra 16 3): prints
//       "<case> <shape> <cells> <evaluations per second>" (wall time of the evaluations alone).
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>

#include "advance/validation_fixture.hpp"
#include "run/setup.hpp"
#include "solver/residual.hpp"

using namespace validation;

int main(int argc, char** argv) {
  run::start_mpi(argc, argv);
  const std::string kind = argc > 1 ? argv[1] : "sa";
  const std::string shape_name = argc > 2 ? argv[2] : "hexahedra";
  const int n = argc > 3 && std::atoi(argv[3]) > 0 ? std::atoi(argv[3]) : 16;
  const int evaluations = argc > 4 ? std::max(std::atoi(argv[4]), 1) : 3;
  const bool sa = kind == "sa", scalar = kind == "scalar";
  MeshSpec box;
  box.shape = shape_name == "tetrahedra" ? MeshShape::tetrahedron : MeshShape::hexahedron;
  box.nx = box.ny = box.nz = n;
  box.periodic = {true, !sa, true};
  const Lines lines = {{8, "1 101"},
                       {11, sa ? "1 0 0" : (scalar ? "0 1 1" : "0 0 0")},
                       {18, "1.0 0.5 0.0 0.0 0.714285714285714"},
                       {24, "1.4 0.72 100000.0 1.0"},
                       {30, "3 1 3 1 1"},
                       {33, "1 0 0 100.0"},
                       {39, "1 0 1.0"},
                       {48, "1.0 100000 3600.0"}};
  const std::string folder = "bench_viscous_lsq_" + kind;
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  set_up(lines, box, 1);
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  set_state([](const ormela_test::MeshCell& c, double* u) {
    const auto p = vertex_centre(c);
    const double sx = std::sin(kTwoPi * p[0]), sy = std::sin(std::numbers::pi * p[1]), cz = std::cos(kTwoPi * p[2]);
    conserved(3, 1.0 + 0.05 * sx * cz, {0.5 * sy, 0.05 * sx, 0.05 * cz}, 0.714285714285714 * (1.0 + 0.02 * sx), u);
  });
  for (int i = 0; i < xmpielrank; ++i)
    for (int t = 0; t < declaration::u_ct.variables(); ++t)
      declaration::u_ct.val(i, 0, t) = sa ? settings.freestream.visc * settings.turb.turbinit * (1.0 + 0.1 * (i % 7))
                                          : 0.5 + 0.1 * std::sin(0.01 * i);
  const double t0 = MPI_Wtime();
#pragma omp parallel num_threads(1)
  for (int r = 0; r < evaluations; ++r) advance::stage_residual(mpiinfo::n, advance::Stage{});
  const double took = MPI_Wtime() - t0;
  std::printf("%s %s %d %.4e evaluations per second\n", kind.c_str(), shape_name.c_str(), xmpielrank,
              evaluations / took);
  std::filesystem::current_path("..");
  std::filesystem::remove_all(folder);
  MPI_Finalize();
  return 0;
}
