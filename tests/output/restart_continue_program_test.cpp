// A run continued from its checkpoint is the uninterrupted run. Each case runs the program for
// N steps in one folder, and for N/2 steps and then N/2 more in another, the second part
// continuing "RESTART.dat" (and "RESTARTav.dat" with averaging) of the first, with the
// examples' restart line (ires_unsteady 1) whatever the scheme. The final checkpoint and the
// final solution file of the two are byte for byte the same when every run has the same number
// of processes (the same partition, the same arithmetic), and the same to 1e-12 when the second
// part runs on another number; so are the averages, and the residual monitor of the steady
// schemes goes on with the maxima of the first part. The steady schemes' time, which their
// checkpoint does not hold, starts again at 0: their solution files differ in it alone.
//
// Dual time (rungekutta 11 and 12, 2-D and 3-D, on 2 processes): the checkpoint carries the
// previous time level, so that N/2 + N/2 steps give the checkpoint of N steps byte for byte;
// between the parts, a run whose inner iterations cannot converge ends at its wall-clock limit
// with the checkpoint it started from; a checkpoint without the previous level still continues,
// rebuilding it, and says so; the steps whose inner iterations stopped unconverged are counted.
// A dual-time run stopped at a final time that its whole steps reach to a rounding error of the
// time's sum continues as the run that went on, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/ormela_text.hpp"
#include "support/meshbuilder.hpp"
#include "support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;
using ormela_test::read_file;
using ormela_test::write_file;

constexpr int N = 20;  // steps of the whole run; the steady monitor runs every 10 steps

struct Case {
  const char* name;
  int dims;
  int temporder;
  int code_profile;  // 91: the implicit schemes relax by LU-SGS, else by blocks
  bool mood;         // with "MOOD.DAT"
  int averaging;
  int first, second, single;  // process counts of the two parts and of the whole run
  int threads;                // OpenMP threads per process; 0: the tests' own

  bool steady() const { return temporder == 5 || temporder == 10; }
  bool same_processes() const { return first == second && second == single; }
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Steps a run folder's log records ("history.txt" has one step line per step, runs appended).
int logged_steps(const fs::path& dir) {
  const std::string log = read_file((dir / "history.txt").string());
  int k = 0;
  for (std::size_t p = log.find("TIME STEP SIZE"); p != std::string::npos; p = log.find("TIME STEP SIZE", p + 1)) ++k;
  return k;
}

struct Checkpoint {
  std::int32_t step = -1;
  std::vector<double> header;  // time, or the residual maxima of the steady monitor
  std::vector<double> values;  // the cell blocks
};

Checkpoint read_checkpoint(const std::string& name, int header_reals) {
  const std::string bytes = read_file(name);
  Checkpoint c;
  std::size_t at = 0;
  if (header_reals > 0 && bytes.size() >= 4 + 8 * static_cast<std::size_t>(header_reals)) {
    std::memcpy(&c.step, bytes.data(), 4);
    c.header.resize(header_reals);
    std::memcpy(c.header.data(), bytes.data() + 4, 8 * c.header.size());
    at = 4 + 8 * c.header.size();
  }
  c.values.resize((bytes.size() - at) / 8);
  std::memcpy(c.values.data(), bytes.data() + at, c.values.size() * 8);
  return c;
}

// The legacy VTK file split into its reals (big-endian in the file) and everything else (text
// and integers), by the sections the file announces; without the time it records (3-D: the
// TIME field, 2-D: the title) unless `with_time`.
struct Vtk {
  std::string rest;
  std::vector<double> reals;
};

Vtk read_vtk(const std::string& name, bool with_time) {
  const std::string bytes = read_file(name);
  Vtk v;
  std::size_t at = 0;
  long long cells = 0;
  auto reals = [&](long long count, bool keep = true) {
    for (long long k = 0; k < count && at + 8 <= bytes.size(); ++k, at += 8) {
      std::uint64_t u;
      std::memcpy(&u, bytes.data() + at, 8);
      if (keep) v.reals.push_back(std::bit_cast<double>(__builtin_bswap64(u)));
    }
  };
  auto ints = [&](long long count) {
    const std::size_t end = std::min(bytes.size(), at + 4 * static_cast<std::size_t>(count));
    v.rest.append(bytes, at, end - at);
    at = end;
  };
  while (at < bytes.size()) {
    const std::size_t eol = bytes.find('\n', at);
    if (eol == std::string::npos) {
      v.rest.append(bytes, at);
      break;
    }
    const std::string line = bytes.substr(at, eol + 1 - at);
    at = eol + 1;
    if (with_time || line.rfind("ORMELA vtk output 2D.", 0) != 0) v.rest += line;
    std::istringstream words(line);
    std::string key;
    long long a = 0, b = 0;
    words >> key >> a >> b;
    if (key == "TIME") reals(1, with_time);
    else if (key == "POINTS") reals(3 * a);
    else if (key == "CELLS") ints(b);
    else if (key == "CELL_TYPES") ints(a);
    else if (key == "CELL_DATA") cells = a;
    else if (key == "LOOKUP_TABLE") reals(cells);
  }
  return v;
}

// Largest difference relative to max(1, |whole-run value|), and where.
void expect_close(const std::vector<double>& continued, const std::vector<double>& whole, double tolerance,
                  const std::string& what) {
  ASSERT_EQ(continued.size(), whole.size()) << what;
  ASSERT_FALSE(whole.empty()) << what;
  double worst = 0;
  std::size_t at = 0;
  for (std::size_t k = 0; k < whole.size(); ++k) {
    const double d = std::abs(continued[k] - whole[k]) / std::max(1.0, std::abs(whole[k]));
    if (!(d <= worst)) worst = d, at = k;
  }
  EXPECT_LE(worst, tolerance) << what << ": value " << at << " " << continued[at] << " against " << whole[at];
}

// The lines of "residual.dat": the step, then the normalised residuals.
std::vector<std::vector<double>> residual_lines(const std::string& name) {
  std::vector<std::vector<double>> lines;
  std::istringstream in(read_file(name));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<double> row;
    for (std::string f; fields >> f;) row.push_back(std::stod(f));
    lines.push_back(row);
  }
  return lines;
}

