// The program itself on periodic meshes, under mpirun: a matching periodic box runs through the
// face matching with no unknown neighbour left; periodic sides that do not match, and periodic
// faces in a run without iboundary 1, end every process with a non-zero status after one line
// naming the problem.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "driver/ormela_text.hpp"
#include "support/meshbuilder.hpp"
#include "support/program_run.hpp"
#include "support/tempdir.hpp"

namespace {

using ormela_test::MeshShape;
using ormela_test::MeshSpec;

int occurrences(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++count;
  return count;
}

MeshSpec periodic_box(MeshShape shape) {
  MeshSpec spec;
  spec.shape = shape;
  spec.nx = 4, spec.ny = 3, spec.nz = 3;
  spec.origin = {-0.5, 2.0, -3.0};
  spec.length = {2.0, 1.5, 1.0};
  spec.periodic = {true, true, true};
  return spec;
}

}  // namespace

class FaceMatchingProgram : public ormela_test::ProgramRun {};

TEST_P(FaceMatchingProgram, PeriodicBoxRunsWithEveryFaceMatched) {
  ormela_test::TempDir dir;
  ormela_test::write_grid_files(ormela_test::build_mesh(periodic_box(MeshShape::tetrahedron)));
  ormela_test::write_file("ORMELA.DAT", ormela_test::ormela_text({{39, "1 0 1.0"}}));
  const auto r = ormela_test::run_ormela(processes());
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string log = ormela_test::read_file("history.txt");
  EXPECT_NE(log.find(" 0 NUMBER OF UNKNOWN NEIGHBOURS AFTER COMMUNICATION"), std::string::npos) << log;
  EXPECT_NE(log.find("finished obtaining neighbours across all cpu"), std::string::npos) << log;
  EXPECT_EQ(r.output.find("error detected"), std::string::npos) << r.output;
}

TEST_P(FaceMatchingProgram, PeriodicSidesThatDoNotMatchEndEveryProcess) {
  ormela_test::TempDir dir;
  auto mesh = ormela_test::build_mesh(periodic_box(MeshShape::hexahedron));
  // The inner nodes of the maximum x side move along y: 9 faces on each x side lose their
  // partner, and the box keeps its extents.
  for (auto& p : mesh.nodes)
    if (std::abs(p[0] - 1.5) < 1e-12 && p[1] > 2.0 + 1e-9 && p[1] < 3.5 - 1e-9) p[1] += 0.05;
  ormela_test::write_grid_files(mesh);
  ormela_test::write_file("ORMELA.DAT", ormela_test::ormela_text({{39, "1 0 1.0"}}));
  const auto r = ormela_test::run_ormela(processes());
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_EQ(occurrences(r.output, "error detected in boundary conditions matching rules 18 "), 1)
      << r.output;
  EXPECT_EQ(occurrences(r.output, "periodic boundary: 18 of "), 1) << r.output;
  const std::string log = ormela_test::read_file("history.txt");
  EXPECT_NE(log.find("periodic faces have no partner face on the opposite side"), std::string::npos)
      << log;
}

TEST_P(FaceMatchingProgram, PeriodicFacesNeedIboundaryOne) {
  ormela_test::TempDir dir;
  MeshSpec spec = periodic_box(MeshShape::quadrilateral);
  spec.periodic = {false, true, false};
  ormela_test::write_grid_files(ormela_test::build_mesh(spec));
  ormela_test::write_file("ORMELA.DAT", ormela_test::ormela_text({{5, "2 0 0"}, {39, "0 0 1.0"}}));
  const auto r = ormela_test::run_ormela(processes());
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_EQ(occurrences(r.output, "periodic meshes need iboundary 1"), 1) << r.output;
}

ORMELA_PROGRAM_PROCESSES(FaceMatchingProgram);
