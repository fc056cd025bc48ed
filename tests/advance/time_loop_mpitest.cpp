// The time loop's control, run in-process after the program's set-up on small meshes, with a
// model time step and a model scheme in place of the real ones: when it stops (ntmax, out_time,
// wallc, converged residuals, a restart at or past its end), how many volume files it writes
// and with which numbers, the step line of "history.txt", the steps held by the checkpoints,
// the kinetic-energy monitor "ENERGY.dat" and the whole-time snapshots; the check of the state
// after every step; the wall-force monitor of a real run; and the team size of the loop's
// region.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "advance/time_loop.hpp"
#include "driver/declaration.hpp"
#include "driver/memory.hpp"
#include "driver/ormela_text.hpp"
#include "driver/runlog.hpp"
#include "driver/workspace.hpp"
#include "run/setup.hpp"
#include "support/fatal_capture.hpp"
#include "support/setup_chain.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace declaration;
using ormela_test::read_file;

// A time step of h in every step, and a scheme that counts its steps, multiplies the momenta
// by `decay` and, for the steady cases, leaves a residual of 1 after the first step and 0
// after the later ones. At every step process 0 notes the step count in "RESTART.dat", and the
// scheme keeps the step the loop gave it.
struct Model {
  double h = 0.1;
  double decay = 1.0;
  int steps = 0;
  std::vector<int> header_steps;
  std::vector<advance::Step> given;
};

int restart_header_step() {
  std::ifstream in("RESTART.dat", std::ios::binary);
  std::int32_t step = -1;
  if (!in.read(reinterpret_cast<char*>(&step), 4)) return -1;
  return step;
}

advance::StepProcedures model_procedures(Model& m) {
  advance::StepProcedures p;
  p.time_step = [&m](int) {
#pragma omp single
    dt = m.h;
  };
  p.scheme = [&m](int, const advance::Step& step) {
#pragma omp master
    {
      m.given.push_back(step);
      const int d = settings.cases.dimensiona;
      for (int i = 0; i < xmpielrank; ++i) {
        for (int a = 1; a <= d; ++a) u_c.val(i, 0, a) *= m.decay;
        for (int v = 0; v < settings.cases.nof_variables; ++v) rhs.val(i, v) = m.steps == 0 ? 1.0 : 0.0;
      }
      if (mpiinfo::n == 0) m.header_steps.push_back(restart_header_step());
      ++m.steps;
    }
#pragma omp barrier
  };
  return p;
}

// Density rho, velocity u and pressure 1 in every own cell.
void set_state(double rho, const std::vector<double>& u) {
  const int d = settings.cases.dimensiona;
  const double gamma = settings.freestream.gamma;
  for (int i = 0; i < xmpielrank; ++i) {
    double k = 0;
    u_c.val(i, 0, 0) = rho;
    for (int a = 0; a < d; ++a) {
      u_c.val(i, 0, a + 1) = rho * u[a];
      k += u[a] * u[a];
    }
    u_c.val(i, 0, d + 1) = 1.0 / (gamma - 1.0) + 0.5 * rho * k;
  }
}

void remove_outputs();

// The set-up of a run on a small box (MUSCL, three-stage scheme, gathered VTK output), in a
// folder without the outputs of an earlier run.
void set_up(int dims) {
  remove_outputs();
  if (mpiinfo::n == 0) {
    const std::string text = dims == 3 ? ormela_test::ormela_text({{30, "2 1 2 1 1"}})
                                       : ormela_test::ormela_text({{5, "2 0 0"}, {30, "2 1 2 1 1"}});
    ormela_test::write_file("ORMELA.DAT", text);
  }
  ormela_test::MeshSpec spec;
  spec.shape = dims == 3 ? ormela_test::MeshShape::hexahedron : ormela_test::MeshShape::quadrilateral;
  spec.nx = 6, spec.ny = 3, spec.nz = 3;
  ormela_test::write_grid(spec);
  ormela_test::run_setup();
}

