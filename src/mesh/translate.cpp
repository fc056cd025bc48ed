// Reading "grid.msh": the section scanner, the node, cell and face sections, and the writing of
// the three GRID files. Work is linear in the size of the file: every table is an array indexed
// by node, cell or face number.
#include "mesh/translate.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/inputfile.hpp"
#include "driver/runlog.hpp"
#include "mesh/grid_files.hpp"

namespace translate {

// Holds the values of the latest string2int call. translate_mesh hands it to drive as the token
// buffer shared by headers and face lines, and empties it afterwards.
std::vector<std::int32_t> interray;

namespace {

const char* const kMesh = "grid.msh";

// Being noreturn, it lets string2int call it in the last branch of its digit test without giving
// digit a value there.
[[noreturn]] void fail_line(std::int64_t line, const std::string& what) {
  library::fatal(std::string(kMesh) + ": line " + std::to_string(line) + ": " + what);
}

bool file_exists(const char* name) {
  struct stat st;
  return ::stat(name, &st) == 0;
}

// The whole of a file, mapped into memory (read into a buffer where mapping is not possible).
class FileText {
 public:
  explicit FileText(const char* name) {
    library::require_regular_file(name, name, "a mesh file",
                                  "cannot open for reading (no such file); it is needed because "
                                  "\"GRID.bnd\" is absent");
    // O_NONBLOCK keeps open from waiting for a writer should the name refer to a FIFO by now.
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
      library::fatal(std::string(name) + ": cannot open for reading (" + std::strerror(errno) +
                     "); it is needed because \"GRID.bnd\" is absent");
    }
    struct stat st;
    // An empty file skips the mapping, because mmap rejects a length of zero; the read loop below
    // then leaves buffer_ empty and view returns an empty text.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        ::madvise(p, static_cast<std::size_t>(st.st_size), MADV_SEQUENTIAL);
        // The mapping stays valid after the descriptor is closed, so only the pointer and the size
        // need keeping. A non-null map_ also tells view and the destructor which of the two
        // storages is in use.
        map_ = p;
        size_ = static_cast<std::size_t>(st.st_size);
        ::close(fd);
        return;
      }
    }
    char chunk[1 << 16];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0) buffer_.append(chunk, static_cast<std::size_t>(got));
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (got < 0) library::fatal(std::string(name) + ": read error (" + std::strerror(err) + ")");
  }
  ~FileText() {
    if (map_) ::munmap(map_, size_);
  }
  // A copy would hold the same map_, and both destructors would unmap it.
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;
  // The view points into the mapping or into buffer_, so it must not outlive this object; drive
  // keeps the object alive for the whole scan.
  std::string_view view() const {
    return map_ ? std::string_view(static_cast<const char*>(map_), size_) : std::string_view(buffer_);
  }

 private:
  void* map_ = nullptr;
  std::size_t size_ = 0;
  std::string buffer_;
};

// The file as lines: [begin, end) of each line without its terminator ("\n" or "\r\n").
class Lines {
 public:
  // The invariant after construction and after every advance: pos_ is the start of the current
  // line and end_ is the position of its '\n', or the size of the text when there is none.
  explicit Lines(std::string_view text) : text_(text) { find_end(); }
  bool at_end() const { return pos_ >= text_.size(); }
  std::int64_t number() const { return line_; }
  // Current line, positioned at column col.
  std::string_view current(std::size_t col = 0) const {
    // The test against pos_ keeps an empty line from looking at the character before it. A col
    // beyond the line is cut back to its end, so the result is then empty rather than out of
    // range.
    std::size_t stop = end_;
    if (stop > pos_ && text_[stop - 1] == '\r') --stop;
    const std::size_t start = std::min(pos_ + col, stop);
    return text_.substr(start, stop - start);
  }
  // True when the current line is the last one and has no line terminator (a cut file).
  bool unterminated() const { return end_ == text_.size(); }
  void advance() {
    // With "ab\n", end_ is 2 and pos_ becomes 3, the size of the text, so a final terminator does
    // not produce an extra empty line. Without a terminator pos_ goes straight to the size.
    pos_ = end_ == text_.size() ? text_.size() : end_ + 1;
    ++line_;
    find_end();
  }

 private:
  void find_end() {
    // At the end of the text end_ equals pos_, so current returns an empty view and callers may
    // ask for it before testing at_end.
    end_ = pos_ >= text_.size() ? text_.size() : text_.find('\n', pos_);
    if (end_ == std::string_view::npos) end_ = text_.size();
  }
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::int64_t line_ = 1;
};

