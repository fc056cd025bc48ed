#include "solver/implicit.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "driver/recon_record.hpp"
#include "geometry/kernels.hpp"
#include "parallel/communications.hpp"
#include "parallel/halo.hpp"
#include "physics/boundary.hpp"
#include "physics/euler.hpp"
#include "physics/riemann.hpp"
#include "physics/source.hpp"
#include "physics/viscous.hpp"
#include "solver/face_list.hpp"
#include "solver/residual.hpp"

namespace implicit_fluxes {

GhostRule ghost_rule(declaration::BoundaryKind kind, double normal_velocity) {
  switch (flow_operations::boundary_traits(kind).ghost) {
    case flow_operations::GhostForm::inflow: return GhostRule::zero;
    case flow_operations::GhostForm::outflow: return GhostRule::own;
    case flow_operations::GhostForm::far_field: return normal_velocity > 0.0 ? GhostRule::own : GhostRule::zero;
    default: return GhostRule::mirror;
  }
}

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

Model model() {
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
  m.dual = settings.time.rungekutta != 10;
  m.gamma = settings.freestream.gamma;
  m.prandtl = settings.freestream.prandtl;
  m.prtu = settings.freestream.prtu;
  m.schmidt_lam = settings.turb.schmidt_lam;
  m.schmidt_turb = settings.turb.schmidt_turb;
  m.dt = dt;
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

// The state of the neighbour of own cell i across face l on another process: its stencil-halo
// row (the face neighbour is a member of the cell's central stencil).
inline const double* halo_state(int i, int l) {
  const CellReconRecord r = ilocal_recon3[i];
  const int k = ielem[static_cast<std::size_t>(i)].face_aux[l];
  return iexsolhir[static_cast<std::size_t>(r.stencil_partner[k])].sol.row(r.stencil_local_index[k]);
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
    const double* row = halo_state(i, l);
    for (int v = 0; v < NV; ++v) cr[v] = row[v];
    for (int t = 0; t < nt; ++t) tr[t] = row[m.nv + t];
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
void jacobian_all(int n) {
  (void)n;
  const Model m = model();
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
void jacobian_cell(int n, int i, CellBlocks& out) {
  (void)n;
  const Model m = model();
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

void calculate_jacobian_3d_mf(int n) { jacobian_all<3, true>(n); }
void calculate_jacobian_2d_mf(int n) { jacobian_all<2, true>(n); }
void calculate_jacobian(int n) { jacobian_all<3, false>(n); }
void calculate_jacobian_2d(int n) { jacobian_all<2, false>(n); }
void calculate_jacobianlm(int n, int i, CellBlocks& out) { jacobian_cell<3>(n, i, out); }
void calculate_jacobian_2dlm(int n, int i, CellBlocks& out) { jacobian_cell<2>(n, i, out); }

}  // namespace implicit_fluxes

namespace implicit_time {

namespace {

using namespace declaration;
using implicit_fluxes::Blocks;
using implicit_fluxes::CellBlocks;
using implicit_fluxes::GhostRule;
using implicit_fluxes::kMaxBlock;
using implicit_fluxes::kMaxScalars;
constexpr int kMaxColumns = kMaxBlock + kMaxScalars;

// Whole-value access to the increments of cells that other threads update in the same sweep.
inline double load(double& x) { return std::atomic_ref<double>(x).load(std::memory_order_relaxed); }
inline void store(double& x, double v) { std::atomic_ref<double>(x).store(v, std::memory_order_relaxed); }

// What is across face l of an own cell, from the face list at the start of every relaxation: a
// cell of this process (row), a physical boundary face (its index in the face list), or a cell
// of another process (the receive partner and the row of the face's first point).
struct Across {
  enum Kind : int { none = -1, local = 0, physical = 1, remote = 2 } kind = none;
  int a = -1, b = -1;
};
std::vector<Across> g_across;  // xmpielrank x kMaxFaces

void build_across() {
#pragma omp single
  {
    const fluxes::FaceList& L = face_list;
    g_across.assign(static_cast<std::size_t>(std::max(xmpielrank, 0)) * kMaxFaces, Across{});
    for (int i = 0; i < xmpielrank; ++i)
      for (int l = 0; l < ielem[static_cast<std::size_t>(i)].n_faces; ++l) {
        const int cf = L.cell_faces[static_cast<std::size_t>(i) * kMaxFaces + l];
        if (cf < 0) continue;
        const int k = cf >> 1, side = cf & 1;
        Across& x = g_across[static_cast<std::size_t>(i) * kMaxFaces + l];
        if (k < L.n_local) {
          x = {Across::local, side == 0 ? L.other[k] : L.cell[k], -1};
        } else if (k < L.first_remote()) {
          x = {Across::physical, k, -1};
        } else {
          x = {Across::remote, L.other[k], face_slots.slot(i, l, 0)};
        }
      }
  }
}

// Which faces a sweep takes.
enum class Sweep { jacobi, forward, backward };
// How the two sweeps of a cycle split the faces: by global numbers (backward: faces toward a
// neighbour with a larger global number) or by local index (backward: faces toward a cell of
// this process with a larger index; forward: a smaller one, and every face without a local
// neighbour).
enum class Split { global, local };

struct Relax {
  int nv = 0, nt = 0, nvb = 0;
  bool dual_source = false;  // iscoun other than 1: the backward-difference source
  double dt = 0;
  const fluxes::FluxModel* flux = nullptr;
  bool three_d = true;
  Split split = Split::global;
};

Relax relax_model(bool three_d, Split split) {
  Relax r;
  r.nv = settings.cases.nof_variables;
  r.nt = impdiagt.allocated() ? settings.cases.turbulenceequations + settings.cases.passivescalar : 0;
  r.nvb = std::min(r.nv, kMaxBlock);
  r.dual_source = iscoun != 1 && u_c.levels() >= 3;
  r.dt = dt;
  r.flux = &advance::residual_context().flux;
  r.three_d = three_d;
  r.split = split;
  return r;
}

inline bool takes(const Relax& R, Sweep s, int i, int l, const Across& x) {
  if (s == Sweep::jacobi) return true;
  bool backward;
  if (R.split == Split::global) {
    const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
    backward = e.neigh_global[l] >= 0 && x.kind != Across::physical && e.neigh_global[l] > e.global_id;
    return s == Sweep::backward ? backward : !backward;
  }
  if (s == Sweep::backward) return x.kind == Across::local && x.a > i;
  return x.kind != Across::local || x.a < i;
}

// The increment across face l of own cell i (nv + nt values) into du.
void across_increment(const Relax& R, int i, int l, const Across& x, double* du) {
  const int w = R.nv + R.nt;
  if (x.kind == Across::local) {
    double* row = &impdu(x.a, 0);
    for (int c = 0; c < w; ++c) du[c] = load(row[c]);
    return;
  }
  if (x.kind == Across::remote) {
    const double* row = iexboundhiri[static_cast<std::size_t>(x.a)].values.row(x.b);
    for (int c = 0; c < w; ++c) du[c] = row[c];
    return;
  }
  double own[kMaxColumns];
  double* mine = &impdu(i, 0);
  for (int c = 0; c < w; ++c) own[c] = load(mine[c]);
  // The face's rule, from the cell's state at the last Jacobians.
  const fluxes::FaceList& L = face_list;
  const int k = x.a;
  const FaceFrame& fr = face_frames[static_cast<std::size_t>(i)][l];
  const double* u = &u_c.val(i, 0, 0);
  double mn = 0.0;
  for (int d = 0; d < (R.three_d ? 3 : 2); ++d) mn += fr.n[static_cast<std::size_t>(d)] * u[1 + d];
  switch (implicit_fluxes::ghost_rule(L.bc_code[k], mn / u[0])) {
    case GhostRule::zero:
      for (int c = 0; c < w; ++c) du[c] = 0.0;
      return;
    case GhostRule::own:
      for (int c = 0; c < w; ++c) du[c] = own[c];
      return;
    case GhostRule::mirror: {
      flow_operations::BoundaryPoint at;
      at.nx = fr.n[0], at.ny = fr.n[1], at.nz = fr.n[2];
      const auto& ce = L.centre[k];
      at.pox = ce[0], at.poy = ce[1], at.poz = ce[2];
      at.t = R.flux->t;
      at.it = R.flux->it;
      // The 2-D test cases whose symmetry faces carry a given state: it does not follow the
      // cell, so its increment is zero.
      double q[4];
      if (!R.three_d && L.bc_code[k] == BoundaryKind::symmetry &&
          flow_operations::analytic_symmetry_state2d(R.flux->boundary.initcond, at.pox, at.poy, at.t, q)) {
        for (int c = 0; c < w; ++c) du[c] = 0.0;
        return;
      }
      flow_operations::GhostScratch gs;
      for (int c = 0; c < w; ++c) du[c] = own[c];
      const double* tl = R.nt > 0 ? own + R.nv : nullptr;
      double* tr = R.nt > 0 ? du + R.nv : nullptr;
      if (R.three_d) flow_operations::boundarys(L.bc_code[k], at, own, du, tl, tr, R.flux->boundary, gs);
      else flow_operations::boundarys2d(L.bc_code[k], at, own, du, tl, tr, R.flux->boundary, gs);
      return;
    }
  }
}

// Inverts the diagonal entries of a cell's blocks in place (the diagonal block is a multiple of
// the identity, so the block becomes its inverse).
inline void invert_diagonal(const Relax& R, const Blocks& b) {
  for (int k = 0; k < R.nvb; ++k) b.diag[k * R.nv + k] = 1.0 / b.diag[k * R.nv + k];
  for (int t = 0; t < R.nt; ++t) b.diagt[t] = 1.0 / b.diagt[t];
}

// The right-hand side of own cell i (nv + nt values): -R, and in dual time after the first
// pseudo-time iteration less the backward-difference source V (1.5 U1 - 2 U2 + 0.5 U3) / dt.
void right_hand_side(const Relax& R, int i, double* b) {
  const int nv = R.nv, nt = R.nt;
  for (int c = 0; c < nv; ++c) b[c] = -rhs.val(i, c);
  for (int t = 0; t < nt; ++t) b[nv + t] = -rhst.val(i, t);
  if (R.dual_source) {
    const double v = ielem[static_cast<std::size_t>(i)].volume;
    for (int c = 0; c < nv; ++c)
      b[c] = -(v * (1.5 * u_c.val(i, 0, c) - 2.0 * u_c.val(i, 1, c) + 0.5 * u_c.val(i, 2, c)) / R.dt + rhs.val(i, c));
    for (int t = 0; t < nt; ++t)
      b[nv + t] = -(v * (1.5 * u_ct.val(i, 0, t) - 2.0 * u_ct.val(i, 1, t) + 0.5 * u_ct.val(i, 2, t)) / R.dt + rhst.val(i, t));
  }
}

// One visit of own cell i in a sweep, with its blocks (inverted diagonal).
void visit(const Relax& R, Sweep s, int i, const Blocks& b) {
  const int nv = R.nv, nt = R.nt;
  double rhs_[kMaxColumns] = {}, sum[kMaxColumns] = {}, du[kMaxColumns];
  if (s != Sweep::backward) right_hand_side(R, i, rhs_);
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  for (int l = 0; l < e.n_faces; ++l) {
    const Across& x = g_across[static_cast<std::size_t>(i) * kMaxFaces + l];
    if (x.kind == Across::none || !takes(R, s, i, l, x)) continue;
    across_increment(R, i, l, x, du);
    const double* o = b.off + l * nv * nv;
    for (int r = 0; r < nv; ++r) {
      double a = 0.0;
      for (int c = 0; c < nv; ++c) a += o[r * nv + c] * du[c];
      sum[r] += a;
    }
    for (int t = 0; t < nt; ++t) sum[nv + t] += b.offt[l * nt + t] * du[nv + t];
  }
  double* row = &impdu(i, 0);
  if (s == Sweep::backward) {
    for (int r = 0; r < nv; ++r) {
      double a = 0.0;
      for (int c = 0; c < nv; ++c) a += b.diag[r * nv + c] * sum[c];
      store(row[r], load(row[r]) - a);
    }
    for (int t = 0; t < nt; ++t) store(row[nv + t], load(row[nv + t]) - b.diagt[t] * sum[nv + t]);
    return;
  }
  for (int r = 0; r < nv; ++r) {
    double a = 0.0;
    for (int c = 0; c < nv; ++c) a += b.diag[r * nv + c] * (rhs_[c] - sum[c]);
    store(row[r], a);
  }
  for (int t = 0; t < nt; ++t) store(row[nv + t], b.diagt[t] * (rhs_[nv + t] - sum[nv + t]));
}

// A sweep over the own cells (descending for a backward sweep split by global numbers), its
// barrier and the exchange of the increments. blocks(i) gives the inverted blocks of cell i.
template <class BlocksOf>
void sweep(int n, const Relax& R, Sweep s, const BlocksOf& blocks) {
  const int N = xmpielrank;
  const bool descending = s == Sweep::backward && R.split == Split::global;
#pragma omp for schedule(static)
  for (int r = 0; r < N; ++r) {
    const int i = descending ? N - 1 - r : r;
    visit(R, s, i, blocks(i));
  }
  communications::exhboundhigher2(n);
}

// Entry of every relaxation: the increments and the implicit receive buffers cleared (ending
// with a barrier), the table of what lies across every face made (the mesh of a call).
void start() {
  const int rows = impdu.extent(0), cols = impdu.extent(1);
  double* d = impdu.data();
#pragma omp for schedule(static)
  for (int i = 0; i < rows; ++i)
    for (int c = 0; c < cols; ++c) d[static_cast<std::size_t>(i) * cols + c] = 0.0;
#pragma omp single
  for (FaceValueBuffer& b : iexboundhiri) std::fill(b.values.data.begin(), b.values.data.end(), 0.0);
  build_across();
}

// `count` Jacobi sweeps (relax 1) or forward-backward cycles (any other relax), each sweep
// followed by its exchange.
template <class BlocksOf>
void cycles(int n, const Relax& R, int count, const BlocksOf& blocks) {
  for (int k = 0; k < count; ++k) {
    if (settings.implicit.relax == 1) {
      sweep(n, R, Sweep::jacobi, blocks);
    } else {
      sweep(n, R, Sweep::forward, blocks);
      sweep(n, R, Sweep::backward, blocks);
    }
  }
}

void stored(int n, bool three_d, Split split) {
  start();
  if (three_d) implicit_fluxes::calculate_jacobian(n);
  else implicit_fluxes::calculate_jacobian_2d(n);
  const Relax R = relax_model(three_d, split);
#pragma omp for schedule(static)
  for (int i = 0; i < xmpielrank; ++i) invert_diagonal(R, implicit_fluxes::stored_blocks(i));
  cycles(n, R, 16, [](int i) { return implicit_fluxes::stored_blocks(i); });
}

void low_memory(int n, bool three_d) {
  start();
  const Relax R = relax_model(three_d, Split::global);
  CellBlocks cb;  // this thread's
  cycles(n, R, 4, [&](int i) {
    if (three_d) implicit_fluxes::calculate_jacobianlm(n, i, cb);
    else implicit_fluxes::calculate_jacobian_2dlm(n, i, cb);
    const Blocks b = cb.view();
    invert_diagonal(R, b);
    return b;
  });
}

// The state across face l of own cell i for the flux difference: a cell of this process (its
// level 0) or the stencil-halo row of a cell of another process.
inline void across_state(const Relax& R, int i, int l, const Across& x, double* u) {
  const double* row = x.kind == Across::local ? &u_c.val(x.a, 0, 0) : nullptr;
  if (row) {
    for (int c = 0; c < R.nv; ++c) u[c] = row[c];
    for (int t = 0; t < R.nt; ++t) u[R.nv + t] = u_ct.val(x.a, 0, t);
    return;
  }
  const CellReconRecord r = ilocal_recon3[i];
  const int k = ielem[static_cast<std::size_t>(i)].face_aux[l];
  row = iexsolhir[static_cast<std::size_t>(r.stencil_partner[k])].sol.row(r.stencil_local_index[k]);
  for (int c = 0; c < R.nv + R.nt; ++c) u[c] = row[c];
}

// The face sum of own cell i: sum over the faces the sweep takes of A/2 times the flux
// difference of the increment across the face (matrix-free LU-SGS: forward takes the faces to
// cells of this process of no larger index, backward those of no smaller index, both the faces
// to other processes; physical boundary faces neither).
void face_sum_mf(const Relax& R, Sweep s, int i, double gamma, double* sum) {
  const int w = R.nv + R.nt;
  for (int c = 0; c < w; ++c) sum[c] = 0.0;
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  for (int l = 0; l < e.n_faces; ++l) {
    const Across& x = g_across[static_cast<std::size_t>(i) * kMaxFaces + l];
    if (x.kind == Across::none || x.kind == Across::physical) continue;
    if (x.kind == Across::local && ((s == Sweep::forward && x.a > i) || (s == Sweep::backward && x.a < i))) continue;
    double u[kMaxColumns], du[kMaxColumns], df[kMaxColumns];
    across_state(R, i, l, x, u);
    across_increment(R, i, l, x, du);
    deltafx(R.three_d ? 3 : 2, face_frames[static_cast<std::size_t>(i)][l], gamma, impoff_mf(i, l), u, du, R.nt,
            u + R.nv, du + R.nv, df);
    const double h = 0.5 * e.face_area[static_cast<std::size_t>(l)];
    for (int c = 0; c < w; ++c) sum[c] += h * df[c];
  }
}

// The diagonal of own cell i for column c.
inline double diagonal_mf(const Relax& R, int i, int c) { return c < R.nv ? impdiag_mf(i) : impdiagt(i, c - R.nv); }

void lusgs(int n, bool three_d) {
  start();
  if (three_d) implicit_fluxes::calculate_jacobian_3d_mf(n);
  else implicit_fluxes::calculate_jacobian_2d_mf(n);
  const Relax R = relax_model(three_d, Split::local);
  const int N = xmpielrank, w = R.nv + R.nt;
  const double gamma = settings.freestream.gamma;
  // The partners' diagonal-only estimates b/D for the faces to other processes; the own rows
  // go back to zero, which the forward sweep starts from.
#pragma omp for schedule(static)
  for (int i = 0; i < N; ++i) {
    double b[kMaxColumns];
    right_hand_side(R, i, b);
    for (int c = 0; c < w; ++c) impdu(i, c) = b[c] / diagonal_mf(R, i, c);
  }
  communications::exhboundhigher2(n);
#pragma omp for schedule(static)
  for (int i = 0; i < N; ++i)
    for (int c = 0; c < w; ++c) impdu(i, c) = 0.0;
  // Forward: dU* = (b - L) / D, ascending.
#pragma omp for schedule(static)
  for (int i = 0; i < N; ++i) {
    double b[kMaxColumns], sum[kMaxColumns];
    right_hand_side(R, i, b);
    face_sum_mf(R, Sweep::forward, i, gamma, sum);
    double* row = &impdu(i, 0);
    for (int c = 0; c < w; ++c) store(row[c], (b[c] - sum[c]) / diagonal_mf(R, i, c));
  }
  communications::exhboundhigher2(n);
  // Backward: dU = dU* - U / D, descending.
#pragma omp for schedule(static)
  for (int r = 0; r < N; ++r) {
    const int i = N - 1 - r;
    double sum[kMaxColumns];
    face_sum_mf(R, Sweep::backward, i, gamma, sum);
    double* row = &impdu(i, 0);
    for (int c = 0; c < w; ++c) store(row[c], load(row[c]) - sum[c] / diagonal_mf(R, i, c));
  }
}

}  // namespace

void deltafx(int dims, const FaceFrame& fr, double gamma, double lambda, const double* u, const double* du, int nt,
             const double* q, const double* dq, double* out) {
  const int nv = dims + 2;
  double a[kMaxBlock], b[kMaxBlock], fa[kMaxBlock], fb[kMaxBlock], w[kMaxBlock];
  for (int c = 0; c < nv; ++c) w[c] = u[c] + du[c];
  // Primitive states in the face frame: rho, normal and tangential velocities, pressure.
  auto primitive = [&](const double* s, double* p) {
    if (dims == 3) transform::rotatef(fr, p, s, nv);
    else transform::rotatef2d(fr, p, s, nv);
    double q2 = 0.0;
    for (int d = 1; d <= dims; ++d) p[d] /= p[0], q2 += p[d] * p[d];
    p[nv - 1] = (gamma - 1.0) * (p[nv - 1] - 0.5 * p[0] * q2);
  };
  primitive(w, a);
  primitive(u, b);
  if (dims == 3) flow_operations::fluxeval3d(a, fa, gamma), flow_operations::fluxeval3d(b, fb, gamma);
  else flow_operations::fluxeval2d(a, fa, gamma), flow_operations::fluxeval2d(b, fb, gamma);
  for (int c = 0; c < nv; ++c) fa[c] -= fb[c];
  if (dims == 3) transform::rotateb(fr, out, fa, nv);
  else transform::rotateb2d(fr, out, fa, nv);
  for (int c = 0; c < nv; ++c) out[c] -= lambda * du[c];
  for (int t = 0; t < nt; ++t) out[nv + t] = a[1] * (q[t] + dq[t]) - b[1] * q[t] - lambda * dq[t];
}

void operator_product(int n, bool three_d, RealArray<2>& out) {
  build_across();
  communications::exhboundhigher2(n);
  const Relax R = relax_model(three_d, Split::global);
  const int w = R.nv + R.nt;
  if (settings.implicit.relax == 3) {
#pragma omp for schedule(static)
    for (int i = 0; i < xmpielrank; ++i) {
      double sum[kMaxColumns];
      face_sum_mf(R, Sweep::jacobi, i, settings.freestream.gamma, sum);
      for (int c = 0; c < w; ++c) out(i, c) = diagonal_mf(R, i, c) * impdu(i, c) + sum[c];
    }
    return;
  }
#pragma omp for schedule(static)
  for (int i = 0; i < xmpielrank; ++i) {
    const Blocks b = implicit_fluxes::stored_blocks(i);
    double du[kMaxColumns];
    for (int r = 0; r < w; ++r) out(i, r) = 0.0;
    for (int l = 0; l < ielem[static_cast<std::size_t>(i)].n_faces; ++l) {
      const Across& x = g_across[static_cast<std::size_t>(i) * kMaxFaces + l];
      if (x.kind == Across::none) continue;
      across_increment(R, i, l, x, du);
      for (int r = 0; r < R.nv; ++r)
        for (int c = 0; c < R.nv; ++c) out(i, r) += b.off[(l * R.nv + r) * R.nv + c] * du[c];
      for (int t = 0; t < R.nt; ++t) out(i, R.nv + t) += b.offt[l * R.nt + t] * du[R.nv + t];
    }
    for (int r = 0; r < R.nv; ++r)
      for (int c = 0; c < R.nv; ++c) out(i, r) += b.diag[r * R.nv + c] * impdu(i, c);
    for (int t = 0; t < R.nt; ++t) out(i, R.nv + t) += b.diagt[t] * impdu(i, R.nv + t);
  }
}

void relaxation_lumfree(int n) { lusgs(n, settings.cases.dimensiona == 3); }
void relaxation(int n) { stored(n, true, Split::global); }
void relaxation2d(int n) { stored(n, false, Split::local); }
void relaxation_lm(int n) { low_memory(n, true); }
void relaxation_lm2d(int n) { low_memory(n, false); }

}  // namespace implicit_time
