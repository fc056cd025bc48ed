/*
 * Writes one Tecplot binary file (format 112) at a time behind C-style calls: open, declare a
 * zone, give its values, give its connectivity, then the next zone or the end. The calls are thin
 * wrappers that find the open TecFile, pass their arguments on and turn its bool into a status
 * code. TecFile checks the order and counts of the calls and streams the data through a memory
 * buffer into "<name>.tmp", which is renamed once the file is complete. Because zone headers
 * belong in front of all data, those of the second and later zones are held in memory and inserted
 * at the end. The first failure closes and deletes the temporary file, and the calls that follow
 * fail until the end call resets the state.
 */
#include "output/tecio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "driver/inputfile.hpp"

namespace tecio {

namespace {

constexpr std::int32_t kOk = 0;
constexpr std::int32_t kFailed = -1;
// Both markers must stay float: Bytes::put writes as many bytes as its argument's type has, so a
// double here would take eight bytes instead of four and shift everything after it.
constexpr float kZoneMarker = 299.0f;
constexpr float kEndOfHeader = 357.0f;
constexpr std::int32_t kLastStrand = 32700;           // the file's strands are 0 to 32699
// Also the largest piece that stream, nodes and insert_later_headers handle in one pass.
constexpr std::size_t kChunk = std::size_t{1} << 20;  // bytes gathered before one write

// Nodes per element of the accepted zone types, 0 for any other type.
int nodes_per_element(std::int32_t zone_type) {
  switch (zone_type) {
    case 1:  // FELINESEG
      return 2;
    case 3:  // FEQUADRILATERAL
      return 4;
    case 5:  // FEBRICK
      return 8;
    default:
      return 0;
  }
}

// Items of the file, in the machine's byte order (the int32 1 after the magic number tells a
// reader which): int32, float32, float64, and texts as one int32 per character, then 0.
struct Bytes {
  std::vector<char> data;
  template <class T>
  void put(T v) {
    // Copies the bytes with memcpy because an item may start at any offset, for instance a float64
    // behind an odd number of int32, where storing through a typed pointer would be misaligned.
    const std::size_t at = data.size();
    data.resize(at + sizeof v);
    std::memcpy(data.data() + at, &v, sizeof v);
  }
  void text(const std::string& s) {
    // Taken as unsigned char so that a byte above 127 becomes a positive number, not a negative
    // one. "Hi" takes 12 bytes: 72, 105, 0.
    for (const unsigned char c : s) put(std::int32_t{c});
    put(std::int32_t{0});
  }
};

// Commas and spaces both separate names and empty pieces are dropped, so "X, Y,,Z" gives X, Y and
// Z, and a name cannot contain a space. The comma added to the list makes the loop store the last
// name too.
std::vector<std::string> split_names(const std::string& list) {
  std::vector<std::string> names;
  std::string name;
  for (const char c : list + ",") {
    if (c != ',' && c != ' ') {
      name += c;
    } else if (!name.empty()) {
      names.push_back(name);
      name.clear();
    }
  }
  return names;
}

std::string text_of(const char* s) { return s ? s : ""; }

// A null list counts as all zero. A list that is given must hold n entries, one for each variable
// of the file.
bool all_zero(const std::int32_t* list, std::size_t n) {
  return !list || std::all_of(list, list + n, [](std::int32_t v) { return v == 0; });
}

// What the file must remember of a declared zone: the counts that tell when its data are complete,
// and what a later zone is compared with when it wants to share this one's connectivity.
struct Zone {
  std::string title;
  std::int32_t type = 0;
  int per_element = 0;
  std::int64_t points = 0, elements = 0;
  std::vector<bool> cell_centred;  // per variable
  std::int32_t shared_from = -1;   // zone whose connectivity this one uses, 0-based; -1 none
  bool own_connectivity = false;   // its connectivity follows its values
  std::int64_t ranges_at = 0;      // file offset of the first variable's minimum

  // With 8 nodes and 1 element, a nodal variable takes 8 values and a cell-centred one takes 1.
  std::int64_t values_of(std::size_t v) const { return cell_centred[v] ? elements : points; }
  // Zero for a zone that shares its connectivity or lies in a solution file, so complete() then
  // waits for the values alone.
  std::int64_t node_numbers() const { return own_connectivity ? elements * per_element : 0; }
};

// The open file: its header items are written as the calls come, each zone's values stream to
// the temporary file behind the header.
class TecFile {
 public:
  // Set by fail() and not cleared again in this object; usable() then refuses further calls, so
  // the counters and the buffer need not be consistent after a failure.
  bool failed = false;

