// Euler flux, its Jacobian and the characteristic eigenvectors.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/euler.hpp"
#include "physics/gas.hpp"
#include "physics_settings.hpp"

using namespace flow_operations;

namespace {

// Normal flux F.n of a conserved state, from the physical flux definition.
template <int D>
void normal_flux(const double* u, const double* n, double g, double* f) {
  const double rho = u[0];
  double q[3] = {0, 0, 0}, k = 0, qn = 0;
  for (int a = 0; a < D; ++a) {
    q[a] = u[1 + a] / rho;
    k += q[a] * q[a];
    qn += q[a] * n[a];
  }
  // Total energy less kinetic energy gives the pressure: u = {1, 0, 0, 2.5} with g = 1.4 gives p =
  // 0.4 * 2.5 = 1.
  const double p = (g - 1.0) * (u[D + 1] - 0.5 * rho * k);
  f[0] = rho * qn;
  for (int a = 0; a < D; ++a) f[1 + a] = rho * q[a] * qn + p * n[a];
  f[D + 1] = (u[D + 1] + p) * qn;
}

// Compares each column j of the coded Jacobian with a central difference of normal_flux, which is
// written out here and calls none of the solver's flux code.
template <int D>
void check_jacobian(const double* u, const double* n) {
  const double g = 1.4;
  Matrix<D + 2> a;
  if constexpr (D == 2) compute_jacobianse2d(a, u, g, n[0], n[1]);
  else compute_jacobianse(a, u, g, n[0], n[1], n[2]);
  for (int j = 0; j < D + 2; ++j) {
    double up[D + 2], um[D + 2], fp[D + 2], fm[D + 2];
    for (int k = 0; k < D + 2; ++k) up[k] = um[k] = u[k];
    // The step grows with the entry, and the added 1 keeps it nonzero where u[j] is 0: 4e4 gives h
    // of about 0.04, 0 gives 1e-6.
    const double h = 1e-6 * (std::abs(u[j]) + 1.0);
    up[j] += h;
    um[j] -= h;
    normal_flux<D>(up, n, g, fp);
    normal_flux<D>(um, n, g, fm);
    for (int i = 0; i < D + 2; ++i) {
      const double fd = (fp[i] - fm[i]) / (2 * h);
      EXPECT_NEAR(a[i][j], fd, 1e-6 * (1.0 + std::abs(fd))) << "row " << i << " col " << j;
    }
  }
}

}  // namespace

TEST(Euler, FluxOfAStateAtRest) {
  // The entries are primitive, so the last one is p = 1 and the x-momentum flux is that pressure
  // alone.
  const double q[4] = {1, 0, 0, 1};
  double f[4];
  fluxeval2d(q, f, 1.4);
  EXPECT_DOUBLE_EQ(f[0], 0.0);
  EXPECT_DOUBLE_EQ(f[1], 1.0);
  EXPECT_DOUBLE_EQ(f[2], 0.0);
  EXPECT_DOUBLE_EQ(f[3], 0.0);
  const double q3[5] = {2, 1.5, -0.5, 0.25, 3};
  double f3[5], ref[5];
  fluxeval3d(q3, f3, 1.4);
  double u3[5] = {2, 1.5, -0.5, 0.25, 3};
  // The one-argument prim2cons takes no gas, so the gas must be set first. It turns p = 3 into E =
  // 3 / 0.4 + 0.5 * 2 * 2.5625 = 10.0625, the conserved form that normal_flux needs.
  physics_test::single_gas(3);
  prim2cons(u3);
  const double n[3] = {1, 0, 0};
  normal_flux<3>(u3, n, 1.4, ref);
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(f3[k], ref[k], 1e-13 * (1 + std::abs(ref[k])));
}

