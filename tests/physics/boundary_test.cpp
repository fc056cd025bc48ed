// Boundary reference states and ghost states.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "physics/boundary.hpp"
#include "physics/riemann.hpp"
#include "physics_settings.hpp"
#include "support/tempdir.hpp"

using namespace flow_operations;

namespace {

// The ghost-state model of the settings a test has set.
BoundaryModel model() { return boundary_model(declaration::settings); }

void free_stream(int dims, int boundtype = 1) {
  physics_test::single_gas(dims);
  auto& s = declaration::settings;
  s.freestream.rres = 1.0;
  s.freestream.uvel = 0.5;
  s.freestream.vvel = 0.1;
  s.freestream.wvel = dims == 3 ? -0.2 : 0.0;
  s.freestream.pres = 1.0 / 1.4;
  s.boundary.boundtype = boundtype;
}

std::vector<double> cons(int dims, std::vector<double> p) {
  if (declaration::settings.cases.governingequations == -1) p[0] = p[dims + 2] + p[dims + 3];
  if (dims == 2) prim2cons2d(p.data()); else prim2cons(p.data());
  return p;
}

std::vector<double> prim(int dims, std::vector<double> u) {
  if (dims == 2) cons2prim2d(u.data()); else cons2prim(u.data());
  return u;
}

void ghost(int dims, int code, const BoundaryPoint& at, const std::vector<double>& l, std::vector<double>& r,
           GhostScratch& w, const double* tl = nullptr, double* tr = nullptr) {
  const declaration::BoundaryKind kind = declaration::boundary_kind(code);
  if (dims == 2) boundarys2d(kind, at, l.data(), r.data(), tl, tr, model(), w);
  else boundarys(kind, at, l.data(), r.data(), tl, tr, model(), w);
}

BoundaryPoint normal(double nx, double ny, double nz = 0) {
  BoundaryPoint b;
  b.nx = nx;
  b.ny = ny;
  b.nz = nz;
  return b;
}

std::vector<double> free_stream_state(int dims) {
  std::vector<double> u(dims + 2);
  GasScratch g;
  if (dims == 2) outflow2d(model(), u.data(), g); else outflow(model(), u.data(), g);
  return u;
}

}  // namespace

TEST(Boundary, ReferenceStateIsTheFreeStream) {
  physics_test::single_gas(2);
  auto& fs = declaration::settings.freestream;
  fs.rres = 1; fs.uvel = 1; fs.vvel = 0; fs.pres = 1;
  double u[4];
  GasScratch g;
  inflow2d(model(), u, BoundaryPoint{}, g);
  EXPECT_DOUBLE_EQ(u[0], 1.0);
  EXPECT_DOUBLE_EQ(u[1], 1.0);
  EXPECT_DOUBLE_EQ(u[2], 0.0);
  EXPECT_NEAR(u[3], 3.0, 1e-15);
  // Two species, pure species 1: E = rho |V|^2/2 + (p + gamma1 pi1)/(gamma1 - 1).
  physics_test::two_species(3);
  auto& c = declaration::settings.cases;
  c.mp_a_in = {1.0, 0.0};
  fs.rres = 1; fs.uvel = 2; fs.vvel = 0; fs.wvel = 0; fs.pres = 1e5;
  double v[8];
  inflow(model(), v, g);
  EXPECT_DOUBLE_EQ(v[0], 1000.0);
  EXPECT_DOUBLE_EQ(g.gammar, 4.4);
  EXPECT_NEAR(v[4], 1000.0 * 2.0 + (1e5 + 4.4 * 6000.0) / 3.4, 1e-9);
  EXPECT_NEAR(case430_inflow_velocity(0.0), -0.0419033282181554, 1e-17);
}

