// The loop control of dual time stepping with explicit inner iterations, on a few cells with the
// model residual R = -lambda V U of dU/dt = lambda U: the increments of the first iteration, the
// start-up history, the stop tests, the levels after a step, the monitor lines, and converged
// inner iterations giving the backward-difference step exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "advance/dual_time.hpp"
#include "advance/scheme_fixture.hpp"
#include "driver/runlog.hpp"
#include "support/fatal_capture.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace ormela_test;
using declaration::u_c;
using declaration::u_ct;

constexpr int kCells = 7;

// The cells of make_cells (values rounded) with every cell's pseudo-time step tau_i = dt (or a fraction of it
// that differs from cell to cell), U^n = U and U^(n-1) = history U.
void make_dual_cells(int dims, double dt, double history, bool equal_steps) {
  make_cells(kCells, dims + 2, 1, 12);
  declaration::settings.cases.dimensiona = dims;
  declaration::dt = dt;
  memory::impallocate();
  declaration::totalvolume = 0.0;
  for (int i = 0; i < kCells; ++i) {
    declaration::ielem[i].global_id = i;
    declaration::totalvolume += declaration::ielem[i].volume;
    declaration::step.local_dt[i] = equal_steps ? dt : dt * (0.3 + 0.1 * i);
    for (auto* u : {&u_c, &u_ct})
      for (int v = 0; v < u->variables(); ++v) {
        // Multiples of 1/64, so that 1.5 U - 2 U + 0.5 U is exactly 0.
        u->val(i, 0, v) = std::round(64.0 * u->val(i, 0, v)) / 64.0;
        u->val(i, 1, v) = u->val(i, 0, v);
        u->val(i, 2, v) = history * u->val(i, 0, v);
      }
  }
}

// Level l of every value of every cell, u_c then u_ct.
std::vector<double> level(int l) {
  std::vector<double> out;
  for (int i = 0; i < kCells; ++i) {
    for (int v = 0; v < u_c.variables(); ++v) out.push_back(u_c.val(i, l, v));
    for (int v = 0; v < u_ct.variables(); ++v) out.push_back(u_ct.val(i, l, v));
  }
  return out;
}

std::vector<std::string> lines_of(const char* name) {
  std::ifstream in(name);
  std::vector<std::string> lines;
  for (std::string s; std::getline(in, s);) lines.push_back(s);
  return lines;
}

std::vector<double> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

struct LoopCase {
  const char* name;
  int upperlimit;
  double reslimit;
  bool first;       // the first step of a run: the history comes from the residual
  double lambda;    // the model equation dU/dt = lambda U
  double history;   // U^(n-1) = history U^n before the step (first = false)
  bool equal_steps; // tau = dt in every cell
  double factor;    // U^(n+1) = factor U^n expected
  int iterations;   // monitor lines expected (0: more than one)
  double first_norm;  // allresdt of the first iteration
};

