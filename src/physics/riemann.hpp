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

// HLLC of a single gas without turbulence variables (D + 2 entries) for G x kLanes face points
// at once: entry v of point z at [v][z], face frame, gamma the ratio of specific heats. Every
// point's flux is that of hllc_riemann_solver on its states, bit for bit (the same operations
// in the same order, only run side by side in vector lanes; a lane whose states are not
// needed must still hold an admissible state). The G groups of kLanes points go through each
// step one after the other, so that their independent chains of divisions and square roots
// overlap. Inline so that it is built with the face loop that calls it.
inline constexpr int kLanes = 4;

// kLanes doubles that the arithmetic operators treat lane by lane (IEEE operations, each one
// rounded as the scalar one); a comparison gives a mask that selects lanes with ?:. They pass
// by reference: by value they would take a processor-dependent calling convention.
using Lanes = double __attribute__((vector_size(kLanes * sizeof(double))));

[[gnu::always_inline]] inline void load_lanes(Lanes& x, const double* p) { std::memcpy(&x, p, sizeof x); }
[[gnu::always_inline]] inline void store_lanes(double* p, const Lanes& x) { std::memcpy(p, &x, sizeof x); }
[[gnu::always_inline]] inline void sqrt_lanes(Lanes& r, const Lanes& x) {
  for (int z = 0; z < kLanes; ++z) r[z] = std::sqrt(x[z]);
}

template <int D, int G = 1>
[[gnu::always_inline]] inline void hllc_lanes(const double (*ql)[G * kLanes], const double (*qr)[G * kLanes],
                                              double (*flux)[G * kLanes], double gamma) {
  static_assert(D == 2 || D == 3);
  const Lanes zero = {0.0, 0.0, 0.0, 0.0};
  // Conserved states of the two sides.
  Lanes rl[G], rr[G], ml1[G], ml2[G], ml3[G], mr1[G], mr2[G], mr3[G], el[G], er[G];
  for (int g = 0; g < G; ++g) {
    const int c = g * kLanes;
    load_lanes(rl[g], ql[0] + c);
    load_lanes(rr[g], qr[0] + c);
    load_lanes(ml1[g], ql[1] + c);
    load_lanes(mr1[g], qr[1] + c);
    load_lanes(ml2[g], ql[2] + c);
    load_lanes(mr2[g], qr[2] + c);
    ml3[g] = mr3[g] = zero;
    if constexpr (D == 3) {
      load_lanes(ml3[g], ql[3] + c);
      load_lanes(mr3[g], qr[3] + c);
    }
    load_lanes(el[g], ql[D + 1] + c);
    load_lanes(er[g], qr[D + 1] + c);
  }
  // Primitive states; speeds of sound.
  Lanes ul[G], vl[G], wl[G], ur[G], vr[G], wr[G], kl[G], kr[G];
  for (int g = 0; g < G; ++g) {
    ul[g] = ml1[g] / rl[g];
    ur[g] = mr1[g] / rr[g];
    vl[g] = ml2[g] / rl[g];
    vr[g] = mr2[g] / rr[g];
    wl[g] = D == 3 ? ml3[g] / rl[g] : zero;
    wr[g] = D == 3 ? mr3[g] / rr[g] : zero;
  }
  for (int g = 0; g < G; ++g) {
    kl[g] = kr[g] = zero;
    kl[g] += ul[g] * ul[g];
    kr[g] += ur[g] * ur[g];
    kl[g] += vl[g] * vl[g];
    kr[g] += vr[g] * vr[g];
    if constexpr (D == 3) {
      kl[g] += wl[g] * wl[g];
      kr[g] += wr[g] * wr[g];
    }
  }
  Lanes ppl[G], ppr[G], cl[G], cr[G], sql[G], sqr[G];
  for (int g = 0; g < G; ++g) {
    ppl[g] = (gamma - 1.0) * (el[g] - 0.5 * rl[g] * kl[g]);
    ppr[g] = (gamma - 1.0) * (er[g] - 0.5 * rr[g] * kr[g]);
  }
  for (int g = 0; g < G; ++g) {
    sqrt_lanes(cl[g], gamma * ppl[g] / rl[g]);
    sqrt_lanes(cr[g], gamma * ppr[g] / rr[g]);
    sqrt_lanes(sql[g], rl[g]);
    sqrt_lanes(sqr[g], rr[g]);
  }
  // Einfeldt's wave speeds from density-weighted means (std::min and std::max lane by lane),
  // the contact speed.
  Lanes ut[G], d2[G], dt[G], sl[G], sr[G], sm[G];
  for (int g = 0; g < G; ++g) {
    const Lanes sq = sql[g] + sqr[g];
    ut[g] = (sql[g] * ul[g] + sqr[g] * ur[g]) / sq;
    d2[g] = (sql[g] * cl[g] * cl[g] + sqr[g] * cr[g] * cr[g]) / sq +
            0.5 * sql[g] * sqr[g] / (sq * sq) * (ur[g] - ul[g]) * (ur[g] - ul[g]);
  }
  for (int g = 0; g < G; ++g) sqrt_lanes(dt[g], d2[g]);
  for (int g = 0; g < G; ++g) {
    const Lanes a = ul[g] - cl[g], b = ut[g] - dt[g], c = ur[g] + cr[g], d = ut[g] + dt[g];
    const Lanes sl0 = b < a ? b : a;
    sl[g] = zero < sl0 ? zero : sl0;
    const Lanes sr0 = c < d ? d : c;
    sr[g] = sr0 < zero ? zero : sr0;
  }
  for (int g = 0; g < G; ++g)
    sm[g] = (ppr[g] - ppl[g] + rl[g] * ul[g] * (sl[g] - ul[g]) - rr[g] * ur[g] * (sr[g] - ur[g])) /
            (rl[g] * (sl[g] - ul[g]) - rr[g] * (sr[g] - ur[g]));
  // The star state on the side of the contact that the face sees, and the flux: the physical
  // flux of that side (rho u, rho u u + p, rho u v, rho u w, u (E + p)) plus its wave's jump,
  // in hllc_riemann_solver's form (zero for two equal states).
  for (int g = 0; g < G; ++g) {
    const int c = g * kLanes;
    const auto left = sm[g] >= zero;
    const Lanes rho = left ? rl[g] : rr[g], u = left ? ul[g] : ur[g], pp = left ? ppl[g] : ppr[g];
    const Lanes sk = left ? sl[g] : sr[g];
    const Lanes v = left ? vl[g] : vr[g], w = left ? wl[g] : wr[g];
    const Lanes qe = left ? el[g] : er[g];
    const Lanes delta = (sm[g] - u) / (sk - sm[g]);
    const Lanes rd = rho * delta;
    store_lanes(flux[0] + c, rho * u + sk * rd);
    store_lanes(flux[1] + c, (rho * u * u + pp) + sk * (rd * sk));
    store_lanes(flux[2] + c, rho * u * v + sk * (rd * v));
    if constexpr (D == 3) store_lanes(flux[3] + c, rho * u * w + sk * (rd * w));
    store_lanes(flux[D + 1] + c, u * (qe + pp) + sk * (delta * (qe + pp + rho * sm[g] * (sk - u))));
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
