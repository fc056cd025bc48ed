// The first flows judged against mathematics: uniform states kept over 100 steps by every
// shape, reconstruction, Riemann solver, scheme and equation set; Sod's shock tube against the
// exact Riemann solution (error falling at the observed rate; a tube along z equal to one along
// x); the isentropic vortex carried over a periodic box at the design orders; a Mach-3 flow over
// a forward-facing step staying positive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "physics/gas.hpp"
#include "physics/initial_average.hpp"
#include "support/riemann_exact.hpp"
#include "support/vortex_exact.hpp"
#include "validation_fixture.hpp"

namespace {

using namespace validation;

// One row of figures from process 0: the errors by cells (a side, or along the tube) and the
// observed orders.
void report(const std::string& what, const std::vector<int>& sizes, const std::vector<double>& errors,
            const std::vector<double>& rates) {
  const std::size_t n = std::min(errors.size(), sizes.size());
  results_row("Errors and observed orders", {"case", "cells", "errors", "orders"},
              {what, joined("%d", std::vector<int>(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(n))),
               joined("%.4e", std::vector<double>(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(n))),
               joined("%.3f", rates)});
}

// ---------------------------------------------------------------------------------------------
// Uniform states: a stream oblique to every axis with far field or periodic boundaries, and a
// gas at rest among walls, stay uniform to 1e-12 over 100 steps on meshes whose inner nodes are
// moved by up to 20 % of the spacing.

enum class Bounds { far_field, periodic, walls };

struct UniformCase {
  const char* name;
  MeshShape shape;
  Bounds bounds;
  int spatiladiscret;  // 1 first order, 2 MUSCL
  int iriemann;
  int temporder;
  int governingequations;  // 2 Euler, 1 laminar Navier-Stokes
};

const UniformCase kUniform[] = {
    {"hexahedra", MeshShape::hexahedron, Bounds::far_field, 2, 1, 3, 2},
    {"hexahedra", MeshShape::hexahedron, Bounds::periodic, 1, 2, 4, 1},
    {"hexahedra", MeshShape::hexahedron, Bounds::walls, 2, 3, 1, 1},
    {"tetrahedra", MeshShape::tetrahedron, Bounds::far_field, 1, 4, 2, 2},
    {"tetrahedra", MeshShape::tetrahedron, Bounds::periodic, 2, 5, 5, 2},
    {"tetrahedra", MeshShape::tetrahedron, Bounds::walls, 2, 1, 3, 1},
    {"prisms", MeshShape::prism, Bounds::far_field, 2, 2, 5, 1},
    {"prisms", MeshShape::prism, Bounds::walls, 1, 3, 4, 2},
    {"prisms", MeshShape::prism, Bounds::periodic, 2, 4, 1, 2},
    {"pyramids", MeshShape::pyramid, Bounds::far_field, 2, 5, 2, 1},
    {"pyramids", MeshShape::pyramid, Bounds::walls, 1, 1, 3, 2},
    {"mixed", MeshShape::mixed, Bounds::far_field, 2, 3, 4, 2},
    {"mixed", MeshShape::mixed, Bounds::walls, 2, 4, 2, 1},
    {"quadrilaterals", MeshShape::quadrilateral, Bounds::far_field, 2, 1, 1, 1},
    {"quadrilaterals", MeshShape::quadrilateral, Bounds::periodic, 1, 2, 3, 2},
    {"quadrilaterals", MeshShape::quadrilateral, Bounds::walls, 2, 4, 5, 1},
    {"triangles", MeshShape::triangle, Bounds::far_field, 1, 3, 2, 1},
    {"triangles", MeshShape::triangle, Bounds::periodic, 2, 4, 4, 2},
    {"triangles", MeshShape::triangle, Bounds::walls, 2, 1, 5, 2},
};

TEST(Validation, UniformStatesStayUniformOver100Steps) {
  ormela_test::TempDir dir(true);
  for (const UniformCase& uc : kUniform) {
    const bool two = uc.shape == MeshShape::quadrilateral || uc.shape == MeshShape::triangle;
    const int dims = two ? 2 : 3;
    MeshSpec spec;
    spec.shape = uc.shape;
    spec.nx = spec.ny = 3;
    spec.nz = uc.shape == MeshShape::mixed ? 4 : 3;
    spec.origin = {0.1, -0.2, 0.3};
    spec.length = {1.0, 1.2, 0.9};
    spec.perturbation = 0.2;
    if (uc.bounds == Bounds::far_field) spec.zone_types = {9, 9, 9, 9, 9, 9};
    if (uc.bounds == Bounds::walls) spec.zone_types = {3, 3, 3, 3, 3, 3};
    if (uc.bounds == Bounds::periodic) spec.periodic = {true, true, !two};
    const bool rest = uc.bounds == Bounds::walls;
    const Lines lines = {
        {5, std::to_string(dims) + " 0 0"},
        {8, std::to_string(uc.governingequations) + " 1"},
        {18, rest ? "1.2 0.0 0.0 0.0 0.9" : "1.2 0.5 0.0 0.0 0.9"},
        {21, rest ? "0.0 1.0 0.0 0.0" : "25.0 1.0 1.0 0.5"},
        {24, "1.4 0.72 100.0 1.0"},
        {30, std::to_string(uc.spatiladiscret) + " " + std::to_string(uc.iriemann) + " " +
                 std::to_string(uc.spatiladiscret == 1 ? 1 : 2) + " 1 1"},
        {36, std::to_string(uc.temporder) + " 0.8 0.001 20 1.0e-6"},
        {39, uc.bounds == Bounds::periodic ? "1 0 1.0" : "0 0 1.0"},
        {48, "1000.0 100 3600.0"},
    };
    const std::string what = std::string(uc.name) + " bounds " + std::to_string(static_cast<int>(uc.bounds)) +
                             " spatiladiscret " + std::to_string(uc.spatiladiscret) + " iriemann " +
                             std::to_string(uc.iriemann) + " temporder " + std::to_string(uc.temporder) +
                             " equations " + std::to_string(uc.governingequations);
    set_up(lines, spec, 2);
    const auto& f = settings.freestream;
    double u0[8];
    conserved(dims, f.rres, {f.uvel, f.vvel, f.wvel}, f.pres, u0);
    set_state([&](const ormela_test::MeshCell&, double* u) { std::copy(u0, u0 + dims + 2, u); });
    EXPECT_EQ(march(), 100) << what;
    double worst = 0.0, scale = 0.0;
    for (int i = 0; i < xmpielrank; ++i)
      for (int v = 0; v < dims + 2; ++v)
        worst = std::max(worst, std::abs(u_c.val(i, 0, v) - u0[v])), scale = std::max(scale, std::abs(u0[v]));
    EXPECT_LT(worst, 1e-12 * scale) << what;
  }
}

// The unlimited linear scheme of second order on perturbed tetrahedra with every kind of
// boundary, from a smooth state: ten steps at CFL 0.5 keep every value finite and the density
// within the bounds a smooth flow allows. Corner cells whose face neighbours and nearest
// second-layer cell lie almost in one plane once made its gradients several times the flow's
// variation and its pressure negative within two steps.
TEST(Validation, LinearSchemeStaysSmoothOnPerturbedTetrahedra) {
  ormela_test::TempDir dir(true);
  MeshSpec spec;
  spec.shape = MeshShape::tetrahedron;
  spec.nx = spec.ny = spec.nz = 6;
  spec.perturbation = 0.2;
  spec.zone_types = {4, 5, 3, 7, 9, 9};
  const Lines lines = {{5, "3 0 0"},
                       {8, "1 101"},
                       {11, "0 1 1"},
                       {18, "1.0 0.3 0.0 0.0 0.714285714285714"},
                       {24, "1.4 0.72 500.0 1.0"},
                       {30, "1 1 2 1 1"},
                       {36, "3 0.5 0.001 20 1.0e-6"},
                       {39, "1 0 1.0"},
                       {42, "1 0"},
                       {48, "1.0e9 10 3600.0"}};
  set_up(lines, spec, 2);
  set_state([](const ormela_test::MeshCell& cell, double* u) {
    const auto x = vertex_centre(cell);
    const double w = std::sin(3.0 * x[0] + 1.0) * std::cos(2.0 * x[1]) * std::cos(x[2]);
    conserved(3, 1.0 + 0.1 * w, {0.3 + 0.1 * w, 0.2 * w, 0.1 * w}, 1.0 + 0.05 * w, u);
  });
  for (int i = 0; i < xmpielrank; ++i) u_ct.val(i, 0, 0) = 0.5 * u_c.val(i, 0, 0);
  EXPECT_EQ(march(1.0e9, 10), 10);
  double low = 1e300, high = -1e300;
  int bad = 0;
  for (int i = 0; i < xmpielrank; ++i) {
    for (int v = 0; v < 5; ++v) bad += !std::isfinite(u_c.val(i, 0, v));
    bad += !std::isfinite(u_ct.val(i, 0, 0));
    low = std::min(low, u_c.val(i, 0, 0)), high = std::max(high, u_c.val(i, 0, 0));
  }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(low, 0.85);
  EXPECT_LT(high, 1.15);
}

// The unlimited linear scheme of second order on tetrahedra (regular and perturbed), Euler, with
// characteristic inflow and outflow, a slip wall, a symmetry plane and far fields, from a smooth
// state about the free stream: 150 steps at CFL 0.5 keep every value finite and the flow within
// the bounds its acoustic waves reach. A boundary cell whose three face neighbours alone fixed
// its gradient (a fit with no redundancy) once took at its boundary face the extrapolation
// u0 - (sum of the neighbours' differences) / 2 and at its other faces the plain means: no
// upwind damping from its side, and a growing mode that reached NaN in 82 to 90 steps.
TEST(Validation, LinearSchemeStaysBoundedAtTheBoundariesOfTetrahedra) {
  for (const double perturbation : {0.0, 0.2}) {
    SCOPED_TRACE(perturbation);
    ormela_test::TempDir dir(true);
    MeshSpec spec;
    spec.shape = MeshShape::tetrahedron;
    spec.nx = spec.ny = spec.nz = 6;
    spec.perturbation = perturbation;
    spec.zone_types = {4, 5, 3, 7, 9, 9};
    set_up({{5, "3 0 0"},
            {8, "2 101"},
            {18, "1.0 0.3 0.0 0.0 0.714285714285714"},
            {30, "1 1 2 1 1"},
            {36, "3 0.5 0.001 20 1.0e-6"},
            {39, "0 1 1.0"},
            {48, "1.0e9 150 3600.0"}},
           spec, 2);
    set_state([](const ormela_test::MeshCell& cell, double* u) {
      const auto x = vertex_centre(cell);
      const double w = std::sin(3.0 * x[0] + 1.0) * std::cos(2.0 * x[1]) * std::cos(x[2]);
      conserved(3, 1.0 + 0.1 * w, {0.3 + 0.1 * w, 0.2 * w, 0.1 * w}, (1.0 + 0.05 * w) / 1.4, u);
    });
    EXPECT_EQ(march(1.0e9, 150), 150);
    int bad = 0;
    double low = 1e300, high = -1e300, pmin = 1e300;
    for (int i = 0; i < xmpielrank; ++i) {
      const double rho = u_c.val(i, 0, 0);
      double kinetic = 0.0;
      for (int d = 1; d <= 3; ++d) kinetic += 0.5 * u_c.val(i, 0, d) * u_c.val(i, 0, d) / rho;
      for (int v = 0; v < 5; ++v) bad += !std::isfinite(u_c.val(i, 0, v));
      low = std::min(low, rho), high = std::max(high, rho);
      pmin = std::min(pmin, 0.4 * (u_c.val(i, 0, 4) - kinetic));
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(low, 0.8);
    EXPECT_LT(high, 1.2);
    EXPECT_GT(pmin, 0.45);
  }
}

// ---------------------------------------------------------------------------------------------
// Sod's shock tube in 3-D: N x 2 x 2 cubes along x (symmetry planes at the sides, walls at the
// ends, which the waves do not reach by t = 0.2), the L1 error of the density against the cell
// means of the exact solution.

const ormela_test::RiemannExact& sod() {
  static const ormela_test::RiemannExact r({1.0, 0.0, 1.0}, {0.125, 0.0, 0.1}, 1.4);
  return r;
}

// axis 0: tube along x; 2: along z.
MeshSpec tube(int n, int axis) {
  MeshSpec s;
  s.shape = MeshShape::hexahedron;
  s.nx = s.ny = s.nz = 2;
  s.length = {2.0 / n, 2.0 / n, 2.0 / n};
  (axis == 0 ? s.nx : s.nz) = n;
  (axis == 0 ? s.length[0] : s.length[2]) = 1.0;
  s.zone_types = {7, 7, 7, 7, 7, 7};
  s.zone_types[2 * axis] = s.zone_types[2 * axis + 1] = 3;
  return s;
}

Lines sod_lines(int spatiladiscret) {
  return {
      {5, "3 0 0"},
      {8, "2 1"},
      {18, "1.0 0.0 0.0 0.0 1.0"},
      {30, std::to_string(spatiladiscret) + " 1 " + std::to_string(spatiladiscret == 1 ? 1 : 2) + " 1 1"},
      {36, "3 1.8 0.001 20 1.0e-6"},
      {48, "0.2 100000 3600.0"},
  };
}

void set_sod(int axis) {
  set_state([axis](const ormela_test::MeshCell& c, double* u) {
    const double x = vertex_centre(c)[axis];
    const bool left = x < 0.5;
    conserved(3, left ? 1.0 : 0.125, {0, 0, 0}, left ? 1.0 : 0.1, u);
  });
}

// L1 norm of the density error over the unit tube.
double sod_l1(int axis, int n) {
  double sum = 0.0;
  for (int i = 0; i < xmpielrank; ++i) {
    const double x = vertex_centre(mesh().cells[ielem[i].global_id])[axis];
    const double h = 1.0 / n;
    sum += std::abs(u_c.val(i, 0, 0) - sod().mean_density(x - 0.5 * h, x + 0.5 * h, 0.2, 0.5)) * ielem[i].volume;
  }
  MPI_Allreduce(MPI_IN_PLACE, &sum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return sum / totalvolume;
}

// The density of every cell along the tube as lines "label x rho", process 0 appending.
void append_sod_profile(const std::filesystem::path& file, int label) {
  std::vector<double> rows;
  for (int i = 0; i < xmpielrank; ++i)
    rows.insert(rows.end(), {vertex_centre(mesh().cells[ielem[i].global_id])[0], u_c.val(i, 0, 0)});
  int mine = static_cast<int>(rows.size());
  std::vector<int> counts(static_cast<std::size_t>(mpiinfo::isize)), offsets(counts.size(), 0);
  MPI_Gather(&mine, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  for (std::size_t k = 1; k < counts.size(); ++k) offsets[k] = offsets[k - 1] + counts[k - 1];
  std::vector<double> all(mpiinfo::n == 0 ? static_cast<std::size_t>(offsets.back() + counts.back()) : 0);
  MPI_Gatherv(rows.data(), mine, MPI_DOUBLE, all.data(), counts.data(), offsets.data(), MPI_DOUBLE, 0, MPI_COMM_WORLD);
  if (mpiinfo::n != 0) return;
  std::vector<std::pair<double, double>> points;
  for (std::size_t k = 0; k + 1 < all.size(); k += 2) points.emplace_back(all[k], all[k + 1]);
  std::sort(points.begin(), points.end());
  std::ofstream out(file, std::ios::app);
  for (std::size_t k = 0; k < points.size(); ++k)
    if (k == 0 || points[k].first > points[k - 1].first + 1e-12)  // one line per section of the tube
      out << label << ' ' << points[k].first << ' ' << points[k].second << '\n';
}

TEST(Validation, SodShockTubeConvergesToTheExactSolution) {
  ormela_test::TempDir dir(true);
  // Long runs keep, in their output folder, the L1 errors ("sod_errors.txt": "label|h error|...")
  // and the density of the MUSCL runs of 100 and 400 cells with the exact solution as the run of
  // 100000 ("sod_density.txt": "cells x density").
  const std::filesystem::path folder = long_runs() ? std::getenv("ORMELA_LONG_VALIDATION") : "";
  if (!folder.empty() && mpiinfo::n == 0) {
    std::filesystem::remove(folder / "sod_errors.txt");
    std::ofstream exact(folder / "sod_density.txt");
    for (int k = 0; k <= 2000; ++k) {
      const double x = k / 2000.0;
      exact << 100000 << ' ' << x << ' ' << sod().mean_density(x - 1e-7, x + 1e-7, 0.2, 0.5) << '\n';
    }
  }
  for (int scheme : {1, 2}) {
    std::vector<double> errors;
    std::vector<int> sizes;
    for (int n = kFull ? 100 : 50; n <= (kFull ? (long_runs() ? 3200 : 400) : 200); n *= 2) {
      sizes.push_back(n);
      set_up(sod_lines(scheme), tube(n, 0), 2);
      set_sod(0);
      march();
      EXPECT_DOUBLE_EQ(t, 0.2);
      errors.push_back(sod_l1(0, n));
      if (!folder.empty() && scheme == 2 && (n == 100 || n == 400)) append_sod_profile(folder / "sod_density.txt", n);
    }
    const std::vector<double> rate = orders(errors);
    report(std::string("Sod ") + (scheme == 1 ? "first order: L1" : "MUSCL: L1"), sizes, errors, rate);
    if (!folder.empty() && mpiinfo::n == 0) {
      std::ofstream out(folder / "sod_errors.txt", std::ios::app);
      out << (scheme == 1 ? "first order" : "MUSCL");
      for (std::size_t k = 0; k < sizes.size(); ++k) out << '|' << 1.0 / sizes[k] << ' ' << errors[k];
      out << '\n';
    }
    for (double r : rate) EXPECT_GE(r, scheme == 1 ? 0.45 : 0.6) << "scheme " << scheme;
  }
}

// Sod's tube with WENO at third and fourth order, N x 6 x 6 hexahedra periodic across y and z,
// and N x 6 x 6 cubes each split into six tetrahedra (nearly every cell WENO: a section four
// across leaves no hexahedron with the more than seven admissible half-face stencils that ees 1
// and 2 ask for, and no cell whose stencils ees 2 and 4 merge, and at fourth order no cell at
// all; the case of the tests runs four across): at t = 0.2 no density, velocity or pressure
// lies outside the exact solution's range by more than 5 % of its jump (the transverse velocity
// by 5 % of the axial one's), and the L1 density error of the section means falls by at least
// 1.5 per halving of h.
// The tests: classical WENO in conserved variables at third order (fourth order needs the
// wider tube, minutes per case). The long runs (ORMELA_LONG_VALIDATION) take every combination
// of the variables (wenocnschar 1 to 3) and the weights (ees 0, 1, 2, 4; ees 5 with and without
// WENO-Z) at both orders on hexahedra, and on tetrahedra the classical weights in every variable
// set, ees 1, 2, 4 and CWENO with and without WENO-Z (tetrahedra cost minutes per case already
// at 20 and 40 sections: ORMELA_LONG_SOD_SIZES="20 40"). The WENO-Z weights as the settings
// define them (tau the fourth power of the mean indicator difference, over epsilon plus the
// indicator to the first power) limit a jump of the size of Sod's barely: the velocity
// overshoots behind the shock by 7 to 13 % of its jump in the section means too, so those cases
// are held to 15 %. The stencil variants ees 2 and 4 merge the directional stencils of opposite
// faces (halves) of every cell whose stencils are all admissible, cell by cell in turn from
// each: none of their stencils then lies on one side of a shock across the tube, and the
// velocity overshoots by 7 to 11 %; they are held to 15 % too.
// Tetrahedra at fourth order: the velocity overshoots just behind the shock by 5 to 10 % of its
// jump at t = 0.2 in every variable set. Each cell has four
// directional stencils, cones through its faces holding about twice as many cells as a cubic
// has coefficients: in the cells at the shock every stencil crosses it, and in the cell behind
// it the momentum takes the one stencil wholly behind the shock while the density keeps the
// central one across it, whose indicator the one-sided cubic matches by turning the few per
// cent by which the density varies across the tube into derivatives as large as the jump's.
// The excursion follows the shock's place in the cells (the tube of 40 sections at t repeats
// that of 20 at 2t), and MUSCL gives as much on the same tube (the transverse velocity 11 %
// from t = 0.05 on): those cases (ees 0) are held to 15 %. The half-face stencils of ees 1,
// narrower cones, and the linear directional stencils of plain CWENO stay within 5 % and are
// held to it.
struct WenoSodCase {
  int order;
  int variables, ees, wenoz;
  bool long_only;
  MeshShape shape = MeshShape::hexahedron;
};

std::vector<WenoSodCase> weno_sod_cases() {
  std::vector<WenoSodCase> v = {{3, 1, 0, 0, false}};
  for (int order : {3, 4})
    for (int variables : {1, 2, 3})
      for (int ees : {0, 1, 2, 4, 5})
        for (int wenoz = 0; wenoz <= (ees == 5 ? 1 : 0); ++wenoz)
          if (order != 3 || variables != 1 || ees != 0) v.push_back({order, variables, ees, wenoz, true});
  // Tetrahedral tubes (each cube split into six tetrahedra): the classical weights in the three
  // variable sets, CWENO with and without WENO-Z, and the directional stencils of ees 1, 2, 4 in
  // conserved variables, at both orders.
  for (int order : {3, 4}) {
    for (int variables : {1, 2, 3}) v.push_back({order, variables, 0, 0, true, MeshShape::tetrahedron});
    for (int ees : {1, 2, 4}) v.push_back({order, 1, ees, 0, true, MeshShape::tetrahedron});
    for (int wenoz : {0, 1}) v.push_back({order, 2, 5, wenoz, true, MeshShape::tetrahedron});
  }
  return v;
}

// The L1 norm of the density error of the means over the n sections of a tube along x (the
// volume-weighted mean of the cells whose vertex centre lies in the section) against the exact
// section means; on hexahedra the mean over the cells of the cell errors.
double sod_section_l1(int n) {
  std::vector<double> mass(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < xmpielrank; ++i) {
    const double x = vertex_centre(mesh().cells[ielem[i].global_id])[0];
    const int k = std::clamp(static_cast<int>(std::floor(x * n)), 0, n - 1);
    mass[static_cast<std::size_t>(k)] += u_c.val(i, 0, 0) * ielem[i].volume;
  }
  MPI_Allreduce(MPI_IN_PLACE, mass.data(), n, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  double sum = 0.0;
  for (int k = 0; k < n; ++k)
    sum += std::abs(mass[static_cast<std::size_t>(k)] * n / totalvolume -
                    sod().mean_density(static_cast<double>(k) / n, static_cast<double>(k + 1) / n, 0.2, 0.5));
  return sum / n;
}

// The largest excursion of the density, the axial velocity, the transverse velocity and the
// pressure beyond the exact solution's range, in units of each one's jump (the transverse
// velocity in units of the axial one's), over every process, and the quantity it belongs to.
std::pair<double, const char*> sod_excursion() {
  const double jump[4] = {1.0 - 0.125, 0.927453, 0.927453, 1.0 - 0.1};
  const double lo[4] = {0.125, 0.0, 0.0, 0.1}, hi[4] = {1.0, 0.927453, 0.0, 1.0};
  const char* names[4] = {"density", "velocity", "transverse velocity", "pressure"};
  // MPI_MAXLOC carries the quantity of the largest value.
  struct {
    double value;
    int quantity;
  } worst{0.0, 0}, all{};
  for (int i = 0; i < xmpielrank; ++i) {
    double w[5];
    for (int v = 0; v < 5; ++v) w[v] = u_c.val(i, 0, v);
    flow_operations::cons2prim(w);
    const double q[4] = {w[0], w[1], std::max(std::abs(w[2]), std::abs(w[3])), w[4]};
    for (int k = 0; k < 4; ++k) {
      const double b = std::max(lo[k] - q[k], q[k] - hi[k]) / jump[k];
      if (b > worst.value) worst.value = b, worst.quantity = k;
    }
  }
  MPI_Allreduce(&worst, &all, 1, MPI_DOUBLE_INT, MPI_MAXLOC, MPI_COMM_WORLD);
  return {all.value, names[all.quantity]};
}

class WenoSodValidation : public ::testing::TestWithParam<WenoSodCase> {};

TEST_P(WenoSodValidation, TubeHasNoOscillations) {
  const WenoSodCase sc = GetParam();
  if (sc.long_only && !long_runs()) GTEST_SKIP() << "long runs (ORMELA_LONG_VALIDATION)";
  ormela_test::TempDir dir(true);
  const std::string weno = std::to_string(sc.variables) + " " + std::to_string(sc.ees) + " " +
                           std::to_string(sc.wenoz) + " 100.0";  // wenocnschar ees wenoz wenocentralweight
  const bool held = (sc.ees == 5 && sc.wenoz == 1) || sc.ees == 2 || sc.ees == 4 ||
                    (sc.shape == MeshShape::tetrahedron && sc.order == 4 && sc.ees == 0);
  const double bound = held ? 0.15 : 0.05;
  std::vector<double> errors;
  const std::vector<int> sizes = long_runs() ? numbers_from("ORMELA_LONG_SOD_SIZES", {50, 100, 200})
                                 : kFull     ? std::vector<int>{50, 100}
                                             : std::vector<int>{20, 40};
  for (int n : sizes) {
    const int across = sc.long_only ? 6 : 4;
    MeshSpec spec = tube(n, 0);
    spec.shape = sc.shape;
    spec.ny = spec.nz = across;
    spec.length = {1.0, across * 1.0 / n, across * 1.0 / n};
    spec.zone_types = {3, 3, 7, 7, 7, 7};
    spec.periodic = {false, true, true};
    Lines lines = sod_lines(2);
    lines[30] = "3 1 " + std::to_string(sc.order) + " 1 1";
    lines[33] = weno;
    lines[36] = std::string(sc.order > 3 ? "4" : "3") + " 0.5 0.001 20 1.0e-6";
    lines[39] = "1 0 1.0";
    set_up(lines, spec, 2);
    int weno_cells = 0;
    for (int i = 0; i < xmpielrank; ++i) weno_cells += ielem[static_cast<std::size_t>(i)].full_stencil;
    MPI_Allreduce(MPI_IN_PLACE, &weno_cells, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_GE(4 * weno_cells, 3 * imaxe) << weno << ", " << n << " cells: cells by WENO";
    set_sod(0);
    // The largest excursion from t = 0.05 on (the shock a few cells from the contact): the
    // excursions at a discontinuity do not shrink with h but change with its position in the
    // cells, so that the value at t = 0.2 alone can fall on a low or a high one.
    double later = 0.0;
    march([&later] {
      if (t >= 0.05) later = std::max(later, sod_excursion().first);
    });
    EXPECT_DOUBLE_EQ(t, 0.2);
    errors.push_back(sod_section_l1(n));
    const auto [beyond, quantity] = sod_excursion();
    const std::string what = "order " + std::to_string(sc.order) + ", WENO " + weno + ", " +
                             ormela_test::shape_name(sc.shape) + ", " + std::to_string(n) + " cells";
    results_row("WENO Sod: largest excursion beyond the exact ranges, a fraction of the jump",
                {"case", "cells", "at t = 0.2", "in", "from t = 0.05 on"},
                {"order " + std::to_string(sc.order) + ", WENO " + weno + ", " + ormela_test::shape_name(sc.shape),
                 std::to_string(n), figure("%.4f", beyond), quantity, figure("%.4f", later)});
    EXPECT_LT(beyond, bound) << what;
  }
  const std::vector<double> rate = orders(errors);
  report(std::string("WENO Sod order ") + std::to_string(sc.order) + " (" + weno + ", " +
             ormela_test::shape_name(sc.shape) + "): L1",
         sizes, errors, rate);
  for (double r : rate) EXPECT_GE(r, std::log2(1.5)) << weno;
}

INSTANTIATE_TEST_SUITE_P(Weights, WenoSodValidation, ::testing::ValuesIn(weno_sod_cases()),
                         [](const ::testing::TestParamInfo<WenoSodCase>& info) {
                           const WenoSodCase& c = info.param;
                           return "order" + std::to_string(c.order) + "_variables" + std::to_string(c.variables) +
                                  "_ees" + std::to_string(c.ees) + "_wenoz" + std::to_string(c.wenoz) +
                                  (c.shape == MeshShape::tetrahedron ? "_tetrahedra" : "");
                         });

// The same tube turned by a rotation that takes x to z (cells, vertices and boundary faces in
// the same order): the solution is the same to round-off.
TEST(Validation, SodTubeAlongZMatchesTheTubeAlongX) {
  ormela_test::TempDir dir(true);
  const int n = 100;
  const BuiltMesh along_x = ormela_test::build_mesh(tube(n, 0));
  BuiltMesh along_z = along_x;
  for (auto& p : along_z.nodes) p = {p[1], p[2], p[0]};
  std::vector<double> profile[2];
  for (int axis : {0, 2}) {
    set_up(sod_lines(2), axis == 0 ? along_x : along_z, 2);
    set_sod(axis);
    march();
    // Density, and the momentum along the tube.
    const std::vector<double> rho = gather([](int i) { return u_c.val(i, 0, 0); });
    const std::vector<double> mom = gather([axis](int i) { return u_c.val(i, 0, 1 + axis); });
    profile[axis / 2] = rho;
    profile[axis / 2].insert(profile[axis / 2].end(), mom.begin(), mom.end());
  }
  EXPECT_LT(relative_difference(profile[0], profile[1]), 1e-12);
}

// ---------------------------------------------------------------------------------------------
// Isentropic vortex over the periodic box [0, 10]^2 (3-D: extruded, 4 layers periodic in z),
// carried to t = 1; the L2 error of the density that the error monitor writes to "Errors.dat"
// against the cell means of the shifted exact solution.

struct VortexCase {
  const char* name;
  MeshShape shape;
  int dims;
  int finest;  // cells a side of the finest mesh of the tests (CI)
};
// Prisms at 128 a side (131,072 cells, the smallest step of the four) cost minutes: they run
// outside the tests (long runs), and in the tests their order is taken on the pair 32, 64.
const VortexCase kVortex[] = {
    {"quadrilaterals", MeshShape::quadrilateral, 2, 128},
    {"triangles", MeshShape::triangle, 2, 128},
    {"hexahedra", MeshShape::hexahedron, 3, 128},
    {"prisms", MeshShape::prism, 3, 64},
};


MeshSpec vortex_box(MeshShape shape, int n) {
  MeshSpec s;
  s.shape = shape;
  s.nx = s.ny = n;
  s.nz = 4;
  s.length = {10.0, 10.0, 4 * 10.0 / n};
  s.periodic = {true, true, true};
  return s;
}

// The conserved cell means of the vortex at `time` (the test's own quadrature).
CellState vortex_means(int dims, double time) {
  return [dims, time](const ormela_test::MeshCell& c, double* u) {
    double w[4];
    for (int v = 0; v < 4; ++v)
      w[v] = ormela_test::cell_mean(c, mesh().nodes, dims, [&](double x, double y, double) {
        return ormela_test::vortex_conserved(ormela_test::isentropic_vortex(x, y, time))[v];
      });
    u[0] = w[0], u[1] = w[1], u[2] = w[2];
    if (dims == 3) u[3] = 0.0, u[4] = w[3];
    else u[3] = w[3];
  };
}

// The L2 error of "Errors.dat" after the program's run of the vortex to t_end. 2-D: the
// program's own initial state and exact solution (initcond 65, carried by the stream); 3-D
// (where 65 is no case of the program): the test's cell means at 0 and t_end.
double vortex_l2(const VortexCase& vc, int n, int spatiladiscret, int spatialorder, double t_end) {
  std::ostringstream end;
  end.precision(17);
  end << t_end << " 100000 3600.0";
  const Lines lines = {
      {5, std::to_string(vc.dims) + " 0 0"},
      {8, "2 65"},
      {18, "1.0 1.0 0.0 0.0 1.0"},
      {30, std::to_string(spatiladiscret) + " 1 " + std::to_string(spatialorder) + " 1 1"},
      {36, vc.dims == 2 ? "3 1.2 0.001 20 1.0e-6" : "3 2.4 0.001 20 1.0e-6"},
      {39, "1 0 1.0"},
      {48, end.str()},
  };
  set_up(lines, vortex_box(vc.shape, n), 2);
  if (vc.dims == 3) {
    set_state(vortex_means(3, 0.0));
    set_exact(vortex_means(3, t_end));
  }
  march();
  EXPECT_DOUBLE_EQ(t, t_end);
  return errors_dat_l2();
}

class VortexOrder : public ::testing::TestWithParam<VortexCase> {};

// CI: t = 1 on 32, 64, 128 a side (prisms 32, 64). Long runs: the full period, t = 10, on the
// sizes of ORMELA_LONG_VORTEX_SIZES (default 32 64 128 256 320) and the reconstructions of
// ORMELA_LONG_VORTEX_ORDERS (default 1 2); the orders are printed, and only the fall of the
// error at every refinement is checked. Long runs also add their rows to "vortex_orders.txt" in
// the output folder ("shape, order k|h error|...", h = 10 / n), for the plot of error against h.
TEST_P(VortexOrder, ErrorFallsAtTheDesignOrder) {
  ormela_test::TempDir dir(true);
  const VortexCase& vc = GetParam();
  const bool full_period = long_runs();
  std::vector<int> sizes;
  for (int n = kFull ? 32 : 16; n <= (kFull ? vc.finest : 16); n *= 2) sizes.push_back(n);
  if (full_period) sizes = numbers_from("ORMELA_LONG_VORTEX_SIZES", {32, 64, 128, 256, 320});
  const std::vector<int> order_list = full_period ? numbers_from("ORMELA_LONG_VORTEX_ORDERS", {1, 2}) : std::vector<int>{1, 2};
  for (int order : order_list) {
    std::vector<double> errors;
    for (int n : sizes) errors.push_back(vortex_l2(vc, n, 1, order, full_period ? 10.0 : 1.0));
    if (!kFull) {
      EXPECT_TRUE(std::isfinite(errors[0]) && errors[0] > 0 && errors[0] < 0.1) << errors[0];
      continue;
    }
    const std::vector<double> rate = orders(errors, sizes);
    report(std::string("vortex ") + vc.name + " order " + std::to_string(order) + (full_period ? ", t = 10: L2" : ", t = 1: L2"),
           sizes, errors, rate);
    if (full_period && mpiinfo::n == 0) {
      std::ofstream out(std::filesystem::path(std::getenv("ORMELA_LONG_VALIDATION")) / "vortex_orders.txt", std::ios::app);
      out.precision(6);
      out << vc.name << ", order " << order;
      for (std::size_t k = 0; k < sizes.size(); ++k) out << '|' << 10.0 / sizes[k] << ' ' << errors[k];
      out << '\n';
    }
    // The error falls at every refinement, at the design order on the finest pair.
    for (double r : rate) EXPECT_GT(r, 0.0) << vc.name << " order " << order;
    if (!full_period) {
      EXPECT_GE(rate.back(), order == 1 ? 0.8 : 1.8) << vc.name << " order " << order;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, VortexOrder, ::testing::ValuesIn(kVortex),
                         [](const ::testing::TestParamInfo<VortexCase>& info) { return std::string(info.param.name); });

// The exact solution against which "Errors.dat" measures a run whose initial state moves with a
// uniform velocity a over a periodic box of side L: on a uniform mesh on which a t is a whole
// number of cells, every cell's exact solution equals the initial average of the cell that many
// cells behind it (to round-off), across the box's edges too; after a whole period it is the
// initial average again. The isentropic vortex (stream (1, 1), box 10), the vortex transport
// case 123 (stream (17.36..., 0), box 0.1), the scalar sine wave in 2-D and 3-D and the scalar
// box in 3-D (advection speeds (1, 1, 1), box 1).
struct CarriedCase {
  const char* name;
  MeshShape shape;
  Lines lines;
  double side;                 // L
  std::array<double, 3> a;     // carrying velocity
  int n;                       // cells a side
  double moved;                // least relative change of the state once carried
};

TEST(Validation, ExactSolutionIsCarriedByTheFlow) {
  ormela_test::TempDir dir(true);
  const Lines vortex = {{5, "2 0 0"}, {8, "2 65"}, {18, "1.0 1.0 0.0 0.0 1.0"}, {30, "1 1 2 1 1"}, {39, "1 0 1.0"}};
  const Lines sine2d = {{5, "2 0 0"}, {8, "3 2"}, {30, "1 1 2 1 1"}, {39, "1 0 1.0"}};
  const Lines sine3d = {{8, "3 2"}, {30, "1 1 2 1 1"}, {39, "1 0 1.0"}};
  const Lines box3d = {{8, "4 0"}, {30, "1 1 2 1 1"}, {39, "1 0 1.0"}};
  const Lines transport = {{5, "2 0 0"}, {8, "2 123"}, {30, "1 1 2 1 1"}, {39, "1 0 1.0"}};
  // The transport vortex is a weak one in a strong stream: relative to the largest value (the
  // energy), it changes the state by about 1e-5.
  const CarriedCase cases[] = {
      {"vortex, quadrilaterals", MeshShape::quadrilateral, vortex, 10.0, {1, 1, 0}, 32, 0.05},
      {"vortex, triangles", MeshShape::triangle, vortex, 10.0, {1, 1, 0}, 32, 0.05},
      {"transport vortex, quadrilaterals", MeshShape::quadrilateral, transport, 0.1, {17.36397131994867, 0, 0}, 16, 1e-6},
      {"sine, quadrilaterals", MeshShape::quadrilateral, sine2d, 1.0, {1, 1, 0}, 16, 0.05},
      {"sine, triangles", MeshShape::triangle, sine2d, 1.0, {1, 1, 0}, 16, 0.05},
      {"sine, hexahedra", MeshShape::hexahedron, sine3d, 1.0, {1, 1, 1}, 8, 0.05},
      {"box, tetrahedra", MeshShape::tetrahedron, box3d, 1.0, {1, 1, 1}, 8, 0.05},
  };
  for (const CarriedCase& cc : cases) {
    MeshSpec spec;
    spec.shape = cc.shape;
    spec.nx = spec.ny = spec.nz = cc.n;
    spec.length = {cc.side, cc.side, cc.side};
    spec.periodic = {true, true, true};
    set_up(cc.lines, spec, 2);
    ASSERT_TRUE(initialisation::carried_exact_solution()) << cc.name;
    const double h = cc.side / cc.n;
    const int nv = settings.cases.itestcase <= 2 ? 1 : settings.cases.nof_variables;
    auto exact = [&] {
      std::vector<double> all;
      for (int v = 0; v < nv; ++v) {
        const std::vector<double> col = gather([v](int i) { return u_e.val(i, 0, v); });
        all.insert(all.end(), col.begin(), col.end());
      }
      return all;
    };
    const std::vector<double> initial = exact();
    ASSERT_LT(relative_difference(initial, gather_solution()), 1e-15) << cc.name;
    // Global cell of every vertex centre, in the box.
    using Key = std::array<long, 3>;
    auto key = [&](std::array<double, 3> x) {
      Key k{};
      for (int d = 0; d < 3; ++d) k[d] = std::lround((x[d] - cc.side * std::floor(x[d] / cc.side)) / h * 1e3);
      return k;
    };
    std::map<Key, int> at;
    for (std::size_t g = 0; g < mesh().cells.size(); ++g) at[key(vertex_centre(mesh().cells[g]))] = static_cast<int>(g);
    for (const int cells_carried : {cc.n / 4, cc.n + cc.n / 4}) {  // a quarter of the box, a period later
      const double time = cells_carried * h / cc.a[0];  // a whole number of cells along x (and y)
      initialisation::exact_solution_at(mpiinfo::n, time);
      const std::vector<double> carried = exact();
      std::vector<double> behind(carried.size());
      for (std::size_t g = 0; g < mesh().cells.size(); ++g) {
        std::array<double, 3> x = vertex_centre(mesh().cells[g]);
        for (int d = 0; d < 3; ++d) x[d] -= cc.a[d] * time;
        const auto from = at.find(key(x));
        ASSERT_NE(from, at.end()) << cc.name;
        for (int v = 0; v < nv; ++v) behind[v * imaxe + g] = initial[v * imaxe + from->second];
      }
      EXPECT_LT(relative_difference(behind, carried), 1e-13) << cc.name << " at t = " << time;
      EXPECT_GT(relative_difference(initial, carried), cc.moved) << cc.name << " at t = " << time;
    }
    initialisation::exact_solution_at(mpiinfo::n, cc.side / cc.a[0]);
    EXPECT_LT(relative_difference(initial, exact()), 1e-13) << cc.name << " after a period";
  }
}

// The scalar sine wave carried a quarter of the periodic unit box (t = 0.25, where the profile
// differs most from the initial one): the L2 error of "Errors.dat" against the carried exact
// solution falls at the design order of the first-order and the linear schemes. (On hexahedra
// of 8 to 32 cells a wavelength, first order is not yet asymptotic, rates 0.43 and 0.69: there
// the linear scheme alone.)
TEST(Validation, AdvectedSineWaveErrorFallsAtTheDesignOrder) {
  ormela_test::TempDir dir(true);
  struct AdvectionCase {
    const char* name;
    MeshShape shape;
    std::vector<int> sizes;
    std::vector<int> orders;
  };
  const AdvectionCase cases[] = {
      {"quadrilaterals", MeshShape::quadrilateral, kFull ? std::vector<int>{16, 32, 64} : std::vector<int>{8, 16}, {1, 2}},
      {"triangles", MeshShape::triangle, kFull ? std::vector<int>{16, 32, 64} : std::vector<int>{8, 16}, {1, 2}},
      {"hexahedra", MeshShape::hexahedron, kFull ? std::vector<int>{8, 16, 32} : std::vector<int>{4, 8}, {2}},
  };
  for (const AdvectionCase& ac : cases) {
    const bool three_d = ac.shape == MeshShape::hexahedron;
    for (int order : ac.orders) {
      std::vector<double> errors;
      for (int n : ac.sizes) {
        MeshSpec spec;
        spec.shape = ac.shape;
        spec.nx = spec.ny = spec.nz = n;
        spec.periodic = {true, true, true};
        const Lines lines = {{5, three_d ? "3 0 0" : "2 0 0"},
                             {8, "3 2"},
                             {30, "1 1 " + std::to_string(order) + " 1 1"},
                             {36, "3 0.5 0.001 20 1.0e-6"},
                             {39, "1 0 1.0"},
                             {48, "0.25 100000 3600.0"}};
        set_up(lines, spec, 2);
        march();
        EXPECT_DOUBLE_EQ(t, 0.25);
        errors.push_back(errors_dat_l2());
      }
      const std::vector<double> rate = orders(errors, ac.sizes);
      report(std::string("sine ") + ac.name + " order " + std::to_string(order) + ", t = 0.25: L2", ac.sizes, errors,
             rate);
      for (double r : rate) EXPECT_GT(r, 0.0) << ac.name << " order " << order;
      if (kFull) {
        EXPECT_GE(rate.back(), order == 1 ? 0.8 : 1.8) << ac.name << " order " << order;
      }
    }
  }
}

// WENO carries the sine wave of the periodic unit box (every cell WENO) a quarter period at its
// design order: classical WENO in conserved variables on hexahedra and tetrahedra at orders 2
// to 4 (the fourth with four Runge-Kutta stages, so that the time error stays below the space
// error). The tests' meshes are small and not yet asymptotic (bounds below); the long runs
// (ORMELA_LONG_VALIDATION, the sizes of ORMELA_LONG_WENO_SIZES, default 8 16 32) hold the rate
// of the finest pair to the order less 0.3 in L2 and less 0.5 in L-inf.
TEST(Validation, WenoSineWaveErrorFallsAtTheDesignOrder) {
  ormela_test::TempDir dir(true);
  struct WenoCase {
    const char* name;
    MeshShape shape;
    int order;
  };
  const WenoCase cases[] = {
      {"hexahedra", MeshShape::hexahedron, 2},  {"hexahedra", MeshShape::hexahedron, 3},
      {"hexahedra", MeshShape::hexahedron, 4},  {"tetrahedra", MeshShape::tetrahedron, 2},
      {"tetrahedra", MeshShape::tetrahedron, 3}, {"tetrahedra", MeshShape::tetrahedron, 4},
  };
  const bool full = long_runs();
  double finest[2] = {0.0, 0.0};  // the last finest-mesh L2 error of hexahedra, tetrahedra
  for (const WenoCase& wc : cases) {
    const bool hexahedra = wc.shape == MeshShape::hexahedron;
    const std::vector<int> sizes = full    ? numbers_from("ORMELA_LONG_WENO_SIZES", {8, 16, 32})
                                   : kFull ? (hexahedra ? std::vector<int>{8, 16} : std::vector<int>{4, 8})
                                           : std::vector<int>{4, 6};
    std::vector<double> linf, l2;
    for (int n : sizes) {
      MeshSpec spec;
      spec.shape = wc.shape;
      spec.nx = spec.ny = spec.nz = n;
      spec.periodic = {true, true, true};
      const Lines lines = {{5, "3 0 0"},
                           {8, "3 2"},
                           {30, "3 1 " + std::to_string(wc.order) + " 1 1"},
                           {33, "1 0 0 100.0"},
                           {36, std::string(wc.order > 3 ? "4" : "3") + " 0.5 0.001 20 1.0e-6"},
                           {39, "1 0 1.0"},
                           {48, "0.25 100000 3600.0"}};
      set_up(lines, spec, 2);
      march();
      EXPECT_DOUBLE_EQ(t, 0.25);
      const auto [inf, two] = errors_dat();
      linf.push_back(inf);
      l2.push_back(two);
    }
    const std::vector<double> rate2 = orders(l2, sizes), rate_inf = orders(linf, sizes);
    const std::string what = std::string("WENO sine ") + wc.name + " order " + std::to_string(wc.order);
    report(what + ", t = 0.25: L2", sizes, l2, rate2);
    report(what + ", t = 0.25: Linf", sizes, linf, rate_inf);
    if (!kFull) {
      EXPECT_LT(l2.back(), l2.front()) << what;
    } else if (full) {
      EXPECT_GE(rate2.back(), wc.order - 0.3) << what;
      EXPECT_GE(rate_inf.back(), wc.order - 0.5) << what;
    } else {
      // Hexahedra of 8 and 16 cells a side: within one of the order; tetrahedra of 4 and 8, not
      // yet asymptotic: about first order. On both, each order more gives a smaller error on
      // the finer mesh.
      EXPECT_GE(rate2.back(), hexahedra ? wc.order - 1.0 : 0.9) << what;
      if (wc.order > 2) {
        EXPECT_LT(l2.back(), finest[hexahedra ? 0 : 1]) << what;
      }
    }
    finest[hexahedra ? 0 : 1] = l2.back();
  }
}

// ---------------------------------------------------------------------------------------------
// A Mach-3 flow over a forward-facing step on a one-cell-thick hexahedral mesh, MUSCL, to t = 4:
// the density and pressure of every cell stay positive after every step, and the flow is
// supersonic ahead of the bow shock and compressed at the step face.

TEST(Validation, MachThreeForwardStepStaysPositive) {
  ormela_test::TempDir dir(true);
  const double end = kFull ? 4.0 : 0.5;
  const Lines lines = {
      {5, "3 0 0"},
      {8, "2 1"},
      {18, "1.4 3.0 0.0 0.0 1.0"},
      {30, "2 1 2 1 1"},
      {36, "3 1.5 0.001 20 1.0e-6"},
      {48, std::string(kFull ? "4.0" : "0.5") + " 100000 3600.0"},
  };
  const int n = long_runs() ? numbers_from("ORMELA_LONG_STEP_CELLS", {40})[0] : 20;  // cells per unit length
  set_up(lines, forward_step(n), 2);
  const auto& f = settings.freestream;
  double u0[5];
  conserved(3, f.rres, {f.uvel, 0, 0}, f.pres, u0);
  set_state([&](const ormela_test::MeshCell&, double* u) { std::copy(u0, u0 + 5, u); });
  double lowest_rho = 1e300, lowest_p = 1e300;
  const int steps = march([&] {
    for (int i = 0; i < xmpielrank; ++i) {
      const double rho = u_c.val(i, 0, 0);
      double k = 0;
      for (int d = 1; d <= 3; ++d) k += u_c.val(i, 0, d) * u_c.val(i, 0, d);
      const double p = 0.4 * (u_c.val(i, 0, 4) - 0.5 * k / rho);
      lowest_rho = std::min(lowest_rho, rho);
      lowest_p = std::min(lowest_p, std::isnan(p) ? -1.0 : p);
    }
  });
  EXPECT_DOUBLE_EQ(t, end);
  EXPECT_GT(lowest_rho, 0.0);
  EXPECT_GT(lowest_p, 0.0);
  results_row("Mach-3 forward-facing step", {"cells", "steps", "lowest density", "lowest pressure"},
              {std::to_string(imaxe), std::to_string(steps), figure("%.4f", lowest_rho), figure("%.4f", lowest_p)});
  // Long runs: the density field as a grey-scale picture (white 0, black 7) in the folder named
  // by the long-run variable, when that is a folder.
  const std::filesystem::path folder = long_runs() ? std::getenv("ORMELA_LONG_VALIDATION") : "";
  const std::vector<double> rho = gather([](int i) { return u_c.val(i, 0, 0); });
  if (mpiinfo::n == 0 && !folder.empty() && std::filesystem::is_directory(folder)) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(3 * n * n), 255);
    for (int g = 0; g < imaxe; ++g) {
      const auto c = vertex_centre(mesh().cells[g]);
      const int px = static_cast<int>(c[0] * n), py = n - 1 - static_cast<int>(c[1] * n);
      pixels[static_cast<std::size_t>(py * 3 * n + px)] =
          static_cast<unsigned char>(255.0 * (1.0 - std::clamp(rho[g] / 7.0, 0.0, 1.0)));
    }
    std::ofstream out(folder / "forward_step_density.pgm", std::ios::binary);
    out << "P5\n" << 3 * n << " " << n << "\n255\n";
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  }
  // At the inflow the stream is undisturbed; the gas ahead of the step face is compressed.
  for (int i = 0; i < xmpielrank; ++i) {
    const auto c = vertex_centre(mesh().cells[ielem[i].global_id]);
    if (c[0] < 1.0 / n) {
      EXPECT_NEAR(u_c.val(i, 0, 0), 1.4, 1e-6);
    }
    if (c[0] > 0.6 - 1.0 / n && c[0] < 0.6 && c[1] < 0.2) {
      EXPECT_GT(u_c.val(i, 0, 0), 3.0);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Long runs only: Mach 0.5 through a channel with a 10 % circular-arc bump on its lower wall
// (slip walls, far field in and out, boundtype 1, first order, Rusanov), from the free stream.
// The implicit steady scheme and the explicit one both bring every mean-flow residual of the
// monitor below ORMELA_LONG_BUMP_RESLIMIT (default 1e-20) and agree to 1e-8; the implicit one
// takes at most 1/20 of the residual evaluations. Quadrilaterals, triangles, and the profile
// extruded between symmetry planes on hexahedra and prisms. The monitor's residuals are mean
// squares: a limit of 1e-15 brings the root-mean-square residual down by only 3e-8, and the two
// states then differ by 3e-8 to 5e-8 (1.4e-10 at 1e-20). The channel: bump_channel.

// The steady state of `built` from the uniform stream of `lines`, by the implicit scheme at the
// given CFL number and by the explicit steady scheme, both until every mean-flow residual of the
// monitor is below `reslimit`: steps, wall times, and the largest relative difference of the
// two states (of every variable, or of the density alone).
struct SteadyPair {
  int steps[2] = {0, 0};  // explicit, implicit
  double seconds[2] = {0, 0};
  double difference = 1.0, density_difference = 1.0;
  std::vector<double> implicit_state;  // gather_solution() of the implicit run
};
// The steady state of `built` from the uniform stream u of `lines`, by the implicit scheme at the
// given CFL number (implicit_profile: the relaxation's profile) or by the explicit one, until
// every mean-flow residual of the monitor is below `reslimit`: gather_solution(), and the steps
// and seconds taken. With `history`, "residual.dat" is kept as history + "_implicit.dat" or
// "_explicit.dat".
std::vector<double> steady_state(const ormela_test::BuiltMesh& built, Lines lines, const std::array<double, 3>& u,
                                 bool implicit, double cfl, const std::string& reslimit, int threads,
                                 int implicit_profile, int& steps, double& seconds, const std::string& history = {}) {
  lines[5] = std::to_string(built.dims) + " 0 " + std::to_string(implicit ? implicit_profile : 0);
  lines[36] = implicit ? "10 " + std::to_string(cfl) + " 0.001 20 " + reslimit : "5 0.9 0.001 20 " + reslimit;
  lines[48] = "1.0e9 400000 36000.0";
  if (mpiinfo::n == 0) std::filesystem::remove("residual.dat");  // the monitor appends
  set_up(lines, built, threads);
  const auto& f = settings.freestream;
  double u0[5];
  conserved(built.dims, f.rres, u, f.pres, u0);
  set_state([&](const ormela_test::MeshCell&, double* x) { std::copy(u0, u0 + 5, x); });
  const double start = MPI_Wtime();
  steps = march();
  seconds = MPI_Wtime() - start;
  if (!history.empty() && mpiinfo::n == 0)
    std::filesystem::copy_file("residual.dat", history + (implicit ? "_implicit.dat" : "_explicit.dat"),
                               std::filesystem::copy_options::overwrite_existing);
  return gather_solution();
}

SteadyPair steady_pair(const ormela_test::BuiltMesh& built, Lines lines, const std::array<double, 3>& u, double cfl,
                       const std::string& reslimit, int threads = 2, int implicit_profile = 0,
                       const std::string& history = {}) {
  SteadyPair r;
  std::vector<double> state[2];
  for (int implicit : {1, 0})
    state[implicit] = steady_state(built, lines, u, implicit == 1, cfl, reslimit, threads, implicit_profile,
                                   r.steps[implicit], r.seconds[implicit], history);
  r.difference = relative_difference(state[0], state[1]);
  r.implicit_state = state[1];
  const std::size_t cells = state[0].size() / static_cast<std::size_t>(built.dims + 2);
  r.density_difference = relative_difference(std::vector<double>(state[0].begin(), state[0].begin() + cells),
                                             std::vector<double>(state[1].begin(), state[1].begin() + cells));
  return r;
}

void print_pair(const char* name, MeshShape shape, const SteadyPair& r) {
  // Residual evaluations: two per explicit step, one per implicit step.
  results_row("Implicit steady scheme against the explicit one",
              {"case", "shape", "cells", "implicit steps", "s", "explicit steps", "s",
               "residual evaluations, implicit / explicit", "wall time, implicit / explicit",
               "largest relative difference", "of the density"},
              {name, ormela_test::shape_name(shape), std::to_string(imaxe), std::to_string(r.steps[1]),
               figure("%.1f", r.seconds[1]), std::to_string(r.steps[0]), figure("%.1f", r.seconds[0]),
               figure("%.3f", static_cast<double>(r.steps[1]) / (2.0 * r.steps[0])),
               figure("%.3f", r.seconds[1] / r.seconds[0]), figure("%.2e", r.difference),
               figure("%.2e", r.density_difference)});
}

// Mach 0.5 over the bump of a small channel (24 x 8 quadrilaterals, and hexahedra extruded from
// them): with the far fields' ghost states linearised in the implicit operators, the implicit
// steady scheme converges at a CFL number of 1000 (stored blocks and matrix-free LU-SGS) to the
// explicit steady state; taking the ghost increment as zero where the flow enters, it diverged
// above about 10.
TEST(Validation, ImplicitBumpConvergesAtLargeCflToTheExplicitState) {
  ormela_test::TempDir dir(true);
  for (MeshShape shape : {MeshShape::quadrilateral, MeshShape::hexahedron}) {
    const ormela_test::BuiltMesh built = bump_channel(shape, 24, 8);
    const Lines lines = {{18, "1.0 0.5916079783099616 0.0 0.0 1.0"}, {30, "1 2 1 1 1"}, {39, "0 1 1.0"}};
    int steps[3] = {0, 0, 0};
    double seconds = 0;
    const std::vector<double> explicit_state =
        steady_state(built, lines, {0.5916079783099616, 0.0, 0.0}, false, 0.0, "1.0e-20", 1, 0, steps[0], seconds);
    for (int profile : {0, 91}) {
      int& s = steps[profile == 0 ? 1 : 2];
      const std::vector<double> state =
          steady_state(built, lines, {0.5916079783099616, 0.0, 0.0}, true, 1000.0, "1.0e-20", 1, profile, s, seconds);
      const double d = relative_difference(explicit_state, state);
      results_row("Bump, implicit at CFL 1000 against the explicit steady state",
                  {"shape", "cells", "profile", "implicit steps", "explicit steps", "largest relative difference"},
                  {ormela_test::shape_name(shape), std::to_string(imaxe), std::to_string(profile), std::to_string(s),
                   std::to_string(steps[0]), figure("%.2e", d)});
      EXPECT_LT(s, 1000) << "shape " << static_cast<int>(shape) << ", profile " << profile;
      EXPECT_LT(d, 1e-8) << "shape " << static_cast<int>(shape) << ", profile " << profile;
    }
  }
}

TEST(Validation, ImplicitBumpReachesTheExplicitSteadyState) {
  if (!long_runs()) GTEST_SKIP() << "long run (set ORMELA_LONG_VALIDATION)";
  ormela_test::TempDir dir(true);
  const std::vector<int> size = numbers_from("ORMELA_LONG_BUMP_CELLS", {48, 16});
  const double cfl = numbers_from("ORMELA_LONG_BUMP_CFL", {1000})[0];
  const char* limit = std::getenv("ORMELA_LONG_BUMP_RESLIMIT");
  const std::string reslimit = limit ? limit : "1.0e-20";
  // The implicit states of the 2-D meshes by their cell centres (x, y): density, momenta and
  // energy, for the extruded meshes to meet.
  std::map<std::pair<long long, long long>, std::array<double, 4>> planar;
  auto key = [](const std::array<double, 3>& c) {
    return std::make_pair(std::llround(c[0] * 1e8), std::llround(c[1] * 1e8));
  };
  for (const int shape_number : numbers_from("ORMELA_LONG_BUMP_SHAPES", {0, 1, 2, 4})) {
    const MeshShape shape = static_cast<MeshShape>(shape_number);
    const ormela_test::BuiltMesh built = bump_channel(shape, size[0], size[1]);
    const Lines lines = {{5, std::to_string(built.dims) + " 0 0"}, {18, "1.0 0.5916079783099616 0.0 0.0 1.0"},
                         {30, "1 2 1 1 1"}, {39, "0 1 1.0"}};
    const SteadyPair r = steady_pair(built, lines, {0.5916079783099616, 0.0, 0.0}, cfl, reslimit);
    print_pair("bump", shape, r);
    EXPECT_LT(r.steps[1], 400000) << "shape " << static_cast<int>(shape);
    EXPECT_LT(r.difference, 1e-8) << "shape " << static_cast<int>(shape);
    EXPECT_LE(r.steps[1], 0.1 * r.steps[0]) << "shape " << static_cast<int>(shape);
    // Extruded hexahedra and prisms against the quadrilaterals and triangles of their profile.
    const std::size_t cells = built.cells.size();
    const int nv = built.dims + 2;
    double worst = 0.0, scale = 0.0;
    int unmatched = 0;
    for (std::size_t g = 0; g < cells; ++g) {
      const auto c = vertex_centre(built.cells[g]);
      const double* u = &r.implicit_state[0];
      const std::array<double, 4> v = {u[g], u[cells + g], u[2 * cells + g], u[static_cast<std::size_t>(nv - 1) * cells + g]};
      if (built.dims == 2) {
        planar[key(c)] = v;
        continue;
      }
      const auto it = planar.find(key(c));
      if (it == planar.end()) {
        ++unmatched;
        continue;
      }
      for (int a = 0; a < 4; ++a) worst = std::max(worst, std::abs(v[a] - it->second[a])), scale = std::max(scale, std::abs(v[a]));
    }
    if (built.dims == 3) {
      results_row("Bump, implicit: extruded meshes against their profile",
                  {"shape", "largest relative difference", "cells unmatched"},
                  {ormela_test::shape_name(shape), figure("%.2e", worst / scale), std::to_string(unmatched)});
      EXPECT_EQ(unmatched, 0) << "shape " << static_cast<int>(shape);
      EXPECT_LT(worst, 1e-8 * scale) << "shape " << static_cast<int>(shape);
    }
  }
  // MUSCL with limiter 7 (implicit, quadrilaterals): the monitor's residuals fall by 6 orders.
  const ormela_test::BuiltMesh quads = bump_channel(MeshShape::quadrilateral, size[0], size[1]);
  set_up({{5, "2 0 0"}, {18, "1.0 0.5916079783099616 0.0 0.0 1.0"}, {30, "2 2 2 7 1"}, {39, "0 1 1.0"},
          {36, "10 " + std::to_string(cfl) + " 0.001 20 1.0e-6"}, {48, "1.0e9 20000 36000.0"}},
         quads, 2);
  double u0[5];
  conserved(2, settings.freestream.rres, {0.5916079783099616, 0.0, 0.0}, settings.freestream.pres, u0);
  set_state([&](const ormela_test::MeshCell&, double* x) { std::copy(u0, u0 + 4, x); });
  const int steps = march();
  results_row("Bump, MUSCL with limiter 7, implicit: residuals down six orders", {"shape", "cells", "steps"},
              {ormela_test::shape_name(MeshShape::quadrilateral), std::to_string(imaxe), std::to_string(steps)});
  EXPECT_LT(steps, 20000);
}

// Long runs only: the bump channel by the matrix-free relaxation (profile 91) on quadrilaterals
// and hexahedra: the explicit steady state to 1e-8 in at most 1/5 of its residual evaluations,
// and the state of the block relaxation (relax 1) to 1e-8.
TEST(Validation, MatrixFreeBumpReachesTheExplicitSteadyState) {
  if (!long_runs()) GTEST_SKIP() << "long run (set ORMELA_LONG_VALIDATION)";
  ormela_test::TempDir dir(true);
  const std::vector<int> size = numbers_from("ORMELA_LONG_BUMP_CELLS", {48, 16});
  const double cfl = numbers_from("ORMELA_LONG_BUMP_CFL", {1000})[0];
  const char* limit = std::getenv("ORMELA_LONG_BUMP_RESLIMIT");
  for (MeshShape shape : {MeshShape::quadrilateral, MeshShape::hexahedron}) {
    const ormela_test::BuiltMesh built = bump_channel(shape, size[0], size[1]);
    const Lines lines = {{18, "1.0 0.5916079783099616 0.0 0.0 1.0"}, {30, "1 2 1 1 1"}, {39, "0 1 1.0"}};
    const SteadyPair r = steady_pair(built, lines, {0.5916079783099616, 0.0, 0.0}, cfl, limit ? limit : "1.0e-20", 2, 91);
    print_pair("bump, matrix-free", shape, r);
    EXPECT_LT(r.difference, 1e-8) << "shape " << static_cast<int>(shape);
    EXPECT_LE(r.steps[1], 0.2 * 2.0 * r.steps[0]) << "shape " << static_cast<int>(shape);
    int steps = 0;
    double seconds = 0;
    const std::vector<double> blocks = steady_state(built, lines, {0.5916079783099616, 0.0, 0.0}, true, cfl,
                                                    limit ? limit : "1.0e-20", 2, 0, steps, seconds);
    const double d = relative_difference(blocks, r.implicit_state);
    results_row("Bump, implicit: the matrix-free state against the block relaxation's",
                {"shape", "block relaxation steps", "s", "largest relative difference"},
                {ormela_test::shape_name(shape), std::to_string(steps), figure("%.1f", seconds), figure("%.2e", d)});
    EXPECT_LT(d, 1e-8) << "shape " << static_cast<int>(shape);
  }
}

// Long runs only: the implicit steady state of the bump channel with 1 and 4 threads, under any
// number of processes, by the block relaxation (profile 0) and the matrix-free one (profile 91),
// against the state of one process and one thread (kept in the output folder as
// "bump_implicit_<shape>_<profile>.bin" by the run on one process): the same to 1e-8. Shapes
// from ORMELA_LONG_BUMP_SHAPES (default quadrilaterals and hexahedra); run it on 1 process first.
TEST(Validation, ImplicitBumpAgreesOverProcessesAndThreads) {
  if (!long_runs()) GTEST_SKIP() << "long run (set ORMELA_LONG_VALIDATION)";
  const std::filesystem::path out = std::filesystem::absolute(std::getenv("ORMELA_LONG_VALIDATION"));
  ormela_test::TempDir dir(true);
  const std::vector<int> size = numbers_from("ORMELA_LONG_BUMP_CELLS", {48, 16});
  const double cfl = numbers_from("ORMELA_LONG_BUMP_CFL", {1000})[0];
  const char* limit = std::getenv("ORMELA_LONG_BUMP_RESLIMIT");
  for (const int shape : numbers_from("ORMELA_LONG_BUMP_SHAPES", {0, 2})) {
    const ormela_test::BuiltMesh built = bump_channel(static_cast<MeshShape>(shape), size[0], size[1]);
    const Lines lines = {{18, "1.0 0.5916079783099616 0.0 0.0 1.0"}, {30, "1 2 1 1 1"}, {39, "0 1 1.0"}};
    for (const int profile : {0, 91}) {
      const std::filesystem::path file =
          out / ("bump_implicit_" + std::to_string(shape) + "_" + std::to_string(profile) + ".bin");
      for (const int threads : {1, 4}) {
        int steps = 0;
        double seconds = 0;
        const std::vector<double> state = steady_state(built, lines, {0.5916079783099616, 0.0, 0.0}, true, cfl,
                                                       limit ? limit : "1.0e-20", threads, profile, steps, seconds);
        if (mpiinfo::isize == 1 && threads == 1 && mpiinfo::n == 0) {
          std::ofstream f(file, std::ios::binary);
          f.write(reinterpret_cast<const char*>(state.data()), static_cast<std::streamsize>(state.size() * sizeof(double)));
        }
        MPI_Barrier(MPI_COMM_WORLD);
        std::vector<double> reference(state.size(), 0.0);
        std::ifstream f(file, std::ios::binary);
        ASSERT_TRUE(f.read(reinterpret_cast<char*>(reference.data()), static_cast<std::streamsize>(reference.size() * sizeof(double))))
            << file << ": run on one process first";
        const double d = relative_difference(reference, state);
        results_row("Bump, implicit, against 1 process x 1 thread",
                    {"shape", "profile", "processes", "threads", "steps", "s", "largest relative difference"},
                    {ormela_test::shape_name(static_cast<MeshShape>(shape)), std::to_string(profile),
                     std::to_string(mpiinfo::isize), std::to_string(threads), std::to_string(steps),
                     figure("%.1f", seconds), figure("%.2e", d)});
        EXPECT_LT(d, 1e-8) << "shape " << shape << ", profile " << profile << ", " << mpiinfo::isize << " processes x "
                           << threads << " threads";
      }
    }
  }
}

// Long runs only: the Mach-3 forward-facing step (first order, Rusanov) to a steady state by both
// steady schemes: every mean-flow residual below ORMELA_LONG_STEP_RESLIMIT (default 1e-14; mean
// squares, so at 1e-8 the root-mean-square residual has fallen by 1e-4 only),
// densities agreeing to 1e-6.
TEST(Validation, ImplicitForwardStepReachesTheExplicitSteadyState) {
  if (!long_runs()) GTEST_SKIP() << "long run (set ORMELA_LONG_VALIDATION)";
  ormela_test::TempDir dir(true);
  const int n = numbers_from("ORMELA_LONG_STEP_CELLS", {20})[0];
  const double cfl = numbers_from("ORMELA_LONG_STEP_CFL", {1000})[0];
  const Lines lines = {{5, "3 0 0"}, {8, "2 1"}, {18, "1.4 3.0 0.0 0.0 1.0"}, {30, "1 2 1 1 1"}};
  const char* limit = std::getenv("ORMELA_LONG_STEP_RESLIMIT");
  const std::filesystem::path out = std::filesystem::absolute(std::getenv("ORMELA_LONG_VALIDATION"));
  const SteadyPair r = steady_pair(forward_step(n), lines, {3.0, 0.0, 0.0}, cfl, limit ? limit : "1.0e-14", 2, 0,
                                   (out / "forward_step_residual").string());
  print_pair("forward step", MeshShape::hexahedron, r);
  EXPECT_LT(r.density_difference, 1e-6);
}

}  // namespace
