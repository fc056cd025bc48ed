// The whole mesh of the gathered output files, read by process 0 from the GRID files.
#include "output/gathered_mesh.hpp"

#include <span>
#include <string>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "mesh/grid_files.hpp"
#include "mesh/nodes_local.hpp"
#include "mesh/read_input.hpp"
#include "physics/boundary.hpp"
#include "shapes/shapes.hpp"

namespace io {

namespace {

// A GRID file that ends before record `count` of `what`.
[[noreturn]] void cut_file(const char* file, int read, int count, const char* what) {
  // The zero-based index of the record that could not be read equals the number of complete ones:
  // failing at k = 99 reports record 99 as the last.
  library::fatal(std::string("\"") + file + "\": file ends after record " + std::to_string(read) + ", but the mesh has " +
                 std::to_string(count) + " " + what);
}

// Node number v of record k of `file` checked against the mesh's nodes.
void check_node(const char* file, int k, int v) {
  // Node numbers are zero-based here and one-based in the message. A negative empty slot is
  // refused too, so callers must replace it first.
  const int imaxn = declaration::imaxn;
  if (v < 0 || v >= imaxn)
    library::fatal(std::string("\"") + file + "\": record " + std::to_string(k + 1) + ": node number " +
                   std::to_string(v + 1) + " outside 1.." + std::to_string(imaxn));
}

}  // namespace

std::vector<std::array<double, 3>> read_all_nodes(int dims) {
  using namespace declaration;
  // A scaler of 0 counts as 1, which avoids a division by zero; with 1000, a coordinate of 500
  // becomes 0.5.
  const double scaler = settings.boundary.scaler != 0 ? settings.boundary.scaler : 1.0;
  std::vector<std::array<double, 3>> xyz(imaxn);
  NodeFileReader nodes("GRID.vrt", dims, grid_encoding());
  NodeRecord rec;
  for (int k = 0; k < imaxn; ++k) {
    if (!nodes.read(rec)) cut_file("GRID.vrt", k, imaxn, "nodes");
    xyz[k] = {rec.x / scaler, rec.y / scaler, dims == 3 ? rec.z / scaler : 0.0};
  }
  return xyz;
}

// Each record is classified, reduced to its vertices, oriented by their coordinates and spread
// again over a fixed number of corners. Cell k starts at k * width, so 3-D cell 10 starts at entry
// 80.
std::vector<std::int32_t> read_all_corners(int dims, const std::vector<std::array<double, 3>>& xyz) {
  using namespace declaration;
  const int width = dims == 3 ? 8 : 4;
  std::vector<std::int32_t> corners(static_cast<std::size_t>(imaxe) * width);
  CellFileReader cells("GRID.cel", dims, grid_encoding());
  CellRecord rec;
  for (int k = 0; k < imaxe; ++k) {
    if (!cells.read(rec)) cut_file("GRID.cel", k, imaxe, "cells");
    // This check must come first, because the node numbers index xyz below without another test.
    for (int j = 0; j < width; ++j) check_node("GRID.cel", k, rec.nodes[j]);
    const std::span<const int> nodes(rec.nodes.data(), width);
    const int shape = library::classify_shape(nodes, dims);
    if (shape == 0) library::fatal("\"GRID.cel\": record " + std::to_string(k + 1) + ": the node numbers fit no cell shape");
    std::array<int, 8> v{};
    const int nv = library::record_vertices(shape, nodes, std::span<int, 8>(v.data(), 8));
    double p[8][3];
    for (int j = 0; j < nv; ++j)
      for (int d = 0; d < 3; ++d) p[j][d] = xyz[v[j]][d];
    // Orientation may reorder v, so the corners are taken from it only afterwards.
    orient_cell(shape, v.data(), p);
    const int* pos = corner_positions(shape);
    // A shape with fewer vertices than slots repeats some: a triangle fills its 4 slots from 3
    // vertices.
    for (int c = 0; c < width; ++c) corners[static_cast<std::size_t>(k) * width + c] = v[pos[c]];
  }
  return corners;
}

// Hands over the nodes in file order, without the reorientation of read_all_corners. The pointer
// leads into a record reused for the next cell, so the callback must copy what it keeps.
void for_each_stored_cell(int dims, const std::function<void(const std::int32_t* nodes)>& cell) {
  using namespace declaration;
  const int width = dims == 3 ? 8 : 4;
  CellFileReader cells("GRID.cel", dims, grid_encoding());
  CellRecord rec;
  for (int k = 0; k < imaxe; ++k) {
    if (!cells.read(rec)) cut_file("GRID.cel", k, imaxe, "cells");
    for (int j = 0; j < width; ++j) check_node("GRID.cel", k, rec.nodes[j]);
    cell(rec.nodes.data());
  }
}

WallSurface read_wall_surface(int dims) {
  using namespace declaration;
  const int per_face = dims == 3 ? 4 : 2;
  WallSurface s;
  std::vector<int> surface(imaxn, 0);  // 1 for a wall node, then its surface number
  {
    BoundaryFileReader bnd("GRID.bnd", dims, grid_encoding());
    BoundaryRecord rec;
    for (int k = 0; k < imaxb; ++k) {
      if (!bnd.read(rec)) cut_file("GRID.bnd", k, imaxb, "boundary faces");
      if (!flow_operations::boundary_traits(boundary_kind(rec.bc_code)).wall) continue;
      for (int j = 0; j < per_face; ++j) {
        // A triangular face has a negative fourth slot and repeats its third node: 4, 7, 9, -1
        // becomes 4, 7, 9, 9.
        const int v = rec.nodes[j] >= 0 ? rec.nodes[j] : rec.nodes[2];
        check_node("GRID.bnd", k, v);
        s.faces.push_back(v);
        surface[v] = 1;
      }
    }
  }
  const std::vector<std::array<double, 3>> nodes = read_all_nodes(dims);
  int points = 0;
  // Wall nodes are numbered in ascending order: marks 0, 1, 0, 1, 1 give nodes 1, 3 and 4 the
  // numbers 0, 1 and 2. Each mark is tested before it is overwritten, so number 0 is not mistaken
  // for an unmarked node.
  for (int k = 0; k < imaxn; ++k) {
    if (!surface[k]) continue;
    surface[k] = points++;
    s.points.push_back(nodes[k]);
  }
  // The faces still hold mesh node numbers and can change to surface numbers only now that all are
  // assigned.
  for (auto& v : s.faces) v = surface[v];
  // The point count is also left in a global, so calling this function changes shared state.
  itotalb = points;
  return s;
}

}  // namespace io
