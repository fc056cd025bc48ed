#include "reconstruction/weno/wenoweights.hpp"

#include <algorithm>
#include <array>

#include "driver/face_storage.hpp"
#include "driver/prestore_storage.hpp"
#include "reconstruction/muscl/face_values.hpp"
#include "reconstruction/muscl/reconstruct.hpp"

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
// variables once the stencils are summed.
void weigh_and_store(const WenoModel& wm, int i, const ElementRecord& e, const StencilPolynomials& p,
                     double* weights, double* combined, const double* base, int rows, FacePointArray& out,
                     const Conversions* conv, ThreadWorkspace& ws) {
  const int ldw = std::max(settings.weno.typesten, 1);
  const IndicatorMatrices mats = cell_indicators(i, e, p);
  double* central = ws.grad5alc.data();
  stencil_weights(wm, p, mats, central, weights, ldw);
  combine_stencils(wm.cweno ? p.with_central(central) : p, weights, ldw, combined);
  evaluate(combined, p.dof, p.nvar, rows, ws);
  const int ld = ws.utemp_cols;
  const int nv = p.nvar;
  const int points = face_layout.points[static_cast<std::size_t>(i)];
  int r = 0;
  for (int f = 0; f < e.n_faces; ++f) {
    const int np = face_point_count(e, f);
    for (int q = 0; q < points; ++q) {
      double* face = out.at(i, f, q);
      std::fill(face, face + nv, 0.0);
      if (q >= np) continue;
      extrapolate_bound_linear(face, base, ws.ressolution.data() + static_cast<std::size_t>(r++) * ld, nv, 3);
      if (conv) conv->to_cons(face);
    }
  }
}

// Characteristic variables of the mean flow (three dimensions, five variables): per face the
// eigensystem at the mean of the cell's and the neighbour's averages (the cell's own where the
// face has no neighbour), the characteristic polynomial of the face, and its values at the
// face's points.
void characteristic_faces(const ReconModel& md, const WenoModel& wm, int n, int i, const ReconInputs& in,
                          const ElementRecord& e, const StencilPolynomials& p, ThreadWorkspace& ws) {
  const int ldw = std::max(settings.weno.typesten, 1);
  const IndicatorMatrices mats = cell_indicators(i, e, p);
  const double* base = &u_c.val(i, 0, 0);
  const int ld = ws.utemp_cols;
  const int points = face_layout.points[static_cast<std::size_t>(i)];
  int first = 0;
  for (int f = 0; f < e.n_faces; ++f) {
    const double* across = neighbour_values(n, in, i, f, false, 0, md.nvar);
    face_eigensystem<5>(face_frames[static_cast<std::size_t>(i)][static_cast<std::size_t>(f)], base,
                        across ? across : base, md.conv.gas.gamma, ws.eigvl, ws.eigvr);
    characteristic_polynomial<5>(wm, ws.eigvl, ws.eigvr, p, mats, ws.gradcharv.data(), ws.weno.data(), ldw,
                                 ws.findw.data());
    const int np = face_point_count(e, f);
    evaluate(ws.findw.data(), p.dof, 5, np, ws, first);
    for (int q = 0; q < points; ++q) {
      double* face = face_values.at(i, f, q);
      std::fill(face, face + 5, 0.0);
      if (q < np) extrapolate_bound_linear(face, base, ws.ressolution.data() + static_cast<std::size_t>(first + q) * ld, 5, 3);
    }
    first += np;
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

}  // namespace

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
  const int rows = face_basis(md, in, i, ws);
  const std::size_t mean_rows = static_cast<std::size_t>(md.nvar) * std::max(settings.weno.typesten, 1);
  if (md.characteristic) {
    characteristic_faces(md, wm, n, i, in, e, p.mean, ws);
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
    weigh_and_store(wm, i, e, p.mean, ws.weno.data(), ws.findw.data(), base, rows, face_values,
                    md.primitive ? &md.conv : nullptr, ws);
  }
  const bool turb = md.coupled_turb && p.turb.full != nullptr;
  if (turb) {
    weigh_and_store(wm, i, e, p.turb, ws.weno.data() + mean_rows, ws.findw.data() + static_cast<std::size_t>(e.dof) * md.nvar,
                    &u_ct.val(i, 0, 0), rows, face_values_turb, nullptr, ws);
  } else {
    turbulence_averages(md, i);
  }
  solutiontriav2(md, n, i, in, cell, ws);
}

void wenoweights(int n, const ReconInputs& in) {
  const ReconModel md = recon_model();
  const WenoModel wm = weno_model(settings.weno);
  const int ncells = static_cast<int>(ielem.size());
#pragma omp for schedule(static)
  for (int i = 0; i < ncells; ++i) {
    if (ielem[static_cast<std::size_t>(i)].full_stencil == 0) continue;
    ThreadWorkspace& ws = workspace();
    CellPolynomial p;
    in.gradients(n, i, p);
    weno_cell(md, wm, n, i, in, p, ws);
  }
#pragma omp barrier
}

}  // namespace recon
