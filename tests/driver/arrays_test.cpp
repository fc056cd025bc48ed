// The shared arrays of the driver: owner map and element records, solution levels, solution,
// exact-solution and residual arrays, implicit-solver arrays.
#include <gtest/gtest.h>
#include <malloc.h>

#include <functional>

#include "driver/declaration.hpp"
#include "driver/prestore_storage.hpp"
#include "driver/memory.hpp"

using namespace declaration;

namespace {

// Settings of a run with n own cells (3-D Euler unless changed).
void setup(int cells) {
  settings = Settings{};
  settings.cases.dimensiona = 3;
  settings.cases.nof_variables = 5;
  settings.cases.itestcase = 3;
  settings.time.rungekutta = 3;
  settings.implicit.relax = 1;
  xmpielrank = cells;
  ielem.assign(cells, ElementRecord{});
  step.allocate(cells);
}

}  // namespace

TEST(Arrays, OwnerMapAndElementRecords) {
  imaxe = 7;
  memory::xmpiallocate();
  ASSERT_EQ(xmpie.size(), 7u);
  ASSERT_EQ(xmpil.size(), 7u);
  EXPECT_EQ(xmpielrank, 0);
  EXPECT_EQ(xmpie[6], 0);   // process 0 owns every cell until a partitioner runs
  EXPECT_EQ(xmpil[6], -1);  // no local index yet
  xmpie = {0, 1, 1, 0, 2, 1, 1};
  xmpielrank = memory::count_own_cells(1);
  EXPECT_EQ(xmpielrank, 4);
  EXPECT_EQ(memory::count_own_cells(3), 0);
  xmin = 5;
  memory::elallocation();
  ASSERT_EQ(ielem.size(), 4u);
  EXPECT_EQ(xmin, 0.0);
  const ElementRecord& r = ielem[3];
  // Index fields start at -1 (none), every other field at 0; the step fields are arrays.
  EXPECT_EQ(r.global_id, -1);
  EXPECT_EQ(r.n_faces, 0);
  ASSERT_EQ(step.recompute.size(), 4u);
  ASSERT_EQ(step.local_dt.size(), 4u);
  EXPECT_EQ(step.recompute[3], 0);
  EXPECT_EQ(step.vortex_q[3], 0.0);
  EXPECT_EQ(r.volume, 0.0);
  EXPECT_EQ(r.centre_z, 0.0);
  for (int f = 0; f < kMaxFaces; ++f) {
    EXPECT_EQ(r.neigh_global[f], -1);
    EXPECT_EQ(r.face_bound[f], -1);
    EXPECT_EQ(r.face_aux[f], -1);
    EXPECT_EQ(r.neigh_local[f], -1);
    EXPECT_EQ(r.neigh_face[f], -1);
    EXPECT_EQ(r.face_nodes[f][0], -1);
    EXPECT_EQ(r.face_area[f], 0.0);
  }
  EXPECT_EQ(r.vertices[7], -1);

  imaxe = 0;
  memory::xmpiallocate();
  EXPECT_TRUE(xmpie.empty());
  memory::elallocation();
  EXPECT_TRUE(ielem.empty());  // a process without cells
}

TEST(Arrays, SolutionLevels) {
  struct Row {
    int rungekutta, mood, averaging, levels;
  };
  const Row rows[] = {
      {1, 0, 0, 1}, {1, 1, 0, 1}, {10, 0, 0, 1}, {10, 1, 0, 1},
      {2, 0, 0, 2}, {2, 1, 0, 2}, {5, 0, 0, 2}, {5, 1, 0, 2},
      {3, 0, 0, 3}, {3, 1, 0, 4}, {3, 0, 1, 5}, {3, 1, 1, 5},
      {4, 0, 0, 6}, {4, 1, 0, 6}, {4, 0, 1, 7}, {4, 1, 1, 7},
      {11, 0, 0, 3}, {12, 1, 0, 3}, {11, 0, 1, 5}, {12, 0, 1, 5},
      {6, 0, 0, 0}, {0, 0, 1, 0},
      // The schemes without a level for the average still get one when averaging.
      {1, 0, 1, 5}, {2, 0, 1, 5}, {5, 0, 1, 5}, {10, 0, 1, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "rungekutta " << r.rungekutta << " mood " << r.mood
                                    << " averaging " << r.averaging);
    int levels = memory::solution_levels(declaration::time_scheme_traits(r.rungekutta), r.mood, r.averaging);
    EXPECT_EQ(levels, r.levels);
    if (r.averaging == 1 && levels > 0) {
      EXPECT_LT(declaration::time_scheme_traits(r.rungekutta).average_level, levels);
    }
  }
  EXPECT_EQ(declaration::time_scheme_traits(4).average_level, 6);
  EXPECT_EQ(declaration::time_scheme_traits(3).average_level, 4);
}

