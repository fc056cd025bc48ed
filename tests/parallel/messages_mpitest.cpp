// Halo messages longer than one piece travel as several pieces under one tag and arrive whole
// and in order, each process sending to the next and receiving from the one before (the
// pieces of a real run are 2^30 values; here 3).
#include <gtest/gtest.h>
#include <mpi.h>

#include <vector>

#include "driver/declaration.hpp"
#include "parallel/messages.hpp"

TEST(HaloMessages, LongMessagesArriveWholeInPieces) {
  const int np = mpiinfo::isize, me = mpiinfo::n;
  const int next = (me + 1) % np, previous = (me + np - 1) % np;
  for (std::size_t count : {std::size_t{0}, std::size_t{3}, std::size_t{10}}) {
    SCOPED_TRACE(count);
    std::vector<double> out(count), in(count, -1.0);
    std::vector<int> iout(count), iin(count, -1);
    for (std::size_t k = 0; k < count; ++k) out[k] = 1000.0 * me + static_cast<double>(k), iout[k] = 1000 * me + static_cast<int>(k);
    {
      communications::Messages msg(8, 3);
      msg.recv(in.data(), count, previous, communications::kTagCellValues);
      msg.recv(iin.data(), count, previous, communications::kTagFaceLists);
      msg.send(out.data(), count, next, communications::kTagCellValues);
      msg.send(iout.data(), count, next, communications::kTagFaceLists);
      msg.wait();
    }
    for (std::size_t k = 0; k < count; ++k) {
      EXPECT_EQ(in[k], 1000.0 * previous + static_cast<double>(k)) << k;
      EXPECT_EQ(iin[k], 1000 * previous + static_cast<int>(k)) << k;
    }
  }
}
