// Writes, for a table of small runs, the stage residual of a non-uniform state and the
// solution after three steps of the run's scheme, in global cell order, to
// "<folder>/<case>.bin" (raw doubles: residual rows of the mean flow, of the turbulence
// variables, then the solution). Two builds are the same for these runs bit for bit when their
// files are: a refactoring of the reconstruction or the fluxes is checked by comparing the
// files of the build before and after (cmp), with 1, 2 and 4 processes and 1 and 4 threads; a
// change of summation order by bench/compare_dumps.py, which gives the differences relative to
// the values. The WENO runs (every variable set and weight family, both dimensions) use a
// periodic box and a state with a jump, so that the non-linear weights matter; two of
// characteristic WENO run on the box of every boundary kind, whose ghost states enter the face
// eigensystems of the boundary cells. The MOOD runs step with the MOOD scheme from a state with a
// jump, so that both cascades recompute cells.
//
//   mpirun -n P bench_residual_dump <folder> [threads]
#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "advance/validation_fixture.hpp"
#include "run/setup.hpp"
#include "solver/residual.hpp"

namespace {

using namespace validation;

struct Case {
  const char* name;
  int dims;
  MeshShape shape;
  Lines lines;
  bool scalar;  // one passive scalar
  bool weno = false;  // a WENO run: a periodic box, so that most cells have all their stencils
  bool bounded = false;  // a WENO run on the box of every boundary kind instead
  const char* mood = nullptr;  // the text of "MOOD.DAT": the steps of the MOOD scheme
};

// MOOD with the second cascade strict, so that cells the first leaves are troubled again; and
// with both cascades strict.
constexpr const char* kMoodSecondStrict = "MOOD\nmode, tolerances of the two cascades\n1\n1e-4 1e-3\n0 0\n";
constexpr const char* kMoodStrict = "MOOD\nmode, tolerances of the two cascades\n0\n0 0\n0 0\n";

// A smooth state, with a jump across x + 0.3 y = 0.5 for the limited and first-order runs
// (conserved, dims 2 or 3).
void state(int dims, bool jump, const ormela_test::MeshCell& cell, double* u) {
  const auto x = vertex_centre(cell);
  const double w = std::sin(3.0 * x[0] + 1.0) * std::cos(2.0 * x[1]) * (dims == 3 ? std::cos(x[2]) : 1.0);
  const bool behind = jump && x[0] + 0.3 * x[1] < 0.5;
  const double rho = (behind ? 2.0 : 1.0) * (1.0 + 0.1 * w);
  const double p = (behind ? 3.0 : 1.0) * (1.0 + 0.05 * w);
  conserved(dims, rho, {0.3 + 0.1 * w, 0.2 * w, dims == 3 ? 0.1 * w : 0.0}, p, u);
}

std::vector<Case> cases() {
  auto euler = [](int dims, const char* recon) {
    return Lines{{5, std::to_string(dims) + " 0 0"}, {8, "2 101"}, {18, "1.0 0.3 0.0 0.0 0.714285714285714"},
                 {30, recon}, {36, "3 0.5 0.001 20 1.0e-6"}, {48, "1.0e9 3 3600.0"}};
  };
  auto ns = [](int dims, const char* recon, int greengo) {
    return Lines{{5, std::to_string(dims) + " 0 0"},
                 {8, "1 101"},
                 {11, "0 1 1"},
                 {18, "1.0 0.3 0.0 0.0 0.714285714285714"},
                 {24, "1.4 0.72 500.0 1.0"},
                 {30, recon},
                 {36, "3 0.5 0.001 20 1.0e-6"},
                 {39, "1 0 1.0"},
                 {42, std::to_string(greengo) + " 0"},
                 {48, "1.0e9 3 3600.0"}};
  };
  // A WENO run (line 33) on a periodic box (iboundary 1).
  auto weno = [](Lines l, const char* line33) {
    l[33] = line33;
    l[39] = "1 0 1.0";
    return l;
  };
  // The same on the box of every boundary kind (non-periodic; characteristic inflow and outflow),
  // the initial case not the shock tube's, so that cells with a face on the boundary are WENO
  // cells too (with the shock tube's only cells with every directional stencil are).
  auto bounded = [](Lines l, const char* line33) {
    l[8] = "2 1";
    l[33] = line33;
    l[39] = "0 1 1.0";
    return l;
  };
  using S = MeshShape;
  return {
      {"euler3_muscl1", 3, S::hexahedron, euler(3, "2 1 2 1 1"), false},
      {"euler3_muscl3_tet", 3, S::tetrahedron, euler(3, "2 1 2 3 1"), false},
      {"euler3_muscl5_legendre", 3, S::mixed, euler(3, "2 1 2 5 2"), false},
      {"euler3_linear3_prism", 3, S::prism, euler(3, "1 1 3 1 1"), false},
      {"euler3_first", 3, S::pyramid, euler(3, "1 1 1 1 1"), false},
      {"euler2_muscl9", 2, S::quadrilateral, euler(2, "2 1 2 9 1"), false},
      {"euler2_muscl1_tri", 2, S::triangle, euler(2, "2 1 2 1 1"), false},
      {"euler2_linear3", 2, S::triangle, euler(2, "1 1 3 1 1"), false},
      {"ns3_muscl_lsq", 3, S::hexahedron, ns(3, "2 1 2 1 1", 0), true},
      {"ns3_linear_gg", 3, S::tetrahedron, ns(3, "1 1 2 1 1", 1), true},
      {"ns3_order3_mixed", 3, S::prism, ns(3, "1 1 3 1 1", 2), true},
      {"ns3_first", 3, S::hexahedron, ns(3, "1 1 1 1 1", 0), true},
      {"ns2_muscl_lsq", 2, S::triangle, ns(2, "2 1 2 1 1", 0), true},
      {"ns2_muscl_gg", 2, S::quadrilateral, ns(2, "2 1 2 2 1", 1), true},
      {"euler3_weno3", 3, S::hexahedron, weno(euler(3, "3 1 3 1 1"), "1 0 0 100.0"), false, true},
      {"euler3_cweno3_tet", 3, S::tetrahedron, weno(euler(3, "3 1 3 1 1"), "1 5 0 100.0"), false, true},
      {"euler3_wenoz4_char", 3, S::hexahedron, weno(euler(3, "3 1 4 1 1"), "2 5 1 100.0"), false, true},
      {"euler3_weno3_char_tet", 3, S::tetrahedron, weno(euler(3, "3 1 3 1 1"), "2 0 0 100.0"), false, true},
      {"euler3_weno3_prim", 3, S::hexahedron, weno(euler(3, "3 1 3 1 1"), "3 0 0 100.0"), false, true},
      {"euler3_weno4_ees2_prism", 3, S::prism, weno(euler(3, "3 1 4 1 1"), "1 2 0 100.0"), false, true},
      {"ns3_weno3_scalar", 3, S::hexahedron, weno(ns(3, "3 1 3 1 1", 0), "1 0 0 100.0"), true, true},
      {"euler2_weno3", 2, S::quadrilateral, weno(euler(2, "3 1 3 1 1"), "1 0 0 100.0"), false, true},
      {"euler2_cweno3_tri", 2, S::triangle, weno(euler(2, "3 1 3 1 1"), "1 5 0 100.0"), false, true},
      {"euler2_weno4_char_tri", 2, S::triangle, weno(euler(2, "3 1 4 1 1"), "2 1 0 100.0"), false, true},
      {"euler2_weno5_quad", 2, S::quadrilateral, weno(euler(2, "3 1 5 1 1"), "1 0 0 100.0"), false, true},
      {"ns2_cweno3_scalar", 2, S::triangle, weno(ns(2, "3 1 3 1 1", 0), "1 5 1 100.0"), true, true},
      {"euler3_weno3_char_bounded", 3, S::hexahedron, bounded(euler(3, "3 1 3 1 1"), "2 0 0 100.0"), false, true, true},
      {"euler2_cweno4_char_bounded", 2, S::triangle, bounded(euler(2, "3 1 4 1 1"), "2 5 1 100.0"), false, true, true},
      {"euler3_muscl_mood", 3, S::hexahedron, euler(3, "2 1 2 1 1"), false, false, false, kMoodSecondStrict},
      {"euler3_weno3_mood", 3, S::hexahedron, weno(euler(3, "3 1 3 1 1"), "1 0 0 100.0"), false, true, false, kMoodSecondStrict},
      {"euler2_weno3_mood_tri", 2, S::triangle, weno(euler(2, "3 1 3 1 1"), "1 0 0 100.0"), false, true, false, kMoodStrict},
      {"euler2_linear_mood", 2, S::quadrilateral, euler(2, "1 1 2 1 1"), false, false, false, kMoodSecondStrict},
  };
}

void append(std::vector<double>& out, const std::vector<double>& v) { out.insert(out.end(), v.begin(), v.end()); }

void run_case(const Case& c, int threads, const std::string& folder) {
  MeshSpec spec;
  spec.shape = c.shape;
  spec.nx = spec.ny = c.dims == 3 ? (c.weno ? 8 : 6) : (c.weno ? 16 : 14);
  spec.nz = c.shape == MeshShape::mixed ? 4 : (c.weno ? 8 : 6);
  spec.perturbation = 0.2;
  // Inflow, outflow, wall, symmetry, far field (the bounded 2-D runs on half of y-max too).
  spec.zone_types = {4, 5, 3, 7, 9, 9};
  if (c.bounded && c.dims == 2) spec.lower_zone_types[ormela_test::y_max] = 9;
  if (c.weno && !c.bounded) spec.periodic = {true, true, true};
  if (mpiinfo::n == 0) {
    std::filesystem::remove("MOOD.DAT");
    if (c.mood) ormela_test::write_file("MOOD.DAT", c.mood);
  }
  set_up(c.lines, spec, threads);
  const int dims = c.dims;
  const std::string& recon = c.lines.at(30);
  const bool jump = c.weno || recon[0] == '2' || recon[4] == '1';
  set_state([dims, jump](const ormela_test::MeshCell& cell, double* u) { state(dims, jump, cell, u); });
  // The scalar varies with the global cell number (not the local one), so that the state is
  // the same whatever the partition.
  if (c.scalar)
    for (int i = 0; i < xmpielrank; ++i)
      u_ct.val(i, 0, 0) = 0.5 * u_c.val(i, 0, 0) * (1.0 + 0.1 * (ielem[i].global_id % 7));
  t = 0.0;
  it = 0;
#pragma omp parallel num_threads(threads)
  advance::stage_residual(mpiinfo::n, advance::Stage{0.0, 0, advance::VortexStep::none});
  std::vector<double> out;
  for (int v = 0; v < settings.cases.nof_variables; ++v) append(out, gather([v](int i) { return rhs.val(i, v); }));
  if (c.scalar && rhst.allocated()) append(out, gather([](int i) { return rhst.val(i, 0); }));
  march(1.0e9, 3);
  // The cells the cascades of the last stage recomputed at second and at first order.
  int recomputed[2] = {0, 0};
  if (c.mood)
    for (int i = 0; i < xmpielrank; ++i) {
      const int order = step.mood_order[static_cast<std::size_t>(i)];
      if (order == 2 || order == 1) ++recomputed[2 - order];
    }
  MPI_Allreduce(MPI_IN_PLACE, recomputed, 2, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  append(out, gather_solution());
  if (c.scalar) append(out, gather([](int i) { return u_ct.val(i, 0, 0); }));
  if (mpiinfo::n == 0) {
    std::ofstream f(folder + "/" + c.name + ".bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(double)));
    std::printf("%-24s %8d cells %8zu values", c.name, imaxe, out.size());
    if (c.mood) std::printf("  last stage: %d cells at second order, %d at first", recomputed[0], recomputed[1]);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_residual_dump <folder> [threads]\n");
    return 2;
  }
  run::start_mpi(argc, argv);
  const std::string folder = std::filesystem::absolute(argv[1]).string();
  const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
  if (mpiinfo::n == 0) std::filesystem::create_directories(folder);
  {
    ormela_test::TempDir dir(true);
    for (const Case& c : cases()) run_case(c, threads, folder);
  }
  MPI_Finalize();
  return 0;
}
