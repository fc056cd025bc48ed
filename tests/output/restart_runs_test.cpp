// Restart files between separate runs on different numbers of processes: a run on P processes
// writes "RESTART.dat" and "RESTARTav.dat" of a state that differs in every cell; a run on Q
// processes, partitioned for Q, reads them (every value identical) and writes them again, byte
// for byte the files it read.
#include <gtest/gtest.h>

#include <string>

#include "support/tempdir.hpp"

namespace {

using ormela_test::read_file;

ormela_test::RunResult helper(int np, int dims, const char* mode) {
  return ormela_test::run_command({ORMELA_MPIEXEC, "-np", std::to_string(np), ORMELA_RESTART_PARTITION_RUN,
                                   std::to_string(dims), mode},
                                  120);
}

TEST(RestartRuns, WrittenOnPProcessesReadOnQ) {
  struct Case {
    int dims, p, q;
  };
  for (const Case c : {Case{3, 4, 1}, Case{3, 2, 4}, Case{2, 4, 2}, Case{2, 1, 4}}) {
    SCOPED_TRACE(std::to_string(c.dims) + "-D, " + std::to_string(c.p) + " -> " + std::to_string(c.q) + " processes");
    ormela_test::TempDir dir;
    const auto written = helper(c.p, c.dims, "write");
    ASSERT_EQ(written.status, 0) << written.output;
    const std::string restart = read_file("RESTART.dat"), averages = read_file("RESTARTav.dat");
    ASSERT_FALSE(restart.empty());
    ASSERT_FALSE(averages.empty());
    const auto read = helper(c.q, c.dims, "read");
    EXPECT_EQ(read.status, 0) << read.output;
    EXPECT_NE(read.output.find(": 0 values differ"), std::string::npos) << read.output;
    EXPECT_TRUE(read_file("RESTART.dat") == restart);
    EXPECT_TRUE(read_file("RESTARTav.dat") == averages);
  }
}

}  // namespace
