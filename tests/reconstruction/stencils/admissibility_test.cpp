// The face-sector test on hand-made sectors, and the admissibility count, full-stencil flag and
// merges of the stencil table on hand-filled tables.
#include <gtest/gtest.h>

#include <initializer_list>
#include <numeric>
#include <vector>

#include "driver/declaration.hpp"
#include "reconstruction/stencils/selection.hpp"

namespace {

using namespace declaration;
using library::Sector;
using library::Vec3;

TEST(SectorTest, ClosedConesAndWedges) {
  const std::array<double, 3> none{0, 0, 0};
  // Cone of the quadrilateral face x = 1 of the unit-half cube around the origin.
  Sector quad;
  quad.n_node = 4;
  quad.v = {Vec3{1, -1, -1}, Vec3{1, 1, -1}, Vec3{1, 1, 1}, Vec3{1, -1, 1}};
  const Vec3 apex{0, 0, 0};
  struct Point {
    Vec3 p;
    bool inside;
  };
  const Point points[] = {
      {{2, 0, 0}, true},      // on the axis
      {{50, 49, -3}, true},   // far beyond the face
      {{1, 1, 0.5}, true},    // on a bounding plane
      {{0, 0, 0}, true},      // the apex
      {{-1, 0, 0}, false},    // behind the apex
      {{1, 1.01, 0}, false},  // just outside
  };
  for (const Point& t : points) EXPECT_EQ(library::check_condition(apex, t.p, quad, none), t.inside) << t.p[0] << " " << t.p[1] << " " << t.p[2];
  // A triangle, and the 2-D wedge with its two rays.
  Sector tri;
  tri.n_node = 3;
  tri.v = {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
  EXPECT_TRUE(library::check_condition(apex, {1, 1, 1}, tri, none));
  EXPECT_FALSE(library::check_condition(apex, {1, -0.1, 1}, tri, none));
  Sector edge;
  edge.n_node = 2;
  edge.v = {Vec3{1, -1, 0}, Vec3{1, 1, 0}};
  EXPECT_TRUE(library::check_condition(apex, {3, 3, 0}, edge, none));   // on a ray
  EXPECT_FALSE(library::check_condition(apex, {3, 3.1, 0}, edge, none));
  // Sector kinds other than 2, 3, 4, and a degenerate (flat) sector, hold no point.
  Sector other = edge;
  other.n_node = 5;
  EXPECT_FALSE(library::check_condition(apex, {3, 0, 0}, other, none));
  Sector flat;
  flat.n_node = 3;
  flat.v = {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{1, 1, 0}};
  EXPECT_FALSE(library::check_condition(apex, {0.5, 0.5, 0}, flat, none));
}

// The cells of a uniform mesh lie anywhere: the cone of the face x + h/2 of a cube of side h
// holds the centres of its neighbours on the bounding planes (an edge or a corner away) for
// every position of the cube, as it does at the origin; one just outside stays outside.
TEST(SectorTest, BoundingPlanesHoldTheirPointsWhereverTheCellLies) {
  const std::array<double, 3> none{0, 0, 0};
  const double h = 0.1;
  const Vec3 on[] = {{h, h, 0}, {h, -h, 0}, {h, 0, h}, {h, 0, -h}, {h, h, h}, {h, -h, -h}, {2 * h, 2 * h, -h}, {3 * h, -h, 3 * h}};
  int missed = 0;
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 8; ++j) {
      const Vec3 apex{-5.0 + (i + 0.5) * h, (j + 0.5) * h, (7 - j + 0.5) * h / 3.0};
      Sector quad;
      quad.n_node = 4;
      const double a = 0.5 * h;
      quad.v = {Vec3{apex[0] + a, apex[1] - a, apex[2] - a}, Vec3{apex[0] + a, apex[1] + a, apex[2] - a},
                Vec3{apex[0] + a, apex[1] + a, apex[2] + a}, Vec3{apex[0] + a, apex[1] - a, apex[2] + a}};
      for (const Vec3& d : on)
        if (!library::check_condition(apex, {apex[0] + d[0], apex[1] + d[1], apex[2] + d[2]}, quad, none)) ++missed;
      EXPECT_FALSE(library::check_condition(apex, {apex[0] + h, apex[1] + 1.000001 * h, apex[2]}, quad, none));
    }
  EXPECT_EQ(missed, 0) << "points on a bounding plane taken as outside";
}

// Translated copies of one cell get the same answers. A cube of side h = 1 / n split into six
// pyramids about its centre: the centre of the top pyramid lies straight above the centre of the
// bottom one, on the edge of the cone of each side face of the bottom pyramid (the edge through
// the cube's centre). Both centres are vertex means, as the mesh's are, so their x and y carry
// the round-off of the coordinates where the cube lies (at x = 0.75 the two differ by 1.1e-16);
// the point must be inside for every cube of the mesh, and one moved off the edge by 1e-6 h
// outside.
TEST(SectorTest, ConeEdgesHoldTheirPointsInEveryTranslatedCopy) {
  const std::array<double, 3> none{0, 0, 0};
  auto mean = [](std::initializer_list<Vec3> v) {
    Vec3 s{0, 0, 0};
    for (const Vec3& p : v)
      for (int d = 0; d < 3; ++d) s[d] += p[d];
    for (double& x : s) x /= static_cast<double>(v.size());
    return s;
  };
  int missed = 0, wrongly_inside = 0;
  for (const int n : {6, 12, 24}) {
    const double h = 1.0 / n;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; k += n / 6) {
          auto node = [&](int a, int b, int c) { return Vec3{(i + a) * h, (j + b) * h, (k + c) * h}; };
          const Vec3 centre{(i + 0.5) * h, (j + 0.5) * h, (k + 0.5) * h};
          const Vec3 apex = mean({node(0, 0, 0), node(1, 0, 0), node(1, 1, 0), node(0, 1, 0), centre});
          const Vec3 above = mean({node(0, 0, 1), node(1, 0, 1), node(1, 1, 1), node(0, 1, 1), centre});
          Sector side_x, side_y;
          side_x.n_node = side_y.n_node = 3;
          side_x.v = {node(1, 0, 0), centre, node(1, 1, 0)};
          side_y.v = {node(1, 1, 0), centre, node(0, 1, 0)};
          for (const Sector& side : {side_x, side_y}) {
            if (!library::check_condition(apex, above, side, none)) ++missed;
            const Vec3 off{above[0] - 1e-6 * h, above[1] - 1e-6 * h, above[2]};
            if (library::check_condition(apex, off, side, none)) ++wrongly_inside;
          }
        }
  }
  EXPECT_EQ(missed, 0) << "points on a cone edge taken as outside in some copies";
  EXPECT_EQ(wrongly_inside, 0);
}

