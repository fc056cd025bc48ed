#include "reconstruction/muscl/reconstruct.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "driver/face_storage.hpp"
#include "driver/fma_clones.hpp"
#include "driver/fatal.hpp"
#include "driver/prestore_storage.hpp"
#include "driver/recon_record.hpp"
#include "parallel/communications.hpp"
#include "parallel/halo.hpp"
#include "physics/boundary.hpp"
#include "physics/gas.hpp"
#include "reconstruction/basis/basis.hpp"
#include "reconstruction/basis/derivatives.hpp"
#include "reconstruction/gradients/gradients_inline.hpp"
#include "reconstruction/muscl/face_values.hpp"
#include "reconstruction/muscl/limiters.hpp"
#include "reconstruction/muscl/mood.hpp"
#include "reconstruction/muscl/troubled.hpp"

namespace recon {

using namespace declaration;

namespace {

// The 2-D limiter 9 bounds the mean flow over this many leading members of the central stencil.
constexpr int kCode9Members = 13;

int run_dims() { return settings.cases.dimensiona == 2 ? 2 : 3; }

int n_turb() {
  const auto& cs = settings.cases;
  return std::max(cs.turbulenceequations + cs.passivescalar, 0);
}

// The turbulence and passive-scalar face values of cell i when they are not reconstructed: the
// cell averages at every point.
void turbulence_averages(int i) {
  const int T = n_turb();
  if (T == 0 || !face_values_turb.allocated()) return;
  const double* avg = &u_ct.val(i, 0, 0);
  for (int f = 0; f < ielem[static_cast<std::size_t>(i)].n_faces; ++f)
    for (int q = 0; q < face_layout.points[static_cast<std::size_t>(i)]; ++q)
      std::copy(avg, avg + T, face_values_turb.at(i, f, q));
}

// The level-0 values held at loc (mean flow, or with turb the turbulence variables: halo rows
// hold them after the nof_variables mean-flow values).
const double* values_at(const MemberLocation& loc, bool turb) {
  if (loc.partner < 0) return turb ? &u_ct.val(loc.row, 0, 0) : &u_c.val(loc.row, 0, 0);
  const double* row = iexsolhir[static_cast<std::size_t>(loc.partner)].sol.row(loc.row);
  return turb ? row + settings.cases.nof_variables : row;
}

// Level-0 values of member k of cell i's central stencil.
const double* member_values(const ReconInputs& in, int i, int k, bool turb) {
  return values_at(stencil_member(in, i, k), turb);
}

// Where the neighbour across face f of own cell i is held (row -1 for a face on a physical
// boundary or without a neighbour). A neighbour on another process is found through its
// position in the central stencil (its stencil-halo row holds the stage's values).
MemberLocation neighbour_location(int n, const ReconInputs& in, int i, int f) {
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  MemberLocation loc;
  if (flow_operations::face_traits(e, f).physical) return loc;
  if (e.neigh_rank[f] == n || e.neigh_rank[f] < 0) {
    loc.row = e.neigh_local[f];
  } else if (e.face_aux[f] >= 0 && in.records != nullptr && i < in.records->cells()) {
    loc = stencil_member(in, i, e.face_aux[f]);
  }
  return loc;
}

// The values (level `level`; a halo row holds the stage's values) of the neighbour across face
// f of own cell i: null when there is none.
const double* neighbour_values(int n, const ReconInputs& in, int i, int f, bool turb, int level) {
  const MemberLocation loc = neighbour_location(n, in, i, f);
  if (loc.row < 0) return nullptr;
  if (loc.partner < 0) return turb ? &u_ct.val(loc.row, level, 0) : &u_c.val(loc.row, level, 0);
  return values_at(loc, turb);
}

// The three linear basis values at point x: its coordinates (monomials) or 2x - 1 (Legendre),
// less their means m over the cell.
inline void linear_basis(const double* x, bool legendre, const double* m, double* b) {
  for (int k = 0; k < 3; ++k) b[k] = (legendre ? 2.0 * x[k] - 1.0 : x[k]) - m[k];
}

// The tables of the evaluation when they describe the current cells, else null.
const EvaluationTables* tables_of(const ReconInputs& in) {
  const EvaluationTables* t = in.tables.get();
  return t != nullptr && t->cells == static_cast<int>(ielem.size()) ? t : nullptr;
}

// Copies nvar values into row r of the bounds table, converted to primitive variables when
// to_prim is set. NV > 0: nvar is NV (a fixed-length copy).
template <int NV, class Conv>
void put_row(ThreadWorkspace& ws, int r, const double* src, int nvar, Conv* to_prim) {
  double* row = ws.utemp.data() + static_cast<std::size_t>(r) * ws.utemp_cols;
  if constexpr (NV > 0)
    for (int v = 0; v < NV; ++v) row[v] = src[v];
  else
    std::copy(src, src + nvar, row);
  if (to_prim) (*to_prim)(row);
}

// The bounds table of cell i: row 0 its own values, then its face neighbours (limiter 3: the
// central stencil; 2-D limiter 9 on the mean flow: the first 13 members of it). Returns the
// number of rows.
template <int NV, class Conv>
int bounds_table(int n, const ReconInputs& in, int i, bool turb, int nvar, Conv* to_prim,
                 ThreadWorkspace& ws) {
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  const int code = settings.spatial.limiter;
  const bool stencil = in.records != nullptr && (code == 3 || (code == 9 && !turb && run_dims() == 2));
  if (stencil) {
    int m = std::min(e.stencil_size, (*in.records)[i].stencil_size);
    if (code == 9) m = std::min(m, kCode9Members);
    for (int k = 0; k < m; ++k) put_row<NV>(ws, k, member_values(in, i, k, turb), nvar, to_prim);
    return std::max(m, 1);
  }
  put_row<NV>(ws, 0, turb ? &u_ct.val(i, 0, 0) : &u_c.val(i, 0, 0), nvar, to_prim);
  int rows = 1;
  if (const EvaluationTables* t = tables_of(in)) {
    const MemberLocation* nb = t->neighbours.data() + static_cast<std::size_t>(i) * kMaxFaces;
    for (int k = 0; k < t->bounds[static_cast<std::size_t>(i)]; ++k) put_row<NV>(ws, rows++, values_at(nb[k], turb), nvar, to_prim);
    return rows;
  }
  for (int f = 0; f < e.n_faces; ++f)
    if (const double* v = neighbour_values(n, in, i, f, turb, 0)) put_row<NV>(ws, rows++, v, nvar, to_prim);
  return rows;
}

// The zero-mean basis of own cell i, evaluated at points of its frame by at(): out[k] for the
// dof basis functions. Functions 0 .. dims - 1 are linear, one coordinate each (monomials x, or
// Legendre 2 x - 1, less their means m over the cell): order 1 of the three 3-D functions takes
// their closed form.
struct CellBasis {
  const double* integrals = nullptr;
  double vol = 1.0;
  int dims = 3, order = 1, dof = 0, poly = basis::monomial;
  bool linear = false;
  double m[3] = {0.0, 0.0, 0.0};

