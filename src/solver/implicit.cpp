#include "solver/implicit.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "driver/recon_record.hpp"
#include "geometry/kernels.hpp"
#include "parallel/communications.hpp"
#include "parallel/ghost_rows.hpp"
#include "parallel/halo.hpp"
#include "physics/boundary.hpp"
#include "physics/euler.hpp"
#include "physics/riemann.hpp"
#include "physics/source.hpp"
#include "physics/viscous.hpp"
#include "solver/face_list.hpp"
#include "solver/residual.hpp"

namespace implicit_fluxes {

Blocks stored_blocks(int i) {
  using namespace declaration;
  Blocks b;
  b.diag = &impdiag(i, 0, 0);
  b.off = &impoff(i, 0, 0, 0);
  if (impdiagt.allocated() && impdiagt.extent(1) > 0) {
    b.diagt = &impdiagt(i, 0);
    b.offt = &impofft(i, 0, 0);
  }
  return b;
}

namespace {

using namespace declaration;
using fluxes::FaceList;
using flow_operations::kMaxFaceVariables;

// What the Jacobians read of the settings and of the last residual evaluation (time and step
// of the ghost states), formed once per call.
struct Model {
  int nv = 0, te = 0, ps = 0, nt = 0;
  bool viscous = false, turbulence = false, lmach = false, dual = false;
  double gamma = 1.4, prandtl = 0.72, prtu = 0.9, schmidt_lam = 1, schmidt_turb = 1, dt = 0;
  const fluxes::FluxModel* flux = nullptr;
};

Model model(const PhysicalTerm& term) {
  const auto& c = settings.cases;
  Model m;
  m.nv = c.nof_variables;
  m.te = c.turbulenceequations;
  m.ps = c.passivescalar;
  // The scalar blocks exist only for the Navier-Stokes equations (impallocate).
  m.nt = impdiagt.allocated() ? m.te + m.ps : 0;
  m.viscous = c.itestcase == 4;
  m.turbulence = m.viscous && c.turbulence == 1 && m.nt > 0;
  m.lmach = settings.spatial.lmach == 1;
  m.dual = term.on;
  m.gamma = settings.freestream.gamma;
  m.prandtl = settings.freestream.prandtl;
  m.prtu = settings.freestream.prtu;
  m.schmidt_lam = settings.turb.schmidt_lam;
  m.schmidt_turb = settings.turb.schmidt_turb;
  m.dt = term.dt;
  m.flux = &advance::residual_context().flux;
  return m;
}

template <int D>
using Mat = flow_operations::Matrix<D + 2>;

// One face's share of the blocks: half its radius times its area (h, the diagonal's part and,
// with the sign reversed, the off-diagonal's), the scalar equations' X, and the flux Jacobians
// at the right state (jr, for the left cell) and at the left state (jl, for the right cell).
template <int D>
struct FaceJacobian {
  double h = 0;
  std::array<double, kMaxScalars> x{};
  Mat<D> jr{}, jl{};
};

// Pressure and normal velocity of a conserved single-gas state.
template <int D>
inline void pressure_normal(const double* u, const double* n, double gamma, double& p, double& un) {
  double q2 = 0.0, mn = 0.0;
  for (int d = 0; d < D; ++d) q2 += u[1 + d] * u[1 + d], mn += u[1 + d] * n[d];
  p = (gamma - 1.0) * (u[D + 1] - 0.5 * q2 / u[0]);
  un = mn / u[0];
}

// The ghost row of the neighbour of own cell i across face l on another process (the face
// neighbour is a member of the cell's central stencil): its mean flow in u_c, its turbulence
// variables and passive scalars in u_ct.
inline int halo_row(int i, int l) {
  const CellReconRecord r = ilocal_recon3[i];
  const int k = ielem[static_cast<std::size_t>(i)].face_aux[l];
  return ghost_row(r.stencil_partner[k], r.stencil_local_index[k]);
}

// The face kernel: face k of the face list. left/right: which Jacobians to form (the left
// cell's block needs the right state's, the right cell's block the left state's).
template <int D>
void face_jacobian(const Model& m, const FaceList& L, int k, bool left, bool right, FaceJacobian<D>& out) {
  constexpr int NV = D + 2;
  const int i = L.cell[k], l = L.face[k];
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  const FaceFrame& fr = face_frames[static_cast<std::size_t>(i)][l];
  const double* n = fr.n.data();
  const double A = L.area[k];
  const int nt = m.nt;
  double cl[kMaxFaceVariables], cr[kMaxFaceVariables], tl[kMaxScalars] = {}, tr[kMaxScalars] = {};
  const double* ul = &u_c.val(i, 0, 0);
  for (int v = 0; v < NV; ++v) cl[v] = ul[v];
  for (int t = 0; t < nt; ++t) tl[t] = u_ct.val(i, 0, t);
  if (k < L.n_local) {
    const int j = L.other[k];
    const double* ur = &u_c.val(j, 0, 0);
    for (int v = 0; v < NV; ++v) cr[v] = ur[v];
    for (int t = 0; t < nt; ++t) tr[t] = u_ct.val(j, 0, t);
  } else if (k >= L.first_remote()) {
    const int g = halo_row(i, l);
    const double* row = &u_c.val(g, 0, 0);
    for (int v = 0; v < NV; ++v) cr[v] = row[v];
    for (int t = 0; t < nt; ++t) tr[t] = u_ct.val(g, 0, t);
  } else {
    const fluxes::FluxModel& fm = *m.flux;
    flow_operations::BoundaryPoint at;
    at.nx = n[0], at.ny = n[1], at.nz = n[2];
    const auto& c = L.centre[k];
    at.pox = c[0], at.poy = c[1], at.poz = c[2];
    at.t = fm.t;
    at.it = fm.it;
    flow_operations::GhostScratch gs;
    for (int v = 0; v < NV; ++v) cr[v] = cl[v];
    for (int t = 0; t < nt; ++t) tr[t] = tl[t];
    const declaration::BoundaryKind code = L.bc_code[k];
    if constexpr (D == 3) flow_operations::boundarys(code, at, cl, cr, tl, tr, fm.boundary, gs);
    else flow_operations::boundarys2d(code, at, cl, cr, tl, tr, fm.boundary, gs);
  }
  if (m.lmach) {
    double a[kMaxFaceVariables], b[kMaxFaceVariables];
    flow_operations::GasScratch g;
    if constexpr (D == 3) {
      transform::rotatef(fr, a, cl, NV);
      transform::rotatef(fr, b, cr, NV);
      flow_operations::lmacht(a, b, m.flux->gas, g);
      transform::rotateb(fr, cl, a, NV);
      transform::rotateb(fr, cr, b, NV);
    } else {
      transform::rotatef2d(fr, a, cl, NV);
      transform::rotatef2d(fr, b, cr, NV);
      flow_operations::lmacht2d(a, b, m.flux->gas, g);
      transform::rotateb2d(fr, cl, a, NV);
      transform::rotateb2d(fr, cr, b, NV);
    }
  }
  // Inviscid radius: the larger |u.n| + c of the two sides.
  double pl, pr, unl, unr;
  pressure_normal<D>(cl, n, m.gamma, pl, unl);
  pressure_normal<D>(cr, n, m.gamma, pr, unr);
  const double lambda = std::max(std::sqrt(m.gamma * pl / cl[0]) + std::abs(unl),
                                 std::sqrt(m.gamma * pr / cr[0]) + std::abs(unr));
  double nu = 0.0;
  flow_operations::ViscousScratch vs;
  if (m.viscous) {
    const flow_operations::ViscousModel& vm = m.flux->viscous;
    vs.viscl[0] = flow_operations::sutherland_viscosity(vm, cl[0], pl);
    vs.viscl[1] = flow_operations::sutherland_viscosity(vm, cr[0], pr);
    const double rho = 0.5 * (cl[0] + cr[0]), d = e.face_dist[l];
    double mu = 0.5 * (vs.viscl[0] + vs.viscl[1]);
    double pr_eff = m.prandtl;
    if (m.turbulence) {
      if constexpr (D == 3) flow_operations::eddyvisco(vm, vs, tl[0], tr[0]);
      else flow_operations::eddyvisco2d(vm, vs, tl[0], tr[0]);
      mu = 0.5 * (vs.viscl[0] + vs.viscl[2] + vs.viscl[1] + vs.viscl[3]);
      pr_eff = m.prandtl + m.prtu;
    }
    // Kept as the scheme has it: the viscous radius carries the face area, and h multiplies it
    // by the area once more; with the turbulence model the Prandtl numbers are summed. Both only
    // shape the convergence path, not the steady state.
    nu = std::max(4.0 * mu * A / (3.0 * rho * d), m.gamma * mu * A / (pr_eff * rho * d));
    // Scalar equations: the turbulence model's radius, then every passive scalar's from the
    // viscosities divided once more by the Schmidt numbers.
    if (m.turbulence)
      for (int t = 0; t < m.te; ++t) out.x[static_cast<std::size_t>(t)] = 0.5 * (lambda + nu) * A;
    const int te = m.nt > 0 ? m.te : 0;
    for (int s = 0; s < (m.nt > 0 ? m.ps : 0); ++s) {
      vs.viscl[0] /= m.schmidt_lam;
      vs.viscl[1] /= m.schmidt_lam;
      double sum = vs.viscl[0] + vs.viscl[1];
      if (m.turbulence) {
        vs.viscl[2] /= m.schmidt_turb;
        vs.viscl[3] /= m.schmidt_turb;
        sum += vs.viscl[2] + vs.viscl[3];
      }
      const double diff = 0.5 * sum;
      const double ee = 2.0 * diff / ((cl[0] + cr[0]) * d);
      out.x[static_cast<std::size_t>(te + s)] = 0.5 * (ee + lambda) * A;
    }
  }
  out.h = 0.5 * (lambda + nu) * A;
  if constexpr (D == 3) {
    if (left) flow_operations::compute_jacobianse(out.jr, cr, m.gamma, n[0], n[1], n[2]);
    if (right) flow_operations::compute_jacobianse(out.jl, cl, m.gamma, n[0], n[1], n[2]);
  } else {
    if (left) flow_operations::compute_jacobianse2d(out.jr, cr, m.gamma, n[0], n[1]);
    if (right) flow_operations::compute_jacobianse2d(out.jl, cl, m.gamma, n[0], n[1]);
  }
}

// The block of one side of a face into the face's slot of that cell's blocks: the left cell
// A (J(U_R; n)/2 - h/A I), the right cell A (J(U_L; -n)/2 - h/A I) = -A J(U_L; n)/2 - h I.
template <int D>
inline void side_block(const Model& m, const FaceJacobian<D>& fj, double A, int side, double* off, double* offt) {
  constexpr int NV = D + 2;
  const int nv = m.nv;
  const Mat<D>& j = side == 0 ? fj.jr : fj.jl;
  const double s = side == 0 ? 0.5 * A : -0.5 * A;
  for (int r = 0; r < nv; ++r)
    for (int c = 0; c < nv; ++c) off[r * nv + c] = 0.0;
  for (int r = 0; r < NV; ++r)
    for (int c = 0; c < NV; ++c) off[r * nv + c] = s * j[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] - (r == c ? fj.h : 0.0);
  for (int t = 0; t < m.nt; ++t) offt[t] = -fj.x[static_cast<std::size_t>(t)];
}

// The cell's time term: V/tau, with dual time V (1/tau + 1.5/dt).
inline double time_term(const Model& m, int i) {
  const double v = ielem[static_cast<std::size_t>(i)].volume;
  const double tau = step.local_dt[static_cast<std::size_t>(i)];
  return m.dual ? v * (1.0 / tau + 1.5 / m.dt) : v / tau;
}

// The cell's own volume times its turbulence source derivative into sht.
inline void source_derivative(const Model& m, int i, int dims) {
  flow_operations::ViscousScratch v;
  const source::TurbulenceCell c = advance::turbulence_cell(i, dims);
  sht(i, 0) = c.volume * source::sa_source_derivative(m.flux->viscous, c, dims, v);
}

// The diagonal of cell i from its faces' h and X (face order), its time term and its source
// derivative.
template <class FaceShare>
inline void cell_diagonal(const Model& m, int i, const FaceShare& share, double* diag, double* diagt) {
  const int nv = m.nv, nt = m.nt;
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  double d = 0.0;
  std::array<double, kMaxScalars> x{};
  for (int l = 0; l < e.n_faces; ++l) {
    const double* s = share(l);
    d += s[0];
    for (int t = 0; t < nt; ++t) x[static_cast<std::size_t>(t)] += s[1 + t];
  }
  const double T = time_term(m, i);
  for (int r = 0; r < nv * nv; ++r) diag[r] = 0.0;
  for (int r = 0; r < std::min(nv, kMaxBlock); ++r) diag[r * nv + r] = d + T;
  for (int t = 0; t < nt; ++t) {
    const double src = m.turbulence && t < m.te ? sht(i, t) : 0.0;
    diagt[t] = x[static_cast<std::size_t>(t)] + (T - src);
  }
}

// Per face of the list: h, then the nt values of X (the stored path's face shares).
std::vector<double> g_face_share;

// The stored blocks of every own cell, or with matrix_free only what the matrix-free form keeps
// of them: per face the radius (the same face kernel without the Jacobians) into impoff_mf of
// the cell on each side, per cell the scalar diagonal into impdiag_mf (and impdiagt).
template <int D, bool matrix_free>
void jacobian_all(int n, const PhysicalTerm& term) {
  (void)n;
  const Model m = model(term);
  const FaceList& L = face_list;
  const int W = 1 + m.nt;
#pragma omp single
  g_face_share.resize(static_cast<std::size_t>(L.size()) * W);
  // Faces: both sides' blocks at once.
#pragma omp for schedule(static)
  for (int k = 0; k < L.size(); ++k) {
    FaceJacobian<D> fj;
    const bool local = k < L.n_local;
    face_jacobian<D>(m, L, k, !matrix_free, local && !matrix_free, fj);
    const double A = L.area[k];
    const int l = L.face[k];
    if constexpr (matrix_free) {
      // h = A (lambda + nu) / 2: the radius of the flux difference is 2 h / A.
      impoff_mf(L.cell[k], l) = 2.0 * fj.h / A;
      if (local) impoff_mf(L.other[k], L.other_face[k]) = 2.0 * fj.h / A;
    } else {
      const Blocks bl = stored_blocks(L.cell[k]);
      side_block<D>(m, fj, A, 0, bl.off + l * m.nv * m.nv, bl.offt ? bl.offt + l * m.nt : nullptr);
      if (local) {
        const Blocks br = stored_blocks(L.other[k]);
        const int g = L.other_face[k];
        side_block<D>(m, fj, A, 1, br.off + g * m.nv * m.nv, br.offt ? br.offt + g * m.nt : nullptr);
      }
    }
    double* s = &g_face_share[static_cast<std::size_t>(k) * W];
    s[0] = fj.h;
    for (int t = 0; t < m.nt; ++t) s[1 + t] = fj.x[static_cast<std::size_t>(t)];
  }
  if (m.turbulence) {
#pragma omp for schedule(static)
    for (int i = 0; i < xmpielrank; ++i) source_derivative(m, i, D);
  }
  // Cells: the diagonals.
#pragma omp for schedule(static)
  for (int i = 0; i < xmpielrank; ++i) {
    const int* cf = &L.cell_faces[static_cast<std::size_t>(i) * kMaxFaces];
    auto share = [&](int l) { return &g_face_share[static_cast<std::size_t>(cf[l] >> 1) * W]; };
    if constexpr (matrix_free) {
      double diag[kMaxBlock * kMaxBlock];
      cell_diagonal(m, i, share, diag, m.nt > 0 ? &impdiagt(i, 0) : nullptr);
      impdiag_mf(i) = diag[0];
    } else {
      const Blocks b = stored_blocks(i);
      cell_diagonal(m, i, share, b.diag, b.diagt);
    }
  }
}

template <int D>
void jacobian_cell(int n, int i, const PhysicalTerm& term, CellBlocks& out) {
  (void)n;
  const Model m = model(term);
  const FaceList& L = face_list;
  const int* cf = &L.cell_faces[static_cast<std::size_t>(i) * kMaxFaces];
  const int nf = ielem[static_cast<std::size_t>(i)].n_faces;
  std::array<std::array<double, 1 + kMaxScalars>, kMaxFaces> share{};
  for (int l = 0; l < kMaxFaces; ++l) {
    double* off = out.off.data() + l * m.nv * m.nv;
    double* offt = out.offt.data() + l * m.nt;
    if (l >= nf) {
      for (int a = 0; a < m.nv * m.nv; ++a) off[a] = 0.0;
      for (int t = 0; t < m.nt; ++t) offt[t] = 0.0;
      continue;
    }
    const int k = cf[l] >> 1, side = cf[l] & 1;
    FaceJacobian<D> fj;
    face_jacobian<D>(m, L, k, side == 0, side == 1, fj);
    side_block<D>(m, fj, L.area[k], side, off, offt);
    share[static_cast<std::size_t>(l)][0] = fj.h;
    for (int t = 0; t < m.nt; ++t) share[static_cast<std::size_t>(l)][static_cast<std::size_t>(1 + t)] = fj.x[static_cast<std::size_t>(t)];
  }
  if (m.turbulence) source_derivative(m, i, D);
  cell_diagonal(m, i, [&](int l) { return share[static_cast<std::size_t>(l)].data(); }, out.diag.data(), out.diagt.data());
}

}  // namespace

void calculate_jacobian_3d_mf(int n, const PhysicalTerm& term) { jacobian_all<3, true>(n, term); }
void calculate_jacobian_2d_mf(int n, const PhysicalTerm& term) { jacobian_all<2, true>(n, term); }
void calculate_jacobian(int n, const PhysicalTerm& term) { jacobian_all<3, false>(n, term); }
void calculate_jacobian_2d(int n, const PhysicalTerm& term) { jacobian_all<2, false>(n, term); }
void calculate_jacobianlm(int n, int i, const PhysicalTerm& term, CellBlocks& out) { jacobian_cell<3>(n, i, term, out); }
void calculate_jacobian_2dlm(int n, int i, const PhysicalTerm& term, CellBlocks& out) {
  jacobian_cell<2>(n, i, term, out);
}

}  // namespace implicit_fluxes
