#pragma once
// Least-squares pre-storage of one cell: the integrals of its basis over itself, the row
// matrix and pseudo-inverse of every stencil, the smoothness-indicator matrix and, for wall
// cells, the wall-constrained systems. Everything works in the cell's local frame, on stencil
// geometry handed over by the stencil localisation; nothing here reads another cell's
// pre-storage or makes an MPI call.
//
// Conventions: member 0 of every stencil is the cell itself; row k-1 of a stencil's row matrix
// A and column k-1 of its pseudo-inverse belong to member k. A(k-1, j) is the integral over
// member k of the cell's zero-mean basis function j; the pseudo-inverse P = (A^T A)^-1 A^T D,
// D the diagonal of the members' local-frame volumes, so that P times (member average minus
// cell average) gives the coefficients of the stencil's zero-mean polynomial.
#include <span>
#include <vector>

#include "driver/workspace.hpp"
#include "reconstruction/prestore/integrals.hpp"

namespace prestore {

inline constexpr int kMaxMemberVertices = 8;

// One stencil of a cell in the cell's local frame: `size` members, member k of shape shape[k]
// with its vertices at verts[k * kMaxMemberVertices ...] and its local-frame volume volume[k].
struct StencilGeometry {
  int size = 0;
  const int* shape = nullptr;
  const Vec3* verts = nullptr;
  const double* volume = nullptr;
};

// Vertex count of a shape code (0 outside 1..6).
int shape_vertices(int shape);

// The cell's own integrals (b.integrals must be null or zero): the plain integrals of its basis
// over the cell whose vertices are `verts`.
void cell_integrals(const BasisSpec& b, int shape, std::span<const Vec3> verts, double* integ);

// Row matrix of a stencil: a (size-1 rows, b.ndof columns, leading dimension lda). Each row is
// the plain integral over the member minus the cell's integral times the member's measure over
// the cell's volume. reference (b.ndof entries, may be null) receives, per column, the norm of
// the magnitudes it was formed from (integral of |phi| plus the subtracted mean): the rounding
// scale against which a column counts as zero.
void stencil_rows(const BasisSpec& b, const StencilGeometry& s, double* a, int lda,
                  double* reference);

// The same rows, with the integrals, measure and magnitudes of each distinct member formed
// once and kept in the thread's scratch for the later stencils of the cell that hold it: a
// member is the same when its shape, its vertices (bit for bit) and the basis order are. The
// numbers are those stencil_rows forms, so the rows are identical. forget_members must be
// called before the first stencil of every cell and frame (it keeps the scratch's capacity).
void forget_members(declaration::PrestoreScratch& ws);
void stencil_rows(declaration::PrestoreScratch& ws, const BasisSpec& b, const StencilGeometry& s, double* a,
                  int lda, double* reference);

// Pseudo-inverse of a stencil from its rows a (leading dimension lda) into p (b.ndof rows,
// size-1 columns, leading dimension ldp), with the rank test (lapck::pseudo_inverse) and the
// columns' reference magnitudes (may be null). determined (b.ndof entries, may be null) marks
// the basis functions kept; the rows of the others are zero. Returns their count.
int stencil_pseudo_inverse(declaration::PrestoreScratch& ws, const BasisSpec& b, const StencilGeometry& s, const double* a, int lda,
                           double* p, int ldp, unsigned char* determined,
                           const double* reference);

// Spread of the member volumes of a stencil: max(vmax/vmin, vmin/vmax).
double volume_ratio(const StencilGeometry& s);

// Wall-constrained systems of a wall cell, from the rows a (m x dof, leading dimension lda) of
// its central stencil, the wall point xi and the wall's unit normal nu, both in the local frame
// (nu = inverse Jacobian times the physical normal).
//   point_basis c_j: zero-mean basis function j at xi (value constraint, Dirichlet);
//   point_normal_derivative g_j: derivative of function j along nu at xi (Neumann);
//   pivots: index of the largest |c_j| (|g_j|), the lowest index on ties;
//   reduced matrices M (m x (dof-1)): A(k, j) - A(k, p) w_j / w_p with the pivot column removed
//   (the other columns keep their order), and the inverses (M^T M)^-1 ((dof-1) x (dof-1)) from
//   the column-scaled QR of M, with the rank test (undetermined columns' rows and columns zero).
struct WallSystems {
  std::vector<double> point_basis, point_normal_derivative;
  int dirichlet_pivot = -1, neumann_pivot = -1;
  std::vector<double> dirichlet_matrix, dirichlet_inverse;
  std::vector<double> neumann_matrix, neumann_inverse;
  int dirichlet_determined = 0, neumann_determined = 0;  // columns kept by the rank test
};

// Returns false when a constraint row is zero at its pivot (no coefficient can be eliminated).
bool wall_systems(declaration::PrestoreScratch& ws, const BasisSpec& b, const double* a, int m, int lda, const double* reference,
                  const Vec3& xi, const Vec3& nu, WallSystems& w);

}  // namespace prestore
