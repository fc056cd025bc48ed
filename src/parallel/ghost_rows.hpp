#pragma once
// Ghosted rows of the solution arrays: the cells of the stencil halo are stored after the own
// cells in u_c and u_ct, partner after partner in the order of the receive lists (irecexr) and,
// within a partner, in the order of its list. A stencil member or a face neighbour on another
// process is then one row index, as an own cell is; level 0 of a ghost row holds the values of
// the last stencil-halo exchange (the state the stage started from).
#include <cstddef>
#include <vector>

#include "driver/declaration.hpp"
#include "parallel/halo.hpp"

namespace declaration {
// First ghost row of every receive partner, counted from the first ghost row, then that of the
// mirror rows (declaration::mirror_rows, partner index irecexr.size()), and the total (set by
// communications::lay_out_ghost_rows).
extern std::vector<int> ghost_first;
extern int ghost_total;

// The row of entry `local` of receive partner `partner` (partner -1: own cell `local`).
inline int ghost_row(int partner, int local) {
  return partner < 0 ? local : u_c.cells() + ghost_first[static_cast<std::size_t>(partner)] + local;
}

// The values of row `row` of a solution array at level `level`: an own row's, or a ghost row's
// exchanged values (level 0).
inline const double* row_values(const SolutionArray& a, int row, int level) {
  return &a.val(row, row < a.cells() ? level : 0, 0);
}
}  // namespace declaration

namespace communications {
// Lays the ghost rows out from the receive lists and the mirror rows and gives u_c and u_ct
// (when allocated) their ghost rows; own rows keep their values.
void lay_out_ghost_rows();
// The mirror rows (level 0) from their cells' states: those of own cells from level `level`
// (own), those of halo cells from their ghost rows (halo); the momentum turned, the other
// variables, turbulence and passive scalars copied.
void fill_mirror_rows(int level, bool own, bool halo);
}  // namespace communications
