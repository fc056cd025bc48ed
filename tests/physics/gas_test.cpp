// State conversions of the ideal gas and of the two-species stiffened-gas mixture.
#include <gtest/gtest.h>

#include <vector>

#include "driver/fatal.hpp"
#include "physics/gas.hpp"
#include "physics_settings.hpp"

using namespace flow_operations;

namespace {

struct PrimCase {
  const char* name;
  int dims;
  bool two_species;
  std::vector<double> prim;  // rho, velocity, p [, a1 r1, a2 r2, a1]
};

// Primitive states: subsonic, supersonic, near vacuum, strong shock, both species, 2-D and 3-D.
const PrimCase kStates[] = {
    {"subsonic2d", 2, false, {1.0, 0.3, -0.1, 1.0}},
    {"supersonic3d", 3, false, {1.2, 3.0, 1.0, -0.5, 0.8}},
    {"near_vacuum3d", 3, false, {1e-8, 2.0, 0.0, 0.1, 1e-9}},
    {"strong_shock2d", 2, false, {5.9, 100.0, 20.0, 4.6e4}},
    {"mixture2d", 2, true, {0, 10.0, -2.0, 2e5, 0.3 * 1000.0, 0.7 * 1.2, 0.3}},
    {"mixture3d", 3, true, {0, 1.0, 2.0, 3.0, 1e5, 0.9 * 1000.0, 0.1 * 1.2, 0.9}},
    {"pure_species1_3d", 3, true, {0, 5.0, 0.0, 0.0, 1e5, 1000.0, 0.0, 1.0}},
    {"pure_species2_2d", 2, true, {0, 5.0, 1.0, 1e5, 0.0, 1.2, 0.0}},
};

void setup(const PrimCase& c) {
  if (c.two_species)
    physics_test::two_species(c.dims);
  else
    physics_test::single_gas(c.dims);
}

}  // namespace

TEST(Gas, PrimitiveToConservedAndBackReturnsTheState) {
  for (const auto& c : kStates) {
    SCOPED_TRACE(c.name);
    setup(c);
    std::vector<double> p = c.prim;
    if (c.two_species) p[0] = p[c.dims + 2] + p[c.dims + 3];
    std::vector<double> v = p;
    GasScratch g;
    if (c.dims == 2) {
      prim2cons2d(v.data(), physics_test::gas(), g);
      cons2prim2d(v.data(), physics_test::gas(), g);
    } else {
      prim2cons(v.data(), physics_test::gas(), g);
      cons2prim(v.data(), physics_test::gas(), g);
    }
    for (size_t k = 0; k < p.size(); ++k) EXPECT_NEAR(v[k], p[k], 1e-12 * (std::abs(p[k]) + 1e-300)) << k;
  }
}

TEST(Gas, ConservedToPrimitiveAndBackReturnsTheState) {
  physics_test::single_gas(2);
  double u[4] = {1, 0, 0, 2.5};
  cons2prim2d(u);
  EXPECT_DOUBLE_EQ(u[3], 1.0);  // p = 0.4 * 2.5
  prim2cons2d(u);
  EXPECT_DOUBLE_EQ(u[3], 2.5);
  // Two-vector forms, 3-D, a supersonic and a near-vacuum state.
  double l[5] = {1.2, 3.6, 1.2, -0.6, 9.0}, r[5] = {1e-8, 2e-8, 0, 1e-9, 1e-8};
  const double l0[5] = {1.2, 3.6, 1.2, -0.6, 9.0}, r0[5] = {1e-8, 2e-8, 0, 1e-9, 1e-8};
  physics_test::single_gas(3);
  GasScratch g;
  cons2prim2(l, r, physics_test::gas(), g);
  prim2cons2(l, r, physics_test::gas(), g);
  for (int k = 0; k < 5; ++k) {
    EXPECT_NEAR(l[k], l0[k], 1e-14 * std::abs(l0[k]));
    EXPECT_NEAR(r[k], r0[k], 1e-12 * std::abs(r0[k]));
  }
}