// Walls and symmetry planes: the flux through the face carries no mass.
TEST(Boundary, WallGhostStatesGiveZeroNormalMassFlux) {
  for (int dims : {2, 3}) {
    for (int testcase : {3, 4}) {
      for (int code : {3, 4}) {
        free_stream(dims);
        declaration::settings.cases.itestcase = testcase;
        const double n[3] = {2.0 / 7.0, -3.0 / 7.0, dims == 3 ? 6.0 / 7.0 : 0.0};
        const double nn = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const double nv[3] = {n[0] / nn, n[1] / nn, n[2] / nn};
        const auto at = normal(nv[0], nv[1], nv[2]);
        std::vector<double> l = cons(dims, dims == 3 ? std::vector<double>{1.1, 0.4, 0.3, -0.5, 0.9}
                                                     : std::vector<double>{1.1, 0.4, 0.3, 0.9});
        std::vector<double> r(l.size(), 0.0);
        GhostScratch w;
        ghost(dims, code, at, l, r, w);
        double f[5];
        if (dims == 2) riemann::roe_riemann_solver2d(l.data(), r.data(), f, physics_test::gas(), at.nx, at.ny);
        else riemann::roe_riemann_solver(l.data(), r.data(), f, physics_test::gas(), at.nx, at.ny, at.nz);
        EXPECT_NEAR(f[0], 0.0, 1e-15) << dims << " " << testcase << " " << code;
        // The ghost keeps density and energy; the tangential velocity is kept (slip) or reversed.
        EXPECT_EQ(r[0], l[0]);
        EXPECT_EQ(r[dims + 1], l[dims + 1]);
        double mn = 0;
        for (int a = 0; a < dims; ++a) mn += l[1 + a] * nv[a];
        const bool noslip = code == 4 && testcase == 4;
        for (int a = 0; a < dims; ++a)
          EXPECT_NEAR(r[1 + a], noslip ? -l[1 + a] : l[1 + a] - 2 * mn * nv[a], 1e-15);
      }
    }
  }
}

TEST(Boundary, NoSlipWallNegatesTheTurbulenceAndSymmetryCarriesSpecies) {
  physics_test::navier_stokes(3);
  const std::vector<double> l = {1, 0.5, 0.2, 0.1, 2.5};
  std::vector<double> r(5, 0.0);
  const double tl[1] = {0.3};
  double tr[1] = {0};
  GhostScratch w;
  boundarys(BoundaryKind::wall, normal(0, 1, 0), l.data(), r.data(), tl, tr, model(), w);
  EXPECT_EQ(r, (std::vector<double>{1, -0.5, -0.2, -0.1, 2.5}));
  EXPECT_EQ(tr[0], -0.3);
  // Symmetry face with normal (1, 0, 0), two species.
  physics_test::two_species(3);
  auto s = cons(3, {0, 3.0, 1.0, -2.0, 1e5, 300.0, 0.84, 0.3});
  std::vector<double> g(8, 0.0);
  boundarys(BoundaryKind::symmetry, normal(1, 0, 0), s.data(), g.data(), nullptr, nullptr, model(), w);
  EXPECT_EQ(g[1], -s[1]);
  for (int k : {0, 2, 3, 4, 5, 6, 7}) EXPECT_EQ(g[k], s[k]) << k;
}

