// The face-point gradients of the viscous fluxes of one cell, and the values its viscous
// polynomials extrapolate to the points.
#include <algorithm>
#include <cmath>

#include "driver/face_storage.hpp"
#include "driver/fma_clones.hpp"
#include "reconstruction/basis/derivatives.hpp"
#include "reconstruction/facepoints/reconstruct.hpp"

namespace recon {

using namespace declaration;

void solutiontriav2(const ReconModel& md, int n, int i, const ReconInputs& in, const CellPolynomial& p,
                    ThreadWorkspace& ws) {
  if (!md.face_gradients) return;
  solutiontriav2(md, n, i, in, p, cell_points(md, in, i, ws), ws);
}

ORMELA_FMA_CLONES void solutiontriav2(const ReconModel& md, int /*n*/, int i, const ReconInputs& in, const CellPolynomial& p,
                                      const CellPoints& pts, ThreadWorkspace& ws) {
  if (!md.face_gradients) return;
  const std::size_t c = static_cast<std::size_t>(i);
  const ElementRecord& e = ielem[c];
  const int dims = md.dims;
  const int dof = e.dof;
  const int T = md.nturb;
  const bool turb = md.turb_gradients;
  const bool averages = turb && md.icoupleturb == 0 && md.turb_faces;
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
  const CellBasis cb = values ? cell_basis(md, in, i) : CellBasis{};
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
  const int family = md.grad_family;
  // The reduced variant forms every rule point's row in these and keeps at slot 0 the rule-weighted
  // sum of the rows: the face's mean gradients and values.
  double point_row[(kMaxVariables - 1) * 4], point_row_turb[kMaxTurbulence * 4];
  const bool reduced = md.reduced;
  for (int f = 0; f < e.n_faces; ++f) {
    const int np = reduced ? pts.count[f] : std::min(pts.count[f], face_point_count(e, f));
    for (int q = 0; q < np; ++q) {
      const double* x = pts.face[f] + q * pts.width;
      double* g = reduced ? point_row : face_gradients.at(i, f, q);
      double* gt = turb ? (reduced ? point_row_turb : face_gradients_turb.at(i, f, q)) : nullptr;
      if (reduced) {
        std::fill(point_row, point_row + ng, 0.0);
        std::fill(point_row_turb, point_row_turb + ngt, 0.0);
      }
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
      // Turbulence: least squares (flag 0) or the cell's Green-Gauss rows (1, 2).
      if (turb) {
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
        double* val = gt + T * dims;
        for (int t = 0; t < T; ++t)
          val[t] = flag == 0 ? by_polynomial(p.turb_visc ? p.turb_visc + t : nullptr, T, p.visc_mean[nq + t])
                             : by_gradient(gt + t * dims, p.visc_mean[nq + t]);
      }
      if (reduced) {
        const double w = pts.weight[f][q];
        double* g0 = face_gradients.at(i, f, 0);
        for (int k = 0; k < ng; ++k) g0[k] += w * g[k];
        if (turb) {
          double* gt0 = face_gradients_turb.at(i, f, 0);
          for (int k = 0; k < ngt; ++k) gt0[k] += w * gt[k];
        }
      }
    }
  }
}

}  // namespace recon
