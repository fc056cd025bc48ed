/*
 * Evaluates the turbulence source of a single cell and a simplified derivative of it. Both entry
 * points run sa_terms, which converts the conserved state, obtains the viscosities, picks the
 * length scale and returns the factors they share; each then weights those factors its own way.
 * The ViscousScratch passed in is overwritten on every such call, so concurrent threads need one
 * each.
 */
#include "physics/source.hpp"

#include <algorithm>
#include <cmath>

#include "physics/gas.hpp"

namespace source {

namespace {

// When active is false only rho and gradn2 are filled; the other factors stay zero.
struct SaTerms {
  bool active;  // chi >= 1e-15
  double rho, nut, stilde, fw, dtilde, gradn2;
};

SaTerms sa_terms(const ViscousModel& m, const TurbulenceCell& c, int dims, ViscousScratch& v) {
  const auto& tc = m.turb;
  SaTerms r{};
  // Strain-rate and vorticity magnitudes, squared gradient of nu~.
  double s2 = 0.0, w2 = 0.0, gn2 = 0.0;
  for (int a = 0; a < dims; ++a) {
    gn2 += c.grad_nut[a] * c.grad_nut[a];
    for (int b = 0; b < dims; ++b) {
      const double s = 0.5 * (c.grad_u[a][b] + c.grad_u[b][a]);
      const double w = 0.5 * (c.grad_u[a][b] - c.grad_u[b][a]);
      s2 += s * s;
      w2 += w * w;
    }
  }
  const double smag = std::sqrt(2.0 * s2), wmag = std::sqrt(2.0 * w2);
  // The conversion works in place, so it gets a copy and c.u stays conserved.
  double q[flow_operations::kMaxVariables];
  for (int k = 0; k < m.gas.nof_variables; ++k) q[k] = c.u[k];
  if (dims == 3) {
    flow_operations::cons2prim(q, m.gas);
    flow_operations::sutherland(m, q, q, v);
  } else {
    flow_operations::cons2prim2d(q, m.gas);
    flow_operations::sutherland2d(m, q, q, v);
  }
  const double rho = q[0];
  const double mu = v.viscl[0];
  // Needs viscl[0] from the Sutherland call above and leaves in viscl[2] the eddy viscosity that
  // length_scale reads.
  flow_operations::eddyvisco(m, v, c.rnut, c.rnut);
  const double chi = c.rnut / mu;
  r.rho = rho;
  r.gradn2 = gn2;
  // The negated test also sends a NaN chi out as inactive.
  if (!(chi >= 1e-15)) return r;
  r.active = true;
  const double chi3 = chi * chi * chi;
  const double fv1 = chi3 / (chi3 + tc.cv1 * tc.cv1 * tc.cv1);
  const double fv2 = 1.0 - chi / (1.0 + chi * fv1);
  const double dt = length_scale(m, c, dims, rho, mu, v.viscl[2], smag);
  const double k2d2 = tc.kappa * tc.kappa * dt * dt;
  r.nut = c.rnut / rho;
  double st = wmag + fv2 * c.rnut / (rho * k2d2);
  // fv2 can be negative: cv1 = 7.1 and chi = 10 give fv1 = 0.74 and fv2 = -0.20. The floor keeps
  // S~ at 30% of the vorticity magnitude or more.
  st = std::max(st, 0.3 * wmag);
  // The 1e-9 keeps the quotient finite when S~ is zero; the cap of 10 then bounds it before the
  // sixth powers.
  double rr = c.rnut / (rho * st * k2d2 + 1e-9);
  rr = std::min(rr, 10.0);
  const double g = rr + tc.cw2 * (std::pow(rr, 6) - rr);
  const double cw36 = std::pow(tc.cw3, 6);
  r.fw = g * std::pow((1.0 + cw36) / (std::pow(g, 6) + cw36), 1.0 / 6.0);
  r.stilde = st;
  r.dtilde = dt;
  return r;
}

}  // namespace

double cw1(const ViscousModel& m) {
  const auto& tc = m.turb;
  return tc.cb1 / (tc.kappa * tc.kappa) + (1.0 + tc.cb2) / tc.sigma;
}

double length_scale(const ViscousModel& m, const TurbulenceCell& c, int dims, double rho, double mu, double mu_t,
                    double smag) {
  const auto& tc = m.turb;
  const double d = std::max(c.wall_distance, 1e-15);
  if (tc.des_model != 2) return d;
  // DDES: filter width V^(1/3) in 3-D, sqrt(area) in 2-D; the shielding function from the
  // kinematic viscosities (mu + mu_t)/rho.
  const double delta = dims == 3 ? std::pow(c.volume, 0.333333333333333) : std::sqrt(c.volume);
  const double rd = ((mu + mu_t) / rho) / (tc.kappa * tc.kappa * d * d * smag + 1e-16);
  // From rd = 1 upward the tanh is 1, so fd = 0 and d~ stays d. As rd nears 0, fd nears 1: d = 1
  // and c_des_sa delta = 0.2 then give 1 - 0.8 = 0.2.
  const double fd = 1.0 - std::tanh(std::pow(8.0 * std::min(rd, 10.0), 3));
  return std::max(d - fd * std::max(d - tc.c_des_sa * delta, 1e-16), 1e-15);
}

double sa_source(const ViscousModel& m, const TurbulenceCell& c, int dims, ViscousScratch& v) {
  const auto& tc = m.turb;
  const SaTerms t = sa_terms(m, c, dims, v);
  if (!t.active) return 0.0;
  const double ratio = t.nut / t.dtilde;
  return tc.cb1 * t.stilde * c.rnut + t.rho * (tc.cb2 / tc.sigma) * t.gradn2 - t.rho * cw1(m) * t.fw * ratio * ratio;
}

double sa_source_derivative(const ViscousModel& m, const TurbulenceCell& c, int dims, ViscousScratch& v) {
  const auto& tc = m.turb;
  const SaTerms t = sa_terms(m, c, dims, v);
  if (!t.active) return 0.0;
  const double n = std::sqrt(t.gradn2);
  const double d2 = t.dtilde * t.dtilde;
  double d;
  if (dims == 3) {
    d = tc.cb1 * t.stilde + 2.0 * tc.cb2 * n / tc.sigma - 2.0 * cw1(m) * t.fw * t.nut / d2;
  } else {
    d = std::min(-2.0 * tc.cb2 * n, 0.0) - 2.0 * cw1(m) * t.fw * t.nut / (tc.kappa * tc.kappa * d2);
  }
  // Where production outweighs destruction the sum can be positive; it is then returned as 0.
  return std::min(d, 0.0);
}

}  // namespace source
