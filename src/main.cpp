// ormela: the main program. Every MPI process runs the phases of a run in this fixed order,
// with no arguments; each phase is a library function (run/setup.hpp) that makes the same
// barriers and collective calls on every process: the set-up, the time loop, the end of the run.
#include "run/setup.hpp"

int main(int argc, char** argv) {
  run::start_mpi(argc, argv);
  run::lock_folder();
  run::read_parameters();
  run::translate_mesh();
  run::start_timers();

  // Mesh, ownership and per-thread workspace.
  run::read_mesh();
  run::allocate_thread_workspaces();

  // Connectivity and geometry.
  run::find_face_neighbours();
  run::compute_cell_geometry();
  run::read_boundary_faces();
  run::pair_periodic_faces();
  run::match_faces_across_processes();
  run::compute_face_frames();

  // Stencils.
  run::select_stencils();

  run::build_halo_lists();
  run::locate_probes();

  // Reconstruction records and the halo stencil geometry.
  run::prepare_localisation();
  run::exchange_halo_coordinates();

  run::prepare_prestorage();

  run::allocate_halo_solution_buffers();

  run::exchange_shared_face_nodes();
  run::check_face_neighbours();
  run::compute_face_distances();

  run::mark_wall_cells();

  // Stencils in every cell's local frame, the grid-quality flags and the pre-stored
  // reconstructions.
  run::prestore_reconstruction();
  run::release_reconstruction_setup();

  run::compute_wall_distance();
  run::allocate_reconstruction_scratch();

  run::set_initial_state();
  run::release_owner_maps();

  run::allocate_flux_workspace();

  run::compute_face_points();
  run::prepare_exchanges();
  run::prepare_residual();

  run::number_nodes_locally();
  run::end_setup();

  run::time_loop();

  run::finish();
  return 0;
}