// The parameter file of the case for a run that ends at step ntmax: the shock tube of
// initcond 101, MUSCL, outputs at the start and the end only, the examples' line 60.
std::string parameters(const Case& c, int ntmax) {
  return ormela_test::ormela_text({
      {5, std::to_string(c.dims) + " 0 " + std::to_string(c.code_profile)},
      {30, "2 1 2 1 1"},
      {36, std::to_string(c.temporder) + " 0.5 0.01 10 1.0e-12"},
      {48, "100.0 " + std::to_string(ntmax) + " 3600.0"},
      {51, "2 1.0e9 1.0e9 1.0e9 0"},
      {54, std::to_string(c.averaging)},
      {60, "0 1 0 0"},
  });
}

// The mesh of the case in folder d: the shock tube [-5, 5] x [-1, 1] (x [-1, 1]), 3-D as a mesh
// converter wrote it (100 hexahedra), 2-D 20 x 2 quadrilaterals.
void put_mesh(const Case& c, const fs::path& d) {
  if (c.dims == 3) {
    fs::copy_file(std::string(ORMELA_TEST_MESHES) + "/shocktube-hex.msh", d / "grid.msh");
    return;
  }
  ormela_test::MeshSpec spec;
  spec.shape = ormela_test::MeshShape::quadrilateral;
  spec.nx = 20;
  spec.ny = 2;
  spec.origin = {-5.0, -1.0, 0.0};
  spec.length = {10.0, 2.0, 1.0};
  spec.zone_types = {4, 4, 4, 4, 4, 4};
  ormela_test::write_grid_msh(ormela_test::build_mesh(spec), (d / "grid.msh").string());
}

ormela_test::RunResult run(const Case& c, const fs::path& dir, int processes) {
  std::vector<std::string> argv = {ORMELA_MPIEXEC, "-np", std::to_string(processes), ORMELA_BINARY};
  if (c.threads > 0) argv.insert(argv.begin(), {"env", "OMP_NUM_THREADS=" + std::to_string(c.threads)});
  return ormela_test::run_command_in(dir.string(), argv, 300);
}

