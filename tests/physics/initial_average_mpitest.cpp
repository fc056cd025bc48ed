// The initial state of a partitioned mesh: the start-up chain (counts, shapes, partition,
// distributed reading, volumes, solution arrays, initial averages) run on 1, 2 or 4 processes
// and on 1 or 4 threads gives, in global cell order, bit for bit the averages of the whole mesh
// computed on one process.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cstring>
#include <vector>

#include "connectivity/shape_count.hpp"
#include "shapes/shapes.hpp"
#include "driver/declaration.hpp"
#include "driver/memory.hpp"
#include "geometry/cells.hpp"
#include "mesh/mesh_counts.hpp"
#include "mesh/partition.hpp"
#include "mesh/read_input.hpp"
#include "physics/initial_average.hpp"
#include "support/meshbuilder.hpp"
#include "support/setup_chain.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace declaration;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

// The overrides must follow euler_settings, which fills in the same global settings.
void configure(int dims, int initcond) {
  ormela_test::euler_settings(dims);
  settings.cases.initcond = initcond;
  settings.spatial.igqrules = 3;
  settings.boundary.iboundary = 1;
}

// Start-up steps up to the initial state, in the main program's order.
void start_up(int dims) {
  const int n = mpiinfo::n;
  ormela_test::read_grid();
  if (dims == 3)
    transform::volume_calculator3(n);
  else
    transform::volume_calculator2(n);
  memory::u_c_allocation();
}

// Level 0 of u_c of every cell, gathered on process 0 in global order.
std::vector<double> gather_global(int nvar) {
  // Local cell order depends on the partition, so each process sends its global ids along with the
  // values, and process 0 uses them to undo that order.
  std::vector<double> mine;
  std::vector<int> ids;
  for (int i = 0; i < xmpielrank; ++i) {
    ids.push_back(ielem[i].global_id);
    for (int v = 0; v < nvar; ++v) mine.push_back(u_c.val(i, 0, v));
  }
  const int count = xmpielrank;
  std::vector<int> counts(mpiinfo::isize), displs(mpiinfo::isize);
  MPI_Gather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  std::vector<int> all_ids, vcounts(mpiinfo::isize), vdispls(mpiinfo::isize);
  if (mpiinfo::n == 0) {
    int total = 0;
    for (int p = 0; p < mpiinfo::isize; ++p) {
      // Offsets count cells for the ids and doubles for the values. With counts 3 and 2 and nvar
      // 5, displs is 0, 3 while vcounts is 15, 10 and vdispls is 0, 15.
      displs[p] = total;
      vcounts[p] = counts[p] * nvar;
      vdispls[p] = total * nvar;
      total += counts[p];
    }
    all_ids.resize(total);
  }
  MPI_Gatherv(ids.data(), count, MPI_INT, all_ids.data(), counts.data(), displs.data(), MPI_INT, 0,
              MPI_COMM_WORLD);
  // Only process 0 has sized all_ids, so all_vals is empty elsewhere and the other processes
  // return an empty vector.
  std::vector<double> all_vals(all_ids.size() * nvar), ordered;
  MPI_Gatherv(mine.data(), count * nvar, MPI_DOUBLE, all_vals.data(), vcounts.data(),
              vdispls.data(), MPI_DOUBLE, 0, MPI_COMM_WORLD);
  if (mpiinfo::n == 0) {
    // If one cell arrived twice and another not at all, the total would still be right, but the
    // missing cell would keep -1.0, which no density equals.
    ordered.assign(all_vals.size(), -1.0);
    for (std::size_t k = 0; k < all_ids.size(); ++k)
      for (int v = 0; v < nvar; ++v) ordered[all_ids[k] * nvar + v] = all_vals[k * nvar + v];
  }
  return ordered;
}

