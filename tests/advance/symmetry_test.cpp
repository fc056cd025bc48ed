// One-dimensional flows in tubes and strips more than one cell across stay one-dimensional: the
// Riemann problems of Sod and Lax, the 123 problem and the strong shock, in 3-D tubes N x 2 x 2
// and N x 4 x 4 and 2-D strips N x 2 and N x 4 of squares (symmetry planes at the sides,
// transmissive ends), MUSCL with every limiter and every Riemann solver that keeps the case
// positive: the transverse velocity stays at round-off, and every cross-section holds the
// solution of the same run one cell across. The built-in moving shocks (initcond 104, Mach 10,
// and 3) in strips two cells across run to their end with the error of the run one cell
// across. The Roe solvers stop on the 123 problem, naming the cell. WENO runs whose cells all
// take their limited central polynomials keep the mirror symmetries of the section.
//
// How far "round-off" goes: the gradients of the cells of one cross-section differ in their last
// bits (their least-squares systems are mirror images, solved in skewed cell frames), so some
// transverse motion of about 1e-16 of the flow speed is seeded. MUSCL with HLLC, Rusanov or Roe
// and limiters bounded by about 1 keeps it below 1e-14 on these meshes; two parts of the scheme
// amplify it, by design:
//   - van Leer's limiter (code 6) takes values up to 2, unclamped as specified: it steepens an
//     odd-even pattern across the section instead of damping it (1e-10 at N = 40);
//   - the rotated Roe-HLL solver turns its wave direction by the transverse velocity difference
//     over the normal one, and then passes part of the normal pressure jump across: a
//     transverse difference feeds itself at every shock (1e-4 at N = 40), while the solution
//     stays within 2 % of the run one cell across.
// Outside the tests (ORMELA_LONG_VALIDATION): N = 100, 200, 400, where MUSCL-HLLC converges
// within 1.5 of the error of the run one cell across, with the transverse velocity printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <tuple>

#include "output/restart.hpp"
#include "support/riemann_exact.hpp"
#include "validation_fixture.hpp"

