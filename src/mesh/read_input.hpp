#pragma once
// Distributed reading of the translated mesh: every process takes its own cells from
// "GRID.cel" (owner map `declaration::xmpie`), in ascending global order, and the coordinates of
// their nodes from "GRID.vrt" (divided by `scaler`); the extents of the whole mesh become the
// periodic translation distances.

namespace io {

// Fills, for own rank n: `declaration::ielem` (global_id, shape_code, n_faces, n_vertices,
// vertices as global 0-based node numbers), `declaration::inoder` (tag and coordinates of the
// nodes the process uses), `declaration::inoder2` (no local lists yet; in 3-D the remote-cell
// lists), the bounding box xmin..zmax reduced over all processes, and xper, yper, zper. Cells
// listed with the opposite handedness to the reference vertex order are reoriented by a
// permutation of their vertices and counted in "history.txt". Bad input (a node number out of
// range, a record that fits no shape, a short file) ends every process, reported once.
// Collective over MPI_COMM_WORLD.
void read_input(int n);

// Signed measure of a cell from its vertex coordinates (vertex order of its shape): the volume
// in 3-D, the area in 2-D; negative for a cell listed with the opposite handedness.
double signed_measure(int shape_code, const double (*xyz)[3]);

// The vertex permutation that turns a cell of the shape into its mirror image (0-based vertex
// positions, n_vertices entries).
const int* mirror_permutation(int shape_code);

// The reader's rule for a cell listed with the opposite handedness: when the signed measure of
// its vertices (node numbers in its shape's vertex order, coordinates xyz in the same order) is
// negative, the node numbers are permuted into the mirror image. Returns whether they were.
bool orient_cell(int shape_code, int* vertices, const double (*xyz)[3]);

}  // namespace io
