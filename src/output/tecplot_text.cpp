// Tecplot text (ASCII) files, gathered to process 0.
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "output/gather.hpp"
#include "output/gathered_mesh.hpp"
#include "output/output_file.hpp"
#include "output/tecplot.hpp"
#include "output/tecplot_fields.hpp"

namespace io {

namespace {

using declaration::settings;
using io::Field;
using tecplot::Format;

// Records in the list-directed form: every line starts with a blank and holds at most 80
// characters; an item that would pass the margin starts a new line, and a text is never split
// (a longer one stands whole on a line of its own).
class Records {
 public:
  // Only a reference is kept, so the OutputFile must outlive the Records. Nothing is flushed on
  // destruction: text after the last end() would be lost.
  explicit Records(OutputFile& out) : out_(out) {}
  void text(std::string_view s) {
    // A column above 1 means the line already holds an item. Three reals reach column 1 + 3 * 24 =
    // 73 and a fourth would reach 97, so it moves to a new line; six integers of 12 also stop at
    // 73.
    if (column_ > 1 && column_ + s.size() > 80) new_line();
    if (column_ == 0) {
      line_ += ' ';
      column_ = 1;
    }
    line_ += s;
    column_ += s.size();
  }
  // Twelve is the least width: a longer number is written whole and takes more of the line.
  void integer(long long v) {
    char s[32];
    std::snprintf(s, sizeof s, "%12lld", v);
    text(s);
  }
  // 24 characters: " 0.123456789012345E+001" right-adjusted, 15 significant digits.
  void real(double v) {
    char s[48];
    // NaN and infinities are handled first because the digit offsets used below hold for finite
    // numbers only; they keep the width of 24.
    if (std::isnan(v)) {
      std::snprintf(s, sizeof s, "%24s", "NaN");
    } else if (std::isinf(v)) {
      std::snprintf(s, sizeof s, "%24s", v < 0 ? "-Infinity" : "Infinity");
    } else {
      char e[32];
      // The sign is dropped here so that the offsets are fixed: the first digit at 0, fourteen
      // more from 2, the exponent from 17. 123.456 gives "1.23456000000000E+02".
      std::snprintf(e, sizeof e, "%.14E", std::abs(v));  // d.ddddddddddddddE+xx
      // Moving the point before the first digit raises the exponent by one: 123.456 becomes
      // 0.123456000000000E+003. Zero is excepted, or it would be written with exponent 1.
      const int exponent = v == 0 ? 0 : std::atoi(e + 17) + 1;
      // Two places for the sign, "0.", fifteen digits, "E", the exponent's sign and three digits
      // make 24 characters. signbit keeps the minus of a negative zero.
      std::snprintf(s, sizeof s, "%2s0.%c%.14sE%c%03d", std::signbit(v) ? "-" : "", e[0], e + 2,
                    exponent < 0 ? '-' : '+', std::abs(exponent));
    }
    text(s);
  }
  // Closes the record and hands the buffered text to the file. Every record must finish with it;
  // on an empty line it adds no newline.
  void end() {
    new_line();
    out_.text(line_);
    line_.clear();
  }

