/*
 * Evaluates the stiffened-gas mixture behind the two-species conversions and builds the GasModel
 * they read. Both conversions take gamma, S and pi_mix from one helper, fed by the volume
 * fraction, which neither changes, so one undoes the other up to rounding.
 */
#include "physics/gas.hpp"

namespace flow_operations::detail {

namespace {

// Mixture gamma, energy constant S and pi_mix of a state whose volume fraction is alpha1.
struct Mixture {
  double gamma, s, pinf, ar1, ar2;
};

Mixture mixture(double alpha1, const GasModel& gm) {
  const double g1 = gm.gamma1, g2 = gm.gamma2;
  const double p1 = gm.pinf1, p2 = gm.pinf2;
  const double a2 = 1.0 - alpha1;
  Mixture m;
  m.ar1 = alpha1 / (g1 - 1.0);
  m.ar2 = a2 / (g2 - 1.0);
  // Averages 1/(gamma - 1), not gamma: equal parts of 1.4 and 1.6 give 1.25 + 0.8333, hence 1.48.
  m.gamma = 1.0 + 1.0 / (m.ar1 + m.ar2);
  m.s = alpha1 * g1 * p1 / (g1 - 1.0) + a2 * g2 * p2 / (g2 - 1.0);
  m.pinf = alpha1 * p1 + a2 * p2;
  return m;
}

}  // namespace

void cons2prim_mixture(double* v, int d, const GasModel& gm, double& gam, double& pinf, std::array<double, 2>& ar) {
  const double rho = v[d + 2] + v[d + 3];
  const Mixture m = mixture(v[d + 4], gm);
  v[0] = rho;
  double k = 0;
  for (int a = 1; a <= d; ++a) {
    // Divide first: k must sum squared velocities, not momenta.
    v[a] /= rho;
    k += v[a] * v[a];
  }
  v[d + 1] = (m.gamma - 1.0) * (v[d + 1] - 0.5 * rho * k) - (m.gamma - 1.0) * m.s;
  gam = m.gamma;
  pinf = m.pinf;
  ar = {m.ar1, m.ar2};
}

void prim2cons_mixture(double* v, int d, const GasModel& gm, double& gam, double& pinf, std::array<double, 2>& ar) {
  const double rho = v[d + 2] + v[d + 3];
  const Mixture m = mixture(v[d + 4], gm);
  v[0] = rho;
  double k = 0;
  for (int a = 1; a <= d; ++a) {
    // Here k comes first, while v[a] is still a velocity.
    k += v[a] * v[a];
    v[a] *= rho;
  }
  v[d + 1] = v[d + 1] / (m.gamma - 1.0) + m.s + 0.5 * rho * k;
  gam = m.gamma;
  pinf = m.pinf;
  ar = {m.ar1, m.ar2};
}

}  // namespace flow_operations::detail

namespace flow_operations {

int n_turbulence(const declaration::Settings& s) {
  const auto& c = s.cases;
  // Passive scalars alone also bring in turbulenceequations: 1 equation and 2 scalars give 3.
  if (c.turbulence == 1 || c.passivescalar > 0) return c.turbulenceequations + c.passivescalar;
  return 0;
}

GasModel gas_model(const declaration::Settings& s) {
  GasModel m;
  m.two_species = declaration::two_species(s);
  m.gamma = s.freestream.gamma;
  const auto& c = s.cases;
  // Fewer than two entries leave the zero defaults; extra ones are ignored.
  if (c.gamma_in.size() >= 2) m.gamma1 = c.gamma_in[0], m.gamma2 = c.gamma_in[1];
  if (c.mp_pinf.size() >= 2) m.pinf1 = c.mp_pinf[0], m.pinf2 = c.mp_pinf[1];
  m.nof_variables = c.nof_variables;
  m.n_turbulence = n_turbulence(s);
  return m;
}

}  // namespace flow_operations
