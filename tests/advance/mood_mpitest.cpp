// The three-stage scheme with the MOOD correction, run in-process after the program's own set-up
// on small periodic meshes, on 1, 2 and 4 processes: which cells a cascade marks and recomputes
// when candidates are made inadmissible on purpose, what a recomputation leaves in the residual,
// that a step with nothing troubled is the plain step bit for bit, that the scheme conserves
// with cells recomputed in both cascades, and that partitions and thread counts agree.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "advance/mood_fixture.hpp"
#include "advance/schemes.hpp"
#include "advance/stage_update.hpp"
#include "advance/timestep.hpp"
#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "driver/ormela_text.hpp"
#include "driver/workspace.hpp"
#include "parallel/communications.hpp"
#include "reconstruction/facepoints/mood.hpp"
#include "solver/residual.hpp"
#include "support/meshbuilder.hpp"
#include "support/setup_chain.hpp"
#include "support/tempdir.hpp"

using namespace ormela_test::mood;
using namespace declaration;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

namespace {

// How a candidate is made inadmissible on purpose, after the first stage's evaluation.
enum class Fault { negative_density, negative_pressure, not_a_number, beyond_strict, beyond_relaxed, within_relaxed };

struct MechanicsCase {
  const char* name;
  MeshShape shape;
  Base base;
  Fault fault;
  // The second cascade tests with zero tolerances, and every candidate that the first cascade
  // left carries a density shift of 1e-9: every cell not recomputed there is troubled again.
  bool second_strict = false;
};

}  // namespace

