// Cell shapes: the record classifier, the face tables (outward orientation, every edge shared
// by exactly two faces), the per-cell face set-up, the "GRID.cel" shape pass with its banner,
// and the discretisation sizes and quadrature point counts.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "connectivity/shape_count.hpp"
#include "shapes/shapes.hpp"
#include "connectivity/sizes.hpp"
#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "mesh/grid_files.hpp"
#include "support/reference_cells.hpp"
#include "support/tempdir.hpp"

using library::classify_shape;

namespace {

using V3 = std::array<double, 3>;

using ormela_test::reference_cell;

struct Restore {
  ~Restore() {
    declaration::ielem.clear();
    declaration::settings = declaration::Settings{};
    declaration::imaxe = 0;
    library::fatal_throws = false;
  }
};

}  // namespace

TEST(Shapes, ClassifierPatterns) {
  struct Case {
    std::vector<int> nodes;
    int dims, code;
  };
  const Case cases[] = {
      {{1, 2, 3, 3, 5, 5, 5, 5}, 3, 2},  // tetrahedron
      {{1, 2, 3, 4, 5, 5, 5, 5}, 3, 3},  // pyramid
      {{1, 2, 3, 3, 5, 6, 7, 7}, 3, 4},  // prism
      {{1, 2, 3, 4, 5, 6, 7, 8}, 3, 1},  // hexahedron
      {{1, 2, 3, 4, 5, 5, 6, 7}, 3, 0},  // fits nothing
      {{1, 2, 3, 4, 5, 6, 7, 7}, 3, 0},
      {{1, 2, 3, 3, 5, 6, 7, 8}, 3, 0},
      {{1, 2, 3, 3}, 2, 6},  // triangle
      {{1, 2, 3, 4}, 2, 5},  // quadrilateral
      {{1, 1, 2, 3}, 2, 5},  // N1 and N2 are never compared
  };
  for (const Case& c : cases) EXPECT_EQ(classify_shape(c.nodes, c.dims), c.code);
  // Vertices of a classified record.
  std::array<int, 8> v{};
  const std::vector<int> prism = {1, 2, 3, 3, 5, 6, 7, 7};
  ASSERT_EQ(library::record_vertices(4, prism, v), 6);
  EXPECT_EQ(v, (std::array<int, 8>{1, 2, 3, 5, 6, 7, -1, -1}));
  const std::vector<int> tet = {1, 2, 3, 3, 5, 5, 5, 5};
  ASSERT_EQ(library::record_vertices(2, tet, v), 4);
  EXPECT_EQ(v[3], 5);
}

TEST(Shapes, FaceTablesAreOutwardAndClosed) {
  for (int shape = 1; shape <= 6; ++shape) {
    const library::ShapeInfo& s = library::shape_info(shape);
    const auto x = reference_cell(shape);
    ASSERT_EQ(static_cast<int>(x.size()), s.n_vertices);
    V3 centre{0, 0, 0};
    for (const V3& p : x)
      for (int c = 0; c < 3; ++c) centre[c] += p[c] / s.n_vertices;
    std::map<std::pair<int, int>, int> directed;
    V3 sum{0, 0, 0};
    for (int f = 0; f < s.n_faces; ++f) {
      const int k = s.face_nvert[f];
      if (shape <= 4) {
        EXPECT_EQ(k, s.face_type[f] == 5 ? 4 : 3);
      }
      // Outward: the right-hand (Newell) normal of the vertex order points away from the centre
      // (2-D: (dy, -dx) of the edge).
      V3 n{0, 0, 0}, fc{0, 0, 0};
      for (int j = 0; j < k; ++j) {
        const V3& p = x[s.face_vertices[f][j]];
        for (int c = 0; c < 3; ++c) fc[c] += p[c] / k;
        const V3& q = x[s.face_vertices[f][(j + 1) % k]];
        n[0] += (p[1] - q[1]) * (p[2] + q[2]);
        n[1] += (p[2] - q[2]) * (p[0] + q[0]);
        n[2] += (p[0] - q[0]) * (p[1] + q[1]);
        if (k > 2 || j == 0) ++directed[{s.face_vertices[f][j], s.face_vertices[f][(j + 1) % k]}];
      }
      if (shape >= 5) {
        const V3& p = x[s.face_vertices[f][0]];
        const V3& q = x[s.face_vertices[f][1]];
        n = {q[1] - p[1], -(q[0] - p[0]), 0.0};
      }
      double out = 0.0;
      for (int c = 0; c < 3; ++c) {
        out += n[c] * (fc[c] - centre[c]);
        sum[c] += n[c];
      }
      EXPECT_GT(out, 0.0) << "shape " << shape << " face " << f;
    }
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(sum[c], 0.0, 1e-15) << "shape " << shape;
    if (shape <= 4) {
      // Every edge is shared by exactly two faces, walked once in each direction.
      for (const auto& [edge, count] : directed) {
        EXPECT_EQ(count, 1);
        EXPECT_EQ(directed.count({edge.second, edge.first}), 1u) << "shape " << shape;
      }
      const int edges[5] = {0, 12, 6, 8, 9};
      EXPECT_EQ(static_cast<int>(directed.size()), 2 * edges[shape]);
    } else {
      // 2-D: the edges form one cycle through every vertex.
      EXPECT_EQ(static_cast<int>(directed.size()), s.n_vertices);
    }
  }
}

