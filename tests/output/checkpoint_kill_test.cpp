// Kills during checkpoint writing.
//
// A long validation (skipped unless ORMELA_LONG_KILLS is set; tests/long/checkpoint_kills.sh
// runs it): a 3-D Euler run with averaging on 100 x 32 x 32 hexahedra writes its checkpoint
// ("RESTART.dat" and "RESTARTav.dat", 4 and 9 MB; under dual time also "RESTARTprev.dat", the
// previous time level) after every step under mpirun with 2 processes; while it writes one, the
// run is ended by SIGKILL to one of its processes, SIGKILL to mpirun or SIGTERM to mpirun (20
// kills per scheme, the modes in turn, the moment drawn at random). Every time, the checkpoint
// left must be complete (its length, a step of the run in its header, the same step and time in
// every file) and a restart from it must reach the uninterrupted run's final checkpoint byte for
// byte. Prints one line per kill and a summary.
//
// In CI, one kill of a small dual-time run while it writes the previous time level: the files
// left are one checkpoint, and the run continues from it to the uninterrupted run's end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver/ormela_text.hpp"
#include "support/meshbuilder.hpp"
#include "support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;
using ormela_test::read_file;

constexpr int kSteps = 24;       // steps of the run
constexpr int kProcesses = 2;
constexpr int kKills = 20;

// A checkpoint after every step, with averaging: the three-stage scheme, or dual time with
// explicit inner iterations (`scheme` the line of the scheme).
std::string parameters(const std::string& scheme, int steps) {
  return ormela_test::ormela_text({{30, "1 1 1 1 1"},
                                   {36, scheme},
                                   {48, "1.8 " + std::to_string(steps) + " 36000.0"},
                                   {51, "2 1.0e9 1.0e-9 1.0e9 0"},  // a checkpoint after every step
                                   {54, "1"}});
}
const std::string kThreeStage = "3 0.5 0.001 20 1.0e-6";
const std::string kDualTime = "12 0.9 0.01 2 1.0e-3";

std::vector<std::string> command() {
  return {ORMELA_MPIEXEC, "--oversubscribe", "--allow-run-as-root", "-n", std::to_string(kProcesses), ORMELA_BINARY};
}

