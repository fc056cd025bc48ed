#pragma once
// The set-up of a run in-process, for tests and benchmarks: the phases of the main program
// (run/setup.hpp) from the GRID files of the current folder, with an owner map of the caller's
// choice in place of the partitioner. The settings are the caller's (none is read from a
// parameter file); every function is collective over MPI_COMM_WORLD.
#include <vector>

#include "support/meshbuilder.hpp"

namespace ormela_test {

// Fresh settings of an Euler run in `dims` dimensions on binary GRID files: single gas, gamma
// 1.4, free-stream density and pressure 1 (at rest), three-stage Runge-Kutta, the parallel
// partitioner, unit scale, the numeric constants set.
void euler_settings(int dims);

// Process 0 writes the GRID files of the built mesh into the current folder (replacing any of
// an earlier mesh); the others wait.
void write_grid(const MeshSpec& spec);

// Stamps the run start, so that the progress and timing lines of the phases are measured from
// here.
void start_clock();

// Counts, shapes, partition (or `owner`, the owning process of every global cell, when it is
// not empty), and this process's cells and nodes.
void read_grid(const std::vector<int>& owner = {});

// read_grid with the clock started, then the face neighbours inside the process and the cell
// geometry.
void read_cells(const std::vector<int>& owner = {});

// Faces shared with other processes and across periodic boundaries, for cells and boundary
// records already loaded: periodic pairing, global numbering, the neighbour lists and the face
// matching.
void match_faces();

// The boundary faces of the cells read, then match_faces.
void connect_faces();

// The chain from the GRID files to the matched faces, in the main program's order: read_cells,
// then connect_faces.
void connect_grid(const std::vector<int>& owner = {});

// Every set-up phase of the main program in its order, from reading "ORMELA.DAT" (and
// translating "grid.msh") in the current folder to the local node numbering (the stage residual
// prepared), with `owner` in place of the partitioner when it is not empty.
void run_setup(const std::vector<int>& owner = {});

}  // namespace ormela_test