// The convective faces form the ghost states made of the interior state alone for four points
// at once (riemann::Lanes): lane by lane the point ghost states of boundarys / boundarys2d, bit
// for bit, for symmetry planes and for slip (Euler) and no-slip walls. Symmetry faces of the 2-D
// cases with analytic states are left to the point form.
TEST(Boundary, LaneGhostStatesArePointGhostStates) {
  using declaration::BoundaryKind;
  using riemann::Lanes;
  for (int dims : {2, 3}) {
    for (int testcase : {3, 4}) {
      for (BoundaryKind kind : {BoundaryKind::symmetry, BoundaryKind::wall}) {
        free_stream(dims);
        declaration::settings.cases.itestcase = testcase;
        const BoundaryModel bm = model();
        const GhostForm form = dims == 2 ? ghost_form<2>(bm, kind) : ghost_form<3>(bm, kind);
        EXPECT_EQ(form, kind == BoundaryKind::wall && testcase == 4 ? GhostForm::no_slip : GhostForm::reflection);
        const double n[3] = {0.48, -0.6, dims == 3 ? 0.64 : 0.0};
        const double s = dims == 2 ? 1.0 / std::sqrt(0.48 * 0.48 + 0.36) : 1.0;
        const double nu[3] = {n[0] * s, n[1] * s, n[2] * s};
        const int m = dims + 2;
        Lanes l[5] = {}, r[5] = {};
        for (int v = 0; v < m; ++v)
          for (int z = 0; z < riemann::kLanes; ++z) l[v][z] = v == 0 || v == m - 1 ? 1.0 + 0.3 * z + 0.1 * v : 0.7 * v - 0.45 * z;
        ASSERT_TRUE(dims == 2 ? interior_ghost<2>(form, nu, l, r, m) : interior_ghost<3>(form, nu, l, r, m));
        for (int z = 0; z < riemann::kLanes; ++z) {
          std::vector<double> lp(m), rp(m, 0.0);
          for (int v = 0; v < m; ++v) lp[v] = l[v][z];
          GhostScratch w;
          if (dims == 2) boundarys2d(kind, normal(nu[0], nu[1]), lp.data(), rp.data(), nullptr, nullptr, bm, w);
          else boundarys(kind, normal(nu[0], nu[1], nu[2]), lp.data(), rp.data(), nullptr, nullptr, bm, w);
          for (int v = 0; v < m; ++v) EXPECT_EQ(r[v][z], rp[v]) << dims << " " << testcase << " lane " << z << " entry " << v;
        }
      }
    }
  }
  free_stream(2);
  declaration::settings.cases.initcond = 30;
  const BoundaryModel bm = model();
  EXPECT_EQ(ghost_form<2>(bm, declaration::BoundaryKind::symmetry), GhostForm::analytic);
  EXPECT_EQ(ghost_form<3>(bm, declaration::BoundaryKind::symmetry), GhostForm::reflection);
  const double n[2] = {1.0, 0.0};
  double l[4] = {1, 0.2, 0.1, 2.0}, r[4] = {};
  EXPECT_FALSE(interior_ghost<2>(GhostForm::analytic, n, l, r, 4));
}

TEST(Boundary, PeriodicAndUnknownCodesChangeNothing) {
  free_stream(2);
  const std::vector<double> l = {1, 0.2, 0.1, 2.0};
  for (int code : {0, 5, 7}) {
    std::vector<double> r = {9, 9, 9, 9};
    GhostScratch w;
    w.ibfc = 42;
    boundarys2d(declaration::boundary_kind(code), normal(1, 0), l.data(), r.data(), nullptr, nullptr, model(), w);
    EXPECT_EQ(r, (std::vector<double>{9, 9, 9, 9}));
    EXPECT_EQ(w.ibfc, 42);
  }
}

