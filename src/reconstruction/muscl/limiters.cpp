#include "reconstruction/muscl/limiters.hpp"

#include <cmath>
#include <limits>

namespace recon {

namespace {

// The cubic of Michalak and Gooch: reaches 1 at y = 1.5 with zero slope.
inline double cubic(double y) {
  constexpr double k427 = 0.14814814814814814;
  return y < 1.5 ? y - k427 * (y * y * y) : 1.0;
}

// Venkatakrishnan's value for the increment d and the bound difference dp.
inline double venkatakrishnan(double d, double dp, double eps2) {
  const double dm = d < 0.0 ? -(std::abs(d) + kTolsmall) : std::abs(d) + kTolsmall;
  const double num = dm * (dp * dp + eps2) + 2.0 * (dm * dm) * dp;
  const double den = dp * dp + 2.0 * (dm * dm) + dm * dp + eps2;
  return (1.0 / dm) * num / den;
}

}  // namespace

double slope_limiters(int code, double u0, double u, double umin, double umax, double h) {
  if (code == 1) return barth_jespersen(u0, u, umin, umax);
  const double d = u - u0;
  // A point without increment does not limit the cell: the limiter's value for an increment
  // that vanishes against its bound, 2 for van Leer's (whose value tends to 2 there), 1 for
  // the others; so that the cell limiter does not depend on whether rounding leaves some
  // point's increment exactly zero.
  if (std::abs(d) <= 0.0) return code == 6 ? 2.0 : 1.0;
  const double dp = d > 0.0 ? umax - u0 : umin - u0;
  const double y = dp / d;
  switch (code) {
    case 2:
    case 3:
    case 9: {
      const double s = smooth_switch(umax - umin, limiter_eps2(h));
      return std::fma(cubic(y), 1.0 - s, s);
    }
    case 4:
    case 8: {
      const double eps2 = limiter_eps2(h);
      const double s = smooth_switch(umax - umin, eps2);
      return std::fma(venkatakrishnan(d, dp, eps2), 1.0 - s, s);
    }
    case 5:
      return (y + y * y) / (y * y + 1.0);
    case 6:
      return 2.0 * y / (y + 1.0);
    case 7:
      return venkatakrishnan(d, dp, limiter_eps2(h));
    default:
      return 1.0;
  }
}

void limiter_bounds(const double* rows, int nrows, int nvar, int ld, double* umin, double* umax) {
  for (int v = 0; v < nvar; ++v) {
    umin[v] = std::numeric_limits<double>::infinity();
    umax[v] = -std::numeric_limits<double>::infinity();
  }
  for (int r = 0; r < nrows; ++r) {
    const double* row = rows + static_cast<std::ptrdiff_t>(r) * ld;
    for (int v = 0; v < nvar; ++v) {
      umin[v] = std::min(umin[v], row[v]);
      umax[v] = std::max(umax[v], row[v]);
    }
  }
}

void cell_limiters(int code, int nvar, int npts, const double* u0, const double* umin,
                   const double* umax, double h, const double* values, int ld, double* phi) {
  for (int v = 0; v < nvar; ++v) phi[v] = kTolbig;
  if (code == 1) {  // the common case, without a call per value
    for (int p = 0; p < npts; ++p) {
      const double* u = values + static_cast<std::ptrdiff_t>(p) * ld;
      for (int v = 0; v < nvar; ++v) phi[v] = std::min(phi[v], barth_jespersen(u0[v], u[v], umin[v], umax[v]));
    }
    return;
  }
  for (int p = 0; p < npts; ++p) {
    const double* u = values + static_cast<std::ptrdiff_t>(p) * ld;
    for (int v = 0; v < nvar; ++v)
      phi[v] = std::min(phi[v], slope_limiters(code, u0[v], u[v], umin[v], umax[v], h));
  }
}

}  // namespace recon