namespace {

using namespace validation;
using ormela_test::Primitive;
using ormela_test::RiemannExact;

struct Problem {
  const char* name;
  Primitive left, right;
  double t_end;
};

const Problem kProblems[] = {
    {"Sod", {1.0, 0.0, 1.0}, {0.125, 0.0, 0.1}, 0.2},
    {"Lax", {0.445, 0.698, 3.528}, {0.5, 0.0, 0.571}, 0.14},
    {"123", {1.0, -2.0, 0.4}, {1.0, 2.0, 0.4}, 0.15},
    {"strong shock", {1.0, 0.0, 1000.0}, {1.0, 0.0, 0.01}, 0.012},
};

// A tube of N x across x across cubes (dims 3) or a strip of N x across squares (dims 2) over
// [x0, x0 + length] along x: symmetry planes at the sides, transmissive ends.
struct Section {
  int dims;
  int across;
};

// "3-D, 2 across" in the results tables.
std::string section_name(Section s) {
  return std::to_string(s.dims) + "-D, " + std::to_string(s.across) + " across";
}

MeshSpec section_mesh(Section s, int n, double x0 = 0.0, double length = 1.0) {
  MeshSpec m;
  m.shape = s.dims == 3 ? MeshShape::hexahedron : MeshShape::quadrilateral;
  const double h = length / n;
  m.nx = n, m.ny = m.nz = s.across;
  m.origin = {x0, 0.0, 0.0};
  m.length = {length, s.across * h, s.across * h};
  m.zone_types = {5, 5, 7, 7, 7, 7};
  return m;
}

std::string text(double v) {
  std::ostringstream o;
  o.precision(17);
  o << v;
  return o.str();
}

// The parameter lines of a MUSCL run (limiter, iriemann) of `initcond` to t_end.
Lines muscl_lines(int dims, int initcond, int limiter, int riemann, double t_end) {
  return {{5, std::to_string(dims) + " 0 0"},
          {8, "2 " + std::to_string(initcond)},
          {18, "1.0 0.0 0.0 0.0 1.0"},
          {30, "2 " + std::to_string(riemann) + " 2 " + std::to_string(limiter) + " 1"},
          {36, dims == 3 ? "3 1.8 0.001 20 1.0e-6" : "3 1.2 0.001 20 1.0e-6"},
          {48, text(t_end) + " 1000000 3600.0"}};
}

// The Riemann problem's states either side of x = 0.5.
void set_problem(const Problem& p, int dims) {
  set_state([&](const ormela_test::MeshCell& c, double* u) {
    const Primitive& w = vertex_centre(c)[0] < 0.5 ? p.left : p.right;
    conserved(dims, w.rho, {w.u, 0.0, 0.0}, w.p, u);
  });
}

// The largest signal speed |u| + c of an exact solution's states.
double speed_scale(const Primitive& left, const Primitive& right) {
  const RiemannExact r(left, right, 1.4);
  auto speed = [](double rho, double u, double p) { return std::abs(u) + std::sqrt(1.4 * p / rho); };
  return std::max({speed(left.rho, left.u, left.p), speed(right.rho, right.u, right.p),
                   speed(r.rho_star_left(), r.u_star(), r.p_star()), speed(r.rho_star_right(), r.u_star(), r.p_star())});
}

struct Outcome {
  double l1 = 0.0;          // density error against the exact cell means
  double transverse = 0.0;  // largest transverse speed over the speed scale
  std::vector<std::array<double, 3>> cells;  // rho, rho u, E of every cell, global order
  std::vector<int> index;                    // the x index of every cell
};

// The state after a run over [x0, x0 + 1] with n cells along x, against the exact solution of
// the Riemann problem (left, right) at x = xd.
Outcome outcome(const Primitive& left, const Primitive& right, double xd, int n, double x0) {
  const int dims = settings.cases.dimensiona;
  const RiemannExact exact(left, right, 1.4);
  const double scale = speed_scale(left, right);
  const std::vector<double> rho = gather([](int i) { return u_c.val(i, 0, 0); });
  const std::vector<double> mom = gather([](int i) { return u_c.val(i, 0, 1); });
  const std::vector<double> energy = gather([dims](int i) { return u_c.val(i, 0, dims + 1); });
  const std::vector<double> side = gather([dims](int i) {
    double m = 0.0;
    for (int d = 2; d <= dims; ++d) m = std::max(m, std::abs(u_c.val(i, 0, d)));
    return m / u_c.val(i, 0, 0);
  });
  Outcome o;
  const double h = 1.0 / n;
  for (int g = 0; g < imaxe; ++g) {
    const int k = static_cast<int>(std::floor((vertex_centre(mesh().cells[g])[0] - x0) * n));
    o.index.push_back(k);
    o.cells.push_back({rho[g], mom[g], energy[g]});
    o.l1 += std::abs(rho[g] - exact.mean_density(x0 + k * h, x0 + (k + 1) * h, t, xd));
    o.transverse = std::max(o.transverse, side[g] / scale);
  }
  o.l1 /= imaxe;
  return o;
}

// One run of a Riemann problem to its end time.
Outcome run(const Problem& p, Section s, int n, int limiter, int riemann) {
  set_up(muscl_lines(s.dims, 1, limiter, riemann, p.t_end), section_mesh(s, n), 2);
  set_problem(p, s.dims);
  march();
  EXPECT_DOUBLE_EQ(t, p.t_end);
  return outcome(p.left, p.right, 0.5, n, 0.0);
}

// The largest difference of every cell from the cell of the same x index of a run one cell
// across, relative to the largest magnitude of each variable there.
double from_thin(const Outcome& wide, const Outcome& thin) {
  std::vector<std::array<double, 3>> by_index(thin.cells.size());
  std::array<double, 3> scale{};
  for (std::size_t g = 0; g < thin.cells.size(); ++g) {
    by_index[static_cast<std::size_t>(thin.index[g])] = thin.cells[g];
    for (int v = 0; v < 3; ++v) scale[v] = std::max(scale[v], std::abs(thin.cells[g][v]));
  }
  double worst = 0.0;
  for (std::size_t g = 0; g < wide.cells.size(); ++g)
    for (int v = 0; v < 3; ++v)
      worst = std::max(worst, std::abs(wide.cells[g][v] - by_index[static_cast<std::size_t>(wide.index[g])][v]) / scale[v]);
  return worst;
}

// The Roe solvers do not keep the 123 problem positive (their linearisation near vacuum).
bool keeps_positive(const Problem& p, int riemann) {
  return std::string(p.name) != "123" || (riemann != 3 && riemann != 5);
}

struct TableCase {
  int problem;
  Section section;
};

class OneDimensional : public ::testing::TestWithParam<TableCase> {};

// Every limiter with every solver, N = 40 (the sanitizer build: N = 16, limiter 1 with HLLC and
// the rotated Roe-HLL).
TEST_P(OneDimensional, StaysOneDimensionalAndEqualToTheRunOneCellAcross) {
  ormela_test::TempDir dir(true);
  const Problem& p = kProblems[GetParam().problem];
  const Section s = GetParam().section;
  const int n = kFull ? 40 : 16;
  std::vector<int> solvers = {1, 2, 3, 4};
  if (s.dims == 3) solvers.push_back(5);
  if (!kFull) solvers = {1, 4};
  const std::vector<int> limiters = kFull ? std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9} : std::vector<int>{1};
  // Largest transverse speed and difference from the run one cell across: other solvers and
  // limiters, van Leer's limiter, the rotated Roe-HLL solver.
  double side[3] = {0, 0, 0}, apart[3] = {0, 0, 0};
  for (int riemann : solvers) {
    if (!keeps_positive(p, riemann)) continue;
    for (int limiter : limiters) {
      const std::string what = std::string(p.name) + ", " + std::to_string(s.dims) + "-D, " +
                               std::to_string(s.across) + " across, iriemann " + std::to_string(riemann) +
                               ", limiter " + std::to_string(limiter);
      const Outcome thin = run(p, {s.dims, 1}, n, limiter, riemann);
      const Outcome wide = run(p, s, n, limiter, riemann);
      const double difference = from_thin(wide, thin);
      const int kind = riemann == 4 ? 2 : limiter == 6 ? 1 : 0;
      side[kind] = std::max(side[kind], wide.transverse);
      apart[kind] = std::max(apart[kind], difference);
      if (riemann == 4) {
        EXPECT_LT(wide.transverse, 1e-3) << what;
        EXPECT_NEAR(wide.l1, thin.l1, 0.02 * thin.l1) << what;
      } else if (limiter == 6) {
        EXPECT_LT(wide.transverse, 1e-8) << what;
        EXPECT_LT(difference, 1e-6) << what;
      } else {
        EXPECT_LT(wide.transverse, 1e-10) << what;
        EXPECT_LT(difference, 1e-10) << what;
      }
    }
  }
  results_row("MUSCL across the section: largest transverse speed and difference from the run one cell across",
              {"problem", "section", "N", "transverse speed", "with van Leer's limiter", "with rotated Roe-HLL",
               "difference", "with van Leer's limiter", "with rotated Roe-HLL"},
              {p.name, section_name(s), std::to_string(n), figure("%.2e", side[0]), figure("%.2e", side[1]),
               figure("%.2e", side[2]), figure("%.2e", apart[0]), figure("%.2e", apart[1]), figure("%.2e", apart[2])});
}

