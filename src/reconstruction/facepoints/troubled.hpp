#pragma once
// The troubled-cell check after a MUSCL or WENO reconstruction: a cell whose reconstructed face
// state departs too far from its own average falls back to first order (every face value
// replaced by the cell average). The per-point criteria compare the primitive state at a face
// point with the cell's primitive average:
//   3-D: |face - cell| >= 0.6 cell for the density or the pressure, 0.9 cell for the volume
//        fraction of the two-species model;
//   2-D: 0.8 cell for each of them;
//   every comparison uses the cell's own value (not its magnitude) and is "greater or equal".
// A face value that is not a finite number also marks the cell: the check exists to catch a
// failed reconstruction. The first turbulence variable of a run that reconstructs it with the mean
// flow has its own test: a jump of the same relative size (0.6 in 3-D, 0.8 in 2-D) on its
// stored value, or a value at or below zero.
//
// Kernels of their inputs: no settings are read, nothing is allocated; the conversion from
// conserved to primitive variables is the caller's (the gas model of the run).
#include <array>
#include <cmath>
#include <vector>

#include "driver/declaration.hpp"
#include "physics/gas.hpp"

namespace recon {

struct TroubledCriteria {
  int dims = 3;              // velocity components: pressure at entry dims + 1
  bool two_species = false;  // volume fraction tested at entry dims + 4
  double jump = 0.6;         // density and pressure
  double fraction_jump = 0.9;
  double turbulence_jump = 0.6;
};

inline TroubledCriteria troubled_criteria3d(bool two_species) {
  return {3, two_species, 0.6, 0.9, 0.6};
}
inline TroubledCriteria troubled_criteria2d(bool two_species) {
  return {2, two_species, 0.8, 0.8, 0.8};
}

// |face - cell| >= fraction x cell.
inline bool jumps(double face, double cell, double fraction) {
  return std::abs(face - cell) >= fraction * cell;
}

// Whether the primitive face state departs too far from the primitive cell state.
inline bool primitive_point_troubled(const TroubledCriteria& c, const double* face_prim,
                                     const double* cell_prim) {
  const int p = c.dims + 1;
  if (jumps(face_prim[0], cell_prim[0], c.jump) || jumps(face_prim[p], cell_prim[p], c.jump))
    return true;
  const int a = c.dims + 4;
  return c.two_species && jumps(face_prim[a], cell_prim[a], c.fraction_jump);
}

// Whether the conserved face state at one point marks the cell: a value that is not finite,
// or the primitive jump test against the cell's primitive average cell_prim. to_prim converts
// one state in place from conserved to primitive variables.
template <class ToPrim>
inline bool point_troubled(const TroubledCriteria& c, const double* face_cons, int nvar,
                           const double* cell_prim, ToPrim&& to_prim) {
  std::array<double, declaration::kMaxVariables> leftv{};
  for (int k = 0; k < nvar; ++k) {
    if (!std::isfinite(face_cons[k])) return true;
    leftv[k] = face_cons[k];
  }
  to_prim(leftv.data());
  return primitive_point_troubled(c, leftv.data(), cell_prim);
}

// point_troubled of the single gas in D dimensions from the density and pressure alone: the same
// verdict bit for bit, without converting the whole state. rho_c, p_c: the cell's primitive
// density and pressure.
template <int D>
inline bool single_gas_point_troubled(const TroubledCriteria& c, double gamma, const double* face, double rho_c,
                                      double p_c) {
  bool finite = true;
  for (int k = 0; k < D + 2; ++k) finite = finite && std::isfinite(face[k]);
  if (!finite) return true;
  return jumps(face[0], rho_c, c.jump) || jumps(flow_operations::single_gas_pressure<D>(face, gamma), p_c, c.jump);
}

// Whether the first turbulence variable's face value t marks the cell of average tc.
inline bool turbulence_point_troubled(const TroubledCriteria& c, double t, double tc) {
  return !std::isfinite(t) || t <= 0.0 || jumps(t, tc, c.turbulence_jump);
}

// 2-D runs of initial condition 30: a cell with a face on a physical (non-periodic) boundary is
// reconstructed to first order.
bool physical_boundary_cell(const declaration::ElementRecord& cell,
                            const std::vector<declaration::BoundaryFaceRecord>& ibound);

}  // namespace recon