  // The checks come before the file is created, so a bad argument leaves the disk untouched.
  bool open(const std::string& file_name, const std::string& title, const std::string& variable_list,
            std::int32_t file_type, std::int32_t v_is_double) {
    name_ = file_name;
    if (name_.empty()) return fail("tecini112: no file name");
    names_ = split_names(variable_list);
    if (names_.empty()) return fail("tecini112: the variable list \"" + variable_list + "\" names no variable");
    if (file_type < 0 || file_type > 2)
      return fail("tecini112: file type " + std::to_string(file_type) + " is none of 0 (full), 1 (grid), 2 (solution)");
    if (v_is_double != 0 && v_is_double != 1)
      return fail("tecini112: VIsDouble " + std::to_string(v_is_double) + " is neither 0 nor 1");
    file_type_ = file_type;
    doubles_ = v_is_double == 1;
    temporary_ = name_ + ".tmp";
    // Opened for reading as well, since insert_later_headers reads the data back. O_TRUNC discards
    // what an earlier run may have left under the temporary name.
    fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return fail("cannot create the Tecplot file (\"" + temporary_ + "\": " + std::strerror(errno) + ")");
    // Set only after the open succeeded, so that fail() does not remove a file this object could
    // not open.
    created_ = true;
    library::temporary_created(temporary_);
    // Room for a buffer that spill() left below kChunk plus one more piece of at most kChunk, so
    // streaming values does not make it grow.
    buffer_.data.reserve(2 * kChunk);
    // The magic number is eight single bytes without a closing zero, unlike the texts written by
    // Bytes::text.
    for (const char c : std::string("#!TDV112")) buffer_.put(c);
    buffer_.put(std::int32_t{1});
    buffer_.put(file_type);
    buffer_.text(title);
    buffer_.put(static_cast<std::int32_t>(names_.size()));
    for (const std::string& n : names_) buffer_.text(n);
    return true;
  }

