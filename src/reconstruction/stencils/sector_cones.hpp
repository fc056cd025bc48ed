#pragma once
// The face-sector test of the directional stencil search, formed once per sector.
#include <algorithm>
#include <array>
#include <cmath>

#include "geometry/cells.hpp"
#include "geometry/kernels.hpp"
#include "reconstruction/stencils/selection.hpp"

namespace library {

// The cones (wedge) of a sector, formed once: each sub-simplex's inverse Jacobian from the apex,
// or none when it is degenerate (|det| below 1e-12 times its longest edge cubed, squared in
// 2-D), so that testing a candidate is a few products.
struct SectorCones {
  Vec3 apex{};
  int dims = 3;
  int count = 0;
  std::array<transform::Mat3, 4> inv{};
  std::array<bool, 4> valid{};
  double extent = 0.0;  // the largest coordinate magnitude of the apex and the sector's vertices
};

SectorCones prepare_sector(const Vec3& apex, const Sector& sector);

// Whether p (moved to its nearest periodic image next to the apex) lies in a cone of the sector.
// The cones are closed: a point on a bounding plane is inside. Its coordinate there is zero in
// exact arithmetic but comes out a few units of round-off either side, depending on where the
// cell lies, so it is compared with the round-off it can carry (on a uniform mesh the centres of
// many candidates lie on those planes, and every cell must take them alike). That round-off is
// the one of the offset p - apex, a few units of the largest coordinate in play, whatever the
// offset's own size: a centre straight above the apex has an offset across of exactly zero, but
// each centre, a mean of vertices, carries the round-off of its coordinates (at x = 0.75 the
// apex came out 1.1e-16 off the candidate's x, at x = 0.08 not at all).
// The test of offset r from the apex, with the round-off of coordinates of magnitude `scale`.
inline bool in_cones(const SectorCones& c, const double* r, double scale) {
  constexpr double kRoundOff = 1e-10;
  for (int k = 0; k < c.count; ++k) {
    if (!c.valid[k]) continue;
    bool inside = true;
    for (int row = 0; row < c.dims && inside; ++row) {
      double x = 0.0, size = 0.0;
      for (int q = 0; q < c.dims; ++q) {
        x += c.inv[k][row][q] * r[q];
        size += std::abs(c.inv[k][row][q]);
      }
      inside = x >= -kRoundOff * size * scale;
    }
    if (inside) return true;
  }
  return false;
}

inline bool in_sector(const SectorCones& c, const Vec3& p, const std::array<double, 3>& period) {
  double r[3], scale = c.extent;
  for (int d = 0; d < 3; ++d) {
    r[d] = transform::nearest_image(p[d], c.apex[d], period[d]) - c.apex[d];
    scale = std::max({scale, std::abs(p[d]), std::abs(r[d])});
  }
  return in_cones(c, r, scale);
}

// The same for a point q already placed where the candidate lies for the stencil (its image).
inline bool in_sector_at(const SectorCones& c, const Vec3& q) {
  double r[3], scale = c.extent;
  for (int d = 0; d < 3; ++d) {
    r[d] = q[d] - c.apex[d];
    scale = std::max({scale, std::abs(q[d]), std::abs(r[d])});
  }
  return in_cones(c, r, scale);
}

}  // namespace library