TEST(Shapes, FaceSetUpFollowsTheTables) {
  Restore restore;
  declaration::ElementRecord hex;
  hex.shape_code = 1;
  hex.n_vertices = 8;
  hex.vertices = {11, 12, 13, 14, 15, 16, 17, 18};
  library::setup_faces(hex);
  const std::array<std::array<int, 4>, 6> rows = {{{12, 11, 14, 13}, {15, 16, 17, 18}, {16, 12, 13, 17},
                                                   {18, 14, 11, 15}, {17, 13, 14, 18}, {15, 11, 12, 16}}};
  // The tables hold 0-based positions; the rows name the 1-based positions of the same faces.
  for (int f = 0; f < 6; ++f)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(hex.face_nodes[f][j], rows[f][j]);
  EXPECT_EQ(hex.n_faces, 6);
  EXPECT_EQ(hex.n_subcells, 6);
  EXPECT_EQ(hex.neigh_global[0], -1);

  declaration::ElementRecord tet;
  tet.shape_code = 2;
  tet.n_vertices = 4;
  const std::vector<int> rec = {1, 2, 3, 3, 5, 5, 5, 5};
  std::array<int, 8> v{};
  library::record_vertices(2, rec, v);
  tet.vertices = v;
  library::setup_faces(tet);
  const int trows[4][3] = {{2, 5, 1}, {2, 1, 3}, {2, 3, 5}, {3, 1, 5}};
  for (int f = 0; f < 4; ++f) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(tet.face_nodes[f][j], trows[f][j]);
    EXPECT_EQ(tet.face_nodes[f][3], -1);
    EXPECT_EQ(tet.face_type[f], 6);
  }

  declaration::ElementRecord prism;
  prism.shape_code = 4;
  prism.n_vertices = 6;
  prism.vertices = {1, 2, 3, 4, 5, 6, -1, -1};
  library::setup_faces(prism);
  EXPECT_EQ(prism.face_type, (std::array<int, 6>{6, 6, 5, 5, 5, 0}));
  EXPECT_EQ(prism.face_nodes[0][3], -1);
  EXPECT_EQ(prism.face_nodes[1][3], -1);
  EXPECT_EQ(library::shape_info(3).face_type, (std::array<int, 6>{5, 6, 6, 6, 6, 0}));

  declaration::ElementRecord tri;
  tri.shape_code = 6;
  tri.n_vertices = 3;
  tri.vertices = {7, 8, 9, -1, -1, -1, -1, -1};
  library::setup_faces(tri);
  EXPECT_EQ(tri.n_faces, 3);
  EXPECT_EQ(tri.face_nodes[0][0], 7);
  EXPECT_EQ(tri.face_nodes[0][1], 8);
  EXPECT_EQ(tri.face_nodes[2][0], 9);
  EXPECT_EQ(tri.face_nodes[2][1], 7);
  EXPECT_EQ(tri.face_type[0], 0);

  library::fatal_throws = true;
  declaration::ElementRecord bad;
  bad.shape_code = 7;
  EXPECT_THROW(library::setup_faces(bad), library::FatalError);
}

