#pragma once
// Gradients of the solution, one cell per call, in both dimensions:
//   - least-squares reconstruction coefficients of every admissible stencil (mean flow, and the
//     turbulence and passive-scalar variables when they are reconstructed) from the pre-stored
//     pseudo-inverses, into the calling thread's CellReconScratch;
//   - in Navier-Stokes runs the viscous least-squares coefficients of p/rho, the velocity and
//     the specific turbulence and passive-scalar values over the central stencil, wall-
//     constrained in wall cells (no slip, adiabatic wall, zero turbulence at the wall point),
//     also into the thread's scratch;
//   - Green-Gauss cell gradients of u, v, [w], p/rho and of the specific turbulence and passive-
//     scalar values into declaration::viscous_gradients (row q, direction d at q * dims + d),
//     with ghost states at physical boundary faces and halo values across processes;
//   - the Green-Gauss gradients of the time averages into declaration::viscous_gradients_avg.
//
// The drivers decide per cell which of these run (by ElementRecord.ggs_flag, the test case and
// the wall flag). Everything reads the solution level of the context, the cell's stencils and
// the ghost rows of u_c and u_ct (the stencil halo, exchanged before the pass), and writes only
// the thread's scratch and the cell's own gradient rows: calls for different cells run in
// parallel without locks. No MPI, no heap allocation and no settings lookup per call: what the
// settings decide is read once into a GradientContext.
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/recon_record.hpp"
#include "driver/recon_scratch.hpp"
#include "physics/boundary.hpp"
#include "physics/gas.hpp"

