#pragma once
// The whole mesh as the gathered output files describe it, read by process 0 from the GRID
// files at every call (no process holds the global mesh otherwise): every node's coordinates,
// every cell's corners, and the wall surface. A GRID file that is missing or ends before the
// mesh's counts, or a node number outside the mesh, ends the run naming the file and the record.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace io {

// The coordinates of every node of "GRID.vrt", divided by `scaler` (z 0 in 2-D).
std::vector<std::array<double, 3>> read_all_nodes(int dims);

// The corners of every cell of "GRID.cel" in global order, eight per cell in its hexahedral form
// (3-D) or four in its quadrilateral form (2-D), collapsed corners repeated (io::corner_positions),
// 0-based node numbers. Cells listed with the opposite handedness are reoriented by the mesh
// reader's rule (io::orient_cell), so the corners describe no inverted cell.
std::vector<std::int32_t> read_all_corners(int dims, const std::vector<std::array<double, 3>>& nodes);

// Calls `cell` with the node numbers of every record of "GRID.cel" in global order, as stored
// (0-based, eight per cell in 3-D, four in 2-D, collapsed corners repeated), one record at a time.
void for_each_stored_cell(int dims, const std::function<void(const std::int32_t* nodes)>& cell);

// The wall faces of "GRID.bnd" (code 4) in file order, which is the order of their wall
// numbers: `points` holds the coordinates of the nodes of wall faces, numbered in ascending
// order of their mesh numbers; `faces` the surface numbers of each wall face's nodes, four per
// face in 3-D (a triangle repeats its third node), two per edge in 2-D. Sets
// declaration::itotalb, the number of points, which the wall-surface solution files declare.
struct WallSurface {
  std::vector<std::array<double, 3>> points;
  std::vector<std::int32_t> faces;
};
WallSurface read_wall_surface(int dims);

}  // namespace io
