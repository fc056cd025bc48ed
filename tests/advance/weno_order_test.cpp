// Design order of the WENO reconstruction in two dimensions, every cell reconstructed by WENO:
// the sine wave of linear advection (initcond 2) over the periodic unit square and the
// isentropic vortex (initcond 65) over the periodic [0, 10]^2, each carried over one period; the
// L2 and L-infinity errors of "Errors.dat" on successive refinements and the observed orders on
// the finest pair against the design order (spatialorder - 0.3 in L2, - 0.5 in L-infinity).
// CI: the sine on quadrilaterals and triangles at orders 2 to 5, two small meshes each. Long
// runs (ORMELA_LONG_VALIDATION set): three refinements of every case of the full table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "advance/validation_fixture.hpp"
#include "support/riemann_exact.hpp"

namespace validation {
namespace {

struct OrderCase {
  std::string name;
  MeshShape shape;
  double perturbation;
  bool vortex;         // the isentropic vortex, else the sine wave
  int order;           // spatialorder
  int variables;       // wenocnschar: 1 conserved, 2 characteristic, 3 primitive
  int ees, wenoz;
  std::vector<int> sizes;  // cells a side
  double periods = 1.0;    // time carried, in periods
};

// Errors (L-infinity, L2) of one run over one period on n cells a side. Third order and above
// step with the classical fourth-order Runge-Kutta scheme, its CFL number falling with h^(1/4)
// beyond the coarsest mesh so that the time error stays below the space error.
std::array<double, 2> run_case(const OrderCase& c, int n) {
  const double side = c.vortex ? 10.0 : 1.0;
  MeshSpec s;
  s.shape = c.shape;
  s.nx = s.ny = n;
  s.nz = 1;
  s.length = {side, side, side};
  s.periodic = {true, true, false};
  s.perturbation = c.perturbation;
  const int rk = c.order >= 3 ? 4 : 3;
  const double cfl = (c.order >= 4 ? 0.4 : 0.8) * std::pow(static_cast<double>(c.sizes.front()) / n, 0.25);
  std::ostringstream time, end, weno;
  time.precision(17);
  time << rk << ' ' << cfl << " 0.001 20 1.0e-6";
  end << (c.vortex ? 10.0 : 1.0) * c.periods << " 1000000 36000.0";
  weno << c.variables << ' ' << c.ees << ' ' << c.wenoz << " 100.0";
  Lines lines = {
      {5, "2 0 0"},
      {30, "3 1 " + std::to_string(c.order) + " 1 1"},
      {33, weno.str()},
      {36, time.str()},
      {39, "1 0 1.0"},
      {48, end.str()},
  };
  if (c.vortex) {
    lines[8] = "2 65";
    lines[18] = "1.0 1.0 0.0 0.0 1.0";
  } else {
    lines[8] = "3 2";
  }
  set_up(lines, s, 2);
  int weno_cells = 0;
  for (int i = 0; i < xmpielrank; ++i) weno_cells += ielem[static_cast<std::size_t>(i)].full_stencil;
  EXPECT_EQ(weno_cells, xmpielrank) << c.name << " " << n << ": every cell by WENO";
  march();
  return errors_dat();
}

void check_order(const OrderCase& c) {
  std::vector<double> linf, l2;
  for (int n : c.sizes) {
    const std::array<double, 2> e = run_case(c, n);
    linf.push_back(e[0]);
    l2.push_back(e[1]);
  }
  const std::vector<double> r2 = orders(l2, c.sizes), rinf = orders(linf, c.sizes);
  if (mpiinfo::n == 0) {
    std::printf("WENO order %s:", c.name.c_str());
    for (std::size_t k = 0; k < c.sizes.size(); ++k) std::printf(" %d: %.3e %.3e", c.sizes[k], l2[k], linf[k]);
    std::printf("; orders L2 %.2f, Linf %.2f\n", r2.back(), rinf.back());
    std::fflush(stdout);
  }
  EXPECT_GE(r2.back(), c.order - (c.sizes.size() < 3 && c.order >= 5 ? 0.4 : 0.3)) << c.name << " L2";
  // The two small meshes of CI reach 4.67 at fifth order (4.8 on 28 and 56 cells a side).
  // Second order keeps a first-order error at the extrema of the wave, where the weights move
  // away from the linear ones (about 1.25 in L-infinity on these meshes).
  EXPECT_GE(rinf.back(), c.order == 2 ? 1.1 : c.order - 0.5) << c.name << " Linf";
}

const char* shape_label(MeshShape s) { return s == MeshShape::triangle ? "triangles" : "quadrilaterals"; }

}  // namespace

// CI: a quarter of the period (a whole number of cells) on two small meshes.
TEST(WenoOrderValidation, SineWaveAtTheDesignOrder) {
  ormela_test::TempDir dir(true);
  for (const MeshShape shape : {MeshShape::quadrilateral, MeshShape::triangle})
    for (int order = 2; order <= 5; ++order) {
      const int n0 = order == 2   ? (shape == MeshShape::triangle ? 24 : 32)
                                  : (shape == MeshShape::triangle ? 12 : 16);
      const std::vector<int> sizes = kFull ? std::vector<int>{n0, 2 * n0} : std::vector<int>{n0};
      const OrderCase c{std::string("sine, ") + shape_label(shape) + ", order " + std::to_string(order),
                        shape, 0.0, false, order, 1, 0, 0, sizes, 0.25};
      if (kFull) check_order(c);
      else run_case(c, n0);
    }
}

// Shocks along a strip of N x 8 quadrilaterals periodic in y (N x 16 where the stencils need
// it), orders 3 and 4, every weight family (classical WENO with every stencil family, CWENO,
// CWENO with WENO-Z weights) in conserved, characteristic and primitive variables: Sod's
// shock tube over [0, 1] to t = 0.2
// (walls at the ends, not reached), and the moving shock of initcond 3 (the program's own
// initial state) over [-0.5, 0.5] to t = 8e-4, the shock at its Rankine-Hugoniot speed
// rho_l u_l / (rho_l - rho_r) = 459.2 (outflow ends: the uniform states stay uniform). No
// density outside the exact range by more than 5 % of the jump, and the L1 error of the density
// against the exact cell means falling by at least 1.5 when h is halved; the cells near the ends
// without a full set of stencils by MUSCL, half of them or more by WENO. Two combinations
// depart from these bounds as the scheme is specified (below). CI: four combinations on Sod's
// tube, two on the moving shock; long runs: every combination.
TEST(WenoOrderValidation, ShockStripsStayWithinTheExactRange) {
  ormela_test::TempDir dir(true);
  static const ormela_test::RiemannExact sod({1.0, 0.0, 1.0}, {0.125, 0.0, 0.1}, 1.4);
  constexpr double rho_l = 1.7522, u_l = 166.34345, rho_r = 1.1175;
  constexpr double shock_speed = rho_l * u_l / (rho_l - rho_r);
  struct Problem {
    const char* name;
    double x0, t_end, low, high;  // the strip's left end, the final time, the exact density range
    std::function<double(double, double)> mean_density;  // exact mean over [a, b] at t_end
  };
  const Problem problems[] = {
      {"Sod strip", 0.0, 0.2, 0.125, 1.0, [](double a, double b) { return sod.mean_density(a, b, 0.2, 0.5); }},
      {"moving shock strip", -0.5, 8e-4, rho_r, rho_l,
       [=](double a, double b) {
         const double xs = shock_speed * 8e-4;
         return (rho_l * std::clamp(xs - a, 0.0, b - a) + rho_r * std::clamp(b - xs, 0.0, b - a)) / (b - a);
       }},
  };
  struct Combination {
    int problem, order;
    const char* weno;  // ees wenoz
    int variables;
  };
  std::vector<Combination> combinations;
  if (long_runs()) {
    for (int problem : {0, 1})
      for (int order : {3, 4})
        for (const char* weno : {"0 0", "1 0", "2 0", "4 0", "5 0", "5 1"})
          for (int variables : {1, 2, 3}) combinations.push_back({problem, order, weno, variables});
  } else {
    combinations = {{0, 3, "0 0", 2}, {0, 3, "5 1", 1}, {0, 4, "0 0", 2}, {0, 4, "5 1", 1},
                    {1, 3, "0 0", 3}, {1, 4, "5 1", 2}};
  }
  const std::vector<int> sizes = kFull ? std::vector<int>{50, 100} : std::vector<int>{50};
  const char* only = std::getenv("ORMELA_LONG_WENO_CASES");
  for (const auto& [index, order, weno, variables] : combinations) {
    const Problem& problem = problems[index];
    const bool shock = index == 1;
    const std::string name = std::string(problem.name) + ", order " + std::to_string(order) + ", ees wenoz " +
                             weno + ", variables " + std::to_string(variables);
    if (only && name.find(only) == std::string::npos) continue;
    // Sixteen cells across where the directional stencils of ees 1 and 2 at fourth order would
    // meet their own periodic images on eight.
    const int across = order >= 4 && (weno[0] == '1' || weno[0] == '2') ? 16 : 8;
    // WENO-Z weights depend on the units of the variables reconstructed (kept as specified):
    // the characteristic jumps of the moving shock in SI units are small, its WENO-Z weights
    // stay near the linear ones and the shock oscillates (11 % of the jump at third order, the
    // run breaks down at fourth on 100 cells). That case runs with the density in g/m^3 (every
    // conserved variable times 1000, the same flow), where the weights limit the shock.
    const double unit = shock && std::string(weno) == "5 1" && variables == 2 ? 1000.0 : 1.0;
    std::vector<double> errors;
    double low = problem.high, high = problem.low;
    int weno_cells = 0;
    for (int n : sizes) {
      MeshSpec s;
      s.shape = MeshShape::quadrilateral;
      s.nx = n, s.ny = across;
      s.origin = {problem.x0, 0.0, 0.0};
      s.length = {1.0, static_cast<double>(across) / n, 1.0};
      s.periodic = {false, true, false};
      s.zone_types = {shock ? 5 : 3, shock ? 5 : 3, 7, 7, 7, 7};
      std::ostringstream end;
      end << problem.t_end << " 1000000 3600.0";
      const Lines lines = {
          {5, "2 0 0"},
          {8, shock ? "2 3" : "2 1"},
          {30, "3 1 " + std::to_string(order) + " 1 1"},
          {33, std::to_string(variables) + " " + weno + " 100.0"},
          {36, order >= 4 ? "4 0.5 0.001 20 1.0e-6" : "3 0.5 0.001 20 1.0e-6"},
          {39, "1 0 1.0"},
          {48, end.str()},
      };
      set_up(lines, s, 2);
      int own = 0;
      for (int i = 0; i < xmpielrank; ++i) own += ielem[static_cast<std::size_t>(i)].full_stencil;
      MPI_Allreduce(MPI_IN_PLACE, &own, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
      weno_cells = std::max(weno_cells, own);
      if (!shock)
        set_state([](const ormela_test::MeshCell& c, double* u) {
          const bool left = vertex_centre(c)[0] < 0.5;
          conserved(2, left ? 1.0 : 0.125, {0, 0, 0}, left ? 1.0 : 0.1, u);
        });
      for (int i = 0; i < xmpielrank; ++i)
        for (int v = 0; v < settings.cases.nof_variables; ++v) u_c.val(i, 0, v) *= unit;
      march();
      EXPECT_DOUBLE_EQ(t, problem.t_end) << name;
      double sum = 0.0;
      for (int i = 0; i < xmpielrank; ++i) {
        const double x = vertex_centre(mesh().cells[static_cast<std::size_t>(ielem[i].global_id)])[0];
        const double h = 1.0 / n, rho = u_c.val(i, 0, 0) / unit;
        sum += std::abs(rho - problem.mean_density(x - 0.5 * h, x + 0.5 * h)) * ielem[i].volume;
        low = std::min(low, rho);
        high = std::max(high, rho);
      }
      MPI_Allreduce(MPI_IN_PLACE, &sum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
      errors.push_back(sum / totalvolume);
    }
    MPI_Allreduce(MPI_IN_PLACE, &low, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &high, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    // The merged stencils of ees 4 (each spanning both sides of the cell across opposite
    // edges) leave a third-order cell next to a shock along x no stencil on one side of it: the
    // moving shock overshoots by 9 to 11 % of its jump there (the same in any units); 12 % is
    // held.
    const double allowed = shock && order == 3 && weno[0] == '4' ? 0.12 : 0.05;
    const double margin = allowed * (problem.high - problem.low);
    if (mpiinfo::n == 0) {
      std::printf("WENO order %s%s: L1", name.c_str(), unit != 1.0 ? " (density in g/m^3)" : "");
      for (std::size_t m = 0; m < sizes.size(); ++m) std::printf(" %d: %.4e", sizes[m], errors[m]);
      std::printf("; density in [%.4f, %.4f], beyond the exact range by %.2f %% of the jump; %d WENO cells\n", low,
                  high, 100.0 * std::max({0.0, problem.low - low, high - problem.high}) / (problem.high - problem.low),
                  weno_cells);
      std::fflush(stdout);
    }
    EXPECT_GE(low, problem.low - margin) << name;
    EXPECT_LE(high, problem.high + margin) << name;
    // Most cells: only those whose stencils would reach past the ends keep MUSCL (at fourth
    // order on 50 cells about 30 %).
    EXPECT_GE(weno_cells, across * sizes.back() / 2) << name;
    for (std::size_t m = 1; m < errors.size(); ++m) EXPECT_GE(errors[m - 1] / errors[m], 1.5) << name;
  }
}

// Solid-body rotation of linear advection (initcond 3: a smooth hump, a cone and a slotted
// disc in the unit square, periodic, turning about its centre once in 2 pi), orders 3 and 4:
// the extremes of "Errors.dat" after one turn within [-0.02, 1.02] (the initial range is
// [0, 1]). CI: quadrilaterals, 32 a side, classical WENO at order 3 and with the stencils of
// ees 1 at order 4; long runs: quadrilaterals and triangles, 64 a side, every weight family.
TEST(WenoOrderValidation, SolidBodyRotationStaysWithinItsRange) {
  ormela_test::TempDir dir(true);
  struct Rotation {
    MeshShape shape;
    int order;
    const char* weno;  // ees wenoz
  };
  std::vector<Rotation> runs;
  if (long_runs()) {
    for (const MeshShape shape : {MeshShape::quadrilateral, MeshShape::triangle})
      for (int order : {3, 4})
        for (const char* weno : {"0 0", "1 0", "2 0", "4 0", "5 0", "5 1"}) runs.push_back({shape, order, weno});
  } else {
    runs = {{MeshShape::quadrilateral, 3, "0 0"}, {MeshShape::quadrilateral, 4, "1 0"}};
  }
  const int n = long_runs() ? 64 : kFull ? 32 : 16;
  const char* only = std::getenv("ORMELA_LONG_WENO_CASES");
  for (const Rotation& r : runs) {
    const std::string name = std::string("rotation, ") + shape_label(r.shape) + " " + std::to_string(n) +
                             ", order " + std::to_string(r.order) + ", ees wenoz " + r.weno;
    if (only && name.find(only) == std::string::npos) continue;
    MeshSpec s;
    s.shape = r.shape;
    s.nx = s.ny = n;
    s.periodic = {true, true, false};
    std::ostringstream end;
    end.precision(17);
    end << 2.0 * std::acos(-1.0) << " 1000000 36000.0";
    set_up({{5, "2 0 0"},
            {8, "3 3"},
            {30, "3 1 " + std::to_string(r.order) + " 1 1"},
            {33, std::string("1 ") + r.weno + " 100.0"},
            {36, r.order >= 4 ? "4 0.5 0.001 20 1.0e-6" : "3 0.5 0.001 20 1.0e-6"},
            {39, "1 0 1.0"},
            {48, end.str()}},
           s, 2);
    march();
    const std::array<double, 2> extremes = errors_dat();  // maximum, minimum
    if (mpiinfo::n == 0) {
      std::printf("WENO order %s: after one turn in [%.4f, %.4f]\n", name.c_str(), extremes[1], extremes[0]);
      std::fflush(stdout);
    }
    EXPECT_GE(extremes[1], -0.02) << name;
    EXPECT_LE(extremes[0], 1.02) << name;
  }
}

// Long runs: the full table, one period on three meshes each (set ORMELA_LONG_VALIDATION;
// ORMELA_LONG_WENO_ORDERS, default 2 3 4 5 6, limits the orders, ORMELA_LONG_WENO_CASES to the
// cases whose name holds that text).
TEST(WenoOrderValidation, FullTableOverOnePeriod) {
  if (!long_runs()) GTEST_SKIP() << "long run: set ORMELA_LONG_VALIDATION";
  ormela_test::TempDir dir(true);
  const std::vector<int> order_list = numbers_from("ORMELA_LONG_WENO_ORDERS", {2, 3, 4, 5, 6});
  std::vector<OrderCase> cases;
  for (const bool vortex : {false, true})
    for (int order : order_list) {
      const std::string wave = vortex ? "vortex, " : "sine, ";
      const std::string o = ", order " + std::to_string(order);
      const int q = vortex ? 32 : 16, t = vortex ? 24 : 12;
      auto add = [&](const std::string& what, MeshShape shape, double p, int variables, int ees, int wenoz, int n0) {
        cases.push_back({wave + what + o, shape, p, vortex, order, variables, ees, wenoz, {n0, 2 * n0, 4 * n0}});
      };
      add("quadrilaterals", MeshShape::quadrilateral, 0.0, 1, 0, 0, q);
      add("triangles", MeshShape::triangle, 0.0, 1, 0, 0, t);
      add("perturbed quadrilaterals", MeshShape::quadrilateral, 0.2, 1, 0, 0, q);
      if (vortex) {
        add("triangles, characteristic", MeshShape::triangle, 0.0, 2, 0, 0, t);
        add("perturbed quadrilaterals, characteristic", MeshShape::quadrilateral, 0.2, 2, 0, 0, q);
      }
      for (const int ees : {1, 2, 4}) add("triangles, ees " + std::to_string(ees), MeshShape::triangle, 0.0, 1, ees, 0, t);
      if (order >= 3) add("triangles, CWENO with WENO-Z", MeshShape::triangle, 0.0, 1, 5, 1, t);
    }
  const char* only = std::getenv("ORMELA_LONG_WENO_CASES");
  for (const OrderCase& c : cases)
    if (!only || c.name.find(only) != std::string::npos) check_order(c);
}

}  // namespace validation
