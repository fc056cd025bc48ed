// The set-up phases of the main program run in-process, as tests and benchmarks use them: on a
// mesh made by an independent tool and the default parameter file, every phase up to the
// preparation of the residual and the local node numbering; then the test sets a state of its own in every cell and sends it through the
// stencil-halo exchange that the set-up scheduled. Every received row is the state of one cell
// of the sending process, in ascending global order.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/ormela_text.hpp"
#include "driver/workspace.hpp"
#include "parallel/communications.hpp"
#include "reconstruction/prestore/indicators.hpp"
#include "run/setup.hpp"
#include "support/setup_chain.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace declaration;

// Value v of the state set in global cell g (positive, and g can be read back from v = 0).
double state(int g, int v) { return g + 0.125 * (v + 1); }

// The owning process of every global cell, from the cells each process holds.
std::vector<int> owners() {
  std::vector<int> mine;
  for (int i = 0; i < xmpielrank; ++i) mine.push_back(ielem[i].global_id);
  const int np = mpiinfo::isize, count = static_cast<int>(mine.size());
  std::vector<int> counts(np), displs(np, 0);
  MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  for (int r = 1; r < np; ++r) displs[r] = displs[r - 1] + counts[r - 1];
  std::vector<int> all(static_cast<std::size_t>(imaxe));
  MPI_Allgatherv(mine.data(), count, MPI_INT, all.data(), counts.data(), displs.data(), MPI_INT, MPI_COMM_WORLD);
  std::vector<int> owner(static_cast<std::size_t>(imaxe), -1);
  for (int r = 0; r < np; ++r)
    for (int k = 0; k < counts[r]; ++k) owner[all[displs[r] + k]] = r;
  return owner;
}

}  // namespace

