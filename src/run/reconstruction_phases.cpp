// The reconstruction phases of the set-up: the localisation records and the per-cell
// reconstruction records, the pre-storage region in which every cell's stencils are brought
// into its local frame and its grid-quality flags raised, the release of the set-up data the
// region needed, and the release of the owner maps once the initial state is set.
#include <mpi.h>
#include <omp.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/memory.hpp"
#include "driver/recon_record.hpp"
#include "driver/runlog.hpp"
#include "parallel/communications.hpp"
#include "driver/workspace.hpp"
#include "geometry/cells.hpp"
#include "geometry/face_quality.hpp"
#include "reconstruction/prestore/indicators.hpp"
#include "reconstruction/prestore/prestore_cell.hpp"
#include "reconstruction/stencils/localise.hpp"
#include "reconstruction/weno/weno.hpp"
#include "run/setup.hpp"

namespace run {

namespace {

// The node numbers of the partner cells' matching faces, one view per face-neighbour partner.
std::vector<local::HaloRows<int>> shared_face_nodes() {
  std::vector<local::HaloRows<int>> views;
  for (const declaration::FaceValueBuffer& b : declaration::iexboundhirr)
    views.push_back({b.nodes.data(), b.node_cols > 0 ? static_cast<int>(b.nodes.size()) / b.node_cols : 0,
                     b.node_cols});
  return views;
}

}  // namespace

void prepare_localisation() {
  const int n = mpiinfo::n;
  memory::progress_message("started presotring reconstruction matrices", "time6=");
  // The localisation records come with the dense tables of the own cells; without them the
  // tables are made alone, for the face distances.
  if (declaration::settings.spatial.fastest != 1) library::localisation_records(n);
  else transform::make_own_cell_tables();
  MPI_Barrier(MPI_COMM_WORLD);
  memory::timing_line("TIMEI_6");
  memory::local_reconallocation3(n);
  mark_phase_done("creating the reconstruction records");
}

void prepare_prestorage() {
  const int n = mpiinfo::n;
  if (declaration::settings.spatial.fastest != 1) prestore::allocate_prestore(n);
  memory::least_squares_scratch(n);
  MPI_Barrier(MPI_COMM_WORLD);
  memory::timing_line("TIMEI_7");
  mark_phase_done("allocating the pre-storage");
}

void mark_wall_cells() {
  const int n = mpiinfo::n;
  if (declaration::settings.spatial.fastest != 1) prestore::walls_higher(n);
  MPI_Barrier(MPI_COMM_WORLD);
  declaration::cpux2 = MPI_Wtime();
  MPI_Barrier(MPI_COMM_WORLD);
  memory::timing_line("TIMEI_8");
  mark_phase_done("marking the wall cells");
}

void prestore_reconstruction() {
  const int n = mpiinfo::n;
  memory::progress_message("started prestoring reconstruction matrices 1", "time7=");
  if (declaration::settings.spatial.fastest != 1) {
    // Every cell on one thread, in a static share; the first error by global cell number of
    // any process ends every process.
    const int m = declaration::xmpielrank;
    const bool three = declaration::settings.cases.dimensiona == 3;
    const std::vector<local::HaloRows<int>> nodes = shared_face_nodes();
    std::int64_t key = -1;
    std::string message;
    prestore::PrestoreTally tally;
#pragma omp parallel
    {
      std::int64_t my_key = -1;
      std::string my_message;
      prestore::PrestoreTally my_tally;
#pragma omp for schedule(static)
      for (int i = 0; i < m; ++i) {
        std::string err = local::localise_cell(n, i);
        if (!err.empty()) {
          const int g = declaration::ielem[static_cast<std::size_t>(i)].global_id;
          if (my_key < 0 || g < my_key) my_key = g, my_message = std::move(err);
          continue;
        }
        // The grid-quality flags from the local volumes of the central stencil.
        const local::LocalisedStencil central = local::localised_stencil(i, 0);
        const std::span<const double> volumes(central.volume, static_cast<std::size_t>(central.size));
        if (three)
          local::checkgrads(n, i, volumes, nodes);
        else
          local::checkgrads2d(n, i, volumes, nodes);
        prestore::prestore_localised(n, i, my_tally);
      }
#pragma omp critical(prestore_errors)
      {
        if (my_key >= 0 && (key < 0 || my_key < key)) key = my_key, message = my_message;
        tally.merge(my_tally);
      }
    }
    io::collective_fatal(key, message);
    prestore::finish_prestore(tally);
    prestore::weno_census();
    if (declaration::settings.spatial.iweno == 1) recon::check_stencil_counts();
  }
  memory::progress_message("started prestoring reconstruction matrices 1", "time8=");
  mark_phase_done("pre-storing the reconstructions");
}

void release_reconstruction_setup() {
  const int n = mpiinfo::n;
  memory::dealcordinates2();
  MPI_Barrier(MPI_COMM_WORLD);
  if (declaration::settings.spatial.fastest != 1) {
    // The set-up scratch of every thread that pre-stored: its workspace's, and the tables each
    // thread keeps for the indicator matrices (released by the thread that owns them, in a team
    // of the size that pre-stored).
    for (declaration::ThreadWorkspace& ws : declaration::workspaces) memory::memory11(ws);
#pragma omp parallel
    prestore::release_indicator_scratch();
    memory::localsdeallocation();
    memory::deallocatempi2();
    memory::dealcordinates1(n);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  memory::local_delallocation();
  memory::local_dnallocation();
  transform::release_own_cell_tables();
}

void release_owner_maps() { memory::globaldea2(); }

}  // namespace run