// Numbers k of the files "OUT_<k>.vtk" in the folder (process 0).
std::set<int> volume_files() {
  std::set<int> k;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    const std::string f = e.path().filename().string();
    if (f.rfind("OUT_", 0) == 0 && f.size() > 8 && f.substr(f.size() - 4) == ".vtk")
      k.insert(std::atoi(f.substr(4, f.size() - 8).c_str()));
  }
  return k;
}

void remove_outputs() {
  if (mpiinfo::n == 0)
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      const std::string f = e.path().filename().string();
      if (f.rfind("OUT_", 0) == 0 || f == "RESTART.dat" || f == "residual.dat" || f == "ENERGY.dat" ||
          f.rfind("REST_", 0) == 0 || f == "CORD.dat")
        std::filesystem::remove(e.path());
    }
  MPI_Barrier(MPI_COMM_WORLD);
}

// The lines of "history.txt" after its first `skip` characters that hold `text`.
std::vector<std::string> history_lines(std::size_t skip, const std::string& text) {
  std::istringstream in(read_file("history.txt").substr(skip));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) lines.push_back(line);
  return lines;
}

// Rows of numbers of a text file.
std::vector<std::vector<double>> rows_of(const std::string& file) {
  std::istringstream in(read_file(file));
  std::vector<std::vector<double>> rows;
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::vector<double> row;
    for (double v; l >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

struct LoopCase {
  const char* name;
  int rungekutta;
  double out_time;
  int ntmax;
  double wallc;
  double ievery, ievery2;  // wall-clock seconds between volume files, checkpoints
  int restart;             // steps of the run's restart file, 0 none
  double res_time;         // its time
  // Expected:
  int steps;
  double end_time;
  std::set<int> files;              // numbers of the volume files
  int checkpoint;                   // steps in the header of the last checkpoint, -1 none
  std::vector<int> header_steps;    // steps in "RESTART.dat" as each step starts
  const char* unconverged = "";     // the steady run's end line in "history.txt", "" none
};

const double kLong = 1.0e6, kNow = 1.0e-9;

const std::vector<LoopCase> kCases = {
    {"ntmax stops the run", 3, 10.0, 3, kLong, kLong, kLong, 0, 0.0, 3, 0.3, {0, 3}, 3, {-1, -1, -1}},
    {"out_time cuts the last step and stops", 3, 0.25, 100, kLong, kLong, kLong, 0, 0.0, 3, 0.25, {0, 3}, 3,
     {-1, -1, -1}},
    {"wallc stops after the first step", 3, 10.0, 100, kNow, kLong, kLong, 0, 0.0, 1, 0.1, {0, 1}, 1, {-1}},
    {"a steady scheme stops on converged residuals, not on out_time", 5, 0.25, 100, kLong, kLong, kLong, 0, 0.0,
     11, 0.25, {0, 11}, 11, std::vector<int>(11, -1)},
    // The residual of the first step (1, its own maximum) is the last one evaluated.
    {"a steady scheme stopped by ntmax says it did not converge", 5, 10.0, 5, kLong, kLong, kLong, 0, 0.0, 5, 0.5,
     {0, 5}, 5, std::vector<int>(5, -1),
     " the steady run stops at ntmax after 5 steps without converging: its largest normalised residual is "
     "1.0000000000000000E+00 above reslimit 9.9999999999999995E-07"},
    {"a steady scheme stopped by wallc says it did not converge", 5, 10.0, 100, kNow, kLong, kLong, 0, 0.0, 1, 0.1,
     {0, 1}, 1, {-1},
     " the steady run stops at wallc after 1 steps without converging: its largest normalised residual is "
     "1.0000000000000000E+00 above reslimit 9.9999999999999995E-07"},
    {"a restart continues to ntmax", 3, 10.0, 8, kLong, kLong, kLong, 5, 0.5, 3, 0.8, {5, 8}, 8, {-1, -1, -1}},
    {"a restart at ntmax takes no step", 3, 10.0, 8, kLong, kLong, kLong, 8, 0.5, 0, 0.5, {8}, -1, {}},
    {"a restart past out_time takes no step", 3, 1.0, 100, kLong, kLong, kLong, 2, 1.5, 0, 1.5, {2}, -1, {}},
    {"outputs and checkpoints in every step", 3, 10.0, 3, kLong, kNow, kNow, 0, 0.0, 3, 0.3, {0, 1, 2, 3}, 3,
     {-1, 1, 2}},
};

void run_case(const LoopCase& c, Model& m) {
  remove_outputs();
  auto& time = settings.time;
  time.rungekutta = c.rungekutta;
  time.out_time = c.out_time;
  time.ntmax = c.ntmax;
  time.wallc = c.wallc;
  settings.output.ievery = c.ievery;
  settings.output.ievery2 = c.ievery2;
  restart = c.restart;
  res_time = c.res_time;
  initialres.assign(initialres.size(), 0.0);
  run::time_loop(model_procedures(m));
}

TEST(TimeLoop, StopsAndOutputsByTheTable) {
  ormela_test::TempDir dir(true);
  for (int dims : {3, 2}) {
    set_up(dims);
    const std::vector<double> u = {1.0, 0.5, 0.25};
    for (const LoopCase& c : kCases) {
      SCOPED_TRACE(std::string(dims == 3 ? "3-D: " : "2-D: ") + c.name);
      set_state(1.0, u);
      const std::size_t before = read_file("history.txt").size();
      Model m;
      run_case(c, m);
      EXPECT_EQ(m.steps, c.steps);
      EXPECT_EQ(it, c.restart + c.steps);
      // The scheme is given the steps completed before its step, the time the step starts from,
      // and whether it is the run's first step.
      for (std::size_t k = 0; k < m.given.size(); ++k) {
        EXPECT_EQ(m.given[k].count, c.restart + static_cast<int>(k));
        EXPECT_EQ(m.given[k].first, k == 0);
        EXPECT_EQ(m.given[k].time, k == 0 ? c.res_time : m.given[k - 1].time + m.given[k - 1].dt);
      }
      EXPECT_NEAR(t, c.end_time, 1e-12);
      EXPECT_EQ(declaration::kill, 1);
      if (mpiinfo::n != 0) continue;
      EXPECT_EQ(volume_files(), c.files);
      EXPECT_EQ(restart_header_step(), c.checkpoint);
      EXPECT_EQ(m.header_steps, c.header_steps);
      // One step line per step: the step before the limit, the steps completed, the time.
      const auto lines = history_lines(before, "TIME STEP SIZE");
      ASSERT_EQ(static_cast<int>(lines.size()), c.steps);
      if (c.steps > 0) {
        EXPECT_EQ(lines[0], (library::FreeLine() << 0.1 << c.restart << "TIME STEP SIZE" << c.res_time).str());
      }
      EXPECT_EQ(history_lines(before, "no step").size(), c.steps == 0 ? 1u : 0u);
      const auto end = history_lines(before, "the steady run stops");
      if (std::string(c.unconverged).empty()) {
        EXPECT_TRUE(end.empty()) << end.front();
      } else {
        ASSERT_EQ(end.size(), 1u);
        EXPECT_EQ(end[0], c.unconverged);
      }
    }
  }
}

TEST(TimeLoop, OutTimeIsReachedExactly) {
  ormela_test::TempDir dir(true);
  set_up(3);
  set_state(1.0, {0.0, 0.0, 0.0});
  // 0.1 + 0.1 + 0.1 is not 0.3: the cut step lands on out_time all the same.
  const LoopCase c{"", 3, 0.3, 100, kLong, kLong, kLong, 0, 0.0, 3, 0.3, {0, 3}, 3, {}};
  Model m;
  run_case(c, m);
  EXPECT_EQ(t, 0.3);
  EXPECT_EQ(m.steps, 3);
}

// Initial condition 95 in 3-D: the energy after every step over the energy after the first,
// and its decay rate; steps cut to every whole time, where a snapshot and a volume file are
// written.
TEST(TimeLoop, KineticEnergyMonitorAndWholeTimeSnapshots3d) {
  ormela_test::TempDir dir(true);
  set_up(3);
  settings.cases.initcond = 95;
  const std::vector<double> u = {1.0, 0.5, 0.25};
  set_state(1.0, u);
  Model m;
  m.h = 0.3;
  m.decay = 0.9;
  run_case({"", 3, 1.5, 100, kLong, kLong, kLong, 0, 0.0, 0, 0.0, {}, 0, {}}, m);
  ASSERT_EQ(m.steps, 6);
  EXPECT_EQ(t, 1.5);
  if (mpiinfo::n != 0) return;
  const double k0 = 0.5 * totalvolume * (1.0 + 0.25 + 0.0625);
  const double norm = std::pow(2.0 * settings.numeric.pi, 3);
  const double times[] = {0.3, 0.6, 0.9, 1.0, 1.3, 1.5};
  const auto rows = rows_of("ENERGY.dat");
  ASSERT_EQ(rows.size(), 6u);
  double before = 0.0;
  for (int k = 0; k < 6; ++k) {
    ASSERT_EQ(rows[k].size(), 3u);
    const double dt_k = times[k] - before;
    before = times[k];
    const double ratio = std::pow(0.81, k);
    EXPECT_NEAR(rows[k][0], times[k], 1e-12) << "record " << k;
    EXPECT_NEAR(rows[k][1], ratio, 1e-12) << "record " << k;
    EXPECT_NEAR(rows[k][2] * norm * dt_k / (0.19 * k0 * ratio), 1.0, 1e-9) << "record " << k;
  }
  EXPECT_TRUE(std::filesystem::exists("CORD.dat"));
  EXPECT_TRUE(std::filesystem::exists("REST_1.dat"));
  EXPECT_EQ(volume_files(), (std::set<int>{0, 3, 6}));
}

// In 2-D the monitor writes before every step the time and the sum of 0.5 V |u|^2 (no density).
TEST(TimeLoop, KineticEnergyMonitor2d) {
  ormela_test::TempDir dir(true);
  set_up(2);
  settings.cases.initcond = 95;
  set_state(2.0, {1.0, 0.5});
  Model m;
  m.h = 0.3;
  m.decay = 0.9;
  run_case({"", 3, 1.0, 100, kLong, kLong, kLong, 0, 0.0, 0, 0.0, {}, 0, {}}, m);
  ASSERT_EQ(m.steps, 4);
  if (mpiinfo::n != 0) return;
  const auto rows = rows_of("ENERGY.dat");
  ASSERT_EQ(rows.size(), 4u);
  const double times[] = {0.0, 0.3, 0.6, 0.9};
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(rows[k].size(), 2u);
    EXPECT_NEAR(rows[k][0], times[k], 1e-12);
    EXPECT_NEAR(rows[k][1], 0.5 * totalvolume * 1.25 * std::pow(0.81, k), 1e-12);
  }
  EXPECT_FALSE(std::filesystem::exists("REST_1.dat"));
}

// The wall-force monitor of a real run (the run's own time step and scheme): with outsurf 1 a
// line of "FORCE.dat" every iforce steps, carrying the steps completed before the step, and in
// 2-D one more at the stop; a stream along the walls of a channel periodic along it presses on
// the walls with the free-stream pressure only, so lift and drag are zero.
TEST(TimeLoop, WallForceMonitorEveryIforceSteps) {
  ormela_test::TempDir dir(true);
  for (int dims : {3, 2}) {
    SCOPED_TRACE(dims == 3 ? "3-D" : "2-D");
    remove_outputs();
    if (mpiinfo::n == 0) {
      std::filesystem::remove("FORCE.dat");
      ormela_test::write_file("ORMELA.DAT", ormela_test::ormela_text({{5, std::to_string(dims) + " 0 0"},
                                                                      {39, "1 0 1.0"},
                                                                      {48, "10.0 5 3600.0"},
                                                                      {57, "1 2 0"}}));
    }
    ormela_test::MeshSpec spec;
    spec.shape = dims == 3 ? ormela_test::MeshShape::hexahedron : ormela_test::MeshShape::quadrilateral;
    spec.nx = 6, spec.ny = 3, spec.nz = 3;
    spec.periodic = {true, false, dims == 3};
    spec.perturbation = 0.2;
    ormela_test::write_grid(spec);
    ormela_test::run_setup();
    set_state(1.0, {0.5, 0.0, 0.0});
    run::time_loop();
    EXPECT_EQ(it, 5);
    if (mpiinfo::n != 0) continue;
    const auto rows = rows_of("FORCE.dat");
    const std::vector<double> steps = dims == 3 ? std::vector<double>{0, 2, 4} : std::vector<double>{0, 2, 4, 5};
    ASSERT_EQ(rows.size(), steps.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
      ASSERT_EQ(rows[k].size(), 4u);
      EXPECT_EQ(rows[k][0], steps[k]);
      EXPECT_GT(rows[k][1], 0.0);
      EXPECT_LT(std::abs(rows[k][2]), 1e-12) << "lift, line " << k;
      EXPECT_LT(std::abs(rows[k][3]), 1e-12) << "drag, line " << k;
    }
  }
}

// A cell whose density or pressure is not positive (or not a number) ends the run, naming the
// cell of the smallest global number, the step and the time.
TEST(TimeLoop, UnphysicalStateIsFatalNamingTheCellStepAndTime) {
  ormela_test::TempDir dir(true);
  set_up(3);
  set_state(1.0, {1.0, 0.0, 0.0});
  EXPECT_EQ(ormela_test::fatal_message([] { advance::check_physical_state(mpiinfo::n, 7, 0.25); }), "");

  const double gamma = settings.freestream.gamma;
  int owner_of_3 = -1;
  for (int i = 0; i < xmpielrank; ++i) {
    if (ielem[i].global_id == 3) {
      u_c.val(i, 0, 4) = -0.5 / (gamma - 1.0) + 0.5;  // pressure -0.5
      owner_of_3 = mpiinfo::n;
    }
    if (ielem[i].global_id == 7) u_c.val(i, 0, 0) = std::nan("");
  }
  MPI_Allreduce(MPI_IN_PLACE, &owner_of_3, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  const std::string message =
      ormela_test::fatal_message([] { advance::check_physical_state(mpiinfo::n, 7, 0.25); });
  if (mpiinfo::n == owner_of_3) {
    EXPECT_NE(message.find("cell 4 of GRID.cel has density 1 and pressure -0.5 after step 7 at time 0.25"),
              std::string::npos)
        << message;
  } else {
    EXPECT_NE(message, "");
  }
}

// The loop's region must have the start-up team: a region of another size (here a nested one,
// which gets one thread) ends the run before any step.
TEST(TimeLoop, ATeamOfAnotherSizeIsFatal) {
  ormela_test::TempDir dir(true);
  set_up(3);
  const std::size_t team = workspaces.size();
  if (team < 2) workspaces.resize(2);
  omp_set_max_active_levels(1);
  Model m;
  std::string message;
#pragma omp parallel num_threads(2)
#pragma omp master
  message = ormela_test::fatal_message([&] { run::time_loop(model_procedures(m)); });
  workspaces.resize(std::max<std::size_t>(team, 1));
  EXPECT_NE(message.find("the time loop was given 1 threads per process, the start-up " +
                         std::to_string(std::max<std::size_t>(team, 2))),
            std::string::npos)
      << message;
  EXPECT_EQ(m.steps, 0);
}

}  // namespace