  void at(const double* x, double* out) const {
    if (linear) return first_functions(x, out);
    const std::span<double> o(out, static_cast<std::size_t>(dof));
    if (dims == 3) basis::basis_rec(o, x[0], x[1], x[2], order, poly, integrals, vol, dof);
    else basis::basis_rec2d(o, x[0], x[1], order, integrals, vol, dof);
  }
  // The linear functions alone (out[0 .. dims - 1]).
  void first_functions(const double* x, double* out) const {
    const bool legendre = poly == basis::legendre;
    for (int k = 0; k < dims; ++k) out[k] = (legendre ? 2.0 * x[k] - 1.0 : x[k]) - m[k];
  }
  // The offset of point x from the cell's centroid, in the frame.
  void offset(const double* x, double* out) const {
    first_functions(x, out);
    if (dims == 3 && poly == basis::legendre)
      for (int k = 0; k < 3; ++k) out[k] *= 0.5;
  }
};

CellBasis cell_basis(int i, const ReconInputs& in) {
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  static const double kZeros[basis::kMaxBasis3] = {};
  CellBasis b;
  b.dims = run_dims();
  b.order = e.order;
  b.dof = e.dof;
  b.poly = b.dims == 3 ? settings.spatial.poly : basis::monomial;
  b.integrals = integ_basis.cells() > i && integ_basis.dof() >= b.dof ? integ_basis[i].values : kZeros;
  const EvaluationTables* t = tables_of(in);
  b.vol = t ? t->volume[static_cast<std::size_t>(i)] : frame_volume(cell_frame(in, i), e, b.dims);
  b.linear = b.dims == 3 && e.order == 1 && b.dof == 3 && (b.poly == basis::monomial || b.poly == basis::legendre);
  const double r = 1.0 / b.vol;
  for (int k = 0; k < std::min(b.dims, b.dof); ++k) b.m[k] = b.integrals[k] * r;
  return b;
}

// The inverse of a frame's map xi = a (x - origin) (its leading dims x dims block): physical
// offsets from offsets in the frame.
transform::Mat3 frame_inverse(const transform::Mat3& a, int dims) {
  transform::Mat3 r{};
  if (dims == 2) {
    const double det = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    r[0][0] = a[1][1] / det, r[0][1] = -a[0][1] / det;
    r[1][0] = -a[1][0] / det, r[1][1] = a[0][0] / det;
    return r;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      r[j][i] = a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1];  // cofactor of (i, j), transposed
    }
  const double det = a[0][0] * r[0][0] + a[0][1] * r[1][0] + a[0][2] * r[2][0];
  for (auto& row : r)
    for (double& v : row) v /= det;
  return r;
}

// Zero-mean basis values of cell i at every point of every face into ws.consmatrix (one row of
// dof values per point, face after face); returns the number of rows.
int face_basis(int i, const ReconInputs& in, ThreadWorkspace& ws) {
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  const CellBasis b = cell_basis(i, in);
  int row = 0;
  for (int f = 0; f < e.n_faces; ++f) {
    const int np = face_point_count(e, f);
    for (int q = 0; q < np; ++q, ++row) b.at(face_points.at(i, f, q), ws.consmatrix.data() + static_cast<std::size_t>(row) * idegfree);
  }
  return row;
}

// ws.ressolution (rows x nvar) := consmatrix (rows x dof) times coefficients (dof x nvar).
// NV > 0: nvar is NV.
template <int NV = 0>
ORMELA_FMA_CLONES void evaluate(const double* coeff, int dof, int nvar_in, int rows, ThreadWorkspace& ws) {
  const int nvar = NV > 0 ? NV : nvar_in;
  for (int r = 0; r < rows; ++r) {
    const double* b = ws.consmatrix.data() + static_cast<std::size_t>(r) * idegfree;
    double* out = ws.ressolution.data() + static_cast<std::size_t>(r) * ws.utemp_cols;
    for (int v = 0; v < nvar; ++v) out[v] = 0.0;
    for (int k = 0; k < dof; ++k) {
      const double bk = b[k];
      const double* c = coeff + static_cast<std::size_t>(k) * nvar;
      for (int v = 0; v < nvar; ++v) out[v] = std::fma(bk, c[v], out[v]);
    }
  }
}

struct Conversions {
  flow_operations::GasModel gas;
  int dims = 3;
  void to_prim(double* v) const {
    if (dims == 2) flow_operations::cons2prim2d(v, gas);
    else flow_operations::cons2prim(v, gas);
  }
  void to_cons(double* v) const {
    if (dims == 2) flow_operations::prim2cons2d(v, gas);
    else flow_operations::prim2cons(v, gas);
  }
};

// Limited values of one variable set of cell i: bounds, unlimited values at the rows of
// ressolution (deviations), cell limiter, face values. Returns the limiter of variable 0.
// NV > 0: nvar is NV.
template <int NV = 0>
double limit_cell(int n, const ReconInputs& in, int i, bool turb, int nvar_in, int npts,
                  const Conversions* conv, ThreadWorkspace& ws) {
  const int nvar = NV > 0 ? NV : nvar_in;
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  const bool primitive = conv != nullptr;
  auto to_prim = [conv](double* v) { conv->to_prim(v); };
  using ToPrim = decltype(to_prim);
  const int rows = bounds_table<NV, ToPrim>(n, in, i, turb, nvar, primitive ? &to_prim : nullptr, ws);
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
  cell_limiters(settings.spatial.limiter, nvar, npts, u0.data(), umin, umax, e.char_length, ws.usol.data(), ld, phi);
  // Limited face values: base + phi times the unlimited increment.
  FacePointArray& out = turb ? face_values_turb : face_values;
  auto to_cons = [conv](double* v) { conv->to_cons(v); };
  int r = 0;
  for (int f = 0; f < e.n_faces; ++f) {
    const int np = face_point_count(e, f);
    for (int q = 0; q < np; ++q, ++r) {
      double* face = out.at(i, f, q);
      for (int v = 0; v < nvar; ++v) face[v] = 0.0;
      const double* dev = ws.ressolution.data() + static_cast<std::size_t>(r) * ld;
      extrapolate_bound_muscl(face, u0.data(), phi, dev, nvar, primitive, to_cons);
    }
  }
  return phi[0];
}

// Whether the turbulence variables are reconstructed with the mean flow.
bool coupled_turbulence() {
  const auto& cs = settings.cases;
  return cs.icoupleturb == 1 && (cs.turbulence == 1 || cs.passivescalar >= 1) && n_turb() > 0 &&
         face_values_turb.allocated();
}

// One cell of the MUSCL reconstruction.
void muscl_cell(int n, const ReconInputs& in, int i, const Conversions& conv, ThreadWorkspace& ws) {
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  CellPolynomial p;
  in.gradients(n, i, p);
  const int nvar = settings.cases.nof_variables;
  const int rows = face_basis(i, in, ws);
  const bool primitive = settings.weno.wenwrt == 3 && settings.cases.itestcase >= 3;
  double phi0;
  if (nvar == 5) {  // 3-D single gas: fixed-length loops
    evaluate<5>(p.coeff, e.dof, nvar, rows, ws);
    phi0 = limit_cell<5>(n, in, i, false, nvar, rows, primitive ? &conv : nullptr, ws);
  } else {
    evaluate(p.coeff, e.dof, nvar, rows, ws);
    phi0 = limit_cell(n, in, i, false, nvar, rows, primitive ? &conv : nullptr, ws);
  }
  if (run_dims() == 2) step.vortex_q[static_cast<std::size_t>(i)] = phi0;
  if (coupled_turbulence() && p.coeff_turb) {
    const int T = n_turb();
    evaluate(p.coeff_turb, e.dof, T, rows, ws);
    limit_cell(n, in, i, true, T, rows, nullptr, ws);
  } else {
    turbulence_averages(i);
  }
  solutiontriav2(n, i, in, p, ws);
}

// What the troubled-cell check of a run reads, made once per pass.
struct TroubleCheck {
  TroubledCriteria crit;
  Conversions conv;
  int nvar = 5;
  int dims = 3;
  bool turb = false;  // the first turbulence variable has its own test
  bool ic30 = false;  // 2-D initial condition 30: cells on physical boundaries fall back
};

TroubleCheck trouble_check() {
  const auto& cs = settings.cases;
  TroubleCheck c;
  c.dims = run_dims();
  c.crit = c.dims == 2 ? troubled_criteria2d(two_species(settings)) : troubled_criteria3d(two_species(settings));
  c.conv = Conversions{flow_operations::gas_model(settings), c.dims};
  c.nvar = cs.nof_variables;
  c.turb = cs.turbulence == 1 && cs.icoupleturb == 1 && face_values_turb.allocated() && n_turb() > 0;
  c.ic30 = c.dims == 2 && cs.initcond == 30;
  return c;
}

// The troubled-cell check of own cell i: a cell whose face states jump too far from its average
// (or that is marked first order) takes the average at every point of every face.
void check_cell(const TroubleCheck& ck, int i) {
  const std::size_t c = static_cast<std::size_t>(i);
  const ElementRecord& e = ielem[c];
  const int P = face_layout.points[c];
  const int nvar = ck.nvar;
  auto to_prim = [&ck](double* v) { ck.conv.to_prim(v); };
  const double* avg = &u_c.val(i, 0, 0);
  std::array<double, kMaxVariables> cell_prim;  // entries 0 .. nvar - 1 in use
  std::copy(avg, avg + nvar, cell_prim.begin());
  ck.conv.to_prim(cell_prim.data());
  bool mark = e.hybrid_flag == 1 || (ck.ic30 && physical_boundary_cell(e, ibound));
  for (int f = 0; f < e.n_faces && !mark; ++f) {
    const int np = face_point_count(e, f);
    for (int q = 0; q < np && !mark; ++q)
      mark = point_troubled(ck.crit, face_values.at(i, f, q), nvar, cell_prim.data(), to_prim);
  }
  bool mark_t = false;
  if (ck.turb) {
    const double tc = u_ct.val(i, 0, 0);
    mark_t = e.hybrid_flag == 1;
    for (int f = 0; f < e.n_faces && !mark_t; ++f) {
      const int np = face_point_count(e, f);
      for (int q = 0; q < np && !mark_t; ++q) mark_t = turbulence_point_troubled(ck.crit, face_values_turb.at(i, f, q)[0], tc);
    }
    if (mark_t)
      for (int f = 0; f < e.n_faces; ++f)
        for (int q = 0; q < P; ++q) face_values_turb.at(i, f, q)[0] = tc;
  }
  // A turbulence fallback of a 2-D run resets the mean flow as well.
  if (mark || (mark_t && ck.dims == 2))
    for (int f = 0; f < e.n_faces; ++f)
      for (int q = 0; q < P; ++q) std::copy(avg, avg + nvar, face_values.at(i, f, q));
}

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

LinearMuscl linear_muscl(const ReconInputs& in, const Conversions& conv) {
  const auto& cs = settings.cases;
  LinearMuscl m;
  const int code = settings.spatial.limiter;
  const int poly = settings.spatial.poly;
  m.on = tables_of(in) != nullptr && conv.dims == 3 && cs.nof_variables == 5 && !conv.gas.two_species &&
         n_turb() == 0 && (cs.itestcase == 3 || cs.itestcase == 4) && settings.weno.wenwrt != 3 &&
         code != 3 && (poly == basis::monomial || poly == basis::legendre) && face_points.allocated() &&
         face_values.allocated() && face_values.width() >= 5 && face_points.width() >= 3;
  m.code = code;
  m.legendre = poly == basis::legendre;
  m.least_squares = in.least_squares && cs.itestcase == 3;
  m.viscous = cs.itestcase == 4;
  m.quad_points = qp_quad_n;
  m.triangle_points = qp_triangle_n;
  return m;
}

// Cells of up to this many face points take the one-pass kernel.
constexpr int kLinearPoints = 96;

// One cell of the linear MUSCL (fast.on): returns false, having done nothing, for a cell it does
// not cover. With check, the troubled-cell check follows on the values before they are stored.
// Reads the tables, not the cell's records (but its characteristic length, for limiters other
// than Barth and Jespersen's).
ORMELA_FMA_CLONES bool muscl_cell_linear(int n, const ReconInputs& in, int i, const LinearMuscl& fast,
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
  if (fast.viscous) solutiontriav2(n, i, in, p, ws);
  return true;
}

// The MUSCL passes over the interior, then the boundary cells (every cell with full_stencil 0;
// with cascade only those whose candidate is troubled). With check, every cell of the lists is
// checked as soon as its face values are final, those MUSCL leaves alone too.
void muscl_pass(int n, const ReconInputs& in, bool cascade, const TroubleCheck* check) {
  const Conversions conv{flow_operations::gas_model(settings), run_dims()};
  const LinearMuscl fast = linear_muscl(in, conv);
  const EvaluationTables* t = tables_of(in);
  for (const std::vector<int>* list : {&el_int, &el_bnd}) {
    const int count = static_cast<int>(list->size());
#pragma omp for schedule(static)
    for (int a = 0; a < count; ++a) {
      const int i = (*list)[static_cast<std::size_t>(a)];
      const std::size_t c = static_cast<std::size_t>(i);
      const bool own = t ? (t->cell[c].flags & EvaluationTables::kOwnStencil) != 0 : ielem[c].full_stencil != 0;
      if (own || (cascade && step.troubled[c] != 1)) {
        if (check) check_cell(*check, i);
        continue;
      }
      ThreadWorkspace& ws = workspace();
      if (!(fast.on && muscl_cell_linear(n, in, i, fast, check, ws))) {
        muscl_cell(n, in, i, conv, ws);
        if (check) check_cell(*check, i);
      }
    }
#pragma omp barrier
  }
}

}  // namespace

