#pragma once
// Face neighbours inside the process: every own cell gets the face tables of its shape, the
// node-to-cell lists `declaration::inoder2` are formed, and every face is paired with the face
// of another own cell that has the same type and the same nodes.

namespace library {

// For own rank n, on the main thread, no messages: sets up the faces of every cell of
// `declaration::ielem`, fills the local lists of `declaration::inoder2` (for every node, the
// local cells using it, ascending), sets ElementRecord.neigh_global of every face (global
// number of the own cell across it, -1 when none here) and ElementRecord.boundary_cell (1 when
// some face has none). Linear in the number of cells: a face is only compared with the faces of
// the cells around its smallest node. Process 0 logs "Find Neigbours".
void neighbourss(int n);

}  // namespace library
