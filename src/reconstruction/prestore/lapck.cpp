#include "reconstruction/prestore/lapck.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lapck {

namespace {

using declaration::PrestoreScratch;

template <class T>
T* sized(std::vector<T>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

// The unit Householder vector vk (m entries, zero above k) that maps col(k:m), of norm s > 0,
// onto -sigma s e_k, sigma = -1 when col(k) < 0, else +1.
void make_reflector(const double* col, int k, int m, double s, double* vk) {
  std::fill(vk, vk + m, 0.0);
  const double sigma = col[k] < 0.0 ? -1.0 : 1.0;
  for (int i = k; i < m; ++i) vk[i] = col[i];
  vk[k] += sigma * s;
  double vn = 0.0;
  for (int i = k; i < m; ++i) vn += vk[i] * vk[i];
  vn = std::sqrt(vn);
  for (int i = k; i < m; ++i) vk[i] /= vn;
}

// The columns of a that pass the rank test, chosen in basis order, and the QR of them. Every
// column is scaled to unit length (ws.column_scale[j] = its norm); zero columns are skipped.
// A column is taken when the part of it that the columns taken before it do not explain (its
// diagonal entry in their QR, |R(j, j)|) is at least kRankTolerance max |R(k, k)|, and while
// fewer than m are taken. So a column that depends on earlier ones never takes a row from a
// later, independent one. On return ws.permutation holds the kept columns in basis order (the
// count is returned), ws.qff (m x na) and ws.rff (na x na) their factors.
int scaled_qr(PrestoreScratch& ws, const double* a, int m, int n, int lda, const double* reference) {
  double* scale = sized(ws.column_scale, static_cast<std::size_t>(n));
  std::vector<int>& kept = ws.permutation;
  kept.clear();
  const int steps = std::max(std::min(m, n), 0);
  double* v = sized(ws.reflectors, static_cast<std::size_t>(m) * std::max(steps, 1));
  double* col = sized(ws.reduced, static_cast<std::size_t>(std::max(m, 1)));
  double dmax = 0.0;
  for (int j = 0; j < n && static_cast<int>(kept.size()) < steps; ++j) {
    const double* aj = a + static_cast<std::size_t>(j) * lda;
    double s2 = 0.0;
    for (int i = 0; i < m; ++i) s2 += aj[i] * aj[i];
    scale[j] = std::sqrt(s2);
    // A column at the rounding level of the terms it was formed from is a zero column: scaled
    // to unit length its noise would pass for a determined function.
    const double floor = reference ? kZeroColumnTolerance * reference[j] : 0.0;
    if (!(scale[j] > floor)) continue;
    // The column with the reflections of the columns taken so far applied.
    const int k = static_cast<int>(kept.size());
    for (int i = 0; i < m; ++i) col[i] = aj[i] / scale[j];
    for (int t = 0; t < k; ++t) {
      const double* vt = v + static_cast<std::size_t>(t) * m;
      double dot = 0.0;
      for (int i = t; i < m; ++i) dot += vt[i] * col[i];
      dot *= 2.0;
      for (int i = t; i < m; ++i) col[i] -= dot * vt[i];
    }
    double s = 0.0;
    for (int i = k; i < m; ++i) s += col[i] * col[i];
    s = std::sqrt(s);
    if (s == 0.0 || s < kRankTolerance * std::max(dmax, s)) continue;
    dmax = std::max(dmax, s);
    make_reflector(col, k, m, s, v + static_cast<std::size_t>(k) * m);
    kept.push_back(j);
  }
  const int na = static_cast<int>(kept.size());
  if (na == 0) return 0;
  // The factors of the kept columns.
  double* as = sized(ws.lscqm, static_cast<std::size_t>(m) * na);
  for (int c = 0; c < na; ++c) {
    const int j = kept[c];
    for (int i = 0; i < m; ++i) as[i + static_cast<std::size_t>(c) * m] = a[i + static_cast<std::size_t>(j) * lda] / scale[j];
  }
  double* q = sized(ws.qff, static_cast<std::size_t>(m) * na);
  double* r = sized(ws.rff, static_cast<std::size_t>(na) * na);
  householder_qr(ws, as, m, na, m, q, r);
  return na;
}

}  // namespace

void householder_qr(PrestoreScratch& ws, const double* a, int m, int n, int lda, double* q, double* r) {
  if (n < 1) return;
  // The reduced matrix in r's place during the steps: m x n working copy.
  double* t = sized(ws.reduced, static_cast<std::size_t>(m) * n);
  double* v = sized(ws.reflectors, static_cast<std::size_t>(m) * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) t[i + static_cast<std::size_t>(j) * m] = a[i + static_cast<std::size_t>(j) * lda];
  const int steps = std::min(m, n);
  for (int k = 0; k < steps; ++k) {
    double* col = t + static_cast<std::size_t>(k) * m;
    double* vk = v + static_cast<std::size_t>(k) * m;
    double s = 0.0;
    for (int i = k; i < m; ++i) s += col[i] * col[i];
    s = std::sqrt(s);
    if (s == 0.0) {  // zero column: no reflection, r(k, k) = 0
      std::fill(vk, vk + m, 0.0);
      continue;
    }
    make_reflector(col, k, m, s, vk);
    // Apply H = I - 2 v v^T to columns k..n-1.
    for (int j = k; j < n; ++j) {
      double* cj = t + static_cast<std::size_t>(j) * m;
      double dot = 0.0;
      for (int i = k; i < m; ++i) dot += vk[i] * cj[i];
      dot *= 2.0;
      for (int i = k; i < m; ++i) cj[i] -= dot * vk[i];
    }
    // Exact zeros below the diagonal of the finished column.
    for (int i = k + 1; i < m; ++i) col[i] = 0.0;
  }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      r[i + static_cast<std::size_t>(j) * n] = (i <= j && i < m) ? t[i + static_cast<std::size_t>(j) * m] : 0.0;
  // Q = H_0 H_1 ... applied to the first n columns of the identity, last reflection first.
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) q[i + static_cast<std::size_t>(j) * m] = i == j ? 1.0 : 0.0;
  for (int k = steps - 1; k >= 0; --k) {
    const double* vk = v + static_cast<std::size_t>(k) * m;
    bool any = false;
    for (int i = k; i < m && !any; ++i) any = vk[i] != 0.0;
    if (!any) continue;
    for (int j = 0; j < n; ++j) {
      double* cj = q + static_cast<std::size_t>(j) * m;
      double dot = 0.0;
      for (int i = k; i < m; ++i) dot += vk[i] * cj[i];
      dot *= 2.0;
      for (int i = k; i < m; ++i) cj[i] -= dot * vk[i];
    }
  }
}

