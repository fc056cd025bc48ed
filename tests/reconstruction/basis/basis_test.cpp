// Bases and derivatives: the edge-case values, the Taylor identity between derivatives and
// basis, and the zero mean of every function over perturbed cells by the test's own rule.
#include "reconstruction/basis/basis.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "geometry/kernels.hpp"
#include "reconstruction/basis/derivatives.hpp"
#include "reconstruction/exact_rules.hpp"
#include "reconstruction/prestore/integrals.hpp"

namespace {

using ormela_test::P3;

// Evaluates the 3-D basis into a fresh vector of ndof values, so a test can compare the whole
// result in one expression. The integral array needs at least ndof entries, and the mean taken off
// each function is its integral divided by vol.
std::vector<double> rec3(double x, double y, double z, int order, int poly,
                         const std::vector<double>& integ, double vol, int ndof) {
  std::vector<double> out(static_cast<std::size_t>(ndof));
  basis::basis_rec(out, x, y, z, order, poly, integ.data(), vol, ndof);
  return out;
}

// With zero integrals the raw functions come through; with nonzero ones the same points show the
// mean being subtracted. Results are compared with == where the inputs are exactly representable,
// so a reordered table or a changed sign shows at once.
TEST(Basis, EdgeCaseValues) {
  // 219 is the number of 3-D functions up to degree 9 without the constant: 220 monomials minus
  // one.
  const std::vector<double> zero(219, 0.0);
  EXPECT_EQ(rec3(2, 3, 5, 1, 1, zero, 1, 3), (std::vector<double>{2, 3, 5}));
  EXPECT_EQ(rec3(2, 3, 5, 2, 1, zero, 1, 9), (std::vector<double>{2, 3, 5, 4, 6, 9, 10, 15, 25}));
  // In family 2 each factor is a Legendre polynomial shifted to [0, 1], which equals 1 at the
  // upper end, so each product at (1, 1, 1) is 1. At the midpoint the linear ones vanish, as the
  // next check expects.
  for (double v : rec3(1, 1, 1, 9, 2, zero, 1, 219)) EXPECT_NEAR(v, 1.0, 1e-12);
  EXPECT_EQ(rec3(0.5, 0.5, 0.5, 1, 2, zero, 1, 3), (std::vector<double>{0, 0, 0}));

  // Exponents of named functions (1-based numbers of the numbering tables).
  struct Named {
    // Family 0 is the 2-D table, so its c is 0. In family 2 the exponents a, b, c are the degrees
    // of the x, y and z factors instead of powers.
    int family, k, a, b, c;
  };
  const Named named[] = {{1, 34, 0, 0, 4},  {1, 41, 4, 0, 1},  {1, 68, 0, 5, 1},  {1, 83, 0, 0, 6},
                         {1, 219, 0, 0, 9}, {2, 10, 3, 0, 0},  {2, 17, 1, 1, 1},  {2, 34, 0, 4, 0},
                         {2, 55, 1, 0, 4},  {2, 173, 6, 0, 3}, {2, 174, 6, 1, 2}, {2, 75, 1, 1, 4},
                         {0, 12, 2, 2, 0},  {0, 13, 1, 3, 0},  {0, 27, 0, 6, 0}};
  for (const auto& n : named) {
    // The table stores function k at index k - 1. For example {1, 41, 4, 0, 1} is x^4 z, found at
    // index 40.
    const auto e = basis::exponents(n.family)[n.k - 1];
    const std::array<int, 3> got{e.a, e.b, e.c}, want{n.a, n.b, n.c};
    EXPECT_EQ(got, want) << "family " << n.family << " k " << n.k;
  }
  // Every exponent triple appears once per family, degrees ascending.
  for (int f : {0, 1, 2}) {
    const auto ex = basis::exponents(f);
    std::vector<int> seen(1000, 0);
    int last = 0;
    for (const auto& e : ex) {
      // Exponents stay at or below 9, so the three decimal digits give each triple its own slot
      // below 1000. The post-increment yields the earlier count, which must be 0.
      EXPECT_EQ(seen[e.a * 100 + e.b * 10 + e.c]++, 0);
      EXPECT_GE(e.a + e.b + e.c, last);
      last = e.a + e.b + e.c;
    }
  }

  // Subtracted means: integrals 10k, low integrals 1000k, volume 4.
  std::vector<double> i10(219), i1000(219);
  for (int k = 0; k < 219; ++k) i10[k] = 10.0 * (k + 1), i1000[k] = 1000.0 * (k + 1);
  // First entry: the integral 10 over volume 4 is a mean of 2.5, and 2 - 2.5 = -0.5.
  EXPECT_EQ(rec3(2, 3, 5, 1, 1, i10, 4, 3), (std::vector<double>{-0.5, -2, -2.5}));
  EXPECT_EQ(rec3(2, 3, 5, 1, 1, i1000, 4, 3), (std::vector<double>{-248, -497, -745}));
  // Orders outside the family, a family other than 1, 2, and entries beyond N(order).
  EXPECT_EQ(rec3(2, 3, 5, 0, 1, i10, 4, 3), (std::vector<double>{-2.5, -5, -7.5}));
  // Above order 9 the function values count as zero, yet the mean is still subtracted: 0 - 10/4 =
  // -2.5 for the first entry.
  EXPECT_EQ(rec3(2, 3, 5, 10, 1, i10, 4, 3), (std::vector<double>{-2.5, -5, -7.5}));
  EXPECT_EQ(rec3(2, 3, 5, 1, 3, i10, 4, 3), (std::vector<double>{-2.5, -5, -7.5}));
  // Order 1 has three functions, so the fourth entry is only its mean, 0 - 40/4 = -10.
  EXPECT_EQ(rec3(2, 3, 5, 1, 1, i10, 4, 4)[3], -10.0);
  std::vector<double> o2(27);
  // The 2-D basis ends at order 6, so order 7 likewise leaves just the negated means.
  basis::basis_rec2d(o2, 2, 3, 7, i10.data(), 4, 3);
  EXPECT_EQ(std::vector<double>(o2.begin(), o2.begin() + 3), (std::vector<double>{-2.5, -5, -7.5}));
  basis::basis_rec2d(o2, 2, 3, 4, zero.data(), 1, 14);
  // At (2, 3) function 12 is x^2 y^2 = 4 * 9 = 36 and function 13 is x y^3 = 2 * 27 = 54.
  EXPECT_EQ(o2[11], 36.0);
  EXPECT_EQ(o2[12], 54.0);
  // Lower orders are prefixes.
  const auto o9 = rec3(0.3, -0.7, 1.1, 9, 2, zero, 1, 219), o3 = rec3(0.3, -0.7, 1.1, 3, 2, zero, 1, 19);
  EXPECT_EQ(std::vector<double>(o9.begin(), o9.begin() + 19), o3);
}

// Spot values that pin the function numbering of the derivatives to that of the basis. For
// example, index 40 in family 1 is x^4 z, so dfx at (2, 3, 5) is 4 * 8 * 5 = 160 and dfz is 16.
TEST(Derivatives, EdgeCaseValues) {
  using namespace derivatives;
  struct Case {
    double value, expected;
  };
  // k is 0-based in the code: the numbers below are the 1-based function numbers minus one.
  const Case cases[] = {
      {dfx(2, 3, 5, 0), 1},         {dfx(2, 3, 5, 3), 4},          {dfx(2, 3, 5, 40), 160},
      {dfx(2, 3, 5, 82), 0},        {dfz(2, 3, 5, 33), 500},       {dfz(2, 3, 5, 40), 16},
      {dfz(2, 3, 5, 54), 3125},     {dfz(2, 3, 5, 62), 32},        {dfz(2, 3, 5, 82), 18750},
      {dfx6(0.4, 2, 3, 55), 720},   {dfx6(0.4, 2, 3, 56), 0},      {dfy5z(1, 2, 3, 67), 120},
      {dfy5z(1, 2, 3, 66), 0},      {dfx2y2z2(1, 2, 3, 70), 8},    {dlx6(0.3, 0.2, 0.1, 55), 665280},
      {dlz6(0.3, 0.2, 0.1, 82), 665280}, {dlxyz4(0.3, 0.2, 0.1, 74), 6720}, {dlx(0.3, 0.2, 0.1, 0), 2},
      {dlxy(0.3, 0.2, 0.7, 4), 4},  {dlxy(0.3, 0.2, 0.7, 10), 2 * (12 * 0.3 - 6)},
      {dlxy(0.3, 0.2, 0.7, 11), 2 * (12 * 0.2 - 6)}, {dlxy(0.3, 0.2, 0.7, 16), 4 * (2 * 0.7 - 1)},
      {dfxy(2, 3, 5, 4), 1},        {dfxy(2, 3, 5, 10), 4},        {dfxy(2, 3, 5, 14), 5},
      {df2dx(2, 3, 11), 36},        {df2dx(2, 3, 12), 27},         {df2dy(2, 3, 11), 24},
      {df2dy(2, 3, 12), 54},        {df2dx2y(2, 3, 11), 12},       {df2dx2y(2, 3, 12), 0},
      {df2dxy2(2, 3, 11), 8},       {df2dxy2(2, 3, 12), 18},       {df2dy3(2, 3, 11), 0},
      {df2dy3(2, 3, 12), 12},       {df2dy(2, 3, 26), 1458},
      // Outside the tables: 0.
      {dfx(2, 3, 5, -1), 0},        {dlz(2, 3, 5, 219), 0},        {df2dx(2, 3, 27), 0},
  };
  // The tolerance is relative, so an expected 0 allows no error at all: those entries must come
  // back as exactly zero.
  for (std::size_t c = 0; c < std::size(cases); ++c)
    EXPECT_NEAR(cases[c].value, cases[c].expected, 1e-9 * std::abs(cases[c].expected)) << "case " << c;
  // The last seven functions of degree 6 in family 2 have no x factor, so their x derivative must
  // vanish exactly.
  for (int k = 76; k < 83; ++k) EXPECT_EQ(dlx(0.3, 0.2, 0.1, k), 0.0);
}

// Taylor identity: phi(x0 + h) = sum over multi-indices of D^alpha phi(x0) h^alpha / alpha!,
// exact for polynomials; orders 1 to 6 with every multi-index, 7 to 9 along each axis.
TEST(Derivatives, TaylorIdentityWithTheBasis) {
  const double x0[3] = {0.3, -0.4, 0.7}, h[3] = {0.25, -0.15, 0.2};
  auto fact = [](int k) { double f = 1; for (int i = 2; i <= k; ++i) f *= i; return f; };
  // Zero integrals keep the basis free of any mean, which would otherwise shift v1 by a constant
  // that the Taylor sum does not contain.
  std::vector<double> zero(219, 0.0), v0(219), v1(219);
  for (int family : {1, 2}) {
    basis::basis_rec(v1, x0[0] + h[0], x0[1] + h[1], x0[2] + h[2], 6, family, zero.data(), 1, 83);
    for (int k = 0; k < 83; ++k) {
      // The terms may cancel, so the rounding allowance is set by the sum of their magnitudes and
      // not by the result.
      double s = 0, scale = 0;
      // Total order 6 is enough because the first 83 functions have degree 6 at most; higher
      // derivatives are zero and the sum is complete.
      for (int mx = 0; mx <= 6; ++mx)
        for (int my = 0; my + mx <= 6; ++my)
          for (int mz = 0; mz + my + mx <= 6; ++mz) {
            const double t = derivatives::derivative3(family, mx, my, mz, x0[0], x0[1], x0[2], k) *
                             std::pow(h[0], mx) * std::pow(h[1], my) * std::pow(h[2], mz) /
                             (fact(mx) * fact(my) * fact(mz));
            s += t, scale += std::abs(t);
          }
      EXPECT_NEAR(s, v1[k], 1e-13 * scale + 1e-15) << "family " << family << " k " << k;
    }
    // Moving along one axis makes every mixed term carry a zero step, so pure derivatives up to
    // order 9 suffice for the functions of degree 7 to 9.
    for (int axis = 0; axis < 3; ++axis) {
      double p[3] = {x0[0], x0[1], x0[2]};
      p[axis] += h[axis];
      basis::basis_rec(v1, p[0], p[1], p[2], 9, family, zero.data(), 1, 219);
      for (int k = 83; k < 219; ++k) {
        double s = 0, scale = 0;
        for (int m = 0; m <= 9; ++m) {
          int mi[3] = {0, 0, 0};
          mi[axis] = m;
          const double t = derivatives::derivative3(family, mi[0], mi[1], mi[2], x0[0], x0[1], x0[2], k) *
                           std::pow(h[axis], m) / fact(m);
          s += t, scale += std::abs(t);
        }
        EXPECT_NEAR(s, v1[k], 1e-13 * scale + 1e-15) << "family " << family << " axis " << axis << " k " << k;
      }
    }
  }
  // v1 is reused at its larger size; only its first 27 entries, the 2-D functions up to degree 6,
  // are compared.
  basis::basis_rec2d(v1, x0[0] + h[0], x0[1] + h[1], 6, zero.data(), 1, 27);
  for (int k = 0; k < 27; ++k) {
    double s = 0, scale = 0;
    for (int mx = 0; mx <= 6; ++mx)
      for (int my = 0; my + mx <= 6; ++my) {
        const double t = derivatives::derivative2(mx, my, x0[0], x0[1], k) * std::pow(h[0], mx) *
                         std::pow(h[1], my) / (fact(mx) * fact(my));
        s += t, scale += std::abs(t);
      }
    EXPECT_NEAR(s, v1[k], 1e-13 * scale) << "2-D k " << k;
  }
}

// Every zero-mean function of every order of both bases integrates to zero over perturbed cells
// of every shape: the solver's integrals make the mean, the test's own rule checks it.
TEST(Basis, ZeroMeanOverPerturbedCellsOfEveryShape) {
  for (int shape = 1; shape <= 6; ++shape) {
    const int dims = shape >= 5 ? 2 : 3;
    // The seed depends on the shape alone, so every run meets the same deformed cells.
    const auto cell = ormela_test::perturbed_cell(shape, 0.25, 7u + shape);
    std::vector<transform::Vec3> verts(cell.begin(), cell.end());
    const transform::Simplices simp = dims == 3 ? transform::decompose3(shape, verts)
                                                : transform::decompose2(shape, verts);
    // Degree 9 matches the highest 3-D order tested, so the check integrates each function exactly
    // up to rounding.
    const auto rule = ormela_test::gm_rule(dims, 9);
    // The mean is an integral over a volume, so this must be the volume of the same simplices the
    // check sums over; otherwise the means would not cancel.
    double volume = 0;
    for (int t = 0; t < simp.count; ++t)
      volume += dims == 3 ? transform::tetravolume(std::span<const transform::Vec3, 4>(simp.t[t].data(), 4))
                          : transform::trianglevolume(std::span<const transform::Vec3, 3>(simp.t[t].data(), 3));
    for (int poly : dims == 3 ? std::vector<int>{1, 2} : std::vector<int>{1}) {
      const int pmax = dims == 3 ? 9 : 6;
      for (int p = 1; p <= pmax; ++p) {
        prestore::BasisSpec b;
        b.dims = dims, b.poly = poly, b.order = p, b.igqrules = std::min(p, 6);
        b.ndof = dims == 3 ? basis::n_basis3(p) : basis::n_basis2(p);
        b.volume = volume;
        std::vector<double> integ(static_cast<std::size_t>(b.ndof));
        // The volume, order and ndof have to be set before this call, which fills integ. Only then
        // is integ attached to b for basis_values, and it must outlive that use because b keeps a
        // bare pointer.
        prestore::compbasel(shape, verts, b, integ.data());
        b.integrals = integ.data();
        std::vector<double> s(b.ndof, 0.0), sa(b.ndof, 0.0), phi(b.ndof);
        for (int t = 0; t < simp.count; ++t) {
          const auto& tv = simp.t[t];
          // The rule's weights are fractions of a simplex, so each is scaled by the volume of its
          // own simplex.
          const double vol = dims == 3 ? transform::tetravolume(std::span<const transform::Vec3, 4>(tv.data(), 4))
                                       : transform::trianglevolume(std::span<const transform::Vec3, 3>(tv.data(), 3));
          for (const auto& q : rule) {
            // Turns barycentric into Cartesian coordinates, as the sum of l[k] times vertex k over
            // dims + 1 vertices. In 2-D z stays 0, since the perturbed vertices have z = 0.
            transform::Vec3 x{0, 0, 0};
            for (int k = 0; k <= dims; ++k)
              for (int c = 0; c < 3; ++c) x[c] += q.l[k] * tv[k][c];
            prestore::basis_values(b, x, phi.data());
            for (int m = 0; m < b.ndof; ++m) s[m] += vol * q.w * phi[m], sa[m] += std::abs(vol * q.w * phi[m]);
          }
        }
        // The bound scales with the summed magnitudes, as positive and negative parts cancel and
        // some rule weights are negative. The strict comparison also fails for a function that is
        // zero at every point, where both sums would be 0.
        for (int m = 0; m < b.ndof; ++m)
          ASSERT_LT(std::abs(s[m]), 1e-12 * sa[m]) << "shape " << shape << " poly " << poly << " order " << p << " k " << m;
      }
    }
  }
}

}  // namespace