// Far field, inflow and outflow faces return the free stream (or the interior) where the
// characteristics say so.
TEST(Boundary, FarFieldInflowAndOutflowStates) {
  for (int dims : {2, 3}) {
    for (int boundtype : {0, 1}) {
      free_stream(dims, boundtype);
      const auto fs = free_stream_state(dims);
      GhostScratch w;
      // Interior equal to the free stream: every code returns it.
      for (int code : {1, 2, 6}) {
        for (double sign : {1.0, -1.0}) {
          std::vector<double> r(dims + 2, 0.0);
          ghost(dims, code, normal(sign * 0.6, sign * 0.8), fs, r, w);
          for (int k = 0; k < dims + 2; ++k) EXPECT_NEAR(r[k], fs[k], 1e-14) << code << " " << k;
        }
      }
    }
    free_stream(dims, 1);
    const auto fs = free_stream_state(dims);
    GhostScratch w;
    // Inflow with boundtype 0 and supersonic inflow: the free stream whatever the interior.
    std::vector<double> in = cons(dims, dims == 3 ? std::vector<double>{0.5, -3.0, 0, 0, 0.2}
                                                  : std::vector<double>{0.5, -3.0, 0, 0.2});
    std::vector<double> r(dims + 2);
    ghost(dims, 1, normal(1, 0), in, r, w);
    for (int k = 0; k < dims + 2; ++k) EXPECT_NEAR(r[k], fs[k], 1e-15);
    ghost(dims, 6, normal(1, 0), in, r, w);  // u_n = -3 < 0, |u_n| > c: supersonic inflow
    EXPECT_EQ(w.ibfc, -1);
    for (int k = 0; k < dims + 2; ++k) EXPECT_NEAR(r[k], fs[k], 1e-15);
    // Supersonic far-field outflow copies the interior.
    std::vector<double> out = cons(dims, dims == 3 ? std::vector<double>{0.5, 3.0, 0, 0, 0.2}
                                                   : std::vector<double>{0.5, 3.0, 0, 0.2});
    ghost(dims, 6, normal(1, 0), out, r, w);
    EXPECT_EQ(w.ibfc, -2);
    EXPECT_EQ(r, out);
    // Subsonic outflow with the interior at the free-stream pressure returns the interior.
    std::vector<double> sub = cons(dims, dims == 3 ? std::vector<double>{0.8, 0.3, 0.1, 0, 1.0 / 1.4}
                                                   : std::vector<double>{0.8, 0.3, 0.1, 1.0 / 1.4});
    for (int code : {2, 6}) {
      ghost(dims, code, normal(1, 0), sub, r, w);
      for (int k = 0; k < dims + 2; ++k) EXPECT_NEAR(r[k], sub[k], 1e-15);
    }
    // Far field with u_n = 0 is an inflow face.
    std::vector<double> rest = cons(dims, dims == 3 ? std::vector<double>{1, 0, 0.3, 0, 1} : std::vector<double>{1, 0, 0.3, 1});
    ghost(dims, 6, normal(1, 0), rest, r, w);
    EXPECT_EQ(w.ibfc, -1);
  }
}

// Subsonic characteristic states against hand-computed values (Riemann invariants).
TEST(Boundary, SubsonicCharacteristicStates) {
  free_stream(2, 1);
  const double g = 1.4, pa = 1.0 / 1.4, rhoa = 1.0, ua = 0.5, va = 0.1;
  const double rhod = 0.9, ud = -0.2, vd = 0.05, pd = 0.8;
  const double c = std::sqrt(g * pd / rhod);
  const double nx = 0.6, ny = 0.8;
  auto l = cons(2, {rhod, ud, vd, pd});
  std::vector<double> r(4);
  GhostScratch w;
  boundarys2d(BoundaryKind::inflow, normal(nx, ny), l.data(), r.data(), nullptr, nullptr, model(), w);
  const double ndv = nx * (ua - ud) + ny * (va - vd);
  const double pb = 0.5 * (pa + pd - rhod * c * ndv);
  const double rhob = rhoa + (pb - pa) / (c * c);
  const double ub = ua - nx * (pa - pb) / (rhod * c), vb = va - ny * (pa - pb) / (rhod * c);
  auto q = prim(2, r);
  EXPECT_NEAR(q[0], rhob, 1e-14);
  EXPECT_NEAR(q[1], ub, 1e-14);
  EXPECT_NEAR(q[2], vb, 1e-14);
  EXPECT_NEAR(q[3], pb, 1e-14);
  EXPECT_NEAR(w.subson3[3], pb, 1e-15);
  // Outflow: pressure from the free stream, the rest from the interior.
  boundarys2d(BoundaryKind::outflow, normal(nx, ny), l.data(), r.data(), nullptr, nullptr, model(), w);
  q = prim(2, r);
  EXPECT_NEAR(q[3], pa, 1e-14);
  EXPECT_NEAR(q[0], rhod + (pa - pd) / (c * c), 1e-14);
  EXPECT_NEAR(q[1], ud + nx * (pd - pa) / (rhod * c), 1e-14);
}

