#pragma once
// Point states of the test cases: given the coordinates of one point, the initial state of the
// test case selected by settings.cases.initcond there. The cell averages of the initial state
// (initialisation::initialise, initialisation::initialise2d) are quadrature sums of these.
//
// Scalar transport (itestcase 0 to 2) returns one value; the Euler family (itestcase 3 and 4)
// fills a conserved point state: (rho, rho u, rho v, [rho w,] E), then the secondary unknowns
// (turbulence variable, passive scalars) from entry 5 in 3-D and 4 in 2-D, or, in the
// two-species model, (alpha1 rho1, alpha2 rho2, alpha1) in the same places.
// Every procedure reads only the settings and its arguments and writes only its result, so all
// threads may call it at once.
#include <array>
#include <optional>
#include <span>

namespace profile {

// Length of the point state of the Euler family: the mean-flow entries (at least 5 in 3-D and
// 4 in 2-D, nof_variables in the two-species model), then the secondary unknowns.
int point_state_size();

// Scalar initial value at (x, y, z) of a 3-D run.
double linear_init3d(double x, double y, double z);

// Scalar initial value at (x, y) of a 2-D run; cell is the local index of the cell being
// averaged, read only by the polynomial case 0 (the sum of the cell's zero-mean basis functions).
double linear_init2d(double x, double y, int cell);

// Sum of the zero-mean reconstruction basis functions of local cell `cell` (full order) at
// (x, y). Registered by the program once the reconstruction basis exists; the 2-D scalar
// case 0 needs it.
using BasisSum2d = double (*)(int cell, double x, double y);
extern BasisSum2d basis_sum2d;

// Conserved point state at (x, y, z) of a 3-D run; veccos holds point_state_size() entries.
void initialise_euler3d(double x, double y, double z, std::span<double> veccos);

// Conserved point state at (x, y) of a 2-D run; veccos holds point_state_size() entries.
void initialise_euler2d(double x, double y, std::span<double> veccos);

// The uniform stream that carries the single-gas 2-D case `code` without change of shape, so
// that its exact solution at time t is its initial state at x - a t: the isentropic vortex 65,
// (1, 1), and the vortex transport cases 123 and 124, (u_inf, 0). None for any other code.
std::optional<std::array<double, 2>> carrying_stream2d(int code);

// True when initial condition `code` sets a two-species state in `dims` dimensions. Any other
// code starts from the single-gas free stream, which is no valid mixture.
bool two_species_case(int code, int dims);

}  // namespace profile