void qrdecomposition(PrestoreScratch& ws, const double* a, double* q, double* r, int n, int ld) {
  if (n < 1) return;
  std::vector<double> qq(static_cast<std::size_t>(n) * n), rr(static_cast<std::size_t>(n) * n);
  householder_qr(ws, a, n, n, ld, qq.data(), rr.data());
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      q[i + static_cast<std::size_t>(j) * ld] = qq[i + static_cast<std::size_t>(j) * n];
      r[i + static_cast<std::size_t>(j) * ld] = rr[i + static_cast<std::size_t>(j) * n];
    }
}

void invert_upper(const double* r, int n, int ldr, double* x) {
  auto R = [&](int i, int j) { return r[i + static_cast<std::size_t>(j) * ldr]; };
  auto X = [&](int i, int j) -> double& { return x[i + static_cast<std::size_t>(j) * n]; };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) X(i, j) = 0.0;
  for (int j = n - 1; j >= 0; --j) {
    X(j, j) = 1.0 / R(j, j);
    for (int c = j + 1; c < n; ++c) {
      double s = 0.0;
      for (int t = j; t < c; ++t) s += X(j, t) * R(t, c);
      X(j, c) = -s / R(c, c);
    }
  }
}

int pseudo_inverse(PrestoreScratch& ws, const double* a, int m, int n, int lda, const double* d,
                   double* p, int ldp, unsigned char* determined, const double* reference) {
  const int na = scaled_qr(ws, a, m, n, lda, reference);
  const double* scale = ws.column_scale.data();
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < m; ++i) p[j + static_cast<std::size_t>(i) * ldp] = 0.0;
    if (determined) determined[j] = 0;
  }
  if (na == 0) return 0;
  // R^-1 (na x na), then R^-1 Q^T (na x m) by one product.
  double* x = sized(ws.invrff, static_cast<std::size_t>(na) * na);
  double* pa = sized(ws.qtff, static_cast<std::size_t>(na) * m);
  invert_upper(ws.rff.data(), na, na, x);
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, na, m, na, 1.0, x, na, ws.qff.data(), m, 0.0,
              pa, na);
  for (int c = 0; c < na; ++c) {
    const int j = ws.permutation[c];
    if (determined) determined[j] = 1;
    for (int i = 0; i < m; ++i)
      p[j + static_cast<std::size_t>(i) * ldp] = pa[c + static_cast<std::size_t>(i) * na] / scale[j] * d[i];
  }
  return na;
}

int normal_inverse(PrestoreScratch& ws, const double* a, int m, int n, int lda, double* x, int ldx,
                   unsigned char* determined, const double* reference) {
  const int na = scaled_qr(ws, a, m, n, lda, reference);
  const double* scale = ws.column_scale.data();
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) x[i + static_cast<std::size_t>(j) * ldx] = 0.0;
    if (determined) determined[j] = 0;
  }
  if (na == 0) return 0;
  // (A^T A)^-1 = C^-1 R^-1 R^-T C^-1.
  double* ri = sized(ws.invrff, static_cast<std::size_t>(na) * na * 2);
  double* g = ri + static_cast<std::size_t>(na) * na;
  invert_upper(ws.rff.data(), na, na, ri);
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, na, na, na, 1.0, ri, na, ri, na, 0.0, g, na);
  for (int c = 0; c < na; ++c) {
    const int jc = ws.permutation[c];
    if (determined) determined[jc] = 1;
    for (int b = 0; b < na; ++b) {
      const int jb = ws.permutation[b];
      x[jb + static_cast<std::size_t>(jc) * ldx] = g[b + static_cast<std::size_t>(c) * na] / (scale[jb] * scale[jc]);
    }
  }
  return na;
}

}  // namespace lapck
