/*
 * Classifies and reads the run's input files, checks that every process read the same ones, and
 * tracks temporary files until they are renamed or removed. load_input records what it finds
 * without ending the run; optional_text and check_same_inputs later turn that record into text or
 * a fatal error. A temporary goes from temporary_name through the caller's writing to
 * replace_by_temporary, and a fatal error on the way deletes whatever is still listed. That list
 * is shared state behind one mutex.
 */
#include "driver/inputfile.hpp"

#include <mpi.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"

namespace library {

namespace {

std::mutex temporaries_mutex;
// The list is built on first use, and callers hold temporaries_mutex while they touch it.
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
  // stat follows links and lstat does not, so a name that only lstat can see is a link whose
  // target cannot be reached. A link to a regular file counts as regular.
  if (::stat(name.c_str(), &st) != 0) return ::lstat(name.c_str(), &st) == 0 ? PathKind::dangling : PathKind::absent;
  if (S_ISREG(st.st_mode)) return PathKind::regular;
  if (S_ISDIR(st.st_mode)) return PathKind::directory;
  return PathKind::other;
}

std::string dangling_reason(const std::string& name) {
  struct stat st;
  // stat runs again only to obtain its errno; the fixed text serves if the target has become
  // reachable since the name was classified.
  const std::string reason = ::stat(name.c_str(), &st) != 0 ? std::strerror(errno) : "the link cannot be followed";
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink(name, ec);
  return ec ? reason : reason + " (a symbolic link to " + quote(target.string()) + ")";
}

void require_regular_file(const std::string& name, const std::string& label, const std::string& what,
                          const std::string& absent) {
  // fatal does not return, so no case falls through into the next.
  switch (path_kind(name)) {
    case PathKind::regular: return;
    case PathKind::absent: fatal(label + ": " + absent);
    case PathKind::dangling: fatal(label + ": " + dangling_reason(name));
    case PathKind::directory: fatal(label + ": is a directory, not " + what);
    case PathKind::other:
      fatal(label + ": is not a regular file (a FIFO, socket or device), not " + what);
  }
}

InputFile load_input(const std::string& name) {
  InputFile f;
  f.name = name;
  f.kind = path_kind(name);
  if (f.kind == PathKind::dangling) f.error = dangling_reason(name);
  if (f.kind != PathKind::regular) return f;
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    f.error = std::strerror(errno);
    return f;
  }
  std::stringstream ss;
  // An empty file sets failbit on ss, not on in, so text becomes an empty string, which stays
  // distinct from no text at all.
  ss << in.rdbuf();
  if (in.bad()) {
    f.error = "read error";
    return f;
  }
  f.text = ss.str();
  return f;
}

// Only an absent file yields nullopt. One that exists but cannot be used ends the run, so it is
// never mistaken for an option left out.
std::optional<std::string> optional_text(const InputFile& file, const std::string& label, const std::string& what) {
  if (file.kind == PathKind::absent) return std::nullopt;
  if (file.kind == PathKind::dangling) fatal(label + ": " + file.error);
  require_regular_file(file.name, label, what, "");
  if (!file.text) fatal(label + ": the file exists but cannot be read (" + file.error + ")");
  return file.text;
}

