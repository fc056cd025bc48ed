// Smoothness-indicator matrices: symmetry and semi-definiteness, the linear and exact-rule
// identities of the quadratic form, and the kernel examples.
#include "reconstruction/prestore/indicators.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "geometry/kernels.hpp"
#include "reconstruction/basis/basis.hpp"
#include "reconstruction/basis/derivatives.hpp"
#include "reconstruction/exact_rules.hpp"

extern "C" void openblas_set_num_threads(int);
extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
                       double* w, double* work, const int* lwork, int* info);

namespace {

using transform::Vec3;

struct Cell {
  int shape, dims, decomposed;
  std::vector<Vec3> verts;
  transform::Simplices simplices;
  double volume;
};

Cell make_cell(int shape) {
  Cell c;
  c.shape = shape;
  c.dims = shape >= 5 ? 2 : 3;
  c.decomposed = shape == 2 ? 0 : 1;
  const auto v = ormela_test::perturbed_cell(shape, 0.25, 40u + shape);
  c.verts.assign(v.begin(), v.end());
  c.simplices = c.dims == 3 ? transform::decompose3(shape, c.verts) : transform::decompose2(shape, c.verts);
  c.volume = 0;
  for (int t = 0; t < c.simplices.count; ++t)
    c.volume += c.dims == 3 ? transform::tetravolume(std::span<const Vec3, 4>(c.simplices.t[t].data(), 4))
                            : transform::trianglevolume(std::span<const Vec3, 3>(c.simplices.t[t].data(), 3));
  return c;
}

int nbasis(int dims, int p) { return dims == 3 ? basis::n_basis3(p) : basis::n_basis2(p); }

std::vector<double> matrix(const Cell& c, int poly, int p, int m = 0) {
  if (m == 0) m = nbasis(c.dims, p);
  std::vector<double> s(static_cast<std::size_t>(m) * m);
  prestore::indicatormatrix(c.dims, poly, p, m, c.shape, c.decomposed, c.verts, std::min(p, 6), s.data(), m);
  return s;
}

double form(const std::vector<double>& s, const std::vector<double>& c) {
  const std::size_t m = c.size();
  double f = 0;
  for (std::size_t a = 0; a < m; ++a)
    for (std::size_t b = 0; b < m; ++b) f += c[a] * s[a + b * m] * c[b];
  return f;
}

struct Case {
  int shape, poly;
};
const Case kCases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 1}, {6, 1}};

TEST(IndicatorMatrix, SymmetricAndPositiveSemiDefinite) {
  openblas_set_num_threads(1);  // small eigenproblems: threads only contend
  for (const Case& k : kCases) {
    const Cell c = make_cell(k.shape);
    for (int p = 1; p <= 6; ++p) {
      const int m = nbasis(c.dims, p);
      std::vector<double> s = matrix(c, k.poly, p);
      for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b) ASSERT_EQ(s[a + b * m], s[b + a * m]);
      std::vector<double> w(m), work(1);
      int info = 0, lwork = -1;
      dsyev_("N", "U", &m, s.data(), &m, w.data(), work.data(), &lwork, &info);
      lwork = static_cast<int>(work[0]);
      work.resize(lwork);
      dsyev_("N", "U", &m, s.data(), &m, w.data(), work.data(), &lwork, &info);
      ASSERT_EQ(info, 0);
      EXPECT_GE(w.front(), -1e-12 * w.back()) << "shape " << k.shape << " poly " << k.poly << " p " << p;
    }
  }
}

