#pragma once
// Closed-form operations on the single-gas Euler equations: the physical flux along the first
// axis of the face frame, the Jacobian of the normal flux, and the characteristic eigenvectors.
#include <array>

namespace flow_operations {

template <int N>
using Matrix = std::array<std::array<double, N>, N>;  // (row, column), 0-based
using Matrix4 = Matrix<4>;
using Matrix5 = Matrix<5>;

// Flux along the first axis of a primitive state (rho, u, v, [w], p) in the face frame.
void fluxeval2d(const double* prim, double* flux, double gamma);
void fluxeval3d(const double* prim, double* flux, double gamma);

// A := d(F.n)/dU at the conserved state U, unit normal n in the global frame.
void compute_jacobianse2d(Matrix4& a, const double* u, double gamma, double nx, double ny);
void compute_jacobianse(Matrix5& a, const double* u, double gamma, double nx, double ny, double nz);

// Left (rows of L) and right (columns of R) eigenvectors of the flux along the first axis, at
// the arithmetic mean of the two conserved states given in the face frame; L R = I.
void compute_eigenvectors2d(const double* ul, const double* ur, Matrix4& l, Matrix4& r, double gamma);
void compute_eigenvectors(const double* ul, const double* ur, Matrix5& l, Matrix5& r, double gamma);

}  // namespace flow_operations
