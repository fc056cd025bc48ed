// A helper program of the driver tests, linked with the test main: one assertion fails on
// process 1 only, so that the test can check what the main prints for it.
#include <gtest/gtest.h>

#include "driver/declaration.hpp"

TEST(RankFailureProbe, FailsOnProcessOne) {
  EXPECT_NE(mpiinfo::n, 1) << "probe failure on the second process";
}
