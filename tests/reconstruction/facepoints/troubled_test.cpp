// Troubled-cell criteria: which face values make a cell fall back to first order, in 3-D and
// 2-D, for the single gas and the two-species model, and the first turbulence variable.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "reconstruction/facepoints/gas_fixture.hpp"
#include "reconstruction/facepoints/troubled.hpp"

using recon::TroubledCriteria;

namespace {

struct JumpCase {
  int dims;
  int entry;      // primitive entry changed: density, pressure or volume fraction
  double factor;  // face value = factor x cell value
  bool troubled;
};

}  // namespace

TEST(TroubledCells, JumpThresholdsOfEachDimension) {
  const double cell3[8] = {1.0, 0.2, -0.1, 0.3, 1.0, 0.4, 0.6, 1.0};
  const double cell2[8] = {1.0, 0.2, -0.1, 1.0, 0.4, 0.6, 1.0, 0.0};
  const std::vector<JumpCase> cases = {
      // 3-D: density and pressure 0.6, volume fraction 0.9.
      {3, 0, 1.6, true}, {3, 0, 0.4, true}, {3, 0, 1.59, false}, {3, 0, 0.41, false},
      {3, 4, 1.6, true}, {3, 4, 0.4, true}, {3, 4, 1.59, false}, {3, 4, 0.41, false},
      {3, 7, 1.91, true}, {3, 7, 0.1, true}, {3, 7, 1.85, false}, {3, 7, 0.4, false},
      {3, 1, 100.0, false},  // velocities are not tested
      // 2-D: 0.8 for all three.
      {2, 0, 1.9, true}, {2, 0, 0.1, true}, {2, 0, 1.7, false}, {2, 0, 0.3, false},
      {2, 3, 1.9, true}, {2, 3, 0.1, true}, {2, 3, 1.7, false}, {2, 3, 0.3, false},
      {2, 6, 1.9, true}, {2, 6, 0.1, true}, {2, 6, 1.7, false}, {2, 6, 0.3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dims) + "-D entry " + std::to_string(c.entry) + " x " +
                 std::to_string(c.factor));
    const double* cell = c.dims == 3 ? cell3 : cell2;
    double face[8];
    std::copy(cell, cell + 8, face);
    face[c.entry] = c.factor * cell[c.entry];
    const TroubledCriteria crit =
        c.dims == 3 ? recon::troubled_criteria3d(true) : recon::troubled_criteria2d(true);
    EXPECT_EQ(recon::primitive_point_troubled(crit, face, cell), c.troubled);
    // The volume fraction only counts with two species.
    const TroubledCriteria single =
        c.dims == 3 ? recon::troubled_criteria3d(false) : recon::troubled_criteria2d(false);
    const bool fraction = c.entry == c.dims + 4;
    EXPECT_EQ(recon::primitive_point_troubled(single, face, cell), c.troubled && !fraction);
  }
  // A volume fraction whose average is 0 always marks the cell.
  double cell[8] = {1.0, 0, 0, 0, 1.0, 0.5, 0.5, 0.0}, face[8];
  std::copy(cell, cell + 8, face);
  EXPECT_TRUE(recon::primitive_point_troubled(recon::troubled_criteria3d(true), face, cell));
}

// From conserved face states: a density or pressure jump through the conversion, and values
// that are not finite numbers, whatever the rest of the state. The single-gas form, which tests
// the density and pressure alone, gives every verdict of the full conversion.
TEST(TroubledCells, ConservedFaceStates) {
  auto prim3 = [](double* v) { muscl_test::to_prim<3>(v); };
  std::array<double, 5> cellp{1.0, 0.3, -0.2, 0.1, 2.0};
  std::array<double, 5> cellc = cellp;
  muscl_test::to_cons<3>(cellc.data());
  const TroubledCriteria crit = recon::troubled_criteria3d(false);
  auto face_from_prim = [](std::array<double, 5> p) {
    muscl_test::to_cons<3>(p.data());
    return p;
  };
  auto troubled = [&](const std::array<double, 5>& face) {
    const bool full = recon::point_troubled(crit, face.data(), 5, cellp.data(), prim3);
    EXPECT_EQ(recon::single_gas_point_troubled<3>(crit, muscl_test::kGamma, face.data(), cellp[0], cellp[4]), full);
    return full;
  };
  EXPECT_FALSE(troubled(cellc));
  for (double f : {1.61, 0.39}) {
    auto p = cellp;
    p[4] *= f;  // pressure jump, density unchanged
    EXPECT_TRUE(troubled(face_from_prim(p))) << f;
  }
  for (double f : {1.58, 0.42}) {
    auto p = cellp;
    p[4] *= f;
    p[0] *= f;
    EXPECT_FALSE(troubled(face_from_prim(p))) << f;
  }
  // Pressures a rounding either side of the threshold: both forms round the same way.
  for (int k = -4; k <= 4; ++k) {
    auto p = cellp;
    p[4] = std::nextafter(1.6 * cellp[4], k < 0 ? 0.0 : 10.0);
    for (int j = 0; j < std::abs(k); ++j) p[4] = std::nextafter(p[4], k < 0 ? 0.0 : 10.0);
    troubled(face_from_prim(p));
  }
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    for (int k = 0; k < 5; ++k) {
      auto face = cellc;
      face[k] = bad;
      EXPECT_TRUE(troubled(face)) << k;
    }
  }
}

TEST(TroubledCells, FirstTurbulenceVariable) {
  const TroubledCriteria c3 = recon::troubled_criteria3d(false), c2 = recon::troubled_criteria2d(false);
  struct Case {
    const TroubledCriteria& c;
    double t, tc;
    bool troubled;
  };
  const std::vector<Case> cases = {
      {c3, 1.0, 1.0, false}, {c3, 1.59, 1.0, false}, {c3, 1.6, 1.0, true}, {c3, 0.4, 1.0, true},
      {c2, 1.7, 1.0, false}, {c2, 1.9, 1.0, true},
      {c3, 0.0, 1e-30, true},    // at zero, a small jump
      {c3, -1e-30, 0.0, true},   // below zero
      {c3, 1e-30, 1e-30, false},
      {c2, std::numeric_limits<double>::quiet_NaN(), 1.0, true},
  };
  for (const auto& k : cases)
    EXPECT_EQ(recon::turbulence_point_troubled(k.c, k.t, k.tc), k.troubled) << k.t << " " << k.tc;
}

TEST(TroubledCells, PhysicalBoundaryCellsOfInitialCondition30) {
  std::vector<declaration::BoundaryFaceRecord> ibound(3);
  ibound[0].bc_code = declaration::BoundaryKind::wall;
  ibound[1].bc_code = declaration::BoundaryKind::periodic;
  ibound[2].bc_code = declaration::BoundaryKind::inflow;
  declaration::ElementRecord cell;
  cell.n_faces = 4;
  cell.boundary_cell = 1;
  EXPECT_FALSE(recon::physical_boundary_cell(cell, ibound));  // partition border only
  cell.face_bound[2] = 1;
  EXPECT_FALSE(recon::physical_boundary_cell(cell, ibound));  // periodic faces do not count
  cell.face_bound[3] = 0;
  EXPECT_TRUE(recon::physical_boundary_cell(cell, ibound));
  cell.face_bound[3] = 2;
  EXPECT_TRUE(recon::physical_boundary_cell(cell, ibound));
  cell.boundary_cell = 0;
  EXPECT_FALSE(recon::physical_boundary_cell(cell, ibound));
}
