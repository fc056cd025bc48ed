// Face matching across processes and periodic boundaries, checked against a neighbour table that
// is built independently from the structured numbering of the test meshes: for every cell shape,
// 2-D and 3-D, periodic in none, one, two or three directions (also in a box that does not start
// at the origin), on partitions that put periodic partners on different processes, the gathered
// table in global numbering is the same for every number of processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <string>
#include <vector>

#include "connectivity/facematch.hpp"
#include "connectivity/facematch_mesh.hpp"
#include "connectivity/globalnum.hpp"
#include "connectivity/halo_candidates.hpp"
#include "connectivity/replicated.hpp"
#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "mesh/periodic.hpp"
#include "support/setup_chain.hpp"
#include "support/tempdir.hpp"
#include "support/fatal_capture.hpp"

using namespace facematch_test;

namespace {

// The set-up steps from the periodic pairing to the refreshed neighbour lists, in the order of
// the main program. lists: 0 candidate lists, 1 replicated lists.
void run_chain(int lists) {
  declaration::settings.boundary.lowmem = lists;
  ormela_test::match_faces();
}

// The neighbour table of all cells in global order, gathered on process 0 through the output
// gather map; empty elsewhere.
std::vector<int> gathered_table() {
  using namespace declaration;
  const int F = settings.cases.dimensiona == 3 ? 6 : 4;
  const int np = mpiinfo::isize;
  std::vector<int> mine;
  for (const ElementRecord& e : ielem)
    for (int f = 0; f < F; ++f) mine.push_back(f < e.n_faces ? e.neigh_global[f] : -1);
  std::vector<int> counts(np), displs(np);
  for (int r = 0; r < np; ++r) counts[r] = xmpiall[r] * F, displs[r] = offset[r] * F;
  std::vector<int> all(mpiinfo::n == 0 ? static_cast<std::size_t>(imaxe) * F : 0);
  MPI_Gatherv(mine.data(), static_cast<int>(mine.size()), MPI_INT, all.data(), counts.data(),
              displs.data(), MPI_INT, 0, MPI_COMM_WORLD);
  if (mpiinfo::n != 0) return {};
  std::vector<int> table(all.size(), -1);
  for (int j = 0; j < imaxe; ++j)
    for (int f = 0; f < F; ++f)
      table[static_cast<std::size_t>(xmpi_re[j]) * F + f] = all[static_cast<std::size_t>(j) * F + f];
  return table;
}

void set_centres(const Mesh& m) {
  for (declaration::ElementRecord& e : declaration::ielem) {
    double c[3] = {0, 0, 0};
    for (int a = 0; a < e.n_vertices; ++a)
      for (int d = 0; d < 3; ++d) c[d] += m.nodes[e.vertices[a]][d] / e.n_vertices;
    e.centre_x = c[0], e.centre_y = c[1], e.centre_z = c[2];
  }
}

using Case = BoxCase;

const Case kCases[] = {
    {"hex", Kind::hex, {4, 3, 3}, {0, 0, 0}, {false, false, false}},
    {"hex periodic x", Kind::hex, {4, 3, 3}, {0, 0, 0}, {true, false, false}},
    {"hex periodic xyz offset box", Kind::hex, {4, 3, 3}, {-0.5, 2.0, -3.0}, {true, true, true}},
    {"tet", Kind::tet, {3, 2, 2}, {0, 0, 0}, {false, false, false}},
    {"tet periodic xy offset box", Kind::tet, {3, 3, 2}, {-0.5, 2.0, -3.0}, {true, true, false}},
    {"tet periodic xyz", Kind::tet, {3, 3, 3}, {0, 0, 0}, {true, true, true}},
    {"prism periodic z", Kind::prism, {3, 2, 3}, {1.0, -2.0, 0.25}, {false, false, true}},
    {"prism periodic xyz", Kind::prism, {3, 3, 3}, {0, 0, 0}, {true, true, true}},
    {"pyramid periodic y", Kind::pyramid, {2, 3, 2}, {0, 0, 0}, {false, true, false}},
    {"pyramid periodic xyz offset box", Kind::pyramid, {3, 3, 3}, {-1.0, -1.0, 5.0}, {true, true, true}},
    {"mixed 3-D periodic xz", Kind::mixed3d, {3, 3, 3}, {0.3, 0, -0.7}, {true, false, true}},
    {"quad", Kind::quad, {5, 4, 0}, {0, 0, 0}, {false, false, false}},
    {"quad periodic x", Kind::quad, {5, 4, 0}, {0, 0, 0}, {true, false, false}},
    {"tri periodic xy offset box", Kind::tri, {4, 3, 0}, {-0.5, 2.0, 0}, {true, true, false}},
    {"mixed 2-D periodic y", Kind::mixed2d, {4, 4, 0}, {10.0, -3.0, 0}, {false, true, false}},
    {"mixed 2-D periodic xy", Kind::mixed2d, {3, 5, 0}, {0, 0, 0}, {true, true, false}},
};

}  // namespace

