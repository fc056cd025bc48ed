#pragma once
// What the explicit schemes share: the stage update loops over the own cells and the stage
// formulas of the three-stage scheme, so that the plain scheme and its MOOD-guarded form
// compute every stage result with the same operations, bit for bit.
#include "advance/averages.hpp"
#include "advance/schemes.hpp"
#include "driver/declaration.hpp"

namespace advance {

// The evaluations of a step: at the time and step count the step starts from; the vortex
// criterion of a Navier-Stokes run in the last stage only, after the sources.
inline Stage stage_of(const Step& step) { return Stage{step.time, step.count, VortexStep::none}; }
inline Stage last_stage_of(const Step& step) {
  Stage last = stage_of(step);
  if (declaration::settings.cases.itestcase == 4) last.vortex = VortexStep::after_sources;
  return last;
}

// The end of every explicit step: the running averages when the run keeps them.
inline void end_of_step(int n) {
  if (declaration::settings.output.averaging == 1) averaging_t(n);
}

// One stage update of a solution array from its residual: a static loop over the own cells,
// closed by its barrier. f(s, v, rq, i) applies the copy and the update of variable v of cell i,
// with rq = R / V (the reciprocal of the volume formed once per cell).
template <class F>
void update_cells(declaration::SolutionArray& u, declaration::ResidualArray& r, int nvars, const F& f) {
  const int ncells = declaration::xmpielrank;
  const auto& cells = declaration::ielem;
#pragma omp for schedule(static)
  for (int i = 0; i < ncells; ++i) {
    const double q = 1.0 / cells[static_cast<std::size_t>(i)].volume;
    const declaration::SolutionRecord s = u[i];
    const double* res = r[i].values;
    for (int v = 0; v < nvars; ++v) f(s, v, res[v] * q, i);
  }
}

// The three stage results of SSP-RK3 from U^n (un), the stage input (u) and rq = R(u) / V.
struct Rk3Stages {
  double dt;
  double first(double un, double rq) const { return un - dt * rq; }
  double second(double un, double u, double rq) const { return 0.75 * un + 0.25 * u - (0.25 * dt) * rq; }
  double third(double un, double u, double rq) const {
    return (1.0 / 3.0) * un + (2.0 / 3.0) * u - ((2.0 / 3.0) * dt) * rq;
  }
};

}  // namespace advance