// 'text' (built by appending, which keeps g++ 12's -Wrestrict quiet).
std::string quoted(std::string_view text) {
  std::string q(1, '\'');
  q.append(text);
  q.push_back('\'');
  return q;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Free-format (decimal) reading of a section body: values separated by blanks, tabs or commas,
// continuing over lines; ")" ends the data.
class FreeReader {
 public:
  // Keeps a reference to the caller's Lines and advances it, so that the caller goes on from the
  // line where reading stopped. line_ is the part of the current line not yet consumed.
  FreeReader(Lines& lines, std::size_t col, const std::string& section)
      : lines_(lines), line_(lines.current(col)), section_(section) {}

  // Next token, or an empty view at ")" or the end of the file.
  std::string_view token(const char* what, std::int64_t done, std::int64_t declared) {
    // Runs of separators count as one, so two commas in a row do not stand for a missing value.
    // Running out of values is fatal both at ")" and at the end of the file, so callers get a
    // non-empty token whenever this returns.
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
    if (line_.front() == ')') {
      fail_line(lines_.number(), section_ + " declares " + std::to_string(declared) + " " + what +
                                     " but only " + std::to_string(done) + " follow");
    }
    // A ")" directly behind a value is left in line_: "1.5)" gives "1.5" now, and the next call,
    // if there is one, meets the ")" and reports the missing values.
    std::size_t n = 0;
    while (n < line_.size() && !is_blank(line_[n]) && line_[n] != ',' && line_[n] != ')') ++n;
    std::string_view t = line_.substr(0, n);
    line_.remove_prefix(n);
    return t;
  }

  double real(const char* what, std::int64_t done, std::int64_t declared) {
    std::string_view t = token(what, done, declared);
    std::string copy(t);
    // std::from_chars knows only 'e' as exponent letter and takes no leading '+', so both are
    // adapted on a copy: "+1.5D+03" is read as "1.5e+03", which is 1500.
    for (char& c : copy) if (c == 'd' || c == 'D') c = 'e';
    const char* b = copy.c_str();
    if (*b == '+') ++b;
    double value = 0;
    auto [end, ec] = std::from_chars(b, copy.c_str() + copy.size(), value);
    if (ec == std::errc::result_out_of_range && end == copy.c_str() + copy.size()) {
      fail_line(lines_.number(), quoted(copy) + " is out of the range of a double");
    }
    if (ec != std::errc() || end != copy.c_str() + copy.size()) {
      fail_line(lines_.number(), quoted(copy) + " is not a number");
    }
    // std::from_chars accepts "inf" and "nan" as numbers, so they have to be turned away
    // separately.
    if (!std::isfinite(value)) fail_line(lines_.number(), quoted(copy) + " is not a finite number");
    return value;
  }

  // Reads decimal digits, unlike string2int, which takes the numbers of headers and face lines as
  // hexadecimal. The whole token must be consumed, so "4x" is refused.
  long integer(const char* what, std::int64_t done, std::int64_t declared) {
    std::string_view t = token(what, done, declared);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    long value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size()) {
      fail_line(lines_.number(), quoted(t) + " is not a decimal integer");
    }
    return value;
  }

  // Discards the rest of the line where the last value ended.
  void finish_line() {
    // node_section calls this after each node, so every node must begin on a new line, though its
    // coordinates may spread over several. After the last value it leaves Lines on the line where
    // scan resumes.
    lines_.advance();
    line_ = lines_.current();
  }
  std::int64_t line() const { return lines_.number(); }

 private:
  Lines& lines_;
  std::string_view line_;
  std::string section_;
};

// Positions lines at the start of a section body: the line after the header; when it begins
// with "(" the body starts right after it, on the next line when nothing else is on it.
// Returns the column where the body starts.
std::size_t body_start(Lines& lines) {
  lines.advance();
  if (lines.at_end()) return 0;
  std::string_view line = lines.current();
  // The result is 1 even when the "(" stands alone. FreeReader then moves on by itself because the
  // rest of the line is empty, while face_section, which reads whole lines, has to test for that
  // case.
  if (!line.empty() && line.front() == '(') return 1;
  return 0;
}

// A first value of 0 marks a declaration. Otherwise h[1] and h[2] are the first and last item
// covered, both 1-based and inclusive; faces use h[3] as zone type, and cells and faces use h[4]
// as element or face type.
struct Header {
  std::int64_t line;
  std::int32_t h[5] = {0, 0, 0, 0, 0};
  // Counts all values found, even beyond the five kept. Values not present stay 0 in h, so a
  // section that gives 0 a meaning must check count first.
  int count = 0;
};

// Header values: the text after the first "(" of the rest of the header line, up to ")".
Header read_header(std::string_view rest, std::int64_t line, std::vector<std::int32_t>& tokens,
                   const char* head) {
  Header hd;
  hd.line = line;
  // For the line "(13 (3 1 a 2 4)(" rest is " (3 1 a 2 4)(", and the text between the parentheses
  // gives h = {3, 1, 10, 2, 4} with count 5, the values being hexadecimal.
  const std::size_t open = rest.find('(');
  const std::size_t close = open == std::string_view::npos ? open : rest.find(')', open + 1);
  if (open == std::string_view::npos || close == std::string_view::npos) {
    fail_line(line, std::string("section \"") + head + "\" has no header values in parentheses");
  }
  hd.count = string2int(rest.substr(open + 1, close - open - 1), tokens, line);
  // declare and check_range both read h[2], so fewer than three values would make them work on a
  // filled-in 0.
  if (hd.count < 3) {
    fail_line(line, std::string("section \"") + head + "\" header has " +
                        std::to_string(hd.count) + " values, at least 3 are needed");
  }
  // The values are copied out because face_section reuses the same token buffer for every face
  // line while it still needs the header.
  for (int k = 0; k < 5 && k < hd.count; ++k) hd.h[k] = tokens[k];
  return hd;
}

