// Point states of the scalar, single-gas and two-species test cases.
#include "physics/initial_profile.hpp"

#include <algorithm>
#include <cmath>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "physics/gas.hpp"

namespace profile {

BasisSum2d basis_sum2d = nullptr;

namespace {

const declaration::Settings& cfg() { return declaration::settings; }

// ---------------------------------------------------------------------------------------------
// Scalar transport.

// Slotted disc, cone and hump of the solid-body rotation test (the shapes do not overlap).
double solid_body_shapes(double x, double y) {
  const double pi = cfg().numeric.pi;
  const double inv_radius = 6.666666666666667;  // 1 / 0.15
  double value = 0.0;
  const double rh = std::sqrt((x - 0.25) * (x - 0.25) + (y - 0.5) * (y - 0.5));
  if (rh <= 0.15) value = 0.25 * (1.0 + std::cos(pi * std::min(inv_radius * rh, 1.0)));
  const double rc = std::sqrt((x - 0.5) * (x - 0.5) + (y - 0.25) * (y - 0.25));
  if (rc <= 0.15) value = 1.0 - inv_radius * rc;
  const double rd = std::sqrt((x - 0.5) * (x - 0.5) + (y - 0.75) * (y - 0.75));
  if (rd <= 0.15) value = (std::abs(x - 0.5) >= 0.025 || y > 0.85) ? 1.0 : 0.0;
  return value;
}

// ---------------------------------------------------------------------------------------------
// Euler family.

// Primitive single-gas state.
struct Gas {
  double rho, u, v, w, p;
};

// Primitive two-species state: species densities, volume fractions (a2 = 1 - a1 unless a case
// fixes it), velocity and common pressure.
struct Mix {
  double rho1, rho2, a1, a2, u, v, p;
};
Mix mix(double rho1, double rho2, double a1, double u, double v, double p) {
  return {rho1, rho2, a1, 1.0 - a1, u, v, p};
}

double sq(double a) { return a * a; }

bool two_species_model() { return declaration::two_species(cfg()); }

// Writes a single-gas primitive state as conserved mean-flow entries (ideal gas, settings gamma).
// In a two-species run the single-gas states (the free stream, and any single-gas case) carry no
// species entries, so the mixture rule cannot apply: they keep the ideal-gas energy
// rho (p / (rho (gamma - 1)) + |u|^2 / 2).
void store_gas(const Gas& g, int dims, std::span<double> out) {
  double prim[5] = {g.rho, g.u, g.v, dims == 3 ? g.w : g.p, g.p};
  const int n = dims == 3 ? 5 : 4;
  if (!two_species_model()) {
    if (dims == 3)
      flow_operations::prim2cons(prim);
    else
      flow_operations::prim2cons2d(prim);
  } else {
    const double gamma = cfg().freestream.gamma;
    const double k = g.u * g.u + g.v * g.v + (dims == 3 ? g.w * g.w : 0.0);
    prim[1] = g.rho * g.u;
    prim[2] = g.rho * g.v;
    if (dims == 3) prim[3] = g.rho * g.w;
    prim[n - 1] = g.rho * (g.p / (g.rho * (gamma - 1.0)) + 0.5 * k);
  }
  std::copy(prim, prim + n, out.begin());
}

// Writes a two-species primitive state as the conserved mean-flow and species entries. Without
// the two-species model the point state has no room for the species: the free stream stays.
void store_mix(const Mix& m, int dims, std::span<double> out) {
  const int n = dims == 3 ? 8 : 7;
  if (!two_species_model() || cfg().cases.nof_variables != n || static_cast<int>(out.size()) < n)
    return;
  if (dims == 3) {
    double prim[8] = {m.a1 * m.rho1 + m.a2 * m.rho2, m.u, m.v, 0.0, m.p,
                      m.a1 * m.rho1, m.a2 * m.rho2, m.a1};
    flow_operations::prim2cons(prim);
    std::copy(prim, prim + 8, out.begin());
  } else {
    double prim[7] = {m.a1 * m.rho1 + m.a2 * m.rho2, m.u, m.v, m.p, m.a1 * m.rho1, m.a2 * m.rho2,
                      m.a1};
    flow_operations::prim2cons2d(prim);
    std::copy(prim, prim + 7, out.begin());
  }
}

// Common part of both dimensions: zero, free stream, turbulence start value.
void free_stream(int dims, std::span<double> out) {
  const auto& s = cfg();
  std::fill(out.begin(), out.end(), s.numeric.zero);
  const auto& f = s.freestream;
  store_gas({f.rres, f.uvel, f.vvel, dims == 3 ? f.wvel : 0.0, f.pres}, dims, out);
  if (s.cases.turbulence == 1) {
    if (dims == 3)
      out[5] = f.visc * s.turb.turbinit;
    else
      out[4] = f.visc * s.turb.turbinit / f.rres;
  }
}

double dist(double x, double y, double cx, double cy) { return std::sqrt(sq(x - cx) + sq(y - cy)); }
double dist3(double x, double y, double z, double cx, double cy, double cz) {
  return std::sqrt(sq(x - cx) + sq(y - cy) + sq(z - cz));
}

// Shock-bubble states shared by cases 405 and 408 (and 406): shocked air, bubble, still air.
// rho1 is the bubble gas density; the bubble of 405/406 holds 95 % of species 1, whose partial
// densities are the double-precision products 0.95 x rho1 and 0.05 x 1.204.
Mix shocked_air(double rho1) { return mix(rho1, 1.658, 0.0, -114.49, 0.0, 159060.0); }
Mix still_air(double rho1) { return mix(rho1, 1.204, 0.0, 0.0, 0.0, 101325.0); }
Mix bubble_95(double rho1) { return {rho1, 1.204, 0.95, 0.05, 0.0, 0.0, 101325.0}; }

// Case 406: the U-shaped region (half-ring and two legs), all at x <= 0.1.
bool in_u_shape(double x, double y) {
  const double d = dist(x, y, 0.025, 0.05);
  const bool ring = y > 0.02 && y <= 0.05 && d >= 0.005 && d <= 0.015;
  const bool legs = ((x >= 0.01 && x <= 0.02) || (x >= 0.03 && x <= 0.04)) && y >= 0.05 &&
                    y <= 0.075;
  return ring || legs;
}

// Two-species cases of 2-D runs; returns false for a code that is not one of them.
bool two_species_2d(int code, double x, double y, Mix& m) {
  const double rho_bubble = 0.166315789;
  switch (code) {
    case 405:
      if (x > 0.1)
        m = shocked_air(rho_bubble);
      else if (dist(x, y, 0.05, 0.05) <= 0.025)
        m = bubble_95(rho_bubble);
      else
        m = still_air(rho_bubble);
      return true;
    case 406:
      if (x > 0.1)
        m = shocked_air(rho_bubble);
      else if (in_u_shape(x, y))
        m = bubble_95(rho_bubble);
      else
        m = still_air(rho_bubble);
      return true;
    case 408:
      if (x > 0.1)
        m = shocked_air(6.03);
      else if (dist(x, y, 0.079, 0.035) <= 0.01625)
        m = mix(6.03, 1.204, 1.0, 0.0, 0.0, 101325.0);
      else
        m = still_air(6.03);
      return true;
    case 410:
      if (x <= -0.007)
        m = mix(1225.6, 1.2, 1.0, 542.76, 0.0, 1.6e9);
      else if (dist(x, y, 0.0, 0.0) <= 0.003)
        m = mix(1225.6, 1.2, 0.0, 0.0, 0.0, 101325.0);
      else
        m = mix(1000.0, 1.2, 1.0, 0.0, 0.0, 101325.0);
      return true;
    case 411:
      if (x <= 0.0066)
        m = mix(1.0, 1323.65, 0.0, 681.058, 0.0, 1.9e9);
      else if (dist(x, y, 0.012, 0.012) <= 0.003)
        m = mix(1.0, 1000.0, 1.0, 0.0, 0.0, 100000.0);
      else
        m = mix(1.0, 1000.0, 0.0, 0.0, 0.0, 100000.0);
      return true;
    case 444:
      if (y <= 0.00025)
        m = mix(1.0, 1323.65, 0.0, 0.0, 681.058, 1.9e9);
      else if (dist(x, y, 0.0015, 0.0015) <= 0.0002 || dist(x, y, 0.00075, 0.001) <= 0.0005 ||
               dist(x, y, 0.00225, 0.001) <= 0.0005)
        m = mix(1.0, 1000.0, 1.0, 0.0, 0.0, 100000.0);
      else
        m = mix(1.0, 1000.0, 0.0, 0.0, 0.0, 100000.0);
      return true;
    case 412:
      m = mix(1.241, 0.991, x <= 0.0 ? 1.0 : 0.0, 0.0, 0.0, x <= 0.0 ? 2.753 : 0.003059);
      return true;
    case 421:
      m = mix(1.241, 0.991, x < 0.0 ? 1.0 : 0.0, 0.0, 0.0, x < 0.0 ? 2.753 : 0.003059);
      return true;
    case 430:
      if (y < 0.386)
        m = mix(3.483, 867.0, 0.0, 0.0, 2.0, 300000.0);
      else
        m = mix(3.483, 867.0, 1.0, 0.0, 0.0, 300000.0);
      return true;
    case 401:
      if (dist(x, y, 1.0, 1.0) <= 0.4)
        m = mix(1.0, 0.125, 1.0, 0.0, 0.0, 1.0);
      else
        m = mix(1.0, 0.125, 0.0, 0.0, 0.0, 0.1);
      return true;
    case 402:
      m = mix(10.0, 1.0, (x >= 0.25 && x < 0.75) ? 1.0 : 0.0, 0.5, 0.0, 0.7142857142857143);
      return true;
    case 403: {
      const double pi = cfg().numeric.pi;
      m = mix(7.0, 1.0, 0.5 + 0.25 * std::sin(pi * ((x - 1.0) + 0.5)), 1.0, 0.0,
              0.7142857142857143);
      return true;
    }
    case 420: {
      const double pi = cfg().numeric.pi;
      m = mix(7.0, 1.0, 0.5 + 0.25 * std::sin(2.0 * pi * (x - 0.5)), 1.0, 0.0,
              0.7142857142857143);
      return true;
    }
    default:
      return false;
  }
}

// Isentropic vortex of strength 5 at (5, 5) in the uniform stream (1, 1).
Gas isentropic_vortex(double x, double y) {
  const double pi = cfg().numeric.pi;
  const double gamma = cfg().freestream.gamma;
  const double r2 = sq(x - 5.0) + sq(y - 5.0);
  const double amp = (5.0 / (2.0 * pi)) * std::exp((1.0 - r2) / 2.0);
  const double u = 1.0 + amp * (5.0 - y);
  const double v = 1.0 + amp * (x - 5.0);
  const double t = 1.0 - (gamma - 1.0) * 25.0 / (8.0 * gamma * pi * pi) * std::exp(1.0 - r2);
  const double rho = std::pow(t, 1.0 / (gamma - 1.0));
  return {rho, u, v, 0.0, rho * t};
}

// Vortex at (0.25, 0.5) ahead of a stationary Mach 1.5 shock at x = 0.5. The vortex direction
// is taken with the two-argument arc tangent, so the swirl turns the same way on both sides of
// the vortex centre.
Gas shock_vortex(double x, double y) {
  const double gamma = cfg().freestream.gamma;
  const double c = std::sqrt(gamma);
  const double dx = x - 0.25, dy = y - 0.5;
  const double r = std::sqrt(dx * dx + dy * dy);
  Gas g{1.0, 1.5 * c, 0.0, 0.0, 1.0};
  if (r <= 0.175) {
    const double vt = 0.7 * c * r / 0.075;
    const double t = (r > 0.0) ? 1.0 + (gamma - 1.0) * (r - 0.175) * vt * vt / (gamma * r) : 1.0;
    const double theta = std::atan2(dy, dx);
    g.p = std::pow(t, gamma / (gamma - 1.0));
    g.rho = std::pow(t, 1.0 / (gamma - 1.0));
    g.u = 1.5 * c - vt * std::sin(theta);
    g.v = vt * std::cos(theta);
  }
  if (x > 0.5) {
    g.rho = (9.0 + 9.0 * gamma) / (9.0 * gamma - 1.0);
    g.u = c * (9.0 * gamma - 1.0) / (6.0 * (gamma + 1.0));
    g.v = 0.0;
    g.p = (7.0 * gamma + 2.0) / (2.0 * gamma + 2.0);
  }
  return g;
}

// Streams of the vortex transport cases 123 and 124.
constexpr double kSlowStream = 17.36397131994867, kFastStream = 69.45588527979469;

// Vortex of radius 0.005 at (0.05, 0.05) carried along x by the stream u_inf; the temperature
// dip is dt. The swirl velocity is (-dy, dx) times the Gaussian, so the vortex is circular.
// These two cases fix R = 287.15 and gamma - 1 = 0.4 themselves.
void vortex_transport(double x, double y, double u_inf, double dt, std::span<double> out) {
  const double dx = x - 0.05, dy = y - 0.05;
  const double q2 = (dx * dx + dy * dy) / (0.005 * 0.005);
  const double g = 0.2 * std::exp(-q2 / 2.0);
  const double su = g * (dy / 0.005);
  const double sv = g * (dx / 0.005);
  const double u = u_inf * (1.0 - su);
  const double v = u_inf * sv;
  const double t = 300.0 - dt * std::exp(-q2);
  const double rho = 1.160833478437518 * std::pow(t / 300.0, 2.5000000000000004);
  const double p = rho * 287.15 * t;
  out[0] = rho;
  out[1] = rho * u;
  out[2] = rho * v;
  out[3] = p / 0.3999999999999999 + 0.5 * rho * (u * u + v * v);
}

// Single-gas cases of 2-D runs; returns false for a code that is not one of them.
bool single_gas_2d(int code, double x, double y, std::span<double> out) {
  const double pi = cfg().numeric.pi;
  Gas g{};
  switch (code) {
    case 95:
      if (y >= 0.25 && y <= 0.75)
        g = {2.0, -0.5, 0.01 * std::sin(2.0 * pi * (x - 0.5)), 0.0, 2.5};
      else
        g = {1.0, 0.5, 0.01 * std::sin(2.0 * pi * (x - 0.5)), 0.0, 2.5};
      break;
    case 101:
      if (x < -4.0)
        g = {3.8571, 2.6294, 0.0, 0.0, 10.333};
      else
        g = {1.0 + 0.2 * std::sin(5.0 * x), 0.0, 0.0, 0.0, 1.0};
      break;
    case 75:
      if (x >= 2.0 && x <= 4.0 && y >= 2.0 && y <= 4.0)
        g = {1.0, 0.0, 0.0, 0.0, 10.0};
      else
        g = {0.2, 0.0, 0.0, 0.0, 1.0};
      break;
    case 25:
    case 31:
      if (dist(x, y, 1.0, 1.0) <= 0.4)
        g = {1.0, 0.0, 0.0, 0.0, 1.0};
      else
        g = {0.125, 0.0, 0.0, 0.0, 0.1};
      break;
    case 30: {
      const double rho_ll = 0.13799283154121864, rho_side = 0.532258064516129;
      const double vel = 1.2060453783110545;
      if (x <= 1.0 && y <= 1.0)
        g = {rho_ll, vel, vel, 0.0, 0.02903225806451613};
      else if (x <= 1.0)
        g = {rho_side, vel, 0.0, 0.0, 0.3};
      else if (y <= 1.0)
        g = {rho_side, 0.0, vel, 0.0, 0.3};
      else
        g = {1.5, 0.0, 0.0, 0.0, 1.5};
      break;
    }
    case 3:
      if (x >= 0.0)
        g = {1.1175, 0.0, 0.0, 0.0, 95000.0};
      else
        g = {1.7522, 166.34345, 0.0, 0.0, 180219.75};
      break;
    case 102:
      if (x < y / 1.7320508075688772 + 0.16666666666666666)
        g = {8.0, 8.25 * std::cos(pi / 6.0), -8.25 * std::sin(pi / 6.0), 0.0, 116.5};
      else
        g = {1.4, 0.0, 0.0, 0.0, 1.0};
      break;
    case 104:
      if (x < 0.16666666666666666)
        g = {8.0, 8.25, 0.0, 0.0, 116.5};
      else
        g = {1.4, 0.0, 0.0, 0.0, 1.0};
      break;
    case 222: {
      // Noh problem: inflow towards the origin from every direction. At the origin itself the
      // direction is undefined and the gas is taken at rest.
      if (x == 0.0 && y == 0.0) {
        g = {1.0, 0.0, 0.0, 0.0, 0.000001};
      } else {
        const double theta = std::atan2(y, x);
        g = {1.0, -std::cos(theta), -std::sin(theta), 0.0, 0.000001};
      }
      break;
    }
    case 65:
      g = isentropic_vortex(x, y);
      break;
    case 100:
      g = shock_vortex(x, y);
      break;
    case 123:
      vortex_transport(x, y, kSlowStream, 0.006, out);
      return true;
    case 124:
      vortex_transport(x, y, kFastStream, 0.096, out);
      return true;
    default:
      return false;
  }
  store_gas(g, 2, out);
  return true;
}

}  // namespace

int point_state_size() {
  const auto& c = cfg().cases;
  const int mean = std::max(c.nof_variables, c.dimensiona == 3 ? 5 : 4);
  return mean + c.turbulenceequations + c.passivescalar;
}

double linear_init3d(double x, double y, double z) {
  const double pi = cfg().numeric.pi;
  switch (cfg().cases.initcond) {
    case 0:
      // A box in x and z; y is not tested.
      return (x >= 0.25 && x <= 0.75 && z >= 0.25 && z <= 0.75) ? 10.0 : 1.0;
    case 2:
      return std::sin(2.0 * pi * x) * std::sin(2.0 * pi * y) * std::sin(2.0 * pi * z);
    default:
      return 0.0;
  }
}

double linear_init2d(double x, double y, int cell) {
  const double pi = cfg().numeric.pi;
  switch (cfg().cases.initcond) {
    case 0:
      if (basis_sum2d == nullptr)
        library::fatal("initial condition 0 of a 2-D scalar run: the reconstruction basis is "
                       "not available");
      return cfg().numeric.zero + basis_sum2d(cell, x, y);
    case 1:
      return 10.0;
    case 2:
      return std::sin(2.0 * pi * x) * std::sin(2.0 * pi * y);
    case 3:
      return solid_body_shapes(x, y);
    default:
      return 0.0;
  }
}

void initialise_euler3d(double x, double y, double z, std::span<double> veccos) {
  free_stream(3, veccos);
  switch (cfg().cases.initcond) {
    case 95: {  // Taylor-Green vortex
      const double p = 100.0 + (std::cos(2.0 * x) + std::cos(2.0 * y)) * (std::cos(2.0 * z) + 2.0) / 16.0;
      store_gas({1.0, std::sin(x) * std::cos(y) * std::cos(z), -std::cos(x) * std::sin(y) * std::cos(z),
                 0.0, p},
                3, veccos);
      break;
    }
    case 101:  // Shu-Osher problem
      if (x < -4.0)
        store_gas({3.8571, 2.6294, 0.0, 0.0, 10.333}, 3, veccos);
      else
        store_gas({1.0 + 0.2 * std::sin(5.0 * x), 0.0, 0.0, 0.0, 1.0}, 3, veccos);
      break;
    case 405:
      if (x > 0.1)
        store_mix(shocked_air(0.166315789), 3, veccos);
      else if (dist3(x, y, z, 0.05, 0.05, 0.05) <= 0.025)
        store_mix(bubble_95(0.166315789), 3, veccos);
      else
        store_mix(still_air(0.166315789), 3, veccos);
      break;
    case 408:
      if (x > 0.1)
        store_mix(shocked_air(6.03), 3, veccos);
      else if (dist3(x, y, z, 0.079, 0.035, 0.035) <= 0.01625)
        store_mix(mix(6.03, 1.204, 1.0, 0.0, 0.0, 101325.0), 3, veccos);
      else
        store_mix(still_air(6.03), 3, veccos);
      break;
    default:
      break;  // free stream
  }
}

void initialise_euler2d(double x, double y, std::span<double> veccos) {
  free_stream(2, veccos);
  const int code = cfg().cases.initcond;
  if (single_gas_2d(code, x, y, veccos)) return;
  Mix m{};
  if (two_species_2d(code, x, y, m)) store_mix(m, 2, veccos);
}

std::optional<std::array<double, 2>> carrying_stream2d(int code) {
  switch (code) {
    case 65: return std::array<double, 2>{1.0, 1.0};
    case 123: return std::array<double, 2>{kSlowStream, 0.0};
    case 124: return std::array<double, 2>{kFastStream, 0.0};
    default: return std::nullopt;
  }
}

bool two_species_case(int code, int dims) {
  if (dims == 3) return code == 405 || code == 408;
  Mix m{};
  return two_species_2d(code, 0.0, 0.0, m);
}

}  // namespace profile
