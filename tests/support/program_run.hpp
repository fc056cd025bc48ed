#pragma once
// Whole-program tests (the ormela program under mpirun) run once with each process count of
// program_processes(), one test case per count ("np1", "np2", "np4"):
//
//   class MyProgram : public ormela_test::ProgramRun {};
//   TEST_P(MyProgram, Does) { ... run_ormela(processes()) ... }
//   ORMELA_PROGRAM_PROCESSES(MyProgram);
#include <gtest/gtest.h>

#include <string>

namespace ormela_test {

class ProgramRun : public ::testing::TestWithParam<int> {
 protected:
  int processes() const { return GetParam(); }
};

inline auto program_processes() { return ::testing::Values(1, 2, 4); }

inline std::string processes_name(const ::testing::TestParamInfo<int>& info) {
  return "np" + std::to_string(info.param);
}

}  // namespace ormela_test

#define ORMELA_PROGRAM_PROCESSES(suite) \
  INSTANTIATE_TEST_SUITE_P(Processes, suite, ormela_test::program_processes(), ormela_test::processes_name)