class RestartContinue : public ::testing::TestWithParam<Case> {};

TEST_P(RestartContinue, RunContinuedFromItsCheckpointIsTheUninterruptedRun) {
  const Case c = GetParam();
  ormela_test::TempDir dir;
  const fs::path whole = fs::current_path() / "whole", parts = fs::current_path() / "parts";
  for (const fs::path& d : {whole, parts}) {
    fs::create_directory(d);
    put_mesh(c, d);
    if (c.mood) write_file((d / "MOOD.DAT").string(), "MOOD\nmode; tolerances\n0\n0.0 0.0\n0.0 0.0\n");
  }

  write_file((whole / "ORMELA.DAT").string(), parameters(c, N));
  const auto one = run(c, whole, c.single);
  ASSERT_EQ(one.status, 0) << one.output;

  // The header after the step: the time, or the residual maxima of the steady schemes.
  const int header_reals = c.steady() ? c.dims + 2 : 1;
  write_file((parts / "ORMELA.DAT").string(), parameters(c, N / 2));
  const auto first = run(c, parts, c.first);
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(read_checkpoint((parts / "RESTART.dat").string(), header_reals).step, N / 2);
  write_file((parts / "ORMELA.DAT").string(), parameters(c, N));
  const auto second = run(c, parts, c.second);
  ASSERT_EQ(second.status, 0) << second.output;

  // The second part took N/2 steps: it began where the first one stopped.
  EXPECT_EQ(logged_steps(parts), N);
  EXPECT_EQ(logged_steps(whole), N);

  // The solution file: its text, integers and reals; the time too, except for the steady
  // schemes, whose checkpoint holds the residual maxima in its place (their time starts at 0).
  const std::string solution = "OUT_" + std::to_string(N) + ".vtk";
  const Vtk vtk = read_vtk((whole / solution).string(), !c.steady());
  const Vtk vtk_continued = read_vtk((parts / solution).string(), !c.steady());
  EXPECT_TRUE(vtk_continued.rest == vtk.rest) << solution << ": text or integers differ";
  expect_close(vtk_continued.reals, vtk.reals, c.same_processes() ? 0.0 : 1e-12, solution);
  if (c.same_processes()) {
    std::vector<std::string> files = {"RESTART.dat"};
    if (c.averaging == 1) files.push_back("RESTARTav.dat");
    if (c.steady()) files.push_back("residual.dat");
    for (const std::string& f : files) {
      const std::string expected = read_file((whole / f).string());
      EXPECT_FALSE(expected.empty()) << f;
      EXPECT_TRUE(read_file((parts / f).string()) == expected) << f << " differs from the uninterrupted run's";
    }
  } else {
    const Checkpoint all = read_checkpoint((whole / "RESTART.dat").string(), header_reals);
    const Checkpoint continued = read_checkpoint((parts / "RESTART.dat").string(), header_reals);
    EXPECT_EQ(all.step, N);
    EXPECT_EQ(continued.step, all.step);
    expect_close(continued.header, all.header, 1e-12, "RESTART.dat header");
    expect_close(continued.values, all.values, 1e-12, "RESTART.dat cells");
    if (c.averaging == 1) {
      // The averages file carries the step and the time of its checkpoint.
      const Checkpoint av = read_checkpoint((whole / "RESTARTav.dat").string(), 1);
      const Checkpoint av_continued = read_checkpoint((parts / "RESTARTav.dat").string(), 1);
      EXPECT_EQ(av.step, N);
      EXPECT_EQ(av_continued.step, N);
      EXPECT_EQ(av.header, all.header);
      expect_close(av_continued.header, av.header, 1e-12, "RESTARTav.dat header");
      expect_close(av_continued.values, av.values, 1e-12, "RESTARTav.dat");
    }
    if (c.steady()) {
      const auto lines = residual_lines((whole / "residual.dat").string());
      const auto continued_lines = residual_lines((parts / "residual.dat").string());
      ASSERT_EQ(continued_lines.size(), lines.size());
      for (std::size_t k = 0; k < lines.size(); ++k)
        expect_close(continued_lines[k], lines[k], 2e-7, "residual.dat line " + std::to_string(k + 1));
    }
  }
  if (c.averaging == 1) {
    // The file holds the averages and statistics of a flow that moved.
    const auto av = read_checkpoint((whole / "RESTARTav.dat").string(), 1).values;
    EXPECT_TRUE(std::any_of(av.begin(), av.end(), [](double v) { return v != 0.0; }));
  }
  if (c.steady()) {
    // Evaluations at steps 0 and N/2: the continued line is normalised by the first part's
    // maxima (a fresh normalisation would give 1.0 in every slot).
    const auto lines = residual_lines((whole / "residual.dat").string());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1][0], N / 2);
    EXPECT_TRUE(std::any_of(lines[1].begin() + 1, lines[1].end(), [](double v) { return v < 0.99; }));
  }
  for (const fs::path& d : {whole, parts})
    for (const auto& e : fs::directory_iterator(d)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

// Implicit runs relax in threads whose order varies: byte identity holds with one thread.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestartContinue,
    ::testing::Values(
        // name                      dims temporder profile mood avg  processes threads
        Case{"rk3_3d_averaging",       3, 3, 0, false, 1, 2, 2, 2, 0},
        Case{"rk3_2d",                 2, 3, 0, false, 0, 2, 2, 2, 0},
        Case{"mood_3d",                3, 3, 0, true, 0, 2, 2, 2, 0},
        Case{"steady_rk_2d",           2, 5, 0, false, 0, 2, 2, 2, 0},
        Case{"implicit_blocks_3d",     3, 10, 0, false, 0, 2, 2, 2, 1},
        Case{"implicit_lusgs_2d",      2, 10, 91, false, 0, 2, 2, 2, 1},
        Case{"dual_time_implicit_3d",  3, 11, 0, false, 0, 2, 2, 2, 1},
        Case{"dual_time_explicit_2d",  2, 12, 0, false, 0, 2, 2, 2, 0},
        // The second part on another number of processes.
        Case{"rk3_3d_averaging_np2to4", 3, 3, 0, false, 1, 2, 4, 2, 0},
        Case{"steady_rk_2d_np2to1",     2, 5, 0, false, 0, 2, 1, 2, 0}),
    case_name);

