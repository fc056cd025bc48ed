// Start-up phases on generated meshes: global counts, shape pass, partition, distributed
// reading, local face neighbours, geometry, boundary faces, the stencil selection, the halo
// set-up (lists, geometry and centres, buffers and schedule), the stencil localisation and
// local node numbering, timed on hexahedral and tetrahedral meshes of about 10^5 and 10^6
// cells, with central-only stencils and with the WENO stencils (ees 0) of orders 1 and 2. Prints the seconds of every
// phase (the slowest process), the time per cell, and how the time per cell grows from the
// smaller mesh to the larger one. Every mesh runs the whole sequence three times and each phase
// reports its best time, so that a busy machine disturbs the figures less. Run under mpirun with
// any number of processes; the argument "small" runs the smaller meshes only.
#include <mpi.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "connectivity/facematch.hpp"
#include "connectivity/globalnum.hpp"
#include "connectivity/halo_candidates.hpp"
#include "connectivity/neighbours.hpp"
#include "connectivity/replicated.hpp"
#include "connectivity/shape_count.hpp"
#include "connectivity/sizes.hpp"
#include "shapes/shapes.hpp"
#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "driver/memory.hpp"
#include "driver/runlog.hpp"
#include "geometry/cells.hpp"
#include "mesh/boundary.hpp"
#include "mesh/mesh_counts.hpp"
#include "mesh/nodes_local.hpp"
#include "mesh/partition.hpp"
#include "mesh/periodic.hpp"
#include "mesh/read_input.hpp"
#include "parallel/communications.hpp"
#include "reconstruction/stencils/selection.hpp"
#include "run/setup.hpp"
#include "support/meshbuilder.hpp"

