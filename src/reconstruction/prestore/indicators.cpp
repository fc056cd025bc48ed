#include "reconstruction/prestore/indicators.hpp"

#include <array>
#include <cmath>
#include <vector>

#include "geometry/kernels.hpp"
#include "reconstruction/basis/derivatives.hpp"

namespace prestore {

namespace {

struct MultiIndex {
  int x, y, z;
};

// 3-D multi-indices of orders 1..6 in the summation order: order 1 x, y, z; order 2 x2, y2,
// z2, xy, yz, xz; from order 3 on the z count outermost and the y count inside it.
constexpr std::array<MultiIndex, 83> kMulti3 = {{
#define ORMELA_MI(suffix, mx, my, mz) {mx, my, mz},
#include "reconstruction/basis/multi_indices.inc"
    ORMELA_DERIVATIVE_MULTI_INDICES(ORMELA_MI)
#undef ORMELA_MI
}};

// Number of 3-D (2-D) multi-indices of orders 1..p.
constexpr int count3(int p) { return (p + 1) * (p + 2) * (p + 3) / 6 - 1; }
constexpr int count2(int p) { return (p + 1) * (p + 2) / 2 - 1; }

// 2-D multi-indices of order o: (o, 0) .. (0, o).
MultiIndex multi2(int index) {
  int o = 1, first = 0;
  while (first + o + 1 <= index) first += o + 1, ++o;
  const int j = index - first;
  return {o - j, j, 0};
}

// Index of multi-index (x, y, z) of orders 1..6 in the summation order (-1 when absent).
int multi_index_of(int dims, int x, int y, int z) {
  if (dims == 3) {
    static const auto table = [] {
      std::array<std::array<std::array<int, 7>, 7>, 7> t{};
      for (auto& a : t)
        for (auto& b : a) b.fill(-1);
      for (int al = 0; al < count3(6); ++al) t[kMulti3[al].x][kMulti3[al].y][kMulti3[al].z] = al;
      return t;
    }();
    return table[x][y][z];
  }
  if (z != 0) return -1;
  const int o = x + y;
  return o < 1 || o > 6 ? -1 : (o * (o + 1)) / 2 - 1 + y;
}

// The derivatives along `axes` as sums of the frame's partial derivatives: for every
// multi-index alpha of orders 1..p, the coefficients of the partial derivatives D^beta
// (|beta| = |alpha|) in prod_i (axes_i . grad)^alpha_i, as (alpha, beta, coefficient) terms.
struct AxisTerm {
  int alpha, beta;
  double c;
};
void axis_terms(int dims, int p, const transform::Mat3& axes, std::vector<AxisTerm>& terms) {
  terms.clear();
  const int na = dims == 3 ? count3(p) : count2(p);
  // Polynomial in (t_1, t_2, t_3) of degree at most 6: coefficient of t^beta at [bx][by][bz].
  using Poly = std::array<std::array<std::array<double, 7>, 7>, 7>;
  for (int al = 0; al < na; ++al) {
    const MultiIndex mi = dims == 3 ? kMulti3[al] : multi2(al);
    const int power[3] = {mi.x, mi.y, mi.z};
    Poly f{};
    f[0][0][0] = 1.0;
    int degree = 0;
    for (int i = 0; i < dims; ++i)
      for (int r = 0; r < power[i]; ++r, ++degree) {
        Poly g{};
        for (int bx = 0; bx <= degree; ++bx)
          for (int by = 0; bx + by <= degree; ++by)
            for (int bz = 0; bx + by + bz <= degree; ++bz) {
              const double v = f[bx][by][bz];
              if (v == 0.0) continue;
              g[bx + 1][by][bz] += v * axes[i][0];
              g[bx][by + 1][bz] += v * axes[i][1];
              if (dims == 3) g[bx][by][bz + 1] += v * axes[i][2];
            }
        f = g;
      }
    for (int bx = 0; bx <= degree; ++bx)
      for (int by = 0; bx + by <= degree; ++by) {
        const int bz = degree - bx - by;
        if (f[bx][by][bz] != 0.0) terms.push_back({al, multi_index_of(dims, bx, by, bz), f[bx][by][bz]});
      }
  }
}

// The thread's tables, kept from cell to cell during the pre-storage: the derivatives of the
// basis at the points of a piece, and the matrix of one piece.
thread_local std::vector<double> derivative_table;
thread_local std::vector<double> piece_matrix;
// The derivatives along the mean edges: the terms of the last axes (the pieces of a cell share
// them; last_dims 0 when there are none) and the table of the derivatives along them.
thread_local std::vector<AxisTerm> axis_table;
thread_local std::vector<double> along_table;
thread_local transform::Mat3 last_axes{};
thread_local int last_dims = 0, last_p = 0;

}  // namespace

bool mean_edges(int dims, int shape, std::span<const Vec3> verts, transform::Mat3& axes) {
  axes = transform::Mat3{};
  // Edges along each direction as (from, to) vertex pairs.
  static constexpr int kQuad[2][2][2] = {{{0, 1}, {3, 2}}, {{0, 3}, {1, 2}}};
  static constexpr int kHex[3][4][2] = {{{0, 1}, {3, 2}, {4, 5}, {7, 6}},
                                        {{0, 3}, {1, 2}, {4, 7}, {5, 6}},
                                        {{0, 4}, {1, 5}, {2, 6}, {3, 7}}};
  if (dims == 2 && shape == 5 && verts.size() >= 4) {
    for (int i = 0; i < 2; ++i)
      for (int d = 0; d < 2; ++d)
        axes[i][d] = 0.5 * ((verts[kQuad[i][0][1]][d] - verts[kQuad[i][0][0]][d]) +
                            (verts[kQuad[i][1][1]][d] - verts[kQuad[i][1][0]][d]));
  } else if (dims == 3 && shape == 1 && verts.size() >= 8) {
    for (int i = 0; i < 3; ++i)
      for (int d = 0; d < 3; ++d) {
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) sum += verts[kHex[i][k][1]][d] - verts[kHex[i][k][0]][d];
        axes[i][d] = 0.25 * sum;
      }
  } else {
    return false;
  }
  double det = 0.0, lengths = 1.0;
  if (dims == 2) {
    det = axes[0][0] * axes[1][1] - axes[0][1] * axes[1][0];
  } else {
    det = axes[0][0] * (axes[1][1] * axes[2][2] - axes[1][2] * axes[2][1]) -
          axes[0][1] * (axes[1][0] * axes[2][2] - axes[1][2] * axes[2][0]) +
          axes[0][2] * (axes[1][0] * axes[2][1] - axes[1][1] * axes[2][0]);
  }
  for (int i = 0; i < dims; ++i) {
    double l2 = 0.0;
    for (int d = 0; d < dims; ++d) l2 += axes[i][d] * axes[i][d];
    lengths *= std::sqrt(l2);
  }
  return std::isfinite(det) && lengths > 0.0 && std::abs(det) >= 1e-8 * lengths;
}

