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

// Positions in a cell's vertex list of the eight corners of its hexahedral form (3-D shapes:
// tetrahedron 0 1 2 2 3 3 3 3, pyramid 0 1 2 3 4 4 4 4, prism 0 1 2 2 3 4 5 5) or of the four
// corners of its quadrilateral form (2-D shapes: triangle 0 1 2 2), by shape code.
const int* corner_positions(int shape_code);

}  // namespace io