TEST(Euler, JacobianAgreesWithFiniteDifferencesOfTheFlux) {
  // Subsonic, supersonic and strong-shock states; oblique normals.
  const double s2[][4] = {{1.0, 0.3, -0.2, 2.5}, {1.2, 4.0, 1.0, 12.0}, {5.9, 500, 100, 4e4}};
  const double n2[2] = {0.6, -0.8};
  for (const auto& u : s2) check_jacobian<2>(u, n2);
  const double s3[][5] = {{1.0, 0.3, -0.2, 0.1, 2.5}, {1.2, 4.0, 1.0, -2.0, 12.0}, {5.9, 500, 100, 30, 4e4}};
  // Unit length, since (4 + 9 + 36) / 49 = 1.
  const double n3[3] = {2.0 / 7.0, -3.0 / 7.0, 6.0 / 7.0};
  for (const auto& u : s3) check_jacobian<3>(u, n3);
}

TEST(Euler, JacobianAtRest) {
  const double u[5] = {1.3, 0, 0, 0, 2.0};
  const double n[3] = {0.48, 0.6, 0.64};
  Matrix5 a;
  compute_jacobianse(a, u, 1.4, n[0], n[1], n[2]);
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(a[0][1 + k], n[k]);
    // Pressure changes with total energy at the rate g - 1 = 0.4, so each momentum row holds 0.4 *
    // n[k] in its energy column.
    EXPECT_NEAR(a[1 + k][4], 0.4 * n[k], 1e-15);
  }
  EXPECT_EQ(a[0][0], 0.0);
  // This entry is g times the normal velocity, hence zero at rest.
  EXPECT_EQ(a[4][4], 0.0);
}

// L R = I, and the Jacobian along the face normal is R diag(u - c, u, u, [u], u + c) L.
template <int D>
void check_eigen(const double* ul, const double* ur, bool same) {
  constexpr int N = D + 2;
  const double g = 1.4;
  Matrix<N> l, r;
  if constexpr (D == 2) compute_eigenvectors2d(ul, ur, l, r, g);
  else compute_eigenvectors(ul, ur, l, r, g);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      double s = 0;
      for (int k = 0; k < N; ++k) s += l[i][k] * r[k][j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
    }
  if (!same) return;
  const double rho = ul[0], u = ul[1] / rho;
  double k2 = 0;
  for (int a = 0; a < D; ++a) k2 += ul[1 + a] * ul[1 + a] / (rho * rho);
  const double c = std::sqrt(g * (g - 1.0) * (ul[D + 1] - 0.5 * rho * k2) / rho);
  double lam[N];
  lam[0] = u - c;
  // The order of lam must match the columns of r and the rows of l. The middle N - 2 waves share
  // the speed u: two in 2-D, three in 3-D.
  for (int k = 1; k < N - 1; ++k) lam[k] = u;
  lam[N - 1] = u + c;
  Matrix<N> a;
  // The eigenvector routines take no normal, so the Jacobian is taken along x, where the normal
  // velocity is the u used in lam.
  const double n[3] = {1, 0, 0};
  if constexpr (D == 2) compute_jacobianse2d(a, ul, g, n[0], n[1]);
  else compute_jacobianse(a, ul, g, n[0], n[1], n[2]);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      double s = 0;
      for (int k = 0; k < N; ++k) s += r[i][k] * lam[k] * l[k][j];
      EXPECT_NEAR(s, a[i][j], 1e-10 * (1 + std::abs(a[i][j]))) << i << "," << j;
    }
}

TEST(Euler, EigenvectorsInvertAndDiagonaliseTheJacobian) {
  const double a2[4] = {1.0, 0.3, -0.2, 2.5}, b2[4] = {0.5, 1.0, 0.5, 1.2};
  check_eigen<2>(a2, a2, true);
  check_eigen<2>(a2, b2, false);
  const double s2[4] = {5.9, 500, 100, 4e4};
  check_eigen<2>(s2, s2, true);
  const double a3[5] = {1.0, 0.3, -0.2, 0.1, 2.5}, b3[5] = {1.2, 4.0, 1.0, -2.0, 12.0};
  check_eigen<3>(a3, a3, true);
  check_eigen<3>(b3, b3, true);
  check_eigen<3>(a3, b3, false);
}