TEST(DualTimeExplicit, LoopControlOnTheModelEquation) {
  SchemeScope scope;
  const double dt = 0.2, lambda = -2.5;  // lambda dt = -0.5
  const double z = lambda * dt;
  // Converged: 1.5 U' - 2 U^n + 0.5 U^(n-1) = z U', with U^(n-1) = 1.1 U^n.
  const double bdf2 = (2.0 - 0.5 * 1.1) / (1.5 - z);
  const std::vector<LoopCase> cases = {
      // One iteration with tau = dt and U = U^n = U^(n-1): dU = -w R, w = dt / (2.5 V).
      {"one iteration", 1, 1e-8, false, lambda, 1.0, true, 1.0 + 0.4 * z, 1, 1.0},
      {"reslimit 1 stops after the first iteration", 30, 1.0, false, lambda, 1.0, true, 1.0 + 0.4 * z, 1, 1.0},
      // First step of a run: U^(n-1) := U - dt dU/dt = (1 - z) U, so the time term is
      // -0.5 z V U / dt and dU = -w (R - 0.5 lambda V U) = 0.6 z U.
      {"first step of a run", 1, 1e-8, true, lambda, 0.0, true, 1.0 + 0.6 * z, 1, 1.0},
      {"converged inner iterations", 200, 1e-14, false, lambda, 1.1, false, bdf2, 0, 1.0},
      // Nothing changes: every increment is zero, which counts as converged at once.
      {"zero increments", 200, 1e-14, false, 0.0, 1.0, false, 1.0, 1, 0.0},
  };
  for (const LoopCase& c : cases)
    for (int dims : {2, 3})
      for (int threads : {1, 4}) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(dims) + "-D, threads " + std::to_string(threads));
        TempDir dir;
        make_dual_cells(dims, dt, c.history, c.equal_steps);
        auto& s = declaration::settings;
        s.time.upperlimit = c.upperlimit;
        s.time.reslimit = c.reslimit;
        declaration::it = 17;
        const std::vector<double> before = level(0);
        const advance::Scheme scheme = advance::scheme_of(declaration::TimeScheme::dual_explicit, false, dims);
        on_team(threads, [&] { scheme(0, advance::Step{0.0, dt, 17, c.first}, linear_residual(c.lambda)); });
        const std::vector<double> now = level(0), n1 = level(1), n2 = level(2);
        for (std::size_t k = 0; k < now.size(); ++k) {
          ASSERT_NEAR(now[k], c.factor * before[k], 1e-13 * std::abs(before[k]));
          ASSERT_EQ(n1[k], now[k]);     // U^n := U^(n+1)
          ASSERT_EQ(n2[k], before[k]);  // U^(n-1) := U^n
        }
        const std::vector<std::string> lines = lines_of("fort.777");
        if (c.iterations > 0) {
          EXPECT_EQ(lines.size(), static_cast<std::size_t>(c.iterations));
        } else {
          EXPECT_GT(lines.size(), 3u);
        }
        ASSERT_FALSE(lines.empty());
        for (std::size_t k = 0; k < lines.size(); ++k) {
          const std::vector<double> v = numbers(lines[k]);
          ASSERT_EQ(v.size(), 3u) << lines[k];
          EXPECT_EQ(v[1], static_cast<double>(k + 1));
          EXPECT_EQ(v[2], 17.0);
          if (k == 0) {
            EXPECT_EQ(v[0], c.first_norm);
          }
        }
        if (c.iterations == 0) {
          EXPECT_LE(numbers(lines.back())[0], c.reslimit);
        }
      }
}

// A step shorter than the one before (the step that reaches the final time) takes U^(n-1) at
// t - dt on the line through the two stored levels, so that the converged step is the
// backward difference with that history.
TEST(DualTimeExplicit, ShortenedStepTakesItsHistoryOnTheLine) {
  SchemeScope scope;
  TempDir dir;
  const double dt = 0.2, lambda = -2.5;
  make_dual_cells(3, dt, 1.0, false);
  auto& s = declaration::settings;
  s.time.upperlimit = 300;
  s.time.reslimit = 1e-14;
  const advance::StageResidual r = linear_residual(lambda);
  advance::dual_time_ex(0, advance::Step{0.0, dt, 0, true}, r);
  const std::vector<double> now = level(1), before = level(2);
  const double h = dt / 3;
  for (int i = 0; i < kCells; ++i) declaration::step.local_dt[i] = h * (0.3 + 0.1 * i);
  advance::dual_time_ex(0, advance::Step{dt, h, 1, false}, r);
  const std::vector<double> next = level(0);
  for (std::size_t k = 0; k < next.size(); ++k) {
    const double history = now[k] + (before[k] - now[k]) / 3.0;
    const double expected = (2.0 * now[k] - 0.5 * history) / (1.5 - lambda * h);
    ASSERT_NEAR(next[k], expected, 1e-12 * std::abs(expected));
  }
}

