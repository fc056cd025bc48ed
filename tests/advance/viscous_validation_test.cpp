// Viscous flows against exact and established solutions, through the program's set-up and time
// loop: Stokes' first problem (gas set moving over a no-slip wall, a passive scalar diffusing to
// its wall value) in a 2-D strip and a 3-D box, every gradient method and reconstruction, the
// wall cells against the erf profile and, in the long runs, the error at the wall as the
// spacing is halved; the Taylor-Green vortex's initial dissipation; the laminar flat plate (long
// runs) against Blasius's skin friction and drag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

#include "solver/residual.hpp"
#include "support/vortex_exact.hpp"
#include "validation_fixture.hpp"

namespace {

using namespace validation;


// Node heights of a layer over a wall at y = 0: n cells, the first h1 high, each r times the
// one below it. layer(h1 / (1 + sqrt r), sqrt r, 2 n) splits every cell of layer(h1, r, n) in
// two.
std::vector<double> layer(double h1, double r, int n) {
  std::vector<double> y{0.0};
  double h = h1;
  for (int j = 0; j < n; ++j) y.push_back(y.back() + h), h *= r;
  return y;
}

// A strip of quadrilaterals (2-D) or a box of hexahedra (3-D) over the heights y: three cells
// along the wall, periodic in x (and z), a no-slip wall at y = 0 and a symmetry plane on top.
BuiltMesh wall_strip(int dims, const std::vector<double>& y) {
  MeshSpec s;
  s.shape = dims == 2 ? MeshShape::quadrilateral : MeshShape::hexahedron;
  const int n = static_cast<int>(y.size()) - 1;
  s.nx = s.nz = 3;
  s.ny = n;
  s.length = {3e-3, static_cast<double>(n), 3e-3};
  s.zone_types = {3, 3, 3, 7, 3, 3};
  s.periodic = {true, false, true};
  BuiltMesh m = ormela_test::build_mesh(s);
  for (auto& p : m.nodes) p[1] = y[static_cast<std::size_t>(std::lround(p[1]))];
  m.volume = 9e-6 * y.back() / (dims == 2 ? 3e-3 : 1.0);
  return m;
}

// Stokes' first problem: gas of density 1 and sound speed 1 moving at U along a wall at rest
// from t = 0, nu = 3e-5; at t = 0.2 the exact velocity is U erf(y / L), L = 2 sqrt(nu t), for an
// incompressible gas of constant viscosity. At U = 0.3 (Mach 0.3) the heat the shear dissipates
// at the adiabatic wall raises the viscosity there, and the gas's velocity departs from that
// profile by up to 0.45 % of U; at U = 0.03 by a hundredth of that.
constexpr double kU = 0.3, kNu = 3e-5, kStokesEnd = 0.2;

// The exact mean velocity over the heights a .. b, over U.
double erf_mean(double a, double b) {
  const double L = 2.0 * std::sqrt(kNu * kStokesEnd);
  auto F = [L](double s) { return s * std::erf(s / L) + L / std::sqrt(std::numbers::pi) * std::exp(-s * s / (L * L)); };
  return (F(b) - F(a)) / (b - a);
}

// Reconstructions of the convective face values (HLLC).
struct Reconstruction {
  const char* name;
  int spatiladiscret, spatialorder, limiter;
  // The "ORMELA.DAT" line: spatiladiscret iriemann spatialorder limiter poly.
  std::string line() const {
    return std::to_string(spatiladiscret) + " 1 " + std::to_string(spatialorder) + " " + std::to_string(limiter) + " 1";
  }
  // Selects it in the stage residual of a run set up with any of them.
  void select() const {
    advance::ResidualContext& c = advance::residual_context();
    c.iweno = spatiladiscret == 2 ? -1 : 0;
    c.firstorder = spatialorder == 1 ? 1 : 0;
    settings.spatial.limiter = limiter;
  }
};
const Reconstruction kReconstructions[] = {
    {"first order", 1, 1, 1}, {"linear", 1, 2, 1}, {"MUSCL 1", 2, 2, 1}, {"MUSCL 5", 2, 2, 5}, {"MUSCL 7", 2, 2, 7}};

struct StokesResult {
  std::array<double, 6> ratio{};   // mean velocity of the first six rows over the exact one
  std::array<double, 6> scalar{};  // the same of the passive scalar
  double error = 0.0;              // largest |u - exact| / U below `extent`
};

StokesResult stokes(int dims, const std::vector<double>& y, int greengo, const Reconstruction& r, double extent,
                    double U = kU) {
  std::ostringstream free_stream, gas;
  free_stream.precision(17);
  gas.precision(17);
  free_stream << "1.0 " << U << " 0.0 0.0 " << 1.0 / 1.4;
  gas << "1.4 0.72 " << U / kNu << " 1.0";  // nu = U / Re
  const Lines lines = {{5, std::to_string(dims) + " 0 0"},
                       {8, "1 101"},
                       {11, "0 0 1"},
                       {18, free_stream.str()},
                       {24, gas.str()},
                       {30, r.line()},
                       {36, "3 2.0 0.001 20 1.0e-6"},
                       {39, "1 0 1.0"},
                       {42, std::to_string(greengo) + " 0"},
                       {48, "0.2 1000000 3600.0"}};
  // One thread: on a few hundred cells the barriers of a second one cost more than it gives.
  set_up(lines, wall_strip(dims, y), 1);
  set_state([dims, U](const ormela_test::MeshCell&, double* u) { conserved(dims, 1.0, {U, 0, 0}, 1.0 / 1.4, u); });
  // A passive scalar of 1 diffuses with the same diffusivity towards its wall value 0.
  for (int i = 0; i < xmpielrank; ++i) u_ct.val(i, 0, 0) = u_c.val(i, 0, 0);
  march();
  EXPECT_DOUBLE_EQ(t, kStokesEnd);
  const std::vector<double> u = gather([](int i) { return u_c.val(i, 0, 1) / u_c.val(i, 0, 0); });
  const std::vector<double> phi = gather([](int i) { return u_ct.val(i, 0, 0) / u_c.val(i, 0, 0); });
  StokesResult out;
  std::array<int, 6> count{};
  for (std::size_t g = 0; g < u.size(); ++g) {
    const double yc = vertex_centre(mesh().cells[g])[1];
    std::size_t j = 0;
    while (y[j + 1] < yc) ++j;
    const double exact = U * erf_mean(y[j], y[j + 1]);
    if (j < 6) out.ratio[j] += u[g] / exact, out.scalar[j] += phi[g] * U / exact, ++count[j];
    if (yc < extent) out.error = std::max(out.error, std::abs(u[g] - exact) / U);
  }
  for (int j = 0; j < 6; ++j) out.ratio[j] /= count[j], out.scalar[j] /= count[j];
  return out;
}

std::string stokes_name(int dims, bool stretched, int greengo, const Reconstruction& r) {
  return std::to_string(dims) + "-D, " + (stretched ? "stretched" : "uniform") + " spacing, greengo " +
         std::to_string(greengo) + ", " + r.name;
}

// Wall spacings: the flat plate's (first height 4e-4, ratio 1.14) and a uniform one of 4e-4.
std::vector<double> stokes_layer(bool stretched, int refinement) {
  const double split = std::pow(2.0, refinement);
  if (!stretched) return layer(4e-4 / split, 1.0, 24 * static_cast<int>(split));
  const double r = std::pow(1.14, 1.0 / split);
  // h1 such that every coarse cell holds `split` cells of ratio r.
  const double h1 = 4e-4 * (r - 1.0) / (std::pow(r, split) - 1.0);
  return layer(h1, r, 16 * static_cast<int>(split));
}

// ---------------------------------------------------------------------------------------------
// Each of the first six wall cells within 3 % of the exact velocity (and passive scalar) at
// t = 0.2, every gradient method: on the flat plate's spacing in 2-D with every reconstruction,
// on a uniform spacing in 2-D and on the flat plate's in 3-D with the reconstructions taken in
// turn (the long runs take every combination). The sanitizer build runs two cases.

TEST(ViscousValidation, StokesFirstProblemWallCellsFollowTheExactProfile) {
  ormela_test::TempDir dir(true);
  struct Case {
    int dims;
    bool stretched;
    int greengo;
    const Reconstruction* r;
  };
  std::vector<Case> cases;
  for (int greengo = 0; greengo <= 2; ++greengo) {
    for (const Reconstruction& r : kReconstructions) cases.push_back({2, true, greengo, &r});
    cases.push_back({2, false, greengo, &kReconstructions[(greengo + 3) % 5]});
    cases.push_back({3, true, greengo, &kReconstructions[(2 * greengo) % 5]});
  }
  if (!kFull) cases = {{2, true, 1, &kReconstructions[4]}, {2, true, 0, &kReconstructions[0]}};
  for (const Case& c : cases) {
    const std::vector<double> y = stokes_layer(c.stretched, 0);
    const StokesResult res = stokes(c.dims, y, c.greengo, *c.r, y[6]);
    for (int j = 0; j < 6; ++j) {
      EXPECT_NEAR(res.ratio[j], 1.0, 0.03) << stokes_name(c.dims, c.stretched, c.greengo, *c.r) << ", wall cell " << j + 1;
      EXPECT_NEAR(res.scalar[j], 1.0, 0.03) << stokes_name(c.dims, c.stretched, c.greengo, *c.r) << ", wall cell "
                                            << j + 1 << ", passive scalar";
    }
  }
}

// Long runs: every combination, the wall cells at U = 0.3 and, at U = 0.03 (the gas's own
// departure from the erf profile a hundredth of the error measured), the wall spacing halved
// twice (every cell split in two, the stretching ratio its square root): the largest error
// below the sixth coarse cell falls at second order with the Green-Gauss gradients. The
// least-squares gradients of the mean flow (greengo 0 and 2) are fitted over central stencils
// that are not mirror images across the cell (the cell, its face neighbours and one more: one
// row below, two above), whose slope is only first-order accurate where the profile curves:
// their error stays below 0.25 % of U at every spacing and falls at first order at best.
TEST(ViscousValidation, StokesFirstProblemErrorFallsAtTheGradientsOrder) {
  if (!long_runs()) GTEST_SKIP() << "long run (ORMELA_LONG_VALIDATION)";
  ormela_test::TempDir dir(true);
  for (int dims : {2, 3})
    for (bool stretched : {true, false})
      for (int greengo = 0; greengo <= 2; ++greengo)
        for (const Reconstruction& r : kReconstructions) {
          const double extent = stokes_layer(stretched, 0)[6];
          const StokesResult fast = stokes(dims, stokes_layer(stretched, 0), greengo, r, extent);
          std::vector<double> errors;
          StokesResult slow;
          for (int level = 0; level < 3; ++level) {
            const StokesResult res = stokes(dims, stokes_layer(stretched, level), greengo, r, extent, 0.03);
            if (level == 0) slow = res;
            errors.push_back(res.error);
          }
          const std::vector<double> rate = orders(errors);
          results_row("Stokes' first problem: wall cells against the erf profile, and the error as the wall spacing is "
                      "halved twice",
                      {"case", "wall cells 1-6 / erf, U = 0.3", "passive scalar", "wall cells 1-6 / erf, U = 0.03",
                       "largest error, U = 0.03", "orders"},
                      {stokes_name(dims, stretched, greengo, r), joined("%.4f", fast.ratio), joined("%.4f", fast.scalar),
                       joined("%.4f", slow.ratio), joined("%.3e", errors), joined("%.2f", rate)});
          if (greengo == 1) {
            for (double v : rate) EXPECT_GE(v, 1.8) << stokes_name(dims, stretched, greengo, r);
          } else {
            for (double e : errors) EXPECT_LT(e, 2.5e-3) << stokes_name(dims, stretched, greengo, r);
          }
        }
}

// ---------------------------------------------------------------------------------------------
// The Taylor-Green vortex u = U (sin x cos y cos z, -cos x sin y cos z, 0) in the periodic box
// (2 pi)^3 at Mach 0.01: the rate at which the viscous fluxes take kinetic energy from the
// initial cell averages, the sum over the cells of u . (the viscous momentum residual), is
// within 1 % of mu times the enstrophy, 6 pi^3 U^2, on 32^3 hexahedra, for every gradient method
// and reconstruction (the error falls at second order: 3.3 % on 16^3 whatever the gradient
// method and reconstruction). The sanitizer build: 16^3, within 4 %.

TEST(ViscousValidation, TaylorGreenInitialDissipationIsMuTimesTheEnstrophy) {
  ormela_test::TempDir dir(true);
  const double pi = std::numbers::pi, U = 0.1;
  const int n = kFull ? 32 : 16;
  MeshSpec box;
  box.shape = MeshShape::hexahedron;
  box.nx = box.ny = box.nz = n;
  box.length = {2 * pi, 2 * pi, 2 * pi};
  box.periodic = {true, true, true};
  for (int greengo = 0; greengo <= 2; ++greengo) {
    const Lines lines = {{5, "3 0 0"},          {8, "1 101"},  {18, "1.0 0.1 0.0 0.0 71.4285714285714"},
                         {24, "1.4 0.72 1600.0 1.0"}, {30, kReconstructions[0].line()}, {39, "1 0 1.0"},
                         {42, std::to_string(greengo) + " 0"}};
    set_up(lines, box, 2);
    set_state([U](const ormela_test::MeshCell& c, double* u) {
      double w[2];
      for (int v = 0; v < 2; ++v)
        w[v] = ormela_test::cell_mean(c, mesh().nodes, 3, [v, U](double x, double y, double z) {
          return v == 0 ? U * std::sin(x) * std::cos(y) * std::cos(z) : -U * std::cos(x) * std::sin(y) * std::cos(z);
        });
      conserved(3, 1.0, {w[0], w[1], 0.0}, 71.4285714285714, u);
    });
    advance::ResidualContext& c = advance::residual_context();
    const double mu = c.flux.visc;
    auto momentum_residual = [&c](double visc) {
      c.flux.visc = visc;
#pragma omp parallel num_threads(static_cast<int>(workspaces.size()))
      advance::stage_residual(mpiinfo::n, advance::Stage{declaration::t, declaration::it, advance::VortexStep::none});
      std::vector<double> r(static_cast<std::size_t>(xmpielrank) * 3);
      for (int i = 0; i < xmpielrank; ++i)
        for (int d = 0; d < 3; ++d) r[static_cast<std::size_t>(i) * 3 + d] = rhs.val(i, 1 + d);
      return r;
    };
    for (const Reconstruction& r : kReconstructions) {
      r.select();
      const std::vector<double> with = momentum_residual(mu), without = momentum_residual(0.0);
      c.flux.visc = mu;
      // The residual is the net flux out of the cell, the viscous part with a minus sign.
      double rate = 0.0;
      for (int i = 0; i < xmpielrank; ++i)
        for (int d = 0; d < 3; ++d) {
          const std::size_t k = static_cast<std::size_t>(i) * 3 + d;
          rate -= u_c.val(i, 0, 1 + d) / u_c.val(i, 0, 0) * (with[k] - without[k]);
        }
      MPI_Allreduce(MPI_IN_PLACE, &rate, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
      EXPECT_NEAR(rate / (-mu * 6.0 * pi * pi * pi * U * U), 1.0, kFull ? 0.01 : 0.04)
          << "greengo " << greengo << ", " << r.name;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Long runs: the laminar flat plate, Mach 0.3, Re_L = 1e5 on a plate of unit length with a
// symmetry plane ahead of it, MUSCL, 200,000 steps of the local-time-step scheme (the skin
// friction steady to four digits from 160,000), on 100 x 48 quadrilaterals (the wall layer 4e-4
// high, growing by 1.14; the cells along the plate from 0.002 at the leading edge, growing by
// 1.038), the gradient method of ORMELA_LONG_PLATE_GREENGO (default 0). The skin friction from
// the wall cells (mu u / y at their centres) within 5 % of Blasius's 0.664 / sqrt(Re_x) at
// x = 0.2, 0.5 and 0.9, the drag (the wall faces' viscous fluxes) within 2 % of the plate's drag
// with its leading-edge correction, 1.328 / sqrt(Re_L) + 2.326 / Re_L (Imai's second
// approximation: the boundary-layer theory's 1.328 / sqrt(Re_L) leaves out the leading edge, which
// adds 0.55 % at Re_L = 1e5). Writes the skin friction along the plate to
// "flat_plate_cf_greengo<g>.txt" in the long-run folder.

// Node positions: n cells from `from`, the first `first` long, each `ratio` times the one before
// (ratio < 0 walks backwards from `from`).
std::vector<double> graded(double from, double first, double ratio, int n) {
  std::vector<double> x{from};
  double h = first;
  for (int k = 0; k < n; ++k) x.push_back(x.back() + (ratio < 0 ? -h : h)), h *= std::abs(ratio);
  return x;
}

// The plate of unit length from x = 0 with a symmetry plane ahead of it, over the heights y:
// the cells along the plate from 0.002 at the leading edge, growing by 1.038, ahead of it 20
// cells growing away from it; inflow on the left, outflow on the right, the boundary on top of
// the zone type `top` (9 far field, 5 outflow).
BuiltMesh flat_plate(const std::vector<double>& y, int top) {
  std::vector<double> x = graded(0.0, 0.002, -1.1667038235545988, 20);
  std::reverse(x.begin(), x.end());
  const std::vector<double> plate = graded(0.0, 0.002, 1.038231505676011, 80);
  x.insert(x.end(), plate.begin() + 1, plate.end());
  MeshSpec s;
  s.shape = MeshShape::quadrilateral;
  s.nx = static_cast<int>(x.size()) - 1;
  s.ny = static_cast<int>(y.size()) - 1;
  s.length = {static_cast<double>(s.nx), static_cast<double>(s.ny), 1.0};
  s.zone_types = {4, 5, 3, top, 3, 3};  // inflow, outflow, wall, top
  BuiltMesh m = ormela_test::build_mesh(s);
  for (auto& p : m.nodes) {
    p[0] = x[static_cast<std::size_t>(std::lround(p[0]))];
    p[1] = y[static_cast<std::size_t>(std::lround(p[1]))];
  }
  // The bottom ahead of the plate: a symmetry plane.
  for (auto& b : m.boundary)
    if (b.side == ormela_test::y_min && m.nodes[static_cast<std::size_t>(b.nodes[0])][0] + m.nodes[static_cast<std::size_t>(b.nodes[1])][0] < 0.0)
      b.bc_code = 3, b.zone_type = 7;
  m.volume = (x.back() - x.front()) * y.back();
  return m;
}

// The wall cells of a flat-plate mesh in order along x, and the skin friction along the plate:
// from the wall cells' velocities (mu u / y at their centres) and from the wall faces' shear
// fluxes.
class PlateWall {
 public:
  // first_height: the height of the first row of cells.
  PlateWall(const BuiltMesh& built, double first_height) {
    for (const auto& b : built.boundary) {
      if (b.bc_code != 4) continue;
      const auto& p0 = built.nodes[static_cast<std::size_t>(b.nodes[0])];
      const auto& p1 = built.nodes[static_cast<std::size_t>(b.nodes[1])];
      for (std::size_t g = 0; g < built.cells.size(); ++g) {
        const auto c = vertex_centre(built.cells[g]);
        if (c[1] < first_height && std::abs(c[0] - 0.5 * (p0[0] + p1[0])) < 1e-12)
          cells_.push_back({c[0], c[1], static_cast<int>(g)});
      }
    }
    std::sort(cells_.begin(), cells_.end(), [](const Cell& a, const Cell& b) { return a.x < b.x; });
  }
  std::size_t size() const { return cells_.size(); }
  double x(std::size_t w) const { return cells_[w].x; }
  // Skin friction of the wall cells from their velocities, mu the free stream's viscosity, q
  // the dynamic pressure (every process).
  std::vector<double> cell_cf(double mu, double q) const {
    const std::vector<double> u = gather([](int i) { return u_c.val(i, 0, 1) / u_c.val(i, 0, 0); });
    std::vector<double> cf;
    for (const Cell& w : cells_) cf.push_back(mu * u[static_cast<std::size_t>(w.global)] / w.y / q);
    return cf;
  }
  // The wall shear stress of every wall cell and the drag (per unit span) from the face rows of
  // the last residual evaluation, which hold the viscous fluxes (every process).
  std::vector<double> shear(double& drag) const {
    std::vector<double> tau(cells_.size(), 0.0);
    drag = 0.0;
    for (int k = face_list.first_physical(); k < face_list.first_remote(); ++k) {
      if (face_list.bc_code[k] != declaration::BoundaryKind::wall) continue;
      const int i = face_list.cell[k];
      drag -= face_list.row(k)[1];  // the flux leaving the cell: minus the force on the plate
      for (std::size_t w = 0; w < cells_.size(); ++w)
        if (cells_[w].global == ielem[i].global_id) tau[w] = -face_list.row(k)[1] / ielem[i].face_area[face_list.face[k]];
    }
    MPI_Allreduce(MPI_IN_PLACE, &drag, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, tau.data(), static_cast<int>(tau.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    return tau;
  }
  // A value along the wall cells (cf) at x, linear between their centres.
  double at(const std::vector<double>& cf, double x) const {
    std::size_t k = 1;
    while (k + 1 < cells_.size() && cells_[k].x < x) ++k;
    const double s = (x - cells_[k - 1].x) / (cells_[k].x - cells_[k - 1].x);
    return cf[k - 1] + s * (cf[k] - cf[k - 1]);
  }
  // Writes "# header" and one line per wall cell: x, then the value of every column there.
  void write(const std::string& name, const std::string& header, const std::vector<std::vector<double>>& columns) const {
    const std::filesystem::path folder = std::getenv("ORMELA_LONG_VALIDATION");
    if (mpiinfo::n != 0 || !std::filesystem::is_directory(folder)) return;
    std::ofstream out(folder / name);
    out << "# " << header << "\n";
    for (std::size_t w = 0; w < cells_.size(); ++w) {
      out << cells_[w].x;
      for (const auto& c : columns) out << " " << c[w];
      out << "\n";
    }
  }

 private:
  struct Cell {
    double x, y;  // centre, and its height over the wall
    int global;   // cell index of the mesh as built
  };
  std::vector<Cell> cells_;
};

// One residual evaluation of the current state (every thread of the workspaces' team), after
// which the face rows hold its viscous fluxes.
void evaluate_residual() {
#pragma omp parallel num_threads(static_cast<int>(workspaces.size()))
  advance::stage_residual(mpiinfo::n, advance::Stage{declaration::t, declaration::it, advance::VortexStep::none});
}

TEST(ViscousValidation, LaminarFlatPlateMatchesBlasius) {
  if (!long_runs()) GTEST_SKIP() << "long run (ORMELA_LONG_VALIDATION)";
  ormela_test::TempDir dir(true);
  const double re = 1e5, mu = kU / re;
  const int greengo = std::getenv("ORMELA_LONG_PLATE_GREENGO") ? std::atoi(std::getenv("ORMELA_LONG_PLATE_GREENGO")) : 0;
  const Lines lines = {{5, "2 0 0"},
                       {8, "1 101"},
                       {18, "1.0 0.3 0.0 0.0 0.714285714285714"},
                       {24, "1.4 0.72 100000.0 1.0"},
                       {30, "2 1 2 1 1"},
                       {36, "5 1.0 0.001 20 1.0e-9"},
                       {42, std::to_string(greengo) + " 0"},
                       {48, "1.0e9 200000 7200.0"}};
  const std::vector<double> y = layer(4e-4, 1.14, 48);
  const BuiltMesh built = flat_plate(y, 9);
  set_up(lines, built, 2);
  set_state([](const ormela_test::MeshCell&, double* u) { conserved(2, 1.0, {kU, 0, 0}, 1.0 / 1.4, u); });
  const PlateWall wall(built, y[1]);
  const double q = 0.5 * kU * kU;
  auto blasius = [re](double x) { return 0.664 / std::sqrt(re * x); };
  const int steps = march([&] {
    if (it % 20000 != 0) return;
    const std::vector<double> cf = wall.cell_cf(mu, q);
    results_row("Laminar flat plate, greengo " + std::to_string(greengo) + ": Cf from the wall cells / Blasius during the run",
                {"step", "x = 0.2", "x = 0.5", "x = 0.9"},
                {std::to_string(it), figure("%.4f", wall.at(cf, 0.2) / blasius(0.2)),
                 figure("%.4f", wall.at(cf, 0.5) / blasius(0.5)), figure("%.4f", wall.at(cf, 0.9) / blasius(0.9))});
  });
  // The wall shear of the final state: one more residual evaluation.
  evaluate_residual();
  double drag = 0.0;
  const std::vector<double> shear = wall.shear(drag);
  const std::vector<double> cf = wall.cell_cf(mu, q);
  const double cd = drag / q, cd_blasius = 1.328 / std::sqrt(re), cd_plate = cd_blasius + 2.326 / re;
  std::vector<double> from_cells, from_flux;
  for (double x : {0.2, 0.5, 0.9})
    from_cells.push_back(wall.at(cf, x) / blasius(x)), from_flux.push_back(wall.at(shear, x) / q / blasius(x));
  results_row("Laminar flat plate against Blasius",
              {"greengo", "steps", "Cf / Blasius at x = 0.2 0.5 0.9, wall cells", "wall shear flux", "drag",
               "Blasius drag", "ratio", "drag with the leading edge", "ratio"},
              {std::to_string(greengo), std::to_string(steps), joined("%.4f", from_cells), joined("%.4f", from_flux),
               figure("%.6f", cd), figure("%.6f", cd_blasius), figure("%.4f", cd / cd_blasius),
               figure("%.6f", cd_plate), figure("%.4f", cd / cd_plate)});
  std::vector<double> shear_cf(wall.size()), reference(wall.size());
  for (std::size_t w = 0; w < wall.size(); ++w) shear_cf[w] = shear[w] / q, reference[w] = blasius(wall.x(w));
  wall.write("flat_plate_cf_greengo" + std::to_string(greengo) + ".txt",
             "x Cf(wall cells) Cf(wall shear flux) Cf(Blasius)", {cf, shear_cf, reference});
  for (double x : {0.2, 0.5, 0.9}) EXPECT_NEAR(wall.at(cf, x) / blasius(x), 1.0, 0.05) << "x = " << x;
  EXPECT_NEAR(cd / cd_plate, 1.0, 0.02);
}

// ---------------------------------------------------------------------------------------------
// Long runs: the turbulent flat plate, Spalart-Allmaras, Mach 0.2, Re = 5e6 per unit length
// (the plate of unit length, Re_L = 5e6), the free stream's eddy-viscosity variable three times
// its kinematic viscosity, adiabatic no-slip wall, the implicit steady scheme (MUSCL, HLLC,
// limiter 7). The plate's mesh in x over a wall layer 5e-6 high growing by 1.18 to 1.1 in 64
// rows (the first cell's centre at y+ of about 0.5 at x = 0.97); inflow on the left, outflow on
// the right, far field on top. (With an outflow on top instead, a disturbance grows from the
// leading edge after some 2,500 steps at CFL 10 or 5,000 at CFL 5 and the state turns
// non-physical.) The CFL number grows linearly from 1 to ORMELA_LONG_SA_CFL (default 10) over
// the first 200 steps; the run stops after ORMELA_LONG_SA_STEPS steps (default 40000), at the
// residual limit 1e-10 or at ORMELA_LONG_SA_SECONDS of wall time (default 3600). The skin
// friction at x = 0.97 (the wall faces' shear flux) within 5 % of the established 0.00271.
// Prints the skin friction at x = 0.5 and 0.97 and the density and turbulence residuals every
// 100 steps; writes the skin friction along the plate to "flat_plate_cf_sa.txt" in the long-run
// folder, with the 1/7-power-law correlation 0.0592 Re_x^(-1/5).
TEST(ViscousValidation, TurbulentFlatPlateMatchesTheEstablishedSkinFriction) {
  if (!long_runs()) GTEST_SKIP() << "long run (ORMELA_LONG_VALIDATION)";
  ormela_test::TempDir dir(true);
  const double U = 0.2, re = 5e6, mu = U / re, q = 0.5 * U * U;
  const double cfl = numbers_from("ORMELA_LONG_SA_CFL", {10})[0];
  const int steps_max = numbers_from("ORMELA_LONG_SA_STEPS", {40000})[0];
  const int seconds = numbers_from("ORMELA_LONG_SA_SECONDS", {3600})[0];
  const Lines lines = {{5, "2 0 0"},
                       {8, "1 101"},
                       {11, "1 0 0"},
                       {18, "1.0 0.2 0.0 0.0 0.714285714285714"},
                       {24, "1.4 0.72 5000000.0 1.0"},
                       {30, "2 1 2 7 1"},
                       {36, "10 1.0 0.001 20 1.0e-10"},
                       {42, "0 0"},
                       {48, "1.0e9 " + std::to_string(steps_max) + " " + std::to_string(seconds)}};
  const std::vector<double> y = layer(5e-6, 1.18, 64);
  const BuiltMesh built = flat_plate(y, 9);
  set_up(lines, built, 2);
  set_state([U](const ormela_test::MeshCell&, double* u) { conserved(2, 1.0, {U, 0, 0}, 1.0 / 1.4, u); });
  for (int i = 0; i < xmpielrank; ++i) u_ct.val(i, 0, 0) = settings.freestream.visc * settings.turb.turbinit;
  const PlateWall wall(built, y[1]);
  auto residual = [](auto& r) {
    double s = 0.0;
    for (int i = 0; i < xmpielrank; ++i) s += r.val(i, 0) * r.val(i, 0);
    MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    return std::sqrt(s);
  };
  const int steps = march([&] {
    settings.time.cfl = std::min(cfl, 1.0 + (cfl - 1.0) * it / 200.0);
    if (it % 100 != 0) return;
    // The face rows hold the viscous fluxes of the step's residual evaluation.
    double drag = 0.0;
    const std::vector<double> tau = wall.shear(drag);
    const double rho = residual(rhs), turb = residual(rhst);
    results_row("Turbulent flat plate during the run (Cf from the wall shear flux)",
                {"step", "Cf at x = 0.5", "Cf at x = 0.97", "drag", "residual of the density", "of the turbulence"},
                {std::to_string(it), figure("%.6f", wall.at(tau, 0.5) / q), figure("%.6f", wall.at(tau, 0.97) / q),
                 figure("%.6f", drag / q), figure("%.3e", rho), figure("%.3e", turb)});
  });
  evaluate_residual();
  double drag = 0.0;
  const std::vector<double> tau = wall.shear(drag);
  const std::vector<double> cf = wall.cell_cf(mu, q);
  std::vector<double> shear_cf(wall.size()), reference(wall.size());
  for (std::size_t w = 0; w < wall.size(); ++w)
    shear_cf[w] = tau[w] / q, reference[w] = 0.0592 * std::pow(re * wall.x(w), -0.2);
  const double cf97 = wall.at(shear_cf, 0.97);
  results_row("Turbulent flat plate: Cf at x = 0.97 against the established 0.00271",
              {"steps", "Cf, wall shear flux", "ratio", "Cf, wall cells", "1/7-power law", "drag"},
              {std::to_string(steps), figure("%.6f", cf97), figure("%.4f", cf97 / 0.00271),
               figure("%.6f", wall.at(cf, 0.97)), figure("%.6f", 0.0592 * std::pow(re * 0.97, -0.2)),
               figure("%.6f", drag / q)});
  wall.write("flat_plate_cf_sa.txt", "x Cf(wall cells) Cf(wall shear flux) Cf(0.0592 Re_x^-0.2)", {cf, shear_cf, reference});
  EXPECT_NEAR(cf97 / 0.00271, 1.0, 0.05);
}

}  // namespace
