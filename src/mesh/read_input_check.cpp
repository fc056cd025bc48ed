/*
 * Agrees on one error among all processes: a first minimum reduction finds the smallest key, a
 * second one the lowest rank holding it, and that rank alone calls library::fatal while the others
 * throw or wait.
 */
#include "mesh/read_input_check.hpp"

#include <cstdlib>
#include <limits>

#include "driver/fatal.hpp"

namespace io {

void collective_fatal(std::int64_t key, const std::string& message, MPI_Comm comm) {
  const std::int64_t none = std::numeric_limits<std::int64_t>::max();
  std::int64_t mine = key < 0 ? none : key, first = none;
  MPI_Allreduce(&mine, &first, 1, MPI_INT64_T, MPI_MIN, comm);
  if (first == none) return;
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  // Processes without the winning key offer size, which exceeds every rank and so never wins.
  int candidate = mine == first ? rank : size, reporter = size;
  MPI_Allreduce(&candidate, &reporter, 1, MPI_INT, MPI_MIN, comm);
  if (rank == reporter) library::fatal(message);
  if (library::fatal_throws) throw library::FatalError("input error reported by process " + std::to_string(reporter));
  // The reporter ends every process through MPI_Abort; wait here until it does.
  MPI_Barrier(comm);
  std::exit(1);
}

}  // namespace io
