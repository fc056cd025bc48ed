#pragma once
// Quadrature rules of every cell and face shape. Each rule is a constant table of reference
// points and weights; the weights are fractions of the cell (face) and sum to one, so the mean
// of a function is the weighted sum of its values at the points and its integral the volume
// (area) times that sum. The rule selector is the setting igqrules (1..6; 7..9 take the
// largest rules).
//
// Reference coordinates (RefPoint.r):
//   tetrahedron  barycentric (l1, l2, l3, l4)     point = sum l_k v_k
//   triangle     barycentric (l1, l2, l3)         point = sum l_k v_k
//   hexahedron   (xi, eta, zeta) in [-1, 1]^3     trilinear map, vertex 1 at (-1,-1,-1) ...
//   quadrilateral (xi, eta) in [-1, 1]^2          bilinear map, vertex 1 at (-1,-1) ...
//   prism        (l1, l2, zeta): triangle barycentric x [-1, 1]; vertices 1-3 at zeta = -1
//   pyramid      (xi, eta, zeta) in [-1, 1]^3 collapsed: base vertices 1-4 at zeta = -1, apex
//                at zeta = 1 (a Gauss-Legendre x Gauss-Jacobi(2,0) product rule)
//   line         (xi) in [-1, 1]
//
// Degrees of exactness (total degree on affine images of the reference cell), selector 1..6:
//   tetrahedron 1, 2, 3, 5, 6, 6        triangle 1, 2, 4, 5, 7, 8 (7..9: 12)
//   hexahedron, quadrilateral, line: 2p - 1 per coordinate, p = 1..5, 6 (line 7..9: p = 9)
//   prism: triangle degree of selectors 1, 2, 3, 3, 4, 4 x line 1, 2, 3, 4, 5, 6 points
//   pyramid: 1, 3, 3, 5, 7, 7 (1, 2, 2, 3, 4, 4 points per direction)
#include <array>
#include <span>

namespace transform {

using Vec3 = std::array<double, 3>;

struct RefPoint {
  std::array<double, 4> r;  // reference coordinates (see above); unused entries 0
  double w;                 // weight as a fraction of the cell or face
};

// The reference rules. Selectors outside 1..9 give an empty rule.
std::span<const RefPoint> rule_tetra(int k);
std::span<const RefPoint> rule_triangle(int k);
std::span<const RefPoint> rule_hexa(int k);
std::span<const RefPoint> rule_quad(int k);
std::span<const RefPoint> rule_prism(int k);
std::span<const RefPoint> rule_pyra(int k);
std::span<const RefPoint> rule_line(int k);

// Collapsed-coordinate tetrahedron rule exact to total degree `degree` (1..9; larger values are
// clamped to 9): Gauss-Legendre points in the three collapsed directions of the Duffy map,
// the Jacobian folded into the weights (barycentric coordinates, weights summing to one). It
// serves the basis integrals of orders 7 to 9, beyond the degree of the selector rules.
std::span<const RefPoint> rule_tetra_degree(int degree);

// Shape functions of the mapped cells at a reference point (in the cell's vertex order).
std::array<double, 8> shape_hexa(const std::array<double, 4>& r);
std::array<double, 8> shape_quad(const std::array<double, 4>& r);
std::array<double, 8> shape_prism(const std::array<double, 4>& r);
std::array<double, 8> shape_pyra(const std::array<double, 4>& r);

// Cell rules: vext holds the cell's vertices in its own order (2-D cells: x, y; z ignored).
// The points (z = 0 in 2-D) and weights go to the front of qpoints and wequa3d; entries beyond
// the rule are set to zero. Returns the number of points. The spans must hold the rule.
int quadraturetetra(std::span<const Vec3> vext, int k, std::span<Vec3> qpoints,
                    std::span<double> wequa3d);
int quadraturehexa(std::span<const Vec3> vext, int k, std::span<Vec3> qpoints,
                   std::span<double> wequa3d);
int quadratureprism(std::span<const Vec3> vext, int k, std::span<Vec3> qpoints,
                    std::span<double> wequa3d);
int quadraturepyra(std::span<const Vec3> vext, int k, std::span<Vec3> qpoints,
                   std::span<double> wequa3d);
int quadraturetriangle(std::span<const Vec3> vext, int k, std::span<Vec3> qpoints,
                       std::span<double> wequa3d);
int quadraturequad(std::span<const Vec3> vext, int k, std::span<Vec3> qpoints,
                   std::span<double> wequa3d);

// Face rules: an edge (2-D: x, y), a triangular and a quadrilateral face (3-D), vertices in
// the face's stored order. Two cells that pass the same vertex sequence get the same points in
// the same order.
int quadratureline(std::span<const Vec3> vext, int k, std::span<Vec3> qpoints2d,
                   std::span<double> wequa2d);
int quadraturetriang(std::span<const Vec3> vext, int k, std::span<Vec3> qpoints2d,
                     std::span<double> wequa2d);
int quadraturequad3d(std::span<const Vec3> vext, int k, std::span<Vec3> qpoints2d,
                     std::span<double> wequa2d);

}  // namespace transform

namespace library {

// Sets the quadrature point counts qp_* of declaration for the rule selector igqrules (1..9;
// outside, the nearest) and the dimension, as the sizes of the rules above, the per-face counts
// qp_*_n (1 each when settings.spatial.reduce_comp is 1), and the largest cell and face counts
// numberofpoints, numberofpoints2 that size every thread's buffers. Called once by the main
// thread before any parallel region reads the counts.
void gaussianpoints(int igqrules);

}  // namespace library
