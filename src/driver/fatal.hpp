#pragma once
// The one path by which a run ends on an error: the message goes to standard error and to
// "history.txt" of the process that reports it, then every process is ended through MPI_Abort with
// code 1. No fatal path exits with status 0 or leaves a process waiting in a collective.
//
// Three kinds of error, three entry points:
// - an error that only this process meets (its own cells, its own share of a file):
//   library::fatal, at once;
// - an error that every process meets alike (all read the same input files): the processes
//   decide together and process 0 alone reports it: io::collective_fatal where every process
//   reaches the check, library::collectively around a phase in which each process checks the
//   same input by itself;
// - an error met inside an OpenMP region: each thread records it in a RegionErrors, and the
//   master thread raises the first of them after the region (no MPI call from a worker thread).
#include <mpi.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace library {

// Thrown instead of aborting when fatal_throws is set (tests of error paths only), and inside
// library::collectively.
struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Test seam: when true, fatal() throws FatalError instead of ending the processes.
extern bool fatal_throws;

// Reports the message and ends every process. Called by a worker thread inside an OpenMP region
// (a slip: such errors belong in a RegionErrors) it reports and ends this process without an
// MPI call; the MPI launcher then ends the others.
[[noreturn]] void fatal(const std::string& message);

// The same for an error of this process's own output (a log line it cannot write): reported at
// once, never held for the joint decision of library::collectively, which the other processes,
// not meeting the error, would only join after a long wait.
[[noreturn]] void fatal_output(const std::string& message);

// From now on a reported error goes to standard error only, not to "history.txt": the folder's
// run log belongs to another run.
void keep_out_of_run_log();

// Runs body, a part of the run in which every process checks the same input by itself. A fatal
// error met in body ends body on that process; then the processes decide together which one
// reports: the lowest rank that met an error (process 0 when every process met it), once. A
// process whose error the others do not reach within a generous wait (they are held in a
// collective of body) reports it itself. Without an error body's effects stay and every process
// goes on. Must be called by every process of MPI_COMM_WORLD, from the main thread, outside
// any OpenMP region.
void collectively(const std::function<void()>& body);

// Errors met inside an OpenMP region. Every thread records into its own slot (the first error
// by key, usually a global cell number, so the report does not depend on the thread count);
// after the region the master thread calls raise(), which ends the run with the error of the
// smallest key, if any. Size it outside the region for the region's thread count.
class RegionErrors {
 public:
  explicit RegionErrors(int threads);
  // Called by any thread inside the region (its own slot, no lock).
  void record(std::int64_t key, std::string message);
  bool any() const;
  // Master thread, after the region: fatal with the first error, if any was recorded.
  void raise() const;

 private:
  struct alignas(64) Slot {  // one cache line per thread
    std::int64_t key = -1;
    std::string message;
  };
  std::vector<Slot> slots_;
};

}  // namespace library

namespace io {

// Called by every process of comm. key orders the errors (usually the 0-based record index; the
// smallest wins) and is negative when this process found none. When some process found one, the
// process holding the smallest key (the lowest rank among equal keys) ends the run through
// library::fatal with its message; the others wait to be ended with it (or, when
// library::fatal_throws is set, throw FatalError). An error every process meets alike is passed
// with key 0 by all: process 0 reports it.
void collective_fatal(std::int64_t key, const std::string& message, MPI_Comm comm = MPI_COMM_WORLD);

}  // namespace io
