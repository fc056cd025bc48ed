// The per-cell pre-storage on generated meshes: the bytes per cell of the pre-stored data
// (basis integrals, pseudo-inverses, indicator matrices) at 3-D orders 1 to 4 and 2-D orders 1
// to 6, with and without WENO's stencils; and the time per stencil from order 2 to order 6 on
// perturbed hexahedra, against the growth allowed (1.5 times the cube of the growth of the
// number of basis functions). Single process; the stencils are the nearest cells by centre.
#include <mpi.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "connectivity/sizes.hpp"
#include "driver/declaration.hpp"
#include "driver/prestore_storage.hpp"
#include "reconstruction/basis/basis.hpp"
#include "reconstruction/prestore/prestore_cell.hpp"
#include "reconstruction/prestore/stencil_fixture.hpp"

namespace {

using namespace ormela_test;

// Bytes per cell of what the pre-storage allocates for a run of this order and dimension.
double bytes_per_cell(int dims, int order, bool weno) {
  using namespace declaration;
  settings.cases.dimensiona = dims, settings.spatial.iorder = order, settings.weno.extf = 2.0;
  settings.weno.iextend = 1, settings.weno.ees = 0, settings.spatial.iweno = weno ? 1 : 0;
  settings.weno.typesten = weno ? (dims == 3 ? 7 : 5) : 1;
  xmpielrank = 1000;
  ielem.assign(1000, ElementRecord{});
  library::determine_size(0);
  prestore::allocate_prestore(0);
  const double b = static_cast<double>(prestored.bytes() + integ_basis.bytes()) / xmpielrank;
  prestored.release(), integ_basis.release();
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  const declaration::Settings saved = declaration::settings;
  std::printf("pre-stored bytes per cell (central stencil only / with WENO stencils):\n");
  for (int dims : {3, 2})
    for (int p = 1; p <= (dims == 3 ? 4 : 6); ++p)
      std::printf("  %d-D order %d: %10.0f / %10.0f\n", dims, p, bytes_per_cell(dims, p, false), bytes_per_cell(dims, p, true));
  declaration::settings = saved;

  MeshSpec spec;
  spec.shape = MeshShape::hexahedron, spec.nx = spec.ny = spec.nz = 9, spec.perturbation = 0.25;
  const BuiltMesh mesh = build_mesh(spec);
  // One thread, BLAS included (in the start-up's region BLAS runs on each calling thread alone).
  omp_set_num_threads(1);
  std::printf("time per central stencil, perturbed hexahedra, one thread:\n");
  double t2 = 0;
  for (int p = 2; p <= 6; ++p) {
    const int dof = basis::n_basis3(p), size = 2 * (dof + 1);
    std::vector<LocalStencil> stencils;
    for (int c = 300; c < 300 + 24; ++c) stencils.push_back(local_stencil(mesh, c, size));
    PrestoreRun run(3, 1, p, 1, static_cast<int>(stencils.size()), size, 1);
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t c = 0; c < stencils.size(); ++c) {
      prestore::CellStencils cs = cell_stencils(stencils[c]);
      prestore::prestore_reconstruction(0, static_cast<int>(c), cs);
    }
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / stencils.size();
    if (p == 2) t2 = t;
    const double allowed = 1.5 * std::pow(static_cast<double>(dof) / 9.0, 3);
    std::printf("  order %d (%3d functions, %3d members): %10.1f us  growth x%8.1f  (allowed x%8.1f)%s\n", p, dof,
                size, 1e6 * t, t / t2, allowed, t / t2 <= allowed ? "" : "  EXCEEDED");
  }
  MPI_Finalize();
  return 0;
}