TEST(Arrays, SolutionArraysAreContiguousAndSizedBySettings) {
  setup(3);
  settings.output.averaging = 1;
  settings.mood.mood = 1;
  memory::u_c_allocation();
  ASSERT_TRUE(u_c.allocated());
  EXPECT_EQ(u_c.cells(), 3);
  EXPECT_EQ(u_c.levels(), 5);
  EXPECT_EQ(u_c.variables(), 5);
  EXPECT_TRUE(u_c.has_stats());
  EXPECT_EQ(u_c.size(), 3u * 5u * 5u);
  // One allocation, level-major: cell i, level l, variable v at (l*N + i)*V + v; every level
  // is one contiguous block of N rows, and the record view reaches the same values.
  u_c.val(2, 4, 3) = 7.0;
  EXPECT_EQ(u_c.data()[(4 * 3 + 2) * 5 + 3], 7.0);
  EXPECT_EQ(u_c.level(4) + 2 * 5 + 3, &u_c.val(2, 4, 3));
  EXPECT_EQ(u_c.level_size(), 15u);
  SolutionRecord rec = u_c[2];
  EXPECT_EQ(rec.val(4, 3), 7.0);
  rec.val(1, 0) = 3.0;
  EXPECT_EQ(u_c.level(1)[2 * 5], 3.0);
  rec.stats(6) = 1.5;
  EXPECT_EQ(u_c.stats(2, 6), 1.5);
  EXPECT_EQ(u_c.val(0, 0, 0), 0.0);
  // Ghost rows after the own rows of every level; the own rows keep their values.
  u_c.set_ghost_rows(2);
  EXPECT_EQ(u_c.cells(), 3);
  EXPECT_EQ(u_c.rows(), 5);
  EXPECT_EQ(u_c.level_size(), 15u);
  EXPECT_EQ(u_c.level(4) + 2 * 5 + 3, &u_c.val(2, 4, 3));
  EXPECT_EQ(u_c.val(2, 4, 3), 7.0);
  EXPECT_EQ(u_c.val(2, 1, 0), 3.0);
  EXPECT_EQ(&u_c.val(0, 1, 0) - &u_c.val(0, 0, 0), 25);
  EXPECT_EQ(u_c.val(4, 4, 4), 0.0);
  EXPECT_EQ(u_c[2].val(4, 3), 7.0);
  ASSERT_TRUE(u_e.allocated());  // Euler has an exact solution
  EXPECT_EQ(u_e.levels(), 1);
  EXPECT_EQ(u_e.variables(), 5);
  EXPECT_FALSE(u_ct.allocated());
  EXPECT_EQ(step.recompute, std::vector<int>(3, 0));  // MOOD

  memory::sumflux_allocation();
  EXPECT_EQ(rhs.cells(), 3);
  EXPECT_EQ(rhs.variables(), 5);
  rhs[1].val(4) = 2.0;
  EXPECT_EQ(rhs.data()[1 * 5 + 4], 2.0);
  EXPECT_FALSE(rhst.allocated());

  // Navier-Stokes with turbulence and a passive scalar, no MOOD, no averaging.
  setup(2);
  settings.cases.itestcase = 4;
  settings.cases.turbulence = 1;
  settings.cases.turbulenceequations = 1;
  settings.cases.passivescalar = 1;
  settings.time.rungekutta = 4;
  memory::u_c_allocation();
  EXPECT_EQ(u_c.levels(), 6);
  EXPECT_FALSE(u_c.has_stats());
  EXPECT_FALSE(u_e.allocated());
  ASSERT_TRUE(u_ct.allocated());
  EXPECT_EQ(u_ct.levels(), 6);
  EXPECT_EQ(u_ct.variables(), 2);
  EXPECT_FALSE(u_ct.has_stats());
  EXPECT_EQ(step.recompute, std::vector<int>(2, 1));
  memory::sumflux_allocation();
  ASSERT_TRUE(rhst.allocated());
  EXPECT_EQ(rhst.variables(), 2);

  // Linear advection: one variable, one exact level; a process without cells.
  setup(0);
  settings.cases.itestcase = 1;
  settings.cases.nof_variables = 1;
  memory::u_c_allocation();
  EXPECT_TRUE(u_c.allocated());
  EXPECT_EQ(u_c.size(), 0u);
  EXPECT_TRUE(u_e.allocated());
  EXPECT_EQ(u_e.variables(), 1);
}

