/*
 * Computes laminar and eddy viscosities with their conductivities, a vortex criterion and wall
 * friction coefficients. For a face or cell, sutherland or sutherland2d must run first, because
 * eddyvisco reads the laminar entries it leaves in ViscousScratch and adds the eddy ones. The
 * friction functions do not use that scratch: they convert a copy of the conserved state and
 * evaluate Sutherland's law directly, sharing one helper per dimension.
 */
#include "physics/viscous.hpp"

#include <algorithm>
#include <cmath>

#include "physics/gas.hpp"

namespace flow_operations {

namespace {

// Takes density and pressure as plain numbers so that one body serves both state layouts; the two
// callers pick the pressure entry.
void laminar_pair(const ViscousModel& m, double rl, double pl, double rr, double pr, ViscousScratch& v) {
  const auto& fs = m.freestream;
  v.viscl[0] = sutherland_viscosity(m, rl, pl);
  v.viscl[1] = sutherland_viscosity(m, rr, pr);
  // This is cp over the Prandtl number with the gas constant left out, matching T = p/rho. For
  // gamma = 1.4 and prandtl = 0.72 it is 1.4 / (0.4 * 0.72) = 4.86.
  const double f = fs.gamma / ((fs.gamma - 1.0) * fs.prandtl);
  v.laml[0] = f * v.viscl[0];
  v.laml[1] = f * v.viscl[1];
}

// Skin-friction component `row` (0 x, 1 y, 2 z) of a 3-D wall face.
double shear3(const ViscousModel& m, int row, const double* u, const VelocityGradient& g, const FaceFrame& face) {
  const auto& fs = m.freestream;
  const std::array<double, 3>& n = face.n;
  double q[kMaxVariables];
  for (int k = 0; k < m.gas.nof_variables; ++k) q[k] = u[k];
  cons2prim(q, m.gas);
  const double mu = sutherland_viscosity(m, q[0], q[4]);
  const double div = g[0][0] + g[1][1] + g[2][2];
  double t = 0.0;
  for (int b = 0; b < 3; ++b) {
    double tau = g[row][b] + g[b][row];
    // Only the diagonal entry loses the divergence part. A uniform expansion with unit diagonal
    // gradients gives 2 - (2/3) * 3 = 0, hence no viscous stress.
    if (b == row) tau -= (2.0 / 3.0) * div;
    t += tau * n[b];
  }
  const double qinf = 0.5 * fs.rres * fs.ufreestream * fs.ufreestream;
  // The minus sign goes with the outward normal: over a lower wall with n = (0, -1, 0) and du/dy =
  // 10, t is -10 and the x component comes out positive, along the flow.
  return -mu * t / qinf;
}

// When cg is given pg is never read, so it may then be null; otherwise pg needs np entries, as w
// does in both cases.
double shear2(const ViscousModel& m, bool x, const double* u, double nx, double ny, int np, const double* w,
              const VelocityGradient* pg, const VelocityGradient* cg) {
  const auto& fs = m.freestream;
  double q[kMaxVariables];
  for (int k = 0; k < m.gas.nof_variables; ++k) q[k] = u[k];
  cons2prim2d(q, m.gas);
  const double mu = sutherland_viscosity(m, q[0], q[3]);
  double sum = 0.0;
  for (int k = 0; k < np; ++k) {
    const VelocityGradient& g = cg ? *cg : pg[k];
    sum += w[k] * mu * (g[0][1] + g[1][0]) * (x ? ny : nx);
  }
  const double qinf = 0.5 * fs.rres * fs.ufreestream * fs.ufreestream;
  return -sum / qinf;
}

}  // namespace

// The free-stream and turbulence constants are copied, so a later change to the settings needs a
// new model.
ViscousModel viscous_model(const declaration::Settings& s) {
  ViscousModel m;
  m.gas = gas_model(s);
  m.freestream = s.freestream;
  m.turbulence = s.cases.turbulence != 0;
  m.turb = s.turb;
  return m;
}

double sutherland_viscosity(const ViscousModel& m, double rho, double p) {
  const auto& fs = m.freestream;
  const double t = p / rho;
  const double t0 = fs.pres / fs.rres;
  // At T = T0 both factors are 1 and the result is visc. With betaas = 1.5, suther = 0.4 and T = 2
  // T0 it is visc * 2.83 * 1.4 / 2.4 = 1.65 visc. suther is thus a multiple of T0, not a
  // temperature.
  return fs.visc * std::pow(t / t0, fs.betaas) * (t0 + fs.suther * t0) / (fs.suther * t0 + t);
}

void sutherland(const ViscousModel& m, const double* l, const double* r, ViscousScratch& v) {
  laminar_pair(m, l[0], l[4], r[0], r[4], v);
}
void sutherland2d(const ViscousModel& m, const double* l, const double* r, ViscousScratch& v) {
  laminar_pair(m, l[0], l[3], r[0], r[3], v);
}

void eddyvisco(const ViscousModel& s, ViscousScratch& v, double tl, double tr) {
  if (!s.turbulence) {
    v.viscl[2] = v.viscl[3] = 0.0;
    v.laml[2] = v.laml[3] = 0.0;
    return;
  }
  v.turbmv[0] = tl;
  v.turbmv[1] = tr;
  const double cv13 = s.turb.cv1 * s.turb.cv1 * s.turb.cv1;
  auto nut = [&](double t, double mu) {
    // The floors keep chi positive and finite even for a zero viscosity or a negative t. The
    // factor t in the return value is not floored, so the result keeps its sign.
    const double chi = std::abs(std::max(t, 1e-15) / std::max(mu, 1e-15));
    const double c3 = chi * chi * chi;
    // At chi = cv1 the damping factor is exactly one half; far below that it falls with the cube
    // of chi.
    return c3 / (c3 + cv13) * t;
  };
  const double cap = 1e7 * s.freestream.visc;
  const double m3 = std::min(nut(tl, v.viscl[0]), cap);
  const double m4 = std::min(nut(tr, v.viscl[1]), cap);
  const double g = s.freestream.gamma;
  v.laml[2] = g * m3 / ((g - 1.0) * s.freestream.prtu) + g * v.viscl[0] / ((g - 1.0) * s.freestream.prandtl);
  v.laml[3] = g * m4 / ((g - 1.0) * s.freestream.prtu) + g * v.viscl[1] / ((g - 1.0) * s.freestream.prandtl);
  v.viscl[2] = std::max(m3, 0.0);
  // The test uses the raw inputs: one negative side removes the eddy viscosity of both, so a face
  // does not keep it on one side only.
  if (v.turbmv[0] < 0.0 || v.turbmv[1] < 0.0) {
    v.viscl[2] = v.viscl[3] = 0.0;
  } else {
    v.viscl[3] = std::max(m4, 0.0);
  }
  // Comes last because it averages the eddy viscosities after clipping.
  v.etvm = 0.5 * (v.viscl[0] + v.viscl[1]) + 0.5 * (v.viscl[2] + v.viscl[3]);
}

void eddyvisco2d(const ViscousModel& m, ViscousScratch& v, double tl, double tr) { eddyvisco(m, v, tl, tr); }

// Rigid rotation with g[0][1] = -1 and g[1][0] = 1 gives w2 = 2, s2 = 0 and Q = 1. Plain shear
// with only g[0][1] = 1 gives 0.5 for both sums and Q = 0.
double vortex_criterion(const VelocityGradient& g, int dims) {
  double w2 = 0.0, s2 = 0.0;
  for (int a = 0; a < dims; ++a)
    for (int b = 0; b < dims; ++b) {
      const double s = 0.5 * (g[a][b] + g[b][a]);
      const double w = 0.5 * (g[a][b] - g[b][a]);
      s2 += s * s;
      w2 += w * w;
    }
  return 0.5 * (w2 - s2);
}

double shear_x(const ViscousModel& m, const double* u, const VelocityGradient& g, const FaceFrame& face) {
  return shear3(m, 0, u, g, face);
}
double shear_y(const ViscousModel& m, const double* u, const VelocityGradient& g, const FaceFrame& face) {
  return shear3(m, 1, u, g, face);
}
double shear_z(const ViscousModel& m, const double* u, const VelocityGradient& g, const FaceFrame& face) {
  return shear3(m, 2, u, g, face);
}

// The flag picks the normal component that multiplies the shear stress: ny here, nx in shear_y2d.
// A wall with nx = 0 therefore has no y component.
double shear_x2d(const ViscousModel& m, const double* u, double nx, double ny, int np, const double* w,
                 const VelocityGradient* pg, const VelocityGradient* cg) {
  return shear2(m, true, u, nx, ny, np, w, pg, cg);
}
double shear_y2d(const ViscousModel& m, const double* u, double nx, double ny, int np, const double* w,
                 const VelocityGradient* pg, const VelocityGradient* cg) {
  return shear2(m, false, u, nx, ny, np, w, pg, cg);
}

}  // namespace flow_operations