// 64-bit FNV-1a: xor each byte in, then multiply, wrapping modulo 2^64. Reading bytes as unsigned
// char keeps the result independent of the signedness of char.
std::uint64_t checksum(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

namespace {

// What a process found of a file: 0 absent, 1 readable regular file, 2 unreadable regular file,
// 3 directory, 4 something else, 5 a dangling link.
std::uint64_t found(const InputFile& f) {
  switch (f.kind) {
    case PathKind::absent: return 0;
    case PathKind::regular: return f.text ? 1 : 2;
    case PathKind::directory: return 3;
    case PathKind::other: return 4;
    case PathKind::dangling: return 5;
  }
  return 4;
}

const char* found_words(std::uint64_t state) {
  static const char* const words[] = {"no file", "the file", "an unreadable file", "a directory",
                                      "a FIFO, socket or device", "a symbolic link to no file"};
  return words[state < 6 ? state : 4];
}

}  // namespace

// Collective once MPI runs with two or more processes: each must pass the same files in the same
// order, since results are compared by index.
void check_same_inputs(const std::vector<const InputFile*>& files) {
  int initialised = 0;
  MPI_Initialized(&initialised);
  if (!initialised || mpiinfo::isize < 2) return;
  const int count = static_cast<int>(files.size());
  // Two words per file: file i has its state at 2i and its checksum at 2i + 1, the latter 0
  // without text.
  std::vector<std::uint64_t> mine(2 * files.size()), root;
  for (int i = 0; i < count; ++i) {
    mine[2 * i] = found(*files[i]);
    mine[2 * i + 1] = files[i]->text ? checksum(*files[i]->text) : 0;
  }
  root = mine;
  MPI_Bcast(root.data(), 2 * count, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  int differs = count;  // index of the first file that differs here
  for (int i = 0; i < count && differs == count; ++i) {
    if (root[2 * i] != mine[2 * i] || root[2 * i + 1] != mine[2 * i + 1]) differs = i;
  }
  // The first differing file, the lowest process that has it, and what that process found:
  // every process then knows the same error and meets it alike.
  int first = count;
  MPI_Allreduce(&differs, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (first == count) return;
  const int candidate = differs == first ? mpiinfo::n : mpiinfo::isize;
  int reporter = 0;
  MPI_Allreduce(&candidate, &reporter, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  // Only the reporter offers a real state and the others offer -1, so the maximum is the
  // reporter's: -1, -1 and 3 give 3, a directory.
  const long long state = mpiinfo::n == reporter ? static_cast<long long>(mine[2 * first]) : -1;
  long long theirs = -1;
  MPI_Allreduce(&state, &theirs, 1, MPI_LONG_LONG, MPI_MAX, MPI_COMM_WORLD);
  const std::string process = "process " + std::to_string(reporter);
  const std::uint64_t ours = root[2 * first];
  std::string what;
  // Equal states here mean that both processes read the file and the checksums differ, because
  // every other state carries checksum 0.
  if (static_cast<std::uint64_t>(theirs) == ours)
    what = process + " read a different file from process 0";
  else
    what = process + " finds " + found_words(static_cast<std::uint64_t>(theirs)) + " where process 0 finds " +
           found_words(ours);
  fatal(quote(files[first]->name) + ": " + what + " (every process must read the same input files)");
}

void temporary_created(const std::string& name) {
  std::lock_guard<std::mutex> lock(temporaries_mutex);
  temporaries().push_back(name);
}

void temporary_done(const std::string& name) {
  std::lock_guard<std::mutex> lock(temporaries_mutex);
  auto& v = temporaries();
  // Removes one entry per call, so a name registered twice needs two calls; an unknown name is
  // ignored.
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (*it == name) {
      v.erase(it);
      return;
    }
  }
}

// Reached from every fatal error. The mutex is not recursive, so fatal must not be called while
// holding it.
void remove_temporaries() {
  std::lock_guard<std::mutex> lock(temporaries_mutex);
  for (const std::string& name : temporaries()) std::remove(name.c_str());
  temporaries().clear();
}

std::string temporary_name(const std::string& name) {
  const std::string tmp = name + ".tmp";
  // Registered before the caller creates the file, so an error midway through writing still
  // removes it.
  temporary_created(tmp);
  return tmp;
}

void replace_by_temporary(const std::string& name) {
  const std::string tmp = name + ".tmp";
  if (std::rename(tmp.c_str(), name.c_str()) != 0)
    fatal(quote(name) + ": cannot replace it by the complete file " + quote(tmp) + " (" + std::strerror(errno) + ")");
  // Unlisted only after the rename succeeds; when it fails, the name is still listed and fatal
  // deletes the temporary.
  temporary_done(tmp);
}

// Backslashes pass unchanged, so text already escaped by quote comes out the same when fatal
// escapes the whole message again.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      // Bytes from 0x80 up are kept, which leaves UTF-8 names intact; an escape byte becomes the
      // four characters \x1b.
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
