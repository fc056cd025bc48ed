#pragma once
// Runs of the solver in-process for the validation tests: a parameter file and a mesh of the
// mesh builder written into the current folder, every set-up phase of the program, a state set
// by the test in every cell (or the program's own initial state), then the program's time loop,
// and the results gathered in global cell order.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "advance/time_loop.hpp"
#include "driver/declaration.hpp"
#include "driver/ormela_text.hpp"
#include "driver/workspace.hpp"
#include "run/setup.hpp"
#include "support/meshbuilder.hpp"
#include "support/results_table.hpp"
#include "support/setup_chain.hpp"
#include "support/tempdir.hpp"

namespace validation {

using namespace declaration;
using ormela_test::BuiltMesh;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;
using Lines = std::map<int, std::string>;

// Release builds run the sizes that measure convergence; the sanitizer (Debug) build runs the
// same paths on the coarsest meshes only, for memory and undefined-behaviour checks.
#ifdef NDEBUG
inline constexpr bool kFull = true;
#else
inline constexpr bool kFull = false;
#endif

// Set (to anything) for the long runs outside the tests: finer meshes of the same cases.
inline bool long_runs() { return std::getenv("ORMELA_LONG_VALIDATION") != nullptr; }

// The results tables the tests print (tests/long/validation.sh gathers them).
using ormela_test::figure;
using ormela_test::joined;
using ormela_test::range_cell;
using ormela_test::results_row;

// Whole numbers from a variable of the environment ("32 64 128"), or the default.
inline std::vector<int> numbers_from(const char* variable, std::vector<int> fallback) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return fallback;
  std::istringstream in(text);
  std::vector<int> v;
  for (int k; in >> k;) v.push_back(k);
  return v.empty() ? fallback : v;
}

// The mesh of the current run, as built (global cell order).
inline BuiltMesh& mesh() {
  static BuiltMesh m;
  return m;
}

