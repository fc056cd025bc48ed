#pragma once
// An output file written whole under a temporary name and renamed when complete, shared by
// the writers of the text and legacy VTK formats.
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver/fatal.hpp"
#include "driver/inputfile.hpp"

namespace io {

// An output file: text as given, numbers big-endian (legacy VTK). It is written under the
// temporary name "<path>.tmp", flushed to the disk and renamed to its own name by close(), so
// that a solution file is never cut or empty under its name. A file that cannot be created or
// fully written ends the run at once with its name and the system's reason, the temporary file
// removed; or, for the files that every process writes at once (which must decide together),
// close() removes it and returns that line.
class OutputFile {
 public:
  explicit OutputFile(std::string path, bool end_run_on_failure = true)
      : path_(std::move(path)), tmp_(library::temporary_name(path_)), end_run_(end_run_on_failure) {
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("cannot create the output file");
    buffer_.reserve(kChunk + 64);
  }
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void text(std::string_view s) {
    buffer_.insert(buffer_.end(), s.begin(), s.end());
    spill();
  }
  void ints(const std::int32_t* v, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) put(static_cast<std::uint32_t>(v[k]));
  }
  void reals(const double* v, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) put(std::bit_cast<std::uint64_t>(v[k]));
  }
  // The complete file takes its name; returns "" or the line of a failure.
  std::string close() {
    const std::string error = finish();
    if (error.empty()) library::replace_by_temporary(path_);
    return error;
  }
  // The complete file stays under its temporary name, flushed to the disk, for the caller to
  // put in place (io::place_per_process_file); returns "" or the line of a failure, the
  // temporary file then removed.
  std::string finish() {
    flush();
    if (error_.empty() && ::fsync(fd_) != 0) fail("the output file could not be fully written");
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) fail("the output file could not be fully written");
    if (!error_.empty()) {
      std::remove(tmp_.c_str());
      library::temporary_done(tmp_);
      return error_;
    }
    return {};
  }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  // The first failure is the one told; nothing more is written after it.
  void fail(const std::string& what) {
    const std::string line = "\"" + path_ + "\": " + what + " (" + std::strerror(errno) + ")";
    if (end_run_) library::fatal(line);
    if (error_.empty()) error_ = line;
    buffer_.clear();
  }
  template <class U>
  void put(U value) {
    if constexpr (std::endian::native == std::endian::little) value = byteswap(value);
    const std::size_t at = buffer_.size();
    buffer_.resize(at + sizeof(U));
    std::memcpy(buffer_.data() + at, &value, sizeof(U));
    spill();
  }
  static std::uint32_t byteswap(std::uint32_t v) { return __builtin_bswap32(v); }
  static std::uint64_t byteswap(std::uint64_t v) { return __builtin_bswap64(v); }
  void spill() {
    if (buffer_.size() >= kChunk) flush();
  }
  void flush() {
    for (std::size_t done = 0; error_.empty() && done < buffer_.size();) {
      const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("the output file could not be fully written");
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
  }
  std::string path_, tmp_;
  bool end_run_;
  int fd_ = -1;
  std::string error_;
  std::vector<char> buffer_;
};

}  // namespace io
