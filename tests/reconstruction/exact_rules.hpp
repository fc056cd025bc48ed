#pragma once
// The tests' own integration: Grundmann-Moeller simplex rules (barycentric points, weights as
// fractions of the simplex), exact to degree 2s + 1, built here independently of the solver's
// rules; and perturbed copies of the reference cells.
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "support/reference_cells.hpp"

namespace ormela_test {

struct SimplexPoint {
  std::array<double, 4> l;  // barycentric coordinates (dims + 1 used)
  double w;                 // fraction of the simplex
};

// Grundmann-Moeller rule of the n-simplex (n = 2, 3) exact to degree `degree`.
inline std::vector<SimplexPoint> gm_rule(int n, int degree) {
  const int s = degree < 1 ? 0 : (degree - 1 + 1) / 2;
  const int d = 2 * s + 1;
  auto fact = [](int k) {
    double f = 1.0;
    for (int i = 2; i <= k; ++i) f *= i;
    return f;
  };
  std::vector<SimplexPoint> rule;
  for (int i = 0; i <= s; ++i) {
    const double w = (i % 2 ? -1.0 : 1.0) * std::pow(2.0, -2 * s) * std::pow(d + n - 2 * i, d) /
                     (fact(i) * fact(d + n - i)) * fact(n);
    const int total = s - i;
    // Every composition of `total` into n + 1 parts.
    std::array<int, 4> b{};
    auto emit = [&](auto&& self, int part, int left) -> void {
      if (part == n) {
        b[part] = left;
        SimplexPoint p{};
        for (int j = 0; j <= n; ++j) p.l[j] = (2.0 * b[j] + 1.0) / (d + n - 2 * i);
        p.w = w;
        rule.push_back(p);
        return;
      }
      for (int v = 0; v <= left; ++v) {
        b[part] = v;
        self(self, part + 1, left - v);
      }
    };
    emit(emit, 0, total);
  }
  return rule;
}

using P3 = std::array<double, 3>;

// A reference cell of `shape` (1..6) mapped by x -> A x + t and with every vertex moved by up
// to `perturb` of the cell's unit size, at random.
inline std::vector<P3> perturbed_cell(int shape, double perturb, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const bool two = shape >= 5;
  std::vector<P3> v = reference_cell(shape);
  const double a[3][3] = {{1.1, 0.2, 0.1}, {-0.1, 0.9, 0.15}, {0.05, -0.2, 1.2}};
  for (auto& p : v) {
    P3 q{};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) q[r] += a[r][c] * p[c];
    for (int r = 0; r < 3; ++r) q[r] += 0.3 + perturb * u(gen);
    if (two) q[2] = 0.0;
    p = q;
  }
  return v;
}

}  // namespace ormela_test
