// Spalart-Allmaras and DDES source terms and their derivatives, against values worked out here
// from the model's formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "physics/gas.hpp"
#include "physics/source.hpp"
#include "physics_settings.hpp"

using namespace source;

namespace {

// Model constants, written out.
constexpr double cb1 = 0.1355, cb2 = 0.622, sigma = 0.666666667, kappa = 0.41, cw2 = 0.3, cw3 = 2.0,
                 cv1 = 7.1, cdes = 0.61;

// Reference result of model(). The 3-D and 2-D derivatives follow different formulas, so a test
// picks the one for its dimension; dtilde is the length that stands in for the wall distance.
struct Expected {
  double source, derivative3d, derivative2d, dtilde;
};

// The model at one cell: rho, mu (laminar, dynamic), rho nu~, gradients, wall distance, volume.
Expected model(int dims, double rho, double mu, double rnut, const VelocityGradient& g, const double* gn,
               double d, double vol, bool ddes) {
  // Summing over both index orders counts each off-diagonal pair twice. With the 2-D part of
  // make_cell's gradient the rotation entries are ±1.5, so w2 = 4.5 and wmag = 3, which is |dv/dx
  // - du/dy|.
  double s2 = 0, w2 = 0, gn2 = 0;
  for (int a = 0; a < dims; ++a) {
    gn2 += gn[a] * gn[a];
    for (int b = 0; b < dims; ++b) {
      s2 += std::pow(0.5 * (g[a][b] + g[b][a]), 2);
      w2 += std::pow(0.5 * (g[a][b] - g[b][a]), 2);
    }
  }
  const double smag = std::sqrt(2 * s2), wmag = std::sqrt(2 * w2);
  const double nut = rnut / rho;
  const double chi = rnut / mu;
  const double fv1 = std::pow(chi, 3) / (std::pow(chi, 3) + std::pow(cv1, 3));
  const double fv2 = 1 - chi / (1 + chi * fv1);
  const double mut = fv1 * rnut;
  // Without DDES the length is the plain wall distance. With it, a large r_d drives f_d to 0 and
  // keeps d, while a small one drives f_d to 1 and gives min(d, cdes * delta).
  double dt = d;
  if (ddes) {
    const double delta = dims == 3 ? std::cbrt(vol) : std::sqrt(vol);
    const double rd = ((mu + mut) / rho) / (kappa * kappa * d * d * smag + 1e-16);
    const double fd = 1 - std::tanh(std::pow(8 * rd, 3));
    dt = d - fd * std::max(d - cdes * delta, 0.0);
  }
  // fv2 can be negative, so the floor at 0.3 wmag matters. For chi = 10, rho = 1, d = 0.05 in 2-D,
  // fv2 is about -0.196 and the sum about 3 - 4.65, so S~ becomes 0.9.
  const double st = std::max(wmag + fv2 * nut / (kappa * kappa * dt * dt), 0.3 * wmag);
  // The regularisation 1e-9 of the model's r (and 1e-16 of r_d below) are part of its definition.
  const double r = std::min(rnut / (rho * st * kappa * kappa * dt * dt + 1e-9), 10.0);
  const double gg = r + cw2 * (std::pow(r, 6) - r);
  const double fw = gg * std::pow((1 + std::pow(cw3, 6)) / (std::pow(gg, 6) + std::pow(cw3, 6)), 1.0 / 6.0);
  const double cw1 = cb1 / (kappa * kappa) + (1 + cb2) / sigma;
  Expected e;
  // Conservative form: each term times the density.
  e.source = cb1 * st * rnut + rho * cb2 / sigma * gn2 - rho * cw1 * fw * (nut / dt) * (nut / dt);
  // Both derivatives hold S~ and fw fixed and are capped at zero. The 2-D form has no production
  // term and carries an extra kappa squared in the destruction term, so the two are not
  // interchangeable.
  e.derivative3d = std::min(cb1 * st + 2 * cb2 * std::sqrt(gn2) / sigma - 2 * cw1 * fw * nut / (dt * dt), 0.0);
  e.derivative2d = std::min(-2 * cb2 * std::sqrt(gn2) - 2 * cw1 * fw * nut / (kappa * kappa * dt * dt), 0.0);
  e.dtilde = dt;
  return e;
}

// Owns the conserved state that c.u points into. Moving a Cell keeps that pointer good, but a copy
// still points into the vector of the Cell it was copied from.
struct Cell {
  std::vector<double> u;
  TurbulenceCell c;
};

// A cell at the reference temperature (so mu = visc = 1e-3) with density rho and chi = rnut/mu.
Cell make_cell(int dims, double rho, double chi, double d, double vol) {
  // The free-stream values must be set before this call. Pressure scales with rho, so p / rho
  // stays at pres / rres, and with it the temperature, whatever the density.
  const auto& fs = declaration::settings.freestream;
  Cell k;
  k.u = dims == 3 ? std::vector<double>{rho, 0.3, -0.1, 0.2, rho * fs.pres / fs.rres}
                  : std::vector<double>{rho, 0.3, -0.1, rho * fs.pres / fs.rres};
  if (dims == 3) flow_operations::prim2cons(k.u.data()); else flow_operations::prim2cons2d(k.u.data());
  k.c.u = k.u.data();
  // This is rho nu~, set from chi alone; nu~ itself therefore falls as rho grows.
  k.c.rnut = chi * 1e-3;
  k.c.volume = vol;
  k.c.wall_distance = d;
  // The full 3-D gradients are filled for 2-D cells too; model() reads just the leading dims
  // entries.
  k.c.grad_u = {{{0.5, 2.0, 0.1}, {-1.0, 0.2, 0.3}, {0.4, -0.6, -0.7}}};
  k.c.grad_nut = {0.02, -0.01, 0.03};
  return k;
}

}  // namespace

