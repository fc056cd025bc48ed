#pragma once
// Discretisation sizes: basis terms, stencil sizes and the candidate pool of the stencil search
// (from the reconstruction order), and the point counts of the quadrature rules of every cell
// and face shape (from the rule selector). All are globals of `declaration`.
namespace library {

// Sets ilx, idegfree, numneighbours, imaxdegfree, iselem, iselemt, iorder2, idegfree2,
// numneighbours2 from settings.spatial.iorder, settings.weno.extf, settings.weno.iextend,
// the dimension and imaxe, and copies stencil_size, dof and order into every local cell.
// Called once, outside any parallel region, after the process's cells are read.
void determine_size(int n);

// Sets the quadrature point counts qp_* for the rule selector igqrules and the dimension, and
// the per-face counts qp_*_n (1 each when settings.spatial.reduce_comp is 1). Called once by
// the main thread before any parallel region reads the counts.
void gaussianpoints(int igqrules);

}  // namespace library
