// Bad mesh input ends every process, reported in one line by one process naming the file, the
// record and the value: node numbers out of range, a cell record that fits no shape, an unknown
// bc_code, a periodic face without iboundary 1, a boundary face that is no face of any cell.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <functional>
#include <string>

#include "connectivity/neighbours.hpp"
#include "driver/declaration.hpp"
#include "driver/memory.hpp"
#include "mesh/boundary.hpp"
#include "mesh/mesh_counts.hpp"
#include "mesh/mesh_test_support.hpp"
#include "mesh/partition.hpp"
#include "mesh/read_input.hpp"
#include "support/meshbuilder.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace declaration;

// One way to make a good mesh fail, with the line that must come of it. The fault may sit in the
// grid, through spoil, or in the settings, through iboundary and scaler, so spoil may do nothing.
struct BadCase {
  const char* name;
  ormela_test::MeshShape shape;
  int iboundary;
  std::function<void(mesh_test::GridSet&)> spoil;  // applied on process 0 to the GRID files
  // Record and node numbers in this text count from one, while spoil edits arrays that count from
  // zero: cells[4] is record 5, and node index N+6 is node number N+7. The marks %N+7 and %N+1
  // stand for sums with the node count, which is known only once the mesh is built.
  std::string expect;                              // text of the one reported line
  double scaler = 1.0;
};

// Writes all three GRID files again from the edited set, so a change to nodes, cells or boundary
// faces reaches the disk whichever it was. Called on process 0 only, before the barrier that lets
// the others read.
void rewrite(const mesh_test::GridSet& g, int dims) {
  io::NodeFileWriter vrt("GRID.vrt", dims, io::Encoding::binary);
  for (std::size_t k = 0; k < g.nodes.size(); ++k)
    vrt.write({static_cast<std::int32_t>(k), g.nodes[k][0], g.nodes[k][1], g.nodes[k][2]});
  vrt.close();
  io::CellFileWriter cel("GRID.cel", dims, io::Encoding::binary);
  for (const auto& c : g.cells) cel.write(c);
  cel.close();
  io::BoundaryFileWriter bnd("GRID.bnd", dims, io::Encoding::binary);
  for (const auto& b : g.boundary) bnd.write(b);
  bnd.close();
}

}  // namespace

