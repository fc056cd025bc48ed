#pragma once
// Stencil localisation: for one own cell, the geometry of every member of every admissible
// stencil is gathered (owned members from the dense tables of the own cells and the node
// table, halo members from the received halo vertex coordinates), the admissible stencils are numbered
// consecutively in slot order, and the whole stencil is brought into the cell's local frame:
// the affine map of its first sub-simplex (its first vertex at the origin, the next ones on the
// unit axes). Members are first moved to their nearest periodic image next to the cell along
// the periodic axes (strictly more than half a period away). The cell's identity tables, frame
// and local volumes go to its CellReconRecord. (The face centre distances are the face-distance
// phase's.)
//
// In the local frame: member vertices by the frame's map; member centres (the means of their
// vertices) by the same map in 3-D, and in 2-D relative to the cell's own centre,
// inv_jacobian (x - centre). Local volumes are physical volumes over |det J|: owned members from
// their stored volume, halo members from their local-frame simplices.
//
// A halo member missing from its partner's receive list, a count of admissible stencils other
// than the cell's n_stencils or a degenerate frame (|det J| below 1e-10 times the cell volume) is
// an error of the cell.
#include <string>

#include "geometry/quadrature.hpp"

namespace local {

// Gathering and localisation of local cell i on the calling thread's records (ilocal_elem,
// ilocal_node), which must exist; the localisation must follow the gathering of the same cell
// on the same thread. On an error of the cell its one-line message is returned (empty when
// none); nothing is reported.
std::string localise_stencil(int n, int i);
std::string localise_sten2(int n, int i);
std::string localise_stencil2d(int n, int i);
std::string localise_sten2d(int n, int i);

// Both steps for cell i in the dimension of the run.
std::string localise_cell(int n, int i);

// Stencil s (0 the central stencil) of the cell last localised on the calling thread, in its
// local frame: `size` members, the cell itself first; per member its global number, shape,
// centre and local volume, and its vertices at verts[k * kMaxVertices ...].
struct LocalisedStencil {
  int size = 0;
  const int* global_cell = nullptr;
  const int* shape = nullptr;
  const transform::Vec3* centre = nullptr;
  const transform::Vec3* verts = nullptr;
  const double* volume = nullptr;
};
LocalisedStencil localised_stencil(int i, int s);

}  // namespace local

namespace library {

// The localisation records of the start-up: every thread of one parallel region creates its
// local_element and local_node (the team's vectors sized first), after the dense tables of the
// own cells that the gathering reads (transform::make_own_cell_tables). Outside any region.
void localisation_records(int n);

// The mirror rows (declaration::mirror_rows) of the reflected images that the stencil table
// holds, ordered by cell and mirror part, each with where its cell's values are: collective,
// once the halo lists exist; a cell missing from them ends every process naming it.
void mirror_rows_of_stencils(int n);
// The mirror row of image (cell, mirror part), -1 when there is none.
int mirror_row(int cell, int mirror);

}  // namespace library
