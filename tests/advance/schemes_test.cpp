// The explicit schemes against the linear equation dU/dt = lambda U (residual R = -lambda V U):
// one step multiplies every value by the scheme's amplification factor G(z), z = lambda dt.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "advance/schemes.hpp"
#include "advance/scheme_fixture.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace ormela_test;
using declaration::u_c;
using declaration::u_ct;
using advance::Scheme;
using declaration::TimeScheme;

// The stepper of a temporder code, and the code of a named scheme.
Scheme scheme_of(int code, bool mood, int dims) {
  return advance::scheme_of(declaration::time_scheme_traits(code).scheme, mood, dims);
}
int code_of(TimeScheme scheme) {
  for (int code = 0; code <= 12; ++code)
    if (declaration::time_scheme_traits(code).scheme == scheme) return code;
  return 0;
}

struct SchemeCase {
  const char* name;
  Scheme scheme;
  int rungekutta;
  std::function<double(double)> factor;  // amplification factor G(z)
};

double euler_factor(double z) { return 1 + z; }
double rk2_factor(double z) { return 1 + z + z * z / 2; }
double rk3_factor(double z) { return 1 + z + z * z / 2 + z * z * z / 6; }

const std::vector<SchemeCase>& explicit_cases() {
  static const std::vector<SchemeCase> cases = {
      {"forward Euler", advance::runge_kutta1, 1, euler_factor},
      {"forward Euler 2-D", advance::runge_kutta1_2d, 1, euler_factor},
      {"SSP-RK2", advance::runge_kutta2, 2, rk2_factor},
      {"SSP-RK2 2-D", advance::runge_kutta2_2d, 2, rk2_factor},
      {"SSP-RK3", advance::runge_kutta3, 3, rk3_factor},
      {"SSP-RK3 2-D", advance::runge_kutta3_2d, 3, rk3_factor},
  };
  return cases;
}

// One step of `scheme` on a team of `threads`; returns level 0 of u_c then u_ct, every cell.
std::vector<double> one_step(Scheme scheme, double lambda, int threads) {
  on_team(threads, [&] { scheme(0, run_step(), linear_residual(lambda)); });
  std::vector<double> out;
  for (int i = 0; i < declaration::xmpielrank; ++i) {
    for (int v = 0; v < u_c.variables(); ++v) out.push_back(u_c.val(i, 0, v));
    for (int v = 0; v < u_ct.variables(); ++v) out.push_back(u_ct.val(i, 0, v));
  }
  return out;
}

TEST(ExplicitSchemes, AmplificationFactorsOnEveryCellAndVariableWithOneAndFourThreads) {
  SchemeScope scope;
  for (const SchemeCase& c : explicit_cases())
    for (double z : {-1.3, -0.4, 0.25})
      for (int threads : {1, 4}) {
        SCOPED_TRACE(std::string(c.name) + " z=" + std::to_string(z) + " threads=" + std::to_string(threads));
        make_cells(7, 5, 2, c.rungekutta);
        const double lambda = -2.0;
        declaration::dt = z / lambda;
        std::vector<double> before;
        for (int i = 0; i < 7; ++i) {
          for (int v = 0; v < 5; ++v) before.push_back(u_c.val(i, 0, v));
          for (int v = 0; v < 2; ++v) before.push_back(u_ct.val(i, 0, v));
        }
        const std::vector<double> after = one_step(c.scheme, lambda, threads);
        for (std::size_t k = 0; k < after.size(); ++k)
          ASSERT_NEAR(after[k], c.factor(z) * before[k], 1e-14 * std::abs(before[k]));
      }
}

TEST(ExplicitSchemes, FourThreadsGiveTheSameBitsAsOne) {
  SchemeScope scope;
  for (auto [scheme, rk] : {std::pair{&advance::runge_kutta3, 3}, std::pair{&advance::runge_kutta4, 4},
                            std::pair{&advance::runge_kutta5, 5}}) {
    std::vector<double> results[2];
    for (int t : {0, 1}) {
      make_cells(13, 5, 1, rk);
      for (int i = 0; i < 13; ++i) declaration::step.local_dt[i] = 0.01 * (i + 1);
      declaration::dt = 0.07;
      results[t] = one_step(scheme, -3.0, t == 0 ? 1 : 4);
    }
    EXPECT_EQ(results[0], results[1]) << "rungekutta " << rk;
  }
}