// Uniform flow through a periodic box; after the first stage's evaluation chosen cells (a corner
// with periodic neighbours, the first cell of every process's block, whose neighbours lie on
// other processes, and one inside) get a residual that makes their candidate inadmissible, and
// every cell a residual of 1e-3 V in its x-momentum (untested by the detector), which a
// recomputation removes. After the stage exactly the faulty cells and their face neighbours
// are recomputed (their x-momentum is the stage input's, exactly); the others keep their
// candidate bit for bit. With the second cascade strict, exactly the cells the first cascade did
// not recompute are troubled again, and every cell gets its first-order result (the flow is
// uniform: the stage input).
TEST(MoodScheme, ExactlyTheFaultyCellsAndTheirNeighboursAreRecomputed) {
  ormela_test::TempDir dir(true);
  const MechanicsCase cases[] = {
      {"negative density, quadrilaterals, MUSCL", MeshShape::quadrilateral, Base::muscl, Fault::negative_density},
      {"negative pressure, triangles, linear", MeshShape::triangle, Base::linear, Fault::negative_pressure},
      {"not a number, hexahedra, WENO", MeshShape::hexahedron, Base::weno3, Fault::not_a_number},
      {"beyond the bounds (strict), hexahedra, MUSCL", MeshShape::hexahedron, Base::muscl, Fault::beyond_strict},
      {"beyond the relaxed bounds, tetrahedra, MUSCL", MeshShape::tetrahedron, Base::muscl, Fault::beyond_relaxed},
      {"within the relaxed bounds, quadrilaterals, linear", MeshShape::quadrilateral, Base::linear, Fault::within_relaxed},
      {"still troubled, quadrilaterals, MUSCL", MeshShape::quadrilateral, Base::muscl, Fault::negative_density, true},
      {"still troubled, hexahedra, WENO", MeshShape::hexahedron, Base::weno3, Fault::not_a_number, true},
      {"negative pressure, quadrilaterals, WENO", MeshShape::quadrilateral, Base::weno3, Fault::negative_pressure},
      {"beyond the relaxed bounds, triangles, WENO", MeshShape::triangle, Base::weno4, Fault::beyond_relaxed},
      {"still troubled, triangles, WENO", MeshShape::triangle, Base::weno3, Fault::not_a_number, true},
  };
  for (const MechanicsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int dims = dims_of(c.shape);
    const MeshSpec mesh = periodic_box(c.shape, box_side(c.shape, c.base));
    const std::string mood = c.fault == Fault::beyond_strict ? mood_text(0, 0, 0, 0, 0)
                             : c.second_strict             ? mood_text(1, 1e-4, 1e-3, 0, 0)
                                                           : kRelaxed;
    const std::vector<int> owner = blocks(mesh);
    set_up(mesh, {{30, spatial_line(c.base)}}, mood, owner);
    expect_weno_everywhere(c.base);
    const std::array<double, 3> u{0.5, 0.3, 0.2};
    for (int i = 0; i < xmpielrank; ++i) set_primitive(i, 0, 1.0, u, 1.0);
    // The faulty cells; a shift within the relaxed bounds troubles none.
    std::set<int> faulty = {0, imaxe / 2 + 3};
    for (int p = 1; p < mpiinfo::isize; ++p) faulty.insert(static_cast<int>(static_cast<long long>(p) * imaxe / mpiinfo::isize));
    const double shift = c.fault == Fault::within_relaxed ? 5e-5 : c.fault == Fault::beyond_relaxed ? 3e-4 : 1e-6;
    const double kinetic = 0.5 * (0.25 + 0.09 + (dims == 3 ? 0.04 : 0.0));
    std::vector<double> input, residual, after_stage;
    std::vector<int> order, troubled;
    int calls = 0, bad_stages = 0;
    const advance::StageResidual r = [&](int n, const advance::Stage& stage) {
#pragma omp master
      {
        if (calls == 1) {
          after_stage = gathered(0);
          order = gathered(step.mood_order);
          troubled = gathered(step.troubled);
        }
        if (calls > 0) bad_stages += inadmissible_cells();
      }
#pragma omp barrier
      advance::stage_residual(n, stage);
#pragma omp master
      if (calls++ == 0) {
        input = gathered(0);
        for (int i = 0; i < xmpielrank; ++i) {
          const double V = ielem[i].volume, h = dt;
          const double* un = &u_c.val(i, 0, 0);
          double* res = &rhs.val(i, 0);
          res[1] += 1e-3 * V;
          if (c.second_strict) res[0] += 1e-9 * V / h;
          if (!faulty.count(ielem[i].global_id)) continue;
          switch (c.fault) {
            case Fault::negative_density: res[0] = (un[0] + 0.5) * V / h; break;
            case Fault::negative_pressure: res[dims + 1] = (un[dims + 1] - (kinetic - 0.1)) * V / h; break;
            case Fault::not_a_number: res[0] = std::nan(""); break;
            default: res[0] = -shift * un[0] * V / h; break;
          }
        }
        residual = gathered_residual();
      }
#pragma omp barrier
    };
    const double h = 0.5 * 0.1 / (std::sqrt(0.38) + std::sqrt(1.4));
    march(r, h);
    bad_stages += inadmissible_cells();
    EXPECT_EQ(bad_stages, 0);
    ASSERT_EQ(calls, 3);

    // The cells recomputed in the first cascade: the faulty cells and their neighbours.
    if (c.fault == Fault::within_relaxed) faulty.clear();
    const std::vector<std::set<int>> nb = neighbours();
    std::set<int> marked = faulty;
    for (int g : faulty) marked.insert(nb[static_cast<std::size_t>(g)].begin(), nb[static_cast<std::size_t>(g)].end());
    const int nv = settings.cases.nof_variables, kept = kept_order();
    const std::vector<double> volume = gathered_volumes();
    int wrong_mark = 0, wrong_value = 0, wrong_order = 0, wrong_trouble = 0;
    // With the second cascade strict: troubled again, every cell the first did not recompute;
    // recomputed in the second, those and their neighbours.
    std::set<int> second;
    for (int g = 0; g < imaxe; ++g)
      if (!marked.count(g)) {
        second.insert(g);
        second.insert(nb[static_cast<std::size_t>(g)].begin(), nb[static_cast<std::size_t>(g)].end());
      }
    const advance::Rk3Stages rk{h};
    for (int g = 0; g < imaxe; ++g) {
      const std::size_t a = static_cast<std::size_t>(g) * nv;
      // A recomputed cell's candidate is the stage input to rounding: the flow is uniform.
      const auto at_input = [&](int v) { return std::abs(after_stage[a + v] - input[a + v]) <= 1e-13; };
      if (c.second_strict) {
        // Every cell ends at the stage input (the flow is uniform), with order 1 when the second
        // cascade recomputed it, else 2.
        wrong_trouble += troubled[static_cast<std::size_t>(g)] == (marked.count(g) ? 0 : 1) ? 0 : 1;
        for (int v = 0; v < nv; ++v) wrong_value += at_input(v) ? 0 : 1;
        wrong_order += order[static_cast<std::size_t>(g)] == (second.count(g) ? 1 : 2) ? 0 : 1;
        continue;
      }
      wrong_trouble += troubled[static_cast<std::size_t>(g)];
      wrong_mark += at_input(1) == (marked.count(g) > 0) ? 0 : 1;
      wrong_order += order[static_cast<std::size_t>(g)] == (marked.count(g) ? 2 : kept) ? 0 : 1;
      if (marked.count(g)) {
        for (int v = 0; v < nv; ++v) wrong_value += at_input(v) ? 0 : 1;
      } else {
        // The candidate, bit for bit.
        const double q = 1.0 / volume[static_cast<std::size_t>(g)];
        for (int v = 0; v < nv; ++v) wrong_value += after_stage[a + v] == rk.first(input[a + v], residual[a + v] * q) ? 0 : 1;
      }
    }
    EXPECT_EQ(wrong_mark, 0);
    EXPECT_EQ(wrong_value, 0);
    EXPECT_EQ(wrong_order, 0);
    EXPECT_EQ(wrong_trouble, 0);
  }
}

