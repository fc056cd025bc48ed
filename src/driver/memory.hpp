#pragma once
// Allocation of the shared arrays of the global data: the owner map, the element records and
// bounding box, the solution, exact-solution and residual arrays, and the implicit-solver
// arrays. Each runs on one thread per process, outside any parallel region, and reads the
// settings and counts already in `declaration`.
#include "driver/time_scheme.hpp"

namespace memory {

// Creates xmpie and xmpil with imaxe entries each (empty for imaxe < 1): every owner 0 (process
// 0 owns every cell until a partitioner runs), every local index -1 (none); xmpielrank 0.
void xmpiallocate();

// Own cell count: the number of global cells whose owner in xmpie is rank n.
int count_own_cells(int n);

// Creates the bounding box (zeroed), one default ElementRecord per own cell (max(xmpielrank, 0)
// records), their face frames (zeroed) and the per-cell step fields (declaration::step,
// zero-filled).
void elallocation();

// Number of solution levels of u_c and u_ct for a time scheme, MOOD and averaging: 1 for
// forward Euler and the implicit steady scheme, 2 for the two-stage schemes, 3 for the
// three-stage scheme (4 with MOOD), 6 for the five-stage scheme, 3 for dual time; with
// averaging, the level of the running average is added (7 levels for the five-stage scheme, 5
// for every other); 0 for an unknown scheme.
int solution_levels(const declaration::TimeSchemeTraits& scheme, int mood, int averaging);
// 0-based level of the running time average of the run's scheme: 6 for the five-stage scheme,
// 4 for the others.
int average_level();

// Creates u_c (with the statistics when averaging), u_e (linear advection and Euler), u_ct
// (turbulence or passive scalars), zero-filled, and sets step.recompute of every cell (0 with
// MOOD, else 1).
void u_c_allocation();

// Creates rhs and, with turbulence or passive scalars, rhst.
void sumflux_allocation();

// Creates the implicit-solver arrays of the scheme (implicit and dual time); the explicit
// schemes get none. Earlier implicit arrays are released first.
void impallocate();

// Releases the owner map and the local-index map of the global cells (xmpil, then xmpie), the
// last set-up maps; nothing after it reads them. Collective: a barrier before and after.
void globaldea2();

}  // namespace memory