// Constant data has zero coefficients; linear data u = g.x gives V |g|^2 at every order; where
// the rule is exact (3-D p <= 2, 2-D p <= 3) c^T S c is the integral of the summed squared
// derivatives of the polynomial, by the test's own rule.
TEST(IndicatorMatrix, QuadraticFormIsTheIntegralOfSquaredDerivatives) {
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const Case& k : kCases) {
    const Cell c = make_cell(k.shape);
    const double g[3] = {0.7, -1.3, c.dims == 3 ? 0.4 : 0.0};
    for (int p = 1; p <= 6; ++p) {
      const int m = nbasis(c.dims, p);
      const auto s = matrix(c, k.poly, p);
      std::vector<double> lin(m, 0.0);
      for (int d = 0; d < c.dims; ++d) lin[d] = k.poly == 2 ? g[d] / 2 : g[d];  // L_1 = 2t - 1
      EXPECT_NEAR(form(s, lin), c.volume * (g[0] * g[0] + g[1] * g[1] + g[2] * g[2]), 1e-12 * c.volume);
      EXPECT_EQ(form(s, std::vector<double>(m, 0.0)), 0.0);
      if (p > (c.dims == 3 ? 2 : 3)) continue;
      std::vector<double> coef(m);
      for (auto& v : coef) v = u(gen);
      const auto rule = ormela_test::gm_rule(c.dims, 2 * (p - 1));
      double exact = 0;
      for (int t = 0; t < c.simplices.count; ++t) {
        const auto& tv = c.simplices.t[t];
        const double vol = c.dims == 3 ? transform::tetravolume(std::span<const Vec3, 4>(tv.data(), 4))
                                       : transform::trianglevolume(std::span<const Vec3, 3>(tv.data(), 3));
        for (const auto& q : rule) {
          Vec3 x{0, 0, 0};
          for (int v = 0; v <= c.dims; ++v)
            for (int d = 0; d < 3; ++d) x[d] += q.l[v] * tv[v][d];
          for (int mx = 0; mx <= p; ++mx)
            for (int my = 0; mx + my <= p; ++my)
              for (int mz = 0; mx + my + mz <= p && (c.dims == 3 || mz == 0); ++mz) {
                if (mx + my + mz == 0) continue;
                double du = 0;
                for (int j = 0; j < m; ++j)
                  du += coef[j] * (c.dims == 3 ? derivatives::derivative3(k.poly, mx, my, mz, x[0], x[1], x[2], j)
                                               : derivatives::derivative2(mx, my, x[0], x[1], j));
                exact += vol * q.w * du * du;
              }
        }
      }
      EXPECT_NEAR(form(s, coef), exact, 1e-11 * std::abs(exact)) << "shape " << k.shape << " p " << p;
    }
  }
}

