#pragma once
// Settings of the flow models that the physics tests run under, set directly on the global record.
#include <cmath>

#include "driver/declaration.hpp"
#include "physics/gas.hpp"
#include "physics/viscous.hpp"

namespace physics_test {

// The gas model of the settings a test has set.
inline flow_operations::GasModel gas() { return flow_operations::gas_model(declaration::settings); }
// The viscous and turbulence model of the settings a test has set.
inline flow_operations::ViscousModel viscous() { return flow_operations::viscous_model(declaration::settings); }

inline void single_gas(int dims, double gamma = 1.4) {
  auto& s = declaration::settings;
  s = declaration::Settings{};
  s.cases.dims = dims;
  s.cases.dimensiona = dims;
  s.cases.governingequations = 2;
  s.cases.itestcase = 3;
  s.cases.nof_variables = dims + 2;
  s.freestream.gamma = gamma;
}

// Two stiffened gases (water-like species 1, air-like species 2).
inline void two_species(int dims, double g1 = 4.4, double pi1 = 6000.0, double g2 = 1.4, double pi2 = 0.0) {
  single_gas(dims, 1.4);
  auto& s = declaration::settings;
  s.cases.governingequations = -1;
  s.cases.multispecies = 1;
  s.cases.nof_species = 2;
  s.cases.nof_variables = dims + 5;
  s.cases.gamma_in = {g1, g2};
  s.cases.mp_pinf = {pi1, pi2};
  s.cases.mp_a_in = {0.3, 0.7};
  s.cases.mp_r_in = {1000.0, 1.2};
}

inline void spalart_allmaras() {
  auto& t = declaration::settings.turb;
  t.cb1 = 0.1355; t.cb2 = 0.622; t.sigma = 0.666666667; t.kappa = 0.41;
  t.cw2 = 0.3; t.cw3 = 2.0; t.cv1 = 7.1; t.c_des_sa = 0.61; t.turbinit = 3.0; t.ispal = 1;
}

// Navier-Stokes with the Spalart-Allmaras model and `scalars` passive scalars.
inline void navier_stokes(int dims, int scalars = 0) {
  single_gas(dims);
  auto& s = declaration::settings;
  s.cases.governingequations = 1;
  s.cases.itestcase = 4;
  s.cases.turbulence = 1;
  s.cases.turbulencemodel = 1;
  s.cases.turbulenceequations = 1;
  s.cases.passivescalar = scalars;
  s.freestream.rres = 1.0; s.freestream.pres = 1.0 / 1.4; s.freestream.ufreestream = 0.5;
  s.freestream.uvel = 0.5; s.freestream.prandtl = 0.72; s.freestream.prtu = 0.9;
  s.freestream.visc = 1e-3; s.freestream.betaas = 1.5; s.freestream.suther = 0.412158681;
  spalart_allmaras();
}

}  // namespace physics_test