// Dual time: the settings, N/2 + N/2 against N steps.
struct DualCase {
  int dims, rungekutta, averaging;
  bool stall;  // a run between the parts whose inner iterations stall until its wall-clock limit
  bool old;    // the second part also from the first part's checkpoint without its previous level
};

std::string dual_name(const ::testing::TestParamInfo<DualCase>& info) {
  const DualCase& c = info.param;
  return std::to_string(c.dims) + "d_rk" + std::to_string(c.rungekutta) + (c.averaging == 1 ? "_averaging" : "") +
         (c.stall ? "_stall" : "") + (c.old ? "_old" : "");
}

void PrintTo(const DualCase& c, std::ostream* os) { *os << dual_name({c, 0}); }

constexpr int kDualSteps = 6;  // steps of each part

// The parameter file of a dual-time case ending at step ntmax (or at `out_time`), with `inner`
// the upper limit of the pseudo-iterations and reslimit, and the wall-clock limit `wallc`.
std::string dual_parameters(const DualCase& c, int ntmax, const std::string& inner, const std::string& wallc,
                            const std::string& out_time = "100.0") {
  const std::string cfl = c.rungekutta == 11 ? " 5.0 " : " 0.9 ";
  std::map<int, std::string> lines = {
      {30, "1 2 1 1 1"},  // first order, Rusanov
      {36, std::to_string(c.rungekutta) + cfl + (c.dims == 3 ? "0.02 " : "0.05 ") + inner},
      {48, out_time + " " + std::to_string(ntmax) + " " + wallc},
      {51, "2 1.0e9 1.0e9 1.0e9 0"},
      {54, std::to_string(c.averaging)},
      {60, "0 1 0 0"},
  };
  if (c.dims == 2) {
    lines[5] = "2 0 0";
    lines[8] = "2 65";
    lines[18] = "1.0 1.0 1.0 0.0 1.0";
    lines[21] = "0.0 1.0 1.0 0.0";
  }
  return ormela_test::ormela_text(lines);
}

