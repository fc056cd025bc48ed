#pragma once
// The principal-axis frame of a cell whose central stencil spans fewer directions than the
// dimension (one-cell-thick meshes, quasi-2-D and quasi-1-D cases).
//
// The rank test keeps basis functions in basis order. In the localisation's frame (the cell's
// first sub-simplex) the axes need not line up with the directions the stencil spans: on a tube
// one cell thick, a local axis may mix the tube's direction with the transverse ones, and the
// functions kept then vary across the tube, which the stencil cannot see (their cell means are
// wrong). In the principal-axis frame the first axes run along the stencil's spread and the last
// ones across it, so the functions kept are polynomials in the spanned directions and such
// polynomials are reproduced exactly.
#include "geometry/kernels.hpp"
#include "reconstruction/prestore/prestore.hpp"

namespace prestore {

// A cell's local frame: xi = inv_jacobian (x - origin) (2-D: the leading 2 x 2 block).
struct LocalFrame {
  transform::Mat3 inv_jacobian{};
  Vec3 origin{};
};

// The principal-axis frame of a cell from its central stencil given in the frame `current`
// (member 0 the cell itself): axes along the eigenvectors of the spread of the member centres
// (vertex means) about the cell's, in physical space, by decreasing spread; each axis scaled so
// that the cell's vertices span [0, 1] along it, the origin at the lowest corner. Returns the
// new frame and, in map/shift, the change of coordinates xi_new = map xi_current + shift.
LocalFrame principal_frame(int dims, const LocalFrame& current, const StencilGeometry& central,
                           transform::Mat3& map, Vec3& shift);

// Whether the member centres of a central stencil (given in the frame `current`, member 0 the
// cell itself) spread along every direction: the least eigenvalue of their spread about the
// cell's centre (as principal_frame forms it) above kFlatSpread times the largest. A stencil of
// a mesh one cell thick spreads along fewer.
inline constexpr double kFlatSpread = 1e-12;
bool spans_every_direction(int dims, const LocalFrame& current, const StencilGeometry& central);

// The vertices (every vertex slot of every member) and volumes of stencil `from` moved by
// xi -> map xi + shift into verts (size * kMaxMemberVertices) and volume (size); volumes scale
// by |det map|.
void move_stencil(int dims, const transform::Mat3& map, const Vec3& shift,
                  const StencilGeometry& from, Vec3* verts, double* volume);

// Inverse of the leading dims x dims block (the rest zero).
transform::Mat3 frame_inverse(int dims, const transform::Mat3& a);

// |det| of the leading dims x dims block.
double frame_det(int dims, const transform::Mat3& m);

}  // namespace prestore
