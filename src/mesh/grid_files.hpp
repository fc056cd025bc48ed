#pragma once
// The translated mesh files "GRID.vrt" (nodes), "GRID.cel" (cells) and "GRID.bnd" (boundary
// faces), and the framed sequential records they are made of.
//
// Binary encoding (binio 1): every record is a 4-byte little-endian byte count L, L payload
// bytes and the same count again; integers in a payload are int32, reals IEEE binary64, both
// little-endian. The framing is checked on every read: a record cut short, a trailing count
// that differs from the leading one, or a payload shorter than what is asked of it ends the run
// with the file name and the record number. Text encoding (binio 0): one record per line.
//
// The generic RecordReader / RecordWriter serve every file of this format (GRID files, restart
// and output readers). The typed readers and writers below them know the three GRID layouts:
//   "GRID.vrt": index, x, y [, z]                            (3-D payload 28 bytes, 2-D 20)
//   "GRID.cel": index, 8 node numbers (3-D) or 4 (2-D)       (3-D payload 36 bytes, 2-D 20)
//   "GRID.bnd": index, 4 node numbers, bc_code               (payload 24 bytes, 2-D and 3-D)
// Files number nodes, cells and boundary faces from 1; the typed records hold them 0-based
// (an absent node, such as nodes 3 and 4 of a 2-D boundary face, is -1). A record whose length
// fits the other dimension's layout ends the run naming the file.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace io {

enum class Encoding { text = 0, binary = 1 };

// Encoding selected by the setting binio (0 text, anything else binary).
Encoding grid_encoding();

// ---------------------------------------------------------------------------------------------
// Generic framed records.

class RecordReader {
 public:
  // Opens an existing file; a missing or unreadable file ends the run with its name.
  RecordReader(std::string path, Encoding encoding);
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // Moves to the next record. Returns false at the clean end of the file (no byte left after
  // the last complete record); a partial or mis-framed record ends the run.
  bool next();

  // 1-based number of the current record (0 before the first call of next()).
  std::int64_t record_number() const { return record_; }
  const std::string& path() const { return path_; }
  Encoding encoding() const { return encoding_; }

  // Binary: payload length in bytes. Text: number of values on the line (blank- or
  // comma-separated).
  std::size_t size() const;

  // Sequential access to the values of the current record. Asking for more values than the
  // record holds ends the run; values left unread are skipped by next().
  std::int32_t get_int();
  double get_real();

  // Ends the run with "<file>: record <n>: <what>".
  [[noreturn]] void fail(const std::string& what) const;

 private:
  const char* take(std::size_t bytes);
  std::string_view next_token();

  std::string path_;
  Encoding encoding_;
  std::FILE* file_ = nullptr;
  std::int64_t record_ = 0;
  std::vector<char> payload_;  // binary payload, or the text line
  std::size_t cursor_ = 0;
  std::vector<char> buffer_;
};

class RecordWriter {
 public:
  // Creates (or replaces) the file, or appends to it when append is true; an unwritable file
  // ends the run with its name.
  RecordWriter(std::string path, Encoding encoding, bool append = false);
  ~RecordWriter();  // closes without the error check of close(); call close() explicitly
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Binary: appends a value to the payload of the record being built. Text: appends the value,
  // formatted by the default text rules (integers right-aligned in 10 columns, reals as
  // 2 blanks and a 21-column exponent form with 14 digits after the point).
  void put_int(std::int32_t value);
  void put_real(double value);
  // Text only: appends literal text to the line being built (for layouts of their own).
  void put_text(std::string_view text);
  // Writes the record (binary: framed; text: one line).
  void end_record();

  // Flushes and closes; a write error ends the run with the file name.
  void close();

  const std::string& path() const { return path_; }
  Encoding encoding() const { return encoding_; }
  std::int64_t records_written() const { return records_; }

 private:
  std::string path_;
  Encoding encoding_;
  std::FILE* file_ = nullptr;
  std::vector<char> payload_;
  std::int64_t records_ = 0;
  std::vector<char> buffer_;
};

// ---------------------------------------------------------------------------------------------
// The three GRID layouts. dims is 2 or 3 (the setting dimensiona).

struct NodeRecord {
  std::int32_t index = 0;  // 0-based node number
  double x = 0, y = 0, z = 0;
};

// The coordinates of a "GRID.vrt" record divided by `scaler` into xyz (z 0 in 2-D). Returns the
// fault, empty when there is none: a coordinate of the file that is not finite, or one that the
// division makes overflow or vanish (the message then blames `scaler`).
std::string scaled_coordinates(const NodeRecord& rec, int dims, double scaler, std::array<double, 3>& xyz);

// " (the GRID files were translated from \"grid.msh\")" when "grid.msh" is in the working
// folder, else empty: messages about mesh faults found after translation name the file the
// user has to correct.
std::string mesh_source_note();

struct CellRecord {
  std::int32_t index = 0;                   // 0-based cell number
  std::array<std::int32_t, 8> nodes{};      // 0-based; 4 used in 2-D, 8 in 3-D
};

struct BoundaryRecord {
  std::int32_t index = 0;                   // 0-based boundary-face number
  std::array<std::int32_t, 4> nodes{};      // 0-based; -1 where the file holds 0 (2-D)
  std::int32_t bc_code = 0;
};

// Payload lengths of the binary layouts.
constexpr std::int32_t node_record_bytes(int dims) { return dims == 3 ? 28 : 20; }
constexpr std::int32_t cell_record_bytes(int dims) { return dims == 3 ? 36 : 20; }
constexpr std::int32_t boundary_record_bytes() { return 24; }

class NodeFileReader {
 public:
  NodeFileReader(const std::string& path, int dims, Encoding encoding);
  bool read(NodeRecord& record);  // false at the end of the file
  std::int64_t record_number() const { return reader_.record_number(); }
 private:
  RecordReader reader_;
  int dims_;
};

class CellFileReader {
 public:
  CellFileReader(const std::string& path, int dims, Encoding encoding);
  bool read(CellRecord& record);
  std::int64_t record_number() const { return reader_.record_number(); }
 private:
  RecordReader reader_;
  int dims_;
};

class BoundaryFileReader {
 public:
  // dims only selects how an absent node is reported (2-D: nodes 3 and 4 are 0 in the file).
  BoundaryFileReader(const std::string& path, int dims, Encoding encoding);
  bool read(BoundaryRecord& record);
  std::int64_t record_number() const { return reader_.record_number(); }
 private:
  RecordReader reader_;
  int dims_;
};

class NodeFileWriter {
 public:
  NodeFileWriter(const std::string& path, int dims, Encoding encoding, bool append = false);
  void write(const NodeRecord& record);
  void close() { writer_.close(); }
 private:
  RecordWriter writer_;
  int dims_;
};

class CellFileWriter {
 public:
  CellFileWriter(const std::string& path, int dims, Encoding encoding);
  void write(const CellRecord& record);
  void close() { writer_.close(); }
 private:
  RecordWriter writer_;
  int dims_;
};

class BoundaryFileWriter {
 public:
  BoundaryFileWriter(const std::string& path, int dims, Encoding encoding);
  void write(const BoundaryRecord& record);
  void close() { writer_.close(); }
 private:
  RecordWriter writer_;
  int dims_;
};

}  // namespace io