int count_of(const std::string& text, const std::string& what) {
  int k = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++k;
  return k;
}

// The count of unconverged steps that a run printed on the screen, which its "history.txt" (the
// last run's part, from `from`) holds as well, with one line per such step; -1 when absent.
int unconverged_steps(const std::string& output, const std::string& history, std::size_t from, int steps) {
  const std::regex count(" dual time: (\\d+) of " + std::to_string(steps) +
                         " physical steps not converged \\(stopped at upperlimit above reslimit\\)");
  std::smatch m;
  if (!std::regex_search(output, m, count)) return -1;
  const std::string part = history.substr(from);
  EXPECT_EQ(count_of(part, m[0].str()), 1) << part;
  EXPECT_EQ(count_of(part, " not converged, residual "), std::stoi(m[1].str())) << part;
  return std::stoi(m[1].str());
}

const std::string kInner = "3 1.0e-2";  // the steps stop at upperlimit
const std::string kReadLine = " dual time: the previous time level is read from \"RESTARTprev.dat\"";
const std::string kRebuiltLine =
    " dual time: \"RESTART.dat\" has no \"RESTARTprev.dat\" beside it (a checkpoint written without the previous "
    "time level): the previous time level is rebuilt from one residual evaluation of its state";

// A run on 2 processes. The implicit relaxation's sweeps read the increments of other threads
// as they find them, so that only a run with one thread per process repeats itself bit for bit.
ormela_test::RunResult dual_run(const DualCase& c, const fs::path& dir) {
  return ormela_test::run_command_in(dir.string(),
                                     {ORMELA_MPIEXEC, "-x", c.rungekutta == 11 ? "OMP_NUM_THREADS=1" : "OMP_NUM_THREADS=2",
                                      "-np", "2", ORMELA_BINARY},
                                     300);
}

class DualTimeRestart : public ::testing::TestWithParam<DualCase> {};

