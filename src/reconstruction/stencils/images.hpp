#pragma once
// Images of cells as stencil members. A member is a cell (its global number) and an image code
// that says where the member lies for the stencil: the cell reflected across mirror planes
// (declaration::mirror_planes), then moved by whole periods along the periodic axes. The
// periodic part of a code, k_d in {-1, 0, +1} periods along axis d, is the base-3 number of the
// digits (0 for 0, 1 for +1, 2 for -1), x first; the mirror part (code / 27) holds the planes
// crossed, up to three mutually perpendicular ones, each plane + 1 in a byte, ascending. Code
// 0 is the cell where it lies.
//
// A stencil search crosses a face on a mirror plane to the image of the face's cell across it,
// as it crosses any face to the cell beyond: next to a symmetry plane the stencils reach across
// it as they do elsewhere, and mirror-image cells take mirror-image stencils.
//
// A member's image is the one whose centre lies within half a period of the stencil's cell
// along every periodic axis. A cell exactly half a period away (a periodic direction an even
// number of cells across) lies there both ways; both images are candidates, so that the
// stencils of congruent cells are congruent whatever their place in the period (the rule of
// the nearest image, which keeps the offset's own sign at the tie, gives the cells of one half
// of the period other stencils than those of the other half).
#include <algorithm>
#include <array>
#include <cmath>

#include "driver/declaration.hpp"
#include "geometry/kernels.hpp"

namespace library {

using transform::Vec3;

inline constexpr int kPeriodicCodes = 27;
// Most mirror planes an image code can name.
inline constexpr int kMaxMirrorPlanes = 255;

inline int periodic_part(int code) { return code % kPeriodicCodes; }
inline int mirror_part(int code) { return code / kPeriodicCodes; }
inline int image_code(int periodic, int mirror) { return periodic + kPeriodicCodes * mirror; }

// The planes of a mirror part (ascending), and their count.
inline int planes_of(int mirror, int* planes) {
  int n = 0;
  for (int b = 0; b < 3; ++b) {
    const int p = ((mirror >> (8 * b)) & 255) - 1;
    if (p >= 0) planes[n++] = p;
  }
  return n;
}

// The mirror part after crossing plane p: without p when it holds it, else with p when p is
// perpendicular to every plane it holds (at most three); -1 when the search does not cross
// (planes at other angles, whose reflections do not commute).
inline int mirror_across(int mirror, int p) {
  int planes[4];
  const int n = planes_of(mirror, planes);
  int out[4], m = 0;
  bool held = false;
  const auto& all = declaration::mirror_planes;
  for (int k = 0; k < n; ++k) {
    if (planes[k] == p) {
      held = true;
      continue;
    }
    out[m++] = planes[k];
  }
  if (!held) {
    if (n >= 3) return -1;
    const auto& a = all[static_cast<std::size_t>(p)].normal;
    for (int k = 0; k < n; ++k) {
      const auto& b = all[static_cast<std::size_t>(planes[k])].normal;
      if (std::abs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) > 1e-9) return -1;
    }
    out[m++] = p;
    for (int k = m - 1; k > 0 && out[k] < out[k - 1]; --k) std::swap(out[k], out[k - 1]);
  }
  int code = 0;
  for (int k = 0; k < m; ++k) code |= (out[k] + 1) << (8 * k);
  return code;
}

// Point x reflected across the planes of a mirror part.
inline Vec3 reflected(Vec3 x, int mirror) {
  int planes[4];
  const int n = planes_of(mirror, planes);
  for (int k = 0; k < n; ++k) {
    const declaration::MirrorPlane& q = declaration::mirror_planes[static_cast<std::size_t>(planes[k])];
    const double h = q.normal[0] * x[0] + q.normal[1] * x[1] + q.normal[2] * x[2] - q.offset;
    for (int d = 0; d < 3; ++d) x[static_cast<std::size_t>(d)] -= 2.0 * h * q.normal[static_cast<std::size_t>(d)];
  }
  return x;
}