TEST(Shapes, GridCelShapePass) {
  Restore restore;
  ormela_test::TempDir dir;
  declaration::settings.cases.dimensiona = 3;
  declaration::settings.boundary.binio = 1;
  declaration::settings.boundary.emetis = 2;
  const std::vector<std::array<int, 8>> records = {
      {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 2, 4, 4, 4, 4}, {0, 1, 2, 3, 4, 4, 4, 4},
      {0, 1, 2, 2, 4, 5, 6, 6}, {0, 1, 2, 3, 4, 5, 6, 7}};
  {
    io::CellFileWriter w("GRID.cel", 3, io::Encoding::binary);
    for (std::size_t k = 0; k < records.size(); ++k) {
      io::CellRecord r;
      r.index = static_cast<int>(k);
      r.nodes = records[k];
      w.write(r);
    }
    w.close();
  }
  std::vector<int> ieshape;
  library::find_shape(0, 5, ieshape);
  EXPECT_EQ(ieshape, (std::vector<int>{1, 2, 3, 4, 1}));
  const std::string log = ormela_test::read_file("history.txt");
  EXPECT_NE(log.find("-----------------------3D MODE--------------------------"), std::string::npos);
  EXPECT_NE(log.find(" 2 HEXAHEDRAL ELEMENTS"), std::string::npos);
  EXPECT_NE(log.find(" 1 PRISMATIC ELEMENTS"), std::string::npos);
  EXPECT_NE(log.find(" 0 TRIANGULAR ELEMENTS"), std::string::npos);
  // Other processes write nothing.
  std::remove("history.txt");
  library::find_shape(1, 5, ieshape);
  EXPECT_EQ(ormela_test::read_file("history.txt"), "");

  library::fatal_throws = true;
  // A record that fits no shape is fatal, naming the file and the record.
  {
    io::CellFileWriter w("GRID.cel", 3, io::Encoding::binary);
    io::CellRecord r;
    r.nodes = {0, 1, 2, 3, 4, 5, 6, 7};
    w.write(r);
    r.index = 1;
    r.nodes = {0, 1, 2, 3, 4, 4, 5, 6};
    w.write(r);
    w.close();
  }
  try {
    library::find_shape(0, 2, ieshape);
    ADD_FAILURE() << "no fatal error";
  } catch (const library::FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("GRID.cel: record 2 fits no cell shape"), std::string::npos)
        << e.what();
  }
  // Fewer records than cells.
  EXPECT_THROW(library::find_shape(0, 3, ieshape), library::FatalError);
}

TEST(Shapes, BannerOfATwoDimensionalRun) {
  const auto lines = library::shape_banner({0, 0, 0, 0, 0, 3, 4}, 2);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "------------UNSTRUCTURED FLUID DYNAMICS SOLVER ------------");
  EXPECT_EQ(lines[1], "-----------------------GRID  TYPE--------------------------");
  EXPECT_EQ(lines[2], "-----------------------2D MODE--------------------------");
  EXPECT_EQ(lines[3], " 0 HEXAHEDRAL ELEMENTS");
  EXPECT_EQ(lines[7], " 3 QUADRILATERAL ELEMENTS");
  EXPECT_EQ(lines[8], " 4 TRIANGULAR ELEMENTS");
}

TEST(Sizes, DetermineSize) {
  Restore restore;
  struct Case {
    int dims, p;
    double extf;
    int iextend, imaxe;
    int ilx, numneighbours, iselem;
  };
  const Case cases[] = {
      {3, 2, 1.5, 12, 1000, 10, 15, 180},
      {2, 3, 2.0, 12, 50, 10, 20, 49},  // capped at imaxe - 1
      {2, 1, 2.0, 12, 50, 3, 6, 72},    // p = 1 is not capped
      {3, 1, 2.0, 4, 10, 4, 8, 32},
      {3, 1, std::nextafter(0.75, 0.0), 1, 10, 4, 2, 2},  // 4 x extf is just below 3: truncates
  };
  for (const Case& c : cases) {
    declaration::settings.cases.dimensiona = c.dims;
    declaration::settings.spatial.iorder = c.p;
    declaration::settings.weno.extf = c.extf;
    declaration::settings.weno.iextend = c.iextend;
    declaration::imaxe = c.imaxe;
    declaration::ielem.assign(3, declaration::ElementRecord{});
    library::determine_size(0);
    EXPECT_EQ(declaration::ilx, c.ilx);
    EXPECT_EQ(declaration::idegfree, c.ilx - 1);
    EXPECT_EQ(declaration::numneighbours, c.numneighbours);
    EXPECT_EQ(declaration::imaxdegfree, c.numneighbours - 1);
    EXPECT_EQ(declaration::iselem, c.iselem);
    EXPECT_EQ(declaration::iselemt, c.iselem);
    EXPECT_EQ(declaration::iorder2, 1);
    EXPECT_EQ(declaration::idegfree2, c.dims == 3 ? 3 : 2);
    EXPECT_EQ(declaration::numneighbours2, c.dims == 3 ? 9 : 5);
    for (const auto& cell : declaration::ielem) {
      EXPECT_EQ(cell.stencil_size, c.numneighbours);
      EXPECT_EQ(cell.dof, c.ilx - 1);
      EXPECT_EQ(cell.order, c.p);
    }
  }
}

