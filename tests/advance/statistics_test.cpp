// Rows of the statistics file of the five-stage scheme: 106 characters, the columns of the
// header, T_COMM = T_HALO + T_BOUND, T_COMP = T_RECON + T_FLUX + T_UPDATE, T_TIME = both.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "advance/schemes.hpp"
#include "driver/monitor_format.hpp"

namespace {

// The nine 11-column fields of a row, read back.
std::vector<double> fields(const std::string& row) {
  std::vector<double> f;
  for (int k = 0; k < 9; ++k) f.push_back(std::stod(row.substr(7 + 11 * k, 11)));
  return f;
}

TEST(StatisticsRow, ColumnsAndSums) {
  const advance::PhaseTimes p{0.0123, 4.5e-4, 0.25, 1.75, 3.0e-3};
  const long long flops = 250000, cells = 64000;
  const std::string row = advance::statistics_row(42, p, flops, cells);
  ASSERT_EQ(row.size(), 106u);
  EXPECT_EQ(row.substr(0, 7), "    42 ");
  EXPECT_EQ(row.substr(18, 11), " 0.2623E+00");  // T_COMM = T_HALO + T_BOUND
  const std::vector<double> f = fields(row);
  const double comm = 0.0123 + 0.25, comp = 4.5e-4 + 1.75 + 3.0e-3;
  const double expected[9] = {comm + comp, comm, 0.0123, 0.25, comp, 4.5e-4, 1.75, 3.0e-3,
                              flops / (comm + comp) * 1e-9 * cells};
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(f[k], expected[k], 5e-4 * std::abs(expected[k])) << "field " << k;
  // Up to the last printed digits (half a unit of the fourth digit is at most 5e-4 of a
  // value): T_TIME = T_COMM + T_COMP, T_COMM = T_HALO + T_BOUND.
  EXPECT_NEAR(f[0], f[1] + f[4], 5e-4 * (f[0] + f[1] + f[4]));
  EXPECT_NEAR(f[1], f[2] + f[3], 5e-4 * (f[1] + f[2] + f[3]));
}

TEST(StatisticsRow, FieldFormsAndAStepCountTooLongForItsColumns) {
  EXPECT_EQ(library::exponent_field(0.0123, 4), " 0.1230E-01");
  EXPECT_EQ(library::exponent_field(-0.99996, 4), "-0.1000E+01");
  EXPECT_EQ(library::exponent_field(0.0, 4), " 0.0000E+00");
  EXPECT_EQ(library::exponent_field(2.5e120, 4), " 0.2500+121");
  EXPECT_EQ(library::monitor_field(0.0123), " 0.1230000E-01");
  const advance::PhaseTimes p{1, 1, 1, 1, 1};
  EXPECT_EQ(advance::statistics_row(999999, p, 1, 1).substr(0, 7), "999999 ");
  EXPECT_EQ(advance::statistics_row(1000000, p, 1, 1).substr(0, 7), "****** ");
  EXPECT_EQ(advance::statistics_row(1000000, p, 1, 1).size(), 106u);
}

TEST(StatisticsRow, OperationCountPerCell) {
  // idegfree 3, imaxdegfree 6, 5 variables, 4 face points, order 1.
  const long long f = 4LL * (1 * (6 * 3 + 1800) + 150324) + 3LL * (5 * (10 * 6 + 10 * 3 + 10) + 8 * 25) +
                      10LL * 3 * 25 + 12LL * 4 * 5 + 12LL * 4 + 220;
  EXPECT_EQ(advance::flops_per_cell(3, 6, 5, 4, 1), f);
}

}  // namespace
