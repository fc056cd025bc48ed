#include "output/vtk.hpp"

#include <fcntl.h>
#include <mpi.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "shapes/shapes.hpp"
#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/inputfile.hpp"
#include "driver/memory.hpp"
#include "mesh/grid_files.hpp"
#include "mesh/nodes_local.hpp"
#include "mesh/read_input.hpp"
#include "output/gather.hpp"
#include "physics/gas.hpp"

namespace io {

namespace {

using declaration::settings;

// A binary legacy VTK file: keyword lines as ASCII, numbers big-endian. It is written under the
// temporary name "<path>.tmp", flushed to the disk and renamed to its own name by close(), so
// that a solution file is never cut or empty under its name. A file that cannot be created or
// fully written ends the run at once with its name and the system's reason, the temporary file
// removed; or, for the files that every process writes at once (which must decide together),
// close() removes it and returns that line.
class VtkFile {
 public:
  explicit VtkFile(std::string path, bool end_run_on_failure = true)
      : path_(std::move(path)), tmp_(library::temporary_name(path_)), end_run_(end_run_on_failure) {
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("cannot create the output file");
    buffer_.reserve(kChunk + 64);
  }
  ~VtkFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  VtkFile(const VtkFile&) = delete;
  VtkFile& operator=(const VtkFile&) = delete;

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
    library::replace_by_temporary(path_);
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

std::string count15(long long value) {
  char s[32];
  std::snprintf(s, sizeof s, "%15lld", value);
  return s;
}

// The time of the 2-D title: fixed, six decimals, in 12 characters, leading blanks removed;
// twelve asterisks when it does not fit.
std::string time12(double t) {
  char s[64];
  std::snprintf(s, sizeof s, "%12.6f", t);
  std::string text(s);
  if (text.size() > 12) return std::string(12, '*');
  return text.substr(text.find_first_not_of(' '));
}

struct Layout {
  bool three_d;
  long long points, cells;
};

void write_head(VtkFile& out, const Layout& l, double t) {
  out.text("# vtk DataFile Version 3.0\n");
  if (l.three_d) {
    out.text("vtk output\nBINARY\nDATASET UNSTRUCTURED_GRID\nFIELD FieldData 1\nTIME 1 1 double\n");
    out.reals(&t, 1);
    out.text("POINTS " + count15(l.points) + " double\n");
  } else {
    out.text("ORMELA vtk output 2D. Time: " + time12(t) + "\nBINARY\nDATASET UNSTRUCTURED_GRID\n");
    out.text("POINTS " + std::to_string(l.points) + " double\n");
  }
}

// Sections 10 to 14: cells (corner lists without their count), cell types, the CELL_DATA line.
void write_cells(VtkFile& out, const Layout& l, const std::vector<std::int32_t>& corners, int per_cell) {
  const long long E = l.cells;
  if (l.three_d)
    out.text("CELLS" + count15(E) + count15((per_cell + 1) * E) + "\n");
  else
    out.text("CELLS " + std::to_string(E) + " " + std::to_string((per_cell + 1) * E) + "\n");
  std::vector<std::int32_t> row(per_cell + 1);
  row[0] = per_cell;
  for (long long i = 0; i < E; ++i) {
    std::copy_n(corners.begin() + i * per_cell, per_cell, row.begin() + 1);
    out.ints(row.data(), row.size());
  }
  const std::int32_t type = per_cell == 8 ? 12 : 9;
  out.text((l.three_d ? "CELL_TYPES" + count15(E) : "CELL_TYPES " + std::to_string(E)) + "\n");
  for (long long i = 0; i < E; ++i) out.ints(&type, 1);
  out.text((l.three_d ? "CELL_DATA" + count15(E) : "CELL_DATA " + std::to_string(E)) + "\n");
}

void write_field(VtkFile& out, const std::string& header, const double* values, std::size_t n) {
  out.text(header + "\nLOOKUP_TABLE default\n");
  out.reals(values, n);
}

// One field: its header line and the value of local item i.
struct Field {
  std::string header;
  std::function<double(int)> value;
};

std::vector<double> fill(const Field& f, int count) {
  std::vector<double> v(count);
  for (int i = 0; i < count; ++i) v[i] = f.value(i);
  return v;
}

// A GRID file that ends before record `count` of `what`.
[[noreturn]] void cut_file(const char* file, int read, int count, const char* what) {
  library::fatal(std::string("\"") + file + "\": file ends after record " + std::to_string(read) + ", but the mesh has " +
                 std::to_string(count) + " " + what);
}

// Process 0: the coordinates of every node of "GRID.vrt", divided by scaler (z 0 in 2-D).
std::vector<std::array<double, 3>> read_all_nodes(int dims) {
  using namespace declaration;
  const double scaler = settings.boundary.scaler != 0 ? settings.boundary.scaler : 1.0;
  std::vector<std::array<double, 3>> xyz(imaxn);
  NodeFileReader nodes("GRID.vrt", dims, grid_encoding());
  NodeRecord rec;
  for (int k = 0; k < imaxn; ++k) {
    if (!nodes.read(rec)) cut_file("GRID.vrt", k, imaxn, "nodes");
    xyz[k] = {rec.x / scaler, rec.y / scaler, dims == 3 ? rec.z / scaler : 0.0};
  }
  return xyz;
}

// Process 0: the points and cells of the whole mesh from "GRID.vrt" and "GRID.cel", cells in
// their reader's orientation.
void write_gathered_mesh(VtkFile& out, const Layout& l) {
  using namespace declaration;
  const int dims = l.three_d ? 3 : 2;
  const std::vector<std::array<double, 3>> xyz = read_all_nodes(dims);
  out.reals(xyz.data()->data(), 3 * xyz.size());
  const int width = dims == 3 ? 8 : 4;
  std::vector<std::int32_t> corners(static_cast<std::size_t>(imaxe) * width);
  {
    CellFileReader cells("GRID.cel", dims, grid_encoding());
    CellRecord rec;
    for (int k = 0; k < imaxe; ++k) {
      if (!cells.read(rec)) cut_file("GRID.cel", k, imaxe, "cells");
      for (int j = 0; j < width; ++j)
        if (rec.nodes[j] < 0 || rec.nodes[j] >= imaxn)
          library::fatal("\"GRID.cel\": record " + std::to_string(k + 1) + ": node number " + std::to_string(rec.nodes[j] + 1) +
                         " outside 1.." + std::to_string(imaxn));
      const std::span<const int> nodes(rec.nodes.data(), width);
      const int shape = library::classify_shape(nodes, dims);
      if (shape == 0) library::fatal("\"GRID.cel\": record " + std::to_string(k + 1) + ": the node numbers fit no cell shape");
      std::array<int, 8> v{};
      const int nv = library::record_vertices(shape, nodes, std::span<int, 8>(v.data(), 8));
      double p[8][3];
      for (int j = 0; j < nv; ++j)
        for (int d = 0; d < 3; ++d) p[j][d] = xyz[v[j]][d];
      if (signed_measure(shape, p) < 0) {
        const int* perm = mirror_permutation(shape);
        const std::array<int, 8> w = v;
        for (int j = 0; j < nv; ++j) v[j] = w[perm[j]];
      }
      const int* pos = corner_positions(shape);
      for (int c = 0; c < width; ++c) corners[static_cast<std::size_t>(k) * width + c] = v[pos[c]];
    }
  }
  write_cells(out, l, corners, width);
}

// A volume file gathered to process 0: mesh from the GRID files, one gather per field.
void write_gathered_volume(const std::string& name, bool three_d, const std::vector<Field>& fields) {
  using namespace declaration;
  const Layout l{three_d, imaxn, imaxe};
  VtkFile* out = nullptr;
  std::unique_ptr<VtkFile> holder;
  if (mpiinfo::n == 0) {
    holder = std::make_unique<VtkFile>(name);
    out = holder.get();
    write_head(*out, l, t);
    write_gathered_mesh(*out, l);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  for (const Field& f : fields) {
    const std::vector<double> ordered = gather_ordered(fill(f, xmpielrank), 1);
    if (out) write_field(*out, f.header, ordered.data(), ordered.size());
  }
  if (out) out->close();
  MPI_Barrier(MPI_COMM_WORLD);
}

// A volume file of the own cells of this process: local nodes and connectivity, no gather. A
// failure on some process ends every process once each has finished (or removed) its file.
void write_local_volume(const std::string& name, bool three_d, const std::vector<Field>& fields) {
  using namespace declaration;
  const int E = xmpielrank;
  const Layout l{three_d, kmaxn, E};
  VtkFile out(name, false);
  write_head(out, l, t);
  std::vector<double> xyz(3 * static_cast<std::size_t>(kmaxn));
  for (int k = 0; k < kmaxn; ++k)
    for (int d = 0; d < 3; ++d) xyz[3 * k + d] = three_d || d < 2 ? inoder4[k].coords[d] : 0.0;
  out.reals(xyz.data(), xyz.size());
  const int width = three_d ? 8 : 4;
  std::vector<std::int32_t> corners(static_cast<std::size_t>(E) * width);
  for (int i = 0; i < E; ++i) {
    const int* pos = corner_positions(ielem[i].shape_code);
    for (int c = 0; c < width; ++c)
      corners[static_cast<std::size_t>(i) * width + c] = three_d ? el_connect[i][c] : ielem[i].vertices[pos[c]];
  }
  write_cells(out, l, corners, width);
  for (const Field& f : fields) {
    const std::vector<double> v = fill(f, E);
    write_field(out, f.header, v.data(), v.size());
  }
  // Every process has finished its file, or removed it: one failure is reported for all.
  const std::string error = out.close();
  io::collective_fatal(error.empty() ? -1 : mpiinfo::n, error);
}

// The primitive state of a conserved state (a one-value state is its own primitive form).
void to_primitive(double* v, int nv, bool three_d) {
  if (nv <= 1) return;
  if (three_d)
    flow_operations::cons2prim(v);
  else
    flow_operations::cons2prim2d(v);
}

double primitive(int i, int level, int entry, bool three_d) {
  const int nv = settings.cases.nof_variables;
  double v[declaration::kMaxVariables];
  const auto rec = declaration::u_c[i];
  for (int k = 0; k < nv; ++k) v[k] = rec.val(level, k);
  to_primitive(v, nv, three_d);
  return v[entry];
}

// Fields of the instantaneous volume files: the primitive state, then Q (3-D Navier-Stokes)
// and the first turbulence variable.
enum class Naming { gathered3d, local3d, plane };
std::vector<Field> instantaneous_fields(Naming naming) {
  static const char* const gathered3d[] = {"SCALARS  R double 1",         "SCALARS  U double 1",
                                           "SCALARS  V double 1",         "SCALARS  W double 1",
                                           "SCALARS  P  double 1",        "SCALARS  species1  double 1",
                                           "SCALARS  species2  double 1", "SCALARS  volumef1  double 1"};
  static const char* const local3d[] = {"SCALARS  R double 1",        "SCALARS  U double 1",
                                        "SCALARS  V double 1",        "SCALARS  W double 1",
                                        "SCALARS  P  double 1",       "SCALARS  species1  double 1",
                                        "SCALARS  species2 double 1", "SCALARS  volumef  double 1"};
  static const char* const plane[] = {"SCALARS R double 1",        "SCALARS U double 1",        "SCALARS V double 1",
                                      "SCALARS P double 1",        "SCALARS species1 double 1", "SCALARS species2 double 1",
                                      "SCALARS volumef double 1"};
  const bool three_d = naming != Naming::plane;
  const char* const* names = naming == Naming::gathered3d ? gathered3d : naming == Naming::local3d ? local3d : plane;
  const int named = three_d ? 8 : 7;
  std::vector<Field> f;
  const int nv = settings.cases.nof_variables;
  for (int p = 0; p < nv; ++p) {
    const std::string header = p < named ? names[p] : "SCALARS  VAR" + std::to_string(p + 1) + " double 1";
    f.push_back({header, [p, three_d](int i) { return primitive(i, 0, p, three_d); }});
  }
  if (three_d && settings.cases.itestcase == 4)
    f.push_back({"SCALARS  Q double 1", [](int i) { return declaration::step.vortex_q.empty() ? 0.0 : declaration::step.vortex_q[i]; }});
  if (settings.cases.turbulence == 1 && declaration::u_ct.allocated())
    f.push_back({"SCALARS  NUT double 1", [](int i) { return declaration::u_ct[i].val(0, 0); }});
  return f;
}

// Fields of the averaged files. 3-D: mean density, velocities and pressure, then the six
// second moments; 2-D: mean density, two velocities, pressure, RMS u', RMS v' and mean u'v'.
std::vector<Field> averaged_fields(bool three_d, bool local_names) {
  const int a = memory::average_level(settings.time.rungekutta);
  const int nv = settings.cases.nof_variables;
  auto mean = [a](int k) { return [a, k](int i) { return declaration::u_c[i].val(a, k) / declaration::u_c[i].val(a, 0); }; };
  auto stat = [](int k) { return [k](int i) { return declaration::u_c[i].stats(k); }; };
  const int pe = three_d ? 4 : 3;  // pressure entry of the primitive state
  std::vector<Field> f;
  f.push_back({local_names ? "SCALARS  R_mean double 1" : "SCALARS  R_MEAN double 1",
               [a](int i) { return declaration::u_c[i].val(a, 0); }});
  f.push_back({local_names ? "SCALARS  U_mean double 1" : "SCALARS  U_MEAN double 1", mean(1)});
  f.push_back({local_names ? "SCALARS  V_mean double 1" : "SCALARS  V_MEAN double 1", mean(2)});
  if (three_d) f.push_back({local_names ? "SCALARS  W_mean double 1" : "SCALARS  W_MEAN double 1", mean(3)});
  f.push_back({local_names ? "SCALARS  P_mean  double 1" : "SCALARS  P_MEAN  double 1",
               [a, pe, three_d, nv](int i) { return nv > pe ? primitive(i, a, pe, three_d) : 0.0; }});
  if (three_d) {
    f.push_back({local_names ? "SCALARS  U_rms  double 1" : "SCALARS  U_RMS  double 1", stat(0)});
    f.push_back({local_names ? "SCALARS  V_rms double 1" : "SCALARS  V_RMS  double 1", stat(1)});
    f.push_back({local_names ? "SCALARS  W_rms  double 1" : "SCALARS  W_RMS  double 1", stat(2)});
    f.push_back({"SCALARS  UV  double 1", stat(3)});
    f.push_back({"SCALARS  UW  double 1", stat(4)});
    f.push_back({"SCALARS  WV  double 1", stat(5)});
  } else {
    f.push_back({"SCALARS  U_RMS  double 1", stat(0)});
    f.push_back({"SCALARS  V_RMS  double 1", stat(1)});
    f.push_back({"SCALARS  UV  double 1", stat(2)});
  }
  return f;
}

bool averages_present() {
  const int a = memory::average_level(settings.time.rungekutta);
  return declaration::u_c.levels() > a && declaration::u_c.has_stats();
}

// Wall-surface file: wall faces of "GRID.bnd" in file (wall-ordinal) order, their nodes in
// ascending node order; every face carries the values of its cell.
void write_surface(const std::string& name, const std::vector<Field>& fields) {
  using namespace declaration;
  if (settings.cases.dimensiona != 3 || totwalls <= 0) return;  // the same decision on every process
  std::unique_ptr<VtkFile> out;
  if (mpiinfo::n == 0) {
    const Encoding enc = grid_encoding();
    std::vector<std::int32_t> faces;  // four node numbers per wall face
    std::vector<int> surface(imaxn, 0);
    {
      BoundaryFileReader bnd("GRID.bnd", 3, enc);
      BoundaryRecord rec;
      for (int k = 0; k < imaxb; ++k) {
        if (!bnd.read(rec)) cut_file("GRID.bnd", k, imaxb, "boundary faces");
        if (rec.bc_code != 4) continue;
        for (int j = 0; j < 4; ++j) {
          const int v = rec.nodes[j] >= 0 ? rec.nodes[j] : rec.nodes[2];
          if (v < 0 || v >= imaxn)
            library::fatal("\"GRID.bnd\": record " + std::to_string(k + 1) + ": node number " + std::to_string(v + 1) +
                           " outside 1.." + std::to_string(imaxn));
          faces.push_back(v);
          surface[v] = 1;
        }
      }
    }
    const std::vector<std::array<double, 3>> nodes = read_all_nodes(3);
    std::vector<double> xyz;
    int points = 0;
    for (int k = 0; k < imaxn; ++k) {
      if (!surface[k]) continue;
      surface[k] = points++;
      xyz.insert(xyz.end(), nodes[k].begin(), nodes[k].end());
    }
    for (auto& v : faces) v = surface[v];
    const Layout l{true, points, static_cast<long long>(faces.size() / 4)};
    out = std::make_unique<VtkFile>(name);
    write_head(*out, l, t);
    out->reals(xyz.data(), xyz.size());
    write_cells(*out, l, faces, 4);
  }
  const GatherMap map = wall_gather_map();
  for (const Field& f : fields) {
    std::vector<double> local(totiw);
    for (int k = 0; k < totiw; ++k) local[k] = f.value(ibound_t[k]);
    const std::vector<double> ordered = gather_ordered(local, 1, map);
    if (out) write_field(*out, f.header, ordered.data(), ordered.size());
  }
  if (out) out->close();
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace

std::string vtk_volume_name(int it) { return "OUT_" + std::to_string(it) + ".vtk"; }
std::string vtk_volume_name(int it, int rank) { return "OUT_" + std::to_string(it) + "_" + std::to_string(rank) + ".vtk"; }

void outwritepara3db() { write_gathered_volume(vtk_volume_name(declaration::it), true, instantaneous_fields(Naming::gathered3d)); }

void outwritepara2db() { write_gathered_volume(vtk_volume_name(declaration::it), false, instantaneous_fields(Naming::plane)); }

void outwritepara3dbp() {
  const bool three_d = settings.cases.dimensiona == 3;
  write_local_volume(vtk_volume_name(declaration::it, mpiinfo::n), three_d,
                     instantaneous_fields(three_d ? Naming::local3d : Naming::plane));
}

void outwritepara3dbpav() {
  if (!averages_present()) return;
  const bool three_d = settings.cases.dimensiona == 3;
  write_local_volume("OUT_AV" + std::to_string(declaration::it) + "_" + std::to_string(mpiinfo::n) + ".vtk", three_d,
                     averaged_fields(three_d, three_d));
}

void outwritepara3dbav() {
  if (!averages_present()) return;
  const bool three_d = settings.cases.dimensiona == 3;
  write_gathered_volume("OUT_AV" + std::to_string(declaration::it) + ".vtk", three_d, averaged_fields(three_d, false));
}

void outwritepara3dsb() {
  const int nv = settings.cases.nof_variables;
  std::vector<Field> f;
  f.push_back({"SCALARS  R double 1", [](int i) { return declaration::u_c[i].val(0, 0); }});
  static const char* const names[] = {"SCALARS  U double 1", "SCALARS  V double 1", "SCALARS  W double 1"};
  for (int k = 1; k < std::min(nv, 4); ++k)
    f.push_back({names[k - 1], [k](int i) { return declaration::u_c[i].val(0, k) / declaration::u_c[i].val(0, 0); }});
  if (nv >= 5) f.push_back({"SCALARS  P  double 1", [](int i) { return primitive(i, 0, 4, true); }});
  write_surface("SURF_" + std::to_string(declaration::it) + ".vtk", f);
}

void outwritepara3dsbav() {
  if (!averages_present()) return;
  write_surface("SURF_AV" + std::to_string(declaration::it) + ".vtk", averaged_fields(true, false));
}

}  // namespace io
