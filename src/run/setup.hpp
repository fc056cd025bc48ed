#pragma once
// The phases of a run, in the order the main program calls them: the start, the five phases of
// the set-up (mesh and geometry; stencils and halo; pre-storage; initial state; residual), the
// end of the set-up, the time loop and the end of the run. Each set-up phase is one library
// function that lists its steps, each step one library function too, so that tests and
// benchmarks can run the set-up in-process (MPI already started), or part of it, set any state
// and go on from there. Every process calls every phase and every step, in this order; each
// makes the same barriers and collective calls on every process, including processes that own
// no cells. All data flow between them goes through `declaration`.
#include <string>
#include <vector>

#include "advance/time_loop.hpp"

namespace run {

// The start of a run: MPI, the folder's lock, "ORMELA.DAT" and its side files, the mesh's
// translation, the run's timers (start_mpi, lock_folder, read_parameters, translate_mesh,
// start_timers).
void start(int& argc, char**& argv);

// The set-up phases, each the steps below in the order it lists them:
//   set_up_mesh_and_geometry  read_mesh (with `owner` in place of the partitioner when given),
//                             allocate_thread_workspaces, find_face_neighbours,
//                             compute_cell_geometry, read_boundary_faces, pair_periodic_faces,
//                             match_faces_across_processes, compute_face_frames;
//   set_up_stencils_and_halo  select_stencils, build_halo_lists, locate_probes,
//                             prepare_localisation, exchange_halo_coordinates,
//                             allocate_halo_solution_buffers, exchange_shared_face_nodes,
//                             check_face_neighbours, compute_face_distances;
//   set_up_prestorage         prepare_prestorage, mark_wall_cells, prestore_reconstruction,
//                             release_reconstruction_setup, compute_wall_distance,
//                             allocate_reconstruction_scratch;
//   set_up_initial_state      set_initial_state, release_owner_maps;
//   set_up_residual           allocate_flux_workspace, compute_face_points, prepare_exchanges,
//                             prepare_residual, number_nodes_locally.
void set_up_mesh_and_geometry(const std::vector<int>& owner = {});
void set_up_stencils_and_halo();
void set_up_prestorage();
void set_up_initial_state();
void set_up_residual();

// The steps of the phases:

// Starts MPI with funnelled threading (a lower granted level is fatal), stores rank and size in
// `mpiinfo`, installs the out-of-memory handler, and takes the kernel width that ORMELA_LANES
// asks for (driver/lanes.hpp; a width the processor lacks, or an unknown value, is fatal).
void start_mpi(int& argc, char**& argv);

// Process 0 takes the run's lock on its working folder before anything is written; a folder
// in which another run works ends every process at once (driver/folder_lock.hpp).
void lock_folder();

// Sets the numeric constants and reads "ORMELA.DAT" and its side files (every process).
void read_parameters();

// Process 0 translates "grid.msh" into the GRID files when "GRID.bnd" is absent or older;
// every process learns whether that changed the GRID files (declaration::grid_changed).
void translate_mesh();

// Creates the run timers and stamps the run start.
void start_timers();

// Global counts, the shape of every cell, the partition, and this process's cells, nodes and
// domain extents. An owner map given in-process (the owning process of every global cell, as
// tests and benchmarks choose it) takes the partitioner's place.
void read_mesh(const std::vector<int>& owner = {});

// Stencil, basis and quadrature sizes, then every thread's workspace; the shapes of the global
// cells are released ("TIMEI_1").
void allocate_thread_workspaces();

// Face neighbours inside the process ("TIMEI_2").
void find_face_neighbours();

// Volumes, face areas (edge lengths in 2-D), centres and characteristic lengths ("TIMEI_3").
void compute_cell_geometry();

// Boundary faces of this process, linked to their cells.
void read_boundary_faces();

// The pairing of this process's periodic faces ("time1=").
void pair_periodic_faces();

// Global numbering and gather lists, wall counts, the neighbour lists, and the faces shared
// with other processes and across periodic boundaries ("time2=", "time22=", "time3=").
void match_faces_across_processes();

// Unit normal and tangents of every face of every cell, from the face's vector area, and the
// face angles: the frames of every rotation into and out of a face's frame.
void compute_face_frames();

// Central and directional stencils of every cell, their admissibility and the positions of the
// face neighbours in the central stencils; the pools and neighbour lists are released
// ("time4=", "TIME_I4", "time5=").
void select_stencils();

// Halo lists of face neighbours and stencils, neighbours renumbered to halo slots, the lists
// checked on both sides of every pair ("TIMEI_5").
void build_halo_lists();

// Probe points located ("PROBE." and stencil files name them), and with stencil_io 1 the
// stencil files of the probe cells; nothing without probes.
void locate_probes();

// The localisation records of every thread ("TIMEI_6") and the reconstruction record of every
// cell.
void prepare_localisation();

// Stencil-halo and face buffers, and the vertex coordinates of the stencil-halo cells; the
// buffers of the implicit exchanges when an implicit scheme runs.
void exchange_halo_coordinates();

// The solution buffers of the face-neighbour entries, with the halo centres (face neighbours
// on two processes checked for tangling).
void allocate_halo_solution_buffers();

// The node numbers of shared faces (with the coordinates of periodic partner nodes); the
// node-to-cell lists are released.
void exchange_shared_face_nodes();


// The check that every face of an own cell has a neighbour cell or a boundary record (a fault
// ends every process naming the cell).
void check_face_neighbours();

// Face centre distances of every cell: to the centre of the cell across the face (its periodic
// image), twice the distance to the face centre on the physical boundary; a zero one ends every
// process naming the cell.
void compute_face_distances();

// The basis-integral and pre-stored arrays of every cell and every thread's least-squares
// scratch ("TIMEI_7").
void prepare_prestorage();

// The wall cells and the storage of their wall systems; the start of the pre-storage is
// stamped ("TIMEI_8").
void mark_wall_cells();

// The pre-storage region: every cell's stencils gathered and brought into its local frame, its
// frame and local volumes stored; the node order of the faces it shares with another cell and its
// grid-quality flags (from the local volumes of its central stencil); then its basis integrals,
// pseudo-inverses, indicator matrices and wall systems. A cell that determines nothing ends
// every process; the cells that keep only part of their basis are counted in "history.txt"
// ("time7=", "time8=").
void prestore_reconstruction();

// Releases the set-up data of the reconstruction: the halo stencil coordinates, the stencil
// table, the stencil-halo list copies, the main thread's least-squares scratch and its
// localisation records.
void release_reconstruction_setup();

// With the turbulence model on, every cell's distance to the nearest wall face.
void compute_wall_distance();

// Every thread's reconstruction coefficients of the cell it works on (the gradient drivers'
// scratch), sized for the run ("time9=", "TIMEI_9").
void allocate_reconstruction_scratch();

// Solution, exact-solution arrays and the initial cell averages ("time10="); the statistics
// file when asked.
void set_initial_state();

// Releases the owner map and local-index map of the global cells.
void release_owner_maps();

// Every thread's reconstruction, limiter and viscous scratch.
void allocate_flux_workspace();

// The quadrature points of every face of every own cell in the cell's reconstruction frame
// (before the local node numbering: the faces' vertices come from the start-up node table).
void compute_face_points();

// Interior and boundary cell lists, face-value buffers and face-point storage, and the
// exchange schedule with the first stencil-halo exchange.
void prepare_exchanges();

// The residual arrays, the face list of the fluxes (a face without neighbour or boundary
// record, a neighbour on another process missing from the cell's central stencil as its
// reconstruction record holds it, or a viscous run with a zero face distance, ends every
// process naming the cell) and
// the context of the stage residual evaluation (solver/residual.hpp), for a time-loop team of
// the workspaces' size. After prepare_exchanges.
void prepare_residual();

// Local node numbering for the output writers; node numbers in cells are local from here on.
void number_nodes_locally();

// End of the set-up: its time in the timing log, the time loop's start stamped, and
// " ORMELA Running" on standard output (process 0).
void end_setup();

// The time loop in its parallel region, with the run's step procedures (or the given ones).
// The team has as many threads as the start-up made workspaces (dynamic adjustment off); a
// team of another size ends the run.
void time_loop();
void time_loop(const advance::StepProcedures& step);

// End of the run: the loop time in the timing log, MPI finalised.
void finish();

// Records the name of the phase that has just completed.
void mark_phase_done(const std::string& phase);

// The name of the last phase that completed ("reading the mesh", ...).
const std::string& last_phase();

}  // namespace run