void release_indicator_scratch() {
  std::vector<double>().swap(derivative_table);
  std::vector<double>().swap(piece_matrix);
  std::vector<AxisTerm>().swap(axis_table);
  std::vector<double>().swap(along_table);
  last_dims = 0, last_p = 0;
}

std::size_t indicator_scratch_capacity() {
  return derivative_table.capacity() + piece_matrix.capacity() + axis_table.capacity() + along_table.capacity();
}

void indicator_kernel(int dims, int poly, int p, int m, std::span<const Vec3> points,
                      std::span<const double> weights, double vol, double* weff, int ldw,
                      const transform::Mat3* axes) {
  for (int b = 0; b < m; ++b)
    for (int a = 0; a < m; ++a) weff[a + static_cast<std::size_t>(b) * ldw] = 0.0;
  if (p < 1 || p > 6 || m < 1) return;
  if (dims == 3 && poly != basis::monomial && poly != basis::legendre) return;
  const int nq = static_cast<int>(points.size());
  const int na = dims == 3 ? count3(p) : count2(p);
  // Derivative table D(alpha, q, k).
  std::vector<double>& d = derivative_table;
  d.resize(static_cast<std::size_t>(na) * nq * m);
  for (int al = 0; al < na; ++al) {
    const MultiIndex mi = dims == 3 ? kMulti3[al] : multi2(al);
    for (int q = 0; q < nq; ++q) {
      double* out = d.data() + (static_cast<std::size_t>(al) * nq + q) * m;
      if (dims == 3)
        derivatives::derivative3_all(poly, mi.x, mi.y, mi.z, points[q][0], points[q][1],
                                     points[q][2], m, out);
      else
        derivatives::derivative2_all(mi.x, mi.y, points[q][0], points[q][1], m, out);
    }
  }
  if (axes) {
    // The derivatives along the axes from the partial ones.
    std::vector<AxisTerm>& terms = axis_table;
    std::vector<double>& along = along_table;
    if (last_dims != dims || last_p != p || last_axes != *axes) {
      axis_terms(dims, p, *axes, terms);
      last_axes = *axes, last_dims = dims, last_p = p;
    }
    along.assign(d.size(), 0.0);
    for (const AxisTerm& t : terms)
      for (int q = 0; q < nq; ++q) {
        const double* from = d.data() + (static_cast<std::size_t>(t.beta) * nq + q) * m;
        double* to = along.data() + (static_cast<std::size_t>(t.alpha) * nq + q) * m;
        for (int k = 0; k < m; ++k) to[k] += t.c * from[k];
      }
    d.swap(along);
  }
  for (int a = 0; a < m; ++a)
    for (int b = a; b < m; ++b) {
      double s = 0.0;
      for (int q = 0; q < nq; ++q) {
        double t = 0.0;
        for (int al = 0; al < na; ++al) {
          const double* dq = d.data() + (static_cast<std::size_t>(al) * nq + q) * m;
          t += dq[a] * dq[b];
        }
        s += (t * weights[q]) * vol;
      }
      weff[a + static_cast<std::size_t>(b) * ldw] = s;
      weff[b + static_cast<std::size_t>(a) * ldw] = s;
    }
}

