#pragma once
// Smoothness-indicator matrices of WENO. For a cell's zero-mean basis phi_0..phi_{m-1} of
// order p, S(a, b) = integral over the cell of the sum over every multi-index alpha of total
// order 1..p of D^alpha phi_a D^alpha phi_b (each partial derivative once, weight 1, no length
// or volume scaling), in the cell's local frame. c^T S c is then the indicator of a polynomial
// with coefficients c. The integral is a sum over the cell's simplices of the volume (area)
// times the weighted sum at the points of the rule of selector igqrules.
//
// Quadrilaterals and hexahedra take their derivatives along the cell's mean edges instead of
// the local frame's axes (D^alpha = D_1^alpha_1 D_2^alpha_2 D_3^alpha_3, D_i the derivative
// along mean edge i, its length included). The local frame, the affine map of the first
// sub-simplex, is sheared on a rectangle or a box: there a polynomial and its mirror image
// across a plane parallel to a face would have different indicators, so the mirror-image
// stencils of a cell would take different weights and a cell of a 1-D flow a polynomial that
// varies across the flow (between symmetry planes the rows next to the planes then part from
// the others). Along the mean edges the indicator of a rectangle or a box keeps its mirror
// symmetries, and the cell's vertex numbering (which vertex comes first) no longer matters.

#include <cstddef>
#include <span>

#include "geometry/kernels.hpp"

#include "reconstruction/prestore/integrals.hpp"

namespace prestore {

// Kernel: weff (m x m, leading dimension ldw) := vol * sum_q w_q sum_alpha D^alpha phi_a
// D^alpha phi_b at the points q, both triangles from the same products (symmetric bit for bit).
// dims 3: family poly (1 monomials, 2 Legendre); dims 2: the 2-D monomials. An order outside
// 1..6 (or a 3-D family other than 1, 2) leaves weff zero.
// With `axes` (rows: dims direction vectors in the frame's coordinates) the derivatives are
// taken along those directions, each D^alpha the product of the directional derivatives.
void indicator_kernel(int dims, int poly, int p, int m, std::span<const Vec3> points,
                      std::span<const double> weights, double vol, double* weff, int ldw,
                      const transform::Mat3* axes = nullptr);

// The mean edges of a quadrilateral (shape 5, vertices in cyclic order) or a hexahedron (shape
// 1, vertices 0-3 one face and 4-7 the opposite one, 4 above 0) from its vertices: row i the
// mean of the cell's edges along direction i. False for other shapes, and when the mean edges
// are degenerate (their determinant below 1e-8 of the product of their lengths).
bool mean_edges(int dims, int shape, std::span<const Vec3> verts, transform::Mat3& axes);

// Driver: S (m x m, leading dimension lds) of a cell of shape `shape` with vertices `verts`
// (local frame): every 3-D cell summed over its tetrahedra, except a cell with decomposed = 0
// (a tetrahedron), which takes the rule of its own shape in one piece; 2-D cells over their
// triangles.
// Quadrilaterals and hexahedra take their derivatives along their mean edges (mean_edges;
// along the frame's axes when those are degenerate).
void indicatormatrix(int dims, int poly, int p, int m, int shape, int decomposed,
                     std::span<const Vec3> verts, int igqrules, double* s, int lds);

// The calling thread's tables of the indicator matrices (grown by the pre-storage, kept from
// cell to cell), released; and the values they hold room for.
void release_indicator_scratch();
std::size_t indicator_scratch_capacity();

}  // namespace prestore
