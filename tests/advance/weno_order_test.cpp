// Design order of the WENO reconstruction, every cell reconstructed by WENO: the sine wave of
// linear advection (initcond 2) over the periodic unit square or cube, and the isentropic vortex
// (initcond 65 over the periodic [0, 10]^2; in 3-D the same vortex extruded along z, set with
// its exact solution by the test); the L2 and L-infinity errors of "Errors.dat" on successive
// refinements and the observed orders on the finest pair against the design order
// (spatialorder - 0.3 in L2, - 0.5 in L-infinity).
// CI: the sine on quadrilaterals and triangles at orders 2 to 5, two small meshes each. Long
// runs (ORMELA_LONG_VALIDATION set): three refinements of every case of the full tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "advance/validation_fixture.hpp"
#include "support/riemann_exact.hpp"
#include "support/vortex_exact.hpp"

namespace validation {
namespace {

struct OrderCase {
  std::string name;
  MeshShape shape;
  double perturbation;  // inner nodes moved at random by up to this fraction of the spacing
  bool vortex;          // the isentropic vortex, else the sine wave
  int order;            // spatialorder
  int variables;        // wenocnschar: 1 conserved, 2 characteristic, 3 primitive
  int ees, wenoz;
  std::vector<int> sizes;  // cells a side
  double periods = 1.0;    // time carried, in periods
  int cfl_size = 0;        // the mesh whose CFL number the finer ones scale from (0: the first)
  double distortion = 0.0;  // smooth distortion of the box (MeshSpec::smooth_distortion)
  MeshSpec::Moved moved = MeshSpec::Moved::inner;  // the nodes the random moves take
};

bool three_d(MeshShape s) { return s != MeshShape::quadrilateral && s != MeshShape::triangle; }

// Layers of cells along z of the extruded vortex (cubes or their splits, the layer thickness the
// spacing in x and y): 4 (every cell WENO at third order on hexahedra and tetrahedra), 6 at
// fifth order, whose stencils reach further; ORMELA_LONG_WENO_LAYERS sets another count.
int vortex_layers(int order) { return numbers_from("ORMELA_LONG_WENO_LAYERS", {order >= 5 ? 6 : 4})[0]; }

// The mean over a cell of the conserved state of the vortex extruded along z (rho, rho u, rho v,
// 0, E) at time t, by a product Gauss rule of four points per direction (exact to degree 7 in
// each direction, far below the errors measured): on a hexahedron over its trilinear map from
// the unit cube (the program takes its averages over the six tetrahedra of its split, the same
// cell where its faces are planar, as on the meshes of these tables); on other cells on each
// tetrahedron of the split about the vertex centroid, collapsed onto the tetrahedron.
void extruded_vortex_mean(const ormela_test::MeshCell& cell, double t, double* out) {
  static const double g[4] = {0.5 - 0.5 * 0.8611363115940526, 0.5 - 0.5 * 0.3399810435848563,
                              0.5 + 0.5 * 0.3399810435848563, 0.5 + 0.5 * 0.8611363115940526};
  static const double w[4] = {0.5 * 0.3478548451374538, 0.5 * 0.6521451548625461, 0.5 * 0.6521451548625461,
                              0.5 * 0.3478548451374538};
  const auto& nodes = mesh().nodes;
  double sum[4] = {0, 0, 0, 0}, measure = 0.0;
  auto add = [&](double x, double y, double weight) {
    const std::array<double, 4> q = ormela_test::vortex_conserved(ormela_test::isentropic_vortex(x, y, t));
    for (int v = 0; v < 4; ++v) sum[v] += weight * q[static_cast<std::size_t>(v)];
    measure += weight;
  };
  if (cell.vertices.size() == 8) {
    // Corners in the reference order: the bottom face counterclockwise, then the top.
    static const int corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                     {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int l = 0; l < 4; ++l) {
          const double r[3] = {g[i], g[j], g[l]};
          double x[3] = {0, 0, 0}, jac[3][3] = {};
          for (int a = 0; a < 8; ++a) {
            double shape = 1.0, grad[3] = {1.0, 1.0, 1.0};
            for (int d = 0; d < 3; ++d) {
              const double f = corner[a][d] ? r[d] : 1.0 - r[d], df = corner[a][d] ? 1.0 : -1.0;
              shape *= f;
              for (int e = 0; e < 3; ++e) grad[e] *= e == d ? df : f;
            }
            const auto& p = nodes[static_cast<std::size_t>(cell.vertices[static_cast<std::size_t>(a)])];
            for (int d = 0; d < 3; ++d) {
              x[d] += shape * p[static_cast<std::size_t>(d)];
              for (int e = 0; e < 3; ++e) jac[d][e] += grad[e] * p[static_cast<std::size_t>(d)];
            }
          }
          const double det = jac[0][0] * (jac[1][1] * jac[2][2] - jac[1][2] * jac[2][1]) -
                             jac[0][1] * (jac[1][0] * jac[2][2] - jac[1][2] * jac[2][0]) +
                             jac[0][2] * (jac[1][0] * jac[2][1] - jac[1][1] * jac[2][0]);
          add(x[0], x[1], w[i] * w[j] * w[l] * std::abs(det));
        }
  } else {
    const std::vector<std::array<double, 3>> s = ormela_test::detail::simplices(cell, nodes, 3);
    for (std::size_t k = 0; k + 4 <= s.size(); k += 4) {
      const std::array<double, 3>* c = &s[k];
      const double m = std::abs(ormela_test::detail::simplex_measure(c, 3));
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
          for (int l = 0; l < 4; ++l) {
            const double a = g[i], b = g[j] * (1 - g[i]), d = g[l] * (1 - g[i]) * (1 - g[j]);
            const double x = c[0][0] + a * (c[1][0] - c[0][0]) + b * (c[2][0] - c[0][0]) + d * (c[3][0] - c[0][0]);
            const double y = c[0][1] + a * (c[1][1] - c[0][1]) + b * (c[2][1] - c[0][1]) + d * (c[3][1] - c[0][1]);
            // 6 m: the tetrahedron's volume over the reference one's.
            add(x, y, 6.0 * m * w[i] * w[j] * w[l] * (1 - g[i]) * (1 - g[i]) * (1 - g[j]));
          }
    }
  }
  out[0] = sum[0] / measure, out[1] = sum[1] / measure, out[2] = sum[2] / measure, out[3] = 0.0;
  out[4] = sum[3] / measure;
}

// Long runs carried over several invocations (ORMELA_LONG_WENO_RESUME, an absolute folder):
// each mesh of a case runs in a folder of its own below it, with a checkpoint every
// ORMELA_LONG_WENO_CHECKPOINT wall-clock seconds (default 600), and a later invocation continues
// from the last checkpoint (a mesh that has finished gives its errors again at once, without a
// step). The folder is named by the case and the mesh alone: a run with other long-run settings
// (time carried, CFL factor, node movement, central weight) needs another resume folder.
// ORMELA_LONG_WENO_WALL ends a run after that many wall-clock seconds (default 36000).
const char* resume_root() { return long_runs() ? std::getenv("ORMELA_LONG_WENO_RESUME") : nullptr; }

// The folder of one mesh of a case below the resume folder (made by process 0): every process
// changes into it for the run and back at the end. Nothing without a resume folder.
class CaseFolder {
 public:
  CaseFolder(const char* root, const std::string& name, int n) {
    if (root == nullptr || *root == '\0') return;
    std::string slug;
    for (const char ch : name) slug += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    const std::filesystem::path path = std::filesystem::path(root) / (slug + "-" + std::to_string(n));
    if (mpiinfo::n == 0) std::filesystem::create_directories(path);
    MPI_Barrier(MPI_COMM_WORLD);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path);
  }
  ~CaseFolder() {
    if (!previous_.empty()) std::filesystem::current_path(previous_);
  }
  CaseFolder(const CaseFolder&) = delete;
  CaseFolder& operator=(const CaseFolder&) = delete;
  bool on() const { return !previous_.empty(); }

