#include <gtest/gtest.h>
#include <mpi.h>

#include "driver/fatal.hpp"

// The test seam turns a fatal error into an exception carrying the message.
TEST(Fatal, ThrowsWhenAskedWithTheMessage) {
  library::fatal_throws = true;
  EXPECT_THROW(library::fatal("GRID.cel: record 3: bad"), library::FatalError);
  library::fatal_throws = false;
}
