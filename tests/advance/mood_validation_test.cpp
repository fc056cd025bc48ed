// The MOOD scheme on strong shocks, one process: the Shu-Osher problem in 2-D and 3-D tubes to
// t = 1.8 and the 2-D blast stay positive and bounded. Outside the tests (ORMELA_LONG_VALIDATION
// set to an output folder, tests/long/validation.sh part "mood"): the same with WENO of orders
// 3 and 4 as base scheme in 3-D tubes, and the Shu-Osher density of 200, 400 and 800 cells
// against a run of 6,400 cells (L1 errors; the profiles in "shu_osher_mood.txt" of the folder).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <utility>

#include "advance/mood_fixture.hpp"
#include "advance/validation_fixture.hpp"
#include "run/setup.hpp"
#include "support/vortex_exact.hpp"

namespace {

using namespace ormela_test::mood;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

MeshSpec blast() {
  MeshSpec m;
  m.shape = MeshShape::quadrilateral;
  m.nx = m.ny = 24;
  m.length = {6.0, 6.0, 1.0};
  return m;
}

}  // namespace

// Density and pressure positive in every cell after every stage; the Shu-Osher density within
// [0.75, 5], and the post-shock state kept to 0.1 % where no wave reaches (x < -3.2); with the
// unlimited linear scheme and MUSCL as base schemes.
TEST(MoodShocks, StrongShocksStayPositiveAndBounded) {
  ormela_test::TempDir dir(true);
  const ShockCase cases[] = {{"Shu-Osher, 2-D, linear", tube(MeshShape::quadrilateral, 200), Base::linear, true},
                             {"Shu-Osher, 2-D, MUSCL", tube(MeshShape::triangle, 200), Base::muscl, true},
                             {"Shu-Osher, 3-D, linear", tube(MeshShape::hexahedron, 200), Base::linear, true},
                             {"blast, 2-D, linear", blast(), Base::linear, false}};
  // The sanitizer build runs the 2-D cases of the linear scheme only.
  for (const ShockCase& c : cases)
    if (validation::kFull || (c.base == Base::linear && c.mesh.shape == MeshShape::quadrilateral)) check_shock_case(c);
}

// The same with 3-D WENO of orders 3 and 4 as base scheme (tubes two cells across).
TEST(MoodValidation, WenoShocksStayPositiveAndBounded) {
  if (!validation::long_runs()) GTEST_SKIP() << "long run: set ORMELA_LONG_VALIDATION";
  ormela_test::TempDir dir(true);
  const ShockCase cases[] = {{"Shu-Osher, 3-D, WENO order 3", tube(MeshShape::hexahedron, 200, 2), Base::weno3, true},
                             {"Shu-Osher, 3-D, WENO order 4", tube(MeshShape::hexahedron, 200, 2), Base::weno4, true}};
  for (const ShockCase& c : cases) check_shock_case(c);
}

