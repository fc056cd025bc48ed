// Sutherland's law, eddy viscosity, vortex criterion and skin friction at hand-computed points.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/gas.hpp"
#include "physics/viscous.hpp"
#include "physics_settings.hpp"

using namespace flow_operations;

TEST(Viscous, SutherlandLaw) {
  physics_test::navier_stokes(3);
  const auto& fs = declaration::settings.freestream;
  const double t0 = fs.pres / fs.rres;
  // T = T0 gives the reference viscosity; T = 2 T0: visc 2^1.5 (1 + S)/(S + 2).
  const double l[5] = {1.3, 0, 0, 0, 1.3 * t0}, r[5] = {0.5, 0, 0, 0, 0.5 * 2 * t0};
  ViscousScratch v;
  sutherland(physics_test::viscous(), l, r, v);
  const double sref = 0.412158681;
  EXPECT_NEAR(v.viscl[0], 1e-3, 1e-18);
  EXPECT_NEAR(v.viscl[1], 1e-3 * std::pow(2.0, 1.5) * (1 + sref) / (sref + 2), 1e-17);
  EXPECT_NEAR(v.laml[0], 1.4 * 1e-3 / (0.4 * 0.72), 1e-17);
  const double l2[4] = {1.3, 0, 0, 1.3 * t0};
  ViscousScratch v2;
  sutherland2d(physics_test::viscous(), l2, l2, v2);
  EXPECT_EQ(v2.viscl[0], v2.viscl[1]);
  EXPECT_NEAR(v2.viscl[0], 1e-3, 1e-18);
}

TEST(Viscous, EddyViscosity) {
  physics_test::navier_stokes(3);
  ViscousScratch v;
  v.viscl[0] = v.viscl[1] = 1e-3;
  const double chi = 10.0, cv1 = 7.1;
  const double fv1 = chi * chi * chi / (chi * chi * chi + cv1 * cv1 * cv1);
  eddyvisco(physics_test::viscous(), v, chi * 1e-3, chi * 1e-3);
  EXPECT_NEAR(v.viscl[2], fv1 * chi * 1e-3, 1e-18);
  EXPECT_EQ(v.viscl[2], v.viscl[3]);
  EXPECT_NEAR(v.laml[2], 1.4 * v.viscl[2] / (0.4 * 0.9) + 1.4 * 1e-3 / (0.4 * 0.72), 1e-16);
  EXPECT_NEAR(v.etvm, 1e-3 + v.viscl[2], 1e-18);
  // A negative rho nu~ on one side: no eddy viscosity on either side; the conductivity of that
  // side still holds its (negative) eddy part.
  eddyvisco(physics_test::viscous(), v, -1e-3, 5e-3);
  EXPECT_EQ(v.viscl[2], 0.0);
  EXPECT_EQ(v.viscl[3], 0.0);
  EXPECT_NEAR(v.laml[2], 1.4 * 1e-3 / (0.4 * 0.72), 1e-15);
  EXPECT_GT(v.laml[3], 1.4 * 1e-3 / (0.4 * 0.72));
  // The cap at 1e7 visc.
  eddyvisco(physics_test::viscous(), v, 1e9, 1e9);
  EXPECT_NEAR(v.viscl[2], 1e7 * 1e-3, 1e-6);
  // Without the turbulence model only the eddy parts are cleared.
  declaration::settings.cases.turbulence = 0;
  v.etvm = 7;
  eddyvisco2d(physics_test::viscous(), v, 1.0, 1.0);
  EXPECT_EQ(v.viscl[2], 0.0);
  EXPECT_EQ(v.laml[3], 0.0);
  EXPECT_EQ(v.etvm, 7);
}

TEST(Viscous, VortexCriterion) {
  VelocityGradient rot{}, strain{};
  rot[0][1] = -1;  // solid rotation u = -y, v = x
  rot[1][0] = 1;
  strain[0][0] = 1;  // plane strain u = x, v = -y
  strain[1][1] = -1;
  EXPECT_DOUBLE_EQ(vortex_criterion(rot, 2), 1.0);
  EXPECT_DOUBLE_EQ(vortex_criterion(strain, 2), -1.0);
  EXPECT_DOUBLE_EQ(vortex_criterion(VelocityGradient{}, 3), 0.0);
  declaration::step.allocate(3);
  vortexcalc(3, [&](int i) { return i == 1 ? rot : strain; });
  EXPECT_DOUBLE_EQ(declaration::step.vortex_q[1], 1.0);
  EXPECT_DOUBLE_EQ(declaration::step.vortex_q[2], -1.0);
}

