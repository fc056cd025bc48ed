// A run continued from its checkpoint reaches the state of one uninterrupted run. The program
// runs N steps and writes "RESTART.dat" (and "RESTARTav.dat" with averaging); a second run in
// the same folder, on another number of processes, reads them and runs N steps more. Its final
// checkpoint holds the step count, the header values and every cell value of a single run of 2N
// steps to 1e-12: SSP-RK3 with MUSCL in 3-D (with averages and statistics) and 2-D, and a
// steady 2-D run, whose "residual.dat" goes on with the residual maxima of the first part.
//
// Dual time (rungekutta 11 and 12, 2-D and 3-D, on 2 processes): the checkpoint carries the
// previous time level, so that N/2 + N/2 steps give the checkpoint of N steps byte for byte;
// between the parts, a run whose inner iterations cannot converge ends at its wall-clock limit
// with the checkpoint it started from; a checkpoint without the previous level still continues,
// rebuilding it, and says so; the steps whose inner iterations stopped unconverged are counted.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;
using ormela_test::read_file;
using ormela_test::write_file;

constexpr int N = 10;  // steps of each part; the steady monitor runs every 10 steps

struct Case {
  int dims;
  int averaging;
  bool steady;
  int first, second, single;  // process counts of the two parts and of the single run
  int values;                 // reals of the header after the step counter
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  return std::to_string(c.dims) + "d" + (c.steady ? "_steady" : "_rk3") + (c.averaging == 1 ? "_averaging" : "") +
         "_np" + std::to_string(c.first) + "to" + std::to_string(c.second);
}

void PrintTo(const Case& c, std::ostream* os) { *os << case_name({c, 0}); }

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

