// The parallel partitioner on in-memory distributed cell lists: the owner map is the same on
// every process, in range, balanced, and its cut stays close to serial METIS's.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "mesh/partition.hpp"

namespace {

int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int size() {
  int s = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &s);
  return s;
}

// Structured nx x ny x nz box of hexahedra (tets: every hexahedron split into 6 tetrahedra),
// 0-based node lists of the global cells first .. last-1.
struct Box {
  int nx, ny, nz;
  bool tets;
  int cells() const { return nx * ny * nz * (tets ? 6 : 1); }
  int nodes() const { return (nx + 1) * (ny + 1) * (nz + 1); }
  int node(int i, int j, int k) const { return i + (nx + 1) * (j + (ny + 1) * k); }
  void lists(int first, int last, std::vector<int>& eptr, std::vector<int>& eind) const {
    eptr.assign(1, 0);
    eind.clear();
    for (int c = first; c < last; ++c) {
      const int h = tets ? c / 6 : c;
      const int i = h % nx, j = (h / nx) % ny, k = h / (nx * ny);
      const int v[8] = {node(i, j, k),         node(i + 1, j, k),         node(i + 1, j + 1, k),
                        node(i, j + 1, k),     node(i, j, k + 1),         node(i + 1, j, k + 1),
                        node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
      if (!tets) {
        eind.insert(eind.end(), v, v + 8);
      } else {
        static const int t[6][4] = {{0, 1, 2, 6}, {0, 2, 3, 6}, {0, 3, 7, 6},
                                    {0, 7, 4, 6}, {0, 4, 5, 6}, {0, 5, 1, 6}};
        for (int q : t[c % 6]) eind.push_back(v[q]);
      }
      eptr.push_back(static_cast<int>(eind.size()));
    }
  }
};

// Checks that the map is identical everywhere, in range, and returns the largest part size
// over the mean.
double check_map(const std::vector<int>& xmpie, int imaxe) {
  EXPECT_EQ(static_cast<int>(xmpie.size()), imaxe);
  std::vector<int> lo(xmpie), hi(xmpie);
  MPI_Allreduce(MPI_IN_PLACE, lo.data(), imaxe, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, hi.data(), imaxe, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  EXPECT_EQ(lo, xmpie);
  EXPECT_EQ(hi, xmpie);
  std::vector<int> count(size(), 0);
  for (int p : xmpie) {
    EXPECT_GE(p, 0);
    EXPECT_LT(p, size());
    if (p >= 0 && p < size()) ++count[p];
  }
  return *std::max_element(count.begin(), count.end()) / (static_cast<double>(imaxe) / size());
}

}  // namespace

TEST(Partition, BlocksDifferByAtMostOneCell) {
  EXPECT_EQ(partition::block_starts(10, 4), (std::vector<int>{0, 2, 5, 7, 10}));
  EXPECT_EQ(partition::block_starts(2, 4), (std::vector<int>{0, 0, 1, 1, 2}));
  EXPECT_EQ(partition::block_starts(7, 1), (std::vector<int>{0, 7}));
}

// The dual graph of a 3 x 2 x 2 box: every cell is joined to the cells across its faces only.
TEST(Partition, DualGraphJoinsFaceNeighboursOnly) {
  for (bool tets : {false, true}) {
    const Box box{3, 2, 2, tets};
    const auto elmdist = partition::block_starts(box.cells(), size());
    std::vector<int> eptr, eind;
    box.lists(elmdist[rank()], elmdist[rank() + 1], eptr, eind);
    const auto g = partition::build_dual_graph(elmdist, eptr, eind, 3, MPI_COMM_WORLD);
    for (int c = 0; c + 1 < static_cast<int>(g.xadj.size()); ++c) {
      const int gc = elmdist[rank()] + c;
      std::vector<int> expect;
      // Reference: every other cell sharing at least three nodes, by brute force.
      std::vector<int> aptr, aind;
      box.lists(0, box.cells(), aptr, aind);
      for (int d = 0; d < box.cells(); ++d) {
        if (d == gc) continue;
        int shared = 0;
        for (int a = aptr[gc]; a < aptr[gc + 1]; ++a)
          for (int b = aptr[d]; b < aptr[d + 1]; ++b) shared += aind[a] == aind[b];
        if (shared >= 3) expect.push_back(d);
      }
      std::vector<int> got(g.adjncy.begin() + g.xadj[c], g.adjncy.begin() + g.xadj[c + 1]);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expect) << "cell " << gc << (tets ? " (tetrahedra)" : " (hexahedra)");
      if (!tets) {
        EXPECT_LE(got.size(), 6u);
      }
    }
  }
}

// Small meshes, also with fewer cells than processes: identical, in-range map.
TEST(Partition, OwnerMapIdenticalEverywhereAndInRange) {
  for (const Box& box : {Box{1, 1, 2, false}, Box{3, 1, 1, false}, Box{4, 3, 2, true}, Box{6, 5, 4, false}}) {
    const auto elmdist = partition::block_starts(box.cells(), size());
    std::vector<int> eptr, eind;
    box.lists(elmdist[rank()], elmdist[rank() + 1], eptr, eind);
    const auto xmpie = partition::partition_cells(elmdist, eptr, eind, 3, MPI_COMM_WORLD);
    check_map(xmpie, box.cells());
    if (size() == 1) {
      EXPECT_EQ(std::count(xmpie.begin(), xmpie.end(), 0), box.cells());
    }
  }
}

// About 10^5 hexahedra: balanced within 1.05 of the mean, and the dual-graph cut within 1.5 times
// serial METIS's on the same mesh.
TEST(Partition, LargeMeshBalancedAndCutCloseToSerialMetis) {
  if (size() != 4) GTEST_SKIP() << "run at 4 processes";
  const Box box{47, 47, 46, false};
  const auto elmdist = partition::block_starts(box.cells(), size());
  std::vector<int> eptr, eind;
  box.lists(elmdist[rank()], elmdist[rank() + 1], eptr, eind);
  const auto t0 = std::chrono::steady_clock::now();
  const auto xmpie = partition::partition_cells(elmdist, eptr, eind, 3, MPI_COMM_WORLD);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double balance = check_map(xmpie, box.cells());
  EXPECT_LE(balance, 1.05);
  const auto g = partition::build_dual_graph(elmdist, eptr, eind, 3, MPI_COMM_WORLD);
  const auto cut = partition::count_cut_edges(g, elmdist, xmpie, MPI_COMM_WORLD);

  std::int64_t serial_cut = 0;
  if (rank() == 0) {
    std::vector<int> aptr, aind;
    box.lists(0, box.cells(), aptr, aind);
    const auto part = partition::metis_mesh_dual(box.nodes(), aptr, aind, 4, 3);
    const std::vector<int> whole{0, box.cells()};
    const auto ga = partition::build_dual_graph(whole, aptr, aind, 3, MPI_COMM_SELF);
    serial_cut = partition::count_cut_edges(ga, whole, part, MPI_COMM_SELF);
    std::printf("cells %d: parallel cut %lld (balance %.4f, %.2f s), serial METIS cut %lld\n", box.cells(),
                static_cast<long long>(cut), balance, seconds, static_cast<long long>(serial_cut));
  }
  MPI_Bcast(&serial_cut, 1, MPI_INT64_T, 0, MPI_COMM_WORLD);
  EXPECT_LE(static_cast<double>(cut), 1.5 * static_cast<double>(serial_cut));
}
