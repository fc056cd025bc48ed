// Point states of the test cases: every listed initial condition, at chosen points of each of its
// regions (and on the region boundaries), against the case's formula evaluated here
// independently (the expected conserved state is formed from the primitive description).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "driver/declaration.hpp"
#include "physics/initial_profile.hpp"
#include "support/program_run.hpp"
#include "support/tempdir.hpp"

namespace {

using declaration::settings;
const double kPi = 3.141592653589793;

// Free stream and gases used throughout.
constexpr double kGamma = 1.4;
// These constants feed both configure, which writes them into the settings, and mixture, which
// forms the expected state, so both sides describe the same two gases. With kPinf1 at zero, the
// species 1 energy term reduces to p / (gamma - 1).
constexpr double kG1 = 1.4, kG2 = 4.4, kPinf1 = 0.0, kPinf2 = 6.0e8;

// Replaces the whole global settings object, so nothing from an earlier case leaks into the next
// one. It leaves initcond at its default; the caller must set it afterwards, because setting it
// first would be undone by the reset.
void configure(int dims, bool two_species, bool turbulence = false) {
  settings = declaration::Settings{};
  auto& c = settings.cases;
  c.dimensiona = dims;
  c.dims = dims;
  c.itestcase = 3;
  c.governingequations = two_species ? -1 : 2;
  c.multispecies = two_species ? 1 : 0;
  c.nof_species = two_species ? 2 : 1;
  // Counts density, momenta and energy (4 in 2-D, 5 in 3-D), plus three species entries when there
  // are two gases. The turbulence entry is not counted here: the turbulence test expects a state
  // one longer than this number.
  c.nof_variables = two_species ? (dims == 3 ? 8 : 7) : (dims == 3 ? 5 : 4);
  c.gamma_in = {kG1, kG2};
  c.mp_pinf = {kPinf1, kPinf2};
  c.turbulence = turbulence ? 1 : 0;
  c.turbulencemodel = c.turbulence;
  c.turbulenceequations = c.turbulence;
  // The free-stream numbers are repeated as literals in free2d and free3d, and visc, turbinit and
  // rres again in the turbulence test, so a change here must be made there too. All values differ,
  // so a mix-up of two fields shows in the compared state.
  auto& f = settings.freestream;
  f.gamma = kGamma;
  f.rres = 1.3;
  f.uvel = 0.7;
  f.vvel = -0.2;
  f.wvel = 0.4;
  f.pres = 2.1;
  f.visc = 0.003;
  settings.turb.turbinit = 3.0;
}

// Conserved single-gas state (w ignored in 2-D).
std::vector<double> gas(int dims, double rho, double u, double v, double w, double p) {
  // For the free stream in 2-D this gives 2.1 / 0.4 + 0.5 * 1.3 * (0.49 + 0.04) = 5.5945. In 3-D
  // the w term adds 0.5 * 1.3 * 0.16 = 0.104.
  const double e = p / (kGamma - 1.0) + 0.5 * rho * (u * u + v * v + (dims == 3 ? w * w : 0.0));
  if (dims == 3) return {rho, rho * u, rho * v, rho * w, e};
  return {rho, rho * u, rho * v, e};
}

// Conserved two-species state from (rho1, rho2, alpha1, u, v, p), by the stiffened-gas mixture
// rule E = sum alpha_k (p + gamma_k pinf_k) / (gamma_k - 1) + rho |u|^2 / 2.
std::vector<double> mixture(int dims, double r1, double r2, double a1, double u, double v, double p) {
  // The second fraction is derived, so the two always fill the volume. With a1 = 0 the density r1
  // drops out of every entry, and with a1 = 1 the same holds for r2; such a row does not check the
  // density of the absent species.
  const double a2 = 1.0 - a1;
  const double rho = a1 * r1 + a2 * r2;
  // The stiffness term of species 2 dominates: for a1 = 0, p = 101325 and no motion, e = (101325 +
  // 2.64e9) / 3.4, about 7.765e8, of which the pressure supplies only about 3e4.
  const double e = a1 * (p + kG1 * kPinf1) / (kG1 - 1.0) + a2 * (p + kG2 * kPinf2) / (kG2 - 1.0) +
                   0.5 * rho * (u * u + v * v);
  // The species entries follow the energy in the order a1 * r1, a2 * r2, a1. There is no w
  // argument, so the 3-D form fixes the z momentum at zero.
  if (dims == 3) return {rho, rho * u, rho * v, 0.0, e, a1 * r1, a2 * r2, a1};
  return {rho, rho * u, rho * v, e, a1 * r1, a2 * r2, a1};
}

// The table rows fill this by position, so reordering the fields breaks every row. The expected
// state is a callable, evaluated only when expect_state reaches the row; z is unused when dims is
// 2.
struct PointCase {
  std::string name;
  int dims;
  bool two_species;
  int code;
  double x, y, z;
  std::function<std::vector<double>()> expected;
};

// Sets up the settings first and only then asks for the state size and the state, because
// point_state_size takes no argument and both calls depend on the configured case.
void expect_state(const PointCase& c) {
  configure(c.dims, c.two_species);
  settings.cases.initcond = c.code;
  // The fill value -99 makes an entry the profile never writes fail the comparison, where a zero
  // fill could pass for a zero momentum.
  std::vector<double> p(profile::point_state_size(), -99.0);
  if (c.dims == 3)
    profile::initialise_euler3d(c.x, c.y, c.z, p);
  else
    profile::initialise_euler2d(c.x, c.y, p);
  const std::vector<double> want = c.expected();
  // A size mismatch leaves this function before the loop could index past the end. ASSERT returns
  // from expect_state only, so the calling test goes on with the next case.
  ASSERT_EQ(p.size(), want.size()) << c.name;
  // The tolerance is relative for entries above 1 in magnitude and absolute below that. A
  // two-species energy near 7.8e8 may differ by about 8e-4, while a zero momentum must agree to
  // 1e-12.
  for (std::size_t k = 0; k < want.size(); ++k)
    EXPECT_NEAR(p[k], want[k], 1e-12 * std::max(1.0, std::abs(want[k])))
        << c.name << " entry " << k;
}

// Independent forms of the analytic cases.
std::vector<double> isentropic_vortex(double x, double y) {
  const double r2 = (x - 5) * (x - 5) + (y - 5) * (y - 5);
  // The swirl strength decays with the squared distance from (5, 5). At (5.3, 4.6), r2 = 0.25 and
  // b is about 1.158, so u = 1 + 0.4b = 1.463 and v = 1 + 0.3b = 1.347. At (9, 1), b is still
  // about 1.5e-7, far above the tolerance, so the far point also checks the tail.
  const double b = 5.0 / (2 * kPi) * std::exp(0.5 * (1 - r2));
  const double t = 1 - (kGamma - 1) * 25.0 / (8 * kGamma * kPi * kPi) * std::exp(1 - r2);
  // With rho = t^2.5 and p = rho * t = t^3.5, the ratio p / rho^1.4 is 1 everywhere, which keeps
  // the vortex isentropic.
  const double rho = std::pow(t, 1 / (kGamma - 1));
  return gas(2, rho, 1 + b * (5 - y), 1 + b * (x - 5), 0, rho * t);
}

// Shock-vortex case: swirl (-dy, dx) / r times v_theta, counter-clockwise on every side.
std::vector<double> shock_vortex(double x, double y) {
  // Sound speed of the stream ahead of the shock, where density and pressure are both 1; the
  // velocity 1.5 * c therefore means Mach 1.5.
  const double c = std::sqrt(kGamma);
  // The state behind the shock has density 21.6 / 11.6 = 1.862 and velocity 0.8056c, so the mass
  // flux is 1.5c, equal to that of the stream ahead. The test is strict: x = 0.5 itself still
  // belongs to the stream ahead.
  if (x > 0.5)
    return gas(2, (9 + 9 * kGamma) / (9 * kGamma - 1), c * (9 * kGamma - 1) / (6 * (kGamma + 1)), 0,
               0, (7 * kGamma + 2) / (2 * kGamma + 2));
  const double dx = x - 0.25, dy = y - 0.5, r = std::hypot(dx, dy);
  // Outside radius 0.175 the plain stream applies. The circle itself falls through to the vortex
  // formulas below.
  if (r > 0.175) return gas(2, 1, 1.5 * c, 0, 0, 1);
  // The swirl speed grows linearly with the radius and reaches 0.7c at r = 0.075.
  const double vt = 0.7 * c * r / 0.075;
  // The product (r - 0.175) * r vanishes at the centre and at the outer radius, so t is 1 at both
  // and density and pressure join the outer stream without a jump. In between t is below 1.
  const double t = 1 + (kGamma - 1) * (r - 0.175) * std::pow(0.7 * c / 0.075, 2) * r / kGamma;
  // The direction needs dy / r and dx / r, which are 0 / 0 at the centre. This function must not
  // be called at (0.25, 0.5); the table row for the centre states its expected stream directly
  // instead.
  return gas(2, std::pow(t, 1 / (kGamma - 1)), 1.5 * c - vt * dy / r, vt * dx / r, 0,
             std::pow(t, kGamma / (kGamma - 1)));
}

// Vortex transport (cases 123, 124): R = 287.15, gamma - 1 = 0.4, circular swirl.
std::vector<double> vortex_transport(double x, double y, double uinf, double dtemp) {
  // q2 is the squared distance from (0.05, 0.05) in units of 0.005. For the case 123 point, dx =
  // 0.002 and dy = -0.003 give q2 = 4/25 + 9/25 = 0.52.
  const double dx = x - 0.05, dy = y - 0.05, q2 = (dx * dx + dy * dy) / 0.005 / 0.005;
  // Continuing with q2 = 0.52, g is about 0.154, so u = uinf * (1 + 0.6g) = 1.093 uinf and v =
  // 0.4g * uinf = 0.062 uinf.
  const double g = 0.2 * std::exp(-q2 / 2);
  const double u = uinf * (1 - g * dy / 0.005), v = uinf * g * dx / 0.005;
  const double t = 300 - dtemp * std::exp(-q2);
  // The exponent 2.5 is 1 / (gamma - 1), the isentropic relation between density and temperature.
  // Far from the vortex t is 300, and density times 287.15 times 300 gives a pressure of 1e5.
  const double rho = 1.160833478437518 * std::pow(t / 300, 2.5);
  const double p = rho * 287.15 * t;
  return {rho, rho * u, rho * v, p / 0.4 + 0.5 * rho * (u * u + v * v)};
}

std::vector<double> free2d() { return gas(2, 1.3, 0.7, -0.2, 0, 2.1); }
std::vector<double> free3d() { return gas(3, 1.3, 0.7, -0.2, 0.4, 2.1); }
// Extends a free-stream state by three zero species entries, from 4 to 7 values in 2-D and from 5
// to 8 in 3-D. The energy stays the single-gas one from gas, so a two-species run is expected to
// keep that formula in its free stream.
std::vector<double> with_species(std::vector<double> v) {
  v.resize(v.size() + 3, 0.0);
  return v;
}

std::vector<PointCase> point_cases() {
  // The rows that use c or v30 capture by value. The lambdas run after this function has returned,
  // so a reference capture would dangle.
  const double c = std::sqrt(kGamma);
  const double v30 = 1.2060453783110545;
  // Rows on a boundary pin down which side owns it: code 101 takes the left state at x = -4.01 but
  // the sine state at -4.0, and code 102 takes the undisturbed state exactly at x = 1/6, y = 0.
  // Changing < to <= in a profile would fail such a row.
  std::vector<PointCase> t = {
      // Free stream for every code no table names, in both dimensions.
      {"free 2d code 7", 2, false, 7, 0.3, 0.4, 0, free2d},
      {"free 2d code 1000", 2, false, 1000, 0.3, 0.4, 0, free2d},
      {"free 3d code 7", 3, false, 7, 0.3, 0.4, 0.5, free3d},
      {"3d code 102 (2-D only) is free", 3, false, 102, 0.0, 0.4, 0.5, free3d},
      // Single gas, 3-D.
      {"95 3d Taylor-Green", 3, false, 95, 0.3, 1.1, -0.7,
       [] {
         // The point is written out again because the lambda cannot see the coordinates of its own
         // row. Both places must change together, as in the other rows with a formula in place.
         const double x = 0.3, y = 1.1, z = -0.7;
         return gas(3, 1, std::sin(x) * std::cos(y) * std::cos(z),
                    -std::cos(x) * std::sin(y) * std::cos(z), 0,
                    100 + (std::cos(2 * x) + std::cos(2 * y)) * (std::cos(2 * z) + 2) / 16);
       }},
      {"101 3d left", 3, false, 101, -4.5, 0.3, 0.2, [] { return gas(3, 3.8571, 2.6294, 0, 0, 10.333); }},
      {"101 3d at x=-4 sine", 3, false, 101, -4.0, 0.3, 0.2,
       [] { return gas(3, 1 + 0.2 * std::sin(-20.0), 0, 0, 0, 1); }},
      // Single gas, 2-D.
      {"95 2d inner layer", 2, false, 95, 0.3, 0.25, 0,
       [] { return gas(2, 2, -0.5, 0.01 * std::sin(2 * kPi * (0.3 - 0.5)), 0, 2.5); }},
      {"95 2d outer layer", 2, false, 95, 0.3, 0.8, 0,
       [] { return gas(2, 1, 0.5, 0.01 * std::sin(2 * kPi * (0.3 - 0.5)), 0, 2.5); }},
      {"101 2d left", 2, false, 101, -4.01, 0.3, 0, [] { return gas(2, 3.8571, 2.6294, 0, 0, 10.333); }},
      {"101 2d at x=-4", 2, false, 101, -4.0, 0.3, 0,
       [] { return gas(2, 1 + 0.2 * std::sin(-20.0), 0, 0, 0, 1); }},
      {"75 inside", 2, false, 75, 2.0, 4.0, 0, [] { return gas(2, 1, 0, 0, 0, 10); }},
      {"75 outside", 2, false, 75, 4.01, 3.0, 0, [] { return gas(2, 0.2, 0, 0, 0, 1); }},
      {"25 inside", 2, false, 25, 1.4, 1.0, 0, [] { return gas(2, 1, 0, 0, 0, 1); }},
      {"31 outside", 2, false, 31, 1.41, 1.0, 0, [] { return gas(2, 0.125, 0, 0, 0, 0.1); }},
      {"30 lower-left at (1,1)", 2, false, 30, 1.0, 1.0, 0,
       [=] { return gas(2, 77.0 / 558, v30, v30, 0, 9.0 / 310); }},
      {"30 upper-left at x=1", 2, false, 30, 1.0, 1.5, 0, [=] { return gas(2, 33.0 / 62, v30, 0, 0, 0.3); }},
      {"30 lower-right at y=1", 2, false, 30, 1.5, 1.0, 0, [=] { return gas(2, 33.0 / 62, 0, v30, 0, 0.3); }},
      {"30 upper-right", 2, false, 30, 1.5, 1.5, 0, [] { return gas(2, 1.5, 0, 0, 0, 1.5); }},
      {"3 at x=0 right", 2, false, 3, 0.0, 0.2, 0, [] { return gas(2, 1.1175, 0, 0, 0, 95000); }},
      {"3 left", 2, false, 3, -0.1, 0.2, 0, [] { return gas(2, 1.7522, 166.34345, 0, 0, 180219.75); }},
      {"102 post-shock", 2, false, 102, 0.1, 0.0, 0,
       [] { return gas(2, 8, 8.25 * std::sqrt(3.0) / 2, -8.25 * 0.5, 0, 116.5); }},
      {"102 on the shock line", 2, false, 102, 0.16666666666666666, 0.0, 0,
       [] { return gas(2, 1.4, 0, 0, 0, 1); }},
      {"102 above the line", 2, false, 102, 0.3, 0.5, 0,
       [] { return gas(2, 8, 8.25 * std::sqrt(3.0) / 2, -8.25 * 0.5, 0, 116.5); }},
      {"104 left", 2, false, 104, 0.1, 0.5, 0, [] { return gas(2, 8, 8.25, 0, 0, 116.5); }},
      {"104 right", 2, false, 104, 1.0 / 6, 0.5, 0, [] { return gas(2, 1.4, 0, 0, 0, 1); }},
      {"222 first quadrant", 2, false, 222, 1.0, 1.0, 0,
       [] { return gas(2, 1, -std::sqrt(0.5), -std::sqrt(0.5), 0, 1e-6); }},
      {"222 negative x flows to the origin", 2, false, 222, -2.0, 0.0, 0,
       [] { return gas(2, 1, 1, 0, 0, 1e-6); }},
      {"222 third quadrant", 2, false, 222, -3.0, -4.0, 0, [] { return gas(2, 1, 0.6, 0.8, 0, 1e-6); }},
      {"222 on x=0", 2, false, 222, 0.0, 2.0, 0, [] { return gas(2, 1, 0, -1, 0, 1e-6); }},
      {"222 at the origin at rest", 2, false, 222, 0.0, 0.0, 0, [] { return gas(2, 1, 0, 0, 0, 1e-6); }},
      {"65 near the core", 2, false, 65, 5.3, 4.6, 0, [] { return isentropic_vortex(5.3, 4.6); }},
      {"65 far", 2, false, 65, 9.0, 1.0, 0, [] { return isentropic_vortex(9.0, 1.0); }},
      {"100 left of the vortex centre", 2, false, 100, 0.2, 0.55, 0, [] { return shock_vortex(0.2, 0.55); }},
      {"100 right of the vortex centre", 2, false, 100, 0.3, 0.45, 0, [] { return shock_vortex(0.3, 0.45); }},
      {"100 vortex centre", 2, false, 100, 0.25, 0.5, 0, [=] { return gas(2, 1, 1.5 * c, 0, 0, 1); }},
      {"100 outside the vortex", 2, false, 100, 0.1, 0.9, 0, [] { return shock_vortex(0.1, 0.9); }},
      {"100 behind the shock", 2, false, 100, 0.6, 0.5, 0, [] { return shock_vortex(0.6, 0.5); }},
      {"123 vortex", 2, false, 123, 0.052, 0.047, 0,
       [] { return vortex_transport(0.052, 0.047, 17.36397131994867, 0.006); }},
      {"124 vortex", 2, false, 124, 0.046, 0.053, 0,
       [] { return vortex_transport(0.046, 0.053, 69.45588527979469, 0.096); }},
  };
  // Two species, 3-D.
  const double rb = 0.166315789;
  // Packs the six values into a callable that owns copies of them, so it stays valid after this
  // call. For the 405 bubble, r1 = 0.1663, r2 = 1.204 and a1 = 0.95 give partial densities 0.158
  // and 0.0602, and a mixture density of 0.2182.
  auto m3 = [](double r1, double r2, double a1, double u, double v, double p) {
    return [=] { return mixture(3, r1, r2, a1, u, v, p); };
  };
  // Takes the arguments in the same order as m3 but yields the seven-entry 2-D state. The velocity
  // direction matters: the 444 shock passes 681.058 as v, the 411 shock passes it as u.
  auto m2 = [](double r1, double r2, double a1, double u, double v, double p) {
    return [=] { return mixture(2, r1, r2, a1, u, v, p); };
  };
  // Ownership of a boundary differs between codes here: at x = 0, case 412 expects the
  // high-pressure left state with species 1, whereas case 421 expects the low-pressure right state
  // with species 2. The two comparisons must not be unified.
  std::vector<PointCase> two = {
      {"405 3d shocked air", 3, true, 405, 0.11, 0.05, 0.05, m3(rb, 1.658, 0, -114.49, 0, 159060)},
      {"405 3d bubble", 3, true, 405, 0.06, 0.04, 0.07, m3(rb, 1.204, 0.95, 0, 0, 101325)},
      {"405 3d x=0.1 is still air", 3, true, 405, 0.1, 0.05, 0.05, m3(rb, 1.204, 0, 0, 0, 101325)},
      {"405 3d bubble seen in z", 3, true, 405, 0.05, 0.05, 0.08, m3(rb, 1.204, 0, 0, 0, 101325)},
      {"408 3d shocked air", 3, true, 408, 0.2, 0.0, 0.0, m3(6.03, 1.658, 0, -114.49, 0, 159060)},
      {"408 3d bubble", 3, true, 408, 0.079, 0.035, 0.045, m3(6.03, 1.204, 1, 0, 0, 101325)},
      {"408 3d still air", 3, true, 408, 0.079, 0.035, 0.06, m3(6.03, 1.204, 0, 0, 0, 101325)},
      {"406 3d is free", 3, true, 406, 0.015, 0.06, 0.0, [] { return with_species(free3d()); }},
      {"499 2d is free", 2, true, 499, 0.015, 0.06, 0.0, [] { return with_species(free2d()); }},
      // Two species, 2-D.
      {"405 shocked air", 2, true, 405, 0.2, 0.05, 0, m2(rb, 1.658, 0, -114.49, 0, 159060)},
      {"405 bubble", 2, true, 405, 0.075, 0.05, 0, m2(rb, 1.204, 0.95, 0, 0, 101325)},
      {"405 still air", 2, true, 405, 0.1, 0.05, 0, m2(rb, 1.204, 0, 0, 0, 101325)},
      {"406 leg", 2, true, 406, 0.015, 0.06, 0, m2(rb, 1.204, 0.95, 0, 0, 101325)},
      {"406 half-ring", 2, true, 406, 0.025, 0.04, 0, m2(rb, 1.204, 0.95, 0, 0, 101325)},
      {"406 inside the inner radius", 2, true, 406, 0.025, 0.05, 0, m2(rb, 1.204, 0, 0, 0, 101325)},
      {"406 shocked air", 2, true, 406, 0.15, 0.06, 0, m2(rb, 1.658, 0, -114.49, 0, 159060)},
      {"408 2d bubble", 2, true, 408, 0.079, 0.045, 0, m2(6.03, 1.204, 1, 0, 0, 101325)},
      {"408 2d still air", 2, true, 408, 0.05, 0.06, 0, m2(6.03, 1.204, 0, 0, 0, 101325)},
      {"408 2d shocked air", 2, true, 408, 0.3, 0.06, 0, m2(6.03, 1.658, 0, -114.49, 0, 159060)},
      {"410 water shock", 2, true, 410, -0.007, 0.0, 0, m2(1225.6, 1.2, 1, 542.76, 0, 1.6e9)},
      {"410 air bubble", 2, true, 410, 0.002, 0.002, 0, m2(1225.6, 1.2, 0, 0, 0, 101325)},
      {"410 still water", 2, true, 410, 0.004, 0.0, 0, m2(1000, 1.2, 1, 0, 0, 101325)},
      {"411 shock", 2, true, 411, 0.0066, 0.5, 0, m2(1, 1323.65, 0, 681.058, 0, 1.9e9)},
      {"411 bubble", 2, true, 411, 0.012, 0.014, 0, m2(1, 1000, 1, 0, 0, 1e5)},
      {"411 water", 2, true, 411, 0.02, 0.012, 0, m2(1, 1000, 0, 0, 0, 1e5)},
      {"444 shock moves in y", 2, true, 444, 0.0015, 0.00025, 0, m2(1, 1323.65, 0, 0, 681.058, 1.9e9)},
      {"444 small circle", 2, true, 444, 0.0015, 0.0016, 0, m2(1, 1000, 1, 0, 0, 1e5)},
      {"444 left circle", 2, true, 444, 0.0005, 0.0008, 0, m2(1, 1000, 1, 0, 0, 1e5)},
      {"444 right circle", 2, true, 444, 0.0026, 0.0012, 0, m2(1, 1000, 1, 0, 0, 1e5)},
      {"444 water", 2, true, 444, 0.0015, 0.0025, 0, m2(1, 1000, 0, 0, 0, 1e5)},
      {"412 at x=0 species 1", 2, true, 412, 0.0, 0.3, 0, m2(1.241, 0.991, 1, 0, 0, 2.753)},
      {"412 right", 2, true, 412, 0.1, 0.3, 0, m2(1.241, 0.991, 0, 0, 0, 0.003059)},
      {"421 at x=0 species 2", 2, true, 421, 0.0, 0.3, 0, m2(1.241, 0.991, 0, 0, 0, 0.003059)},
      {"421 left", 2, true, 421, -0.1, 0.3, 0, m2(1.241, 0.991, 1, 0, 0, 2.753)},
      {"430 lower", 2, true, 430, 0.3, 0.3, 0, m2(3.483, 867, 0, 0, 2, 3e5)},
      {"430 at y=0.386 upper", 2, true, 430, 0.3, 0.386, 0, m2(3.483, 867, 1, 0, 0, 3e5)},
      {"401 inside", 2, true, 401, 1.2, 1.2, 0, m2(1, 0.125, 1, 0, 0, 1)},
      {"401 outside", 2, true, 401, 0.2, 1.2, 0, m2(1, 0.125, 0, 0, 0, 0.1)},
      {"402 band", 2, true, 402, 0.25, 0.1, 0, m2(10, 1, 1, 0.5, 0, 5.0 / 7)},
      {"402 outside at x=0.75", 2, true, 402, 0.75, 0.1, 0, m2(10, 1, 0, 0.5, 0, 5.0 / 7)},
      {"403 smooth interface", 2, true, 403, 0.3, 0.1, 0,
       m2(7, 1, 0.5 + 0.25 * std::sin(kPi * (0.3 - 0.5)), 1, 0, 5.0 / 7)},
      {"420 smooth interface", 2, true, 420, 0.3, 0.1, 0,
       m2(7, 1, 0.5 + 0.25 * std::sin(2 * kPi * (0.3 - 0.5)), 1, 0, 5.0 / 7)},
  };
  // Joins both tables so that a single loop runs them; the order has no effect, since each row is
  // configured afresh.
  t.insert(t.end(), two.begin(), two.end());
  return t;
}

}  // namespace

