/*
 * Moves mesh records between disk and memory in binary or text form. On reading, one whole record
 * is loaded into a payload buffer, its size is compared with the layout for the mesh dimension,
 * and values are then taken in file order through a cursor. On writing, values collect in a
 * payload that reaches the stream only when the record is ended. The typed readers and writers sit
 * on these generic ones and shift numbers between 1-based in the file and 0-based in memory.
 * Faults end the run through library::fatal, except in the coordinate scaling, which returns its
 * message to the caller.
 */
#include "mesh/grid_files.hpp"

#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"

namespace io {

namespace {

// Stream buffer of 1 MiB, one for each open reader or writer.
constexpr std::size_t kBufferBytes = 1 << 20;
// Largest payload accepted: far above any record of these files, small enough that a corrupt
// length is reported instead of exhausting memory.
constexpr std::int32_t kMaxPayload = 1 << 30;

// Copies byte by byte because values are not aligned in a payload: the first real of a node record
// starts at offset 4.
template <typename T>
T from_little(const char* bytes) {
  T value;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, bytes, sizeof(T));
  } else {
    char swapped[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) swapped[i] = bytes[sizeof(T) - 1 - i];
    std::memcpy(&value, swapped, sizeof(T));
  }
  return value;
}

// Counterpart of from_little: the bytes are reversed only on a host that is not little-endian.
template <typename T>
void append_little(std::vector<char>& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  if constexpr (std::endian::native != std::endian::little) {
    for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
  }
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// '\r' is included so that lines ending in CR LF parse the same. Runs of separators act as one, so
// "1,,2" holds two values.
bool is_separator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r'; }

}  // namespace

std::string scaled_coordinates(const NodeRecord& rec, int dims, double scaler, std::array<double, 3>& xyz) {
  const double raw[3] = {rec.x, rec.y, dims == 3 ? rec.z : 0.0};
  // Widened to 64 bits before adding 1, so the largest index cannot overflow.
  const std::string node = "node " + std::to_string(std::int64_t{rec.index} + 1);
  for (int d = 0; d < 3; ++d) {
    if (!std::isfinite(raw[d])) {
      return "\"GRID.vrt\": " + node + ": coordinate " + std::to_string(d + 1) + " is not a finite number" +
             mesh_source_note();
    }
    xyz[d] = raw[d] / scaler;
    // A zero coordinate may stay zero, but a non-zero one must remain a normal number: 1e-200 /
    // 1e200 gives 0 and is reported as vanishing, 1e300 / 1e-10 as overflowing. Subnormal results
    // count as vanished too.
    if (!std::isfinite(xyz[d]) || (raw[d] != 0 && std::fpclassify(xyz[d]) != FP_NORMAL)) {
      char value[32], by[32];
      std::snprintf(value, sizeof value, "%.6g", raw[d]);
      std::snprintf(by, sizeof by, "%.6g", scaler);
      return std::string("\"ORMELA.DAT\": scaler: dividing coordinate ") + std::to_string(d + 1) + " of " + node +
             " (" + value + ") by scaler makes it " + (std::isfinite(xyz[d]) ? "vanish (underflow)" : "overflow") +
             " (scaler " + by + ")";
    }
  }
  return {};
}

std::string mesh_source_note() {
  struct stat st;
  if (::stat("grid.msh", &st) != 0) return {};
  return " (the GRID files were translated from \"grid.msh\")";
}

// Reads the setting at the time of the call, so the settings must be filled in before.
Encoding grid_encoding() {
  return declaration::settings.boundary.binio == 0 ? Encoding::text : Encoding::binary;
}

// ---------------------------------------------------------------------------------------------
// RecordReader

RecordReader::RecordReader(std::string path, Encoding encoding)
    : path_(std::move(path)), encoding_(encoding) {
  file_ = std::fopen(path_.c_str(), encoding_ == Encoding::binary ? "rb" : "r");
  if (!file_) {
    library::fatal(path_ + ": cannot open for reading (" + std::strerror(errno) + ")");
  }
  buffer_.resize(kBufferBytes);
  // Has to come before the first read. The stream uses this memory until it is closed, so buffer_
  // must not be resized while file_ is open.
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
}