TEST(Arrays, ImplicitArraySets) {
  struct Row {
    const char* name;
    int dimensiona, rungekutta, relax, itestcase, turbulence, passivescalar, lowmemory;
    // Expected extents; empty: the array does not exist.
    std::vector<int> impdu, impdiag, impoff, impdiagt, impofft, sht, impdiag_mf, impoff_mf;
  };
  // N = 4 cells, V = 5 (3-D) or 4 (2-D).
  const Row rows[] = {
      {"explicit scheme", 3, 4, 1, 3, 0, 0, 0, {}, {}, {}, {}, {}, {}, {}, {}},
      {"implicit steady, stored Jacobians, 3-D", 3, 10, 1, 3, 0, 0, 0,
       {4, 5}, {4, 5, 5}, {4, 6, 5, 5}, {}, {}, {}, {}, {}},
      {"dual time, stored Jacobians, 2-D", 2, 11, 1, 3, 0, 0, 0,
       {4, 4}, {4, 4, 4}, {4, 4, 4, 4}, {}, {}, {}, {}, {}},
      {"dual time with explicit inner iterations ignores relax", 3, 12, 3, 4, 1, 0, 0,
       {4, 6}, {}, {}, {}, {}, {}, {}, {}},
      {"matrix-free, 3-D", 3, 10, 3, 3, 0, 0, 0, {4, 5}, {}, {}, {}, {}, {}, {4}, {4, 6}},
      {"matrix-free, turbulence", 3, 11, 3, 4, 1, 1, 0,
       {4, 7}, {}, {}, {4, 2}, {4, 6, 2}, {4, 2}, {4}, {4, 6}},
      {"stored Jacobians, turbulence", 2, 10, 1, 4, 1, 0, 0,
       {4, 5}, {4, 4, 4}, {4, 4, 4, 4}, {4, 1}, {4, 4, 1}, {4, 1}, {}, {}},
      {"Euler with passive scalars: no turbulence set", 3, 10, 1, 3, 0, 2, 0,
       {4, 7}, {4, 5, 5}, {4, 6, 5, 5}, {}, {}, {}, {}, {}},
      {"one block reused cell by cell", 3, 10, 1, 4, 1, 0, 1,
       {4, 6}, {1, 5, 5}, {1, 6, 5, 5}, {1, 1}, {1, 6, 1}, {4, 1}, {}, {}},
  };
  auto extents = [](const auto& a) {
    std::vector<int> e;
    if (a.allocated())
      for (int x : a.extents()) e.push_back(x);
    return e;
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    setup(4);
    settings.cases.dimensiona = r.dimensiona;
    settings.cases.nof_variables = r.dimensiona == 3 ? 5 : 4;
    settings.cases.itestcase = r.itestcase;
    settings.cases.turbulence = r.turbulence;
    settings.cases.turbulenceequations = r.turbulence == 1 ? 1 : 0;
    settings.cases.passivescalar = r.passivescalar;
    settings.time.rungekutta = r.rungekutta;
    settings.implicit.relax = r.relax;
    settings.implicit.lowmemory = r.lowmemory;
    memory::impallocate();
    EXPECT_EQ(extents(impdu), r.impdu);
    EXPECT_EQ(extents(impdiag), r.impdiag);
    EXPECT_EQ(extents(impoff), r.impoff);
    EXPECT_EQ(extents(impdiagt), r.impdiagt);
    EXPECT_EQ(extents(impofft), r.impofft);
    EXPECT_EQ(extents(sht), r.sht);
    EXPECT_EQ(extents(impdiag_mf), r.impdiag_mf);
    EXPECT_EQ(extents(impoff_mf), r.impoff_mf);
  }
  // Row-major with the cell first, zero-filled.
  setup(4);
  settings.time.rungekutta = 10;
  memory::impallocate();
  EXPECT_EQ(impoff(3, 5, 4, 4), 0.0);
  impoff(1, 2, 3, 4) = 9.0;
  EXPECT_EQ(impoff.data()[((1 * 6 + 2) * 5 + 3) * 5 + 4], 9.0);
}

