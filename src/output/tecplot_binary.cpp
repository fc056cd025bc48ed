// Tecplot binary files through our version-112 layer: gathered to process 0 (code 1, and the
// wall surface of code 4) or a full file per process (code 4).
#include <mpi.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "output/gather.hpp"
#include "output/gathered_mesh.hpp"
#include "output/tecio.hpp"
#include "output/tecplot.hpp"
#include "output/tecplot_fields.hpp"

namespace io {

namespace {

using declaration::settings;
using io::Field;
using tecplot::Format;

constexpr std::int32_t kFull = 0, kGrid = 1, kSolution = 2;
constexpr std::int32_t kLineSegment = 1, kQuadrilateral = 3, kBrick = 5;

// One binary file of this process: every call's status kept, the first failure told by
// tecio::last_error().
class BinaryFile {
 public:
  BinaryFile(const std::string& title, const std::string& variables, const std::string& name, std::int32_t type) {
    static const std::int32_t debug = 0, is_double = 1;
    check(tecio::tecini112(title.c_str(), variables.c_str(), name.c_str(), ".", type, debug, is_double));
  }
  // One finite-element zone; `locations` one entry per variable (1 nodal, 0 cell-centred), or
  // empty for every variable nodal.
  void zone(const char* title, std::int32_t type, std::int32_t nodes, std::int32_t elements, double time,
            std::int32_t strand, const std::vector<std::int32_t>& locations) {
    static const std::int32_t zero = 0, block = 1;
    check(tecio::teczne112(title, type, nodes, elements, zero, zero, zero, zero, time, strand, zero, block, zero, zero,
                           zero, zero, zero, nullptr, locations.empty() ? nullptr : locations.data(), nullptr, zero));
  }
  void values(const std::vector<double>& v) {
    static const std::int32_t is_double = 1;
    check(tecio::tecdat112(static_cast<std::int32_t>(v.size()), v.data(), is_double));
  }
  void element(const std::int32_t* nodes, std::int32_t n) { check(tecio::tecnode112(n, nodes)); }
  void elements(const std::vector<std::int32_t>& nodes) { check(tecio::tecnod112(nodes.data())); }
  // Completes the file; returns "" or the line of its first failure. With `keep` the complete
  // file stays under its temporary name.
  std::string end(bool keep = false) {
    check(keep ? tecio::tecend112_kept() : tecio::tecend112());
    return ok_ ? std::string() : tecio::last_error();
  }