TEST(Source, SpalartAllmarasAtHandComputedPoints) {
  for (int dims : {2, 3}) {
    for (double rho : {1.0, 1.2}) {
      for (double chi : {0.5, 10.0, 300.0}) {
        for (double d : {0.001, 0.05, 2.0}) {
          physics_test::navier_stokes(dims);
          Cell k = make_cell(dims, rho, chi, d, 1e-4);
          const Expected e = model(dims, rho, 1e-3, k.c.rnut, k.c.grad_u, k.c.grad_nut.data(), d, 1e-4, false);
          ViscousScratch v;
          // The tolerance is relative for large sources and absolute near zero, since the wall
          // distances make the source vary by orders of magnitude.
          EXPECT_NEAR(sa_source(physics_test::viscous(), k.c, dims, v), e.source, 1e-12 * (1 + std::abs(e.source)))
              << dims << " rho " << rho << " chi " << chi << " d " << d;
          const double der = sa_source_derivative(physics_test::viscous(), k.c, dims, v);
          EXPECT_NEAR(der, dims == 3 ? e.derivative3d : e.derivative2d, 1e-12 * (1 + std::abs(der)));
          EXPECT_LE(der, 0.0);
          if (dims == 2) {
            // Strict in 2-D because make_cell's gradient of nu~ is not zero, so its term alone is
            // already negative.
            EXPECT_LT(der, 0.0);
          }
          if (dims == 2) {
            EXPECT_EQ(sources_derivatives2d(physics_test::viscous(), k.c, v), der);
          }
        }
      }
    }
  }
}

TEST(Source, DdesLengthScaleAndSource) {
  for (int dims : {2, 3}) {
    for (double d : {0.002, 0.05, 0.5}) {
      physics_test::navier_stokes(dims);
      // Has to follow navier_stokes(), which resets the whole settings record; viscous() rebuilds
      // the model from that record at each call.
      declaration::settings.turb.des_model = 2;
      const double vol = dims == 3 ? 1e-6 : 1e-4;  // filter width 0.01 either way
      Cell k = make_cell(dims, 1.2, 10.0, d, vol);
      const Expected e = model(dims, 1.2, 1e-3, k.c.rnut, k.c.grad_u, k.c.grad_nut.data(), d, vol, true);
      ViscousScratch v;
      EXPECT_NEAR(sa_source(physics_test::viscous(), k.c, dims, v), e.source, 1e-10 * (1 + std::abs(e.source))) << dims << " " << d;
      const double smag = [&] {
        double s2 = 0;
        for (int a = 0; a < dims; ++a)
          for (int b = 0; b < dims; ++b) s2 += std::pow(0.5 * (k.c.grad_u[a][b] + k.c.grad_u[b][a]), 2);
        return std::sqrt(2 * s2);
      }();
      // chi is 10 here, hence chi^3 = 1000, and rho nu~ is 1e-2, so the sixth argument below is
      // the eddy viscosity fv1 * rho nu~.
      const double fv1 = 1000.0 / (1000.0 + std::pow(cv1, 3));
      EXPECT_NEAR(length_scale(physics_test::viscous(), k.c, dims, 1.2, 1e-3, fv1 * 1e-2, smag), e.dtilde, 1e-13);
      EXPECT_LE(e.dtilde, d);
      // cdes * 0.01 = 0.0061, so the cell at d = 0.002 keeps its wall distance whatever f_d is,
      // while the two farther ones may be shortened down to 0.0061.
      EXPECT_GE(e.dtilde, std::min(d, cdes * 0.01) - 1e-12);
    }
  }
}