// The five-stage scheme is fourth order: |G(z) - e^z| <= C |z|^5, with C independent of z.
TEST(FiveStageScheme, AmplificationFactorWithinCz5OfTheExponential) {
  SchemeScope scope;
  for (auto scheme : {advance::runge_kutta4, advance::runge_kutta4_2d})
    for (double z : {-0.8, -0.4, -0.2, -0.1, -0.05, 0.1, 0.3}) {
      make_cells(3, 5, 1, 4);
      declaration::dt = 1.0;
      const double u0 = u_c.val(1, 0, 2);
      const double s0 = u_ct.val(2, 0, 0);
      on_team(2, [&] { scheme(0, run_step(), linear_residual(z)); });
      const double g = u_c.val(1, 0, 2) / u0;
      EXPECT_LE(std::abs(g - std::exp(z)), 0.005 * std::pow(std::abs(z), 5)) << "z=" << z;
      EXPECT_NEAR(u_ct.val(2, 0, 0) / s0, g, 1e-14) << "z=" << z;
      // And not of fifth order: the error is of the size of the bound.
      if (z == -0.05) {
        EXPECT_GE(std::abs(g - std::exp(z)), 1e-4 * std::pow(std::abs(z), 5));
      }
    }
}

TEST(FiveStageScheme, KeepsAUniformStateBitwiseForAThousandSteps) {
  SchemeScope scope;
  make_cells(4, 5, 2, 4);
  const double state[5] = {1.2345678901234567, -0.3141592653589793, 0.7071067811865476, 1.0e-3, 2.718281828459045};
  for (int i = 0; i < 4; ++i) {
    for (int v = 0; v < 5; ++v) u_c.val(i, 0, v) = state[v] * (1 + i);
    for (int v = 0; v < 2; ++v) u_ct.val(i, 0, v) = 0.1 * (v + 1) / 3.0;
  }
  // The residual of a uniform state: zero in every cell.
  const advance::StageResidual zero = [](int, const advance::Stage&) {
#pragma omp for schedule(static)
    for (int i = 0; i < declaration::xmpielrank; ++i) {
      for (int v = 0; v < 5; ++v) declaration::rhs.val(i, v) = 0.0;
      for (int v = 0; v < 2; ++v) declaration::rhst.val(i, v) = 0.0;
    }
  };
  declaration::dt = 0.0123456789;
  on_team(2, [&] {
    for (int step = 0; step < 1000; ++step) advance::runge_kutta4(0, run_step(), zero);
  });
  for (int i = 0; i < 4; ++i) {
    for (int v = 0; v < 5; ++v) EXPECT_EQ(u_c.val(i, 0, v), state[v] * (1 + i));
    for (int v = 0; v < 2; ++v) EXPECT_EQ(u_ct.val(i, 0, v), 0.1 * (v + 1) / 3.0);
  }
}

// The local-time-step scheme is SSP-RK2 with every cell's own step: G(lambda h_i) per cell; a
// cell with h = 0 keeps its value.
TEST(LocalTimeStepScheme, EveryCellAdvancesWithItsOwnStep) {
  SchemeScope scope;
  for (auto scheme : {advance::runge_kutta5, advance::runge_kutta5_2d}) {
    make_cells(6, 4, 1, 5);
    const double lambda = -1.5;
    const double h[6] = {0.0, 0.1, 0.35, 0.8, 1.2, 0.05};
    for (int i = 0; i < 6; ++i) declaration::step.local_dt[i] = h[i];
    declaration::dt = 1e3;  // the global step is not read
    std::vector<double> before(6 * 5);
    for (int i = 0; i < 6; ++i) {
      for (int v = 0; v < 4; ++v) before[i * 5 + v] = u_c.val(i, 0, v);
      before[i * 5 + 4] = u_ct.val(i, 0, 0);
    }
    on_team(4, [&] { scheme(0, run_step(), linear_residual(lambda)); });
    for (int i = 0; i < 6; ++i) {
      const double g = rk2_factor(lambda * h[i]);
      for (int v = 0; v < 4; ++v) EXPECT_NEAR(u_c.val(i, 0, v), g * before[i * 5 + v], 1e-14 * before[i * 5 + v]);
      EXPECT_NEAR(u_ct.val(i, 0, 0), g * before[i * 5 + 4], 1e-14);
      if (h[i] == 0.0) {
        EXPECT_EQ(u_c.val(i, 0, 2), before[i * 5 + 2]);
        EXPECT_EQ(u_c.val(i, 1, 2), before[i * 5 + 2]);
      }
    }
  }
}