int face_point_count(const ElementRecord& e, int f) { return communications::face_points(e, f); }

double frame_volume(const CellFrame& frame, const ElementRecord& e, int dims) {
  const transform::Mat3& a = frame.inv_jacobian;
  const double det = dims == 2 ? a[0][0] * a[1][1] - a[0][1] * a[1][0]
                               : a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  return std::abs(det) * e.volume;
}

CellFrame cell_frame(const ReconInputs& in, int i) {
  CellFrame f;
  if (in.records == nullptr || i >= in.records->cells()) {
    for (int a = 0; a < 3; ++a) f.inv_jacobian[a][a] = 1.0;
    return f;
  }
  const CellReconRecord r = (*in.records)[i];
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) f.inv_jacobian[a][b] = r.inv_jacobian[a * 3 + b];
    f.origin[a] = r.ref_origin[a];
  }
  return f;
}

MemberLocation stencil_member(const ReconInputs& in, int i, int k) {
  if (in.records == nullptr) return {};
  const CellReconRecord r = (*in.records)[i];
  if (k < 0 || k >= r.stencil_size || r.stencil_local_index == nullptr) return {};
  return {r.stencil_partner != nullptr ? r.stencil_partner[k] : -1, r.stencil_local_index[k]};
}

std::vector<CellFrame> record_frames() {
  ReconInputs in;
  in.records = &ilocal_recon3;
  const int ncells = static_cast<int>(ielem.size());
  std::vector<CellFrame> frames(static_cast<std::size_t>(ncells));
  for (int i = 0; i < ncells; ++i) frames[static_cast<std::size_t>(i)] = cell_frame(in, i);
  return frames;
}

