// Characteristic WENO of a face: the eigensystem of the normal flux in the global frame, the
// projection and its return, and weights that limit only the characteristic variables that
// vary.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "geometry/kernels.hpp"
#include "physics/euler.hpp"
#include "reconstruction/weno/weno.hpp"
#include "reconstruction/weno/weno_fixture.hpp"

using flow_operations::Matrix;
using recon::IndicatorMatrices;
using recon::WenoModel;
using weno_test::random_spd;
using weno_test::random_stencils;

namespace {

constexpr double kGamma = 1.4;

// A random single-gas conserved state of N variables: density and pressure in [0.5, 2],
// velocity components in [-1, 1].
template <int N>
std::array<double, N> random_state(std::mt19937& gen) {
  std::uniform_real_distribution<double> pos(0.5, 2.0), vel(-1.0, 1.0);
  std::array<double, N> u{};
  const double rho = pos(gen), p = pos(gen);
  double q2 = 0;
  u[0] = rho;
  for (int d = 1; d < N - 1; ++d) {
    const double c = vel(gen);
    u[d] = rho * c, q2 += c * c;
  }
  u[N - 1] = p / (kGamma - 1) + 0.5 * rho * q2;
  return u;
}

// A random face frame of the dimension of N (with the z axis among the three-dimensional ones).
template <int N>
declaration::FaceFrame random_frame(std::mt19937& gen, int k) {
  std::normal_distribution<double> g;
  if constexpr (N == 4) {
    const double a = g(gen), b = g(gen), r = std::hypot(a, b);
    return transform::face_frame2d(a / r, b / r);
  } else {
    if (k < 2) return transform::face_frame({0.0, 0.0, k == 0 ? 1.0 : -1.0});
    const double a = g(gen), b = g(gen), c = g(gen), r = std::sqrt(a * a + b * b + c * c);
    return transform::face_frame({a / r, b / r, c / r});
  }
}

template <int N>
Matrix<N> product(const Matrix<N>& a, const Matrix<N>& b) {
  Matrix<N> c{};
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j)
      for (int k = 0; k < N; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

// L R = I, and L A R = diag(u.n - c, u.n, .., u.n + c) with A = d(F.n)/dU at the state the
// eigenvectors belong to: the mean density, velocity and total energy of the two sides.
template <int N>
void check_eigensystem() {
  std::mt19937 gen(N);
  for (int k = 0; k < 40; ++k) {
    const auto ul = random_state<N>(gen), ur = random_state<N>(gen);
    const declaration::FaceFrame f = random_frame<N>(gen, k);
    Matrix<N> l, r, a;
    recon::face_eigensystem<N>(f, ul.data(), ur.data(), kGamma, l, r);
    std::array<double, N> mean{};
    mean[0] = 0.5 * (ul[0] + ur[0]);
    double vn = 0, q2 = 0;
    for (int d = 1; d < N - 1; ++d) {
      const double vel = 0.5 * (ul[d] / ul[0] + ur[d] / ur[0]);
      mean[d] = mean[0] * vel, vn += vel * f.n[d - 1], q2 += vel * vel;
    }
    mean[N - 1] = 0.5 * (ul[N - 1] + ur[N - 1]);
    const double c = std::sqrt(kGamma * (kGamma - 1) * (mean[N - 1] - 0.5 * mean[0] * q2) / mean[0]);
    if constexpr (N == 5) flow_operations::compute_jacobianse(a, mean.data(), kGamma, f.n[0], f.n[1], f.n[2]);
    else flow_operations::compute_jacobianse2d(a, mean.data(), kGamma, f.n[0], f.n[1]);
    const Matrix<N> lr = product<N>(l, r), lar = product<N>(product<N>(l, a), r);
    const double scale = std::abs(vn) + c;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) {
        EXPECT_NEAR(lr[i][j], i == j ? 1.0 : 0.0, 1e-13) << "case " << k << " (" << i << ", " << j << ")";
        double lambda = 0;
        if (i == j) lambda = i == 0 ? vn - c : i == N - 1 ? vn + c : vn;
        EXPECT_NEAR(lar[i][j], lambda, 1e-13 * scale) << "case " << k << " (" << i << ", " << j << ")";
      }
  }
}

// The normalised linear weights of every variable (those of equal indicators).
std::vector<double> linear_weight_table(const WenoModel& m, int ns, int nvar, int ldw) {
  std::vector<double> lambda(ns), w(static_cast<std::size_t>(nvar) * ldw, 0.0);
  recon::linear_weights(m, ns, lambda.data());
  double total = 0;
  for (double x : lambda) total += x;
  for (int v = 0; v < nvar; ++v)
    for (int s = 0; s < ns; ++s) w[v * ldw + s] = lambda[s] / total;
  return w;
}

// Equal weights for every characteristic variable (zero indicator matrices): the face's
// polynomial is the conserved combination with those weights, the projection and its return
// cancelling, classical and CWENO, in both dimensions.
template <int N>
void check_projection_returns() {
  std::mt19937 gen(10 + N);
  const int ns = 7, dof = 19, ldw = 15;
  for (const WenoModel m : {WenoModel{false, false, 100.0}, WenoModel{true, true, 10.0}}) {
    const int low = m.cweno ? N - 2 : 0;
    const auto st = random_stencils(ns, dof, low, N, 20u + N, dof + 1);
    recon::StencilPolynomials p = st.view();
    std::vector<double> central(dof * N);
    if (m.cweno) {
      recon::central_polynomial(m, p, central.data());
      p = p.with_central(central.data());
    }
    const auto ul = random_state<N>(gen), ur = random_state<N>(gen);
    Matrix<N> l, r;
    recon::face_eigensystem<N>(random_frame<N>(gen, 3), ul.data(), ur.data(), kGamma, l, r);
    const std::vector<double> zero(dof * dof, 0.0);
    std::vector<double> projected(ns * dof * N), weights(N * ldw), out(dof * N), expect(dof * N);
    recon::characteristic_polynomial<N>(m, l, r, p, {zero.data(), dof, zero.data(), dof}, projected.data(),
                                        weights.data(), ldw, out.data());
    const auto linear = linear_weight_table(m, ns, N, ldw);
    recon::combine_stencils(p, linear.data(), ldw, expect.data());
    for (int q = 0; q < N; ++q)
      for (int s = 0; s < ns; ++s) EXPECT_NEAR(weights[q * ldw + s], linear[q * ldw + s], 1e-15);
    for (int k = 0; k < dof * N; ++k) EXPECT_NEAR(out[k], expect[k], 1e-13) << "cweno " << m.cweno << " entry " << k;
  }
}

}  // namespace

