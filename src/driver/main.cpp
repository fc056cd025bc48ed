// ormela: the main program. Every MPI process runs the start-up phases in a fixed order, then
// the time loop, then finalises MPI. It takes no arguments.
//
// Each step is a call into a subsystem; every process makes the same barriers and collective
// calls in the same order. After each built phase `built` names it: until the time loop exists
// the run ends cleanly after the last built phase, saying so in "history.txt".
#include <mpi.h>

#include <algorithm>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/memory.hpp"
#include "driver/parameters.hpp"
#include "driver/runlog.hpp"
#include "connectivity/facematch.hpp"
#include "connectivity/globalnum.hpp"
#include "connectivity/halo_candidates.hpp"
#include "connectivity/neighbours.hpp"
#include "connectivity/replicated.hpp"
#include "connectivity/shapes.hpp"
#include "connectivity/sizes.hpp"
#include "geometry/cells.hpp"
#include "mesh/boundary.hpp"
#include "mesh/mesh_counts.hpp"
#include "mesh/nodes_local.hpp"
#include "mesh/partition.hpp"
#include "mesh/periodic.hpp"
#include "mesh/read_input.hpp"
#include "mesh/translate.hpp"
#include "physics/initial_average.hpp"

int main(int argc, char** argv) {
  // Step 1: MPI start, rank and size.
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &mpiinfo::provided);
  MPI_Comm_size(MPI_COMM_WORLD, &mpiinfo::isize);
  MPI_Comm_rank(MPI_COMM_WORLD, &mpiinfo::n);
  [[maybe_unused]] const int n = mpiinfo::n;
  // An allocation that cannot be satisfied ends every process with a message.
  std::set_new_handler([] { library::fatal("out of memory: an allocation of the run could not be satisfied"); });
  auto& settings = declaration::settings;

  // Step 2: numeric constants, parameter file and side files.
  settings.numeric = declaration::NumericConstants{};
  {
    std::ifstream ormela_dat("ORMELA.DAT");
    if (!ormela_dat) library::fatal("\"ORMELA.DAT\": cannot open the parameter file (missing or unreadable)");
    parameters::read_ormela(ormela_dat);
  }
  std::string built = "reading the parameter file";

  // Step 3: process 0 translates "grid.msh" when "GRID.bnd" is absent.
  if (n == 0) translate::translate_mesh();
  MPI_Barrier(MPI_COMM_WORLD);
  built = "translating the mesh";

  // Step 4: run timers.
  memory::timing();
  declaration::cpux1 = MPI_Wtime();

  // Step 5: global mesh counts.
  io::open_arbitrary(n, declaration::imaxe, declaration::imaxn, declaration::imaxb);
  built = "counting the mesh";

  // Steps 6-13: shapes, partition, own cells and nodes, sizes, per-thread allocation, neighbours.
  // Step 6: shape of every global cell; owner map.
  declaration::ieshape.assign(std::max(declaration::imaxe, 0), 0);
  MPI_Barrier(MPI_COMM_WORLD);
  library::find_shape(n, declaration::imaxe, declaration::ieshape);
  memory::xmpiallocate();
  MPI_Barrier(MPI_COMM_WORLD);

  // Step 7: partitioning by emetis: 6 in parallel on every process, 1 to 5 on process 0 with
  // the map broadcast, any other value none (process 0 owns every cell).
  {
    using PartitionerFn = void (*)(int, int, int, std::vector<int>&, const std::vector<int>&);
    static constexpr PartitionerFn serial[] = {partition::partitioner1, partition::partitioner2,
                                               partition::partitioner3, partition::partitioner4,
                                               partition::partitioner5};
    const int emetis = settings.boundary.emetis;
    if (emetis == 6) {
      partition::partitioner6(n, declaration::imaxe, declaration::imaxn, declaration::xmpie, declaration::ieshape);
    } else if (emetis >= 1 && emetis <= 5) {
      if (n == 0)
        serial[emetis - 1](n, declaration::imaxe, declaration::imaxn, declaration::xmpie, declaration::ieshape);
      MPI_Bcast(declaration::xmpie.data(), declaration::imaxe, MPI_INT, 0, MPI_COMM_WORLD);
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);

  // Steps 8-10: own cell count, cell records, own cells and their nodes.
  declaration::xmpielrank = memory::count_own_cells(n);
  memory::elallocation();
  io::read_input(n);
  built = "reading the mesh";

  // Step 11: stencil, basis and quadrature sizes.
  library::determine_size(n);

  // Step 12: per-thread allocation region (quadrature counts set once before it).
  memory::thread_allocation(n);

  // Step 12 (after the per-thread allocation region): shapes released.
  declaration::ieshape = {};
  MPI_Barrier(MPI_COMM_WORLD);
  memory::timing_line("TIMEI_1");

  // Step 13: face neighbours inside the process.
  library::neighbourss(n);
  MPI_Barrier(MPI_COMM_WORLD);
  memory::timing_line("TIMEI_2");
  built = "finding the face neighbours";

  // Step 14: geometry: volumes, face areas (3-D) or edge lengths (2-D), cell centres,
  // characteristic lengths; barrier and "TIMEI_3".
  transform::geometry_startup(n);
  built = "computing the cell geometry";

  // Steps 15-18: boundary faces, periodic pairing, global numbering, face matching.
  boundary::read_bound(n);
  built = "reading the boundary faces";

  // Step 15 (continued): periodic faces of this process paired, in the boundary-pairing region.
#pragma omp parallel
  boundary::apply_boundary();
  MPI_Barrier(MPI_COMM_WORLD);
  memory::progress_message("finished applying boundary conditions", "time1=");
  MPI_Barrier(MPI_COMM_WORLD);

  // Step 16: global numbering and gather lists, wall counts; the count of unknown neighbours
  // (candidate lists) or the replicated lists (meshes with periodic boundaries).
  library::xmpilocal();
  library::count_walls();
  if (settings.boundary.lowmem == 0)
    library::globalistx();
  else if (settings.boundary.lowmem == 1)
    library::globalist();
  MPI_Barrier(MPI_COMM_WORLD);
  memory::progress_message("finished obtaining neighbours within my cpu", "time2=");

  // Step 17: faces shared with other processes and across periodic boundaries.
  if (settings.cases.dimensiona == 3)
    library::cons();
  else
    library::cons2d();
  memory::progress_message("finished obtaining neighbours within my cpu", "time22=");

  // Step 18: per-process candidate lists, or the replicated lists refreshed.
  if (settings.boundary.lowmem == 0)
    library::globalistx2();
  else if (settings.boundary.lowmem == 1)
    library::globalist2();
  memory::progress_message("finished obtaining neighbours across all cpu", "time3=");
  built = "matching the faces across processes";

  // Steps 19-21: stencils, halo lists and neighbour renumbering.

  // Steps 22-33: reconstruction records, pre-storage, releases, wall distance.

  // Steps 34-37: solution, residual and implicit arrays, initial state or restart, flux workspace.
  // Steps 34-35: solution arrays and the initial cell averages (on a restart only the exact
  // solution; the restart reader then fills the solution).
  memory::progress_message("allocating solution  and flux variables", "time10=");
  memory::u_c_allocation();
  if (settings.cases.dimensiona == 3)
    initialisation::initialise(n);
  else
    initialisation::initialise2d(n);
  built = "setting the initial state";

  // Step 38: the statistics file.
  if (settings.cases.statistics == 1) memory::create_statistics_file();

  // Steps 39-41: face quadrature points, interior and boundary lists, exchange schedule,
  // local node numbering.
  // Step 41: the nodes this process uses, numbered locally for the output writers; from here
  // on cell vertices and face nodes are local node numbers.
  io::fix_nodes_local();
  built = "numbering the nodes locally";

  // End of the built set-up.
  library::history_line(library::FreeLine()
                        << "set-up stopped after " + built + ": the time loop is not built yet");

  // Step 42: end of the set-up; start of the time loop.
  MPI_Barrier(MPI_COMM_WORLD);
  declaration::cpux2 = MPI_Wtime();

  // Step 43: the time loop.

  // Step 44: total time of the loop, MPI finalised.
  MPI_Barrier(MPI_COMM_WORLD);
  memory::total_time_line();
  MPI_Barrier(MPI_COMM_WORLD);
  MPI_Finalize();
  return 0;
}
