// The ormela program as a user runs it: under mpirun in a folder of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "driver/ormela_text.hpp"
#include "support/program_run.hpp"
#include "support/tempdir.hpp"

using ormela_test::ormela_text;
using ormela_test::read_file;
using ormela_test::run_command;
using ormela_test::run_ormela;
using ormela_test::TempDir;
using ormela_test::write_file;

namespace {

int count(const std::string& text, const std::string& what) {
  int k = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++k;
  return k;
}

// A valid 3-D case over the shared shock-tube mesh: first order, two steps at most.
void write_valid_case(bool statistics) {
  write_file("ORMELA.DAT", ormela_text({{5, statistics ? "3 1 0" : "3 0 0"},
                                        {30, "1 1 1 1 1"},
                                        {48, "0.001 2 60.0"}}));
  std::filesystem::copy_file(std::string(ORMELA_TEST_MESHES) + "/shocktube-hex.msh", "grid.msh",
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

TEST(Program, FatalErrorOnOneOfThreeProcessesEndsAllPromptly) {
  TempDir dir;
  const int timeout = 60;
  auto start = std::chrono::steady_clock::now();
  auto r = run_command({ORMELA_MPIEXEC, "--oversubscribe", "--allow-run-as-root", "-n", "3",
                        ORMELA_FATAL_PROBE},
                       timeout);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_NE(r.status, -1) << "killed at the time limit: " << r.output;
  EXPECT_NE(r.output.find("fatal_probe: rank 1 stops the run"), std::string::npos) << r.output;
  EXPECT_LT(seconds, timeout * ormela_test::time_factor() / 2.0);
}

// A test program whose assertion fails on process 1 only: the failure is printed with the rank
// and the message, and the program fails.
TEST(TestMain, FailureOnAnotherProcessIsPrintedWithItsRank) {
  auto r = run_command({ORMELA_MPIEXEC, "--oversubscribe", "--allow-run-as-root", "-n", "2",
                        ORMELA_RANK_FAILURE_PROBE},
                       60);
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_NE(r.status, -1) << r.output;
  EXPECT_NE(r.output.find("[process 1] RankFailureProbe.FailsOnProcessOne"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("probe failure on the second process"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("[process 0]"), std::string::npos) << r.output;
}

class Program : public ormela_test::ProgramRun {};

TEST_P(Program, MalformedParameterFileEndsEveryProcessWithOneLine) {
  TempDir dir;
  write_valid_case(false);
  write_file("ORMELA.DAT", ormela_text({{30, "3 1 x 1 1"}}));
  auto r = run_ormela(processes(), 60);
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_NE(r.status, -1) << "killed at the time limit";
  const std::string message = "\"ORMELA.DAT\" line 30: spatialorder: expected an integer, found \"x\"";
  EXPECT_EQ(count(r.output, message), 1) << r.output;  // reported once, not by every process
  EXPECT_NE(read_file("history.txt").find(message), std::string::npos);
}

TEST_P(Program, MissingParameterFileIsNamed) {
  TempDir dir;
  auto r = run_ormela(processes(), 60);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.status, -1);
  EXPECT_NE(r.output.find("\"ORMELA.DAT\""), std::string::npos) << r.output;
}

TEST_P(Program, ValidRunWritesItsLogsAndAppendsToHistory) {
  TempDir dir;
  write_valid_case(true);
  auto first = run_ormela(processes(), 120);
  ASSERT_EQ(first.status, 0) << first.output;
  const std::string history1 = read_file("history.txt");
  EXPECT_EQ(history1.rfind(" ORMELA Parallel Computation Start ", 0), 0u) << history1;
  EXPECT_NE(history1.find("\n Euler Solver Engaged\n"), std::string::npos);
  EXPECT_NE(history1.find("\n ----1st Order in Space|LINEAR Scheme\n"), std::string::npos);
  EXPECT_NE(history1.find("\n Order of Accuracy in space: 1\n"), std::string::npos);
  EXPECT_NE(history1.find("\n Total Number of Processes: " + std::to_string(processes()) + "\n"), std::string::npos);
  // The time loop: a step line per step (the step, the steps completed, the time), then the end.
  EXPECT_TRUE(std::regex_search(history1, std::regex("\n [-+0-9.E]+ 0 TIME STEP SIZE 0.0000000000000000E\\+00\n")))
      << history1;
  EXPECT_NE(history1.find("\n finished writing output 1.0000000000000000E-03\n"), std::string::npos) << history1;
  EXPECT_EQ(count(first.output, " ORMELA Running\n"), 1) << first.output;

  const std::string timing = read_file("fort.100");
  EXPECT_TRUE(std::regex_search(
      timing, std::regex("(^|\n) TOTAL TIME TAKEN= [-+0-9.E]+ SECONDS\n")))
      << timing;

  bool found = false;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    std::string name = e.path().filename().string();
    if (std::regex_match(name, std::regex("STATS_MPI_" + std::to_string(processes()) + "_THREADS_[0-9]+\\.txt"))) {
      found = true;
      EXPECT_EQ(read_file(name),
                " IT T_TIME T_COMM T_HALO T_BOUND T_COMP T_RECON T_FLUX T_UPDATE GFLOPS\n");
    }
  }
  EXPECT_TRUE(found) << "no statistics file";

  // The run held the folder's lock, which names it; the lock ended with the run, so the file
  // left behind blocks no later run.
  EXPECT_TRUE(std::regex_match(read_file("ORMELA.lock"), std::regex("pid [0-9]+ host \\S+\n"))) << read_file("ORMELA.lock");

  // A second run in the same folder, without statistics: the run log grows, never truncated.
  // The mesh file, copied again, is translated again into the same GRID files, so the run
  // continues the first run's checkpoint.
  write_valid_case(false);
  auto second = run_ormela(processes(), 120);
  ASSERT_EQ(second.status, 0) << second.output;
  const std::string history2 = read_file("history.txt");
  EXPECT_NE(history2.find(" the run continues \"RESTART.dat\": step 1 "), std::string::npos) << history2;
  EXPECT_EQ(history2.rfind(history1, 0), 0u);
  EXPECT_EQ(count(history2, "ORMELA Parallel Computation Start"), 2);
  EXPECT_EQ(count(read_file("fort.100"), "TOTAL TIME TAKEN="), 1);  // the timing log is replaced
}

ORMELA_PROGRAM_PROCESSES(Program);
