/*
 * Formats and writes the run log, the timing log and the statistics header, and keeps the timers
 * behind the reported seconds. Text is built with FreeLine and goes to disk through
 * write_log_line, which turns a failed write into a fatal error. The timers are shared: cpux1 and
 * cpux2 are interval starts and cpux3 is the latest stamp, so the order in which the timing
 * functions are called decides what is reported.
 */
#include "driver/runlog.hpp"

#include <mpi.h>
#include <omp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"

namespace library {

// One digit before the point and 16 after it are enough to read the same double back; 0.1 becomes
// 1.0000000000000001E-01.
std::string free_real(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.16E", value);
  return buf;
}

FreeLine& FreeLine::operator<<(std::string_view text) {
  line_ += ' ';
  line_.append(text);
  return *this;
}
FreeLine& FreeLine::operator<<(int value) { return *this << std::to_string(value); }
FreeLine& FreeLine::operator<<(long value) { return *this << std::to_string(value); }
FreeLine& FreeLine::operator<<(long long value) { return *this << std::to_string(value); }
FreeLine& FreeLine::operator<<(double value) { return *this << free_real(value); }

void write_log_line(std::FILE* f, const std::string& line, bool close, const std::string& what) {
  errno = 0;
  bool ok = std::fprintf(f, "%s\n", line.c_str()) >= 0;
  // The flush comes first in the expression so that it runs even after a failed print; it also
  // reveals errors that buffering had hidden.
  ok = std::fflush(f) == 0 && ok;
  int err = errno;
  if (close) {
    errno = 0;
    ok = std::fclose(f) == 0 && ok;
    // The earliest error number is kept, since a later close failure is often only its
    // consequence.
    if (err == 0) err = errno;
  }
  // A failure that left errno at 0 is reported as a general I/O error, not as "Success".
  if (!ok) fatal_output(what + " (" + std::strerror(err != 0 ? err : EIO) + ")");
}

void history_line(const std::string& line) {
  if (mpiinfo::n != 0) return;
  std::FILE* f = std::fopen("history.txt", "a");
  if (!f)
    fatal_output("\"history.txt\": cannot open the run log for appending (" + std::string(std::strerror(errno)) + ")");
  write_log_line(f, line, true, "\"history.txt\": cannot write to the run log");
}

}  // namespace library

namespace memory {

namespace {

// MPI_Initialized may be called before MPI_Init, so this works at any stage. The two clocks need
// not share an origin: both ends of an interval must come from the same one.
double wall_clock() {
  int initialised = 0;
  MPI_Initialized(&initialised);
  return initialised ? MPI_Wtime() : omp_get_wtime();
}

// The timing log stays open from its first line to the end of the process; it is replaced
// by every run. Each line is flushed so that it survives an abort.
void timing_log_write(const std::string& line) {
  static std::FILE* log = nullptr;
  if (!log) {
    log = std::fopen(kTimingLog, "w");
    if (!log) library::fatal(std::string("\"") + kTimingLog + "\": cannot create the timing log");
  }
  library::write_log_line(log, line, false, std::string("\"") + kTimingLog + "\": cannot write to the timing log");
}

}  // namespace

void timing() {
  declaration::cpux1 = 0;
  declaration::cpux2 = 0;
  declaration::cpux3 = 0;
}

void progress_message(const std::string& message, const std::string& label) {
  if (mpiinfo::n != 0) return;
  library::history_line(library::FreeLine() << message);
  declaration::cpux3 = wall_clock();
  library::history_line(library::FreeLine() << label << declaration::cpux3 - declaration::cpux1);
}

void timing_line(const std::string& label) {
  if (mpiinfo::n != 0) return;
  declaration::cpux3 = wall_clock();
  timing_log_write((library::FreeLine() << label << declaration::cpux3 - declaration::cpux1).str());
}

// Reads no clock: the interval ends at the last cpux3 stamp, so a call that sets it, such as
// timing_line, has to come before.
void setup_time_line() {
  if (mpiinfo::n != 0) return;
  timing_log_write((library::FreeLine() << declaration::cpux3 - declaration::cpux2).str());
}

void total_time_line() {
  // Stamped ahead of the rank test, so cpux3 is updated on every process here, unlike in
  // timing_line.
  declaration::cpux3 = wall_clock();
  if (mpiinfo::n != 0) return;
  timing_log_write((library::FreeLine() << "TOTAL TIME TAKEN=" << declaration::cpux3 - declaration::cpux2
                                        << "SECONDS")
                       .str());
}

std::string statistics_file_name(int processes, int threads) {
  std::string name = "STATS_MPI_" + std::to_string(processes) + "_THREADS_" +
                     std::to_string(threads) + ".txt";
  // The fixed text takes 23 characters, leaving 7 digits for both counts; 65536 processes with 128
  // threads need 8, and the name then ends in ".tx".
  if (name.size() > 30) name.resize(30);
  return name;
}

void create_statistics_file() {
  // omp_get_max_threads gives the team size of a coming parallel region even when called outside
  // one, where omp_get_num_threads would return 1.
  declaration::statfile = statistics_file_name(mpiinfo::isize, omp_get_max_threads());
  if (mpiinfo::n != 0) return;
  std::FILE* f = std::fopen(declaration::statfile.c_str(), "w");
  if (!f) library::fatal("\"" + declaration::statfile + "\": cannot create the statistics file");
  library::write_log_line(f, " IT T_TIME T_COMM T_HALO T_BOUND T_COMP T_RECON T_FLUX T_UPDATE GFLOPS", true,
                          "\"" + declaration::statfile + "\": cannot write to the statistics file");
}

}  // namespace memory