// Writes "ORMELA.DAT" (the test file with `lines` replaced) and the GRID files of `built`
// (process 0), then runs every set-up phase with `threads` threads per process and `owner` in
// place of the partitioner when not empty. With `resume` a checkpoint "RESTART.dat" left in
// the folder by an earlier run of the same case is kept, and the run continues from it.
inline void set_up(const Lines& lines, const BuiltMesh& built, int threads, const std::vector<int>& owner = {},
                   bool resume = false) {
  mesh() = built;
  if (mpiinfo::n == 0) {
    // A fresh run: no restart file of an earlier run (unless resumed); the volume output only
    // at the start and the end.
    for (const char* f : {"GRID.vrt", "GRID.cel", "GRID.bnd", "grid.msh"}) std::filesystem::remove(f);
    if (!resume) std::filesystem::remove("RESTART.dat");
    Lines all = lines;
    all.emplace(51, "2 1.0e9 1.0e9 1.0e9 0");
    ormela_test::write_file("ORMELA.DAT", ormela_test::ormela_text(all));
    ormela_test::write_grid_files(built);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  omp_set_dynamic(0);
  omp_set_num_threads(threads);
  ormela_test::run_setup(owner);
}

inline void set_up(const Lines& lines, const MeshSpec& spec, int threads, const std::vector<int>& owner = {}) {
  set_up(lines, ormela_test::build_mesh(spec), threads, owner);
}

using CellState = std::function<void(const ormela_test::MeshCell&, double*)>;

// Every own cell's state from fn(cell as built, conserved state out), stored by put(cell, state).
inline void fill(const CellState& fn, const std::function<void(int, const double*)>& put) {
  double u[16];
  for (int i = 0; i < xmpielrank; ++i) {
    fn(mesh().cells[ielem[i].global_id], u);
    put(i, u);
  }
}

// Level 0 of every own cell from fn.
inline void set_state(const CellState& fn) {
  fill(fn, [](int i, const double* u) {
    for (int v = 0; v < settings.cases.nof_variables; ++v) u_c.val(i, 0, v) = u[v];
  });
}

// The exact solution of the error monitor, from fn.
inline void set_exact(const CellState& fn) {
  fill(fn, [](int i, const double* u) {
    for (int v = 0; v < settings.cases.nof_variables; ++v) u_e.val(i, 0, v) = u[v];
  });
}

// The program's time loop from the state set (t = 0, no restart) with the run's own step
// procedures, to the out_time or ntmax of "ORMELA.DAT". after_step, when given, runs on the
// master thread of every process after every step's scheme. Returns the number of steps made.
inline int march(const std::function<void()>& after_step = {}) {
  if (!after_step) {
    run::time_loop();  // advance::time_marching or time_marching2
    return it - restart;
  }
  advance::StepProcedures step = advance::run_procedures();
  step.scheme = [scheme = step.scheme, &after_step](int n, const advance::Step& s) {
    scheme(n, s);
#pragma omp barrier
#pragma omp master
    after_step();
#pragma omp barrier
  };
  run::time_loop(step);
  return it - restart;
}

// The steps alone, without the loop's control and outputs (for the time-loop benchmark, which
// times the steps of a large mesh): from t = 0 the CFL step (minimum over the processes, cut
// at t_end), the scheme of the settings' rungekutta with the program's stage residual, the
// time advanced; until t_end or `steps` steps. Every thread of the workspaces' team runs the
// steps. Returns the number of steps made.
inline int march(double t_end, int steps) {
  const advance::StepProcedures procedures = advance::run_procedures();
  const int n = mpiinfo::n;
  t = 0.0;
  it = 0;
  bool stop = false;
#pragma omp parallel num_threads(static_cast<int>(workspaces.size()))
  {
    while (!stop) {
      procedures.time_step(n);
#pragma omp barrier
#pragma omp master
      {
        MPI_Allreduce(MPI_IN_PLACE, &dt, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
        dt = std::min(dt, t_end - t);
      }
#pragma omp barrier
      procedures.scheme(n, advance::Step{t, dt, it, it == 0});
#pragma omp barrier
#pragma omp master
      {
        t += dt;
        ++it;
        stop = t >= t_end || it >= steps;
      }
#pragma omp barrier
    }
  }
  return it;
}

// The last L-infinity and L2 entries of "Errors.dat" (cells, order, scheme, L-inf, L2, ...; for
// initcond 3 the maximum and the minimum) as process 0 wrote them, on every process (collective).
inline std::array<double, 2> errors_dat() {
  std::array<double, 2> e{-1, -1};
  if (mpiinfo::n == 0) {
    std::ifstream in("Errors.dat");
    std::string line, last;
    while (std::getline(in, line))
      if (!line.empty()) last = line;
    std::istringstream f(last);
    double cells = 0, order = 0, scheme = 0;
    f >> cells >> order >> scheme >> e[0] >> e[1];
  }
  MPI_Bcast(e.data(), 2, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  return e;
}

// The last L2 entry of "Errors.dat" (collective).
inline double errors_dat_l2() { return errors_dat()[1]; }

// One value per own cell, gathered on every process in global cell order.
inline std::vector<double> gather(const std::function<double(int)>& value) {
  std::vector<double> all(static_cast<std::size_t>(imaxe), 0.0);
  for (int i = 0; i < xmpielrank; ++i) all[ielem[i].global_id] = value(i);
  MPI_Allreduce(MPI_IN_PLACE, all.data(), imaxe, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return all;
}

// Every variable of level 0 of every cell, global order (cell-major).
inline std::vector<double> gather_solution() {
  const int nv = settings.cases.nof_variables;
  std::vector<double> all;
  for (int v = 0; v < nv; ++v) {
    const std::vector<double> col = gather([v](int i) { return u_c.val(i, 0, v); });
    all.insert(all.end(), col.begin(), col.end());
  }
  return all;
}

// The largest difference between two gathered fields, relative to the largest magnitude.
inline double relative_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0, m = 0;
  for (std::size_t k = 0; k < a.size() && k < b.size(); ++k)
    d = std::max(d, std::abs(a[k] - b[k])), m = std::max(m, std::abs(a[k]));
  return a.size() == b.size() ? d / m : 1.0;
}

// The centre of a built cell (vertex mean).
inline std::array<double, 3> vertex_centre(const ormela_test::MeshCell& cell) {
  std::array<double, 3> c{};
  for (int v : cell.vertices)
    for (int d = 0; d < 3; ++d) c[d] += mesh().nodes[v][d] / static_cast<double>(cell.vertices.size());
  return c;
}

// Conserved state of (rho, velocity, p), dims 2 or 3, gamma 1.4.
inline void conserved(int dims, double rho, const std::array<double, 3>& u, double p, double* out) {
  out[0] = rho;
  double k = 0;
  for (int d = 0; d < dims; ++d) out[1 + d] = rho * u[d], k += u[d] * u[d];
  out[dims + 1] = p / 0.4 + 0.5 * rho * k;
}

// The forward-facing step of a supersonic wind tunnel as users make quasi-2-D cases: the
// channel [0, 3] x [0, 1] with the step x > 0.6, y < 0.2 cut out, cubes of side 1/n, one
// cell thick in z. Inflow at x = 0 (code 1), outflow at x = 3 (code 2), walls at the channel
// and step faces (code 4), symmetry planes in z (code 3).
inline BuiltMesh forward_step(int n) {
  MeshSpec spec;
  spec.shape = MeshShape::hexahedron;
  spec.nx = 3 * n, spec.ny = n, spec.nz = 1;
  spec.length = {3.0, 1.0, 1.0 / n};
  const BuiltMesh box = ormela_test::build_mesh(spec);
  BuiltMesh m;
  m.dims = 3;
  std::vector<int> renumber(box.nodes.size(), -1);
  std::map<std::vector<int>, std::pair<int, std::vector<int>>> faces;  // sorted nodes -> count, nodes
  for (const auto& cell : box.cells) {
    std::array<double, 3> c{};
    for (int v : cell.vertices)
      for (int d = 0; d < 3; ++d) c[d] += box.nodes[v][d] / 8.0;
    if (c[0] > 0.6 && c[1] < 0.2) continue;
    ormela_test::MeshCell kept = cell;
    for (int& v : kept.vertices) {
      if (renumber[v] < 0) renumber[v] = static_cast<int>(m.nodes.size()), m.nodes.push_back(box.nodes[v]);
      v = renumber[v];
    }
    for (const std::vector<int>& f : ormela_test::canonical_faces(kept)) {
      std::vector<int> key = f;
      std::sort(key.begin(), key.end());
      auto& e = faces[key];
      ++e.first;
      e.second = f;
    }
    m.cells.push_back(kept);
  }
  const double tol = 1e-9;
  for (const auto& [key, e] : faces) {
    if (e.first != 1) continue;
    std::array<double, 3> c{};
    for (int v : e.second)
      for (int d = 0; d < 3; ++d) c[d] += m.nodes[v][d] / static_cast<double>(e.second.size());
    ormela_test::MeshBoundaryFace b;
    for (std::size_t k = 0; k < e.second.size(); ++k) b.nodes[k] = e.second[k];
    b.bc_code = std::abs(c[2]) < tol || std::abs(c[2] - 1.0 / n) < tol ? 3
                : std::abs(c[0]) < tol                                  ? 1
                : std::abs(c[0] - 3.0) < tol                            ? 2
                                                                         : 4;
    m.boundary.push_back(b);
  }
  m.volume = (3.0 - 2.4 * 0.2) / n;
  return m;
}

// A channel [-1, 2] x [0, 1] with a 10 % circular-arc bump on its lower wall over [0, 1]: nx x ny
// cells of the shape (extruded two layers deep, 0.1, for 3-D shapes), far field at both ends,
// slip walls below and above, symmetry planes in z.
inline BuiltMesh bump_channel(MeshShape shape, int nx, int ny) {
  MeshSpec m;
  m.shape = shape;
  m.nx = nx, m.ny = ny, m.nz = 2;
  m.origin = {-1.0, 0.0, 0.0};
  m.length = {3.0, 1.0, 0.1};
  m.zone_types = {9, 9, 3, 3, 7, 7};
  BuiltMesh b = ormela_test::build_mesh(m);
  const double h = 0.1, r = (0.25 + h * h) / (2.0 * h);
  for (auto& x : b.nodes) {
    const double yb = x[0] > 0.0 && x[0] < 1.0 ? std::sqrt(r * r - (x[0] - 0.5) * (x[0] - 0.5)) - (r - h) : 0.0;
    x[1] = yb + x[1] * (1.0 - yb);
  }
  return b;
}

// Observed orders between successive errors of meshes refined by 2, or of the given numbers of
// cells a side.
inline std::vector<double> orders(const std::vector<double>& errors, const std::vector<int>& sizes = {}) {
  std::vector<double> o;
  for (std::size_t k = 1; k < errors.size(); ++k) {
    const double ratio = sizes.size() == errors.size() ? static_cast<double>(sizes[k]) / sizes[k - 1] : 2.0;
    o.push_back(std::log(errors[k - 1] / errors[k]) / std::log(ratio));
  }
  return o;
}

}  // namespace validation
