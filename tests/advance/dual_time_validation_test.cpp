// Time accuracy of dual time stepping through the program's set-up and time loop: the isentropic
// vortex (initcond 65) on periodic boxes of quadrilaterals and triangles and the Taylor-Green
// vortex (initcond 95) at early time on a periodic box of hexahedra, first order in space, inner
// iterations converged (reslimit 1e-8). The difference to a run with dt/16 on the same mesh
// (the spatial error cancels) falls at second order over dt, dt/2, dt/4, for the implicit inner
// iterations on stored blocks (relax 1) and matrix-free (relax 3) and for the explicit ones,
// also for runs stopped halfway and continued from their "RESTART.dat".
//
// CI: 16 cells a side (the sanitizer build 8; hexahedra 6), eight steps of dt. With
// ORMELA_LONG_VALIDATION set: ORMELA_LONG_DUAL_CELLS cells a side (default 64; hexahedra a
// quarter, at least 8) and ORMELA_LONG_DUAL_STEPS steps of dt (default 16), the same dt.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "advance/validation_fixture.hpp"

namespace {

using namespace validation;

struct AccuracyCase {
  const char* name;
  MeshShape shape;
  int rungekutta;
  int relax;
};

std::string real(double x) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", x);
  return b;
}

// "ORMELA.DAT" of the case with a physical step h to the time `end`.
Lines case_lines(const AccuracyCase& c, double h, double end) {
  const bool three_d = c.shape == MeshShape::hexahedron;
  Lines l;
  l[5] = std::string(three_d ? "3" : "2") + " 0 " + (c.relax == 3 ? "91" : "0");
  l[8] = three_d ? "2 95" : "2 65";
  l[18] = "1.0 1.0 0.0 0.0 1.0";
  l[30] = "1 2 1 1 1";  // first order, Rusanov
  // Pseudo-time steps: CFL 5 for the implicit relaxations, 0.9 for the explicit one.
  l[36] = std::to_string(c.rungekutta) + (c.rungekutta == 11 ? " 5.0 " : " 0.9 ") + real(h) + " 400 1.0e-8";
  l[39] = "1 0 1.0";
  l[48] = real(end) + " 100000 3600.0";
  return l;
}

MeshSpec box(const AccuracyCase& c, int n) {
  MeshSpec s;
  s.shape = c.shape;
  if (c.shape == MeshShape::hexahedron) {
    const double L = 2.0 * std::numbers::pi;
    s.nx = s.ny = s.nz = n;
    s.length = {L, L, L};
  } else {
    s.nx = s.ny = n;
    s.nz = 1;
    s.length = {10.0, 10.0, 1.0};
  }
  s.periodic = {true, true, c.shape == MeshShape::hexahedron};
  return s;
}

// The state at `end` from the initial state with the physical step h; with `halfway` the run
// stops at end / 2 and a second run continues from its "RESTART.dat".
std::vector<double> run(const AccuracyCase& c, const BuiltMesh& mesh, double h, double end, bool halfway) {
  set_up(case_lines(c, h, halfway ? 0.5 * end : end), mesh, 2);
  march();
  if (halfway) {
    if (mpiinfo::n == 0) ormela_test::write_file("ORMELA.DAT", ormela_test::ormela_text(case_lines(c, h, end)));
    MPI_Barrier(MPI_COMM_WORLD);
    ormela_test::run_setup();
    EXPECT_GT(restart, 0);
    march();
  }
  EXPECT_NEAR(t, end, 1e-12);
  return gather_solution();
}

double distance(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
  return std::sqrt(s / static_cast<double>(a.size()));
}

class DualTimeValidation : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(DualTimeValidation, DifferenceToASmallStepFallsAtSecondOrder) {
  ormela_test::TempDir dir(true);
  const AccuracyCase& c = GetParam();
  const bool three_d = c.shape == MeshShape::hexahedron;
  const bool full = long_runs();
  int n = numbers_from("ORMELA_LONG_DUAL_CELLS", {64})[0];
  if (!full) n = kFull ? 16 : 8;
  // Hexahedra: 6 a side in both builds (on 4 a side the restarted runs are not yet in the
  // asymptotic range).
  if (three_d) n = full ? std::max(8, n / 4) : 6;
  const int steps = full ? numbers_from("ORMELA_LONG_DUAL_STEPS", {16})[0] : 8;
  // dt: the vortex moves about a tenth of its radius per step; the Taylor-Green vortex, whose
  // starting pressure field is not the discrete equilibrium, needs its acoustic waves resolved.
  const double h = three_d ? 0.01 : 0.1;
  const double end = steps * h;
  const BuiltMesh mesh = ormela_test::build_mesh(box(c, n));
  const std::vector<double> reference = run(c, mesh, h / 16, end, false);
  for (bool halfway : {false, true}) {
    std::vector<double> e;
    for (double k : {1.0, 2.0, 4.0}) e.push_back(distance(run(c, mesh, h / k, end, halfway), reference));
    const double p1 = std::log2(e[0] / e[1]), p2 = std::log2(e[1] / e[2]);
    results_row("Dual time: differences to the run at dt/16",
                {"case", "cells a side", "steps", "run", "differences at dt, dt/2, dt/4", "orders"},
                {c.name, std::to_string(n), std::to_string(steps), halfway ? "restarted halfway" : "continuous",
                 joined("%.3e", e), joined("%.2f", std::vector<double>{p1, p2})});
    // Long runs keep the differences in "dual_time_orders.txt" of their output folder
    // ("label|dt difference|...").
    if (full && mpiinfo::n == 0) {
      std::ofstream out(std::filesystem::path(std::getenv("ORMELA_LONG_VALIDATION")) / "dual_time_orders.txt", std::ios::app);
      out << c.name << (halfway ? ", restarted halfway" : "") << '|' << h << ' ' << e[0] << '|' << h / 2 << ' ' << e[1]
          << '|' << h / 4 << ' ' << e[2] << '\n';
    }
    EXPECT_GE(p1, 1.8) << (halfway ? "restarted halfway" : "");
    EXPECT_GE(p2, 1.8) << (halfway ? "restarted halfway" : "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, DualTimeValidation,
    ::testing::Values(AccuracyCase{"quadrilaterals_blocks", MeshShape::quadrilateral, 11, 1},
                      AccuracyCase{"quadrilaterals_lusgs", MeshShape::quadrilateral, 11, 3},
                      AccuracyCase{"quadrilaterals_explicit", MeshShape::quadrilateral, 12, 1},
                      AccuracyCase{"triangles_blocks", MeshShape::triangle, 11, 1},
                      AccuracyCase{"triangles_lusgs", MeshShape::triangle, 11, 3},
                      AccuracyCase{"triangles_explicit", MeshShape::triangle, 12, 1},
                      AccuracyCase{"hexahedra_blocks", MeshShape::hexahedron, 11, 1},
                      AccuracyCase{"hexahedra_lusgs", MeshShape::hexahedron, 11, 3},
                      AccuracyCase{"hexahedra_explicit", MeshShape::hexahedron, 12, 1}),
    [](const ::testing::TestParamInfo<AccuracyCase>& info) { return std::string(info.param.name); });

}  // namespace
