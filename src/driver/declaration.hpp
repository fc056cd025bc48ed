#pragma once
// Global data shared by every subsystem: settings, MPI identity, mesh counts, owner maps and
// per-cell records. Created by the allocation procedures of the driver and kept for the run.
#include <array>
#include <vector>

#include "driver/element.hpp"
#include "driver/settings.hpp"

namespace mpiinfo {
extern int n;         // own rank, 0-based
extern int isize;     // number of processes
extern int provided;  // threading level granted by MPI
}  // namespace mpiinfo

namespace declaration {

// node_ne: one mesh node, its tag and coordinates (already divided by `scaler`). In `inoder`
// (one per global node, set-up only) the tag is -1 for a node no cell of this process uses and
// the node's global number (0-based) otherwise; the local numbering replaces it by the local
// number. In `inoder4` (one per local node) the tag is the global number.
struct node_ne {
  int tag = -1;
  std::array<double, 3> coords{};
};

// node_lit: view of the cells around one global node: the local cells of this process that use
// it and, in three dimensions, the global numbers (0-based, ascending) of the cells of other
// processes whose "GRID.cel" record names it (once per position of the record that holds it).
struct node_lit {
  int count = 0;
  const int* cells = nullptr;
  int remote_count = 0;
  const int* remote_cells = nullptr;
};

// The node_lit lists of all global nodes, stored contiguously: node k's local cells are
// cells[offsets[k] .. offsets[k+1]) and its remote cells remote_cells[remote_offsets[k] ..
// remote_offsets[k+1]). An empty offsets array means "no lists yet" (every count 0).
struct NodeCellLists {
  std::vector<int> offsets;
  std::vector<int> cells;
  std::vector<int> remote_offsets;
  std::vector<int> remote_cells;
  node_lit operator[](int k) const {
    node_lit v;
    if (!offsets.empty()) {
      v.count = offsets[k + 1] - offsets[k];
      v.cells = cells.data() + offsets[k];
    }
    if (!remote_offsets.empty()) {
      v.remote_count = remote_offsets[k + 1] - remote_offsets[k];
      v.remote_cells = remote_cells.data() + remote_offsets[k];
    }
    return v;
  }
  void clear() {
    offsets = {};
    cells = {};
    remote_offsets = {};
    remote_cells = {};
  }
};

// One boundary face of this process (a kept record of "GRID.bnd").
struct BoundaryFaceRecord {
  int face_type = 0;   // 5 quadrilateral, 6 triangle (3-D), 7 line segment (2-D)
  int bc_code = 0;     // 1 inflow, 2 outflow, 3 symmetry, 4 wall, 5 periodic, 6 far field
  int wall_index = -1; // wall faces: 0-based ordinal among all wall records of "GRID.bnd"
  int elem = -1;       // local index of the owning cell, -1 while not linked
  int elem_face = -1;  // face of that cell (0-based), -1 while not linked
  int n_nodes = 0;     // 4, 3 or 2
  std::array<int, 4> nodes{-1, -1, -1, -1};  // global node numbers (0-based)
  // Periodic faces: (0) owning cell / rank, set when linked; (1) partner's cell / rank.
  std::array<int, 2> periodic_a{-1, -1};
  std::array<int, 2> periodic_b{-1, -1};
};

extern Settings settings;

// Global mesh counts: cells, nodes, boundary faces.
extern int imaxe, imaxn, imaxb;

// Owner map of all global cells (0-based ranks) and local index on the owner; own cell count.
extern std::vector<int> xmpie;
extern std::vector<int> xmpil;
extern int xmpielrank;

// Extents of the whole mesh and the periodic translation distances.
extern double xmin, ymin, zmin, xmax, ymax, zmax;
extern double xper, yper, zper;

// Shape code of every global cell (set-up only).
extern std::vector<int> ieshape;

// One record per local cell, in ascending global order.
extern std::vector<ElementRecord> ielem;

// Capacity of the element-node list of the partitioners.
extern int allnodesgloball;

// Nodes of the set-up (global numbering) and the cells around every node (set-up only).
extern std::vector<node_ne> inoder;
extern NodeCellLists inoder2;

// Boundary faces of this process, wall counts and the (cell, face) list of its wall faces.
extern std::vector<BoundaryFaceRecord> ibound;
extern int n_boundaries, totwalls, totiw;
extern std::vector<int> ibound_t, ibound_t2;

// Local node numbering for output: local nodes, their count, and in 3-D the eight-node rows.
extern int kmaxn;
extern std::vector<node_ne> inoder4;
extern std::vector<std::array<int, 8>> el_connect;

}  // namespace declaration
