// The start of a run and the phases of its set-up, each the list of its steps in their order.
#include "run/setup.hpp"

namespace run {

void start(int& argc, char**& argv) {
  start_mpi(argc, argv);
  lock_folder();
  read_parameters();
  translate_mesh();
  start_timers();
}

void set_up_mesh_and_geometry(const std::vector<int>& owner) {
  // This process's cells and nodes, and every thread's workspace.
  read_mesh(owner);
  allocate_thread_workspaces();
  // Connectivity and geometry.
  find_face_neighbours();
  compute_cell_geometry();
  read_boundary_faces();
  pair_periodic_faces();
  match_faces_across_processes();
  compute_face_frames();
}

void set_up_stencils_and_halo() {
  select_stencils();
  build_halo_lists();
  locate_probes();
  // Reconstruction records and the halo stencil geometry.
  prepare_localisation();
  exchange_halo_coordinates();
  allocate_halo_solution_buffers();
  exchange_shared_face_nodes();
  check_face_neighbours();
  compute_face_distances();
}

void set_up_prestorage() {
  prepare_prestorage();
  mark_wall_cells();
  // Stencils in every cell's local frame, the grid-quality flags and the pre-stored
  // reconstructions.
  prestore_reconstruction();
  release_reconstruction_setup();
  compute_wall_distance();
  allocate_reconstruction_scratch();
}

void set_up_initial_state() {
  set_initial_state();
  release_owner_maps();
}

void set_up_residual() {
  allocate_flux_workspace();
  compute_face_points();
  prepare_exchanges();
  prepare_residual();
  // The output writers' node numbering, once the faces' vertices are no longer read from the
  // start-up node table.
  number_nodes_locally();
}

}  // namespace run
