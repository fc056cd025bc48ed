// The CFL time steps: each branch's formula on a few cells, computed here from the primitive
// states, for the global step (the smallest over the cells) and the local step (every cell's).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "advance/scheme_fixture.hpp"
#include "advance/timestep.hpp"
#include "physics/gas.hpp"

namespace {

using namespace ormela_test;
using declaration::ielem;
using declaration::settings;

// Primitive state of one cell. In 2-D w is not used, and nut reaches a cell only when the
// turbulence array has variables.
struct Prim {
  double rho, u, v, w, p, nut;
};

// Sets own cell i to the primitive state q (3-D or 2-D single gas).
void set_state(int i, const Prim& q, int dims) {
  // The fourth entry is w in 3-D but the pressure in 2-D, where the fifth entry is spare: only the
  // first dims + 2 values are copied to the cell below.
  double c[5] = {q.rho, q.u, q.v, dims == 3 ? q.w : q.p, q.p};
  flow_operations::GasModel m;
  m.gamma = settings.freestream.gamma;
  m.nof_variables = dims + 2;
  if (dims == 3) flow_operations::prim2cons(c, m);
  else flow_operations::prim2cons2d(c, m);
  for (int k = 0; k < dims + 2; ++k) declaration::u_c.val(i, 0, k) = c[k];
  // nut is stored as given, not multiplied by rho, so the expected values use q.nut directly.
  if (declaration::u_ct.variables() > 0) declaration::u_ct.val(i, 0, 0) = q.nut;
}

double sutherland(double rho, double p) {
  const auto& f = settings.freestream;
  const double t = p / rho, t0 = f.pres / f.rres;
  return f.visc * std::pow(t / t0, 1.5) * (t0 + 0.412158681 * t0) / (0.412158681 * t0 + t);
}

// One row of the table. `configure` runs after defaults(), so it states only what differs, and
// `expected` is evaluated once per cell for each rule.
struct StepCase {
  std::string name;
  int dims, itestcase;
  std::function<void()> configure;  // settings beyond the defaults below
  std::vector<Prim> cells;
  // Expected step of cell i (char_length L, centre x, y) under the global / the local rule.
  std::function<double(int i, double L, bool global)> expected;
};

const Prim kA{1.2, 0.5, -0.8, 0.1, 1.0, 0.0};
const Prim kB{0.4, -1.5, 0.2, 0.3, 0.3, 0.0};

// Largest velocity component by magnitude plus the speed of sound, with gamma fixed at the 1.4 of
// defaults(). For kA in 3-D this is 0.8 + sqrt(1.4 / 1.2) = 1.880.
double euler_speed(const Prim& q, int dims) {
  double s = std::max(std::abs(q.u), std::abs(q.v));
  if (dims == 3) s = std::max(s, std::abs(q.w));
  return s + std::sqrt(1.4 * q.p / q.rho);
}

std::vector<StepCase> cases() {
  // Must equal the cfl of defaults(). The steps below scale it by 1/3 in 3-D (0.3) and by 1/2 in
  // 2-D (0.45).
  const double cfl = 0.9;
  std::vector<StepCase> t;
  t.push_back({"advection 3-D, unit speeds: c L", 3, 1, [] {}, {kA, kB},
               [=](int, double L, bool) { return cfl / 3.0 * L; }});
  // The negative lamy shows that magnitudes are compared: the step is 0.3 L / 3 = 0.1 L, not the
  // 0.15 L that lamx = 2 alone would give.
  t.push_back({"advection 3-D, largest speed |lamy|", 3, 2,
               [] { settings.freestream.lamx = 2.0, settings.freestream.lamy = -3.0; }, {kA, kB},
               [=](int, double L, bool) { return cfl / 3.0 * L / 3.0; }});
  // Were lamz counted, the step would be 0.45 L / 9 instead of 0.45 L / 2.
  t.push_back({"advection 2-D, lamz ignored", 2, 1,
               [] { settings.freestream.lamy = 2.0, settings.freestream.lamz = 9.0; }, {kA, kB},
               [=](int, double L, bool) { return 0.5 * cfl * L / 2.0; }});
  // The only case whose two rules differ. The global speed comes from the distance to (0.5, 0.5):
  // cell 0 at (0.1, 0.7) has max(0.2, 0.4) = 0.4, so 1.125 L. The local rule keeps the unit speeds
  // of the settings, so 0.45 L.
  t.push_back({"advection 2-D, rotating field (global) / settings (local)", 2, 1,
               [] { settings.cases.initcond = 3; }, {kA, kB, kA},
               [=](int i, double L, bool global) {
                 const double x = ielem[i].centre_x, y = ielem[i].centre_y;
                 const double lambda = global ? std::max(std::abs(0.5 - y), std::abs(x - 0.5)) : 1.0;
                 return 0.5 * cfl * L / lambda;
               }});
  // Odd cells hold kB and even ones kA, so i % 2 must follow the order of the cell list.
  t.push_back({"Euler 3-D", 3, 3, [] {}, {kA, kB},
               [=](int i, double L, bool) { return cfl / 3.0 * L / euler_speed(i % 2 ? kB : kA, 3); }});
  t.push_back({"Euler 2-D", 2, 3, [] {}, {kA, kB},
               [=](int i, double L, bool) { return 0.5 * cfl * L / euler_speed(i % 2 ? kB : kA, 2); }});
  for (int dims : {3, 2})
    t.push_back({"Navier-Stokes laminar " + std::to_string(dims) + "-D", dims, 4, [] {}, {kA, kB},
                 [=](int i, double L, bool) {
                   const Prim q = i % 2 ? kB : kA;
                   // The conductivity is gamma mu / ((gamma - 1) Pr), with the 1.4 and 0.72 of
                   // defaults().
                   const double mu = sutherland(q.rho, q.p), k = 1.4 * mu / (0.4 * 0.72);
                   const double c = dims == 3 ? cfl / 3.0 : 0.5 * cfl;
                   // Convective and viscous rates add in the denominator, so viscosity can only
                   // shorten the step.
                   return c / (euler_speed(q, dims) / L + 0.5 * (mu + k) / (L * L));
                 }});
  // Spalart-Allmaras: mu + mu_t and k + (k_t + k): the laminar conductivity twice.
  const Prim ta{1.2, 0.5, -0.8, 0.1, 1.0, 3e-3}, tb{0.4, -1.5, 0.2, 0.3, 0.3, 5e-4};
  t.push_back({"Navier-Stokes Spalart-Allmaras 3-D", 3, 4,
               [] {
                 settings.cases.turbulence = 1, settings.cases.turbulencemodel = 1;
                 settings.cases.turbulenceequations = 1;
               },
               {ta, tb},
               [=](int i, double L, bool) {
                 const Prim q = i % 2 ? tb : ta;
                 const double mu = sutherland(q.rho, q.p), k = 1.4 * mu / (0.4 * 0.72);
                 // For ta, chi = 3e-3 / 2.254e-3 = 1.331, so fv1 = 2.357 / 360.27 = 0.00654 and
                 // mu_t is about 1.96e-5. The 7.1 is the cv1 of defaults().
                 const double chi3 = std::pow(q.nut / mu, 3), fv1 = chi3 / (chi3 + std::pow(7.1, 3));
                 const double mut = fv1 * q.nut, kt = 1.4 * mut / (0.4 * 0.9);
                 return cfl / 3.0 / (euler_speed(q, 3) / L + 0.5 * (mu + mut + 2 * k + kt) / (L * L));
               }});
  return t;
}

// Resets every setting that a `configure` in the table changes, since the settings are global and
// would otherwise carry over into the next case.
void defaults(int dims, int itestcase) {
  auto& s = settings;
  s.cases.dimensiona = dims;
  s.cases.itestcase = itestcase;
  s.cases.initcond = 0;
  s.cases.multispecies = 0;
  s.cases.turbulence = s.cases.turbulencemodel = s.cases.turbulenceequations = 0;
  s.time.cfl = 0.9;
  auto& f = s.freestream;
  f.lamx = f.lamy = f.lamz = 1.0;
  f.gamma = 1.4, f.prandtl = 0.72, f.prtu = 0.9;
  // This pressure and density make the free-stream speed of sound sqrt(1.4 p / rho) equal to 1.
  f.pres = 1.0 / 1.4, f.rres = 1.0, f.visc = 2e-3, f.betaas = 1.5, f.suther = 0.412158681;
  s.turb.cv1 = 7.1;
}

TEST(TimeStep, GlobalAndLocalStepsOfEveryBranchWithOneAndFourThreads) {
  SchemeScope scope;
  for (const StepCase& c : cases())
    for (int threads : {1, 4}) {
      SCOPED_TRACE(c.name + ", threads " + std::to_string(threads));
      const int n = static_cast<int>(c.cells.size());
      make_cells(n, c.dims + 2, 0, 5);
      defaults(c.dims, c.itestcase);
      c.configure();
      if (settings.cases.turbulence) {
        settings.cases.turbulence = 1;
        // Must come before set_state(), which writes nut only if this array has variables.
        declaration::u_ct.allocate(n, 2, 1);
      }
      for (int i = 0; i < n; ++i) {
        set_state(i, c.cells[i], c.dims);
        // The centres run (0.1, 0.7), (0.5, 0.6), (0.9, 0.5), so none falls on the rotation
        // centre, where the expected step would divide by zero.
        ielem[i].centre_x = 0.1 + 0.4 * i;
        ielem[i].centre_y = 0.7 - 0.1 * i;
      }
      // One call must fill both the shared dt and the local steps. With four threads there are
      // fewer cells than threads, and the result must not change.
      on_team(threads, [] { advance::calculate_time_step(0); });
      double smallest = std::numeric_limits<double>::infinity();
      for (int i = 0; i < n; ++i) {
        const double L = ielem[i].char_length;
        smallest = std::min(smallest, c.expected(i, L, true));
        EXPECT_NEAR(declaration::step.local_dt[i], c.expected(i, L, false), 1e-15) << "cell " << i;
      }
      EXPECT_NEAR(declaration::dt, smallest, 1e-15);
    }
}

// The centre of the rotating field has no advection speed: its cell takes no part in the
// minimum (its step is infinite).
TEST(TimeStep, RotationCentreContributesNoLimit) {
  SchemeScope scope;
  make_cells(2, 4, 0, 3);
  defaults(2, 1);
  settings.cases.initcond = 3;
  // Cell 0 has speed 0, cell 1 has max(0, 0.4) = 0.4, so dt is 0.45 L / 0.4 = 1.125 L of cell 1.
  // No flow state is set, as the speed depends on the centres alone.
  ielem[0].centre_x = ielem[0].centre_y = 0.5;
  ielem[1].centre_x = 0.9, ielem[1].centre_y = 0.5;
  advance::calculate_cfl2d(0);
  EXPECT_DOUBLE_EQ(declaration::dt, 0.45 * ielem[1].char_length / 0.4);
}

// The two-species model: sqrt(gamma_mix (p + pi_mix)/rho) in the Euler branch, global and
// local step alike.
TEST(TimeStep, TwoSpeciesSpeedOfSound) {
  SchemeScope scope;
  make_cells(1, 8, 0, 5);
  defaults(3, 3);
  auto& cs = settings.cases;
  cs.multispecies = 1;
  cs.nof_species = 2;
  cs.gamma_in = {4.4, 1.4};
  cs.mp_pinf = {6000.0, 0.0};
  // rho u v w p, alpha1 rho1, alpha2 rho2, alpha1
  double q[8] = {0, 2.0, -1.0, 0.5, 100.0, 0.6 * 1000.0, 0.4 * 1.2, 0.6};
  // The mixture density is the sum of the partial densities, 600 + 0.48 = 600.48.
  q[0] = q[5] + q[6];
  // Kept before prim2cons() overwrites q in place with the conserved variables.
  const double rho = q[0], p = q[4], a = q[7];
  flow_operations::prim2cons(q, flow_operations::gas_model(settings));
  for (int k = 0; k < 8; ++k) declaration::u_c.val(0, 0, k) = q[k];
  advance::calculate_time_step(0);
  // 1 / (gamma - 1) is averaged by volume fraction: 0.6 / 3.4 + 0.4 / 0.4 = 1.1765, so g = 1.85.
  // With pinf = 3600 the speed of sound is sqrt(1.85 * 3700 / 600.48) = 3.376.
  const double g = 1.0 + 1.0 / (a / 3.4 + (1 - a) / 0.4);
  const double pinf = a * 6000.0;
  const double expected = 0.3 * ielem[0].char_length / (2.0 + std::sqrt(g * (p + pinf) / rho));
  EXPECT_NEAR(declaration::dt, expected, 1e-12 * expected);
  EXPECT_NEAR(declaration::step.local_dt[0], expected, 1e-12 * expected);
}

// No branch for itestcase above 4, and a process without cells: the global step is tolbig, the
// local steps stay as they were.
TEST(TimeStep, NoBranchAndNoCellsGiveTolbig) {
  SchemeScope scope;
  make_cells(2, 5, 0, 5);
  defaults(3, 5);
  // Marker values, so that any write to the local steps would show.
  declaration::step.local_dt = {7.0, 8.0};
  on_team(4, [] { advance::calculate_time_step(0); });
  EXPECT_EQ(declaration::dt, 1.0e13);
  EXPECT_EQ(declaration::step.local_dt, (std::vector<double>{7.0, 8.0}));
  // Here itestcase 3 does have a branch, but with no cells nothing lowers dt from its starting
  // value.
  make_cells(0, 5, 0, 3);
  defaults(3, 3);
  on_team(2, [] { advance::calculate_time_step(0); });
  EXPECT_EQ(declaration::dt, 1.0e13);
}

}  // namespace