// Each case writes a valid mesh, spoils one thing, runs the whole reading chain and compares the
// outcome across processes.
TEST(ReadInputErrors, EachEndsEveryProcessWithOneLine) {
  const std::vector<BadCase> cases = {
      {"cell node out of range", ormela_test::MeshShape::hexahedron, 1,
       [](mesh_test::GridSet& g) { g.cells[4].nodes[6] = static_cast<int>(g.nodes.size()) + 6; },
       "GRID.cel: record 5: node number " + std::string("%N+7") + " outside 1.."},
      {"record of no shape", ormela_test::MeshShape::hexahedron, 1,
       [](mesh_test::GridSet& g) {
         auto& r = g.cells[6].nodes;
         r[5] = r[4];  // N5 = N6 but N6..N8 not all equal
       },
       "GRID.cel: record 7: node numbers"},
      {"unknown bc_code", ormela_test::MeshShape::tetrahedron, 1, [](mesh_test::GridSet& g) { g.boundary[2].bc_code = 9; },
       "GRID.bnd: record 3: bc_code 9 is none of 1 to 6"},
      {"bc_code 0", ormela_test::MeshShape::quadrilateral, 1, [](mesh_test::GridSet& g) { g.boundary[0].bc_code = 0; },
       "GRID.bnd: record 1: bc_code 0 is none of 1 to 6"},
      {"periodic without iboundary 1", ormela_test::MeshShape::hexahedron, 0,
       [](mesh_test::GridSet& g) { g.boundary[3].bc_code = g.boundary[7].bc_code = 5; },
       "GRID.bnd: 2 periodic boundary faces (bc_code 5, the first at record 4), but iboundary in ORMELA.DAT is 0"},
      {"boundary node out of range", ormela_test::MeshShape::prism, 1,
       [](mesh_test::GridSet& g) { g.boundary[1].nodes[1] = static_cast<int>(g.nodes.size()); },
       "GRID.bnd: record 2: node number %N+1 outside 1.."},
      {"boundary face of no cell", ormela_test::MeshShape::hexahedron, 1,
       [](mesh_test::GridSet& g) {
         // Four nodes of the mesh that are no face of any cell: two opposite corners of two cells.
         const auto& c = g.cells[0].nodes;
         // All four numbers are in range, so the record passes the node range check and can only
         // fail when no cell face matches it.
         g.boundary[5].nodes = {c[0], c[2], c[6], c[4]};
       },
       "GRID.bnd: record 6: boundary face with nodes"},
      {"node coordinate not a number", ormela_test::MeshShape::hexahedron, 1,
       [](mesh_test::GridSet& g) { g.nodes[3][1] = std::nan(""); },
       "\"GRID.vrt\": node 4: coordinate 2 is not a finite number"},
      {"scaler that makes coordinates overflow", ormela_test::MeshShape::tetrahedron, 1, [](mesh_test::GridSet&) {},
       "\"ORMELA.DAT\": scaler: dividing coordinate 1 of node 2 (0.333333) by scaler makes it overflow", 1e-320},
      {"scaler that makes coordinates vanish", ormela_test::MeshShape::quadrilateral, 1, [](mesh_test::GridSet&) {},
       "\"ORMELA.DAT\": scaler: dividing coordinate 1 of node 2 (0.333333) by scaler makes it vanish (underflow)",
       1e308},
  };
  for (const BadCase& bad : cases) {
    SCOPED_TRACE(bad.name);
    ormela_test::MeshSpec spec;
    spec.shape = bad.shape;
    // The expected texts depend on these sizes: the scaler cases quote 0.333333 as coordinate 1 of
    // node 2, and the spoilers index cells up to 6 and boundary faces up to 7.
    spec.nx = 3, spec.ny = 3, spec.nz = 2;
    const auto mesh = ormela_test::build_mesh(spec);
    ormela_test::TempDir dir(true);
    mesh_test::GridSettings grid(mesh.dims);
    // With the coordinate 0.333333, a scaler of 1e-320 gives about 3.3e319, beyond the largest
    // double, and 1e308 gives about 3.3e-309, below the smallest normal double.
    settings.boundary.scaler = bad.scaler;
    settings.boundary.iboundary = bad.iboundary;
    if (mpiinfo::n == 0) {
      ormela_test::write_grid_files(mesh);
      auto g = mesh_test::read_grid(mesh.dims);
      bad.spoil(g);
      rewrite(g, mesh.dims);
    }
    // Holds the other processes back until process 0 has closed the spoilt files.
    MPI_Barrier(MPI_COMM_WORLD);
    std::string expect = bad.expect;
    // A text holds at most one of the two marks, and one without a mark stays as it is. With 48
    // nodes, %N+7 becomes 55.
    for (int add : {7, 1}) {
      const std::string tag = "%N+" + std::to_string(add);
      if (const auto at = expect.find(tag); at != std::string::npos)
        expect.replace(at, tag.size(), std::to_string(mesh.nodes.size() + add));
    }
    mesh_test::FatalThrows throws;
    std::string message;
    try {
      mesh_test::read_mesh_chain();
    } catch (const library::FatalError& e) {
      message = e.what();
    }
    // Every process must stop, but only one may carry the full line, so the two are counted apart.
    // The message is caught, not passed on, because each process has to reach both reductions
    // below or the others would wait forever.
    int thrown = message.empty() ? 0 : 1, reporters = message.find(expect) != std::string::npos ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &thrown, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &reporters, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_EQ(thrown, mpiinfo::isize);
    EXPECT_EQ(reporters, 1) << "message here: " << message << "\nexpected: " << expect;
    EXPECT_EQ(message.find('\n'), std::string::npos);
    // The settings are global and outlive the loop body, so they are put back before the next case
    // or test.
    settings.boundary.iboundary = 0;
    settings.boundary.scaler = 0.0;
  }
}

// The cell reader checks its own cells too (when the map comes from elsewhere).
TEST(ReadInputErrors, ReaderChecksItsOwnRecords) {
  ormela_test::MeshSpec spec;
  spec.shape = ormela_test::MeshShape::tetrahedron;
  spec.nx = spec.ny = spec.nz = 2;
  const auto mesh = ormela_test::build_mesh(spec);
  ormela_test::TempDir dir(true);
  mesh_test::GridSettings grid(3);
  settings.boundary.scaler = 1.0;
  if (mpiinfo::n == 0) {
    ormela_test::write_grid_files(mesh);
    auto g = mesh_test::read_grid(3);
    g.cells[10].nodes = {1, 2, 3, 3, 4, 5, 6, 6};
    // The nodes are now 1 2 3 3 5 5 6 6 counted from zero, which the message below shows as 2 3 4
    // 4 6 6 7 7.
    g.cells[10].nodes[4] = g.cells[10].nodes[5];  // N5 = N6, N7 = N8 differ: no shape
    rewrite(g, 3);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  mesh_test::FatalThrows throws;
  // Sets imaxe, which sizes the owner map filled next.
  io::open_arbitrary(mpiinfo::n, imaxe, imaxn, imaxb);
  xmpie.assign(imaxe, 0);
  // The map is dealt out by hand so that no partitioner sees the bad record first. Cell 10 has a
  // single owner, process 2 when there are four, hence exactly one reporter is expected.
  for (int g = 0; g < imaxe; ++g) xmpie[g] = g % mpiinfo::isize;
  std::string message;
  try {
    io::read_input(mpiinfo::n);
  } catch (const library::FatalError& e) {
    message = e.what();
  }
  int reporters = message.find("GRID.cel: record 11: node numbers 2 3 4 4 6 6 7 7 fit no cell shape") !=
                          std::string::npos ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &reporters, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(reporters, 1) << message;
  settings.boundary.scaler = 0.0;
}
