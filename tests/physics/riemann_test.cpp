// Riemann solvers: consistency, rotational invariance, exact contacts and shocks, the Roe-type
// guards and the upwinding of turbulence and passive scalars.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/fatal.hpp"
#include "physics/gas.hpp"
#include "physics/riemann.hpp"
#include "physics_settings.hpp"

using namespace riemann;

namespace {

// Exact flux along the first axis of a conserved face-frame state (mean flow, species, scalars).
std::vector<double> exact_flux(const std::vector<double>& u, int dims) {
  std::vector<double> q = u;
  flow_operations::GasScratch g;
  const int m = declaration::settings.cases.nof_variables;
  std::vector<double> p(q.begin(), q.begin() + m);
  if (dims == 2) flow_operations::cons2prim2d(p.data(), physics_test::gas(), g); else flow_operations::cons2prim(p.data(), physics_test::gas(), g);
  const double un = p[1], pr = p[dims + 1];
  std::vector<double> f(u.size());
  f[0] = p[0] * un;
  f[1] = p[0] * un * un + pr;
  for (int a = 2; a <= dims; ++a) f[a] = p[0] * un * p[a];
  f[dims + 1] = un * (u[dims + 1] + pr);
  for (size_t k = dims + 2; k < u.size(); ++k) f[k] = un * u[k];
  return f;
}

// Normal flux in the global frame of a single-gas conserved state with scalars.
std::vector<double> normal_flux(const std::vector<double>& u, const double* n, int dims) {
  const double g = declaration::settings.freestream.gamma;
  double k = 0, qn = 0;
  for (int a = 0; a < dims; ++a) {
    k += u[1 + a] * u[1 + a];
    qn += u[1 + a] * n[a];
  }
  const double rho = u[0];
  k /= rho * rho;
  qn /= rho;
  const double p = (g - 1) * (u[dims + 1] - 0.5 * rho * k);
  std::vector<double> f(u.size());
  f[0] = rho * qn;
  for (int a = 0; a < dims; ++a) f[1 + a] = u[1 + a] * qn + p * n[a];
  f[dims + 1] = (u[dims + 1] + p) * qn;
  for (size_t j = dims + 2; j < u.size(); ++j) f[j] = u[j] * qn;
  return f;
}

std::vector<double> cons(int dims, std::vector<double> prim) {
  if (declaration::settings.cases.governingequations == -1) prim[0] = prim[dims + 2] + prim[dims + 3];
  const int m = declaration::settings.cases.nof_variables;
  if (dims == 2) flow_operations::prim2cons2d(prim.data()); else flow_operations::prim2cons(prim.data());
  (void)m;
  return prim;
}

using FaceSolver = void (*)(const double*, const double*, double*, const flow_operations::GasModel&, RiemannScratch&);
struct NamedFace {
  const char* name;
  int dims;
  FaceSolver f;
};
const NamedFace kFaceSolvers[] = {
    {"rusanov2d", 2, rusanov_riemann_solver2d},
    {"rusanov3d", 3, rusanov_riemann_solver},
    {"hllc2d", 2, hllc_riemann_solver2d},
    {"hllc3d", 3, hllc_riemann_solver},
};

using GlobalSolver = std::function<void(const double*, const double*, double*, const double*)>;
struct NamedGlobal {
  const char* name;
  int dims;
  GlobalSolver f;
};
std::vector<NamedGlobal> global_solvers() {
  return {
      {"roe2d", 2, [](const double* l, const double* r, double* f, const double* n) { roe_riemann_solver2d(l, r, f, physics_test::gas(), n[0], n[1]); }},
      {"rroe2d", 2, [](const double* l, const double* r, double* f, const double* n) { rroe_riemann_solver2d(l, r, f, physics_test::gas(), n[0], n[1]); }},
      {"roe3d", 3, [](const double* l, const double* r, double* f, const double* n) { roe_riemann_solver(l, r, f, physics_test::gas(), n[0], n[1], n[2]); }},
      {"rroe3d", 3, [](const double* l, const double* r, double* f, const double* n) { rroe_riemann_solver(l, r, f, physics_test::gas(), n[0], n[1], n[2]); }},
      {"troe3d", 3, [](const double* l, const double* r, double* f, const double* n) { troe_riemann_solver(l, r, f, physics_test::gas(), n[0], n[1], n[2]); }},
  };
}

// Primitive states (3-D layout; the 2-D ones drop w): subsonic, supersonic, near vacuum, strong shock.
const std::vector<std::vector<double>> kPrim3 = {
    {1.0, 0.3, -0.2, 0.1, 1.0},
    {1.2, 3.0, 1.0, -0.5, 0.8},
    {1e-7, 0.5, 0.1, 0.0, 1e-8},
    {5.9, 50.0, 10.0, -3.0, 4.6e3},
};
std::vector<double> drop_w(const std::vector<double>& p) { return {p[0], p[1], p[2], p[4]}; }

void expect_close(const double* a, const std::vector<double>& b, double rel, const std::string& what) {
  double scale = 0;
  for (double x : b) scale = std::max(scale, std::abs(x));
  for (size_t k = 0; k < b.size(); ++k) EXPECT_NEAR(a[k], b[k], rel * (scale + 1e-300)) << what << " entry " << k;
}

}  // namespace