TEST(FaceMatching, GatheredTableMatchesIndependentTableOnEveryPartition) {
  ormela_test::TempDir dir(true);
  using namespace declaration;
  const int np = mpiinfo::isize;
  for (const Case& c : kCases) {
    const Mesh mesh = make_box(c.kind, c.n, c.origin, {2.0, 1.5, 1.0}, c.periodic);
    const std::vector<int> ref = reference_table(mesh);
    const int F = mesh.dims == 3 ? 6 : 4;
    for (Split split : {Split::blocks, Split::round_robin, Split::one_empty}) {
      for (int lists : {0, 1}) {
        SCOPED_TRACE(std::string(c.name) + ", split " + std::to_string(int(split)) +
                     ", lists " + std::to_string(lists));
        const std::vector<int> owner = make_owner(mesh.cells(), np, split);
        load_process(mesh, owner, mpiinfo::n);
        set_centres(mesh);
        run_chain(lists);

        const std::vector<int> table = gathered_table();
        if (mpiinfo::n == 0) {
          ASSERT_EQ(table, ref);
        }

        // Every face ends with a neighbour or a boundary record that is not periodic.
        EXPECT_EQ(library::count_unknown_neighbours(), 0);

        if (lists == 1) {
          // Replicated lists: the whole table and every centre on every process.
          ASSERT_EQ(glneigh, ref);
          const int D = mesh.dims;
          for (int g = 0; g < imaxe; ++g) {
            const library::ShapeInfo& s = library::shape_info(mesh.shape[g]);
            for (int d = 0; d < D; ++d) {
              double x = 0;
              for (int a = 0; a < s.n_vertices; ++a) x += mesh.nodes[mesh.verts[g][a]][d];
              ASSERT_NEAR(centerr[static_cast<std::size_t>(g) * D + d], x / s.n_vertices, 1e-12);
            }
          }
        } else {
          // Candidate lists: the owners of the neighbours and of their neighbours are candidates,
          // and their rows hold the reference rows.
          const int M = cand_rows;
          for (const ElementRecord& e : ielem)
            for (int f = 0; f < e.n_faces; ++f) {
              const int g = e.neigh_global[f];
              if (g < 0 || xmpie[g] == mpiinfo::n) continue;
              const int k = cand[xmpie[g]];
              ASSERT_GE(k, 0);
              for (int h = 0; h < F; ++h) {
                const int expect = h < library::shape_info(mesh.shape[g]).n_faces
                                       ? ref[static_cast<std::size_t>(g) * F + h] : -100;
                ASSERT_EQ(cand2r[(static_cast<std::size_t>(k) * M + xmpil[g]) * F + h], expect);
              }
              for (int h = 0; h < F; ++h) {
                const int g2 = ref[static_cast<std::size_t>(g) * F + h];
                if (g2 >= 0 && xmpie[g2] != mpiinfo::n) {
                  ASSERT_GE(cand[xmpie[g2]], 0);
                }
              }
            }
          EXPECT_EQ(cand[mpiinfo::n], -1);
        }
        library::globaldea();
        if (lists == 0) {
          EXPECT_TRUE(cand2r.empty() && cand.empty() && xand2r.empty());
        } else {
          EXPECT_TRUE(glneigh.empty() && centerr.empty());
        }
      }
    }
  }
  // Process 0 logs no unknown neighbour after the matching.
  if (mpiinfo::n == 0) {
    const std::string log = ormela_test::read_file("history.txt");
    EXPECT_NE(log.find(" 0 =NUMBER OF UNKNOWN NEIGHBOURS AFTER COMMUNICATION"), std::string::npos);
    EXPECT_NE(log.find(" 0 NUMBER OF UNKNOWN NEIGHBOURS AFTER COMMUNICATION"), std::string::npos);
    for (std::size_t p = log.find("AFTER COMMUNICATION"); p != std::string::npos;
         p = log.find("AFTER COMMUNICATION", p + 1)) {
      const std::size_t line = log.rfind('\n', p) + 1;
      EXPECT_EQ(log.substr(line, 3), " 0 ") << log.substr(line, p - line);
    }
  }
}