TEST(InitialPointStates, EveryListedCaseMatchesItsFormula) {
  for (const auto& c : point_cases()) expect_state(c);
  // Restores the defaults, as the settings are global and would otherwise carry the last
  // two-species case into later tests in the same process.
  settings = declaration::Settings{};
}

// The turbulence start value follows the free stream: visc x turbinit in 3-D, divided by the
// free-stream density in 2-D; a test case overwrites only the mean flow.
TEST(InitialPointStates, TurbulenceEntryOfTheFreeStream) {
  for (int dims : {2, 3}) {
    // Code 5 is expected to keep the free stream, while 101 replaces the mean flow. Running both
    // shows that the turbulence entry does not change with the mean flow.
    for (int code : {5, 101}) {
      configure(dims, false, true);
      settings.cases.initcond = code;
      std::vector<double> p(profile::point_state_size(), -1.0);
      // One entry more than the single-gas state: 4 + 1 in 2-D and 5 + 1 in 3-D. The last entry is
      // the turbulence value read through p.back() below.
      ASSERT_EQ(p.size(), static_cast<std::size_t>(dims == 3 ? 6 : 5));
      if (dims == 3)
        profile::initialise_euler3d(0.1, 0.2, 0.3, p);
      else
        profile::initialise_euler2d(0.1, 0.2, p);
      // The expected values are 0.009 in 3-D and about 0.00692 in 2-D. The divisor stays the
      // free-stream 1.3 for code 101 too, although the density of that case at x = 0.1 is 1 + 0.2
      // sin(0.5), about 1.096.
      const double want = dims == 3 ? 0.003 * 3.0 : 0.003 * 3.0 / 1.3;
      EXPECT_DOUBLE_EQ(p.back(), want) << dims << "d code " << code;
    }
  }
  settings = declaration::Settings{};
}

