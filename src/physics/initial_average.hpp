#pragma once
// Initial cell averages: every own cell of a fresh run receives the average over the cell of
// the point state of its test case (profile::*), by quadrature over the cell or over the
// simplices of its decomposition. The averages go to the working level of u_c (and u_ct for the
// turbulence variable and passive scalars); for the scalar transport and Euler test cases they
// are also the exact solution u_e against which the error norms are measured.
#include <span>

namespace initialisation {

// Number of values of one cell average: 1 for scalar transport (itestcase <= 2), else
// profile::point_state_size().
int average_size();

// Average of the initial state over local cell i (any shape of the run's dimension; zero for
// any other shape code), average_size() values. Reads the cell's vertices from the start-up node
// table declaration::inoder and the rule selector settings.spatial.igqrules.
void cell_average(int i, std::span<double> avg);

// Initial state of every own cell, 3-D (shapes 1 to 4) and 2-D (shapes 5 and 6). Collective.
// On a fresh start (declaration::restart 0): u_c level 0, u_ct level 0, u_e, and res_time := 0.
// On a restart the solution is left to the restart reader and only the exact solution u_e is
// set (exact_solution), so that the error norms of a restarted run compare with it.
void initialise(int n);
void initialise2d(int n);

// The exact solution of the test cases (itestcase <= 3): u_e of every own cell := the cell
// average of the initial state. Does nothing when u_e does not exist. Not collective.
void exact_solution(int n);

// Whether the run's exact solution moves with a uniform velocity a, so that at time t it is the
// initial state of x - a t, brought back into the mesh along the periodic axes (a whole period
// of the box gives the initial state again): the scalar sine wave (initcond 2, 2-D and 3-D) and
// the 3-D box (initcond 0) carried by the advection speeds (lamx, lamy[, lamz]); the 2-D
// isentropic vortex (initcond 65) carried by its stream (1, 1) and the vortex transport cases
// (initcond 123 and 124) by theirs, (u_inf, 0). The other test cases keep their
// initial average: the uniform and the 2-D polynomial scalar states, and the rotating 2-D field
// (initcond 3), whose error monitor reports the extremes of the solution instead.
bool carried_exact_solution();

// The exact solution at `time`: for a moving one (carried_exact_solution) u_e of every own cell
// := the cell average of the carried initial state; otherwise u_e stays the initial average.
// Reads the vertices from the node table in use (start-up or local). Entered by every thread
// of a parallel region together (a static work-sharing loop ending with a barrier), or by one
// thread outside any region. Not collective.
void exact_solution_at(int n, double time);

}  // namespace initialisation
