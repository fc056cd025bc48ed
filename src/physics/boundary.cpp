#include "physics/boundary.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <string>

#include "driver/fatal.hpp"
#include "geometry/cells.hpp"
#include "physics/riemann.hpp"

namespace flow_operations {

namespace {

// Reference state of D velocity components with the vertical velocity vy.
template <int D>
void reference_state(const BoundaryModel& bm, double* s, double vy, GasScratch& g) {
  const auto& fs = bm.freestream;
  const double vel[3] = {fs.uvel, vy, fs.wvel};
  double k = 0.0;
  for (int a = 0; a < D; ++a) k += vel[a] * vel[a];
  if (!bm.gas.two_species) {
    s[0] = fs.rres;
    for (int a = 0; a < D; ++a) s[1 + a] = fs.rres * vel[a];
    s[D + 1] = fs.rres * (fs.pres / ((fs.gamma - 1.0) * fs.rres) + bm.oo2 * k);
    return;
  }
  double ie_sum = 0.0;
  for (int sp = 0; sp < 2; ++sp) {
    g.mp_ar[sp] = bm.a_in[sp] / (bm.gamma_in[sp] - 1.0);
    g.mp_ie[sp] = (fs.pres + bm.gamma_in[sp] * bm.pinf_in[sp]) / (bm.gamma_in[sp] - 1.0);
    ie_sum += bm.a_in[sp] * g.mp_ie[sp];
  }
  g.gammar = 1.0 + 1.0 / (g.mp_ar[0] + g.mp_ar[1]);
  const double rho = bm.a_in[0] * bm.r_in[0] + bm.a_in[1] * bm.r_in[1];
  s[0] = rho;
  for (int a = 0; a < D; ++a) s[1 + a] = rho * vel[a];
  s[D + 1] = rho * bm.oo2 * k + ie_sum;
  s[D + 2] = bm.a_in[0] * bm.r_in[0];
  s[D + 3] = bm.a_in[1] * bm.r_in[1];
  s[D + 4] = bm.a_in[0];
}

// The inflow log of case 430: one record per time step, written by the one thread that first
// builds an inflow state in that step, to "fort.<500 + rank>" (replaced on the first record of
// the run, appended afterwards).
std::atomic<int> log430_step{INT_MIN};
std::mutex log430_mutex;
bool log430_started = false;

void log_case430(const BoundaryPoint& at, double vin, double rho_u) {
  int last = log430_step.load(std::memory_order_relaxed);
  if (last == at.it) return;
  if (!log430_step.compare_exchange_strong(last, at.it)) return;
  std::lock_guard<std::mutex> lock(log430_mutex);
  const std::string name = "fort." + std::to_string(500 + mpiinfo::n);
  std::FILE* f = std::fopen(name.c_str(), log430_started ? "a" : "w");
  if (!f) library::fatal("cannot open the inflow log \"" + name + "\"");
  log430_started = true;
  std::fprintf(f, " %.16E %.16E %.16E\n", at.t, vin, rho_u);
  std::fclose(f);
}

template <int D>
void convert_to_prim(double* v, const GasModel& gm, double& gam, double& pinf, std::array<double, 2>& ar) {
  detail::cons2prim_one<D>(v, gm, gam, pinf, ar);
}

// Characteristic ghost states: subsonic inflow (in) or outflow; a: reference, d: interior, both
// primitive; c: interior speed of sound.
template <int D>
void subsonic_state(bool in, const double* a, const double* d, double c, const double* n, double* rv,
                    const GasModel& gm, GhostScratch& w) {
  const int m = gm.nof_variables;
  const int pa = D + 1;
  double b[kMaxVariables];
  double pb, rhob, vb[3];
  if (in) {
    double ndv = 0.0;
    for (int k = 0; k < D; ++k) ndv += n[k] * (a[1 + k] - d[1 + k]);
    pb = 0.5 * (a[pa] + d[pa] - d[0] * c * ndv);
    rhob = a[0] + (pb - a[pa]) / (c * c);
    for (int k = 0; k < D; ++k) vb[k] = a[1 + k] - n[k] * (a[pa] - pb) / (d[0] * c);
  } else {
    pb = a[pa];
    rhob = d[0] + (pb - d[pa]) / (c * c);
    for (int k = 0; k < D; ++k) vb[k] = d[1 + k] + n[k] * (d[pa] - pb) / (d[0] * c);
  }
  b[0] = rhob;
  for (int k = 0; k < D; ++k) b[1 + k] = vb[k];
  b[pa] = pb;
  if (gm.two_species) {
    // The composition enters with the incoming waves: the reference's at an inflow, the
    // interior's at an outflow; the partial densities are scaled to the ghost density so that
    // they sum to it.
    const double* src = in ? a : d;
    const double scale = rhob / (src[D + 2] + src[D + 3]);
    b[D + 2] = src[D + 2] * scale;
    b[D + 3] = src[D + 3] * scale;
    b[D + 4] = src[D + 4];
  } else {
    for (int k = D + 2; k < m; ++k) b[k] = a[k];
  }
  for (int k = 0; k < m; ++k) {
    w.subson3[k] = b[k];
    rv[k] = b[k];
  }
  detail::prim2cons_one<D>(rv, gm, w.gas.gammar, w.gas.mp_pinfr, w.gas.mp_ar);
}

template <int D>
void reference(const BoundaryModel& bm, bool in, const BoundaryPoint& at, double* s, GasScratch& g) {
  if constexpr (D == 3) {
    (void)at;
    if (in) inflow(bm, s, g); else outflow(bm, s, g);
  } else {
    if (in) inflow2d(bm, s, at, g); else outflow2d(bm, s, g);
  }
}

// Which formula forms the mean-flow ghost state at an interior state, and what the turbulence
// unknowns and passive scalars take: the choice that the ghost state and its linearisation
// both follow.
enum class MeanGhost : unsigned char {
  none, reference, interior, characteristic_in, characteristic_out, analytic, reflection, no_slip
};
enum class ScalarGhost : unsigned char { keep, inflow, copy, negate };

// The interior state in primitive form (d) and its speed of sound (the mixture's in the
// two-species model).
template <int D>
double interior_primitive(const double* lv, const GasModel& gm, GhostScratch& w, double* d) {
  const int m = gm.nof_variables;
  for (int k = 0; k < m; ++k) d[k] = lv[k];
  convert_to_prim<D>(d, gm, w.gas.gammal, w.gas.mp_pinfl, w.gas.mp_ar);
  for (int k = 0; k < m; ++k) w.subson2[k] = d[k];
  if (gm.two_species) return std::sqrt(w.gas.gammal * (d[D + 1] + w.gas.mp_pinfl) / d[0]);
  return std::sqrt(gm.gamma * d[D + 1] / d[0]);
}

// The choice for form f at interior state lv (n the unit normal); d and c receive the interior
// primitive state and speed of sound where the choice needs them (every characteristic one).
template <int D>
MeanGhost choose(GhostForm form, const double* n, const double* lv, const BoundaryModel& bm, GhostScratch& w,
                 double* d, double& c, ScalarGhost& scalars) {
  const GasModel& gm = bm.gas;
  auto supersonic = [&]() {
    double v2 = 0.0;
    for (int k = 0; k < D; ++k) v2 += d[1 + k] * d[1 + k];
    return std::sqrt(v2) / (c + bm.tolsmall) > 1.0;
  };
  switch (form) {
    case GhostForm::inflow:
      scalars = ScalarGhost::inflow;
      if (bm.boundtype == 0) return MeanGhost::reference;
      c = interior_primitive<D>(lv, gm, w, d);
      return supersonic() ? MeanGhost::reference : MeanGhost::characteristic_in;
    case GhostForm::outflow:
      scalars = ScalarGhost::copy;
      if (bm.boundtype == 0) return MeanGhost::interior;
      c = interior_primitive<D>(lv, gm, w, d);
      return supersonic() ? MeanGhost::interior : MeanGhost::characteristic_out;
    case GhostForm::analytic:
      scalars = ScalarGhost::keep;
      return MeanGhost::analytic;
    case GhostForm::reflection:
      scalars = ScalarGhost::copy;
      return MeanGhost::reflection;
    case GhostForm::no_slip:
      scalars = ScalarGhost::negate;
      return MeanGhost::no_slip;
    case GhostForm::far_field: {
      double un = 0.0;
      for (int k = 0; k < D; ++k) un += n[k] * lv[1 + k];
      un /= lv[0];
      c = interior_primitive<D>(lv, gm, w, d);
      if (un <= 0.0) {
        w.ibfc = -1;
        scalars = ScalarGhost::inflow;
        return std::abs(un) >= c ? MeanGhost::reference : MeanGhost::characteristic_in;
      }
      w.ibfc = -2;
      scalars = ScalarGhost::copy;
      return std::abs(un) >= c ? MeanGhost::interior : MeanGhost::characteristic_out;
    }
    case GhostForm::none:
      break;
  }
  scalars = ScalarGhost::keep;
  return MeanGhost::none;
}

// The reference state of an inflow (in) or outflow in primitive form.
template <int D>
void reference_primitive(const BoundaryModel& bm, bool in, const BoundaryPoint& at, GhostScratch& w, double* a) {
  reference<D>(bm, in, at, a, w.gas);
  double gr = 0, pr = 0;
  convert_to_prim<D>(a, bm.gas, gr, pr, w.gas.mp_ar);
  for (int k = 0; k < bm.gas.nof_variables; ++k) w.subson1[k] = a[k];
}

template <int D>
void ghost(BoundaryKind kind, const BoundaryPoint& at, const double* lv, double* rv, const double* tl, double* tr,
           const BoundaryModel& bm, GhostScratch& w) {
  const GhostForm form = ghost_form<D>(bm, kind);
  if (form == GhostForm::none) return;
  const GasModel& gm = bm.gas;
  const int m = gm.nof_variables;
  const int nt = gm.n_turbulence;
  const double n[3] = {at.nx, at.ny, D == 3 ? at.nz : 0.0};
  // Interior and reference states in primitive form, interior speed of sound.
  double d[kMaxVariables], a[kMaxVariables], c = 0.0;
  ScalarGhost scalars = ScalarGhost::keep;
  switch (choose<D>(form, n, lv, bm, w, d, c, scalars)) {
    case MeanGhost::reference:
      reference<D>(bm, true, at, rv, w.gas);
      break;
    case MeanGhost::interior:
      for (int k = 0; k < m; ++k) rv[k] = lv[k];
      break;
    case MeanGhost::characteristic_in:
    case MeanGhost::characteristic_out: {
      const bool in = scalars == ScalarGhost::inflow;
      reference_primitive<D>(bm, in, at, w, a);
      subsonic_state<D>(in, a, d, c, n, rv, gm, w);
      break;
    }
    case MeanGhost::analytic: {
      double q[4];
      if (analytic_symmetry_state2d(bm.initcond, at.pox, at.poy, at.t, q)) {
        rv[0] = q[0];
        rv[1] = q[0] * q[1];
        rv[2] = q[0] * q[2];
        rv[3] = q[3] / (bm.freestream.gamma - 1.0) + q[0] * (q[1] * q[1] + q[2] * q[2]) * bm.oo2;
      }
      break;
    }
    case MeanGhost::reflection:
      reflect<D>(n, lv, rv, m);
      break;
    case MeanGhost::no_slip:
      no_slip<D>(lv, rv, m);
      break;
    case MeanGhost::none:
      break;
  }
  // Turbulence unknowns and passive scalars: the inflow values, copied, or negated.
  if (nt == 0) return;
  switch (scalars) {
    case ScalarGhost::inflow: {
      const int te = bm.turbulenceequations;
      if (bm.turbulence == 1) tr[0] = bm.freestream.visc * bm.turbinit;
      const double s_in = D == 3 ? bm.freestream.rres : 1.0;
      for (int k = 0; k < bm.passivescalar; ++k) tr[te + k] = rv[0] * s_in;
      break;
    }
    case ScalarGhost::copy:
    case ScalarGhost::negate: {
      const double sign = scalars == ScalarGhost::copy ? 1.0 : -1.0;
      for (int k = 0; k < nt; ++k) tr[k] = sign * tl[k];
      break;
    }
    case ScalarGhost::keep:
      break;
  }
}

// The derivative of the characteristic ghost state (single gas, conserved) with respect to the
// interior conserved state: g (m x m, row stride s), from the reference and interior primitive
// states a and d, the interior speed of sound c and the unit normal n.
template <int D>
void characteristic_jacobian(bool in, const double* a, const double* d, double c, const double* n, double gamma,
                             double* g, int s) {
  constexpr int m = D + 2, pa = D + 1;
  const double rho = d[0], p = d[pa], z = rho * c, ic2 = 1.0 / (c * c);
  // Derivatives of the ghost pressure, density and velocity with respect to the interior
  // primitive state (rho, velocity, p): dp, dr, dv[k]. Along the way c^2 = gamma p / rho and
  // z = rho c = sqrt(gamma p rho): d(1/c^2) = (1/c^2)(d rho / rho - d p / p) and
  // d(1/z) = -(1/z)(d rho / rho + d p / p) / 2.
  double dp[m] = {}, dr[m] = {}, dv[3][m] = {}, pb, rhob, vb[3];
  if (in) {
    double ndv = 0.0;
    for (int k = 0; k < D; ++k) ndv += n[k] * (a[1 + k] - d[1 + k]);
    pb = 0.5 * (a[pa] + d[pa] - z * ndv);
    dp[0] = -0.25 * ndv * z / rho;
    for (int k = 0; k < D; ++k) dp[1 + k] = 0.5 * z * n[k];
    dp[pa] = 0.5 * (1.0 - 0.5 * ndv * z / p);
    rhob = a[0] + (pb - a[pa]) * ic2;
    for (int j = 0; j < m; ++j) dr[j] = dp[j] * ic2;
    dr[0] += (pb - a[pa]) * ic2 / rho;
    dr[pa] -= (pb - a[pa]) * ic2 / p;
    const double jump = a[pa] - pb;  // vb = a_v - n jump / z
    for (int k = 0; k < D; ++k) {
      vb[k] = a[1 + k] - n[k] * jump / z;
      for (int j = 0; j < m; ++j) dv[k][j] = n[k] * dp[j] / z;
      dv[k][0] += 0.5 * n[k] * jump / (z * rho);
      dv[k][pa] += 0.5 * n[k] * jump / (z * p);
    }
  } else {
    pb = a[pa];
    rhob = d[0] + (pb - d[pa]) * ic2;
    dr[0] = 1.0 + (pb - d[pa]) * ic2 / rho;
    dr[pa] = -ic2 - (pb - d[pa]) * ic2 / p;
    const double jump = d[pa] - pb;  // vb = d_v + n jump / z
    for (int k = 0; k < D; ++k) {
      vb[k] = d[1 + k] + n[k] * jump / z;
      dv[k][1 + k] = 1.0;
      dv[k][0] = -0.5 * n[k] * jump / (z * rho);
      dv[k][pa] = n[k] / z - 0.5 * n[k] * jump / (z * p);
    }
  }
  // The ghost conserved state (rhob, rhob vb, pb / (gamma - 1) + rhob |vb|^2 / 2) against the
  // interior primitive state: e.
  double e[m][m];
  double q2 = 0.0;
  for (int k = 0; k < D; ++k) q2 += vb[k] * vb[k];
  for (int j = 0; j < m; ++j) {
    e[0][j] = dr[j];
    double vdv = 0.0;
    for (int k = 0; k < D; ++k) {
      e[1 + k][j] = dr[j] * vb[k] + rhob * dv[k][j];
      vdv += vb[k] * dv[k][j];
    }
    e[pa][j] = dp[j] / (gamma - 1.0) + 0.5 * q2 * dr[j] + rhob * vdv;
  }
  // The interior primitive state against the conserved one: P.
  double P[m][m] = {};
  double v2 = 0.0;
  P[0][0] = 1.0;
  for (int k = 0; k < D; ++k) {
    P[1 + k][0] = -d[1 + k] / rho;
    P[1 + k][1 + k] = 1.0 / rho;
    P[pa][1 + k] = -(gamma - 1.0) * d[1 + k];
    v2 += d[1 + k] * d[1 + k];
  }
  P[pa][0] = 0.5 * (gamma - 1.0) * v2;
  P[pa][pa] = gamma - 1.0;
  for (int r = 0; r < m; ++r)
    for (int j = 0; j < m; ++j) {
      double x = 0.0;
      for (int k = 0; k < m; ++k) x += e[r][k] * P[k][j];
      g[r * s + j] = x;
    }
}

template <int D>
void linearise(BoundaryKind kind, const BoundaryPoint& at, const double* lv, int nt, const BoundaryModel& bm,
               GhostScratch& w, double* g) {
  const GasModel& gm = bm.gas;
  if (gm.two_species || gm.nof_variables != D + 2)
    library::fatal("the ghost-state linearisation serves a single gas only");
  constexpr int m = D + 2;
  const int s = m + nt;
  for (int k = 0; k < s * s; ++k) g[k] = 0.0;
  // Entries the ghost state leaves as they are: copies of the interior.
  auto identity = [&](int from, int to, double sign) {
    for (int k = from; k < to; ++k) g[k * s + k] = sign;
  };
  const GhostForm form = ghost_form<D>(bm, kind);
  const double n[3] = {at.nx, at.ny, D == 3 ? at.nz : 0.0};
  double d[kMaxVariables], a[kMaxVariables], c = 0.0;
  ScalarGhost scalars = ScalarGhost::keep;
  switch (choose<D>(form, n, lv, bm, w, d, c, scalars)) {
    case MeanGhost::reference:
    case MeanGhost::analytic:
      break;
    case MeanGhost::none:
    case MeanGhost::interior:
      identity(0, m, 1.0);
      break;
    case MeanGhost::characteristic_in:
    case MeanGhost::characteristic_out: {
      const bool in = scalars == ScalarGhost::inflow;
      reference_primitive<D>(bm, in, at, w, a);
      characteristic_jacobian<D>(in, a, d, c, n, gm.gamma, g, s);
      break;
    }
    case MeanGhost::reflection:
      identity(0, m, 1.0);
      for (int r = 0; r < D; ++r)
        for (int k = 0; k < D; ++k) g[(1 + r) * s + 1 + k] -= 2.0 * n[r] * n[k];
      break;
    case MeanGhost::no_slip:
      identity(0, m, 1.0);
      identity(1, 1 + D, -1.0);
      break;
  }
  if (nt == 0) return;
  switch (scalars) {
    case ScalarGhost::inflow: {
      // The turbulence unknown takes the inflow value (the others stay), each passive scalar
      // the ghost density times the reference scale.
      const int te = std::min(bm.turbulenceequations, nt);
      identity(m + (bm.turbulence == 1 ? 1 : 0), m + te, 1.0);
      const double s_in = D == 3 ? bm.freestream.rres : 1.0;
      for (int k = te; k < nt; ++k)
        for (int j = 0; j < m; ++j) g[(m + k) * s + j] = s_in * g[j];
      break;
    }
    case ScalarGhost::copy:
    case ScalarGhost::keep:
      identity(m, s, 1.0);
      break;
    case ScalarGhost::negate:
      identity(m, s, -1.0);
      break;
  }
}

}  // namespace

BoundaryModel boundary_model(const declaration::Settings& s) {
  BoundaryModel bm;
  bm.gas = gas_model(s);
  bm.freestream = s.freestream;
  bm.boundtype = s.boundary.boundtype;
  bm.initcond = s.cases.initcond;
  bm.itestcase = s.cases.itestcase;
  bm.turbulence = s.cases.turbulence;
  bm.turbulenceequations = s.cases.turbulenceequations;
  bm.passivescalar = s.cases.passivescalar;
  bm.turbinit = s.turb.turbinit;
  bm.tolsmall = s.numeric.tolsmall;
  bm.oo2 = s.numeric.oo2;
  bm.case430 = s.cases.initcond == 430 && declaration::two_species(s);
  double q[4];
  bm.analytic_symmetry = analytic_symmetry_state2d(bm.initcond, 0.0, 0.0, 0.0, q);
  if (declaration::two_species(s))
    for (int sp = 0; sp < 2; ++sp) {
      bm.a_in[sp] = s.cases.mp_a_in.at(sp);
      bm.r_in[sp] = s.cases.mp_r_in.at(sp);
      bm.gamma_in[sp] = s.cases.gamma_in.at(sp);
      bm.pinf_in[sp] = s.cases.mp_pinf.at(sp);
    }
  return bm;
}

void inflow(const BoundaryModel& bm, double* state, GasScratch& g) {
  reference_state<3>(bm, state, bm.freestream.vvel, g);
}
void outflow(const BoundaryModel& bm, double* state, GasScratch& g) {
  reference_state<3>(bm, state, bm.freestream.vvel, g);
}
void outflow2d(const BoundaryModel& bm, double* state, GasScratch& g) {
  reference_state<2>(bm, state, bm.freestream.vvel, g);
}

double case430_inflow_velocity(double t) {
  return 179299.37563868 * std::pow(t, 5) - 82455.0868677361 * std::pow(t, 4) +
         14299.8472891299 * std::pow(t, 3) - 1281.65548492021 * t * t + 62.2260666329356 * t -
         0.0419033282181554;
}

void inflow2d(const BoundaryModel& bm, double* state, const BoundaryPoint& at, GasScratch& g) {
  if (bm.case430) {
    const double vin = case430_inflow_velocity(at.t);
    reference_state<2>(bm, state, vin, g);
    log_case430(at, vin, state[1]);
    return;
  }
  reference_state<2>(bm, state, bm.freestream.vvel, g);
}

bool analytic_symmetry_state2d(int initcond, double x, double y, double t, double* q) {
  switch (initcond) {
    case 30: {
      // The quadrants and values of the initial state of case 30 (split at x = 1 and y = 1).
      constexpr double r1 = 0.13799283154121864, r2 = 0.532258064516129;
      constexpr double u1 = 1.2060453783110545, p1 = 0.02903225806451613;
      if (x <= 1.0 && y <= 1.0) {
        q[0] = r1; q[1] = u1; q[2] = u1; q[3] = p1;
      } else if (x <= 1.0) {
        q[0] = r2; q[1] = u1; q[2] = 0.0; q[3] = 0.3;
      } else if (y <= 1.0) {
        q[0] = r2; q[1] = 0.0; q[2] = u1; q[3] = 0.3;
      } else {
        q[0] = 1.5; q[1] = 0.0; q[2] = 0.0; q[3] = 1.5;
      }
      return true;
    }
    case 102: {
      const double pi = std::numbers::pi;
      const double xs = (1.0 + 20.0 * t) / 1.7320508075688772 + 0.16666666666666666;
      if (x < xs) {
        q[0] = 8.0; q[1] = 8.25 * std::cos(pi / 6.0); q[2] = -8.25 * std::sin(pi / 6.0); q[3] = 116.5;
      } else {
        q[0] = 1.4; q[1] = 0.0; q[2] = 0.0; q[3] = 1.0;
      }
      return true;
    }
    case 222: {
      // Noh problem: gas streaming radially towards the origin, shock at r = t/3. The direction
      // comes from the two-argument arc tangent so that the inflow points inwards in every
      // quadrant.
      const double r = std::sqrt(x * x + y * y);
      if (r < t / 3.0) {
        q[0] = 16.0; q[1] = 0.0; q[2] = 0.0; q[3] = 5.333333333333333;
      } else if (r > 0.0) {
        const double th = std::atan2(y, x);
        q[0] = 1.0 + t / r; q[1] = -std::cos(th); q[2] = -std::sin(th); q[3] = 1e-06;
      } else {
        q[0] = 1.0; q[1] = 0.0; q[2] = 0.0; q[3] = 1e-06;
      }
      return true;
    }
    default:
      return false;
  }
}

void boundarys(BoundaryKind kind, const BoundaryPoint& at, const double* leftv, double* rightv,
               const double* cturbl, double* cturbr, const BoundaryModel& bm, GhostScratch& w) {
  ghost<3>(kind, at, leftv, rightv, cturbl, cturbr, bm, w);
}

void boundarys2d(BoundaryKind kind, const BoundaryPoint& at, const double* leftv, double* rightv,
                 const double* cturbl, double* cturbr, const BoundaryModel& bm, GhostScratch& w) {
  ghost<2>(kind, at, leftv, rightv, cturbl, cturbr, bm, w);
}

void average_ghost(const GhostContext& g, int dims, int i, int f, const double* mean, const double* turb, int nvar,
                   int nt, double* ghost, double* ghost_turb) {
  using namespace declaration;
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  BoundaryPoint at;
  const auto& n = face_frames[static_cast<std::size_t>(i)][static_cast<std::size_t>(f)].n;
  at.nx = n[0], at.ny = n[1], at.nz = n[2];
  const transform::Vec3 c = transform::face_centre(i, f, dims);
  at.pox = c[0], at.poy = c[1], at.poz = c[2];
  at.t = g.t, at.it = g.it;
  for (int v = 0; v < nvar; ++v) ghost[v] = mean[v];
  for (int v = 0; v < nt; ++v) ghost_turb[v] = turb[v];
  GhostScratch scratch;
  const BoundaryKind kind = face_kind(e, f);
  double* tr = nt > 0 ? ghost_turb : nullptr;
  if (dims == 3) boundarys(kind, at, mean, ghost, turb, tr, g.model, scratch);
  else boundarys2d(kind, at, mean, ghost, turb, tr, g.model, scratch);
}

void ghost_jacobian(BoundaryKind kind, const BoundaryPoint& at, const double* leftv, int nt, const BoundaryModel& bm,
                    GhostScratch& w, double* g) {
  linearise<3>(kind, at, leftv, nt, bm, w, g);
}

void ghost_jacobian2d(BoundaryKind kind, const BoundaryPoint& at, const double* leftv, int nt,
                      const BoundaryModel& bm, GhostScratch& w, double* g) {
  linearise<2>(kind, at, leftv, nt, bm, w, g);
}

}  // namespace flow_operations
