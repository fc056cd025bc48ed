// Timing of the point-wise flow-physics kernels: every Riemann solver, the boundary ghost states
// and the rotations into and out of the face frame, in 2-D and 3-D, reported per face point
// (items processed; "per_point" counter, in seconds).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "driver/declaration.hpp"
#include "geometry/kernels.hpp"
#include "physics/boundary.hpp"
#include "physics/gas.hpp"
#include "physics/riemann.hpp"

namespace {

// Each benchmark times repeated passes over one fixed batch of face points and reports the cost
// per point. setup rewrites the global settings, make_faces builds states and normals from the
// point index alone, and the kernels then run inside the benchmark loop. Solvers without a normal
// argument go through face_solver and those that take one through global_solver; ghost states and
// frame rotations have templates of their own. Inputs are built before the loop, so only the
// kernel calls and small per-point overhead are timed, and per_point turns the iteration count
// into a rate.
constexpr int kPoints = 1024;

// Resets the global settings to their defaults first, so that no value from the benchmark run
// before survives. With density 1, pressure 1/1.4 and gamma 1.4 the free-stream sound speed is
// sqrt(1.4 * (1/1.4) / 1) = 1, so the velocities 0.5 and 0.1 are also Mach numbers.
void setup(int dims) {
  auto& s = declaration::settings;
  s = declaration::Settings{};
  s.cases.dims = dims;
  s.cases.governingequations = 2;
  s.cases.itestcase = 3;
  s.cases.nof_variables = dims + 2;
  s.freestream.gamma = 1.4;
  s.freestream.rres = 1.0;
  s.freestream.uvel = 0.5;
  s.freestream.vvel = 0.1;
  s.freestream.pres = 1.0 / 1.4;
  s.boundary.boundtype = 1;
}

// kPoints pairs of varied conserved face states (subsonic to mildly supersonic) and unit normals.
struct Faces {
  // Entry i of l, r and n belongs to the same face point; all three hold kPoints entries.
  std::vector<flow_operations::StateVector> l, r;
  std::vector<std::array<double, 3>> n;
};

// Uses no random numbers, so runs with the same dims time the same inputs.
Faces make_faces(int dims) {
  Faces f;
  f.l.resize(kPoints);
  f.r.resize(kPoints);
  f.n.resize(kPoints);
  for (int i = 0; i < kPoints; ++i) {
    const double a = 0.001 * i;
    for (auto* st : {&f.l[i], &f.r[i]}) {
      // The phase shift gives the right state a jump against the left one: at i = 0 the x velocity
      // is 0.8 on the left and 0.8 cos(0.3), about 0.76, on the right.
      const double b = st == &f.l[i] ? 0.0 : 0.3;
      double q[5] = {1.0 + 0.3 * std::sin(a + b), 0.8 * std::cos(3 * a + b), 0.4 * std::sin(2 * a - b),
                     0.2 * std::cos(a + 2 * b), 1.0 + 0.2 * std::cos(5 * a + b)};
      // In 2-D the pressure follows the two velocities, so it replaces the z velocity: at i = 0
      // the left state {1, 0.8, 0, 0.2, 1.2} becomes {1, 0.8, 0, 1.2}. The zero fill below clears
      // whatever lies beyond these four values.
      if (dims == 2) q[3] = q[4];
      st->fill(0.0);
      for (int k = 0; k < dims + 2; ++k) (*st)[k] = q[k];
      if (dims == 2) flow_operations::prim2cons2d(st->data()); else flow_operations::prim2cons(st->data());
    }
    // Both forms have unit length by construction; point 0 gets (1, 0, 0) in 2-D and (0, 0, 1) in
    // 3-D.
    const double th = 0.37 * i, ph = 0.21 * i;
    if (dims == 2) f.n[i] = {std::cos(th), std::sin(th), 0.0};
    else f.n[i] = {std::cos(th) * std::sin(ph), std::sin(th) * std::sin(ph), std::cos(ph)};
  }
  return f;
}

// Call it after the timing loop, when the iteration count is final. The inverted rate is time over
// points: 1000 iterations in 0.0256 s are 1,024,000 points, or 25 ns each.
void per_point(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kPoints);
  // Seconds per face point, printed with its SI prefix (e.g. "24n" = 24 ns).
  state.counters["per_point"] = benchmark::Counter(double(state.iterations()) * kPoints,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The solver gets no normal, so the rotation into the face frame is not part of this time. The
// scratch object lives outside the loop and is reused by all calls.
template <int D, class Solver>
void face_solver(benchmark::State& state, Solver solve) {
  setup(D);
  const Faces f = make_faces(D);
  riemann::RiemannScratch w;
  const flow_operations::GasModel gas = flow_operations::gas_model(declaration::settings);
  flow_operations::StateVector flux{};
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) {
      solve(f.l[i].data(), f.r[i].data(), flux.data(), gas, w);
      // Makes the compiler treat the flux as used; without it the calls could be optimised away,
      // since nothing else reads the result.
      benchmark::DoNotOptimize(flux);
    }
  }
  per_point(state);
}

// Passes the normal to the solver with the unrotated states, so any work the solver does with the
// direction is included in the time.
template <int D, class Solver>
void global_solver(benchmark::State& state, Solver solve) {
  setup(D);
  const Faces f = make_faces(D);
  flow_operations::StateVector flux{};
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) {
      solve(f.l[i].data(), f.r[i].data(), flux.data(), f.n[i].data());
      benchmark::DoNotOptimize(flux);
    }
  }
  per_point(state);
}

