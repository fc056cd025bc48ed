#pragma once
// Face-point value helpers: every reconstruction stores the state of a cell at one face
// quadrature point through one of these. The caller has evaluated the part of the polynomial
// that varies inside the cell (its deviation from the cell average, the basis having zero cell
// mean) and, for WENO and MUSCL, the weights or limiter values; the helper adds the cell's base
// state, applies the weights or the limiter, converts where the reconstruction works in
// primitive variables, and stores into the nvar values of the point (`face`).
//
// `base` is the cell average in the variables the reconstruction works in: the conserved
// average, or its primitive form (converted once per cell by the caller) when the mean flow is
// reconstructed in primitive variables (wenwrt 3). `to_cons` converts one state in place from
// primitive to conserved variables (the gas model of the run); it is not called on the
// conserved path. Nothing is allocated and no setting is read.
#include <array>

#include "driver/settings.hpp"

namespace recon {

// WENO: adds stencil s's weighted contribution, face[k] += w[k] (base[k] + dev[k]), with w the
// stencil's normalised weight of every variable. Summed over the stencils the point holds
// base + sum_s w_s p_s; on the primitive path it stays primitive until the caller converts it
// after the last stencil.
inline void extrapolate_bound(double* face, const double* base, const double* dev,
                              const double* w, int nvar) {
  for (int k = 0; k < nvar; ++k) face[k] += w[k] * (base[k] + dev[k]);
}

// Unlimited linear value: in 3-D adds base + dev to the point (the caller has cleared it), in
// 2-D (dimensiona 2) stores it.
inline void extrapolate_bound_linear(double* face, const double* base, const double* dev,
                                     int nvar, int dimensiona) {
  if (dimensiona == 2) {
    for (int k = 0; k < nvar; ++k) face[k] = base[k] + dev[k];
  } else {
    for (int k = 0; k < nvar; ++k) face[k] += base[k] + dev[k];
  }
}

// MUSCL limited value: with phi the cell limiter and dev the unlimited increment of every
// variable, adds base + phi dev to the point (the caller has cleared the face before its first
// point). On the primitive path (primitive true, base primitive) the limited primitive state is
// converted to conserved variables by to_cons before it is added, so the point always holds
// conserved variables.
template <class ToCons>
inline void extrapolate_bound_muscl(double* face, const double* base, const double* phi,
                                    const double* dev, int nvar, bool primitive, ToCons&& to_cons) {
  if (!primitive) {
    for (int k = 0; k < nvar; ++k) face[k] += base[k] + phi[k] * dev[k];
    return;
  }
  std::array<double, declaration::kMaxVariables> leftv{};
  for (int k = 0; k < nvar; ++k) leftv[k] = base[k] + phi[k] * dev[k];
  to_cons(leftv.data());
  for (int k = 0; k < nvar; ++k) face[k] += leftv[k];
}

}  // namespace recon