void prepare_evaluation(int n, ReconInputs& in) {
  using T = EvaluationTables;
  in.tables = nullptr;
  auto t = std::make_shared<EvaluationTables>();
  const int ncells = static_cast<int>(ielem.size());
  const int dims = run_dims();
  const bool records = in.records != nullptr;
  t->cells = ncells;
  t->cell.assign(static_cast<std::size_t>(ncells), T::Cell{});
  t->neighbours.assign(static_cast<std::size_t>(ncells) * kMaxFaces, MemberLocation{});
  t->bounds.assign(static_cast<std::size_t>(ncells), 0);
  t->volume.assign(static_cast<std::size_t>(ncells), 0.0);
  t->means.assign(static_cast<std::size_t>(ncells) * 3, 0.0);
  int stride = 0;
  for (int i = 0; records && i < std::min(ncells, in.records->cells()); ++i)
    stride = std::max(stride, (*in.records)[i].stencil_size);
  t->member_stride = stride;
  t->members.assign(static_cast<std::size_t>(ncells) * stride, MemberLocation{});
  t->member_count.assign(static_cast<std::size_t>(ncells), 0);
  static const double kZeros[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < ncells; ++i) {
    const std::size_t c = static_cast<std::size_t>(i);
    const ElementRecord& e = ielem[c];
    T::Cell& tc = t->cell[c];
    const double vol = frame_volume(cell_frame(in, i), e, dims);
    t->volume[c] = vol;
    // Shape and flags.
    tc.faces = static_cast<std::uint8_t>(std::clamp(e.n_faces, 0, kMaxFaces));
    int total = 0;
    for (int f = 0; f < tc.faces; ++f) total += tc.points[f] = static_cast<std::uint8_t>(face_point_count(e, f));
    if (dims == 3 && e.order == 1 && e.dof == 3 && total <= kLinearPoints) {
      tc.flags |= T::kLinear;
      const double* integrals = integ_basis.cells() > i && integ_basis.dof() >= 3 ? integ_basis[i].values : kZeros;
      const double r = 1.0 / vol;
      for (int k = 0; k < 3; ++k) t->means[c * 3 + static_cast<std::size_t>(k)] = integrals[k] * r;
    }
    if (e.hybrid_flag == 1) tc.flags |= T::kFirstOrder;
    if (e.full_stencil != 0) tc.flags |= T::kOwnStencil;
    // The central stencil, when every member is located.
    if (records && i < in.records->cells() && e.ggs_flag >= 0 && e.ggs_flag <= 2) {
      const CellReconRecord rec = (*in.records)[i];
      bool located = rec.n_stencils >= 1 && rec.stencil_size >= 2 && rec.stencil_local_index != nullptr;
      for (int k = 0; located && k < rec.stencil_size; ++k) {
        const MemberLocation m = stencil_member(in, i, k);
        located = m.row >= 0;
        t->members[c * stride + static_cast<std::size_t>(k)] = m;
      }
      if (located) {
        tc.flags |= T::kLeastSquares;
        t->member_count[c] = rec.stencil_size;
      }
    }
    // The face neighbours that bound the limiter, in face order.
    int k = 0;
    for (int f = 0; f < e.n_faces; ++f) {
      const MemberLocation loc = neighbour_location(n, in, i, f);
      if (loc.row >= 0) t->neighbours[c * kMaxFaces + static_cast<std::size_t>(k++)] = loc;
    }
    t->bounds[c] = static_cast<std::uint8_t>(k);
  }
  // Every own cell in exactly one of the two lists of the MUSCL passes.
  std::vector<char> seen(static_cast<std::size_t>(ncells), 0);
  bool cover = el_int.size() + el_bnd.size() == static_cast<std::size_t>(ncells);
  for (const std::vector<int>* list : {&el_int, &el_bnd})
    for (int i : *list) {
      if (i < 0 || i >= ncells || seen[static_cast<std::size_t>(i)]) cover = false;
      else seen[static_cast<std::size_t>(i)] = 1;
    }
  t->lists_cover = cover;
  in.tables = std::move(t);
}