TEST(FaceEigensystem, InvertsAndDiagonalisesTheNormalFlux) {
  check_eigensystem<5>();
  check_eigensystem<4>();
}

TEST(CharacteristicWeno, EqualWeightsReturnTheConservedCombination) {
  check_projection_returns<5>();
  check_projection_returns<4>();
}

// An entropy wave through a moving flow, across an oblique face: the density varies, the
// velocity u and the pressure do not, so the conserved variables vary along (1, u, |u|^2/2).
// Every conserved variable gets non-linear weights, but in the face's characteristic variables
// only the entropy field varies; the other fields keep the normalised linear weights, and the
// face's polynomial is the entropy field's weighted polynomial along that vector.
TEST(CharacteristicWeno, OnlyTheCharacteristicVariableThatVariesIsLimited) {
  constexpr int N = 5;
  const int ns = 7, dof = 9, ldw = 7, entropy = 1;
  std::mt19937 gen(4);
  const auto ul = random_state<N>(gen), ur = random_state<N>(gen);
  Matrix<N> l, r;
  recon::face_eigensystem<N>(random_frame<N>(gen, 5), ul.data(), ur.data(), kGamma, l, r);
  // The velocity of the state the eigenvectors belong to.
  std::array<double, N> wave{1.0, 0.0, 0.0, 0.0, 0.0};
  for (int d = 1; d < N - 1; ++d) {
    wave[d] = 0.5 * (ul[d] / ul[0] + ur[d] / ur[0]);
    wave[N - 1] += 0.5 * wave[d] * wave[d];
  }
  const auto g = random_stencils(ns, dof, 0, 1, 30u);  // the density's polynomial in each stencil
  weno_test::Stencils st = random_stencils(ns, dof, 0, N, 31u);
  for (int s = 0; s < ns; ++s)
    for (int k = 0; k < dof; ++k)
      for (int v = 0; v < N; ++v) st.at(s, k, v) = wave[v] * g.full[s * dof + k];
  const auto s_full = random_spd(dof, 32u);
  const IndicatorMatrices mats{s_full.data(), dof, nullptr, 0};
  const WenoModel m{false, false, 100.0};
  const auto linear = linear_weight_table(m, ns, N, ldw);

  std::vector<double> weights(N * ldw), projected(ns * dof * N), out(dof * N);
  recon::stencil_weights(m, st.view(), mats, nullptr, weights.data(), ldw);
  for (int v = 0; v < N; ++v) EXPECT_GT(std::abs(weights[v * ldw] - linear[v * ldw]), 1e-2) << "variable " << v;

  recon::characteristic_polynomial<N>(m, l, r, st.view(), mats, projected.data(), weights.data(), ldw, out.data());
  EXPECT_GT(std::abs(weights[entropy * ldw] - linear[entropy * ldw]), 1e-2);
  for (int q = 0; q < N; ++q)
    for (int s = 0; s < ns && q != entropy; ++s)
      EXPECT_NEAR(weights[q * ldw + s], linear[q * ldw + s], 1e-14) << "field " << q << " stencil " << s;
  for (int k = 0; k < dof; ++k) {
    double gk = 0;
    for (int s = 0; s < ns; ++s) gk += weights[entropy * ldw + s] * g.full[s * dof + k];
    for (int v = 0; v < N; ++v) EXPECT_NEAR(out[k * N + v], wave[v] * gk, 1e-13) << k << " " << v;
  }
}

