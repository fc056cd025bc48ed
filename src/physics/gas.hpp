#pragma once
// State vectors and gas models of the flow equations, and the conversions between the conserved
// and the primitive form of a state.
//
// Conserved state (nof_variables entries):
//   2-D single gas   (4): rho, rho u, rho v, E
//   3-D single gas   (5): rho, rho u, rho v, rho w, E
//   2-D two species  (7): rho, rho u, rho v, E, alpha1 rho1, alpha2 rho2, alpha1
//   3-D two species  (8): rho, rho u, rho v, rho w, E, alpha1 rho1, alpha2 rho2, alpha1
// Primitive state: the same with the momenta replaced by the velocities and E by the pressure.
// In the two-species model the first entry is always recomputed as alpha1 rho1 + alpha2 rho2.
//
// The two-species model is a mixture of two stiffened gases: with ar_k = alpha_k / (gamma_k - 1),
//   1 / (gamma_mix - 1) = ar_1 + ar_2,   S = sum alpha_k gamma_k pi_k / (gamma_k - 1),
//   p = (gamma_mix - 1) (E - rho |u|^2 / 2) - (gamma_mix - 1) S,   pi_mix = alpha1 pi1 + alpha2 pi2.
// Its speed of sound is taken as c = sqrt(gamma_mix (p + pi_mix) / rho), with pi_mix the plain
// volume-fraction average (not derived from S). That is the solver's established mixture sound
// speed, used alike by the Riemann solvers, the low-Mach correction and the time-step limits.
//
// Which formulas a conversion uses is decided by the GasModel it is given, a small constant record
// made once from the settings (gas_model) outside the loops. Conversions allocate nothing, read
// no global and check nothing: a zero density gives non-finite values, a negative pressure is
// returned as it is.
#include <array>
#include <cmath>

#include "driver/declaration.hpp"