// The averages of every cell of the whole mesh, on this process alone, in global order.
std::vector<double> whole_mesh_reference(const ormela_test::BuiltMesh& mesh, int nvar) {
  // Overwrites this process's inoder, ielem, xmpielrank and u_c with the whole mesh, so the
  // partitioned results must be gathered before this is called.
  inoder.assign(mesh.nodes.size(), node_ne{});
  for (std::size_t k = 0; k < mesh.nodes.size(); ++k) inoder[k] = {static_cast<int>(k), mesh.nodes[k]};
  ielem.assign(mesh.cells.size(), ElementRecord{});
  for (std::size_t i = 0; i < mesh.cells.size(); ++i) {
    auto& e = ielem[i];
    e.global_id = static_cast<int>(i);
    e.shape_code = mesh.cells[i].shape;
    e.n_vertices = static_cast<int>(mesh.cells[i].vertices.size());
    for (int k = 0; k < e.n_vertices; ++k) e.vertices[k] = mesh.cells[i].vertices[k];
    // The flag selects whether a cell is integrated over simplices or by its own rule. Bitwise
    // equality needs the same choice here as in the partitioned run.
    e.decomposed = e.shape_code == 2 ? 0 : 1;
  }
  xmpielrank = static_cast<int>(mesh.cells.size());
  u_c.allocate(xmpielrank, 1, nvar);
  std::vector<double> ref(static_cast<std::size_t>(xmpielrank) * nvar);
  // The buffer has the length the solver asks for; the first nvar entries are kept.
  std::vector<double> avg(initialisation::average_size());
  for (int i = 0; i < xmpielrank; ++i) {
    initialisation::cell_average(i, avg);
    for (int v = 0; v < nvar; ++v) ref[i * nvar + v] = avg[v];
  }
  return ref;
}

// Every process must call this, because the barriers and the gathers inside are collective.
void check_mesh(const MeshSpec& spec, int dims, int initcond) {
  ormela_test::TempDir dir(true);
  configure(dims, initcond);
  const ormela_test::BuiltMesh mesh = ormela_test::build_mesh(spec);
  if (mpiinfo::n == 0) ormela_test::write_grid_files(mesh);
  // No process may start reading before process 0 has finished writing the grid files.
  MPI_Barrier(MPI_COMM_WORLD);
  const int nvar = settings.cases.nof_variables;

  std::vector<std::vector<double>> results;
  // The whole start-up is repeated for each thread count, so the reading and the volumes are
  // covered as well as the averages.
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    start_up(dims);
    if (dims == 3)
      initialisation::initialise(mpiinfo::n);
    else
      initialisation::initialise2d(mpiinfo::n);
    results.push_back(gather_global(nvar));
  }
  omp_set_num_threads(2);
  if (mpiinfo::n == 0) {
    // Runs on process 0 alone, once both results are stored, because it replaces the global mesh
    // arrays.
    const std::vector<double> ref = whole_mesh_reference(mesh, nvar);
    ASSERT_EQ(ref.size(), mesh.cells.size() * nvar);
    for (const auto& r : results) {
      ASSERT_EQ(r.size(), ref.size());
      // Compares bytes, not values within a tolerance, so a difference in the last bit, or 0.0
      // against -0.0, fails.
      EXPECT_EQ(std::memcmp(r.data(), ref.data(), ref.size() * sizeof(double)), 0)
          << "differs from the one-process averages on " << mpiinfo::isize << " processes";
    }
    // The state is not trivial: the averages differ between cells.
    EXPECT_NE(ref[0], ref[(mesh.cells.size() - 1) * nvar]);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  // Settings and mesh arrays are global and outlive the test, so they are emptied here for the
  // next mesh.
  settings = Settings{};
  ielem.clear();
  inoder.clear();
  xmpielrank = 0;
  u_c.release();
  u_e.release();
}

}  // namespace

// Several cell shapes in one mesh give records with different vertex counts, so the gathered
// averages come from more than one integration path.
TEST(InitialStateParallel, MixedCells3dTaylorGreen) {
  MeshSpec spec;
  spec.shape = MeshShape::mixed;
  spec.nx = 3;
  spec.ny = 3;
  spec.nz = 4;
  spec.length = {6.0, 6.0, 6.0};
  spec.perturbation = 0.2;
  check_mesh(spec, 3, 95);
}

TEST(InitialStateParallel, Triangles2dIsentropicVortex) {
  MeshSpec spec;
  spec.shape = MeshShape::triangle;
  spec.nx = 8;
  spec.ny = 8;
  spec.length = {10.0, 10.0, 1.0};
  spec.perturbation = 0.2;
  check_mesh(spec, 2, 65);
}

// The 7 by 6 grid has 42 boxes, which 4 processes cannot share equally, so the gather has to cope
// with unequal counts.
TEST(InitialStateParallel, Quadrilaterals2dIsentropicVortex) {
  MeshSpec spec;
  spec.shape = MeshShape::quadrilateral;
  spec.nx = 7;
  spec.ny = 6;
  spec.length = {10.0, 10.0, 1.0};
  spec.perturbation = 0.2;
  check_mesh(spec, 2, 65);
}
