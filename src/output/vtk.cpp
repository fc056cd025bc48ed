/*
 * Writes finite-volume solutions as binary legacy VTK files in three ways: a whole mesh gathered
 * to process 0, one file per process, and the wall faces alone. The public functions at the end
 * choose a file name and a list of fields, each a header line paired with a value accessor, and
 * hand them to one of three writers. Those writers emit the same sequence: head, points, cells,
 * then one block per field. In the gathered writers process 0 alone holds the file, yet all
 * processes walk the same field list, because each field costs one collective gather.
 */
#include "output/vtk.hpp"

#include <mpi.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "mesh/nodes_local.hpp"
#include "output/fields.hpp"
#include "output/gather.hpp"
#include "output/gathered_mesh.hpp"
#include "output/output_file.hpp"

namespace io {

namespace {

using declaration::settings;

// The width 15 is a minimum, so the padding also separates the number from a keyword or count
// written directly before it: 1200 becomes eleven blanks and four digits.
std::string count15(long long value) {
  char s[32];
  std::snprintf(s, sizeof s, "%15lld", value);
  return s;
}

// The time of the 2-D title: fixed, six decimals, in 12 characters, leading blanks removed;
// twelve asterisks when it does not fit.
std::string time12(double t) {
  // The buffer is wider than the field so that an overlong value shows up as more than 12
  // characters: 99999.999999 just fits, 100000 prints as 13 characters and becomes asterisks, and
  // 0.5 comes back as 0.500000.
  char s[64];
  std::snprintf(s, sizeof s, "%12.6f", t);
  std::string text(s);
  if (text.size() > 12) return std::string(12, '*');
  return text.substr(text.find_first_not_of(' '));
}

// Sizes of one file and the choice between the two header styles. The counts are long long so that
// products such as 9 * cells are formed in 64 bits.
struct Layout {
  bool three_d;
  long long points, cells;
};

// Ends with the POINTS line, so the caller must write exactly 3 * l.points reals next.
void write_head(OutputFile& out, const Layout& l, double t) {
  out.text("# vtk DataFile Version 3.0\n");
  if (l.three_d) {
    out.text("vtk output\nBINARY\nDATASET UNSTRUCTURED_GRID\nFIELD FieldData 1\nTIME 1 1 double\n");
    // The value belongs to the TIME line just written (one component, one tuple) and has to
    // precede POINTS.
    out.reals(&t, 1);
    out.text("POINTS " + count15(l.points) + " double\n");
  } else {
    out.text("ORMELA vtk output 2D. Time: " + time12(t) + "\nBINARY\nDATASET UNSTRUCTURED_GRID\n");
    out.text("POINTS " + std::to_string(l.points) + " double\n");
  }
}

// Sections 10 to 14: cells (corner lists without their count), cell types, the CELL_DATA line.
void write_cells(OutputFile& out, const Layout& l, const std::vector<std::int32_t>& corners, int per_cell) {
  // The second number of the CELLS line counts all integers of the section, including the leading
  // corner count of each cell: 2 hexahedra give 2 * (8 + 1) = 18.
  const long long E = l.cells;
  if (l.three_d)
    out.text("CELLS" + count15(E) + count15((per_cell + 1) * E) + "\n");
  else
    out.text("CELLS " + std::to_string(E) + " " + std::to_string((per_cell + 1) * E) + "\n");
  std::vector<std::int32_t> row(per_cell + 1);
  // Set once, since the loop overwrites only the entries after it; each cell goes out as its
  // corner count followed by its corners.
  row[0] = per_cell;
  for (long long i = 0; i < E; ++i) {
    std::copy_n(corners.begin() + i * per_cell, per_cell, row.begin() + 1);
    out.ints(row.data(), row.size());
  }
  // Chosen by corner count and not by l.three_d, because the wall surface uses the 3-D header
  // style with four-cornered cells.
  const std::int32_t type = per_cell == 8 ? 12 : 9;
  out.text((l.three_d ? "CELL_TYPES" + count15(E) : "CELL_TYPES " + std::to_string(E)) + "\n");
  for (long long i = 0; i < E; ++i) out.ints(&type, 1);
  // Written once per file; the field blocks that follow all belong to it and must hold l.cells
  // values each.
  out.text((l.three_d ? "CELL_DATA" + count15(E) : "CELL_DATA " + std::to_string(E)) + "\n");
}

// The header is the complete SCALARS line without its line feed; the legacy format expects the
// LOOKUP_TABLE line between it and the values.
void write_field(OutputFile& out, const std::string& header, const double* values, std::size_t n) {
  out.text(header + "\nLOOKUP_TABLE default\n");
  out.reals(values, n);
}

// Evaluates the accessor for indices 0 to count - 1 in local order; a count of 0 gives an empty
// vector, which can still enter a gather.
std::vector<double> fill(const Field& f, int count) {
  std::vector<double> v(count);
  for (int i = 0; i < count; ++i) v[i] = f.value(i);
  return v;
}

// Process 0: the points and cells of the whole mesh from "GRID.vrt" and "GRID.cel".
void write_gathered_mesh(OutputFile& out, const Layout& l) {
  const int dims = l.three_d ? 3 : 2;
  const std::vector<std::array<double, 3>> xyz = read_all_nodes(dims);
  // The array triples lie contiguous, so the table goes out as one run of reals, three per point
  // for 2-D meshes as well.
  out.reals(xyz.data()->data(), 3 * xyz.size());
  write_cells(out, l, read_all_corners(dims, xyz), dims == 3 ? 8 : 4);
}

// A volume file gathered to process 0: mesh from the GRID files, one gather per field.
void write_gathered_volume(const std::string& name, bool three_d, double time, const std::vector<Field>& fields) {
  using namespace declaration;
  const Layout l{three_d, imaxn, imaxe};
  // Stays null except on process 0, and serves below as the test for who writes.
  OutputFile* out = nullptr;
  std::unique_ptr<OutputFile> holder;
  if (mpiinfo::n == 0) {
    holder = std::make_unique<OutputFile>(name);
    out = holder.get();
    write_head(*out, l, time);
    write_gathered_mesh(*out, l);
  }
  // No process goes on to the gathers before process 0 has written the mesh sections.
  MPI_Barrier(MPI_COMM_WORLD);
  for (const Field& f : fields) {
    // Collective, so it stays outside the test on out; a field list differing in length or order
    // between processes would mismatch the gathers.
    const std::vector<double> ordered = gather_ordered(fill(f, xmpielrank), 1);
    if (out) write_field(*out, f.name, ordered.data(), ordered.size());
  }
  if (out) out->close();
  MPI_Barrier(MPI_COMM_WORLD);
}

// A volume file of the own cells of this process: local nodes and connectivity, no gather. A
// failure on some process ends every process once each has finished its file, and leaves none
// of the step's files.
void write_local_volume(const std::string& name, bool three_d, double time, const std::vector<Field>& fields) {
  using namespace declaration;
  const int E = xmpielrank;
  const Layout l{three_d, kmaxn, E};
  OutputFile out(name, false);
  write_head(out, l, time);
  std::vector<double> xyz(3 * static_cast<std::size_t>(kmaxn));
  // VTK points always have three coordinates, so a 2-D mesh gets 0.0 as the third; the d < 2 test
  // also keeps coords[2] from being read there. Node 2 fills entries 6, 7 and 8.
  for (int k = 0; k < kmaxn; ++k)
    for (int d = 0; d < 3; ++d) xyz[3 * k + d] = three_d || d < 2 ? inoder4[k].coords[d] : 0.0;
  out.reals(xyz.data(), xyz.size());
  const int width = three_d ? 8 : 4;
  std::vector<std::int32_t> corners(static_cast<std::size_t>(E) * width);
  for (int i = 0; i < E; ++i) {
    // Maps the four output corners to the cell's own vertices by shape, which lets a triangle fill
    // a quadrilateral; the 3-D branch takes its eight corners from el_connect instead.
    const int* pos = corner_positions(ielem[i].shape_code);
    for (int c = 0; c < width; ++c)
      corners[static_cast<std::size_t>(i) * width + c] = three_d ? el_connect[i][c] : ielem[i].vertices[pos[c]];
  }
  write_cells(out, l, corners, width);
  for (const Field& f : fields) {
    const std::vector<double> v = fill(f, E);
    write_field(out, f.name, v.data(), v.size());
  }
  // Every process has finished its file, or removed it: all take their names, or none.
  place_per_process_file(name, out.finish());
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
  // The three tables differ in case, blanks and spelling of the headers, and the plane table has
  // no W, so P stands at index 3 there and at index 4 in 3-D.
  const char* const* names = naming == Naming::gathered3d ? gathered3d : naming == Naming::local3d ? local3d : plane;
  const int named = three_d ? 8 : 7;
  std::vector<Field> f;
  const int nv = settings.cases.nof_variables;
  for (int p = 0; p < nv; ++p) {
    // Variables beyond the table get a 1-based number: index 8 in 3-D becomes VAR9, index 7 in 2-D
    // becomes VAR8.
    const std::string header = p < named ? names[p] : "SCALARS  VAR" + std::to_string(p + 1) + " double 1";
    f.push_back({header, primitive_value(0, p, three_d)});
  }
  if (three_d && settings.cases.itestcase == 4) f.push_back({"SCALARS  Q double 1", vortex_value()});
  if (settings.cases.turbulence == 1 && declaration::u_ct.allocated())
    f.push_back({"SCALARS  NUT double 1", turbulence_value(0, 0)});
  return f;
}

// Fields of the averaged files (the averages in the order of averaged_values), with the headers
// of the gathered files or (3-D) of the files per process.
std::vector<Field> averaged_fields(bool three_d, bool local_names) {
  static const char* const gathered3d[] = {
      "SCALARS  R_MEAN double 1", "SCALARS  U_MEAN double 1", "SCALARS  V_MEAN double 1", "SCALARS  W_MEAN double 1",
      "SCALARS  P_MEAN  double 1", "SCALARS  U_RMS  double 1", "SCALARS  V_RMS  double 1", "SCALARS  W_RMS  double 1",
      "SCALARS  UV  double 1",    "SCALARS  UW  double 1",    "SCALARS  WV  double 1"};
  static const char* const local3d[] = {
      "SCALARS  R_mean double 1", "SCALARS  U_mean double 1", "SCALARS  V_mean double 1", "SCALARS  W_mean double 1",
      "SCALARS  P_mean  double 1", "SCALARS  U_rms  double 1", "SCALARS  V_rms double 1",  "SCALARS  W_rms  double 1",
      "SCALARS  UV  double 1",    "SCALARS  UW  double 1",    "SCALARS  WV  double 1"};
  static const char* const plane[] = {"SCALARS  R_MEAN double 1",  "SCALARS  U_MEAN double 1", "SCALARS  V_MEAN double 1",
                                      "SCALARS  P_MEAN  double 1", "SCALARS  U_RMS  double 1", "SCALARS  V_RMS  double 1",
                                      "SCALARS  UV  double 1"};
  // A 2-D mesh takes the plane table whatever local_names says.
  const char* const* names = !three_d ? plane : local_names ? local3d : gathered3d;
  const std::vector<FieldValue> values = averaged_values(three_d);
  std::vector<Field> f;
  // Names and values are paired by position alone, so a change to the order or number of
  // averaged_values needs the same change here; the 3-D tables hold 11 names and the plane table
  // 7.
  for (std::size_t k = 0; k < values.size(); ++k) f.push_back({names[k], values[k]});
  return f;
}

// Wall-surface file: wall faces of "GRID.bnd" in file (wall-ordinal) order, their nodes in
// ascending node order; every face carries the values of its cell.
void write_surface(const std::string& name, double time, const std::vector<Field>& fields) {
  using namespace declaration;
  // Returning before any collective call is only possible because all processes return together;
  // otherwise the rest would wait in the gather.
  if (settings.cases.dimensiona != 3 || totwalls <= 0) return;  // the same decision on every process
  std::unique_ptr<OutputFile> out;
  if (mpiinfo::n == 0) {
    const WallSurface wall = read_wall_surface(3);
    // The face list holds four corners per face, so 40 entries mean 10 cells.
    const Layout l{true, itotalb, static_cast<long long>(wall.faces.size() / 4)};
    out = std::make_unique<OutputFile>(name);
    write_head(*out, l, time);
    out->reals(wall.points.data()->data(), 3 * wall.points.size());
    write_cells(*out, l, wall.faces, 4);
  }
  // Built on every process, outside the process 0 branch, and reused for each field.
  const GatherMap map = wall_gather_map();
  for (const Field& cell_field : fields) {
    const Field f = on_walls(cell_field);
    // A process without wall faces has totiw 0 and still takes part with an empty vector.
    const std::vector<double> ordered = gather_ordered(fill(f, totiw), 1, map);
    if (out) write_field(*out, f.name, ordered.data(), ordered.size());
  }
  if (out) out->close();
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace

std::string vtk_volume_name(int it) { return "OUT_" + std::to_string(it) + ".vtk"; }
// Step 120 on rank 3 gives OUT_120_3.vtk; the rank keeps the processes from writing to the same
// file.
std::string vtk_volume_name(int it, int rank) { return "OUT_" + std::to_string(it) + "_" + std::to_string(rank) + ".vtk"; }

void outwritepara3db(int step, double time) {
  write_gathered_volume(vtk_volume_name(step), true, time, instantaneous_fields(Naming::gathered3d));
}

void outwritepara2db(int step, double time) {
  write_gathered_volume(vtk_volume_name(step), false, time, instantaneous_fields(Naming::plane));
}

void outwritepara3dbp(int step, double time) {
  const bool three_d = settings.cases.dimensiona == 3;
  write_local_volume(vtk_volume_name(step, mpiinfo::n), three_d, time,
                     instantaneous_fields(three_d ? Naming::local3d : Naming::plane));
}

void outwritepara3dbpav(int step, double time) {
  // The answer has to agree across processes, since the writer below is collective.
  if (!averages_present()) return;
  const bool three_d = settings.cases.dimensiona == 3;
  write_local_volume("OUT_AV" + std::to_string(step) + "_" + std::to_string(mpiinfo::n) + ".vtk", three_d, time,
                     averaged_fields(three_d, three_d));
}

void outwritepara3dbav(int step, double time) {
  if (!averages_present()) return;
  const bool three_d = settings.cases.dimensiona == 3;
  // Passing false selects the upper-case _MEAN and _RMS headers of the gathered files.
  write_gathered_volume("OUT_AV" + std::to_string(step) + ".vtk", three_d, time, averaged_fields(three_d, false));
}

void outwritepara3dsb(int step, double time) {
  const int nv = settings.cases.nof_variables;
  std::vector<Field> f;
  f.push_back({"SCALARS  R double 1", conserved_value(0, 0)});
  static const char* const names[] = {"SCALARS  U double 1", "SCALARS  V double 1", "SCALARS  W double 1"};
  // Stops at index 3 or at the last variable: nv = 5 gives U, V and W. Pressure, at index 4,
  // follows only when nv is at least 5.
  for (int k = 1; k < std::min(nv, 4); ++k) f.push_back({names[k - 1], velocity_value(0, k)});
  if (nv >= 5) f.push_back({"SCALARS  P  double 1", primitive_value(0, 4, true)});
  write_surface("SURF_" + std::to_string(step) + ".vtk", time, f);
}

void outwritepara3dsbav(int step, double time) {
  if (!averages_present()) return;
  // Asks for the 3-D fields without a test, as write_surface writes nothing for other meshes.
  write_surface("SURF_AV" + std::to_string(step) + ".vtk", time, averaged_fields(true, false));
}

}  // namespace io
