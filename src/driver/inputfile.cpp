#include "driver/inputfile.hpp"

#include <mpi.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"

namespace library {

namespace {

std::mutex temporaries_mutex;
std::vector<std::string>& temporaries() {
  static std::vector<std::string> names;
  return names;
}

// "name" (built by appending, which keeps g++ 12's -Wrestrict quiet).
std::string quote(const std::string& name) {
  std::string q(1, '"');
  q.append(printable(name));
  q.push_back('"');
  return q;
}

}  // namespace

PathKind path_kind(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return PathKind::absent;
  if (S_ISREG(st.st_mode)) return PathKind::regular;
  if (S_ISDIR(st.st_mode)) return PathKind::directory;
  return PathKind::other;
}

void require_regular_file(const std::string& name, const std::string& label, const std::string& what,
                          const std::string& absent) {
  switch (path_kind(name)) {
    case PathKind::regular: return;
    case PathKind::absent: fatal(label + ": " + absent);
    case PathKind::directory: fatal(label + ": is a directory, not " + what);
    case PathKind::other:
      fatal(label + ": is not a regular file (a FIFO, socket or device), not " + what);
  }
}

std::optional<std::string> optional_file_text(const std::string& name, const std::string& what) {
  if (path_kind(name) == PathKind::absent) return std::nullopt;
  require_regular_file(name, quote(name), what, "");
  std::ifstream in(name, std::ios::binary);
  if (!in) fatal(quote(name) + ": the file exists but cannot be read (" + std::strerror(errno) + ")");
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) fatal(quote(name) + ": read error");
  return ss.str();
}

std::uint64_t checksum(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

void check_same_inputs(const std::vector<InputDigest>& mine) {
  int initialised = 0;
  MPI_Initialized(&initialised);
  if (!initialised || mpiinfo::isize < 2) return;
  const int count = static_cast<int>(mine.size());
  std::vector<std::uint64_t> root(2 * mine.size());
  for (int i = 0; i < count; ++i) {
    root[2 * i] = mine[i].present ? 1 : 0;
    root[2 * i + 1] = mine[i].sum;
  }
  MPI_Bcast(root.data(), 2 * count, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  int differs = count;  // index of the first file that differs here
  for (int i = 0; i < count && differs == count; ++i) {
    if (root[2 * i] != (mine[i].present ? 1u : 0u) || root[2 * i + 1] != mine[i].sum) differs = i;
  }
  // The first differing file, then the lowest process that has it.
  int first = count;
  MPI_Allreduce(&differs, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (first == count) return;
  int candidate = differs == first ? mpiinfo::n : mpiinfo::isize, reporter = 0;
  MPI_Allreduce(&candidate, &reporter, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (mpiinfo::n == 0) {
    const InputDigest& d = mine[first];
    const bool there = root[2 * first] != 0;
    std::string what;
    MPI_Status status;
    int theirs = 0;
    MPI_Recv(&theirs, 1, MPI_INT, reporter, 0, MPI_COMM_WORLD, &status);
    if (there && !theirs) what = "is absent for process " + std::to_string(reporter) + " but present for process 0";
    else if (!there && theirs) what = "is present for process " + std::to_string(reporter) + " but absent for process 0";
    else what = "process " + std::to_string(reporter) + " read a different file from process 0";
    fatal(quote(d.name) + ": " + what + " (every process must read the same input files)");
  }
  if (mpiinfo::n == reporter) {
    int present = mine[first].present ? 1 : 0;
    MPI_Send(&present, 1, MPI_INT, 0, 0, MPI_COMM_WORLD);
  }
  if (fatal_throws) throw FatalError("input files differ between processes");
  // Process 0 ends every process through its fatal error; wait here until it does.
  MPI_Barrier(MPI_COMM_WORLD);
  std::exit(1);
}

void temporary_created(const std::string& name) {
  std::lock_guard<std::mutex> lock(temporaries_mutex);
  temporaries().push_back(name);
}

void temporary_done(const std::string& name) {
  std::lock_guard<std::mutex> lock(temporaries_mutex);
  auto& v = temporaries();
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (*it == name) {
      v.erase(it);
      return;
    }
  }
}

void remove_temporaries() {
  std::lock_guard<std::mutex> lock(temporaries_mutex);
  for (const std::string& name : temporaries()) std::remove(name.c_str());
  temporaries().clear();
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace library