TEST(Viscous, WallShear) {
  physics_test::navier_stokes(3);
  const auto& fs = declaration::settings.freestream;
  const double qinf = 0.5 * fs.rres * fs.ufreestream * fs.ufreestream;
  double u[5] = {1.0, 0, 0, 0, fs.pres};
  prim2cons(u);  // T = T0: mu = visc
  const double mu = 1e-3;
  VelocityGradient g{};
  g[0][1] = 1;  // u = y at a wall of outward normal (0, -1, 0)
  const FaceFrame wall_y{{0, -1, 0}, {0, 0, 1}, {1, 0, 0}};
  EXPECT_NEAR(shear_x(physics_test::viscous(), u, g, wall_y), mu / qinf, 1e-15);
  EXPECT_NEAR(shear_y(physics_test::viscous(), u, g, wall_y), 0.0, 1e-15);
  EXPECT_NEAR(shear_z(physics_test::viscous(), u, g, wall_y), 0.0, 1e-15);
  VelocityGradient c{};
  c[0][0] = 1;  // u = x, normal (1, 0, 0)
  const FaceFrame wall_x{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
  EXPECT_NEAR(shear_x(physics_test::viscous(), u, c, wall_x), -(4.0 / 3.0) * mu / qinf, 1e-15);
  EXPECT_NEAR(shear_x_av(physics_test::viscous(), u, c, wall_x), -(4.0 / 3.0) * mu / qinf, 1e-15);
  EXPECT_NEAR(shear_x(physics_test::viscous(), u, VelocityGradient{}, wall_x), 0.0, 0.0);
  // Any gradient at an oblique wall, normal (2, 3, 6)/7: the traction tau n with
  // tau = mu (G + G^T - 2/3 div u I), component by component.
  VelocityGradient a{};
  const double rows[3][3] = {{0.3, -1.2, 0.7}, {2.1, -0.4, 0.25}, {-0.6, 1.5, 0.9}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = rows[i][j];
  const FaceFrame oblique{{2.0 / 7, 3.0 / 7, 6.0 / 7}, {}, {}};
  const double div = 0.3 - 0.4 + 0.9;
  double (*const shear[3])(const ViscousModel&, const double*, const VelocityGradient&, const FaceFrame&) = {
      shear_x, shear_y, shear_z};
  for (int i = 0; i < 3; ++i) {
    double t = 0;
    for (int j = 0; j < 3; ++j) t += (a[i][j] + a[j][i] - (i == j ? 2.0 / 3.0 * div : 0.0)) * oblique.n[j];
    EXPECT_NEAR(shear[i](physics_test::viscous(), u, a, oblique), -mu * t / qinf, 1e-15) << "component " << i;
  }
  // 2-D, u = y at a wall edge with normal (0, -1); three points, face-point or cell gradients.
  physics_test::navier_stokes(2);
  double u2[4] = {1.0, 0, 0, fs.pres};
  prim2cons2d(u2);
  const double w[3] = {5.0 / 18, 8.0 / 18, 5.0 / 18};
  const VelocityGradient pg[3] = {g, g, g};
  EXPECT_NEAR(shear_x2d(physics_test::viscous(), u2, 0, -1, 3, w, pg, nullptr), mu / qinf, 1e-15);
  EXPECT_NEAR(shear_y2d(physics_test::viscous(), u2, 0, -1, 3, w, pg, nullptr), 0.0, 1e-18);
  EXPECT_NEAR(shear_x2d(physics_test::viscous(), u2, 0, -1, 3, w, nullptr, &g), mu / qinf, 1e-15);
  const double one[1] = {1.0};
  EXPECT_NEAR(shear_x2d(physics_test::viscous(), u2, 0, -1, 1, one, pg, nullptr), mu / qinf, 1e-15);
}
