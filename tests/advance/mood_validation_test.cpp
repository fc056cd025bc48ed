// The MOOD scheme on strong shocks, one process: the Shu-Osher problem in 2-D and 3-D tubes to
// t = 1.8 and the 2-D blast stay positive and bounded. Outside the tests (ORMELA_LONG_VALIDATION
// set to an output folder, tests/long/validation.sh part "mood"): the same with WENO of orders
// 3 and 4 as base scheme in 3-D tubes, and the Shu-Osher density of 200, 400 and 800 cells
// against a run of 6,400 cells (L1 errors; the profiles in "shu_osher_mood.txt" of the folder).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <utility>

#include "advance/mood_fixture.hpp"
#include "advance/validation_fixture.hpp"
#include "run/setup.hpp"
#include "support/vortex_exact.hpp"

namespace {

using namespace ormela_test::mood;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;
using ormela_test::figure;
using ormela_test::results_row;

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

// The same with WENO of orders 3 and 4 as base scheme: 2-D and 3-D tubes 8 cells across with
// periodic sides (WENO serves most cells; at order 4 in 2-D triangles, as 8 quadrilaterals
// across give none all their stencils), the blast at order 3.
TEST(MoodValidation, WenoShocksStayPositiveAndBounded) {
  if (!validation::long_runs()) GTEST_SKIP() << "long run: set ORMELA_LONG_VALIDATION";
  ormela_test::TempDir dir(true);
  const ShockCase cases[] = {
      {"Shu-Osher, 2-D, WENO order 3", tube(MeshShape::quadrilateral, 200, 8, true), Base::weno3, true},
      {"Shu-Osher, 2-D triangles, WENO order 3", tube(MeshShape::triangle, 200, 8, true), Base::weno3, true},
      {"Shu-Osher, 2-D triangles, WENO order 4", tube(MeshShape::triangle, 200, 8, true), Base::weno4, true},
      {"Shu-Osher, 3-D, WENO order 3", tube(MeshShape::hexahedron, 200, 8, true), Base::weno3, true},
      {"Shu-Osher, 3-D, WENO order 4", tube(MeshShape::hexahedron, 200, 8, true), Base::weno4, true},
      {"blast, 2-D, WENO order 3", blast(), Base::weno3, false}};
  for (const ShockCase& c : cases) check_shock_case(c);
}

// The Shu-Osher density of 200, 400 and 800 cells along the tube against 6,400 (a 2-D tube one
// cell across, the unlimited linear scheme as base), with the linear scheme (one cell across)
// and 2-D WENO of order 3 (eight cells across, periodic sides) as base schemes: L1 error over
// the tube, each coarse column against the mean of the fine cells it holds. Profiles in "shu_osher_mood.txt"
// (linear) and "shu_osher_mood_weno.txt" of the output folder, the fine run in both. The fine
// run's cells: ORMELA_LONG_MOOD_SHU_OSHER_FINE (a multiple of 800).
TEST(MoodValidation, ShuOsherDensityApproachesTheFineRun) {
  if (!validation::long_runs()) GTEST_SKIP() << "long run: set ORMELA_LONG_VALIDATION";
  const std::filesystem::path out = std::getenv("ORMELA_LONG_VALIDATION");
  ormela_test::TempDir dir(true);
  // The mean density of every column of n cells along the tube, in the order of x.
  auto density = [](int n, Base base) {
    const int across = base == Base::linear ? 1 : 8;
    check_shock_case({"Shu-Osher, 2-D", tube(MeshShape::quadrilateral, n, across, across > 1), base, true});
    std::vector<double> column(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < declaration::xmpielrank; ++i) {
      const int g = std::clamp(static_cast<int>((declaration::ielem[i].centre_x + 5.0) / 10.0 * n), 0, n - 1);
      column[static_cast<std::size_t>(g)] += u_c.val(i, 0, 0) / across;
    }
    MPI_Allreduce(MPI_IN_PLACE, column.data(), n, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    return column;
  };
  const int fine_n = validation::numbers_from("ORMELA_LONG_MOOD_SHU_OSHER_FINE", {6400}).front();
  const std::vector<double> fine = density(fine_n, Base::linear);
  for (const Base base : {Base::linear, Base::weno3}) {
    std::ofstream txt(out / (base == Base::linear ? "shu_osher_mood.txt" : "shu_osher_mood_weno.txt"));
    txt.precision(10);
    for (int g = 0; g < fine_n; ++g) txt << fine_n << " " << -5.0 + 10.0 * (g + 0.5) / fine_n << " " << fine[static_cast<std::size_t>(g)] << "\n";
    for (int n : {200, 400, 800}) {
      const std::vector<double> coarse = density(n, base);
      const int r = fine_n / n;
      double l1 = 0.0;
      for (int g = 0; g < n; ++g) {
        double mean = 0.0;
        for (int k = 0; k < r; ++k) mean += fine[static_cast<std::size_t>(g * r + k)];
        l1 += std::abs(coarse[static_cast<std::size_t>(g)] - mean / r) * (10.0 / n);
        txt << n << " " << -5.0 + 10.0 * (g + 0.5) / n << " " << coarse[static_cast<std::size_t>(g)] << "\n";
      }
      results_row("Shu-Osher with MOOD: L1 density error against " + std::to_string(fine_n) + " cells",
                  {"base scheme", "cells", "L1 density error"},
                  {base == Base::linear ? "linear" : "WENO 3", std::to_string(n), figure("%.4e", l1)});
    }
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

struct VortexCase {
  int dims;   // 2: quadrilaterals; 3: hexahedra, the plane extruded four layers
  int order;  // WENO spatialorder
};

// What one vortex run shows.
struct VortexRun {
  double l2 = 0.0;      // of "Errors.dat"
  long long marked = 0;  // with "MOOD.DAT": cell-stages whose result is not the kept candidate
  long long cell_stages = 0;
  // Without "MOOD.DAT": the largest excursion of a stage result beyond the bounds of the stage
  // input over the cell and its face neighbours (conserved density, total energy), and the
  // cell-stages whose excursion exceeds the relaxed tolerance max(1e-4, 1e-3 (max - min)): the
  // cells the detector would mark if the plain scheme were guarded.
  double excursion = 0.0;
  long long beyond_tolerance = 0;
};

// The excursions of the stage result u (level 0, global cell order) beyond the bounds of the
// stage input in, over every cell and its face neighbours nb, added to run.
void add_excursions(const std::vector<double>& in, const std::vector<double>& u, const std::vector<std::set<int>>& nb,
                    int dims, VortexRun& run) {
  const int nv = declaration::settings.cases.nof_variables;
  for (std::size_t g = 0; g < nb.size(); ++g) {
    bool beyond = false;
    for (const int v : {0, dims + 1}) {
      double lo = in[g * nv + v], hi = lo;
      for (int j : nb[g]) lo = std::min(lo, in[static_cast<std::size_t>(j) * nv + v]), hi = std::max(hi, in[static_cast<std::size_t>(j) * nv + v]);
      const double x = u[g * nv + v], e = std::max(x - hi, lo - x);
      run.excursion = std::max(run.excursion, e);
      beyond = beyond || e > std::max(1e-4, 1e-3 * (hi - lo));
    }
    run.beyond_tolerance += beyond ? 1 : 0;
  }
}

// The isentropic vortex over the periodic box [0, 10]^2 (2-D, or extruded four layers in z),
// carried to t = end by the program's time loop with WENO at the case's order on n cells a side,
// the three-stage scheme at CFL 0.8, with "MOOD.DAT" (relaxed, tolerances 1e-4 and 1e-3 in
// both cascades) or without.
VortexRun vortex_run(const VortexCase& c, int n, bool mood, double end) {
  using namespace validation;
  if (mpiinfo::n == 0) {
    std::filesystem::remove("MOOD.DAT");
    if (mood) ormela_test::write_file("MOOD.DAT", kRelaxed);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  MeshSpec box;
  box.shape = c.dims == 2 ? MeshShape::quadrilateral : MeshShape::hexahedron;
  box.nx = box.ny = n;
  box.nz = c.dims == 2 ? 1 : 4;
  box.length = {10.0, 10.0, 4 * 10.0 / n};
  box.periodic = {true, true, c.dims == 3};
  const Lines lines = {{5, std::to_string(c.dims) + " 0 0"},
                       {8, "2 65"},
                       {18, "1.0 1.0 0.0 0.0 1.0"},
                       {30, "3 1 " + std::to_string(c.order) + " 1 1"},
                       {36, "3 0.8 0.001 20 1.0e-6"},
                       {39, "1 0 1.0"},
                       {48, std::to_string(end) + " 100000 36000.0"}};
  set_up(lines, box, 2);
  if (c.dims == 3) {
    set_state(vortex_means(0.0));
    set_exact(vortex_means(end));
  }
  VortexRun run;
  const std::vector<std::set<int>> nb = mood ? std::vector<std::set<int>>{} : neighbours();
  std::vector<double> input;
  int stage = 0;
  // On the master thread of every process, after every stage (seen by the next evaluation, and
  // after the step).
  auto after_stage = [&] {
    run.cell_stages += declaration::imaxe;
    if (!mood) return add_excursions(input, gathered(0), nb, c.dims, run);
    int m = 0;
    for (int i = 0; i < declaration::xmpielrank; ++i) m += declaration::step.mood_order[static_cast<std::size_t>(i)] == kept_order() ? 0 : 1;
    MPI_Allreduce(MPI_IN_PLACE, &m, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    run.marked += m;
  };
  const advance::StageResidual r = [&](int rank, const advance::Stage& s) {
#pragma omp master
    {
      if (stage++ > 0) after_stage();
      if (!mood) input = gathered(0);
    }
#pragma omp barrier
    advance::stage_residual(rank, s);
  };
  advance::StepProcedures p = advance::run_procedures(advance::scheme_of(declaration::TimeScheme::ssp_rk3, mood, c.dims), r);
  p.scheme = [scheme = p.scheme, &after_stage, &stage](int rank, const advance::Step& s) {
    scheme(rank, s);
#pragma omp barrier
#pragma omp master
    after_stage(), stage = 0;
#pragma omp barrier
  };
  run::time_loop(p);
  run.l2 = errors_dat_l2();
  return run;
}

}  // namespace

// Smooth flow under the detector as it is: an absolute floor and a fraction of the local range,
// no smooth-extremum test. As the vortex core (a smooth extremum) moves, a stage result passes
// the extreme average of the cell and its face neighbours by up to C h^2; the detector marks
// cells where that exceeds the floor 1e-4, so marks vanish only on meshes with C h^2 < 1e-4.
// C is about a h^2 / 4 with a the density's second derivative at the core (0.805): measured
// 0.17 to 0.22 in 2-D at CFL 0.8, so marks vanish from about 460 cells a side.
// With WENO at orders 3 and 4, 2-D and extruded, on refined meshes: the order observed with
// MOOD at order 3 is within 0.3 of design; the marked cell-stages per cell fall as h falls; the
// excursion of the unguarded scheme falls as h^2; on every mesh where the unguarded scheme
// leaves no excursion above the tolerance no cell is marked in any stage and the error of
// "Errors.dat" equals that of the run without "MOOD.DAT". Printed: the errors with and without
// MOOD, the marks, the excursions and the mesh where they fall below the floor. Sizes:
// ORMELA_LONG_MOOD_VORTEX_SIZES (2-D), ORMELA_LONG_MOOD_VORTEX_SIZES_3D ("0": none); orders:
// ORMELA_LONG_MOOD_VORTEX_ORDERS; the time carried, in hundredths: ORMELA_LONG_MOOD_VORTEX_TIME
// (default 100; a shorter run shows the marks on a fine mesh, the core's motion being steady).
TEST(MoodValidation, SmoothVortexIsUntouched) {
  if (!validation::long_runs()) GTEST_SKIP() << "long run: set ORMELA_LONG_VALIDATION";
  ormela_test::TempDir dir(true);
  const std::vector<int> sizes2 = validation::numbers_from("ORMELA_LONG_MOOD_VORTEX_SIZES", {32, 64, 128});
  const std::vector<int> sizes3 = validation::numbers_from("ORMELA_LONG_MOOD_VORTEX_SIZES_3D", {32, 64, 128});
  const std::vector<int> orders = validation::numbers_from("ORMELA_LONG_MOOD_VORTEX_ORDERS", {3, 4});
  const double end = validation::numbers_from("ORMELA_LONG_MOOD_VORTEX_TIME", {100}).front() / 100.0;
  for (const VortexCase c : {VortexCase{2, 3}, VortexCase{2, 4}, VortexCase{3, 3}, VortexCase{3, 4}}) {
    const std::vector<int>& sizes = c.dims == 2 ? sizes2 : sizes3;
    if ((sizes.size() == 1 && sizes[0] == 0) || std::find(orders.begin(), orders.end(), c.order) == orders.end()) continue;
    std::vector<double> errors, excursions;
    double last_share = 1e300;
    for (const int n : sizes) {
      const VortexRun with = vortex_run(c, n, true, end), without = vortex_run(c, n, false, end);
      const double cells = static_cast<double>(declaration::imaxe), h = 10.0 / n;
      const double share = with.marked / cells;
      results_row("Smooth vortex with and without MOOD",
                  {"dims", "WENO order", "cells a side", "L2 with MOOD", "without", "marked cell-stages", "per cell",
                   "of all cell-stages", "cell-stages", "unguarded: excursion", "excursion / h^2",
                   "cell-stages beyond the tolerance"},
                  {std::to_string(c.dims), std::to_string(c.order), std::to_string(n), figure("%.6e", with.l2),
                   figure("%.6e", without.l2), std::to_string(with.marked), figure("%.3f", share),
                   figure("%.2e", static_cast<double>(with.marked) / with.cell_stages), std::to_string(with.cell_stages),
                   figure("%.3e", without.excursion), figure("%.4f", without.excursion / (h * h)),
                   std::to_string(without.beyond_tolerance)});
      if (without.beyond_tolerance == 0) {
        EXPECT_EQ(with.marked, 0) << n;
        EXPECT_EQ(with.l2, without.l2) << n;
      }
      EXPECT_LT(share, last_share) << n;
      last_share = share;
      errors.push_back(with.l2);
      excursions.push_back(without.excursion);
    }
    const std::vector<double> rate = validation::orders(errors, sizes), fall = validation::orders(excursions, sizes);
    if (!rate.empty())
      results_row("Smooth vortex with MOOD: orders on the finest pair",
                  {"dims", "WENO order", "order with MOOD", "order of the unguarded excursion",
                   "excursion below the floor 1e-4 from about (cells a side)"},
                  {std::to_string(c.dims), std::to_string(c.order), figure("%.3f", rate.back()),
                   figure("%.3f", fall.back()), figure("%.0f", sizes.back() * std::sqrt(excursions.back() / 1e-4))});
    if (rate.empty()) continue;
    if (c.order == 3) {
      EXPECT_GE(rate.back(), c.order - 0.3);
    }
    EXPECT_GE(fall.back(), 1.7);
  }
}
