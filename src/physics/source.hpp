#pragma once
// Source terms of the Spalart-Allmaras turbulence model (standard form, no trip terms), with the
// wall distance (RANS) or the delayed detached-eddy length scale (DDES) as its length scale, and
// their simplified derivatives for the implicit schemes.
//
// The working variable is rho nu~. Every term of the source is in conservative form (multiplied
// by the density): production cb1 S~ rho nu~, gradient term rho cb2/sigma |grad nu~|^2,
// destruction rho cw1 fw (nu~/d~)^2.
#include <array>

#include "physics/viscous.hpp"

namespace source {

using flow_operations::VelocityGradient;
using flow_operations::ViscousModel;
using flow_operations::ViscousScratch;

// What the source needs of one cell: its conserved state, rho nu~, volume (area in 2-D), wall
// distance, velocity gradient and the gradient of nu~ = (rho nu~)/rho.
struct TurbulenceCell {
  const double* u = nullptr;
  double rnut = 0;
  double volume = 0;
  double wall_distance = 0;
  VelocityGradient grad_u{};
  std::array<double, 3> grad_nut{};
};

// Every kernel below takes the model (flow_operations::viscous_model) made once from the
// settings.

// cw1 = cb1/kappa^2 + (1 + cb2)/sigma, formed from the constants (nothing shared is written).
double cw1(const ViscousModel& m);

// The modified length scale d~ of a cell (wall distance floored at 1e-15; DDES when des_model
// is 2) given the strain-rate magnitude |S| and the laminar and eddy dynamic viscosities.
double length_scale(const ViscousModel& m, const TurbulenceCell& c, int dims, double rho, double mu, double mu_t, double smag);

// Source of the turbulence equation of one cell, per unit volume (source_t(1)); dims 2 or 3.
double sa_source(const ViscousModel& m, const TurbulenceCell& c, int dims, ViscousScratch& v);

// Simplified derivative of the source with respect to the cell's own rho nu~, never positive.
// 3-D: min(cb1 S~ + 2 cb2 N/sigma - 2 cw1 fw nu~/d~^2, 0); 2-D keeps the solver's established
// form min(-2 cb2 N - 2 cw1 fw nu~/(kappa^2 d~^2), 0). N = |grad nu~|. Zero for chi < 1e-15.
double sa_source_derivative(const ViscousModel& m, const TurbulenceCell& c, int dims, ViscousScratch& v);

// Subtract V times the source of every local cell from its turbulence residual. cell(i) gives the
// TurbulenceCell of local cell i, rhst(i) a reference to the residual of its turbulence
// equation. Orphaned static work-sharing loop ending with its barrier: call from every thread of
// a parallel region (or serially).
template <class CellFn, class ResFn>
void sources_computation(const ViscousModel& m, int ncells, CellFn&& cell, ResFn&& rhst) {
  ViscousScratch v;
#pragma omp for schedule(static)
  for (int i = 0; i < ncells; ++i) {
    const TurbulenceCell c = cell(i);
    rhst(i) -= c.volume * sa_source(m, c, 3, v);
  }
}
template <class CellFn, class ResFn>
void sources_computation2d(const ViscousModel& m, int ncells, CellFn&& cell, ResFn&& rhst) {
  ViscousScratch v;
#pragma omp for schedule(static)
  for (int i = 0; i < ncells; ++i) {
    const TurbulenceCell c = cell(i);
    rhst(i) -= c.volume * sa_source(m, c, 2, v);
  }
}

// 3-D: sht(i) := V times the derivative, for every local cell (same loop form as above).
template <class CellFn, class ShtFn>
void sources_derivatives_computation(const ViscousModel& m, int ncells, CellFn&& cell, ShtFn&& sht) {
  ViscousScratch v;
#pragma omp for schedule(static)
  for (int i = 0; i < ncells; ++i) {
    const TurbulenceCell c = cell(i);
    sht(i) = c.volume * sa_source_derivative(m, c, 3, v);
  }
}

// 2-D: the derivative of one cell (source_t(1)); the caller stores V times it.
inline double sources_derivatives2d(const ViscousModel& m, const TurbulenceCell& c, ViscousScratch& v) {
  return sa_source_derivative(m, c, 2, v);
}

}  // namespace source
