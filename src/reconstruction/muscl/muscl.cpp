// The MUSCL reconstruction: the general kernel over the work tables of the thread, the one-pass
// kernel of linear 3-D cells, and the passes over the cells (each cell checked as soon as it is
// reconstructed where the run's troubled-cell check allows it).
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "driver/face_storage.hpp"
#include "driver/fma_clones.hpp"
#include "driver/prestore_storage.hpp"
#include "reconstruction/gradients/gradients_inline.hpp"
#include "reconstruction/facepoints/face_values.hpp"
#include "reconstruction/muscl/limiters.hpp"
#include "parallel/halo.hpp"
#include "reconstruction/muscl/muscl.hpp"
#include "reconstruction/facepoints/troubled.hpp"

namespace recon {

using namespace declaration;

namespace {

// The three linear basis values at point x: its coordinates (monomials) or 2x - 1 (Legendre),
// less their means m over the cell.
inline void linear_basis(const double* x, bool legendre, const double* m, double* b) {
  for (int k = 0; k < 3; ++k) b[k] = (legendre ? 2.0 * x[k] - 1.0 : x[k]) - m[k];
}

// Limited values of one variable set of cell i: bounds, unlimited values at the rows of
// ressolution (deviations), cell limiter, face values. Returns the limiter of variable 0.
// NV > 0: nvar is NV.
template <int NV = 0>
double limit_cell(const ReconModel& md, int n, const ReconInputs& in, int i, bool turb, int nvar_in, int npts,
                  const CellPoints& pts, const Conversions* conv, ThreadWorkspace& ws) {
  const int nvar = NV > 0 ? NV : nvar_in;
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  const bool primitive = conv != nullptr;
  auto to_prim = [conv](double* v) { conv->to_prim(v); };
  using ToPrim = decltype(to_prim);
  const int rows = bounds_table<NV, ToPrim>(md, n, in, i, turb, nvar, primitive ? &to_prim : nullptr, ws);
  // The cell's own base state (row 0 holds it unless the bounds run over the stencil, whose
  // member 0 is the cell itself).
  std::array<double, kMaxVariables + kMaxTurbulence> u0;  // entries 0 .. nvar - 1 in use
  const double* avg = turb ? &u_ct.val(i, 0, 0) : &u_c.val(i, 0, 0);
  std::copy(avg, avg + nvar, u0.begin());
  if (primitive) conv->to_prim(u0.data());
  double* umin = ws.utmin.data();
  double* umax = ws.utmax.data();
  limiter_bounds(ws.utemp.data(), rows, nvar, ws.utemp_cols, umin, umax);
  // Unlimited values at the points.
  const int ld = ws.utemp_cols;
  for (int r = 0; r < npts; ++r) {
    const double* dev = ws.ressolution.data() + static_cast<std::size_t>(r) * ld;
    double* u = ws.usol.data() + static_cast<std::size_t>(r) * ld;
    for (int v = 0; v < nvar; ++v) u[v] = u0[v] + dev[v];
  }
  double* phi = ws.weno.data();
  cell_limiters(md.limiter, nvar, npts, u0.data(), umin, umax, e.char_length, ws.usol.data(), ld, phi);
  // Limited face values: base + phi times the unlimited increment.
  FacePointArray& out = turb ? face_values_turb : face_values;
  auto to_cons = [conv](double* v) { conv->to_cons(v); };
  auto point = [&](int r, double* face) {
    extrapolate_bound_muscl(face, u0.data(), phi, ws.ressolution.data() + static_cast<std::size_t>(r) * ld, nvar, primitive,
                            to_cons);
  };
  const int slots = face_layout.points[static_cast<std::size_t>(i)];
  int r = 0;
  for (int f = 0; f < e.n_faces; ++f)
    store_face(out.at(i, f, 0), out.width(), slots, pts.count[f], nvar, md.reduced, pts.weight[f], r, point);
  return phi[0];
}

// One cell of the MUSCL reconstruction.
void muscl_cell(const ReconModel& md, int n, const ReconInputs& in, int i, ThreadWorkspace& ws) {
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  CellPolynomial p;
  in.gradients(n, i, p);
  const int nvar = md.nvar;
  const CellPoints pts = cell_points(md, in, i, ws);
  const int rows = face_basis(md, in, i, pts, ws);
  const Conversions* conv = md.primitive ? &md.conv : nullptr;
  double phi0;
  if (nvar == 5) {  // 3-D single gas: fixed-length loops
    evaluate(p.coeff, e.dof, nvar, rows, ws);
    phi0 = limit_cell<5>(md, n, in, i, false, nvar, rows, pts, conv, ws);
  } else {
    evaluate(p.coeff, e.dof, nvar, rows, ws);
    phi0 = limit_cell(md, n, in, i, false, nvar, rows, pts, conv, ws);
  }
  if (md.dims == 2) step.vortex_q[static_cast<std::size_t>(i)] = phi0;
  if (md.coupled_turb && p.coeff_turb) {
    evaluate(p.coeff_turb, e.dof, md.nturb, rows, ws);
    limit_cell(md, n, in, i, true, md.nturb, rows, pts, nullptr, ws);
  } else {
    turbulence_averages(md, i);
  }
  solutiontriav2(md, n, i, in, p, pts, ws);
}

}  // namespace

namespace {

// The one-pass MUSCL of linear polynomials of the 3-D single-gas mean flow in conserved
// variables, limited over the face neighbours: when a run qualifies (on), every cell of order 1
// is reconstructed by muscl_cell_linear with the same arithmetic as muscl_cell, in one pass over
// its face points without the work tables.
struct LinearMuscl {
  bool on = false;
  int code = 1;         // limiter
  bool legendre = false;
  int quad_points = 0, triangle_points = 0;
  bool least_squares = false;  // coefficients formed from the tables (Euler runs)
  bool viscous = false;        // face-point gradients follow (Navier-Stokes runs)
};

LinearMuscl linear_muscl(const ReconModel& md, const ReconInputs& in) {
  const auto& cs = settings.cases;
  LinearMuscl m;
  const int code = md.limiter;
  const int poly = settings.spatial.poly;
  m.on = tables_of(in) != nullptr && md.dims == 3 && md.nvar == 5 && !md.conv.gas.two_species &&
         md.nturb == 0 && (md.itestcase == 3 || md.itestcase == 4) && settings.weno.wenwrt != 3 &&
         code != 3 && (poly == basis::monomial || poly == basis::legendre) && md.stored_points &&
         face_values.allocated() && face_values.width() >= 5 && face_points.width() >= 3;
  m.code = code;
  m.legendre = poly == basis::legendre;
  m.least_squares = in.least_squares && cs.itestcase == 3;
  m.viscous = cs.itestcase == 4;
  m.quad_points = qp_quad_n;
  m.triangle_points = qp_triangle_n;
  return m;
}

// One cell of the linear MUSCL (fast.on): returns false, having done nothing, for a cell it does
// not cover. With check, the troubled-cell check follows on the values before they are stored.
// Reads the tables, not the cell's records (but its characteristic length, for limiters other
// than Barth and Jespersen's).
ORMELA_FMA_CLONES bool muscl_cell_linear(const ReconModel& md, int n, const ReconInputs& in, int i, const LinearMuscl& fast,
                                         const TroubleCheck* check, ThreadWorkspace& ws) {
  using T = EvaluationTables;
  constexpr int V = 5;
  const std::size_t c = static_cast<std::size_t>(i);
  const EvaluationTables& t = *in.tables;
  const T::Cell& tc = t.cell[c];
  if (!(tc.flags & T::kLinear)) return false;
  // The unlimited coefficients: formed here from the central stencil when the service is the
  // run's least squares, else the service's.
  CellPolynomial p;
  double coeff[3 * V];
  if (fast.least_squares && (tc.flags & T::kLeastSquares)) {
    const MemberLocation* mem = t.members.data() + c * static_cast<std::size_t>(t.member_stride);
    const double* c0 = values_at(mem[0], false);
    gradients::detail::small_product<3, V>(
        t.member_count[c] - 1, [mem](int k) { return values_at(mem[k], false); }, c0, V,
        prestored.stencil_pinv(i, 0), 3, coeff, true);
    p.coeff = coeff;
  } else {
    in.gradients(n, i, p);
  }
  const double* cf = p.coeff;
  // Bounds over the cell and its face neighbours.
  const double* u0 = &u_c.val(i, 0, 0);
  double umin[V], umax[V];
  for (int v = 0; v < V; ++v) {
    umin[v] = std::min(std::numeric_limits<double>::infinity(), u0[v]);
    umax[v] = std::max(-std::numeric_limits<double>::infinity(), u0[v]);
  }
  const MemberLocation* nb = t.neighbours.data() + c * kMaxFaces;
  for (int k = 0; k < t.bounds[c]; ++k) {
    const double* w = values_at(nb[k], false);
    for (int v = 0; v < V; ++v) {
      umin[v] = std::min(umin[v], w[v]);
      umax[v] = std::max(umax[v], w[v]);
    }
  }
  // Unlimited increments at the points and the cell limiters.
  const double* m = t.means.data() + c * 3;
  const int faces = tc.faces;
  const int XW = face_points.width();
  const double h = fast.code == 1 ? 0.0 : ielem[c].char_length;  // limiters other than code 1
  double dev[kLinearPoints][V];
  double phi[V];
  for (int v = 0; v < V; ++v) phi[v] = kTolbig;
  int row = 0;
  for (int f = 0; f < faces; ++f) {
    const double* x = face_points.row(face_layout.row(i, f, 0));
    for (int q = 0; q < tc.points[f]; ++q, ++row, x += XW) {
      double b[3];
      linear_basis(x, fast.legendre, m, b);
      double* d = dev[row];
      for (int v = 0; v < V; ++v) {
        double s = 0.0;
        for (int k = 0; k < 3; ++k) s = std::fma(b[k], cf[k * V + v], s);
        d[v] = s;
      }
      if (fast.code == 1) {
        for (int v = 0; v < V; ++v) phi[v] = std::min(phi[v], barth_jespersen(u0[v], u0[v] + d[v], umin[v], umax[v]));
      } else {
        for (int v = 0; v < V; ++v)
          phi[v] = std::min(phi[v], slope_limiters(fast.code, u0[v], u0[v] + d[v], umin[v], umax[v], h));
      }
    }
  }
  // The limited values, then (with check) the troubled-cell test on them.
  for (int k = 0; k < row; ++k)
    for (int v = 0; v < V; ++v) dev[k][v] = 0.0 + (u0[v] + phi[v] * dev[k][v]);
  bool mark = false;
  if (check != nullptr) {
    auto to_prim = [check](double* s) { check->conv.to_prim(s); };
    std::array<double, kMaxVariables> cell_prim;
    std::copy(u0, u0 + V, cell_prim.begin());
    check->conv.to_prim(cell_prim.data());
    mark = (tc.flags & T::kFirstOrder) != 0;
    for (int k = 0; k < row && !mark; ++k) mark = point_troubled(check->crit, dev[k], V, cell_prim.data(), to_prim);
  }
  row = 0;
  const int W = face_values.width();
  for (int f = 0; f < faces; ++f) {
    double* out = face_values.row(face_layout.row(i, f, 0));
    if (mark) {
      const int P = face_layout.points[c];
      for (int q = 0; q < P; ++q, out += W) std::copy(u0, u0 + V, out);
      continue;
    }
    for (int q = 0; q < tc.points[f]; ++q, ++row, out += W) std::copy(dev[row], dev[row] + V, out);
  }
  if (fast.viscous) solutiontriav2(md, n, i, in, p, ws);
  return true;
}

// The MUSCL pass over one list of cells (every cell with full_stencil 0; with cascade only those
// whose candidate is troubled): a static work-sharing loop, ended by its barrier. With check,
// every cell of the list is checked as soon as its face values are final, those MUSCL leaves
// alone too unless check_skipped is false (the WENO pass checks its own).
void muscl_list(const ReconModel& md, int n, const ReconInputs& in, const LinearMuscl& fast, const std::vector<int>& list,
                bool cascade, const TroubleCheck* check, bool check_skipped) {
  const EvaluationTables* t = tables_of(in);
  const int count = static_cast<int>(list.size());
#pragma omp for schedule(static)
  for (int a = 0; a < count; ++a) {
    const int i = list[static_cast<std::size_t>(a)];
    const std::size_t c = static_cast<std::size_t>(i);
    const bool own = t ? (t->cell[c].flags & EvaluationTables::kOwnStencil) != 0 : ielem[c].full_stencil != 0;
    if (own || (cascade && step.troubled[c] != 1)) {
      if (check && check_skipped) check_cell(*check, i);
      continue;
    }
    ThreadWorkspace& ws = workspace();
    if (!(fast.on && muscl_cell_linear(md, n, in, i, fast, check, ws))) {
      muscl_cell(md, n, in, i, ws);
      if (check) check_cell(*check, i);
    }
  }
}

// The MUSCL passes over the interior, then the boundary cells. between: called by every thread
// between the two lists.
void muscl_pass(const ReconModel& md, int n, const ReconInputs& in, bool cascade, const TroubleCheck* check,
                void (*between)() = nullptr, bool check_skipped = true) {
  const LinearMuscl fast = linear_muscl(md, in);
  for (const std::vector<int>* list : {&el_int, &el_bnd}) {
    muscl_list(md, n, in, fast, *list, cascade, check, check_skipped);
    if (between && list == &el_int) between();
#pragma omp barrier
  }
}

}  // namespace

void muscl(int n, const ReconInputs& in, bool cascade) { muscl_pass(recon_model(), n, in, cascade, nullptr); }

void muscl_own_checked(int n, const ReconInputs& in, const TroubleCheck& check) {
  muscl_pass(recon_model(), n, in, false, &check, nullptr, false);
}

void muscl_own_checked(int n, const ReconInputs& in, const TroubleCheck& check, const std::vector<int>& list) {
  const ReconModel md = recon_model();
  muscl_list(md, n, in, linear_muscl(md, in), list, false, &check, false);
#pragma omp barrier
}

void muscl_checked(int n, const ReconInputs& in, void (*between)()) {
  const ReconModel md = recon_model();
  if (!checks_in_passes(md, in)) {
    if (between) between();
    muscl_pass(md, n, in, false, nullptr);
    checksol(n);
    return;
  }
  const TroubleCheck check = trouble_check(md);
  muscl_pass(md, n, in, false, &check, between);
}

}  // namespace recon
