// A thread limit below the threads asked for (OMP_THREAD_LIMIT, often set site-wide on
// clusters): the run goes on with the threads it is given, says so once in "history.txt", and
// computes what a run asking for that many threads computes, bit for bit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/ormela_text.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using ormela_test::read_file;

namespace {

int count(const std::string& text, const std::string& what) {
  int k = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++k;
  return k;
}

// Two steps of the shock tube in the current folder with `processes` processes, the OpenMP
// variables given before the program; returns the checkpoint, the run log beside it.
std::string run_case(int processes, const std::string& threads, const std::string& limit, std::string& history) {
  for (const char* f : {"history.txt", "RESTART.dat"}) fs::remove(f);
  std::vector<std::string> argv = {"env", "OMP_NUM_THREADS=" + threads};
  if (limit.empty())
    argv.insert(argv.begin() + 1, "-u"), argv.insert(argv.begin() + 2, "OMP_THREAD_LIMIT");
  else
    argv.push_back("OMP_THREAD_LIMIT=" + limit);
  argv.insert(argv.end(), {ORMELA_MPIEXEC, "--oversubscribe", "--allow-run-as-root", "-n",
                           std::to_string(processes), ORMELA_BINARY});
  const auto r = ormela_test::run_command(argv, 300);
  EXPECT_EQ(r.status, 0) << r.output;
  history = read_file("history.txt");
  return read_file("RESTART.dat");
}

class ThreadLimit : public ::testing::TestWithParam<int> {};

TEST_P(ThreadLimit, TheRunGoesOnWithTheThreadsGivenAndSaysSoOnce) {
  ormela_test::TempDir dir;
  ormela_test::write_file("ORMELA.DAT", ormela_test::ormela_text());
  fs::copy_file(std::string(ORMELA_TEST_MESHES) + "/shocktube-hex.msh", "grid.msh");
  std::string limited_log, plain_log;
  const std::string limited = run_case(GetParam(), "4", "2", limited_log);
  const std::string plain = run_case(GetParam(), "2", "", plain_log);
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(limited, plain);
  const std::string note = " OpenMP gives 2 threads per process of the 4 asked for (OMP_THREAD_LIMIT 2): the run goes on with 2";
  EXPECT_EQ(count(limited_log, note), 1) << limited_log;
  EXPECT_EQ(count(limited_log, " TIME STEP SIZE "), 2);
  EXPECT_EQ(count(plain_log, "OMP_THREAD_LIMIT"), 0);
}

INSTANTIATE_TEST_SUITE_P(Processes, ThreadLimit, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return "np" + std::to_string(info.param); });

}  // namespace