namespace {

using namespace declaration;

struct Phase {
  const char* name;
  std::function<void()> run;
};

// Seconds of every phase (maximum over the processes).
std::vector<double> run_phases(const std::vector<Phase>& phases) {
  std::vector<double> seconds;
  for (const Phase& p : phases) {
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    p.run();
    double t = MPI_Wtime() - t0;
    MPI_Allreduce(MPI_IN_PLACE, &t, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    seconds.push_back(t);
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &mpiinfo::provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &mpiinfo::n);
  MPI_Comm_size(MPI_COMM_WORLD, &mpiinfo::isize);
  const int n = mpiinfo::n;
  const bool small_only = argc > 1 && std::strcmp(argv[1], "small") == 0;

  settings.cases.dimensiona = 3;
  settings.boundary.binio = 1;
  settings.boundary.scaler = 1.0;
  settings.boundary.iboundary = 0;
  settings.boundary.emetis = 6;
  // Euler at third order: one value per face point, nine points on a quadrilateral face.
  settings.cases.dims = 3;
  settings.cases.itestcase = 3;
  settings.cases.nof_variables = 5;
  qp_quad_n = 9;
  qp_triangle_n = 6;

  // Scratch folder made by process 0, used by all.
  char dir[256] = "/tmp/ormela-bench-XXXXXX";
  if (n == 0 && !mkdtemp(dir)) {
    std::perror("mkdtemp");
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  MPI_Bcast(dir, sizeof dir, MPI_CHAR, 0, MPI_COMM_WORLD);
  const auto home = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  memory::timing();

  struct MeshCase {
    const char* name;
    ormela_test::MeshShape shape;
    int blocks_small, blocks_large;  // blocks per direction
    bool periodic = false;           // periodic in x (replicated neighbour lists)
    int order = 2;                   // reconstruction order of the stencils
    bool weno = true;                // WENO stencils (ees 0), else the central stencil only
  };
  using ormela_test::MeshShape;
  const std::vector<MeshCase> cases = {
      {"hexahedra, central only, order 2", MeshShape::hexahedron, 46, 100, false, 2, false},
      {"hexahedra, WENO order 1", MeshShape::hexahedron, 46, 100, false, 1, true},
      {"hexahedra, WENO order 2", MeshShape::hexahedron, 46, 100, false, 2, true},
      {"tetrahedra, central only, order 2", MeshShape::tetrahedron, 26, 55, false, 2, false},
      {"tetrahedra, WENO order 1", MeshShape::tetrahedron, 26, 55, false, 1, true},
      {"tetrahedra, WENO order 2", MeshShape::tetrahedron, 26, 55, false, 2, true},
      {"hexahedra periodic x, WENO order 2", MeshShape::hexahedron, 46, 100, true, 2, true}};
  settings.weno.ees = 0;
  settings.weno.extf = 2.0;
  const std::vector<Phase> phases = {
      {"counts", [&] { io::open_arbitrary(n, imaxe, imaxn, imaxb); }},
      {"shapes", [&] {
         ieshape.assign(imaxe, 0);
         library::find_shape(n, imaxe, ieshape);
       }},
      {"partition", [&] {
         memory::xmpiallocate();
         partition::partitioner6(n, imaxe, imaxn, xmpie, ieshape);
         xmpielrank = memory::count_own_cells(n);
       }},
      {"read cells+nodes", [&] {
         memory::elallocation();
         io::read_input(n);
         library::determine_size(n);
       }},
      {"neighbours", [&] { library::neighbourss(n); }},
      {"geometry", [&] { transform::geometry_startup(n); }},
      {"boundary faces", [&] { boundary::read_bound(n); }},
      {"periodic pairing", [&] {
#pragma omp parallel
         boundary::apply_boundary();
       }},
      {"global numbering", [&] {
         library::xmpilocal();
         library::count_walls();
       }},
      {"lists before match", [&] {
         if (settings.boundary.lowmem == 1) library::globalist();
         else library::globalistx();
       }},
      {"face matching", [&] { library::cons(); }},
      {"lists after match", [&] {
         if (settings.boundary.lowmem == 1) library::globalist2();
         else library::globalistx2();
       }},
      {"stencils", [&] { library::stencil_phase(n); }},
      {"halo lists", [&] {
         const auto& t = ilocalstencil;
         communications::estabexhange(communications::StencilTableView{t.data.data(), t.slots, t.positions});
         communications::renumber_neighbours();
         communications::check_face_lists();
         memory::deallocatempi1();
       }},
      {"halo geometry", [&] {
         run::prepare_localisation();
         run::exchange_halo_coordinates();
         run::allocate_halo_solution_buffers();
         run::exchange_shared_face_nodes();
       }},
      {"localisation", [&] {
         run::prestore_reconstruction();
         run::release_reconstruction_setup();
       }},
      {"halo schedule", [&] {
         step.allocate(xmpielrank);
         u_c.allocate(xmpielrank, 1, settings.cases.nof_variables);
         memory::interior_boundary_lists();
         local::exch_cords_opt();
         memory::local_reconallocation4();
         communications::exchange_higher_pre();
       }},
      {"local nodes", [&] { io::fix_nodes_local(); }},
  };

  if (n == 0) std::printf("processes: %d\n", mpiinfo::isize);
  for (const MeshCase& mc : cases) {
    std::map<int, std::vector<double>> per_cell;  // cells -> seconds per cell of every phase
    int sizes[2] = {mc.blocks_small, mc.blocks_large};
    for (int s = 0; s < (small_only ? 1 : 2); ++s) {
      if (n == 0) {
        ormela_test::MeshSpec spec;
        spec.shape = mc.shape;
        spec.nx = spec.ny = spec.nz = sizes[s];
        spec.zone_types = {4, 5, 3, 3, 3, 3};
        spec.periodic = {mc.periodic, false, false};
        for (const char* f : {"GRID.vrt", "GRID.cel", "GRID.bnd", "history.txt"}) std::filesystem::remove(f);
        const auto mesh = ormela_test::build_mesh(spec);
        ormela_test::write_grid_files(mesh);
      }
      settings.boundary.iboundary = settings.boundary.iperiodicity = settings.boundary.lowmem =
          mc.periodic ? 1 : 0;
      settings.spatial.iorder = mc.order;
      settings.weno.typesten = mc.weno ? 7 : 1;
      settings.weno.iextend = mc.weno ? 12 : 2;
      MPI_Barrier(MPI_COMM_WORLD);
      auto seconds = run_phases(phases);
      for (int repeat = 1; repeat < 3; ++repeat) {
        const auto again = run_phases(phases);
        for (std::size_t p = 0; p < seconds.size(); ++p) seconds[p] = std::min(seconds[p], again[p]);
      }
      std::vector<double>& pc = per_cell[imaxe];
      double total = 0;
      if (n == 0)
        std::printf("\n%s, %d cells, %d nodes, %d boundary faces, candidate pool %d\n", mc.name, imaxe, imaxn,
                    imaxb, iselemt);
      for (std::size_t p = 0; p < phases.size(); ++p) {
        pc.push_back(seconds[p] / imaxe);
        total += seconds[p];
        if (n == 0)
          std::printf("  %-18s %9.4f s  %8.3f us/cell\n", phases[p].name, seconds[p], 1e6 * seconds[p] / imaxe);
      }
      pc.push_back(total / imaxe);
      if (n == 0) std::printf("  %-18s %9.4f s  %8.3f us/cell\n", "total", total, 1e6 * total / imaxe);
    }
    if (n == 0 && per_cell.size() == 2) {
      const auto& a = per_cell.begin()->second;
      const auto& b = per_cell.rbegin()->second;
      std::printf("  growth of the time per cell, %d -> %d cells:\n", per_cell.begin()->first, per_cell.rbegin()->first);
      for (std::size_t p = 0; p <= phases.size(); ++p)
        std::printf("    %-18s x%.2f\n", p < phases.size() ? phases[p].name : "total", b[p] / a[p]);
    }
  }
  std::filesystem::current_path(home);
  MPI_Barrier(MPI_COMM_WORLD);
  if (n == 0) std::filesystem::remove_all(dir);
  MPI_Finalize();
  return 0;
}
