#pragma once
// Run monitors: the normalised residuals of the steady schemes with their convergence stop
// ("residual.dat"), the wall forces as lift and drag coefficients ("FORCE.dat"), the probe time
// series ("PROBE.<k>") and the error norms of the test cases ("Errors.dat"). Every monitor file
// is appended to, one line per evaluation, in the fixed-width fields of driver/monitor_format.
#include <array>
#include <span>
#include <string>
#include <vector>

#include "geometry/quadrature.hpp"

namespace io {

// Sizes declaration::allres and initialres to max(7, nof_variables + turbulenceequations,
// at_least) slots, keeping their values.
void size_residual_slots(int at_least = 0);

// Residual monitor (3-D and 2-D): mean square of every monitored residual over all cells,
// normalised by its running maximum (a slot whose maximum is still zero counts as converged
// and is written as 0), one line "it, slots" appended to "residual.dat" by process 0, and
// declaration::kill := 1 on every process once every flow slot (5 in 3-D, 4 in 2-D) is below
// reslimit or is rounding error (below); turbulence slots are written but never block. Called
// by every thread of a parallel region together (or outside one); collective over
// MPI_COMM_WORLD.
void calculate_residual(int n);
void calculate_residual2d(int n);

// A momentum residual whose root-mean-square has never come within kRoundingResidual of the
// largest momentum residual's (both at their largest so far) is rounding error: the momentum
// across a 2-D flow computed on a mesh one cell thick, or across a 1-D flow. Such a slot is
// written to "residual.dat" as any other, normalised by its own maximum (where it stays near 0.1
// as it never falls), but does not hold back the convergence stop; the run log says so when the
// run converges. The momentum residuals share their units, so the comparison holds whatever
// units the case is given in; density and energy are always tested.
inline constexpr double kRoundingResidual = 1.0e-10;
bool rounding_residual(int slot, bool three_d);  // slot 0-based; from the running maxima
double largest_momentum_residual(bool three_d);  // the largest running maximum of them
// The largest normalised flow residual of the last evaluation among the tested slots (a slot
// that is not a number counts as the largest; 0 before the slots exist).
double largest_tested_residual(bool three_d);

// Wall-force monitor (3-D and 2-D): integrates the gauge pressure p - pres (and, with the
// Navier-Stokes equations, the laminar viscous stress; 2-D the shear term alone) over the own
// wall faces from the face values at their quadrature points, with the cell
// gradients of a Green-Gauss cell (ggs_flag 1) or the face-point gradients otherwise, then
// force_coefficients. Called by every thread of a parallel region together (or outside one);
// collective over MPI_COMM_WORLD. The face values must be those of the last residual
// evaluation.
void computeforce(int n);
void computeforce2d(int n);

// Wall-force monitor, the part after the face integration: the process's force sums (fx, fy,
// fz; 2-D fz unused) are scaled by the direction factors (left in declaration::forcex, forcey,
// forcez), projected by the angle of attack into lift and drag, made coefficients
// 2 F / (ufreestream^2 rres), summed over all processes, and process 0 appends
// "it, t, CL, CD" to "FORCE.dat". Returns (CL, CD). Collective; one thread per process.
std::array<double, 2> force_coefficients(double fx, double fy, double fz, bool three_d);

// Weights of the face rule of `points` points (quadrilateral or edge rule, or triangle rule),
// in the order of the stored face points; 1 each when the face carries one point per rule.
std::vector<double> face_rule_weights(std::span<const transform::RefPoint> rule, int points);

// The force on one wall face from its quadrature points: weights w (summing to 1), pressure p
// and density rho at each point, the unit outward normal and the area; with the Navier-Stokes
// equations (grad not null) also the velocity gradient G(a, b) = du_a/dx_b at each point (row-
// major dims x dims, one block per point) and the laminar viscosity by Sutherland's law. 3-D:
// the full viscous stress; 2-D: the shear term alone. Adds to force[0..dims-1].
void wall_face_force(int dims, int points, const double* w, const double* p, const double* rho,
                     const double* grad, const double* normal, double area, double* force);
// Laminar viscosity by Sutherland's law at pressure p and density rho.
double sutherland_viscosity(double p, double rho);

// Probe monitors: for every probe k whose cell this process owns (declaration::probei[k] a
// local cell, -1 elsewhere), one line appended to "PROBE.<k+1>": 3-D t, rho, u, v, w, p [, q];
// 2-D t, rho, u, v [, q] (q the first turbulence-or-scalar value per unit mass, with passive
// scalars). Nothing for linear advection. No MPI; one thread per process. The forms with an
// argument take the probe cells from it instead (same layout as probei).
void probing();
void probing2d();
void probing(const std::vector<int>& probe_cells);
void probing2d(const std::vector<int>& probe_cells);
std::string probe_file_name(int k);

// Error norms at the end of a test-case run (itestcase <= 3), one line appended to
// "Errors.dat" by process 0, the layout chosen by initcond (1: cells, order, scheme, L-inf,
// stencil measure; 3: ... maximum, minimum, stencil measure, cost; other: ... L-inf, L2,
// stencil measure, cost). Results are left in l0norm, l1norm, stennorm. Called by every thread
// of a parallel region together (or outside one); collective.
struct ErrorNorms {
  double l0norm = 0, l1norm = 0, stennorm = 0;
};
ErrorNorms calculate_error(int n);

}  // namespace io
