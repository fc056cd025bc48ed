// The halo phases of the set-up: the halo lists with the neighbour renumbering, the exchange of
// halo stencil geometry, the solution buffers and the shared face nodes, and the last
// preparations of the exchanges before the time loop.
#include <mpi.h>

#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "driver/runlog.hpp"
#include "driver/time_scheme.hpp"
#include "mesh/periodic.hpp"
#include "parallel/communications.hpp"
#include "reconstruction/stencils/localise.hpp"
#include "run/setup.hpp"

namespace run {

void build_halo_lists() {
  // The stencil-halo lists walk the stencil table of every cell.
  const auto& table = declaration::ilocalstencil;
  communications::estabexhange(
      communications::StencilTableView{table.data.data(), table.slots, table.positions});
  communications::renumber_neighbours();
  // The rows of the reflected images the stencils hold, after the halo's.
  library::mirror_rows_of_stencils(mpiinfo::n);
  MPI_Barrier(MPI_COMM_WORLD);
  memory::timing_line("TIMEI_5");
  communications::check_face_lists();
  memory::deallocatempi1();
  mark_phase_done("building the halo lists");
}

void exchange_halo_coordinates() {
  const auto& settings = declaration::settings;
  MPI_Barrier(MPI_COMM_WORLD);
  local::exch_cords();
  MPI_Barrier(MPI_COMM_WORLD);
  if (declaration::time_scheme_traits(settings).implicit) local::exch_cords2();
  mark_phase_done("exchanging the halo stencil geometry");
}

void allocate_halo_solution_buffers() {
  communications::solex_alloc();
  communications::tangled_across_processes();
}

void exchange_shared_face_nodes() {
  MPI_Barrier(MPI_COMM_WORLD);
  local::exch_cord3();
  if (declaration::settings.boundary.iperiodicity == 1) io::read_input_period();
  declaration::inoder2.clear();
  MPI_Barrier(MPI_COMM_WORLD);
  mark_phase_done("exchanging the shared face nodes");
}

void prepare_exchanges() {
  memory::interior_boundary_lists();
  MPI_Barrier(MPI_COMM_WORLD);
  local::exch_cords_opt();
  if (declaration::settings.cases.dimensiona == 3)
    memory::local_reconallocation4();
  else
    memory::local_reconallocation42d();
  if (declaration::settings.spatial.fastest != 1) communications::exchange_higher_pre();
  mark_phase_done("building the exchange schedule");
}

}  // namespace run