// What the saved levels hold after one step (0-based levels; U the value before the step, z =
// lambda dt, R(u)/V = -lambda u).
TEST(ExplicitSchemes, SavedLevelsAfterAStep) {
  SchemeScope scope;
  const double lambda = -0.9, dt = 0.4, z = lambda * dt;
  struct Expect {
    Scheme scheme;
    int rungekutta;
    std::vector<double> levels;  // level k as a multiple of U
  };
  const double u1 = 1 + 0.39175222657189 * z;
  const double u2 = 0.444370493651235 + 0.555629506348765 * u1 + 0.368410593050371 * z * u1;
  const double u3 = 0.620101851488403 + 0.379898148511597 * u2 + 0.251891774271694 * z * u2;
  const std::vector<Expect> table = {
      {advance::runge_kutta2, 2, {rk2_factor(z), 1.0}},
      {advance::runge_kutta3, 3, {rk3_factor(z), 1.0, 1 + z}},
      {advance::runge_kutta5, 5, {rk2_factor(z), 1.0}},
      {advance::runge_kutta4, 4, {-1.0 /* checked below */, 1.0, u1, u2, u3, z * u3}},
  };
  for (const Expect& e : table) {
    make_cells(5, 5, 1, e.rungekutta);
    for (int i = 0; i < 5; ++i) declaration::step.local_dt[i] = dt;
    declaration::dt = dt;
    const double before = u_c.val(3, 0, 4), before_t = u_ct.val(3, 0, 0);
    on_team(2, [&] { e.scheme(0, run_step(), linear_residual(lambda)); });
    for (std::size_t l = 0; l < e.levels.size(); ++l) {
      if (e.levels[l] < 0) continue;
      EXPECT_NEAR(u_c.val(3, static_cast<int>(l), 4), e.levels[l] * before, 1e-14) << "rk " << e.rungekutta << " level " << l;
      EXPECT_NEAR(u_ct.val(3, static_cast<int>(l), 0), e.levels[l] * before_t, 1e-14) << "rk " << e.rungekutta << " level " << l;
    }
  }
}

// Where each scheme places the vortex criterion: in its last stage only, after the sources, and
// only in Navier-Stokes runs.
TEST(ExplicitSchemes, VortexCriterionInTheLastStageOfNavierStokesRuns) {
  SchemeScope scope;
  using advance::VortexStep;
  const struct {
    Scheme scheme;
    int rungekutta, stages;
  } table[] = {{advance::runge_kutta1, 1, 1}, {advance::runge_kutta2, 2, 2}, {advance::runge_kutta3, 3, 3},
               {advance::runge_kutta4, 4, 5}, {advance::runge_kutta5, 5, 2}, {advance::runge_kutta4_2d, 4, 5}};
  for (const auto& c : table)
    for (int itestcase : {3, 4}) {
      make_cells(2, 5, 0, c.rungekutta);
      declaration::settings.cases.itestcase = itestcase;
      declaration::dt = 0.1;
      std::vector<VortexStep> calls;
      const advance::StageResidual model = linear_residual(-1.0);
      on_team(1, [&] {
        c.scheme(0, run_step(), [&](int n, const advance::Stage& s) {
          calls.push_back(s.vortex);
          model(n, s);
        });
      });
      std::vector<VortexStep> expected(static_cast<std::size_t>(c.stages), VortexStep::none);
      if (itestcase == 4) expected.back() = VortexStep::after_sources;
      EXPECT_EQ(calls, expected) << "rungekutta " << c.rungekutta << " itestcase " << itestcase;
    }
}

}  // namespace

