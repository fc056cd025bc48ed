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
#include <cmath>
#include <cstring>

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

// kLanes doubles that the arithmetic operators treat lane by lane (IEEE operations, each one
// rounded as the scalar one); a comparison gives a mask that selects lanes with ?:.
using Lanes = double __attribute__((vector_size(kLanes * sizeof(double))));

// (Lanes pass by reference: by value they would take a processor-dependent calling convention.)
[[gnu::always_inline]] inline void load_lanes(Lanes& x, const double* p) { std::memcpy(&x, p, sizeof x); }
[[gnu::always_inline]] inline void store_lanes(double* p, const Lanes& x) { std::memcpy(p, &x, sizeof x); }
[[gnu::always_inline]] inline void sqrt_lanes(Lanes& r, const Lanes& x) {
  for (int z = 0; z < kLanes; ++z) r[z] = std::sqrt(x[z]);
}

template <int D>
[[gnu::always_inline]] inline void hllc_lanes(const double (*ql)[kLanes], const double (*qr)[kLanes],
                                              double (*flux)[kLanes], double gamma) {
  static_assert(D == 2 || D == 3);
  const Lanes zero = {0.0, 0.0, 0.0, 0.0};
  // Primitive states of the two sides.
  Lanes rl, rr, ml1, ml2, ml3 = zero, mr1, mr2, mr3 = zero, el, er;
  load_lanes(rl, ql[0]);
  load_lanes(rr, qr[0]);
  load_lanes(ml1, ql[1]);
  load_lanes(mr1, qr[1]);
  load_lanes(ml2, ql[2]);
  load_lanes(mr2, qr[2]);
  if constexpr (D == 3) {
    load_lanes(ml3, ql[3]);
    load_lanes(mr3, qr[3]);
  }
  load_lanes(el, ql[D + 1]);
  load_lanes(er, qr[D + 1]);
  const Lanes ul = ml1 / rl, vl = ml2 / rl, wl = D == 3 ? ml3 / rl : zero;
  const Lanes ur = mr1 / rr, vr = mr2 / rr, wr = D == 3 ? mr3 / rr : zero;
  Lanes kl = zero, kr = zero;
  kl += ul * ul;
  kl += vl * vl;
  kr += ur * ur;
  kr += vr * vr;
  if constexpr (D == 3) {
    kl += wl * wl;
    kr += wr * wr;
  }
  const Lanes ppl = (gamma - 1.0) * (el - 0.5 * rl * kl);
  const Lanes ppr = (gamma - 1.0) * (er - 0.5 * rr * kr);
  Lanes cl, cr, sql, sqr, dt;
  sqrt_lanes(cl, gamma * ppl / rl);
  sqrt_lanes(cr, gamma * ppr / rr);
  // Einfeldt's wave speeds from density-weighted means (std::min and std::max lane by lane),
  // the contact speed.
  sqrt_lanes(sql, rl);
  sqrt_lanes(sqr, rr);
  const Lanes sq = sql + sqr;
  const Lanes ut = (sql * ul + sqr * ur) / sq;
  const Lanes d2 = (sql * cl * cl + sqr * cr * cr) / sq + 0.5 * sql * sqr / (sq * sq) * (ur - ul) * (ur - ul);
  sqrt_lanes(dt, d2);
  const Lanes sl0 = ut - dt < ul - cl ? ut - dt : ul - cl;
  const Lanes sl = zero < sl0 ? zero : sl0;
  const Lanes sr0 = ur + cr < ut + dt ? ut + dt : ur + cr;
  const Lanes sr = sr0 < zero ? zero : sr0;
  const Lanes sm = (ppr - ppl + rl * ul * (sl - ul) - rr * ur * (sr - ur)) / (rl * (sl - ul) - rr * (sr - ur));
  // The star state on the side of the contact that the face sees.
  const auto left = sm >= zero;
  const Lanes rho = left ? rl : rr, u = left ? ul : ur, pp = left ? ppl : ppr, sk = left ? sl : sr;
  const Lanes v = left ? vl : vr, w = left ? wl : wr;
  const Lanes q1 = left ? ml1 : mr1, q2 = left ? ml2 : mr2, q3 = left ? ml3 : mr3, qe = left ? el : er;
  const Lanes ru = rho * (sk - u);
  const Lanes fac = ru / (sk - sm);
  const Lanes se = fac * (qe / rho + (sm - u) * (sm + pp / ru));
  // The physical flux of that side: rho u, rho u u + p, rho u v, rho u w, u (E + p).
  const Lanes f0 = rho * u;
  store_lanes(flux[0], f0 + sk * (fac - rho));
  store_lanes(flux[1], (rho * u * u + pp) + sk * (fac * sm - q1));
  store_lanes(flux[2], rho * u * v + sk * (fac * v - q2));
  if constexpr (D == 3) store_lanes(flux[3], rho * u * w + sk * (fac * w - q3));
  store_lanes(flux[D + 1], u * (qe + pp) + sk * (se - qe));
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
