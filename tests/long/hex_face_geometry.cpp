// The geometric part of the error of the finite-volume update on distorted hexahedra, outside
// the program: linear advection u_t + a.grad u = 0, a = (1,1,1), u = sin 2 pi x sin 2 pi y
// sin 2 pi z, on n^3 hexahedra of the unit box (n = 8, 16, 32), with exact face values (no
// reconstruction). The program's geometry: a quadrilateral face's flux is its vector area times
// the equal-weight mean over the Gauss points of its bilinear surface (p x p points); a cell's
// volume and averages are taken over the six tetrahedra of its split. Per mesh it prints (rms
// and largest over the cells): the error of that face sum against the exact rate of change of
// the average over the six tetrahedra ("rate error vs tets"), against the exact fluxes through
// the bilinear faces ("vs bilinear faces": the face rule alone), the difference between the
// averages over the tetrahedra and over the trilinear cell, the rms rate itself and the relative
// difference of the two volumes. Build and run:
//   g++ -O2 -o hex_face_geometry tests/long/hex_face_geometry.cpp
//   ./hex_face_geometry MOVES AMPLITUDE [p]
// MOVES: random (inner nodes by up to AMPLITUDE h at random), columns (x and y moves shared
// along z: planar faces), planes (grid planes moved at random: boxes), warped, planar,
// stretched (the test mesh builder's smooth distortions of that amplitude), none.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using V = std::array<double, 3>;
static V sub(V a, V b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
static V cross(V a, V b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
static double dot(V a, V b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
static const double PI = std::acos(-1.0);
static double u(V x) { return std::sin(2 * PI * x[0]) * std::sin(2 * PI * x[1]) * std::sin(2 * PI * x[2]); }
static V gradu(V x) {
  double s[3], c[3];
  for (int d = 0; d < 3; ++d) s[d] = std::sin(2 * PI * x[d]), c[d] = std::cos(2 * PI * x[d]);
  return {2 * PI * c[0] * s[1] * s[2], 2 * PI * s[0] * c[1] * s[2], 2 * PI * s[0] * s[1] * c[2]};
}
static const V A{1, 1, 1};

// Gauss-Legendre on [-1,1]
static void gauss(int p, std::vector<double>& x, std::vector<double>& w) {
  x.resize(p), w.resize(p);
  for (int i = 0; i < p; ++i) {
    double z = std::cos(PI * (i + 0.75) / (p + 0.5)), dp = 0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = z;
      for (int k = 2; k <= p; ++k) { double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k; p0 = p1; p1 = p2; }
      if (p == 1) p1 = z, p0 = 1;
      dp = p * (z * p1 - p0) / (z * z - 1);
      double dz = p1 / dp; z -= dz;
      if (std::abs(dz) < 1e-16) break;
    }
    x[i] = z, w[i] = 2 / ((1 - z * z) * dp * dp);
  }
}

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "random";
  const double amp = argc > 2 ? std::atof(argv[2]) : 0.15;
  const int qp = argc > 3 ? std::atoi(argv[3]) : 3;  // face Gauss points per direction (3: fourth order)
  std::vector<double> gx, gw, hx, hw;
  gauss(qp, gx, gw);
  gauss(8, hx, hw);
  for (int n : {8, 16, 32}) {
    const double h = 1.0 / n;
    const int p = n + 1;
    std::vector<V> X(p * p * p);
    auto id = [&](int i, int j, int k) { return i + p * (j + p * k); };
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> r(-amp, amp);
    std::vector<double> col(p * p * 2), plane(3 * p);
    for (auto& c : col) c = r(rng);
    for (auto& c : plane) c = r(rng);
    for (int k = 0; k < p; ++k)
      for (int j = 0; j < p; ++j)
        for (int i = 0; i < p; ++i) {
          V x{i * h, j * h, k * h};
          const bool inner = i > 0 && i < n && j > 0 && j < n && k > 0 && k < n;
          if (kind == "random" && inner)
            for (int d = 0; d < 3; ++d) x[d] += r(rng) * h;
          if (kind == "columns" && i > 0 && i < n && j > 0 && j < n)  // planar faces: xy moves shared along z
            x[0] += col[2 * (i + p * j)] * h, x[1] += col[2 * (i + p * j) + 1] * h;
          if (kind == "planes") {  // boxes of random sizes
            if (i > 0 && i < n) x[0] += plane[i] * h;
            if (j > 0 && j < n) x[1] += plane[p + j] * h;
            if (k > 0 && k < n) x[2] += plane[2 * p + k] * h;
          }
          if (kind == "planar") {  // x, y by a product over x and y, z by a sine of z: every face planar
            const double sxy = amp * std::sin(2 * PI * x[0]) * std::sin(2 * PI * x[1]);
            const double sz = amp * std::sin(2 * PI * x[2]);
            x[0] += sxy, x[1] += sxy, x[2] += sz;
          }
          if (kind == "stretched")
            for (int d = 0; d < 3; ++d) x[d] += amp * std::sin(2 * PI * x[d]);
          if (kind == "warped") {
            const double s = amp * std::sin(2 * PI * x[0]) * std::sin(2 * PI * x[1]) * std::sin(2 * PI * x[2]);
            for (int d = 0; d < 3; ++d) x[d] += s;
          }
          X[id(i, j, k)] = x;
        }
    // Per cell: the scheme's face sum with exact point values against the exact rate over the
    // six tetrahedra; and against the trilinear cell.
    static const int tets[6][4] = {{0, 5, 7, 4}, {0, 1, 7, 5}, {1, 6, 7, 5}, {0, 7, 2, 3}, {0, 7, 1, 2}, {1, 7, 6, 2}};
    static const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    double s2_vol = 0, s2_tet = 0, max_tet = 0, s2_bil = 0, max_bil = 0, s2_avg = 0, max_avg = 0, vol_sum = 0, s2_ref = 0;
    long cells = 0;
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          V v[8] = {X[id(i, j, k)], X[id(i + 1, j, k)], X[id(i + 1, j + 1, k)], X[id(i, j + 1, k)],
                    X[id(i, j, k + 1)], X[id(i + 1, j, k + 1)], X[id(i + 1, j + 1, k + 1)], X[id(i, j + 1, k + 1)]};
          // Exact integrals over the six tetrahedra (collapsed Gauss 8^3).
          double vol = 0, rate_tet = 0, avg_tet = 0;
          for (auto& t : tets) {
            V e1 = sub(v[t[1]], v[t[0]]), e2 = sub(v[t[2]], v[t[0]]), e3 = sub(v[t[3]], v[t[0]]);
            const double det = std::abs(dot(e1, cross(e2, e3)));
            vol += det / 6;
            for (int a = 0; a < 8; ++a)
              for (int b = 0; b < 8; ++b)
                for (int c = 0; c < 8; ++c) {
                  const double ga = 0.5 * (hx[a] + 1), gb = 0.5 * (hx[b] + 1), gc = 0.5 * (hx[c] + 1);
                  const double l1 = ga, l2 = gb * (1 - ga), l3 = gc * (1 - ga) * (1 - gb);
                  const double wt = 0.125 * hw[a] * hw[b] * hw[c] * (1 - ga) * (1 - ga) * (1 - gb) * det;
                  V x;
                  for (int d = 0; d < 3; ++d) x[d] = v[t[0]][d] + l1 * e1[d] + l2 * e2[d] + l3 * e3[d];
                  rate_tet += wt * dot(A, gradu(x));
                  avg_tet += wt * u(x);
                }
          }
          vol_sum += vol;
          avg_tet /= vol;
          // Exact integrals over the trilinear hexahedron.
          double vol_h = 0, avg_h = 0;
          for (int a = 0; a < 8; ++a)
            for (int b = 0; b < 8; ++b)
              for (int c = 0; c < 8; ++c) {
                const double rr[3] = {hx[a], hx[b], hx[c]};
                static const int cr[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
                V x{0, 0, 0};
                double J[3][3] = {};
                for (int m = 0; m < 8; ++m) {
                  double N = 0.125, dN[3] = {0.125, 0.125, 0.125};
                  for (int d = 0; d < 3; ++d) {
                    const double f = 1 + cr[m][d] * rr[d];
                    N *= f;
                    for (int e = 0; e < 3; ++e) dN[e] *= e == d ? cr[m][d] : f;
                  }
                  for (int d = 0; d < 3; ++d) {
                    x[d] += N * v[m][d];
                    for (int e = 0; e < 3; ++e) J[d][e] += dN[e] * v[m][d];
                  }
                }
                const double det = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) - J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
                                   J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
                const double wt = hw[a] * hw[b] * hw[c] * det;
                vol_h += wt, avg_h += wt * u(x);
              }
          avg_h /= vol_h;
          s2_vol += (vol / vol_h - 1) * (vol / vol_h - 1);
          // The scheme's face sum: vector area . a times the equal-weight mean of u at the
          // bilinear Gauss points.
          double sum = 0, sum_bil = 0;
          for (auto& f : faces) {
            const V P1 = v[f[0]], P2 = v[f[1]], P3 = v[f[2]], P4 = v[f[3]];
            const V Av = cross(sub(P3, P1), sub(P4, P2));
            const double an = 0.5 * dot(A, Av);
            double mean = 0;
            for (int a = 0; a < qp; ++a)
              for (int b = 0; b < qp; ++b) {
                const double rs = gx[a], ss = gx[b];
                V x;
                for (int d = 0; d < 3; ++d)
                  x[d] = 0.25 * ((1 - rs) * (1 - ss) * P1[d] + (1 + rs) * (1 - ss) * P2[d] + (1 + rs) * (1 + ss) * P3[d] + (1 - rs) * (1 + ss) * P4[d]);
                mean += 0.25 * gw[a] * gw[b] * u(x);
              }
            sum += an * mean;
            // The same face with Jacobian-weighted points on the bilinear surface (exact flux
            // through the bilinear face).
            double ex = 0;
            for (int a = 0; a < 8; ++a)
              for (int b = 0; b < 8; ++b) {
                const double rs = hx[a], ss = hx[b];
                V x, xr, xs;
                for (int d = 0; d < 3; ++d) {
                  x[d] = 0.25 * ((1 - rs) * (1 - ss) * P1[d] + (1 + rs) * (1 - ss) * P2[d] + (1 + rs) * (1 + ss) * P3[d] + (1 - rs) * (1 + ss) * P4[d]);
                  xr[d] = 0.25 * (-(1 - ss) * P1[d] + (1 - ss) * P2[d] + (1 + ss) * P3[d] - (1 + ss) * P4[d]);
                  xs[d] = 0.25 * (-(1 - rs) * P1[d] - (1 + rs) * P2[d] + (1 + rs) * P3[d] + (1 - rs) * P4[d]);
                }
                ex += hw[a] * hw[b] * u(x) * dot(A, cross(xr, xs));
              }
            sum_bil += ex;
          }
          // Outward sums: the face table lists faces with outward normals.
          const double tau_tet = (sum - rate_tet) / vol;  // scheme against the tetrahedra's exact rate
          const double tau_bil = (sum - sum_bil) / vol;   // scheme against the exact bilinear-face fluxes
          s2_tet += tau_tet * tau_tet, max_tet = std::max(max_tet, std::abs(tau_tet));
          s2_bil += tau_bil * tau_bil, max_bil = std::max(max_bil, std::abs(tau_bil));
          const double da = avg_tet - avg_h;
          s2_avg += da * da, max_avg = std::max(max_avg, std::abs(da));
          s2_ref += (rate_tet / vol) * (rate_tet / vol);
          ++cells;
        }
    std::printf("%s %.3g n %2d: volume sum - 1 %+.2e | rate error vs tets rms %.3e max %.3e | vs bilinear faces rms %.3e max %.3e | "
                "avg tets - trilinear rms %.3e max %.3e | rate rms %.3e | vol tets/trilinear - 1 rms %.2e\n",
                kind.c_str(), amp, n, vol_sum - 1, std::sqrt(s2_tet / cells), max_tet, std::sqrt(s2_bil / cells), max_bil,
                std::sqrt(s2_avg / cells), max_avg, std::sqrt(s2_ref / cells), std::sqrt(s2_vol / cells));
  }
}
