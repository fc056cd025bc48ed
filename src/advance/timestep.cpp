/*
 * Reduces the run's settings to one small rule per pass and applies it to each own cell's averages
 * in level 0, giving either one minimum or one step per cell. Every thread builds its own copy of
 * the rule, so the cell loops share only the state they read and the result they write. The global
 * pass reduces into declaration::dt, the local pass fills declaration::step.local_dt, and
 * calculate_time_step runs them in that order.
 */
#include "advance/timestep.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "driver/declaration.hpp"
#include "driver/time_scheme.hpp"
#include "physics/gas.hpp"
#include "physics/viscous.hpp"

namespace advance {

namespace {

using declaration::settings;

// none is kept when itestcase exceeds 4; both passes then return before their cell loop.
enum class Branch { none, advection, euler, navier_stokes };

// What the settings decide for one pass, made once outside the cell loop.
struct StepRule {
  int dims = 3;
  Branch branch = Branch::none;
  double c = 0.0;          // CFL factor
  double lambda = 0.0;     // advection speed of the settings
  bool rotating = false;   // 2-D global step with the rotating advection field
  bool mixture = false;    // two-species speed of sound
  bool spalart = false;    // Spalart-Allmaras eddy viscosity
  flow_operations::ViscousModel visc;
};

StepRule step_rule(int dims, bool global) {
  const auto& cs = settings.cases;
  const auto& fs = settings.freestream;
  StepRule r;
  r.dims = dims;
  // A cfl of 0.9 gives c = 0.3 in three dimensions and 0.45 in two.
  r.c = dims == 3 ? settings.time.cfl / 3.0 : 0.5 * settings.time.cfl;
  if (cs.itestcase <= 2) r.branch = Branch::advection;
  else if (cs.itestcase == 3) r.branch = Branch::euler;
  else if (cs.itestcase == 4) r.branch = Branch::navier_stokes;
  // The largest single component counts, not the vector's length: lamx = 1, lamy = -2 gives 2.
  r.lambda = std::max(std::abs(fs.lamx), std::abs(fs.lamy));
  if (dims == 3) r.lambda = std::max(r.lambda, std::abs(fs.lamz));
  r.rotating = global && dims == 2 && cs.initcond == 3 && r.branch == Branch::advection;
  r.mixture = cs.multispecies == 1;
  r.spalart = cs.turbulence == 1 && cs.turbulencemodel == 1;
  // Advection leaves visc unset, which holds because cell_step returns for that branch before
  // reading it.
  if (r.branch == Branch::euler || r.branch == Branch::navier_stokes) r.visc = flow_operations::viscous_model(settings);
  return r;
}

// The admissible step of own cell i.
double cell_step(const StepRule& r, int i) {
  const declaration::ElementRecord& e = declaration::ielem[static_cast<std::size_t>(i)];
  const double len = e.char_length;
  if (r.branch == Branch::advection) {
    double lambda = r.lambda;
    // A centre at (0.9, 0.4) gives max(0.1, 0.4) = 0.4.
    if (r.rotating) lambda = std::max(std::abs(0.5 - e.centre_y), std::abs(e.centre_x - 0.5));
    return r.c * len / lambda;
  }
  const flow_operations::GasModel& gas = r.visc.gas;
  double v[declaration::kMaxVariables];
  const auto& u = declaration::u_c;
  // The conversion overwrites its argument, so it works on a copy and the stored averages stay
  // conservative.
  for (int k = 0; k < gas.nof_variables; ++k) v[k] = u.val(i, 0, k);
  flow_operations::GasScratch g;
  if (r.dims == 3) flow_operations::cons2prim(v, gas, g);
  else flow_operations::cons2prim2d(v, gas, g);
  const double rho = v[0], p = v[r.dims + 1];
  double umax = 0.0;
  for (int a = 1; a <= r.dims; ++a) umax = std::max(umax, std::abs(v[a]));
  if (r.branch == Branch::euler) {
    // The mixture values in g come from the conversion above, which must therefore run first.
    const double a = r.mixture ? flow_operations::sound_speed(rho, p, g.gammal, g.mp_pinfl)
                               : flow_operations::sound_speed(rho, p, r.visc.freestream.gamma);
    return r.c * len / std::abs(umax + a);
  }
  const double s = umax + flow_operations::sound_speed(rho, p, r.visc.freestream.gamma);
  flow_operations::ViscousScratch w;
  // The cell's state is passed as both sides, so entry 0 is the cell's own value.
  if (r.dims == 3) flow_operations::sutherland(r.visc, v, v, w);
  else flow_operations::sutherland2d(r.visc, v, v, w);
  if (r.spalart) {
    const double nut = declaration::u_ct.val(i, 0, 0);
    if (r.dims == 3) flow_operations::eddyvisco(r.visc, w, nut, nut);
    else flow_operations::eddyvisco2d(r.visc, w, nut, nut);
    w.viscl[0] += w.viscl[2];
    w.laml[0] += w.laml[2];
  }
  // With c = 0.3, s = 2, len = 0.1 and viscosity plus conductivity 0.02, this is 0.3 / (20 + 1),
  // about 0.0143.
  return r.c / (std::abs(s) / len + 0.5 * (w.viscl[0] + w.laml[0]) / (len * len));
}

void global_step(int dims) {
  const StepRule r = step_rule(dims, true);
  const int ncells = declaration::xmpielrank;
  double& dt = declaration::dt;
  // One writer of the start value; the reduction merges into it at the loop's end.
#pragma omp single
  dt = settings.numeric.tolbig;
  // Returning only after the single leaves dt at tolbig, not at the previous step's value.
  if (r.branch == Branch::none) return;
#pragma omp for schedule(static) reduction(min : dt)
  for (int i = 0; i < ncells; ++i) dt = std::min(dt, cell_step(r, i));
}

void local_step(int dims) {
  const StepRule r = step_rule(dims, false);
  if (r.branch == Branch::none) return;
  const int ncells = declaration::xmpielrank;
  double* local_dt = declaration::step.local_dt.data();
#pragma omp for schedule(static)
  for (int i = 0; i < ncells; ++i) local_dt[i] = cell_step(r, i);
}

}  // namespace

void calculate_cfl(int) { global_step(3); }
void calculate_cfl2d(int) { global_step(2); }
void calculate_cfll(int) { local_step(3); }
void calculate_cfll2d(int) { local_step(2); }

void calculate_time_step(int n) {
  const bool three = settings.cases.dimensiona == 3;
  if (three) calculate_cfl(n);
  else calculate_cfl2d(n);
  // Every thread takes the same decision from the shared settings, as the work-sharing loop behind
  // it requires.
  if (!declaration::time_scheme_traits(settings).local_step) return;
  if (three) calculate_cfll(n);
  else calculate_cfll2d(n);
}

}  // namespace advance