  // Checks everything first and writes afterwards, then resets the progress counters for the new
  // zone. From here until the next zone call, values() and nodes() work on zones_.back().
  bool zone(const std::string& title, std::int32_t type, std::int32_t points, std::int32_t elements, double time,
            std::int32_t strand, std::int32_t parent, std::int32_t is_block, bool face_items,
            const std::int32_t* passive, const std::int32_t* location, const std::int32_t* shared_variables,
            std::int32_t share_connectivity) {
    const std::size_t nv = names_.size();
    // The progress counters exist once, for the last zone only, so that zone must have all its
    // values and node numbers before another one starts.
    if (!zones_.empty() && !complete()) return fail("teczne112: " + incomplete());
    Zone z;
    z.title = title;
    z.type = type;
    z.per_element = nodes_per_element(type);
    const std::string which = "teczne112: zone " + std::to_string(zones_.size() + 1) + " (\"" + title + "\"): ";
    if (z.per_element == 0)
      return fail(which + "zone type " + std::to_string(type) +
                  " is none of 1 (FELINESEG), 3 (FEQUADRILATERAL), 5 (FEBRICK)");
    if (points < 0 || elements < 0)
      return fail(which + std::to_string(points) + " nodes and " + std::to_string(elements) + " elements");
    if (is_block != 1) return fail(which + "only block data (IsBlock 1) is written");
    if (face_items) return fail(which + "face neighbours and boundary connections are not supported");
    if (strand < -1 || strand > kLastStrand)
      return fail(which + "strand " + std::to_string(strand) + " is outside -1 to " + std::to_string(kLastStrand));
    // Number of zones declared before this one. Parent 0 means none; the third zone, for example,
    // accepts parents 0, 1 and 2 and so cannot name itself.
    const auto earlier = static_cast<std::int32_t>(zones_.size());
    if (parent < 0 || parent > earlier)
      return fail(which + "parent zone " + std::to_string(parent) + " is not an earlier zone");
    if (!all_zero(passive, nv)) return fail(which + "passive variables are not supported");
    if (!all_zero(shared_variables, nv)) return fail(which + "variables shared between zones are not supported");
    // Without a location list the loop does not run and every variable is nodal.
    for (std::size_t v = 0; location && v < nv; ++v)
      if (location[v] != 0 && location[v] != 1)
        return fail(which + "value location " + std::to_string(location[v]) + " of \"" + names_[v] +
                    "\" is neither 0 (cell-centred) nor 1 (nodal)");
    // Zone numbers are 1-based in the call, with 0 for no sharing. Type and counts must agree
    // because the shared node numbers are applied to this zone's own points and elements.
    if (share_connectivity != 0) {
      const Zone* from =
          share_connectivity >= 1 && share_connectivity <= earlier ? &zones_[share_connectivity - 1] : nullptr;
      if (!from || from->type != type || from->points != points || from->elements != elements)
        return fail(which + "cannot share the connectivity of zone " + std::to_string(share_connectivity) +
                    ": no earlier zone of the same type, nodes and elements");
      z.shared_from = share_connectivity - 1;
    }
    z.points = points;
    z.elements = elements;
    z.own_connectivity = z.shared_from < 0 && file_type_ != 2;
    // The call marks cell-centred with 0, while the file marks it with 1 (written below), so the
    // flag is stored by meaning and not by number.
    for (std::size_t v = 0; v < nv; ++v) z.cell_centred.push_back(location && location[v] == 0);

    // Built apart from the buffer, because only the first zone's header can go straight into the
    // file.
    Bytes head;
    head.put(kZoneMarker);
    head.text(title);
    head.put(static_cast<std::int32_t>(parent - 1));  // 1-based in the call, 0-based in the file (-1 none)
    // Strand 0 (static) becomes -1, strand N becomes N - 1, -1 (pending) becomes -2.
    head.put(static_cast<std::int32_t>(strand - 1));
    head.put(time);
    head.put(std::int32_t{-1});
    head.put(type);
    head.put(std::int32_t{0});  // block
    head.put(std::int32_t{location ? 1 : 0});
    for (std::size_t v = 0; location && v < nv; ++v) head.put(std::int32_t{z.cell_centred[v] ? 1 : 0});
    head.put(std::int32_t{0});  // no face neighbours
    head.put(std::int32_t{0});  // no user-defined face connections
    head.put(points);
    head.put(elements);
    for (int k = 0; k < 3; ++k) head.put(std::int32_t{0});
    head.put(std::int32_t{0});  // no auxiliary data
    if (zones_.empty()) {
      append(head.data);
      // Taken before the marker is added, so the offset points at the marker itself: later headers
      // are inserted there and the marker moves behind them.
      end_of_header_ = offset();
      buffer_.put(kEndOfHeader);
    } else {
      // The end-of-header marker and the data of earlier zones are already in the stream, so this
      // header waits for finish().
      later_headers_.insert(later_headers_.end(), head.data.begin(), head.data.end());
    }

    buffer_.put(kZoneMarker);
    for (std::size_t v = 0; v < nv; ++v) buffer_.put(std::int32_t{doubles_ ? 2 : 1});
    buffer_.put(std::int32_t{0});  // no passive variables
    buffer_.put(std::int32_t{0});  // no shared variables
    buffer_.put(z.shared_from);
    // Offset in the file as it is before later headers are inserted. That is enough, because the
    // ranges are all patched before finish() moves the data.
    z.ranges_at = offset();
    for (std::size_t v = 0; v < 2 * nv; ++v) buffer_.put(0.0);  // filled once each variable is complete
    zones_.push_back(std::move(z));
    // Progress restarts only after the zone is stored, since settle() below reads zones_.back().
    variable_ = 0;
    done_ = 0;
    nodes_done_ = 0;
    start_range();
    // settle() at once, because a variable with no values (a zone of 0 elements or nodes) is
    // already complete and no later call would move past it.
    return settle() && spill();
  }