// The counts are -1 until declared. Tables are indexed by number minus 1, but the node and cell
// numbers stored in them stay 1-based as in the file. During the scan a table may be shorter than
// its count, since it grows only as far as the sections read so far.
struct Mesh {
  std::int64_t text_bytes = 0;  // size of the file: bounds every declared count
  int dimension = 0;
  // Nodes.
  std::int64_t nn = -1;
  std::vector<double> xyz;  // dimension values per node
  std::vector<char> has_xyz;
  // Cells.
  std::int64_t nc = -1;
  std::vector<std::int8_t> cell_type;
  // Faces.
  std::int64_t nf = -1;
  std::vector<std::int32_t> zone_type;
  std::vector<std::int8_t> n_nodes;  // 0 until defined
  std::vector<std::array<std::int32_t, 4>> face_nodes;
  // 0 means that there is no cell on that side; face_section refuses a face with 0 on both sides.
  std::vector<std::array<std::int32_t, 2>> face_cells;
};

std::string section_name(const char* head, const Header& hd) {
  return std::string("section \"") + head + "\" at line " + std::to_string(hd.line);
}

// A declaration "(10 (0 ...", "(12 (0 ..." or "(13 (0 ...": the count is the last value of the
// range. A count that differs from an earlier declaration, or that no file of this size can
// hold (every item takes at least `min_bytes` of it), is fatal at once.
void declare(std::int64_t& count, const Header& hd, const char* head, const char* what,
             std::int64_t text_bytes, std::int64_t min_bytes) {
  const std::int64_t n = hd.h[2];
  const std::string section = std::string("section \"") + head + "\"";
  if (n < 0) fail_line(hd.line, section + " declares a negative number of " + what);
  // Repeating a declaration with the same count is accepted.
  if (count >= 0 && n != count) {
    fail_line(hd.line, section + " declares " + std::to_string(n) + " " + what +
                           ", but an earlier declaration gave " + std::to_string(count));
  }
  // For example, a file of 1000 bytes at 8 bytes per face can declare at most 125 faces. The limit
  // matters because check_range admits items up to the declared count and grow allocates for them
  // before any of their data is read.
  const std::int64_t most = text_bytes / min_bytes;
  if (n > most) {
    fail_line(hd.line, section + " declares " + std::to_string(n) + " " + what + ", more than a file of " +
                           std::to_string(text_bytes) + " bytes can hold (at most " +
                           std::to_string(most) + ")");
  }
  count = n;
}

// Grows a table to hold items 1 to last (tables follow the data, never the declaration alone).
template <class T>
void grow(std::vector<T>& table, std::int64_t last, std::size_t per_item, const T& fill) {
  // Tables only ever get longer, so sections may arrive in any order without losing data; gaps
  // hold fill. For 10 nodes in 3-D, last is 10 and per_item is 3, which gives 30 values.
  const std::size_t need = static_cast<std::size_t>(last) * per_item;
  if (table.size() < need) table.resize(need, fill);
}

void check_range(const Header& hd, std::int64_t declared, const char* head, const char* what) {
  // Guarantees 1 <= h[1] <= h[2] <= declared, on which the callers rely when they index tables
  // with number minus 1. An empty range is refused as well.
  if (hd.h[1] < 1 || hd.h[2] < hd.h[1] || hd.h[2] > declared) {
    fail_line(hd.line, std::string("section \"") + head + "\" covers " + what + " " +
                           std::to_string(hd.h[1]) + " to " + std::to_string(hd.h[2]) +
                           ", outside the declared 1 to " + std::to_string(declared));
  }
}

void node_section(Lines& lines, const Header& hd, Mesh& mesh) {
  // If the dimension is still unknown, the size limit assumes 2-D, or 4 bytes per node, which is
  // the more lenient one.
  if (hd.h[0] == 0) {
    // A node takes at least its coordinates and their separators.
    declare(mesh.nn, hd, "(10", "nodes", mesh.text_bytes, 2 * std::max(mesh.dimension, 2));
    lines.advance();
    return;
  }
  if (mesh.nn < 0) fail_line(hd.line, "node data before the node declaration \"(10 (0 ...\"");
  // The dimension is the stride of xyz, so it must be fixed before the first coordinate is stored.
  if (mesh.dimension == 0) fail_line(hd.line, "node data before the dimension section \"(2 \"");
  check_range(hd, mesh.nn, "(10", "nodes");
  grow(mesh.xyz, hd.h[2], static_cast<std::size_t>(mesh.dimension), 0.0);
  grow(mesh.has_xyz, hd.h[2], 1, char{0});
  const std::size_t col = body_start(lines);
  const std::int64_t declared = std::int64_t{hd.h[2]} - hd.h[1] + 1;
  if (lines.at_end()) {
    library::fatal(std::string(kMesh) + ": " + section_name("(10", hd) + " declares " +
                   std::to_string(declared) + " nodes but the file ends after 0");
  }
  FreeReader in(lines, col, section_name("(10", hd));
  for (std::int64_t i = hd.h[1]; i <= hd.h[2]; ++i) {
    const std::int64_t done = i - hd.h[1];
    // In 3-D, node 5 starts at index 12. The pointer is taken after grow, which may move the
    // table.
    double* p = &mesh.xyz[static_cast<std::size_t>(i - 1) * mesh.dimension];
    for (int d = 0; d < mesh.dimension; ++d) p[d] = in.real("nodes", done, declared);
    // drive looks for nodes where this is still 0. A node listed again simply takes the later
    // coordinates.
    mesh.has_xyz[static_cast<std::size_t>(i - 1)] = 1;
    in.finish_line();
  }
}

