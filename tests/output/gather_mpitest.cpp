// The output gather: rows of several values from every process arrive on process 0 in global
// order, whatever the share of each process (one process holding nothing included).
#include <gtest/gtest.h>
#include <mpi.h>

#include <vector>

#include "driver/declaration.hpp"
#include "output/gather.hpp"

TEST(OutputGather, RowsOfSeveralValuesArriveInGlobalOrder) {
  const int np = mpiinfo::isize, me = mpiinfo::n, columns = 3;
  // Process p holds 2p items (process 0 none); the gathered block of p holds its items in
  // reverse global order.
  std::vector<int> counts(np), offsets(np), order;
  int total = 0;
  for (int p = 0; p < np; ++p) counts[p] = 2 * p, offsets[p] = total, total += counts[p];
  for (int p = 0; p < np; ++p)
    for (int k = counts[p] - 1; k >= 0; --k) order.push_back(offsets[p] + k);
  std::vector<double> local;
  for (int k = counts[me] - 1; k >= 0; --k)
    for (int c = 0; c < columns; ++c) local.push_back(10.0 * (offsets[me] + k) + c);
  const std::vector<double> all = io::gather_ordered(local, columns, io::GatherMap{counts, offsets, order, total});
  if (me != 0) {
    EXPECT_TRUE(all.empty());
    return;
  }
  ASSERT_EQ(all.size(), static_cast<std::size_t>(total) * columns);
  for (int g = 0; g < total; ++g)
    for (int c = 0; c < columns; ++c) EXPECT_EQ(all[static_cast<std::size_t>(g) * columns + c], 10.0 * g + c);
}