  // One call may fill part of a variable or run across several, in the order of the variable list;
  // only the zone's total limits it. The caller's precision and the file's are independent, and
  // stream() converts between them.
  bool values(std::int32_t n, const void* data, std::int32_t is_double) {
    if (zones_.empty()) return fail("tecdat112: no zone declared");
    if (n < 0 || (n > 0 && !data) || (is_double != 0 && is_double != 1))
      return fail("tecdat112: " + std::to_string(n) + " values, IsDouble " + std::to_string(is_double) +
                  (data ? "" : ", no data"));
    const Zone& z = zones_.back();
    // Starts at minus the values already given for the current variable. With three nodal
    // variables of 8 values and a cell-centred one of 1, after 10 values variable_ is 1 and done_
    // is 2, so -2 + 8 + 8 + 1 = 15 remain.
    std::int64_t remaining = -done_;
    for (std::size_t v = variable_; v < names_.size(); ++v) remaining += z.values_of(v);
    if (n > remaining)
      return fail("tecdat112: " + std::to_string(n) + " values given where zone " + std::to_string(zones_.size()) +
                  " (\"" + z.title + "\") takes " + std::to_string(remaining) + " more");
    if (is_double == 1)
      return doubles_ ? stream<double>(static_cast<const double*>(data), n)
                      : stream<float>(static_cast<const double*>(data), n);
    return doubles_ ? stream<double>(static_cast<const float*>(data), n)
                    : stream<float>(static_cast<const float*>(data), n);
  }

  // `n` node numbers, or (whole) the zone's whole connectivity.
  bool nodes(std::int32_t n, const std::int32_t* list, bool whole) {
    const char* call = whole ? "tecnod112: " : "tecnode112: ";
    if (zones_.empty()) return fail(call + std::string("no zone declared"));
    const Zone& z = zones_.back();
    const std::string which = "zone " + std::to_string(zones_.size()) + " (\"" + z.title + "\")";
    if (file_type_ == 2) return fail(call + which + ": a solution file carries no connectivity");
    if (z.shared_from >= 0)
      return fail(call + which + " shares the connectivity of zone " + std::to_string(z.shared_from + 1));
    // The connectivity lies behind the zone's values in the file, and the buffer is written
    // strictly in order, so it cannot be accepted earlier.
    if (variable_ < names_.size())
      return fail(call + which + ": connectivity given before the values of every variable");
    // A whole list starts at the first element; after a partial one it would be read as the
    // remainder.
    if (whole && nodes_done_ > 0) return fail(call + which + ": part of the connectivity was given already");
    const std::int64_t remaining = z.node_numbers() - nodes_done_;
    const std::int64_t count = whole ? remaining : n;
    if (count < 0 || count > remaining || (count > 0 && !list))
      return fail(call + std::to_string(count) + " node numbers given where " + which + " takes " +
                  std::to_string(remaining) + " more");
    for (std::int64_t k = 0; k < count;) {
      const std::int64_t part = std::min<std::int64_t>(count - k, kChunk / sizeof(std::int32_t));
      const std::size_t at = buffer_.data.size();
      buffer_.data.resize(at + static_cast<std::size_t>(part) * sizeof(std::int32_t));
      char* out = buffer_.data.data() + at;
      for (std::int64_t i = 0; i < part; ++i) {
        // Each number is checked before it is stored. For the message, index 17 in a brick zone
        // gives 17 / 8 + 1 = element 3.
        const std::int32_t node = list[k + i];
        if (node < 1 || node > z.points)
          return fail(call + which + ": node " + std::to_string(node) + " of element " +
                      std::to_string((nodes_done_ + k + i) / z.per_element + 1) + " is outside 1 to " +
                      std::to_string(z.points));
        const std::int32_t zero_based = node - 1;
        std::memcpy(out + i * sizeof(std::int32_t), &zero_based, sizeof(std::int32_t));
      }
      k += part;
      // Keeps the buffer below kChunk before the next piece is added.
      if (!spill()) return false;
    }
    nodes_done_ += count;
    return true;
  }

