#include "reconstruction/prestore/indicators.hpp"

#include <array>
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

// The thread's tables, kept from cell to cell during the pre-storage: the derivatives of the
// basis at the points of a piece, and the matrix of one piece.
thread_local std::vector<double> derivative_table;
thread_local std::vector<double> piece_matrix;

}  // namespace

void release_indicator_scratch() {
  std::vector<double>().swap(derivative_table);
  std::vector<double>().swap(piece_matrix);
}

std::size_t indicator_scratch_capacity() { return derivative_table.capacity() + piece_matrix.capacity(); }

void indicator_kernel(int dims, int poly, int p, int m, std::span<const Vec3> points,
                      std::span<const double> weights, double vol, double* weff, int ldw) {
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
  auto add_piece = [&](int npts, double vol) {
    indicator_kernel(dims, poly, p, m, std::span<const Vec3>(pts.data(), npts),
                     std::span<const double>(w.data(), npts), vol, weff.data(), m);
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
