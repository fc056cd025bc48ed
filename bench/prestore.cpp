// The per-cell pre-storage, three measurements:
//   - the bytes per cell of the pre-stored data (basis integrals, pseudo-inverses, indicator
//     matrices) at 3-D orders 1 to 4 and 2-D orders 1 to 6, with and without WENO's stencils;
//   - the time per stencil from order 2 to order 6 on perturbed hexahedra, against the growth
//     allowed (1.5 times the cube of the growth of the number of basis functions); the stencils
//     are the nearest cells by centre (these two run on one process only);
//   - the pre-storage of the start-up at order 1 as the program runs it (after reading, stencils,
//     halo and localisation set-up), on hexahedra and tetrahedra of about 10^5 and 10^6 cells,
//     one thread per process: the phase's time per cell, split into the localisation and the
//     pre-storage proper by timing both per cell in a second pass, their growth from the smaller
//     mesh to the larger one, and the heap memory its allocation takes per cell against the bytes
//     per cell of what it stores (with the growth of the resident set over the phase, which
//     stays lower where the allocator reuses pages that earlier phases freed).
// Run under mpirun with 1 and with 4 processes; the argument "small" runs the smaller meshes
// only.
#include <mpi.h>
#include <omp.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "connectivity/sizes.hpp"
#include "driver/declaration.hpp"
#include "driver/prestore_storage.hpp"
#include "reconstruction/basis/basis.hpp"
#include "reconstruction/prestore/prestore_cell.hpp"
#include "reconstruction/prestore/stencil_fixture.hpp"
#include "reconstruction/stencils/localise.hpp"
#include "run/setup.hpp"
#include "support/setup_chain.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace ormela_test;

// Bytes per cell of what the pre-storage allocates for a run of this order and dimension.
double bytes_per_cell(int dims, int order, bool weno) {
  using namespace declaration;
  settings.cases.dimensiona = dims, settings.spatial.iorder = order, settings.weno.extf = 2.0;
  settings.weno.iextend = 1, settings.weno.ees = 0, settings.spatial.iweno = weno ? 1 : 0;
  settings.weno.typesten = weno ? (dims == 3 ? 7 : 5) : 1;
  xmpielrank = 1000;
  ElementRecord every;
  every.n_stencils = settings.weno.typesten;  // hexahedra: a stencil in every slot
  ielem.assign(1000, every);
  library::determine_size(0);
  prestore::allocate_prestore(0);
  const double b = static_cast<double>(prestored.bytes() + integ_basis.bytes()) / xmpielrank;
  prestored.release(), integ_basis.release();
  return b;
}

// Resident memory of this process in bytes.
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Heap bytes in use (arena and mapped blocks): what the phase keeps allocated, whether or not
// the allocator found the pages already resident.
double heap_bytes() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks) + static_cast<double>(m.hblkhd);
}

double sum_all(double v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return v;
}
double max_all(double v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return v;
}

// Seconds per cell (per process: the slowest process's time over the mean cells per process).
struct StartupFigures {
  double phase = 0, localisation = 0, prestore = 0;
  double stored_bytes = 0, heap = 0, resident = 0;  // per cell
};

// The start-up chain at order 1 on the GRID files of the current folder, up to and including
// the pre-storage phase, then the second, split pass.
StartupFigures prestore_at_startup() {
  using namespace declaration;
  const int n = mpiinfo::n;
  ormela_test::euler_settings(3);
  settings.spatial.iorder = 1, settings.spatial.poly = 1, settings.spatial.igqrules = 1;
  settings.weno.extf = 2.0, settings.weno.iextend = 2, settings.weno.typesten = 1;
  settings.weno.ees = 0, settings.weno.icompact = 0, settings.spatial.iweno = 0;
  qp_quad_n = qp_triangle_n = qp_line_n = 1;
  ormela_test::start_clock();
  ormela_test::read_grid();
  run::allocate_thread_workspaces();
  run::find_face_neighbours();
  run::compute_cell_geometry();
  ormela_test::connect_faces();
  run::compute_face_frames();
  run::select_stencils();
  run::build_halo_lists();
  run::prepare_localisation();
  run::exchange_halo_coordinates();
  run::allocate_halo_solution_buffers();
  run::exchange_shared_face_nodes();
  run::mark_wall_cells();

  StartupFigures f;
  const double per_process = static_cast<double>(imaxe) / mpiinfo::isize;
  MPI_Barrier(MPI_COMM_WORLD);
  const double rss0 = resident_bytes(), heap0 = heap_bytes();
  // The phase twice (the best time; the memory figures of the first).
  f.phase = 1e300;
  for (int pass = 0; pass < 2; ++pass) {
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    run::prepare_prestorage();
    const double heap1 = heap_bytes();
    run::prestore_reconstruction();
    f.phase = std::min(f.phase, max_all(MPI_Wtime() - t0) / per_process);
    if (pass == 0) {
      f.resident = sum_all(resident_bytes() - rss0) / imaxe;
      f.heap = sum_all(heap1 - heap0) / imaxe;
      f.stored_bytes = sum_all(static_cast<double>(prestored.bytes() + integ_basis.bytes())) / imaxe;
    }
  }

  // Again, cell after cell, each step timed on its own; the best of two passes.
  double best_l = 1e300, best_p = 1e300;
  for (int pass = 0; pass < 2; ++pass) {
    double tl = 0, tp = 0;
    prestore::PrestoreTally tally;
    for (int i = 0; i < xmpielrank; ++i) {
      const auto a = std::chrono::steady_clock::now();
      const std::string err = local::localise_cell(n, i);
      const auto b = std::chrono::steady_clock::now();
      if (err.empty()) prestore::prestore_localised(n, i, tally);
      const auto c = std::chrono::steady_clock::now();
      tl += std::chrono::duration<double>(b - a).count();
      tp += std::chrono::duration<double>(c - b).count();
    }
    best_l = std::min(best_l, max_all(tl)), best_p = std::min(best_p, max_all(tp));
  }
  f.localisation = best_l / per_process, f.prestore = best_p / per_process;
  run::release_reconstruction_setup();
  prestored.release(), integ_basis.release();
  return f;
}

