// Smoothness indicators, WENO, CWENO and WENO-Z weights and the combination of the weighted
// stencil polynomials, against closed forms: integrals of squared derivatives, the normalised
// linear weights, WENO-Z's tau, and the polynomials the combination must reproduce.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "driver/workspace.hpp"
#include "reconstruction/weno/weno.hpp"
#include "reconstruction/weno/weno_fixture.hpp"

using recon::IndicatorMatrices;
using recon::WenoModel;
using weno_test::random_spd;
using weno_test::random_stencils;

namespace {

using Exponents = std::array<int, 3>;

// The monomials of degrees 1..p of the unit cube (dims 3) or unit square (dims 2).
std::vector<Exponents> monomials(int dims, int p) {
  std::vector<Exponents> e;
  for (int d = 1; d <= p; ++d)
    for (int i = d; i >= 0; --i)
      for (int j = d - i; j >= 0; --j)
        if (dims == 3 || i + j == d) e.push_back({i, j, d - i - j});
  return e;
}

// Their indicator matrix from closed-form integrals: S(a, b) is the sum over the multi-indices
// alpha of orders 1..p of the integral over the cell of D^alpha m_a D^alpha m_b, where
// D^alpha x^e = prod e!/(e - alpha)! x^(e - alpha) and the integral of x^i y^j z^k is
// 1/((i + 1)(j + 1)(k + 1)).
std::vector<double> unit_cell_matrix(const std::vector<Exponents>& e) {
  const std::size_t m = e.size();
  auto falling = [](int n, int k) {
    double f = 1;
    for (int t = 0; t < k; ++t) f *= n - t;
    return f;
  };
  std::vector<double> s(m * m, 0.0);
  for (std::size_t a = 0; a < m; ++a)
    for (std::size_t b = 0; b < m; ++b)
      for (const Exponents& al : e) {
        double term = 1;
        for (int d = 0; d < 3; ++d)
          term *= e[a][d] < al[d] || e[b][d] < al[d]
                      ? 0.0
                      : falling(e[a][d], al[d]) * falling(e[b][d], al[d]) / (e[a][d] + e[b][d] - 2 * al[d] + 1);
        s[a + b * m] += term;
      }
  return s;
}

std::vector<double> coefficients(const std::vector<Exponents>& e, const std::vector<std::pair<Exponents, double>>& terms) {
  std::vector<double> c(e.size(), 0.0);
  for (const auto& [ex, v] : terms)
    for (std::size_t a = 0; a < e.size(); ++a)
      if (e[a] == ex) c[a] = v;
  return c;
}

}  // namespace

// u = x^2 + 2yz + 3z on the unit cube: u_x = 2x, u_y = 2z, u_z = 2y + 3, u_xx = u_yz = 2, so the
// indicator is 4/3 + 4/3 + 49/3 + 4 + 4 = 27; u = xy + x^2 on the unit square: u_x = y + 2x,
// u_y = x, u_xx = 2, u_xy = 1, so 8/3 + 1/3 + 4 + 1 = 8. A linear g = (0.7, -1.3, 0.4).x gives
// |grad g|^2 = 2.34 on the leading block of the same matrix.
TEST(Indicators, QuadraticFormOfKnownIntegrals) {
  const auto e3 = monomials(3, 2), e2 = monomials(2, 2);
  const auto s3 = unit_cell_matrix(e3), s2 = unit_cell_matrix(e2);
  const int m3 = static_cast<int>(e3.size()), m2 = static_cast<int>(e2.size());
  const auto u = coefficients(e3, {{{2, 0, 0}, 1.0}, {{0, 1, 1}, 2.0}, {{0, 0, 1}, 3.0}});
  const auto g = coefficients(e3, {{{1, 0, 0}, 0.7}, {{0, 1, 0}, -1.3}, {{0, 0, 1}, 0.4}});
  // Columns u, 2u, 0, g of one block (k, v) at k * 4 + v.
  std::vector<double> a(static_cast<std::size_t>(m3) * 4);
  for (int k = 0; k < m3; ++k) a[k * 4] = u[k], a[k * 4 + 1] = 2 * u[k], a[k * 4 + 2] = 0, a[k * 4 + 3] = g[k];
  std::array<double, 4> x{};
  recon::diag_at_b_a(s3.data(), m3, a.data(), m3, 4, x.data());
  EXPECT_NEAR(x[0], 27.0, 1e-13);
  EXPECT_NEAR(x[1], 108.0, 1e-12);
  EXPECT_EQ(x[2], 0.0);
  EXPECT_NEAR(x[3], 2.34, 1e-14);
  recon::diag_at_b_a(s3.data(), m3, g.data(), 3, 1, x.data());  // the linear functions come first
  EXPECT_NEAR(x[0], 2.34, 1e-14);

  const auto u2 = coefficients(e2, {{{1, 1, 0}, 1.0}, {{2, 0, 0}, 1.0}});
  recon::diag_at_b_a(s2.data(), m2, u2.data(), m2, 1, x.data());
  EXPECT_NEAR(x[0], 8.0, 1e-14);
}

