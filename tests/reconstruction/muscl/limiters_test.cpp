// Slope limiters: the values of every code on hand-computed cases, the smooth switch across its
// band, and the property the bounded codes exist for: a limited reconstruction makes no new
// extrema.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "reconstruction/muscl/limiters.hpp"

using recon::slope_limiters;
using recon::smooth_switch;

namespace {

struct LimiterCase {
  const char* name;
  std::vector<int> codes;
  double u0, u, umin, umax, h;
  double psi;
  double tol;  // 0: exact
};

}  // namespace

TEST(SlopeLimiters, TableOfCases) {
  const double cubic1 = 1.0 - 0.14814814814814814;  // Michalak-Gooch at y = 1
  const double ys = 1.0 + std::sqrt(2.0);             // van Albada's maximum
  const double s15 = std::sqrt(1.5);                  // D2 = 1.5 eps2 for h = 0.1 (eps2 = 1)
  const double cubic05 = 0.5 - 0.14814814814814814 * 0.125;
  const std::vector<LimiterCase> cases = {
      {"no increment: 1 for every code but van Leer and for an unknown code", {1, 2, 3, 4, 5, 7, 8, 9, 0, 10},
       0.3, 0.3, -5.0, 5.0, 0.0, 1.0, 0},
      {"no increment: van Leer 2, its value for a vanishing increment", {6}, 0.3, 0.3, -5.0, 5.0, 0.0, 2.0, 0},
      {"Barth-Jespersen y = 0.5", {1}, 0.0, 2.0, 0.0, 1.0, 1e-3, 0.5, 0},
      {"Barth-Jespersen y = 3", {1}, 0.0, 1.0, 0.0, 3.0, 1e-3, 1.0, 0},
      {"Barth-Jespersen, negative increment takes the minimum", {1}, 0.0, -2.0, -1.0, 5.0, 1e-3, 0.5, 0},
      {"cubic without switch at y = 1.5 is exactly 1", {2, 3, 9}, 0.0, 1.0, 0.0, 1.5, 1e-3, 1.0, 0},
      {"cubic without switch at y = 1", {2, 3, 9}, 0.0, 1.0, 0.0, 1.0, 1e-3, cubic1, 1e-15},
      {"smooth neighbourhood (D2 <= eps2): no limiting", {2, 3, 4, 8, 9}, 0.0, 2.0, 0.0, 1.0, 1.0, 1.0, 0},
      {"negative increment: bound from the minimum, switch from the full range",
       {2}, 0.0, -1.0, -0.5, s15 - 0.5, 0.1, 0.5 * cubic05 + 0.5, 1e-12},
      {"van Leer y = 1", {6}, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, 0},
      {"van Leer y = 3, unclamped", {6}, 0.0, 1.0, 0.0, 3.0, 0.0, 1.5, 0},
      {"van Albada at its maximum, unclamped", {5}, 0.0, 1.0, 0.0, ys, 0.0,
       (ys + ys * ys) / (ys * ys + 1.0), 0},
      {"van Albada y = 1", {5}, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, 0},
      {"Venkatakrishnan y = 3, eps2 0, unclamped", {4, 7, 8}, 0.0, 1.0, 0.0, 3.0, 0.0, 15.0 / 14.0, 1e-12},
      {"Venkatakrishnan without switch limits a smooth neighbourhood", {7}, 0.0, 2.0, 0.0, 1.0, 1.0,
       1005.0 / 1011.0, 1e-12},
  };
  for (const auto& c : cases) {
    for (int code : c.codes) {
      SCOPED_TRACE(std::string(c.name) + ", code " + std::to_string(code));
      const double psi = slope_limiters(code, c.u0, c.u, c.umin, c.umax, c.h);
      if (c.tol == 0)
        EXPECT_EQ(psi, c.psi);
      else
        EXPECT_NEAR(psi, c.psi, c.tol);
    }
  }
  EXPECT_GT(slope_limiters(5, 0.0, 1.0, 0.0, ys, 0.0), 1.2);
  // Every code is continuous as the increment vanishes against a bound: a point whose increment
  // rounding happens to leave exactly 0 limits a cell as one left at 1e-150 does.
  for (int code = 1; code <= 9; ++code)
    for (const double h : {0.0, 1e-3}) {
      SCOPED_TRACE("code " + std::to_string(code) + ", h " + std::to_string(h));
      EXPECT_NEAR(slope_limiters(code, 0.0, 1e-150, -5.0, 5.0, h), slope_limiters(code, 0.0, 0.0, -5.0, 5.0, h), 1e-12);
      EXPECT_NEAR(slope_limiters(code, 0.0, -1e-150, -5.0, 5.0, h), slope_limiters(code, 0.0, 0.0, -5.0, 5.0, h), 1e-12);
    }
}