namespace gradients {

// The members of every own cell's stencils gathered once per cell: its distinct members other
// than itself (rows[first[i] .. first[i + 1]), stored row numbers as declaration::ghost_row gives
// them, ascending) and, for member k >= 1 of stencil s, its position among them at
// pos[pos_first[i] + s * (stencil_size - 1) + k - 1]. With CWENO the members are those of the
// central stencil (s = 0, as above) and of the lower-order stencils s >= 1, whose member k is at
// pos[pos_first[i] + (stencil_size - 1) + (s - 1) * (low_size - 1) + k - 1]. A cell with more
// than kMaxMembers distinct members, or with a member not located, has none
// (first[i + 1] == first[i]).
struct MemberUnion {
  static constexpr int kMaxMembers = 255;
  std::vector<std::size_t> first;
  std::vector<int> rows;
  std::vector<std::size_t> pos_first;
  std::vector<std::uint8_t> pos;
  bool covers(int i) const {
    return static_cast<std::size_t>(i) + 1 < first.size() && first[static_cast<std::size_t>(i) + 1] > first[static_cast<std::size_t>(i)];
  }
};

// What the settings decide for a gradient pass, made once outside the cell loops.
struct GradientContext {
  int n = 0;           // own rank
  int dims = 3;        // 2 or 3
  int nvar = 5;        // mean-flow variables
  int nt = 0;          // turbulence variables then passive scalars
  int itestcase = 3;   // 1, 2 linear advection, 3 Euler, 4 Navier-Stokes
  int level = 0;       // solution level read (0 the working solution)
  bool primitive = false;   // reconstruction coefficients of primitive variables (wenwrt 3)
  bool cweno = false;       // stencils after the first are lower-order ones (ees 5)
  bool form_turb = false;   // reconstruction coefficients of the turbulence variables
  bool visc_turb = false;   // viscous gradients of the turbulence variables
  int low_size = 0;         // members of a lower-order stencil (numneighbours2)
  int low_dof = 0;          // functions of a lower-order polynomial (idegfree2)
  flow_operations::GasModel gas;
  // What the ghost states need: the model, and the physical time and step they see (the stage
  // residual sets those of each evaluation).
  flow_operations::GhostContext ghosts;
  // The stencil members gathered once per cell for the mean-flow coefficients (member_union;
  // null: every stencil gathers its own).
  std::shared_ptr<const MemberUnion> unions;
};

// The context of the run's settings for solution level `level` (the working solution, or the
// average level for the averaged gradients). Turbulence and passive-scalar coefficients are
// formed whenever those variables are reconstructed (icoupleturb 1, or the turbulence model in
// a Navier-Stokes run); their viscous gradients in every Navier-Stokes run that carries them.
GradientContext make_context(int n, int level = 0);

// The stencil members of the own cells gathered once per cell (after the pre-storage and the
// halo set-up; again whenever they change), for the mean-flow coefficients of WENO and CWENO, in
// conserved or primitive variables (the context's).
std::shared_ptr<const MemberUnion> member_union(const GradientContext& ctx);

// Where the members of a cell's stencils are found (the localised identity tables): entry
// (s, k) at s * size + k, member 0 the cell itself. local_index: the local cell number of an
// owned member, or its entry in its partner's stencil halo (declaration::ghost_row gives its
// row); partner: -1 for an owned member, else the receive partner that sends it (null: every
// member is owned). The _low twins list the lower-order stencils of the CWENO layout
// (low_size members; row 0 unused). volume: the local-frame volumes of the central stencil's
// members (read by the wall-constrained fits; entry 0 the cell's own).
struct StencilMembers {
  int n_stencils = 0;
  int size = 0;
  const int* local_index = nullptr;
  const int* partner = nullptr;
  int low_size = 0;
  const int* local_index_low = nullptr;
  const int* partner_low = nullptr;
  const double* volume = nullptr;
};

// The stencil members of a cell as its reconstruction record holds them.
inline StencilMembers record_members(const declaration::CellReconRecord& r) {
  StencilMembers st;
  st.n_stencils = r.n_stencils;
  st.size = r.stencil_size;
  st.local_index = r.stencil_local_index;
  st.partner = r.stencil_partner;
  st.low_size = r.low_size;
  st.local_index_low = r.stencil_local_index_low;
  st.partner_low = r.stencil_partner_low;
  st.volume = r.cell_volume;
  return st;
}

// The coefficients land in the layout the reconstructions read (recon::CellPolynomial): a
// gradient service points its fields at w.coeff_block(0), w.coeff_turb_block(0),
// &w.coeff_visc_scalar(0), &w.coeff_visc_velocity(0, 0) and w.coeff_turb_visc.
using declaration::CellReconScratch;

// Least-squares reconstruction coefficients of every admissible stencil of cell i: the
// mean flow (conserved, or primitive with ctx.primitive) into w.coeff (CWENO: stencil 0 into
// w.coeff, the others into w.coeff_low only), the turbulence variables as stored (density-
// weighted) into w.coeff_turb / w.coeff_turb_low. Stencils beyond the cell's count keep what
// the scratch held.
void compute_gradients_mean_lsq(const GradientContext& ctx, int i, const StencilMembers& st, CellReconScratch& w);
void compute_gradients_turb_lsq(const GradientContext& ctx, int i, const StencilMembers& st, CellReconScratch& w);

// Viscous least-squares coefficients over the central stencil: p/rho and the velocity into
// w.coeff_visc, the turbulence variables over their own cell's density into w.coeff_turb_visc.
void compute_gradients_inner_mean_lsq_viscous(const GradientContext& ctx, int i, const StencilMembers& st,
                                              CellReconScratch& w);
void compute_gradients_turb_lsq_viscous(const GradientContext& ctx, int i, const StencilMembers& st,
                                        CellReconScratch& w);

// The wall-constrained twins for a wall cell with pre-stored wall systems: the velocity and
// the turbulence values vanish at the wall point, the normal derivative of p/rho vanishes there.
// A wall cell without its systems takes the unconstrained fit.
void compute_gradients_wall_mean_lsq_viscous(const GradientContext& ctx, int i, const StencilMembers& st,
                                             CellReconScratch& w);
void compute_gradients_wall_turb_lsq_viscous(const GradientContext& ctx, int i, const StencilMembers& st,
                                             CellReconScratch& w);

// Green-Gauss gradients with the plain mean of the two cells' values on every face (interior
// cell: every face has a neighbour on this process; mix: any cell, with periodic partners,
// ghost states and halo rows; in a cell on a no-slip wall the faces with a neighbour take the
// two values interpolated to the face by the centres' normal distances, so that the cell's
// gradient, whose wall face holds the wall value, is exact for a field linear across the layer). Mean flow: rows 0..dims-1 the velocity, row dims p/rho; the
// turbulence members rows dims+1.. and entries 0..dims-1 of w.coeff_turb_visc.
void compute_gradients_inner_mean_ggs_viscous(const GradientContext& ctx, int i, CellReconScratch& w);
void compute_gradients_inner_turb_ggs_viscous(const GradientContext& ctx, int i, CellReconScratch& w);
void compute_gradients_mix_mean_ggs_viscous(const GradientContext& ctx, int i, const StencilMembers& st,
                                            CellReconScratch& w);
void compute_gradients_mix_turb_ggs_viscous(const GradientContext& ctx, int i, const StencilMembers& st,
                                            CellReconScratch& w);

// The drivers: every gradient-type quantity cell i needs under its ggs_flag (0, 1, 2; any
// other value does nothing) for the context's test case, and in Navier-Stokes runs the cell's
// own p/rho and velocity, then its specific turbulence and passive-scalar values (the means of
// its viscous polynomials), in w.visc_mean. inner: a cell of el_int; mix: a cell of el_bnd.
// The 2-D names are the same drivers (the context carries the dimension).
void allgrads_inner(const GradientContext& ctx, int i, const StencilMembers& st, CellReconScratch& w);
void allgrads_mix(const GradientContext& ctx, int i, const StencilMembers& st, CellReconScratch& w);
inline void allgrads_inner2d(const GradientContext& ctx, int i, const StencilMembers& st, CellReconScratch& w) {
  allgrads_inner(ctx, i, st, w);
}
inline void allgrads_mix2d(const GradientContext& ctx, int i, const StencilMembers& st, CellReconScratch& w) {
  allgrads_mix(ctx, i, st, w);
}

// Green-Gauss gradients of the averaged flow (the context's level) of cell i into
// declaration::viscous_gradients_avg (u, v, w, p/rho by x, y, z).
void allgrads_inner_av(const GradientContext& ctx, int i);
void allgrads_mix_av(const GradientContext& ctx, int i, const StencilMembers& st);

}  // namespace gradients
