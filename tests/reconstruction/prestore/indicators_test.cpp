// Smoothness-indicator matrices: symmetry and semi-definiteness, the linear and exact-rule
// identities of the quadratic form, and the kernel examples.
#include "reconstruction/prestore/indicators.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// The derivative D^alpha (alpha = (mx, my, mz)) of sum_j coef_j phi_j at x, taken along the
// directions `axes` (rows): D_1^mx D_2^my D_3^mz with D_i = axes_i . grad, expanded over every
// sequence of partial derivatives.
double directional(const Cell& c, int poly, const transform::Mat3& axes, int mx, int my, int mz, const Vec3& x,
                   const std::vector<double>& coef) {
  std::vector<int> along;
  for (int r = 0; r < mx; ++r) along.push_back(0);
  for (int r = 0; r < my; ++r) along.push_back(1);
  for (int r = 0; r < mz; ++r) along.push_back(2);
  const int k = static_cast<int>(along.size());
  int sequences = 1;
  for (int r = 0; r < k; ++r) sequences *= c.dims;
  double total = 0.0;
  for (int q = 0; q < sequences; ++q) {
    int e[3] = {0, 0, 0}, code = q;
    double f = 1.0;
    for (int r = 0; r < k; ++r, code /= c.dims) {
      const int d = code % c.dims;
      ++e[d];
      f *= axes[along[static_cast<std::size_t>(r)]][d];
    }
    if (f == 0.0) continue;
    double du = 0;
    for (std::size_t j = 0; j < coef.size(); ++j)
      du += coef[j] * (c.dims == 3 ? derivatives::derivative3(poly, e[0], e[1], e[2], x[0], x[1], x[2], static_cast<int>(j))
                                   : derivatives::derivative2(e[0], e[1], x[0], x[1], static_cast<int>(j)));
    total += f * du;
  }
  return total;
}