// The indicators a face contracts from the forms its cell made once are those of the face's own
// projections, and so are the weights and the face's polynomial: classical WENO and CWENO (its
// central polynomial, the lower-order stencils on their own matrix), in both dimensions, on
// oblique faces and on faces along the axes.
template <int N>
void check_forms_give_the_projections_indicators() {
  std::mt19937 gen(40 + N);
  const int ns = 7, dof = 9, ldw = 7;
  for (const WenoModel m : {WenoModel{false, false, 100.0}, WenoModel{true, true, 10.0}}) {
    const int low = m.cweno ? N - 2 : 0;
    const auto st = random_stencils(ns, dof, low, N, 50u + N);
    recon::StencilPolynomials p = st.view();
    std::vector<double> central(dof * N);
    if (m.cweno) {
      recon::central_polynomial(m, p, central.data());
      p = p.with_central(central.data());
    }
    const auto b_full = random_spd(dof, 51u), b_low = random_spd(low > 0 ? low : 1, 52u);
    const IndicatorMatrices mats{b_full.data(), dof, b_low.data(), low > 0 ? low : 1};
    std::vector<double> forms(ns * recon::kFormTerms<N>);
    recon::indicator_forms<N>(p, mats, forms.data());
    for (int k = 0; k < 8; ++k) {
      const auto ul = random_state<N>(gen), ur = random_state<N>(gen);
      Matrix<N> l, r;
      recon::face_eigensystem<N>(random_frame<N>(gen, k), ul.data(), ur.data(), kGamma, l, r);
      std::vector<double> projected(ns * dof * N), is(N * ldw), is_forms(N * ldw);
      recon::compute_gradcharv_smoothindicator<N>(l, p, mats, projected.data(), is.data(), ldw);
      recon::characteristic_indicators<N>(l, forms.data(), ns, is_forms.data(), ldw);
      for (int q = 0; q < N; ++q)
        for (int s = 0; s < ns; ++s)
          EXPECT_NEAR(is_forms[q * ldw + s], is[q * ldw + s], 1e-12 * is[q * ldw + s]) << "field " << q << " stencil " << s;
      std::vector<double> weights(N * ldw), out(dof * N), w_forms(N * ldw), out_forms(dof * N);
      recon::characteristic_polynomial<N>(m, l, r, p, mats, projected.data(), weights.data(), ldw, out.data());
      recon::characteristic_polynomial<N>(m, l, r, p, mats, projected.data(), w_forms.data(), ldw, out_forms.data(),
                                          forms.data());
      for (int q = 0; q < N; ++q)
        for (int s = 0; s < ns; ++s) EXPECT_NEAR(w_forms[q * ldw + s], weights[q * ldw + s], 1e-12);
      for (int e = 0; e < dof * N; ++e) EXPECT_NEAR(out_forms[e], out[e], 1e-12 * (1.0 + std::abs(out[e]))) << "entry " << e;
    }
  }
}

TEST(CharacteristicWeno, IndicatorsContractedFromTheCellsFormsAreThoseOfTheProjections) {
  check_forms_give_the_projections_indicators<5>();
  check_forms_give_the_projections_indicators<4>();
}