namespace {

// Runs the chain with fatal errors thrown and returns the message (empty when none).
std::string chain_error(int lists) {
  const std::string what = ormela_test::fatal_message([&] { run_chain(lists); });
  return what;
}

// Every process stopped, and the reported message (process 0's) holds the text.
void expect_fatal_everywhere(const std::string& what, const std::string& text) {
  EXPECT_FALSE(what.empty());
  if (mpiinfo::n == 0) {
    EXPECT_NE(what.find(text), std::string::npos) << what;
  }
}

}  // namespace

TEST(FaceMatching, PeriodicSidesThatDoNotMatchAreFatalOnEveryProcess) {
  ormela_test::TempDir dir(true);
  using namespace declaration;
  for (Kind kind : {Kind::hex, Kind::tri}) {
    Mesh mesh = make_box(kind, {4, 3, 3}, {-0.5, 2.0, -3.0}, {2.0, 1.5, 1.0}, {true, false, false});
    // Move the inner nodes of the maximum x plane along y: the two sides no longer match face
    // for face, while the domain keeps its extents.
    const double xmax_plane = -0.5 + 2.0;
    int moved = 0;
    for (auto& p : mesh.nodes)
      if (std::abs(p[0] - xmax_plane) < 1e-12 && p[1] > 2.0 + 1e-9 && p[1] < 3.5 - 1e-9) {
        p[1] += 0.01;
        ++moved;
      }
    ASSERT_GT(moved, 0);
    load_process(mesh, make_owner(mesh.cells(), mpiinfo::isize, Split::round_robin), mpiinfo::n);
    set_centres(mesh);
    const std::string what = chain_error(1);
    expect_fatal_everywhere(what, "periodic boundary:");
    expect_fatal_everywhere(what, "have no partner face");
  }
}

TEST(FaceMatching, FaceWithoutNeighbourOrBoundaryRecordIsFatalOnEveryProcess) {
  ormela_test::TempDir dir(true);
  using namespace declaration;
  Mesh mesh = make_box(Kind::tet, {2, 2, 2}, {0, 0, 0}, {1, 1, 1}, {false, false, false});
  mesh.bfaces.pop_back();  // one boundary face loses its record
  load_process(mesh, make_owner(mesh.cells(), mpiinfo::isize, Split::blocks), mpiinfo::n);
  const std::string what = chain_error(0);
  expect_fatal_everywhere(what, "1 cell faces have neither a neighbour nor a boundary record");
}

// Three tetrahedra on three processes share one triangle: no pair can be formed, and every
// process stops with the count of the faces.
TEST(FaceMatching, FaceNodesSharedByThreeCellsAreFatalOnEveryProcess) {
  if (mpiinfo::isize < 3) GTEST_SKIP() << "needs three processes";
  ormela_test::TempDir dir(true);
  Mesh mesh;
  mesh.nodes = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {0.3, 0.3, 1}};
  for (int apex : {3, 4, 5}) {
    mesh.shape.push_back(library::kTetrahedron);
    mesh.verts.push_back({0, 1, 2, apex, -1, -1, -1, -1});
    for (const std::array<int, 2> edge : {std::array<int, 2>{0, 1}, {1, 2}, {2, 0}})
      mesh.bfaces.push_back({{edge[0], edge[1], apex, -1}, 3, 3});
  }
  load_process(mesh, {0, 1, 2}, mpiinfo::n);
  const std::string what = chain_error(0);
  expect_fatal_everywhere(what, "face matching: 3 faces share their nodes with more than one other face");
}

TEST(FaceMatching, PeriodicDirectionOneCellThickIsNamedAsTooThin) {
  ormela_test::TempDir dir(true);
  using namespace declaration;
  // A quasi-2-D slab: one cell between its periodic z faces.
  Mesh mesh = make_box(Kind::hex, {3, 3, 1}, {0, 0, 0}, {1, 1, 0.1}, {false, false, true});
  load_process(mesh, make_owner(mesh.cells(), mpiinfo::isize, Split::round_robin), mpiinfo::n);
  set_centres(mesh);
  const std::string what = chain_error(1);
  expect_fatal_everywhere(what, "periodic boundary: the z direction is 1 cell thick, too thin for periodic faces");
}