// Two species: the characteristic speed and the ghost energy are the mixture's.
TEST(Boundary, TwoSpeciesCharacteristicStatesUseTheMixture) {
  for (int dims : {2, 3}) {
    physics_test::two_species(dims);
    auto& s = declaration::settings;
    s.boundary.boundtype = 1;
    s.freestream.pres = 1e5;
    s.freestream.uvel = 10;
    s.freestream.vvel = s.freestream.wvel = 0;
    // Interior: pure species 1 (stiffened) at 15 m/s: subsonic for the mixture
    // (c = sqrt(4.4 (p + pi1)/rho) = 21.6) though not for gamma = 1.4 alone (c = 11.8).
    const double rhod = 1000.0, ud = 15.0, pd = 1.2e5;
    std::vector<double> p = {0, ud, 0, 0, pd, rhod, 0.0, 1.0};
    if (dims == 2) p.erase(p.begin() + 3);
    auto l = cons(dims, p);
    const double c = std::sqrt(4.4 * (pd + 6000.0) / rhod);
    std::vector<double> r(l.size());
    GhostScratch w;
    ghost(dims, 2, normal(1, 0), l, r, w);
    auto q = prim(dims, r);
    EXPECT_NEAR(q[dims + 1], 1e5, 1e-6);  // the free-stream pressure, under the mixture's law
    EXPECT_NEAR(q[0], rhod + (1e5 - pd) / (c * c), 1e-9);
    EXPECT_NEAR(q[1], ud + (pd - 1e5) / (rhod * c), 1e-9);
    EXPECT_NEAR(q[dims + 4], 1.0, 0.0);                    // outflow keeps the interior's material
    EXPECT_NEAR(q[dims + 2] + q[dims + 3], q[0], 1e-12);  // partial densities sum to the density
    // Inflow at 0.5 m/s into the domain from a free stream at rest: the reference's material, ghost pressure from the
    // outgoing invariant with the interior's mixture speed of sound.
    s.freestream.uvel = 0.0;
    p[1] = -0.5;
    l = cons(dims, p);
    ghost(dims, 1, normal(1, 0), l, r, w);
    q = prim(dims, r);
    const double pa = 1e5, rhoa = 0.3 * 1000.0 + 0.7 * 1.2;
    const double pb = 0.5 * (pa + pd - rhod * c * (0.0 + 0.5));
    EXPECT_NEAR(q[dims + 1], pb, 1e-6 * pb);
    EXPECT_NEAR(q[0], rhoa + (pb - pa) / (c * c), 1e-9);
    EXPECT_NEAR(q[dims + 4], 0.3, 1e-15);
  }
}

TEST(Boundary, TurbulenceGhostValues) {
  for (int dims : {2, 3}) {
    physics_test::navier_stokes(dims, 2);
    auto& s = declaration::settings;
    s.boundary.boundtype = 0;
    s.freestream.rres = 1.3;
    const auto fs = free_stream_state(dims);
    std::vector<double> l = fs, r(fs.size());
    const double tl[3] = {0.01, 0.2, 0.3};
    double tr[3] = {0, 0, 0};
    GhostScratch w;
    ghost(dims, 1, normal(-1, 0), l, r, w, tl, tr);
    EXPECT_DOUBLE_EQ(tr[0], 1e-3 * 3.0);
    const double s_in = dims == 3 ? 1.3 : 1.0;
    EXPECT_DOUBLE_EQ(tr[1], r[0] * s_in);
    EXPECT_DOUBLE_EQ(tr[2], r[0] * s_in);
    ghost(dims, 2, normal(1, 0), l, r, w, tl, tr);
    EXPECT_EQ(tr[1], 0.2);
  }
}