TEST_P(DualTimeRestart, RunContinuedFromItsCheckpointIsTheSameRun) {
  const DualCase c = GetParam();
  constexpr int N = kDualSteps;
  ormela_test::TempDir dir;
  const fs::path single = fs::current_path() / "single", parts = fs::current_path() / "parts",
                 old = fs::current_path() / "old";
  const std::string mesh = c.dims == 3 ? std::string(ORMELA_TEST_MESHES) + "/shocktube-hex.msh"
                                       : std::string(ORMELA_SOURCE_DIR) + "/examples/vortex-2d/grid.msh";
  for (const fs::path& d : {single, parts}) {
    fs::create_directory(d);
    fs::copy_file(mesh, d / "grid.msh");
  }
  std::vector<std::string> files = {"RESTART.dat", "RESTARTprev.dat"};
  if (c.averaging == 1) files.push_back("RESTARTav.dat");
  auto contents = [&files](const fs::path& d) {
    std::vector<std::string> out;
    for (const std::string& f : files) out.push_back(read_file((d / f).string()));
    return out;
  };

  write_file((single / "ORMELA.DAT").string(), dual_parameters(c, 2 * N, kInner, "3600.0"));
  const auto one = dual_run(c, single);
  ASSERT_EQ(one.status, 0) << one.output;
  const std::string single_log = read_file((single / "history.txt").string());
  EXPECT_EQ(count_of(single_log,
                     " dual time: the previous time level is rebuilt from one residual evaluation of the initial state"),
            1)
      << single_log;
  EXPECT_GE(unconverged_steps(one.output, single_log, 0, 2 * N), 1) << one.output;
  const std::vector<std::string> whole = contents(single);

  write_file((parts / "ORMELA.DAT").string(), dual_parameters(c, N, kInner, "3600.0"));
  const auto first = dual_run(c, parts);
  ASSERT_EQ(first.status, 0) << first.output;
  const std::vector<std::string> halfway = contents(parts);
  // The previous level: the checkpoint's step and time, then the physical step between the levels.
  const Checkpoint previous = read_checkpoint((parts / "RESTARTprev.dat").string(), 2);
  const Checkpoint current = read_checkpoint((parts / "RESTART.dat").string(), 1);
  EXPECT_EQ(previous.step, N);
  EXPECT_EQ(current.step, N);
  ASSERT_EQ(previous.header.size(), 2u);
  EXPECT_EQ(previous.header[0], current.header[0]);
  EXPECT_EQ(previous.header[1], c.dims == 3 ? 0.02 : 0.05);
  EXPECT_EQ(previous.values.size(), current.values.size());
  if (c.old) {
    fs::create_directory(old);
    for (const auto& e : fs::directory_iterator(parts)) fs::copy_file(e.path(), old / e.path().filename());
    fs::remove(old / "RESTARTprev.dat");
  }

  if (c.stall) {
    // Inner iterations that cannot reach their limit, and a wall-clock limit of 2 s: the run
    // abandons its first step and ends with the checkpoint of the step it started from.
    write_file((parts / "ORMELA.DAT").string(), dual_parameters(c, 2 * N, "1000000000 1.0e-30", "2.0"));
    const auto started = std::chrono::steady_clock::now();
    const auto stalled = dual_run(c, parts);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(stalled.status, 0) << stalled.output;
    EXPECT_LT(seconds, 60.0);
    const std::regex abandoned(" dual time: the wall-clock limit wallc 2\\.0+E\\+00 s is reached in pseudo-iteration \\d+ of "
                               "step " + std::to_string(N + 1) + ": the step is abandoned, the run ends at step " +
                               std::to_string(N) + " time [-+.E0-9]+, its last completed step\\n");
    EXPECT_TRUE(std::regex_search(stalled.output, abandoned)) << stalled.output;
    EXPECT_TRUE(std::regex_search(read_file((parts / "history.txt").string()), abandoned));
    EXPECT_TRUE(contents(parts) == halfway) << "the checkpoint is not the one the stalled run started from";
  }

  write_file((parts / "ORMELA.DAT").string(), dual_parameters(c, 2 * N, kInner, "3600.0"));
  const std::size_t before = read_file((parts / "history.txt").string()).size();
  const auto second = dual_run(c, parts);
  ASSERT_EQ(second.status, 0) << second.output;
  const std::string parts_log = read_file((parts / "history.txt").string());
  EXPECT_EQ(count_of(parts_log.substr(before), kReadLine), 1) << parts_log.substr(before);
  EXPECT_GE(unconverged_steps(second.output, parts_log, before, N), 0) << second.output;
  EXPECT_EQ(logged_steps(parts), 2 * N + (c.stall ? 1 : 0));
  const std::vector<std::string> continued = contents(parts);
  for (std::size_t k = 0; k < files.size(); ++k) EXPECT_TRUE(continued[k] == whole[k]) << files[k] << " differs";
  for (const fs::path& d : {single, parts})
    for (const auto& e : fs::directory_iterator(d)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();

  if (c.old) {
    // A checkpoint written without the previous level: the level is rebuilt, as on a fresh
    // start, and the run says so; its checkpoint then carries the level.
    write_file((old / "ORMELA.DAT").string(), dual_parameters(c, 2 * N, kInner, "3600.0"));
    const auto rebuilt = dual_run(c, old);
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.output;
    const std::string log = read_file((old / "history.txt").string());
    EXPECT_EQ(count_of(log, kRebuiltLine), 1) << log;
    EXPECT_EQ(count_of(log, kReadLine), 0) << log;
    EXPECT_EQ(read_checkpoint((old / "RESTARTprev.dat").string(), 2).step, 2 * N);
    EXPECT_FALSE(read_file((old / "RESTART.dat").string()) == whole[0]) << "the rebuilt level is the stored one";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DualTimeRestart,
                         ::testing::Values(DualCase{2, 11, 0, true, true}, DualCase{2, 12, 0, false, false},
                                           DualCase{3, 11, 1, false, false}, DualCase{3, 12, 0, true, true}),
                         dual_name);

// Dual time stopped at a final time that its whole steps reach only to a rounding error of the
// time's sum: 0.05 added 8 times is 0.39999999999999997, a sliver of 6e-17 short of 0.4, and 3
// times 0.15000000000000002, past 0.15, which the third step would reach cut by 7e-18; in 3-D
// 0.02 added 10 times falls short of 0.2 and 6 times passes 0.12. The run ends after its N
// whole steps (no sliver of a step, no step cut by rounding), its checkpoint records the full
// physical step between its levels, and the run continued from it is the run that went on,
// byte for byte: it neither rescales nor rebuilds its history.
struct RoundingCase {
  int dims, rungekutta, steps;
  const char* out_time;
};

std::string rounding_name(const ::testing::TestParamInfo<RoundingCase>& info) {
  const RoundingCase& c = info.param;
  std::string t = c.out_time;
  for (char& ch : t)
    if (ch == '.') ch = '_';
  return std::to_string(c.dims) + "d_rk" + std::to_string(c.rungekutta) + "_to_" + t;
}

void PrintTo(const RoundingCase& c, std::ostream* os) { *os << rounding_name({c, 0}); }

class DualTimeRoundingEnd : public ::testing::TestWithParam<RoundingCase> {};

TEST_P(DualTimeRoundingEnd, RunStoppedAtItsFinalTimeContinuesAsTheRunThatWentOn) {
  const RoundingCase r = GetParam();
  const DualCase c{r.dims, r.rungekutta, 0, false, false};
  const int N = r.steps;
  const double step = r.dims == 3 ? 0.02 : 0.05;
  ormela_test::TempDir dir;
  const fs::path single = fs::current_path() / "single", parts = fs::current_path() / "parts";
  const std::string mesh = r.dims == 3 ? std::string(ORMELA_TEST_MESHES) + "/shocktube-hex.msh"
                                       : std::string(ORMELA_SOURCE_DIR) + "/examples/vortex-2d/grid.msh";
  for (const fs::path& d : {single, parts}) {
    fs::create_directory(d);
    fs::copy_file(mesh, d / "grid.msh");
  }
  const std::vector<std::string> files = {"RESTART.dat", "RESTARTprev.dat"};

  write_file((single / "ORMELA.DAT").string(), dual_parameters(c, 2 * N, kInner, "3600.0"));
  const auto one = dual_run(c, single);
  ASSERT_EQ(one.status, 0) << one.output;

  write_file((parts / "ORMELA.DAT").string(), dual_parameters(c, 2 * N, kInner, "3600.0", r.out_time));
  const auto first = dual_run(c, parts);
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(logged_steps(parts), N);
  const Checkpoint previous = read_checkpoint((parts / "RESTARTprev.dat").string(), 2);
  const Checkpoint current = read_checkpoint((parts / "RESTART.dat").string(), 1);
  EXPECT_EQ(current.step, N);
  ASSERT_EQ(previous.header.size(), 2u);
  double t = 0.0;
  for (int k = 0; k < N; ++k) t += step;
  EXPECT_EQ(current.header[0], t) << "the time of N whole steps";
  EXPECT_NE(t, std::stod(r.out_time));
  EXPECT_EQ(previous.header[1], step) << "the step between the levels";

  write_file((parts / "ORMELA.DAT").string(), dual_parameters(c, 2 * N, kInner, "3600.0"));
  const auto second = dual_run(c, parts);
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(logged_steps(parts), 2 * N);
  const std::string log = read_file((parts / "history.txt").string());
  EXPECT_EQ(count_of(log, kReadLine), 1) << log;
  EXPECT_EQ(count_of(log, "the previous time level is rebuilt from one residual evaluation\n"), 0) << log;
  for (const std::string& f : files)
    EXPECT_TRUE(read_file((parts / f).string()) == read_file((single / f).string())) << f << " differs";
}

INSTANTIATE_TEST_SUITE_P(Cases, DualTimeRoundingEnd,
                         ::testing::Values(RoundingCase{2, 12, 8, "0.4"}, RoundingCase{2, 12, 3, "0.15"},
                                           RoundingCase{3, 11, 10, "0.2"}, RoundingCase{3, 11, 6, "0.12"}),
                         rounding_name);

}  // namespace