TEST(Source, InactiveCellsAndWallDistanceFloor) {
  physics_test::navier_stokes(3);
  ViscousScratch v;
  // Zero or negative rho nu~ must switch the cell off exactly, so the comparison has no tolerance.
  for (double chi : {0.0, -5.0}) {
    Cell k = make_cell(3, 1.0, chi, 0.05, 1e-4);
    EXPECT_EQ(sa_source(physics_test::viscous(), k.c, 3, v), 0.0);
    EXPECT_EQ(sa_source_derivative(physics_test::viscous(), k.c, 3, v), 0.0);
  }
  // A zero wall distance is floored: finite values in the RANS and the DDES branch.
  for (int des : {0, 2}) {
    declaration::settings.turb.des_model = des;
    Cell k = make_cell(3, 1.0, 10.0, 0.0, 1e-4);
    EXPECT_TRUE(std::isfinite(sa_source(physics_test::viscous(), k.c, 3, v)));
    EXPECT_TRUE(std::isfinite(sa_source_derivative(physics_test::viscous(), k.c, 3, v)));
  }
  // No rotation: S~ = max(fv2 nu~/(kappa d)^2, 0) and r takes its limit 10.
  declaration::settings.turb.des_model = 0;
  Cell k = make_cell(3, 1.0, 0.5, 0.05, 1e-4);
  // Without rotation the 0.3 wmag floor is zero as well, which leaves S~ = fv2 nu~/(kappa d)^2. At
  // chi = 0.5 fv2 is about 0.5, so r comes to 1/fv2, about 2.
  k.c.grad_u = {};
  k.c.grad_nut = {};
  const Expected e = model(3, 1.0, 1e-3, k.c.rnut, k.c.grad_u, k.c.grad_nut.data(), 0.05, 1e-4, false);
  EXPECT_NEAR(sa_source(physics_test::viscous(), k.c, 3, v), e.source, 1e-12 * (1 + std::abs(e.source)));
  EXPECT_NEAR(cw1(physics_test::viscous()), cb1 / (kappa * kappa) + (1 + cb2) / sigma, 1e-15);
}

TEST(Source, CellLoopsUpdateResidualsAndDerivatives) {
  physics_test::navier_stokes(3, 1);
  // The middle cell has a negative rho nu~ and stands for an inactive cell among active ones.
  std::vector<Cell> cells = {make_cell(3, 1.0, 10.0, 0.05, 2e-4), make_cell(3, 1.2, -1.0, 0.05, 1e-4),
                             make_cell(3, 0.9, 3.0, 0.2, 5e-5)};
  // The initializer list copies its elements, so each c.u still points into a temporary that is
  // gone by now; it must be set again before use.
  for (auto& k : cells) k.c.u = k.u.data();
  std::vector<std::array<double, 2>> rhst = {{{1.0, 2.0}}, {{1.0, 2.0}}, {{1.0, 2.0}}};
  // The nonzero start shows that the derivative loop overwrites its entry, even with 0 for the
  // inactive cell, whereas the residual loop adds to what is there.
  std::vector<double> sht(3, 9.0);
#pragma omp parallel num_threads(2)
  {
    // Both threads make these calls, yet the checks below expect each source to be subtracted
    // once, so the loops must divide the cells among the team.
    sources_computation(physics_test::viscous(), 3, [&](int i) { return cells[i].c; }, [&](int i) -> double& { return rhst[i][0]; });
    sources_derivatives_computation(physics_test::viscous(), 3, [&](int i) { return cells[i].c; }, [&](int i) -> double& { return sht[i]; });
  }
  ViscousScratch v;
  for (int i = 0; i < 3; ++i) {
    // The residual takes the volume-integrated source with a minus sign, while the derivative
    // below is stored with its own sign.
    EXPECT_NEAR(rhst[i][0], 1.0 - cells[i].c.volume * sa_source(physics_test::viscous(), cells[i].c, 3, v), 1e-15);
    EXPECT_EQ(rhst[i][1], 2.0);  // passive scalar untouched
    EXPECT_NEAR(sht[i], cells[i].c.volume * sa_source_derivative(physics_test::viscous(), cells[i].c, 3, v), 1e-18);
  }
  EXPECT_EQ(rhst[1][0], 1.0);
  EXPECT_EQ(sht[1], 0.0);
}
