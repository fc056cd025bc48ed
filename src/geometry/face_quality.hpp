#pragma once
// The face data that need the halo: the distance between the centres of the two cells of every
// face, the node order of the faces two cells share, and the grid-quality flags of every cell.
// The halo tables come in as views, one per face-neighbour partner in the order of the halo
// lists (declaration::iexchanger), so that this layer reads them without depending on the
// halo exchange.
#include <cstddef>
#include <span>

namespace local {

// One table of the halo set-up: rows x cols values, row-major; row s belongs to receive entry
// s of the partner (the halo centres of the solution buffers, or the node numbers of the
// partner cells' matching faces).
template <class T>
struct HaloRows {
  const T* data = nullptr;
  int rows = 0, cols = 0;
  T operator()(int r, int c) const { return data[static_cast<std::size_t>(r) * cols + c]; }
};

// Face centre distances of every own cell into face_dist: to the centre of the cell across the
// face (a remote one from centres[neigh_face] at the face's first slot; across a periodic face
// its nearest image along the periodic axes), or on the physical boundary twice the distance to
// the face centre. A zero distance ends every process naming the cell (the first of all, once).
// The centres of this process's cells come from their dense tables (transform::own_cell_tables,
// made here when missing). Opens a parallel region of its own; collective: call from serial
// code on every process, after the halo centres are exchanged.
void direct_side(int n, std::span<const HaloRows<double>> centres);
void direct_side2d(int n, std::span<const HaloRows<double>> centres);

// Shared-face node order and grid-quality flags of own cell i. Of two cells that share a face
// the one with the smaller global number takes over the other's node list of that face (from
// face_nodes[neigh_face] at the face's first slot when the other cell is remote, else from the
// dense tables of the own cells when they are made) and marks it face_reversed. ggs_flag starts
// at greengo and is raised to 1 (Green-Gauss) for a 3-D cell with a neighbour across every face
// (wherever that neighbour lives, so the flags do not depend on the partition) whose
// centre-to-face distances differ by more than gridar1 (ratio), a cell whose
// central stencil's volumes (stencil_volumes, the cell first; any common scale) differ by more
// than gridar2 when fastest is 0, or a 3-D boundary cell with two or more wall faces. In 3-D
// aspect_ratio gets the largest over the smallest face area of a tetrahedron (limit 30) or
// pyramid (limit 10) with turbulence on, which above its limit sets hybrid_flag, and 1 for every
// other cell. 2-D: node order and the stencil test only. Writes cell i's record alone; any
// thread, for one cell at a time.
void checkgrads(int n, int i, std::span<const double> stencil_volumes, std::span<const HaloRows<int>> face_nodes);
void checkgrads2d(int n, int i, std::span<const double> stencil_volumes,
                  std::span<const HaloRows<int>> face_nodes);

}  // namespace local