TEST(Riemann, FaceSolversAreConsistent) {
  for (const auto& s : kFaceSolvers) {
    // Single gas, both species, and Navier-Stokes with the turbulence model and a passive scalar.
    for (int model = 0; model < 3; ++model) {
      if (model == 0) physics_test::single_gas(s.dims);
      if (model == 1) physics_test::two_species(s.dims);
      if (model == 2) physics_test::navier_stokes(s.dims, 1);
      std::vector<std::vector<double>> states;
      if (model == 1) {
        for (double a1 : {0.0, 0.4, 1.0}) {
          std::vector<double> p = {0, 7.0, -1.0, 2.0, 2e5, a1 * 1000.0, (1 - a1) * 1.2, a1};
          if (s.dims == 2) p.erase(p.begin() + 3);
          states.push_back(cons(s.dims, p));
        }
      } else {
        for (const auto& p3 : kPrim3) {
          auto u = cons(s.dims, s.dims == 3 ? p3 : drop_w(p3));
          if (model == 2) {
            u.push_back(u[0] * 0.02);  // rho nu~
            u.push_back(u[0] * 0.7);   // passive scalar
          }
          states.push_back(u);
        }
      }
      for (const auto& u : states) {
        SCOPED_TRACE(std::string(s.name) + " model " + std::to_string(model));
        StateVector f{};
        RiemannScratch w;
        s.f(u.data(), u.data(), f.data(), physics_test::gas(), w);
        expect_close(f.data(), exact_flux(u, s.dims), 1e-13, s.name);
      }
    }
  }
}

TEST(Riemann, GlobalFrameSolversAreConsistent) {
  const double n3[3] = {2.0 / 7.0, -3.0 / 7.0, 6.0 / 7.0}, n2[2] = {0.6, -0.8};
  for (const auto& s : global_solvers()) {
    for (bool turb : {false, true}) {
      if (turb) physics_test::navier_stokes(s.dims, 1); else physics_test::single_gas(s.dims);
      for (const auto& p3 : kPrim3) {
        SCOPED_TRACE(std::string(s.name) + (turb ? " turbulent" : ""));
        auto u = cons(s.dims, s.dims == 3 ? p3 : drop_w(p3));
        if (turb) {
          u.push_back(u[0] * 0.02);
          u.push_back(u[0] * 0.7);
        }
        const double* n = s.dims == 3 ? n3 : n2;
        StateVector f{};
        s.f(u.data(), u.data(), f.data(), n);
        expect_close(f.data(), normal_flux(u, n, s.dims), 1e-13, s.name);
      }
    }
  }
}

