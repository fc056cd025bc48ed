#pragma once
// What the tests of the MOOD scheme share: the set-up of a run in-process from "ORMELA.DAT",
// "MOOD.DAT" and a built mesh, steps of the scheme of the settings, the solution and the flags
// gathered by global cell number, and the meshes of the periodic boxes and shock tubes.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "advance/schemes.hpp"
#include "advance/timestep.hpp"
#include "driver/declaration.hpp"
#include "driver/ormela_text.hpp"
#include "driver/workspace.hpp"
#include "solver/residual.hpp"
#include "support/meshbuilder.hpp"
#include "support/results_table.hpp"
#include "support/setup_chain.hpp"
#include "support/tempdir.hpp"

namespace ormela_test::mood {

using namespace declaration;

inline int dims_of(MeshShape s) { return s == MeshShape::quadrilateral || s == MeshShape::triangle ? 2 : 3; }

// Base schemes by their "ORMELA.DAT" line (spatiladiscret iriemann spatialorder limiter poly).
enum class Base { muscl, linear, weno3, weno4 };
inline std::string spatial_line(Base b) {
  switch (b) {
    case Base::muscl: return "2 1 2 1 1";
    case Base::linear: return "1 1 2 1 1";
    case Base::weno3: return "3 1 3 1 1";
    default: return "3 1 4 1 1";
  }
}

inline bool is_weno(Base b) { return b == Base::weno3 || b == Base::weno4; }

inline std::string mood_text(int mode, double a, double b, double c, double d) {
  std::ostringstream os;
  os.precision(17);
  os << "MOOD\nmode, tolerances of the two cascades\n" << mode << "\n" << a << " " << b << "\n" << c << " " << d << "\n";
  return os.str();
}
inline const std::string kRelaxed = mood_text(1, 1e-4, 1e-3, 1e-4, 1e-3);

// A periodic box of n blocks per direction.
inline MeshSpec periodic_box(MeshShape shape, int n, std::array<double, 3> origin = {0, 0, 0}, std::array<double, 3> length = {1, 1, 1}) {
  MeshSpec m;
  m.shape = shape;
  m.nx = m.ny = m.nz = n;
  m.origin = origin;
  m.length = length;
  m.zone_types.fill(9);
  m.periodic = {true, true, dims_of(shape) == 3};
  return m;
}

// Blocks per direction of the small periodic boxes: 8 in 2-D, 4 in 3-D, 8 in 3-D with WENO (the
// smallest box whose every cell has all its WENO stencils).
inline int box_side(MeshShape s, Base b) { return dims_of(s) == 2 || is_weno(b) ? 8 : 4; }

inline int cell_count(const MeshSpec& mesh) { return static_cast<int>(ormela_test::build_mesh(mesh).cells.size()); }

// Contiguous blocks of global cells, one per process.
inline std::vector<int> blocks(const MeshSpec& mesh) {
  const int cells = cell_count(mesh), p = mpiinfo::isize;
  std::vector<int> owner(static_cast<std::size_t>(cells));
  for (int g = 0; g < cells; ++g) owner[static_cast<std::size_t>(g)] = static_cast<int>(static_cast<long long>(g) * p / cells);
  return owner;
}

// Writes "ORMELA.DAT", "MOOD.DAT" (unless empty) and "grid.msh" (process 0) and runs every set-up
// phase, with `threads` threads per process (0: as the environment says).
inline void set_up(const MeshSpec& mesh, std::map<int, std::string> lines, const std::string& mood,
            const std::vector<int>& owner = {}, int threads = 0) {
  lines.emplace(5, std::to_string(dims_of(mesh.shape)) + " 0 0");
  if (mesh.periodic[0] || mesh.periodic[1]) lines.emplace(39, "1 0 1.0");
  if (mpiinfo::n == 0) {
    ormela_test::write_file("ORMELA.DAT", ormela_test::ormela_text(lines));
    std::filesystem::remove("MOOD.DAT");
    if (!mood.empty()) ormela_test::write_file("MOOD.DAT", mood);
    for (const char* f : {"GRID.vrt", "GRID.cel", "GRID.bnd"}) std::filesystem::remove(f);
    ormela_test::write_grid_msh(ormela_test::build_mesh(mesh));
  }
  MPI_Barrier(MPI_COMM_WORLD);
  static const int environment = omp_get_max_threads();
  omp_set_num_threads(threads > 0 ? threads : environment);
  ormela_test::run_setup(owner);
}

// Own cells of every process that WENO serves (full_stencil 1).
inline int weno_cells() {
  int count = 0;
  for (int i = 0; i < xmpielrank; ++i) count += ielem[static_cast<std::size_t>(i)].full_stencil;
  MPI_Allreduce(MPI_IN_PLACE, &count, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  return count;
}

// With a WENO base scheme every cell of the small periodic boxes is a WENO cell, so that the
// WENO face values are the ones the cascades keep or replace.
inline void expect_weno_everywhere(Base b) {
  if (is_weno(b)) {
    EXPECT_EQ(weno_cells(), imaxe) << "every cell by WENO";
  }
}

inline int team() { return static_cast<int>(workspaces.size()); }

// The step of the CFL condition, the same on every process.
inline void time_step() {
#pragma omp parallel num_threads(team())
  advance::calculate_time_step(mpiinfo::n);
  MPI_Allreduce(MPI_IN_PLACE, &dt, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
}

// One step of the scheme of the settings (MOOD when "MOOD.DAT" was given) with the stage
// residual r, at the CFL step unless a step is given.
inline void march(const advance::StageResidual& r = advance::stage_residual, double h = 0.0) {
  if (h > 0.0) dt = h;
  else time_step();
  const advance::Scheme scheme = advance::scheme_of(declaration::TimeScheme::ssp_rk3, settings.mood.mood == 1, settings.cases.dimensiona);
  const advance::Step step{t, dt, it, false};
#pragma omp parallel num_threads(team())
  scheme(mpiinfo::n, step, r);
  t += dt;
  ++it;
}

// Per global cell: the nvar values of level `level` of u_c (or u_ct), on every process.
inline std::vector<double> gathered(int level, bool scalars = false) {
  const int nv = scalars ? settings.cases.passivescalar : settings.cases.nof_variables;
  std::vector<double> all(static_cast<std::size_t>(imaxe) * nv, 0.0);
  for (int i = 0; i < xmpielrank; ++i)
    for (int v = 0; v < nv; ++v)
      all[static_cast<std::size_t>(ielem[i].global_id) * nv + v] = scalars ? u_ct.val(i, level, v) : u_c.val(i, level, v);
  MPI_Allreduce(MPI_IN_PLACE, all.data(), static_cast<int>(all.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return all;
}

// Per global cell: an integer field of the own cells, on every process.
inline std::vector<int> gathered(const std::vector<int>& field) {
  std::vector<int> all(static_cast<std::size_t>(imaxe), 0);
  for (int i = 0; i < xmpielrank; ++i) all[static_cast<std::size_t>(ielem[i].global_id)] = field[static_cast<std::size_t>(i)];
  MPI_Allreduce(MPI_IN_PLACE, all.data(), static_cast<int>(all.size()), MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  return all;
}

// Per global cell: the residual (mean flow) and the volume, on every process.
inline std::vector<double> gathered_residual() {
  const int nv = settings.cases.nof_variables;
  std::vector<double> all(static_cast<std::size_t>(imaxe) * nv, 0.0);
  for (int i = 0; i < xmpielrank; ++i)
    for (int v = 0; v < nv; ++v) all[static_cast<std::size_t>(ielem[i].global_id) * nv + v] = rhs.val(i, v);
  MPI_Allreduce(MPI_IN_PLACE, all.data(), static_cast<int>(all.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return all;
}
inline std::vector<double> gathered_volumes() {
  std::vector<double> all(static_cast<std::size_t>(imaxe), 0.0);
  for (int i = 0; i < xmpielrank; ++i) all[static_cast<std::size_t>(ielem[i].global_id)] = ielem[i].volume;
  MPI_Allreduce(MPI_IN_PLACE, all.data(), static_cast<int>(all.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return all;
}

// The face neighbours (global numbers, periodic ones included) of every global cell.
inline std::vector<std::set<int>> neighbours() {
  std::vector<int> all(static_cast<std::size_t>(imaxe) * kMaxFaces, 0);
  for (int i = 0; i < xmpielrank; ++i)
    for (int f = 0; f < ielem[i].n_faces; ++f)
      all[static_cast<std::size_t>(ielem[i].global_id) * kMaxFaces + f] = ielem[i].neigh_global[f] + 1;
  MPI_Allreduce(MPI_IN_PLACE, all.data(), static_cast<int>(all.size()), MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  std::vector<std::set<int>> n(static_cast<std::size_t>(imaxe));
  for (int g = 0; g < imaxe; ++g)
    for (int f = 0; f < kMaxFaces; ++f)
      if (const int x = all[static_cast<std::size_t>(g) * kMaxFaces + f]; x > 0) n[static_cast<std::size_t>(g)].insert(x - 1);
  return n;
}

// Conserved state of density, velocity and pressure.
inline void set_primitive(int i, int level, double rho, const std::array<double, 3>& u, double p) {
  const int dims = settings.cases.dimensiona == 2 ? 2 : 3;
  double* v = &u_c.val(i, level, 0);
  double k = 0.0;
  v[0] = rho;
  for (int d = 0; d < dims; ++d) v[1 + d] = rho * u[static_cast<std::size_t>(d)], k += u[static_cast<std::size_t>(d)] * u[static_cast<std::size_t>(d)];
  v[dims + 1] = p / (settings.freestream.gamma - 1.0) + 0.5 * rho * k;
}

// A smooth, positive state (and passive scalars), periodic over the unit box.
inline void smooth_state() {
  const double w = 2.0 * std::numbers::pi;
  for (int i = 0; i < xmpielrank; ++i) {
    const ElementRecord& e = ielem[i];
    const double x = e.centre_x, y = e.centre_y, z = e.centre_z;
    set_primitive(i, 0, 1.0 + 0.2 * std::sin(w * x) * std::cos(w * y) + 0.05 * std::sin(w * z),
                  {0.4 + 0.1 * std::cos(w * y), -0.2 + 0.1 * std::sin(w * x), 0.1 * std::sin(w * z)},
                  1.0 + 0.3 * std::cos(w * (x - z)) * std::sin(w * y));
    for (int s = 0; s < settings.cases.passivescalar; ++s)
      u_ct.val(i, 0, s) = u_c.val(i, 0, 0) * (0.5 + 0.1 * s + 0.2 * std::sin(w * x));
  }
}

// Pressure of a conserved state.
inline double pressure(const double* u, int dims) {
  double k = 0.0;
  for (int d = 1; d <= dims; ++d) k += u[d] * u[d];
  return (settings.freestream.gamma - 1.0) * (u[dims + 1] - 0.5 * k / u[0]);
}

// Own cells whose level-0 density or pressure is not positive (NaN included), over all processes.
inline int inadmissible_cells() {
  const int dims = settings.cases.dimensiona == 2 ? 2 : 3;
  int bad = 0;
  for (int i = 0; i < xmpielrank; ++i) {
    const double* u = &u_c.val(i, 0, 0);
    if (!(u[0] > 0.0) || !(pressure(u, dims) > 0.0)) ++bad;
  }
  MPI_Allreduce(MPI_IN_PLACE, &bad, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  return bad;
}

// The order a kept candidate records.
inline int kept_order() { return settings.spatial.iorder + 1; }

// A tube along x over [-5, 5] with `n` cells along and `across` across (square cells), inflow
// on the left, outflow on the right, and symmetry or periodic sides. WENO needs the periodic
// sides and 8 cells across (triangles at order 4 in 2-D): next to a symmetry side, or on fewer
// cells, no cell gets all its stencils.
inline MeshSpec tube(MeshShape shape, int n, int across = 1, bool periodic_sides = false) {
  MeshSpec m;
  m.shape = shape;
  m.nx = n;
  m.ny = m.nz = across;
  m.origin = {-5.0, 0.0, 0.0};
  const double h = 10.0 / n * across;
  m.length = {10.0, h, h};
  m.zone_types = {4, 5, 7, 7, 7, 7};
  m.periodic = {false, periodic_sides, periodic_sides && dims_of(shape) == 3};
  return m;
}

// Marches to `end` (the last step cut to reach it), checking after every stage that every
// cell's density and pressure are positive numbers; returns the stages that were not.
inline int march_to(double end) {
  int bad = 0, calls = 0;
  const advance::StageResidual r = [&](int n, const advance::Stage& stage) {
#pragma omp master
    if (calls++ > 0) bad += inadmissible_cells();
#pragma omp barrier
    advance::stage_residual(n, stage);
  };
  while (t < end * (1.0 - 1e-14)) {
    time_step();
    march(r, std::min(dt, end - t));
    bad += inadmissible_cells();
    calls = 0;
  }
  return bad;
}


struct ShockCase {
  const char* name;
  MeshSpec mesh;
  Base base;
  bool shu_osher;  // else the 2-D blast
};

// Runs a shock case to its end (Shu-Osher t = 1.8, blast t = 0.2) and checks it: no stage leaves
// a density or pressure that is not positive; the Shu-Osher density within [0.75, 5] and, for
// x < -3.2, the post-shock value to 0.1 %.
inline void check_shock_case(const ShockCase& c) {
  SCOPED_TRACE(c.name);
  std::map<int, std::string> lines = {{30, spatial_line(c.base)}, {8, c.shu_osher ? "2 101" : "2 75"}};
  if (c.shu_osher) lines[18] = "3.8571 2.6294 0.0 0.0 10.333";
  set_up(c.mesh, lines, kRelaxed);
  if (is_weno(c.base)) {
    const int weno = weno_cells();
    results_row("Shock cases: cells by WENO", {"case", "WENO cells", "cells"},
                {c.name, std::to_string(weno), std::to_string(imaxe)});
    EXPECT_GT(weno, imaxe / 2) << "most cells by WENO";
  }
  t = 0.0;
  EXPECT_EQ(march_to(c.shu_osher ? 1.8 : 0.2), 0);
  if (!c.shu_osher) return;
  double lo = 1e300, hi = -1e300, upstream = 0.0;
  for (int i = 0; i < xmpielrank; ++i) {
    const double rho = u_c.val(i, 0, 0);
    lo = std::min(lo, rho), hi = std::max(hi, rho);
    if (ielem[i].centre_x < -3.2) upstream = std::max(upstream, std::abs(rho / 3.8571 - 1.0));
  }
  MPI_Allreduce(MPI_IN_PLACE, &lo, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &hi, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &upstream, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  EXPECT_GE(lo, 0.75);
  EXPECT_LE(hi, 5.0);
  EXPECT_LE(upstream, 1e-3);
}

}  // namespace ormela_test::mood
