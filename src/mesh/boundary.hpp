#pragma once
// Boundary faces: every process reads "GRID.bnd", links the faces whose nodes are all used by
// its cells to the face of the local cell each covers (ElementRecord.face_bound,
// BoundaryFaceRecord.elem / elem_face), and keeps only the linked ones (`declaration::ibound`):
// every kept record belongs to a face of a cell of this process.

namespace boundary {

// For own rank n, after the local face-neighbour search: fills `declaration::ibound`,
// n_boundaries, totwalls (wall records of the whole file), totiw with ibound_t / ibound_t2 (the
// cell and face of every linked wall face, by cell then face), and ElementRecord.face_bound /
// n_bfaces. Fatal, reported once for all processes: a short file, a node number out of range,
// a `bc_code` outside 1 to 6, a periodic face (`bc_code` 5) when `iboundary` is not 1, and a
// record that covers no face of any cell of the mesh. Collective over MPI_COMM_WORLD.
void read_bound(int n);

}  // namespace boundary