RecordReader::~RecordReader() {
  // Runs before the members are destroyed, so the stream is closed while its buffer still exists.
  if (file_) std::fclose(file_);
}

void RecordReader::fail(const std::string& what) const {
  library::fatal(path_ + ": record " + std::to_string(record_) + ": " + what);
}

// Drops whatever was left unread and loads one complete record. Views and pointers into the
// previous payload are invalid afterwards.
bool RecordReader::next() {
  cursor_ = 0;
  payload_.clear();
  if (encoding_ == Encoding::binary) {
    char head[4];
    std::size_t got = std::fread(head, 1, 4, file_);
    // Only an end of file with no byte read is a clean end. A read error with no byte falls
    // through and is reported below.
    if (got == 0 && std::feof(file_)) return false;
    // Counted before the checks, so that a failure message names the record being read.
    ++record_;
    if (got != 4) {
      if (std::ferror(file_)) fail(std::string("read error (") + std::strerror(errno) + ")");
      fail("truncated: the file ends inside the leading byte count");
    }
    const auto length = from_little<std::int32_t>(head);
    // Checked before the resize: a negative count would turn into a huge unsigned size.
    if (length < 0 || length > kMaxPayload) {
      fail("invalid byte count " + std::to_string(length) + " (not a framed record)");
    }
    payload_.resize(static_cast<std::size_t>(length));
    got = length > 0 ? std::fread(payload_.data(), 1, payload_.size(), file_) : 0;
    if (got != payload_.size()) {
      fail("truncated: the file ends after " + std::to_string(got) + " of its " +
           std::to_string(length) + " bytes");
    }
    char tail[4];
    got = std::fread(tail, 1, 4, file_);
    if (got != 4) fail("truncated: the file ends inside the trailing byte count");
    const auto trailing = from_little<std::int32_t>(tail);
    // The two counts disagree when the file is not framed this way or the reader has lost its
    // place in it.
    if (trailing != length) {
      fail("leading byte count " + std::to_string(length) + " and trailing byte count " +
           std::to_string(trailing) + " differ (not a framed record)");
    }
    return true;
  }
  // Text: one record per line.
  int c = std::fgetc(file_);
  if (c == EOF) return false;
  ++record_;
  // A last line without a newline still counts as a record, and an empty line is a record with no
  // values.
  while (c != EOF && c != '\n') {
    payload_.push_back(static_cast<char>(c));
    c = std::fgetc(file_);
  }
  // fgetc returns EOF for an error as well as for the end of the file; ferror tells them apart.
  if (std::ferror(file_)) fail(std::string("read error (") + std::strerror(errno) + ")");
  return true;
}

// In text mode the line is scanned with a separate index, so cursor_ does not move and the values
// can still be read from the start.
std::size_t RecordReader::size() const {
  if (encoding_ == Encoding::binary) return payload_.size();
  std::size_t count = 0, i = 0;
  while (i < payload_.size()) {
    while (i < payload_.size() && is_separator(payload_[i])) ++i;
    if (i == payload_.size()) break;
    ++count;
    while (i < payload_.size() && !is_separator(payload_[i])) ++i;
  }
  return count;
}

// The pointer stays valid until next() is called again. A 2-D node record is taken as 4, 8 and 8
// bytes, which leaves the cursor at 20, its full length.
const char* RecordReader::take(std::size_t bytes) {
  if (cursor_ + bytes > payload_.size()) {
    fail("holds " + std::to_string(payload_.size()) + " bytes, fewer than the " +
         std::to_string(cursor_ + bytes) + " read from it");
  }
  const char* p = payload_.data() + cursor_;
  cursor_ += bytes;
  return p;
}

