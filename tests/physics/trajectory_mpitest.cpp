// Interface-trajectory monitor: the writer elections, the band and threshold tests, the volume
// sums over all processes and the 14-character exponent fields of the monitor files.
#include <gtest/gtest.h>
#include <mpi.h>

#include <sstream>
#include <string>
#include <vector>

#include "driver/declaration.hpp"
#include "physics/gas.hpp"
#include "driver/monitor_format.hpp"
#include "physics/trajectory.hpp"
#include "support/tempdir.hpp"

namespace {

using declaration::settings;

void two_species(int dims, int initcond) {
  settings = declaration::Settings{};
  auto& c = settings.cases;
  c.dimensiona = c.dims = dims;
  c.governingequations = -1;
  c.multispecies = 1;
  c.nof_species = 2;
  c.nof_variables = dims == 3 ? 8 : 7;
  c.gamma_in = {1.4, 1.6};
  c.mp_pinf = {0.0, 1000.0};
  c.initcond = initcond;
  settings.freestream.gamma = 1.4;
}

struct Cell {
  double x, y, volume;
  std::vector<double> prim;  // primitive state (rho, u, v, [w,] p, a1 r1, a2 r2, a1)
};

void set_cells(const std::vector<Cell>& cells) {
  const int dims = settings.cases.dimensiona;
  const int nv = settings.cases.nof_variables;
  declaration::xmpielrank = static_cast<int>(cells.size());
  declaration::ielem.assign(cells.size(), declaration::ElementRecord{});
  declaration::u_c.allocate(declaration::xmpielrank, 2, nv);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    auto& e = declaration::ielem[i];
    e.centre_x = cells[i].x;
    e.centre_y = cells[i].y;
    e.volume = cells[i].volume;
    std::vector<double> v = cells[i].prim;
    if (dims == 3)
      flow_operations::prim2cons(v.data());
    else
      flow_operations::prim2cons2d(v.data());
    for (int k = 0; k < nv; ++k) declaration::u_c.val(static_cast<int>(i), 0, k) = v[k];
  }
}

// Primitive 2-D state whose species-1 fraction is a1 and whose density marks its origin.
std::vector<double> prim2(double mark, double a1, double p = 1.0) {
  return {0, 0.5, -0.25, p, a1 * mark, (1 - a1) * 2.0, a1};
}

std::vector<std::vector<double>> read_lines(const std::string& file) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(ormela_test::read_file(file));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<double> row;
    double v;
    while (ls >> v) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

void expect_row(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k)
    EXPECT_NEAR(got[k], want[k], 1e-6 * std::max(1.0, std::abs(want[k]))) << "field " << k;
}

void reset() {
  settings = declaration::Settings{};
  declaration::ielem.clear();
  declaration::xmpielrank = 0;
  declaration::u_c.release();
}

}  // namespace

TEST(MonitorField, FourteenCharacterExponentFields) {
  EXPECT_EQ(library::monitor_field(1.5), " 0.1500000E+01");
  EXPECT_EQ(library::monitor_field(-2.5), "-0.2500000E+01");
  EXPECT_EQ(library::monitor_field(0.0), " 0.0000000E+00");
  EXPECT_EQ(library::monitor_field(0.099999999), " 0.1000000E+00");
  EXPECT_EQ(library::monitor_field(1.9e9), " 0.1900000E+10");
  EXPECT_EQ(library::monitor_field(-1.2345678e-5), "-0.1234568E-04");
  EXPECT_EQ(library::monitor_field(3.0e120), " 0.3000000+121");
  EXPECT_EQ(library::monitor_field(3.0e-120), " 0.3000000-119");
  EXPECT_EQ(library::monitor_line({1.5, -2.5}), " 0.1500000E+01 -0.2500000E+01");
}

