#include "driver/folder_lock.hpp"

#include <fcntl.h>
#include <mpi.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/inputfile.hpp"

namespace library {

namespace {

// The descriptor that holds the lock, open until the process ends.
int lock_fd = -1;
// Process 0: another run holds the lock (the folder's run log is that run's).
bool held_elsewhere = false;

std::string folder_name() {
  std::error_code ec;
  const std::string path = std::filesystem::current_path(ec).string();
  return ec ? std::string(".") : path;
}

// What the lock file says of the run that holds it: "process <id> on host <name>".
std::string holder(int fd) {
  char text[256] = {0};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  long pid = 0;
  char host[200] = {0};
  if (got > 0 && std::sscanf(text, "pid %ld host %199s", &pid, host) == 2)
    return "process " + std::to_string(pid) + " on host " + host;
  return "a run whose process id is not written yet";
}

// Process 0: takes the lock; returns the error line when another run holds it, else "".
std::string take_lock() {
  // A lock file that cannot be a lock ends the run rather than letting it go unguarded (and
  // a dangling link is never followed to create its target).
  switch (path_kind(kLockFile)) {
    case PathKind::directory:
      return std::string("\"") + kLockFile + "\": is a directory, not the run's lock file; remove it";
    case PathKind::dangling:
      return std::string("\"") + kLockFile + "\": " + dangling_reason(kLockFile) +
             ", not the run's lock file; remove it";
    default: break;
  }
  const int fd = ::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    // A folder that cannot be written is reported by the run's first write.
    if (errno != EROFS && errno != EACCES)
      std::fprintf(stderr, "\"%s\": cannot create the lock file \"%s\" (%s); the run goes on without it\n",
                   folder_name().c_str(), kLockFile, std::strerror(errno));
    return {};
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) {
      held_elsewhere = true;
      std::string message = "\"";
      message += folder_name() + "\": another ORMELA run works in this folder (" + holder(fd) + ", which holds \"" +
                 kLockFile + "\"); this run stops without writing anything: start it in a folder of its own";
      ::close(fd);
      return message;
    }
    std::fprintf(stderr, "\"%s\": cannot lock \"%s\" (%s); the run goes on without the lock\n", folder_name().c_str(),
                 kLockFile, std::strerror(err));
    ::close(fd);
    return {};
  }
  lock_fd = fd;
  // The holder's name, for a run that finds the folder taken; a full disk only leaves it out.
  char host[128] = {0};
  ::gethostname(host, sizeof host - 1);
  const std::string text = "pid " + std::to_string(static_cast<long>(::getpid())) + " host " + host + "\n";
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
  }
  return {};
}

}  // namespace

void lock_run_folder() {
  std::string message;
  if (mpiinfo::n == 0) message = take_lock();
  // The folder's run log is the other run's: process 0 reports to standard error only.
  if (held_elsewhere) keep_out_of_run_log();
  io::collective_fatal(message.empty() ? -1 : 0, message);
}

}  // namespace library
