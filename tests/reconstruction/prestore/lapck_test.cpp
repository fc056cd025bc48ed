// Householder QR and the least-squares inverses built on it: the sign rules, orthogonality and
// reconstruction, the rank test, and agreement with LAPACK's SVD least-squares solver.
#include "reconstruction/prestore/lapck.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

extern "C" void dgelsd_(const int* m, const int* n, const int* nrhs, double* a, const int* lda,
                        double* b, const int* ldb, double* s, const double* rcond, int* rank,
                        double* work, const int* lwork, int* iwork, int* info);

namespace {

// The least-squares scratch of the test thread.
declaration::PrestoreScratch scratch;

using Matrix = std::vector<double>;  // column-major

Matrix random_matrix(int m, int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Matrix a(static_cast<std::size_t>(m) * n);
  for (auto& v : a) v = u(gen);
  return a;
}

struct Factors {
  Matrix q, r;
};
Factors square_qr(const Matrix& a, int n) {
  Factors f{Matrix(a.size(), 0.0), Matrix(a.size(), 0.0)};
  lapck::qrdecomposition(scratch, a.data(), f.q.data(), f.r.data(), n, n);
  return f;
}

TEST(HouseholderQr, SignRulesOfTheSquareFactorisation) {
  // Order 1: q = -1, r = -c whatever the sign of c.
  for (double c : {3.0, -2.5}) {
    const Factors f = square_qr({c}, 1);
    EXPECT_EQ(f.q[0], -1.0);
    EXPECT_EQ(f.r[0], -c);
  }
  // Identity: q = r = -I. Upper triangular with positive diagonal: r = -a, q = -I.
  const int n = 4;
  Matrix id(16, 0.0), up(16, 0.0);
  for (int i = 0; i < n; ++i) {
    id[i * 5] = 1.0;
    for (int j = i; j < n; ++j) up[i + j * n] = 1.0 + i + 2.0 * j;
  }
  for (const Matrix* a : {&id, &up}) {
    const Factors f = square_qr(*a, n);
    for (int k = 0; k < 16; ++k) {
      EXPECT_NEAR(f.q[k], -id[k], 1e-15);
      EXPECT_NEAR(f.r[k], -(*a)[k], 1e-14);
    }
  }
  // First column (0, t, ...): a zero first entry counts as positive, r(0,0) = -|column|.
  Matrix a = random_matrix(3, 3, 5);
  a[0] = 0.0, a[1] = 3.0, a[2] = 4.0;
  EXPECT_NEAR(square_qr(a, 3).r[0], -5.0, 1e-14);
  // A zero column gives finite factors with a zero diagonal entry (no division by zero).
  Matrix z = random_matrix(3, 3, 6);
  z[3] = z[4] = z[5] = 0.0;
  const Factors fz = square_qr(z, 3);
  for (double v : fz.q) EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(fz.r[4], 0.0);
  // Entries outside the leading block of q and r keep their values.
  Matrix big = random_matrix(5, 5, 7), q(25, 7.0), r(25, 9.0);
  lapck::qrdecomposition(scratch, big.data(), q.data(), r.data(), 3, 5);
  EXPECT_EQ(q[3], 7.0);
  EXPECT_EQ(r[24], 9.0);
}

TEST(HouseholderQr, OrthogonalAndReproducesTheMatrix) {
  for (auto [m, n] : {std::pair{6, 6}, std::pair{40, 19}, std::pair{9, 3}}) {
    const Matrix a = random_matrix(m, n, 11u + m);
    Matrix q(static_cast<std::size_t>(m) * n), r(static_cast<std::size_t>(n) * n);
    lapck::householder_qr(scratch, a.data(), m, n, m, q.data(), r.data());
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double s = 0;
        for (int k = 0; k < m; ++k) s += q[k + i * m] * q[k + j * m];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
        if (i > j) { EXPECT_EQ(r[i + j * n], 0.0); }
      }
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) {
        double s = 0;
        for (int k = 0; k < n; ++k) s += q[i + k * m] * r[k + j * n];
        EXPECT_NEAR(s, a[i + j * m], 1e-14);
      }
  }
}

