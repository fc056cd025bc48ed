// The first-order and the unlimited linear reconstructions, and the 2-D accuracy probe.
#include "reconstruction/facepoints/reconstruct.hpp"

#include <algorithm>
#include <cmath>

#include "driver/face_storage.hpp"
#include "driver/prestore_storage.hpp"
#include "reconstruction/basis/derivatives.hpp"
#include "reconstruction/facepoints/face_values.hpp"

namespace recon {

using namespace declaration;

// Copies the level 0 averages into all P slots of every face, including slots beyond the face's
// own rule, so no slot keeps a value from an earlier evaluation.
void piecewise_constant(int n, const ReconInputs& in) {
  const ReconModel md = recon_model();
  const int ncells = static_cast<int>(ielem.size());
  const int nvar = md.nvar;
  const int T = md.nturb;
  const bool turb = md.turb_faces;
  const bool viscous = md.itestcase == 4;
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
      solutiontriav2(md, n, i, in, p, workspace());
    }
  }
#pragma omp barrier
}

// For each cell the gradient service supplies coefficients, face_basis tabulates the basis at the
// face points, and evaluate combines the two into ws.ressolution, from which the faces are stored.
// The basis table is built once and serves both the mean flow and the turbulence pass.
void linear_scheme(int n, const ReconInputs& in) {
  const ReconModel md = recon_model();
  const int ncells = static_cast<int>(ielem.size());
  const int nvar = md.nvar;
  const int T = md.nturb;
  const bool turb = md.coupled_turb;
#pragma omp for schedule(static)
  for (int i = 0; i < ncells; ++i) {
    ThreadWorkspace& ws = workspace();
    const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
    CellPolynomial p;
    in.gradients(n, i, p);
    const CellPoints pts = cell_points(md, in, i, ws);
    const int rows = face_basis(md, in, i, pts, ws);
    const int ld = ws.utemp_cols;
    const int slots = face_layout.points[static_cast<std::size_t>(i)];
    // The turbulence pass needs both a coupled run and coefficients from the service. Each pass
    // must store its faces before the next evaluate call, since both use ws.ressolution.
    for (int pass = 0; pass < (turb && p.coeff_turb ? 2 : 1); ++pass) {
      const bool tp = pass == 1;
      const int nv = tp ? T : nvar;
      evaluate(tp ? p.coeff_turb : p.coeff, e.dof, nv, rows, ws);
      const double* base = tp ? &u_ct.val(i, 0, 0) : &u_c.val(i, 0, 0);
      FacePointArray& out = tp ? face_values_turb : face_values;
      // The literal 3 selects the adding branch of extrapolate_bound_linear in 2-D runs too, so
      // the point handed in has to be zero beforehand.
      auto point = [&](int r, double* face) {
        extrapolate_bound_linear(face, base, ws.ressolution.data() + static_cast<std::size_t>(r) * ld, nv, 3);
      };
      // Declared outside the face loop because the rows of all faces share one table; it starts
      // again at 0 for each pass.
      int r = 0;
      for (int f = 0; f < e.n_faces; ++f)
        store_face(out.at(i, f, 0), out.width(), slots, pts.count[f], nv, md.reduced, pts.weight[f], r, point);
    }
    if (!(turb && p.coeff_turb)) turbulence_averages(md, i);
    solutiontriav2(md, n, i, in, p, pts, ws);
  }
#pragma omp barrier
}

// Compares the reconstructed density at each cell centre with a reference built from the basis
// functions themselves, each with coefficient one. The relative errors of value and gradient go to
// accuracy_diagnostics; no face values are stored here.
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
    // Zeros stand in when the table does not reach this cell or holds fewer than dof functions;
    // the size checks come first so that the table is not indexed out of range.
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
    // These sums must be complete before the second evaluation below, which overwrites psi, dx and
    // dy.
    double s1 = 0.0, s2 = 0.0;
    for (int k = 0; k < dof; ++k) {
      s1 += psi[k];
      s2 += std::sqrt(dx[k] * dx[k] + dy[k] * dy[k]);
    }
    // The reconstruction at the centre in the cell's frame.
    const double lx = xc - fr.origin[0], ly = yc - fr.origin[1];
    // The basis coefficients belong to the cell's frame, so the centre is mapped there first; a
    // centre lying on the frame's origin gives xi = eta = 0.
    const double xi = fr.inv_jacobian[0][0] * lx + fr.inv_jacobian[0][1] * ly;
    const double eta = fr.inv_jacobian[1][0] * lx + fr.inv_jacobian[1][1] * ly;
    basis::basis_rec2d(std::span<double>(psi, static_cast<std::size_t>(dof)), xi, eta, e.order, integrals, vol, dof);
    derivatives::derivative2_all(1, 0, xi, eta, dof, dx);
    derivatives::derivative2_all(0, 1, xi, eta, dof, dy);
    // The basis has zero cell mean, so the sum starts from the cell average and the coefficients
    // add only the deviation. Density is variable 0, hence the index k * nvar.
    double rho = u_c.val(i, 0, 0), gl[2] = {0, 0};
    for (int k = 0; k < dof; ++k) {
      const double ak = p.coeff[static_cast<std::size_t>(k) * nvar];
      rho += ak * psi[k];
      gl[0] += ak * dx[k];
      gl[1] += ak * dy[k];
    }
    // The chain rule applies the transpose of inv_jacobian to bring the gradient back to physical
    // axes. With rows (2, 1) and (0, 4) and a local gradient (1, 1), the result is (2, 5).
    const double gx = fr.inv_jacobian[0][0] * gl[0] + fr.inv_jacobian[1][0] * gl[1];
    const double gy = fr.inv_jacobian[0][1] * gl[0] + fr.inv_jacobian[1][1] * gl[1];
    const double g = std::hypot(gx, gy);
    if (accuracy_diagnostics.allocated()) {
      double* d = accuracy_diagnostics.at(i);
      // A reconstructed 1.02 against a reference of 1.0 stores 0.02. Both ratios are meaningful
      // only where s1 and s2 are non-zero.
      d[0] = std::abs(rho - s1) / std::abs(s1);
      d[1] = std::abs(g - s2) / std::abs(s2);
    }
  }
#pragma omp barrier
}

}  // namespace recon
