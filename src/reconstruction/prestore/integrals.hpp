#pragma once
// Integrals of a cell's zero-mean basis over one cell (the cell itself or a stencil member),
// whose vertices are given in the cell's local frame. Every result is an integral, not an
// average: each rule point contributes the (sub-)cell's volume times its weight (weights
// summing to one) times the basis value, as one fused multiply-add.
#include <span>

#include "geometry/quadrature.hpp"

namespace prestore {

using transform::Vec3;

// The basis being integrated: its family and order, the cell's stored integrals (null or all
// zero for the plain basis) and local-frame volume, and the number of functions.
struct BasisSpec {
  int dims = 3;
  int poly = 1;         // 3-D family: 1 monomials, 2 Legendre products
  int order = 1;
  int ndof = 0;
  const double* integrals = nullptr;  // ndof values subtracted (divided by volume); null: none
  double volume = 1.0;
  int igqrules = 1;     // rule selector of the simplex rules (orders up to 6)
};

// Values of the basis at one point (ndof entries).
void basis_values(const BasisSpec& b, const Vec3& x, double* out);

// The tetrahedron rule that integrates the basis of `order` exactly on an affine tetrahedron:
// the selector rule `igqrules` up to order 6, the collapsed rule of degree `order` above.
std::span<const transform::RefPoint> tetra_rule(int order, int igqrules);

// compbasel: integral over a cell of shape code `shape` (1 hexahedron, 2 tetrahedron,
// 3 pyramid, 4 prism, 5 quadrilateral, 6 triangle) with the vertices `verts` (local frame) of
// basis functions 0..ndof-1 into out. Every 3-D shape is summed over its tetrahedra, a
// quadrilateral over its two triangles, each sub-simplex's sum formed on its own and added;
// tetrahedra count with their unsigned volume, triangles with their signed area. A shape code
// outside 1..6 gives zeros. measure (may be null) receives the sum of the simplices' measures,
// magnitude (may be null, ndof entries) the integrals of the functions' magnitudes.
void compbasel(int shape, std::span<const Vec3> verts, const BasisSpec& b, double* out,
               double* measure = nullptr, double* magnitude = nullptr);

}  // namespace prestore