// Periodic images along the periodic axes only: apex x 0.9, candidate x 0.1 lies at 1.1; exactly
// half a period away is not moved.
TEST(SectorTest, PeriodicImagesAlongPeriodicAxesOnly) {
  Sector edge;  // wedge opening toward +x around y = 0.5
  edge.n_node = 2;
  edge.v = {Vec3{1.0, 0.4, 0}, Vec3{1.0, 0.6, 0}};
  const Vec3 apex{0.9, 0.5, 0};
  EXPECT_TRUE(library::check_condition(apex, {0.1, 0.5, 0}, edge, {1.0, 0.0, 0.0}));
  EXPECT_FALSE(library::check_condition(apex, {0.1, 0.5, 0}, edge, {0.0, 0.0, 0.0}));
  Sector back;  // toward -x from x 0.25
  back.n_node = 2;
  back.v = {Vec3{0.2, 0.6, 0}, Vec3{0.2, 0.4, 0}};
  EXPECT_FALSE(library::check_condition({0.25, 0.5, 0}, {0.75, 0.5, 0}, back, {1.0, 0.0, 0.0}));
  EXPECT_TRUE(library::check_condition({0.25, 0.5, 0}, {0.76, 0.5, 0}, back, {1.0, 0.0, 0.0}));
}

// A one-cell table: every slot filled with `size` distinct cells (slot s holds 100 s + k), then
// the slots listed in `empty` cleared at position 1.
struct Table {
  Table(int shape, int faces, int slots, int size, std::vector<int> empty) {
    ielem.assign(1, ElementRecord{});
    ielem[0].shape_code = shape;
    ielem[0].n_faces = faces;
    ielem[0].stencil_size = size;
    ielem[0].global_id = 0;
    xmpielrank = 1;
    settings.weno.typesten = slots;
    ilocalstencil.allocate(1, slots, size);
    for (int s = 0; s < slots; ++s)
      for (int k = 0; k < size; ++k) ilocalstencil(0, s, k) = k == 0 ? 0 : 100 * s + k;
    for (int s : empty) ilocalstencil(0, s, 1) = -1;
  }
  ~Table() {
    settings = Settings{};
    ilocalstencil.release();
    ielem.clear();
    xmpielrank = 0;
  }
};