namespace {

struct SmoothCase {
  const char* name;
  MeshShape shape;
  Base base;
  int scalars;
};
const SmoothCase kSmoothCases[] = {{"quadrilaterals, MUSCL, a passive scalar", MeshShape::quadrilateral, Base::muscl, 1},
                                   {"triangles, linear", MeshShape::triangle, Base::linear, 0},
                                   {"hexahedra, WENO", MeshShape::hexahedron, Base::weno3, 1},
                                   {"tetrahedra, MUSCL", MeshShape::tetrahedron, Base::muscl, 0},
                                   {"quadrilaterals, WENO, a passive scalar", MeshShape::quadrilateral, Base::weno3, 1},
                                   {"triangles, WENO", MeshShape::triangle, Base::weno4, 0}};

void set_up_smooth(const SmoothCase& c, const std::string& mood) {
  const MeshSpec box = periodic_box(c.shape, box_side(c.shape, c.base));
  set_up(box, {{30, spatial_line(c.base)}, {11, "0 0 " + std::to_string(c.scalars)}}, mood, blocks(box));
  expect_weno_everywhere(c.base);
  smooth_state();
}

}  // namespace

// With tolerances no smooth candidate exceeds, nothing is marked and a MOOD step is the plain
// three-stage step bit for bit, passive scalars included.
TEST(MoodScheme, AStepWithNothingTroubledIsThePlainStep) {
  ormela_test::TempDir dir(true);
  for (const SmoothCase& c : kSmoothCases) {
    SCOPED_TRACE(c.name);
    set_up_smooth(c, mood_text(1, 10.0, 10.0, 10.0, 10.0));
    time_step();
    const double h = dt;
    const SolutionArray start = u_c, start_t = u_ct;
    march(advance::stage_residual, h);
    const std::vector<double> mood = gathered(0), mood_t = gathered(0, true);
    int orders = 0;
    for (int i = 0; i < xmpielrank; ++i) orders += step.mood_order[static_cast<std::size_t>(i)] == kept_order() ? 0 : 1;
    EXPECT_EQ(orders, 0);
    u_c = start, u_ct = start_t;
    settings.mood.mood = 0;
    march(advance::stage_residual, h);
    settings.mood.mood = 1;
    EXPECT_TRUE(gathered(0) == mood);
    EXPECT_TRUE(gathered(0, true) == mood_t);
  }
}

