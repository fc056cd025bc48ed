// The time step and the five-stage scheme's statistics on several processes: each process
// leaves its own smallest step (tolbig without cells), whose minimum over the processes is the
// smallest step of all cells; the statistics rows hold the maxima over the processes and are
// written by process 0 alone.
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "advance/scheme_fixture.hpp"
#include "advance/schemes.hpp"
#include "advance/timestep.hpp"
#include "driver/runlog.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace ormela_test;
using declaration::settings;

int rank() { return mpiinfo::n; }
int size() { return mpiinfo::isize; }

// Cells of process r: 3 r + 1, except that the last of several processes owns none. Global
// cell g has the characteristic length 0.2 + 0.013 ((7 g) mod 11) and the Euler state below.
int own_cells(int r) { return size() > 1 && r == size() - 1 ? 0 : 3 * r + 1; }
int first_cell(int r) {
  int g = 0;
  for (int q = 0; q < r; ++q) g += own_cells(q);
  return g;
}
double length(int g) { return 0.2 + 0.013 * ((7 * g) % 11); }
double speed(int g) { return 1.0 + 0.1 * (g % 4); }

TEST(TimeStepMpi, MinimumOverProcessesIsTheSmallestStepOfAllCells) {
  SchemeScope scope;
  const int mine = own_cells(rank()), first = first_cell(rank());
  make_cells(mine, 5, 0, 3);
  settings.cases.itestcase = 3;
  settings.time.cfl = 0.6;
  settings.freestream.gamma = 1.4;
  for (int i = 0; i < mine; ++i) {
    const int g = first + i;
    declaration::ielem[i].char_length = length(g);
    // rho 1, velocity (speed, 0, 0), p 1/1.4: sound speed 1.
    const double u = speed(g), p = 1.0 / 1.4;
    const double q[5] = {1.0, u, 0.0, 0.0, p / 0.4 + 0.5 * u * u};
    for (int v = 0; v < 5; ++v) declaration::u_c.val(i, 0, v) = q[v];
  }
  for (int threads : {1, 4}) {
    on_team(threads, [] { advance::calculate_time_step(0); });
    if (mine == 0) {
      EXPECT_EQ(declaration::dt, 1.0e13);
    }
    double dt = declaration::dt;
    MPI_Allreduce(MPI_IN_PLACE, &dt, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
    double expected = 1.0e13;
    for (int g = 0; g < first_cell(size() - 1) + own_cells(size() - 1); ++g)
      expected = std::min(expected, 0.2 * length(g) / (speed(g) + 1.0));
    EXPECT_NEAR(dt, expected, 1e-16) << "threads " << threads;
  }
}

TEST(StatisticsMpi, OneRowPerStepFromProcessZeroWithTheMaximaOverProcesses) {
  SchemeScope scope;
  TempDir dir(true);
  make_cells(own_cells(rank()), 5, 0, 4);
  settings.cases.statistics = 1;
  declaration::imaxe = first_cell(size() - 1) + own_cells(size() - 1);
  declaration::idegfree = 3, declaration::imaxdegfree = 6, declaration::qp_quad = 4;
  settings.spatial.iorder = 1;
  memory::create_statistics_file();
  const advance::StageResidual model = linear_residual(-1.0);
  // Process p spends (p + 1) ms in the halo phase; the row holds the slowest process's.
  const advance::StageResidual timed = [&](int n, const advance::Stage& s) {
#pragma omp master
    usleep(1000 * (rank() + 1));
    advance::stage_phase_mark(1);
    advance::stage_phase_mark(2);
    advance::stage_phase_mark(3);
    model(n, s);
  };
  declaration::dt = 0.01;
  const int steps = 3;
  on_team(2, [&] {
    for (int k = 0; k < steps; ++k) {
#pragma omp master
      declaration::it = 10 + k;
#pragma omp barrier
      advance::runge_kutta4(0, run_step(), timed);
    }
  });
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() != 0) return;
  std::ifstream in(declaration::statfile);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, " IT T_TIME T_COMM T_HALO T_BOUND T_COMP T_RECON T_FLUX T_UPDATE GFLOPS");
  int rows = 0;
  while (std::getline(in, line)) {
    ASSERT_EQ(line.size(), 106u);
    EXPECT_EQ(std::stoi(line.substr(0, 6)), 10 + rows);
    double f[9];
    for (int k = 0; k < 9; ++k) f[k] = std::stod(line.substr(7 + 11 * k, 11));
    // Up to the last printed digits (half a unit of the fourth digit: at most 5e-4 of a value).
    EXPECT_NEAR(f[0], f[1] + f[4], 5e-4 * (f[0] + f[1] + f[4]));
    EXPECT_NEAR(f[1], f[2] + f[3], 5e-4 * (f[1] + f[2] + f[3]));
    EXPECT_NEAR(f[4], f[5] + f[6] + f[7], 5e-4 * (f[4] + f[5] + f[6] + f[7]));
    EXPECT_GE(f[2], 1e-3 * size());  // the slowest process's halo phase
    EXPECT_GT(f[8], 0.0);
    ++rows;
  }
  EXPECT_EQ(rows, steps);
}

}  // namespace
