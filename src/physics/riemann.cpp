#include "physics/riemann.hpp"

#include <algorithm>
#include <cmath>


namespace flow_operations {

namespace {

// Low-Mach correction of two face-frame states with D velocity components.
template <int D>
void lmach_correction(double* l, double* r, const GasModel& gas, GasScratch& g) {
  const double el = l[D + 1], er = r[D + 1];
  if constexpr (D == 3) cons2prim2(l, r, gas, g);
  else cons2prim2d2(l, r, gas, g);
  double ql2 = 0.0, qr2 = 0.0;
  for (int a = 1; a <= D; ++a) ql2 += l[a] * l[a], qr2 += r[a] * r[a];
  double cl2, cr2;
  if (gas.two_species) {
    cl2 = g.gammal * (l[D + 1] + g.mp_pinfl) / l[0];
    cr2 = g.gammar * (r[D + 1] + g.mp_pinfr) / r[0];
  } else {
    cl2 = gas.gamma * l[D + 1] / l[0];
    cr2 = gas.gamma * r[D + 1] / r[0];
  }
  const double z = std::min(std::sqrt(std::max(ql2 / cl2, qr2 / cr2)), 1.0);
  const double um = 0.5 * (l[1] + r[1]);
  const double du = 0.5 * z * (r[1] - l[1]);
  l[1] = um - du;
  r[1] = um + du;
  for (int a = 1; a <= D; ++a) l[a] *= l[0], r[a] *= r[0];
  l[D + 1] = el;
  r[D + 1] = er;
}

}  // namespace

void lmacht2d(double* l, double* r, const GasModel& gas, GasScratch& g) { lmach_correction<2>(l, r, gas, g); }
void lmacht(double* l, double* r, const GasModel& gas, GasScratch& g) { lmach_correction<3>(l, r, gas, g); }

}  // namespace flow_operations