void check_face_neighbours(int n, const ReconInputs& in) {
  long long key = -1;
  std::string message;
  const int ncells = static_cast<int>(ielem.size());
  for (int i = 0; i < ncells && key < 0; ++i) {
    const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
    for (int f = 0; f < e.n_faces; ++f) {
      const std::string cell = "cell " + std::to_string(e.global_id + 1);
      if (e.face_bound[f] >= 0) continue;
      const bool remote = e.neigh_rank[f] >= 0 && e.neigh_rank[f] != n;
      if (!remote && e.neigh_local[f] < 0) {
        key = e.global_id;
        message = cell + ": face " + std::to_string(f + 1) + " has neither a neighbour cell nor a boundary record";
        break;
      }
      if (!remote || in.records == nullptr) continue;
      const int k = e.face_aux[f];
      const CellReconRecord r = in.records != nullptr ? (*in.records)[i] : CellReconRecord{};
      const bool located = k >= 0 && k < r.stencil_size && r.stencil_local_index[k] >= 0 &&
                           r.stencil_cells[k] == e.neigh_global[f];
      if (!located) {
        key = e.global_id;
        message = cell + ": the neighbour across face " + std::to_string(f + 1) + " (cell " +
                  std::to_string(e.neigh_global[f] + 1) + ") is not in its central stencil";
        break;
      }
    }
  }
  io::collective_fatal(key, message);
}

