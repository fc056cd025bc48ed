#pragma once
// Approximate Riemann solvers of the convective face flux.
//
// Rusanov and HLLC work in the face frame (first velocity component along the face normal) on
// conserved states of nof_variables mean-flow entries followed by the turbulence unknowns and
// passive scalars (density-weighted). They return the numerical flux per unit area in the face
// frame, for every entry.
//
// The Roe-type solvers (Roe, rotated Roe-HLL, Roe with explicit tangents) work in the global frame
// on the single gas: they take the two conserved states unrotated and the unit normal pointing
// from the left to the right state, and return the normal flux in the global frame. Turbulence and
// passive-scalar entries (which follow the mean flow) are upwinded by the sign of the mass flux.
//
// All of them allocate nothing, read no global and run in any thread on the caller's scratch; what
// they need of the flow model comes in the GasModel (made once, outside the loops).
#include <algorithm>
#include <cmath>

#include "physics/gas.hpp"

namespace riemann {

using flow_operations::GasModel;
using flow_operations::GasScratch;
using flow_operations::StateVector;

// What the Rusanov and HLLC solvers leave besides the flux: the primitive states of the two sides
// (turbulence entries copied), the wave-speed estimates, the interface velocity of the two-species
// volume-fraction term, and the gas-model values of the two sides.
struct RiemannScratch {
  StateVector rotvl{}, rotvr{};
  double sl = 0, sr = 0, sm = 0;
  double mp_source1 = 0;
  GasScratch gas;
};

void rusanov_riemann_solver2d(const double* cleft_rot, const double* cright_rot, double* hllcflux,
                              const GasModel& gas, RiemannScratch& w);
void rusanov_riemann_solver(const double* cleft_rot, const double* cright_rot, double* hllcflux,
                              const GasModel& gas, RiemannScratch& w);
void hllc_riemann_solver2d(const double* cleft_rot, const double* cright_rot, double* hllcflux,
                              const GasModel& gas, RiemannScratch& w);
void hllc_riemann_solver(const double* cleft_rot, const double* cright_rot, double* hllcflux,
                              const GasModel& gas, RiemannScratch& w);

// HLLC of a single gas without turbulence variables (D + 2 entries) for kLanes face points at
// once: entry v of point z at [v][z], face frame, gamma the ratio of specific heats. Every
// point's flux is that of hllc_riemann_solver on its states, bit for bit (the same operations
// in the same order, only run side by side in vector lanes; a lane whose states are not
// needed must still hold an admissible state). Inline so that it is built with the face loop
// that calls it.
inline constexpr int kLanes = 4;

template <int D>
[[gnu::always_inline]] inline void hllc_lanes(const double (*ql)[kLanes], const double (*qr)[kLanes],
                                              double (*flux)[kLanes], double gamma) {
  constexpr int V = D + 2;
#pragma omp simd
  for (int z = 0; z < kLanes; ++z) {
    // Primitive states and physical fluxes along the normal of the two sides.
    double pl[V], pr[V], fl[V], fr[V];
    const double rl = ql[0][z], rr = qr[0][z];
    pl[0] = rl;
    pr[0] = rr;
    double kl = 0, kr = 0;
    for (int a = 1; a <= D; ++a) {
      pl[a] = ql[a][z] / rl;
      kl += pl[a] * pl[a];
      pr[a] = qr[a][z] / rr;
      kr += pr[a] * pr[a];
    }
    const double el = ql[D + 1][z], er = qr[D + 1][z];
    const double ppl = (gamma - 1.0) * (el - 0.5 * rl * kl);
    const double ppr = (gamma - 1.0) * (er - 0.5 * rr * kr);
    pl[D + 1] = ppl;
    pr[D + 1] = ppr;
    const double ul = pl[1], ur = pr[1];
    fl[0] = rl * ul;
    fr[0] = rr * ur;
    fl[1] = rl * ul * ul + ppl;
    fr[1] = rr * ur * ur + ppr;
    for (int a = 2; a <= D; ++a) {
      fl[a] = rl * ul * pl[a];
      fr[a] = rr * ur * pr[a];
    }
    fl[D + 1] = ul * (el + ppl);
    fr[D + 1] = ur * (er + ppr);
    const double cl = std::sqrt(gamma * ppl / rl);
    const double cr = std::sqrt(gamma * ppr / rr);
    // Einfeldt's wave speeds from density-weighted means, the contact speed.
    const double sql = std::sqrt(rl), sqr = std::sqrt(rr), sq = sql + sqr;
    const double ut = (sql * ul + sqr * ur) / sq;
    const double d2 = (sql * cl * cl + sqr * cr * cr) / sq + 0.5 * sql * sqr / (sq * sq) * (ur - ul) * (ur - ul);
    const double dt = std::sqrt(d2);
    const double sl = std::min(std::min(ul - cl, ut - dt), 0.0);
    const double sr = std::max(std::max(ur + cr, ut + dt), 0.0);
    const double sm = (ppr - ppl + rl * ul * (sl - ul) - rr * ur * (sr - ur)) / (rl * (sl - ul) - rr * (sr - ur));
    // The star state on the side of the contact that the face sees.
    const bool left = sm >= 0.0;
    double q[V], p[V], f[V];
    for (int v = 0; v < V; ++v) {
      q[v] = left ? ql[v][z] : qr[v][z];
      p[v] = left ? pl[v] : pr[v];
      f[v] = left ? fl[v] : fr[v];
    }
    const double rho = p[0], u = p[1], pp = p[D + 1], sk = left ? sl : sr;
    const double ru = rho * (sk - u);
    const double fac = ru / (sk - sm);
    double star[V];
    star[0] = fac;
    star[1] = fac * sm;
    for (int a = 2; a <= D; ++a) star[a] = fac * p[a];
    star[D + 1] = fac * (q[D + 1] / rho + (sm - u) * (sm + pp / ru));
    for (int v = 0; v < V; ++v) flux[v][z] = f[v] + sk * (star[v] - q[v]);
  }
}

// The Roe-type guards: a normal for which no tangent exists (a component that is not a number)
// leaves the flux unset and returns false; the caller ends the run with the solver's message
// (after its parallel region).
inline constexpr const char* kRoeGuard = "subroutine inviscid_roe: Impossible to happen. Please report the problem.";
inline constexpr const char* kRotatedRoeGuard = "inviscid_rotated_rhll: Impossible to happen. Please report the problem.";

void roe_riemann_solver2d(const double* ul, const double* ur, double* flux, const GasModel& gas, double nx,
                          double ny);
void roe_riemann_solver(const double* ul, const double* ur, double* flux, const GasModel& gas, double nx,
                        double ny, double nz);
bool rroe_riemann_solver2d(const double* ul, const double* ur, double* flux, const GasModel& gas, double nx,
                           double ny);
bool rroe_riemann_solver(const double* ul, const double* ur, double* flux, const GasModel& gas, double nx,
                         double ny, double nz);
bool troe_riemann_solver(const double* ul, const double* ur, double* flux, const GasModel& gas, double nx,
                         double ny, double nz);

// Harten-type entropy fix of the acoustic eigenvalues: |lambda| below the absolute threshold 0.2
// (a speed in the solver's non-dimensional units) becomes 0.5 (lambda^2 / 0.2 + 0.2).
inline double entropy_fix(double abs_lambda) {
  constexpr double d = 0.2;
  return abs_lambda < d ? 0.5 * (abs_lambda * abs_lambda / d + d) : abs_lambda;
}

}  // namespace riemann

namespace flow_operations {
// Low-Mach correction of two conserved 2-D face states in the face frame: the normal velocities
// are pulled towards their mean by the local Mach number z = min(max(M_L, M_R), 1); densities and
// tangential velocities stay, and so do the energies (they are not recomputed from the corrected
// velocities: the correction is the solver's established form).
void lmacht2d(double* leftv, double* rightv, const GasModel& gas, GasScratch& g);
// The same for two conserved 3-D face states (the two tangential velocities stay). The Mach
// numbers use the mixture's ratio of specific heats and stiffening pressure with two species.
void lmacht(double* leftv, double* rightv, const GasModel& gas, GasScratch& g);
}  // namespace flow_operations
