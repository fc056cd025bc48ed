#pragma once
// The isentropic vortex of strength 5 centred at (5, 5) in the uniform stream (1, 1) of a gas
// with rho = p = 1 far away, carried by the stream over the periodic box [0, 10]^2: its exact
// state at any time, the cell averages of that state over any cell, and the error norms of a
// cell-average field against them.
#include <array>
#include <vector>

#include "support/meshbuilder.hpp"

namespace ormela_test {

struct VortexState {
  double rho, u, v, p;
};

// The state at (x, y) and time t (the vortex centre at (5 + t, 5 + t), nearest periodic image).
VortexState isentropic_vortex(double x, double y, double t, double gamma = 1.4);

// Conserved 2-D state (rho, rho u, rho v, E) of a vortex state.
std::array<double, 4> vortex_conserved(const VortexState& s, double gamma = 1.4);

// The mean of f over a cell given by its vertices in the reference order (2-D: polygon in
// cyclic order; 3-D: any shape of the mesh builder), by a quadrature over a split of the cell
// into triangles or tetrahedra about its vertex centroid (exact for quadratics, and each piece
// is small, so the error is far below the discretisation errors being measured).
template <class F>
double cell_mean(const MeshCell& cell, const std::vector<std::array<double, 3>>& nodes, int dims, F&& f);

// The measure of the same split of the cell (its volume, area in 2-D).
double cell_size(const MeshCell& cell, const std::vector<std::array<double, 3>>& nodes, int dims);

// --- implementation of the template ---

namespace detail {
// Triangles (2-D) or tetrahedra (3-D) about the vertex centroid: flat list of corner points.
std::vector<std::array<double, 3>> simplices(const MeshCell& cell, const std::vector<std::array<double, 3>>& nodes,
                                             int dims);
double simplex_measure(const std::array<double, 3>* c, int dims);
}  // namespace detail

template <class F>
double cell_mean(const MeshCell& cell, const std::vector<std::array<double, 3>>& nodes, int dims, F&& f) {
  const std::vector<std::array<double, 3>> s = detail::simplices(cell, nodes, dims);
  const int corners = dims + 1;
  double sum = 0.0, measure = 0.0;
  for (std::size_t k = 0; k + corners <= s.size(); k += corners) {
    const std::array<double, 3>* c = &s[k];
    const double m = std::abs(detail::simplex_measure(c, dims));
    if (dims == 2) {
      // Strang-Fix six-point rule, degree 4.
      static const double a[2] = {0.816847572980459, 0.091576213509771};
      static const double b[2] = {0.108103018168070, 0.445948490915965};
      static const double wa = 0.109951743655322, wb = 0.223381589678011;
      auto point = [&](double l0, double l1, double l2) {
        return f(l0 * c[0][0] + l1 * c[1][0] + l2 * c[2][0], l0 * c[0][1] + l1 * c[1][1] + l2 * c[2][1], 0.0);
      };
      double q = 0.0;
      q += wa * (point(a[0], a[1], a[1]) + point(a[1], a[0], a[1]) + point(a[1], a[1], a[0]));
      q += wb * (point(b[0], b[1], b[1]) + point(b[1], b[0], b[1]) + point(b[1], b[1], b[0]));
      sum += m * q;
    } else {
      // Four-point rule, degree 2.
      const double p = 0.5854101966249685, r = 0.1381966011250105;
      double q = 0.0;
      for (int v = 0; v < 4; ++v) {
        std::array<double, 3> x{};
        for (int w = 0; w < 4; ++w)
          for (int d = 0; d < 3; ++d) x[d] += (w == v ? p : r) * c[w][d];
        q += 0.25 * f(x[0], x[1], x[2]);
      }
      sum += m * q;
    }
    measure += m;
  }
  return sum / measure;
}

}  // namespace ormela_test
