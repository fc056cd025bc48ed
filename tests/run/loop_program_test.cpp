// The program computes flows: both examples of the README run to their final time under mpirun
// with 2 processes, as `scripts/run-example` runs them; a run restarted at its end writes its
// initial output, takes no step and ends normally, the restart file untouched; and a run under
// a thread limit below the threads asked for (OMP_THREAD_LIMIT, often set site-wide on
// clusters) goes on with the threads it is given, says so once in "history.txt", and computes
// what a run asking for that many threads computes, bit for bit (1 and 2 processes); a steady
// run of a 2-D flow on a mesh one cell thick stops at reslimit, its out-of-plane momentum
// residual being rounding error.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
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

// The time of the last " finished writing output <t>" line of "history.txt".
double last_output_time(const std::string& history) {
  const std::string key = " finished writing output ";
  const std::size_t at = history.rfind(key);
  if (at == std::string::npos) return -1.0;
  return std::stod(history.substr(at + key.size()));
}

}  // namespace

TEST(LoopProgram, BothExamplesRunToTheirFinalTime) {
  struct Example {
    const char* folder;
    double out_time;
  };
  for (const Example& e : {Example{"shocktube-3d", 1.8}, Example{"vortex-2d", 2.0}}) {
    SCOPED_TRACE(e.folder);
    ormela_test::TempDir dir;
    fs::copy(fs::path(ORMELA_SOURCE_DIR) / "examples" / e.folder, ".", fs::copy_options::recursive);
    const auto r = ormela_test::run_ormela(2, 600);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string history = read_file("history.txt");
    const int steps = count(history, " TIME STEP SIZE ");
    EXPECT_GT(steps, 10);
    EXPECT_EQ(last_output_time(history), e.out_time) << history.substr(history.size() > 2000 ? history.size() - 2000 : 0);
    // The initial and the final solution files, and the checkpoint of the last step.
    EXPECT_TRUE(fs::exists("OUT_0.vtk"));
    EXPECT_TRUE(fs::exists("OUT_" + std::to_string(steps) + ".vtk")) << steps << " steps";
    EXPECT_TRUE(fs::exists("RESTART.dat"));
    EXPECT_EQ(history.find("nan"), std::string::npos);
    EXPECT_NE(read_file("fort.100").find("TOTAL TIME TAKEN="), std::string::npos);
    // The vortex's error norms are measured against the vortex carried by the stream to the
    // final time (L-inf about 0.1 on the 40 x 40 example), where the unmoved vortex differs by 0.6.
    if (std::string(e.folder) == "vortex-2d") {
      std::istringstream errors(read_file("Errors.dat"));
      double cells = 0, order = 0, scheme = 0, linf = -1, l2 = -1;
      errors >> cells >> order >> scheme >> linf >> l2;
      EXPECT_GT(linf, 0.0);
      EXPECT_LT(linf, 0.2) << read_file("Errors.dat");
      EXPECT_LT(l2, 0.02) << read_file("Errors.dat");
    }
  }
}

TEST(LoopProgram, ARestartAtItsEndWritesItsInitialOutputAndTakesNoStep) {
  ormela_test::TempDir dir;
  ormela_test::write_file("ORMELA.DAT", ormela_test::ormela_text({{30, "1 1 1 1 1"}, {48, "1.0 2 3600.0"}}));
  fs::copy_file(std::string(ORMELA_TEST_MESHES) + "/shocktube-hex.msh", "grid.msh");
  const auto first = ormela_test::run_ormela(2, 300);
  ASSERT_EQ(first.status, 0) << first.output;
  const std::string checkpoint = read_file("RESTART.dat");
  ASSERT_FALSE(checkpoint.empty());
  fs::remove("OUT_2.vtk");

  const auto again = ormela_test::run_ormela(2, 300);
  ASSERT_EQ(again.status, 0) << again.output;
  const std::string history = read_file("history.txt");
  EXPECT_EQ(count(history, " TIME STEP SIZE "), 2);  // the first run's two steps only
  EXPECT_EQ(count(history, " no step: the run starts at step 2 "), 1) << history;
  EXPECT_TRUE(fs::exists("OUT_2.vtk"));
  EXPECT_EQ(read_file("RESTART.dat"), checkpoint);
}

namespace {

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

// A 2-D flow computed on a mesh one cell thick (the channel with a bump, made by Gmsh,
// gmshToFoam and foamMeshToFluent: 302 prisms), Euler and Navier-Stokes (Re 1000) at Mach 0.5,
// MUSCL, implicit steady scheme: the z-momentum residual is rounding error (1e-16 to 1e-15 of
// the others), falls no further and stays near 0.1 of its own maximum in "residual.dat", where
// it used to hold the run to ntmax. The run stops at reslimit all the same (after 110 and 300
// steps), every other value of the last line of "residual.dat" below it, and "history.txt" says
// why.
class OneCellThickSteady : public ::testing::TestWithParam<bool> {};

TEST_P(OneCellThickSteady, RoundingErrorMomentumDoesNotHoldTheRunToNtmax) {
  const bool navier_stokes = GetParam();
  const int ntmax = 600;
  const double reslimit = 1e-10;
  ormela_test::TempDir dir;
  fs::copy_file(std::string(ORMELA_TEST_MESHES) + "/bump-prism.msh", "grid.msh");
  ormela_test::write_file("ORMELA.DAT",
                          ormela_test::ormela_text({{8, navier_stokes ? "1 0" : "2 0"},
                                                    {18, "1.0 0.5 0.0 0.0 -1.0"},
                                                    {24, navier_stokes ? "1.4 0.72 1000.0 1.0" : "1.4 0.72 0.0 1.0"},
                                                    {30, "2 1 2 7 1"},
                                                    {36, "10 1000.0 0.001 20 1.0e-10"},
                                                    {39, "0 1 1.0"},
                                                    {48, "1.0e10 " + std::to_string(ntmax) + " 3600.0"},
                                                    {51, "2 1.0e9 1.0e9 1.0e9 0"}}));
  const auto r = ormela_test::run_ormela(2, 300);
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string history = read_file("history.txt");
  const std::string tail = history.substr(history.size() > 2000 ? history.size() - 2000 : 0);
  const int steps = count(history, " TIME STEP SIZE ");
  EXPECT_LT(steps, ntmax) << tail;
  EXPECT_EQ(count(history, " the steady run stops at ntmax"), 0) << tail;
  EXPECT_EQ(count(history, " the steady run converges: in \"residual.dat\" at step " + std::to_string(steps - 1) +
                               " the z-momentum residual (value 4) is "),
            1)
      << tail;
  std::istringstream in(read_file("residual.dat"));
  std::string line, last;
  while (std::getline(in, line)) last = line;
  std::istringstream values(last);
  int step = 0;
  values >> step;
  EXPECT_EQ(step, steps - 1);
  for (int v = 1; v <= 5; ++v) {
    double x = -1;
    values >> x;
    if (v == 4)
      EXPECT_GT(x, reslimit) << last;
    else
      EXPECT_LT(x, reslimit) << "value " << v << ": " << last;
  }
}

INSTANTIATE_TEST_SUITE_P(Equations, OneCellThickSteady, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("navier_stokes") : std::string("euler");
                         });

}  // namespace
