#pragma once
// Zero-mean polynomial bases of the reconstruction, evaluated at one point of a cell's local
// frame. Every cell's reconstruction is its average plus a combination of basis functions
// without a constant; function k (0-based here) is numbered by increasing total degree, and
// within a degree as fixed below. That numbering is the one numbering of basis functions of
// the whole system (integrals, derivatives, pseudo-inverses, indicator matrices, coefficients).
//
// Families:
//   poly 1, 3-D monomials x^a y^b z^c: within degree d the z exponent runs outermost 0..d, the
//          y exponent inside it 0..d-c (x, y, z, x^2, xy, y^2, xz, yz, z^2, ...), orders 1..9;
//   poly 2, 3-D products of shifted Legendre polynomials L_a(x) L_b(y) L_c(z),
//          L_m(t) = P_m(2t - 1), in their own (partly irregular) order, orders 1..9;
//   2-D monomials x^(d-b) y^b, b = 0..d within degree d, orders 1..6.
//
// The zero-mean form subtracts from function k the integral I(k) of the plain function over
// the cell divided by the cell's local-frame volume. While I is zero the plain values result.
#include <array>
#include <cstdint>
#include <span>

namespace basis {

inline constexpr int kMaxOrder3 = 9;
inline constexpr int kMaxOrder2 = 6;
inline constexpr int kMaxBasis3 = 219;  // N(9) in 3-D
inline constexpr int kMaxBasis2 = 27;   // N(6) in 2-D

// Number of basis functions of order p: (p+1)(p+2)(p+3)/6 - 1 in 3-D, (p+1)(p+2)/2 - 1 in
// 2-D; 0 for p < 1.
constexpr int n_basis3(int p) { return p < 1 ? 0 : (p + 1) * (p + 2) * (p + 3) / 6 - 1; }
constexpr int n_basis2(int p) { return p < 1 ? 0 : (p + 1) * (p + 2) / 2 - 1; }

// Exponents of one basis function: (a, b, c) of x^a y^b z^c or L_a(x) L_b(y) L_c(z); c = 0
// in 2-D.
struct Exponents {
  std::int8_t a = 0, b = 0, c = 0;
};

// The exponent tables: 219 entries for poly 1 and 2, 27 for the 2-D monomials (family 0).
// Any other family gives an empty table.
enum Family : int { monomial2d = 0, monomial = 1, legendre = 2 };
std::span<const Exponents> exponents(int family);

// Shifted Legendre polynomial L_m(t) = P_m(2t - 1) for m = 0..mmax into out[0..mmax].
void legendre_values(double t, int mmax, double* out);

// Plain basis values of a family at a point: writes sb[0 .. N(order)-1]; an order outside the
// family's range (or a family other than 1 and 2 in 3-D) writes nothing and returns 0, else
// N(order).
int plain3(int poly, int order, double x, double y, double z, double* sb);
int plain2(int order, double x, double y, double* sb);

// Zero-mean basis: out[k] = plain value k - integrals[k] / volume for k = 0..ndof-1 (entries
// beyond N(order), or every entry when the order or family is not available, get only the
// subtracted mean). `integrals` holds at least ndof values; ndof <= the family's table size.
void basis_rec(std::span<double> out, double x, double y, double z, int order, int poly,
               const double* integrals, double volume, int ndof);
void basis_rec2d(std::span<double> out, double x, double y, int order, const double* integrals,
                 double volume, int ndof);

}  // namespace basis
