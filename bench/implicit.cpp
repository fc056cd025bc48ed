// One step of the implicit steady scheme (rungekutta 10, first order with the Rusanov flux, far
// field all round, from a stream with a smooth disturbance) on a box of hexahedra, tetrahedra,
// prisms, quadrilaterals or triangles, with the stored blocks (sixteen Jacobi sweeps) and with
// the matrix-free LU-SGS relaxation (one forward and one backward sweep), the two alternated
// `steps` times after one untimed step of each, the best of each kept: the seconds per step and
// per cell, their parts (the residual evaluation, the Jacobians or the matrix-free diagonal, the sweeps with their
// exchanges of the increments, and of sixteen exchanges alone; the slowest process of each),
// and the bytes per cell of the implicit arrays (increments, blocks or diagonal and face radii).
//
//   bench_implicit [SHAPE [n [steps [threads]]]]   under mpirun (threads per process, default 1):
//       an n x n x n box (hexahedra: n^3 cells; tetrahedra: 6 n^3; prisms 2 n^3) or an n x n
//       square (quadrilaterals n^2, triangles 2 n^2), `steps` alternations (default 3); prints
//       per form "IMPLICIT <shape> <cells> <processes>x<threads> <form> <step> <residual>
//       <jacobians> <sweeps> <exchanges> <per cell> <bytes per cell>", then "LUSGS/STORED <time
//       ratio> <memory ratio>" and "TABLE <seconds>", the making of the sweeps' table of what
//       lies across every face (once at set-up).
//
// Steady runs to convergence through the program's time loop (first order, Rusanov), the
// implicit steady scheme at a CFL number against the explicit steady scheme (local steps, CFL
// 0.9), each from the free stream until every mean-flow residual of the monitor is below the
// limit:
//
//   bench_implicit steady CASE SHAPE RELAX CFL [ALTERNATIONS [THREADS [LIMIT]]]
//       CASE: bump (Mach 0.5 over a 10 % circular-arc bump in a channel, 48 x 16 cells of SHAPE
//       quadrilateral, triangle, hexahedron or prism, far field at both ends; limit 1e-20),
//       step (the Mach-3 forward-facing step, 20 cells per unit length, hexahedra; 1e-14) or
//       aerofoil (Mach 0.5 at 1.25 degrees past a NACA 0012, an O-mesh of 128 x 40
//       quadrilaterals to 15 chords; 1e-16). RELAX: 1 the stored blocks, 3 matrix-free LU-SGS.
//       With ALTERNATIONS 0 (default) one implicit run: "STEADY <case> <shape> <cells>
//       <processes>x<threads> relax <r> cfl <c> implicit <steps> <seconds> <converged 1/0>" (a
//       run that diverges ends the program as the solver does: non-zero exit). Otherwise the
//       explicit and implicit runs alternated that many times, each one's best time kept:
//       "... explicit <steps> <seconds> ratio <implicit/explicit time> difference <largest
//       relative state difference>".
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "advance/schemes.hpp"
#include "advance/timestep.hpp"
#include "advance/validation_fixture.hpp"
#include "driver/memory.hpp"
#include "parallel/communications.hpp"
#include "solver/implicit.hpp"
#include "solver/residual.hpp"