// The scheme table: every code with a scheme evaluates each stage at the time and step count
// the step starts from (the dual-time iterations at the time the step reaches), in both
// dimensions; the codes without one (and MOOD, which has no stepper of its own yet) get none or
// the plain scheme, and the run's procedures take the table's scheme.
TEST(SchemeTable, EveryEntryEvaluatesAtTheStartOfItsStep) {
  SchemeScope scope;
  const advance::Step step{2.5, 0.125, 17, false};
  for (const advance::SchemeEntry& e : advance::scheme_table())
    for (advance::Scheme scheme : {e.three_d, e.two_d}) {
      ASSERT_NE(scheme, nullptr) << "scheme " << static_cast<int>(e.scheme);
      // The implicit schemes relax on the face blocks of a mesh (tests/solver/implicit_mpitest.cpp,
      // tests/advance/dual_time_mpitest.cpp).
      if (e.scheme == TimeScheme::implicit_steady || e.scheme == TimeScheme::dual_implicit) continue;
      // The MOOD stepper corrects with the evaluation of a mesh (tests/advance/mood_mpitest.cpp).
      if (e.mood) continue;
      make_cells(2, 5, 0, code_of(e.scheme));
      ormela_test::TempDir dir;  // the pseudo-time monitor
      declaration::settings.time.upperlimit = 2;
      declaration::totalvolume = 1.25;
      memory::impallocate();
      std::vector<advance::Stage> stages;
      const advance::StageResidual model = linear_residual(-1.0);
      on_team(2, [&] {
        scheme(0, step, [&](int n, const advance::Stage& s) {
#pragma omp master
          stages.push_back(s);
          model(n, s);
        });
      });
      ASSERT_FALSE(stages.empty());
      for (const advance::Stage& s : stages) {
        EXPECT_EQ(s.time, e.scheme == TimeScheme::dual_explicit ? 2.625 : 2.5) << "scheme " << code_of(e.scheme);
        EXPECT_EQ(s.step, 17) << "scheme " << code_of(e.scheme);
      }
    }
  for (int code = 1; code <= 12; ++code)
    for (int dims : {2, 3}) {
      const bool listed = code <= 5 || code >= 10;
      EXPECT_EQ(scheme_of(code, false, dims) != nullptr, listed) << "rungekutta " << code;
      // With "MOOD.DAT" only the three-stage scheme has a stepper of its own; the other codes
      // run their plain scheme.
      EXPECT_EQ(scheme_of(code, true, dims) != nullptr, code == 3) << "rungekutta " << code << " with MOOD";
    }
  EXPECT_EQ(scheme_of(3, false, 3), advance::runge_kutta3);
  EXPECT_EQ(scheme_of(3, false, 2), advance::runge_kutta3_2d);
  EXPECT_EQ(scheme_of(3, true, 3), advance::runge_kutta3_mood);
  EXPECT_EQ(scheme_of(3, true, 2), advance::runge_kutta3_2d_mood);
  declaration::settings.cases.dimensiona = 2;
  for (int code : {1, 4, 7}) {
    declaration::settings.time.rungekutta = code;
    declaration::settings.mood.mood = code == 4 ? 1 : 0;
    EXPECT_EQ(static_cast<bool>(advance::run_procedures().scheme), code != 7) << "rungekutta " << code;
  }
}

// The run log says whether MOOD runs: with "MOOD.DAT" and the three-stage scheme its mode and
// the tolerances of both cascade levels; with another scheme that the file is not used.
TEST(MoodLogLine, SaysWhetherMoodRunsAndWithWhichTolerances) {
  declaration::Settings s;
  s.cases.dimensiona = 3;
  EXPECT_EQ(advance::mood_log_line(s), " MOOD off: no \"MOOD.DAT\"");
  s.mood.mood = 1;
  s.mood.mood_var1 = 0.125, s.mood.mood_var2 = 0.25, s.mood.mood_var3 = 0.5, s.mood.mood_var4 = 0.75;
  for (int dims : {3, 2}) {
    s.cases.dimensiona = dims;
    s.time.temporder = s.time.rungekutta = 3;
    s.mood.mood_mode = 1;
    EXPECT_EQ(advance::mood_log_line(s),
              " MOOD on: mode 1 (relaxed), tolerances of cascade level 1 1.2500000000000000E-01 "
              "2.5000000000000000E-01 of level 2 5.0000000000000000E-01 7.5000000000000000E-01");
    s.mood.mood_mode = 0;
    EXPECT_EQ(advance::mood_log_line(s).rfind(" MOOD on: mode 0 (strict), tolerances", 0), 0u);
    s.time.temporder = s.time.rungekutta = 4;
    EXPECT_EQ(advance::mood_log_line(s),
              " MOOD off: \"MOOD.DAT\" is read and not used by temporder 4 (only temporder 3 has the MOOD stepper)");
  }
}