std::string_view RecordReader::next_token() {
  while (cursor_ < payload_.size() && is_separator(payload_[cursor_])) ++cursor_;
  if (cursor_ == payload_.size()) fail("holds fewer values than the record layout");
  const std::size_t start = cursor_;
  while (cursor_ < payload_.size() && !is_separator(payload_[cursor_])) ++cursor_;
  return std::string_view(payload_.data() + start, cursor_ - start);
}

std::int32_t RecordReader::get_int() {
  if (encoding_ == Encoding::binary) return from_little<std::int32_t>(take(4));
  std::string_view token = next_token();
  // std::from_chars does not accept a leading plus sign.
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // The whole token must be used up, so "12.0" is refused, as is a number outside the int32 range.
  if (ec != std::errc() || end != token.data() + token.size()) {
    std::string what(1, '\'');
    what.append(token).append("' is not an integer");
    fail(what);
  }
  return value;
}

double RecordReader::get_real() {
  if (encoding_ == Encoding::binary) return from_little<double>(take(8));
  // A copy, because strtod needs a terminating zero and the exponent letter is changed in place:
  // "1.5D+03" becomes "1.5e+03", which is 1500.
  std::string token(next_token());
  for (char& ch : token) {
    if (ch == 'd' || ch == 'D') ch = 'e';  // Fortran double-precision exponent
  }
  char* end = nullptr;
  // strtod sets errno on a range error but does not reset it on success, so an old value would be
  // mistaken for a failure. Tokens such as "nan" and "inf" do pass here; scaled_coordinates
  // rejects them for node coordinates.
  errno = 0;
  const double value = std::strtod(token.c_str(), &end);
  if (token.empty() || end != token.c_str() + token.size() || errno == ERANGE) {
    std::string what(1, '\'');
    what.append(token).append("' is not a real number");
    fail(what);
  }
  return value;
}

// ---------------------------------------------------------------------------------------------
// RecordWriter

RecordWriter::RecordWriter(std::string path, Encoding encoding, bool append)
    : path_(std::move(path)), encoding_(encoding) {
  const char* mode = encoding_ == Encoding::binary ? (append ? "ab" : "wb") : (append ? "a" : "w");
  file_ = std::fopen(path_.c_str(), mode);
  if (!file_) {
    library::fatal(path_ + ": cannot open for writing (" + std::strerror(errno) + ")");
  }
  buffer_.resize(kBufferBytes);
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
}

RecordWriter::~RecordWriter() {
  if (file_) std::fclose(file_);
}

void RecordWriter::put_int(std::int32_t value) {
  if (encoding_ == Encoding::binary) {
    append_little(payload_, value);
  } else {
    char text[16];
    // Ten columns is a minimum width. The longest int32 takes 11 characters with its sign, which
    // fits in text.
    const int n = std::snprintf(text, sizeof text, "%10d", value);
    payload_.insert(payload_.end(), text, text + n);
  }
}

void RecordWriter::put_real(double value) {
  if (encoding_ == Encoding::binary) {
    append_little(payload_, value);
  } else {
    char text[40];
    // Gives 15 significant digits, so a value read back from text can differ in its last bits,
    // while the binary form keeps all of them.
    const int n = std::snprintf(text, sizeof text, "  %21.14E", value);
    payload_.insert(payload_.end(), text, text + n);
  }
}

void RecordWriter::put_text(std::string_view text) {
  payload_.insert(payload_.end(), text.begin(), text.end());
}

