#include "physics/gas.hpp"

namespace flow_operations::detail {

namespace {

// Mixture gamma, energy constant S and pi_mix of a state whose volume fraction is alpha1.
struct Mixture {
  double gamma, s, pinf, ar1, ar2;
};

Mixture mixture(double alpha1) {
  const auto& c = declaration::settings.cases;
  const double g1 = c.gamma_in[0], g2 = c.gamma_in[1];
  const double p1 = c.mp_pinf[0], p2 = c.mp_pinf[1];
  const double a2 = 1.0 - alpha1;
  Mixture m;
  m.ar1 = alpha1 / (g1 - 1.0);
  m.ar2 = a2 / (g2 - 1.0);
  m.gamma = 1.0 + 1.0 / (m.ar1 + m.ar2);
  m.s = alpha1 * g1 * p1 / (g1 - 1.0) + a2 * g2 * p2 / (g2 - 1.0);
  m.pinf = alpha1 * p1 + a2 * p2;
  return m;
}

}  // namespace

void cons2prim_mixture(double* v, int d, double& gam, double& pinf, std::array<double, 2>& ar) {
  const double rho = v[d + 2] + v[d + 3];
  const Mixture m = mixture(v[d + 4]);
  v[0] = rho;
  double k = 0;
  for (int a = 1; a <= d; ++a) {
    v[a] /= rho;
    k += v[a] * v[a];
  }
  v[d + 1] = (m.gamma - 1.0) * (v[d + 1] - 0.5 * rho * k) - (m.gamma - 1.0) * m.s;
  gam = m.gamma;
  pinf = m.pinf;
  ar = {m.ar1, m.ar2};
}

void prim2cons_mixture(double* v, int d, double& gam, double& pinf, std::array<double, 2>& ar) {
  const double rho = v[d + 2] + v[d + 3];
  const Mixture m = mixture(v[d + 4]);
  v[0] = rho;
  double k = 0;
  for (int a = 1; a <= d; ++a) {
    k += v[a] * v[a];
    v[a] *= rho;
  }
  v[d + 1] = v[d + 1] / (m.gamma - 1.0) + m.s + 0.5 * rho * k;
  gam = m.gamma;
  pinf = m.pinf;
  ar = {m.ar1, m.ar2};
}

}  // namespace flow_operations::detail