 private:
  std::filesystem::path previous_;
};

// A row of the meshes as they end: the time reached and the errors there.
void mesh_row(const OrderCase& c, int n, const std::string& reached, const std::string& l2, const std::string& linf) {
  results_row("WENO meshes as they end", {"case", "cells a side", "reached", "L2 error", "L-inf error"},
              {c.name, std::to_string(n), reached, l2, linf});
}

// Errors (L-infinity, L2) of one run on n cells a side. Third order and above step with the
// classical fourth-order Runge-Kutta scheme, its CFL number falling beyond the coarsest mesh
// with h^(1/4), at sixth order with h^(1/2) (the step then falls as h^(order/4), the time error
// as h^order), so that the time error stays below the space error.
std::array<double, 2> run_case(const OrderCase& c, int n) {
  const bool solid = three_d(c.shape);
  const double side = c.vortex ? 10.0 : 1.0;
  MeshSpec s;
  s.shape = c.shape;
  s.nx = s.ny = n;
  s.nz = solid ? (c.vortex ? vortex_layers(c.order) : n) : 1;
  s.length = {side, side, solid && c.vortex ? side * s.nz / n : side};
  s.periodic = {true, true, solid};
  // ORMELA_LONG_WENO_PERTURBATION replaces the node movement of the perturbed cases of long
  // runs (a fraction of the spacing), to see how an error grows with the distortion.
  const char* moved = long_runs() && c.perturbation > 0.0 ? std::getenv("ORMELA_LONG_WENO_PERTURBATION") : nullptr;
  s.perturbation = moved != nullptr && std::atof(moved) > 0.0 ? std::atof(moved) : c.perturbation;
  s.moved = c.moved;
  // The distorted cases stretch the box (every face a rectangle; below); long runs may set
  // another amplitude (ORMELA_LONG_WENO_DISTORTION) and form (ORMELA_LONG_WENO_DISTORTION_FORM
  // "warped" or "planar").
  const char* bent = long_runs() && c.distortion > 0.0 ? std::getenv("ORMELA_LONG_WENO_DISTORTION") : nullptr;
  s.smooth_distortion = bent != nullptr && std::atof(bent) > 0.0 ? std::atof(bent) : c.distortion;
  const char* form = long_runs() ? std::getenv("ORMELA_LONG_WENO_DISTORTION_FORM") : nullptr;
  const std::string f = form != nullptr ? form : "";
  s.distortion = f == "warped"   ? MeshSpec::Distortion::warped
                 : f == "planar" ? MeshSpec::Distortion::planar
                                 : MeshSpec::Distortion::stretched;
  s.distort_z = !c.vortex;  // the vortex's box is a few layers thick
  const ormela_test::BuiltMesh built = ormela_test::build_mesh(s);
  const int rk = c.order >= 3 ? 4 : 3;
  // ORMELA_LONG_WENO_CFL_FACTOR scales the CFL number of long runs: the errors of a run with a
  // smaller one show how much of the error is the time error.
  const char* factor = long_runs() ? std::getenv("ORMELA_LONG_WENO_CFL_FACTOR") : nullptr;
  const double scale = factor != nullptr && std::atof(factor) > 0.0 ? std::atof(factor) : 1.0;
  const double base = c.cfl_size > 0 ? c.cfl_size : c.sizes.front();
  const double cfl = scale * (c.order >= 4 ? 0.4 : solid ? 0.5 : 0.8) *
                     std::pow(base / n, std::max(0.25, (c.order - 4) / 4.0));
  const double end = (c.vortex ? 10.0 : 1.0) * c.periods;
  const CaseFolder folder(resume_root(), c.name, n);
  std::ostringstream time, stop, weno;
  time.precision(17);
  time << rk << ' ' << cfl << " 0.001 20 1.0e-6";
  stop << end << " 1000000 " << numbers_from("ORMELA_LONG_WENO_WALL", {36000})[0];
  // ORMELA_LONG_WENO_CENTRAL_WEIGHT replaces the central stencil's linear weight (100) in long
  // runs: a very large one gives the central stencil's linear scheme, which separates the error
  // of the non-linear weights from that of the reconstruction itself.
  const char* central = long_runs() ? std::getenv("ORMELA_LONG_WENO_CENTRAL_WEIGHT") : nullptr;
  weno << c.variables << ' ' << c.ees << ' ' << c.wenoz << ' '
       << (central != nullptr && std::atof(central) > 0.0 ? central : "100.0");
  Lines lines = {
      {5, solid ? "3 0 0" : "2 0 0"},
      {30, "3 1 " + std::to_string(c.order) + " 1 1"},
      {33, weno.str()},
      {36, time.str()},
      {39, "1 0 1.0"},
      {48, stop.str()},
  };
  // The 3-D vortex: the 2-D case's number (the uniform stream in 3-D), its state and exact
  // solution set by the test. (Shu-Osher's number would change which cells count as WENO.)
  lines[8] = !c.vortex ? "3 2" : "2 65";
  if (c.vortex) lines[18] = "1.0 1.0 0.0 0.0 1.0";
  if (folder.on()) lines[51] = "2 1.0e9 " + std::to_string(numbers_from("ORMELA_LONG_WENO_CHECKPOINT", {600})[0]) + " 1.0e9 0";
  set_up(lines, built, numbers_from("ORMELA_LONG_WENO_THREADS", {2})[0], {}, folder.on());
  if (c.vortex && solid) {
    // A run continued from its checkpoint keeps the state read from it.
    if (restart == 0)
      set_state([](const ormela_test::MeshCell& cell, double* u) { extruded_vortex_mean(cell, 0.0, u); });
    set_exact([end](const ormela_test::MeshCell& cell, double* u) { extruded_vortex_mean(cell, end, u); });
  }
  int weno_cells = 0;
  for (int i = 0; i < xmpielrank; ++i) weno_cells += ielem[static_cast<std::size_t>(i)].full_stencil;
  EXPECT_EQ(weno_cells, xmpielrank) << c.name << " " << n << ": every cell by WENO";
  march();
  if (t < end) {
    // Ended by its wall-clock limit: no errors at the end time. With a resume folder the
    // checkpoint stays for the next invocation; without one the run is lost.
    mesh_row(c, n, "t = " + figure("%.6g", t) + " of " + figure("%.6g", end) + " (wall-clock limit)", "-", "-");
    if (!folder.on()) ADD_FAILURE() << c.name << " " << n << ": ended by the wall-clock limit before its end time";
    const double unknown = std::numeric_limits<double>::quiet_NaN();
    return {unknown, unknown};
  }
  return errors_dat();
}

// The least orders (L2, L-infinity) a case must show on its finest pair: the design order less
// 0.3 in L2 and 0.5 in L-infinity, except where the scheme as defined settles lower.
// - CWENO with the classical weights is about second order whatever spatialorder.
// - Primitive variables: the reconstruction starts from the primitive state of each cell
//   average (the conversion of the average, not the average of the primitive variables), which
//   differs from the mean of the primitive variables by O(h^2): every edge value carries an
//   error of that size, and from third order on the scheme settles at second order (its errors
//   growing against those of conserved and characteristic variables as h falls).
// - Second order keeps a first-order error at the extrema of the wave, where the weights move
//   away from the linear ones.
// - At fifth order the two small meshes of CI are short of the asymptotic range by a little more,
//   and so are the three of the long table with the half-edge stencils (ees 1), which hold
//   fewer cells: their order is still rising there (results/weno.md).
std::array<double, 2> expected_orders(const OrderCase& c) {
  if (c.ees == 5 && c.wenoz == 0) return {1.7, 1.1};
  if (c.order == 2) return {1.7, 1.1};
  if (c.variables == 3) return {1.7, 1.5};
  const bool short_of_range = c.order >= 5 && (c.sizes.size() < 3 || c.ees == 1);
  return {c.order - (short_of_range ? 0.4 : 0.3), c.order - 0.5};
}

void check_order(const OrderCase& c) {
  std::vector<double> linf, l2;
  for (int n : c.sizes) {
    const std::array<double, 2> e = run_case(c, n);
    if (std::isnan(e[0])) return;  // stopped before its end time
    linf.push_back(e[0]);
    l2.push_back(e[1]);
    // Long runs report each mesh as it ends (a row of three meshes can take an hour).
    if (long_runs()) mesh_row(c, n, "the end time", figure("%.4e", e[1]), figure("%.4e", e[0]));
  }
  if (c.sizes.size() < 2) return;  // a finer mesh alone (ORMELA_LONG_WENO_FROM): no order
  const std::vector<double> r2 = orders(l2, c.sizes), rinf = orders(linf, c.sizes);
  if (mpiinfo::n == 0) {
    results_row("WENO errors and orders on the finest pair",
                {"case", "cells a side", "L2 errors", "L-inf errors", "L2 order", "L-inf order"},
                {c.name, joined("%d", c.sizes), joined("%.3e", l2), joined("%.3e", linf), figure("%.2f", r2.back()),
                 figure("%.2f", rinf.back())});
    // Long runs also keep the rows in "weno_orders.txt" of the output folder, for the plots of
    // error against h: "name|side|n l2 linf|n l2 linf...".
    const char* out = std::getenv("ORMELA_LONG_VALIDATION");
    if (out != nullptr && std::filesystem::is_directory(out)) {
      std::ofstream rows(std::filesystem::path(out) / "weno_orders.txt", std::ios::app);
      rows.precision(6);
      rows << c.name << '|' << (c.vortex ? 10.0 : 1.0);
      for (std::size_t k = 0; k < c.sizes.size(); ++k) rows << '|' << c.sizes[k] << ' ' << l2[k] << ' ' << linf[k];
      rows << '\n';
    }
  }
  const std::array<double, 2> bar = expected_orders(c);
  EXPECT_GE(r2.back(), bar[0]) << c.name << " L2";
  EXPECT_GE(rinf.back(), bar[1]) << c.name << " Linf";
}

// The time carried by the long tables, in periods: ORMELA_LONG_WENO_PERIODS, else the table's own.
double periods_carried(double fallback) {
  const char* carried = std::getenv("ORMELA_LONG_WENO_PERIODS");
  return carried != nullptr && std::atof(carried) > 0.0 ? std::atof(carried) : fallback;
}

// The cases of ORMELA_LONG_WENO_CASES: texts separated by "|", a case runs when its name holds
// one of them (all cases when unset).
bool selected(const std::string& name) {
  const char* only = std::getenv("ORMELA_LONG_WENO_CASES");
  if (only == nullptr) return true;
  std::istringstream in(only);
  for (std::string part; std::getline(in, part, '|');)
    if (!part.empty() && name.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace

// Linear stability of second-order WENO on cubes split into six tetrahedra (8 a side, periodic):
// linear advection along (1, 1, 1) of a uniform state with a perturbation of 1e-6 in every cell
// (deterministic, from the cell's centre), so small that the indicators stay far below the
// weights' epsilon and the weights are the linear ones, the scheme a linear one. Fourier
// analysis of that scheme on this mesh finds no growing mode; with the central stencil of the
// cell, its face neighbours and the nearest two cells beyond them (a whole shell that leans to
// one side) the fastest grows as exp(0.12 t), and by t = 40 the perturbation is several times
// its start. Here it must not exceed its start. The sanitizer build runs to t = 0.25.
TEST(WenoOrderValidation, SecondOrderLetsNoSmallWaveGrowOnTetrahedra) {
  ormela_test::TempDir dir(true);
  MeshSpec s;
  s.shape = MeshShape::tetrahedron;
  s.nx = s.ny = s.nz = 8;
  s.length = {1.0, 1.0, 1.0};
  s.periodic = {true, true, true};
  const ormela_test::BuiltMesh built = ormela_test::build_mesh(s);
  set_up({{5, "3 0 0"}, {8, "3 2"}, {30, "3 1 2 1 1"}, {33, "1 0 0 100.0"}, {36, "3 0.5 0.001 20 1.0e-6"}, {39, "1 0 1.0"}}, built, 2);
  set_state([](const ormela_test::MeshCell& cell, double* u) {
    const std::array<double, 3> c = vertex_centre(cell);
    const double h = std::sin(12.9898 * c[0] + 78.233 * c[1] + 37.719 * c[2]) * 43758.5453;
    u[0] = 1.0 + 1.0e-6 * (2.0 * (h - std::floor(h)) - 1.0);
  });
  auto size = [] {
    const std::vector<double> u = gather([](int i) { return u_c.val(i, 0, 0); });
    double mean = 0.0, sum = 0.0;
    for (double v : u) mean += v / static_cast<double>(u.size());
    for (double v : u) sum += (v - mean) * (v - mean);
    return std::sqrt(sum / static_cast<double>(u.size()));
  };
  const double start = size();
  const double t_end = kFull ? 40.0 : 0.25;
  march(t_end, 1000000);
  const double end = size();
  results_row("WENO second order on perturbed tetrahedra: small waves", {"rms at the start", "t", "rms at t"},
              {figure("%.3e", start), figure("%g", t_end), figure("%.3e", end)});
  if (kFull) {
    EXPECT_LE(end, start);
  }
}

// CI: a quarter of the period (a whole number of cells) on two small meshes.
TEST(WenoOrderValidation, SineWaveAtTheDesignOrder) {
  ormela_test::TempDir dir(true);
  for (const MeshShape shape : {MeshShape::quadrilateral, MeshShape::triangle})
    for (int order = 2; order <= 5; ++order) {
      const int n0 = order == 2   ? (shape == MeshShape::triangle ? 24 : 32)
                                  : (shape == MeshShape::triangle ? 12 : 16);
      const std::vector<int> sizes = kFull ? std::vector<int>{n0, 2 * n0} : std::vector<int>{n0};
      const OrderCase c{std::string("sine, ") + ormela_test::shape_name(shape) + ", order " + std::to_string(order),
                        shape, 0.0, false, order, 1, 0, 0, sizes, 0.25};
      if (kFull) check_order(c);
      else run_case(c, n0);
    }
}

// Shocks along a strip of N x 8 quadrilaterals periodic in y (N x 16 where the stencils need
// it), orders 3 and 4, every weight family (classical WENO with every stencil family, CWENO,
// CWENO with WENO-Z weights) in conserved, characteristic and primitive variables: Sod's
// shock tube over [0, 1] to t = 0.2 (walls at the ends, not reached), and the moving shock of
// initcond 3 (the program's own initial state) over [-0.5, 0.5] to t = 8e-4, the shock at its
// Rankine-Hugoniot speed rho_l u_l / (rho_l - rho_r) = 459.2 (outflow ends: the uniform states
// stay uniform). No density outside the exact range by more than 5 % of the jump, and the L1
// error of the density against the exact cell means falling by at least 1.5 when h is halved;
// the cells near the ends without a full set of stencils by MUSCL, half of them or more by
// WENO. The merged stencils depart from these bounds on the moving shock as the scheme is
// specified (below). CI: four combinations on Sod's tube, two on the moving shock; long runs:
// every combination.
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
    // Sixteen cells across where the half-edge stencils would meet their own periodic images on
    // eight: ees 1 at fourth order, and ees 2 at every order (on eight cells across, a third-order
    // cell's stencils of the edges along the strip stay short, so they are not merged and ees 2
    // would run as ees 1).
    const int across = weno[0] == '2' || (order >= 4 && weno[0] == '1') ? 16 : 8;
    // WENO-Z weights depend on the units of the variables reconstructed (kept as the scheme defines them):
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
    // The merged stencils of ees 2 and 4 (each joins the stencils of two opposite edges or
    // edge halves, so it spans both sides of the cell: a cell beside the shock has 3 or 5 stencils,
    // every one with 2 to 10 cells on each side of it) leave a cell next to a shock along x no
    // stencil on one side of it, and the mirror-symmetric central stencil, which carries most of
    // the weight, spans both sides as well: the moving shock overshoots there (the same in any
    // units) by more than the 5 % of the other stencils; 18 % is held. Every cell of the strip
    // has all its edges' stencils, at fourth order too, so ees 4 merges at both orders. The
    // overshoot stays a fixed share of the jump as h falls, a larger part of a smaller error:
    // with merged stencils the moving shock's error falls by at least 1.4 when h is halved.
    const bool merged = weno[0] == '2' || weno[0] == '4';
    const double allowed = shock && merged ? 0.18 : 0.05;
    const double margin = allowed * (problem.high - problem.low);
    results_row("WENO across shocks along strips",
                {"case", "cells", "L1 density errors", "density range", "beyond the exact range, % of the jump",
                 "WENO cells"},
                {unit != 1.0 ? std::string(name).append(" (density in g/m^3)") : name, joined("%d", sizes),
                 joined("%.4e", errors), range_cell("%.4f", low, high),
                 joined("%.2f", std::vector<double>{100.0 * std::max({0.0, problem.low - low, high - problem.high}) /
                                                    (problem.high - problem.low)}),
                 std::to_string(weno_cells)});
    EXPECT_GE(low, problem.low - margin) << name;
    EXPECT_LE(high, problem.high + margin) << name;
    // Most cells: only those whose stencils would reach past the ends keep MUSCL (at fourth
    // order on 50 cells about 30 %).
    EXPECT_GE(weno_cells, across * sizes.back() / 2) << name;
    const double fall = shock && merged ? 1.4 : 1.5;
    for (std::size_t m = 1; m < errors.size(); ++m) EXPECT_GE(errors[m - 1] / errors[m], fall) << name;
  }
}

// Solid-body rotation of linear advection (initcond 3: a smooth hump, a cone and a slotted
// disc in the unit square, periodic, turning about its centre once in 2 pi), orders 3 and 4:
// the extremes of "Errors.dat" after one turn within [-0.02, 1.02] (the initial range is
// [0, 1]) where the scheme keeps them there (below). CI: quadrilaterals, 32 a side, classical
// WENO at order 3 and with the stencils of ees 1 at order 4; long runs: quadrilaterals and
// triangles, 64 a side, every weight family. The extremes over the whole turn are printed too.
//
// Where the scheme as defined leaves that range (the formulas checked by hand on the cells
// below: indicators in the cell's frame and weights to 4 digits):
// - Classical WENO at fourth order with one stencil per edge (ees 0, and ees 4 on triangles,
//   which have no merge). Its stencils hold 20 cells, the edge sectors 5 to 6 cells deep, and a
//   cell near a corner of the slotted disc (where a wall of the slot meets the rim, turned by the
//   rotation against the mesh) has no stencil inside the disc: every stencil crosses an edge,
//   their indicators differ by less than a factor 2 and the central stencil keeps about 90 % of
//   the weight (linear weight 100): the disc overshoots there during the turn and ends outside
//   the range. A corner looks the same on every mesh, so refining does not help; nor does the
//   time scheme (the three-stage SSP Runge-Kutta scheme ends at the same extremes to 4 digits).
//   Third order, with stencils of 12 cells, overshoots less during the turn and ends inside the
//   range.
// - Merged stencils (ees 2, and ees 4 on quadrilaterals): each joins the stencils of two
//   opposite edges or edge halves, so every stencil of a cell spans both of its sides and none
//   avoids an edge next to the cell, at third order as at fourth.
// - CWENO with WENO-Z weights: tau, the fourth power of the mean indicator difference, is not
//   dimensionless; for jumps of order 1 it is small beside the indicators, so the weights stay
//   near the linear ones and the scheme is nearly linear.
// - Classical WENO at third order on triangles (ees 0, and ees 4, the same scheme there) ends
//   a little above the range, in cells inside the disc in two strips mirrored about the slot,
//   4 to 5 cells from both the slot's wall and the rim.
// Those cases are held to the ranges that they reach on 64 cells a side, with a margin.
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
  // The range held after one turn (above).
  auto allowed = [](const Rotation& r) -> std::array<double, 2> {
    const std::string w = r.weno;
    const bool merged = w == "2 0" || (w == "4 0" && r.shape == MeshShape::quadrilateral);
    if (merged || w == "5 1") return {-0.10, 1.20};
    if (r.order == 4 && (w == "0 0" || w == "4 0")) return {-0.045, 1.045};
    if (r.shape == MeshShape::triangle && (w == "0 0" || w == "4 0")) return {-0.02, 1.03};
    return {-0.02, 1.02};
  };
  const int n = long_runs() ? 64 : kFull ? 32 : 16;
  const char* only = std::getenv("ORMELA_LONG_WENO_CASES");
  for (const Rotation& r : runs) {
    const std::string name = std::string("rotation, ") + ormela_test::shape_name(r.shape) + " " + std::to_string(n) +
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
    // The extremes of the cell averages over every step of the turn.
    double during[2] = {1.0, 0.0};
    march([&] {
      for (int i = 0; i < xmpielrank; ++i) {
        during[0] = std::min(during[0], u_c.val(i, 0, 0));
        during[1] = std::max(during[1], u_c.val(i, 0, 0));
      }
    });
    during[0] = -during[0];
    MPI_Allreduce(MPI_IN_PLACE, during, 2, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    const std::array<double, 2> extremes = errors_dat();  // maximum, minimum
    const std::array<double, 2> held = allowed(r);
    results_row("WENO solid-body rotation", {"case", "after one turn", "held to", "during the turn"},
                {name, range_cell("%.4f", extremes[1], extremes[0]), range_cell("%.3f", held[0], held[1]),
                 range_cell("%.4f", -during[0], during[1])});
    EXPECT_GE(extremes[1], held[0]) << name;
    EXPECT_LE(extremes[0], held[1]) << name;
  }
}

// Long runs: the full table, one period on three meshes each (set ORMELA_LONG_VALIDATION;
// ORMELA_LONG_WENO_ORDERS, default 2 3 4 5 6, limits the orders, ORMELA_LONG_WENO_CASES the
// cases). Classical WENO on quadrilaterals, triangles and perturbed meshes, the stencil families
// (ees 1 and 2 on triangles, 4 on quadrilaterals), CWENO with and without WENO-Z on triangles;
// characteristic and primitive variables (the vortex) on triangles and perturbed quadrilaterals.
TEST(WenoOrderValidation, FullTableOverOnePeriod) {
  if (!long_runs()) GTEST_SKIP() << "long run: set ORMELA_LONG_VALIDATION";
  ormela_test::TempDir dir(true);
  const std::vector<int> order_list = numbers_from("ORMELA_LONG_WENO_ORDERS", {2, 3, 4, 5, 6});
  // Meshes of every case, each halving h (ORMELA_LONG_WENO_MESHES, default 3): a fourth for a
  // case still short of its order on the third.
  const int meshes = numbers_from("ORMELA_LONG_WENO_MESHES", {3})[0];
  // ORMELA_LONG_WENO_PERIODS carries a case for less than its period, for a finer mesh at the
  // same cost.
  const double periods = periods_carried(1.0);
  // ORMELA_LONG_WENO_FROM skips the first meshes (those of an earlier run, to add a finer one
  // alone), the CFL numbers those of the whole sequence.
  const int from = std::clamp(numbers_from("ORMELA_LONG_WENO_FROM", {0})[0], 0, meshes - 1);
  std::vector<OrderCase> cases;
  for (const bool vortex : {false, true})
    for (int order : order_list) {
      const std::string wave = vortex ? "vortex, " : "sine, ";
      const std::string o = ", order " + std::to_string(order);
      // The vortex (core radius 1, about 3 cells on 32 a side) at third order is short of its
      // order on the coarser meshes, its errors not yet in their asymptotic range (the linear
      // scheme of the central stencil alone as well): its third-order rows start one mesh
      // finer, 64 a side (48 on triangles). At fifth order the central stencil (29 cells on
      // quadrilaterals, 13 at fourth order) is still converging up to 128 a side, where every
      // weight family has the error of its linear scheme (a fourth mesh:
      // ORMELA_LONG_WENO_MESHES=4).
      const int finer = vortex && order == 3 ? 2 : 1;
      const int q = (vortex ? 32 : 16) * finer, t = (vortex ? 24 : 12) * finer;
      auto add = [&](const std::string& what, MeshShape shape, double p, int variables, int ees, int wenoz, int n0) {
        std::vector<int> sizes;
        for (int k = from; k < meshes; ++k) sizes.push_back(n0 << k);
        cases.push_back({wave + what + o, shape, p, vortex, order, variables, ees, wenoz, sizes, periods, n0});
      };
      add("quadrilaterals", MeshShape::quadrilateral, 0.0, 1, 0, 0, q);
      add("triangles", MeshShape::triangle, 0.0, 1, 0, 0, t);
      add("perturbed quadrilaterals", MeshShape::quadrilateral, 0.2, 1, 0, 0, q);
      if (vortex)
        for (const int variables : {2, 3}) {
          const std::string v = variables == 2 ? ", characteristic" : ", primitive";
          add("triangles" + v, MeshShape::triangle, 0.0, variables, 0, 0, t);
          add("perturbed quadrilaterals" + v, MeshShape::quadrilateral, 0.2, variables, 0, 0, q);
        }
      if (!vortex) add("perturbed triangles", MeshShape::triangle, 0.2, 1, 0, 0, t);
      for (const int ees : {1, 2}) add("triangles, ees " + std::to_string(ees), MeshShape::triangle, 0.0, 1, ees, 0, t);
      // The merged stencils of ees 4 pair opposite edges: on triangles it is the scheme of ees 0.
      add("quadrilaterals, ees 4", MeshShape::quadrilateral, 0.0, 1, 4, 0, q);
      if (order >= 3) add("triangles, CWENO with WENO-Z", MeshShape::triangle, 0.0, 1, 5, 1, t);
      add("triangles, CWENO", MeshShape::triangle, 0.0, 1, 5, 0, t);
    }
  for (const OrderCase& c : cases)
    if (selected(c.name)) check_order(c);
}

// Long runs, 3-D: a quarter period on three meshes each, the sine on n^3 blocks of the unit box
// (ORMELA_LONG_WENO_SIZES, default 8 16 32) and the vortex on n x n blocks of [0, 10]^2 a few
// layers thick (ORMELA_LONG_WENO_VORTEX_SIZES, default 16 32 64); orders and cases as above
// (ORMELA_LONG_WENO_ORDERS, default 2 3 4 5; ORMELA_LONG_WENO_CASES; ORMELA_LONG_WENO_THREADS
// threads per process, default 2; ORMELA_LONG_WENO_PERIODS the time carried in periods, default
// 0.25, less for a finer mesh at the same cost). Classical WENO on every shape, on smoothly
// distorted hexahedra, on perturbed tetrahedra (inner nodes moved at random by up to 0.15 h) and
// on pyramids whose apexes alone are moved as much; the stencil families (ees 1 and 2 on
// tetrahedra, 4 on hexahedra), CWENO with and without WENO-Z on tetrahedra; characteristic and
// primitive variables (the vortex) on tetrahedra and distorted hexahedra.
TEST(WenoOrderValidation, FullTable3dOverAQuarterPeriod) {
  if (!long_runs()) GTEST_SKIP() << "long run: set ORMELA_LONG_VALIDATION";
  ormela_test::TempDir dir(true);
  const std::vector<int> order_list = numbers_from("ORMELA_LONG_WENO_ORDERS", {2, 3, 4, 5});
  const std::vector<int> sine_sizes = numbers_from("ORMELA_LONG_WENO_SIZES", {8, 16, 32});
  const std::vector<int> vortex_sizes = numbers_from("ORMELA_LONG_WENO_VORTEX_SIZES", {16, 32, 64});
  const double periods = periods_carried(0.25);
  std::vector<OrderCase> cases;
  for (const bool vortex : {false, true})
    for (int order : order_list) {
      const std::string o = std::string(vortex ? "3-D vortex, " : "3-D sine, ");
      auto add = [&](MeshShape shape, const std::string& what, double p, int variables, int ees, int wenoz) {
        cases.push_back({o + ormela_test::shape_name(shape) + what + ", order " + std::to_string(order), shape, p, vortex, order,
                         variables, ees, wenoz, vortex ? vortex_sizes : sine_sizes, periods});
      };
      for (const MeshShape shape : {MeshShape::hexahedron, MeshShape::tetrahedron})
        add(shape, "", 0.0, 1, 0, 0);
      // Hexahedra are not moved at random but stretched smoothly (boxes of sizes
      // varying by up to 31 %, every face a rectangle), the geometry in which a face's flux and
      // its cell's integrals agree to the order of the scheme. A quadrilateral face that is not a
      // parallelogram breaks that agreement, and the error then stops falling at the design order:
      // - its flux takes one normal (of the vector area) and the weights of the square's rule,
      //   without the Jacobian of the bilinear face: a face flux error of O(h) relative where a
      //   face departs from a parallelogram by O(h) of its size, O(h^2) on a smooth mesh;
      // - where it is warped, the cell's volume, averages and basis integrals are taken over
      //   six tetrahedra that cut it along one diagonal (on faces across y and z not the one the
      //   neighbour uses), not over the cell its bilinear faces bound: the volume is off by
      //   O(warp / h) relative.
      // So random moves and a smooth warp stop the fourth-order sine near first order, planar
      // faces show the face rule's O(h^2), and stretched boxes keep the design order.
      // tests/long/hex_face_geometry.cpp measures both parts of the error with exact face values.
      // Tetrahedra, whose faces are triangles, keep the random moves.
      const double distortion = 0.05;
      auto distorted = [&](MeshShape shape, const std::string& what, int variables) {
        add(shape, ", distorted" + what, 0.0, variables, 0, 0);
        cases.back().distortion = distortion;
      };
      distorted(MeshShape::hexahedron, "", 1);
      add(MeshShape::tetrahedron, ", perturbed", 0.15, 1, 0, 0);
      if (vortex) {
        for (const int variables : {2, 3}) {
          const std::string v = variables == 2 ? ", characteristic" : ", primitive";
          add(MeshShape::tetrahedron, v, 0.0, variables, 0, 0);
          distorted(MeshShape::hexahedron, v, variables);
        }
        continue;
      }
      // Mixed cells are left out: the builder's layers (hexahedra at the bottom, prisms at the
      // top) cannot pair their z sides periodically, and a wall leaves cells without stencils.
      // Regular pyramids only at second order: at third and fourth order not every one is WENO
      // (below); the pyramid rows of every order move the apexes.
      add(MeshShape::prism, "", 0.0, 1, 0, 0);
      if (order == 2) add(MeshShape::pyramid, "", 0.0, 1, 0, 0);
      // On the regular split of cubes into six pyramids no pyramid has mixed moments about its
      // centroid, and the stencils taken in pool order have their members' centroids in two
      // planes (xy, xz or yz term undetermined at third order, xyz at fourth): every central
      // stencil at third order keeps only the functions it determines, and the directional
      // stencils that miss one are dropped, which leaves four of the six pyramids of every cube
      // (third order) or all of them (fourth) to MUSCL; moved nodes break those exact dependences.
      // A smooth distortion does not: as h falls every cube becomes an affine image of the
      // regular one, and the stencils tend to the degenerate ones (the L-infinity order falls
      // away). Random moves of every inner node do, but they warp the bases (above). So only the
      // apexes (the cube centres) move, by up to 0.15 h: every base stays a planar square, every
      // face is planar, and every pyramid departs from the symmetric one by a fraction of h that
      // does not fall with h. Every cell is WENO; the reconstruction and the geometry are at the
      // design order, and at third order L-infinity falls short by the non-linear weights (the
      // central stencil's linear scheme alone reaches it), as on tetrahedra.
      add(MeshShape::pyramid, ", apexes moved", 0.15, 1, 0, 0);
      cases.back().moved = MeshSpec::Moved::apexes;
      // ees 4 has no merge on pyramids (the stencils of ees 0) but grants WENO from three
      // admissible stencils: at third order every regular pyramid is WENO, on the complete
      // directional stencils alone (every central stencil hides its cross term).
      if (order == 3) add(MeshShape::pyramid, ", ees 4", 0.0, 1, 4, 0);
      for (const int ees : {1, 2}) add(MeshShape::tetrahedron, ", ees " + std::to_string(ees), 0.0, 1, ees, 0);
      // The settings refuse CWENO with linear polynomials in 3-D, and at second order the merged
      // stencils of ees 4 (opposite faces paired; on tetrahedra the scheme of ees 0) leave no
      // hexahedron WENO: two of each cell's three do not determine a linear polynomial, and
      // pre-storage drops them (16^3 cubes: 8,192 of 12,288). Both rows start at third order.
      // At fourth order pre-storage drops all three merged stencils of every cube (16^3: 12,288
      // of 12,288; 32^3: 98,304 of 98,304), and regular pyramids with ees 4 keep too few
      // stencils as well: no cell of these meshes is WENO, so ees 4 has no fourth-order row. At
      // fifth order one of the three is dropped and every cube is WENO on the other two.
      if (order < 3) continue;
      if (order != 4) add(MeshShape::hexahedron, ", ees 4", 0.0, 1, 4, 0);
      add(MeshShape::tetrahedron, ", CWENO with WENO-Z", 0.0, 1, 5, 1);
      add(MeshShape::tetrahedron, ", CWENO", 0.0, 1, 5, 0);
    }
  for (const OrderCase& c : cases)
    if (selected(c.name)) check_order(c);
}

}  // namespace validation
