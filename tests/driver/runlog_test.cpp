// The run logs: free-format lines, progress messages in "history.txt", timing lines in
// "fort.100", the statistics file name.
#include <gtest/gtest.h>

#include <omp.h>

#include <filesystem>
#include <regex>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/runlog.hpp"
#include "support/tempdir.hpp"

using ormela_test::read_file;
using ormela_test::TempDir;
using ormela_test::write_file;

TEST(RunLog, FreeFormatLines) {
  // Each item put into the line is preceded by one blank, so the line starts with a blank and the
  // label is parted from its value.
  EXPECT_EQ((library::FreeLine() << "time1=" << 2.5).str(), " time1= 2.5000000000000000E+00");
  EXPECT_EQ((library::FreeLine() << "Order of Accuracy in space:" << 3).str(),
            " Order of Accuracy in space: 3");
  // 17 significant digits: the double survives a round trip.
  const double x = 0.1 + 0.2;
  // Exact comparison is intended: 0.1 + 0.2 is 0.30000000000000004, which 16 digits would turn
  // into 0.3, a different double.
  EXPECT_EQ(std::stod(library::free_real(x)), x);
}

TEST(RunLog, ProgressMessagesAndTimingLines) {
  TempDir dir;
  // Text already in the log must still stand first at the end, which shows that messages are
  // appended.
  write_file("history.txt", " earlier run\n");
  memory::timing();
  EXPECT_EQ(declaration::cpux1, 0.0);
  declaration::cpux1 = -1.0;  // a run start one second before the clock's origin
  memory::progress_message("allocating solution  and flux variables", "time10=");
  memory::timing_line("TIMEI_1");
  const std::string history = read_file("history.txt");
  // The whole file has to match, so a missing, repeated or extra line fails too.
  EXPECT_TRUE(std::regex_match(
      history, std::regex(" earlier run\n allocating solution  and flux variables\n"
                          " time10= [0-9]\\.[0-9]{16}E[+-][0-9]{2}\n")))
      << history;
  const std::string timing = read_file(memory::kTimingLog);
  EXPECT_TRUE(std::regex_match(timing, std::regex(" TIMEI_1 [0-9]\\.[0-9]{16}E[+-][0-9]{2}\n")))
      << timing;
  // With the start at -1, any clock reading from 0 up gives at least 1: a reading of 0.002 gives
  // 1.002.
  EXPECT_GE(declaration::cpux3 - declaration::cpux1, 1.0);
}

TEST(RunLog, StatisticsFileName) {
  EXPECT_EQ(memory::statistics_file_name(2, 4), "STATS_MPI_2_THREADS_4.txt");
  // The full name has 39 characters; the cut at 30 keeps "STATS_MPI_123456789_THREADS_12", losing
  // five digits and the extension.
  const std::string cut = memory::statistics_file_name(123456789, 1234567);
  EXPECT_EQ(cut.size(), 30u);
  EXPECT_EQ(cut, std::string("STATS_MPI_123456789_THREADS_1234567.txt").substr(0, 30));
}

// A full disk: every log write is checked, and a failed one is fatal with the file's name.
TEST(RunLog, FailedWritesAreFatalWithTheFileName) {
  TempDir dir;
  library::fatal_throws = true;
  // The device opens normally but refuses every write with "No space left on device".
  std::filesystem::create_symlink("/dev/full", "history.txt");
  try {
    library::history_line(" a line that does not fit");
    ADD_FAILURE() << "a failed write to history.txt was ignored";
  } catch (const library::FatalError& e) {
    EXPECT_EQ(std::string(e.what()), "\"history.txt\": cannot write to the run log (No space left on device)");
  }
  // This removes the link only, not the device it points to.
  std::filesystem::remove("history.txt");
  // The link must bear the very name the function builds from the process and thread counts, or
  // the write would reach an ordinary file and succeed.
  std::filesystem::create_symlink("/dev/full", memory::statistics_file_name(mpiinfo::isize, omp_get_max_threads()));
  try {
    memory::create_statistics_file();
    ADD_FAILURE() << "a failed write to the statistics file was ignored";
  } catch (const library::FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("\": cannot write to the statistics file (No space left on device)"),
              std::string::npos)
        << e.what();
  }
  library::fatal_throws = false;
}
