// Bad mesh input under mpirun, end to end: the program ends every process with a non-zero
// status and exactly one line naming the file, the record and the value.
#include <gtest/gtest.h>

#include <string>

#include "driver/ormela_text.hpp"
#include "mesh/mesh_test_support.hpp"
#include "support/meshbuilder.hpp"
#include "support/program_run.hpp"
#include "support/tempdir.hpp"

namespace {

// Hits may overlap, because the search resumes one character after the last one: "aa" in "aaa"
// counts 2.
int count(const std::string& text, const std::string& what) {
  int k = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++k;
  return k;
}

}  // namespace

class ReadInputEndToEnd : public ormela_test::ProgramRun {};

TEST_P(ReadInputEndToEnd, BadMeshInputEndsEveryProcessWithOneLine) {
  struct Bad {
    const char* name;
    void (*spoil)(mesh_test::GridSet&);
    // A fragment of the expected message. Messages count records and nodes from 1 while the grid
    // counts from 0, so boundary[2] is record 3 and node 100000 is reported as 100001.
    const char* line;
  };
  const Bad cases[] = {
      {"unknown bc_code", [](mesh_test::GridSet& g) { g.boundary[2].bc_code = 9; },
       "GRID.bnd: record 3: bc_code 9 is none of 1 to 6"},
      {"cell node out of range", [](mesh_test::GridSet& g) { g.cells[7].nodes[2] = 100000; },
       "GRID.cel: record 8: node number 100001 outside 1.."},
      {"boundary face of no cell", [](mesh_test::GridSet& g) {
         // Four node numbers of an existing cell, so none is out of range and the fault lies in
         // their combination.
         const auto& c = g.cells[0].nodes;
         g.boundary[4].nodes = {c[0], c[2], c[6], c[4]};
       }, "GRID.bnd: record 5: boundary face with nodes"},
  };
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.name);
    ormela_test::TempDir dir;
    ormela_test::write_file("ORMELA.DAT", ormela_test::ormela_text());
    ormela_test::MeshSpec spec;
    spec.nx = 4, spec.ny = 3, spec.nz = 2;
    ormela_test::write_grid_files(ormela_test::build_mesh(spec));
    {
      mesh_test::GridSettings grid(3);
      auto g = mesh_test::read_grid(3);
      bad.spoil(g);
      // The grid must be in memory by now, as the writers open the very files it was read from.
      io::CellFileWriter cel("GRID.cel", 3, io::Encoding::binary);
      for (const auto& c : g.cells) cel.write(c);
      cel.close();
      io::BoundaryFileWriter bnd("GRID.bnd", 3, io::Encoding::binary);
      for (const auto& b : g.boundary) bnd.write(b);
      bnd.close();
    }
    const auto run = ormela_test::run_ormela(processes(), 60);
    EXPECT_NE(run.status, 0);
    // The status -1 stands for the time limit and is non-zero too, so the check above alone would
    // accept a hang.
    EXPECT_NE(run.status, -1) << "timed out";
    EXPECT_EQ(count(run.output, bad.line), 1) << run.output;
    EXPECT_EQ(count(ormela_test::read_file("history.txt"), bad.line), 1);
  }
}

ORMELA_PROGRAM_PROCESSES(ReadInputEndToEnd);