TEST(Admissibility, CountsAndFullStencilFlags) {
  struct Row {
    int ees, initcond, shape, faces, slots;
    std::vector<int> empty;
    int count, full;
  };
  const std::vector<Row> rows = {
      {0, 0, 1, 6, 7, {0, 1, 2, 3}, 3, 0},        // ees 0: 3 admissible, flag 0
      {0, 0, 1, 6, 7, {1, 2, 3}, 4, 1},           // 4 admissible, flag 1
      {0, 101, 1, 6, 7, {}, 7, 1},                // initcond 101: all 7 needed
      {0, 101, 1, 6, 7, {3}, 6, 0},
      {4, 0, 2, 4, 7, {1, 2, 3, 5, 6}, 2, 0},     // ees 4: 2 gives 0
      {4, 0, 2, 4, 7, {1, 2, 5, 6}, 3, 1},        // 3 gives 1; a tetrahedron is never merged
      {1, 0, 1, 6, 15, {}, 15, 1},                // ees 1: count > F + 1
      {1, 101, 1, 6, 15, {2, 3, 4, 5, 6, 7, 8, 9}, 7, 0},
      {3, 0, 1, 6, 7, {}, 7, 0},                  // ees 3: never
      {2, 0, 1, 6, 15, {5, 13, 14}, 12, 1},       // ees 2: 12 of 13 kept, no merge
  };
  for (const Row& r : rows) {
    Table t(r.shape, r.faces, r.slots, 8, r.empty);
    settings.weno.ees = r.ees;
    settings.cases.initcond = r.initcond;
    library::stencils(0);
    EXPECT_EQ(ielem[0].n_stencils, r.count) << "ees " << r.ees;
    EXPECT_EQ(ielem[0].full_stencil, r.full) << "ees " << r.ees;
  }
}

// Lower-order slots of ees 5 need only their first numneighbours2 positions.
TEST(Admissibility, LowerOrderSlotsOfEes5) {
  Table t(1, 6, 7, 20, {});
  settings.weno.ees = 5;
  numneighbours2 = 9;
  for (int k = 9; k < 20; ++k) ilocalstencil(0, 3, k) = -1;
  for (int k = 8; k < 20; ++k) ilocalstencil(0, 4, k) = -1;
  library::stencils(0);
  EXPECT_EQ(ielem[0].n_stencils, 6);
  numneighbours2 = 0;
}

// Merges: cell, A(1), B(1), A(2), B(2), ... of the pairs, the other slots cleared.
TEST(Admissibility, MergesOfEes2And4) {
  struct Row {
    int ees, shape, faces, slots;
    std::vector<std::array<int, 2>> pairs;  // 0-based slots
  };
  const std::vector<Row> rows = {
      {2, 1, 6, 15, {{1, 3}, {2, 4}, {5, 7}, {6, 8}, {9, 11}, {10, 12}}},
      {2, 2, 4, 15, {{1, 4}, {3, 6}, {5, 8}, {7, 2}}},
      {2, 3, 5, 15, {{1, 9}, {2, 5}, {3, 7}, {4, 8}, {6, 10}}},
      {2, 4, 5, 15, {{1, 3}, {2, 4}, {5, 8}, {6, 10}, {7, 9}}},
      {2, 5, 4, 9, {{1, 5}, {2, 6}, {3, 7}, {4, 8}}},
      {2, 6, 3, 9, {{1, 4}, {2, 5}, {3, 6}}},
      {4, 1, 6, 7, {{1, 2}, {3, 4}, {5, 6}}},
      {4, 5, 4, 5, {{1, 3}, {2, 4}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("ees " + std::to_string(r.ees) + " shape " + std::to_string(r.shape));
    const int size = 7;
    Table t(r.shape, r.faces, r.slots, size, {});
    // Only the slots the shape uses are filled.
    const int used = r.ees == 2 ? 2 * r.faces + 1 : r.faces + 1;
    for (int s = used; s < r.slots; ++s)
      for (int k = 0; k < size; ++k) ilocalstencil(0, s, k) = -1;
    settings.weno.ees = r.ees;
    library::stencils(0);
    const int merged = static_cast<int>(r.pairs.size());
    EXPECT_EQ(ielem[0].n_stencils, merged + 1);
    // Every directional stencil is used exactly once.
    std::vector<int> seen(r.slots, 0);
    for (const auto& p : r.pairs) ++seen[p[0]], ++seen[p[1]];
    for (int s = 1; s < used; ++s) EXPECT_EQ(seen[s], 1) << "slot " << s;
    for (int t2 = 0; t2 < merged; ++t2) {
      const int a = r.pairs[t2][0], b = r.pairs[t2][1];
      const std::vector<int> want = {0, 100 * a + 1, 100 * b + 1, 100 * a + 2, 100 * b + 2, 100 * a + 3, 100 * b + 3};
      for (int k = 0; k < size; ++k) EXPECT_EQ(ilocalstencil(0, t2 + 1, k), want[k]) << "merged " << t2;
    }
    for (int s = merged + 1; s < r.slots; ++s)
      for (int k = 0; k < size; ++k) EXPECT_EQ(ilocalstencil(0, s, k), -1);
  }
}

}  // namespace