// The linearised ghost state is the derivative of the ghost state (central differences of
// boundarys / boundarys2d in every interior entry): every kind, with the reference state
// (boundtype 0) and the characteristic one (boundtype 1), for states that enter and leave the
// domain, subsonic and supersonic, in 2-D and 3-D, Euler (slip walls) and Navier-Stokes with the
// turbulence model and two passive scalars (no-slip walls, scalar ghost values).
TEST(Boundary, GhostJacobianIsTheDerivativeOfTheGhostState) {
  struct State {
    const char* name;
    double un, ut, p;  // normal and tangential speed (c = 1 at rho = 1, p = 1/1.4), pressure
  };
  const State states[] = {{"subsonic in", -0.4, 0.3, 0.8}, {"subsonic out", 0.35, -0.2, 0.65},
                          {"supersonic in", -1.6, 0.2, 0.7}, {"supersonic out", 1.5, 0.4, 0.75}};
  for (int dims : {2, 3})
    for (bool viscous : {false, true})
      for (int boundtype : {0, 1}) {
        if (viscous) {
          physics_test::navier_stokes(dims, 2);
          auto& s = declaration::settings;
          s.freestream.vvel = 0.1;
          s.freestream.wvel = dims == 3 ? -0.2 : 0.0;
          s.boundary.boundtype = boundtype;
          s.freestream.rres = 1.1;  // the 3-D passive scalars' inflow scale
        } else {
          free_stream(dims, boundtype);
        }
        const BoundaryModel bm = model();
        const int m = dims + 2, nt = viscous ? 3 : 0, w = m + nt;
        const double nn[3] = {0.48, -0.6, dims == 3 ? 0.64 : 0.0};
        const double scale = dims == 2 ? 1.0 / std::sqrt(0.48 * 0.48 + 0.36) : 1.0;
        BoundaryPoint at = normal(nn[0] * scale, nn[1] * scale, nn[2] * scale);
        const double n[3] = {at.nx, at.ny, at.nz};
        // A unit tangent: (-ny, nx, 0) normalised.
        const double tl = std::sqrt(n[0] * n[0] + n[1] * n[1]);
        const double tg[3] = {-n[1] / tl, n[0] / tl, 0.0};
        for (const State& st : states)
          for (int code : {1, 2, 3, 4, 6}) {
            std::vector<double> p(m);
            p[0] = 0.9;
            for (int d = 0; d < dims; ++d) p[1 + d] = st.un * n[d] + st.ut * tg[d];
            p[m - 1] = st.p;
            std::vector<double> u = cons(dims, p);
            for (int t = 0; t < nt; ++t) u.push_back(0.02 + 0.1 * t);
            const declaration::BoundaryKind kind = declaration::boundary_kind(code);
            auto ghost_of = [&](const std::vector<double>& x) {
              std::vector<double> r(x);  // entries a kind leaves alone: the interior's
              GhostScratch g;
              const double* xt = nt > 0 ? x.data() + m : nullptr;
              double* rt = nt > 0 ? r.data() + m : nullptr;
              if (dims == 2) boundarys2d(kind, at, x.data(), r.data(), xt, rt, bm, g);
              else boundarys(kind, at, x.data(), r.data(), xt, rt, bm, g);
              return r;
            };
            std::vector<double> jac(static_cast<std::size_t>(w * w), 7.0);
            GhostScratch g;
            if (dims == 2) ghost_jacobian2d(kind, at, u.data(), nt, bm, g, jac.data());
            else ghost_jacobian(kind, at, u.data(), nt, bm, g, jac.data());
            double worst = 0.0, size = 0.0;
            for (int c = 0; c < w; ++c) {
              const double h = 1e-6 * std::max(1.0, std::abs(u[c]));
              std::vector<double> up = u, um = u;
              up[c] += h, um[c] -= h;
              const std::vector<double> rp = ghost_of(up), rm = ghost_of(um);
              for (int r = 0; r < w; ++r) {
                const double fd = (rp[r] - rm[r]) / (2.0 * h);
                worst = std::max(worst, std::abs(jac[r * w + c] - fd));
                size = std::max(size, std::abs(fd));
              }
            }
            EXPECT_LT(worst, 1e-8 * std::max(1.0, size))
                << dims << "-D, " << (viscous ? "Navier-Stokes" : "Euler") << ", boundtype " << boundtype << ", code "
                << code << ", " << st.name;
          }
      }
}

