// The spelling of the stencil files: names and coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "reconstruction/stencils/stencil_files.hpp"

TEST(StencilFiles, NamesWithoutLeadingZerosHeldInTwentyCharacters) {
  EXPECT_EQ(io::stencil_file_name(1), "STENCILS_1.dat");
  EXPECT_EQ(io::stencil_file_name(10), "STENCILS_10.dat");
  EXPECT_EQ(io::stencil_file_name(9999999), "STENCILS_9999999.dat");
  // Nine digits would make 9 + 9 + 4 = 22 characters, so the last two of ".dat" are cut; seven
  // digits still fill exactly 20.
  EXPECT_EQ(io::stencil_file_name(123456789), "STENCILS_123456789.d");
}

TEST(StencilFiles, CoordinatesInTwentyFourCharactersWithFifteenDigits) {
  // Plain notation covers magnitudes from 0.1 up to below 1e15; zero and the rest take a mantissa
  // below 1 and a three-digit exponent.
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {0.5, "0.500000000000000"},         {0.1, "0.100000000000000"},
      {-2.25, "-2.25000000000000"},       {1234.5, "1234.50000000000"},
      {1.0 / 3.0, "0.333333333333333"},   {123456789012345.0, "123456789012345."},
      {1.0e15, "0.100000000000000E+016"}, {0.05, "0.500000000000000E-001"},
      {-1.5e-300, "-0.150000000000000E-299"}, {0.0, "0.000000000000000E+000"},
      {0.09999999999999999, "0.100000000000000"},  // rounds up into the plain range
  };
  for (const auto& c : cases) {
    const std::string s = io::stencil_coordinate(c.x);
    EXPECT_EQ(s.size(), 24u) << s;
    EXPECT_EQ(s.substr(24 - std::string(c.text).size()), c.text) << c.x;
    // With the tail matched above, this proves that only blanks pad the left.
    EXPECT_EQ(s.find_first_not_of(' '), 24 - std::string(c.text).size()) << s;
    // The bound is relative, so 0.0 must read back exactly.
    EXPECT_NEAR(std::stod(s), c.x, 1e-14 * std::abs(c.x));
  }
}