// Constant data has zero coefficients; linear data u = g.x gives V |A g|^2 at every order (A
// the derivative directions: the mean edges of quadrilaterals and hexahedra, the frame's axes
// otherwise); where the rule is exact (3-D p <= 2, 2-D p <= 3) c^T S c is the integral of the
// summed squared derivatives of the polynomial along those directions, by the test's own rule.
TEST(IndicatorMatrix, QuadraticFormIsTheIntegralOfSquaredDerivatives) {
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const Case& k : kCases) {
    const Cell c = make_cell(k.shape);
    const double g[3] = {0.7, -1.3, c.dims == 3 ? 0.4 : 0.0};
    transform::Mat3 axes{};
    const bool edges = prestore::mean_edges(c.dims, c.shape, c.verts, axes);
    EXPECT_EQ(edges, k.shape == 1 || k.shape == 5) << "shape " << k.shape;
    if (!edges)
      for (int d = 0; d < 3; ++d) axes[d][d] = 1.0;
    double ag2 = 0.0;
    for (int i = 0; i < c.dims; ++i) {
      double ag = 0.0;
      for (int d = 0; d < c.dims; ++d) ag += axes[i][d] * g[d];
      ag2 += ag * ag;
    }
    for (int p = 1; p <= 6; ++p) {
      const int m = nbasis(c.dims, p);
      const auto s = matrix(c, k.poly, p);
      std::vector<double> lin(m, 0.0);
      for (int d = 0; d < c.dims; ++d) lin[d] = k.poly == 2 ? g[d] / 2 : g[d];  // L_1 = 2t - 1
      EXPECT_NEAR(form(s, lin), c.volume * ag2, 1e-12 * c.volume);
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
                const double du = directional(c, k.poly, axes, mx, my, mz, x, coef);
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

// The driver sums the pieces: a hexahedron is the sum of its six tetrahedra, each with the
// derivatives along the hexahedron's mean edges.
TEST(IndicatorMatrix, HexahedronIsTheSumOfItsTetrahedra) {
  const Cell hex = make_cell(1);
  const auto s = matrix(hex, 1, 3);
  transform::Mat3 edges{};
  ASSERT_TRUE(prestore::mean_edges(3, 1, hex.verts, edges));
  std::vector<double> sum(s.size(), 0.0);
  for (int t = 0; t < 6; ++t) {
    std::span<const Vec3, 4> tv(hex.simplices.t[t].data(), 4);
    std::array<Vec3, 216> pts{};
    std::array<double, 216> w{};
    const int nq = transform::quadraturetetra(tv, 3, pts, w);
    std::vector<double> st(s.size());
    prestore::indicator_kernel(3, 1, 3, 19, std::span<const Vec3>(pts.data(), nq), std::span<const double>(w.data(), nq),
                               transform::tetravolume(tv), st.data(), 19, &edges);
    for (std::size_t k = 0; k < s.size(); ++k) sum[k] += st[k];
  }
  for (std::size_t k = 0; k < s.size(); ++k) EXPECT_NEAR(s[k], sum[k], 1e-13 * std::abs(sum[k]) + 1e-15);
}

// A polynomial and its mirror image across a plane parallel to a face have the same indicator
// in a rectangle and in a box whose local frame (the first sub-simplex's map) is sheared: the
// derivatives along the mean edges keep the cell's mirror symmetries. Along the frame's axes
// they differ (the fault that made mirror-image stencils of a 1-D flow take different weights).
// The polynomial is given by its values at points: the zero-mean basis coefficients of
// p(x) and of p(R x), R the reflection of the cell onto itself, from one least-squares fit.
TEST(IndicatorMatrix, MirrorImagesInRectanglesAndBoxesHaveEqualIndicators) {
  for (const int dims : {2, 3}) {
    // The cell [0, 2] x [0, 1] (x [0, 1.5]) in the frame of its first sub-simplex.
    const double size[3] = {2.0, 1.0, 1.5};
    std::vector<Vec3> box = dims == 2 ? std::vector<Vec3>{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}
                                      : std::vector<Vec3>{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0},
                                                          {0, 0, 1.5}, {2, 0, 1.5}, {2, 1, 1.5}, {0, 1, 1.5}};
    const int shape = dims == 2 ? 5 : 1;
    const transform::Simplices first = dims == 2 ? transform::decompose2(shape, box) : transform::decompose3(shape, box);
    transform::Mat3 jac{};
    for (int c = 0; c < dims; ++c)
      for (int e = 0; e < dims; ++e) jac[c][e] = first.t[0][e + 1][c] - first.t[0][0][c];
    transform::Mat3 inv{};
    if (dims == 3) {
      inv = transform::computejacobians(std::span<const Vec3, 4>(first.t[0].data(), 4)).inv;
    } else {
      const auto j2 = transform::computejacobians2(std::span<const Vec3, 3>(first.t[0].data(), 3));
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) inv[a][b] = j2.inv[a][b];
    }
    auto to_frame = [&](const Vec3& x) {
      Vec3 xi{0, 0, 0};
      for (int a = 0; a < dims; ++a)
        for (int b = 0; b < dims; ++b) xi[a] += inv[a][b] * (x[b] - first.t[0][0][b]);
      return xi;
    };
    ASSERT_NE(jac[0][1] + jac[1][0] + jac[0][2] + jac[2][0] + jac[1][2] + jac[2][1], 0.0) << "sheared frame";
    std::vector<Vec3> verts;
    for (const Vec3& x : box) verts.push_back(to_frame(x));
    // The rules of the runs (selector p) where they are exact for the squared derivatives (in
    // 3-D up to p = 2; at p = 3 the run's rule of 10 points leaves a mirror difference of 3e-6
    // of the indicator, which the exact rule of 20 points removes).
    for (int p = 2; p <= 4; ++p) {
      const int m = nbasis(dims, p);
      const int rule = dims == 3 && p == 3 ? 4 : p;
      std::vector<double> s(static_cast<std::size_t>(m) * m);
      prestore::indicatormatrix(dims, 1, p, m, shape, 1, verts, rule, s.data(), m);
      // The same along the frame's axes, summed over the cell's simplices.
      std::vector<double> plain(s.size(), 0.0), piece(s.size());
      const transform::Simplices t = dims == 2 ? transform::decompose2(shape, verts) : transform::decompose3(shape, verts);
      for (int k = 0; k < t.count; ++k) {
        std::array<Vec3, 216> pts{};
        std::array<double, 216> w{};
        const int nq = dims == 3 ? transform::quadraturetetra(std::span<const Vec3, 4>(t.t[k].data(), 4), rule, pts, w)
                                 : transform::quadraturetriangle(std::span<const Vec3, 3>(t.t[k].data(), 3), rule, pts, w);
        const double vol = dims == 3 ? transform::tetravolume(std::span<const Vec3, 4>(t.t[k].data(), 4))
                                     : transform::trianglevolume(std::span<const Vec3, 3>(t.t[k].data(), 3));
        prestore::indicator_kernel(dims, 1, p, m, std::span<const Vec3>(pts.data(), nq),
                                   std::span<const double>(w.data(), nq), vol, piece.data(), m);
        for (std::size_t e = 0; e < s.size(); ++e) plain[e] += piece[e];
      }
      double plain_spread = 0.0;
      // Coefficients of a polynomial in the monomial basis of the frame (the indicator does not
      // see the mean), from its values at many points: least squares by normal equations.
      auto coefficients = [&](auto f) {
        std::vector<double> ata(static_cast<std::size_t>(m) * m, 0.0), atb(static_cast<std::size_t>(m), 0.0), phi(m);
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (int k = 0; k < 40 * m; ++k) {
          Vec3 x{u(rng) * size[0], u(rng) * size[1], dims == 3 ? u(rng) * size[2] : 0.0};
          const Vec3 xi = to_frame(x);
          for (int j = 0; j < m; ++j)
            phi[j] = dims == 3 ? derivatives::derivative3(1, 0, 0, 0, xi[0], xi[1], xi[2], j)
                               : derivatives::derivative2(0, 0, xi[0], xi[1], j);
          const double y = f(x);
          for (int a = 0; a < m; ++a) {
            atb[a] += phi[a] * y;
            for (int b = 0; b < m; ++b) ata[a + b * m] += phi[a] * phi[b];
          }
        }
        // Gaussian elimination with partial pivoting.
        std::vector<double> c = atb;
        for (int col = 0; col < m; ++col) {
          int piv = col;
          for (int r = col + 1; r < m; ++r)
            if (std::abs(ata[r + col * m]) > std::abs(ata[piv + col * m])) piv = r;
          for (int k = 0; k < m; ++k) std::swap(ata[col + k * m], ata[piv + k * m]);
          std::swap(c[col], c[piv]);
          for (int r = col + 1; r < m; ++r) {
            const double f2 = ata[r + col * m] / ata[col + col * m];
            for (int k = col; k < m; ++k) ata[r + k * m] -= f2 * ata[col + k * m];
            c[r] -= f2 * c[col];
          }
        }
        for (int r = m - 1; r >= 0; --r) {
          for (int k = r + 1; k < m; ++k) c[r] -= ata[r + k * m] * c[k];
          c[r] /= ata[r + r * m];
        }
        return c;
      };
      auto poly = [&](const Vec3& x) {
        double v = 0.3 * x[0] - 0.7 * x[1] + x[0] * x[1] + 0.4 * x[1] * x[1];
        if (p >= 3) v += 0.2 * x[1] * x[1] * x[1] - 0.5 * x[0] * x[0] * x[1];
        if (p >= 4) v += 0.1 * x[0] * x[1] * x[1] * x[1];
        if (dims == 3) v += 0.6 * x[2] * x[1] - 0.2 * x[2] * x[2] + (p >= 3 ? 0.3 * x[0] * x[1] * x[2] : 0.0);
        return v;
      };
      for (int axis = 0; axis < dims; ++axis) {
        // The mirror image, less its value at the origin (the basis holds no constant).
        auto mirrored = [&](const Vec3& x) {
          Vec3 y = x, o{0, 0, 0};
          y[axis] = size[axis] - x[axis];
          o[axis] = size[axis];
          return poly(y) - poly(o);
        };
        const std::vector<double> a = coefficients(poly), b = coefficients(mirrored);
        const double fa = form(s, a), fb = form(s, b);
        EXPECT_NEAR(fa, fb, 1e-9 * fa) << dims << "-D, order " << p << ", mirror across axis " << axis;
        plain_spread = std::max(plain_spread, std::abs(form(plain, a) - form(plain, b)) / form(plain, a));
      }
      EXPECT_GT(plain_spread, 1e-3) << dims << "-D, order " << p << ": the frame's axes";
    }
  }
}

}  // namespace