// Called before the type is narrowed to 8 bits, so that a large value cannot wrap into the valid
// range.
void check_cell_type(long type, std::int64_t line, const std::string& section) {
  if (type < 1 || type > 6) {
    fail_line(line, section + ": cell type " + std::to_string(type) +
                        " is not one of 1 (triangle) to 6 (prism)");
  }
}

void cell_section(Lines& lines, const Header& hd, Mesh& mesh) {
  if (hd.h[0] == 0) {
    // Every cell is named by a face line (at least 8 bytes), which names at most two cells.
    declare(mesh.nc, hd, "(12", "cells", mesh.text_bytes, 4);
    lines.advance();
    return;
  }
  if (mesh.nc < 0) fail_line(hd.line, "cell section before the cell declaration \"(12 (0 ...\"");
  check_range(hd, mesh.nc, "(12", "cells");
  const std::string section = section_name("(12", hd);
  // A missing type would read as 0 and be taken for the mixed case below, in which the types
  // follow in a body.
  if (hd.count < 5) fail_line(hd.line, section + ": the header has no element type");
  grow(mesh.cell_type, hd.h[2], 1, std::int8_t{0});
  // A non-zero type applies to the whole range and no body is read: "(12 (2 1 64 1 4)" gives type
  // 4 to cells 1 to 100, 64 being hexadecimal.
  if (hd.h[4] != 0) {
    check_cell_type(hd.h[4], hd.line, section);
    for (std::int64_t c = hd.h[1]; c <= hd.h[2]; ++c) {
      mesh.cell_type[static_cast<std::size_t>(c - 1)] = static_cast<std::int8_t>(hd.h[4]);
    }
    lines.advance();
    return;
  }
  const std::size_t col = body_start(lines);
  const std::int64_t declared = std::int64_t{hd.h[2]} - hd.h[1] + 1;
  if (lines.at_end()) {
    library::fatal(std::string(kMesh) + ": " + section + " declares " + std::to_string(declared) +
                   " cell types but the file ends after 0");
  }
  FreeReader in(lines, col, section);
  // Many types may share a line, so the rest of a line is dropped only once, after the last type,
  // and not after each item as for nodes.
  for (std::int64_t c = hd.h[1]; c <= hd.h[2]; ++c) {
    const long type = in.integer("cell types", c - hd.h[1], declared);
    check_cell_type(type, in.line(), section);
    mesh.cell_type[static_cast<std::size_t>(c - 1)] = static_cast<std::int8_t>(type);
  }
  in.finish_line();
}