namespace flow_operations {

// Largest conserved state (3-D two species) and largest number of turbulence unknowns plus
// passive scalars that the fixed-size kernels carry.
inline constexpr int kMaxVariables = declaration::kMaxVariables;
inline constexpr int kMaxTurbulence = declaration::kMaxTurbulence;
inline constexpr int kMaxFaceVariables = kMaxVariables + kMaxTurbulence;

using StateVector = std::array<double, kMaxFaceVariables>;

// What the point kernels need of the flow model.
struct GasModel {
  bool two_species = false;      // the two-species stiffened-gas model
  double gamma = 1.4;            // ratio of specific heats of the single gas
  double gamma1 = 0, gamma2 = 0; // two species: ratios of specific heats
  double pinf1 = 0, pinf2 = 0;   // two species: stiffening pressures
  int nof_variables = 0;         // mean-flow entries of a state
  int n_turbulence = 0;          // turbulence unknowns and passive scalars carried after them
};

// Number of turbulence unknowns plus passive scalars carried after the mean flow (0 when neither
// the turbulence model nor passive scalars are on).
int n_turbulence(const declaration::Settings& s);

// The gas model of a run's settings.
GasModel gas_model(const declaration::Settings& s);

// Gas-model values that the conversions leave for the Riemann solvers and time-step limits (two
// species only; with the single gas they are left untouched). "l" is the left (or only) state,
// "r" the right state; mp_ar holds the ratios alpha_k / (gamma_k - 1) of the state converted last.
struct GasScratch {
  double gammal = 0, gammar = 0;
  double mp_pinfl = 0, mp_pinfr = 0;
  std::array<double, 2> mp_ar{};
  std::array<double, 2> mp_ie{};  // (pres + gamma_k pi_k)/(gamma_k - 1) of the reference state
};


namespace detail {

// Two-species branches, out of line (d: number of velocity components).
void cons2prim_mixture(double* v, int d, const GasModel& m, double& gam, double& pinf, std::array<double, 2>& ar);
void prim2cons_mixture(double* v, int d, const GasModel& m, double& gam, double& pinf, std::array<double, 2>& ar);

}  // namespace detail

// The velocities (into u[1] .. u[D]; u may be v itself) and the pressure (returned) of a
// conserved single-gas state v in D dimensions: the one formula of the conversion below and of
// single_gas_pressure, so both give the same value bit for bit.
template <int D>
inline double single_gas_velocities_pressure(const double* v, double gamma, double* u) {
  const double rho = v[0];
  double k = 0;
  for (int a = 1; a <= D; ++a) {
    u[a] = v[a] / rho;
    k += u[a] * u[a];
  }
  return (gamma - 1.0) * (v[D + 1] - 0.5 * rho * k);
}

// The pressure of a conserved single-gas state, the state left as it is.
template <int D>
inline double single_gas_pressure(const double* v, double gamma) {
  double u[D + 1];
  return single_gas_velocities_pressure<D>(v, gamma, u);
}

namespace detail {

// D: number of velocity components. Converts v in place; in the two-species model stores
// gamma_mix and pi_mix into gam and pinf and the ratios alpha_k/(gamma_k - 1) into ar.
template <int D>
inline void cons2prim_one(double* v, const GasModel& m, double& gam, double& pinf, std::array<double, 2>& ar) {
  if (m.two_species) return cons2prim_mixture(v, D, m, gam, pinf, ar);
  v[D + 1] = single_gas_velocities_pressure<D>(v, m.gamma, v);
}

template <int D>
inline void prim2cons_one(double* v, const GasModel& m, double& gam, double& pinf, std::array<double, 2>& ar) {
  if (m.two_species) return prim2cons_mixture(v, D, m, gam, pinf, ar);
  const double g = m.gamma;
  const double rho = v[0];
  double k = 0;
  for (int a = 1; a <= D; ++a) {
    k += v[a] * v[a];
    v[a] *= rho;
  }
  v[D + 1] = v[D + 1] / (g - 1.0) + 0.5 * rho * k;
}

// One conversion of the left then the right state, each with its own gas-model slots.
template <void (*Convert)(double*, const GasModel&, double&, double&, std::array<double, 2>&)>
inline void both_states(double* l, double* r, const GasModel& m, GasScratch& g) {
  Convert(l, m, g.gammal, g.mp_pinfl, g.mp_ar);
  Convert(r, m, g.gammar, g.mp_pinfr, g.mp_ar);
}

}  // namespace detail

// Conserved -> primitive of one state (2-D, 3-D); gas values of the two-species model go to the
// "left" slots of g.
inline void cons2prim2d(double* v, const GasModel& m, GasScratch& g) { detail::cons2prim_one<2>(v, m, g.gammal, g.mp_pinfl, g.mp_ar); }
inline void cons2prim(double* v, const GasModel& m, GasScratch& g) { detail::cons2prim_one<3>(v, m, g.gammal, g.mp_pinfl, g.mp_ar); }
// Both face states: left first, then right (mp_ar ends with the right state's ratios).
inline void cons2prim2d2(double* l, double* r, const GasModel& m, GasScratch& g) { detail::both_states<detail::cons2prim_one<2>>(l, r, m, g); }
inline void cons2prim2(double* l, double* r, const GasModel& m, GasScratch& g) { detail::both_states<detail::cons2prim_one<3>>(l, r, m, g); }
// Primitive -> conserved.
inline void prim2cons2d(double* v, const GasModel& m, GasScratch& g) { detail::prim2cons_one<2>(v, m, g.gammal, g.mp_pinfl, g.mp_ar); }
inline void prim2cons(double* v, const GasModel& m, GasScratch& g) { detail::prim2cons_one<3>(v, m, g.gammal, g.mp_pinfl, g.mp_ar); }
inline void prim2cons2d2(double* l, double* r, const GasModel& m, GasScratch& g) { detail::both_states<detail::prim2cons_one<2>>(l, r, m, g); }
inline void prim2cons2(double* l, double* r, const GasModel& m, GasScratch& g) { detail::both_states<detail::prim2cons_one<3>>(l, r, m, g); }

// Forms for callers that do not need the gas-model values.
inline void cons2prim2d(double* v, const GasModel& m) { GasScratch g; cons2prim2d(v, m, g); }
inline void cons2prim(double* v, const GasModel& m) { GasScratch g; cons2prim(v, m, g); }
inline void prim2cons2d(double* v, const GasModel& m) { GasScratch g; prim2cons2d(v, m, g); }
inline void prim2cons(double* v, const GasModel& m) { GasScratch g; prim2cons(v, m, g); }

// Set-up forms (initial states, monitors): the gas model of the run's settings. Not for the
// per-point loops of a step, which take the model made once.
inline void cons2prim2d(double* v) { cons2prim2d(v, gas_model(declaration::settings)); }
inline void cons2prim(double* v) { cons2prim(v, gas_model(declaration::settings)); }
inline void prim2cons2d(double* v) { prim2cons2d(v, gas_model(declaration::settings)); }
inline void prim2cons(double* v) { prim2cons(v, gas_model(declaration::settings)); }

// Speed of sound of a primitive state with pressure p and density rho: sqrt(gamma (p + pinf)/rho)
// (pinf 0 for the single gas).
inline double sound_speed(double rho, double p, double gamma, double pinf = 0.0) {
  return std::sqrt(gamma * (p + pinf) / rho);
}

}  // namespace flow_operations