// Rotating both states and the normal rotates the momentum flux and leaves the rest.
TEST(Riemann, GlobalFrameSolversAreRotationallyInvariant) {
  physics_test::single_gas(3);
  // Rotation matrix of unit quaternion (0.5, 0.5, 0.5, 0.5) composed with a tilt.
  const double c = std::cos(0.7), s = std::sin(0.7);
  const double rz[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
  const double rx[3][3] = {{1, 0, 0}, {0, std::cos(1.1), -std::sin(1.1)}, {0, std::sin(1.1), std::cos(1.1)}};
  double q[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      q[i][j] = 0;
      for (int k = 0; k < 3; ++k) q[i][j] += rx[i][k] * rz[k][j];
    }
  auto rot = [&](int dims, const double* v, double* out) {
    if (dims == 2) {
      out[0] = c * v[0] - s * v[1];
      out[1] = s * v[0] + c * v[1];
    } else {
      for (int i = 0; i < 3; ++i) out[i] = q[i][0] * v[0] + q[i][1] * v[1] + q[i][2] * v[2];
    }
  };
  for (const auto& sv : global_solvers()) {
    const int d = sv.dims;
    physics_test::single_gas(d);
    for (size_t a = 0; a < kPrim3.size(); ++a) {
      SCOPED_TRACE(std::string(sv.name) + " pair " + std::to_string(a));
      const size_t b = (a + 1) % kPrim3.size();
      if (a == 2 || b == 2) continue;  // keep to pairs of comparable scale
      auto ul = cons(d, d == 3 ? kPrim3[a] : drop_w(kPrim3[a]));
      auto ur = cons(d, d == 3 ? kPrim3[b] : drop_w(kPrim3[b]));
      const double n3[3] = {2.0 / 7.0, -3.0 / 7.0, 6.0 / 7.0}, n2[2] = {0.6, -0.8};
      const double* n = d == 3 ? n3 : n2;
      StateVector f{}, fr{};
      sv.f(ul.data(), ur.data(), f.data(), n);
      auto ulr = ul, urr = ur;
      double nr[3];
      rot(d, ul.data() + 1, ulr.data() + 1);
      rot(d, ur.data() + 1, urr.data() + 1);
      rot(d, n, nr);
      sv.f(ulr.data(), urr.data(), fr.data(), nr);
      std::vector<double> expect(d + 2);
      expect[0] = f[0];
      rot(d, f.data() + 1, expect.data() + 1);
      expect[d + 1] = f[d + 1];
      expect_close(fr.data(), expect, 1e-12, sv.name);
    }
  }
}

// Face-frame solvers: rotating the tangential velocity about the normal rotates the tangential
// momentum flux; the 3-D solver with w = 0 is the 2-D solver.
TEST(Riemann, FaceSolversAreRotationallyInvariant) {
  const double c = std::cos(0.9), s = std::sin(0.9);
  for (int which = 0; which < 2; ++which) {
    FaceSolver f3 = which == 0 ? rusanov_riemann_solver : hllc_riemann_solver;
    FaceSolver f2 = which == 0 ? rusanov_riemann_solver2d : hllc_riemann_solver2d;
    physics_test::single_gas(3);
    auto ul = cons(3, {1.0, 0.3, -0.2, 0.0, 1.0}), ur = cons(3, {0.4, -0.5, 0.7, 0.0, 0.3});
    StateVector a{}, b{};
    RiemannScratch w;
    f3(ul.data(), ur.data(), a.data(), physics_test::gas(), w);
    auto rl = ul, rr = ur;
    for (auto* v : {&rl, &rr}) {
      const double m2 = (*v)[2], m3 = (*v)[3];
      (*v)[2] = c * m2 - s * m3;
      (*v)[3] = s * m2 + c * m3;
    }
    f3(rl.data(), rr.data(), b.data(), physics_test::gas(), w);
    std::vector<double> expect = {a[0], a[1], c * a[2] - s * a[3], s * a[2] + c * a[3], a[4]};
    expect_close(b.data(), expect, 1e-13, "rotated");
    physics_test::single_gas(2);
    const std::vector<double> l2 = {ul[0], ul[1], ul[2], ul[4]}, r2 = {ur[0], ur[1], ur[2], ur[4]};
    StateVector d{};
    f2(l2.data(), r2.data(), d.data(), physics_test::gas(), w);
    expect_close(d.data(), {a[0], a[1], a[2], a[4]}, 1e-14, "2-D");
  }
}

// An isolated contact (equal pressure and normal velocity; density, tangential velocity and, in
// the two-species model, the material differ) is the exact upwind flux.
TEST(Riemann, HllcResolvesAnIsolatedContactExactly) {
  for (int dims : {2, 3}) {
    for (double u : {0.0, 0.3, -0.4}) {
      physics_test::single_gas(dims);
      std::vector<double> pl = {1.0, u, 0.2, -0.1, 1.0}, pr = {0.125, u, -0.6, 0.3, 1.0};
      if (dims == 2) {
        pl = drop_w(pl);
        pr = drop_w(pr);
      }
      auto ul = cons(dims, pl), ur = cons(dims, pr);
      StateVector f{};
      RiemannScratch w;
      (dims == 2 ? hllc_riemann_solver2d : hllc_riemann_solver)(ul.data(), ur.data(), f.data(), physics_test::gas(), w);
      EXPECT_NEAR(w.sm, u, 1e-14);
      expect_close(f.data(), exact_flux(u >= 0 ? ul : ur, dims), 1e-14, "contact");
    }
    // Material interface of the two-species model moving at 5 m/s.
    physics_test::two_species(dims);
    std::vector<double> pl = {0, 5.0, 0.0, 0.0, 1e5, 1000.0, 0.0, 1.0}, pr = {0, 5.0, 0.0, 0.0, 1e5, 0.0, 1.2, 0.0};
    if (dims == 2) {
      pl.erase(pl.begin() + 3);
      pr.erase(pr.begin() + 3);
    }
    auto ul = cons(dims, pl), ur = cons(dims, pr);
    StateVector f{};
    RiemannScratch w;
    (dims == 2 ? hllc_riemann_solver2d : hllc_riemann_solver)(ul.data(), ur.data(), f.data(), physics_test::gas(), w);
    expect_close(f.data(), exact_flux(ul, dims), 1e-13, "interface");
    EXPECT_NEAR(w.mp_source1, 5.0, 1e-9);
  }
}

// Rankine-Hugoniot states of a Mach-2 shock moving slowly downstream (speed s > 0): the face lies
// in the upstream flow, and the flux is the exact one, F(U_L).
TEST(Riemann, HllcResolvesARankineHugoniotShockExactly) {
  const double g = 1.4;
  for (int dims : {2, 3}) {
    physics_test::single_gas(dims);
    for (double m : {2.0, 10.0}) {
      const double r1 = 1.0, p1 = 1.0, c1 = std::sqrt(g * p1 / r1), w1 = m * c1;  // shock frame
      const double r2 = r1 * (g + 1) * m * m / ((g - 1) * m * m + 2);
      const double p2 = p1 * (1 + 2 * g / (g + 1) * (m * m - 1));
      const double w2 = r1 * w1 / r2;
      // Shock-frame RH relations hold to rounding.
      EXPECT_NEAR(r1 * w1 * w1 + p1, r2 * w2 * w2 + p2, 1e-12 * p2);
      const double s = 0.2 * m;  // lab-frame shock speed
      std::vector<double> pl = {r1, w1 + s, 0.1, 0.05, p1}, pr = {r2, w2 + s, 0.1, 0.05, p2};
      if (dims == 2) {
        pl = drop_w(pl);
        pr = drop_w(pr);
      }
      auto ul = cons(dims, pl), ur = cons(dims, pr);
      StateVector f{};
      RiemannScratch w;
      (dims == 2 ? hllc_riemann_solver2d : hllc_riemann_solver)(ul.data(), ur.data(), f.data(), physics_test::gas(), w);
      expect_close(f.data(), exact_flux(ul, dims), 1e-14, "shock");
      // The discrete jump condition F(U_R) - F(U_L) = s (U_R - U_L).
      auto fl = exact_flux(ul, dims), fr = exact_flux(ur, dims);
      for (size_t k = 0; k < fl.size(); ++k) EXPECT_NEAR(fr[k] - fl[k], s * (ur[k] - ul[k]), 1e-11 * (1 + std::abs(fr[k])));
    }
  }
}

// The HLLC of the face loop, which runs groups of kLanes points side by side, gives every point
// the flux of the point solver bit for bit: every pair of the states above (both sides of the
// contact, supersonic either way, near vacuum, strong shock), in every lane of every group.
TEST(Riemann, HllcLanesMatchThePointSolverBitForBit) {
  constexpr int G = 4, N = G * kLanes;
  for (int dims : {2, 3}) {
    physics_test::single_gas(dims);
    const int V = dims + 2;
    std::vector<std::vector<double>> states;
    for (const auto& p3 : kPrim3) {
      states.push_back(cons(dims, dims == 3 ? p3 : drop_w(p3)));
      auto mirrored = dims == 3 ? p3 : drop_w(p3);
      mirrored[1] = -mirrored[1];
      states.push_back(cons(dims, mirrored));
    }
    std::vector<std::pair<int, int>> pairs;
    for (int a = 0; a < static_cast<int>(states.size()); ++a)
      for (int b = 0; b < static_cast<int>(states.size()); ++b) pairs.push_back({a, b});
    for (std::size_t first = 0; first < pairs.size(); first += N) {
      double ql[5][N], qr[5][N], f[5][N];
      for (int z = 0; z < N; ++z) {
        const auto [a, b] = pairs[(first + z) % pairs.size()];
        for (int v = 0; v < V; ++v) ql[v][z] = states[a][v], qr[v][z] = states[b][v];
      }
      if (dims == 3) hllc_lanes<3, G>(ql, qr, f, 1.4);
      else hllc_lanes<2, G>(ql, qr, f, 1.4);
      for (int z = 0; z < N; ++z) {
        const auto [a, b] = pairs[(first + z) % pairs.size()];
        StateVector g{};
        RiemannScratch w;
        (dims == 2 ? hllc_riemann_solver2d : hllc_riemann_solver)(states[a].data(), states[b].data(), g.data(),
                                                                   physics_test::gas(), w);
        for (int v = 0; v < V; ++v)
          EXPECT_EQ(std::bit_cast<std::uint64_t>(f[v][z]), std::bit_cast<std::uint64_t>(g[v]))
              << dims << "-D states " << a << ", " << b << " entry " << v;
      }
    }
  }
}

// Two equal states that do not move across the face (a face along a 1-D flow, between two
// cells of one cross-section) pass exactly the pressure along the normal and nothing else, bit
// for bit, whatever their tangential velocity: HLLC (point solver and lanes), Rusanov and the Roe
// solvers, so that a 1-D flow stays 1-D without rounding.
TEST(Riemann, EqualStatesAtRestAcrossTheFacePassThePressureAlone) {
  for (int dims : {2, 3}) {
    physics_test::single_gas(dims);
    const int V = dims + 2;
    for (const auto& p3 : kPrim3) {
      std::vector<double> prim = dims == 3 ? p3 : drop_w(p3);
      prim[1] = 0.0;
      const std::vector<double> u = cons(dims, prim);
      const double pressure = prim[static_cast<std::size_t>(dims + 1)];
      auto expect_pressure = [&](const double* f, const std::string& what) {
        for (int v = 0; v < V; ++v) EXPECT_EQ(f[v], v == 1 ? pressure : 0.0) << what << " " << dims << "-D entry " << v;
      };
      for (const auto& s : kFaceSolvers) {
        if (s.dims != dims) continue;
        StateVector f{};
        RiemannScratch w;
        s.f(u.data(), u.data(), f.data(), physics_test::gas(), w);
        expect_pressure(f.data(), s.name);
      }
      double ql[5][kLanes], f[5][kLanes];
      for (int z = 0; z < kLanes; ++z)
        for (int v = 0; v < V; ++v) ql[v][z] = u[static_cast<std::size_t>(v)];
      if (dims == 3) hllc_lanes<3>(ql, ql, f, 1.4);
      else hllc_lanes<2>(ql, ql, f, 1.4);
      for (int z = 0; z < kLanes; ++z) {
        double g[5];
        for (int v = 0; v < V; ++v) g[v] = f[v][z];
        expect_pressure(g, "hllc lanes");
      }
      const double n[3] = {1.0, 0.0, 0.0};
      for (const auto& s : global_solvers()) {
        if (s.dims != dims || std::string(s.name).rfind("rroe", 0) == 0) continue;
        StateVector g{};
        s.f(u.data(), u.data(), g.data(), n);
        expect_pressure(g.data(), s.name);
      }
    }
  }
}

TEST(Riemann, RusanovAtRestWithADensityJump) {
  physics_test::single_gas(2);
  auto ul = cons(2, {1.0, 0, 0, 1.0}), ur = cons(2, {0.25, 0, 0, 1.0});
  StateVector f{};
  RiemannScratch w;
  rusanov_riemann_solver2d(ul.data(), ur.data(), f.data(), physics_test::gas(), w);
  const double smax = std::sqrt(1.4 / 0.25);
  EXPECT_NEAR(f[0], -0.5 * smax * (0.25 - 1.0), 1e-15);
  EXPECT_NEAR(f[1], 1.0, 1e-15);
  EXPECT_EQ(f[2], 0.0);
  EXPECT_NEAR(f[3], 0.0, 1e-15);
}

TEST(Riemann, EntropyFixUsesAnAbsoluteThreshold) {
  EXPECT_DOUBLE_EQ(entropy_fix(0.0), 0.1);
  EXPECT_DOUBLE_EQ(entropy_fix(0.1), 0.125);
  EXPECT_DOUBLE_EQ(entropy_fix(0.2), 0.2);
  EXPECT_DOUBLE_EQ(entropy_fix(3.0), 3.0);
}

// Turbulence unknowns and passive scalars are carried by the mass flux, from the upwind side.
TEST(Riemann, RoeSolversUpwindScalarsByTheMassFlux) {
  for (const auto& s : global_solvers()) {
    physics_test::navier_stokes(s.dims, 1);
    for (double un : {0.4, -0.4}) {
      SCOPED_TRACE(std::string(s.name) + (un > 0 ? " +" : " -"));
      std::vector<double> pl = {1.0, un, 0.1, 0.0, 1.0}, pr = {0.8, un * 1.2, -0.1, 0.0, 0.9};
      if (s.dims == 2) {
        pl = drop_w(pl);
        pr = drop_w(pr);
      }
      auto ul = cons(s.dims, pl), ur = cons(s.dims, pr);
      ul.push_back(0.03);
      ul.push_back(0.5);
      ur.push_back(0.07);
      ur.push_back(0.1);
      const double n[3] = {1, 0, 0};
      StateVector f{};
      f.fill(-99.0);
      s.f(ul.data(), ur.data(), f.data(), n);
      const auto& up = f[0] >= 0 ? ul : ur;
      EXPECT_EQ(f[0] >= 0, un > 0);
      const int k0 = s.dims + 2;
      EXPECT_NEAR(f[k0], f[0] * up[k0] / up[0], 1e-15);
      EXPECT_NEAR(f[k0 + 1], f[0] * up[k0 + 1] / up[0], 1e-15);
    }
  }
}

// A velocity jump along the normal: the rotated solver has no direction across it; the 3-D
// solver then gives the 2-D result instead of a non-finite flux.
TEST(Riemann, RotatedRoeHllWithAJumpAlongTheNormal) {
  physics_test::single_gas(3);
  const double n[3] = {0.6, 0.8, 0.0};
  auto ul = cons(3, {1.0, 0.6 * 1.0, 0.8 * 1.0, 0.0, 1.0}), ur = cons(3, {0.7, 0.6 * 0.2, 0.8 * 0.2, 0.0, 0.6});
  StateVector f3{}, f2{};
  rroe_riemann_solver(ul.data(), ur.data(), f3.data(), physics_test::gas(), n[0], n[1], n[2]);
  physics_test::single_gas(2);
  const std::vector<double> l2 = {ul[0], ul[1], ul[2], ul[4]}, r2 = {ur[0], ur[1], ur[2], ur[4]};
  rroe_riemann_solver2d(l2.data(), r2.data(), f2.data(), physics_test::gas(), n[0], n[1]);
  for (int k = 0; k < 5; ++k) EXPECT_TRUE(std::isfinite(f3[k]));
  expect_close(f3.data(), {f2[0], f2[1], f2[2], 0.0, f2[3]}, 1e-13, "3-D vs 2-D");
}

// A normal with a component that is not a number trips the Roe-type guards: the solver says so
// and its caller ends the run with the guard's message.
TEST(Riemann, RoeGuardsAreReported) {
  physics_test::single_gas(3);
  auto u = cons(3, {1.0, 0.1, 0.0, 0.0, 1.0});
  StateVector f{};
  const double nan = std::nan("");
  EXPECT_FALSE(troe_riemann_solver(u.data(), u.data(), f.data(), physics_test::gas(), nan, 0.0, 1.0));
  EXPECT_FALSE(rroe_riemann_solver(u.data(), u.data(), f.data(), physics_test::gas(), nan, 0.0, 1.0));
  EXPECT_TRUE(troe_riemann_solver(u.data(), u.data(), f.data(), physics_test::gas(), 0.0, 0.0, 1.0));
  EXPECT_STREQ(kRoeGuard, "subroutine inviscid_roe: Impossible to happen. Please report the problem.");
  EXPECT_STREQ(kRotatedRoeGuard, "inviscid_rotated_rhll: Impossible to happen. Please report the problem.");
}

TEST(Riemann, TangentsOfAnAxisNormal) {
  // Normal (1, 0, 0): the tangent pair is t = (0, 0, 1), s = (0, -1, 0); a pure shear jump in w
  // is dissipated by the shear wave of speed |u~| like the plain Roe solver does.
  physics_test::single_gas(3);
  auto ul = cons(3, {1.0, 0.5, 0.0, 0.2, 1.0}), ur = cons(3, {1.0, 0.5, 0.0, -0.3, 1.0});
  StateVector a{}, b{};
  troe_riemann_solver(ul.data(), ur.data(), a.data(), physics_test::gas(), 1, 0, 0);
  roe_riemann_solver(ul.data(), ur.data(), b.data(), physics_test::gas(), 1, 0, 0);
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(a[k], b[k], 1e-15);
  // Upwind: the shear wave moves right, so the flux carries the left w.
  EXPECT_NEAR(a[3], 1.0 * 0.5 * 0.2, 1e-15);
}

TEST(Riemann, LowMachCorrection) {
  physics_test::single_gas(2);
  // Both at rest: z = 0, the normal velocities become their mean.
  auto l = cons(2, {1.0, 0.0, 0.0, 1.0}), r = cons(2, {0.5, 0.0, 0.0, 2.0});
  flow_operations::GasScratch g;
  auto l0 = l, r0 = r;
  flow_operations::lmacht2d(l.data(), r.data(), physics_test::gas(), g);
  for (int k = 0; k < 4; ++k) {
    EXPECT_DOUBLE_EQ(l[k], l0[k]);
    EXPECT_DOUBLE_EQ(r[k], r0[k]);
  }
  // Mach 0.1 on the left: z = 0.1; the energies stay as they were.
  const double c = std::sqrt(1.4);
  l = cons(2, {1.0, 0.1 * c, 0.05, 1.0});
  r = cons(2, {1.0, -0.05 * c, 0.02, 1.0});
  l0 = l;
  r0 = r;
  flow_operations::lmacht2d(l.data(), r.data(), physics_test::gas(), g);
  const double z = std::sqrt(0.01 * 1.4 + 0.0025) / c;  // |q_L| / c_L
  const double um = 0.5 * (0.1 * c - 0.05 * c), du = 0.5 * z * (-0.05 * c - 0.1 * c);
  EXPECT_NEAR(l[1], um - du, 1e-14);
  EXPECT_NEAR(r[1], um + du, 1e-14);
  EXPECT_NEAR(l[2], 0.05, 1e-15);
  EXPECT_EQ(l[3], l0[3]);
  EXPECT_EQ(r[3], r0[3]);
}
