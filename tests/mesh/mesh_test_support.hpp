#pragma once
// Helpers of the mesh tests: the GRID files read back whole, and a guard that turns fatal
// errors into exceptions for the duration of a test.
#include <array>
#include <string>
#include <vector>

#include "connectivity/neighbours.hpp"
#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/memory.hpp"
#include "mesh/boundary.hpp"
#include "mesh/grid_files.hpp"
#include "mesh/mesh_counts.hpp"
#include "mesh/partition.hpp"
#include "mesh/read_input.hpp"
#include "support/meshbuilder.hpp"

namespace mesh_test {

// The start-up steps of the mesh reading, in the main program's order: counts, owner map,
// own cells and nodes, face neighbours inside the process, boundary faces. Collective.
inline void read_mesh_chain() {
  using namespace declaration;
  io::open_arbitrary(mpiinfo::n, imaxe, imaxn, imaxb);
  memory::xmpiallocate();
  partition::partitioner6(mpiinfo::n, imaxe, imaxn, xmpie, ieshape);
  xmpielrank = memory::count_own_cells(mpiinfo::n);
  memory::elallocation();
  io::read_input(mpiinfo::n);
  library::neighbourss(mpiinfo::n);
  boundary::read_bound(mpiinfo::n);
}

struct FatalThrows {
  FatalThrows() { library::fatal_throws = true; }
  ~FatalThrows() { library::fatal_throws = false; }
};

// Sets dimensiona and binio for the duration of a test.
struct GridSettings {
  GridSettings(int dims, int binio = 1) {
    saved_dims = declaration::settings.cases.dimensiona;
    saved_binio = declaration::settings.boundary.binio;
    declaration::settings.cases.dimensiona = dims;
    declaration::settings.boundary.binio = binio;
  }
  ~GridSettings() {
    declaration::settings.cases.dimensiona = saved_dims;
    declaration::settings.boundary.binio = saved_binio;
  }
  int saved_dims, saved_binio;
};

struct GridSet {
  std::vector<std::array<double, 3>> nodes;
  std::vector<io::CellRecord> cells;
  std::vector<io::BoundaryRecord> boundary;
};

inline GridSet read_grid(int dims, io::Encoding enc = io::Encoding::binary) {
  GridSet g;
  io::NodeFileReader vrt("GRID.vrt", dims, enc);
  io::NodeRecord n;
  while (vrt.read(n)) g.nodes.push_back({n.x, n.y, n.z});
  io::CellFileReader cel("GRID.cel", dims, enc);
  io::CellRecord c;
  while (cel.read(c)) g.cells.push_back(c);
  io::BoundaryFileReader bnd("GRID.bnd", dims, enc);
  io::BoundaryRecord b;
  while (bnd.read(b)) g.boundary.push_back(b);
  return g;
}

inline ormela_test::MeshCell cell_of(const io::CellRecord& r, int dims) {
  std::array<int, 8> rec;
  for (int k = 0; k < 8; ++k) rec[k] = r.nodes[k];
  return ormela_test::cell_of_record(rec, dims);
}

}  // namespace mesh_test
