// Translation of "grid.msh": token rule, section scanner, cell rebuilding, zone table, the
// independent meshes of the shared folder, the mesh builder's meshes, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include <sys/stat.h>

#include "driver/ormela_text.hpp"
#include "mesh/translate.hpp"
#include "mesh_test_support.hpp"
#include "support/program_run.hpp"
#include "support/tempdir.hpp"

using mesh_test::FatalThrows;
using mesh_test::GridSettings;
using ormela_test::BuiltMesh;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

namespace {

// Calls the driver directly, with a token buffer that lives for this one run. Tests that depend on
// whether a translation is needed at all call translate::translate_mesh() instead.
void translate_here() {
  std::vector<std::int32_t> tokens;
  translate::drive(tokens);
}

// Runs the translator on text and returns the fatal message ("" when it succeeds).
std::string translate_error(const std::string& text, int dims = 3) {
  ormela_test::TempDir dir;
  GridSettings settings(dims);
  // Has to be alive during the call below: the catch relies on a fatal error arriving as
  // library::FatalError.
  FatalThrows guard;
  ormela_test::write_file("grid.msh", text);
  try {
    translate_here();
  } catch (const library::FatalError& e) {
    return e.what();
  }
  return "";
}

// Returns the text alone; the directory it was written in ends with this call. A test that wants
// the file on disk therefore writes the text again into a TempDir of its own, usually after
// editing it.
std::string built_msh(const MeshSpec& spec) {
  ormela_test::TempDir dir;
  ormela_test::write_grid_msh(ormela_test::build_mesh(spec));
  return ormela_test::read_file("grid.msh");
}

// If the pattern is missing the test is marked as failed, but the unchanged text is still returned
// and the caller goes on. Without that mark, a change in the builder's layout would quietly turn
// an edited mesh back into the unedited one.
std::string replace_first(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Token rule

TEST(StringToInt, TokenTable) {
  // Tokens are hexadecimal even when they hold decimal digits only: 1a2 is 1*256 + 10*16 + 2 =
  // 418, and 131 is 0x131. In a run of signs the last one counts, so -+7 gives 7. The values span
  // the full 32-bit range; its lower end is written as -2147483647 - 1 because 2147483648 does not
  // fit an int literal.
  struct Case {
    const char* text;
    std::vector<std::int32_t> values;
  } cases[] = {
      {"1a2", {418}},
      {"0 1 1a2 0 3", {0, 1, 418, 0, 3}},
      {"2 1 3e8 1 2", {2, 1, 1000, 1, 2}},
      {"3 1a 2b 4 0", {3, 26, 43, 4, 0}},
      {"-1f", {-31}},
      {"+-+ff", {255}},
      {"-+7", {7}},
      {"AbCdEf", {0xabcdef}},
      {"7fffffff", {2147483647}},
      {"-80000000", {-2147483647 - 1}},
      {"    4 2 67 131 cc 2 1", {4, 2, 0x67, 0x131, 0xcc, 2, 1}},  // indented face line
      {"1  2", {1, 2}},                                              // a run of blanks is one separator
      {"5   ", {5}},
      {"\t3\t 1a\t\t2 ", {3, 26, 2}},                               // tabs are blanks
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::int32_t> v;
    // The returned count and the vector are checked separately, since a caller may rely on either.
    // The vector is new for each case, so no value of an earlier text can take part in the
    // comparison.
    const int count = translate::string2int(c.text, v, 1);
    EXPECT_EQ(count, static_cast<int>(c.values.size())) << c.text;
    EXPECT_EQ(v, c.values) << c.text;
  }
}

TEST(StringToInt, RejectsBadTokensWithTheLine) {
  FatalThrows guard;
  // In order: a letter past f, one more than the largest 32-bit value, one less than the smallest,
  // nine digits, a sign without digits, and a parenthesis stuck to a number. 80000000 is refused
  // here although -80000000 is accepted in TokenTable, because the sign decides which limit
  // applies.
  const char* bad[] = {"12g", "80000000", "-80000001", "fffffffff", "-", "3 4)"};
  for (const char* text : bad) {
    std::vector<std::int32_t> v;
    try {
      translate::string2int(text, v, 42);
      // Reached only if string2int returned normally, so a text that is wrongly accepted shows up
      // as a failure.
      ADD_FAILURE() << "accepted " << text;
    } catch (const library::FatalError& e) {
      EXPECT_NE(std::string(e.what()).find("grid.msh: line 42:"), std::string::npos) << e.what();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Rebuilding of every shape from its faces (slots as handed to the cell).

TEST(RebuildCell, ShapeTable) {
  using S = std::array<std::int32_t, 4>;
  // Slots hold a face's nodes from the front and zeros behind them, so the edge {1, 2} is {1, 2,
  // 0, 0}. The record has eight places, and shapes with fewer corners repeat nodes: the
  // tetrahedron's 1 3 2 2 4 4 4 4 is a hexahedron whose top has shrunk to node 4. For the
  // hexahedron the first face gives 1 4 3 2, and the nodes joined to these by an edge, 5 8 7 6,
  // follow in the same order.
  struct Case {
    const char* name;
    int type;
    std::vector<S> slots;
    std::array<std::int32_t, 8> record;
  } cases[] = {
      {"quadrilateral", translate::kQuadrilateral, {{1, 2}, {2, 3}, {3, 4}, {4, 1}}, {1, 2, 3, 4}},
      {"triangle", translate::kTriangle, {{1, 2}, {2, 3}, {3, 1}}, {3, 1, 2, 2}},
      {"tetrahedron", translate::kTetrahedron,
       {{1, 3, 2}, {1, 2, 4}, {2, 3, 4}, {1, 4, 3}}, {1, 3, 2, 2, 4, 4, 4, 4}},
      {"hexahedron", translate::kHexahedron,
       {{1, 4, 3, 2}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 4, 8, 7}, {1, 5, 8, 4}, {6, 7, 8, 5}},
       {1, 4, 3, 2, 5, 8, 7, 6}},
      {"pyramid", translate::kPyramid,
       {{1, 2, 5}, {2, 3, 5}, {1, 4, 3, 2}, {3, 4, 5}, {4, 1, 5}}, {1, 4, 3, 2, 5, 5, 5, 5}},
      {"prism", translate::kPrism,
       {{1, 3, 2}, {1, 2, 5, 4}, {2, 3, 6, 5}, {3, 1, 4, 6}, {4, 5, 6}}, {4, 5, 6, 6, 1, 2, 3, 3}},
  };
  for (const auto& c : cases) {
    // The record is compared place by place, so the node order is part of the contract and not
    // just the set of nodes. The pyramid has its base in the third slot, which shows that the base
    // is not simply taken from the first.
    EXPECT_EQ(translate::rebuild_cell(c.type, static_cast<int>(c.slots.size()), c.slots.data(), 7),
              c.record)
        << c.name;
  }
}

TEST(RebuildCell, FacesThatDoNotFormTheShapeAreFatalWithTheCell) {
  using S = std::array<std::int32_t, 4>;
  FatalThrows guard;
  // Apart from the two-faced triangle, these cases have the right number of faces, so counting
  // alone cannot reject them. The hexahedron has its side {1, 2, 6, 5} twice in place of the top,
  // the pyramid has five triangles and no base, and the prism names node 9 where its other faces
  // have node 5.
  struct Case {
    const char* name;
    int type;
    std::vector<S> slots;
  } cases[] = {
      {"quad with a reversed edge", translate::kQuadrilateral, {{1, 2}, {3, 2}, {3, 4}, {4, 1}}},
      {"triangle with two faces", translate::kTriangle, {{1, 2}, {2, 3}}},
      {"tetrahedron with a reversed face", translate::kTetrahedron, {{1, 3, 2}, {1, 4, 2}, {2, 3, 4}, {1, 4, 3}}},
      {"hexahedron without its top", translate::kHexahedron,
       {{1, 4, 3, 2}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 4, 8, 7}, {1, 5, 8, 4}, {1, 2, 6, 5}}},
      {"pyramid of triangles only", translate::kPyramid, {{1, 2, 5}, {2, 3, 5}, {3, 4, 5}, {4, 1, 5}, {1, 3, 2}}},
      {"prism with a foreign node", translate::kPrism,
       {{1, 3, 2}, {1, 2, 5, 4}, {2, 3, 6, 9}, {3, 1, 4, 6}, {4, 5, 6}}},
  };
  for (const auto& c : cases) {
    try {
      translate::rebuild_cell(c.type, static_cast<int>(c.slots.size()), c.slots.data(), 17);
      ADD_FAILURE() << c.name << " accepted";
    } catch (const library::FatalError& e) {
      // The wording of the fault is left open; what the message must carry is the cell number
      // passed as the last argument.
      EXPECT_NE(std::string(e.what()).find("cell 17"), std::string::npos) << e.what();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Zone types

TEST(ZoneTable, BoundaryCodes) {
  // The keys are decimal, whereas a mesh file writes zone types in hexadecimal: the unlisted 24 in
  // the loop below is the 18 of the interface case in TranslateBadInput. Several zone types can
  // share a code, as 4, 10 and 20 do, and the ten entries together reach the codes 1 to 6.
  const std::map<int, int> table = {{3, 4}, {4, 1}, {10, 1}, {20, 1}, {5, 2}, {36, 2},
                                    {7, 3}, {8, 5}, {12, 5}, {9, 6}};
  for (const auto& [zone, code] : table) EXPECT_EQ(translate::zone_bc_code(zone), code) << zone;
  // Unlisted zone types (axis, fan, interface, ...) have none: the translator rejects them.
  for (int zone : {0, 1, 6, 11, 14, 24, 37}) EXPECT_EQ(translate::zone_bc_code(zone), 0) << zone;
}

// ---------------------------------------------------------------------------------------------
// Independent meshes

TEST(TranslateSharedMeshes, CountsShapesAndVolumes) {
  // Expected counts are fixed numbers, not results of the mesh builder, so an error common to
  // builder and translator cannot hide here. Those of the first mesh fit a single row of 100
  // hexahedra: 101 * 4 = 404 nodes and 4 * 100 + 2 = 402 boundary faces.
  struct Case {
    const char* file;
    int cells, nodes, boundary, shape;
    double volume;
  } cases[] = {
      {"shocktube-hex.msh", 100, 404, 402, 1, 40.0},
      {"box-tet.msh", 1125, 339, 540, 2, 1.0},
      {"slab-prism.msh", 198, 176, 192, 4, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ormela_test::TempDir dir;
    GridSettings settings(3);
    std::filesystem::copy_file(std::filesystem::path(ORMELA_TEST_MESHES) / c.file, "grid.msh");
    translate::translate_mesh();
    ASSERT_TRUE(std::filesystem::exists("GRID.bnd"));
    const auto g = mesh_test::read_grid(3);
    EXPECT_EQ(static_cast<int>(g.cells.size()), c.cells);
    EXPECT_EQ(static_cast<int>(g.nodes.size()), c.nodes);
    EXPECT_EQ(static_cast<int>(g.boundary.size()), c.boundary);
    // The starting value is larger than any volume here, so the first cell replaces it. The
    // smallest volume is kept beside the total because an inverted cell could be lost in a sum of
    // many cells.
    double total = 0, smallest = 1e300;
    for (std::size_t k = 0; k < g.cells.size(); ++k) {
      EXPECT_EQ(g.cells[k].index, static_cast<int>(k));
      const auto cell = mesh_test::cell_of(g.cells[k], 3);
      // Stops the test at the first wrong shape, since the volume computed next depends on the
      // shape.
      ASSERT_EQ(cell.shape, c.shape) << "cell " << k + 1;
      const double v = ormela_test::cell_volume(cell, g.nodes);
      smallest = std::min(smallest, v);
      total += v;
    }
    EXPECT_GT(smallest, 0.0);
    // The tolerance is relative to the volume: 4e-8 for the mesh of volume 40.
    EXPECT_NEAR(total, c.volume, 1e-9 * c.volume);
    for (std::size_t k = 0; k < g.boundary.size(); ++k) {
      EXPECT_EQ(g.boundary[k].index, static_cast<int>(k));
      EXPECT_EQ(g.boundary[k].bc_code, 1);  // zone type 4
    }
    // The boundary faces close the domain: their vector areas sum to zero.
    std::array<double, 3> sum{0, 0, 0};
    for (const auto& b : g.boundary) {
      const auto& p = g.nodes;
      const auto& n = b.nodes;
      std::array<double, 3> a, d;
      // A triangle repeats its third node in the fourth place, which is what tells it from a
      // quadrilateral.
      const bool tri = n[2] == n[3];
      for (int x = 0; x < 3; ++x) {
        a[x] = p[n[2]][x] - p[n[0]][x];
        d[x] = tri ? p[n[1]][x] - p[n[0]][x] : p[n[3]][x] - p[n[1]][x];
      }
      sum[0] += a[1] * d[2] - a[2] * d[1];
      sum[1] += a[2] * d[0] - a[0] * d[2];
      sum[2] += a[0] * d[1] - a[1] * d[0];
    }
    for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-9);
  }
}

// ---------------------------------------------------------------------------------------------
// The mesh builder's meshes translate back to the same cells, nodes and boundary faces.

TEST(TranslateBuiltMeshes, EveryShapeRoundTrips) {
  struct Case {
    const char* name;
    MeshSpec spec;
  };
  // Origin and lengths differ from axis to axis, so that swapped coordinates show up. The zone
  // types give the sides the codes 4, 1, 2, 3, 6 and 2, so most mix-ups of sides show as well. The
  // seed is fixed, which keeps the random moves the same from run to run.
  auto spec = [](MeshShape shape, int nx, int ny, int nz) {
    MeshSpec s;
    s.shape = shape;
    s.nx = nx;
    s.ny = ny;
    s.nz = nz;
    s.origin = {-1.5, 2.0, 0.25};
    s.length = {3.0, 1.0, 0.5};
    s.zone_types = {3, 4, 5, 7, 9, 36};
    s.perturbation = 0.1;
    s.seed = 7;
    return s;
  };
  std::vector<Case> cases = {
      {"quadrilaterals", spec(MeshShape::quadrilateral, 4, 3, 1)},
      {"triangles", spec(MeshShape::triangle, 3, 4, 1)},
      {"hexahedra", spec(MeshShape::hexahedron, 3, 2, 2)},
      {"tetrahedra", spec(MeshShape::tetrahedron, 2, 3, 2)},
      {"prisms", spec(MeshShape::prism, 2, 2, 3)},
      {"pyramids", spec(MeshShape::pyramid, 2, 2, 2)},
      {"mixed", spec(MeshShape::mixed, 3, 2, 5)},
  };
  cases.push_back({"periodic hexahedra", spec(MeshShape::hexahedron, 3, 3, 2)});
  // From here on a case is added with the common settings and then changed through back(), so each
  // change must come before the next push_back.
  cases.back().spec.periodic = {true, false, true};
  cases.push_back({"mirrored tetrahedra", spec(MeshShape::tetrahedron, 2, 2, 2)});
  cases.back().spec.handedness = ormela_test::Handedness::mirrored;
  cases.push_back({"clockwise quadrilaterals", spec(MeshShape::quadrilateral, 2, 2, 1)});
  cases.back().spec.handedness = ormela_test::Handedness::mirrored;
  cases.push_back({"distorted pyramids", spec(MeshShape::pyramid, 3, 3, 3)});
  // The random moves are switched off so that the smooth map alone shapes this mesh.
  cases.back().spec.perturbation = 0.0;
  cases.back().spec.smooth_distortion = 0.12;
  cases.push_back({"pyramids with their apexes moved", spec(MeshShape::pyramid, 3, 2, 2)});
  cases.back().spec.perturbation = 0.45;
  cases.back().spec.moved = MeshSpec::Moved::apexes;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BuiltMesh mesh = ormela_test::build_mesh(c.spec);
    ormela_test::TempDir dir;
    GridSettings settings(mesh.dims);
    ormela_test::write_grid_msh(mesh);
    translate::translate_mesh();
    const auto g = mesh_test::read_grid(mesh.dims);
    // The sizes are asserted before the loops, which index the grid that was read by the counts of
    // the mesh that was built.
    ASSERT_EQ(g.nodes.size(), mesh.nodes.size());
    ASSERT_EQ(g.cells.size(), mesh.cells.size());
    ASSERT_EQ(g.boundary.size(), mesh.boundary.size());
    // Equality is exact: the coordinates have to survive the decimal text of "grid.msh" and the
    // GRID file without losing a bit. The text encoding is held to a tolerance instead, in
    // TextEncodingWritesTheSameMesh.
    for (std::size_t n = 0; n < mesh.nodes.size(); ++n) EXPECT_EQ(g.nodes[n], mesh.nodes[n]);
    std::set<int> shapes;
    double total = 0;
    // Cells of a mirrored mesh have negative volume. Multiplying by this sign lets one test for a
    // positive volume serve both kinds, and still catches a cell that is turned the wrong way
    // within its mesh.
    const double sign = c.spec.handedness == ormela_test::Handedness::mirrored ? -1.0 : 1.0;
    for (std::size_t k = 0; k < mesh.cells.size(); ++k) {
      const auto cell = mesh_test::cell_of(g.cells[k], mesh.dims);
      ASSERT_EQ(cell.shape, mesh.cells[k].shape) << "cell " << k + 1;
      // Cells are compared through their faces and not node by node, because a cell rebuilt from
      // its faces may start at another node than the builder's. The record 3 1 2 2 of the triangle
      // in ShapeTable is an example.
      EXPECT_EQ(ormela_test::canonical_faces(cell), ormela_test::canonical_faces(mesh.cells[k]))
          << "cell " << k + 1;
      const double v = sign * ormela_test::cell_volume(cell, g.nodes);
      EXPECT_GT(v, 0.0) << "cell " << k + 1;
      total += v;
      shapes.insert(cell.shape);
    }
    EXPECT_NEAR(total, mesh.volume, 1e-12 * mesh.volume);
    // Without this the mixed case could pass on a mesh that lacks one of the four shapes.
    if (c.spec.shape == MeshShape::mixed) {
      EXPECT_EQ(shapes, (std::set<int>{1, 2, 3, 4}));
    }
    // Boundary faces, unlike cells, must keep their node order place by place, the starting node
    // included.
    for (std::size_t b = 0; b < mesh.boundary.size(); ++b) {
      EXPECT_EQ(g.boundary[b].nodes[0], mesh.boundary[b].nodes[0]);
      EXPECT_EQ(g.boundary[b].nodes[1], mesh.boundary[b].nodes[1]);
      EXPECT_EQ(g.boundary[b].nodes[2], mesh.boundary[b].nodes[2]);
      EXPECT_EQ(g.boundary[b].nodes[3], mesh.boundary[b].nodes[3]);
      EXPECT_EQ(g.boundary[b].bc_code, mesh.boundary[b].bc_code);
    }
    // The builder's own GRID files carry the same cells.
    std::filesystem::create_directory("direct");
    // The GRID file names are fixed, so the second set needs a directory of its own to leave the
    // translated one alone. The path is set back before the next ASSERT, which could otherwise
    // leave the test while still inside the subdirectory.
    std::filesystem::current_path("direct");
    ormela_test::write_grid_files(mesh);
    const auto d = mesh_test::read_grid(mesh.dims);
    std::filesystem::current_path("..");
    ASSERT_EQ(d.cells.size(), g.cells.size());
    for (std::size_t k = 0; k < d.cells.size(); ++k) {
      EXPECT_EQ(ormela_test::canonical_faces(mesh_test::cell_of(d.cells[k], mesh.dims)),
                ormela_test::canonical_faces(mesh_test::cell_of(g.cells[k], mesh.dims)));
    }
  }
}

TEST(TranslateBuiltMeshes, PeriodicSidesMatchByTranslation) {
  MeshSpec moved;
  moved.shape = MeshShape::mixed;
  moved.nx = 2;
  moved.ny = 3;
  moved.nz = 4;
  moved.periodic = {true, true, false};
  moved.perturbation = 0.05;
  MeshSpec distorted;
  distorted.shape = MeshShape::hexahedron;
  distorted.nx = 3;
  distorted.ny = 4;
  distorted.nz = 5;
  distorted.origin = {-1.0, 0.5, 2.0};
  distorted.length = {2.0, 1.0, 3.0};
  distorted.periodic = {true, true, true};
  distorted.smooth_distortion = 0.1;
  // The copies inherit the three periodic axes, the origin and the unequal lengths, and differ
  // only in what is set below. For the apexes the inherited smooth distortion must be set back to
  // zero, or the bases would move too.
  MeshSpec planar = distorted, stretched = distorted, apexes = distorted;
  planar.distortion = MeshSpec::Distortion::planar;
  stretched.shape = MeshShape::pyramid;
  stretched.distortion = MeshSpec::Distortion::stretched;
  apexes.shape = MeshShape::pyramid;
  apexes.smooth_distortion = 0.0;
  apexes.perturbation = 0.3;
  apexes.moved = MeshSpec::Moved::apexes;
  for (const MeshSpec& s : {moved, distorted, planar, stretched, apexes}) {
    const BuiltMesh mesh = ormela_test::build_mesh(s);
    // Every face of a periodic min side has a partner face on the max side, shifted by the length.
    for (int axis = 0; axis < 3; ++axis) {
      if (!s.periodic[static_cast<std::size_t>(axis)]) continue;
      // Multisets, so that two faces with the same key on one side need two partners on the other.
      std::multiset<std::vector<long>> lo, hi;
      for (const auto& b : mesh.boundary) {
        // Sides are numbered in pairs along the axes: 0 and 1 belong to axis 0, 2 and 3 to axis 1,
        // 4 and 5 to axis 2. The even one is the min side.
        if (b.side / 2 != axis) continue;
        EXPECT_EQ(b.bc_code, 5);
        // The face's distinct nodes by their two coordinates across the axis.
        std::set<std::pair<long, long>> nodes;
        for (int k = 0; k < 4; ++k) {
          const auto& p = mesh.nodes[b.nodes[k]];
          // Picks the two axes other than the periodic one: 1 and 2 for axis 0, 0 and 2 for axis
          // 1, 0 and 1 for axis 2. The coordinate along the axis is left out because it differs by
          // the length between partners.
          const int d1 = axis == 0 ? 1 : 0, d2 = axis == 2 ? 1 : 2;
          // Rounding to whole millionths, 0.25 becoming 250000, makes the keys comparable in spite
          // of floating-point differences. The set sorts the nodes, so the starting node and
          // direction of a face do not matter, and it drops the repeated node of a triangle.
          nodes.insert({std::lround(p[d1] * 1e6), std::lround(p[d2] * 1e6)});
        }
        // A triangle gives six numbers and a quadrilateral eight, so a face cannot be matched with
        // one of the other kind.
        std::vector<long> key;
        for (const auto& [u, w] : nodes) {
          key.push_back(u);
          key.push_back(w);
        }
        (b.side % 2 == 0 ? lo : hi).insert(key);
      }
      // Two empty sets would be equal, so this keeps the comparison below from passing without
      // having seen a face.
      EXPECT_FALSE(lo.empty());
      EXPECT_EQ(lo, hi) << "axis " << axis;
    }
  }
}

// The smooth distortions move nodes by a fixed map: the twist of a quadrilateral face (P1 - P2 +
// P3 - P4, zero on a parallelogram) falls as h^2 when the mesh is refined, where random moves of
// a fixed fraction of h leave it falling as h; the planar distortion keeps every face planar,
// the stretched one every face a rectangle.
TEST(TranslateBuiltMeshes, SmoothDistortionsBendFacesByHSquared) {
  using D = MeshSpec::Distortion;
  struct Bend {
    double twist, warp;  // largest twist and largest distance of P4 from the plane of P1, P2, P3
  };
  // Builds a cube of n by n by n cells, distorted either by the smooth map or by random moves of
  // the same setting 0.05, and returns the largest bends over the mesh's faces. Using one function
  // for both makes their ratios comparable.
  auto measure = [](int n, bool smooth, D kind) {
    MeshSpec s;
    s.shape = MeshShape::hexahedron;
    s.nx = s.ny = s.nz = n;
    s.periodic = {true, true, true};
    (smooth ? s.smooth_distortion : s.perturbation) = 0.05;
    s.distortion = kind;
    const BuiltMesh mesh = ormela_test::build_mesh(s);
    Bend b{0.0, 0.0};
    for (const auto& f : mesh.faces) {
      std::array<std::array<double, 3>, 4> p;
      for (int k = 0; k < 4; ++k) p[k] = mesh.nodes[f.nodes[k]];
      double t2 = 0.0, e[3][3];
      for (int d = 0; d < 3; ++d) {
        const double t = p[0][d] - p[1][d] + p[2][d] - p[3][d];
        t2 += t * t;
        // Edges from P1 to P2, P3 and P4. The first two span the plane whose normal is formed
        // below, and the third is the offset measured against it.
        for (int k = 0; k < 3; ++k) e[k][d] = p[k + 1][d] - p[0][d];
      }
      const double nx = e[0][1] * e[1][2] - e[0][2] * e[1][1], ny = e[0][2] * e[1][0] - e[0][0] * e[1][2],
                   nz = e[0][0] * e[1][1] - e[0][1] * e[1][0];
      b.twist = std::max(b.twist, std::sqrt(t2));
      // The distance of P4 from the plane is the projection of the third edge on the normal,
      // divided by the normal's length because the cross product is not a unit vector.
      b.warp = std::max(b.warp, std::abs(nx * e[2][0] + ny * e[2][1] + nz * e[2][2]) / std::sqrt(nx * nx + ny * ny + nz * nz));
    }
    return b;
  };
  // Cell size of the finer of the two meshes; the bounds on its bends scale with it.
  const double h = 1.0 / 24;
  for (const D kind : {D::warped, D::planar, D::stretched}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // Going from 12 to 24 cells halves h, so a twist that falls as h^2 drops to a quarter. The
    // ratio expected below is 4, and 3.5 to 4.5 leaves room for higher-order terms.
    const Bend coarse = measure(12, true, kind), fine = measure(24, true, kind);
    if (kind == D::stretched) {
      EXPECT_LT(fine.twist, 1e-12 * h);
      // With no twist beyond rounding, the ratio of the two would be noise or a division by zero.
      continue;
    }
    EXPECT_GT(coarse.twist / fine.twist, 3.5);
    EXPECT_LT(coarse.twist / fine.twist, 4.5);
    // Twist and warp are separate measures: a face can lose its parallelogram shape and still lie
    // in a plane. The planar kind therefore passes the ratio test above with no warp, while the
    // warped kind must really leave the plane.
    if (kind == D::planar)
      EXPECT_LT(fine.warp, 1e-12 * h);
    else
      EXPECT_GT(fine.warp, 1e-4 * h);
  }
  // Random moves shrink with h itself, so the ratio to expect is 2. The limit of 2.5 stays clear
  // of the smooth maps' 3.5.
  EXPECT_LT(measure(12, false, D::warped).twist / measure(24, false, D::warped).twist, 2.5);
}

// Pyramids with only their apexes moved: every base is the cube's face exactly (planar, its
// corners where they were), and every apex leaves the cube's centre by a fraction of h of about
// the same size on a coarse and a finer mesh, within the bound in each direction.
TEST(TranslateBuiltMeshes, ApexMovesKeepEveryBaseAndMoveEveryApexByAFractionOfH) {
  for (const int n : {3, 6}) {
    SCOPED_TRACE(n);
    MeshSpec s;
    s.shape = MeshShape::pyramid;
    s.nx = s.ny = s.nz = n;
    s.length = {1.0, 2.0, 0.5};
    s.periodic = {true, true, true};
    // The reference has to be built before the moves are switched on in the same spec. It must
    // number its nodes like the moved mesh, since the two are compared index by index.
    const BuiltMesh regular = ormela_test::build_mesh(s);
    s.perturbation = 0.3;
    s.moved = MeshSpec::Moved::apexes;
    const BuiltMesh mesh = ormela_test::build_mesh(s);
    ASSERT_EQ(mesh.nodes.size(), regular.nodes.size());
    std::set<int> base_nodes;
    for (const auto& f : mesh.faces)
      if (f.n_nodes == 4) base_nodes.insert(f.nodes.begin(), f.nodes.end());
    // Four-node faces are the pyramid bases, and their corners are the grid points of the cubes: 4
    // * 4 * 4 = 64 nodes for n = 3 and 343 for n = 6. A node outside this set is taken for an apex
    // below.
    ASSERT_EQ(base_nodes.size(), static_cast<std::size_t>((n + 1) * (n + 1) * (n + 1)));
    double sum2 = 0.0;
    int apexes = 0;
    for (std::size_t k = 0; k < mesh.nodes.size(); ++k) {
      if (base_nodes.count(static_cast<int>(k))) {
        EXPECT_EQ(mesh.nodes[k], regular.nodes[k]) << "node " << k;
        continue;
      }
      ++apexes;
      for (int d = 0; d < 3; ++d) {
        // The move in units of the cell size in this direction, which differs per axis: with n = 3
        // it is 1/3, 2/3 and 1/6. In these units the same bound holds for all axes and both
        // meshes.
        const double off = (mesh.nodes[k][d] - regular.nodes[k][d]) / (s.length[d] / n);
        EXPECT_LE(std::abs(off), 0.3) << "node " << k;
        sum2 += off * off;
      }
    }
    // One apex per cube, so 27 and 216.
    EXPECT_EQ(apexes, n * n * n);
    // Uniform moves in [-0.3, 0.3]: a root mean square of 0.3 / sqrt(3) = 0.17 per direction.
    const double rms = std::sqrt(sum2 / (3.0 * apexes));
    // The lower limit makes sure that the apexes move by a share of h on both meshes. If the moves
    // fell as h^2, the value would halve from n = 3 to n = 6, for example from 0.17 to 0.085, and
    // drop out of the range.
    EXPECT_GT(rms, 0.12);
    EXPECT_LT(rms, 0.22);
  }
}

// ---------------------------------------------------------------------------------------------
// Section scanner

TEST(SectionScanner, OpeningParenthesisLayoutsAllReadTheSameFaces) {
  MeshSpec s;
  s.shape = MeshShape::prism;
  const std::string base = built_msh(s);
  // Captures the section header up to its closing parenthesis and leaves the "(" that opens the
  // data outside the group, so that the variants can put it elsewhere. The declaration of the face
  // count is not matched, because ")" and not "(" follows its header.
  std::regex face_open(R"((\(13 \([0-9a-f]+ [0-9a-f]+ [0-9a-f]+ [0-9a-f]+ [0-9a-f]+\))\(\n)");
  const std::string variants[] = {
      base,                                               // "(" ends the header line
      std::regex_replace(base, face_open, "$1\n("),       // "(" begins the first face line
      std::regex_replace(base, face_open, "$1\n(\n"),     // "(" alone on its line
  };
  std::vector<mesh_test::GridSet> results;
  for (const auto& text : variants) {
    ormela_test::TempDir dir;
    GridSettings settings(3);
    ormela_test::write_file("grid.msh", text);
    translate_here();
    results.push_back(mesh_test::read_grid(3));
  }
  // The unedited text comes first in the list and serves as the reference for the other two.
  for (std::size_t v = 1; v < results.size(); ++v) {
    ASSERT_EQ(results[v].cells.size(), results[0].cells.size());
    for (std::size_t k = 0; k < results[0].cells.size(); ++k) {
      EXPECT_EQ(results[v].cells[k].nodes, results[0].cells[k].nodes);
    }
    EXPECT_EQ(results[v].boundary.size(), results[0].boundary.size());
  }
}

// Section heads can start at columns 1, 4, 7 and so on. The two edited texts hold the same faulty
// section and differ in its column, so the different outcomes can only come from where it starts.
TEST(SectionScanner, HeadsAreRecognisedOnlyAtColumnsThreeKPlusOne) {
  MeshSpec s;
  s.shape = MeshShape::hexahedron;
  s.nx = s.ny = s.nz = 1;
  const std::string base = built_msh(s);
  // A cell section with an invalid type: passed over at column 2, read (and rejected) at 4.
  const std::string at2 = replace_first(base, "(13 (0", " (12 (9 1 1 1 7))\n(13 (0");
  const std::string at4 = replace_first(base, "(13 (0", "xyz(12 (9 1 1 1 7))\n(13 (0");
  // Unknown sections and comments are passed over.
  const std::string other = replace_first(base, "(13 (0", "(45 (2 fluid fluid)())\n(0 \"(12 (9 1 1 1 7))\")\n(13 (0");
  EXPECT_EQ(translate_error(at2), "");
  EXPECT_NE(translate_error(at4).find("cell type 7"), std::string::npos);
  EXPECT_EQ(translate_error(other), "");
}

TEST(SectionScanner, TabsAndRepeatedBlanksReadLikeOneBlank) {
  MeshSpec s;
  s.shape = MeshShape::prism;
  const std::string base = built_msh(s);
  std::map<std::string, std::string> reference;
  // The single blank has to stay first in the list, since its pass fills the reference that the
  // other passes are compared with.
  for (const std::string& blank : {std::string(" "), std::string("\t"), std::string(" \t  ")}) {
    SCOPED_TRACE(blank == " " ? "blank" : blank == "\t" ? "tab" : "mixed");
    ormela_test::TempDir dir;
    GridSettings settings(3);
    ormela_test::write_file("grid.msh", std::regex_replace(base, std::regex(" "), blank));
    translate_here();
    for (const char* f : {"GRID.vrt", "GRID.cel", "GRID.bnd"}) {
      if (blank == " ") reference[f] = ormela_test::read_file(f);
      else EXPECT_EQ(ormela_test::read_file(f), reference[f]) << f;
    }
  }
}

TEST(SectionScanner, DeclarationsSizeTheData) {
  MeshSpec s;
  s.shape = MeshShape::tetrahedron;
  s.nx = s.ny = s.nz = 1;
  ormela_test::TempDir dir;
  GridSettings settings(3);
  const auto mesh = ormela_test::build_mesh(s);
  ormela_test::write_grid_msh(mesh);
  std::string text = ormela_test::read_file("grid.msh");
  // Mixed cell types (decimal, over several lines) in place of the uniform section.
  text = replace_first(text, "(12 (1 1 6 1 2))", "(12 (1 1 6 1 0)(\n2 2 2\n2\n2 2)\n)");
  ormela_test::write_file("grid.msh", text);
  translate_here();
  const auto g = mesh_test::read_grid(3);
  // The one cube is cut into six tetrahedra on its eight corners. The six type entries are spread
  // over three lines as 3 + 1 + 2, so the list must be counted by entries and not by lines.
  EXPECT_EQ(g.cells.size(), 6u);
  EXPECT_EQ(g.nodes.size(), 8u);
}

TEST(SectionScanner, StaleGridFilesAreReplacedNotAppended) {
  MeshSpec s;
  s.shape = MeshShape::quadrilateral;
  ormela_test::TempDir dir;
  GridSettings settings(2);
  const auto mesh = ormela_test::build_mesh(s);
  ormela_test::write_grid_msh(mesh);
  // Left over by an interrupted translation: a long "GRID.vrt", no "GRID.bnd".
  ormela_test::write_file("GRID.vrt", std::string(1000, 'x'));
  // With "GRID.bnd" missing, these leftovers must not pass for a finished translation. Had the
  // translator appended to them, the counts read back below would not fit the mesh.
  ormela_test::write_file("GRID.cel", "stale");
  translate::translate_mesh();
  const auto g = mesh_test::read_grid(2);
  EXPECT_EQ(g.nodes.size(), mesh.nodes.size());
  EXPECT_FALSE(std::filesystem::exists("GRID.vrt.tmp"));
  // With "GRID.bnd" present and newer nothing is translated again.
  ormela_test::write_file("grid.msh", "garbage");
  // The time is set explicitly, as two files written in quick succession may not differ clearly in
  // age. Being five seconds older than "GRID.bnd", the garbage must stay unread.
  std::filesystem::last_write_time("grid.msh",
                                   std::filesystem::last_write_time("GRID.bnd") - std::chrono::seconds(5));
  translate::translate_mesh();
  EXPECT_EQ(mesh_test::read_grid(2).cells.size(), mesh.cells.size());
}

TEST(SectionScanner, TextEncodingWritesTheSameMesh) {
  MeshSpec s;
  s.shape = MeshShape::pyramid;
  s.perturbation = 0.1;
  ormela_test::TempDir dir;
  // The second argument selects the text encoding, so the files have to be read back with
  // io::Encoding::text below.
  GridSettings settings(3, 0);
  const auto mesh = ormela_test::build_mesh(s);
  ormela_test::write_grid_msh(mesh);
  translate::translate_mesh();
  const auto g = mesh_test::read_grid(3, io::Encoding::text);
  ASSERT_EQ(g.cells.size(), mesh.cells.size());
  for (std::size_t n = 0; n < mesh.nodes.size(); ++n) {
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(g.nodes[n][d], mesh.nodes[n][d], 1e-13);
  }
}

// ---------------------------------------------------------------------------------------------
// Bad input: one line naming the file, the section or line, and the fault.

TEST(TranslateBadInput, EachFaultIsFatalWithItsPlace) {
  MeshSpec s;
  s.shape = MeshShape::hexahedron;
  s.nx = 2;
  s.ny = s.nz = 1;
  // Two hexahedra on 3 * 2 * 2 = 12 nodes. In the hexadecimal file the node range therefore ends
  // at c, and the edits below use d, 13, as the first number past it. Cell 3 is likewise the first
  // cell outside the range.
  const std::string base = built_msh(s);
  struct Case {
    const char* name;
    std::string text;
    const char* expect;
  } cases[] = {
      {"truncated file", base.substr(0, base.size() / 2), "grid.msh:"},
      {"node range beyond the declaration",
       replace_first(base, "(10 (1 1 c 1 3)", "(10 (1 1 d 1 3)"), "outside the declared 1 to 12"},
      {"node section with fewer nodes than declared",
       replace_first(replace_first(base, "(10 (1 1 c 1 3)", "(10 (1 1 d 1 3)"), "(10 (0 1 c 0 3))", "(10 (0 1 d 0 3))"),
       "declares 13 nodes but only 12 follow"},
      {"cell type list shorter than declared",
       replace_first(base, "(12 (1 1 2 1 4))", "(12 (1 1 2 1 0)(\n4\n))"), "declares 2 cell types but only 1 follow"},
      {"face section with fewer faces than declared",
       replace_first(base, "(13 (2 1 1 2 0)(\n4 ", "(13 (2 1 2 2 0)(\n4 "), "declares 2 faces but only 1 follow"},
      {"face naming a cell beyond the range", std::regex_replace(base, std::regex(R"((\n4 [0-9a-f ]+) 1 2\n)"), "$1 1 3\n"),
       "names cell 3, outside the declared 1 to 2"},
      {"face naming a node beyond the range", replace_first(base, "\n4 ", "\n4 d "), "names node 13"},
      {"unknown cell type", replace_first(base, "(12 (1 1 2 1 4))", "(12 (1 1 2 1 8))"), "cell type 8"},
      {"3-D face of five nodes", replace_first(base, "\n4 ", "\n5 "), "3-D faces must have 3 or 4"},
      {"no dimension section", replace_first(base, "(2 3)", "(0 3)"), "before the dimension section"},
      {"node count declared again, larger, after the node data",
       replace_first(base, "(12 (1 1 2 1 4))", "(10 (0 1 d 0 3))\n(10 (1 d d 1 3)(\n9 9 9\n))\n(12 (1 1 2 1 4))"),
       "line 26: section \"(10\" declares 13 nodes, but an earlier declaration gave 12"},
      {"face count no file of this size can hold",
       std::regex_replace(base, std::regex(R"(\(13 \(0 1 [0-9a-f]+ 0 0\)\))"), "(13 (0 1 7fffffff 0 0))"),
       "line 8: section \"(13\" declares 2147483647 faces, more than a file of"},
      {"node count no file of this size can hold", replace_first(base, "(10 (0 1 c 0 3))", "(10 (0 1 7ffffff 0 3))"),
       "line 6: section \"(10\" declares 134217727 nodes, more than a file of"},
      {"unsupported zone type (interface)",
       std::regex_replace(base, std::regex(R"(\(13 \(3 ([0-9a-f]+) ([0-9a-f]+) [0-9a-f]+ )"), "(13 (3 $1 $2 18 ",
                          std::regex_constants::format_first_only),
       "zone type 18 is not supported; the supported zone types are"},
      {"coordinate not a number", replace_first(base, "(10 (1 1 c 1 3)\n(\n", "(10 (1 1 c 1 3)\n(\nnan "),
       "line 12: 'nan' is not a finite number"},
      {"infinite coordinate", replace_first(base, "(10 (1 1 c 1 3)\n(\n", "(10 (1 1 c 1 3)\n(\n0 -inf "),
       "line 12: '-inf' is not a finite number"},
      {"coordinate beyond a double", replace_first(base, "(10 (1 1 c 1 3)\n(\n", "(10 (1 1 c 1 3)\n(\n1e999 "),
       "line 12: '1e999' is out of the range of a double"},
      {"binary node section", replace_first(base, "(10 (1 1 c 1 3)", "(3010 (1 1 c 1 3)"),
       "line 10: section \"(3010\": binary sections are not supported"},
      {"control byte in a face line", replace_first(base, "\n4 ", "\n4\x01 "), "'4\\x01' is not a hexadecimal number"},
      {"missing file", "", "grid.msh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message;
    // translate_error writes "grid.msh" in any case, even from an empty text, so a missing file
    // needs a run of its own.
    if (std::string(c.name) == "missing file") {
      ormela_test::TempDir dir;
      GridSettings settings(3);
      FatalThrows guard;
      try {
        translate::translate_mesh();
      } catch (const library::FatalError& e) {
        message = e.what();
      }
      EXPECT_NE(message.find("cannot open"), std::string::npos) << message;
      EXPECT_FALSE(std::filesystem::exists("GRID.bnd"));
      continue;
    }
    message = translate_error(c.text);
    // This also catches an edit that had no effect: the mesh would then translate, the message
    // would be empty and the expected words would not be found. That matters for the regex edits,
    // which do not report a pattern without a match.
    EXPECT_NE(message.find(c.expect), std::string::npos) << message;
    EXPECT_EQ(message.find("grid.msh"), 0u) << message;
    // The message must stay on one line even when it quotes bytes from the file, as in the control
    // byte case, where the byte appears as the escape \x01.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

// The kind of file has to be recognised before it is opened, since opening a FIFO for reading
// normally waits until a writer appears. The messages are compared in full because they hold no
// varying part.
TEST(TranslateBadInput, DirectoryOrFifoInPlaceOfTheMeshIsNamedAsSuch) {
  for (const bool fifo : {false, true}) {
    ormela_test::TempDir dir;
    GridSettings settings(3);
    FatalThrows guard;
    if (fifo) ASSERT_EQ(::mkfifo("grid.msh", 0600), 0);  // never opened: the test cannot block
    else std::filesystem::create_directory("grid.msh");
    std::string message;
    try {
      translate::translate_mesh();
    } catch (const library::FatalError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, fifo ? "grid.msh: is not a regular file (a FIFO, socket or device), not a mesh file"
                            : "grid.msh: is a directory, not a mesh file");
  }
}

TEST(TranslateBadInput, NoGridFileIsLeftAsIfComplete) {
  MeshSpec s;
  s.shape = MeshShape::tetrahedron;
  s.nx = s.ny = s.nz = 1;
  const std::string base = built_msh(s);
  ormela_test::TempDir dir;
  GridSettings settings(3);
  FatalThrows guard;
  // A mesh whose faces are fine to read but whose last cell is incomplete.
  const std::string text = std::regex_replace(base, std::regex(R"( 6 0\n)"), " 5 0\n");
  // Lines ending in " 6 0" are boundary faces of cell 6. Handing them to cell 5 keeps every number
  // within its range, so the fault appears only when the cells are put together from their faces.
  ormela_test::write_file("grid.msh", text);
  EXPECT_THROW(translate_here(), library::FatalError);
  EXPECT_FALSE(std::filesystem::exists("GRID.bnd"));
  EXPECT_FALSE(std::filesystem::exists("GRID.cel"));
  EXPECT_FALSE(std::filesystem::exists("GRID.vrt"));
  for (const char* tmp : {"GRID.vrt.tmp", "GRID.cel.tmp", "GRID.bnd.tmp"})
    EXPECT_FALSE(std::filesystem::exists(tmp)) << tmp;
}

// ---------------------------------------------------------------------------------------------
// A "grid.msh" newer than "GRID.bnd" is translated again; a failed translation keeps the files
// of the earlier one.

TEST(TranslateAgain, NewerMeshReplacesTheGridFilesAndFailedOneKeepsThem) {
  // The cell count tells which mesh the GRID files come from: the two cubes give 2 hexahedra or 2
  // * 6 = 12 tetrahedra.
  MeshSpec hex, tet;
  hex.shape = MeshShape::hexahedron;
  tet.shape = MeshShape::tetrahedron;
  hex.nx = tet.nx = 2;
  hex.ny = hex.nz = tet.ny = tet.nz = 1;
  const std::string first = built_msh(hex), second = built_msh(tet);
  ormela_test::TempDir dir;
  GridSettings settings(3);
  FatalThrows guard;
  namespace fs = std::filesystem;
  // Sets the age of "grid.msh" relative to another file, with negative seconds for older. It has
  // to be called after each write of "grid.msh", because writing resets the time.
  const auto later = [](const char* name, int seconds) {
    fs::last_write_time("grid.msh", fs::last_write_time(name) + std::chrono::seconds(seconds));
  };
  ormela_test::write_file("grid.msh", first);
  translate::translate_mesh();
  ASSERT_EQ(mesh_test::read_grid(3).cells.size(), 2u);

  // Newer: translated again, and the run log says so.
  ormela_test::write_file("grid.msh", second);
  later("GRID.bnd", 5);
  translate::translate_mesh();
  EXPECT_EQ(mesh_test::read_grid(3).cells.size(), 12u);
  EXPECT_NE(ormela_test::read_file("history.txt").find(
                " \"grid.msh\" is newer than \"GRID.bnd\": translating it again\n"),
            std::string::npos);

  // Older: the GRID files are used as they are.
  ormela_test::write_file("grid.msh", "garbage");
  later("GRID.bnd", -5);
  // Asks for the decision alone; no translation is started, so the garbage is not parsed.
  EXPECT_FALSE(translate::translation_needed());

  // Newer but faulty (a cell short of a face, found while the files are written): the earlier
  // files stay byte for byte, and no temporary file is left.
  std::map<std::string, std::string> before;
  // Taken before the faulty mesh is put in place. At this point the files hold the 12 tetrahedra
  // of the second mesh.
  for (const char* f : {"GRID.vrt", "GRID.cel", "GRID.bnd"}) before[f] = ormela_test::read_file(f);
  ormela_test::write_file("grid.msh", std::regex_replace(second, std::regex(R"( 6 0\n)"), " 5 0\n"));
  later("GRID.bnd", 5);
  EXPECT_THROW(translate::translate_mesh(), library::FatalError);
  for (const auto& [f, text] : before) EXPECT_EQ(ormela_test::read_file(f), text) << f;
  for (const char* tmp : {"GRID.vrt.tmp", "GRID.cel.tmp", "GRID.bnd.tmp"}) EXPECT_FALSE(fs::exists(tmp)) << tmp;
}

// ---------------------------------------------------------------------------------------------
// The program on a truncated "grid.msh": one line naming the file, non-zero exit.

class TranslateProgram : public ormela_test::ProgramRun {};

TEST_P(TranslateProgram, TruncatedMeshEndsTheRunWithOneLine) {
  ormela_test::TempDir dir;
  ormela_test::write_file("ORMELA.DAT", ormela_test::ormela_text({{30, "1 1 1 1 1"}, {48, "0.001 2 60.0"}}));
  const std::string mesh = ormela_test::read_file(std::string(ORMELA_TEST_MESHES) + "/shocktube-hex.msh");
  ormela_test::write_file("grid.msh", mesh.substr(0, mesh.size() * 2 / 3));
  const auto r = ormela_test::run_ormela(processes(), 60);
  EXPECT_NE(r.status, 0) << r.output;
  // The time limit also gives a non-zero status, so it must be ruled out separately for the run to
  // count as ended by itself.
  EXPECT_NE(r.status, -1) << "killed at the time limit: " << r.output;
  std::regex line(R"((^|\n)grid\.msh: [^\n]+\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.output, m, line)) << r.output;
  EXPECT_NE(m.str().find("the file ends"), std::string::npos) << m.str();
  // The match begins with a newline unless the line opens the output. Cutting from the first 'g',
  // the start of "grid.msh", removes it, so the run log has to hold the same line but need not
  // have anything before it.
  EXPECT_NE(ormela_test::read_file("history.txt").find(m.str().substr(m.str().find('g'))), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("GRID.bnd"));
}

ORMELA_PROGRAM_PROCESSES(TranslateProgram);
