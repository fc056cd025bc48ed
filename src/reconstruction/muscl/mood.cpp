/*
 * Decides whether a candidate state is acceptable, by the sign of its density and pressure and by
 * the bounds of a table of rows. Both tests read the criteria that mood_criteria builds from the
 * settings for one cascade stage.
 */
#include "reconstruction/muscl/mood.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace moodr {

MoodTolerance cascade_tolerance(const declaration::MoodSettings& m, int cascade) {
  if (cascade == 1) return {m.mood_var1, m.mood_var2};
  if (cascade == 2) return {m.mood_var3, m.mood_var4};
  // Zero tolerances make the relaxed bounds test as strict as the plain one.
  return {0.0, 0.0};
}

MoodCriteria mood_criteria(const declaration::Settings& s, int cascade) {
  MoodCriteria c;
  c.dims = s.cases.dimensiona == 2 ? 2 : 3;
  c.two_species = s.cases.multispecies == 1;
  c.mood_mode = s.mood.mood_mode;
  c.tol = cascade_tolerance(s.mood, cascade);
  return c;
}

bool physically_admissible(const MoodCriteria& c, const double* prim) {
  const double rho = prim[0];
  const double p = prim[c.dims + 1];
  if (!(rho > 0.0) || !(p > 0.0)) return false;  // also false for NaN
  return !(c.two_species && std::isnan(prim[c.dims + 4]));
}

bool numerically_admissible(const MoodCriteria& c, const double* cand, const double* rows,
                            int nrows, int ld, int nvar) {
  const int tested[3] = {0, c.dims + 1, nvar - 1};
  for (int v : tested) {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (int r = 0; r < nrows; ++r) {
      const double x = rows[static_cast<std::ptrdiff_t>(r) * ld + v];
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
    if (c.mood_mode >= 1) {
      // With a = 0.001, b = 0.01 and rows spanning 2 to 4, delta is max(0.001, 0.02) = 0.02, so
      // 1.98 to 4.02 passes.
      const double delta = std::max(c.tol.a, c.tol.b * (hi - lo));
      if (cand[v] < lo - delta || cand[v] > hi + delta) return false;
    } else if (cand[v] < lo || cand[v] > hi) {
      return false;
    }
  }
  return true;
}

}  // namespace moodr