TEST(SetUpInProcess, PhasesRunAndTheHaloExchangeCarriesAStateSetByTheTest) {
  ormela_test::TempDir dir(true);
  if (mpiinfo::n == 0) {
    ormela_test::write_file("ORMELA.DAT", ormela_test::ormela_text());
    std::filesystem::copy_file(std::string(ORMELA_TEST_MESHES) + "/box-tet.msh", "grid.msh");
  }
  MPI_Barrier(MPI_COMM_WORLD);

  ormela_test::run_setup();  // ends with the local node numbering
  EXPECT_EQ(run::last_phase(), "numbering the nodes locally");

  const int nv = settings.cases.nof_variables;
  ASSERT_EQ(nv, 5);
  int cells = xmpielrank;
  MPI_Allreduce(MPI_IN_PLACE, &cells, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  ASSERT_EQ(cells, imaxe);

  for (int i = 0; i < xmpielrank; ++i)
    for (int v = 0; v < nv; ++v) u_c.val(i, 0, v) = state(ielem[i].global_id, v);
  communications::exchange_higher();

  const std::vector<int> owner = owners();
  int received = 0;
  for (const StencilSolutionBuffer& b : iexsolhir) {
    ASSERT_NE(b.partner_rank, mpiinfo::n);
    ASSERT_GE(b.sol.cols, nv);
    int last = -1;
    for (int r = 0; r < b.sol.rows; ++r) {
      const double g0 = b.sol(r, 0) - 0.125;
      const int g = static_cast<int>(std::lround(g0));
      ASSERT_EQ(g0, g) << "row " << r << " from process " << b.partner_rank;
      ASSERT_TRUE(g >= 0 && g < imaxe) << g;
      EXPECT_EQ(owner[g], b.partner_rank) << "cell " << g;
      EXPECT_GT(g, last) << "rows of process " << b.partner_rank << " out of order";
      last = g;
      for (int v = 0; v < nv; ++v) EXPECT_EQ(b.sol(r, v), state(g, v)) << "cell " << g << ", variable " << v;
    }
    received += b.sol.rows;
  }
  // Third-order stencils reach across every process border.
  if (mpiinfo::isize > 1) {
    EXPECT_GT(received, 0);
  }
}

// The set-up ends with the pre-storage scratch of every thread released, not only the one of
// the thread that ends it: each workspace's factorisations and stencil rows, and the tables each
// thread keeps for the indicator matrices.
TEST(SetUpInProcess, PrestorageScratchOfEveryThreadIsReleased) {
  ormela_test::TempDir dir(true);
  if (mpiinfo::n == 0) {
    ormela_test::write_file("ORMELA.DAT", ormela_test::ormela_text({{30, "3 1 3 1 1"}, {33, "1 0 0 100.0"}}));
    std::filesystem::copy_file(std::string(ORMELA_TEST_MESHES) + "/box-tet.msh", "grid.msh");
  }
  MPI_Barrier(MPI_COMM_WORLD);
  const int saved = omp_get_max_threads();
  omp_set_dynamic(0);
  omp_set_num_threads(4);
  ormela_test::run_setup();
  ASSERT_EQ(workspaces.size(), 4u);
  for (std::size_t t = 0; t < workspaces.size(); ++t) {
    const PrestoreScratch& p = workspaces[t].prestore;
    EXPECT_FALSE(p.setup_allocated) << "thread " << t;
    for (const auto* v : {&p.lsqm, &p.lscqm, &p.qff, &p.rff, &p.reduced, &p.member_values})
      EXPECT_EQ(v->capacity(), 0u) << "thread " << t;
  }
  std::array<std::size_t, 4> tables{};
#pragma omp parallel num_threads(4)
  tables[static_cast<std::size_t>(omp_get_thread_num())] = prestore::indicator_scratch_capacity();
  for (std::size_t t = 0; t < tables.size(); ++t) EXPECT_EQ(tables[t], 0u) << "thread " << t;
  omp_set_num_threads(saved);
}

// "history.txt" counts, after pre-storage, the cells that WENO serves, over all processes: at
// third order a directional stencil toward an outflow side finds too few cells within two layers
// of it, so in a tube two cells across no cell has the stencils WENO needs, in a box six cells
// across only the inner two by two by two, and with ees 3 (the central stencil alone) none.
// Walls of an Euler run are mirror planes, across which the stencils reach to the reflected
// images of cells: every cell of the box has its stencils.
TEST(SetUpInProcess, HistoryCountsTheCellsWenoServes) {
  struct Census {
    const char* name;
    std::array<int, 3> cells;
    const char* ees;
    int zone;  // of every side: 5 outflow, 3 wall
    std::string line;
  };
  const std::vector<Census> cases = {
      {"box", {6, 6, 6}, "0", 5, " WENO serves 8 of 216 cells; the other 208, "},
      {"box, central stencil alone", {6, 6, 6}, "3", 5, " WENO serves 0 of 216 cells; the other 216, "},
      {"tube", {32, 2, 2}, "0", 5, " WENO serves 0 of 128 cells; the other 128, "},
      {"box among walls", {6, 6, 6}, "0", 3, " WENO serves 216 of 216 cells; the other 0, "},
  };
  ormela_test::TempDir dir(true);
  for (const Census& c : cases) {
    SCOPED_TRACE(c.name);
    if (mpiinfo::n == 0) {
      std::filesystem::remove("history.txt");
      ormela_test::write_file("ORMELA.DAT", ormela_test::ormela_text({{30, "3 1 3 1 1"},
                                                                      {33, std::string("1 ") + c.ees + " 0 100.0"}}));
    }
    ormela_test::MeshSpec spec;
    spec.shape = ormela_test::MeshShape::hexahedron;
    spec.nx = c.cells[0], spec.ny = c.cells[1], spec.nz = c.cells[2];
    spec.zone_types.fill(c.zone);
    ormela_test::write_grid(spec);
    // Blocks of the box split in halves across x, then across y, one per process.
    const ormela_test::BuiltMesh built = ormela_test::build_mesh(spec);
    const int np = mpiinfo::isize, px = np >= 2 ? 2 : 1, py = np / px;
    std::vector<int> owner;
    for (const ormela_test::MeshCell& cell : built.cells) {
      double x = 0, y = 0;
      for (int v : cell.vertices) x += built.nodes[static_cast<std::size_t>(v)][0], y += built.nodes[static_cast<std::size_t>(v)][1];
      x /= static_cast<double>(cell.vertices.size()), y /= static_cast<double>(cell.vertices.size());
      owner.push_back(std::min(px - 1, static_cast<int>(x * px)) + px * std::min(py - 1, static_cast<int>(y * py)));
    }
    ormela_test::run_setup(owner);
    if (mpiinfo::n == 0) {
      const std::string history = ormela_test::read_file("history.txt");
      EXPECT_NE(history.find("\n" + c.line), std::string::npos) << history.substr(history.find(" WENO serves"));
    }
  }
}
