#pragma once
// The one path by which a run ends on an error: the message goes to standard error (and to
// "history.txt" when this is process 0), then every process is ended through MPI_Abort with
// code 1. No fatal path exits with status 0 or leaves a process waiting in a collective.
#include <stdexcept>
#include <string>

namespace library {

// Thrown instead of aborting when fatal_throws is set (tests of error paths only).
struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Test seam: when true, fatal() throws FatalError instead of ending the processes.
extern bool fatal_throws;

[[noreturn]] void fatal(const std::string& message);

}  // namespace library
