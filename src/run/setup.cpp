#include "run/setup.hpp"

#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <new>
#include <omp.h>
#include <string>
#include <vector>

#include "advance/schemes.hpp"
#include "connectivity/facematch.hpp"
#include "connectivity/globalnum.hpp"
#include "connectivity/halo_candidates.hpp"
#include "connectivity/neighbours.hpp"
#include "connectivity/replicated.hpp"
#include "connectivity/shape_count.hpp"
#include "connectivity/sizes.hpp"
#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/folder_lock.hpp"
#include "driver/lanes.hpp"
#include "driver/memory.hpp"
#include "driver/parameters.hpp"
#include "driver/runlog.hpp"
#include "driver/workspace.hpp"
#include "geometry/cells.hpp"
#include "geometry/periodic_axes.hpp"
#include "geometry/quadrature.hpp"
#include "mesh/boundary.hpp"
#include "mesh/mesh_counts.hpp"
#include "mesh/nodes_local.hpp"
#include "mesh/partition.hpp"
#include "parallel/ghost_rows.hpp"
#include "mesh/periodic.hpp"
#include "mesh/read_input.hpp"
#include "mesh/translate.hpp"
#include "output/restart.hpp"
#include "physics/initial_average.hpp"
#include "reconstruction/stencils/selection.hpp"

namespace run {

namespace {

std::string phase_done = "starting MPI";

// An allocation that cannot be satisfied: a fixed message, written without allocating, and
// every process ends.
void out_of_memory() {
  static const char message[] = "out of memory: an allocation of the run could not be satisfied\n";
  [[maybe_unused]] const auto written = ::write(2, message, sizeof message - 1);
  if (omp_in_parallel() && omp_get_thread_num() != 0) std::_Exit(1);
  MPI_Abort(MPI_COMM_WORLD, 1);
  std::_Exit(1);
}

}  // namespace

const std::string& last_phase() { return phase_done; }

void mark_phase_done(const std::string& phase) { phase_done = phase; }

void start_mpi(int& argc, char**& argv) {
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &mpiinfo::provided);
  MPI_Comm_size(MPI_COMM_WORLD, &mpiinfo::isize);
  MPI_Comm_rank(MPI_COMM_WORLD, &mpiinfo::n);
  std::set_new_handler(out_of_memory);
  // OpenMP threads share the work of every process, and the main thread makes every MPI call.
  if (mpiinfo::provided < MPI_THREAD_FUNNELED)
    io::collective_fatal(0, "MPI grants thread support level " + std::to_string(mpiinfo::provided) +
                                "; the solver needs MPI_THREAD_FUNNELED (" +
                                std::to_string(MPI_THREAD_FUNNELED) + ") or more");
  lanes::choose_from_environment();
  phase_done = "starting MPI";
}

void read_parameters() {
  declaration::settings.numeric = declaration::NumericConstants{};
  // Every process reads the same files and meets the same errors: reported once.
  library::collectively([] { parameters::read_parameter_files(); });
  library::history_line(advance::mood_log_line(declaration::settings));
  phase_done = "reading the parameter file";
}

void lock_folder() {
  library::lock_run_folder();
  phase_done = "locking the run folder";
}

void translate_mesh() {
  int changed = 0;
  if (mpiinfo::n == 0) changed = translate::translate_mesh() ? 1 : 0;
  MPI_Bcast(&changed, 1, MPI_INT, 0, MPI_COMM_WORLD);
  declaration::grid_changed = changed;
  phase_done = "translating the mesh";
}

void start_timers() {
  memory::timing();
  declaration::cpux1 = MPI_Wtime();
}

void read_mesh(const std::vector<int>& owner) {
  using namespace declaration;
  const int n = mpiinfo::n;
  io::open_arbitrary(n, imaxe, imaxn, imaxb);
  phase_done = "counting the mesh";

  // Shape of every global cell (every process reads "GRID.cel" whole), then the owner map.
  ieshape.assign(std::max(imaxe, 0), 0);
  MPI_Barrier(MPI_COMM_WORLD);
  library::collectively([&] { library::find_shape(n, imaxe, ieshape); });
  memory::xmpiallocate();
  MPI_Barrier(MPI_COMM_WORLD);
  // The restart header, and the lengths of the restart files, before any file is replaced.
  io::checkres();

  // Partitioning by emetis: 6 in parallel on every process, 1 to 5 on process 0 with the map
  // broadcast, any other value none (process 0 owns every cell).
  using PartitionerFn = void (*)(int, int, int, std::vector<int>&, const std::vector<int>&);
  static constexpr PartitionerFn serial[] = {partition::partitioner1, partition::partitioner2,
                                             partition::partitioner3, partition::partitioner4,
                                             partition::partitioner5};
  const int emetis = settings.boundary.emetis;
  if (!owner.empty()) {
    xmpie = owner;
  } else if (emetis == 6) {
    partition::partitioner6(n, imaxe, imaxn, xmpie, ieshape);
  } else if (emetis >= 1 && emetis <= 5) {
    if (n == 0) serial[emetis - 1](n, imaxe, imaxn, xmpie, ieshape);
    MPI_Bcast(xmpie.data(), imaxe, MPI_INT, 0, MPI_COMM_WORLD);
  }
  MPI_Barrier(MPI_COMM_WORLD);

  // Own cell count, cell records, own cells and their nodes.
  xmpielrank = memory::count_own_cells(n);
  memory::elallocation();
  io::read_input(n);
  phase_done = "reading the mesh";
}

