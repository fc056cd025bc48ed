/*
 * Wraps the solver's run:: setup steps into larger stages, so that a test can stop after the one
 * it needs. Settings and grid files come first, then reading cells, then connecting faces;
 * connect_grid() joins the last two, while run_setup() goes through the whole chain from the
 * parameters to the residual.
 */
#include "support/setup_chain.hpp"

#include <mpi.h>

#include <filesystem>

#include "driver/declaration.hpp"
#include "run/setup.hpp"

namespace ormela_test {

void euler_settings(int dims) {
  using namespace declaration;
  // Starts from defaults, so nothing set by an earlier test in the same process remains.
  settings = Settings{};
  auto& c = settings.cases;
  c.dimensiona = c.dims = dims;
  c.itestcase = 3;
  c.governingequations = 2;
  // Density, energy and one momentum component per direction: 4 in 2-D, 5 in 3-D.
  c.nof_variables = dims + 2;
  settings.freestream.gamma = 1.4;
  settings.freestream.rres = 1.0;
  settings.freestream.pres = 1.0;
  settings.time.rungekutta = 3;
  settings.boundary.binio = 1;
  settings.boundary.scaler = 1.0;
  settings.boundary.emetis = 6;
  settings.numeric = NumericConstants{};
}

void write_grid(const MeshSpec& spec) {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank == 0) {
    for (const char* f : {"GRID.vrt", "GRID.cel", "GRID.bnd"}) std::filesystem::remove(f);
    write_grid_files(build_mesh(spec));
  }
  // Holds the other processes until the files are written; every process must therefore call
  // write_grid().
  MPI_Barrier(MPI_COMM_WORLD);
}

void start_clock() { run::start_timers(); }

void read_grid(const std::vector<int>& owner) { run::read_mesh(owner); }

void read_cells(const std::vector<int>& owner) {
  start_clock();
  read_grid(owner);
  run::find_face_neighbours();
  run::compute_cell_geometry();
}

void match_faces() {
  run::pair_periodic_faces();
  run::match_faces_across_processes();
}

void connect_faces() {
  run::read_boundary_faces();
  match_faces();
}

void connect_grid(const std::vector<int>& owner) {
  read_cells(owner);
  connect_faces();
}

void run_setup(const std::vector<int>& owner) {
  run::read_parameters();
  run::translate_mesh();
  run::start_timers();
  run::set_up_mesh_and_geometry(owner);
  run::set_up_stencils_and_halo();
  run::set_up_prestorage();
  run::set_up_initial_state();
  run::set_up_residual();
}

}  // namespace ormela_test