// The linear part of those reflections (row-major): what turns the momentum of an image.
inline std::array<double, 9> reflection_matrix(int mirror) {
  std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
  int planes[4];
  const int n = planes_of(mirror, planes);
  for (int k = 0; k < n; ++k) {
    const auto& v = declaration::mirror_planes[static_cast<std::size_t>(planes[k])].normal;
    std::array<double, 9> r{};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        double x = 0.0;
        for (int c = 0; c < 3; ++c) x += ((a == c ? 1.0 : 0.0) - 2.0 * v[a] * v[c]) * m[static_cast<std::size_t>(c * 3 + b)];
        r[static_cast<std::size_t>(a * 3 + b)] = x;
      }
    m = r;
  }
  return m;
}

// The whole periods along axis d of a code: -1, 0 or +1.
inline int period_shift(int code, int d) {
  for (int k = 0; k < d; ++k) code /= 3;
  const int digit = code % 3;
  return digit == 2 ? -1 : digit;
}

// The code of the shifts k[0..2] (each -1, 0 or +1).
inline int periodic_code(const std::array<int, 3>& k) {
  int code = 0;
  for (int d = 2; d >= 0; --d) code = code * 3 + (k[static_cast<std::size_t>(d)] < 0 ? 2 : k[static_cast<std::size_t>(d)]);
  return code;
}

// Coordinate v moved by k whole periods p, formed as the nearest-image move is (v + p or v - p),
// so that both give the same bits.
inline double shifted(double v, int k, double p) { return k > 0 ? v + p : k < 0 ? v - p : v; }

inline Vec3 shifted(const Vec3& v, int code, const std::array<double, 3>& period) {
  Vec3 out = v;
  for (int d = 0; d < 3; ++d)
    out[static_cast<std::size_t>(d)] = shifted(v[static_cast<std::size_t>(d)], period_shift(code, d), period[static_cast<std::size_t>(d)]);
  return out;
}

// The code of the nearest image of p next to the apex (moved when strictly more than half a
// period away, as transform::nearest_image).
inline int nearest_code(const Vec3& p, const Vec3& apex, const std::array<double, 3>& period) {
  std::array<int, 3> k{0, 0, 0};
  for (std::size_t d = 0; d < 3; ++d) {
    const double P = period[d];
    if (P <= 0.0) continue;
    if (p[d] - apex[d] > 0.5 * P) k[d] = -1;
    else if (p[d] - apex[d] < -0.5 * P) k[d] = 1;
  }
  return periodic_code(k);
}

// The images of p next to the apex: per periodic axis the shift that brings the offset within
// half a period, and both shifts where the offset is half a period to 1e-9 of the period. Writes
// their codes and returns how many (1 to 8), in an order fixed by geometry alone: along each
// axis of a tie (x first) the image on the positive side before the other.
inline int images_next_to(const Vec3& p, const Vec3& apex, const std::array<double, 3>& period, int* codes) {
  std::array<int, 3> k{0, 0, 0}, other{0, 0, 0};
  std::array<bool, 3> tie{false, false, false}, positive{false, false, false};
  for (std::size_t d = 0; d < 3; ++d) {
    const double P = period[d];
    if (P <= 0.0) continue;
    const double o = p[d] - apex[d];
    if (o > 0.5 * P) k[d] = -1;
    else if (o < -0.5 * P) k[d] = 1;
    const double moved = o + k[d] * P;
    if (std::abs(std::abs(moved) - 0.5 * P) <= 1e-9 * P) {
      tie[d] = true;
      positive[d] = moved > 0.0;
      other[d] = positive[d] ? k[d] - 1 : k[d] + 1;
    }
  }
  int count = 0;
  // side bit d set: the image on the negative side of axis d (x the highest bit).
  for (int side = 0; side < 8; ++side) {
    std::array<int, 3> pick = k;
    bool valid = true;
    for (std::size_t d = 0; d < 3; ++d) {
      const bool negative = (side >> (2 - d)) & 1;
      if (!tie[d]) {
        valid = valid && !negative;
        continue;
      }
      if (negative == positive[d]) pick[d] = other[d];
    }
    if (!valid) continue;
    bool representable = true;
    for (int x : pick) representable = representable && x >= -1 && x <= 1;
    if (representable) codes[count++] = periodic_code(pick);
  }
  return count;
}

}  // namespace library
