#pragma once
// Time step sizes from the CFL condition.
//
// The admissible explicit step of a cell of characteristic length L, with c = cfl/3 in three
// dimensions and c = cfl/2 in two:
//   linear advection (itestcase <= 2)  dt = c L / lambda, lambda the largest advection speed
//                                      (2-D, initcond 3, global step: the rotating field
//                                      (0.5 - y, x - 0.5) at the cell centre);
//   Euler (itestcase 3)                dt = c L / s, s = max |u_a| + a;
//   Navier-Stokes (itestcase 4)        dt = c / (s/L + (mu + k)/(2 L^2)), mu the Sutherland
//                                      viscosity and k = gamma mu/((gamma - 1) Pr) the heat
//                                      conductivity; with Spalart-Allmaras mu + mu_t and k + the
//                                      total conductivity of the eddy-viscosity procedure (so the
//                                      laminar conductivity counts twice, as the established
//                                      solver does).
// The speed of sound is sqrt(gamma p/rho), and sqrt(gamma_mix (p + pi_mix)/rho) for the Euler
// branch of the two-species model (global and local step alike). Passive scalars and the
// turbulence variables themselves do not enter the step. itestcase above 4 has no branch.
//
// Every procedure here is entered by every thread of the time-loop region together (orphaned
// work-sharing loop over the own cells) or called outside any region; on return every thread
// sees the complete result. Nothing is checked: every cell must have L > 0 and, for the Euler and
// Navier-Stokes branches, positive density and pressure.

namespace advance {

// Global step, three and two dimensions: the smallest admissible step of this process's cells
// into declaration::dt; tolbig (1e13) when the process has no cells or itestcase > 4. The
// minimum over the processes and the limit by the final time are the time loop's.
void calculate_cfl(int n);
void calculate_cfl2d(int n);

// Local step, three and two dimensions: every own cell's admissible step into
// declaration::step.local_dt (the rotating field of initcond 3 is not used here: the settings'
// advection speeds are). itestcase > 4 leaves the local steps as they are.
void calculate_cfll(int n);
void calculate_cfll2d(int n);

// The time-step phase of a step: the global procedure of the run's dimension and, when the
// scheme gives every cell its own step (temporder 5 and above), the local one after it. Leaves
// the process minimum in declaration::dt.
void calculate_time_step(int n);

}  // namespace advance
