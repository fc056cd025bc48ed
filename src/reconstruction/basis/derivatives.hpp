#pragma once
// Partial derivatives of the reconstruction bases, formed generically from the exponents of
// each basis function, so that every function of every order the bases offer has them. The
// subtracted mean is a constant: these are also the derivatives of the zero-mean functions.
//
// For basis function k (0-based, numbering of basis.hpp) with exponents (a, b, c):
//   monomial family:  F(a, mx, x) F(b, my, y) F(c, mz, z),  F(e, m, t) = e!/(e-m)! t^(e-m)
//                     (0 for m > e);
//   Legendre family:  L_a^(mx)(x) L_b^(my)(y) L_c^(mz)(z), the m-th derivatives of the shifted
//                     Legendre polynomials;
//   2-D family:       F(a, mx, x) F(b, my, y).
// k outside the family's table (3-D 0..218, 2-D 0..26) gives 0.
//
// The named members (dfx2y = d3/dx2dy of the monomial family, dlxyz4 of the Legendre family,
// df2dxy2 of the 2-D family, ...) are the fixed multi-indices of total order 1 to 6.
#include "reconstruction/basis/basis.hpp"

namespace derivatives {

// One derivative of function k of a 3-D family (basis::monomial or basis::legendre).
double derivative3(int family, int mx, int my, int mz, double x, double y, double z, int k);
// One derivative of function k of the 2-D monomial family.
double derivative2(int mx, int my, double x, double y, int k);

// The same derivative of functions 0..m-1 at once into out[0..m-1] (m at most the family's
// table size); the per-axis factors are formed once per call.
void derivative3_all(int family, int mx, int my, int mz, double x, double y, double z, int m,
                     double* out);
void derivative2_all(int mx, int my, double x, double y, int m, double* out);

// The m-th derivative at t of the one-dimensional factor of exponent e: of t^e (monomial) or
// of L_e(t) (Legendre), e = 0..9.
double factor_derivative(int family, int e, int m, double t);

#define ORMELA_DF(suffix, mx, my, mz)                                          \
  inline double df##suffix(double x, double y, double z, int k) {              \
    return derivative3(basis::monomial, mx, my, mz, x, y, z, k);               \
  }                                                                            \
  inline double dl##suffix(double x, double y, double z, int k) {              \
    return derivative3(basis::legendre, mx, my, mz, x, y, z, k);               \
  }
#include "reconstruction/basis/multi_indices.inc"
ORMELA_DERIVATIVE_MULTI_INDICES(ORMELA_DF)
#undef ORMELA_DF

inline double df2dx(double x, double y, int k) { return derivative2(1, 0, x, y, k); }
inline double df2dy(double x, double y, int k) { return derivative2(0, 1, x, y, k); }
inline double df2dx2y(double x, double y, int k) { return derivative2(2, 1, x, y, k); }
inline double df2dxy2(double x, double y, int k) { return derivative2(1, 2, x, y, k); }
inline double df2dy3(double x, double y, int k) { return derivative2(0, 3, x, y, k); }

}  // namespace derivatives