// Case 30: the quadrant split and the values of its initial state.
TEST(Boundary, AnalyticSymmetryStates) {
  free_stream(2);
  auto& s = declaration::settings;
  s.cases.initcond = 30;
  struct P {
    double x, y, rho, u, v, p;
  };
  const double u1 = 4.0 / std::sqrt(11.0);
  const P pts[] = {{0.5, 0.5, 77.0 / 558.0, u1, u1, 9.0 / 310.0}, {1.0, 1.0, 77.0 / 558.0, u1, u1, 9.0 / 310.0},
                   {0.9, 1.5, 33.0 / 62.0, u1, 0, 0.3},         {1.5, 0.2, 33.0 / 62.0, 0, u1, 0.3},
                   {1.2, 1.2, 1.5, 0, 0, 1.5}};
  for (const auto& p : pts) {
    BoundaryPoint at = normal(0, -1);
    at.pox = p.x;
    at.poy = p.y;
    std::vector<double> l = {1, 0, 0, 2.5}, r(4);
    GhostScratch w;
    boundarys2d(BoundaryKind::symmetry, at, l.data(), r.data(), nullptr, nullptr, model(), w);
    const auto q = prim(2, r);
    EXPECT_NEAR(q[0], p.rho, 1e-15);
    EXPECT_NEAR(q[1], p.u, 1e-15);
    EXPECT_NEAR(q[2], p.v, 1e-15);
    EXPECT_NEAR(q[3], p.p, 1e-15);
  }
  // Noh problem: the gas outside the shock streams towards the origin in every quadrant.
  s.cases.initcond = 222;
  for (auto [x, y] : {std::pair{-1.0, 0.5}, std::pair{2.0, -1.0}, std::pair{0.0, -1.0}}) {
    double q[4];
    ASSERT_TRUE(analytic_symmetry_state2d(222, x, y, 0.3, q));
    const double r = std::hypot(x, y);
    EXPECT_NEAR(q[0], 1.0 + 0.3 / r, 1e-15);
    EXPECT_NEAR(q[1], -x / r, 1e-15);
    EXPECT_NEAR(q[2], -y / r, 1e-15);
  }
  double q[4];
  ASSERT_TRUE(analytic_symmetry_state2d(222, 0.05, 0.0, 0.3, q));
  EXPECT_EQ(q[0], 16.0);
  ASSERT_TRUE(analytic_symmetry_state2d(102, 0.5, 0.0, 0.0, q));
  EXPECT_EQ(q[0], 8.0);
  ASSERT_TRUE(analytic_symmetry_state2d(102, 0.8, 0.0, 0.0, q));
  EXPECT_EQ(q[0], 1.4);
}

// The case-430 inflow log: one record per time step, however many threads and faces ask.
TEST(Boundary, Case430InflowLogOneRecordPerStep) {
  ormela_test::TempDir dir;
  physics_test::two_species(2);
  declaration::settings.cases.initcond = 430;
  declaration::settings.freestream.uvel = 3.0;
  const BoundaryModel bm = model();
  for (int step = 1; step <= 3; ++step) {
#pragma omp parallel num_threads(4)
    {
      GasScratch g;
      double u[7];
      BoundaryPoint at;
      at.t = 0.001 * step;
      at.it = step;
      for (int f = 0; f < 50; ++f) inflow2d(bm, u, at, g);
      EXPECT_NEAR(u[2] / u[0], case430_inflow_velocity(at.t), 1e-15);
    }
  }
  std::ifstream in("fort." + std::to_string(500 + mpiinfo::n));
  ASSERT_TRUE(in.good());
  double t, v, ru;
  int n = 0;
  while (in >> t >> v >> ru) {
    ++n;
    EXPECT_NEAR(t, 0.001 * n, 1e-15);
    EXPECT_NEAR(v, case430_inflow_velocity(t), 1e-15);
    EXPECT_NEAR(ru, (0.3 * 1000.0 + 0.7 * 1.2) * 3.0, 1e-9);
  }
  EXPECT_EQ(n, 3);
}