void BM_Rusanov2d(benchmark::State& s) { face_solver<2>(s, riemann::rusanov_riemann_solver2d); }
void BM_Rusanov3d(benchmark::State& s) { face_solver<3>(s, riemann::rusanov_riemann_solver); }
void BM_Hllc2d(benchmark::State& s) { face_solver<2>(s, riemann::hllc_riemann_solver2d); }
void BM_Hllc3d(benchmark::State& s) { face_solver<3>(s, riemann::hllc_riemann_solver); }
// The lambda splits the normal into the separate components the solver takes, to fit the
// four-argument call in global_solver.
void BM_Roe2d(benchmark::State& s) {
  global_solver<2>(s, [gas = flow_operations::gas_model(declaration::settings)](const double* l, const double* r, double* f, const double* n) {
    riemann::roe_riemann_solver2d(l, r, f, gas, n[0], n[1]);
  });
}
void BM_Roe3d(benchmark::State& s) {
  global_solver<3>(s, [gas = flow_operations::gas_model(declaration::settings)](const double* l, const double* r, double* f, const double* n) {
    riemann::roe_riemann_solver(l, r, f, gas, n[0], n[1], n[2]);
  });
}
void BM_RotatedRoeHll2d(benchmark::State& s) {
  global_solver<2>(s, [gas = flow_operations::gas_model(declaration::settings)](const double* l, const double* r, double* f, const double* n) {
    riemann::rroe_riemann_solver2d(l, r, f, gas, n[0], n[1]);
  });
}
void BM_RotatedRoeHll3d(benchmark::State& s) {
  global_solver<3>(s, [gas = flow_operations::gas_model(declaration::settings)](const double* l, const double* r, double* f, const double* n) {
    riemann::rroe_riemann_solver(l, r, f, gas, n[0], n[1], n[2]);
  });
}
void BM_RoeTangents3d(benchmark::State& s) {
  global_solver<3>(s, [gas = flow_operations::gas_model(declaration::settings)](const double* l, const double* r, double* f, const double* n) {
    riemann::troe_riemann_solver(l, r, f, gas, n[0], n[1], n[2]);
  });
}

// Ghost states by the "GRID.bnd" code of the kind (1 inflow, 2 outflow, 3 symmetry, 4 wall,
// 6 far field), with characteristic inflow and outflow.
template <int D>
void ghost(benchmark::State& state) {
  // The code comes from the registered Arg and is converted once, before the loop. Only the left
  // states serve as input here.
  setup(D);
  const declaration::BoundaryKind kind = declaration::boundary_kind(state.range(0));
  const Faces f = make_faces(D);
  flow_operations::GhostScratch w;
  const flow_operations::BoundaryModel bm = flow_operations::boundary_model(declaration::settings);
  flow_operations::StateVector out{};
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) {
      flow_operations::BoundaryPoint at;
      at.nx = f.n[i][0];
      at.ny = f.n[i][1];
      at.nz = f.n[i][2];
      if constexpr (D == 2)
        flow_operations::boundarys2d(kind, at, f.l[i].data(), out.data(), nullptr, nullptr, bm, w);
      else
        flow_operations::boundarys(kind, at, f.l[i].data(), out.data(), nullptr, nullptr, bm, w);
      benchmark::DoNotOptimize(out);
    }
  }
  per_point(state);
}
void BM_Ghost2d(benchmark::State& s) { ghost<2>(s); }
void BM_Ghost3d(benchmark::State& s) { ghost<3>(s); }

// A state turned into the face frame of its point and back, with the stored frames.
template <int D>
void rotation_round_trip(benchmark::State& state) {
  setup(D);
  const Faces f = make_faces(D);
  std::vector<transform::FaceFrame> frames(kPoints);
  // Frames are built ahead of the loop, so the time covers applying them, not constructing them.
  // One item is a forward and a backward rotation together.
  for (int i = 0; i < kPoints; ++i)
    frames[i] = D == 3 ? transform::face_frame(f.n[i]) : transform::face_frame2d(f.n[i][0], f.n[i][1]);
  flow_operations::StateVector rot{}, back{};
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) {
      if constexpr (D == 3) {
        transform::rotatef(frames[i], rot.data(), f.l[i].data(), D + 2);
        transform::rotateb(frames[i], back.data(), rot.data(), D + 2);
      } else {
        transform::rotatef2d(frames[i], rot.data(), f.l[i].data(), D + 2);
        transform::rotateb2d(frames[i], back.data(), rot.data(), D + 2);
      }
      benchmark::DoNotOptimize(back);
    }
  }
  per_point(state);
}
void BM_RotationRoundTrip2d(benchmark::State& s) { rotation_round_trip<2>(s); }
void BM_RotationRoundTrip3d(benchmark::State& s) { rotation_round_trip<3>(s); }

}  // namespace

BENCHMARK(BM_RotationRoundTrip2d);
BENCHMARK(BM_RotationRoundTrip3d);
BENCHMARK(BM_Rusanov2d);
BENCHMARK(BM_Rusanov3d);
BENCHMARK(BM_Hllc2d);
BENCHMARK(BM_Hllc3d);
BENCHMARK(BM_Roe2d);
BENCHMARK(BM_Roe3d);
BENCHMARK(BM_RotatedRoeHll2d);
BENCHMARK(BM_RotatedRoeHll3d);
BENCHMARK(BM_RoeTangents3d);
// Each Arg registers a separate run whose value arrives as state.range(0), so the results are
// listed per code, as in BM_Ghost2d/4.
BENCHMARK(BM_Ghost2d)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(6);
BENCHMARK(BM_Ghost3d)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(6);

BENCHMARK_MAIN();