TEST(Arrays, FaceSlotsOnlyForFacesTowardsOtherProcesses) {
  // Three cells: cell 0 interior, cell 1 with two remote faces (4 and 3 points), cell 2 with one
  // remote face (9 points) as its last face.
  std::vector<int> points(3 * kMaxFaces, 0);
  points[1 * kMaxFaces + 0] = 4;
  points[1 * kMaxFaces + 3] = 3;
  points[2 * kMaxFaces + 5] = 9;
  FaceSlotTable t;
  t.allocate(3, points);
  ASSERT_TRUE(t.allocated());
  EXPECT_EQ(t.size(), 16u);  // slots for the remote faces only
  for (int i = 0; i < 3; ++i)
    for (int f = 0; f < kMaxFaces; ++f) EXPECT_EQ(t.points(i, f), points[i * kMaxFaces + f]);
  // Every slot starts at -1 and each face's slots are its own.
  int next = 0;
  for (int i = 0; i < 3; ++i)
    for (int f = 0; f < kMaxFaces; ++f)
      for (int q = 0; q < t.points(i, f); ++q) {
        EXPECT_EQ(t.slot(i, f, q), -1);
        t.slot(i, f, q) = next++;
      }
  EXPECT_EQ(t.slot(1, 3, 2), 6);
  EXPECT_EQ(t.slot(2, 5, 0), 7);
  const FaceExchangeSlots face = t.face(2, 5);
  EXPECT_EQ(face.count, 9);
  EXPECT_EQ(face.slot(8), 15);
  EXPECT_EQ(t.face(0, 2).count, 0);

  t.release();
  EXPECT_FALSE(t.allocated());
  t.allocate(0, {});  // a process without cells
  EXPECT_EQ(t.size(), 0u);
}

// Releasing an array gives its memory back: the heap in use falls by at least the array's
// bytes (set-up data released after the start-up must not stay allocated for the run).
TEST(Arrays, ReleaseGivesTheMemoryBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's heap is not the one mallinfo2 reports";
#endif
  auto in_use = [] {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks) + static_cast<double>(m.hblkhd);
  };
  const int cells = 100000;  // 8 MB and more per array
  struct Case {
    const char* name;
    std::function<void()> allocate, release;
    double bytes;
  };
  SolutionArray s;
  ResidualArray r;
  RealArray<2> a;
  PrestoreArrays p;
  IntegBasisArray b;
  const Case cases[] = {
      {"solution levels", [&] { s.allocate(cells, 2, 5, true); }, [&] { s.release(); }, 8.0 * cells * 10},
      {"residual", [&] { r.allocate(cells, 10); }, [&] { r.release(); }, 8.0 * cells * 10},
      {"real table", [&] { a.allocate({cells, 10}); }, [&] { a.release(); }, 8.0 * cells * 10},
      {"pseudo-inverses", [&] { p.allocate(cells, 1, 3, 4, true, 0, 0, 1); }, [&] { p.release(); }, 8.0 * cells * 21},
      {"basis integrals", [&] { b.allocate(cells, 10, 0); }, [&] { b.release(); }, 8.0 * cells * 10},
  };
  for (const Case& c : cases) {
    c.allocate();
    const double before = in_use();
    c.release();
    EXPECT_GE(before - in_use(), c.bytes) << c.name;
  }
}