// In a pure phase the mixture is that species alone: with pi = 0 and alpha1 = 1 the pressure and
// energy are those of the ideal gas of gamma1, and with alpha1 = 0 those of gamma2.
TEST(Gas, TwoSpeciesReduceToTheSingleGasInEachPurePhase) {
  for (int dims : {2, 3}) {
    for (int phase : {1, 2}) {
      const double gam = phase == 1 ? 1.67 : 1.3;
      physics_test::two_species(dims, 1.67, 0.0, 1.3, 0.0);
      const double rho = 1.7, p = 2.3, vel[3] = {0.4, -0.2, 0.9};
      std::vector<double> v(dims + 5, 0.0);
      v[0] = rho;
      for (int a = 0; a < dims; ++a) v[1 + a] = vel[a];
      v[dims + 1] = p;
      v[dims + 2] = phase == 1 ? rho : 0.0;
      v[dims + 3] = phase == 1 ? 0.0 : rho;
      v[dims + 4] = phase == 1 ? 1.0 : 0.0;
      GasScratch g;
      if (dims == 2) prim2cons2d(v.data(), physics_test::gas(), g); else prim2cons(v.data(), physics_test::gas(), g);
      double k = 0;
      for (int a = 0; a < dims; ++a) k += vel[a] * vel[a];
      EXPECT_NEAR(v[dims + 1], p / (gam - 1.0) + 0.5 * rho * k, 1e-12);
      EXPECT_NEAR(g.gammal, gam, 1e-14);
      EXPECT_EQ(g.mp_pinfl, 0.0);
      // The same conserved state read by the single gas of that gamma.
      std::vector<double> s(v.begin(), v.begin() + dims + 2);
      physics_test::single_gas(dims, gam);
      if (dims == 2) cons2prim2d(s.data()); else cons2prim(s.data());
      EXPECT_NEAR(s[dims + 1], p, 1e-12);
    }
  }
}

TEST(Gas, StiffenedPurePhaseHasItsOwnConstants) {
  physics_test::two_species(2, 4.4, 6000.0, 1.4, 0.0);
  double v[7] = {999.0, 1000.0 * 2.0, 0.0, 0, 1000.0, 0.0, 1.0};
  // E of pure species 1 at p = 1e5: p/(g1 - 1) + g1 pi1/(g1 - 1) + rho u^2/2.
  v[3] = 1e5 / 3.4 + 4.4 * 6000.0 / 3.4 + 0.5 * 1000.0 * 4.0;
  GasScratch g;
  cons2prim2d(v, physics_test::gas(), g);
  EXPECT_DOUBLE_EQ(v[0], 1000.0);  // first entry recomputed from the partial densities
  EXPECT_NEAR(v[3], 1e5, 1e-8);
  EXPECT_DOUBLE_EQ(g.gammal, 4.4);
  EXPECT_DOUBLE_EQ(g.mp_pinfl, 6000.0);
  EXPECT_NEAR(sound_speed(v[0], v[3], g.gammal, g.mp_pinfl), std::sqrt(4.4 * (1e5 + 6000.0) / 1000.0), 1e-12);
}

TEST(Gas, GasValuesOfBothSidesAndSingleGasLeavesThemAlone) {
  physics_test::two_species(2);
  double l[7] = {0, 0, 0, 3e5, 1000.0, 0.0, 1.0};  // pure species 1
  double r[7] = {0, 0, 0, 3e5, 0.0, 1.2, 0.0};     // pure species 2
  GasScratch g;
  cons2prim2d2(l, r, physics_test::gas(), g);
  EXPECT_DOUBLE_EQ(g.gammal, 4.4);
  EXPECT_DOUBLE_EQ(g.mp_pinfl, 6000.0);
  EXPECT_DOUBLE_EQ(g.gammar, 1.4);
  EXPECT_DOUBLE_EQ(g.mp_pinfr, 0.0);
  EXPECT_DOUBLE_EQ(g.mp_ar[0], 0.0);        // right state's ratios
  EXPECT_DOUBLE_EQ(g.mp_ar[1], 1.0 / 0.4);
  physics_test::single_gas(2);
  GasScratch s;
  s.gammal = 7.0;
  s.mp_pinfl = 8.0;
  double u[4] = {1, 0, 0, 2.5};
  cons2prim2d(u, physics_test::gas(), s);
  EXPECT_EQ(s.gammal, 7.0);
  EXPECT_EQ(s.mp_pinfl, 8.0);
}
