// The program on meshes with a degenerate cell: the run ends on every process with one line
// naming the cell, and a non-zero exit status.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "support/meshbuilder.hpp"
#include "support/program_run.hpp"
#include "support/tempdir.hpp"

namespace {

// One hexahedron whose vertices are moved by edit, written as GRID files next to the 3-D
// example's parameter file.
template <class Edit>
ormela_test::RunResult run_on_single_hexahedron(int processes, Edit edit) {
  ormela_test::TempDir dir;
  std::filesystem::copy_file(std::filesystem::path(ORMELA_SOURCE_DIR) / "examples/shocktube-3d/ORMELA.DAT",
                             "ORMELA.DAT");
  ormela_test::MeshSpec spec;
  spec.shape = ormela_test::MeshShape::hexahedron;
  spec.nx = spec.ny = spec.nz = 1;
  ormela_test::BuiltMesh mesh = ormela_test::build_mesh(spec);
  edit(mesh);
  ormela_test::write_grid_files(mesh);
  return ormela_test::run_ormela(processes);
}

class StartupRun : public ormela_test::ProgramRun {};

}  // namespace

TEST_P(StartupRun, ZeroVolumeCellEndsTheRun) {
  const auto r = run_on_single_hexahedron(processes(), [](ormela_test::BuiltMesh& m) {
    for (auto& node : m.nodes) node[2] = 0.0;  // flattened
  });
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("cell 1 of GRID.cel has zero volume"), std::string::npos) << r.output;
}

TEST_P(StartupRun, ZeroAreaFaceEndsTheRun) {
  const auto r = run_on_single_hexahedron(processes(), [](ormela_test::BuiltMesh& m) {
    const auto& v = m.cells[0].vertices;  // face 2 (vertices 5, 6, 7, 8) collapsed to an edge
    m.nodes[v[7]] = m.nodes[v[4]];
    m.nodes[v[6]] = m.nodes[v[5]];
  });
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("cell 1 of GRID.cel: face 2 has zero area"), std::string::npos) << r.output;
}

// A tangled mesh: the face between cells 1 and 2 of a row of three moved past the far face of
// cell 2. Cell 2's reader turns it back to a positive volume; its centre then lies on the same
// side of the shared face as cell 1's. One process: the check of neighbours on two processes
// (through the halo centres) is not built yet.
TEST(StartupRunOneProcess, TangledNeighboursEndTheRunNamingBoth) {
  ormela_test::TempDir dir;
  std::filesystem::copy_file(std::filesystem::path(ORMELA_SOURCE_DIR) / "examples/shocktube-3d/ORMELA.DAT",
                             "ORMELA.DAT");
  ormela_test::MeshSpec spec;
  spec.shape = ormela_test::MeshShape::hexahedron;
  spec.nx = 3;
  spec.ny = spec.nz = 1;
  ormela_test::BuiltMesh mesh = ormela_test::build_mesh(spec);
  for (auto& node : mesh.nodes)
    if (std::abs(node[0] - 1.0 / 3.0) < 1e-9) node[0] = 0.8;
  ormela_test::write_grid_files(mesh);
  const auto r = ormela_test::run_ormela(1);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("cells 1 and 2 of GRID.cel lie on the same side of their shared face"), std::string::npos)
      << r.output;
}

ORMELA_PROGRAM_PROCESSES(StartupRun);
