/*
 * Gives tests a scratch folder, small text files and child processes with captured output and time
 * limits. A TempDir changes the working folder of the whole process, so relative names given to
 * write_file and read_file resolve inside it while it lives. Commands are forked with a cleaned
 * environment and both output streams on one descriptor; run_command_in then polls the child,
 * kills its process group on timeout, and reads the output back from a temporary file.
 * start_command_in stops after the launch, leaving the waiting to its caller.
 */
#include "support/tempdir.hpp"

#include <mpi.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace ormela_test {

TempDir::TempDir(bool collective) : collective_(collective) {
  previous_ = std::filesystem::current_path();
  int rank = 0;
  if (collective_) MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  char buf[4096] = {0};
  if (rank == 0) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ormela-test-XXXXXX").string();
    // Copying one byte less than the buffer keeps its last zero, so the name stays terminated;
    // mkdtemp then replaces the X characters in place.
    std::strncpy(buf, tmpl.c_str(), sizeof(buf) - 1);
    if (!mkdtemp(buf)) std::abort();
  }
  // Only process 0 knows the name mkdtemp picked, so the whole buffer is sent before anyone
  // changes folder.
  if (collective_) MPI_Bcast(buf, sizeof(buf), MPI_CHAR, 0, MPI_COMM_WORLD);
  path_ = buf;
  std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
  // Each process leaves the folder before the barrier, so process 0 deletes it only after the
  // others have stepped out.
  std::filesystem::current_path(previous_);
  int rank = 0;
  if (collective_) {
    MPI_Barrier(MPI_COMM_WORLD);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  if (rank == 0) std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A test program is itself an MPI process; the variables its MPI start-up set must not reach
// an mpirun started from it, or that mpirun would take itself for a child of this job. Returns
// the environment without them.
static std::vector<std::string> scrubbed_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    // These two groups share the OMPI_ prefix dropped below, so they are picked out first and
    // still reach the child.
    bool keep = key.rfind("OMPI_ALLOW_RUN_AS_ROOT", 0) == 0 || key.rfind("OMPI_MCA_rmaps", 0) == 0;
    if (!keep && (key.rfind("OMPI_", 0) == 0 || key.rfind("PMIX_", 0) == 0 ||
                  key.rfind("PRTE_", 0) == 0 || key.rfind("OPAL_", 0) == 0))
      continue;
    env.push_back(kv);
  }
  return env;
}

namespace {

// Starts argv in dir with its output to the open descriptor fd (closed here).
pid_t start_with_output(const std::string& dir, const std::vector<std::string>& argv, int fd) {
  // Everything the child needs is prepared before the fork (other threads may hold locks).
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // envp holds pointers into these strings, so env must stay alive and unchanged until the exec.
  const std::vector<std::string> env = scrubbed_environment();
  std::vector<char*> envp;
  for (const auto& kv : env) envp.push_back(const_cast<char*>(kv.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The folder change happens in the child alone, leaving the caller's working folder untouched.
    // Exit code 126 means the folder could not be entered, 127 that the program could not be
    // started.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    dup2(fd, 1);
    dup2(fd, 2);
    // The child leads its own group, so one signal to the negated process id also reaches
    // descendants that stay in it.
    setpgid(0, 0);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(fd);
  return pid;
}

}  // namespace

int start_command_in(const std::string& dir, const std::vector<std::string>& argv, const std::string& output) {
  // O_CLOEXEC closes this descriptor at exec, but the copies dup2 makes on 1 and 2 do not inherit
  // the flag, so output still arrives.
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd < 0 ? -1 : start_with_output(dir, argv, fd);
}

int time_factor() {
  // The environment is read on the first call only; later changes to the variable have no effect.
  static const int factor = [] {
    const char* text = std::getenv("ORMELA_TEST_TIME_FACTOR");
    char* end = nullptr;
    const long v = text ? std::strtol(text, &end, 10) : 0;
    // The whole text must be a number from 1 to 1000: "3" gives 3, while "3x", "0" and "1001" fall
    // back to the configured value.
    return text && end != text && *end == '\0' && v >= 1 && v <= 1000 ? static_cast<int>(v)
                                                                      : ORMELA_CONFIGURED_TIME_FACTOR;
  }();
  return factor;
}

RunResult run_command(const std::vector<std::string>& argv, int timeout_seconds) {
  return run_command_in("", argv, timeout_seconds);
}

RunResult run_command_in(const std::string& dir, const std::vector<std::string>& argv, int timeout_seconds) {
  RunResult result;
  char outname[] = "/tmp/ormela-run-XXXXXX";
  int fd = mkstemp(outname);
  if (fd < 0) return result;
  const pid_t pid = start_with_output(dir, argv, fd);
  int status = 0;
  auto start = std::chrono::steady_clock::now();
  bool done = false;
  while (!done) {
    // WNOHANG returns at once while the child runs, which lets the loop check the time limit
    // between sleeps.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      done = true;
      break;
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(timeout_seconds) * time_factor()) {
      kill(-pid, SIGKILL);
      // The killed child is still waited for, so no zombie remains, and the output written so far
      // is returned with status -1.
      waitpid(pid, &status, 0);
      result.status = -1;
      result.output = read_file(outname);
      unlink(outname);
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Death by a signal is reported as 128 plus its number, so signal 11 gives 139.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.output = read_file(outname);
  unlink(outname);
  return result;
}

RunResult run_ormela(int np, int timeout_seconds) {
  return run_command({ORMELA_MPIEXEC, "--oversubscribe", "--allow-run-as-root", "-n",
                      std::to_string(np), ORMELA_BINARY},
                     timeout_seconds);
}

}  // namespace ormela_test
