// The face sectors of the directional stencil search and the test of a point against them.
#include <algorithm>
#include <cmath>
#include <span>

#include "driver/declaration.hpp"
#include "reconstruction/stencils/sector_cones.hpp"
#include "shapes/shapes.hpp"

namespace library {

using declaration::ElementRecord;

namespace {

// Longest distance between any two of the count points, over the first dims coordinates; zero when
// they all coincide, a case prepare_sector has to catch separately.
double longest_edge(const Vec3* v, int count, int dims) {
  double l2 = 0.0;
  for (int a = 0; a < count; ++a)
    for (int b = a + 1; b < count; ++b) {
      double s = 0.0;
      for (int d = 0; d < dims; ++d) s += (v[a][d] - v[b][d]) * (v[a][d] - v[b][d]);
      l2 = std::max(l2, s);
    }
  return std::sqrt(l2);
}

Vec3 node_coords(int node) {
  return declaration::inoder[static_cast<std::size_t>(node)].coords;
}

Vec3 midpoint(const Vec3& a, const Vec3& b) {
  return {0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1]), 0.5 * (a[2] + b[2])};
}

}  // namespace

SectorCones prepare_sector(const Vec3& apex, const Sector& sector) {
  SectorCones c;
  c.apex = apex;
  for (int d = 0; d < 3; ++d) {
    // The extent sets the tolerance of in_cones: round-off in p - apex grows with the coordinates,
    // not with the cell's size, so a small cell far from the origin needs the larger allowance.
    c.extent = std::max(c.extent, std::abs(apex[d]));
    for (const Vec3& v : sector.v) c.extent = std::max(c.extent, std::abs(v[d]));
  }
  auto cone3 = [&](const Vec3& a, const Vec3& b, const Vec3& d) {
    const std::array<Vec3, 4> t{apex, a, b, d};
    const transform::Jacobian3 jac = transform::computejacobians(std::span<const Vec3, 4>(t));
    const double l = longest_edge(t.data(), 4, 3);
    // Dividing by the edge cubed makes the test independent of mesh size: with l = 0.01 the limit
    // on the determinant is 1e-18. The check on l is needed because coincident points give 0 >= 0,
    // which would pass.
    c.valid[c.count] = std::abs(jac.det) >= 1e-12 * l * l * l && l != 0.0;
    c.inv[c.count++] = jac.inv;
  };
  const auto& v = sector.v;
  switch (sector.n_node) {
    // The four triangles are both diagonal splits of the quad, so on a warped face a point inside
    // either split counts as inside.
    case 4:
      cone3(v[1], v[0], v[2]);
      cone3(v[1], v[3], v[2]);
      cone3(v[0], v[3], v[2]);
      cone3(v[0], v[3], v[1]);
      break;
    case 3:
      cone3(v[0], v[1], v[2]);
      break;
    case 2: {
      c.dims = 2;
      const std::array<Vec3, 3> t{apex, v[0], v[1]};
      const transform::Jacobian2 jac = transform::computejacobians2(std::span<const Vec3, 3>(t));
      const double l = longest_edge(t.data(), 3, 2);
      c.valid[0] = std::abs(jac.det) >= 1e-12 * l * l && l != 0.0;
      for (int r = 0; r < 2; ++r)
        for (int q = 0; q < 2; ++q) c.inv[0][r][q] = jac.inv[r][q];
      c.count = 1;
      break;
    }
    // With no cones formed, count stays 0 and in_cones rejects every point.
    default:
      break;
  }
  return c;
}

// Rebuilds the cones on each call; a loop over many candidates should prepare the sector once, as
// directional_search does.
bool check_condition(const Vec3& apex, const Vec3& p, const Sector& sector,
                     const std::array<double, 3>& period) {
  return in_sector(prepare_sector(apex, sector), p, period);
}

// A negative half gives the whole face, 0 its first half and any other value its second. Vertex
// order within a cone does not matter, since the test takes the determinant's magnitude and
// requires every coordinate to be non-negative.
Sector face_sector(int cell, int j, int half) {
  const ElementRecord& e = declaration::ielem[static_cast<std::size_t>(cell)];
  const auto& fn = e.face_nodes[static_cast<std::size_t>(j)];
  Sector s;
  if (declaration::settings.cases.dimensiona != 3) {
    const Vec3 f1 = node_coords(fn[0]), f2 = node_coords(fn[1]);
    s.n_node = 2;
    if (half < 0) s.v[0] = f1, s.v[1] = f2;
    else if (half == 0) s.v[0] = f1, s.v[1] = midpoint(f1, f2);
    else s.v[0] = midpoint(f1, f2), s.v[1] = f2;
    // directional_search averages all three coordinates for the sector's axis, so a leftover z
    // would tilt it out of the plane.
    for (auto& p : s.v) p[2] = 0.0;
    return s;
  }
  const bool quad = e.face_type[static_cast<std::size_t>(j)] == kQuadFace;
  const Vec3 f1 = node_coords(fn[0]), f2 = node_coords(fn[1]), f3 = node_coords(fn[2]);
  if (quad) {
    const Vec3 f4 = node_coords(fn[3]);
    if (half < 0) {
      s.n_node = 4;
      s.v = {f1, f2, f3, f4};
    } else {
      s.n_node = 3;
      if (half == 0) s.v[0] = f1, s.v[1] = f2, s.v[2] = f3;
      else s.v[0] = f1, s.v[1] = f3, s.v[2] = f4;
    }
  } else {
    s.n_node = 3;
    const Vec3 mid = midpoint(f2, f3);
    if (half < 0) s.v[0] = f1, s.v[1] = f3, s.v[2] = f2;
    else if (half == 0) s.v[0] = f1, s.v[1] = f2, s.v[2] = mid;
    else s.v[0] = f1, s.v[1] = mid, s.v[2] = f3;
  }
  return s;
}

}  // namespace library
