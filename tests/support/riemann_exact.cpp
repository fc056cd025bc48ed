/*
 * Solves for the star state between two gas states once, in the constructor, and then answers
 * point queries from it. The constructor iterates on pressure_function until both waves agree on
 * one pressure, and stores that pressure and the contact speed. sample() relies on these stored
 * values to pick the region a similarity coordinate falls in, and mean_density() averages sample()
 * over an interval. Nothing changes after construction, so queries may come in any order.
 */
#include "support/riemann_exact.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ormela_test {

RiemannExact::RiemannExact(Primitive left, Primitive right, double gamma)
    : left_(left), right_(right), gamma_(gamma) {
  // The negated form also refuses NaN in the densities, pressures or gamma, since each comparison
  // with NaN is false.
  if (!(left.rho > 0 && right.rho > 0 && left.p > 0 && right.p > 0 && gamma > 1))
    throw std::invalid_argument("Riemann problem: density, pressure and gamma - 1 must be positive");
  a_left_ = std::sqrt(gamma * left.p / left.rho);
  a_right_ = std::sqrt(gamma * right.p / right.rho);
  const double du = right.u - left.u;
  // Pressure positivity: the two rarefactions must not open a vacuum.
  if (2.0 * (a_left_ + a_right_) / (gamma - 1.0) <= du)
    throw std::invalid_argument("Riemann problem: the data generate a vacuum");
  // Start from the two-rarefaction pressure, which is exact when both waves are rarefactions
  // and never below the root otherwise.
  const double z = (gamma - 1.0) / (2.0 * gamma);
  double p = std::pow((a_left_ + a_right_ - 0.5 * (gamma - 1.0) * du) /
                          (a_left_ / std::pow(left.p, z) + a_right_ / std::pow(right.p, z)),
                      1.0 / z);
  // The floor keeps the start above zero even if the power underflows; pressure_function raises p
  // / k.p to a negative power.
  p = std::max(p, 1e-12 * std::min(left.p, right.p));
  for (int it = 0; it < 100; ++it) {
    double dl = 0, dr = 0;
    const double f = pressure_function(p, left_, a_left_, dl) + pressure_function(p, right_, a_right_, dr) + du;
    double next = p - f / (dl + dr);
    // A Newton step can overshoot to a non-positive pressure, where the powers fail; halving p
    // stays in range and still moves down.
    if (next <= 0.0) next = 0.5 * p;
    const double change = 2.0 * std::abs(next - p) / (next + p);
    p = next;
    // The tolerance is a few rounding units, so the cap of 100 steps may end the loop instead; the
    // last iterate is then kept.
    if (change < 1e-15) break;
  }
  p_star_ = p;
  double dl = 0, dr = 0;
  u_star_ = 0.5 * (left.u + right.u) +
            0.5 * (pressure_function(p, right_, a_right_, dr) - pressure_function(p, left_, a_left_, dl));
}

// f_K(p) and its derivative: shock branch above p_K, rarefaction branch below.
double RiemannExact::pressure_function(double p, const Primitive& k, double a, double& derivative) const {
  const double g = gamma_;
  if (p > k.p) {
    const double A = 2.0 / ((g + 1.0) * k.rho), B = (g - 1.0) / (g + 1.0) * k.p;
    const double q = std::sqrt(A / (p + B));
    derivative = q * (1.0 - 0.5 * (p - k.p) / (p + B));
    return (p - k.p) * q;
  }
  const double r = p / k.p;
  derivative = std::pow(r, -(g + 1.0) / (2.0 * g)) / (k.rho * a);
  return 2.0 * a / (g - 1.0) * (std::pow(r, (g - 1.0) / (2.0 * g)) - 1.0);
}

double RiemannExact::rho_star_left() const {
  const double g = gamma_, r = p_star_ / left_.p, m = (g - 1.0) / (g + 1.0);
  // Both branches give the undisturbed density at r = 1. For gamma = 1.4, m = 1/6, so a shock
  // compresses at most sixfold.
  return p_star_ > left_.p ? left_.rho * (r + m) / (m * r + 1.0) : left_.rho * std::pow(r, 1.0 / g);
}

double RiemannExact::rho_star_right() const {
  const double g = gamma_, r = p_star_ / right_.p, m = (g - 1.0) / (g + 1.0);
  return p_star_ > right_.p ? right_.rho * (r + m) / (m * r + 1.0) : right_.rho * std::pow(r, 1.0 / g);
}

Primitive RiemannExact::sample(double s) const {
  const double g = gamma_;
  // Mirror the right side onto the left: x -> -x, u -> -u.
  const bool left_side = s <= u_star_;
  // Only the velocity changes sign, so one set of left-wave formulas serves both sides; the sign
  // is restored before returning.
  const Primitive k = left_side ? left_ : Primitive{right_.rho, -right_.u, right_.p};
  const double a = left_side ? a_left_ : a_right_;
  const double x = left_side ? s : -s, us = left_side ? u_star_ : -u_star_;
  const double rho_star = left_side ? rho_star_left() : rho_star_right();
  Primitive w;
  if (p_star_ > k.p) {  // shock
    const double speed = k.u - a * std::sqrt((g + 1.0) / (2.0 * g) * p_star_ / k.p + (g - 1.0) / (2.0 * g));
    w = x <= speed ? k : Primitive{rho_star, us, p_star_};
  } else {  // rarefaction
    const double head = k.u - a;
    const double tail = us - a * std::pow(p_star_ / k.p, (g - 1.0) / (2.0 * g));
    if (x <= head) {
      w = k;
    } else if (x >= tail) {
      w = Primitive{rho_star, us, p_star_};
    } else {
      // c is the local sound speed inside the fan. At the head, x = k.u - a, it equals a, so the
      // fan joins the outer state continuously.
      const double c = 2.0 / (g + 1.0) * (a + 0.5 * (g - 1.0) * (k.u - x));
      w.u = 2.0 / (g + 1.0) * (a + 0.5 * (g - 1.0) * k.u + x);
      w.rho = k.rho * std::pow(c / a, 2.0 / (g - 1.0));
      w.p = k.p * std::pow(c / a, 2.0 * g / (g - 1.0));
    }
  }
  if (!left_side) w.u = -w.u;
  return w;
}

double RiemannExact::mean_density(double a, double b, double t, double x0) const {
  constexpr int parts = 64;
  // Two-point Gauss offset as a fraction of h: points at about 0.289 h either side of each
  // midpoint, equally weighted.
  const double h = (b - a) / parts, g = 0.5 / std::sqrt(3.0);
  double sum = 0.0;
  for (int k = 0; k < parts; ++k) {
    const double m = a + (k + 0.5) * h;
    sum += at(m - g * h, t, x0).rho + at(m + g * h, t, x0).rho;
  }
  return sum / (2.0 * parts);
}

}  // namespace ormela_test
