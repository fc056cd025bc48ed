// Periodic faces of meshes one cell thick across a non-periodic axis (quasi-2-D and 1-D runs):
// the face frame of every periodic face is the outward normal of its boundary plane, and its
// vertices, moved to their images next to the cell, stay on the cell. The nodes of such a face
// lie half the extent of the thin axis from the cell centre (or further, for tetrahedra): an
// image taken along that axis moved them onto the opposite side. Boxes off the origin, where
// round-off put the centre on either side of the half extent; round-robin partitions.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <string>

#include "geometry/cells.hpp"
#include "mesh/mesh_counts.hpp"
#include "reconstruction/stencils/stencil_fixture.hpp"
#include "support/meshbuilder.hpp"
#include "support/setup_chain.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace stencil_test;
using ormela_test::MeshShape;

struct Case {
  const char* name;
  MeshShape shape;
  int dims;
  std::array<int, 3> n;
  std::array<double, 3> origin, length;
};

const Case kCases[] = {
    {"hexahedra one cell thick in z", MeshShape::hexahedron, 3, {6, 4, 1}, {0, 0, 0.1}, {1, 1, 0.1}},
    {"hexahedra one cell thick in y and z", MeshShape::hexahedron, 3, {6, 1, 1}, {-1, 0.5285957629296512, 2.6096244491257554}, {2, 0.1, 0.1}},
    {"prisms one cell thick in z", MeshShape::prism, 3, {6, 4, 1}, {0, 0, -4.90795061445615}, {1, 1, 0.3}},
    {"tetrahedra one block thick in z", MeshShape::tetrahedron, 3, {6, 4, 1}, {0, 0, 0.1}, {1, 1, 0.1}},
    {"quadrilaterals one cell thick in y", MeshShape::quadrilateral, 2, {6, 1, 1}, {0, 0.1, 0}, {1, 0.1, 1}},
};

}  // namespace

TEST(PeriodicThin, PeriodicFacesKeepTheirPlaneAndNormal) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ormela_test::TempDir dir(true);
    StencilSettings ss(c.dims, true, 2, 0, false);
    if (mpiinfo::n == 0) {
      ormela_test::MeshSpec spec;
      spec.shape = c.shape;
      spec.nx = c.n[0], spec.ny = c.n[1], spec.nz = c.n[2];
      spec.origin = c.origin;
      spec.length = c.length;
      spec.periodic = {true, false, false};
      for (int s = 2; s < 6; ++s) spec.zone_types[s] = 7;
      ormela_test::write_grid_files(ormela_test::build_mesh(spec));
    }
    MPI_Barrier(MPI_COMM_WORLD);
    io::open_arbitrary(mpiinfo::n, imaxe, imaxn, imaxb);
    ormela_test::connect_grid(owner_map(imaxe, 2));
    local::face_frames_startup(mpiinfo::n);
    const double tol = 1e-11;  // coordinates up to 5
    int periodic_faces = 0;
    for (int i = 0; i < xmpielrank; ++i) {
      const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
      const transform::PointSet cell = transform::cell_points(i);
      for (int f = 0; f < e.n_faces; ++f) {
        if (face_kind(e, f) != BoundaryKind::periodic) continue;
        ++periodic_faces;
        SCOPED_TRACE("cell " + std::to_string(e.global_id + 1) + " face " + std::to_string(f + 1));
        const transform::PointSet v = c.dims == 3 ? transform::coordinates_face_period1(i, f)
                                                  : transform::coordinates_face_period2d1(i, f);
        ASSERT_GT(v.n, 0);
        for (int k = 0; k < v.n; ++k)
          for (int a = 0; a < c.dims; ++a) {
            double lo = cell.p[0][a], hi = lo;
            for (int j = 1; j < cell.n; ++j) lo = std::min(lo, cell.p[j][a]), hi = std::max(hi, cell.p[j][a]);
            EXPECT_GE(v.p[k][a], lo - tol) << "vertex " << k + 1 << " axis " << a;
            EXPECT_LE(v.p[k][a], hi + tol) << "vertex " << k + 1 << " axis " << a;
          }
        // On the plane x = xmin or xmax, its normal pointing out of the domain.
        const double side = v.p[0][0] < e.centre_x ? -1.0 : 1.0;
        const auto& n = face_frames[static_cast<std::size_t>(i)][f].n;
        EXPECT_NEAR(n[0], side, tol);
        EXPECT_NEAR(n[1], 0.0, tol);
        EXPECT_NEAR(n[2], 0.0, tol);
      }
    }
    MPI_Allreduce(MPI_IN_PLACE, &periodic_faces, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_GT(periodic_faces, 0);
  }
}