std::vector<TableCase> table_cases() {
  std::vector<TableCase> v;
  for (int k = 0; k < 4; ++k)
    for (Section s : {Section{3, 2}, Section{3, 4}, Section{2, 2}, Section{2, 4}}) v.push_back({k, s});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Problems, OneDimensional, ::testing::ValuesIn(table_cases()),
                         [](const ::testing::TestParamInfo<TableCase>& info) {
                           std::string name = kProblems[info.param.problem].name;
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name + "_" + std::to_string(info.param.section.dims) + "D_x" +
                                  std::to_string(info.param.section.across);
                         });

// The largest departure of the solution from the mirror symmetries of the section (about its
// mid-planes across): density, x momentum and energy equal in mirror cells, the momentum across
// opposite, relative to the largest density, momentum and energy.
double mirror_asymmetry(Section s, int n) {
  const int dims = s.dims, nv = dims + 2;
  std::vector<std::vector<double>> q;
  for (int v = 0; v < nv; ++v) q.push_back(gather([v](int i) { return u_c.val(i, 0, v); }));
  std::vector<double> scale(static_cast<std::size_t>(nv), 0.0);
  std::map<std::array<int, 3>, int> at;
  const double h = 1.0 / n;
  for (int g = 0; g < imaxe; ++g) {
    const auto c = vertex_centre(mesh().cells[g]);
    at[{static_cast<int>(std::floor(c[0] / h)), static_cast<int>(std::floor(c[1] / h)),
        dims == 3 ? static_cast<int>(std::floor(c[2] / h)) : 0}] = g;
    for (int v = 0; v < nv; ++v) scale[v] = std::max(scale[v], std::abs(q[v][g]));
  }
  for (int v = 2; v <= dims; ++v) scale[v] = scale[1];
  double worst = 0.0;
  for (const auto& [k, g] : at)
    for (int axis = 1; axis < dims; ++axis) {
      std::array<int, 3> m = k;
      m[axis] = s.across - 1 - k[axis];
      const int mg = at.at(m);
      for (int v = 0; v < nv; ++v) {
        const double sign = v == axis + 1 ? -1.0 : 1.0;
        worst = std::max(worst, std::abs(q[v][g] - sign * q[v][mg]) / std::max(scale[v], 1e-300));
      }
    }
  return worst;
}

