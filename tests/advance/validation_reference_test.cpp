// The references of the validation runs checked against mathematics: the exact Riemann solver
// against published star states and the conservation laws its sampled solution must obey, the
// isentropic vortex against the solver's own initial profile and its period, and the cell means
// exact for quadratics on every shape.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "driver/declaration.hpp"
#include "physics/initial_profile.hpp"
#include "support/meshbuilder.hpp"
#include "support/riemann_exact.hpp"
#include "support/vortex_exact.hpp"

namespace {

using ormela_test::Primitive;
using ormela_test::RiemannExact;

struct StarCase {
  const char* name;
  Primitive left, right;
  double p_star, u_star, rho_left, rho_right;  // published to 5-6 figures
};
const StarCase kStars[] = {
    {"Sod", {1.0, 0.0, 1.0}, {0.125, 0.0, 0.1}, 0.30313, 0.92745, 0.42632, 0.26557},
    {"two rarefactions", {1.0, -2.0, 0.4}, {1.0, 2.0, 0.4}, 0.00189, 0.0, 0.02185, 0.02185},
    {"strong left blast", {1.0, 0.0, 1000.0}, {1.0, 0.0, 0.01}, 460.894, 19.5975, 0.57506, 5.99924},
    {"strong right blast", {1.0, 0.0, 0.01}, {1.0, 0.0, 100.0}, 46.0950, -6.19633, 5.99242, 0.57511},
    {"two shocks", {5.99924, 19.5975, 460.894}, {5.99242, -6.19633, 46.0950}, 1691.64, 8.68975, 14.2823, 31.0426},
};

TEST(ExactRiemann, StarStatesOfPublishedProblems) {
  for (const StarCase& c : kStars) {
    const RiemannExact r(c.left, c.right, 1.4);
    EXPECT_NEAR(r.p_star(), c.p_star, 5e-5 * std::max(1.0, c.p_star) + 5e-6) << c.name;
    EXPECT_NEAR(r.u_star(), c.u_star, 5e-5 * std::max(1.0, std::abs(c.u_star))) << c.name;
    EXPECT_NEAR(r.rho_star_left(), c.rho_left, 5e-5 * c.rho_left + 5e-6) << c.name;
    EXPECT_NEAR(r.rho_star_right(), c.rho_right, 5e-5 * c.rho_right + 5e-6) << c.name;
  }
}

// Mass, momentum and energy over a domain the waves have not left change only by the fluxes
// through its ends: every wave of the sampled solution moves at its Rankine-Hugoniot or fan
// speed.
TEST(ExactRiemann, SampledSolutionConservesMassMomentumAndEnergy) {
  const double g = 1.4;
  for (const StarCase& c : kStars) {
    const RiemannExact r(c.left, c.right, g);
    const double t = 0.1, half = 5.0, x0 = 0.0;
    const int n = 1000000;
    const double h = 2 * half / n;
    std::array<double, 3> largest{};
    auto totals = [&](auto&& state) {
      std::array<double, 3> s{};
      for (int k = 0; k < n; ++k) {
        const Primitive w = state(-half + (k + 0.5) * h);
        const double q[3] = {w.rho, w.rho * w.u, w.p / (g - 1) + 0.5 * w.rho * w.u * w.u};
        for (int v = 0; v < 3; ++v) s[v] += q[v] * h, largest[v] = std::max(largest[v], std::abs(q[v]));
      }
      return s;
    };
    const auto now = totals([&](double x) { return r.at(x, t, x0); });
    const auto start = totals([&](double x) { return x < x0 ? c.left : c.right; });
    // Fluxes through the ends (uniform states there) over the time t.
    auto flux = [&](const Primitive& w) {
      const double e = w.p / (g - 1) + 0.5 * w.rho * w.u * w.u;
      return std::array<double, 3>{w.rho * w.u, w.rho * w.u * w.u + w.p, (e + w.p) * w.u};
    };
    const auto fl = flux(c.left), fr = flux(c.right);
    // Sampling places each of the three waves to within one sample.
    for (int v = 0; v < 3; ++v)
      EXPECT_NEAR(now[v], start[v] + t * (fl[v] - fr[v]), 6 * h * largest[v]) << c.name << " conserved " << v;
  }
}

TEST(ExactRiemann, SodProfileAtItsWaves) {
  const RiemannExact r({1.0, 0.0, 1.0}, {0.125, 0.0, 0.1}, 1.4);
  const double t = 0.2, x0 = 0.5, a = std::sqrt(1.4);
  // Ahead of the rarefaction head, in the star regions, behind the shock.
  EXPECT_EQ(r.at(x0 - a * t - 1e-9, t, x0).rho, 1.0);
  EXPECT_NEAR(r.at(x0 + r.u_star() * t - 1e-6, t, x0).rho, r.rho_star_left(), 1e-12);
  EXPECT_NEAR(r.at(x0 + r.u_star() * t + 1e-6, t, x0).rho, r.rho_star_right(), 1e-12);
  EXPECT_EQ(r.at(0.99, t, x0).rho, 0.125);
  // The fan is continuous at its tail, and the mean over a cell lies between its end values.
  const double tail = x0 + t * (r.u_star() - a * std::pow(r.p_star(), 0.2 / 1.4));
  EXPECT_NEAR(r.at(tail - 1e-9, t, x0).rho, r.rho_star_left(), 1e-7);
  const double m = r.mean_density(0.3, 0.4, t, x0);
  EXPECT_LT(m, r.at(0.3, t, x0).rho);
  EXPECT_GT(m, r.at(0.4, t, x0).rho);
  EXPECT_THROW(RiemannExact({1.0, -5.0, 0.4}, {1.0, 5.0, 0.4}, 1.4), std::invalid_argument);
}

TEST(IsentropicVortex, AgreesWithTheInitialProfileAndIsPeriodic) {
  declaration::settings = declaration::Settings{};
  auto& s = declaration::settings;
  s.cases.dimensiona = s.cases.dims = 2;
  s.cases.itestcase = 3;
  s.cases.nof_variables = 4;
  s.cases.initcond = 65;
  s.freestream.gamma = 1.4;
  s.freestream.rres = s.freestream.pres = 1.0;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> x(0.0, 10.0);
  double state[8];
  for (int k = 0; k < 50; ++k) {
    const double px = x(rng), py = x(rng);
    profile::initialise_euler2d(px, py, std::span<double>(state, profile::point_state_size()));
    const auto mine = ormela_test::vortex_conserved(ormela_test::isentropic_vortex(px, py, 0.0));
    for (int v = 0; v < 4; ++v) EXPECT_NEAR(state[v], mine[v], 1e-14 * (1 + std::abs(mine[v]))) << px << " " << py;
    // Carried by the stream (1, 1): shifted by t, and back after a period.
    const auto later = ormela_test::isentropic_vortex(px + 0.7, py + 0.7, 0.7);
    EXPECT_NEAR(later.rho, ormela_test::isentropic_vortex(px, py, 0.0).rho, 1e-14);
    EXPECT_NEAR(ormela_test::isentropic_vortex(px, py, 10.0).p, ormela_test::isentropic_vortex(px, py, 0.0).p, 1e-14);
  }
  // Far from the centre the gas is the free stream; at the centre the density dips.
  EXPECT_NEAR(ormela_test::isentropic_vortex(0.0, 0.0, 0.0).rho, 1.0, 1e-9);
  EXPECT_LT(ormela_test::isentropic_vortex(5.0, 5.0, 0.0).rho, 0.6);
}

// Cell means are exact for quadratics on every shape of the mesh builder, perturbed.
TEST(CellMean, ExactForQuadraticsOnEveryShape) {
  using ormela_test::MeshShape;
  const MeshShape shapes[] = {MeshShape::quadrilateral, MeshShape::triangle, MeshShape::hexahedron,
                              MeshShape::tetrahedron,   MeshShape::prism,    MeshShape::pyramid};
  auto q = [](double x, double y, double z) { return 1 + x - 2 * y + 3 * z + x * x + 0.5 * x * y - y * z + 2 * z * z; };
  for (MeshShape shape : shapes) {
    ormela_test::MeshSpec spec;
    spec.shape = shape;
    spec.nx = spec.ny = spec.nz = 2;
    spec.perturbation = 0.2;
    const ormela_test::BuiltMesh mesh = ormela_test::build_mesh(spec);
    const int dims = mesh.dims;
    // The sum of cell means times volumes is the integral over the unit box.
    double total = 0.0;
    for (const auto& cell : mesh.cells)
      total += ormela_test::cell_mean(cell, mesh.nodes, dims, q) * ormela_test::cell_size(cell, mesh.nodes, dims);
    const double exact = dims == 2 ? 1 + 0.5 - 1 + 1.0 / 3 + 0.125 : 1 + 0.5 - 1 + 1.5 + 1.0 / 3 + 0.125 - 0.25 + 2.0 / 3;
    EXPECT_NEAR(total, exact, 1e-12) << static_cast<int>(shape);
  }
}

}  // namespace
