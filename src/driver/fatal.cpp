#include "driver/fatal.hpp"

#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include "driver/declaration.hpp"
#include "driver/inputfile.hpp"

namespace library {

bool fatal_throws = false;

namespace {

// Inside library::collectively, fatal errors of the main thread become FatalError.
bool capturing = false;

// False once the folder's run log is known to be another run's.
bool log_is_ours = true;

// The process that reports an error also appends it to the run log, whatever its rank: an error
// in one process's own cells is reported by that process alone.
void report(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  if (!log_is_ours) return;
  if (std::FILE* f = std::fopen("history.txt", "a")) {
    std::fprintf(f, " %s\n", message.c_str());
    std::fclose(f);
  }
}

bool mpi_running() {
  int initialised = 0, finalised = 0;
  MPI_Initialized(&initialised);
  MPI_Finalized(&finalised);
  return initialised && !finalised;
}

// Longest wait of a process that met an error for the others to join the decision; reached
// only when they are held elsewhere (a collective of the checked phase).
constexpr double kDecisionWait = 20.0;

}  // namespace

void keep_out_of_run_log() { log_is_ours = false; }

namespace {

[[noreturn]] void end_run(const std::string& text, bool input) {
  // Values echoed from input files may hold control bytes; the message stays one line.
  const std::string message = printable(text);
  // The run's own temporary files go first, whatever happens to this process next.
  remove_temporaries();
  const bool worker = omp_in_parallel() && omp_get_thread_num() != 0;
  if (fatal_throws && !worker) throw FatalError(message);
  if (input && capturing && !worker) throw FatalError(message);
  report(message);
  if (worker) std::_Exit(1);  // funnelled MPI: no MPI call from a worker thread
  if (mpi_running()) MPI_Abort(MPI_COMM_WORLD, 1);
  std::exit(1);
}

}  // namespace

void fatal(const std::string& text) { end_run(text, true); }

void fatal_output(const std::string& text) { end_run(text, false); }

void collectively(const std::function<void()>& body) {
  // The decision runs on the world communicator's copy made for it, so that it never matches
  // a collective that body left pending on another process. The copy is made before body, while
  // every process is still in step (made after it, it would itself be such a collective).
  static MPI_Comm decision = MPI_COMM_NULL;
  if (decision == MPI_COMM_NULL) MPI_Comm_dup(MPI_COMM_WORLD, &decision);
  std::string message;
  bool failed = false;
  const bool was_capturing = capturing;
  capturing = true;
  try {
    body();
  } catch (const FatalError& e) {
    failed = true;
    message = e.what();
  }
  capturing = was_capturing;

  int size = 1;
  MPI_Comm_size(decision, &size);
  const int mine = failed ? mpiinfo::n : size;
  int reporter = size;
  MPI_Request request;
  MPI_Iallreduce(&mine, &reporter, 1, MPI_INT, MPI_MIN, decision, &request);
  if (!failed) {
    MPI_Wait(&request, MPI_STATUS_IGNORE);
  } else {
    const auto start = std::chrono::steady_clock::now();
    int done = 0;
    while (true) {
      MPI_Test(&request, &done, MPI_STATUS_IGNORE);
      if (done) break;
      if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > kDecisionWait) {
        if (fatal_throws) throw FatalError(message);
        report(message);
        MPI_Abort(MPI_COMM_WORLD, 1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (reporter == size) return;
  if (reporter == mpiinfo::n) fatal(message);
  if (fatal_throws) throw FatalError("input error reported by process " + std::to_string(reporter));
  // The reporter ends every process through MPI_Abort; wait here until it does.
  MPI_Barrier(decision);
  std::exit(1);
}

RegionErrors::RegionErrors(int threads) : slots_(static_cast<std::size_t>(threads > 0 ? threads : 1)) {}

void RegionErrors::record(std::int64_t key, std::string message) {
  Slot& s = slots_[static_cast<std::size_t>(omp_get_thread_num()) % slots_.size()];
  if (s.key >= 0 && s.key <= key) return;
  s.key = key < 0 ? 0 : key;
  s.message = std::move(message);
}

bool RegionErrors::any() const {
  for (const Slot& s : slots_)
    if (s.key >= 0) return true;
  return false;
}

void RegionErrors::raise() const {
  const Slot* first = nullptr;
  for (const Slot& s : slots_)
    if (s.key >= 0 && (first == nullptr || s.key < first->key)) first = &s;
  if (first != nullptr) fatal(first->message);
}

}  // namespace library

namespace io {

void collective_fatal(std::int64_t key, const std::string& message, MPI_Comm comm) {
  const std::int64_t none = std::numeric_limits<std::int64_t>::max();
  std::int64_t mine = key < 0 ? none : key, first = none;
  MPI_Allreduce(&mine, &first, 1, MPI_INT64_T, MPI_MIN, comm);
  if (first == none) return;
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  int candidate = mine == first ? rank : size, reporter = size;
  MPI_Allreduce(&candidate, &reporter, 1, MPI_INT, MPI_MIN, comm);
  if (rank == reporter) library::fatal(message);
  if (library::fatal_throws) throw library::FatalError("input error reported by process " + std::to_string(reporter));
  // The reporter ends every process through MPI_Abort; wait here until it does.
  MPI_Barrier(comm);
  std::exit(1);
}

}  // namespace io
