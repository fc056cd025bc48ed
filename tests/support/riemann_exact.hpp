#pragma once
// Exact solution of the Riemann problem of the Euler equations for a polytropic gas: two
// uniform states meeting at x = x0 at t = 0. The star pressure is found by Newton's method on
// the pressure function (shock or rarefaction on each side); the solution is self-similar in
// (x - x0)/t. Used by the tests as the reference of shock-tube runs.
#include <array>

namespace ormela_test {

struct Primitive {
  double rho = 1.0, u = 0.0, p = 1.0;
};

class RiemannExact {
 public:
  // Left and right states and the ratio of specific heats. A state whose pressure jump would
  // create a vacuum is refused (std::invalid_argument).
  RiemannExact(Primitive left, Primitive right, double gamma);

  double p_star() const { return p_star_; }
  double u_star() const { return u_star_; }
  // Densities either side of the contact.
  double rho_star_left() const;
  double rho_star_right() const;

  // The state at similarity coordinate s = (x - x0)/t.
  Primitive sample(double s) const;
  // The state at (x, t) for a discontinuity at x0 (t > 0).
  Primitive at(double x, double t, double x0) const { return sample((x - x0) / t); }
  // The mean density over [a, b] at time t (composite Gauss rule on sub-intervals, plenty for
  // the cell averages of error norms).
  double mean_density(double a, double b, double t, double x0) const;

 private:
  double pressure_function(double p, const Primitive& k, double a, double& derivative) const;
  Primitive left_, right_;
  double gamma_, a_left_, a_right_;
  double p_star_ = 0.0, u_star_ = 0.0;
};

}  // namespace ormela_test
