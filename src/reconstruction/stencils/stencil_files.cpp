/*
 * Writes one text file for each probe cell this process holds, so that the cell's stencils can be
 * viewed on the mesh. For each probe, the complete slots of the stencil table are gathered first,
 * then one pass over the cell file builds the connectivity lines they need, and only then is the
 * output opened and written zone by zone. Each zone repeats the header and all node coordinates,
 * streamed again from the mesh files rather than held in memory. Failures to open, read or write
 * go to library::fatal.
 */
#include "reconstruction/stencils/stencil_files.hpp"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "mesh/grid_files.hpp"

namespace io {

// Nine characters of prefix and four of suffix leave room for seven digits of k; a longer number
// loses the end of the suffix.
std::string stencil_file_name(int k) {
  std::string name = "STENCILS_" + std::to_string(k) + ".dat";
  if (name.size() > 20) name.resize(20);
  return name;
}

// The digits come from one "%.14e" conversion and are only rearranged as text, so no second
// rounding occurs.
std::string stencil_coordinate(double x) {
  char buf[64];
  if (!std::isfinite(x)) {
    std::snprintf(buf, sizeof buf, "%24s", std::isnan(x) ? "NaN" : (x > 0 ? "Infinity" : "-Infinity"));
    return buf;
  }
  // Fifteen significant digits, correctly rounded: d.dddddddddddddde+X.
  char e[40];
  // The magnitude alone is printed, which fixes the layout: e[0] is the leading digit, e[1] the
  // point, the next 14 the rest. The sign is put back at the end.
  std::snprintf(e, sizeof e, "%.14e", std::fabs(x));
  std::string digits;
  digits += e[0];
  digits.append(e + 2, 14);
  // Read from the rounded text, so a carry is already included: a value just below 0.1 that rounds
  // up to 1.00000000000000e-01 takes the plain form.
  const int exponent = std::atoi(std::strchr(e, 'e') + 1);  // |x| = d.ddd x 10^exponent
  const bool zero = x == 0.0;
  std::string body;
  // For 123.456 the exponent is 2, so the point goes after three digits: 123.456000000000. For 0.5
  // it is -1 and all digits follow "0.".
  if (!zero && exponent >= -1 && exponent < 15) {
    if (exponent == -1)
      body = "0." + digits;
    else
      body = digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
             digits.substr(static_cast<std::size_t>(exponent + 1));
  } else {
    // The mantissa here starts with "0.", one place lower than in e, hence the + 1: 0.05 is 5e-02,
    // shown is -1, and the text is 0.500000000000000E-001.
    const int shown = zero ? 0 : exponent + 1;  // 0.ddd x 10^shown
    std::snprintf(buf, sizeof buf, "E%c%03d", shown < 0 ? '-' : '+', std::abs(shown));
    body = "0." + (zero ? std::string(15, '0') : digits) + buf;
  }
  // Negative zero is written without a sign.
  if (std::signbit(x) && !zero) body = "-" + body;
  std::snprintf(buf, sizeof buf, "%24s", body.c_str());
  return buf;
}

namespace {

// Buffered text output of one stencil file; every failure ends the run naming the file.
class TextFile {
 public:
  explicit TextFile(std::string path) : path_(std::move(path)) {
    file_ = std::fopen(path_.c_str(), "w");
    if (file_ == nullptr) fail();
  }
  // Closes only a file that close() has not handled, since close() clears the pointer.
  ~TextFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  void line(const std::string& text) {
    if (std::fputs(text.c_str(), file_) < 0 || std::fputc('\n', file_) == EOF) fail();
  }
  // A line of one blank and the text.
  void item(const std::string& text) {
    if (std::fputc(' ', file_) == EOF) fail();
    line(text);
  }
  void close() {
    // Buffered text may fail only when flushed, so the result is taken before fclose; the pointer
    // is cleared before fail() so that the file is never closed twice.
    const bool bad = std::fflush(file_) != 0 || std::ferror(file_) != 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (bad || !closed) fail();
  }