 private:
  void new_line() {
    if (column_ > 0) line_ += '\n';
    column_ = 0;
    // The buffer is emptied only at a line end, so it stays near 65536 characters however long the
    // block is.
    if (line_.size() >= (1u << 16)) {  // a long block goes out in pieces
      out_.text(line_);
      line_.clear();
    }
  }
  OutputFile& out_;
  // Text not yet passed to the file; it can hold many finished lines and the current one.
  std::string line_;
  // Characters in the current line, its leading blank included; 0 means that the line has not been
  // started.
  std::size_t column_ = 0;
};

void text_record(Records& r, std::string_view s) {
  r.text(s);
  r.end();
}

// The zone type brings its own commas on both sides. The pieces go through the margin rule: a
// brick zone ends at column 74 on one line, while FEQUADRILATERAL would reach 82, so DATAPACKING
// moves to the next line.
void zone_record(Records& r, long long nodes, long long elements, const char* type) {
  r.text("Zone N=");
  r.integer(nodes);
  r.text(",E=");
  r.integer(elements);
  r.text(type);
  r.text("DATAPACKING = BLOCK");
  r.end();
}

// The list is passed as one text, so it is never split, however many names it has. X and Y give
// VARIABLES="X","Y".
void variables_record(Records& r, const std::vector<std::string>& names) {
  std::string s = "VARIABLES=";
  for (std::size_t k = 0; k < names.size(); ++k) s += (k ? ",\"" : "\"") + names[k] + "\"";
  text_record(r, s);
}

// The value-location records of n cell-centred variables: the first four in the first record,
// then [5] to [n]; `blank` lists the entries preceded by ", " rather than ",", `after` those
// that end a record.
std::vector<std::string> location_records(int n, const std::set<int>& blank, const std::set<int>& after) {
  // n must be 1 or at least 5, since the first four entries are a fixed text ending in a comma.
  // The lists built here fit: one variable in the scalar cases, otherwise five or more.
  if (n == 1) return {",VARLOCATION = ([1] = CELLCENTERED)"};
  std::vector<std::string> r{",VARLOCATION = ([1] = CELLCENTERED,[2] = CELLCENTERED,[3] = CELLCENTERED,[4] = CELLCENTERED,"};
  std::string s;
  for (int k = 5; k <= n; ++k) {
    // The entry that opens a record gets no separator, because the record before it already ended
    // with a comma.
    if (k > 5 && !s.empty()) s += blank.count(k) ? ", " : ",";
    s += '[';
    s += std::to_string(k);
    s += "] = CELLCENTERED";
    // The last entry never ends a record here, so that the list closes with ")" and not with a
    // comma. For n = 7 and blank {6} the second record is "[5] = CELLCENTERED, [6] =
    // CELLCENTERED,[7] = CELLCENTERED)".
    if (after.count(k) && k < n) {
      r.push_back(s + ",");
      s.clear();
    }
  }
  r.push_back(s + ")");
  return r;
}

// The texts of the headers, by file.
std::vector<std::string> volume_locations(int n) {
  const tecplot::Case c = tecplot::current_case();
  std::set<int> blank{6};
  if (c.passive > 0 && n >= 9) blank.insert(9);
  return location_records(n, blank, {});
}

std::vector<std::string> surface_locations(int n, bool three_d) {
  const tecplot::Case c = tecplot::current_case();
  if (c.test != 4) return location_records(n, {6}, {});
  // With two turbulence variables and no passive scalar a 3-D list has 12 entries: the second
  // record holds [5] to [9], the third [10] to [12], with a blank before [11].
  if (three_d) return location_records(n, n >= 12 ? std::set<int>{6, 11} : std::set<int>{6}, {9});
  std::set<int> blank;
  for (int k = 6; k <= n; ++k) blank.insert(k);
  // The same case in 2-D has 10 entries: [5] to [8] in one record, [9] and [10] in the next.
  return location_records(n, blank, n >= 9 ? std::set<int>{8} : std::set<int>{});
}

std::vector<std::string> averaged_locations(bool three_d) {
  // The counts are fixed here and must change together with the name lists of averaged_fields.
  return three_d ? location_records(11, {6, 11}, {9}) : location_records(7, {6}, {});
}

// Filled by position in the writers below, so the order of the members matters.
struct Header {
  const char* filetype;         // "FILETYPE=SOLUTION" or "FILETYPE=GRID"
  bool title = false;           // the grid files' "TITLE=\"GRID\""
  long long nodes, elements;
  const char* zone_type;
  // Empty for the grid files, whose coordinates are nodal; then no location record is written.
  std::vector<std::string> locations;
  // Whether the solution time is recorded. Only the instantaneous volume file sets it; for the
  // others the time handed to write_header is ignored.
  bool time = false;
};

void write_header(Records& r, const Header& h, const std::vector<std::string>& names, double time) {
  if (h.title) text_record(r, "TITLE=\"GRID\"");
  text_record(r, h.filetype);
  variables_record(r, names);
  zone_record(r, h.nodes, h.elements, h.zone_type);
  for (const std::string& s : h.locations) text_record(r, s);
  if (h.time) {
    r.text(", SOLUTIONTIME=");
    r.real(time);
    r.end();
  }
}

// One variable as one record, three values a line: seven values fill lines of 3, 3 and 1.
void write_block(Records& r, const double* v, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) r.real(v[k]);
  r.end();
}

// A process without items returns an empty vector and still takes part in the gather.
std::vector<double> fill(const Field& f, int count) {
  std::vector<double> v(count);
  for (int i = 0; i < count; ++i) v[i] = f.value(i);
  return v;
}

// Process 0's file completed; a failure to write it ends every process, naming it.
void finish(OutputFile* out) {
  // Every process must come here, with null where it has no file, because collective_fatal is
  // collective.
  const std::string error = out ? out->close() : std::string();
  collective_fatal(error.empty() ? -1 : mpiinfo::n, error);
}

// A solution file: every field gathered to process 0 in global order (cells, or wall faces by
// wall number) and written there as one block.
void write_solution(const std::string& name, const Header& h, const std::vector<Field>& fields, int items,
                    const GatherMap& map, double time) {
  // Declared before the Records that refers to it, so that it is destroyed after it. Both stay
  // null except on process 0.
  std::unique_ptr<OutputFile> out;
  std::unique_ptr<Records> r;
  if (mpiinfo::n == 0) {
    out = std::make_unique<OutputFile>(name, false);
    r = std::make_unique<Records>(*out);
    std::vector<std::string> names;
    for (const Field& f : fields) names.push_back(f.name);
    write_header(*r, h, names, time);
  }
  // The gather runs on every process, the writing on process 0 alone. Taking one field at a time
  // means process 0 holds a single global variable at once. An error is asked for only in finish,
  // after the last gather, so no process is left waiting in one.
  for (const Field& f : fields) {
    const std::vector<double> ordered = gather_ordered(fill(f, items), 1, map);
    if (r) write_block(*r, ordered.data(), ordered.size());
  }
  finish(out.get());
}

const char* volume_zone(bool three_d) { return three_d ? ",ZONETYPE = FEBRICK," : ",ZONETYPE = FEQUADRILATERAL,"; }
const char* surface_zone(bool three_d) { return three_d ? ",ZONETYPE = FEQUADRILATERAL," : ",ZONETYPE = FELINESEG,"; }

void volume(int step, double time, bool three_d) {
  // The list is built before the header because its length decides the location records.
  const std::vector<Field> f = tecplot::volume_fields(Format::text, three_d);
  const Header h{"FILETYPE=SOLUTION", false, declaration::imaxn, declaration::imaxe, volume_zone(three_d),
                 volume_locations(static_cast<int>(f.size())), true};
  write_solution(tecplot_name("OUT_", step), h, f, declaration::xmpielrank, cell_gather_map(), time);
}

void averaged_volume(int step, double time, bool three_d) {
  if (!averages_present()) return;
  const Header h{"FILETYPE=SOLUTION", false, declaration::imaxn, declaration::imaxe, volume_zone(three_d),
                 averaged_locations(three_d), false};
  write_solution(tecplot_name("VOL_AVER_", step), h, tecplot::averaged_fields(three_d), declaration::xmpielrank,
                 cell_gather_map(), time);
}

void surface(const std::string& name, double time, bool three_d, bool averaged) {
  // Every process must decide alike here: one that returned while others went on would be missing
  // from their gathers.
  if (declaration::totwalls <= 0 || (averaged && !averages_present())) return;
  const std::vector<Field> f = tecplot::surface_fields(Format::text, three_d, averaged);
  const Header h{"FILETYPE=SOLUTION",  false, declaration::itotalb, declaration::totwalls, surface_zone(three_d),
                 surface_locations(static_cast<int>(f.size()), three_d), false};
  write_solution(name, h, f, declaration::totiw, wall_gather_map(), time);
}

void write_grid(OutputFile& out, bool three_d);

// "GRID.dat": every node's coordinates, one a line, then every cell's corners; process 0 alone
// reads the GRID files and writes.
void grid(bool three_d) {
  using namespace declaration;
  std::unique_ptr<OutputFile> file;
  if (mpiinfo::n == 0) file = std::make_unique<OutputFile>("GRID.dat", false);
  if (file) write_grid(*file, three_d);
  finish(file.get());
}

void write_grid(OutputFile& out, bool three_d) {
  using namespace declaration;
  const int dims = three_d ? 3 : 2;
  const auto nodes = read_all_nodes(dims);
  Records r(out);
  write_header(r, {"FILETYPE=GRID", true, imaxn, imaxe, volume_zone(three_d), {}, false},
               three_d ? std::vector<std::string>{"X", "Y", "Z"} : std::vector<std::string>{"X", "Y"}, 0.0);
  // Ending the record after each value puts one coordinate on a line, all X first, then all Y,
  // then Z in 3-D.
  for (int d = 0; d < dims; ++d)
    for (const auto& x : nodes) {
      r.real(x[d]);
      r.end();
    }
  // A brick's corners from the stored order: the face 2 6 5 1 below, 3 7 8 4 above.
  static const int brick[8] = {1, 5, 4, 0, 2, 6, 7, 3};
  // The corners come zero-based and are written one-based. A brick stored as 10 to 17 is written
  // 12 16 15 11 13 17 18 14, six numbers on the first line and two on the next.
  for_each_stored_cell(dims, [&](const std::int32_t* v) {
    for (int c = 0; c < (three_d ? 8 : 4); ++c) r.integer(v[three_d ? brick[c] : c] + 1);
    r.end();
  });
}

// "SURF.plt": the wall faces' distinct nodes and their connectivity; nothing without walls.
void wall_grid(bool three_d) {
  using namespace declaration;
  if (totwalls <= 0) return;
  std::unique_ptr<OutputFile> file;
  if (mpiinfo::n == 0) {
    const int dims = three_d ? 3 : 2;
    // Must stay ahead of write_header, which takes the node count itotalb: tecplot.hpp has this
    // writer set it on process 0.
    const WallSurface wall = read_wall_surface(dims);
    file = std::make_unique<OutputFile>("SURF.plt", false);
    OutputFile& out = *file;
    Records r(out);
    write_header(r, {"FILETYPE=GRID", true, itotalb, totwalls, surface_zone(three_d), {}, false},
                 three_d ? std::vector<std::string>{"X", "Y", "Z"} : std::vector<std::string>{"X", "Y"}, 0.0);
    // Unlike in "GRID.dat", each coordinate is one record, three values a line.
    for (int d = 0; d < dims; ++d) {
      for (const auto& x : wall.points) r.real(x[d]);
      r.end();
    }
    const std::size_t per_face = three_d ? 4 : 2;
    // The faces lie one after another in a flat list, so the step is the nodes per face: 4 for a
    // quadrilateral, 2 for a segment. Each face becomes a record of its own.
    for (std::size_t k = 0; k < wall.faces.size(); k += per_face) {
      for (std::size_t j = 0; j < per_face; ++j) r.integer(wall.faces[k + j] + 1);
      r.end();
    }
  }
  finish(file.get());
}

}  // namespace

void outwrite3v(int step, double time) { volume(step, time, true); }
void outwrite3v2d(int step, double time) { volume(step, time, false); }
// The grid writers ignore step and time: their file names are fixed and their headers hold no
// solution time.
void outwritegrid(int, double) { grid(true); }
void outwritegrid2d(int, double) { grid(false); }
void outwrite3vav(int step, double time) { averaged_volume(step, time, true); }
void outwrite3v2dav(int step, double time) { averaged_volume(step, time, false); }
void outwritegrids(int, double) { wall_grid(true); }
void outwritegrids2d(int, double) { wall_grid(false); }
void outwrite3vs(int step, double time) { surface(tecplot_name("SURF_", step), time, true, false); }
void outwrite3vs2d(int step, double time) { surface(tecplot_name("SURF_", step), time, false, false); }
void outwrite3vsav(int step, double time) { surface(tecplot_name("SURF_av", step), time, true, true); }
void outwrite3vs2dav(int step, double time) { surface(tecplot_name("SURF_av", step), time, false, true); }

}  // namespace io
