#include "reconstruction/prestore/integrals.hpp"

#include <array>
#include <cmath>

#include "driver/fma_clones.hpp"
#include "geometry/kernels.hpp"
#include "reconstruction/basis/basis.hpp"

namespace prestore {

namespace {

const double kZeros[basis::kMaxBasis3] = {};

// Sum over one simplex of vol * w * phi at the rule's points into s (cleared first). Inlined into
// each build of compbasel, so that its fused multiply-adds are instructions where the processor
// has them.
[[gnu::always_inline]] inline void simplex_sum(std::span<const transform::RefPoint> rule, const Vec3* v, int nv,
                                               double vol, const BasisSpec& b, double* s, double* magnitude) {
  double phi[basis::kMaxBasis3];
  for (int m = 0; m < b.ndof; ++m) s[m] = 0.0;
  for (const auto& q : rule) {
    Vec3 x{0.0, 0.0, 0.0};
    for (int k = 0; k < nv; ++k)
      for (int c = 0; c < 3; ++c) x[c] += q.r[k] * v[k][c];
    basis_values(b, x, phi);
    for (int m = 0; m < b.ndof; ++m) s[m] = std::fma(vol, q.w * phi[m], s[m]);
    if (magnitude)
      for (int m = 0; m < b.ndof; ++m) magnitude[m] += std::abs(vol * q.w * phi[m]);
  }
}

}  // namespace

void basis_values(const BasisSpec& b, const Vec3& x, double* out) {
  const double* integ = b.integrals ? b.integrals : kZeros;
  std::span<double> o(out, static_cast<std::size_t>(b.ndof));
  if (b.dims == 3)
    basis::basis_rec(o, x[0], x[1], x[2], b.order, b.poly, integ, b.volume, b.ndof);
  else
    basis::basis_rec2d(o, x[0], x[1], b.order, integ, b.volume, b.ndof);
}

std::span<const transform::RefPoint> tetra_rule(int order, int igqrules) {
  if (order > 6) return transform::rule_tetra_degree(order);
  return transform::rule_tetra(igqrules);
}

// Built for processors with fused multiply-add instructions and for the others (one std::fma per
// rule point and function: an instruction in the first, a library call in the second, the same
// bits in both).
ORMELA_FMA_CLONES void compbasel(int shape, std::span<const Vec3> verts, const BasisSpec& b, double* out,
                                 double* measure, double* magnitude) {
  for (int m = 0; m < b.ndof; ++m) out[m] = 0.0;
  if (magnitude)
    for (int m = 0; m < b.ndof; ++m) magnitude[m] = 0.0;
  double total = 0.0;
  double s[basis::kMaxBasis3];
  if (shape >= 1 && shape <= 4) {
    const transform::Simplices t = transform::decompose3(shape, verts);
    const auto rule = tetra_rule(b.order, b.igqrules);
    for (int k = 0; k < t.count; ++k) {
      const double vol = transform::tetravolume(std::span<const Vec3, 4>(t.t[k].data(), 4));
      total += vol;
      simplex_sum(rule, t.t[k].data(), 4, vol, b, s, magnitude);
      for (int m = 0; m < b.ndof; ++m) out[m] += s[m];
    }
  } else if (shape == 5 || shape == 6) {
    const transform::Simplices t = transform::decompose2(shape, verts);
    const auto rule = transform::rule_triangle(b.igqrules);
    for (int k = 0; k < t.count; ++k) {
      const double area = transform::trianglevolume(std::span<const Vec3, 3>(t.t[k].data(), 3));
      total += area;
      simplex_sum(rule, t.t[k].data(), 3, area, b, s, magnitude);
      for (int m = 0; m < b.ndof; ++m) out[m] += s[m];
    }
  }
  if (measure) *measure = total;
}

}  // namespace prestore
