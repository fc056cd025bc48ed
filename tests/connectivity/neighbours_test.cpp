// Local face-neighbour search on hand-made cells: neighbours found by node membership in any
// order, only between faces of the same type, symmetric; node-to-cell lists ascending.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "connectivity/neighbours.hpp"
#include "shapes/shapes.hpp"
#include "driver/declaration.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace declaration;

struct Cells {
  ormela_test::TempDir dir;
  Cells(int dims, int nodes, std::initializer_list<std::pair<int, std::initializer_list<int>>> cells) {
    settings.cases.dimensiona = dims;
    imaxn = nodes;
    ielem.clear();
    int g = 10;
    for (const auto& [shape, vertices] : cells) {
      ElementRecord e;
      e.global_id = g++;
      e.shape_code = shape;
      e.n_vertices = static_cast<int>(vertices.size());
      int k = 0;
      for (int v : vertices) e.vertices[k++] = v;
      ielem.push_back(e);
    }
    inoder2.clear();
    library::neighbourss(0);
  }
  ~Cells() {
    settings.cases.dimensiona = 0;
    ielem.clear();
    inoder2.clear();
    imaxn = 0;
  }
  // Neighbour of cell c across its face holding exactly these nodes (-2 when no such face).
  static int across(int c, std::initializer_list<int> nodes) {
    const ElementRecord& e = ielem[c];
    for (int f = 0; f < e.n_faces; ++f) {
      int found = 0, m = 0;
      for (int j = 0; j < 4; ++j)
        if (e.face_nodes[f][j] >= 0) {
          ++m;
          for (int v : nodes) found += v == e.face_nodes[f][j];
        }
      if (m == static_cast<int>(nodes.size()) && found == m) return e.neigh_global[f];
    }
    return -2;
  }
};

}  // namespace

TEST(Neighbours, HexahedraSharingAFaceListedInAnotherOrder) {
  Cells c(3, 12, {{library::kHexahedron, {0, 1, 2, 3, 4, 5, 6, 7}}, {library::kHexahedron, {5, 6, 7, 4, 9, 10, 11, 8}}});
  EXPECT_EQ(Cells::across(0, {4, 5, 6, 7}), 11);
  EXPECT_EQ(Cells::across(1, {4, 5, 6, 7}), 10);
  int open = 0;
  for (const auto& e : ielem)
    for (int f = 0; f < e.n_faces; ++f) open += e.neigh_global[f] < 0;
  EXPECT_EQ(open, 10);
  EXPECT_EQ(ielem[0].boundary_cell, 1);
  EXPECT_EQ(ielem[1].boundary_cell, 1);
  // node_lit: node 5 is used by both cells, node 0 by the first only.
  EXPECT_EQ(inoder2[5].count, 2);
  EXPECT_EQ(inoder2[5].cells[0], 0);
  EXPECT_EQ(inoder2[5].cells[1], 1);
  EXPECT_EQ(inoder2[0].count, 1);
  EXPECT_EQ(inoder2[8].count, 1);
  EXPECT_EQ(inoder2[8].cells[0], 1);
}

TEST(Neighbours, TrianglesMatchOnlyTriangles) {
  // A pyramid and a tetrahedron share the triangle 1 2 4; a second tetrahedron sits on three
  // nodes of the pyramid's quadrilateral base and must not match it.
  Cells c(3, 8, {{library::kPyramid, {0, 1, 2, 3, 4}},
                 {library::kTetrahedron, {1, 2, 4, 5}},
                 {library::kTetrahedron, {0, 1, 2, 6}}});
  EXPECT_EQ(Cells::across(0, {1, 2, 4}), 11);
  EXPECT_EQ(Cells::across(1, {1, 2, 4}), 10);
  EXPECT_EQ(Cells::across(0, {0, 1, 2, 3}), -1);
  EXPECT_EQ(Cells::across(2, {0, 1, 2}), -1);
}

TEST(Neighbours, EdgesIn2DAndSingleCell) {
  Cells c(2, 9, {{library::kTriangle, {3, 7, 1}}, {library::kTriangle, {7, 3, 8}}, {library::kQuadrilateral, {1, 7, 5, 6}}});
  EXPECT_EQ(Cells::across(0, {3, 7}), 11);
  EXPECT_EQ(Cells::across(1, {3, 7}), 10);
  EXPECT_EQ(Cells::across(0, {7, 1}), 12);
  EXPECT_EQ(Cells::across(2, {1, 7}), 10);
  EXPECT_EQ(Cells::across(2, {5, 6}), -1);
}

TEST(Neighbours, LoneCellAndEmptyProcess) {
  {
    Cells c(3, 6, {{library::kPrism, {0, 1, 2, 3, 4, 5}}});
    for (int f = 0; f < ielem[0].n_faces; ++f) EXPECT_EQ(ielem[0].neigh_global[f], -1);
    EXPECT_EQ(ielem[0].boundary_cell, 1);
  }
  Cells c(3, 4, {});
  EXPECT_TRUE(ielem.empty());
  EXPECT_NE(ormela_test::read_file("history.txt").find("Find Neigbours"), std::string::npos);
}