void face_section(Lines& lines, const Header& hd, Mesh& mesh, std::vector<std::int32_t>& tokens) {
  if (hd.h[0] == 0) {
    // A face line holds at least two nodes and two cells with their separators.
    declare(mesh.nf, hd, "(13", "faces", mesh.text_bytes, 8);
    lines.advance();
    return;
  }
  const std::string section = section_name("(13", hd);
  if (mesh.nf < 0) fail_line(hd.line, "face section before the face declaration \"(13 (0 ...\"");
  if (mesh.dimension == 0) fail_line(hd.line, "face section before the dimension section \"(2 \"");
  // Both counts must be known by now, because every node and cell number below is checked against
  // them as it is read.
  if (mesh.nn < 0) fail_line(hd.line, "face section before the node declaration");
  if (mesh.nc < 0) fail_line(hd.line, "face section before the cell declaration");
  if (hd.count < 5) fail_line(hd.line, section + ": the header needs 5 values");
  check_range(hd, mesh.nf, "(13", "faces");
  const std::int32_t zone = hd.h[3];
  const std::int32_t ftype = hd.h[4];
  // Zone 2 is let through without a lookup, since write_files skips interior faces and needs no
  // boundary code for them. For other zones a code of 0 means unsupported, and stopping here
  // reports the header line at fault.
  if (zone != 2 && zone_bc_code(zone) == 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(zone));
    fail_line(hd.line, section + ": zone type " + hex +
                           " is not supported; the supported zone types are (hexadecimal, as in the "
                           "file) 2 interior, 3 wall, 4, a, 14 inflow, 5, 24 outflow, 7 symmetry, "
                           "8, c periodic, 9 far field");
  }
  grow(mesh.zone_type, hd.h[2], 1, std::int32_t{0});
  grow(mesh.n_nodes, hd.h[2], 1, std::int8_t{0});
  grow(mesh.face_nodes, hd.h[2], 1, std::array<std::int32_t, 4>{0, 0, 0, 0});
  grow(mesh.face_cells, hd.h[2], 1, std::array<std::int32_t, 2>{0, 0});
  const std::int64_t declared = std::int64_t{hd.h[2]} - hd.h[1] + 1;

  std::size_t col = body_start(lines);
  // An opening "(" alone on its line: the first face is on the next line.
  if (col == 1 && !lines.at_end()) {
    std::string_view rest = lines.current(1);
    bool blank = true;
    // An empty remainder counts as blank too. In either case col goes back to 0, as the first face
    // then starts at the beginning of the next line.
    for (char c : rest) blank = blank && is_blank(c);
    if (blank) {
      lines.advance();
      col = 0;
    }
  }
  for (std::int64_t d = hd.h[1]; d <= hd.h[2]; ++d) {
    const std::int64_t done = d - hd.h[1];
    if (lines.at_end()) {
      library::fatal(std::string(kMesh) + ": " + section + " declares " + std::to_string(declared) +
                     " faces but the file ends after " + std::to_string(done));
    }
    // Each face takes exactly one line; only the first can share its line with the opening "(".
    std::string_view text = lines.current(d == hd.h[1] ? col : 0);
    const std::int64_t line = lines.number();
    std::size_t first = 0;
    while (first < text.size() && is_blank(text[first])) ++first;
    // Tested before string2int, which would otherwise report the ")" as a bad hexadecimal number
    // instead of saying how many faces are missing.
    if (first < text.size() && text[first] == ')') {
      fail_line(line, section + " declares " + std::to_string(declared) + " faces but only " +
                          std::to_string(done) + " follow");
    }
    const int count = string2int(text, tokens, line);
    const std::size_t f = static_cast<std::size_t>(d - 1);
    // n_nodes is set only once a face has passed all checks, so a non-zero value here means that a
    // complete earlier line covered the same number.
    if (mesh.n_nodes[f] != 0) fail_line(line, "face " + std::to_string(d) + " is defined twice");
    // A face type of 0 means that each line starts with its own node count; otherwise the nodes
    // come first, and in 3-D the type is the node count. In 3-D with type 0, "3 a b c 1 0" gives n
    // = 3 and first_node = 1, hence nodes 10, 11, 12 and cells 1 and 0, needing 1 + 3 + 2 = 6
    // values.
    int n = 0, first_node = 0;
    if (mesh.dimension == 2) {
      n = 2;
      first_node = ftype != 0 ? 0 : 1;
      if (ftype == 0 && count > 0 && tokens[0] != 2) {
        fail_line(line, "face " + std::to_string(d) + " of a 2-D mesh has " +
                            std::to_string(tokens[0]) + " nodes (expected 2)");
      }
    } else if (ftype != 0) {
      n = ftype;
      first_node = 0;
    } else {
      if (count < 1) fail_line(line, "face " + std::to_string(d) + " is empty");
      n = tokens[0];
      first_node = 1;
    }
    // Also keeps n within the four places of a face_nodes entry, whether it came from the header
    // or from the line.
    if (mesh.dimension == 3 && n != 3 && n != 4) {
      fail_line(line, section + ": face " + std::to_string(d) + " has " + std::to_string(n) +
                          " nodes; 3-D faces must have 3 or 4");
    }
    // Asked before the general length test, so that a short last line without terminator is
    // reported as a cut file rather than as a malformed face.
    if (count < first_node + n + 2 && lines.unterminated()) {
      fail_line(line, section + " declares " + std::to_string(declared) +
                          " faces but the file ends inside face " + std::to_string(d));
    }
    // From here on tokens holds every index read below. Values beyond the expected number are
    // ignored.
    if (count < first_node + n + 2) {
      fail_line(line, "face " + std::to_string(d) + " has " + std::to_string(count) +
                          " values, expected " + std::to_string(first_node + n + 2));
    }
    for (int k = 0; k < n; ++k) {
      const std::int32_t node = tokens[first_node + k];
      if (node < 1 || node > mesh.nn) {
        fail_line(line, "face " + std::to_string(d) + " names node " + std::to_string(node) +
                            ", outside the declared 1 to " + std::to_string(mesh.nn));
      }
      mesh.face_nodes[f][k] = node;
    }
    for (int k = 0; k < 2; ++k) {
      const std::int32_t cell = tokens[first_node + n + k];
      // Unlike a node number, a cell number may be 0, for a side without a cell.
      if (cell < 0 || cell > mesh.nc) {
        fail_line(line, "face " + std::to_string(d) + " names cell " + std::to_string(cell) +
                            ", outside the declared 1 to " + std::to_string(mesh.nc));
      }
      mesh.face_cells[f][k] = cell;
    }
    if (mesh.face_cells[f][0] == 0 && mesh.face_cells[f][1] == 0) {
      fail_line(line, "face " + std::to_string(d) + " names no cell");
    }
    mesh.zone_type[f] = zone;
    // Marks the face as defined, for the duplicate test above and for the completeness check in
    // drive.
    mesh.n_nodes[f] = static_cast<std::int8_t>(n);
    lines.advance();
  }
}

