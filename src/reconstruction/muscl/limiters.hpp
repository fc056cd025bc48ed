#pragma once
// Slope limiters of the MUSCL reconstructions. A limiter value psi is formed at one face point
// for one variable from the cell's own value u0, the unlimited polynomial value u at the point,
// the bounds [umin, umax] of the neighbourhood that the reconstruction chose (the cell itself is
// always among it) and the cell's characteristic length h. The cell limiter of a variable is the
// minimum of psi over every point of every face of the cell, and the limited face value is
// u0 + phi (u - u0).
//
// Codes (declaration::settings.spatial.limiter):
//   1 Barth-Jespersen                      min(1, y)
//   2, 3, 9 Michalak-Gooch cubic           y - (4/27) y^3 below y = 1.5, else 1; smooth switch
//   4, 8 Venkatakrishnan                   with the smooth switch
//   5 van Albada                           (y + y^2) / (y^2 + 1)
//   6 van Leer                             2 y / (y + 1)
//   7 Venkatakrishnan                      without the switch
// where y = D / d, d = u - u0 and D = umax - u0 (d > 0) or umin - u0 (d < 0); a point where d
// is 0 takes the value every code tends to as d vanishes (1, van Leer's 2). Codes 2, 3, 9 and
// codes 4, 8 differ only in the neighbourhood the reconstruction bounds over (3: the central
// stencil; 9 in 2-D: its first 13 members; the others: the cell and its face neighbours).
// Codes 1, 2, 3, 9 never exceed 1; codes 4 to 8 can, and are kept unclamped.
//
// The smooth switch s blends towards 1 where the neighbourhood is smooth on the cell's scale:
// with eps2 = (10 h)^3 and D2 = (umax - umin)^2, s = 1 for D2 <= eps2, s = 2t^3 - 3t^2 + 1 with
// t = (D2 - eps2)/eps2 for eps2 < D2 < 2 eps2, and s = 0 beyond; psi = phi (1 - s) + s.
//
// The parameter reader rejects codes outside 1 to 9 wherever MUSCL can run; should one reach
// the kernel it limits nothing (psi = 1). Kernels allocate nothing and read no settings.
#include <algorithm>
#include <cmath>

#include "driver/settings.hpp"

namespace recon {

// Numerical constants of the system, from their one definition.
inline constexpr double kTolsmall = declaration::NumericConstants{}.tolsmall;
inline constexpr double kTolbig = declaration::NumericConstants{}.tolbig;

// Smoothness scale of a cell of characteristic length h: (10 h)^3.
inline double limiter_eps2(double h) {
  const double e = 10.0 * h;
  return e * e * e;
}

// The smooth switch s of a neighbourhood range umax - umin for the scale eps2.
inline double smooth_switch(double range, double eps2) {
  const double d2 = range * range;
  if (eps2 >= d2) return 1.0;
  if (d2 < 2.0 * eps2) {
    const double t = (d2 - eps2) / eps2;
    return 2.0 * (t * t * t) - 3.0 * (t * t) + 1.0;
  }
  return 0.0;
}

// Barth and Jespersen's limiter (code 1) of one value: min(1, dp / d). The quotient is formed
// only where it falls below 1 (dp short of d in d's direction), the common unlimited point
// costs no division; the value is the same bit for bit.
inline double barth_jespersen(double u0, double u, double umin, double umax) {
  const double d = u - u0;
  if (std::abs(d) <= 0.0) return 1.0;
  const double dp = d > 0.0 ? umax - u0 : umin - u0;
  const bool short_of = d > 0.0 ? dp < d : dp > d;
  return short_of ? std::min(1.0, dp / d) : 1.0;
}

// Limiter value psi of one variable at one face point.
double slope_limiters(int code, double u0, double u, double umin, double umax, double h);

// Minimum and maximum of every column over the first nrows rows of a row-major table of nvar
// columns with leading dimension ld: the bounds of the neighbourhood the rows hold.
void limiter_bounds(const double* rows, int nrows, int nvar, int ld, double* umin, double* umax);

// Cell limiter of every variable: phi[v] = min(tolbig, min over the npts points of psi), with
// values the unlimited values at the points (row-major, npts rows of nvar, leading dimension
// ld), u0 the cell's own values and umin, umax the neighbourhood bounds.
void cell_limiters(int code, int nvar, int npts, const double* u0, const double* umin,
                   const double* umax, double h, const double* values, int ld, double* phi);

}  // namespace recon
