#pragma once
// The implicit backward-Euler system of the steady scheme and its relaxation:
//
//   (V/dtau + dR/dU) dU = -R
//
// linearised with the local Lax-Friedrichs (Rusanov) form of the face flux around the current
// cell averages. Per face f of cell i, with area A, outward unit normal n and spectral radius
// Lambda (inviscid max(|u.n| + c) of the two sides, plus the viscous radius for Navier-Stokes):
//
//   off-diagonal block  O_if = A (J(U_other; n)/2 - Lambda/2 I)
//   diagonal            D_i  = (sum_f A Lambda/2 + V/dtau) I
//
// J(U; n) the Jacobian of the Euler flux through n, taken at the state across the face (the
// ghost state on a physical boundary). The Jacobian of the cell's own state is left out: the
// face normals of a closed cell sum to zero, so sum_f A_f J(U_i; n_f) = 0. The turbulence and
// passive-scalar equations get scalar blocks (-X and sum X + V/dtau - V dS/dU), uncoupled from
// the mean flow and from each other.
//
// Every face of the face list (declaration::face_list) is evaluated once, by one face kernel
// that serves both dimensions, the stored blocks (both sides of a face at once) and the
// low-memory blocks of one cell (its side only); the blocks a cell gets are the same bit for bit
// either way.
//
// Increments: declaration::impdu, one row per own cell, the mean flow then the scalar equations
// (column nof_variables + k). A neighbour on another process contributes the row that its
// process sent at the last exchange of the increments (declaration::iexboundhiri, row of the
// face's first point); a physical boundary face contributes the ghost increment: the
// linearisation of the face's ghost state at the cell's state (flow_operations::ghost_jacobian,
// formed once per relaxation) times the cell's own increment as it stands. Rows of other
// threads' cells are read and written as whole values (relaxed atomic accesses): a sweep may
// see a neighbour's row of this sweep or of the last.
//
// The forward-backward cycles (relax other than 1) split the faces by global numbers (backward:
// toward a neighbour of larger global number; the backward sweep runs down the cells), except
// the stored 2-D relaxation, which splits by local index and runs both sweeps upward. Kept as
// the scheme has it: a forward sweep takes no increment across its backward faces, so on one
// process every cycle repeats the first (one symmetric sweep from zero); further cycles only
// bring in the partners' new increments.
//
// Ghost increments from the linearised ghost state make the operator at a subsonic far field
// (or a characteristic inflow or outflow face) the derivative of the residual there, as inside
// the domain; taking the ghost increment as zero where the flow enters lets the steady runs
// diverge above a CFL number of 10 to 40. The residual, and so the steady state, is the same
// either way.
//
// Every procedure but the per-cell Jacobians (calculate_jacobianlm, calculate_jacobian_2dlm) and
// the set-up (prepare_sweeps) is called by every thread of the time-loop parallel region (or
// outside any region); its loops are orphaned static work-sharing loops closed by barriers, its
// MPI calls sit in master sections between barriers, and a process without cells still takes
// part in every barrier and exchange.
#include <array>

#include "driver/declaration.hpp"

namespace implicit_fluxes {

using declaration::kMaxFaces;
inline constexpr int kMaxBlock = 5;  // mean-flow variables of a single gas (3-D)
inline constexpr int kMaxScalars = declaration::kMaxTurbulence;

// The blocks of one cell, in the layout of one row of the stored arrays: diag (nv x nv, row =
// equation), off (kMaxFaces blocks of nv x nv), diagt (nt), offt (kMaxFaces x nt). A view on
// the stored arrays or on a CellBlocks record.
struct Blocks {
  double* diag = nullptr;
  double* off = nullptr;
  double* diagt = nullptr;
  double* offt = nullptr;
};

// The blocks of one cell held apart (the low-memory relaxation: one per thread).
struct CellBlocks {
  std::array<double, kMaxBlock * kMaxBlock> diag{};
  std::array<double, kMaxFaces * kMaxBlock * kMaxBlock> off{};
  std::array<double, kMaxScalars> diagt{};
  std::array<double, kMaxFaces * kMaxScalars> offt{};
  Blocks view() { return {diag.data(), off.data(), diagt.data(), offt.data()}; }
};

// The physical-time term of dual time, which the caller passes to the Jacobians and the
// relaxations: whether the backward-difference source is on, and the physical step dt of the
// backward difference. Off (the implicit steady scheme): the diagonal is V/tau and the
// right-hand side -R. On: the diagonal gains 1.5 V/dt and the right-hand side
// -V (1.5 U - 2 U^n + 0.5 U^(n-1))/dt (levels 0, 1 and 2 of u_c and u_ct; taken only when the
// solution has three levels).
struct PhysicalTerm {
  bool on = false;
  double dt = 0.0;
};

// The stored blocks of own cell i (declaration::impdiag, impoff, impdiagt, impofft).
Blocks stored_blocks(int i);

// The stored blocks of every own cell from the working solution (level 0) and the stencil-halo
// rows of the last residual evaluation, the cells' local steps (declaration::step.local_dt) and,
// for dual time, the physical step of `term`; sht from the source derivatives when the turbulence model is
// on. The diagonal is stored as it is formed (not inverted). 3-D and 2-D.
void calculate_jacobian(int n, const PhysicalTerm& term);
void calculate_jacobian_2d(int n, const PhysicalTerm& term);

// The matrix-free diagonal of every own cell (relax 3): impdiag_mf(i) = V/tau (dual time
// V (1/tau + 1.5/dt)) + sum over the faces of A (lambda + nu)/2, the scalar diagonal of the
// stored blocks, with impdiagt the stored scalar diagonals; impoff_mf(i, l) = lambda + nu, the
// radius of face l that damps the flux difference. 3-D and 2-D.
void calculate_jacobian_3d_mf(int n, const PhysicalTerm& term);
void calculate_jacobian_2d_mf(int n, const PhysicalTerm& term);

// The blocks of own cell i alone into `out` (nothing shared is written but sht(i, .)): the same
// values as calculate_jacobian stores for the cell. Called by one thread for one cell, from
// inside its caller's loop.
void calculate_jacobianlm(int n, int i, const PhysicalTerm& term, CellBlocks& out);
void calculate_jacobian_2dlm(int n, int i, const PhysicalTerm& term, CellBlocks& out);

}  // namespace implicit_fluxes

