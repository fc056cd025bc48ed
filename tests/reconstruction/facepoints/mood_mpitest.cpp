// The MOOD recomputation list on whole meshes on 1, 2 and 4 processes: after the troubled flags
// are exchanged, exactly the troubled cells and their face neighbours (across process borders
// and periodic boundaries, not across physical boundaries) are marked for recomputation.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <string>
#include <vector>

#include "parallel/halo_fixture.hpp"
#include "reconstruction/facepoints/mood.hpp"
#include "support/tempdir.hpp"

using namespace halo_test;
using namespace declaration;

namespace {

using Case = BoxCase;

const Case kCases[] = {
    {"hex periodic xz offset box", Kind::hex, {3, 3, 3}, {-0.5, 2.0, -3.0}, {true, false, true}},
    {"tet periodic y", Kind::tet, {3, 3, 2}, {0.3, 0, -0.7}, {false, true, false}},
    {"mixed 3-D periodic x", Kind::mixed3d, {3, 3, 3}, {1.0, -2.0, 0.25}, {true, false, false}},
    {"mixed 2-D periodic xy offset box", Kind::mixed2d, {4, 4, 0}, {10.0, -3.0, 0}, {true, true, false}},
};

// Picks one cell in any 11 consecutive numbers, as 7 and 11 share no factor: pattern 0 starts at
// cell 0, pattern 3 at 9 and pattern 5 at 4. It depends on the global number alone, so each
// process can evaluate it for cells it does not own.
bool troubled_cell(int g, int pattern) { return (g * 7 + pattern) % 11 == 0; }

}  // namespace

TEST(MoodFixList, MarksExactlyTroubledCellsAndTheirFaceNeighbours) {
  ormela_test::TempDir dir(true);
  const int np = mpiinfo::isize;
  for (const Case& cs : kCases) {
    const Mesh mesh = make_box(cs.kind, cs.n, cs.origin, {2.0, 1.5, 1.0}, cs.periodic);
    const std::vector<int> ref = reference_table(mesh);
    const int F = mesh.dims == 3 ? 6 : 4;
    // Centres, to tell periodic neighbours (more than half the box away) from the others.
    std::vector<std::array<double, 3>> centre(mesh.cells(), {0, 0, 0});
    for (int g = 0; g < mesh.cells(); ++g) {
      const int nv = library::shape_info(mesh.shape[g]).n_vertices;
      for (int a = 0; a < nv; ++a)
        for (int d = 0; d < 3; ++d) centre[g][d] += mesh.nodes[mesh.verts[g][a]][d] / nv;
    }
    // Has to equal the box size passed to make_box above, since the periodic test below measures
    // against it.
    const double size[3] = {2.0, 1.5, 1.0};
    for (Split split : {Split::blocks, Split::round_robin}) {
      SCOPED_TRACE(std::string(cs.name) + ", split " + std::to_string(int(split)));
      const std::vector<int> owner = make_owner(mesh.cells(), np, split);
      match(mesh, owner);
      const Stencils st = make_stencils(mesh.dims, ref, [](int, int) { return true; });
      set_payload({3, mesh.dims == 3 ? 5 : 4, 0, 0, 0}, 2);
      build_halo(st);
      for (int pattern : {0, 3, 5}) {
        for (std::size_t c = 0; c < ielem.size(); ++c) {
          step.troubled[c] = troubled_cell(ielem[c].global_id, pattern) ? 1 : 0;
          // Neither 0 nor 1, so a cell that fix_list leaves unwritten fails the check.
          step.recompute[c] = 7;
        }
#pragma omp parallel num_threads(2)
        {
          // Both threads make both calls. The exchange comes first because fix_list needs the
          // flags of neighbours held by other processes.
          communications::exhboundhigher_mood();
          moodr::fix_list(mpiinfo::n);
        }
        long long remote = 0, periodic = 0, marked = 0;
        for (std::size_t c = 0; c < ielem.size(); ++c) {
          const int g = ielem[c].global_id;
          // For an untroubled cell the two "only" flags start true and are cleared by the first
          // troubled neighbour that is local, or not periodic. For a troubled cell they start
          // false.
          bool expect = troubled_cell(g, pattern), only_remote = !expect, only_periodic = !expect;
          bool any = expect;
          for (int f = 0; f < F; ++f) {
            const int h = ref[static_cast<std::size_t>(g) * F + f];
            // A negative entry is a physical boundary, which passes no mark on.
            if (h < 0 || !troubled_cell(h, pattern)) continue;
            any = true;
            only_remote = only_remote && owner[h] != mpiinfo::n;
            bool far = false;
            // With three hexahedra over a length of 2.0, direct neighbours have centres 0.67 apart
            // and periodic ones 1.33, on either side of the limit of 1.0.
            for (int d = 0; d < mesh.dims; ++d) far = far || std::abs(centre[h][d] - centre[g][d]) > 0.5 * size[d];
            only_periodic = only_periodic && far;
          }
          ASSERT_EQ(step.recompute[c], any ? 1 : 0) << "cell " << g << ", pattern " << pattern;
          // Without the test of any, a cell with no troubled neighbour would be counted, because
          // its "only" flags are still true.
          if (any && !expect) {
            remote += only_remote;
            periodic += only_periodic;
          }
          marked += any;
        }
        long long counts[3] = {remote, periodic, marked};
        // A single process may have none of these cells, so the checks below use sums over all
        // processes.
        MPI_Allreduce(MPI_IN_PLACE, counts, 3, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
        EXPECT_GT(counts[2], 0);
        // Guards against a setup where marking the whole mesh would also pass.
        EXPECT_LT(counts[2], mesh.cells());
        EXPECT_GT(counts[1], 0);  // marked through a periodic face alone
        if (np > 1) {
          EXPECT_GT(counts[0], 0);  // marked through a process border alone
        }
      }
      // Releases the exchange data before the next split builds its own.
      memory::deallocatempi1();
      memory::deallocatempi2();
    }
  }
}
