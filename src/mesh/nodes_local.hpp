#pragma once
// Local node numbering for output: at the end of start-up every process replaces the table of
// all global nodes by a compact table of the nodes it uses.

namespace io {

// Builds `declaration::inoder4` (the nodes with a tag >= 0 in `declaration::inoder`, in
// ascending global order; tag = global number) and `declaration::kmaxn`, renumbers the vertices
// and face nodes of every own cell to local numbers, frees `declaration::inoder` and, in 3-D,
// builds `declaration::el_connect` (eight local nodes per cell, collapsed corners repeated).
// No MPI.
void fix_nodes_local();

}  // namespace io
