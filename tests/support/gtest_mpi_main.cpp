// GoogleTest main for every test program: starts MPI (so code under test may call it), runs the
// tests, and makes every process exit non-zero when any process failed. Only process 0 prints.
#include <gtest/gtest.h>
#include <mpi.h>

#include "driver/declaration.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &mpiinfo::n);
  MPI_Comm_size(MPI_COMM_WORLD, &mpiinfo::isize);
  mpiinfo::provided = provided;
  if (mpiinfo::n != 0) {
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
  }
  int failed = RUN_ALL_TESTS() != 0 ? 1 : 0;
  int any = failed;
  MPI_Allreduce(&failed, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Finalize();
  return any;
}