// Equal indicators (zero matrices: every indicator 0): the weights are the normalised linear
// weights, classical lwci1/(lwci1 + ns - 1) and 1/(lwci1 + ns - 1), CWENO 1 - 1/lwci1 and
// (1/lwci1)/(ns - 1), with or without WENO-Z; and CWENO then recombines the central stencil's
// own polynomial exactly.
TEST(Weights, EqualIndicatorsGiveTheNormalisedLinearWeights) {
  struct Case {
    const char* name;
    WenoModel model;
    int ns, dof, dof_low;
    double omega0, omegas;
  };
  const Case cases[] = {
      {"classical, 7 stencils", {false, false, 100.0}, 7, 19, 0, 100.0 / 106, 1.0 / 106},
      {"classical, 15 stencils", {false, false, 50.0}, 15, 9, 0, 50.0 / 64, 1.0 / 64},
      {"classical, 2-D, 3 stencils", {false, false, 100.0}, 3, 9, 0, 100.0 / 102, 1.0 / 102},
      {"CWENO, 5 stencils", {true, false, 10.0}, 5, 19, 3, 0.9, 0.025},
      {"CWENO, 7 stencils", {true, false, 10.0}, 7, 34, 3, 0.9, 0.1 / 6},
      {"CWENO with WENO-Z, 2-D, 3 stencils", {true, true, 10.0}, 3, 9, 2, 0.9, 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int nvar = 5, ldw = 15;
    auto st = random_stencils(c.ns, c.dof, c.dof_low, nvar, 7u + c.ns, c.dof + 3);
    const recon::StencilPolynomials p = st.view();
    const std::vector<double> zero(static_cast<std::size_t>(c.dof) * c.dof, 0.0);
    const IndicatorMatrices mats{zero.data(), c.dof, zero.data(), c.dof};
    std::vector<double> central(static_cast<std::size_t>(c.dof) * nvar), weights(nvar * ldw, -1.0);
    recon::stencil_weights(c.model, p, mats, central.data(), weights.data(), ldw);
    for (int v = 0; v < nvar; ++v)
      for (int s = 0; s < ldw; ++s)
        if (s < c.ns) EXPECT_NEAR(weights[v * ldw + s], s == 0 ? c.omega0 : c.omegas, 1e-15);
        else EXPECT_EQ(weights[v * ldw + s], -1.0);  // slots beyond the cell's stencils untouched

    std::vector<double> out(static_cast<std::size_t>(c.dof) * nvar);
    recon::combine_stencils(c.model.cweno ? p.with_central(central.data()) : p, weights.data(), ldw, out.data());
    for (int k = 0; k < c.dof; ++k)
      for (int v = 0; v < nvar; ++v) {
        double expect = st.at(0, k, v);
        if (!c.model.cweno) {
          expect = c.omega0 * st.at(0, k, v);
          for (int s = 1; s < c.ns; ++s) expect += c.omegas * st.at(s, k, v);
        }
        EXPECT_NEAR(out[k * nvar + v], expect, 1e-14) << "function " << k << " variable " << v;
      }
  }
}

// WENO-Z with only the central indicator a different from the common b of the others: tau is
// |a - b|^4 and w~_s = lambda_s (1 + tau/(1e-6 + IS_s)). WENO-Z asked for without CWENO gives
// the classical weights.
TEST(Weights, WenoZWithOnlyTheCentralIndicatorDifferent) {
  const WenoModel z = recon::weno_model({.ees = 5, .wenoz = 1, .lwci1 = 10.0});
  ASSERT_TRUE(z.cweno && z.wenoz);
  const int ns = 5;
  const double lambda[ns] = {0.9, 0.025, 0.025, 0.025, 0.025};
  for (const auto& [a, b] : {std::pair{0.3, 0.1}, std::pair{1e-3, 2.0}, std::pair{0.5, 0.5}}) {
    const double is[ns] = {a, b, b, b, b};
    double omega[ns];
    recon::nonlinear_weights(z, is, ns, omega);
    const double tau = std::pow(std::abs(a - b), 4);
    double w[ns], total = 0;
    for (int s = 0; s < ns; ++s) total += w[s] = lambda[s] * (1 + tau / (1e-6 + is[s]));
    for (int s = 0; s < ns; ++s) EXPECT_NEAR(omega[s], w[s] / total, 1e-14) << a << " " << b << " " << s;
  }

  const WenoModel classical = recon::weno_model({.ees = 0, .wenoz = 1, .lwci1 = 10.0});
  EXPECT_FALSE(classical.wenoz);
  const double is[3] = {0.2, 0.01, 0.03};
  double omega[3], total = 0, w[3];
  recon::nonlinear_weights(classical, is, 3, omega);
  for (int s = 0; s < 3; ++s) total += w[s] = (s == 0 ? 10.0 : 1.0) / std::pow(1e-6 + is[s], 4);
  for (int s = 0; s < 3; ++s) EXPECT_NEAR(omega[s], w[s] / total, 1e-15);
}

// A stencil whose indicator is much larger than the others' gets a weight smaller by the
// fourth power of the ratio (plus epsilon): a rough directional stencil (classical), a rough
// central polynomial (CWENO: the lower-order stencils share the weight).
TEST(Weights, AStencilWithAMuchLargerIndicatorVanishes) {
  const WenoModel classical{false, false, 100.0};
  double is[7] = {1e-3, 1e-3, 1e-3, 1e3, 1e-3, 1e-3, 1e-3}, omega[7];
  recon::nonlinear_weights(classical, is, 7, omega);
  EXPECT_NEAR(omega[3] / omega[1], std::pow((1e-6 + 1e-3) / (1e-6 + 1e3), 4), 1e-12 * omega[3] / omega[1]);
  EXPECT_LT(omega[3], 1e-23);
  EXPECT_NEAR(omega[0], 100.0 / 105, 1e-12);

  const WenoModel cweno{true, false, 10.0};
  double is2[5] = {10.0, 0.01, 0.01, 0.01, 0.01}, omega2[5];
  recon::nonlinear_weights(cweno, is2, 5, omega2);
  EXPECT_LT(omega2[0], 1e-10);
  for (int s = 1; s < 5; ++s) EXPECT_NEAR(omega2[s], 0.25, 1e-10);
}

// Every stencil carrying the same polynomial: any weights that sum to one return it. CWENO
// reproduces a linear polynomial carried by every stencil whatever its indicators.
TEST(Combination, ReproducesAPolynomialCarriedByEveryStencil) {
  const int ns = 7, dof = 19, nvar = 5, ldw = 7;
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  auto st = random_stencils(ns, dof, 0, nvar, 11u);
  for (int s = 1; s < ns; ++s)
    for (int k = 0; k < dof; ++k)
      for (int v = 0; v < nvar; ++v) st.at(s, k, v) = st.at(0, k, v);
  std::vector<double> weights(nvar * ldw), out(dof * nvar);
  for (int v = 0; v < nvar; ++v) {
    double total = 0;
    for (int s = 0; s < ns; ++s) total += weights[v * ldw + s] = u(gen);
    for (int s = 0; s < ns; ++s) weights[v * ldw + s] /= total;
  }
  recon::combine_stencils(st.view(), weights.data(), ldw, out.data());
  for (int k = 0; k < dof; ++k)
    for (int v = 0; v < nvar; ++v) EXPECT_NEAR(out[k * nvar + v], st.at(0, k, v), 1e-15);

  // CWENO: the central stencil and every lower-order stencil carry the same linear g.
  const int low = 3;
  auto cw = random_stencils(ns, dof, low, nvar, 12u);
  for (int k = 0; k < dof; ++k)
    for (int v = 0; v < nvar; ++v) {
      if (k >= low) cw.at(0, k, v) = 0.0;
      for (int s = 1; s < ns; ++s)
        if (k < low) cw.low_at(s, k, v) = cw.at(0, k, v);
    }
  const auto s_full = random_spd(dof, 5u), s_low = random_spd(low, 6u);
  const WenoModel m{true, false, 4.0};
  std::vector<double> central(dof * nvar);
  recon::stencil_weights(m, cw.view(), {s_full.data(), dof, s_low.data(), low}, central.data(), weights.data(), ldw);
  EXPECT_GT(std::abs(weights[0] - 0.75), 1e-3);  // the indicators differ: the weights are not the linear ones
  recon::combine_stencils(cw.view().with_central(central.data()), weights.data(), ldw, out.data());
  for (int k = 0; k < dof; ++k)
    for (int v = 0; v < nvar; ++v) EXPECT_NEAR(out[k * nvar + v], cw.at(0, k, v), 1e-14) << k << " " << v;
}

// More turbulence variables and passive scalars than mean-flow variables (seven against five):
// the workspace holds a weight row for each and central polynomials of every one, and the set
// is read from the thread's coefficient scratch, whose blocks hold the run's largest dof.
TEST(Workspace, TurbulenceSetLargerThanTheMeanFlow) {
  const int D = 20, dof = 19, V = 5, T = 7, S = 7, low = 3;
  declaration::ThreadWorkspace ws;
  memory::weno_scratch(ws, D, V, T, S, false);
  ASSERT_EQ(ws.weno2.size(), static_cast<std::size_t>(T * S));
  declaration::CellReconScratch w;
  w.stencils = S, w.dof = D, w.dof_low = low, w.nvar = V, w.nt = T;
  std::mt19937 gen(8);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  w.coeff.resize(S * D * V), w.coeff_low.resize(S * low * V);
  w.coeff_turb.resize(S * D * T), w.coeff_turb_low.resize(S * low * T);
  for (auto* c : {&w.coeff, &w.coeff_turb, &w.coeff_low, &w.coeff_turb_low})
    for (double& x : *c) x = u(gen);
  const std::vector<double> zero(D * D, 0.0);
  const IndicatorMatrices mats{zero.data(), dof, zero.data(), low};
  const WenoModel m{true, true, 3.0};
  struct Set {
    recon::StencilPolynomials p;
    double* weights;
    double* out;
    int cols;
  };
  const Set sets[] = {{recon::mean_flow_stencils(w, S, dof), ws.weno.data(), ws.findw.data(), V},
                      {recon::turbulence_stencils(w, S, dof), ws.weno2.data(), ws.findw.data() + D * V, T}};
  for (const Set& set : sets) {
    recon::stencil_weights(m, set.p, mats, ws.grad5alc.data(), set.weights, S);
    recon::combine_stencils(set.p.with_central(ws.grad5alc.data()), set.weights, S, set.out);
    const std::vector<double>& c = set.cols == V ? w.coeff : w.coeff_turb;
    for (int k = 0; k < dof; ++k)
      for (int v = 0; v < set.cols; ++v) EXPECT_NEAR(set.out[k * set.cols + v], c[k * set.cols + v], 1e-14);
  }
}