TEST(InitialPointStates, ScalarCases) {
  struct S {
    int dims, code;
    double x, y, z, want;
  };
  // The hump is 0.25 * (1 + cos(pi * d)), with d the distance from its centre over 0.15. The
  // offset 0.075 gives d = 0.5 and a value of 0.25, against 0.5 at the centre.
  const double hump_half = 0.25 * (1 + std::cos(kPi * 0.5));
  // The same code can mean different things by dimension: code 1 gives 0 in 3-D but 10 in 2-D. The
  // 3-D code 0 rows show that 0.25 and 0.75 still belong to the raised region, while 0.2 in x or
  // 0.8 in z lies outside it.
  const std::vector<S> table = {
      {3, 0, 0.5, 0.9, 0.5, 10},  // y is not tested
      {3, 0, 0.25, -3.0, 0.75, 10},
      {3, 0, 0.2, 0.5, 0.5, 1},
      {3, 0, 0.5, 0.5, 0.8, 1},
      {3, 1, 0.3, 0.3, 0.3, 0},
      {3, 2, 0.1, 0.2, 0.3, std::sin(0.2 * kPi) * std::sin(0.4 * kPi) * std::sin(0.6 * kPi)},
      {3, 3, 0.3, 0.3, 0.3, 0},
      {3, 17, 0.3, 0.3, 0.3, 0},
      {2, 1, 0.3, 0.7, 0, 10},
      {2, 2, 0.1, 0.35, 0, std::sin(0.2 * kPi) * std::sin(0.7 * kPi)},
      {2, 3, 0.25, 0.5, 0, 0.5},             // hump centre
      {2, 3, 0.25 + 0.075, 0.5, 0, hump_half},
      {2, 3, 0.5, 0.25, 0, 1.0},             // cone tip
      {2, 3, 0.5, 0.25 - 0.075, 0, 0.5},
      {2, 3, 0.4, 0.75, 0, 1.0},             // disc
      {2, 3, 0.5, 0.75, 0, 0.0},             // slot
      {2, 3, 0.525, 0.75, 0, 1.0},           // slot edge |x - 0.5| = 0.025
      {2, 3, 0.5, 0.86, 0, 1.0},             // above the slot
      {2, 3, 0.9, 0.9, 0, 0.0},
      {2, 9, 0.3, 0.3, 0, 0.0},
  };
  for (const auto& s : table) {
    // These scalar functions return a single value, so only the code is set and configure is not
    // needed.
    settings = declaration::Settings{};
    settings.cases.initcond = s.code;
    const double got = s.dims == 3 ? profile::linear_init3d(s.x, s.y, s.z)
                                   : profile::linear_init2d(s.x, s.y, 0);
    EXPECT_NEAR(got, s.want, 1e-14) << s.dims << "d code " << s.code << " at " << s.x << "," << s.y;
  }
  // 2-D case 0: the sum of the cell's zero-mean basis functions, supplied by the basis.
  settings = declaration::Settings{};
  // The stub weights its arguments differently so that a swap is visible: cell 7 at (0.5, 0.25)
  // gives 7 + 5 + 25 = 37, whereas exchanged coordinates would give 59.5. No code is set after the
  // reset, so the default must select case 0.
  profile::basis_sum2d = [](int cell, double x, double y) { return cell + 10 * x + 100 * y; };
  EXPECT_DOUBLE_EQ(profile::linear_init2d(0.5, 0.25, 7), 7 + 5 + 25);
  // The hook is global; clearing it keeps the stub out of later tests.
  profile::basis_sum2d = nullptr;
}