// The Shu-Osher density of 200, 400 and 800 cells against 6,400 (2-D tube one cell across,
// the unlimited linear scheme as base): L1 error over the tube, each coarse cell against the
// mean of the fine cells it holds.
TEST(MoodValidation, ShuOsherDensityApproachesTheFineRun) {
  if (!validation::long_runs()) GTEST_SKIP() << "long run: set ORMELA_LONG_VALIDATION";
  const std::filesystem::path out = std::getenv("ORMELA_LONG_VALIDATION");
  ormela_test::TempDir dir(true);
  auto density = [](int n) {
    check_shock_case({"Shu-Osher, 2-D, linear", tube(MeshShape::quadrilateral, n), Base::linear, true});
    // The densities in the order of the cell centres along the tube.
    std::vector<double> x(static_cast<std::size_t>(declaration::imaxe), 0.0);
    for (int i = 0; i < declaration::xmpielrank; ++i) x[static_cast<std::size_t>(declaration::ielem[i].global_id)] = declaration::ielem[i].centre_x;
    MPI_Allreduce(MPI_IN_PLACE, x.data(), static_cast<int>(x.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    const std::vector<double> u = gathered(0);
    std::vector<std::pair<double, double>> cells;
    for (std::size_t g = 0; g < x.size(); ++g) cells.push_back({x[g], u[g * 4]});
    std::sort(cells.begin(), cells.end());
    std::vector<double> by_x;
    for (const auto& c : cells) by_x.push_back(c.second);
    return by_x;
  };
  const int fine_n = 6400;
  const std::vector<double> fine = density(fine_n);
  std::ofstream txt(out / "shu_osher_mood.txt");
  txt.precision(10);
  for (int g = 0; g < fine_n; ++g) txt << "6400 " << -5.0 + 10.0 * (g + 0.5) / fine_n << " " << fine[static_cast<std::size_t>(g)] << "\n";
  for (int n : {200, 400, 800}) {
    const std::vector<double> coarse = density(n);
    const int r = fine_n / n;
    double l1 = 0.0;
    for (int g = 0; g < n; ++g) {
      double mean = 0.0;
      for (int k = 0; k < r; ++k) mean += fine[static_cast<std::size_t>(g * r + k)];
      l1 += std::abs(coarse[static_cast<std::size_t>(g)] - mean / r) * (10.0 / n);
      txt << n << " " << -5.0 + 10.0 * (g + 0.5) / n << " " << coarse[static_cast<std::size_t>(g)] << "\n";
    }
    if (mpiinfo::n == 0)
      std::printf("Shu-Osher MOOD, linear base, %d cells: L1 density error %.4e against %d cells\n", n, l1, fine_n);
  }
}

namespace {

// The conserved cell means of the extruded vortex at `time`.
validation::CellState vortex_means(double time) {
  return [time](const ormela_test::MeshCell& c, double* u) {
    double w[4];
    for (int v = 0; v < 4; ++v)
      w[v] = ormela_test::cell_mean(c, validation::mesh().nodes, 3, [&](double x, double y, double) {
        return ormela_test::vortex_conserved(ormela_test::isentropic_vortex(x, y, time))[v];
      });
    u[0] = w[0], u[1] = w[1], u[2] = w[2], u[3] = 0.0, u[4] = w[3];
  };
}

// The isentropic vortex over the periodic box [0, 10]^2 extruded four layers in z, carried to
// t = 1 by the program's time loop with 3-D WENO at `order` on n cells a side, with "MOOD.DAT"
// (relaxed, tolerances 1e-4 and 1e-3 in both cascades) or without. Returns the L2 error of
// "Errors.dat"; `marked` counts the cells that any stage recomputed (an order other than the
// kept one after any stage).
double vortex_run(int n, int order, bool mood, int& marked) {
  using namespace validation;
  if (mpiinfo::n == 0) {
    std::filesystem::remove("MOOD.DAT");
    if (mood) ormela_test::write_file("MOOD.DAT", kRelaxed);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  MeshSpec box;
  box.shape = MeshShape::hexahedron;
  box.nx = box.ny = n;
  box.nz = 4;
  box.length = {10.0, 10.0, 4 * 10.0 / n};
  box.periodic = {true, true, true};
  const Lines lines = {{5, "3 0 0"},        {8, "2 65"},
                       {18, "1.0 1.0 0.0 0.0 1.0"},
                       {30, "3 1 " + std::to_string(order) + " 1 1"},
                       {36, "3 1.2 0.001 20 1.0e-6"},
                       {39, "1 0 1.0"},
                       {48, "1.0 100000 3600.0"}};
  set_up(lines, box, 2);
  set_state(vortex_means(0.0));
  set_exact(vortex_means(1.0));
  marked = 0;
  // After every stage (seen by the next evaluation, and after the step) every cell's order.
  auto count = [&marked] {
    int m = 0;
    if (declaration::settings.mood.mood == 1)
      for (int i = 0; i < declaration::xmpielrank; ++i) m += declaration::step.mood_order[static_cast<std::size_t>(i)] == kept_order() ? 0 : 1;
    MPI_Allreduce(MPI_IN_PLACE, &m, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    marked += m;
  };
  const advance::StageResidual r = [&](int rank, const advance::Stage& stage) {
#pragma omp master
    count();
#pragma omp barrier
    advance::stage_residual(rank, stage);
  };
  advance::StepProcedures p = advance::run_procedures(advance::scheme_of(3, mood, 3), r);
  p.scheme = [scheme = p.scheme, &count](int rank, const advance::Step& s) {
    scheme(rank, s);
#pragma omp barrier
#pragma omp master
    count();
#pragma omp barrier
  };
  run::time_loop(p);
  return errors_dat_l2();
}

}  // namespace

// Smooth flow untouched: the vortex with 3-D WENO at orders 3 and 4 on 16, 32 and 64 cells a
// side: on the two finer meshes no cell is recomputed in any stage and the error of
// "Errors.dat" equals that of the run without "MOOD.DAT"; the observed order on the finest pair
// is within 0.3 of the design order.
TEST(MoodValidation, SmoothVortexIsUntouched) {
  if (!validation::long_runs()) GTEST_SKIP() << "long run: set ORMELA_LONG_VALIDATION";
  ormela_test::TempDir dir(true);
  const std::vector<int> sizes = validation::numbers_from("ORMELA_LONG_MOOD_VORTEX_SIZES", {16, 32, 64});
  for (int order : {3, 4}) {
    std::vector<double> errors;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      int marked = 0, unmarked = 0;
      const double with = vortex_run(sizes[k], order, true, marked);
      const double without = vortex_run(sizes[k], order, false, unmarked);
      if (mpiinfo::n == 0)
        std::printf("vortex, MOOD, WENO order %d, %d a side: L2 %.6e (without MOOD %.6e), cells recomputed over all stages %d\n",
                  order, sizes[k], with, without, marked);
      if (k > 0) {
        EXPECT_EQ(marked, 0) << sizes[k];
        EXPECT_EQ(with, without) << sizes[k];
      }
      errors.push_back(with);
    }
    const std::vector<double> rate = validation::orders(errors, sizes);
    if (mpiinfo::n == 0) std::printf("vortex, MOOD, WENO order %d: observed order on the finest pair %.3f\n", order, rate.back());
    EXPECT_GE(rate.back(), order - 0.3);
  }
}