void startup_cases(bool small_only) {
  ormela_test::TempDir scratch(true);
  struct MeshCase {
    const char* name;
    ormela_test::MeshShape shape;
    int blocks_small, blocks_large;  // blocks per direction
  };
  const MeshCase cases[] = {{"hexahedra", ormela_test::MeshShape::hexahedron, 46, 100},
                            {"tetrahedra", ormela_test::MeshShape::tetrahedron, 26, 55}};
  const bool root = mpiinfo::n == 0;
  if (root)
    std::printf("\npre-storage of the start-up at order 1, %d processes x 1 thread (us per cell per process):\n",
                mpiinfo::isize);
  for (const MeshCase& mc : cases) {
    StartupFigures fig[2];
    int cells[2] = {0, 0};
    for (int s = 0; s < (small_only ? 1 : 2); ++s) {
      ormela_test::MeshSpec spec;
      spec.shape = mc.shape;
      spec.nx = spec.ny = spec.nz = s == 0 ? mc.blocks_small : mc.blocks_large;
      spec.zone_types = {4, 5, 3, 3, 3, 3};
      ormela_test::write_grid(spec);
      fig[s] = prestore_at_startup();
      cells[s] = declaration::imaxe;
      const StartupFigures& f = fig[s];
      if (root)
        std::printf("  %-10s %8d cells: phase %7.2f = localisation %7.2f + pre-storage %7.2f (+ rest %5.2f); "
                    "stored %4.0f B/cell, heap in use +%4.0f B/cell (x%.2f), resident +%4.0f B/cell\n",
                    mc.name, cells[s], 1e6 * f.phase, 1e6 * f.localisation, 1e6 * f.prestore,
                    1e6 * (f.phase - f.localisation - f.prestore), f.stored_bytes, f.heap,
                    f.heap / f.stored_bytes, f.resident);
    }
    if (root && !small_only)
      std::printf("  %-10s growth of the time per cell %d -> %d cells: phase x%.2f, localisation x%.2f, "
                  "pre-storage x%.2f (allowed x1.5)\n",
                  mc.name, cells[0], cells[1], fig[1].phase / fig[0].phase, fig[1].localisation / fig[0].localisation,
                  fig[1].prestore / fig[0].prestore);
  }
}

}  // namespace

int main(int argc, char** argv) {
  run::start_mpi(argc, argv);
  const bool small_only = argc > 1 && std::strcmp(argv[1], "small") == 0;
  // One thread, BLAS included (in the start-up's region BLAS runs on each calling thread alone).
  omp_set_num_threads(1);
  if (mpiinfo::isize == 1) {
    const declaration::Settings saved = declaration::settings;
    std::printf("pre-stored bytes per cell (central stencil only / with WENO stencils):\n");
    for (int dims : {3, 2})
      for (int p = 1; p <= (dims == 3 ? 4 : 6); ++p)
        std::printf("  %d-D order %d: %10.0f / %10.0f\n", dims, p, bytes_per_cell(dims, p, false), bytes_per_cell(dims, p, true));
    declaration::settings = saved;

    MeshSpec spec;
    spec.shape = MeshShape::hexahedron, spec.nx = spec.ny = spec.nz = 9, spec.perturbation = 0.25;
    const BuiltMesh mesh = build_mesh(spec);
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
    declaration::settings = saved;
  }
  startup_cases(small_only);
  MPI_Finalize();
  return 0;
}
