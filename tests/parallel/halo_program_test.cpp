// The program runs its halo set-up and the stencil localisation on 1, 2 and 4 processes over a
// mesh made by an independent tool, with its progress and timing lines in order, and ends
// normally after its time loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "driver/ormela_text.hpp"
#include "support/meshbuilder.hpp"
#include "support/tempdir.hpp"

using namespace ormela_test;

TEST(HaloProgram, SetUpRunsThroughTheExchangeScheduleOnOneTwoAndFourProcesses) {
  for (int np : {1, 2, 4}) {
    SCOPED_TRACE("processes " + std::to_string(np));
    TempDir dir;
    write_file("ORMELA.DAT", ormela_text({{30, "1 1 1 1 1"}, {48, "0.001 2 60.0"}}));
    std::filesystem::copy_file(std::string(ORMELA_TEST_MESHES) + "/box-tet.msh", "grid.msh");
    const RunResult r = run_ormela(np, 120);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string history = read_file("history.txt");
    EXPECT_NE(history.find(" 0 TIME STEP SIZE "), std::string::npos) << history;  // the loop ran
    // The stencil, halo and localisation phases, in the main program's order.
    std::size_t at = 0;
    for (const char* line : {" finished obtaining the directional stencils across all cpu", " time5=",
                             " started presotring reconstruction matrices", " time6=",
                             " started prestoring reconstruction matrices 1", " time7=",
                             " started prestoring reconstruction matrices 1", " time8=",
                             " started prestoring geometry information", " time9=",
                             " allocating solution  and flux variables", " time10="}) {
      at = history.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << "\n" << history;
      ++at;
    }
    const std::string timing = read_file("fort.100");
    EXPECT_LT(timing.find("TIMEI_5"), timing.find("TIMEI_6"));
    EXPECT_NE(timing.find("TIMEI_6"), std::string::npos);
  }
}

// Skewed and warped cells split over processes pass the check of face neighbours on two
// processes: inner nodes moved by up to 30 % of the spacing (hexahedra with warped faces, and
// tetrahedra), partitioned over 2 and 4 processes.
TEST(HaloProgram, SkewedAndWarpedMeshesRunOnTwoAndFourProcesses) {
  for (auto shape : {MeshShape::hexahedron, MeshShape::tetrahedron})
    for (int np : {2, 4}) {
      SCOPED_TRACE("shape " + std::to_string(static_cast<int>(shape)) + ", processes " + std::to_string(np));
      TempDir dir;
      write_file("ORMELA.DAT", ormela_text({{30, "1 1 1 1 1"}, {48, "0.001 2 60.0"}}));
      MeshSpec spec;
      spec.shape = shape;
      spec.nx = 6;
      spec.ny = spec.nz = 4;
      spec.perturbation = 0.3;
      write_grid_files(build_mesh(spec));
      const RunResult r = run_ormela(np, 120);
      ASSERT_EQ(r.status, 0) << r.output;
      EXPECT_NE(read_file("history.txt").find(" 0 TIME STEP SIZE "), std::string::npos);
    }
}