  // Completes the file: empties the buffer, inserts the waiting headers, forces the data to disk,
  // closes, and only then renames. With `place` false the complete file stays under its temporary
  // name.
  bool finish(bool place) {
    if (zones_.empty()) return fail("tecend112: no zone declared");
    if (!complete()) return fail("tecend112: " + incomplete());
    // Must come before the insertion, which reads the data back from the file and uses the buffer
    // as its work space.
    if (!flush()) return false;
    if (!later_headers_.empty() && !insert_later_headers()) return false;
    // Before the rename, so that the final name does not come to stand for data that never reached
    // the disk.
    if (::fsync(fd_) != 0) return write_failed(errno);
    const int fd = fd_;
    // Cleared before close so that fail(), reached through write_failed, does not close the
    // descriptor a second time.
    fd_ = -1;
    if (::close(fd) != 0) return write_failed(errno);
    if (!place) {
      // Keeps fail() from deleting the file. temporary_done is not called on this path, unlike
      // after a rename or a removal.
      created_ = false;  // complete: the caller puts it in place or removes it
      return true;
    }
    // Replaces an existing file of that name in one step. If it fails, created_ is still true and
    // fail() removes the temporary file.
    if (std::rename(temporary_.c_str(), name_.c_str()) != 0)
      return fail("cannot put the completed Tecplot file in place (renaming \"" + temporary_ +
                  "\": " + std::strerror(errno) + ")");
    library::temporary_done(temporary_);
    created_ = false;
    return true;
  }

