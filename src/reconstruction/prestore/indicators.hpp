#pragma once
// Smoothness-indicator matrices of WENO. For a cell's zero-mean basis phi_0..phi_{m-1} of
// order p, S(a, b) = integral over the cell of the sum over every multi-index alpha of total
// order 1..p of D^alpha phi_a D^alpha phi_b (each partial derivative once, weight 1, no length
// or volume scaling), in the cell's local frame. c^T S c is then the indicator of a polynomial
// with coefficients c. The integral is a sum over the cell's simplices of the volume (area)
// times the weighted sum at the points of the rule of selector igqrules.
#include <cstddef>
#include <span>

#include "reconstruction/prestore/integrals.hpp"

namespace prestore {

// Kernel: weff (m x m, leading dimension ldw) := vol * sum_q w_q sum_alpha D^alpha phi_a
// D^alpha phi_b at the points q, both triangles from the same products (symmetric bit for bit).
// dims 3: family poly (1 monomials, 2 Legendre); dims 2: the 2-D monomials. An order outside
// 1..6 (or a 3-D family other than 1, 2) leaves weff zero.
void indicator_kernel(int dims, int poly, int p, int m, std::span<const Vec3> points,
                      std::span<const double> weights, double vol, double* weff, int ldw);

// Driver: S (m x m, leading dimension lds) of a cell of shape `shape` with vertices `verts`
// (local frame): every 3-D cell summed over its tetrahedra, except a cell with decomposed = 0
// (a tetrahedron), which takes the rule of its own shape in one piece; 2-D cells over their
// triangles.
void indicatormatrix(int dims, int poly, int p, int m, int shape, int decomposed,
                     std::span<const Vec3> verts, int igqrules, double* s, int lds);

// The calling thread's tables of the indicator matrices (grown by the pre-storage, kept from
// cell to cell), released; and the values they hold room for.
void release_indicator_scratch();
std::size_t indicator_scratch_capacity();

}  // namespace prestore