void piecewise_constant(int n, const ReconInputs& in) {
  const int ncells = static_cast<int>(ielem.size());
  const int nvar = settings.cases.nof_variables;
  const int T = n_turb();
  const bool turb = T > 0 && face_values_turb.allocated();
  const bool viscous = settings.cases.itestcase == 4;
#pragma omp for schedule(static)
  for (int i = 0; i < ncells; ++i) {
    const std::size_t c = static_cast<std::size_t>(i);
    const int P = face_layout.points[c];
    const ElementRecord& e = ielem[c];
    for (int f = 0; f < e.n_faces; ++f)
      for (int q = 0; q < P; ++q) {
        std::copy(&u_c.val(i, 0, 0), &u_c.val(i, 0, 0) + nvar, face_values.at(i, f, q));
        if (turb) std::copy(&u_ct.val(i, 0, 0), &u_ct.val(i, 0, 0) + T, face_values_turb.at(i, f, q));
      }
    // A first-order viscous run forms the gradients its viscous fluxes need.
    if (viscous) {
      CellPolynomial p;
      in.gradients(n, i, p);
      solutiontriav2(n, i, in, p, workspace());
    }
  }
#pragma omp barrier
}

void linear_scheme(int n, const ReconInputs& in) {
  const int ncells = static_cast<int>(ielem.size());
  const int nvar = settings.cases.nof_variables;
  const int T = n_turb();
  const bool turb = coupled_turbulence();
#pragma omp for schedule(static)
  for (int i = 0; i < ncells; ++i) {
    ThreadWorkspace& ws = workspace();
    const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
    CellPolynomial p;
    in.gradients(n, i, p);
    const int rows = face_basis(i, in, ws);
    const int ld = ws.utemp_cols;
    for (int pass = 0; pass < (turb && p.coeff_turb ? 2 : 1); ++pass) {
      const bool tp = pass == 1;
      const int nv = tp ? T : nvar;
      evaluate(tp ? p.coeff_turb : p.coeff, e.dof, nv, rows, ws);
      const double* base = tp ? &u_ct.val(i, 0, 0) : &u_c.val(i, 0, 0);
      FacePointArray& out = tp ? face_values_turb : face_values;
      int r = 0;
      for (int f = 0; f < e.n_faces; ++f) {
        const int np = face_point_count(e, f);
        for (int q = 0; q < face_layout.points[static_cast<std::size_t>(i)]; ++q) {
          double* face = out.at(i, f, q);
          std::fill(face, face + nv, 0.0);
          if (q < np) extrapolate_bound_linear(face, base, ws.ressolution.data() + static_cast<std::size_t>(r++) * ld, nv, 3);
        }
      }
    }
    if (!(turb && p.coeff_turb)) turbulence_averages(i);
    solutiontriav2(n, i, in, p, ws);
  }
#pragma omp barrier
}

void muscl(int n, const ReconInputs& in, bool cascade) { muscl_pass(n, in, cascade, nullptr); }

void checksol(int n) {
  if (settings.cases.itestcase < 3) return;
  const TroubleCheck check = trouble_check();
  const int ncells = static_cast<int>(ielem.size());
  (void)n;
#pragma omp for schedule(static)
  for (int i = 0; i < ncells; ++i) check_cell(check, i);
#pragma omp barrier
}

void muscl_checked(int n, const ReconInputs& in) {
  const EvaluationTables* t = tables_of(in);
  if (t == nullptr || !t->lists_cover || settings.cases.itestcase < 3) {
    muscl(n, in);
    checksol(n);
    return;
  }
  const TroubleCheck check = trouble_check();
  muscl_pass(n, in, false, &check);
}