  // Marks the file failed (keeping the first reason) and removes the temporary file.
  bool fail(const std::string& what) {
    if (!failed) error_ = "\"" + name_ + "\": " + what;
    failed = true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (created_) {
      ::unlink(temporary_.c_str());
      library::temporary_done(temporary_);
      created_ = false;
    }
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // File position that the next byte put into the buffer will have.
  std::int64_t offset() const { return flushed_ + static_cast<std::int64_t>(buffer_.data.size()); }

  void append(const std::vector<char>& bytes) { buffer_.data.insert(buffer_.data.end(), bytes.begin(), bytes.end()); }

  bool spill() { return buffer_.data.size() < kChunk || flush(); }

  // flushed_ advances only after the whole buffer was written, so offset() keeps its meaning.
  bool flush() {
    if (!write_at(flushed_, buffer_.data.data(), buffer_.data.size())) return false;
    flushed_ += static_cast<std::int64_t>(buffer_.data.size());
    buffer_.data.clear();
    return true;
  }

  bool write_failed(int error) {
    return fail(std::string("cannot write the Tecplot file (") + std::strerror(error) + ")");
  }

  // pwrite may write fewer bytes than asked, so the loop goes on from where it stopped, and an
  // interrupted call is repeated. A write of nothing sets no errno and is reported as a full disk;
  // without that case the loop could run forever.
  bool write_at(std::int64_t at, const char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::pwrite(fd_, p, n, at);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return write_failed(w < 0 ? errno : ENOSPC);
      p += w;
      at += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  // Writes bytes at an offset already written (in the file, or still in the buffer).
  bool patch(std::int64_t at, const void* bytes, std::size_t n) {
    if (at >= flushed_) {
      std::memcpy(buffer_.data.data() + (at - flushed_), bytes, n);
      return true;
    }
    return flush() && write_at(at, static_cast<const char*>(bytes), n);
  }

  // The headers of the zones after the first go before the end-of-header marker: everything
  // from the marker on moves back by their length, last chunk first.
  bool insert_later_headers() {
    const auto shift = static_cast<std::int64_t>(later_headers_.size());
    std::vector<char>& chunk = buffer_.data;
    // Going from the end backwards, a moved chunk lands only on bytes already copied. With the
    // marker at 500 and flushed_ at 2500000, the chunks start at 1451424, 402848 and 500; going
    // forwards, the first write would destroy data not yet read.
    for (std::int64_t stop = flushed_; stop > end_of_header_;) {
      const std::int64_t start = std::max(end_of_header_, stop - static_cast<std::int64_t>(kChunk));
      chunk.resize(static_cast<std::size_t>(stop - start));
      // pread may return less than asked. Reading nothing before the chunk is full means the file
      // is shorter than what was written, reported as an input/output error.
      for (std::size_t got = 0; got < chunk.size();) {
        const ssize_t r = ::pread(fd_, chunk.data() + got, chunk.size() - got, start + static_cast<std::int64_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0)
          return fail(std::string("cannot read back the Tecplot file (") + std::strerror(r < 0 ? errno : EIO) + ")");
        got += static_cast<std::size_t>(r);
      }
      if (!write_at(start + shift, chunk.data(), chunk.size())) return false;
      stop = start;
    }
    chunk.clear();
    flushed_ += shift;
    // Fills the gap that the move opened, which is exactly as long as the waiting headers.
    return write_at(end_of_header_, later_headers_.data(), later_headers_.size());
  }

  // Values of file type F from the caller's S, through the current zone's variables.
  template <class F, class S>
  bool stream(const S* data, std::int64_t n) {
    const Zone& z = zones_.back();
    while (n > 0) {
      // At least 1, because settle() has moved past every complete variable; this is what makes
      // the loop end.
      const std::int64_t take = std::min(n, z.values_of(variable_) - done_);
      for (std::int64_t k = 0; k < take;) {
        // At most 131072 doubles or 262144 floats per piece.
        const std::int64_t part = std::min<std::int64_t>(take - k, kChunk / sizeof(F));
        const std::size_t at = buffer_.data.size();
        buffer_.data.resize(at + static_cast<std::size_t>(part) * sizeof(F));
        char* out = buffer_.data.data() + at;
        double lo = low_, hi = high_;
        for (std::int64_t i = 0; i < part; ++i) {
          // The range is taken from the converted value, so the minimum and maximum agree with
          // what the file holds, also after rounding to float.
          const F x = static_cast<F>(data[k + i]);
          std::memcpy(out + i * sizeof(F), &x, sizeof(F));
          const double d = x;
          lo = d < lo ? d : lo;  // a NaN compares false and leaves the range as it is
          hi = d > hi ? d : hi;
        }
        low_ = lo;
        high_ = hi;
        k += part;
        if (!spill()) return false;
      }
      data += take;
      n -= take;
      done_ += take;
      // Settled before the next variable's values are taken, so that the two ranges do not mix.
      if (!settle()) return false;
    }
    return true;
  }

  // An empty range: the first ordinary value replaces both ends, and low_ > high_ later tells that
  // none came.
  void start_range() {
    low_ = std::numeric_limits<double>::infinity();
    high_ = -std::numeric_limits<double>::infinity();
  }

  // Moves past every variable whose values are complete, writing its minimum and maximum.
  bool settle() {
    const Zone& z = zones_.back();
    // A loop, not a single test, since variables without values may follow one another.
    while (variable_ < names_.size() && done_ == z.values_of(variable_)) {
      // A variable with no values, or with NaN only, gets the range 0 to 0 instead of the
      // infinities.
      const bool any = low_ <= high_;
      const double range[2] = {any ? low_ : 0.0, any ? high_ : 0.0};
      // Each variable has two float64, so the third one's pair starts 32 bytes after ranges_at.
      if (!patch(z.ranges_at + 16 * static_cast<std::int64_t>(variable_), range, sizeof range)) return false;
      ++variable_;
      done_ = 0;
      start_range();
    }
    return true;
  }

  // Needs a declared zone, as does incomplete(); the callers test zones_ first.
  bool complete() const { return variable_ == names_.size() && nodes_done_ == zones_.back().node_numbers(); }

  std::string incomplete() const {
    const Zone& z = zones_.back();
    std::string s = "zone " + std::to_string(zones_.size()) + " (\"" + z.title + "\") is not complete: ";
    if (variable_ < names_.size())
      return s + "variable \"" + names_[variable_] + "\" has " + std::to_string(done_) + " of " +
             std::to_string(z.values_of(variable_)) + " values";
    return s + "its connectivity has " + std::to_string(nodes_done_) + " of " + std::to_string(z.node_numbers()) +
           " node numbers";
  }

  std::string name_, temporary_, error_;
  int fd_ = -1;
  bool created_ = false;  // the temporary file exists and is ours
  std::int32_t file_type_ = 0;
  bool doubles_ = true;
  std::vector<std::string> names_;
  std::vector<Zone> zones_;
  Bytes buffer_;  // bytes not yet written, from file offset flushed_ on
  // Everything before this offset is in the file, and the buffer starts exactly here.
  std::int64_t flushed_ = 0;
  std::int64_t end_of_header_ = 0;   // offset of the end-of-header marker
  std::vector<char> later_headers_;  // headers of zones 2 on, inserted by finish()
  // Progress in the current zone.
  std::size_t variable_ = 0;
  // done_ counts within the current variable, nodes_done_ over the whole zone.
  std::int64_t done_ = 0, nodes_done_ = 0;
  double low_ = 0, high_ = 0;
};

// Stays engaged after a failure, so that later calls are refused until end_file resets it.
std::optional<TecFile> current;
// Kept outside the TecFile so that the reason can still be read after end_file has destroyed the
// object. Cleared when a new file is begun.
std::string last_failure;

// The open file, unless there is none or it has failed (then nullptr).
TecFile* usable(const char* call) {
  if (!current) {
    last_failure = std::string(call) + ": no Tecplot file is open";
    return nullptr;
  }
  // last_failure is left alone for a failed file, so it goes on naming the first reason.
  return current->failed ? nullptr : &*current;
}

std::int32_t status(bool ok) {
  if (!ok && current) last_failure = current->error();
  return ok ? kOk : kFailed;
}

}  // namespace

// When opening fails, the failed file still counts as open: tecend112 or tecend112_kept must be
// called before the next tecini112.
std::int32_t tecini112(const char* title, const char* variables, const char* file_name, const char* /*scratch_dir*/,
                       const std::int32_t& file_type, const std::int32_t& /*debug*/, const std::int32_t& v_is_double) {
  if (current) {
    last_failure = "tecini112: \"" + text_of(file_name) + "\" cannot be opened before tecend112 of the open file";
    return kFailed;
  }
  last_failure.clear();
  current.emplace();
  return status(current->open(text_of(file_name), text_of(title), text_of(variables), file_type, v_is_double));
}

std::int32_t teczne112(const char* zone_title, const std::int32_t& zone_type, const std::int32_t& num_points,
                       const std::int32_t& num_elements, const std::int32_t& /*num_faces*/,
                       const std::int32_t& /*i_cell_max*/, const std::int32_t& /*j_cell_max*/,
                       const std::int32_t& /*k_cell_max*/, const double& solution_time, const std::int32_t& strand_id,
                       const std::int32_t& parent_zone, const std::int32_t& is_block,
                       const std::int32_t& num_face_connections, const std::int32_t& face_neighbor_mode,
                       const std::int32_t& total_num_face_nodes, const std::int32_t& num_connected_boundary_faces,
                       const std::int32_t& total_num_boundary_connections, const std::int32_t* passive_var_list,
                       const std::int32_t* value_location, const std::int32_t* share_var_from_zone,
                       const std::int32_t& share_connectivity_from_zone) {
  TecFile* f = usable("teczne112");
  if (!f) return kFailed;
  // The face arguments are folded into one flag because zone() refuses them all alike; the face
  // count and the cell maxima are ignored.
  const bool face_items = num_face_connections != 0 || face_neighbor_mode != 0 || total_num_face_nodes != 0 ||
                          num_connected_boundary_faces != 0 || total_num_boundary_connections != 0;
  return status(f->zone(text_of(zone_title), zone_type, num_points, num_elements, solution_time, strand_id, parent_zone,
                        is_block, face_items, passive_var_list, value_location, share_var_from_zone,
                        share_connectivity_from_zone));
}

// `n` counts values, not bytes.
std::int32_t tecdat112(const std::int32_t& n, const void* data, const std::int32_t& is_double) {
  TecFile* f = usable("tecdat112");
  return f ? status(f->values(n, data, is_double)) : kFailed;
}

// May be called repeatedly, each call continuing where the last one stopped; tecnod112 gives the
// whole list at once.
std::int32_t tecnode112(const std::int32_t& n, const std::int32_t* nodes) {
  TecFile* f = usable("tecnode112");
  return f ? status(f->nodes(n, nodes, false)) : kFailed;
}

std::int32_t tecnod112(const std::int32_t* nodes) {
  TecFile* f = usable("tecnod112");
  return f ? status(f->nodes(0, nodes, true)) : kFailed;
}

namespace {

// Frees the slot whatever the outcome, so a new file can be opened after a failure. finish() is
// skipped for a file that has already failed.
std::int32_t end_file(bool place) {
  if (!current) {
    last_failure = "tecend112: no Tecplot file is open";
    return kFailed;
  }
  const bool ok = !current->failed && current->finish(place);
  // Before the reset, because it copies the reason out of the object.
  status(ok);
  current.reset();
  return ok ? kOk : kFailed;
}

}  // namespace

std::int32_t tecend112() { return end_file(true); }

// Leaves the complete file as "<name>.tmp"; the caller must rename or remove it.
std::int32_t tecend112_kept() { return end_file(false); }

// A reference to the shared text, which later calls overwrite: copy it to keep it.
const std::string& last_error() { return last_failure; }

}  // namespace tecio
