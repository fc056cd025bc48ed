// Global mesh counts under MPI: process 0 reads the GRID files, every process gets the counts;
// and the translation on process 0 followed by a barrier, as the main program does it.
#include <gtest/gtest.h>
#include <mpi.h>

#include "mesh/mesh_counts.hpp"
#include "mesh/translate.hpp"
#include "mesh_test_support.hpp"
#include "support/tempdir.hpp"

TEST(MeshCountsMpi, EveryProcessGetsTheCountsOfTheTranslatedMesh) {
  ormela_test::TempDir dir(true);
  mesh_test::GridSettings settings(3);
  ormela_test::MeshSpec spec;
  spec.shape = ormela_test::MeshShape::mixed;
  spec.nx = 3;
  spec.ny = 2;
  spec.nz = 4;
  const auto mesh = ormela_test::build_mesh(spec);
  if (mpiinfo::n == 0) {
    ormela_test::write_grid_msh(mesh);
    translate::translate_mesh();
  }
  MPI_Barrier(MPI_COMM_WORLD);
  int e = -1, n = -1, b = -1;
  io::open_arbitrary(mpiinfo::n, e, n, b);
  EXPECT_EQ(e, static_cast<int>(mesh.cells.size()));
  EXPECT_EQ(n, static_cast<int>(mesh.nodes.size()));
  EXPECT_EQ(b, static_cast<int>(mesh.boundary.size()));
}
