#pragma once
// Global data shared by every subsystem: settings, MPI identity, mesh counts, owner maps and
// per-cell records. Created by the allocation procedures of the driver and kept for the run.
#include <vector>

#include "driver/element.hpp"
#include "driver/settings.hpp"

namespace mpiinfo {
extern int n;         // own rank, 0-based
extern int isize;     // number of processes
extern int provided;  // threading level granted by MPI
}  // namespace mpiinfo

namespace declaration {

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

}  // namespace declaration
