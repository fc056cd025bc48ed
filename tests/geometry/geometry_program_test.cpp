// The program runs the geometry phases after the stencils (probes with their stencil files, face
// distances, grid-quality flags, wall distance with the turbulence model) on 1, 2 and 4
// processes over a mesh made by an independent tool: the stencil files of the probe cells are
// the same byte for byte on every process count, and an older one is replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "driver/ormela_text.hpp"
#include "support/tempdir.hpp"

using namespace ormela_test;

TEST(GeometryProgram, ProbesStencilFilesAndWallDistanceOnOneTwoAndFourProcesses) {
  std::string first[2];
  for (int np : {1, 2, 4}) {
    SCOPED_TRACE("processes " + std::to_string(np));
    TempDir dir;
    // Spalart-Allmaras Navier-Stokes, MUSCL, stencil files on, two probes.
    write_file("ORMELA.DAT", ormela_text({{8, "1 101"},
                                          {11, "1 0 0"},
                                          {24, "1.4 0.72 1000.0 1.0"},
                                          {30, "2 1 2 1 1"},
                                          {48, "0.001 2 60.0"},
                                          {51, "2 60.0 600.0 60.0 1"}},
                                         {"0.5 0.5 0.5", "0.1 0.2 0.9"}));
    write_file("STENCILS_2.dat", "an older file\n");
    std::filesystem::copy_file(std::string(ORMELA_TEST_MESHES) + "/box-tet.msh", "grid.msh");
    const RunResult r = run_ormela(np, 120);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string history = read_file("history.txt");
    EXPECT_NE(history.find(" 0 TIME STEP SIZE "), std::string::npos) << history;  // the loop ran
    for (int k = 0; k < 2; ++k) {
      const std::string file = read_file("STENCILS_" + std::to_string(k + 1) + ".dat");
      EXPECT_EQ(file.rfind(" TITLE=\"GRID\"\n", 0), 0u) << file.substr(0, 80);
      if (np == 1) first[k] = file;
      else EXPECT_TRUE(file == first[k]) << "STENCILS_" << k + 1 << ".dat differs from the one of one process";
    }
  }
}
