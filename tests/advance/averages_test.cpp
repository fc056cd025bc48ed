// Running time averages: after the reset, with a constant step, the average is the mean of the
// samples; the statistics follow the fluctuations against the updated average.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "advance/averages.hpp"
#include "advance/scheme_fixture.hpp"
#include "advance/schemes.hpp"

namespace {

using namespace ormela_test;
using declaration::u_c;
using declaration::u_ct;

// Sample k of variable v of cell i (3-D, five variables; a positive density).
double sample(int k, int i, int v) { return v == 0 ? 1.0 + 0.1 * std::sin(k + i) : std::cos(0.7 * k + v + i); }

// Runs the reset and then `count` updates with the step dt, sample k on level 0 before call k;
// the averaging time grows as the time loop grows it.
void run_samples(int count, double dt, int threads) {
  declaration::dt = dt;
  declaration::tz1 = 0.0;
  for (int k = 0; k <= count; ++k) {
    for (int i = 0; i < declaration::xmpielrank; ++i) {
      for (int v = 0; v < u_c.variables(); ++v) u_c.val(i, 0, v) = sample(k, i, v);
      for (int v = 0; v < u_ct.variables(); ++v) u_ct.val(i, 0, v) = 2.0 * sample(k, i, 0) * (v + 1);
    }
    on_team(threads, [] { advance::averaging_t(0); });
    declaration::tz1 += dt;
  }
}

TEST(RunningAverages, MeanOfTheSamplesAfterTheResetAtTheSchemesAverageLevel) {
  SchemeScope scope;
  for (int rk : {3, 4})
    for (int threads : {1, 4}) {
      make_cells(5, 5, 1, rk, 1);
      const int level = rk == 4 ? 6 : 4;
      for (int l = 1; l < u_c.levels(); ++l)
        for (int i = 0; i < 5; ++i) u_c.val(i, l, 1) = 100.0 + l;  // the scheme's levels
      const int count = 7;
      run_samples(count, 0.25, threads);
      for (int i = 0; i < 5; ++i) {
        for (int v = 0; v < 5; ++v) {
          double mean = 0;
          for (int k = 1; k <= count; ++k) mean += sample(k, i, v);
          EXPECT_NEAR(u_c.val(i, level, v), mean / count, 1e-14) << "rk " << rk << " cell " << i << " var " << v;
        }
        for (int l = 1; l < u_c.levels(); ++l)
          if (l != level) {
            EXPECT_EQ(u_c.val(i, l, 1), 100.0 + l);
          }
      }
    }
}

// The reset leaves the sample of its step out; the next call with the same step makes the
// average the current sample, and the velocity statistics stay zero.
TEST(RunningAverages, ResetThenFirstSample) {
  SchemeScope scope;
  make_cells(3, 5, 1, 3, 1);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 7; ++k) u_c.stats(i, k) = 9.0;
  declaration::dt = 0.5;
  declaration::tz1 = 0.0;
  advance::averaging_t(0);
  for (int i = 0; i < 3; ++i) {
    for (int v = 0; v < 5; ++v) EXPECT_EQ(u_c.val(i, 4, v), 0.0);
    EXPECT_EQ(u_ct.val(i, 4, 0), 0.0);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(u_c.stats(i, k), 0.0);
  }
  declaration::tz1 = 0.5;
  advance::averaging_t(0);
  for (int i = 0; i < 3; ++i) {
    for (int v = 0; v < 5; ++v) EXPECT_DOUBLE_EQ(u_c.val(i, 4, v), u_c.val(i, 0, v));
    // The scalar average is taken over the averaged density.
    EXPECT_DOUBLE_EQ(u_ct.val(i, 4, 0), u_ct.val(i, 0, 0) / u_c.val(i, 0, 0));
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(u_c.stats(i, k), 0.0, 1e-15);
  }
}

// Two samples with the same density and opposite velocity fluctuations: after the second, the
// RMS of u' is |u2 - u1| / 2 / sqrt(2) (its fluctuation against the mean of both, weighted 1/2)
// and the mean product u'v' the matching fraction.
TEST(RunningAverages, StatisticsOfTwoSamples) {
  SchemeScope scope;
  for (int dims : {3, 2}) {
    make_cells(1, dims + 2, 0, 3, 1);
    declaration::settings.cases.dimensiona = dims;
    declaration::dt = 1.0;
    const double s1[5] = {2.0, 2.0 * 1.0, 2.0 * 3.0, 2.0 * -1.0, 5.0};
    const double s2[5] = {2.0, 2.0 * 2.0, 2.0 * 1.0, 2.0 * 0.0, 5.0};
    declaration::tz1 = 0.0;
    advance::averaging_t(0);
    for (const double* s : {s1, s2}) {
      declaration::tz1 += 1.0;
      for (int v = 0; v < dims + 2; ++v) u_c.val(0, 0, v) = s[v];
      advance::averaging_t(0);
    }
    // u' = 0.5, v' = -1.0 (w' = 0.5) against the mean (1.5, 2, -0.5), weight 1/2 each sample
    // (the first update's fluctuations vanish).
    EXPECT_NEAR(u_c.stats(0, 0), std::sqrt(0.5 * 0.25), 1e-15);
    EXPECT_NEAR(u_c.stats(0, 1), std::sqrt(0.5 * 1.0), 1e-15);
    if (dims == 3) {
      EXPECT_NEAR(u_c.stats(0, 2), std::sqrt(0.5 * 0.25), 1e-15);
      EXPECT_NEAR(u_c.stats(0, 3), 0.5 * (0.5 * -1.0), 1e-15);
      EXPECT_NEAR(u_c.stats(0, 4), 0.5 * (0.5 * 0.5), 1e-15);
      EXPECT_NEAR(u_c.stats(0, 5), 0.5 * (-1.0 * 0.5), 1e-15);
    } else {
      EXPECT_NEAR(u_c.stats(0, 2), 0.5 * (0.5 * -1.0), 1e-15);
    }
  }
}

// The schemes average once per step, after their last stage: the average is the mean of the
// end-of-step states.
TEST(RunningAverages, SchemesAverageTheEndOfStepStates) {
  SchemeScope scope;
  for (auto [scheme, rk] : {std::pair{&advance::runge_kutta3, 3}, std::pair{&advance::runge_kutta4, 4}}) {
    make_cells(3, 5, 0, rk, 1);
    const int level = rk == 4 ? 6 : 4;
    declaration::dt = 0.1;
    declaration::tz1 = 0.0;
    std::vector<double> sum(3, 0.0);
    on_team(2, [&] {
      for (int step = 0; step < 4; ++step) {
        scheme(0, run_step(), linear_residual(-1.0));
#pragma omp barrier
#pragma omp master
        {
          if (step > 0)
            for (int i = 0; i < 3; ++i) sum[i] += u_c.val(i, 0, 2);
          declaration::tz1 += declaration::dt;
        }
#pragma omp barrier
      }
    });
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(u_c.val(i, level, 2), sum[i] / 3.0, 1e-14) << "rk " << rk;
  }
}

}  // namespace
