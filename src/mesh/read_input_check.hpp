#pragma once
// Collective reporting of bad mesh input. Every process checks its own share of a file; the
// first error (by record) of any process ends the run, reported in one line by the process that
// found it, so that no process is left waiting in a later collective call.
#include <mpi.h>

#include <cstdint>
#include <string>

namespace io {

// Called by every process of comm. key orders the errors (usually the 0-based record index; the
// smallest wins) and is negative when this process found none. When some process found one, the
// process holding the smallest key ends the run through library::fatal with its message; the
// others wait to be ended with it (or, when library::fatal_throws is set, throw FatalError).
void collective_fatal(std::int64_t key, const std::string& message, MPI_Comm comm = MPI_COMM_WORLD);

}  // namespace io
