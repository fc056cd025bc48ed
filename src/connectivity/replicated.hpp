#pragma once
// Replicated whole-mesh neighbour and centre lists for the stencil search on meshes with periodic
// boundaries: every process holds the face neighbours (declaration::glneigh) and, with several or
// compact stencils, the centres (declaration::centerr) of every cell of the mesh.

namespace library {

// Creates the tables from the neighbours each process found inside itself and distributes them
// (before the face matching). Collective over MPI_COMM_WORLD.
void globalist();

// Rewrites the own rows after the face matching and distributes them again. Collective.
void globalist2();

}  // namespace library