void indicatormatrix(int dims, int poly, int p, int m, int shape, int decomposed,
                     std::span<const Vec3> verts, int igqrules, double* s, int lds) {
  for (int b = 0; b < m; ++b)
    for (int a = 0; a < m; ++a) s[a + static_cast<std::size_t>(b) * lds] = 0.0;
  std::vector<double>& weff = piece_matrix;
  weff.resize(static_cast<std::size_t>(m) * m);
  std::array<Vec3, 216> pts{};
  std::array<double, 216> w{};
  transform::Mat3 edges{};
  const bool along_edges = mean_edges(dims, shape, verts, edges);
  auto add_piece = [&](int npts, double vol) {
    indicator_kernel(dims, poly, p, m, std::span<const Vec3>(pts.data(), npts),
                     std::span<const double>(w.data(), npts), vol, weff.data(), m,
                     along_edges ? &edges : nullptr);
    for (int b = 0; b < m; ++b)
      for (int a = 0; a < m; ++a) s[a + static_cast<std::size_t>(b) * lds] += weff[a + static_cast<std::size_t>(b) * m];
  };
  if (dims == 3) {
    if (decomposed == 1) {
      const transform::Simplices t = transform::decompose3(shape, verts);
      for (int k = 0; k < t.count; ++k) {
        std::span<const Vec3, 4> tv(t.t[k].data(), 4);
        const int n = transform::quadraturetetra(tv, igqrules, pts, w);
        add_piece(n, transform::tetravolume(tv));
      }
    } else if (shape == 2) {
      std::span<const Vec3, 4> tv(verts.data(), 4);
      const int n = transform::quadraturetetra(tv, igqrules, pts, w);
      add_piece(n, transform::tetravolume(tv));
    }
  } else {
    const transform::Simplices t = transform::decompose2(shape, verts);
    for (int k = 0; k < t.count; ++k) {
      std::span<const Vec3, 3> tv(t.t[k].data(), 3);
      const int n = transform::quadraturetriangle(tv, igqrules, pts, w);
      add_piece(n, transform::trianglevolume(tv));
    }
  }
}

}  // namespace prestore
