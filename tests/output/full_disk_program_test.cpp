// The program on a disk that fills, under mpirun with 1, 2 and 4 processes: the checkpoint, a
// solution file and the text monitors each meet a full disk. Every case must end within seconds
// with a non-zero status from every process, without a crash, with one line naming the file
// and the system's reason; the last good checkpoint ("RESTART.dat" and "RESTARTav.dat") must
// be there byte for byte, and no temporary or cut file may be left.
//
// The small disk is a tmpfs mounted by the test where it may mount one (as root outside a
// container that forbids it), else a folder whose writes a preloaded library counts against a
// byte budget (ORMELA_TEST_SMALL_DISK=preload asks for the second where both work). Its free
// space is set from the sizes of a run of the same case on an ordinary disk, so that the file
// of the case is the first to find the disk full.
//
// The case: a restart of an averaging 3-D Euler run on 16^3 hexahedra, whose checkpoint (the
// solution and the averages, replaced together) is larger than a solution file: the checkpoint
// can be the first write to fail after the solution files of the loop's start.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "driver/ormela_text.hpp"
#include "support/meshbuilder.hpp"
#include "support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;
using ormela_test::read_file;
using ormela_test::write_file;

constexpr long long kPage = 4096;
constexpr int kStart = 2, kEnd = 4;  // the checkpoint's step, the restarted run's last step

// The parameter file: the three-stage scheme with averaging, first order, output only at the
// start and the end, one probe; the run ends at step `ntmax`.
std::string parameters(int ntmax) {
  return ormela_test::ormela_text({{30, "1 1 1 1 1"},
                                   {48, "1.0 " + std::to_string(ntmax) + " 3600.0"},
                                   {51, "2 1.0e9 1.0e9 1.0e9 0"},
                                   {54, "1"}},
                                  {"0.5 0.5 0.5"});
}

bool force_preload() {
  const char* mode = std::getenv("ORMELA_TEST_SMALL_DISK");
  return mode != nullptr && std::string(mode) == "preload";
}