ORMELA_FMA_CLONES void solutiontriav2(int /*n*/, int i, const ReconInputs& in, const CellPolynomial& p, ThreadWorkspace& ws) {
  const auto& cs = settings.cases;
  if (cs.itestcase != 4 || !face_gradients.allocated()) return;
  const std::size_t c = static_cast<std::size_t>(i);
  const ElementRecord& e = ielem[c];
  const int dims = run_dims();
  const int dof = e.dof;
  const int T = n_turb();
  const bool turb = T > 0 && face_gradients_turb.allocated();
  const bool averages = turb && cs.icoupleturb == 0 && face_values_turb.allocated();
  const int P = face_layout.points[c];
  const int ng = face_gradients.width();
  const int ngt = turb ? face_gradients_turb.width() : 0;
  for (int f = 0; f < e.n_faces; ++f)
    for (int q = 0; q < P; ++q) {
      std::fill(face_gradients.at(i, f, q), face_gradients.at(i, f, q) + ng, 0.0);
      if (turb) std::fill(face_gradients_turb.at(i, f, q), face_gradients_turb.at(i, f, q) + ngt, 0.0);
      if (averages) std::copy(&u_ct.val(i, 0, 0), &u_ct.val(i, 0, 0) + T, face_values_turb.at(i, f, q));
    }
  const int flag = e.ggs_flag;
  if (flag < 0 || flag > 2) return;
  const CellFrame frame = cell_frame(in, i);
  const transform::Mat3& a = frame.inv_jacobian;
  const double* cell_grad = viscous_gradients.allocated() ? viscous_gradients.at(i) : nullptr;
  // Least squares for the mean flow (flags 0, 2) and the turbulence variables (flag 0).
  const bool need_poly = flag == 0 || flag == 2;
  // The extrapolated values follow the gradients in every row, when the service gave the cell's
  // own values: the least-squares polynomials at the point, or the cell's value plus its
  // Green-Gauss gradient times the point's offset from the centroid (an offset in the cell's
  // frame mapped back to a physical one).
  const int nq = dims + 1;
  const bool values = p.visc_mean != nullptr && ng >= nq * (dims + 1);
  const bool turb_values = values && turb && ngt >= T * (dims + 1);
  const bool by_poly = values && (need_poly || (turb_values && flag == 0));
  const bool by_offset = values && (!need_poly || (turb_values && flag != 0));
  const CellBasis cb = values ? cell_basis(i, in) : CellBasis{};
  double* psi = ws.gradtem.data();
  const transform::Mat3 to_physical = by_offset ? frame_inverse(a, dims) : transform::Mat3{};
  double r[3] = {0.0, 0.0, 0.0};
  auto by_polynomial = [&](const double* coef, int stride, double mean) {
    if (coef)
      for (int k = 0; k < dof; ++k) mean += coef[static_cast<std::size_t>(k) * stride] * psi[k];
    return mean;
  };
  auto by_gradient = [&](const double* grad, double mean) {
    for (int d = 0; d < dims; ++d) mean += grad[d] * r[d];
    return mean;
  };
  double* dx = ws.prestore.xder.data();
  double* dy = ws.prestore.yder.data();
  double* dz = ws.prestore.zder.data();
  // Physical gradient (dims values) of the polynomial with coefficients at stride `stride`.
  auto poly_gradient = [&](const double* coef, int stride, double* out) {
    double loc[3] = {0, 0, 0};
    for (int k = 0; k < dof; ++k) {
      const double ck = coef[static_cast<std::size_t>(k) * stride];
      loc[0] = std::fma(ck, dx[k], loc[0]);
      loc[1] = std::fma(ck, dy[k], loc[1]);
      if (dims == 3) loc[2] = std::fma(ck, dz[k], loc[2]);
    }
    for (int m = 0; m < dims; ++m) {
      double s = 0.0;
      for (int j = 0; j < dims; ++j) s += a[j][m] * loc[j];
      out[m] = s;
    }
  };
  const int family = settings.spatial.poly == 2 ? basis::legendre : basis::monomial;
  for (int f = 0; f < e.n_faces; ++f) {
    const int np = face_point_count(e, f);
    for (int q = 0; q < np; ++q) {
      const double* x = face_points.at(i, f, q);
      if (need_poly) {
        if (dims == 3) {
          derivatives::derivative3_all(family, 1, 0, 0, x[0], x[1], x[2], dof, dx);
          derivatives::derivative3_all(family, 0, 1, 0, x[0], x[1], x[2], dof, dy);
          derivatives::derivative3_all(family, 0, 0, 1, x[0], x[1], x[2], dof, dz);
        } else {
          derivatives::derivative2_all(1, 0, x[0], x[1], dof, dx);
          derivatives::derivative2_all(0, 1, x[0], x[1], dof, dy);
        }
      }
      double* g = face_gradients.at(i, f, q);
      // Turbulence: least squares (flag 0) or the cell's Green-Gauss rows (1, 2).
      if (turb) {
        double* gt = face_gradients_turb.at(i, f, q);
        for (int t = 0; t < T; ++t) {
          if (flag == 0) {
            if (p.turb_visc) poly_gradient(p.turb_visc + t, T, gt + t * dims);
          } else if (cell_grad) {
            for (int d = 0; d < dims; ++d) gt[t * dims + d] = cell_grad[(dims + 1 + t) * dims + d];
          }
        }
      }
      // Mean flow: quantity 0 p/rho, 1..dims the velocity components.
      if (need_poly) {
        if (p.visc_scalar) poly_gradient(p.visc_scalar, 1, g);
        if (p.visc_velocity)
          for (int m = 0; m < dims; ++m)
            poly_gradient(p.visc_velocity + static_cast<std::size_t>(m) * (p.visc_stride > 0 ? p.visc_stride : dof), 1, g + (1 + m) * dims);
      } else if (cell_grad) {
        for (int d = 0; d < dims; ++d) {
          g[d] = cell_grad[dims * dims + d];
          for (int m = 0; m < dims; ++m) g[(1 + m) * dims + d] = cell_grad[m * dims + d];
        }
      }
      // The values at the point.
      if (by_poly) {
        if (dof == dims) cb.first_functions(x, psi);
        else cb.at(x, psi);
      }
      if (by_offset) {
        double xi[3];
        cb.offset(x, xi);
        for (int m = 0; m < dims; ++m) {
          r[m] = 0.0;
          for (int j = 0; j < dims; ++j) r[m] += to_physical[m][j] * xi[j];
        }
      }
      if (values) {
        double* val = g + nq * dims;
        const int vs = p.visc_stride > 0 ? p.visc_stride : dof;
        for (int u = 0; u < nq; ++u) {
          if (!need_poly) {
            val[u] = by_gradient(g + u * dims, p.visc_mean[u]);
            continue;
          }
          const double* c = u == 0 ? p.visc_scalar : (p.visc_velocity ? p.visc_velocity + static_cast<std::size_t>(u - 1) * vs : nullptr);
          val[u] = by_polynomial(c, 1, p.visc_mean[u]);
        }
      }
      if (turb_values) {
        const double* gt = face_gradients_turb.at(i, f, q);
        double* val = face_gradients_turb.at(i, f, q) + T * dims;
        for (int t = 0; t < T; ++t)
          val[t] = flag == 0 ? by_polynomial(p.turb_visc ? p.turb_visc + t : nullptr, T, p.visc_mean[nq + t])
                             : by_gradient(gt + t * dims, p.visc_mean[nq + t]);
      }
    }
  }
}