// A run of the program in `dir`, in a process group of its own, its output to "run.out".
struct ProgramRun {
  pid_t pid;
  explicit ProgramRun(const fs::path& dir)
      : pid(ormela_test::start_command_in(dir.string(), command(), (dir / "run.out").string())) {}
  // Waits for mpirun's end (at most `seconds`); returns its status, -1 on the time limit.
  int wait(double seconds) {
    const auto start = std::chrono::steady_clock::now();
    while (!done) {
      int raw = 0;
      if (waitpid(pid, &raw, WNOHANG) == pid) {
        done = true;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
  }
  // Ends every process of the run: mpirun's group, and the program's processes (which Open MPI
  // starts in groups of their own) that outlive mpirun.
  void end_all(const std::vector<pid_t>& ranks) {
    kill(-pid, SIGKILL);
    for (pid_t r : ranks) kill(r, SIGKILL);
    wait(30);
    for (pid_t r : ranks)
      while (kill(r, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool done = false;
  int status = -1;
};

// The program's processes started by mpirun `parent` (its children).
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> kids;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      kids.push_back(std::stoi(name));
  }
  return kids;
}

bool present_now(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

struct Header {
  std::int32_t step = -1;
  double time = -1;
  bool operator==(const Header&) const = default;
};
Header header_of(const fs::path& file) {
  const std::string b = read_file(file.string());
  Header h;
  if (b.size() >= 12) {
    std::memcpy(&h.step, b.data(), 4);
    std::memcpy(&h.time, b.data() + 4, 8);
  }
  return h;
}

void copy_inputs(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const char* f : {"ORMELA.DAT", "GRID.vrt", "GRID.cel", "GRID.bnd"}) fs::copy_file(from / f, to / f);
}

// The checkpoint files of a scheme's run.
std::vector<std::string> checkpoint_files(const std::string& scheme) {
  std::vector<std::string> files = {"RESTART.dat", "RESTARTav.dat"};
  if (scheme == kDualTime) files.push_back("RESTARTprev.dat");
  return files;
}

// The GRID files of an nx x ny x nz box of hexahedra and "ORMELA.DAT" in `dir`.
void write_case(const fs::path& dir, int nx, int ny, int nz, const std::string& parameter_file) {
  const fs::path back = fs::current_path();
  fs::create_directories(dir);
  ormela_test::MeshSpec spec;
  spec.nx = nx, spec.ny = ny, spec.nz = nz;
  spec.origin = {-5.0, -1.0, -1.0};
  spec.length = {10.0, 2.0, 2.0};
  const auto mesh = ormela_test::build_mesh(spec);
  fs::current_path(dir);
  ormela_test::write_grid_files(mesh);
  ormela_test::write_file("ORMELA.DAT", parameter_file);
  fs::current_path(back);
}

// The files of a checkpoint are one checkpoint: every one complete (the sizes of `like`) and
// holding the step and time of "RESTART.dat". Returns the step.
int expect_one_checkpoint(const fs::path& folder, const fs::path& like, const std::vector<std::string>& files) {
  const Header h = header_of(folder / "RESTART.dat");
  for (const std::string& f : files) {
    EXPECT_EQ(fs::file_size(folder / f), fs::file_size(like / f)) << f;
    EXPECT_TRUE(header_of(folder / f) == h) << f << " holds step " << header_of(folder / f).step << ", \"RESTART.dat\" "
                                          << h.step;
  }
  return h.step;
}

}  // namespace

// One kill of a dual-time run with averaging, as soon as it begins to write the previous level
// of its third checkpoint: "RESTART.dat" of that checkpoint is complete then, but must not replace
// the old one before the other files are complete too.
TEST(CheckpointKills, DualTimeKilledWhileWritingThePreviousLevelLeavesOneCheckpoint) {
  constexpr int steps = 8;
  ormela_test::TempDir dir;
  const fs::path base = dir.path() / "base", whole = dir.path() / "whole", folder = dir.path() / "killed";
  write_case(base, 24, 16, 16, parameters(kDualTime, steps));
  const std::vector<std::string> files = checkpoint_files(kDualTime);

  copy_inputs(base, whole);
  ProgramRun reference(whole);
  ASSERT_EQ(reference.wait(300), 0) << read_file((whole / "run.out").string());
  ASSERT_EQ(header_of(whole / "RESTART.dat").step, steps);
  std::vector<std::string> final_files;
  for (const std::string& f : files) final_files.push_back(read_file((whole / f).string()));

  copy_inputs(base, folder);
  ProgramRun run(folder);
  const fs::path previous_tmp = folder / "RESTARTprev.dat.tmp";
  int seen = 0;
  bool present = false;
  std::vector<pid_t> ranks;  // found at the first checkpoint, so that the kill is not late
  while (seen < 3 && run.wait(0) == -1) {
    const bool now = present_now(previous_tmp);
    if (now && !present) ++seen;
    present = now;
    if (seen == 1 && ranks.empty()) ranks = children_of(run.pid);
    if (seen < 3) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ASSERT_EQ(seen, 3) << "the run ended before its third checkpoint: " << read_file((folder / "run.out").string());
  for (pid_t r : ranks) kill(r, SIGKILL);
  run.end_all(ranks);
  EXPECT_TRUE(present_now(folder / "RESTART.dat.tmp")) << "killed after the checkpoint was complete";
  ASSERT_FALSE(ranks.empty());

  const int left = expect_one_checkpoint(folder, whole, files);
  EXPECT_GE(left, 1);
  EXPECT_LE(left, 2);
  ProgramRun rest(folder);
  ASSERT_EQ(rest.wait(300), 0) << read_file((folder / "run.out").string());
  for (std::size_t k = 0; k < files.size(); ++k)
    EXPECT_TRUE(read_file((folder / files[k]).string()) == final_files[k]) << files[k] << " differs";
}

class CheckpointKillsLong : public ::testing::TestWithParam<std::string> {};

TEST_P(CheckpointKillsLong, EveryCheckpointLeftIsCompleteAndContinuesTheRun) {
  if (std::getenv("ORMELA_LONG_KILLS") == nullptr) GTEST_SKIP() << "set ORMELA_LONG_KILLS to run the kill test";
  const std::string scheme = GetParam();
  const std::vector<std::string> files = checkpoint_files(scheme);
  ormela_test::TempDir dir;
  const fs::path base = dir.path() / "base";
  write_case(base, 100, 32, 32, parameters(scheme, kSteps));

  // The uninterrupted run and its final checkpoint.
  const fs::path whole = dir.path() / "whole";
  copy_inputs(base, whole);
  const auto t0 = std::chrono::steady_clock::now();
  ProgramRun reference(whole);
  ASSERT_EQ(reference.wait(3600), 0) << read_file((whole / "run.out").string());
  const double run_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::vector<std::string> final_files;
  std::size_t bytes = 0;
  for (const std::string& f : files) final_files.push_back(read_file((whole / f).string())), bytes += final_files.back().size();
  ASSERT_EQ(header_of(whole / "RESTART.dat").step, kSteps);
  std::printf("uninterrupted run (rungekutta %s): %d steps, %zu bytes of checkpoint in %zu files, %.1f s\n",
              scheme.substr(0, scheme.find(' ')).c_str(), kSteps, bytes, files.size(), run_seconds);

  std::mt19937 random(20240611u);
  const char* modes[] = {"SIGKILL to a process", "SIGKILL to mpirun", "SIGTERM to mpirun"};
  int reproduced = 0, mid_write = 0;
  for (int k = 0; k < kKills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k + 1));
    const int mode = k % 3;
    const fs::path folder = dir.path() / ("kill" + std::to_string(k + 1));
    copy_inputs(base, folder);
    // Kill during the n-th checkpoint, `delay` microseconds after its temporary file appeared.
    const int nth = std::uniform_int_distribution<int>(2, kSteps - 2)(random);
    const int delay = std::uniform_int_distribution<int>(0, 40000)(random);
    ProgramRun run(folder);
    int seen = 0;
    bool present = false;
    while (seen < nth && run.wait(0) == -1) {
      const bool now = present_now(folder / "RESTART.dat.tmp");
      if (now && !present) ++seen;
      present = now;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(seen, nth) << "the run ended before its checkpoint " << nth << ": " << read_file((folder / "run.out").string());
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    bool writing = false;
    for (const std::string& f : files) writing = writing || present_now(folder / (f + ".tmp"));
    mid_write += writing;
    const std::vector<pid_t> ranks = children_of(run.pid);
    ASSERT_FALSE(ranks.empty());
    if (mode == 0)
      kill(ranks[std::uniform_int_distribution<std::size_t>(0, ranks.size() - 1)(random)], SIGKILL);
    else
      kill(run.pid, mode == 1 ? SIGKILL : SIGTERM);
    // Processes that outlive mpirun go on by themselves (they may finish the run); after a while
    // they are ended too.
    run.wait(30);
    const auto killed = std::chrono::steady_clock::now();
    int alive = 0;
    do {
      alive = 0;
      for (pid_t r : ranks) alive += kill(r, 0) == 0;
      if (alive > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (alive > 0 && std::chrono::steady_clock::now() - killed < std::chrono::seconds(20));
    run.end_all(ranks);
    const std::string outlived = alive > 0 ? ", its processes ended after 20 s" : "";

    // The checkpoint left: complete, of one step in every file.
    const int left = expect_one_checkpoint(folder, whole, files);
    EXPECT_GE(left, 1);
    EXPECT_LE(left, kSteps);

    // Continued to the end: the uninterrupted run's final checkpoint, byte for byte.
    ProgramRun rest(folder);
    const int status = rest.wait(3600);
    EXPECT_EQ(status, 0) << read_file((folder / "run.out").string());
    bool same = true;
    for (std::size_t f = 0; f < files.size(); ++f) same = same && read_file((folder / files[f]).string()) == final_files[f];
    EXPECT_TRUE(same);
    reproduced += same;
    std::printf("kill %2d: %-21s at checkpoint %2d + %5d us (%s%s): left step %2d, restart %s\n", k + 1, modes[mode],
                nth, delay, writing ? "writing" : "between", outlived.c_str(), left, same ? "reproduces the run" : "DIFFERS");
    std::fflush(stdout);
  }
  std::printf("%d kills, %d while a checkpoint was being written: %d restarts reproduce the uninterrupted run\n", kKills,
              mid_write, reproduced);
}

INSTANTIATE_TEST_SUITE_P(Schemes, CheckpointKillsLong, ::testing::Values(kThreeStage, kDualTime),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param == kDualTime ? std::string("dual_time") : std::string("three_stage");
                         });