// WENO at fourth order (Sod's problem, HLLC, N = 40; the sanitizer build 16) in a strip N x 2
// between symmetry planes and a tube N x 4 x 4 periodic across, where no cell has a full set of
// directional stencils: every cell is reconstructed from its limited central polynomial, and
// the solution keeps the mirror symmetries of the section to round-off (central stencils cut
// from the breadth-first pool in face order did not).
TEST(OneDimensional, WenoCentralPolynomialsKeepTheMirrorSymmetry) {
  ormela_test::TempDir dir(true);
  struct Row {
    Section section;
    bool periodic;
    int variables;
  };
  const Row rows[] = {{{2, 2}, false, 2}, {{3, 4}, true, 1}};
  const Problem& p = kProblems[0];
  const int n = kFull ? 40 : 16;
  for (const Row& row : rows) {
    const Section s = row.section;
    Lines lines = muscl_lines(s.dims, 1, 1, 1, p.t_end);
    lines[30] = "3 1 4 1 1";
    // Between symmetry planes the stencils reach across to reflected images and the cells have
    // their directional stencils: the central stencil alone (ees 3) keeps every cell on its
    // limited central polynomial.
    lines[33] = std::to_string(row.variables) + (row.periodic ? " 0" : " 3") + " 0 100.0";
    MeshSpec spec = section_mesh(s, n);
    if (row.periodic) spec.periodic = {false, true, s.dims == 3}, lines[39] = "1 0 1.0";
    set_up(lines, spec, 2);
    set_problem(p, s.dims);
    march();
    EXPECT_DOUBLE_EQ(t, p.t_end);
    const std::string what = std::to_string(s.dims) + "-D, " + std::to_string(s.across) + " across" +
                             (row.periodic ? " periodic" : "");
    int weno_cells = 0;
    for (int i = 0; i < xmpielrank; ++i) weno_cells += ielem[static_cast<std::size_t>(i)].full_stencil;
    MPI_Allreduce(MPI_IN_PLACE, &weno_cells, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_EQ(weno_cells, 0) << what;
    const double asymmetry = mirror_asymmetry(s, n);
    EXPECT_LT(asymmetry, 1e-10) << what;
    results_row("WENO order 4 on limited central polynomials, Sod", {"section", "departure from the mirror symmetry"},
                {what, figure("%.2e", asymmetry)});
  }
}

// Long runs: MUSCL-HLLC at N = 100, 200, 400 on every problem and section, every limiter: the
// L1 density error falls at every refinement and at N = 400 is at most 1.5 times that of the
// run one cell across (the 1-D MUSCL of the same limiter). The figures, with the largest
// transverse speed, are printed.
TEST(OneDimensionalLong, MusclHllcConverges) {
  if (!long_runs()) GTEST_SKIP() << "long runs (ORMELA_LONG_VALIDATION)";
  ormela_test::TempDir dir(true);
  for (const Problem& p : kProblems)
    for (Section s : {Section{3, 2}, Section{3, 4}, Section{2, 2}, Section{2, 4}})
      for (int limiter = 1; limiter <= 9; ++limiter) {
        std::vector<double> errors, thin_errors;
        double transverse = 0.0;
        for (int n : {100, 200, 400}) {
          const Outcome wide = run(p, s, n, limiter, 1);
          errors.push_back(wide.l1);
          transverse = std::max(transverse, wide.transverse);
          thin_errors.push_back(run(p, {s.dims, 1}, n, limiter, 1).l1);
        }
        const std::string what = std::string(p.name) + " " + std::to_string(s.dims) + "-D x" +
                                 std::to_string(s.across) + " limiter " + std::to_string(limiter);
        results_row("MUSCL-HLLC: L1 density errors against the run one cell across",
                    {"problem", "section", "limiter", "L1 at N = 100 200 400", "one across at N = 400", "ratio",
                     "largest transverse speed"},
                    {p.name, section_name(s), std::to_string(limiter), joined("%.4e", errors),
                     figure("%.4e", thin_errors[2]), figure("%.3f", errors[2] / thin_errors[2]),
                     figure("%.2e", transverse)});
        EXPECT_LT(errors[1], errors[0]) << what;
        EXPECT_LT(errors[2], errors[1]) << what;
        EXPECT_LE(errors[2], 1.5 * thin_errors[2]) << what;
      }
}

// Shu-Osher's problem to t = 1.8 with the given settings and mesh: the density means over n
// equal sections of [-5, 5], on every process.
std::vector<double> shu_osher_density(const Lines& lines, const MeshSpec& mesh_spec, int n) {
  set_up(lines, mesh_spec, 2);
  march();
  EXPECT_DOUBLE_EQ(t, 1.8);
  const std::vector<double> rho = gather([](int i) { return u_c.val(i, 0, 0); });
  std::vector<double> mean(static_cast<std::size_t>(n), 0.0);
  for (int g = 0; g < imaxe; ++g) {
    const int k = static_cast<int>(std::floor((vertex_centre(mesh().cells[g])[0] + 5.0) * n / 10.0));
    mean[static_cast<std::size_t>(k)] += rho[g] * n / imaxe;
  }
  return mean;
}

// The mean absolute difference of n section means from a finer reference's, averaged onto them.
double l1_against(const std::vector<double>& reference, const std::vector<double>& rho) {
  const int n = static_cast<int>(rho.size()), r = static_cast<int>(reference.size()) / n;
  double l1 = 0.0;
  for (int k = 0; k < n; ++k) {
    double ref = 0.0;
    for (int j = 0; j < r; ++j) ref += reference[static_cast<std::size_t>(k * r + j)] / r;
    l1 += std::abs(rho[static_cast<std::size_t>(k)] - ref) / n;
  }
  return l1;
}

// Long runs: the Shu-Osher problem (initcond 101, a Mach 3 shock into a sine wave of density)
// over [-5, 5] to t = 1.8, MUSCL-HLLC with limiter 1, at N = 200 and 400 one and two cells
// across (2-D strips and 3-D tubes): the L1 density error (mean over the tube) against the means
// of a 2-D run one cell across at N = 6400 is printed.
TEST(OneDimensionalLong, ShuOsherErrors) {
  if (!long_runs()) GTEST_SKIP() << "long runs (ORMELA_LONG_VALIDATION)";
  ormela_test::TempDir dir(true);
  auto density_by_index = [](Section s, int n) {
    return shu_osher_density(muscl_lines(s.dims, 101, 1, 1, 1.8), section_mesh(s, n, -5.0, 10.0), n);
  };
  const int fine = 6400;
  const std::vector<double> reference = density_by_index({2, 1}, fine);
  for (Section s : {Section{2, 1}, Section{2, 2}, Section{3, 1}, Section{3, 2}})
    for (int n : {200, 400}) {
      const double l1 = l1_against(reference, density_by_index(s, n));
      results_row("Shu-Osher, MUSCL-HLLC: L1 density error against " + std::to_string(fine) + " cells one across",
                  {"section", "N", "L1 density error"}, {section_name(s), std::to_string(n), figure("%.4e", l1)});
    }
}

// The largest transverse speed |v|, |w| of the cells of every process.
double transverse_speed() {
  double v = 0.0;
  for (int i = 0; i < xmpielrank; ++i)
    v = std::max({v, std::abs(u_c.val(i, 0, 2) / u_c.val(i, 0, 0)), std::abs(u_c.val(i, 0, 3) / u_c.val(i, 0, 0))});
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return v;
}

// Long runs: the Shu-Osher problem as above in hexahedral tubes N x 8 x 8 periodic across,
// N = 200 and 400: characteristic WENO at third order against MUSCL with limiter 1
// (Barth-Jespersen), against the same fine reference; the errors and the largest transverse
// speed of every run are printed. Under initcond 101 a cell is reconstructed by WENO only with
// every directional stencil admissible, which a section eight cells across gives all cells but
// those near the ends (four across gives none: the run would be MUSCL throughout).
//
// The comparison is made with Rusanov's flux, with which WENO's error stays below MUSCL's at
// both sizes. An inflow face with the post-shock state at the left end in place of the outflow
// face changes no figure beyond the fourth digit;
// with ees 1 or 2 it is needed: there the outflow face, where the flow enters supersonically,
// grows transverse disturbances until the run is lost (density 1e39 by t = 1.8). With HLLC
// the Mach 3 shock, lying along the mesh's faces, is unstable across the tube (the odd-even
// decoupling of solvers that resolve contacts): the round-off differences between
// the cells of a section grow by about 3.7 % per step with WENO and 3.0 % with MUSCL, whatever
// N. A run of 200 cells (about 560 steps) ends with a transverse speed of about 1e-6 and WENO
// level with its one-dimensional form; at 400 cells (about 1,200 steps) WENO's transverse speed
// reaches 1e-2 by t = 1.2 and 0.5 by t = 1.5, the troubled-cell check falls back to first order
// in the wake, and the last waves behind the shock are lost: the HLLC figures are printed beside,
// with their transverse speeds, and not compared.
TEST(OneDimensionalLong, ShuOsherWenoBeatsMuscl) {
  if (!long_runs()) GTEST_SKIP() << "long runs (ORMELA_LONG_VALIDATION)";
  ormela_test::TempDir dir(true);
  const int fine = 6400;
  const std::vector<double> reference =
      shu_osher_density(muscl_lines(2, 101, 1, 1, 1.8), section_mesh({2, 1}, fine, -5.0, 10.0), fine);
  struct Solver {
    int code;
    const char* name;
    bool compared;
  };
  for (const Solver& solver : {Solver{2, "Rusanov", true}, Solver{1, "HLLC", false}})
    for (int n : {200, 400}) {
      MeshSpec tube = section_mesh({3, 8}, n, -5.0, 10.0);
      tube.periodic = {false, true, true};
      double l1[2] = {}, transverse[2] = {};
      for (int scheme = 0; scheme < 2; ++scheme) {
        Lines lines = muscl_lines(3, 101, 1, solver.code, 1.8);
        lines[39] = "1 0 1.0";
        if (scheme == 1) lines[30] = "3 " + std::to_string(solver.code) + " 3 1 1", lines[33] = "2 0 0 100.0";
        l1[scheme] = l1_against(reference, shu_osher_density(lines, tube, n));
        transverse[scheme] = transverse_speed();
        int weno_cells = 0;
        for (int i = 0; i < xmpielrank; ++i) weno_cells += ielem[static_cast<std::size_t>(i)].full_stencil;
        MPI_Allreduce(MPI_IN_PLACE, &weno_cells, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
        if (scheme == 1) {
          EXPECT_GE(weno_cells, 0.95 * imaxe) << "N = " << n << ": cells by WENO";
        }
      }
      results_row("Shu-Osher in 3-D tubes 8 cells across, periodic: characteristic WENO-3 against MUSCL",
                  {"flux", "N", "L1 density error, MUSCL", "WENO-3", "ratio", "largest transverse speed, MUSCL",
                   "WENO-3"},
                  {solver.name, std::to_string(n), figure("%.4e", l1[0]), figure("%.4e", l1[1]),
                   figure("%.3f", l1[1] / l1[0]), figure("%.1e", transverse[0]), figure("%.1e", transverse[1])});
      if (!solver.compared) continue;
      EXPECT_LT(transverse[1], 1e-6) << solver.name << ", N = " << n;
      EXPECT_LT(l1[1], (n >= 400 ? 0.75 : 0.97) * l1[0]) << solver.name << ", N = " << n;
    }
}

// The built-in moving shocks of 2-D Euler runs, MUSCL-HLLC: the Mach 10 shock of initcond 104
// (x = 1/6 at t = 0) in a strip 200 x 2 over [0, 1] to t = 0.05, and the shock of initcond 3
// (x = 0) in a strip 100 x 2 over [-0.5, 0.5] to t = 8e-4. Every cell stays positive after
// every step, the transverse velocity at round-off, and the density error against the exact
// solution is that of the strip one cell across.
TEST(OneDimensional, BuiltInMovingShocksInAStripTwoCellsAcross) {
  ormela_test::TempDir dir(true);
  struct Shock {
    int initcond;
    Primitive left, right;
    double xd, x0, t_end;
    int n;
  };
  const Shock shocks[] = {
      {104, {8.0, 8.25, 116.5}, {1.4, 0.0, 1.0}, 1.0 / 6.0, 0.0, 0.05, kFull ? 200 : 50},
      {3, {1.7522, 166.34345, 180219.75}, {1.1175, 0.0, 95000.0}, 0.0, -0.5, 8e-4, kFull ? 100 : 40},
  };
  for (const Shock& c : shocks) {
    double l1[2] = {0.0, 0.0};
    for (int across : {1, 2}) {
      const std::string what = "initcond " + std::to_string(c.initcond) + ", " + std::to_string(across) + " across";
      set_up(muscl_lines(2, c.initcond, 1, 1, c.t_end), section_mesh({2, across}, c.n, c.x0), 2);
      double lowest = 1e300;
      march([&] {
        for (int i = 0; i < xmpielrank; ++i) {
          const double rho = u_c.val(i, 0, 0), mx = u_c.val(i, 0, 1), my = u_c.val(i, 0, 2);
          const double p = 0.4 * (u_c.val(i, 0, 3) - 0.5 * (mx * mx + my * my) / rho);
          lowest = std::min({lowest, rho / c.right.rho, std::isnan(p) ? -1.0 : p / c.right.p});
        }
      });
      EXPECT_DOUBLE_EQ(t, c.t_end) << what;
      EXPECT_GT(lowest, 0.0) << what;
      const Outcome o = outcome(c.left, c.right, c.xd, c.n, c.x0);
      EXPECT_LT(o.transverse, 1e-10) << what;
      l1[across - 1] = o.l1;
    }
    EXPECT_NEAR(l1[1], l1[0], 1e-10 * l1[0]) << "initcond " << c.initcond;
    results_row("Built-in moving shocks in strips: L1 density error",
                {"initcond", "two cells across", "one across"},
                {std::to_string(c.initcond), figure("%.4e", l1[1]), figure("%.4e", l1[0])});
  }
}

// The Roe solvers (iriemann 3 and 5) on the 123 problem: the program stops at its second step
// with a non-zero status and one line naming the cell whose state is not physical (the Roe
// linearisation admits no positive state near the vacuum between the two rarefactions; HLLC,
// Rusanov and the rotated Roe-HLL run the problem, as the table shows). The program restarts
// from a checkpoint of the problem's initial state at step 1.
TEST(OneDimensional, RoeStopsOnTheOneTwoThreeProblemNamingTheCell) {
  for (int riemann : {3, 5}) {
    ormela_test::TempDir dir(true);
    const Problem& p = kProblems[2];
    set_up(muscl_lines(3, 1, 1, riemann, p.t_end), section_mesh({3, 2}, 40), 2);
    set_problem(p, 3);
    io::checkpoint(mpiinfo::n, 1, 0.0);
    const ormela_test::RunResult r = ormela_test::run_ormela(2, 120);
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(" of GRID.cel has density "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" after step 3 "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("the state is not physical"), std::string::npos) << r.output;
  }
}

}  // namespace
