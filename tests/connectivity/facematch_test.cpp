// Periodic face pairing inside one process and the periodic matcher.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "connectivity/facematch_mesh.hpp"
#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "mesh/grid_files.hpp"
#include "mesh/periodic.hpp"
#include "support/tempdir.hpp"

using boundary::PeriodicFace;
using boundary::PeriodicMatcher;

namespace {
PeriodicFace face(double x, double y, double z, int type, int cell) {
  PeriodicFace f;
  f.centre = {x, y, z};
  f.type = type;
  f.cell = cell;
  return f;
}
}  // namespace

// Faces on the minimum and maximum planes of a box that does not start at the origin pair with
// their nearest image; the tolerance is relative to the largest extent.
TEST(PeriodicMatcher, PairsOppositePlanesOfAnOffsetBox) {
  PeriodicMatcher m(3, {-0.5, 2.0, -3.0}, {1.5, 3.5, -2.0});
  EXPECT_DOUBLE_EQ(m.tolerance(), 2e-9);
  std::vector<PeriodicFace> faces = {
      face(-0.5, 2.5, -2.5, 5, 0),           // x minimum
      face(1.5, 2.5 + 1e-9, -2.5, 5, 1),     // x maximum, within the tolerance
      face(0.7, 2.0, -2.2, 5, 2),            // y minimum
      face(0.7, 3.5, -2.2, 5, 3),            // y maximum
      face(0.1, 2.9, -3.0, 6, 4),            // z minimum, triangle
      face(0.1, 2.9, -2.0, 5, 5),            // z maximum, quadrilateral: no partner
      face(0.2, 2.9, -2.5, 5, 6),            // on no plane
  };
  m.build(faces);
  EXPECT_EQ(m.partner(faces[0]), 1);
  EXPECT_EQ(m.partner(faces[1]), 0);
  EXPECT_EQ(m.partner(faces[2]), 3);
  EXPECT_EQ(m.partner(faces[3]), 2);
  EXPECT_EQ(m.partner(faces[4]), PeriodicMatcher::kNone);
  EXPECT_EQ(m.partner(faces[5]), PeriodicMatcher::kNone);
  EXPECT_EQ(m.partner(faces[6]), PeriodicMatcher::kNone);
  EXPECT_EQ(m.plane(faces[3].centre), (std::array<int, 2>{1, 1}));
  // Beyond the tolerance there is no partner.
  EXPECT_EQ(m.partner(face(-0.5, 2.5 + 5e-9, -2.5, 5, 9)), PeriodicMatcher::kNone);
}

TEST(PeriodicMatcher, TwoFittingFacesAreAmbiguousAndOwnCellNeverPairs) {
  PeriodicMatcher m(2, {0, 0, 0}, {1, 1, 0});
  std::vector<PeriodicFace> faces = {face(0, 0.5, 0, 0, 0), face(1, 0.5, 0, 0, 1),
                                     face(1, 0.5 + 1e-10, 0, 0, 2), face(0, 0.25, 0, 0, 3),
                                     face(1, 0.25, 0, 0, 3)};
  m.build(faces);
  EXPECT_EQ(m.partner(faces[0]), PeriodicMatcher::kAmbiguous);
  EXPECT_EQ(m.partner(faces[1]), 0);
  EXPECT_EQ(m.partner(faces[3]), PeriodicMatcher::kOwnCell);  // the partner is the same cell
}

// Pairing inside one process with several threads equals the independent table, and the partner
// records note the cell and rank on the other side.
TEST(PeriodicPairing, OneProcessPairsEveryPeriodicFace) {
  using namespace facematch_test;
  using namespace declaration;
  const int saved_rank = mpiinfo::n;
  mpiinfo::n = 0;
  for (Kind kind : {Kind::hex, Kind::tet, Kind::prism, Kind::pyramid, Kind::quad, Kind::mixed2d}) {
    const Mesh mesh = make_box(kind, {3, 3, 3}, {-0.5, 2.0, -3.0}, {2, 1.5, 1}, {true, true, true});
    load_process(mesh, std::vector<int>(mesh.cells(), 0), 0);
    const std::vector<int> ref = reference_table(mesh);
    const int F = mesh.dims == 3 ? 6 : 4;
#pragma omp parallel num_threads(3)
    boundary::apply_boundary();
    int paired = 0;
    for (const ElementRecord& e : ielem)
      for (int f = 0; f < e.n_faces; ++f) {
        EXPECT_EQ(e.neigh_global[f], ref[static_cast<std::size_t>(e.global_id) * F + f]);
        const int b = e.face_bound[f];
        if (b >= 0 && ibound[b].bc_code == declaration::BoundaryKind::periodic) {
          ++paired;
          // The partner record names this cell.
          bool found = false;
          for (const BoundaryFaceRecord& r : ibound)
            if (r.bc_code == declaration::BoundaryKind::periodic && r.periodic_a[0] >= 0 &&
                ielem[r.periodic_a[0]].global_id == e.neigh_global[f] && r.periodic_a[1] >= 0 &&
                ielem[r.periodic_a[1]].global_id == e.global_id && r.periodic_b[1] == 0)
              found = true;
          EXPECT_TRUE(found);
        }
      }
    EXPECT_GT(paired, 0);
  }
  mpiinfo::n = saved_rank;
}

// The coordinates of marked nodes that no local cell uses are read from "GRID.vrt"; nodes used
// by a local cell keep theirs.
TEST(PeriodicNodes, ReadsMarkedNodesWithoutLocalCells) {
  using namespace declaration;
  ormela_test::TempDir dir;
  settings.cases.dimensiona = 3;
  settings.boundary.binio = 1;
  settings.boundary.scaler = 2.0;
  imaxn = 4;
  {
    io::NodeFileWriter w("GRID.vrt", 3, io::Encoding::binary);
    for (int i = 0; i < 4; ++i) w.write({i, 2.0 * i, 4.0 * i, 6.0 * i});
    w.close();
  }
  inoder.assign(4, node_ne{});
  inoder[1].tag = 1;  // used locally
  inoder[1].coords = {-1, -1, -1};
  inoder[2].tag = 2;  // marked partner node
  inoder2.clear();
  inoder2.offsets = {0, 0, 1, 1, 1};
  inoder2.cells = {0};
  io::read_input_period();
  EXPECT_EQ(inoder[1].coords, (std::array<double, 3>{-1, -1, -1}));
  EXPECT_EQ(inoder[2].coords, (std::array<double, 3>{2, 4, 6}));
  EXPECT_EQ(inoder[3].coords, (std::array<double, 3>{0, 0, 0}));

  // A short file is fatal with its name.
  imaxn = 5;
  inoder.assign(5, node_ne{});
  inoder2.offsets = {0, 0, 0, 0, 0, 0};
  library::fatal_throws = true;
  try {
    io::read_input_period();
    ADD_FAILURE() << "no error";
  } catch (const library::FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("GRID.vrt"), std::string::npos);
  }
  library::fatal_throws = false;
  inoder2.clear();
}
