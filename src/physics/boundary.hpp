#pragma once
// Free-stream reference states and the ghost states of boundary faces.
//
// A ghost state is the state on the far side of a face of a physical boundary, built from the
// interior state at the face by the face's boundary code (bc_code): 1 inflow, 2 outflow,
// 3 symmetry, 4 wall, 5 periodic (nothing to do), 6 far field.
#include <array>

#include "physics/gas.hpp"

namespace flow_operations {

// Where and when a ghost state is asked for: the outward unit normal of the face (pointing out
// of the interior cell; nz unused in 2-D), a point of the face (read by the 2-D analytic symmetry
// states), the physical time and the time-step counter (the case-430 inflow law and its log).
struct BoundaryPoint {
  double nx = 0, ny = 0, nz = 0;
  double pox = 0, poy = 0, poz = 0;
  double t = 0;
  int it = 0;
};

// Work values a ghost state leaves behind: the reference state and the interior state in
// primitive form, the ghost state of a characteristic formula in primitive form, the gas-model
// values, and the far-field character of the last far-field face (-1 inflow, -2 outflow), which
// the implicit sweeps read.
struct GhostScratch {
  std::array<double, kMaxVariables> subson1{}, subson2{}, subson3{};
  GasScratch gas;
  int ibfc = 0;
};

// What the ghost states need of the settings: a constant record made once (boundary_model)
// outside the per-point loops.
struct BoundaryModel {
  GasModel gas;
  declaration::FreeStreamSettings freestream;
  int boundtype = 0;            // 0: inflow and outflow faces take the reference or interior state
  int initcond = 0;             // the case (analytic 2-D symmetry states)
  int itestcase = 0;            // 3: walls are slip walls
  int turbulence = 0;           // the turbulence model is on
  int turbulenceequations = 0;  // turbulence unknowns before the passive scalars
  int passivescalar = 0;
  double turbinit = 0;          // inflow turbulence unknown over the reference viscosity
  double tolsmall = 0;          // guard of the Mach-number test
  double oo2 = 0.5;
  bool case430 = false;         // the 2-D two-species inflow law of case 430
  // Two species: volume fractions, densities, ratios of specific heats and stiffening pressures
  // of the reference state.
  std::array<double, 2> a_in{}, r_in{}, gamma_in{}, pinf_in{};
};

BoundaryModel boundary_model(const declaration::Settings& s);

// Reference state in conserved form (nof_variables entries): the free stream of the model,
// single gas or two-species mixture; inflow and outflow are the same state except for the 2-D
// inflow of the two-species case 430, whose vertical velocity follows a law in time.
void inflow(const BoundaryModel& bm, double* state, GasScratch& g);
void outflow(const BoundaryModel& bm, double* state, GasScratch& g);
void inflow2d(const BoundaryModel& bm, double* state, const BoundaryPoint& at, GasScratch& g);
void outflow2d(const BoundaryModel& bm, double* state, GasScratch& g);

// The inflow velocity of case 430 at time t.
double case430_inflow_velocity(double t);

// Ghost state of a boundary face. leftv: the interior conserved state (nof_variables entries);
// rightv: receives the ghost state (entries a code does not set keep their contents); cturbl,
// cturbr: interior and ghost turbulence unknowns and passive scalars (used only when the
// turbulence model or passive scalars are on; may be null otherwise). Codes 5 and anything
// outside 1 to 6 change nothing.
void boundarys(int b_code, const BoundaryPoint& at, const double* leftv, double* rightv,
               const double* cturbl, double* cturbr, const BoundaryModel& bm, GhostScratch& w);
void boundarys2d(int b_code, const BoundaryPoint& at, const double* leftv, double* rightv,
                 const double* cturbl, double* cturbr, const BoundaryModel& bm, GhostScratch& w);

// The analytic 2-D symmetry states of cases 30, 102 and 222 (primitive rho, u, v, p) at a face
// point and time; false for any other case.
bool analytic_symmetry_state2d(int initcond, double x, double y, double t, double* prim);

}  // namespace flow_operations