// Kernel examples on one tetrahedron (3-D) and one triangle (2-D) with their rules' points.
TEST(IndicatorKernel, Examples) {
  const std::vector<Vec3> tet = {{0.1, 0.2, 0.0}, {1.2, 0.1, 0.3}, {0.3, 1.1, 0.1}, {0.2, 0.3, 0.9}};
  std::vector<Vec3> pts(35);
  std::vector<double> w(35);
  const int nq = transform::quadraturetetra(std::span<const Vec3, 4>(tet.data(), 4), 5, pts, w);
  pts.resize(nq), w.resize(nq);
  const double V = transform::tetravolume(std::span<const Vec3, 4>(tet.data(), 4));
  auto kernel = [&](int dims, int poly, int p, int m, const std::vector<Vec3>& pt, const std::vector<double>& wt, double vol) {
    std::vector<double> k(static_cast<std::size_t>(m) * m, -1.0);
    prestore::indicator_kernel(dims, poly, p, m, pt, wt, vol, k.data(), m);
    return k;
  };
  auto sumw = [&](auto f, const std::vector<Vec3>& pt, const std::vector<double>& wt) {
    double s = 0;
    for (std::size_t q = 0; q < pt.size(); ++q) s += wt[q] * f(pt[q][0], pt[q][1]);
    return s;
  };
  for (int p = 1; p <= 6; ++p) {  // the block of x, y, z is V times the identity at every order
    const auto k1 = kernel(3, 1, p, 3, pts, w, V), l1 = kernel(3, 2, 1, 3, pts, w, V);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        EXPECT_NEAR(k1[a + 3 * b], a == b ? V : 0.0, 1e-14);
        EXPECT_NEAR(l1[a + 3 * b], a == b ? 4 * V : 0.0, 1e-14);
      }
  }
  const auto k2 = kernel(3, 1, 2, 9, pts, w, V);
  EXPECT_NEAR(k2[3 + 9 * 3], V * sumw([](double x, double) { return 4 * x * x + 4; }, pts, w), 1e-14);
  EXPECT_NEAR(k2[0 + 9 * 3], V * sumw([](double x, double) { return 2 * x; }, pts, w), 1e-14);
  EXPECT_EQ(kernel(3, 1, 7, 9, pts, w, V), std::vector<double>(81, 0.0));  // no kernel beyond 6

  const std::vector<Vec3> tri = {{0.1, 0.2, 0}, {1.3, 0.4, 0}, {0.2, 1.2, 0}};
  std::vector<Vec3> tp(21);
  std::vector<double> tw(21);
  const int nt = transform::quadraturetriangle(std::span<const Vec3, 3>(tri.data(), 3), 6, tp, tw);
  tp.resize(nt), tw.resize(nt);
  const double A = transform::trianglevolume(std::span<const Vec3, 3>(tri.data(), 3));
  const auto t2 = kernel(2, 1, 2, 5, tp, tw, A);
  EXPECT_NEAR(t2[2 + 5 * 2], A * sumw([](double x, double) { return 4 * x * x + 4; }, tp, tw), 1e-14);
  EXPECT_NEAR(t2[3 + 5 * 3], A * sumw([](double x, double y) { return y * y + x * x + 1; }, tp, tw), 1e-14);
  EXPECT_NEAR(t2[2 + 5 * 3], A * sumw([](double x, double y) { return 2 * x * y; }, tp, tw), 1e-14);
  EXPECT_EQ(t2[2 + 5 * 4], 0.0);
  const auto t4 = kernel(2, 1, 4, 14, tp, tw, A);
  auto f12 = [](double x, double y) {
    return 4 * x * x * std::pow(y, 4) + 4 * std::pow(x, 4) * y * y + 4 * std::pow(y, 4) + 16 * x * x * y * y +
           4 * std::pow(x, 4) + 16 * y * y + 16 * x * x + 16;
  };
  auto f13 = [](double x, double y) {
    return std::pow(y, 6) + 9 * x * x * std::pow(y, 4) + 9 * std::pow(y, 4) + 36 * x * x * y * y + 36 * y * y +
           36 * x * x + 36;
  };
  auto f11 = [](double x, double y) {
    return 9 * std::pow(x, 4) * y * y + std::pow(x, 6) + 36 * x * x * y * y + 9 * std::pow(x, 4) + 36 * y * y +
           36 * x * x + 36;
  };
  EXPECT_NEAR(t4[11 + 14 * 11], A * sumw(f12, tp, tw), 1e-13);
  EXPECT_NEAR(t4[12 + 14 * 12], A * sumw(f13, tp, tw), 1e-13);
  EXPECT_NEAR(t4[10 + 14 * 10], A * sumw(f11, tp, tw), 1e-13);
  // Sixth-order terms add (i! j!)^2 times the area to the diagonal of x^i y^j of degree 6.
  const auto t6 = kernel(2, 1, 6, 27, tp, tw, A), t5 = kernel(2, 1, 5, 27, tp, tw, A);
  const double sixth[7] = {720.0 * 720, 120.0 * 120, 48.0 * 48, 36.0 * 36, 48.0 * 48, 120.0 * 120, 720.0 * 720};
  for (int a = 0; a < 27; ++a)
    for (int b = 0; b < 27; ++b) {
      const double add = (a == b && a >= 20) ? A * sixth[a - 20] : 0.0;
      EXPECT_NEAR(t6[a + 27 * b] - t5[a + 27 * b], add, 1e-9 * std::abs(add) + 1e-9);
    }
}

// The driver sums the pieces: a hexahedron is the sum of its six tetrahedra.
TEST(IndicatorMatrix, HexahedronIsTheSumOfItsTetrahedra) {
  const Cell hex = make_cell(1);
  const auto s = matrix(hex, 1, 3);
  std::vector<double> sum(s.size(), 0.0);
  for (int t = 0; t < 6; ++t) {
    std::vector<Vec3> tv(hex.simplices.t[t].begin(), hex.simplices.t[t].end());
    std::vector<double> st(s.size());
    prestore::indicatormatrix(3, 1, 3, 19, 2, 0, tv, 3, st.data(), 19);
    for (std::size_t k = 0; k < s.size(); ++k) sum[k] += st[k];
  }
  for (std::size_t k = 0; k < s.size(); ++k) EXPECT_NEAR(s[k], sum[k], 1e-13 * std::abs(sum[k]) + 1e-15);
}

}  // namespace