// Largest difference relative to max(1, |single value|), and where.
void expect_close(const std::vector<double>& continued, const std::vector<double>& single, double tolerance,
                  const std::string& what) {
  ASSERT_EQ(continued.size(), single.size()) << what;
  ASSERT_FALSE(single.empty()) << what;
  double worst = 0;
  std::size_t at = 0;
  for (std::size_t k = 0; k < single.size(); ++k) {
    const double d = std::abs(continued[k] - single[k]) / std::max(1.0, std::abs(single[k]));
    if (!(d <= worst)) worst = d, at = k;
  }
  EXPECT_LE(worst, tolerance) << what << ": value " << at << " " << continued[at] << " against " << single[at];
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

// The parameter file of the case for a run that ends at step ntmax.
std::string parameters(const Case& c, int ntmax) {
  std::map<int, std::string> lines = {
      {30, "2 1 2 1 1"},                                                    // MUSCL, limiter 1
      {36, c.steady ? "5 0.5 0.001 20 1.0e-12" : "3 0.5 0.001 20 1.0e-6"},  // steady or SSP-RK3
      {48, "100.0 " + std::to_string(ntmax) + " 3600.0"},
      {51, "2 1.0e9 1.0e9 1.0e9 0"},  // outputs at the start and the end only
      {54, std::to_string(c.averaging)},
      {60, c.steady ? "0 0 0 0" : "0 1 0 0"},  // the header the file has
  };
  if (c.dims == 2) {
    lines[5] = "2 0 0";
    lines[8] = "2 65";
    lines[18] = "1.0 1.0 1.0 0.0 1.0";
    lines[21] = "0.0 1.0 1.0 0.0";
  }
  return ormela_test::ormela_text(lines);
}

ormela_test::RunResult run(const fs::path& dir, int processes) {
  return ormela_test::run_command_in(dir.string(), {ORMELA_MPIEXEC, "-np", std::to_string(processes), ORMELA_BINARY},
                                     300);
}

class RestartContinue : public ::testing::TestWithParam<Case> {};

TEST_P(RestartContinue, RunContinuedFromItsCheckpointEqualsOneRun) {
  const Case c = GetParam();
  ormela_test::TempDir dir;
  const fs::path single = fs::current_path() / "single", parts = fs::current_path() / "parts";
  const std::string mesh = c.dims == 3 ? std::string(ORMELA_TEST_MESHES) + "/shocktube-hex.msh"
                                       : std::string(ORMELA_SOURCE_DIR) + "/examples/vortex-2d/grid.msh";
  for (const fs::path& d : {single, parts}) {
    fs::create_directory(d);
    fs::copy_file(mesh, d / "grid.msh");
  }

  write_file((single / "ORMELA.DAT").string(), parameters(c, 2 * N));
  const auto one = run(single, c.single);
  ASSERT_EQ(one.status, 0) << one.output;

  write_file((parts / "ORMELA.DAT").string(), parameters(c, N));
  const auto first = run(parts, c.first);
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(read_checkpoint((parts / "RESTART.dat").string(), c.values).step, N);
  write_file((parts / "ORMELA.DAT").string(), parameters(c, 2 * N));
  const auto second = run(parts, c.second);
  ASSERT_EQ(second.status, 0) << second.output;

  // The second part took N steps: it began where the first one stopped.
  EXPECT_EQ(logged_steps(parts), 2 * N);
  EXPECT_EQ(logged_steps(single), 2 * N);

  const Checkpoint whole = read_checkpoint((single / "RESTART.dat").string(), c.values);
  const Checkpoint continued = read_checkpoint((parts / "RESTART.dat").string(), c.values);
  EXPECT_EQ(whole.step, 2 * N);
  EXPECT_EQ(continued.step, whole.step);
  expect_close(continued.header, whole.header, 1e-12, "RESTART.dat header");
  expect_close(continued.values, whole.values, 1e-12, "RESTART.dat cells");
  if (c.averaging == 1) {
    // The averages file carries the step and the time of its checkpoint.
    const Checkpoint av = read_checkpoint((single / "RESTARTav.dat").string(), 1);
    const Checkpoint av_continued = read_checkpoint((parts / "RESTARTav.dat").string(), 1);
    EXPECT_EQ(av.step, 2 * N);
    EXPECT_EQ(av_continued.step, 2 * N);
    EXPECT_EQ(av.header, whole.header);
    expect_close(av_continued.header, av.header, 1e-12, "RESTARTav.dat header");
    const auto& av_whole = av.values;
    expect_close(av_continued.values, av_whole, 1e-12, "RESTARTav.dat");
    // The file holds the averages and statistics of a flow that moved.
    EXPECT_TRUE(std::any_of(av_whole.begin(), av_whole.end(), [](double v) { return v != 0.0; }));
  }
  if (c.steady) {
    // Evaluations at steps 0 and N: the continued line is normalised by the first part's
    // maxima (a fresh normalisation would give 1.0 in every slot).
    const auto lines = residual_lines((single / "residual.dat").string());
    const auto continued_lines = residual_lines((parts / "residual.dat").string());
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(continued_lines.size(), 2u);
    EXPECT_EQ(lines[1][0], N);
    EXPECT_TRUE(std::any_of(lines[1].begin() + 1, lines[1].end(), [](double v) { return v < 0.99; }));
    for (std::size_t k = 0; k < lines.size(); ++k)
      expect_close(continued_lines[k], lines[k], 2e-7, "residual.dat line " + std::to_string(k + 1));
  }
  for (const fs::path& d : {single, parts})
    for (const auto& e : fs::directory_iterator(d)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

INSTANTIATE_TEST_SUITE_P(Cases, RestartContinue,
                         ::testing::Values(Case{3, 1, false, 1, 4, 2, 1}, Case{2, 0, false, 4, 2, 1, 1},
                                           Case{2, 0, true, 2, 1, 4, 4}),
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

// The parameter file of a dual-time case ending at step ntmax, with `inner` the upper limit of
// the pseudo-iterations and reslimit, and the wall-clock limit `wallc`.
std::string dual_parameters(const DualCase& c, int ntmax, const std::string& inner, const std::string& wallc) {
  const std::string cfl = c.rungekutta == 11 ? " 5.0 " : " 0.9 ";
  std::map<int, std::string> lines = {
      {30, "1 2 1 1 1"},  // first order, Rusanov
      {36, std::to_string(c.rungekutta) + cfl + (c.dims == 3 ? "0.02 " : "0.05 ") + inner},
      {48, "100.0 " + std::to_string(ntmax) + " " + wallc},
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

}  // namespace