// Gives the parameterised test below its fixture. The plain tests above use the same name only as
// a suite label and do not derive from this class.
class InitialPointStates : public ormela_test::ProgramRun {};

// A two-species test case without "MULTISPECIES.DAT" is rejected when the settings are read:
// every process ends with a non-zero status and the message names the setting.
TEST_P(InitialPointStates, TwoSpeciesCaseNeedsTheSpeciesFile) {
  // The object is not used by name again, but it has to live until the program run has finished.
  ormela_test::TempDir dir;
  std::string text = ormela_test::read_file(std::string(ORMELA_SOURCE_DIR) + "/examples/vortex-2d/ORMELA.DAT");
  // The newlines on both sides make the search match a whole line, not part of a longer one. The
  // replacement switches the equations from 2 to -1, the value configure uses for two species, and
  // the case from 65 to 405.
  const std::string line = "\n2 65\n";
  const auto at = text.find(line);
  // Stops here if the example no longer holds that line; replace with npos as its position would
  // throw std::out_of_range.
  ASSERT_NE(at, std::string::npos);
  text.replace(at, line.size(), "\n-1 405\n");
  ormela_test::write_file("ORMELA.DAT", text);
  // Runs with the process count of the current parameter. Only "ORMELA.DAT" was written by this
  // test, so the species file is absent for each count.
  const auto run = ormela_test::run_ormela(processes());
  EXPECT_NE(run.status, 0);
  // A non-zero status alone could come from some other failure; the text ties it to the missing
  // species file. The run's output is printed when it does not match.
  EXPECT_NE(run.output.find("initcond: 405 is a two-species case and needs \"MULTISPECIES.DAT\""),
            std::string::npos)
      << run.output;
}

// Supplies the process counts for the TEST_P above, which has no parameter values of its own.
ORMELA_PROGRAM_PROCESSES(InitialPointStates);