void allocate_thread_workspaces() {
  const int n = mpiinfo::n;
  library::determine_size(n);
  // The quadrature counts are set once, before the region in which every thread sizes its own
  // workspace.
  library::gaussianpoints(declaration::settings.spatial.igqrules);
  // Every later region, the time loop's included, finds these workspaces by thread number:
  // the number of threads stays the team measured here. A thread limit (OMP_THREAD_LIMIT, often
  // set site-wide on clusters) may give fewer threads than asked for: the run goes on with them
  // and says so once.
  const memory::ThreadTeam team = memory::thread_allocation(n);
  int fewest[4] = {team.granted - team.asked, team.granted, -team.asked, omp_get_thread_limit()};
  MPI_Allreduce(MPI_IN_PLACE, fewest, 4, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (fewest[0] < 0)
    library::history_line(" OpenMP gives " + std::to_string(fewest[1]) + " threads per process of the " +
                          std::to_string(-fewest[2]) + " asked for (OMP_THREAD_LIMIT " +
                          std::to_string(fewest[3]) + "): the run goes on with " + std::to_string(fewest[1]));
  declaration::ieshape = decltype(declaration::ieshape)();
  MPI_Barrier(MPI_COMM_WORLD);
  memory::timing_line("TIMEI_1");
}

void find_face_neighbours() {
  library::neighbourss(mpiinfo::n);
  MPI_Barrier(MPI_COMM_WORLD);
  memory::timing_line("TIMEI_2");
  phase_done = "finding the face neighbours";
}

void compute_cell_geometry() {
  transform::geometry_startup(mpiinfo::n);
  phase_done = "computing the cell geometry";
}

void read_boundary_faces() {
  boundary::read_bound(mpiinfo::n);
  phase_done = "reading the boundary faces";
}

void pair_periodic_faces() {
  // Periodic faces of this process paired, in the boundary-pairing region.
#pragma omp parallel
  boundary::apply_boundary();
  MPI_Barrier(MPI_COMM_WORLD);
  memory::progress_message("finished applying boundary conditions", "time1=");
  MPI_Barrier(MPI_COMM_WORLD);
  phase_done = "pairing the periodic faces";
}

void match_faces_across_processes() {
  const auto& settings = declaration::settings;
  // Global numbering and gather lists, wall counts; the count of unknown neighbours (candidate
  // lists) or the replicated lists (meshes with periodic boundaries).
  library::xmpilocal();
  library::count_walls();
  if (settings.boundary.lowmem == 0)
    library::globalistx();
  else if (settings.boundary.lowmem == 1)
    library::globalist();
  MPI_Barrier(MPI_COMM_WORLD);
  memory::progress_message("finished obtaining neighbours within my cpu", "time2=");

  // Faces shared with other processes and across periodic boundaries.
  if (settings.cases.dimensiona == 3)
    library::cons();
  else
    library::cons2d();
  memory::progress_message("finished obtaining neighbours within my cpu", "time22=");

  // Per-process candidate lists, or the replicated lists refreshed.
  if (settings.boundary.lowmem == 0)
    library::globalistx2();
  else if (settings.boundary.lowmem == 1)
    library::globalist2();
  memory::progress_message("finished obtaining neighbours across all cpu", "time3=");
  // The periodic faces are paired: the axes they join, along which every periodic image of the
  // face geometry and of the stencils is taken from here on.
  transform::find_periodic_axes();
  phase_done = "matching the faces across processes";
}

void compute_face_frames() {
  local::face_frames_startup(mpiinfo::n);
  phase_done = "computing the face frames";
}

void select_stencils() {
  library::stencil_phase(mpiinfo::n);
  phase_done = "selecting the stencils";
}

void set_initial_state() {
  const auto& settings = declaration::settings;
  memory::progress_message("allocating solution  and flux variables", "time10=");
  memory::u_c_allocation();
  communications::lay_out_ghost_rows();
  // On a restart the initialiser sets only the exact solution; the restart reader then fills
  // the solution.
  if (settings.cases.dimensiona == 3)
    initialisation::initialise(mpiinfo::n);
  else
    initialisation::initialise2d(mpiinfo::n);
  if (declaration::restart > 0) io::rest_read(mpiinfo::n);
  phase_done = "setting the initial state";
  if (settings.cases.statistics == 1) memory::create_statistics_file();
}

void number_nodes_locally() {
  io::fix_nodes_local();
  phase_done = "numbering the nodes locally";
}

void end_setup() {
  MPI_Barrier(MPI_COMM_WORLD);
  declaration::cpux3 = MPI_Wtime();
  memory::setup_time_line();
  declaration::cpux2 = MPI_Wtime();
  if (mpiinfo::n == 0) {
    std::printf(" ORMELA Running\n");
    std::fflush(stdout);
  }
  phase_done = "the set-up";
}

void finish() {
  MPI_Barrier(MPI_COMM_WORLD);
  memory::total_time_line();
  MPI_Barrier(MPI_COMM_WORLD);
  MPI_Finalize();
}

}  // namespace run