TEST(SlopeLimiters, SmoothSwitchAcrossItsBand) {
  // h = 0.1: eps2 = (10 h)^3 = 1.
  const double eps2 = recon::limiter_eps2(0.1);
  EXPECT_EQ(eps2, 1.0);
  EXPECT_EQ(smooth_switch(1.0, eps2), 1.0);                         // D2 = eps2
  EXPECT_NEAR(smooth_switch(std::sqrt(1.5), eps2), 0.5, 1e-14);     // D2 = 1.5 eps2
  EXPECT_EQ(smooth_switch(std::sqrt(2.0), eps2), 0.0);              // D2 = 2 eps2
  EXPECT_EQ(smooth_switch(3.0, eps2), 0.0);
  EXPECT_GT(smooth_switch(std::sqrt(1.0 + 1e-6), eps2), 1.0 - 1e-5);  // just above eps2
  EXPECT_LT(smooth_switch(std::sqrt(2.0 - 1e-6), eps2), 1e-5);        // just below 2 eps2
  // h = 0 (eps2 = 0): 1 only for a constant neighbourhood.
  EXPECT_EQ(smooth_switch(0.0, 0.0), 1.0);
  EXPECT_EQ(smooth_switch(1e-10, 0.0), 0.0);
  // The switch blends the plain value towards 1: psi = phi (1 - s) + s.
  const double phi = 1.0 - 0.14814814814814814;
  EXPECT_EQ(slope_limiters(2, 0.0, 0.5, 0.0, 0.5, 0.1), 1.0);  // D2 = 0.25 eps2
  EXPECT_NEAR(slope_limiters(2, 0.0, std::sqrt(1.5), 0.0, std::sqrt(1.5), 0.1),
              0.5 * phi + 0.5, 1e-13);
}

TEST(SlopeLimiters, EquivalentCodesAgreeBitForBit) {
  std::mt19937_64 gen(17);
  std::uniform_real_distribution<double> x(-1.0, 1.0), hd(0.0, 0.2);
  for (int k = 0; k < 200; ++k) {
    const double a = x(gen), b = x(gen), u0 = x(gen), u = 3.0 * x(gen), h = hd(gen);
    const double lo = std::min({a, b, u0}), hi = std::max({a, b, u0});
    const double p2 = slope_limiters(2, u0, u, lo, hi, h);
    EXPECT_EQ(p2, slope_limiters(3, u0, u, lo, hi, h));
    EXPECT_EQ(p2, slope_limiters(9, u0, u, lo, hi, h));
    EXPECT_EQ(slope_limiters(4, u0, u, lo, hi, h), slope_limiters(8, u0, u, lo, hi, h));
    EXPECT_LE(p2, 1.0);
    EXPECT_LE(slope_limiters(1, u0, u, lo, hi, h), 1.0);
  }
}

// One cell, several variables and points: the cell limiter is the smallest point value, and with
// the bounded codes (the switch off: h = 0) every limited point value stays inside the bounds
// of the neighbourhood, whatever the data.
TEST(SlopeLimiters, CellLimiterMakesNoNewExtrema) {
  std::mt19937_64 gen(4);
  std::uniform_real_distribution<double> x(-2.0, 2.0);
  constexpr int nvar = 3, nrows = 7, npts = 12;
  for (int code : {1, 2, 3, 9}) {
    for (int trial = 0; trial < 50; ++trial) {
      double rows[nrows][nvar], pts[npts][nvar];
      for (auto& r : rows)
        for (double& v : r) v = x(gen);
      for (auto& p : pts)
        for (double& v : p) v = 3.0 * x(gen);
      double umin[nvar], umax[nvar], phi[nvar];
      recon::limiter_bounds(&rows[0][0], nrows, nvar, nvar, umin, umax);
      recon::cell_limiters(code, nvar, npts, rows[0], umin, umax, 0.0, &pts[0][0], nvar, phi);
      for (int v = 0; v < nvar; ++v) {
        double smallest = recon::kTolbig;
        for (int p = 0; p < npts; ++p) {
          smallest = std::min(smallest, slope_limiters(code, rows[0][v], pts[p][v], umin[v], umax[v], 0.0));
          const double limited = rows[0][v] + phi[v] * (pts[p][v] - rows[0][v]);
          EXPECT_GE(limited, umin[v] - 1e-14) << "code " << code;
          EXPECT_LE(limited, umax[v] + 1e-14) << "code " << code;
        }
        EXPECT_EQ(phi[v], smallest);
        EXPECT_GE(phi[v], 0.0);
        EXPECT_LE(phi[v], 1.0);
      }
    }
  }
  // A cell without points keeps tolbig; a constant cell gets 1.
  double u0 = 1.0, lo = 1.0, hi = 1.0, phi = 0.0, pt = 1.0;
  recon::cell_limiters(1, 1, 0, &u0, &lo, &hi, 1.0, &pt, 1, &phi);
  EXPECT_EQ(phi, recon::kTolbig);
  recon::cell_limiters(1, 1, 1, &u0, &lo, &hi, 1.0, &pt, 1, &phi);
  EXPECT_EQ(phi, 1.0);
}
