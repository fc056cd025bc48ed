#pragma once
// Approximate Riemann solvers of the convective face flux.
//
// Rusanov and HLLC work in the face frame (first velocity component along the face normal) on
// conserved states of nof_variables mean-flow entries followed by the turbulence unknowns and
// passive scalars (density-weighted). They return the numerical flux per unit area in the face
// frame, for every entry.
//
// The Roe-type solvers (Roe, rotated Roe-HLL, Roe with explicit tangents) work in the global frame
// on the single gas: they take the two conserved states unrotated and the unit normal pointing
// from the left to the right state, and return the normal flux in the global frame. Turbulence and
// passive-scalar entries (which follow the mean flow) are upwinded by the sign of the mass flux.
//
// All of them allocate nothing, read no global and run in any thread on the caller's scratch; what
// they need of the flow model comes in the GasModel (made once, outside the loops).
#include "physics/gas.hpp"

namespace riemann {

using flow_operations::GasModel;
using flow_operations::GasScratch;
using flow_operations::StateVector;

// What the Rusanov and HLLC solvers leave besides the flux: the primitive states of the two sides
// (turbulence entries copied), the wave-speed estimates, the interface velocity of the two-species
// volume-fraction term, and the gas-model values of the two sides.
struct RiemannScratch {
  StateVector rotvl{}, rotvr{};
  double sl = 0, sr = 0, sm = 0;
  double mp_source1 = 0;
  GasScratch gas;
};

void rusanov_riemann_solver2d(const double* cleft_rot, const double* cright_rot, double* hllcflux,
                              const GasModel& gas, RiemannScratch& w);
void rusanov_riemann_solver(const double* cleft_rot, const double* cright_rot, double* hllcflux,
                              const GasModel& gas, RiemannScratch& w);
void hllc_riemann_solver2d(const double* cleft_rot, const double* cright_rot, double* hllcflux,
                              const GasModel& gas, RiemannScratch& w);
void hllc_riemann_solver(const double* cleft_rot, const double* cright_rot, double* hllcflux,
                              const GasModel& gas, RiemannScratch& w);

// The Roe-type guards: a normal for which no tangent exists (a component that is not a number)
// leaves the flux unset and returns false; the caller ends the run with the solver's message
// (after its parallel region).
inline constexpr const char* kRoeGuard = "subroutine inviscid_roe: Impossible to happen. Please report the problem.";
inline constexpr const char* kRotatedRoeGuard = "inviscid_rotated_rhll: Impossible to happen. Please report the problem.";

void roe_riemann_solver2d(const double* ul, const double* ur, double* flux, const GasModel& gas, double nx,
                          double ny);
void roe_riemann_solver(const double* ul, const double* ur, double* flux, const GasModel& gas, double nx,
                        double ny, double nz);
bool rroe_riemann_solver2d(const double* ul, const double* ur, double* flux, const GasModel& gas, double nx,
                           double ny);
bool rroe_riemann_solver(const double* ul, const double* ur, double* flux, const GasModel& gas, double nx,
                         double ny, double nz);
bool troe_riemann_solver(const double* ul, const double* ur, double* flux, const GasModel& gas, double nx,
                         double ny, double nz);

// Harten-type entropy fix of the acoustic eigenvalues: |lambda| below the absolute threshold 0.2
// (a speed in the solver's non-dimensional units) becomes 0.5 (lambda^2 / 0.2 + 0.2).
inline double entropy_fix(double abs_lambda) {
  constexpr double d = 0.2;
  return abs_lambda < d ? 0.5 * (abs_lambda * abs_lambda / d + d) : abs_lambda;
}

}  // namespace riemann

namespace flow_operations {
// Low-Mach correction of two conserved 2-D face states in the face frame: the normal velocities
// are pulled towards their mean by the local Mach number z = min(max(M_L, M_R), 1); densities and
// tangential velocities stay, and so do the energies (they are not recomputed from the corrected
// velocities: the correction is the solver's established form).
void lmacht2d(double* leftv, double* rightv, const GasModel& gas, GasScratch& g);
// The same for two conserved 3-D face states (the two tangential velocities stay). The Mach
// numbers use the mixture's ratio of specific heats and stiffening pressure with two species.
void lmacht(double* leftv, double* rightv, const GasModel& gas, GasScratch& g);
}  // namespace flow_operations
