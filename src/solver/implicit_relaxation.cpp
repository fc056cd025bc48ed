// The relaxations of the implicit steady scheme: block sweeps over the stored or per-cell
// Jacobians, and the matrix-free LU-SGS sweeps, each with the exchange of the increments.
#include "solver/implicit.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <type_traits>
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

namespace implicit_time {

namespace {

using namespace declaration;
using implicit_fluxes::Blocks;
using implicit_fluxes::CellBlocks;
using implicit_fluxes::kMaxBlock;
using implicit_fluxes::kMaxScalars;
constexpr int kMaxColumns = kMaxBlock + kMaxScalars;

// Whole-value access to the increments of cells that other threads update in the same sweep.
inline double load(double& x) { return std::atomic_ref<double>(x).load(std::memory_order_relaxed); }
inline void store(double& x, double v) { std::atomic_ref<double>(x).store(v, std::memory_order_relaxed); }

// What is across face l of an own cell, from the face list (made once at set-up): a cell of this
// process (row), a physical boundary face (its index in the face list), or a cell of another
// process (the receive partner and the row of the face's first point).
struct Across {
  enum Kind : int { none = -1, local = 0, physical = 1, remote = 2 } kind = none;
  int a = -1, b = -1;
};
std::vector<Across> g_across;  // xmpielrank x kMaxFaces

// Per physical boundary face (face index less the first physical one): the linearisation of its
// ghost state at the cell's state (w x w, w = nv + nt: the ghost increment is it times the
// cell's increment) and the ghost state itself (w values; read by the matrix-free flux
// differences). Formed once per relaxation, from the state of its Jacobians.
std::vector<double> g_ghost_jacobian, g_ghost_state;

// Which faces a sweep takes.
enum class Sweep { jacobi, forward, backward };
// How the two sweeps of a cycle split the faces: by global numbers (backward: faces toward a
// neighbour with a larger global number) or by local index (backward: faces toward a cell of
// this process with a larger index; forward: a smaller one, and every face without a local
// neighbour).
enum class Split { global, local };

struct Relax {
  int nv = 0, nt = 0, nvb = 0;
  implicit_fluxes::PhysicalTerm term;  // dual time: the backward-difference source and its step
  const fluxes::FluxModel* flux = nullptr;
  bool three_d = true;
  Split split = Split::global;
};

Relax relax_model(bool three_d, Split split, const implicit_fluxes::PhysicalTerm& term) {
  Relax r;
  r.nv = settings.cases.nof_variables;
  r.nt = impdiagt.allocated() ? settings.cases.turbulenceequations + settings.cases.passivescalar : 0;
  r.nvb = std::min(r.nv, kMaxBlock);
  r.term = term;
  r.term.on = term.on && u_c.levels() >= 3;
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

// The linearised ghost states and the ghost states of every physical boundary face at level 0
// of the working solution (every thread; ends with the loop's barrier).
void ghost_jacobians(const Relax& R) {
  const fluxes::FaceList& L = face_list;
  const int w = R.nv + R.nt, first = L.first_physical();
#pragma omp single
  {
    g_ghost_jacobian.resize(static_cast<std::size_t>(L.n_physical) * w * w);
    g_ghost_state.resize(static_cast<std::size_t>(L.n_physical) * w);
  }
#pragma omp for schedule(static)
  for (int f = 0; f < L.n_physical; ++f) {
    const int k = first + f, i = L.cell[k];
    const FaceFrame& fr = face_frames[static_cast<std::size_t>(i)][L.face[k]];
    flow_operations::BoundaryPoint at;
    at.nx = fr.n[0], at.ny = fr.n[1], at.nz = fr.n[2];
    const auto& ce = L.centre[k];
    at.pox = ce[0], at.poy = ce[1], at.poz = ce[2];
    at.t = R.flux->t;
    at.it = R.flux->it;
    double u[kMaxColumns];
    for (int c = 0; c < R.nv; ++c) u[c] = u_c.val(i, 0, c);
    for (int t = 0; t < R.nt; ++t) u[R.nv + t] = u_ct.val(i, 0, t);
    double* g = &g_ghost_state[static_cast<std::size_t>(f) * w];
    for (int c = 0; c < w; ++c) g[c] = u[c];
    flow_operations::GhostScratch gs;
    const double* tl = R.nt > 0 ? u + R.nv : nullptr;
    double* tr = R.nt > 0 ? g + R.nv : nullptr;
    double* jac = &g_ghost_jacobian[static_cast<std::size_t>(f) * w * w];
    if (R.three_d) {
      flow_operations::boundarys(L.bc_code[k], at, u, g, tl, tr, R.flux->boundary, gs);
      flow_operations::ghost_jacobian(L.bc_code[k], at, u, R.nt, R.flux->boundary, gs, jac);
    } else {
      flow_operations::boundarys2d(L.bc_code[k], at, u, g, tl, tr, R.flux->boundary, gs);
      flow_operations::ghost_jacobian2d(L.bc_code[k], at, u, R.nt, R.flux->boundary, gs, jac);
    }
  }
}

// The ghost increment of physical boundary face k (face-list index) of own cell i (nv + nt
// values) into du: the face's linearised ghost state times the cell's increment.
void ghost_increment(const Relax& R, int i, int k, double* du) {
  const int w = R.nv + R.nt;
  double own[kMaxColumns];
  double* mine = &impdu(i, 0);
  for (int c = 0; c < w; ++c) own[c] = load(mine[c]);
  const double* g = &g_ghost_jacobian[static_cast<std::size_t>(k - face_list.first_physical()) * w * w];
  for (int r = 0; r < w; ++r) {
    double a = 0.0;
    for (int c = 0; c < w; ++c) a += g[r * w + c] * own[c];
    du[r] = a;
  }
}

// The increment across face l of own cell i (nv + nt values) into du.
inline void across_increment(const Relax& R, int i, const Across& x, double* du) {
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
  ghost_increment(R, i, x.a, du);
}

// Inverts the diagonal entries of a cell's blocks in place (the diagonal block is a multiple of
// the identity, so the block becomes its inverse), once per relaxation.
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
  if (R.term.on) {
    const double v = ielem[static_cast<std::size_t>(i)].volume;
    for (int c = 0; c < nv; ++c)
      b[c] = -(v * (1.5 * u_c.val(i, 0, c) - 2.0 * u_c.val(i, 1, c) + 0.5 * u_c.val(i, 2, c)) / R.term.dt + rhs.val(i, c));
    for (int t = 0; t < nt; ++t)
      b[nv + t] = -(v * (1.5 * u_ct.val(i, 0, t) - 2.0 * u_ct.val(i, 1, t) + 0.5 * u_ct.val(i, 2, t)) / R.term.dt + rhst.val(i, t));
  }
}

// One visit of own cell i in a sweep, with its blocks (inverted diagonal). NV, when not zero, is
// the number of mean-flow variables (R.nv) known at compile time. The mean-flow diagonal block is
// a multiple of the identity: its product with a vector is taken from its first entry alone (one
// value read per cell instead of a strided block).
template <int NV>
void visit(const Relax& R, Sweep s, int i, const Blocks& b) {
  const int nv = NV > 0 ? NV : R.nv, nt = R.nt;
  double rhs_[kMaxColumns] = {}, sum[kMaxColumns] = {}, du[kMaxColumns];
  if (s != Sweep::backward) right_hand_side(R, i, rhs_);
  // The faces from the table alone (a face past the cell's last is none): the element record
  // is not read in a Jacobi sweep.
  for (int l = 0; l < kMaxFaces; ++l) {
    const Across& x = g_across[static_cast<std::size_t>(i) * kMaxFaces + l];
    if (x.kind == Across::none || !takes(R, s, i, l, x)) continue;
    across_increment(R, i, x, du);
    const double* o = b.off + l * nv * nv;
    for (int r = 0; r < nv; ++r) {
      double a = 0.0;
      for (int c = 0; c < nv; ++c) a += o[r * nv + c] * du[c];
      sum[r] += a;
    }
    for (int t = 0; t < nt; ++t) sum[nv + t] += b.offt[l * nt + t] * du[nv + t];
  }
  double* row = &impdu(i, 0);
  const double d = b.diag[0];
  if (s == Sweep::backward) {
    for (int r = 0; r < nv; ++r) store(row[r], load(row[r]) - d * sum[r]);
    for (int t = 0; t < nt; ++t) store(row[nv + t], load(row[nv + t]) - b.diagt[t] * sum[nv + t]);
    return;
  }
  for (int r = 0; r < nv; ++r) store(row[r], d * (rhs_[r] - sum[r]));
  for (int t = 0; t < nt; ++t) store(row[nv + t], b.diagt[t] * (rhs_[nv + t] - sum[nv + t]));
}

// A sweep over the own cells (descending for a backward sweep split by global numbers), its
// barrier and the exchange of the increments. blocks(i) gives the inverted blocks of cell i.
template <class BlocksOf>
void sweep(int n, const Relax& R, Sweep s, const BlocksOf& blocks) {
  const int N = xmpielrank;
  const bool descending = s == Sweep::backward && R.split == Split::global;
  auto visit_all = [&](auto nv) {
#pragma omp for schedule(static)
    for (int r = 0; r < N; ++r) {
      const int i = descending ? N - 1 - r : r;
      visit<decltype(nv)::value>(R, s, i, blocks(i));
    }
  };
  if (R.nv == 5) visit_all(std::integral_constant<int, 5>{});
  else if (R.nv == 4) visit_all(std::integral_constant<int, 4>{});
  else visit_all(std::integral_constant<int, 0>{});
  // The exchange is point to point: a process without partners to send to or receive from
  // skips it (the loop's barrier ends the sweep).
  if (!iexchanges.empty() || !iexchanger.empty()) communications::exhboundhigher2(n);
}

// Entry of every relaxation: the increments and the implicit receive buffers cleared (ending
// with a barrier), the ghost states linearised.
void start(const Relax& R) {
  const int rows = impdu.extent(0), cols = impdu.extent(1);
  double* d = impdu.data();
#pragma omp for schedule(static)
  for (int i = 0; i < rows; ++i)
    for (int c = 0; c < cols; ++c) d[static_cast<std::size_t>(i) * cols + c] = 0.0;
#pragma omp single
  for (FaceValueBuffer& b : iexboundhiri) std::fill(b.values.data.begin(), b.values.data.end(), 0.0);
  ghost_jacobians(R);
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

void stored(int n, bool three_d, Split split, const implicit_fluxes::PhysicalTerm& term) {
  const Relax R = relax_model(three_d, split, term);
  start(R);
  if (three_d) implicit_fluxes::calculate_jacobian(n, term);
  else implicit_fluxes::calculate_jacobian_2d(n, term);
#pragma omp for schedule(static)
  for (int i = 0; i < xmpielrank; ++i) invert_diagonal(R, implicit_fluxes::stored_blocks(i));
  cycles(n, R, 16, [](int i) { return implicit_fluxes::stored_blocks(i); });
}

void low_memory(int n, bool three_d, const implicit_fluxes::PhysicalTerm& term) {
  const Relax R = relax_model(three_d, Split::global, term);
  start(R);
  CellBlocks cb;  // this thread's
  cycles(n, R, 4, [&](int i) {
    if (three_d) implicit_fluxes::calculate_jacobianlm(n, i, term, cb);
    else implicit_fluxes::calculate_jacobian_2dlm(n, i, term, cb);
    const Blocks b = cb.view();
    invert_diagonal(R, b);
    return b;
  });
}

// The state across face l of own cell i for the flux difference: level 0 of a cell of this
// process, the ghost row of a cell of another process, or the ghost state of a physical face.
inline void across_state(const Relax& R, int i, int l, const Across& x, double* u) {
  if (x.kind == Across::physical) {
    const int w = R.nv + R.nt;
    const double* g = &g_ghost_state[static_cast<std::size_t>(x.a - face_list.first_physical()) * w];
    for (int c = 0; c < w; ++c) u[c] = g[c];
    return;
  }
  int row = x.a;
  if (x.kind != Across::local) {
    const CellReconRecord r = ilocal_recon3[i];
    const int k = ielem[static_cast<std::size_t>(i)].face_aux[l];
    row = ghost_row(r.stencil_partner[k], r.stencil_local_index[k]);
  }
  for (int c = 0; c < R.nv; ++c) u[c] = u_c.val(row, 0, c);
  for (int t = 0; t < R.nt; ++t) u[R.nv + t] = u_ct.val(row, 0, t);
}

// The face sum of own cell i: sum over the faces the sweep takes of A/2 times the flux
// difference of the increment across the face (matrix-free LU-SGS: forward takes the faces to
// cells of this process of no larger index, backward those of no smaller index, both the faces
// to other processes; physical boundary faces backward only: in the forward sweep their ghost
// increment, of the cell's own increment, is still zero).
void face_sum_mf(const Relax& R, Sweep s, int i, double gamma, double* sum) {
  const int w = R.nv + R.nt;
  for (int c = 0; c < w; ++c) sum[c] = 0.0;
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  for (int l = 0; l < e.n_faces; ++l) {
    const Across& x = g_across[static_cast<std::size_t>(i) * kMaxFaces + l];
    if (x.kind == Across::none || (x.kind == Across::physical && s == Sweep::forward)) continue;
    if (x.kind == Across::local && ((s == Sweep::forward && x.a > i) || (s == Sweep::backward && x.a < i))) continue;
    double u[kMaxColumns], du[kMaxColumns], df[kMaxColumns];
    across_state(R, i, l, x, u);
    across_increment(R, i, x, du);
    deltafx(R.three_d ? 3 : 2, face_frames[static_cast<std::size_t>(i)][l], gamma, impoff_mf(i, l), u, du, R.nt,
            u + R.nv, du + R.nv, df);
    const double h = 0.5 * e.face_area[static_cast<std::size_t>(l)];
    for (int c = 0; c < w; ++c) sum[c] += h * df[c];
  }
}

// The diagonal of own cell i for column c.
inline double diagonal_mf(const Relax& R, int i, int c) { return c < R.nv ? impdiag_mf(i) : impdiagt(i, c - R.nv); }

void lusgs(int n, bool three_d, const implicit_fluxes::PhysicalTerm& term) {
  const Relax R = relax_model(three_d, Split::local, term);
  start(R);
  if (three_d) implicit_fluxes::calculate_jacobian_3d_mf(n, term);
  else implicit_fluxes::calculate_jacobian_2d_mf(n, term);
  const int N = xmpielrank, w = R.nv + R.nt;
  const double gamma = settings.freestream.gamma;
  // The partners' diagonal-only estimates for the faces to other processes; the own rows go
  // back to zero, which the forward sweep starts from.
  lusgs_estimates(n, term);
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
  const Relax R = relax_model(three_d, Split::global, PhysicalTerm{});  // the operator alone, no right-hand side
  ghost_jacobians(R);
  communications::exhboundhigher2(n);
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
      across_increment(R, i, x, du);
      for (int r = 0; r < R.nv; ++r)
        for (int c = 0; c < R.nv; ++c) out(i, r) += b.off[(l * R.nv + r) * R.nv + c] * du[c];
      for (int t = 0; t < R.nt; ++t) out(i, R.nv + t) += b.offt[l * R.nt + t] * du[R.nv + t];
    }
    for (int r = 0; r < R.nv; ++r)
      for (int c = 0; c < R.nv; ++c) out(i, r) += b.diag[r * R.nv + c] * impdu(i, c);
    for (int t = 0; t < R.nt; ++t) out(i, R.nv + t) += b.diagt[t] * impdu(i, R.nv + t);
  }
}

void lusgs_estimates(int n, const implicit_fluxes::PhysicalTerm& term) {
  const Relax R = relax_model(settings.cases.dimensiona == 3, Split::local, term);
  const int w = R.nv + R.nt;
#pragma omp for schedule(static)
  for (int i = 0; i < xmpielrank; ++i) {
    double b[kMaxColumns];
    right_hand_side(R, i, b);
    for (int c = 0; c < w; ++c) impdu(i, c) = b[c] / diagonal_mf(R, i, c);
  }
  communications::exhboundhigher2(n);
}

void prepare_sweeps() {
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

void relaxation_lumfree(int n, const PhysicalTerm& term) { lusgs(n, settings.cases.dimensiona == 3, term); }
void relaxation(int n, const PhysicalTerm& term) { stored(n, true, Split::global, term); }
void relaxation2d(int n, const PhysicalTerm& term) { stored(n, false, Split::local, term); }
void relaxation_lm(int n, const PhysicalTerm& term) { low_memory(n, true, term); }
void relaxation_lm2d(int n, const PhysicalTerm& term) { low_memory(n, false, term); }

}  // namespace implicit_time
