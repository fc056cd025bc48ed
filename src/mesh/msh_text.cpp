/*
 * Turns the text of the mesh file into checked numbers. FileText supplies the bytes, Lines steps
 * through them, and body_start gives the column at which a FreeReader begins on a section body.
 * real and integer both draw on token, which advances the shared Lines whenever the current line
 * runs out, so line numbers in messages follow the reading. Lines and tokens are views, not
 * copies, so the text behind them must outlive the readers.
 */
#include "mesh/msh_text.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "driver/fatal.hpp"
#include "driver/inputfile.hpp"

namespace translate {

void fail_line(std::int64_t line, const std::string& what) {
  library::fatal(std::string(kMesh) + ": line " + std::to_string(line) + ": " + what);
}

std::string quoted(std::string_view text) {
  std::string q(1, '\'');
  q.append(text);
  q.push_back('\'');
  return q;
}

FileText::FileText(const char* name) {
  library::require_regular_file(name, name, "a mesh file",
                                "cannot open for reading (no such file); it is needed because "
                                "\"GRID.bnd\" is absent");
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    library::fatal(std::string(name) + ": cannot open for reading (" + std::strerror(errno) +
                   "); it is needed because \"GRID.bnd\" is absent");
  }
  struct stat st;
  // A mapping of length zero is an error, so an empty file takes the read loop below and leaves
  // buffer_ empty.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      ::madvise(p, static_cast<std::size_t>(st.st_size), MADV_SEQUENTIAL);
      map_ = p;
      size_ = static_cast<std::size_t>(st.st_size);
      ::close(fd);
      return;
    }
  }
  char chunk[1 << 16];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) buffer_.append(chunk, static_cast<std::size_t>(got));
  // Saved first, because close may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (got < 0) library::fatal(std::string(name) + ": read error (" + std::strerror(err) + ")");
}

FileText::~FileText() {
  if (map_) ::munmap(map_, size_);
}

std::string_view FreeReader::token(const char* what, std::int64_t done, std::int64_t declared) {
  for (;;) {
    while (!line_.empty() && (is_blank(line_.front()) || line_.front() == ',')) line_.remove_prefix(1);
    if (!line_.empty()) break;
    lines_.advance();
    if (lines_.at_end()) {
      library::fatal(std::string(kMesh) + ": " + section_ + " declares " +
                     std::to_string(declared) + " " + what + " but the file ends after " +
                     std::to_string(done));
    }
    line_ = lines_.current();
  }
  // The ")" is left in line_, so another call stops here again instead of running into the next
  // section.
  if (line_.front() == ')') {
    fail_line(lines_.number(), section_ + " declares " + std::to_string(declared) + " " + what +
                                   " but only " + std::to_string(done) + " follow");
  }
  std::size_t n = 0;
  while (n < line_.size() && !is_blank(line_[n]) && line_[n] != ',' && line_[n] != ')') ++n;
  std::string_view t = line_.substr(0, n);
  line_.remove_prefix(n);
  return t;
}

double FreeReader::real(const char* what, std::int64_t done, std::int64_t declared) {
  std::string_view t = token(what, done, declared);
  std::string copy(t);
  // from_chars knows only "e" exponents: the Fortran form 1.5D+03 becomes 1.5e+03. The edit needs
  // a copy, as the mapping is read-only.
  for (char& c : copy) if (c == 'd' || c == 'D') c = 'e';
  const char* b = copy.c_str();
  if (*b == '+') ++b;
  double value = 0;
  auto [end, ec] = std::from_chars(b, copy.c_str() + copy.size(), value);
  // 1e999 is consumed whole and reported as out of range, while 1e999x stops early and falls to
  // the next test.
  if (ec == std::errc::result_out_of_range && end == copy.c_str() + copy.size()) {
    fail_line(lines_.number(), quoted(copy) + " is out of the range of a double");
  }
  if (ec != std::errc() || end != copy.c_str() + copy.size()) {
    fail_line(lines_.number(), quoted(copy) + " is not a number");
  }
  // from_chars also accepts "inf" and "nan".
  if (!std::isfinite(value)) fail_line(lines_.number(), quoted(copy) + " is not a finite number");
  return value;
}

long FreeReader::integer(const char* what, std::int64_t done, std::int64_t declared) {
  std::string_view t = token(what, done, declared);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  long value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // The whole token must be used: 12.5 stops at the point and is refused, as is a value too large
  // for long.
  if (ec != std::errc() || end != t.data() + t.size()) {
    fail_line(lines_.number(), quoted(t) + " is not a decimal integer");
  }
  return value;
}

std::size_t body_start(Lines& lines) {
  lines.advance();
  if (lines.at_end()) return 0;
  std::string_view line = lines.current();
  // With "(" alone on the line, column 1 leaves an empty rest, and token then moves to the next
  // line.
  if (!line.empty() && line.front() == '(') return 1;
  return 0;
}

}  // namespace translate