namespace {

using namespace validation;

// An O-mesh of quadrilaterals around a NACA 0012 of unit chord (closed trailing edge at (1, 0)):
// ni cells around (cosine spacing along the chord), nj layers to a circle of the given radius
// about mid-chord, geometrically stretched (first layer 0.002 chords at the trailing edge's
// radial line); slip wall on the aerofoil, far field outside.
BuiltMesh aerofoil(int ni, int nj, double radius) {
  BuiltMesh m;
  m.dims = 2;
  auto thickness = [](double x) {
    return 0.6 * (0.2969 * std::sqrt(x) - 0.1260 * x - 0.3516 * x * x + 0.2843 * x * x * x - 0.1036 * x * x * x * x);
  };
  // Growth ratio q of the layers: (q^nj - 1) / (q - 1) = span / first.
  const double span = radius - 0.5, first = 0.002;
  double lo = 1.0 + 1e-9, hi = 2.0;
  for (int k = 0; k < 200; ++k) {
    const double q = 0.5 * (lo + hi);
    ((std::pow(q, nj) - 1.0) / (q - 1.0) < span / first ? lo : hi) = q;
  }
  const double q = 0.5 * (lo + hi);
  for (int j = 0; j <= nj; ++j) {
    const double f = (std::pow(q, j) - 1.0) / (std::pow(q, nj) - 1.0);
    for (int i = 0; i < ni; ++i) {
      const double th = 2.0 * M_PI * i / ni;
      const double x = 0.5 * (1.0 + std::cos(th));
      const double y = (std::sin(th) >= 0.0 ? 1.0 : -1.0) * thickness(x);
      const double ox = 0.5 + radius * std::cos(th), oy = radius * std::sin(th);
      m.nodes.push_back({x + f * (ox - x), y + f * (oy - y), 0.0});
    }
  }
  auto id = [&](int i, int j) { return j * ni + (i % ni); };
  for (int j = 0; j < nj; ++j)
    for (int i = 0; i < ni; ++i) {
      ormela_test::MeshCell c;
      c.shape = 5;
      c.vertices = {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)};
      if (ormela_test::cell_volume(c, m.nodes) < 0.0) std::reverse(c.vertices.begin(), c.vertices.end());
      m.volume += ormela_test::cell_volume(c, m.nodes);
      m.cells.push_back(c);
    }
  for (int i = 0; i < ni; ++i)
    for (int j : {0, nj}) {
      ormela_test::MeshBoundaryFace b;
      b.nodes = {id(i, j), id(i + 1, j), -1, -1};
      b.bc_code = j == 0 ? 4 : 6;
      m.boundary.push_back(b);
    }
  return m;
}

// One steady run of `built` from the uniform stream of `lines` (its free stream), implicit at
// the CFL number or explicit: the steps, the seconds, whether it converged (stopped before the
// step limit), and the state gathered.
struct Steady {
  int steps = 0;
  double seconds = 0;
  bool converged = false;
  std::vector<double> state;
};
Steady steady(const BuiltMesh& built, Lines lines, bool implicit, int relax, double cfl, const std::string& limit,
              int threads) {
  char c[64];
  std::snprintf(c, sizeof c, "%.6g", cfl);
  lines[5] = std::to_string(built.dims) + " 0 " + std::to_string(implicit && relax == 3 ? 91 : 0);
  lines[36] = implicit ? std::string("10 ") + c + " 0.001 20 " + limit : "5 0.9 0.001 20 " + limit;
  const int ntmax = implicit ? 40000 : 2000000;
  lines[48] = "1.0e9 " + std::to_string(ntmax) + " 360000.0";
  if (mpiinfo::n == 0) std::filesystem::remove("residual.dat");
  set_up(lines, built, threads);
  // 3-D: with a transverse speed of 1 % of the stream at the start, which the symmetry planes
  // take out (from a stream without it the transverse momentum residual is rounding alone, and
  // relative to its largest value it does not fall).
  const auto& f = settings.freestream;
  double u0[5];
  conserved(built.dims, f.rres, {f.uvel, f.vvel, f.wvel + (built.dims == 3 ? 0.01 * f.uvel : 0.0)}, f.pres, u0);
  set_state([&](const ormela_test::MeshCell&, double* x) { std::copy(u0, u0 + 5, x); });
  Steady r;
  MPI_Barrier(MPI_COMM_WORLD);
  const double start = MPI_Wtime();
  r.steps = march();
  MPI_Barrier(MPI_COMM_WORLD);
  r.seconds = MPI_Wtime() - start;
  r.converged = r.steps < ntmax;
  r.state = gather_solution();
  return r;
}