void scan(std::string_view text, Mesh& mesh, std::vector<std::int32_t>& tokens) {
  Lines lines(text);
  // Each handler leaves lines on the first line it did not consume. Closing lines such as "))"
  // match no head and are passed over one at a time.
  while (!lines.at_end()) {
    const std::string_view line = lines.current();
    bool handled = false;
    // The line is scanned in consecutive three-character pieces from its first column; a
    // section is recognised where its head fills one of them.
    for (std::size_t col = 0; col < line.size() && !handled; col += 3) {
      // Padding with blanks, and turning tabs into blanks, lets a bare "(0" or "(2" at the end of
      // a line, or one followed by a tab, match the three-character heads below.
      char piece[3] = {' ', ' ', ' '};
      for (std::size_t k = 0; k < 3 && col + k < line.size(); ++k)
        piece[k] = line[col + k] == '\t' ? ' ' : line[col + k];
      if (piece[0] != '(') continue;
      const std::string_view head(piece, 3);
      const std::string_view rest = line.substr(std::min(line.size(), col + 3));
      const std::int64_t number = lines.number();
      // Such a section matches none of the heads below, so without this test it would be passed
      // over and its raw bytes scanned as lines of text.
      if ((head == "(20" || head == "(30") && rest.size() >= 2 &&
          (rest.substr(0, 2) == "10" || rest.substr(0, 2) == "12" || rest.substr(0, 2) == "13")) {
        fail_line(number, "section \"" + std::string(head) + std::string(rest.substr(0, 2)) +
                              "\": binary sections are not supported; write the mesh as text");
      }
      // The whole line is dropped, so that text inside it resembling a head, such as "(10" at a
      // multiple of three columns, does not start a section.
      if (head == "(0 ") {
        lines.advance();
        handled = true;
      } else if (head == "(2 ") {
        std::size_t at = 0;
        while (at < rest.size() && is_blank(rest[at])) ++at;
        const char c = at < rest.size() ? rest[at] : ' ';
        if (c != '2' && c != '3') fail_line(number, "the dimension section gives no dimension 2 or 3");
        // Repeating the same dimension does no harm, but another one would change the stride of
        // coordinates already stored.
        if (mesh.dimension != 0 && mesh.dimension != c - '0') {
          fail_line(number, "a second dimension section contradicts the first");
        }
        mesh.dimension = c - '0';
        lines.advance();
        handled = true;
      } else if (head == "(10" || head == "(12" || head == "(13") {
        // head is a view of piece without a terminating zero, so the handlers and their messages
        // get a literal instead.
        const char* name = head == "(10" ? "(10" : head == "(12" ? "(12" : "(13";
        const Header hd = read_header(rest, number, tokens, name);
        if (head == "(10") node_section(lines, hd, mesh);
        else if (head == "(12") cell_section(lines, hd, mesh);
        else face_section(lines, hd, mesh, tokens);
        handled = true;
      }
    }
    if (!handled) lines.advance();
  }
}

void remove_if_present(const char* name) {
  // A file that does not exist is the normal case on a first translation and is no error.
  if (std::remove(name) != 0 && errno != ENOENT) {
    library::fatal(std::string(name) + ": cannot remove the file of an earlier translation (" +
                   std::strerror(errno) + ")");
  }
}

void rename_checked(const std::string& from, const char* to) {
  if (std::rename(from.c_str(), to) != 0) {
    library::fatal(std::string(to) + ": cannot rename " + from + " to it (" + std::strerror(errno) +
                   ")");
  }
}

