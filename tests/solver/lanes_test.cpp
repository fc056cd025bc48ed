// The stage residual under every kernel width the processor offers (the portable kernels, 4 and
// 8 lanes of fused multiply-adds): least squares, WENO indicators, weights and combinations, and
// the evaluation at the face points make the same operations in the same order in every width,
// so MUSCL, WENO, CWENO, characteristic and primitive WENO residuals of a state with a jump
// (non-linear weights and limiters at work) agree bit for bit. A build or processor without lanes
// runs the portable kernels alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "advance/validation_fixture.hpp"
#include "driver/lanes.hpp"
#include "solver/residual.hpp"

namespace {

using namespace validation;

struct Case {
  const char* name;
  int dims;
  MeshShape shape;
  int n;                // cells along each side
  const char* recon;    // "ORMELA.DAT" line 30
  const char* weno;     // line 33, or null for MUSCL
};

Lines euler(const Case& c) {
  Lines l{{5, std::to_string(c.dims) + " 0 0"}, {8, "2 101"}, {18, "1.0 0.3 0.0 0.0 0.714285714285714"},
          {30, c.recon}, {36, "3 0.5 0.001 20 1.0e-6"}, {48, "1.0e9 3 3600.0"}};
  if (c.weno) l[33] = c.weno;
  return l;
}

// A smooth state with a jump across x + 0.3 y = 0.5.
void state(int dims, const ormela_test::MeshCell& cell, double* u) {
  const auto x = vertex_centre(cell);
  const double w = std::sin(3.0 * x[0] + 1.0) * std::cos(2.0 * x[1]) * (dims == 3 ? std::cos(x[2]) : 1.0);
  const bool behind = x[0] + 0.3 * x[1] < 0.5;
  conserved(dims, (behind ? 2.0 : 1.0) * (1.0 + 0.1 * w), {0.3 + 0.1 * w, 0.2 * w, dims == 3 ? 0.1 * w : 0.0},
            (behind ? 3.0 : 1.0) * (1.0 + 0.05 * w), u);
}

std::vector<double> residual() {
#pragma omp parallel num_threads(static_cast<int>(workspaces.size()))
  advance::stage_residual(mpiinfo::n, advance::Stage{0.0, 0, advance::VortexStep::none});
  std::vector<double> out;
  for (int i = 0; i < xmpielrank; ++i)
    for (int v = 0; v < settings.cases.nof_variables; ++v) out.push_back(rhs.val(i, v));
  return out;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Lanes : public ::testing::TestWithParam<Case> {};

TEST_P(Lanes, EveryWidthGivesTheSameResidualBitForBit) {
  const Case c = GetParam();
  ormela_test::TempDir dir(true);
  MeshSpec spec;
  spec.shape = c.shape;
  spec.nx = spec.ny = spec.nz = c.n;
  spec.perturbation = 0.2;
  spec.zone_types = {4, 5, 3, 7, 9, 9};
  if (c.weno) spec.periodic = {true, true, true};
  Lines lines = euler(c);
  if (c.weno) lines[39] = "1 0 1.0";
  set_up(lines, spec, 1);
  const int dims = c.dims;
  set_state([dims](const ormela_test::MeshCell& cell, double* u) { state(dims, cell, u); });

  const int widest = lanes::offered();
  std::vector<int> widths{lanes::portable};
  if (widest >= lanes::fused) widths.push_back(lanes::fused);
  if (widest >= lanes::wide) widths.push_back(lanes::wide);
  std::vector<std::vector<double>> r;
  for (int w : widths) {
    lanes::use(w);
    r.push_back(residual());
  }
  lanes::use(widest);
  std::printf("widths run:");
  for (int w : widths) w == lanes::portable ? std::printf(" portable") : std::printf(" %d", w);
  std::printf("\n");
  double largest = 0;
  for (double v : r[0]) largest = std::max(largest, std::abs(v));
  EXPECT_GT(largest, 0.0) << "the state should leave a residual";
  for (std::size_t k = 1; k < r.size(); ++k) {
    ASSERT_EQ(r[k].size(), r[0].size());
    std::size_t first = r[0].size();
    for (std::size_t j = 0; j < r[0].size() && first == r[0].size(); ++j)
      if (std::memcmp(&r[k][j], &r[0][j], sizeof(double)) != 0) first = j;
    const int nv = settings.cases.nof_variables;
    EXPECT_EQ(first, r[0].size()) << widths[k] << " lanes differ from the portable kernels first at cell "
                                  << first / nv << ", variable " << first % nv << ": " << r[k][first] << " against "
                                  << r[0][first];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, Lanes,
    ::testing::Values(Case{"muscl3d", 3, MeshShape::hexahedron, 5, "2 1 2 1 1", nullptr},
                      Case{"muscl3d_tet", 3, MeshShape::tetrahedron, 5, "2 1 2 3 1", nullptr},
                      Case{"weno3d", 3, MeshShape::hexahedron, 5, "3 1 3 1 1", "1 0 0 100.0"},
                      Case{"cweno3d_tet", 3, MeshShape::tetrahedron, 5, "3 1 3 1 1", "1 5 0 100.0"},
                      Case{"characteristic_wenoz3d", 3, MeshShape::hexahedron, 5, "3 1 3 1 1", "2 0 1 100.0"},
                      Case{"primitive_weno3d", 3, MeshShape::hexahedron, 5, "3 1 3 1 1", "3 0 0 100.0"},
                      Case{"weno4_3d_prism", 3, MeshShape::prism, 6, "3 1 4 1 1", "1 2 0 100.0"},
                      Case{"muscl2d", 2, MeshShape::quadrilateral, 10, "2 1 2 1 1", nullptr},
                      Case{"weno2d_tri", 2, MeshShape::triangle, 10, "3 1 3 1 1", "1 0 0 100.0"},
                      Case{"cweno2d_tri", 2, MeshShape::triangle, 10, "3 1 3 1 1", "1 5 0 100.0"},
                      Case{"characteristic_weno2d", 2, MeshShape::quadrilateral, 10, "3 1 3 1 1", "2 0 0 100.0"},
                      Case{"weno5_2d", 2, MeshShape::quadrilateral, 16, "3 1 5 1 1", "1 0 0 100.0"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