int steady_main(int argc, char** argv) {
  if (argc < 6) {
    if (mpiinfo::n == 0) std::fprintf(stderr, "usage: bench_implicit steady CASE SHAPE RELAX CFL [ALTERNATIONS [THREADS [LIMIT]]]\n");
    return 2;
  }
  const std::string which = argv[2], shape_name = argv[3];
  const int relax = std::atoi(argv[4]);
  const double cfl = std::atof(argv[5]);
  const int alternations = argc > 6 ? std::atoi(argv[6]) : 0;
  const int threads = argc > 7 ? std::atoi(argv[7]) : 1;
  const std::map<std::string, MeshShape> shapes = {{"quadrilateral", MeshShape::quadrilateral},
                                                   {"triangle", MeshShape::triangle},
                                                   {"hexahedron", MeshShape::hexahedron},
                                                   {"prism", MeshShape::prism}};
  BuiltMesh built;
  Lines lines;
  std::string limit;
  if (which == "bump") {
    built = bump_channel(shapes.at(shape_name), 48, 16);
    lines = {{18, "1.0 0.5916079783099616 0.0 0.0 1.0"}, {30, "1 2 1 1 1"}, {39, "0 1 1.0"}};
    limit = "1.0e-20";
  } else if (which == "step") {
    built = forward_step(20);
    lines = {{8, "2 1"}, {18, "1.4 3.0 0.0 0.0 1.0"}, {30, "1 2 1 1 1"}};
    limit = "1.0e-14";
  } else if (which == "aerofoil") {
    built = aerofoil(128, 40, 15.0);
    lines = {{18, "1.0 0.5916079783099616 0.0 0.0 1.0"}, {21, "1.25 1.0 1.0 0.0"}, {30, "1 2 1 1 1"}, {39, "0 1 1.0"}};
    limit = "1.0e-16";
  } else {
    if (mpiinfo::n == 0) std::fprintf(stderr, "bench_implicit steady: unknown case %s\n", which.c_str());
    return 2;
  }
  if (argc > 8) limit = argv[8];
  const std::string folder = "bench_implicit_steady_" + which + "_" + shape_name + "_" + std::to_string(mpiinfo::isize);
  if (mpiinfo::n == 0) std::filesystem::create_directories(folder);
  MPI_Barrier(MPI_COMM_WORLD);
  std::filesystem::current_path(folder);
  Steady best[2];  // explicit, implicit: the best time of each
  best[0].seconds = best[1].seconds = 1e300;
  double difference = 0.0;
  for (int a = 0; a < std::max(alternations, 1); ++a)
    for (int implicit : {0, 1}) {
      if (implicit == 0 && alternations == 0) continue;
      Steady r = steady(built, lines, implicit == 1, relax, cfl, limit, threads);
      if (r.seconds < best[implicit].seconds) best[implicit] = std::move(r);
    }
  if (alternations > 0) difference = relative_difference(best[0].state, best[1].state);
  if (mpiinfo::n == 0) {
    std::printf("STEADY %s %s %d %dx%d relax %d cfl %g implicit %d %.3f %d", which.c_str(), shape_name.c_str(), imaxe,
                mpiinfo::isize, threads, relax, cfl, best[1].steps, best[1].seconds, best[1].converged ? 1 : 0);
    if (alternations > 0)
      std::printf(" explicit %d %.3f %d ratio %.3f difference %.2e", best[0].steps, best[0].seconds,
                  best[0].converged ? 1 : 0, best[1].seconds / best[0].seconds, difference);
    std::printf("\n");
  }
  std::filesystem::current_path("..");
  return 0;
}

int dims = 3;  // of the per-step runs

void stream(const ormela_test::MeshCell& cell, double* u) {
  const auto x = vertex_centre(cell);
  const double w = 0.05 * std::sin(2.0 * M_PI * x[0]) * std::cos(2.0 * M_PI * x[1]);
  conserved(dims, 1.0 + w, {0.5, 0.1 * w, 0.0}, 0.7142857142857143 * (1.0 + 1.4 * w), u);
}

}  // namespace

