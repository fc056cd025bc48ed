// Kills during checkpoint writing (a long validation, skipped unless ORMELA_LONG_KILLS is set;
// tests/long/checkpoint_kills.sh runs it). A 3-D Euler run with averaging on 100 x 32 x 32
// hexahedra writes its checkpoint ("RESTART.dat" and "RESTARTav.dat", 4 and 9 MB) after every
// step under mpirun with 2 processes; while it writes one, the run is ended by SIGKILL to one
// of its processes, SIGKILL to mpirun or SIGTERM to mpirun (20 kills, the modes in turn, the
// moment drawn at random). Every time, the checkpoint left must be complete (its length, a step
// of the run in its header, the same step in both files) and a restart from it must reach the
// uninterrupted run's final checkpoint byte for byte. Prints one line per kill and a summary.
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

std::string parameters() {
  return ormela_test::ormela_text({{30, "1 1 1 1 1"},
                                   {48, "1.8 " + std::to_string(kSteps) + " 36000.0"},
                                   {51, "2 1.0e9 1.0e-9 1.0e9 0"},  // a checkpoint after every step
                                   {54, "1"}});
}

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

}  // namespace

TEST(CheckpointKills, EveryCheckpointLeftIsCompleteAndContinuesTheRun) {
  if (std::getenv("ORMELA_LONG_KILLS") == nullptr) GTEST_SKIP() << "set ORMELA_LONG_KILLS to run the kill test";
  ormela_test::TempDir dir;
  const fs::path base = dir.path() / "base";
  fs::create_directories(base);
  {
    ormela_test::MeshSpec spec;
    spec.nx = 100, spec.ny = 32, spec.nz = 32;
    spec.origin = {-5.0, -1.0, -1.0};
    spec.length = {10.0, 2.0, 2.0};
    const auto mesh = ormela_test::build_mesh(spec);
    fs::current_path(base);
    ormela_test::write_grid_files(mesh);
    ormela_test::write_file("ORMELA.DAT", parameters());
    fs::current_path(dir.path());
  }

  // The uninterrupted run and its final checkpoint.
  const fs::path whole = dir.path() / "whole";
  copy_inputs(base, whole);
  const auto t0 = std::chrono::steady_clock::now();
  ProgramRun reference(whole);
  ASSERT_EQ(reference.wait(3600), 0) << read_file((whole / "run.out").string());
  const double run_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::string final_restart = read_file((whole / "RESTART.dat").string());
  const std::string final_averages = read_file((whole / "RESTARTav.dat").string());
  ASSERT_EQ(header_of(whole / "RESTART.dat").step, kSteps);
  const std::size_t restart_bytes = final_restart.size(), averages_bytes = final_averages.size();
  std::printf("uninterrupted run: %d steps, %zu + %zu bytes of checkpoint, %.1f s\n", kSteps, restart_bytes,
              averages_bytes, run_seconds);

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
      const bool now = present_now(folder / "RESTART.dat.tmp") || present_now(folder / "RESTARTav.dat.tmp");
      if (now && !present) ++seen;
      present = now;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(seen, nth) << "the run ended before its checkpoint " << nth << ": " << read_file((folder / "run.out").string());
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    const bool writing = present_now(folder / "RESTART.dat.tmp") || present_now(folder / "RESTARTav.dat.tmp");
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

    // The checkpoint left: complete, of one step in both files.
    const Header h = header_of(folder / "RESTART.dat"), ha = header_of(folder / "RESTARTav.dat");
    EXPECT_EQ(fs::file_size(folder / "RESTART.dat"), restart_bytes);
    EXPECT_EQ(fs::file_size(folder / "RESTARTav.dat"), averages_bytes);
    EXPECT_GE(h.step, 1);
    EXPECT_LE(h.step, kSteps);
    EXPECT_EQ(ha.step, h.step);
    EXPECT_EQ(ha.time, h.time);

    // Continued to the end: the uninterrupted run's final checkpoint, byte for byte.
    ProgramRun rest(folder);
    const int status = rest.wait(3600);
    EXPECT_EQ(status, 0) << read_file((folder / "run.out").string());
    const bool same = read_file((folder / "RESTART.dat").string()) == final_restart &&
                      read_file((folder / "RESTARTav.dat").string()) == final_averages;
    EXPECT_TRUE(same);
    reproduced += same;
    std::printf("kill %2d: %-21s at checkpoint %2d + %5d us (%s%s): left step %2d (averages step %2d), restart %s\n",
                k + 1, modes[mode], nth, delay, writing ? "writing" : "between", outlived.c_str(), h.step, ha.step,
                same ? "reproduces the run" : "DIFFERS");
    std::fflush(stdout);
  }
  std::printf("%d kills, %d while a checkpoint was being written: %d restarts reproduce the uninterrupted run\n", kKills,
              mid_write, reproduced);
}
