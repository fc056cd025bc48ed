// Cost of the MOOD correction on a 3-D Euler run with WENO of order 3 as base scheme.
//   1. A density wave carried through a periodic box of side^3 hexahedra (46^3, about 10^5 cells, by
//      default): nothing is troubled, so a MOOD step differs from the plain SSP-RK3 step only by
//      the detection, the flag and face-value exchanges and the empty recomputations. The two
//      steps alternate `rounds` times from the same state; each one's best time is kept and the
//      ratio printed.
//   2. The Shu-Osher problem in a tube of n x 8 x 8 hexahedra with periodic sides, so that WENO
//      serves the cells away from the ends (n = 200 by default): seconds per
//      step of both schemes (best of the rounds, from the same state at t = 0.2) and the cells
//      the last stage of a MOOD step recomputed in the first cascade only and in the second.
// Usage (under mpirun; one benchmark at a time: flock /work/notes/bench.lock):
//   bench_mood [side [rounds [n]]]
#include <mpi.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>

#include "advance/mood_fixture.hpp"
#include "parallel/communications.hpp"
#include "reconstruction/facepoints/mood.hpp"

namespace {

using namespace ormela_test::mood;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

// Seconds of one step (slowest process) of the MOOD or the plain scheme from the saved state.
double timed_step(bool mood, const declaration::SolutionArray& start, double h) {
  declaration::u_c = start;
  declaration::settings.mood.mood = mood ? 1 : 0;
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  march(advance::stage_residual, h);
  double s = MPI_Wtime() - t0;
  MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  declaration::settings.mood.mood = 1;
  return s;
}

// A density wave carried by a uniform stream at uniform pressure over the unit box: smooth,
// and no stage makes a new extremum beyond the relaxed bounds, so nothing is troubled.
void entropy_wave() {
  const double w = 2.0 * std::numbers::pi;
  for (int i = 0; i < declaration::xmpielrank; ++i) {
    const declaration::ElementRecord& e = declaration::ielem[i];
    const double rho = 1.0 + 0.2 * std::sin(w * e.centre_x) * std::sin(w * e.centre_y) * std::sin(w * e.centre_z);
    set_primitive(i, 0, rho, {0.5, 0.3, 0.2}, 1.0);
  }
}

// Best seconds per step of both schemes, alternating.
std::pair<double, double> compare(int rounds, double h) {
  const declaration::SolutionArray start = declaration::u_c;
  const double time = declaration::t;
  double best_plain = 1e300, best_mood = 1e300;
  for (int r = 0; r < rounds; ++r) {
    declaration::t = time;
    best_plain = std::min(best_plain, timed_step(false, start, h));
    declaration::t = time;
    best_mood = std::min(best_mood, timed_step(true, start, h));
  }
  return {best_plain, best_mood};
}

// Seconds (slowest process, best of `rounds`) of the parts of one cascade on the current state,
// whose stage input and candidate are level 0: detection (clearing the marks, the test, the
// marking), the two exchanges (flags, face values), the recomputation (the stage residual's chain
// for the marked cells: MUSCL pass, face-value exchange and fluxes).
void split(int rounds) {
  const int nv = declaration::settings.cases.nof_variables;
  for (int i = 0; i < declaration::xmpielrank; ++i)
    for (int v = 0; v < nv; ++v) declaration::u_c.val(i, 2, v) = declaration::u_c.val(i, 3, v) = declaration::u_c.val(i, 0, v);
  advance::ResidualContext& c = advance::residual_context();
  auto timed = [rounds](const std::function<void()>& f) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
      MPI_Barrier(MPI_COMM_WORLD);
      const double t0 = MPI_Wtime();
#pragma omp parallel num_threads(team())
      f();
      double s = MPI_Wtime() - t0;
      MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
      best = std::min(best, s);
    }
    return best;
  };
  const double detect = timed([&] {
    const int ncells = declaration::xmpielrank;
#pragma omp for schedule(static)
    for (int i = 0; i < ncells; ++i) declaration::step.troubled[static_cast<std::size_t>(i)] = declaration::step.recompute[static_cast<std::size_t>(i)] = 0;
    moodr::pad_nad(mpiinfo::n, c.recon, 1);
    moodr::fix_list(mpiinfo::n);
  });
  const double flags = timed([] { communications::exhboundhigher_mood(); });
  const double values = timed([] { communications::exhboundhigher(); });
  const double recompute = timed([] { advance::recompute_marked(mpiinfo::n, advance::Stage{}, 1); });
  const double plain = timed([] { advance::stage_residual(mpiinfo::n, advance::Stage{}); });
  if (mpiinfo::n == 0)
    std::printf("  one cascade with nothing troubled: detection %.4f s, flag exchange %.4f s, face-value exchange %.4f s, "
                "recomputation (with its face-value exchange) %.4f s; one stage evaluation %.4f s\n",
                detect, flags, values, recompute, plain);
}

// Cells of order 2 and of order 1 after the latest MOOD step, over the processes.
std::pair<int, int> recomputed() {
  int c[2] = {0, 0};
  for (int i = 0; i < declaration::xmpielrank; ++i) {
    const int o = declaration::step.mood_order[static_cast<std::size_t>(i)];
    if (o == 2) ++c[0];
    if (o == 1) ++c[1];
  }
  MPI_Allreduce(MPI_IN_PLACE, c, 2, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  return {c[0], c[1]};
}

}  // namespace

int main(int argc, char** argv) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &mpiinfo::n);
  MPI_Comm_size(MPI_COMM_WORLD, &mpiinfo::isize);
  const int side = argc > 1 ? std::atoi(argv[1]) : 46;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const int n = argc > 3 ? std::atoi(argv[3]) : 200;
  const bool root = mpiinfo::n == 0;
  {
    ormela_test::TempDir dir(true);
    set_up(periodic_box(MeshShape::hexahedron, side), {{30, spatial_line(Base::weno3)}}, kRelaxed);
    entropy_wave();
    time_step();
    const double h = declaration::dt;
    const auto [plain, mood] = compare(rounds, h);
    const auto [second, first] = recomputed();
    const int box_weno = weno_cells();
    if (root)
      std::printf("smooth box, %d cells (%d by WENO 3), %d processes x %d threads: plain %.4f s/step, MOOD %.4f s/step, "
                  "ratio %.3f (cells recomputed: %d, %d)\n",
                  declaration::imaxe, box_weno, mpiinfo::isize, team(), plain, mood, mood / plain, second, first);
    split(rounds);

    set_up(tube(MeshShape::hexahedron, n, 8, true),
           {{30, spatial_line(Base::weno3)}, {8, "2 101"}, {18, "3.8571 2.6294 0.0 0.0 10.333"}}, kRelaxed);
    declaration::t = 0.0;
    const int tube_weno = weno_cells();
    march_to(0.2);
    time_step();
    const double hs = declaration::dt;
    const auto [splain, smood] = compare(rounds, hs);
    const auto [order2, order1] = recomputed();
    if (root)
      std::printf("Shu-Osher tube, %d cells (%d by WENO 3), t = 0.2: plain %.4f s/step, MOOD %.4f s/step, ratio %.3f; last stage: "
                  "%d cells recomputed in the first cascade only, %d in the second\n",
                  declaration::imaxe, tube_weno, splain, smood, smood / splain, order2, order1);
  }
  MPI_Finalize();
  return 0;
}