int main(int argc, char** argv) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &mpiinfo::n);
  MPI_Comm_size(MPI_COMM_WORLD, &mpiinfo::isize);
  if (argc > 1 && std::string(argv[1]) == "steady") {
    const int status = steady_main(argc, argv);
    MPI_Finalize();
    return status;
  }
  const std::string shape = argc > 1 ? argv[1] : "hexahedron";
  const int n = argc > 2 ? std::atoi(argv[2]) : 46;
  const int steps = argc > 3 ? std::atoi(argv[3]) : 3;
  const int threads = argc > 4 ? std::atoi(argv[4]) : 1;
  const std::string folder = "bench_implicit_" + shape + "_" + std::to_string(n) + "_" + std::to_string(mpiinfo::isize);
  if (mpiinfo::n == 0) std::filesystem::create_directories(folder);
  MPI_Barrier(MPI_COMM_WORLD);
  std::filesystem::current_path(folder);
  const std::map<std::string, MeshShape> shapes = {
      {"hexahedron", MeshShape::hexahedron},       {"tetrahedron", MeshShape::tetrahedron},
      {"prism", MeshShape::prism},                 {"quadrilateral", MeshShape::quadrilateral},
      {"triangle", MeshShape::triangle}};
  MeshSpec spec;
  spec.shape = shapes.count(shape) ? shapes.at(shape) : MeshShape::hexahedron;
  const bool three_d = spec.shape != MeshShape::quadrilateral && spec.shape != MeshShape::triangle;
  dims = three_d ? 3 : 2;
  spec.nx = spec.ny = spec.nz = n;
  spec.zone_types = {9, 9, 9, 9, 9, 9};
  const Lines lines = {{5, std::to_string(dims) + " 0 0"}, {18, "1.0 0.5 0.0 0.0 0.7142857142857143"},
                       {30, "1 2 1 1 1"},      {36, "10 10.0 0.001 20 1.0e-12"},
                       {48, "1.0e9 100000 3600.0"}};
  set_up(lines, spec, threads);
  set_state(stream);
  const int rank = mpiinfo::n;
  const advance::StepProcedures p = advance::run_procedures();
  // Per form (0 stored, 1 LU-SGS), the best of: [0] step, [1] residual, [2] Jacobians or
  // diagonal, [3] relaxation (its own Jacobians included), [4] sixteen exchanges of the increments.
  double best[2][5];
  for (auto& b : best) std::fill(b, b + 5, 1e300);
  double bytes[2] = {0, 0};
  for (int s = 0; s <= steps; ++s)
    for (int form : {0, 1}) {
      settings.implicit.relax = form == 0 ? 1 : 3;
      memory::impallocate();
      double cell_bytes = 0;
      for (std::size_t k : {impdu.size(), impdiag.size(), impoff.size(), impdiag_mf.size(), impoff_mf.size()})
        cell_bytes += 8.0 * static_cast<double>(k);
      MPI_Allreduce(MPI_IN_PLACE, &cell_bytes, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
      bytes[form] = cell_bytes / imaxe;
      set_state(stream);
      double t[6];
      MPI_Barrier(MPI_COMM_WORLD);
      t[0] = MPI_Wtime();
#pragma omp parallel num_threads(threads)
      {
        p.time_step(rank);
        p.scheme(rank, advance::Step{0.0, dt, s, s == 0});
      }
      MPI_Barrier(MPI_COMM_WORLD);
      t[1] = MPI_Wtime();
#pragma omp parallel num_threads(threads)
      advance::stage_residual(rank, advance::Stage{});
      t[2] = MPI_Wtime();
#pragma omp parallel num_threads(threads)
      {
        if (form == 0 && three_d) implicit_fluxes::calculate_jacobian(rank, {});
        else if (form == 0) implicit_fluxes::calculate_jacobian_2d(rank, {});
        else if (three_d) implicit_fluxes::calculate_jacobian_3d_mf(rank, {});
        else implicit_fluxes::calculate_jacobian_2d_mf(rank, {});
      }
      t[3] = MPI_Wtime();
#pragma omp parallel num_threads(threads)
      {
        if (form == 0 && three_d) implicit_time::relaxation(rank, {});
        else if (form == 0) implicit_time::relaxation2d(rank, {});
        else implicit_time::relaxation_lumfree(rank, {});
      }
      t[4] = MPI_Wtime();
#pragma omp parallel num_threads(threads)
      for (int k = 0; k < 16; ++k) communications::exhboundhigher2(rank);
      MPI_Barrier(MPI_COMM_WORLD);
      t[5] = MPI_Wtime();
      double d[5] = {t[1] - t[0], t[2] - t[1], t[3] - t[2], t[4] - t[3], t[5] - t[4]};
      MPI_Allreduce(MPI_IN_PLACE, d, 5, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
      if (s == 0) continue;
      for (int k = 0; k < 5; ++k) best[form][k] = std::min(best[form][k], d[k]);
    }
  for (int form : {0, 1}) {
    const double* b = best[form];
    const double sweeps = std::max(0.0, b[3] - b[2]);
    if (rank == 0)
      std::printf("IMPLICIT %s %d %dx%d %s %.4e %.4e %.4e %.4e %.4e %.4e %.1f\n", shape.c_str(), imaxe,
                  mpiinfo::isize, threads, form == 0 ? "stored" : "lusgs", b[0], b[1], b[2], sweeps, b[4], b[0] / imaxe,
                  bytes[form]);
  }
  if (rank == 0) std::printf("LUSGS/STORED %.3f %.4f\n", best[1][0] / best[0][0], bytes[1] / bytes[0]);
  // The sweeps' table of what lies across every face, made once at set-up (best of three).
  double table = 1e300;
  for (int k = 0; k < 3; ++k) {
    const double t0 = MPI_Wtime();
    implicit_time::prepare_sweeps();
    table = std::min(table, MPI_Wtime() - t0);
  }
  MPI_Allreduce(MPI_IN_PLACE, &table, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  if (rank == 0) std::printf("TABLE %.4e\n", table);
  std::filesystem::current_path("..");
  MPI_Finalize();
  return 0;
}