// Until this call the values exist only in payload_. A 24-byte payload takes 32 bytes on disk,
// because the same 4-byte count is written before and after it.
void RecordWriter::end_record() {
  bool ok = true;
  if (encoding_ == Encoding::binary) {
    std::vector<char> frame;
    const auto length = static_cast<std::int32_t>(payload_.size());
    append_little(frame, length);
    ok = std::fwrite(frame.data(), 1, 4, file_) == 4;
    if (!payload_.empty()) ok = ok && std::fwrite(payload_.data(), 1, payload_.size(), file_) == payload_.size();
    // Once a write has failed, the later ones are skipped by the short circuit.
    ok = ok && std::fwrite(frame.data(), 1, 4, file_) == 4;
  } else {
    payload_.push_back('\n');
    ok = std::fwrite(payload_.data(), 1, payload_.size(), file_) == payload_.size();
  }
  // A buffered write can succeed here and fail only when the buffer is flushed, which is why
  // close() checks again.
  if (!ok) library::fatal(path_ + ": write error (" + std::strerror(errno) + ")");
  payload_.clear();
  ++records_;
}

// A second call does nothing.
void RecordWriter::close() {
  if (!file_) return;
  const bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  // Saved at once, because fclose may change errno.
  const int err = errno;
  const bool closed = std::fclose(file_) == 0;
  // Cleared before the error report so that the destructor cannot close the stream a second time.
  file_ = nullptr;
  if (!ok || !closed) library::fatal(path_ + ": write error (" + std::strerror(err) + ")");
}

// ---------------------------------------------------------------------------------------------
// Typed GRID readers. Every record's length (binary) or value count (text) is checked against
// the layout; a first record that fits the other dimension is reported as such.

namespace {

// expected is the size for the mesh dimension in use, other the size for the opposite one. A
// 28-byte node record with dims 2 is therefore reported as belonging to a 3-D mesh.
void check_shape(RecordReader& reader, int dims, std::size_t expected, std::size_t other,
                 const char* unit) {
  const std::size_t found = reader.size();
  if (found == expected) return;
  const std::string what = std::to_string(found) + " " + unit;
  if (found == other && other != expected) {
    reader.fail("holds " + what + ", the layout of a " + std::to_string(dims == 3 ? 2 : 3) +
                "-D mesh, but dimensiona is " + std::to_string(dims) + " (expected " +
                std::to_string(expected) + " " + unit + ")");
  }
  reader.fail("holds " + what + ", expected " + std::to_string(expected) + " " + unit);
}

void check_record_shape(RecordReader& reader, int dims, std::int32_t bytes3, std::int32_t bytes2,
                        std::size_t values3, std::size_t values2) {
  // Binary records are measured in bytes, text lines in values: for 2-D nodes that is 20 against
  // 28 bytes, or 3 against 4 values.
  if (reader.encoding() == Encoding::binary) {
    check_shape(reader, dims, dims == 3 ? bytes3 : bytes2, dims == 3 ? bytes2 : bytes3, "bytes");
  } else {
    check_shape(reader, dims, dims == 3 ? values3 : values2, dims == 3 ? values2 : values3,
                "values");
  }
}

// Turns a 1-based file number into a 0-based one. As 0 and below are refused, the result cannot be
// confused with -1 for an absent node. No upper limit is tested here.
std::int32_t positive_number(RecordReader& reader, std::int32_t value, const char* what) {
  if (value < 1) reader.fail(std::string(what) + " " + std::to_string(value) + " is not positive");
  return value - 1;
}

}  // namespace

NodeFileReader::NodeFileReader(const std::string& path, int dims, Encoding encoding)
    : reader_(path, encoding), dims_(dims) {}

bool NodeFileReader::read(NodeRecord& record) {
  if (!reader_.next()) return false;
  check_record_shape(reader_, dims_, node_record_bytes(3), node_record_bytes(2), 4, 3);
  record.index = positive_number(reader_, reader_.get_int(), "node index");
  record.x = reader_.get_real();
  record.y = reader_.get_real();
  record.z = dims_ == 3 ? reader_.get_real() : 0.0;
  return true;
}

CellFileReader::CellFileReader(const std::string& path, int dims, Encoding encoding)
    : reader_(path, encoding), dims_(dims) {}

