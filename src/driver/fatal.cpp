#include "driver/fatal.hpp"

#include <mpi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "driver/declaration.hpp"

namespace library {

bool fatal_throws = false;

void fatal(const std::string& message) {
  if (fatal_throws) throw FatalError(message);
  int initialised = 0, finalised = 0;
  MPI_Initialized(&initialised);
  MPI_Finalized(&finalised);
  const bool running = initialised && !finalised;
  // When every process meets the same error (all read the same files), process 0 reports it
  // once and its abort ends the others while they wait here; an error that only another
  // process meets is reported by that process after the wait (long enough for process 0 to
  // reach the same error even on a loaded machine).
  if (running && mpiinfo::n != 0) std::this_thread::sleep_for(std::chrono::seconds(2));
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  if (mpiinfo::n == 0) {
    if (std::FILE* f = std::fopen("history.txt", "a")) {
      std::fprintf(f, " %s\n", message.c_str());
      std::fclose(f);
    }
  }
  if (running) MPI_Abort(MPI_COMM_WORLD, 1);
  std::exit(1);
}

}  // namespace library