namespace riemann {

namespace {

using flow_operations::kMaxFaceVariables;

// Whether a gas model is a single gas without turbulence variables (fixed-width solvers).
inline bool plain_gas(const GasModel& g, int d) {
  return !g.two_species && g.nof_variables == d + 2 && g.n_turbulence == 0;
}

// Common part of Rusanov and HLLC: primitive states, physical fluxes along the normal and the
// speeds of sound. D is the number of velocity components.
template <int D>
struct Sides {
  double fl[kMaxFaceVariables], fr[kMaxFaceVariables];
  double cl, cr;
  int m, t;
};

// W > 0: a single gas of exactly W = D + 2 variables and no turbulence variables (the caller
// has checked), so that every loop has a fixed length; W = 0: the widths of the gas model.
template <int D, int W = 0>
void prepare(const double* ql, const double* qr, const GasModel& gas, RiemannScratch& w, Sides<D>& s) {
  static_assert(W == 0 || W == D + 2);
  const int m = W > 0 ? W : gas.nof_variables;
  const int t = W > 0 ? 0 : gas.n_turbulence;
  s.m = m;
  s.t = t;
  double* pl = w.rotvl.data();
  double* pr = w.rotvr.data();
  for (int k = 0; k < m; ++k) {
    pl[k] = ql[k];
    pr[k] = qr[k];
  }
  flow_operations::detail::cons2prim_one<D>(pl, gas, w.gas.gammal, w.gas.mp_pinfl, w.gas.mp_ar);
  flow_operations::detail::cons2prim_one<D>(pr, gas, w.gas.gammar, w.gas.mp_pinfr, w.gas.mp_ar);
  for (int j = 0; j < t; ++j) {
    pl[m + j] = ql[m + j];
    pr[m + j] = qr[m + j];
  }
  const double rl = pl[0], ul = pl[1], ppl = pl[D + 1], el = ql[D + 1];
  const double rr = pr[0], ur = pr[1], ppr = pr[D + 1], er = qr[D + 1];
  s.fl[0] = rl * ul;
  s.fr[0] = rr * ur;
  s.fl[1] = rl * ul * ul + ppl;
  s.fr[1] = rr * ur * ur + ppr;
  for (int a = 2; a <= D; ++a) {
    s.fl[a] = rl * ul * pl[a];
    s.fr[a] = rr * ur * pr[a];
  }
  s.fl[D + 1] = ul * (el + ppl);
  s.fr[D + 1] = ur * (er + ppr);
  // Species entries (two species) and turbulence entries: advected with the normal velocity.
  for (int k = D + 2; k < m + t; ++k) {
    s.fl[k] = ul * pl[k];
    s.fr[k] = ur * pr[k];
  }
  if (W == 0 && gas.two_species) {
    s.cl = std::sqrt(w.gas.gammal * (ppl + w.gas.mp_pinfl) / rl);
    s.cr = std::sqrt(w.gas.gammar * (ppr + w.gas.mp_pinfr) / rr);
  } else {
    s.cl = std::sqrt(gas.gamma * ppl / rl);
    s.cr = std::sqrt(gas.gamma * ppr / rr);
  }
}

template <int D>
void rusanov(const double* ql, const double* qr, double* flux, const GasModel& gas, RiemannScratch& w) {
  Sides<D> s;
  prepare<D>(ql, qr, gas, w, s);
  const double ul = w.rotvl[1], ur = w.rotvr[1];
  w.sl = std::abs(ul) + s.cl;
  w.sr = std::abs(ur) + s.cr;
  const double smax = std::max(std::abs(w.sl), std::abs(w.sr));
  if (gas.two_species) w.mp_source1 = 0.5 * (ul + ur);
  for (int k = 0; k < s.m + s.t; ++k) flux[k] = 0.5 * (s.fl[k] + s.fr[k]) - 0.5 * smax * (qr[k] - ql[k]);
}

template <int D, int W = 0>
void hllc(const double* ql, const double* qr, double* flux, const GasModel& gas, RiemannScratch& w) {
  Sides<D> s;
  prepare<D, W>(ql, qr, gas, w, s);
  const double* pl = w.rotvl.data();
  const double* pr = w.rotvr.data();
  const double rl = pl[0], ul = pl[1], ppl = pl[D + 1];
  const double rr = pr[0], ur = pr[1], ppr = pr[D + 1];
  const double cl = s.cl, cr = s.cr;
  // Einfeldt's wave speeds from density-weighted means.
  const double sql = std::sqrt(rl), sqr = std::sqrt(rr), sq = sql + sqr;
  const double ut = (sql * ul + sqr * ur) / sq;
  const double d2 = (sql * cl * cl + sqr * cr * cr) / sq + 0.5 * sql * sqr / (sq * sq) * (ur - ul) * (ur - ul);
  const double dt = std::sqrt(d2);
  const double sl = std::min(std::min(ul - cl, ut - dt), 0.0);
  const double sr = std::max(std::max(ur + cr, ut + dt), 0.0);
  const double sm = (ppr - ppl + rl * ul * (sl - ul) - rr * ur * (sr - ur)) / (rl * (sl - ul) - rr * (sr - ur));
  w.sl = sl;
  w.sr = sr;
  w.sm = sm;
  const int n = W > 0 ? W : s.m + s.t;
  const bool left = sm >= 0.0;
  // Only the star state on the side of the contact that the face sees is needed.
  const double* q = left ? ql : qr;
  const double* p = left ? pl : pr;
  const double* f = left ? s.fl : s.fr;
  const double rho = p[0], u = p[1], pp = p[D + 1], sk = left ? sl : sr;
  // The flux is the side's physical flux plus sk times the jump of its star state, formed as
  // U* - U = delta (rho, rho sk, rho v, E + p + rho sm (sk - u)) with delta = (sm - u) / (sk -
  // sm): exactly zero when the contact moves with the side (two equal states), whose flux is
  // then exactly the physical one.
  const double delta = (sm - u) / (sk - sm);
  const double rd = rho * delta;
  flux[0] = f[0] + sk * rd;
  flux[1] = f[1] + sk * (rd * sk);
  for (int a = 2; a <= D; ++a) flux[a] = f[a] + sk * (rd * p[a]);
  flux[D + 1] = f[D + 1] + sk * (delta * (q[D + 1] + pp + rho * sm * (sk - u)));
  if (n > D + 2) {  // species and turbulence entries: star value fac p / rho
    const double fac = rho * (sk - u) / (sk - sm);
    for (int k = D + 2; k < n; ++k) flux[k] = f[k] + sk * (fac * p[k] / rho - q[k]);
  }
  if (W == 0 && gas.two_species) {
    // Interface velocity of the volume-fraction term; a later region that holds wins.
    double ui = 0.0;
    if (sl >= 0.0) ui = ul;
    if (sr <= 0.0) ui = ur;
    if (sl <= 0.0 && 0.0 <= sm) ui = ul + sl * ((sl - ul) / (sl - sm) - 1.0);
    if (sm <= 0.0 && 0.0 <= sr) ui = ur + sr * ((sr - ur) / (sr - sm) - 1.0);
    w.mp_source1 = ui;
  }
}

// ---------------------------------------------------------------- Roe family (single gas)

template <int D>
struct Side {
  double rho, q[3], p, h, c, qn, e;
};

template <int D>
inline Side<D> side(const double* u, double g, const double* n) {
  Side<D> s;
  s.rho = u[0];
  double k = 0.0;
  s.qn = 0.0;
  for (int a = 0; a < D; ++a) {
    s.q[a] = u[1 + a] / s.rho;
    k += s.q[a] * s.q[a];
    s.qn += s.q[a] * n[a];
  }
  s.e = u[D + 1];
  s.p = (g - 1.0) * (s.e - 0.5 * s.rho * k);
  s.h = (s.e + s.p) / s.rho;
  s.c = std::sqrt(g * s.p / s.rho);
  return s;
}

template <int D>
inline void physical_flux(const Side<D>& s, const double* n, double* f) {
  const double mf = s.rho * s.qn;
  f[0] = mf;
  for (int a = 0; a < D; ++a) f[1 + a] = mf * s.q[a] + s.p * n[a];
  f[D + 1] = mf * s.h;
}

template <int D>
struct RoeAverage {
  double rho, q[3], h, c, q2;
};

template <int D>
inline RoeAverage<D> roe_average(const Side<D>& l, const Side<D>& r, double g) {
  RoeAverage<D> a;
  const double rr = std::sqrt(r.rho / l.rho);
  a.rho = rr * l.rho;
  a.q2 = 0.0;
  for (int k = 0; k < D; ++k) {
    a.q[k] = (l.q[k] + rr * r.q[k]) / (1.0 + rr);
    a.q2 += a.q[k] * a.q[k];
  }
  a.h = (l.h + rr * r.h) / (1.0 + rr);
  a.c = std::sqrt((g - 1.0) * (a.h - 0.5 * a.q2));
  return a;
}

template <int D>
inline double dot(const double* a, const double* b) {
  double s = 0.0;
  for (int k = 0; k < D; ++k) s += a[k] * b[k];
  return s;
}

// Unit tangent of a 3-D unit vector n, chosen by its largest pair of squared components. Returns
// false when none of the three tests holds (a component is not a number).
inline bool tangent3(const double* n, double* t) {
  const double x2 = n[0] * n[0], y2 = n[1] * n[1], z2 = n[2] * n[2];
  const double yz = y2 + z2, zx = z2 + x2, yx = y2 + x2;
  if (yz >= zx && yz >= yx) {
    t[0] = 0.0; t[1] = -n[2]; t[2] = n[1];
  } else if (zx >= yz && zx >= yx) {
    t[0] = -n[2]; t[1] = 0.0; t[2] = n[0];
  } else if (yx >= yz && yx >= zx) {
    t[0] = -n[1]; t[1] = n[0]; t[2] = 0.0;
  } else {
    return false;
  }
  const double len = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  for (int k = 0; k < 3; ++k) t[k] /= len;
  return true;
}

inline void cross(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

// Turbulence unknowns and passive scalars: upwinded by the sign of the mass flux.
template <int D>
inline void upwind_scalars(const double* ul, const double* ur, double* flux, double rhol, double rhor, int t) {
  if (t == 0) return;
  const int k0 = D + 2;
  const double mf = flux[0];
  for (int j = 0; j < t; ++j)
    flux[k0 + j] = mf >= 0.0 ? mf * ul[k0 + j] / rhol : mf * ur[k0 + j] / rhor;
}

// Roe flux along n. shear(...) adds the shear-wave part l2 rho~ (0; dq - dqn n; q~.dq - qn~ dqn).
// mode 0: that vector written directly; mode 1: with two explicit unit tangents (3-D).
template <int D>
bool roe(const double* ul, const double* ur, double* flux, const GasModel& gas, const double* n, bool tangents) {
  const double g = gas.gamma;
  const Side<D> l = side<D>(ul, g, n), r = side<D>(ur, g, n);
  const RoeAverage<D> a = roe_average<D>(l, r, g);
  double dq[3];
  for (int k = 0; k < D; ++k) dq[k] = r.q[k] - l.q[k];
  const double qnt = dot<D>(a.q, n);
  const double dp = r.p - l.p, drho = r.rho - l.rho, dqn = r.qn - l.qn;
  const double c = a.c, c2 = c * c;
  const double a1 = (dp - a.rho * c * dqn) / (2.0 * c2);
  const double a2 = drho - dp / c2;
  const double a3 = (dp + a.rho * c * dqn) / (2.0 * c2);
  const double l1 = entropy_fix(std::abs(qnt - c));
  const double l3 = entropy_fix(std::abs(qnt + c));
  const double l2 = std::abs(qnt);
  double d[D + 2];
  d[0] = l1 * a1 + l2 * a2 + l3 * a3;
  for (int k = 0; k < D; ++k)
    d[1 + k] = l1 * a1 * (a.q[k] - c * n[k]) + l2 * a2 * a.q[k] + l3 * a3 * (a.q[k] + c * n[k]);
  d[D + 1] = l1 * a1 * (a.h - c * qnt) + l2 * a2 * 0.5 * a.q2 + l3 * a3 * (a.h + c * qnt);
  if (!tangents) {
    for (int k = 0; k < D; ++k) d[1 + k] += l2 * a.rho * (dq[k] - dqn * n[k]);
    d[D + 1] += l2 * a.rho * (dot<D>(a.q, dq) - qnt * dqn);
  } else {
    double t[3], s[3];
    if (!tangent3(n, t)) return false;
    cross(n, t, s);
    const double sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    for (int k = 0; k < 3; ++k) s[k] /= sl;
    const double dqt = dot<3>(dq, t), dqs = dot<3>(dq, s);
    for (int k = 0; k < 3; ++k) d[1 + k] += l2 * a.rho * (dqt * t[k] + dqs * s[k]);
    d[4] += l2 * a.rho * (dqt * dot<3>(a.q, t) + dqs * dot<3>(a.q, s));
  }
  double fl[D + 2], fr[D + 2];
  physical_flux<D>(l, n, fl);
  physical_flux<D>(r, n, fr);
  for (int k = 0; k < D + 2; ++k) flux[k] = 0.5 * (fl[k] + fr[k] - d[k]);
  upwind_scalars<D>(ul, ur, flux, l.rho, r.rho, gas.n_turbulence);
  return true;
}

template <int D>
bool rotated_roe_hll(const double* ul, const double* ur, double* flux, const GasModel& gas, const double* n) {
  const double g = gas.gamma;
  const Side<D> l = side<D>(ul, g, n), r = side<D>(ur, g, n);
  double fl[D + 2], fr[D + 2];
  physical_flux<D>(l, n, fl);
  physical_flux<D>(r, n, fr);
  double dq[3] = {0, 0, 0};
  for (int k = 0; k < D; ++k) dq[k] = r.q[k] - l.q[k];
  const double adq = std::sqrt(dot<D>(dq, dq));
  double na[3] = {0, 0, 0}, nb[3] = {0, 0, 0};
  constexpr double tolsmall = 1.0e-13;  // the run's tolsmall
  if (adq > tolsmall) {
    for (int k = 0; k < D; ++k) na[k] = dq[k] / adq;
  } else if constexpr (D == 2) {
    na[0] = -n[1];
    na[1] = n[0];
  } else {
    if (!tangent3(n, na)) return false;
  }
  double alpha_a = dot<D>(na, n);
  if (alpha_a < 0.0) {
    for (int k = 0; k < D; ++k) na[k] = -na[k];
    alpha_a = -alpha_a;
  }
  if constexpr (D == 2) {
    nb[0] = -na[1];
    nb[1] = na[0];
  } else {
    double tmp[3];
    cross(na, n, tmp);
    cross(tmp, na, nb);
    const double len = std::sqrt(dot<3>(nb, nb));
    if (len > tolsmall) {
      for (int k = 0; k < 3; ++k) nb[k] /= len;
    } else if (!tangent3(na, nb)) {
      // The velocity difference is along the normal: any unit vector across it serves (the
      // solver then is HLL along the normal).
      return false;
    }
  }
  double alpha_b = dot<D>(nb, n);
  if (alpha_b < 0.0) {
    for (int k = 0; k < D; ++k) nb[k] = -nb[k];
    alpha_b = -alpha_b;
  }
  const RoeAverage<D> a = roe_average<D>(l, r, g);
  const double c = a.c, c2 = c * c;
  const double qna = dot<D>(a.q, na), qnb = dot<D>(a.q, nb);
  const double qnal = dot<D>(l.q, na), qnar = dot<D>(r.q, na);
  const double qnbl = dot<D>(l.q, nb), qnbr = dot<D>(r.q, nb);
  const double dqnb = qnbr - qnbl;
  const double srp = std::max({0.0, qnar + r.c, qna + c});
  const double slm = std::min({0.0, qnal - l.c, qna - c});
  const double e[4] = {qnb - c, qnb, qnb + c, qnb};
  const double ae[4] = {entropy_fix(std::abs(e[0])), std::abs(e[1]), entropy_fix(std::abs(e[2])),
                        std::abs(e[3])};
  double mk[4];
  for (int k = 0; k < 4; ++k)
    mk[k] = alpha_b * ae[k] - (alpha_b * (srp + slm) * e[k] + 2.0 * alpha_a * srp * slm) / (srp - slm);
  const double dp = r.p - l.p, drho = r.rho - l.rho;
  const double a1 = (dp - a.rho * c * dqnb) / (2.0 * c2);
  const double a2 = drho - dp / c2;
  const double a3 = (dp + a.rho * c * dqnb) / (2.0 * c2);
  double d[D + 2];
  d[0] = mk[0] * a1 + mk[1] * a2 + mk[2] * a3;
  for (int k = 0; k < D; ++k)
    d[1 + k] = mk[0] * a1 * (a.q[k] - c * nb[k]) + mk[1] * a2 * a.q[k] + mk[2] * a3 * (a.q[k] + c * nb[k]) +
               mk[3] * a.rho * (dq[k] - dqnb * nb[k]);
  d[D + 1] = mk[0] * a1 * (a.h - c * qnb) + mk[1] * a2 * 0.5 * a.q2 + mk[2] * a3 * (a.h + c * qnb) +
             mk[3] * a.rho * (dot<D>(a.q, dq) - qnb * dqnb);
  for (int k = 0; k < D + 2; ++k) flux[k] = (srp * fl[k] - slm * fr[k]) / (srp - slm) - 0.5 * d[k];
  upwind_scalars<D>(ul, ur, flux, l.rho, r.rho, gas.n_turbulence);
  return true;
}

}  // namespace

void rusanov_riemann_solver2d(const double* l, const double* r, double* f, const GasModel& g, RiemannScratch& w) {
  rusanov<2>(l, r, f, g, w);
}
void rusanov_riemann_solver(const double* l, const double* r, double* f, const GasModel& g, RiemannScratch& w) {
  rusanov<3>(l, r, f, g, w);
}
void hllc_riemann_solver2d(const double* l, const double* r, double* f, const GasModel& g, RiemannScratch& w) {
  if (plain_gas(g, 2))
    hllc<2, 4>(l, r, f, g, w);
  else
    hllc<2>(l, r, f, g, w);
}
void hllc_riemann_solver(const double* l, const double* r, double* f, const GasModel& g, RiemannScratch& w) {
  if (plain_gas(g, 3))
    hllc<3, 5>(l, r, f, g, w);
  else
    hllc<3>(l, r, f, g, w);
}

void roe_riemann_solver2d(const double* ul, const double* ur, double* f, const GasModel& g, double nx, double ny) {
  const double n[2] = {nx, ny};
  roe<2>(ul, ur, f, g, n, false);
}
void roe_riemann_solver(const double* ul, const double* ur, double* f, const GasModel& g, double nx, double ny,
                        double nz) {
  const double n[3] = {nx, ny, nz};
  roe<3>(ul, ur, f, g, n, false);
}
bool troe_riemann_solver(const double* ul, const double* ur, double* f, const GasModel& g, double nx, double ny,
                         double nz) {
  const double n[3] = {nx, ny, nz};
  return roe<3>(ul, ur, f, g, n, true);
}
bool rroe_riemann_solver2d(const double* ul, const double* ur, double* f, const GasModel& g, double nx, double ny) {
  const double n[2] = {nx, ny};
  return rotated_roe_hll<2>(ul, ur, f, g, n);
}
bool rroe_riemann_solver(const double* ul, const double* ur, double* f, const GasModel& g, double nx, double ny,
                         double nz) {
  const double n[3] = {nx, ny, nz};
  return rotated_roe_hll<3>(ul, ur, f, g, n);
}

}  // namespace riemann