// Whether this process may mount a tmpfs (tried once on a scratch folder).
bool may_mount() {
  static const bool yes = [] {
    if (force_preload()) return false;
    ormela_test::TempDir probe;
    fs::create_directory("m");
    const bool mounted = ::mount("tmpfs", "m", "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
    if (mounted) ::umount2("m", MNT_DETACH);
    return mounted;
  }();
  return yes;
}

// A small disk at an empty folder: a tmpfs mounted there, or the folder itself with the
// preloaded byte budget. Space is counted in whole pages on a tmpfs, in bytes otherwise.
class SmallDisk {
 public:
  SmallDisk(fs::path dir, bool mounted) : dir_(std::move(dir)), mounted_(mounted) {
    fs::create_directories(dir_);
    dir_ = fs::canonical(dir_);
    if (mounted_ && ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m") != 0)
      ADD_FAILURE() << "cannot mount a tmpfs at " << dir_ << ": " << std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const fs::path& dir() const { return dir_; }
  bool mounted() const { return mounted_; }
  // Bytes a file of `bytes` takes.
  long long space(long long bytes) const { return mounted_ ? (bytes + kPage - 1) / kPage * kPage : bytes; }

  // From now on only `free` more bytes fit (rounded down to whole pages on a tmpfs).
  void leave_free(long long free) {
    if (mounted_) {
      struct statvfs st;
      ::statvfs(dir_.c_str(), &st);
      const long long avail = static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_frsize);
      const long long fill = avail - free / kPage * kPage;
      const int fd = ::open((dir_ / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
      if (fill > 0 && ::posix_fallocate(fd, 0, fill) != 0) ADD_FAILURE() << "cannot fill the tmpfs";
      ::close(fd);
    } else {
      const std::int64_t counter[2] = {free, 0};
      write_file(counter_file(), std::string(reinterpret_cast<const char*>(counter), sizeof counter));
    }
  }

  // The program under mpirun with np processes, writing on this disk; with `no_reserve` the
  // disk cannot reserve space (fallocate unsupported), so that only the writes find it full.
  std::vector<std::string> command(int np, bool no_reserve = false) const {
    std::vector<std::string> argv = {ORMELA_MPIEXEC, "--oversubscribe", "--allow-run-as-root", "-n", std::to_string(np)};
    std::vector<std::string> env;
    if (!mounted_) env.push_back("ORMELA_SMALL_DISK_COUNTER=" + counter_file());
    if (no_reserve) env.push_back("ORMELA_SMALL_DISK_NO_RESERVE=1");
    if (!env.empty()) {
      const char* asan = std::getenv("ASAN_OPTIONS");
      env.push_back("ASAN_OPTIONS=" + (asan ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0");
      env.push_back("LD_PRELOAD=" + std::string(ORMELA_FULL_DISK_PRELOAD));
      env.push_back("ORMELA_SMALL_DISK_DIR=" + dir_.string());
    }
    for (const std::string& kv : env) {
      argv.push_back("-x");
      argv.push_back(kv);
    }
    argv.push_back(ORMELA_BINARY);
    return argv;
  }

 private:
  std::string counter_file() const { return dir_.string() + ".counter"; }
  fs::path dir_;
  bool mounted_;
};

// The case's inputs, with the checkpoint of step kStart: ORMELA.DAT, the GRID files,
// "RESTART.dat" and "RESTARTav.dat".
const std::vector<std::string> kInputs = {"ORMELA.DAT", "GRID.vrt", "GRID.cel", "GRID.bnd", "RESTART.dat",
                                          "RESTARTav.dat"};

void copy_inputs(const fs::path& from, const fs::path& to) {
  for (const std::string& f : kInputs) fs::copy_file(from / f, to / f, fs::copy_options::overwrite_existing);
}

long long size_of(const fs::path& f) {
  std::error_code ec;
  const auto s = fs::file_size(f, ec);
  return ec ? 0 : static_cast<long long>(s);
}

struct Outcome {
  ormela_test::RunResult run;
  double seconds = 0;
};

Outcome run_in(const fs::path& dir, const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  Outcome o;
  o.run = ormela_test::run_command_in(dir.string(), argv, 180);
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return o;
}

int occurrences(const std::string& text, const std::string& what) {
  int k = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++k;
  return k;
}

// What every failing case must show: a prompt non-zero end without a crash, the one line, no
// temporary file in the folders, and the files given there byte for byte.
void expect_clean_failure(const Outcome& o, const std::string& line, const std::vector<fs::path>& folders,
                          const std::vector<std::pair<fs::path, std::string>>& files) {
  const std::string& out = o.run.output;
  EXPECT_NE(o.run.status, 0) << out;
  EXPECT_NE(o.run.status, -1) << "killed at the time limit: " << out;
  EXPECT_LT(o.run.status, 128) << out;
  EXPECT_LT(o.seconds, 60.0 * ormela_test::time_factor()) << out;
  EXPECT_FALSE(std::regex_search(out, std::regex("Segmentation|Aborted \\(core|terminate called"))) << out;
  EXPECT_EQ(occurrences(out, line), 1) << "the line: " << line << "\n" << out;
  for (const fs::path& d : folders)
    for (const auto& e : fs::directory_iterator(d)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  for (const auto& [file, bytes] : files) EXPECT_TRUE(read_file(file.string()) == bytes) << file << " changed";
}

// The files the run writes, in order, with their sizes from the run on an ordinary disk, and the
// space the disk needs before each: a tmpfs holds a replaced file and its temporary successor
// at once, then frees the old one; the preloaded budget counts every byte written and frees
// nothing. The checkpoint's two temporary files are complete before either replaces its file.
struct Need {
  std::string file;
  long long bytes;
};
std::vector<Need> needs(const SmallDisk& disk, long long V, long long Vav, long long R, long long A) {
  V = disk.space(V), Vav = disk.space(Vav), R = disk.space(R), A = disk.space(A);
  const std::string first = "OUT_" + std::to_string(kStart) + ".vtk", last = "OUT_" + std::to_string(kEnd) + ".vtk",
                    av = "OUT_AV" + std::to_string(kEnd) + ".vtk";
  if (disk.mounted())
    return {{first, V}, {first, 2 * V}, {"RESTART.dat", V + R}, {"RESTARTav.dat", V + R + A}, {last, 2 * V},
            {av, 2 * V + Vav}};
  return {{first, V}, {first, 2 * V}, {"RESTART.dat", 2 * V + R}, {"RESTARTav.dat", 2 * V + R + A},
          {last, 3 * V + R + A}, {av, 3 * V + R + A + Vav}};
}

// The free space at which the first of `targets` that can be made to fail does fail, every write
// before it fitting with `logs` to spare; its name in `file`. -1 when none can.
long long free_space_failing(const std::vector<Need>& n, const std::vector<std::string>& targets, long long logs,
                             long long margin, std::string& file) {
  long long before = 0;
  for (const Need& w : n) {
    const bool target = std::find(targets.begin(), targets.end(), w.file) != targets.end();
    if (target && w.bytes - (before + logs) >= margin) {
      file = w.file;
      return before + logs + (w.bytes - before - logs) / 2;
    }
    before = std::max(before, w.bytes);
  }
  return -1;
}

class FullDisk : public ::testing::Test {
 protected:
  // The mesh and the checkpoint of step kStart, made once.
  static void SetUpTestSuite() {
    base_ = new ormela_test::TempDir();
    ormela_test::MeshSpec spec;
    spec.nx = spec.ny = spec.nz = 16;
    ormela_test::write_grid_files(ormela_test::build_mesh(spec));
    write_file("ORMELA.DAT", parameters(kStart));
    const auto r = ormela_test::run_ormela(2, 300);
    ASSERT_EQ(r.status, 0) << r.output;
    write_file("ORMELA.DAT", parameters(kEnd));
  }
  static void TearDownTestSuite() {
    delete base_;
    base_ = nullptr;
  }
  static ormela_test::TempDir* base_;
};
ormela_test::TempDir* FullDisk::base_ = nullptr;

// Every case of one process count, in a folder of its own.
void cases_of(int np, const fs::path& base, const fs::path& root) {
  SCOPED_TRACE(std::to_string(np) + " process(es)");
  const bool mounted = may_mount();
  const std::string restart = read_file((base / "RESTART.dat").string());
  const std::string averages = read_file((base / "RESTARTav.dat").string());
  ASSERT_FALSE(restart.empty());

  // The case on an ordinary disk: the sizes, and the files a complete run leaves.
  const fs::path whole = root / "whole";
  fs::create_directories(whole);
  copy_inputs(base, whole);
  const Outcome good =
      run_in(whole, {ORMELA_MPIEXEC, "--oversubscribe", "--allow-run-as-root", "-n", std::to_string(np), ORMELA_BINARY});
  ASSERT_EQ(good.run.status, 0) << good.run.output;
  const std::string end_restart = read_file((whole / "RESTART.dat").string());
  const std::string end_averages = read_file((whole / "RESTARTav.dat").string());
  const long long V = size_of(whole / ("OUT_" + std::to_string(kStart) + ".vtk"));
  const long long Vav = size_of(whole / ("OUT_AV" + std::to_string(kEnd) + ".vtk"));
  const long long R = static_cast<long long>(restart.size()), A = static_cast<long long>(averages.size());
  ASSERT_GT(V, 0);
  ASSERT_GT(Vav, 0);

  auto disk_case = [&](const char* name, const std::vector<std::string>& targets,
                       const std::function<std::string(const std::string&)>& line, bool checkpoint_done,
                       bool no_reserve = false) {
    SCOPED_TRACE(name);
    SmallDisk disk(root / name, mounted);
    copy_inputs(base, disk.dir());
    long long logs = kPage;
    for (const char* f : {"history.txt", "fort.100", "ORMELA.lock", "PROBE.1"}) logs += disk.space(size_of(whole / f));
    std::string file;
    const long long free =
        free_space_failing(needs(disk, V, Vav, R, A), targets, logs, disk.mounted() ? 2 * kPage : 64, file);
    ASSERT_GT(free, 0) << "the mesh is too small for the case";
    disk.leave_free(free);
    const Outcome o = run_in(disk.dir(), disk.command(np, no_reserve));
    expect_clean_failure(o, line(file), {disk.dir()},
                         {{disk.dir() / "RESTART.dat", checkpoint_done ? end_restart : restart},
                          {disk.dir() / "RESTARTav.dat", checkpoint_done ? end_averages : averages}});
    // Every solution file there is whole; the one that met the full disk is not there.
    if (file.rfind("OUT_", 0) == 0) {
      EXPECT_FALSE(fs::exists(disk.dir() / file)) << file;
    }
    for (const auto& e : fs::directory_iterator(disk.dir())) {
      if (e.path().filename().string().rfind("OUT_", 0) != 0) continue;
      EXPECT_TRUE(read_file(e.path().string()) == read_file((whole / e.path().filename()).string())) << e.path();
    }
  };
  const auto cannot_write_checkpoint = [](const std::string& f) {
    return "\"" + f + "\": cannot write the checkpoint, the checkpoint files are left as they were (temporary file \"" +
           f + ".tmp\"): ";
  };

  // The final checkpoint meets the full disk: both files stay as they were. Where the disk
  // cannot reserve space, only the MPI library's writes meet it, and it counts them as done:
  // what is read back tells.
  disk_case("checkpoint", {"RESTART.dat", "RESTARTav.dat"}, [&](const std::string& f) {
    return cannot_write_checkpoint(f) + "No space left on device";
  }, false);
  disk_case("checkpoint-unreserved", {"RESTART.dat", "RESTARTav.dat"}, [&](const std::string& f) {
    return cannot_write_checkpoint(f) + "what was read back differs from what was written (the disk may be full:";
  }, false, true);
  // A solution file of the end meets it: written after the final checkpoint, which it cannot cost.
  disk_case("solution", {"OUT_" + std::to_string(kEnd) + ".vtk", "OUT_AV" + std::to_string(kEnd) + ".vtk"},
            [](const std::string& f) {
              return "\"" + f + "\": the output file could not be fully written (No space left on device)";
            },
            true);

  // The text monitors on a full disk: the run's folder on the ordinary disk, the monitor file a
  // link to a file on the full one.
  struct Monitor {
    const char* file;
    std::string line;
  };
  for (const Monitor& m : {Monitor{"PROBE.1", "\"PROBE.1\": cannot append the monitor record (No space left on device)"},
                           Monitor{"history.txt", "\"history.txt\": cannot write to the run log (No space left on device)"}}) {
    SCOPED_TRACE(m.file);
    const fs::path folder = root / (std::string("monitor-") + m.file);
    fs::create_directories(folder);
    copy_inputs(base, folder);
    SmallDisk disk(root / (std::string("full-") + m.file), mounted);
    write_file((disk.dir() / m.file).string(), "");
    fs::create_symlink(disk.dir() / m.file, folder / m.file);
    disk.leave_free(0);
    std::vector<std::string> argv = disk.command(np);
    const Outcome o = run_in(folder, argv);
    expect_clean_failure(o, m.line, {folder, disk.dir()},
                         {{folder / "RESTART.dat", restart}, {folder / "RESTARTav.dat", averages}});
  }
}

TEST_F(FullDisk, CheckpointSolutionFilesAndMonitorsKeepTheLastCheckpoint) {
  const fs::path base = base_->path();
  // Decided here, before the threads: the trial changes the working folder. The preloaded
  // budget finds the files of a descriptor through /proc.
  if (!may_mount() && !fs::exists("/proc/self/fd")) GTEST_SKIP() << "no tmpfs may be mounted and /proc is missing";
  ormela_test::TempDir root;
  std::vector<std::thread> runs;
  for (int np : {1, 2, 4}) {
    const fs::path folder = root.path() / ("np" + std::to_string(np));
    fs::create_directories(folder);
    runs.emplace_back([np, base, folder] { cases_of(np, base, folder); });
  }
  for (auto& t : runs) t.join();
  if (::testing::Test::HasFailure()) std::printf("small disk: %s\n", may_mount() ? "tmpfs" : "preloaded budget");
}

}  // namespace