// Whether files a and b hold the same bytes (false when either cannot be read).
bool same_bytes(const std::string& a, const std::string& b) {
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  // A file that cannot be opened makes the result false, so a first translation counts as changed.
  bool same = fa != nullptr && fb != nullptr;
  std::vector<char> ca(1 << 16), cb(1 << 16);
  while (same) {
    const std::size_t na = std::fread(ca.data(), 1, ca.size(), fa), nb = std::fread(cb.data(), 1, cb.size(), fb);
    same = na == nb && std::equal(ca.begin(), ca.begin() + static_cast<std::ptrdiff_t>(na), cb.begin());
    // A short read means the end of the file or an error, which ferror tells apart below. Files
    // whose length is a multiple of 65536 bytes end one round later, with reads of 0 bytes that
    // compare equal.
    if (na < ca.size()) break;
  }
  same = same && !std::ferror(fa) && !std::ferror(fb);
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

// Relies on the checks in drive: every node has coordinates, every face is defined, and cell_type
// has nc entries, so the tables are indexed here without further tests.
bool write_files(const Mesh& mesh) {
  const io::Encoding enc = io::grid_encoding();
  const int dims = mesh.dimension;
  const std::string vrt_tmp = "GRID.vrt.tmp", cel_tmp = "GRID.cel.tmp", bnd_tmp = "GRID.bnd.tmp";
  // A fatal error from here on removes whatever of them exists.
  for (const std::string* name : {&vrt_tmp, &cel_tmp, &bnd_tmp}) library::temporary_created(*name);

  // Nodes, in node-number order, so that record k of "GRID.vrt" is node k.
  {
    io::NodeFileWriter out(vrt_tmp, dims, enc);
    io::NodeRecord r;
    for (std::int64_t i = 0; i < mesh.nn; ++i) {
      const double* p = &mesh.xyz[static_cast<std::size_t>(i) * dims];
      r.index = static_cast<std::int32_t>(i);
      r.x = p[0];
      r.y = p[1];
      r.z = dims == 3 ? p[2] : 0.0;
      out.write(r);
    }
    out.close();
  }

  // Hand every face to the cells it names: in file order to the first-named cell, reversed to
  // the second-named one, so that all faces of a cell run in the same sense relative to it.
  const int max_slots = dims == 3 ? 6 : 4;
  const auto nc = static_cast<std::size_t>(mesh.nc);
  // One flat table: the faces of the cell with index c start at c * max_slots, and collected[c]
  // tells how many of its places are filled. In 2-D the third cell starts at 8.
  std::vector<std::array<std::int32_t, 4>> slots(nc * max_slots, {0, 0, 0, 0});
  std::vector<std::uint8_t> collected(nc, 0);
  for (std::size_t f = 0; f < static_cast<std::size_t>(mesh.nf); ++f) {
    const int n = mesh.n_nodes[f];
    const auto& P = mesh.face_nodes[f];
    for (int side = 0; side < 2; ++side) {
      const std::int32_t c = mesh.face_cells[f][side];
      if (c == 0) continue;
      const std::size_t cell = static_cast<std::size_t>(c - 1);
      // Taking the smaller number keeps a cell from writing into the places of the next one. It
      // matters when a 3-D type appears in a 2-D mesh, since that mismatch is found only when the
      // cells are written below.
      const int limit = std::min(max_slots, cell_type_faces(mesh.cell_type[cell]));
      if (collected[cell] >= limit) {
        library::fatal(std::string(kMesh) + ": cell " + std::to_string(c) + " is named by more faces than a " +
                       cell_type_name(mesh.cell_type[cell]) + " has (face " + std::to_string(f + 1) + ")");
      }
      auto& slot = slots[cell * max_slots + collected[cell]++];
      // A face with nodes 10, 11, 12 is stored so for its first cell and as 12, 11, 10 for its
      // second. The fourth place of a triangle stays 0.
      for (int k = 0; k < n; ++k) slot[k] = side == 0 ? P[k] : P[n - 1 - k];
    }
  }

  {
    io::CellFileWriter out(cel_tmp, dims, enc);
    io::CellRecord r;
    for (std::size_t c = 0; c < nc; ++c) {
      const int type = mesh.cell_type[c];
      // Cells covered by no section got type 0 when drive extended the table.
      if (type == 0) {
        library::fatal(std::string(kMesh) + ": cell " + std::to_string(c + 1) +
                       " is in no cell section (no type)");
      }
      const bool planar = type == kTriangle || type == kQuadrilateral;
      // Triangles and quadrilaterals must go with 2-D and all other types with 3-D; either
      // mismatch is fatal.
      if (planar != (dims == 2)) {
        library::fatal(std::string(kMesh) + ": cell " + std::to_string(c + 1) + " is a " +
                       cell_type_name(type) + " in a " + std::to_string(dims) + "-D mesh");
      }
      const auto nodes = rebuild_cell(type, collected[c], &slots[c * max_slots],
                                      static_cast<std::int64_t>(c + 1));
      r.index = static_cast<std::int32_t>(c);
      // The mesh tables count nodes from 1, the written records from 0, matching the index given
      // to each node record above.
      for (int k = 0; k < 8; ++k) r.nodes[k] = nodes[k] - 1;
      out.write(r);
    }
    out.close();
  }
  // clear alone would keep the memory, which in 3-D is 96 bytes per cell, while the boundary file
  // is written.
  slots.clear();
  slots.shrink_to_fit();

  {
    io::BoundaryFileWriter out(bnd_tmp, dims, enc);
    io::BoundaryRecord r;
    int code = 0;
    std::int32_t k = 0;
    for (std::size_t f = 0; f < static_cast<std::size_t>(mesh.nf); ++f) {
      if (mesh.zone_type[f] == 2) continue;  // interior face
      code = zone_bc_code(mesh.zone_type[f]);
      const auto& P = mesh.face_nodes[f];
      // Numbers the boundary faces consecutively from 0, skipping interior ones, so it differs
      // from the face number in "grid.msh".
      r.index = k++;
      r.bc_code = code;
      if (dims == 2) {
        r.nodes = {P[0] - 1, P[1] - 1, -1, -1};
      } else if (mesh.n_nodes[f] == 3) {
        // A triangle repeats its last node to fill four places: nodes 10, 11, 12 become 9, 10, 11,
        // 11. An edge in 2-D fills them with -1 instead.
        r.nodes = {P[0] - 1, P[1] - 1, P[2] - 1, P[2] - 1};
      } else {
        r.nodes = {P[0] - 1, P[1] - 1, P[2] - 1, P[3] - 1};
      }
      out.write(r);
    }
    out.close();
  }

  // Whether the mesh is another than the earlier translation's (a restart file written for that
  // one then may not fit).
  const bool changed = !same_bytes("GRID.vrt", vrt_tmp) || !same_bytes("GRID.cel", cel_tmp) ||
                       !same_bytes("GRID.bnd", bnd_tmp);

  // The files of an earlier translation stay until the new ones are complete. The marker
  // "GRID.bnd" goes first and comes back last, so that an interrupted renaming is never taken
  // for a finished translation.
  remove_if_present("GRID.bnd");
  rename_checked(vrt_tmp, "GRID.vrt");
  rename_checked(cel_tmp, "GRID.cel");
  rename_checked(bnd_tmp, "GRID.bnd");
  // Done only after the last renaming, so that a failure in an earlier one still finds the
  // remaining temporary files registered for removal.
  for (const std::string* name : {&vrt_tmp, &cel_tmp, &bnd_tmp}) library::temporary_done(*name);
  return changed;
}

}  // namespace

