#include "reconstruction/muscl/face_points.hpp"

#include "geometry/quadrature.hpp"

namespace recon {

using transform::Vec3;

int face_points_in_frame(int dims, std::span<const Vec3> vertices, const CellFrame& frame, int k,
                         std::span<Vec3> points, std::span<double> weights) {
  const int nv = static_cast<int>(vertices.size());
  const int d = dims == 2 ? 2 : 3;
  if ((d == 2 && nv != 2) || (d == 3 && nv != 3 && nv != 4)) return 0;
  std::array<Vec3, 4> local{};
  for (int j = 0; j < nv; ++j) {
    for (int a = 0; a < d; ++a) {
      double s = 0.0;
      for (int b = 0; b < d; ++b) s += frame.inv_jacobian[a][b] * (vertices[j][b] - frame.origin[b]);
      local[j][a] = s;
    }
  }
  const std::span<const Vec3> v(local.data(), static_cast<std::size_t>(nv));
  if (d == 2) return transform::quadratureline(v, k, points, weights);
  if (nv == 4) return transform::quadraturequad3d(v, k, points, weights);
  return transform::quadraturetriang(v, k, points, weights);
}

}  // namespace recon
