#pragma once
// Laminar viscosity (Sutherland's law) and heat conductivity, the Spalart-Allmaras eddy
// viscosity, the vortex criterion Q, and the skin-friction components of wall faces.
#include <array>

#include "driver/declaration.hpp"
#include "physics/gas.hpp"

namespace flow_operations {

// What the viscous and turbulence kernels need of the settings: a constant record made once
// (viscous_model) outside the per-point loops.
struct ViscousModel {
  GasModel gas;
  declaration::FreeStreamSettings freestream;  // Sutherland's law, Prandtl numbers, reference state
  bool turbulence = false;                     // the Spalart-Allmaras model is on
  declaration::TurbulenceConstants turb;
};

ViscousModel viscous_model(const declaration::Settings& s);

// G[a][b] = d u_a / d x_b (a, b < dims; unused entries ignored).
using VelocityGradient = std::array<std::array<double, 3>, 3>;

// Viscous values of the two sides of a face (or of one cell twice): viscl[0..1] laminar
// viscosities, viscl[2..3] eddy viscosities; laml[0..1] laminar conductivities, laml[2..3] total
// conductivities; turbmv the two rho nu~; etvm the mean total viscosity of the face.
struct ViscousScratch {
  std::array<double, 4> viscl{}, laml{};
  std::array<double, 2> turbmv{};
  double etvm = 0;
};

// Laminar viscosity of one primitive state with density rho and pressure p:
// mu = visc (T/T0)^betaas (T0 + suther T0)/(suther T0 + T), T = p/rho, T0 = pres/rres.
double sutherland_viscosity(const ViscousModel& m, double rho, double p);

// Sutherland's law for two primitive states (3-D: p is entry 4; 2-D: entry 3): viscl[0..1], laml[0..1].
void sutherland(const ViscousModel& m, const double* left, const double* right, ViscousScratch& v);
void sutherland2d(const ViscousModel& m, const double* left, const double* right, ViscousScratch& v);

// Spalart-Allmaras eddy viscosity of the two sides from their rho nu~ (rnut_left, rnut_right) and
// the laminar viscosities already in viscl[0..1]: viscl[2..3], laml[2..3], turbmv, etvm. Without
// the turbulence model only viscl[2..3] and laml[2..3] are set, to zero.
void eddyvisco(const ViscousModel& m, ViscousScratch& v, double rnut_left, double rnut_right);
void eddyvisco2d(const ViscousModel& m, ViscousScratch& v, double rnut_left, double rnut_right);

// Q = (|W|^2 - |S|^2)/2 of the velocity gradient, S and W its symmetric and antisymmetric parts.
double vortex_criterion(const VelocityGradient& g, int dims);

// Vortex criterion of every local cell into step.vortex_q[i]. grad(i) returns the velocity
// gradient of local cell i. Orphaned static work-sharing loop: call from every thread of a
// parallel region (or serially); ends with the loop's barrier.
template <class GradFn>
void vortexcalc(int ncells, GradFn&& grad) {
#pragma omp for schedule(static)
  for (int i = 0; i < ncells; ++i) declaration::step.vortex_q[i] = vortex_criterion(grad(i), 3);
}
template <class GradFn>
void vortexcalc2d(int ncells, GradFn&& grad) {
#pragma omp for schedule(static)
  for (int i = 0; i < ncells; ++i) declaration::step.vortex_q[i] = vortex_criterion(grad(i), 2);
}

// Skin-friction components of a wall face: the viscous traction on the wall over the free-stream
// dynamic pressure 0.5 rres ufreestream^2, with mu from Sutherland's law at the cell's conserved
// state u. 3-D: from the cell's velocity gradient and the face's stored frame (its outward unit
// normal). The averaged variants are the same procedures applied to the running time average and
// its gradient (level memory::average_level of u_c).
using declaration::FaceFrame;
double shear_x(const ViscousModel& m, const double* u, const VelocityGradient& g, const FaceFrame& face);
double shear_y(const ViscousModel& m, const double* u, const VelocityGradient& g, const FaceFrame& face);
double shear_z(const ViscousModel& m, const double* u, const VelocityGradient& g, const FaceFrame& face);
inline double shear_x_av(const ViscousModel& m, const double* u_av, const VelocityGradient& g_av, const FaceFrame& face) {
  return shear_x(m, u_av, g_av, face);
}
inline double shear_y_av(const ViscousModel& m, const double* u_av, const VelocityGradient& g_av, const FaceFrame& face) {
  return shear_y(m, u_av, g_av, face);
}
inline double shear_z_av(const ViscousModel& m, const double* u_av, const VelocityGradient& g_av, const FaceFrame& face) {
  return shear_z(m, u_av, g_av, face);
}

// 2-D: integrated over the npoints quadrature points of the wall edge with the weights w (summing
// to 1), with the face-point velocity gradients point_grad[k], or the cell gradient *cell_grad at
// every point when it is given (cells with Green-Gauss gradients). Only the shear stress
// mu (du/dy + dv/dx) enters: the 2-D components carry no normal-stress term, as the solver's
// surface output has always had them.
double shear_x2d(const ViscousModel& m, const double* u, double nx, double ny, int npoints, const double* w,
                 const VelocityGradient* point_grad, const VelocityGradient* cell_grad);
double shear_y2d(const ViscousModel& m, const double* u, double nx, double ny, int npoints, const double* w,
                 const VelocityGradient* point_grad, const VelocityGradient* cell_grad);

}  // namespace flow_operations
