// The viscous fluxes of the faces: each face's flux from the two sides' face gradients, with the
// jump term between the sides' values extrapolated to the face point by their own viscous
// gradients, into its row; the cells' residuals take the rows' sums.
#include <cmath>

#include "driver/declaration.hpp"
#include "physics/boundary.hpp"
#include "physics/riemann.hpp"
#include "physics/viscous.hpp"
#include "solver/face_access.hpp"
#include "solver/fluxes.hpp"

namespace fluxes {

namespace {

using namespace faces;
using namespace declaration;

// ------------------------------------------------------------------------------------------
// Viscous flux of one face into its row (the flux taken from the left cell).

template <int D>
inline double sutherland_mu(const FluxModel& m, double temp) {
  return m.visc * std::pow(temp / m.t0, m.betaas) * (m.t0 + m.sutherland) / (m.sutherland + temp);
}

template <int D>
void viscous_face(const FluxModel& m, FaceList& L, int k) {
  constexpr int NQ = D + 1;  // p/rho, then the velocity components
  const FaceData fd = face_data<D>(L, k);
  const FaceSides& s = fd.s;
  const ElementRecord& e = fd.e;
  const FaceFrame& fr = fd.fr;
  const int nv = m.nv, nt = m.nt, W = nv + nt;
  const int np = fd.np;
  const double* w = fd.w;
  const double area = fd.area;
  const bool physical = fd.physical;
  const bool wall = fd.traits.wall;
  const double cj = fd.traits.jump_term ? m.jump * (4.0 / 3.0) / std::abs(e.face_dist[s.l]) : 0.0;
  const double* n = fr.n.data();
  flow_operations::BoundaryPoint at;
  if (physical) at = boundary_point(m, fr, L.centre[k]);

  double cl[K], cr[K], pl[K], pr[K], f[K], tr_ghost[kMaxTurbulence], gm[NQ * D], gd[NQ][D];
  double acc[K] = {};
  flow_operations::GhostScratch gs;
  flow_operations::GasScratch gas;
  flow_operations::ViscousScratch vs;
  for (int q = 0; q < np; ++q) {
    const double* vl = face_values.at(s.i, s.l, q);
    for (int v = 0; v < nv; ++v) cl[v] = vl[v];
    const double* gl = face_gradients.at(s.i, s.l, q);
    const double* tl = nt > 0 ? turb_values(m, s.i, s.l, q) : nullptr;
    const double* hl = nt > 0 ? face_gradients_turb.at(s.i, s.l, q) : nullptr;
    const double *gr = gl, *tr = nullptr, *hr = hl;
    if (!physical) {
      const RightPoint r = right_point(m, s, q);
      for (int v = 0; v < nv; ++v) cr[v] = r.v[v];
      gr = r.g;
      if (nt > 0 || s.kind == kRemote) tr = r.t, hr = r.h;
    } else {
      for (int v = 0; v < nv; ++v) cr[v] = cl[v];
      for (int t = 0; t < nt; ++t) tr_ghost[t] = tl[t];
      ghost<D>(m, fd.kind, at, cl, cr, tl, tr_ghost, gs);
      tr = tr_ghost;
    }
    // The two sides' p/rho, velocity and specific turbulence values at the point for the jump
    // terms: each side's own values extrapolated there by its viscous gradients (stored after
    // them), whatever the convective reconstruction made of the face values; at a far-field
    // face the ghost state's.
    const double* xl = gl + NQ * D;
    const double* xr = gr + NQ * D;
    const double* yl = nt > 0 ? hl + nt * D : nullptr;
    const double* yr = nt > 0 ? hr + nt * D : nullptr;
    double xg[NQ], yg[kMaxTurbulence];
    if (physical && cj != 0.0) {
      double v[K];
      for (int a = 0; a < nv; ++a) v[a] = cr[a];
      if constexpr (D == 3) flow_operations::cons2prim(v, m.gas, gas);
      else flow_operations::cons2prim2d(v, m.gas, gas);
      xg[0] = v[D + 1] / v[0];
      for (int b = 0; b < D; ++b) xg[1 + b] = v[1 + b];
      for (int t = 0; t < nt; ++t) yg[t] = tr[t] / cr[0];
      xr = xg, yr = yg;
    }
    // Mean gradient; at a wall the right temperature gradient is the left one mirrored in the
    // face plane, so the mean has no normal component.
    for (int a = 0; a < NQ * D; ++a) gm[a] = 0.5 * (gl[a] + gr[a]);
    if (wall) {
      double gn = 0.0;
      for (int d = 0; d < D; ++d) gn += gl[d] * n[d];
      for (int d = 0; d < D; ++d) gm[d] = gl[d] - gn * n[d];
    }
    if (m.lmach == 1) {
      double clr[K], crr[K];
      rot_f<D>(fr, crr, cr, nv);
      rot_f<D>(fr, clr, cl, nv);
      if constexpr (D == 3) flow_operations::lmacht(clr, crr, m.gas, gas);
      else flow_operations::lmacht2d(clr, crr, m.gas, gas);
      rot_b<D>(fr, cl, clr, nv);
      rot_b<D>(fr, cr, crr, nv);
    }
    for (int v = 0; v < nv; ++v) pl[v] = cl[v], pr[v] = cr[v];
    if constexpr (D == 3) flow_operations::cons2prim2(pl, pr, m.gas, gas);
    else flow_operations::cons2prim2d2(pl, pr, m.gas, gas);
    const double tL = pl[D + 1] / pl[0], tR = pr[D + 1] / pr[0];
    const double muL = sutherland_mu<D>(m, tL), muR = sutherland_mu<D>(m, tR);
    double mu = 0.5 * (muL + muR), kappa = 0.5 * m.cond * (muL + muR), beta = mu;
    if (m.turbulence) {
      vs.viscl[0] = muL, vs.viscl[1] = muR;
      vs.laml[0] = m.cond * muL, vs.laml[1] = m.cond * muR;
      flow_operations::eddyvisco(m.viscous, vs, tl[0], tr[0]);
      if (D == 2 && wall) vs.viscl[2] = vs.viscl[3] = vs.laml[2] = vs.laml[3] = 0.0;
      mu += 0.5 * (vs.viscl[2] + vs.viscl[3]);
      beta = mu;
      kappa = 0.5 * (vs.laml[2] + vs.laml[3]);
    }
    // Face gradient of p/rho, u, v[, w] with the jump term along the normal: it vanishes for a
    // field that both sides' gradients hold exactly and corrects only the mean gradient.
    for (int a = 0; a < NQ; ++a)
      for (int d = 0; d < D; ++d) gd[a][d] = gm[a * D + d] + cj * (xr[a] - xl[a]) * n[d];
    // gd[1 + b][d] = d u_b / d x_d
    double div = 0.0;
    for (int b = 0; b < D; ++b) div += gd[1 + b][b];
    double tau[3][3];
    for (int a = 0; a < D; ++a)
      for (int b = 0; b < D; ++b) tau[a][b] = mu * (gd[1 + a][b] + gd[1 + b][a] - (a == b ? (2.0 / 3.0) * div : 0.0));
    const double rho2 = cl[0] + cr[0];
    double vel[3];
    for (int b = 0; b < D; ++b) vel[b] = (cl[1 + b] + cr[1 + b]) / rho2;
    f[0] = 0.0;
    double energy = 0.0;
    for (int a = 0; a < D; ++a) {
      double tn = 0.0;
      for (int b = 0; b < D; ++b) tn += tau[a][b] * n[b];
      f[1 + a] = tn;
      energy += vel[a] * tn + kappa * gd[0][a] * n[a];
    }
    f[D + 1] = energy;
    for (int v = D + 2; v < nv; ++v) f[v] = 0.0;
    for (int t = 0; t < nt; ++t) {
      double g = cj * (yr[t] - yl[t]);
      for (int d = 0; d < D; ++d) g += n[d] * 0.5 * (hl[t * D + d] + hr[t * D + d]);
      f[nv + t] = beta * g;
    }
    if (m.turbulence && nt > 0) f[nv] /= m.sigma;
    if (!fd.traits.diffuses_scalars)
      for (int t = 0; t < nt; ++t) f[nv + t] = 0.0;
    const double c = w[q] * area;
    for (int v = 0; v < W; ++v) acc[v] = std::fma(c, f[v], acc[v]);
  }
  double* row = L.row(k);
  for (int v = 0; v < W; ++v) row[v] = acc[v];
}

template <int D>
void diffusive(const FluxModel& m) {
  face_loop(0, face_list.size(), [&](int k) { viscous_face<D>(m, face_list, k); });
  const int ncells = static_cast<int>(ielem.size());
  sum_rows(nullptr, ncells, m.nv, 0, -1.0, false, false);
  if (m.nt > 0) sum_rows(nullptr, ncells, m.nt, m.nv, -1.0, false, true);
}

}  // namespace

void calculate_fluxeshi_diffusive(int, const FluxModel& m) { diffusive<3>(m); }
void calculate_fluxeshi_diffusive2d(int, const FluxModel& m) { diffusive<2>(m); }

void viscous_rows(const FluxModel& m, int first, int last) {
  if (m.dims == 3) face_loop(first, last, [&](int k) { viscous_face<3>(m, face_list, k); });
  else face_loop(first, last, [&](int k) { viscous_face<2>(m, face_list, k); });
}

}  // namespace fluxes
