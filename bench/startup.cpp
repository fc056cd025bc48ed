// Start-up phases of the main program on generated meshes, each timed as the program runs it:
// reading the mesh (counts, shapes, partition, own cells and nodes), local face neighbours,
// geometry, boundary faces, periodic pairing, face matching across processes (global numbering,
// neighbour lists, matching), face frames, the halo set-up (lists, geometry and centres, buffers
// and schedule) and local node numbering, on hexahedral and tetrahedral meshes of about 10^5
// and 10^6 cells. The stencil phase is left out: the halo lists are built for the face
// neighbours only. Prints the seconds of every phase (the slowest process), the time per cell,
// and how the time per cell grows from the smaller mesh to the larger one. Every mesh runs the
// whole sequence three times and each phase reports its best time, so that a busy machine
// disturbs the figures less. Run under mpirun with any number of processes; the argument
// "small" runs the smaller meshes only.
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "connectivity/halo_candidates.hpp"
#include "driver/declaration.hpp"
#include "run/setup.hpp"
#include "support/meshbuilder.hpp"
#include "support/setup_chain.hpp"
#include "support/tempdir.hpp"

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

// Every mesh, in a scratch folder.
void run_cases(bool small_only) {
  const int n = mpiinfo::n;
  ormela_test::TempDir scratch(true);
  ormela_test::start_clock();
  struct MeshCase {
    const char* name;
    ormela_test::MeshShape shape;
    int blocks_small, blocks_large;  // blocks per direction
    bool periodic = false;           // periodic in x (replicated neighbour lists)
  };
  const std::vector<MeshCase> cases = {{"hexahedra", ormela_test::MeshShape::hexahedron, 46, 100},
                                       {"tetrahedra", ormela_test::MeshShape::tetrahedron, 26, 55},
                                       {"hexahedra periodic x", ormela_test::MeshShape::hexahedron, 46, 100, true}};
  const std::vector<Phase> phases = {
      {"read mesh", [] { run::read_mesh(); }},
      {"neighbours", run::find_face_neighbours},
      {"geometry", run::compute_cell_geometry},
      {"boundary faces", run::read_boundary_faces},
      {"periodic pairing", run::pair_periodic_faces},
      {"face matching", [] {
         run::match_faces_across_processes();
         library::globaldea();
       }},
      {"face frames", run::compute_face_frames},
      {"halo lists", run::build_halo_lists},
      {"halo geometry", [] {
         run::exchange_halo_geometry();
         run::release_halo_setup();
       }},
      {"halo schedule", [] {
         step.allocate(xmpielrank);
         u_c.allocate(xmpielrank, 1, settings.cases.nof_variables);
         run::prepare_exchanges();
       }},
      {"local nodes", run::number_nodes_locally},
  };

  if (n == 0) std::printf("processes: %d\n", mpiinfo::isize);
  for (const MeshCase& mc : cases) {
    std::map<int, std::vector<double>> per_cell;  // cells -> seconds per cell of every phase
    int sizes[2] = {mc.blocks_small, mc.blocks_large};
    for (int s = 0; s < (small_only ? 1 : 2); ++s) {
      ormela_test::MeshSpec spec;
      spec.shape = mc.shape;
      spec.nx = spec.ny = spec.nz = sizes[s];
      spec.zone_types = {4, 5, 3, 3, 3, 3};
      spec.periodic = {mc.periodic, false, false};
      ormela_test::write_grid(spec);
      settings.boundary.iboundary = settings.boundary.iperiodicity = settings.boundary.lowmem =
          mc.periodic ? 1 : 0;
      MPI_Barrier(MPI_COMM_WORLD);
      auto seconds = run_phases(phases);
      for (int repeat = 1; repeat < 3; ++repeat) {
        const auto again = run_phases(phases);
        for (std::size_t p = 0; p < seconds.size(); ++p) seconds[p] = std::min(seconds[p], again[p]);
      }
      std::vector<double>& pc = per_cell[imaxe];
      double total = 0;
      if (n == 0) std::printf("\n%s, %d cells, %d nodes, %d boundary faces\n", mc.name, imaxe, imaxn, imaxb);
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
}

}  // namespace

int main(int argc, char** argv) {
  run::start_mpi(argc, argv);
  // Euler at third order: one value per face point, nine points on a quadrilateral face; centre
  // lists as for WENO.
  ormela_test::euler_settings(3);
  declaration::settings.weno.typesten = 7;
  declaration::qp_quad_n = 9;
  declaration::qp_triangle_n = 6;
  run_cases(argc > 1 && std::strcmp(argv[1], "small") == 0);
  MPI_Finalize();
  return 0;
}