 private:
  void check(std::int32_t rc) { ok_ = ok_ && rc == 0; }
  bool ok_ = true;
};

std::string joined(const std::vector<Field>& fields, const std::string& first = "") {
  std::string s = first;
  for (const Field& f : fields) s += (s.empty() ? "" : ",") + f.name;
  return s;
}

std::vector<double> fill(const Field& f, int count) {
  std::vector<double> v(count);
  for (int i = 0; i < count; ++i) v[i] = f.value(i);
  return v;
}

// Process 0's file completed; a failure to write it ends every process, naming it.
void finish(BinaryFile* out) {
  const std::string error = out ? out->end() : std::string();
  collective_fatal(error.empty() ? -1 : 0, error);
}

// A gathered solution file: zone "GRID2" of strand 1, every variable cell-centred, gathered to
// process 0 in global order (cells, or wall faces by wall number). A failure ends every process
// after the last gather.
void write_solution(const std::string& name, std::int32_t zone_type, std::int32_t nodes, std::int32_t elements,
                    const std::vector<Field>& fields, int items, const GatherMap& map, double time) {
  std::unique_ptr<BinaryFile> out;
  if (mpiinfo::n == 0) {
    out = std::make_unique<BinaryFile>("sols", joined(fields), name, kSolution);
    out->zone("GRID2", zone_type, nodes, elements, time, 1, std::vector<std::int32_t>(fields.size(), 0));
  }
  for (const Field& f : fields) {
    const std::vector<double> ordered = gather_ordered(fill(f, items), 1, map);
    if (out) out->values(ordered);
  }
  finish(out.get());
}

void volume(int step, double time, bool three_d) {
  write_solution(tecplot_name("OUT_", step), three_d ? kBrick : kQuadrilateral, declaration::imaxn,
                 declaration::imaxe, tecplot::volume_fields(Format::binary, three_d), declaration::xmpielrank,
                 cell_gather_map(), time);
}

void surface(const std::string& name, double time, bool three_d, bool averaged) {
  using namespace declaration;
  if (totwalls <= 0 || (averaged && !averages_present())) return;
  write_solution(name, three_d ? kQuadrilateral : kLineSegment, itotalb, totwalls,
                 tecplot::surface_fields(Format::binary, three_d, averaged), totiw, wall_gather_map(), time);
}

std::vector<double> coordinate(const std::vector<std::array<double, 3>>& points, int d) {
  std::vector<double> v(points.size());
  for (std::size_t k = 0; k < points.size(); ++k) v[k] = points[k][d];
  return v;
}

// "GRID.plt": the whole mesh, from the GRID files, cells as stored; process 0 writes.
void grid(bool three_d) {
  using namespace declaration;
  std::string error;
  if (mpiinfo::n == 0) {
    const int dims = three_d ? 3 : 2;
    const auto nodes = read_all_nodes(dims);
    BinaryFile out("SIMPLE DATASET", three_d ? "X Y Z" : "X Y", "GRID.plt", kGrid);
    out.zone("GRID1", three_d ? kBrick : kQuadrilateral, imaxn, imaxe, 360.0, 0, {});
    for (int d = 0; d < dims; ++d) out.values(coordinate(nodes, d));
    const std::int32_t width = three_d ? 8 : 4;
    for_each_stored_cell(dims, [&](const std::int32_t* v) {
      std::int32_t one_based[8];
      for (int c = 0; c < width; ++c) one_based[c] = v[c] + 1;
      out.element(one_based, width);
    });
    error = out.end();
  }
  collective_fatal(error.empty() ? -1 : 0, error);
}

// "SURF.plt": the wall faces as zone "WALLS"; nothing without walls.
void wall_grid(bool three_d) {
  using namespace declaration;
  if (totwalls <= 0) return;
  std::string error;
  if (mpiinfo::n == 0) {
    const int dims = three_d ? 3 : 2;
    const WallSurface wall = read_wall_surface(dims);
    BinaryFile out("SIMPLE DATASET", three_d ? "X Y Z" : "X Y", "SURF.plt", kGrid);
    out.zone("WALLS", three_d ? kQuadrilateral : kLineSegment, itotalb, totwalls, 360.0, 0, {});
    for (int d = 0; d < dims; ++d) out.values(coordinate(wall.points, d));
    std::vector<std::int32_t> faces(wall.faces);
    for (auto& v : faces) ++v;
    out.elements(faces);
    error = out.end();
  }
  collective_fatal(error.empty() ? -1 : 0, error);
}

// The full file of this process: its local nodes (X, Y, Z nodal), its own cells' working
// solution and their corners. A failure on any process ends every process once each has
// finished its file, and leaves none of the step's files.
void local_volume(int step, double time) {
  using namespace declaration;
  const std::vector<Field> fields = tecplot::volume_fields(Format::binary, true);
  const std::int32_t ncells = xmpielrank;
  std::vector<std::int32_t> locations(fields.size() + 3, 0);
  locations[0] = locations[1] = locations[2] = 1;
  const std::string name = tecplot_name("OUT_", step, mpiinfo::n);
  BinaryFile out("sols", joined(fields, "X,Y,Z"), name, kFull);
  out.zone("GRID2", kBrick, kmaxn, ncells, time, 1, locations);
  std::vector<double> x(kmaxn);
  for (int d = 0; d < 3; ++d) {
    for (int k = 0; k < kmaxn; ++k) x[k] = inoder4[k].coords[d];
    out.values(x);
  }
  for (const Field& f : fields) out.values(fill(f, ncells));
  for (int i = 0; i < ncells; ++i) {
    std::int32_t corners[8];
    for (int c = 0; c < 8; ++c) corners[c] = el_connect[i][c] + 1;
    out.element(corners, 8);
  }
  place_per_process_file(name, out.end(true));
}

}  // namespace

void outwrite3vb(int step, double time) { volume(step, time, true); }
void outwrite3vb2d(int step, double time) { volume(step, time, false); }
void outwritegridb(int, double) { grid(true); }
void outwritegridb2d(int, double) { grid(false); }
void outwritegridbs(int, double) { wall_grid(true); }
void outwritegridbs2d(int, double) { wall_grid(false); }

void outwrite3vbav(int step, double time) {
  if (!averages_present()) return;
  const bool three_d = settings.cases.dimensiona == 3;
  write_solution(tecplot_name("VOL_AVER_", step), three_d ? kBrick : kQuadrilateral, declaration::imaxn,
                 declaration::imaxe, tecplot::averaged_fields(three_d), declaration::xmpielrank, cell_gather_map(),
                 time);
}

void outwrite3vsb(int step, double time) { surface(tecplot_name("SURF_", step), time, true, false); }
void outwrite3vsb2d(int step, double time) { surface(tecplot_name("SURF_", step), time, false, false); }
void outwrite3vsbav(int step, double time) { surface(tecplot_name("SURF_AV", step), time, true, true); }
void outwrite3vsb2dav(int step, double time) { surface(tecplot_name("SURF_av", step), time, false, true); }

void outwritetec3dbp(int step, double time) { local_volume(step, time); }
void outwritetec3dbpav(int step, double time) { local_volume(step, time); }

}  // namespace io