// Case 405: every process holds the same downstream-most cells, so the lowest rank writes pos1
// and pos2, with its later cell on a tie; pos3 goes to the process whose band cell lies
// furthest upstream (the highest rank). Thresholds: alpha 0.1 does not qualify; y = 0.055 is in
// the band and y = 0.045 is not.
TEST(Trajectories, Case405PositionsAndWriterElection) {
  ormela_test::TempDir dir(true);
  two_species(2, 405);
  const int r = mpiinfo::n, np = mpiinfo::isize;
  set_cells({
      {0.20, 0.05, 1.0, prim2(10 + r, 0.95)},        // tie at the maximum: ...
      {0.20, 0.05, 1.0, prim2(20 + r, 0.95)},        // ... the later cell wins
      {0.50, 0.05, 1.0, prim2(30 + r, 0.1)},         // alpha 0.1: not qualifying
      {0.01, 0.045, 1.0, prim2(40 + r, 1.0)},        // just below the band
      {0.05 - 0.01 * r, 0.055, 1.0, prim2(50 + r, 1.0)},  // band, upper edge
  });
  flow_operations::trajectories(0.75);
  if (mpiinfo::n == 0) {
    auto state = [](double mark, double a1, double p = 1.0) {
      std::vector<double> v = {a1 * mark + (1 - a1) * 2.0, 0.5, -0.25, p, a1 * mark, (1 - a1) * 2.0, a1};
      return v;
    };
    auto row = [&](double t, double x, std::vector<double> s) {
      s.insert(s.begin(), {t, x});
      return s;
    };
    const auto p1 = read_lines("pos1.dat"), p2 = read_lines("pos2.dat"), p3 = read_lines("pos3.dat");
    ASSERT_EQ(p1.size(), 1u);
    ASSERT_EQ(p2.size(), 1u);
    ASSERT_EQ(p3.size(), 1u);
    expect_row(p1[0], row(0.75, 0.2, state(20, 0.95)));
    expect_row(p2[0], row(0.75, 0.2, state(20, 0.95)));
    expect_row(p3[0], row(0.75, 0.05 - 0.01 * (np - 1), state(50 + np - 1, 1.0)));
  }
  // A second call appends.
  flow_operations::trajectories(1.0);
  if (mpiinfo::n == 0) {
    EXPECT_EQ(read_lines("pos1.dat").size(), 2u);
  }
  reset();
}

// Case 405 with no qualifying cell anywhere: no file gets a line.
TEST(Trajectories, Case405WithoutSpeciesWritesNothing) {
  ormela_test::TempDir dir(true);
  two_species(2, 405);
  set_cells({{0.2, 0.05, 1.0, prim2(1, 0.0)}});
  flow_operations::trajectories(0.5);
  if (mpiinfo::n == 0) {
    for (const char* f : {"pos1.dat", "pos2.dat", "pos3.dat"}) {
      EXPECT_TRUE(read_lines(f).empty()) << f;
    }
  }
  reset();
}

// Cases 411 and 444: volumes of the cells with alpha > 0 summed over all processes, the peak
// |pressure| over all cells, species-free ones included; process 0 writes.
TEST(Trajectories, Volumes2dWithPeakPressure) {
  for (int code : {411, 444}) {
    ormela_test::TempDir dir(true);
    two_species(2, code);
    const int np = mpiinfo::isize;
    set_cells({
        {0, 0, 2.0, prim2(1, 0.5, 3.0)},
        {0, 0, 3.0, prim2(1, 1.0, 1.0)},
        {0, 0, 5.0, prim2(1, 0.0, -7.0 - mpiinfo::n)},  // alpha exactly 0: in no volume
    });
    flow_operations::trajectories(2.0);
    if (mpiinfo::n == 0) {
      const auto v = read_lines("volume.dat");
      ASSERT_EQ(v.size(), 1u);
      expect_row(v[0], {2.0, 5.0 * np, 4.0 * np, 7.0 + np - 1});
    }
    reset();
  }
}

// Cases 408 and 422 (3-D): the two volumes; other cases and runs without the two-species model
// write nothing.
TEST(Trajectories, Volumes3dAndOtherCases) {
  ormela_test::TempDir dir(true);
  const int np = mpiinfo::isize;
  auto cells = [] {
    set_cells({{0, 0, 1.5, {0, 0, 0, 0, 1.0, 0.25, 1.5, 0.25}},
               {0, 0, 4.0, {0, 0, 0, 0, 1.0, 0.0, 2.0, 0.0}}});
  };
  for (int code : {408, 422}) {
    two_species(3, code);
    cells();
    flow_operations::trajectories(3.0);
  }
  two_species(3, 405);  // a 2-D case in a 3-D run
  cells();
  flow_operations::trajectories(3.0);
  two_species(3, 408);
  settings.cases.multispecies = 0;
  flow_operations::trajectories(3.0);
  if (mpiinfo::n == 0) {
    const auto v = read_lines("volume.dat");
    ASSERT_EQ(v.size(), 2u);
    for (const auto& row : v) expect_row(row, {3.0, 1.5 * np, 0.375 * np});
    EXPECT_TRUE(read_lines("pos1.dat").empty());
  }
  reset();
}
