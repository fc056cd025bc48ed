#pragma once
// Face fluxes and the residual: convective fluxes through the Riemann solvers, viscous fluxes
// (with turbulence and passive-scalar diffusion) and linear-advection fluxes, in 2-D and 3-D.
//
// Every procedure runs the face loop of the face list (declaration::face_list): the flux of
// every face point is computed once, weighted by the point's quadrature weight and the face
// area, summed into the face's row, and every own cell then sums the rows of its faces with
// the sign of its side (outward flux of the cell). The convective and linear-advection
// procedures set the residual to that sum; the viscous procedures subtract theirs. Residual:
// declaration::rhs (mean flow) and declaration::rhst (turbulence unknowns, then passive
// scalars), the net flux out of the cell (convective minus viscous).
//
// Inputs: the face values (declaration::face_values, face_values_turb: conserved values at the
// face points) and face gradients (face_gradients: at each point the derivatives of p/rho, u,
// v[, w], quantity after quantity, x before y before z, then the same quantities at the point as
// the cell's viscous gradients extrapolate them; face_gradients_turb: the derivatives of every
// turbulence and passive-scalar unknown), the cell averages u_c, u_ct (level 0), and for faces
// to other processes the received rows of declaration::iexboundhir (conserved values,
// turbulence values, gradients with the extrapolated values, turbulence gradients).
//
// The viscous face gradient, of the mean flow and of every turbulence and passive-scalar
// variable, is the mean of the two sides' gradients plus (4/3) / |d_f| times the jump of the two
// sides' extrapolated values along the normal (none on inflow, outflow, symmetry and wall
// faces): the jump compares values formed with the same gradients as the mean, so it vanishes
// for a field those gradients hold exactly, whatever the order and limiter of the convective
// face values, and it couples neighbouring cells that the mean alone would leave to oscillate.
//
// Each procedure is called by every thread of a parallel region (or outside any region); its
// loops are orphaned static work-sharing loops ending in barriers; nothing is allocated and no
// setting is read in the loops: what they need comes in a FluxModel made once. A Roe-type
// solver that cannot form its tangents records its message in `errors` (the caller raises it
// after the region).
#include <span>

#include "driver/fatal.hpp"
#include "physics/boundary.hpp"
#include "physics/gas.hpp"
#include "physics/viscous.hpp"
#include "solver/face_list.hpp"

namespace fluxes {

// What the flux loops need of the settings.
struct FluxModel {
  flow_operations::GasModel gas;
  flow_operations::BoundaryModel boundary;  // ghost states
  flow_operations::ViscousModel viscous;    // eddy viscosity
  int dims = 3;
  int nv = 0;          // mean-flow entries
  int nt = 0;          // turbulence unknowns plus passive scalars (0: no turbulence block)
  int iriemann = 1;    // 1 HLLC, 2 Rusanov, 3 Roe, 4 rotated Roe-HLL (2-D: Rusanov at physical faces), 5 Roe with tangents
  int lmach = 0;       // 1: low-Mach correction of the face states
  int icoupleturb = 0; // 1: reconstructed turbulence values; 0: cell averages, upwinded flux
  bool two_species = false;
  bool turbulence = false;  // Spalart-Allmaras model on (eddy viscosity, sigma)
  // Viscous material law: mu = visc (T/T0)^betaas (T0 + S)/(S + T), T = p/rho, S = suther T0;
  // conductivity cond mu.
  double visc = 0, t0 = 1, sutherland = 0, betaas = 1.5, cond = 0, sigma = 1, jump = 1;
  // Linear advection: the constant velocity; rotating: the 2-D rotating field of initcond 3
  // (linear advection only).
  double lamx = 1, lamy = 1, lamz = 1;
  bool rotating = false;
  // Physical time and step of the ghost states.
  double t = 0;
  int it = 0;
};

// The model of a run's settings (and the current time and step).
FluxModel flux_model(const declaration::Settings& s, double t = 0.0, int it = 0);

// Width of the face rows that the procedures of a run need (nv + nt, plus one column for the
// two-species interface velocity; 2 for the rotating advection field).
int face_row_width(const FluxModel& m);
// Sizes the rows of the face list for the model (once at set-up, outside any region).
void size_face_rows(FaceList& list, const FluxModel& m);

// 3-D convective fluxes: sets rhs (and rhst) of every own cell to its convective residual.
// before_remote, when given, is called by every thread after the local and physical faces and
// before the faces to other processes (the end of the face-value exchange).
void calculate_fluxeshi_convective(int n, const FluxModel& m, library::RegionErrors& errors,
                                   void (*before_remote)() = nullptr);
// 2-D convective fluxes.
void calculate_fluxeshi_convective2d(int n, const FluxModel& m, library::RegionErrors& errors,
                                     void (*before_remote)() = nullptr);
// Viscous fluxes (Navier-Stokes): subtracts them from rhs (and rhst).
void calculate_fluxeshi_diffusive(int n, const FluxModel& m);
void calculate_fluxeshi_diffusive2d(int n, const FluxModel& m);
// Linear advection: sets the first entry of rhs of every own cell.
void calculate_fluxeshi(int n, const FluxModel& m);
void calculate_fluxeshi2d(int n, const FluxModel& m);

// The face loop shared by the procedures above and by recomputations of part of the cells:
// the rows of faces [first, last) of the face list (convective or viscous), then the residual
// of the listed cells.
void convective_rows(const FluxModel& m, int first, int last, library::RegionErrors& errors);
// The same over the faces listed (indices of the face list, each once; any order).
void convective_rows(const FluxModel& m, std::span<const int> faces, library::RegionErrors& errors);
// The convective residual (rhs, rhst, the two-species volume-fraction term) of the listed own
// cells (all when list is null), set to the signed sum of their faces' rows. Static loops,
// each closed by its barrier.
void convective_sums(const FluxModel& m, const int* list, int count);
void viscous_rows(const FluxModel& m, int first, int last);
// sum_cells(cells, nvar, offset, sign, clear): rhs(i, v) (rhst when turbulence is true) of
// every cell i of `cells` := (clear ? 0 : rhs) + sign * sum of its faces' rows, columns
// offset .. offset + nvar - 1 of each row, with the sign of the cell's side. Orphaned static
// loop and a barrier.
void sum_cells(std::span<const int> cells, int nvar, int offset, double sign, bool clear, bool turbulence);

}  // namespace fluxes