 private:
  [[noreturn]] void fail() const {
    library::fatal("\"" + path_ + "\": the stencil file cannot be written (" + std::strerror(errno) + ")");
  }
  std::string path_;
  std::FILE* file_ = nullptr;
};

std::string integers(const std::array<std::int32_t, 8>& v, int count) {
  std::string s;
  char buf[16];
  for (int k = 0; k < count; ++k) {
    std::snprintf(buf, sizeof buf, "%12d", v[k]);
    s += buf;
  }
  return s;
}

// The cell line of a "GRID.cel" record, without its leading blank (1-based node numbers): 3-D p2 p6 p5 p1 p3 p7 p8 p4 of
// the stored positions, 2-D the stored order.
std::string cell_line(const CellRecord& r, int dims) {
  std::array<std::int32_t, 8> v{};
  if (dims == 3) {
    static constexpr int order[8] = {1, 5, 4, 0, 2, 6, 7, 3};
    for (int k = 0; k < 8; ++k) v[k] = r.nodes[order[k]] + 1;
  } else {
    for (int k = 0; k < 4; ++k) v[k] = r.nodes[k] + 1;
  }
  return integers(v, dims == 3 ? 8 : 4);
}

struct MeshFiles {
  int dims;
  int nodes, cells;
  double scaler;
};

// Header lines, zone line and every node coordinate (one pass of "GRID.vrt" per direction).
void zone_head(TextFile& out, const MeshFiles& m, int elements) {
  out.line(" TITLE=\"GRID\"");
  out.line(" FILETYPE=GRID");
  out.line(m.dims == 3 ? " VARIABLES=\"X\",\"Y\",\"Z\"" : " VARIABLES=\"X\",\"Y\"");
  char buf[128];
  std::snprintf(buf, sizeof buf, " Zone N=%12d,E=%12d%s", m.nodes, elements,
                m.dims == 3 ? ",ZONETYPE = FEBRICK,DATAPACKING = BLOCK"
                            : ",ZONETYPE = FEQUADRILATERAL,DATAPACKING = BLOCK");
  out.line(buf);
  // Block packing wants all X, then all Y, then all Z, so the node file is reopened and read from
  // its start for each direction.
  for (int d = 0; d < m.dims; ++d) {
    NodeFileReader vrt("GRID.vrt", m.dims, Encoding::binary);
    NodeRecord r;
    std::array<double, 3> xyz{};
    for (int k = 0; k < m.nodes; ++k) {
      if (!vrt.read(r))
        library::fatal("\"GRID.vrt\": record " + std::to_string(k + 1) + " missing: the file holds " +
                       std::to_string(k) + " of the " + std::to_string(m.nodes) + " nodes of the mesh");
      const std::string fault = scaled_coordinates(r, m.dims, m.scaler, xyz);
      if (!fault.empty()) library::fatal(fault);
      out.item(stencil_coordinate(xyz[d]));
    }
  }
}

// Calls visit(position, record) for every "GRID.cel" record in order.
template <class Visit>
void each_cell(const MeshFiles& m, Visit visit) {
  CellFileReader cel("GRID.cel", m.dims, Encoding::binary);
  CellRecord r;
  for (int k = 0; k < m.cells; ++k) {
    if (!cel.read(r))
      library::fatal("\"GRID.cel\": record " + std::to_string(k + 1) + " missing: the file holds " +
                     std::to_string(k) + " of the " + std::to_string(m.cells) + " cells of the mesh");
    visit(k, r);
  }
}

// k is the 0-based probe number, used only for the file name; c is the local index of the probe's
// cell.
void write_probe_file(int k, int c, const MeshFiles& m) {
  using namespace declaration;
  const ElementRecord& e = ielem[static_cast<std::size_t>(c)];
  const auto& table = ilocalstencil;
  const bool ees5 = settings.weno.ees == 5;

  // Complete slots and the cells they name (the probe cell first).
  std::vector<std::vector<int>> blocks;
  for (int s = 0; s < table.slots; ++s) {
    const int M = (s == 0 || !ees5) ? e.stencil_size : numneighbours2;
    std::vector<int> members;
    // Position 0 is not read, as the probe cell has its own zone. One empty position drops the
    // whole slot: with M = 5, four filled entries are needed. An M beyond the table's positions
    // can't be reached either, so that slot is dropped too.
    for (int j = 1; j < std::min(M, table.positions); ++j)
      if (table(c, s, j) >= 0) members.push_back(table(c, s, j));
    if (M >= 1 && static_cast<int>(members.size()) + 1 == M) blocks.push_back(members);
  }
  // Keyed by global number, so cells shared between slots are stored once and a single pass over
  // the file serves all blocks.
  std::map<int, std::string> lines;  // the cell lines these blocks need, by global number
  lines[e.global_id];
  for (const auto& b : blocks)
    for (const int g : b) lines[g];
  each_cell(m, [&](int pos, const CellRecord& r) {
    // find, not operator[], which would insert every cell of the mesh.
    const auto hit = lines.find(pos);
    if (hit != lines.end()) hit->second = cell_line(r, m.dims);
  });

  TextFile out(stencil_file_name(k + 1));
  zone_head(out, m, m.cells);
  each_cell(m, [&](int, const CellRecord& r) { out.item(cell_line(r, m.dims)); });
  zone_head(out, m, 1);
  out.item(lines[e.global_id]);
  for (const auto& b : blocks) {
    // The element count must equal the lines that follow; a cell repeated within a slot is counted
    // and written each time.
    zone_head(out, m, static_cast<int>(b.size()));
    for (const int g : b) out.item(lines[g]);
  }
  out.close();
}

}  // namespace

void stenprint(int /*n*/) {
  using namespace declaration;
  const MeshFiles m{settings.cases.dimensiona == 3 ? 3 : 2, imaxn, imaxe, settings.boundary.scaler};
  const int np = std::min(settings.output.nprobes, static_cast<int>(probei.size()));
  for (int k = 0; k < np; ++k) {
    const int c = probei[static_cast<std::size_t>(k)];
    // A negative entry is skipped without renumbering, so file numbers follow the probe's position
    // in the list.
    if (c >= 0) write_probe_file(k, c, m);
  }
  // Reached even by a process that wrote nothing; otherwise the others would wait forever.
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace io
