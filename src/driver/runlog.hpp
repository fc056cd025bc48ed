#pragma once
// The run's text logs: the run log "history.txt" (appended by process 0, never truncated), the
// timing log "fort.100" (set-up phase times and the time-loop total) and the statistics file
// "STATS_MPI_<p>_THREADS_<t>.txt", with the run timers they report.
//
// Free-format lines: a leading blank, items separated by one blank, integers as they are, reals
// with 17 significant digits.
#include <cstdio>
#include <string>
#include <string_view>

namespace library {

// Builds one free-format line: FreeLine() << "time1=" << 2.5 gives " time1= 2.5000000000000000E+00".
class FreeLine {
 public:
  FreeLine& operator<<(std::string_view text);
  FreeLine& operator<<(const char* text) { return *this << std::string_view(text); }
  FreeLine& operator<<(const std::string& text) { return *this << std::string_view(text); }
  FreeLine& operator<<(int value);
  FreeLine& operator<<(long value);
  FreeLine& operator<<(long long value);
  FreeLine& operator<<(double value);
  const std::string& str() const { return line_; }

 private:
  std::string line_;
};

// Writes one line to an open log, flushes it and (close) closes the file; a failed write, flush
// or close is fatal with `what` and the system's reason. The statistics rows of the time loop
// go through it too.
void write_log_line(std::FILE* f, const std::string& line, bool close, const std::string& what);

// A real in free format: 17 significant digits.
std::string free_real(double value);

// Appends one line to "history.txt" on process 0 (other processes do nothing). The file is
// opened for appending for every line and closed again, so it is complete on disk after each.
void history_line(const std::string& line);
inline void history_line(const FreeLine& line) { history_line(line.str()); }

}  // namespace library

namespace memory {

// Creates the run timers cpux1, cpux2, cpux3 and sets them to 0 (every process).
void timing();

// Progress message: process 0 appends the message line to "history.txt", stamps cpux3 and
// appends a second line with the label and the seconds since cpux1.
void progress_message(const std::string& message, const std::string& label);

// Timing line: process 0 stamps cpux3 and writes to the timing log one line with the label and
// the seconds since cpux1.
void timing_line(const std::string& label);

// End of the set-up: process 0 writes a line holding only the seconds since cpux2 (the start
// of the pre-storage).
void setup_time_line();

// End of the time loop: process 0 stamps cpux3 and writes "TOTAL TIME TAKEN=" with the
// seconds since cpux2 (the start of the loop) and "SECONDS".
void total_time_line();

// Name of the timing log: the file of unit 100.
inline constexpr const char* kTimingLog = "fort.100";

// Statistics file name for a process and thread count, held in 30 characters.
std::string statistics_file_name(int processes, int threads);

// Process 0 creates the statistics file (replacing an older one) with its header line and sets
// declaration::statfile; every process sets declaration::statfile.
void create_statistics_file();

}  // namespace memory
