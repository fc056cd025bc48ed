#pragma once
// A fresh temporary folder for one test; the test changes into it and back, and it is removed
// afterwards. Under MPI, process 0 creates it and every process of the communicator uses it.
#include <filesystem>
#include <string>
#include <vector>

namespace ormela_test {

class TempDir {
 public:
  // collective: every process of MPI_COMM_WORLD must construct it together.
  explicit TempDir(bool collective = false);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
  bool collective_;
};

// Writes text to a file (relative to the current folder).
void write_file(const std::string& name, const std::string& text);
// Reads a whole file; empty when absent.
std::string read_file(const std::string& name);

// Result of running a command: exit status and everything it printed (stdout and stderr).
struct RunResult {
  int status = -1;
  std::string output;
};
// The factor of every time limit of the tests, for machines slower or busier than a quiet
// developer's: ORMELA_TEST_TIME_FACTOR from the environment when it holds a whole number of at
// least 1, else the value the build was configured with (tests/CMakeLists.txt).
int time_factor();

// Runs the ormela program under mpirun with np processes in the current folder, with a time
// limit of timeout_seconds times time_factor() (the run is killed and status -1 returned when it
// is exceeded).
RunResult run_ormela(int np, int timeout_seconds = 120);
// Runs an argument vector (no shell) in the current folder, same conventions.
RunResult run_command(const std::vector<std::string>& argv, int timeout_seconds = 120);
// The same in the folder dir (safe to call from several threads at once).
RunResult run_command_in(const std::string& dir, const std::vector<std::string>& argv,
                         int timeout_seconds = 120);
// Starts an argument vector in the folder dir, in a process group of its own and with the
// environment of run_command_in, its output (stdout and stderr) to the file `output`; returns
// its process id, for the caller to signal and wait for.
int start_command_in(const std::string& dir, const std::vector<std::string>& argv, const std::string& output);

}  // namespace ormela_test
