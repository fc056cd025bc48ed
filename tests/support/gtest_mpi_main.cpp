// GoogleTest main for every test program: starts MPI (so code under test may call it), runs the
// tests, and makes every process exit non-zero when any process failed. Process 0 prints the
// usual report; a failed assertion on any process is printed there and then, with the rank.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <string>

#include "driver/declaration.hpp"
#include "driver/lanes.hpp"

namespace {

// Prints every failed assertion of this process to stderr, prefixed by the rank, as it happens:
// a failure on a process other than 0 would otherwise show only as a non-zero exit.
class RankFailurePrinter : public ::testing::EmptyTestEventListener {
 public:
  explicit RankFailurePrinter(int rank) : rank_(rank) {}
  // The test's name is kept here: asking the framework for it while it reports a result would
  // wait on its own lock.
  void OnTestStart(const ::testing::TestInfo& test) override {
    test_ = std::string(test.test_suite_name()) + "." + test.name();
  }
  void OnTestPartResult(const ::testing::TestPartResult& r) override {
    if (!r.failed()) return;
    std::fprintf(stderr, "[process %d] %s: %s:%d: failure\n%s\n", rank_, test_.c_str(),
                 r.file_name() ? r.file_name() : "unknown file", r.line_number(), r.message());
    std::fflush(stderr);
  }

 private:
  int rank_;
  std::string test_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (ctest's discovery) needs no MPI: starting it there only costs time, and
  // on a loaded machine enough of it to miss the discovery time limit.
#ifdef GTEST_FLAG_GET
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
#else
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
#endif
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &mpiinfo::n);
  MPI_Comm_size(MPI_COMM_WORLD, &mpiinfo::isize);
  mpiinfo::provided = provided;
  // The kernel width of ORMELA_LANES, as in a run: the whole suite can be run on narrower lanes.
  lanes::choose_from_environment();
  auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
  if (mpiinfo::n != 0) delete listeners.Release(listeners.default_result_printer());
  if (mpiinfo::isize > 1) listeners.Append(new RankFailurePrinter(mpiinfo::n));
  int failed = RUN_ALL_TESTS() != 0 ? 1 : 0;
  int any = failed;
  MPI_Allreduce(&failed, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Finalize();
  return any;
}
