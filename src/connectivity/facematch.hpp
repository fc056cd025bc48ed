#pragma once
// Matching of the faces that the search inside each process left open: faces shared with a cell
// of another process, and periodic faces whose partner lies on another process.
//
// Faces between processes are matched by their node sets: every open face is sent to the process
// that a hash of its sorted node numbers selects, which pairs the faces with equal keys and
// answers each with the global number of the cell on the other side. Periodic faces are gathered
// on every process and paired by the periodic rule of boundary::PeriodicMatcher (minimum and
// maximum planes of the domain, nearest periodic image). Both sides of a pair find each other,
// whatever the number of processes. A face that stays unmatched, or a key that fits more than
// one face, ends the run on every process (a periodic face left without partner first prints
// "error detected in boundary conditions matching rules" with the global counts).

namespace library {

// Three-dimensional meshes. Collective over MPI_COMM_WORLD.
void cons();

// Two-dimensional meshes (faces are edges). Collective over MPI_COMM_WORLD.
void cons2d();

}  // namespace library
