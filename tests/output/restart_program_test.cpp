// The program with restart files: a file of the wrong length ends every process with one line
// before anything is replaced; a file of the right length is read and the run goes on, and the
// run log says where each run starts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>

#include "driver/ormela_text.hpp"
#include "support/program_run.hpp"
#include "support/tempdir.hpp"

namespace {

using ormela_test::read_file;
using ormela_test::write_file;

int count(const std::string& text, const std::string& what) {
  int k = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++k;
  return k;
}

class RestartProgram : public ormela_test::ProgramRun {};

TEST_P(RestartProgram, ForeignFileEndsTheRunAndGoodFileIsRead) {
  ormela_test::TempDir dir;
  write_file("ORMELA.DAT", ormela_test::ormela_text({{30, "1 1 1 1 1"}, {48, "0.001 2 60.0"}}));
  std::filesystem::copy_file(std::string(ORMELA_TEST_MESHES) + "/shocktube-hex.msh", "grid.msh");
  // A fresh run translates the mesh; its cell count gives the restart length.
  auto fresh = ormela_test::run_ormela(processes(), 180);
  ASSERT_EQ(fresh.status, 0) << fresh.output;
  EXPECT_EQ(count(read_file("history.txt"), " the run starts from the initial state\n"), 1);
  const auto cells = static_cast<long long>(std::filesystem::file_size("GRID.cel") / 44);
  const long long good = 12 + 40 * cells;

  write_file("RESTART.dat", std::string(100, '\0'));
  auto bad = ormela_test::run_ormela(processes(), 120);
  EXPECT_NE(bad.status, 0) << bad.output;
  EXPECT_NE(bad.status, -1) << "killed at the time limit";
  const std::string message = "\"RESTART.dat\": length 100 bytes, but the settings and the mesh give " +
                              std::to_string(good) + " bytes";
  EXPECT_EQ(count(bad.output, message), 1) << bad.output;
  EXPECT_EQ(read_file("RESTART.dat"), std::string(100, '\0'));

  // Step 3 at time 0.25, every cell at rest at density 1 and pressure 0.4.
  std::string file(good, '\0');
  const std::int32_t step = 3;
  const double time = 0.25;
  std::memcpy(file.data(), &step, 4);
  std::memcpy(file.data() + 4, &time, 8);
  for (long long g = 0; g < cells; ++g) {
    const double state[5] = {1.0, 0.0, 0.0, 0.0, 1.0};
    std::memcpy(file.data() + 12 + 40 * g, state, 40);
  }
  write_file("RESTART.dat", file);
  auto restarted = ormela_test::run_ormela(processes(), 180);
  EXPECT_EQ(restarted.status, 0) << restarted.output;
  EXPECT_EQ(read_file("RESTART.dat"), file);
  // The run log says what the run continues: the step, the time, when the checkpoint and the
  // mesh were written.
  const std::string history = read_file("history.txt");
  EXPECT_NE(history.find(" the run continues \"RESTART.dat\": step 3 time 2.5000000000000000E-01 (\"RESTART.dat\" "
                         "written "),
            std::string::npos)
      << history;
  EXPECT_NE(history.find(", \"GRID.cel\" written "), std::string::npos) << history;
}

}  // namespace

ORMELA_PROGRAM_PROCESSES(RestartProgram);
