// Interface-trajectory monitor of the two-species test cases.
#include "physics/trajectory.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/monitor_format.hpp"
#include "physics/gas.hpp"

namespace flow_operations {

namespace {

// Rank that no process has: the neutral value of the writer election.
constexpr int kNoRank = 100000000;

void append_line(const char* file, const std::vector<double>& values) {
  library::append_monitor_line(file, library::monitor_line(values));
}

// Primitive state (rho, u, v, p, alpha1 rho1, alpha2 rho2, alpha1) of local cell i (2-D).
std::array<double, 7> primitive2d(int i) {
  std::array<double, 7> v{};
  for (int k = 0; k < 7; ++k) v[k] = declaration::u_c.val(i, 0, k);
  flow_operations::cons2prim2d(v.data());
  return v;
}

// Elects the lowest rank among the candidates and lets it append (t, g, its cell's primitive
// state) to the file. Collective.
void elect_and_write(const char* file, bool candidate, int cell, double t, double g) {
  int mine = candidate ? mpiinfo::n : kNoRank;
  int writer = kNoRank;
  MPI_Allreduce(&mine, &writer, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (writer != mpiinfo::n) return;
  const auto p = primitive2d(cell);
  std::vector<double> line = {t, g};
  line.insert(line.end(), p.begin(), p.end());
  append_line(file, line);
}

// 2-D case 405: the downstream-most cell holding species 1 (pos1), and the downstream-most and
// upstream-most such cells in the band 0.045 < y <= 0.055 (pos2, pos3).
void positions(double t) {
  const auto& num = declaration::settings.numeric;
  double x1 = -num.tolbig, x2 = -num.tolbig, x3 = num.tolbig;
  int c1 = -1, c2 = -1, c3 = -1;
  for (int i = 0; i < declaration::xmpielrank; ++i) {
    if (!(declaration::u_c.val(i, 0, 6) > 0.1)) continue;
    const auto& e = declaration::ielem[i];
    if (e.centre_x >= x1) {
      x1 = e.centre_x;
      c1 = i;
    }
    if (e.centre_y > 0.045 && e.centre_y <= 0.055) {
      if (e.centre_x >= x2) {
        x2 = e.centre_x;
        c2 = i;
      }
      if (e.centre_x <= x3) {
        x3 = e.centre_x;
        c3 = i;
      }
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
  double mine[2] = {x1, x2}, glob[2] = {0, 0};
  MPI_Allreduce(mine, glob, 2, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  const double tol = num.tolsmall / 1000.0;
  elect_and_write("pos1.dat", c1 >= 0 && std::abs(glob[0] - x1) <= tol, c1, t, glob[0]);
  elect_and_write("pos2.dat", c2 >= 0 && std::abs(glob[1] - x2) <= tol, c2, t, glob[1]);
  double g3 = 0;
  MPI_Allreduce(&x3, &g3, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
  elect_and_write("pos3.dat", c3 >= 0 && std::abs(g3 - x3) <= tol, c3, t, g3);
  MPI_Barrier(MPI_COMM_WORLD);
}

// Volume of the cells holding species 1 and the volume of species 1 (alpha V summed); in 2-D
// also the peak |pressure| over all cells.
void volumes(double t, bool three_d) {
  const int alpha_entry = three_d ? 7 : 6;
  double sums[2] = {0, 0};
  double pmax = 0;
  for (int i = 0; i < declaration::xmpielrank; ++i) {
    if (!three_d) pmax = std::max(pmax, std::abs(primitive2d(i)[3]));
    const double alpha = declaration::u_c.val(i, 0, alpha_entry);
    if (alpha > 0) {
      const double v = declaration::ielem[i].volume;
      sums[0] += v;
      sums[1] += alpha * v;
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
  double glob[2] = {0, 0};
  MPI_Allreduce(sums, glob, 2, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  double gmax = 0;
  if (!three_d) MPI_Allreduce(&pmax, &gmax, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  if (mpiinfo::n == 0) {
    std::vector<double> line = {t, glob[0], glob[1]};
    if (!three_d) line.push_back(gmax);
    append_line("volume.dat", line);
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace

void trajectories() { trajectories(declaration::t); }

void trajectories(double t) {
  const auto& c = declaration::settings.cases;
  if (!declaration::two_species(declaration::settings)) return;
  const bool three_d = c.dimensiona == 3;
  // Without the species entries in the solution there is nothing to follow.
  if (declaration::u_c.variables() < (three_d ? 8 : 7)) return;
  if (!three_d && c.initcond == 405)
    positions(t);
  else if (three_d && (c.initcond == 408 || c.initcond == 422))
    volumes(t, true);
  else if (!three_d && (c.initcond == 411 || c.initcond == 444))
    volumes(t, false);
}

}  // namespace flow_operations