bool CellFileReader::read(CellRecord& record) {
  if (!reader_.next()) return false;
  check_record_shape(reader_, dims_, cell_record_bytes(3), cell_record_bytes(2), 9, 5);
  record.index = positive_number(reader_, reader_.get_int(), "cell index");
  const int count = dims_ == 3 ? 8 : 4;
  // The caller may reuse the record, so places 4 to 7 are reset to -1 and a 2-D cell does not keep
  // old nodes there.
  record.nodes.fill(-1);
  for (int k = 0; k < count; ++k) {
    record.nodes[k] = positive_number(reader_, reader_.get_int(), "node number");
  }
  return true;
}

BoundaryFileReader::BoundaryFileReader(const std::string& path, int dims, Encoding encoding)
    : reader_(path, encoding), dims_(dims) {}

bool BoundaryFileReader::read(BoundaryRecord& record) {
  if (!reader_.next()) return false;
  // The layout is the same in 2-D and 3-D, so a wrong length says nothing about the dimension and
  // the plain message is used.
  const std::size_t expected =
      reader_.encoding() == Encoding::binary ? boundary_record_bytes() : std::size_t{6};
  if (reader_.size() != expected) {
    reader_.fail("holds " + std::to_string(reader_.size()) +
                 (reader_.encoding() == Encoding::binary ? " bytes" : " values") + ", expected " +
                 std::to_string(expected));
  }
  record.index = positive_number(reader_, reader_.get_int(), "boundary face index");
  for (int k = 0; k < 4; ++k) {
    const std::int32_t node = reader_.get_int();
    // The value is read before this test so that the cursor also passes the two zeros of a 2-D
    // face. A 3-D face needs four positive numbers, so a triangle cannot leave its fourth place 0.
    if (dims_ == 2 && k >= 2) {
      if (node != 0) reader_.fail("a 2-D boundary face has node " + std::to_string(node) +
                                  " in position " + std::to_string(k + 1) + " (expected 0)");
      record.nodes[k] = -1;
    } else {
      record.nodes[k] = positive_number(reader_, node, "node number");
    }
  }
  // Handed on as stored; its range is not checked here.
  record.bc_code = reader_.get_int();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Typed GRID writers.

NodeFileWriter::NodeFileWriter(const std::string& path, int dims, Encoding encoding, bool append)
    : writer_(path, encoding, append), dims_(dims) {}

void NodeFileWriter::write(const NodeRecord& record) {
  if (writer_.encoding() == Encoding::binary) {
    writer_.put_int(record.index + 1);
  } else {
    char text[24];
    // Text node lines use a layout of their own: five blanks and the number in 8 columns, so index
    // 41 is written as 42 right-aligned in 13 columns.
    std::snprintf(text, sizeof text, "     %8d", record.index + 1);
    writer_.put_text(text);
  }
  writer_.put_real(record.x);
  writer_.put_real(record.y);
  if (dims_ == 3) writer_.put_real(record.z);
  writer_.end_record();
}

CellFileWriter::CellFileWriter(const std::string& path, int dims, Encoding encoding)
    : writer_(path, encoding), dims_(dims) {}

void CellFileWriter::write(const CellRecord& record) {
  writer_.put_int(record.index + 1);
  const int count = dims_ == 3 ? 8 : 4;
  // The shift by one undoes the reader's; an absent node, -1, would be written as 0.
  for (int k = 0; k < count; ++k) writer_.put_int(record.nodes[k] + 1);
  writer_.end_record();
}

BoundaryFileWriter::BoundaryFileWriter(const std::string& path, int dims, Encoding encoding)
    : writer_(path, encoding), dims_(dims) {}

void BoundaryFileWriter::write(const BoundaryRecord& record) {
  writer_.put_int(record.index + 1);
  for (int k = 0; k < 4; ++k) {
    // In 2-D the last two places are written as 0 whatever the record holds, which is what
    // BoundaryFileReader demands there.
    writer_.put_int(dims_ == 2 && k >= 2 ? 0 : record.nodes[k] + 1);
  }
  writer_.put_int(record.bc_code);
  writer_.end_record();
}

}  // namespace io