// Reads hexadecimal values separated by blanks or tabs and returns how many there were; a comma or
// any other character in a token is fatal. The earlier contents of values are lost, and line
// serves only the messages.
int string2int(std::string_view text, std::vector<std::int32_t>& values, std::int64_t line) {
  values.clear();
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    while (i < n && is_blank(text[i])) ++i;
    if (i == n) break;
    const std::size_t start = i;
    while (i < n && !is_blank(text[i])) ++i;
    const std::string_view token = text.substr(start, i - start);
    int sign = 1;
    std::size_t k = 0;
    // Several signs may precede the digits and the last one counts, so "-1F" gives -31 and "+-5"
    // gives -5.
    while (k < token.size() && (token[k] == '+' || token[k] == '-')) {
      sign = token[k] == '-' ? -1 : 1;
      ++k;
    }
    if (k == token.size()) fail_line(line, quoted(token) + " is not a hexadecimal number");
    std::int64_t value = 0;
    // The negative range reaches one further: "-80000000" is accepted as the smallest 32-bit
    // integer, while "80000000" is refused.
    const std::int64_t limit = sign > 0 ? std::numeric_limits<std::int32_t>::max()
                                        : -std::int64_t{std::numeric_limits<std::int32_t>::min()};
    for (; k < token.size(); ++k) {
      const char c = token[k];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else fail_line(line, quoted(token) + " is not a hexadecimal number");
      value = value * 16 + digit;
      // Checked after every digit, so value never exceeds 2^31 before the next multiplication by
      // 16 and the 64-bit arithmetic cannot overflow, however long the token is.
      if (value > limit) fail_line(line, quoted(token) + " does not fit in 32 bits");
    }
    values.push_back(static_cast<std::int32_t>(sign * value));
  }
  return static_cast<int>(values.size());
}

bool drive(std::vector<std::int32_t>& tokens) {
  const FileText file(kMesh);
  const std::string_view text = file.view();
  Mesh mesh;
  mesh.text_bytes = static_cast<std::int64_t>(text.size());
  scan(text, mesh, tokens);
  if (mesh.dimension == 0) library::fatal(std::string(kMesh) + ": no dimension section \"(2 \"");
  // Catches both a count never declared, which is still -1, and a declared count of 0.
  if (mesh.nn <= 0) library::fatal(std::string(kMesh) + ": no node declaration, or no nodes");
  if (mesh.nc <= 0) library::fatal(std::string(kMesh) + ": no cell declaration, or no cells");
  if (mesh.nf <= 0) library::fatal(std::string(kMesh) + ": no face declaration, or no faces");
  for (std::int64_t i = 0; i < mesh.nn; ++i) {
    // The table reaches only as far as the last section read, so its size is tested before its
    // entry; nodes beyond it are missing as well.
    if (static_cast<std::size_t>(i) >= mesh.has_xyz.size() || !mesh.has_xyz[static_cast<std::size_t>(i)]) {
      library::fatal(std::string(kMesh) + ": node " + std::to_string(i + 1) +
                     " is declared but has no coordinates");
    }
  }
  for (std::int64_t f = 0; f < mesh.nf; ++f) {
    // The same test for faces: once it has passed, all four face tables reach nf, because
    // face_section grows them together.
    if (static_cast<std::size_t>(f) >= mesh.n_nodes.size() || mesh.n_nodes[static_cast<std::size_t>(f)] == 0) {
      library::fatal(std::string(kMesh) + ": face " + std::to_string(f + 1) +
                     " is declared but in no face section");
    }
  }
  mesh.cell_type.resize(static_cast<std::size_t>(mesh.nc), 0);  // cells in no section: no type
  return write_files(mesh);
}

bool translation_needed() {
  struct stat bnd, msh;
  // write_files renames "GRID.bnd" into place last, so its absence means that no translation was
  // completed.
  if (::stat("GRID.bnd", &bnd) != 0) return true;
  if (::stat(kMesh, &msh) != 0) return false;  // GRID files without their source: use them
  // Whole seconds decide first and nanoseconds only break a tie. With equal times the existing
  // GRID files are kept, since the mesh must be strictly newer.
  if (msh.st_mtim.tv_sec != bnd.st_mtim.tv_sec) return msh.st_mtim.tv_sec > bnd.st_mtim.tv_sec;
  return msh.st_mtim.tv_nsec > bnd.st_mtim.tv_nsec;
}

// Returns true only if a translation ran and its files differ from the earlier ones; a mesh that
// was merely touched is translated again but gives false.
bool translate_mesh() {
  if (!translation_needed()) return false;
  if (file_exists("GRID.bnd")) {
    library::history_line(library::FreeLine() << "\"grid.msh\" is newer than \"GRID.bnd\": translating it again");
  }
  const bool changed = drive(interray);
  interray.clear();
  // The buffer has global lifetime, so without this its memory would stay allocated after the
  // translation.
  interray.shrink_to_fit();
  return changed;
}

}  // namespace translate