// A step after one more than a thousand times shorter (a step cut to land on a time by a
// rounding error short of it) rebuilds its history as a first step does, bit for bit, instead of
// stretching a difference of rounding errors, and says so in "history.txt".
TEST(DualTimeExplicit, StepAfterATinyStepRebuildsItsHistory) {
  SchemeScope scope;
  TempDir dir;
  const double dt = 0.2;
  make_dual_cells(2, dt, 1.0, true);
  auto& s = declaration::settings;
  s.time.upperlimit = 50;
  s.time.reslimit = 1e-10;
  const advance::StageResidual r = linear_residual(-2.5);
  advance::dual_time_ex_2d(0, advance::Step{0.0, dt, 0, true}, r);
  advance::dual_time_ex_2d(0, advance::Step{dt, 1e-7 * dt, 1, false}, r);
  const std::vector<double> levels[3] = {level(0), level(1), level(2)};
  advance::dual_time_ex_2d(0, advance::Step{dt, dt, 2, false}, r);
  const std::vector<double> after_tiny = level(0);
  for (int l = 0; l < 3; ++l)
    for (int i = 0, k = 0; i < kCells; ++i) {
      for (int v = 0; v < u_c.variables(); ++v) u_c.val(i, l, v) = levels[l][k++];
      for (int v = 0; v < u_ct.variables(); ++v) u_ct.val(i, l, v) = levels[l][k++];
    }
  advance::dual_time_ex_2d(0, advance::Step{dt, dt, 2, true}, r);
  EXPECT_EQ(after_tiny, level(0));
  const std::string history = read_file("history.txt");
  EXPECT_NE(history.find(" dual time: step 3 takes " + library::free_real(dt) + " after a step of " +
                         library::free_real(1e-7 * dt) +
                         ": the previous time level is rebuilt from one residual evaluation\n"),
            std::string::npos)
      << history;
}

// The increment of one cell against its formula, with a history that differs from the iterate;
// the physical step is the argument's (the run state's step is not read).
TEST(DualTimeExplicit, IncrementIsOneExplicitPseudoTimeStep) {
  SchemeScope scope;
  make_dual_cells(3, 0.3, 0.9, false);
  for (int i = 0; i < kCells; ++i)
    for (int v = 0; v < 5; ++v) u_c.val(i, 1, v) *= 1.05, declaration::rhs.val(i, v) = 0.1 * (v - 2) + 0.01 * i;
  for (int i = 0; i < kCells; ++i) declaration::rhst.val(i, 0) = -0.2;
  declaration::dt = std::numeric_limits<double>::quiet_NaN();
  advance::relaxation_ex(0, 0.3);
  for (int i = 0; i < kCells; ++i) {
    const double V = declaration::ielem[i].volume, tau = declaration::step.local_dt[i], dt = 0.3;
    for (int v = 0; v < 6; ++v) {
      const bool mean = v < 5;
      auto& u = mean ? u_c : u_ct;
      const int k = mean ? v : 0;
      const double R = mean ? declaration::rhs.val(i, v) : declaration::rhst.val(i, 0);
      const double bdf = 1.5 * u.val(i, 0, k) - 2.0 * u.val(i, 1, k) + 0.5 * u.val(i, 2, k);
      const double expected = -(tau / V) * (R + V * bdf / dt) / (1.0 + 1.5 * tau / dt);
      EXPECT_NEAR(declaration::impdu(i, v), expected, 1e-15 * (1.0 + std::abs(expected)));
    }
  }
}

// An increment that is not a number stops the run with the cell's global number, shape, centre
// and step.
TEST(DualTimeExplicit, NotANumberStopsTheRun) {
  SchemeScope scope;
  TempDir dir;
  make_dual_cells(2, 0.1, 1.0, true);
  declaration::settings.time.upperlimit = 5;
  declaration::settings.time.reslimit = 1e-10;
  declaration::ielem[3].shape_code = 5;
  declaration::ielem[3].centre_x = 0.25;
  declaration::ielem[3].centre_y = -1.5;
  const advance::StageResidual model = linear_residual(-1.0);
  const advance::StageResidual r = [&model](int n, const advance::Stage& s) {
    model(n, s);
    declaration::rhs.val(3, 2) = std::nan("");
  };
  const std::string message =
      fatal_message([&] { advance::dual_time_ex_2d(0, advance::Step{0.0, 0.1, 0, false}, r); });
  EXPECT_EQ(message,
            "nan present: pseudo-time increment of cell 4 of GRID.cel, a quadrilateral centred at 0.25 -1.5, in step 1 "
            "from time 0 to 0.10000000000000001: the run stops, the last checkpoint is kept");
}

}  // namespace