// The recomputation: marked cells whose face states did not change get exactly the residual of
// the ordinary evaluation (rhs and rhst), unmarked cells keep theirs; with every cell troubled
// the second cascade gives every cell the first-order residual of the stage input, bit for bit.
TEST(MoodScheme, RecomputedResidualsAreTheOrdinaryOnesAndFirstOrderWhenTroubled) {
  ormela_test::TempDir dir(true);
  for (const SmoothCase& c : kSmoothCases) {
    SCOPED_TRACE(c.name);
    set_up_smooth(c, kRelaxed);
#pragma omp parallel num_threads(team())
    advance::stage_residual(mpiinfo::n, advance::Stage{t, it, advance::VortexStep::none});
    ResidualArray full = rhs, full_t = rhst;
    const int nv = settings.cases.nof_variables, nt = settings.cases.passivescalar;
    for (int i = 0; i < xmpielrank; ++i) {
      const bool marked = (ielem[i].global_id % 3) == 0;
      step.recompute[static_cast<std::size_t>(i)] = marked ? 1 : 0;
      step.troubled[static_cast<std::size_t>(i)] = 0;
      for (int v = 0; v < nv; ++v) rhs.val(i, v) = marked ? std::nan("") : 7.0 + v;
      for (int v = 0; v < nt; ++v) rhst.val(i, v) = marked ? std::nan("") : 9.0 + v;
    }
    const advance::Stage stage{t, it, advance::VortexStep::none};
#pragma omp parallel num_threads(team())
    advance::recompute_marked(mpiinfo::n, stage, 1);
    int differ = 0;
    for (int i = 0; i < xmpielrank; ++i) {
      const bool marked = step.recompute[static_cast<std::size_t>(i)] == 1;
      for (int v = 0; v < nv; ++v) differ += rhs.val(i, v) == (marked ? full.val(i, v) : 7.0 + v) ? 0 : 1;
      for (int v = 0; v < nt; ++v) differ += rhst.val(i, v) == (marked ? full_t.val(i, v) : 9.0 + v) ? 0 : 1;
    }
    MPI_Allreduce(MPI_IN_PLACE, &differ, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_EQ(differ, 0) << "first cascade";

    // Every cell troubled: the stage input (level 2) at every face point.
    for (int i = 0; i < xmpielrank; ++i) {
      step.recompute[static_cast<std::size_t>(i)] = step.troubled[static_cast<std::size_t>(i)] = 1;
      for (int v = 0; v < nv; ++v) u_c.val(i, 2, v) = u_c.val(i, 0, v);
    }
#pragma omp parallel num_threads(team())
    {
      communications::exhboundhigher_mood();
      advance::recompute_marked(mpiinfo::n, stage, 2);
    }
    ResidualArray second = rhs, second_t = rhst;
    advance::ResidualContext& rc = advance::residual_context();
    const int iweno = rc.iweno, firstorder = rc.firstorder;
    rc.iweno = 0, rc.firstorder = 1;
#pragma omp parallel num_threads(team())
    advance::stage_residual(mpiinfo::n, advance::Stage{t, it, advance::VortexStep::none});
    rc.iweno = iweno, rc.firstorder = firstorder;
    differ = 0;
    for (int i = 0; i < xmpielrank; ++i) {
      for (int v = 0; v < nv; ++v) differ += rhs.val(i, v) == second.val(i, v) ? 0 : 1;
      for (int v = 0; v < nt; ++v) differ += rhst.val(i, v) == second_t.val(i, v) ? 0 : 1;
    }
    MPI_Allreduce(MPI_IN_PLACE, &differ, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_EQ(differ, 0) << "second cascade";
  }
}

namespace {

struct FlowCase {
  const char* name;
  MeshSpec mesh;
  Base base;
  std::map<int, std::string> lines;  // beside the base scheme's
};

// Periodic boxes with strong discontinuities: the 2-D explosion and the 3-D Shu-Osher data,
// with strict bounds, so that cells are recomputed in both cascades in every step.
std::vector<FlowCase> strong_cases() {
  MeshSpec quads = periodic_box(MeshShape::quadrilateral, 12, {0, 0, 0}, {2, 2, 1});
  MeshSpec tris = periodic_box(MeshShape::triangle, 10, {0, 0, 0}, {2, 2, 1});
  MeshSpec hexes = periodic_box(MeshShape::hexahedron, box_side(MeshShape::hexahedron, Base::weno3), {-5, 0, 0}, {10, 1.0, 1.0});
  hexes.nx = 24;
  return {{"2-D explosion, quadrilaterals, MUSCL", quads, Base::muscl, {{8, "2 25"}, {11, "0 0 1"}}},
          {"2-D explosion, triangles, linear", tris, Base::linear, {{8, "2 25"}}},
          {"3-D Shu-Osher data, hexahedra, WENO", hexes, Base::weno3, {{8, "2 101"}, {11, "0 0 1"}}},
          {"2-D explosion, quadrilaterals, WENO", quads, Base::weno3, {{8, "2 25"}, {11, "0 0 1"}}},
          {"2-D explosion, triangles, WENO", tris, Base::weno4, {{8, "2 25"}}}};
}

// Sets up a flow case with `threads` threads per process and the given cell owners.
void set_up_flow(const FlowCase& c, const std::string& mood, const std::vector<int>& owner = {}, int threads = 0) {
  std::map<int, std::string> lines = c.lines;
  lines[30] = spatial_line(c.base);
  set_up(c.mesh, lines, mood, owner, threads);
  expect_weno_everywhere(c.base);
}

// Volume sums of every conserved variable and passive scalar, and of their magnitudes (of the
// momentum vector for its components).
void volume_sums(std::vector<double>& sum, std::vector<double>& magnitude) {
  const int nv = settings.cases.nof_variables, ns = settings.cases.passivescalar;
  const int dims = settings.cases.dimensiona == 2 ? 2 : 3;
  sum.assign(static_cast<std::size_t>(nv + ns), 0.0);
  magnitude = sum;
  for (int i = 0; i < xmpielrank; ++i) {
    const double V = ielem[i].volume;
    double m = 0.0;
    for (int d = 1; d <= dims; ++d) m += u_c.val(i, 0, d) * u_c.val(i, 0, d);
    for (int v = 0; v < nv + ns; ++v) {
      const double x = v < nv ? u_c.val(i, 0, v) : u_ct.val(i, 0, v - nv);
      sum[static_cast<std::size_t>(v)] += V * x;
      magnitude[static_cast<std::size_t>(v)] += V * (v >= 1 && v <= dims ? std::sqrt(m) : std::abs(x));
    }
  }
  MPI_Allreduce(MPI_IN_PLACE, sum.data(), nv + ns, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, magnitude.data(), nv + ns, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
}

}  // namespace

// Conservation: with cells recomputed in both cascades of every step, the volume sums of the
// conserved variables and passive scalars stay within 1e-12 of the sums of their magnitudes.
TEST(MoodScheme, RecomputationsInBothCascadesConserve) {
  ormela_test::TempDir dir(true);
  for (const FlowCase& c : strong_cases()) {
    SCOPED_TRACE(c.name);
    set_up_flow(c, mood_text(0, 0, 0, 0, 0));
    std::vector<double> before, magnitude, after;
    volume_sums(before, magnitude);
    for (int s = 0; s < 4; ++s) {
      march();
      // Cells recomputed in the second cascade of the last stage (order 1). With strict bounds
      // both cascades apply the same test, so cells troubled in the second were troubled in the
      // first too (else no candidate would have changed).
      int second = 0;
      for (int i = 0; i < xmpielrank; ++i) second += step.mood_order[static_cast<std::size_t>(i)] == 1 ? 1 : 0;
      MPI_Allreduce(MPI_IN_PLACE, &second, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
      EXPECT_GT(second, 0) << "step " << s;
      EXPECT_EQ(inadmissible_cells(), 0) << "step " << s;
    }
    // The gas starts at rest: the momentum's scale is that of the end.
    std::vector<double> end_magnitude;
    volume_sums(after, end_magnitude);
    for (std::size_t v = 0; v < before.size(); ++v)
      EXPECT_LE(std::abs(after[v] - before[v]), 1e-12 * std::max(magnitude[v], end_magnitude[v])) << "variable " << v;
  }
}

// The marked cells, the orders and the solution agree whatever the partition (one process
// owning every cell, or the partitioner's) and the number of threads (1 or 4).
TEST(MoodScheme, PartitionsAndThreadCountsAgree) {
  ormela_test::TempDir dir(true);
  for (const FlowCase& c : strong_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<double>> solutions;
    std::vector<std::vector<int>> orders, troubled;
    for (int run = 0; run < 2; ++run) {
      std::vector<int> owner;
      if (run == 0) owner.assign(static_cast<std::size_t>(cell_count(c.mesh)), 0);
      set_up_flow(c, mood_text(1, 1e-4, 1e-3, 1e-4, 1e-3), owner, run == 0 ? 1 : 4);
      for (int s = 0; s < 3; ++s) march();
      solutions.push_back(gathered(0));
      orders.push_back(gathered(step.mood_order));
      troubled.push_back(gathered(step.troubled));
    }
    omp_set_num_threads(2);
    EXPECT_TRUE(orders[0] == orders[1]);
    EXPECT_TRUE(troubled[0] == troubled[1]);
    double worst = 0.0;
    for (std::size_t k = 0; k < solutions[0].size(); ++k)
      worst = std::max(worst, std::abs(solutions[0][k] - solutions[1][k]) / std::max(1.0, std::abs(solutions[0][k])));
    EXPECT_LE(worst, 1e-12);
  }
}
