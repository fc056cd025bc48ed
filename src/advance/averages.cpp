/*
 * Keeps running time averages of the flow and scalar variables of the own cells, with the
 * fluctuation statistics built on them. Each call blends the current solution (level 0) into the
 * stored average level, so no past samples are kept. In 3-D runs with surface output, the finished
 * averages then go through a halo exchange and a gradient pass. The loops are worksharing
 * constructs without a parallel region of their own, so a team of threads has to make the call
 * together.
 */
#include "advance/averages.hpp"

#include <cmath>

#include "driver/declaration.hpp"
#include "driver/memory.hpp"
#include "driver/recon_record.hpp"
#include "parallel/communications.hpp"
#include "reconstruction/gradients/gradients.hpp"

namespace advance {

namespace {

using declaration::settings;

// sqrt(|w s^2 + (dt x^2)/tz1|)
inline double rms(double w, double s, double dt, double x, double tz1) {
  // s is a stored root mean square, so it is squared before blending: w = 0.75, s = 2, dt/tz1 =
  // 0.25 and x = 4 give sqrt(3 + 4) = 2.65. The absolute value keeps the root real when w is
  // negative (tz1 < dt).
  return std::sqrt(std::abs(w * s * s + (dt * (x * x)) / tz1));
}

// The averages of the halo cells, then the Green-Gauss gradients of the averaged flow of every
// own cell (ghost states and halo rows for the boundary cells).
void averaged_gradients(int n) {
  communications::exchange_higher_av();
  const gradients::GradientContext ctx = gradients::make_context(n, memory::average_level());
  const int ncells = declaration::xmpielrank;
#pragma omp for schedule(static)
  for (int i = 0; i < ncells; ++i) {
    if (declaration::ielem[static_cast<std::size_t>(i)].boundary_cell == 1)
      gradients::allgrads_mix_av(ctx, i, gradients::record_members(declaration::ilocal_recon3[i]));
    else
      gradients::allgrads_inner_av(ctx, i);
  }
}

}  // namespace

void averaging_t(int n) {
  (void)n;
  const auto& c = settings.cases;
  const int level = memory::average_level();
  const int ncells = declaration::xmpielrank;
  const int nvar = c.nof_variables;
  const int nturb = c.turbulenceequations + c.passivescalar;
  const bool scalars = c.turbulence == 1 || c.passivescalar > 0;
  const bool three = c.dimensiona == 3;
  const int first_scalar = c.turbulenceequations;
  const double tz1 = declaration::tz1, dt = declaration::dt;
  auto& u = declaration::u_c;
  auto& ut = declaration::u_ct;
  // Until tz1 exceeds the threshold nothing is divided by it; the averages are zeroed instead.
  const bool update = tz1 > settings.numeric.zero;
  // The old average and the new sample weigh w and dt/tz1, which sum to 1: dt = 1 and tz1 = 4 give
  // 0.75 and 0.25.
  const double w = update ? (tz1 - dt) / tz1 : 0.0;

#pragma omp for schedule(static)
  for (int i = 0; i < ncells; ++i) {
    if (!update) {
      for (int v = 0; v < nvar; ++v) u.val(i, level, v) = 0.0;
      if (scalars)
        for (int k = 0; k < nturb; ++k) ut.val(i, level, k) = 0.0;
      if (three)
        for (int k = 0; k < declaration::SolutionArray::kStats; ++k) u.stats(i, k) = 0.0;
      continue;
    }
    for (int v = 0; v < nvar; ++v) u.val(i, level, v) = w * u.val(i, level, v) + (dt * u.val(i, 0, v)) / tz1;
    // Read after the update above, so the scalars and mean velocities below use the new mean
    // density.
    const double rho = u.val(i, level, 0);
    if (scalars)
      for (int k = 0; k < nturb; ++k) ut.val(i, level, k) = w * ut.val(i, level, k) + (dt * ut.val(i, 0, k)) / (tz1 * rho);
    const double r0 = u.val(i, 0, 0);
    // Fluctuation about the mean that already includes this sample.
    const double up = u.val(i, 0, 1) / r0 - u.val(i, level, 1) / rho;
    const double vp = u.val(i, 0, 2) / r0 - u.val(i, level, 2) / rho;
    double sp = 0.0;
    if (c.passivescalar > 0) sp = ut.val(i, 0, first_scalar) - ut.val(i, level, first_scalar);
    if (three) {
      const double wp = u.val(i, 0, 3) / r0 - u.val(i, level, 3) / rho;
      u.stats(i, 0) = rms(w, u.stats(i, 0), dt, up, tz1);
      u.stats(i, 1) = rms(w, u.stats(i, 1), dt, vp, tz1);
      u.stats(i, 2) = rms(w, u.stats(i, 2), dt, wp, tz1);
      // Cross products carry a sign, so they are averaged directly, without a root.
      u.stats(i, 3) = w * u.stats(i, 3) + (dt * (up * vp)) / tz1;
      u.stats(i, 4) = w * u.stats(i, 4) + (dt * (up * wp)) / tz1;
      u.stats(i, 5) = w * u.stats(i, 5) + (dt * (vp * wp)) / tz1;
      if (c.passivescalar > 0) u.stats(i, 6) = rms(w, u.stats(i, 6), dt, sp, tz1);
    } else {
      u.stats(i, 0) = rms(w, u.stats(i, 0), dt, up, tz1);
      u.stats(i, 1) = rms(w, u.stats(i, 1), dt, vp, tz1);
      // In 2-D the slots close up: the one cross product takes slot 2 and the scalar slot 3.
      u.stats(i, 2) = w * u.stats(i, 2) + (dt * (up * vp)) / tz1;
      if (c.passivescalar > 0) u.stats(i, 3) = rms(w, u.stats(i, 3), dt, sp, tz1);
    }
  }
  // The loop's barrier makes the averages complete before the exchange reads them.
  if (!three || settings.output.outsurf != 1 || !update) return;
  averaged_gradients(n);
}

}  // namespace advance
