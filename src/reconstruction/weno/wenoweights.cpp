#include "reconstruction/weno/wenoweights.hpp"

#include <algorithm>
#include <array>

#include "driver/face_storage.hpp"
#include "driver/prestore_storage.hpp"
#include "reconstruction/facepoints/face_values.hpp"
#include "reconstruction/facepoints/reconstruct.hpp"
#include "reconstruction/muscl/muscl.hpp"
#include "driver/recon_traits.hpp"

namespace recon {

using namespace declaration;

namespace {

// The cell's pre-stored indicator matrices (CWENO: its lower-order one too).
IndicatorMatrices cell_indicators(int i, const ElementRecord& e, const StencilPolynomials& p) {
  IndicatorMatrices m;
  m.full = prestored.indicator_matrix(i);
  m.ld = e.dof;
  if (p.dof_low > 0) {
    m.low = prestored.indicator_matrix_low(i);
    m.ld_low = prestored.dof_low();
  }
  return m;
}

// Weights and combination of one set of stencil polynomials into `combined` (dof x nvar), then
// its values at every face point of the cell (the basis table of ws.consmatrix, rows of them)
// into `out`, each the cell's base state plus the combined polynomial's deviation. With `conv`
// the polynomials and the base are primitive, and each point's state is turned into conserved
// variables once the stencils are summed. The points are those of pts; with md.reduced each face
// keeps the rule-weighted sum of its points' states at slot 0.
void weigh_and_store(const ReconModel& md, const WenoModel& wm, int i, const ElementRecord& e, const StencilPolynomials& p,
                     double* weights, double* combined, const double* base, const CellPoints& pts, int rows,
                     FacePointArray& out, const Conversions* conv, ThreadWorkspace& ws) {
  const int ldw = declaration::recon_traits(settings).slots_at_least_one();
  const IndicatorMatrices mats = cell_indicators(i, e, p);
  double* central = ws.grad5alc.data();
  stencil_weights(wm, p, mats, central, weights, ldw);
  combine_stencils(wm.cweno ? p.with_central(central) : p, weights, ldw, combined);
  if (!conv && !md.reduced && evaluate_into_faces(combined, p.dof, p.nvar, base, i, e.n_faces, pts, out, ws)) return;
  evaluate(combined, p.dof, p.nvar, rows, ws);
  const int ld = ws.utemp_cols;
  const int nv = p.nvar;
  const int points = face_layout.points[static_cast<std::size_t>(i)];
  auto point = [&](int r, double* face) {
    extrapolate_bound_linear(face, base, ws.ressolution.data() + static_cast<std::size_t>(r) * ld, nv, 3);
    if (conv) conv->to_cons(face);
  };
  int r = 0;
  for (int f = 0; f < e.n_faces; ++f)
    store_face(out.at(i, f, 0), out.width(), points, pts.count[f], nv, md.reduced, pts.weight[f], r, point);
}

// Characteristic variables of the mean flow (single gas, N = dims + 2 variables): the indicator
// forms of the cell's stencils (CWENO: its central polynomial in place of the central stencil's),
// then per face the eigensystem (into l and r, cell_face_eigensystem), the characteristic
// polynomial of the face, and its values at the face's points.
template <int N>
void characteristic_faces(const ReconModel& md, const WenoModel& wm, int n, int i, const ReconInputs& in,
                          const ElementRecord& e, const StencilPolynomials& stencils, const CellPoints& pts,
                          flow_operations::Matrix<N>& l, flow_operations::Matrix<N>& r, ThreadWorkspace& ws) {
  const int ldw = declaration::recon_traits(settings).slots_at_least_one();
  const IndicatorMatrices mats = cell_indicators(i, e, stencils);
  StencilPolynomials p = stencils;
  if (wm.cweno) {
    central_polynomial(wm, stencils, ws.grad5alc.data());
    p = stencils.with_central(ws.grad5alc.data());
  }
  indicator_forms<N>(p, mats, ws.charforms.data());
  const double* base = &u_c.val(i, 0, 0);
  const int ld = ws.utemp_cols;
  const int points = face_layout.points[static_cast<std::size_t>(i)];
  int first = 0;
  for (int f = 0; f < e.n_faces; ++f) {
    cell_face_eigensystem<N>(md, n, i, f, in, l, r);
    characteristic_polynomial<N>(wm, l, r, p, mats, ws.gradcharv.data(), ws.weno.data(), ldw, ws.findw.data(),
                                 ws.charforms.data());
    const int np = pts.count[f];
    evaluate(ws.findw.data(), p.dof, N, np, ws, first);
    auto point = [&](int row, double* face) {
      extrapolate_bound_linear(face, base, ws.ressolution.data() + static_cast<std::size_t>(row) * ld, N, 3);
    };
    store_face(face_values.at(i, f, 0), face_values.width(), points, np, N, md.reduced, pts.weight[f], first, point);
  }
}

// Classical WENO of a cell whose central stencil leaves basis functions undetermined (its
// symmetry hides them: pyramids of split hexahedra at third order): the complete directional
// stencils alone, with equal linear weights, so that the cell still reproduces polynomials of
// its degree. CWENO keeps its central polynomial.
bool directional_only(const WenoModel& wm, int i) { return !wm.cweno && !prestored.central_complete(i); }

StencilPolynomials without_central(const StencilPolynomials& p) {
  StencilPolynomials q = p;
  q.full = p.full + p.full_stride;
  q.ns = p.ns - 1;
  return q;
}

// The cells of a list (all own cells when list is null), each with a full set of admissible
// stencils by weno_cell, then by the troubled-cell check when one is given; a static
// work-sharing loop ended by a barrier.
void weno_loop(int n, const ReconInputs& in, const ReconModel& md, const WenoModel& wm, const int* list, int count,
               const TroubleCheck* check = nullptr) {
#pragma omp for schedule(static)
  for (int a = 0; a < count; ++a) {
    const int i = list ? list[a] : a;
    if (ielem[static_cast<std::size_t>(i)].full_stencil == 0) continue;
    ThreadWorkspace& ws = workspace();
    CellPolynomial p;
    in.gradients(n, i, p);
    weno_cell(md, wm, n, i, in, p, ws);
    if (check) check_cell(*check, i);
  }
#pragma omp barrier
}

}  // namespace

template <int N>
void cell_face_eigensystem(const ReconModel& md, int n, int i, int f, const ReconInputs& in,
                           flow_operations::Matrix<N>& l, flow_operations::Matrix<N>& r) {
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  const double* base = &u_c.val(i, 0, 0);
  const double* across;
  std::array<double, kMaxVariables> ghost;
  if (flow_operations::face_traits(e, f).physical) {
    // The ghost state of the cell's average (its turbulence values too, which the ghost states
    // carry when the run has them; only the mean flow is used).
    std::array<double, kMaxTurbulence> ghost_turb;
    const int nt = md.nturb > 0 && u_ct.allocated() ? md.nturb : 0;
    flow_operations::average_ghost(in.ghosts ? *in.ghosts : md.ghosts, md.dims, i, f, base,
                                   nt > 0 ? &u_ct.val(i, 0, 0) : nullptr, md.nvar, nt, ghost.data(), ghost_turb.data());
    across = ghost.data();
  } else {
    // The neighbour's average (a periodic partner's, a halo row's); a face with neither
    // neighbour nor boundary record, which the set-up rejects, takes the cell's own.
    across = neighbour_values(n, in, i, f, false, 0);
    if (across == nullptr) across = base;
  }
  face_eigensystem<N>(face_frames[static_cast<std::size_t>(i)][static_cast<std::size_t>(f)], base, across,
                      md.conv.gas.gamma, l, r);
}
template void cell_face_eigensystem<4>(const ReconModel&, int, int, int, const ReconInputs&, flow_operations::Matrix<4>&,
                                       flow_operations::Matrix<4>&);
template void cell_face_eigensystem<5>(const ReconModel&, int, int, int, const ReconInputs&, flow_operations::Matrix<5>&,
                                       flow_operations::Matrix<5>&);

void weno_cell(const ReconModel& md, const WenoModel& wm_run, int n, int i, const ReconInputs& in,
               const CellPolynomial& cell, ThreadWorkspace& ws) {
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  CellPolynomial p = cell;
  WenoModel wm = wm_run;
  if (directional_only(wm, i)) {
    p.mean = without_central(p.mean);
    if (p.turb.full != nullptr) p.turb = without_central(p.turb);
    wm.lwci1 = 1.0;
  }
  const CellPoints pts = cell_points(md, in, i, ws);
  const int rows = face_basis(md, in, i, pts, ws);
  const std::size_t mean_rows = static_cast<std::size_t>(md.nvar) * declaration::recon_traits(settings).slots_at_least_one();
  if (md.characteristic && md.dims == 3) {
    characteristic_faces<5>(md, wm, n, i, in, e, p.mean, pts, ws.eigvl, ws.eigvr, ws);
  } else if (md.characteristic) {
    flow_operations::Matrix<4> l, r;
    characteristic_faces<4>(md, wm, n, i, in, e, p.mean, pts, l, r, ws);
  } else {
    // Primitive variables: the gradient service gave primitive polynomials; the base is the
    // primitive form of the cell's average.
    std::array<double, kMaxVariables> prim;
    const double* base = &u_c.val(i, 0, 0);
    if (md.primitive) {
      std::copy(base, base + md.nvar, prim.begin());
      md.conv.to_prim(prim.data());
      base = prim.data();
    }
    weigh_and_store(md, wm, i, e, p.mean, ws.weno.data(), ws.findw.data(), base, pts, rows, face_values,
                    md.primitive ? &md.conv : nullptr, ws);
  }
  // In two dimensions the cell keeps the weight of its central stencil: the first variable's,
  // or in characteristic variables the first field's at its last face.
  if (md.dims == 2) step.vortex_q[static_cast<std::size_t>(i)] = ws.weno[0];
  const bool turb = md.coupled_turb && p.turb.full != nullptr;
  if (turb) {
    weigh_and_store(md, wm, i, e, p.turb, ws.weno.data() + mean_rows, ws.findw.data() + static_cast<std::size_t>(e.dof) * md.nvar,
                    &u_ct.val(i, 0, 0), pts, rows, face_values_turb, nullptr, ws);
  } else {
    turbulence_averages(md, i);
  }
  solutiontriav2(md, n, i, in, cell, pts, ws);
}

void wenoweights(int n, const ReconInputs& in) {
  weno_loop(n, in, recon_model(), weno_model(settings.weno), nullptr, static_cast<int>(ielem.size()));
}

void wenoweights2d(int n, const ReconInputs& in, const TroubleCheck* check) {
  const ReconModel md = recon_model();
  const WenoModel wm = weno_model(settings.weno);
  for (const std::vector<int>* list : {&el_int, &el_bnd})
    weno_loop(n, in, md, wm, list->data(), static_cast<int>(list->size()), check);
}

void weno_checked(int n, const ReconInputs& in, void (*between)()) {
  const ReconModel md = recon_model();
  if (!checks_in_passes(md, in)) {
    if (between) between();
    muscl(n, in);
    if (md.dims == 2) wenoweights2d(n, in);
    else wenoweights(n, in);
    checksol(n);
    return;
  }
  const TroubleCheck check = trouble_check(md);
  const WenoModel wm = weno_model(settings.weno);
  const EvaluationTables& t = *in.tables;
  // The cells that read no received row first (those MUSCL reconstructs read their stencils'
  // members too), while the stencil-halo exchange travels.
  muscl_own_checked(n, in, check, t.halo_free);
  weno_loop(n, in, md, wm, t.halo_free.data(), static_cast<int>(t.halo_free.size()), &check);
  if (between) between();
  muscl_own_checked(n, in, check, t.halo_bound);
  weno_loop(n, in, md, wm, t.halo_bound.data(), static_cast<int>(t.halo_bound.size()), &check);
}

}  // namespace recon
