/*
 * Evaluates the exact vortex solution and measures mesh cells by cutting them into triangles or
 * tetrahedra. The pointwise state comes from the offset to the nearest periodic image of the
 * moving centre, and vortex_conserved turns it into conserved variables. The split in
 * detail::simplices is a flat list of corners, read in groups of dims + 1 by cell_size and by the
 * cell_mean template, so both work on the same pieces.
 */
#include "support/vortex_exact.hpp"

#include <cmath>

namespace ormela_test {

VortexState isentropic_vortex(double x, double y, double t, double gamma) {
  constexpr double pi = 3.141592653589793, period = 10.0, strength = 5.0;
  // Offset from the nearest image of the carried centre.
  auto offset = [&](double a) {
    // fmod keeps the sign of its argument, so the result lies between -10 and 10 and one shift
    // either way suffices. For a = 1 and t = 3 it is -7, which becomes 3: the centre at 8 is 3
    // away from the image at 11.
    double d = std::fmod(a - 5.0 - t, period);
    if (d > 0.5 * period) d -= period;
    if (d < -0.5 * period) d += period;
    return d;
  };
  const double dx = offset(x), dy = offset(y);
  const double r2 = dx * dx + dy * dy;
  const double amp = strength / (2.0 * pi) * std::exp(0.5 * (1.0 - r2));
  const double temperature =
      1.0 - (gamma - 1.0) * strength * strength / (8.0 * gamma * pi * pi) * std::exp(1.0 - r2);
  // With p = rho * T, this power makes p equal rho^gamma everywhere, which is constant entropy. At
  // the centre with gamma 1.4, T is about 0.754 and rho about 0.494.
  const double rho = std::pow(temperature, 1.0 / (gamma - 1.0));
  return {rho, 1.0 - amp * dy, 1.0 + amp * dx, rho * temperature};
}

std::array<double, 4> vortex_conserved(const VortexState& s, double gamma) {
  return {s.rho, s.rho * s.u, s.rho * s.v, s.p / (gamma - 1.0) + 0.5 * s.rho * (s.u * s.u + s.v * s.v)};
}

namespace detail {

// The result is signed by the order of the corners, so callers take its absolute value. In 2-D
// only three points are read and z plays no part.
double simplex_measure(const std::array<double, 3>* c, int dims) {
  const double a[3] = {c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
  const double b[3] = {c[2][0] - c[0][0], c[2][1] - c[0][1], c[2][2] - c[0][2]};
  if (dims == 2) return 0.5 * (a[0] * b[1] - a[1] * b[0]);
  const double e[3] = {c[3][0] - c[0][0], c[3][1] - c[0][1], c[3][2] - c[0][2]};
  return (a[0] * (b[1] * e[2] - b[2] * e[1]) - a[1] * (b[0] * e[2] - b[2] * e[0]) + a[2] * (b[0] * e[1] - b[1] * e[0])) /
         6.0;
}

std::vector<std::array<double, 3>> simplices(const MeshCell& cell, const std::vector<std::array<double, 3>>& nodes,
                                             int dims) {
  std::array<double, 3> centre{};
  for (int v : cell.vertices)
    for (int d = 0; d < 3; ++d) centre[d] += nodes[v][d] / static_cast<double>(cell.vertices.size());
  std::vector<std::array<double, 3>> out;
  if (dims == 2) {
    const std::size_t n = cell.vertices.size();
    for (std::size_t k = 0; k < n; ++k) {
      out.push_back(centre);
      out.push_back(nodes[cell.vertices[k]]);
      out.push_back(nodes[cell.vertices[(k + 1) % n]]);
    }
    return out;
  }
  // Fanning each face about its own centre cuts a warped face the same way from both neighbouring
  // cells, so their pieces meet without gaps. A face of four nodes yields four tetrahedra, or 16
  // points.
  for (const std::vector<int>& face : canonical_faces(cell)) {
    std::array<double, 3> fc{};
    for (int v : face)
      for (int d = 0; d < 3; ++d) fc[d] += nodes[v][d] / static_cast<double>(face.size());
    for (std::size_t k = 0; k < face.size(); ++k) {
      out.push_back(centre);
      out.push_back(fc);
      out.push_back(nodes[face[k]]);
      out.push_back(nodes[face[(k + 1) % face.size()]]);
    }
  }
  return out;
}

}  // namespace detail

double cell_size(const MeshCell& cell, const std::vector<std::array<double, 3>>& nodes, int dims) {
  const std::vector<std::array<double, 3>> s = detail::simplices(cell, nodes, dims);
  double m = 0.0;
  for (std::size_t k = 0; k + dims + 1 <= s.size(); k += dims + 1) m += std::abs(detail::simplex_measure(&s[k], dims));
  return m;
}

}  // namespace ormela_test
