#pragma once
// Discretisation sizes: basis terms, stencil sizes and the candidate pool of the stencil search
// (from the reconstruction order); the point counts of the quadrature rules are set by
// library::gaussianpoints (geometry/quadrature.hpp), from the rules themselves. All are globals
// of `declaration`.
namespace library {

// Sets ilx, idegfree, numneighbours, imaxdegfree, iselem, iselemt, iorder2, idegfree2,
// numneighbours2 from settings.spatial.iorder, settings.weno.extf, settings.weno.iextend,
// the dimension and imaxe, and copies stencil_size, dof and order into every local cell.
// Called once, outside any parallel region, after the process's cells are read.
void determine_size(int n);

}  // namespace library