void condition_store(int n, const ReconInputs& in) {
  const int ncells = static_cast<int>(ielem.size());
  const int nvar = settings.cases.nof_variables;
#pragma omp for schedule(static)
  for (int i = 0; i < ncells; ++i) {
    ThreadWorkspace& ws = workspace();
    const std::size_t c = static_cast<std::size_t>(i);
    const ElementRecord& e = ielem[c];
    CellPolynomial p;
    in.gradients(n, i, p);
    const int dof = e.dof;
    static const double kZeros[basis::kMaxBasis3] = {};
    const double* integrals = integ_basis.cells() > i && integ_basis.dof() >= dof ? integ_basis[i].values : kZeros;
    const CellFrame fr = cell_frame(in, i);
    const double vol = frame_volume(fr, e, 2);
    double* psi = ws.consmatrix.data();
    double* dx = ws.prestore.xder.data();
    double* dy = ws.prestore.yder.data();
    // Reference sums of the basis functions at the centre's physical coordinates.
    const double xc = e.centre_x, yc = e.centre_y;
    basis::basis_rec2d(std::span<double>(psi, static_cast<std::size_t>(dof)), xc, yc, e.order, integrals, vol, dof);
    derivatives::derivative2_all(1, 0, xc, yc, dof, dx);
    derivatives::derivative2_all(0, 1, xc, yc, dof, dy);
    double s1 = 0.0, s2 = 0.0;
    for (int k = 0; k < dof; ++k) {
      s1 += psi[k];
      s2 += std::sqrt(dx[k] * dx[k] + dy[k] * dy[k]);
    }
    // The reconstruction at the centre in the cell's frame.
    const double lx = xc - fr.origin[0], ly = yc - fr.origin[1];
    const double xi = fr.inv_jacobian[0][0] * lx + fr.inv_jacobian[0][1] * ly;
    const double eta = fr.inv_jacobian[1][0] * lx + fr.inv_jacobian[1][1] * ly;
    basis::basis_rec2d(std::span<double>(psi, static_cast<std::size_t>(dof)), xi, eta, e.order, integrals, vol, dof);
    derivatives::derivative2_all(1, 0, xi, eta, dof, dx);
    derivatives::derivative2_all(0, 1, xi, eta, dof, dy);
    double rho = u_c.val(i, 0, 0), gl[2] = {0, 0};
    for (int k = 0; k < dof; ++k) {
      const double ak = p.coeff[static_cast<std::size_t>(k) * nvar];
      rho += ak * psi[k];
      gl[0] += ak * dx[k];
      gl[1] += ak * dy[k];
    }
    const double gx = fr.inv_jacobian[0][0] * gl[0] + fr.inv_jacobian[1][0] * gl[1];
    const double gy = fr.inv_jacobian[0][1] * gl[0] + fr.inv_jacobian[1][1] * gl[1];
    const double g = std::hypot(gx, gy);
    if (accuracy_diagnostics.allocated()) {
      double* d = accuracy_diagnostics.at(i);
      d[0] = std::abs(rho - s1) / std::abs(s1);
      d[1] = std::abs(g - s2) / std::abs(s2);
    }
  }
#pragma omp barrier
}

}  // namespace recon

namespace moodr {

using namespace declaration;

void pad_nad(int n, const recon::ReconInputs& in, int cascade) {
  if (settings.cases.itestcase < 3) return;
  const MoodCriteria crit = mood_criteria(settings, cascade);
  const flow_operations::GasModel gas = flow_operations::gas_model(settings);
  const bool two_d = settings.cases.dimensiona == 2;
  auto to_prim = [&gas, two_d](double* v) {
    if (two_d) flow_operations::cons2prim2d(v, gas);
    else flow_operations::cons2prim(v, gas);
  };
  const int nvar = settings.cases.nof_variables;
  constexpr int kStart = 2, kCandidate = 3;  // levels: the stage's start state, its candidate
  for (const std::vector<int>* list : {&el_int, &el_bnd}) {
    const int count = static_cast<int>(list->size());
#pragma omp for schedule(static)
    for (int a = 0; a < count; ++a) {
      ThreadWorkspace& ws = workspace();
      const int i = (*list)[static_cast<std::size_t>(a)];
      const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
      const int ld = ws.utemp_cols;
      double* rows = ws.utemp.data();
      std::copy(&u_c.val(i, kStart, 0), &u_c.val(i, kStart, 0) + nvar, rows);
      int nrows = 1;
      for (int f = 0; f < e.n_faces; ++f) {
        // The stencil halo still holds the state the stage started from.
        if (const double* v = recon::neighbour_values(n, in, i, f, false, kStart))
          std::copy(v, v + nvar, rows + static_cast<std::size_t>(nrows++) * ld);
      }
      step.troubled[static_cast<std::size_t>(i)] =
          pad_nad_cell(crit, &u_c.val(i, kCandidate, 0), rows, nrows, ld, nvar, to_prim);
    }
#pragma omp barrier
  }
}

}  // namespace moodr
