#pragma once
// A few cells of global data without a mesh, for the time-step and scheme tests: settings,
// element records (volume, characteristic length, centre), solution levels and residuals, and
// the model residual R = -lambda V U of the linear equation dU/dt = lambda U.
#include <omp.h>

#include <vector>

#include "driver/declaration.hpp"
#include "driver/memory.hpp"
#include "advance/schemes.hpp"

namespace ormela_test {

// Keeps the settings and the run state of the global data and gives them back afterwards.
class SchemeScope {
 public:
  SchemeScope() : settings_(declaration::settings), dt_(declaration::dt), tz1_(declaration::tz1), it_(declaration::it) {}
  ~SchemeScope() {
    declaration::settings = settings_;
    declaration::dt = dt_;
    declaration::tz1 = tz1_;
    declaration::it = it_;
  }

 private:
  declaration::Settings settings_;
  double dt_, tz1_;
  int it_;
};

// ncells cells of volume 0.5 + 0.25 k with nvar mean-flow variables and nscalar passive
// scalars, levels as the scheme allocates them, every value of level 0 distinct and positive.
inline void make_cells(int ncells, int nvar, int nscalar, int rungekutta, int averaging = 0) {
  auto& s = declaration::settings;
  s.cases.dimensiona = 3;
  s.cases.nof_variables = nvar;
  s.cases.turbulence = 0;
  s.cases.turbulenceequations = 0;
  s.cases.passivescalar = nscalar;
  s.cases.itestcase = 3;
  s.time.rungekutta = rungekutta;
  s.output.averaging = averaging;
  s.output.outsurf = 0;
  declaration::xmpielrank = ncells;
  memory::elallocation();
  for (int k = 0; k < ncells; ++k) {
    declaration::ielem[k].volume = 0.5 + 0.25 * k;
    declaration::ielem[k].char_length = 0.1 + 0.05 * k;
  }
  memory::u_c_allocation();
  memory::sumflux_allocation();
  for (int k = 0; k < ncells; ++k) {
    for (int v = 0; v < nvar; ++v) declaration::u_c.val(k, 0, v) = 1.0 + 0.37 * v + 0.11 * k;
    for (int v = 0; v < nscalar; ++v) declaration::u_ct.val(k, 0, v) = 0.3 + 0.07 * v + 0.05 * k;
  }
}

// The step that the time loop would give a scheme now: from declaration::t by declaration::dt,
// after declaration::it steps.
inline advance::Step run_step() { return advance::Step{declaration::t, declaration::dt, declaration::it, false}; }

// R = -lambda V U on level 0 of every own cell (u_c into rhs, u_ct into rhst), as an evaluation
// does it: a static loop over the cells closed by its barrier, from every thread of a region.
inline advance::StageResidual linear_residual(double lambda) {
  return [lambda](int, const advance::Stage&) {
    const int ncells = declaration::xmpielrank;
    const int nvar = declaration::settings.cases.nof_variables;
    const int nt = declaration::settings.cases.passivescalar + declaration::settings.cases.turbulenceequations;
#pragma omp for schedule(static)
    for (int i = 0; i < ncells; ++i) {
      const double v = declaration::ielem[i].volume;
      for (int k = 0; k < nvar; ++k) declaration::rhs.val(i, k) = -lambda * v * declaration::u_c.val(i, 0, k);
      for (int k = 0; k < nt; ++k) declaration::rhst.val(i, k) = -lambda * v * declaration::u_ct.val(i, 0, k);
    }
  };
}

// Runs f on a team of `threads` threads (every thread calls it, as in the time loop).
template <class F>
void on_team(int threads, const F& f) {
#pragma omp parallel num_threads(threads)
  f();
}

}  // namespace ormela_test