namespace implicit_time {

using implicit_fluxes::PhysicalTerm;

// What the sweeps read of the mesh: per own cell and face, what lies across it (a cell of this
// process, a physical boundary face, or a cell of another process and its receive row), from
// the face list (declaration::face_list). Called once at set-up after the face list is built,
// outside any parallel region.
void prepare_sweeps();

// The increment of every own cell into declaration::impdu, starting from zero: the blocks of
// calculate_jacobian with their diagonals inverted, then with relax 1 sixteen block-Jacobi
// sweeps (Gauss-Seidel order inside a thread's range), each followed by an exchange of the
// increments; with any other relax sixteen cycles of a forward and a backward sweep, each
// followed by an exchange. On return impdiag and impdiagt hold the inverted diagonals.
void relaxation(int n, const PhysicalTerm& term);
void relaxation2d(int n, const PhysicalTerm& term);

// Matrix-free LU-SGS (relax 3): the system D_i dU_i + sum over the faces of A/2 dF_f = b_i,
// with the scalar diagonal of calculate_jacobian_3d_mf / _2d_mf and dF_f the flux difference
// (deltafx) of the increment across face f, by one forward sweep (ascending local index, the
// faces to cells of no larger index) and one backward sweep (descending, the faces to cells of
// no smaller index). A face to another process is taken in both: in the forward sweep with the
// partner's diagonal-only estimate b/D, in the backward sweep with its forward value (one
// exchange of the increments before each sweep); a physical boundary face in the backward sweep,
// as the flux difference at the ghost state of the ghost increment of the cell's forward value
// (in the forward sweep that increment is still zero). 3-D when dimensiona is 3.
void relaxation_lumfree(int n, const PhysicalTerm& term);

// The estimate phase of relaxation_lumfree, after the scalar diagonals: the diagonal-only
// estimate b_i / D_i of every own cell into impdu, then the exchange of the increments, after
// which the implicit receive buffers hold the partners' estimates. Called inside a parallel
// region by every thread.
void lusgs_estimates(int n, const PhysicalTerm& term);

// The flux difference of one face of the matrix-free form: with u the conserved state across
// the face (dims + 2 values, global frame) and du its increment, out = R^T [F(R (u + du)) -
// F(R u)] - lambda du, F the Euler flux along the first axis of the frame fr (R the rotation
// into it; in 2-D its normal is (nx, ny)); for the nt transported scalars q (density-weighted)
// with increments dq, out(dims + 2 + t) = u_n(u + du) (q + dq) - u_n(u) q - lambda dq.
void deltafx(int dims, const declaration::FaceFrame& fr, double gamma, double lambda, const double* u, const double* du,
             int nt, const double* q, const double* dq, double* out);

// The same with every cell's blocks formed anew at each visit (per thread) and four sweeps or
// cycles instead of sixteen.
void relaxation_lm(int n, const PhysicalTerm& term);
void relaxation_lm2d(int n, const PhysicalTerm& term);

// The operator applied to the increments (with relax 3 the matrix-free one: impdiag_mf dU_i +
// sum over the faces of A/2 deltafx): out(i) = D_i impdu(i) + sum over the faces of
// O_if times the increment across f (a neighbour's row, a partner's row after an exchange of
// impdu, or the face's ghost increment), with the blocks as calculate_jacobian stored them (not
// inverted). out has a row of nof_variables + scalar equations per own cell. Called like the
// relaxations, after calculate_jacobian.
void operator_product(int n, bool three_d, declaration::RealArray<2>& out);

}  // namespace implicit_time