// The pseudo-inverse against LAPACK's SVD solver of A c = D b, with badly scaled columns.
TEST(PseudoInverse, MatchesTheSvdSolution) {
  const int m = 45, n = 19;
  Matrix a = random_matrix(m, n, 21);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) a[i + j * m] *= std::pow(10.0, -j / 4.0);
  std::vector<double> d(m), b(m);
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(0.5, 2.0);
  for (int i = 0; i < m; ++i) d[i] = u(gen), b[i] = u(gen) - 1.2;
  Matrix p(static_cast<std::size_t>(n) * m);
  std::vector<unsigned char> det(n);
  ASSERT_EQ(lapck::pseudo_inverse(scratch, a.data(), m, n, m, d.data(), p.data(), n, det.data()), n);
  std::vector<double> c(n, 0.0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) c[j] += p[j + i * n] * b[i];

  Matrix acopy = a;
  std::vector<double> rhs(m), s(n);
  for (int i = 0; i < m; ++i) rhs[i] = d[i] * b[i];
  int rank = 0, info = 0, lwork = -1;
  const int nrhs = 1;
  const double rcond = -1.0;
  double wq = 0;
  std::vector<int> iwork(64 * (m + n));
  dgelsd_(&m, &n, &nrhs, acopy.data(), &m, rhs.data(), &m, s.data(), &rcond, &rank, &wq, &lwork, iwork.data(), &info);
  lwork = static_cast<int>(wq);
  std::vector<double> work(lwork);
  dgelsd_(&m, &n, &nrhs, acopy.data(), &m, rhs.data(), &m, s.data(), &rcond, &rank, work.data(), &lwork, iwork.data(), &info);
  ASSERT_EQ(info, 0);
  for (int j = 0; j < n; ++j) EXPECT_NEAR(c[j], rhs[j], 1e-10 * std::abs(rhs[j]) + 1e-12) << j;
}

// A dependent column is undetermined: its row is zero and the others solve the reduced
// problem; the normal-matrix inverse times the normal matrix is the identity on the kept ones.
TEST(PseudoInverse, RankTestDropsDependentColumnsInBasisOrder) {
  const int m = 12, n = 5;
  Matrix a = random_matrix(m, n, 31);
  for (int i = 0; i < m; ++i) a[i + 3 * m] = a[i] - 2.0 * a[i + m];  // column 3 = c0 - 2 c1
  std::vector<double> d(m, 1.5);
  Matrix p(static_cast<std::size_t>(n) * m);
  std::vector<unsigned char> det(n);
  EXPECT_EQ(lapck::pseudo_inverse(scratch, a.data(), m, n, m, d.data(), p.data(), n, det.data()), 4);
  EXPECT_EQ(det, (std::vector<unsigned char>{1, 1, 1, 0, 1}));
  Matrix ar;  // the matrix without column 3
  for (int j : {0, 1, 2, 4}) ar.insert(ar.end(), a.begin() + j * m, a.begin() + (j + 1) * m);
  Matrix pr(4 * m);
  lapck::pseudo_inverse(scratch, ar.data(), m, 4, m, d.data(), pr.data(), 4, nullptr);
  for (int i = 0; i < m; ++i) {
    EXPECT_EQ(p[3 + i * n], 0.0);
    const int rows[4] = {0, 1, 2, 4};
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(p[rows[c] + i * n], pr[c + i * 4], 1e-12);
  }
  // Normal inverse: X (A^T A) = I on the determined columns.
  Matrix x(static_cast<std::size_t>(n) * n);
  EXPECT_EQ(lapck::normal_inverse(scratch, a.data(), m, n, m, x.data(), n, nullptr), 4);
  for (int i : {0, 1, 2, 4})
    for (int j : {0, 1, 2, 4}) {
      double s = 0;
      for (int k : {0, 1, 2, 4}) {
        double nkj = 0;
        for (int r = 0; r < m; ++r) nkj += a[r + k * m] * a[r + j * m];
        s += x[i + k * n] * nkj;
      }
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-10);
    }
  // Fewer rows than columns: the later columns are undetermined.
  EXPECT_EQ(lapck::pseudo_inverse(scratch, a.data(), 3, n, m, d.data(), p.data(), n, det.data()), 3);
  EXPECT_EQ(det, (std::vector<unsigned char>{1, 1, 1, 0, 0}));
}

}  // namespace
