// Legacy VTK files on 1, 2 and 4 processes, opened by VTK's own Python reader: the gathered
// and per-process volume files of every shape and a mixed mesh, 2-D and 3-D, mirrored input
// included (counts, cell types, field names, time, values, positive cell volumes summing to the
// domain's), the averaged files, the wall-surface files, the byte-exact sizes of one cell,
// gathered files that do not depend on the partition, and a file that cannot be written.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "output/gathered_mesh.hpp"
#include "output/vtk.hpp"
#include "output_chain.hpp"
#include "physics/gas.hpp"
#include "summary_reader.hpp"
#include "support/fatal_capture.hpp"

namespace {

using namespace output_test;
using ormela_test::Handedness;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

// The counts start at -1 so that a missing "points" or "cells" line cannot pass for an empty
// file's 0. names keeps the order of the fields in the file, which the map, sorted by name, loses.
struct Summary {
  long long points = -1, cells = -1;
  std::vector<int> types;
  bool has_time = false;
  double time = 0;
  std::vector<std::string> names;
  std::map<std::string, std::vector<double>> fields;
  std::vector<double> measure;
};

// Summaries of the files by VTK's reader, all in one run of it (process 0).
std::map<std::string, Summary> read_vtk(const std::vector<std::string>& files) {
  // The callback gets one line at a time: its key, and a stream holding the rest. Keys it does not
  // know are ignored.
  auto all = output_test::read_summaries<Summary>(
      ORMELA_SOURCE_DIR "/tests/output/vtk_summary.py", files,
      [](Summary& s, const std::string& key, std::istringstream& l) {
        if (key == "points") {
          l >> s.points;
        } else if (key == "cells") {
          l >> s.cells;
        } else if (key == "types") {
          // Extraction fails at the end of the line, which ends the loop, so a line may hold any
          // number of entries, none included.
          for (int t; l >> t;) s.types.push_back(t);
        } else if (key == "time") {
          s.has_time = true;
          l >> s.time;
        } else if (key == "field") {
          std::string name;
          l >> name;
          s.names.push_back(name);
          // The map entry is made by the first value, so a field with no values appears in names
          // but has no entry in fields. Look such a field up with count(), since at() would throw.
          for (double x; l >> x;) s.fields[name].push_back(x);
        } else if (key == "measure") {
          for (double x; l >> x;) s.measure.push_back(x);
        }
      });
  // Compared with the set of names because a file listed twice still gives one map entry.
  EXPECT_EQ(all.size(), std::set<std::string>(files.begin(), files.end()).size());
  return all;
}

// Level 0 of every own cell := cell_value of its global number.
void set_state() {
  const int nv = settings.cases.nof_variables;
  for (int i = 0; i < xmpielrank; ++i)
    for (int v = 0; v < nv; ++v) u_c[i].val(0, v) = cell_value(ielem[i].global_id, v);
}

// Expected primitive state of the cell with global number g: the conservative values that
// set_state() stores, put through the solver's own conversion. Entry 3 is W in 3-D but P in 2-D,
// the same order as the lists of field names in the tests. The conversion uses the gas settings in
// force at the call.
std::vector<double> primitive_of(int g, int dims) {
  const int nv = dims == 3 ? 5 : 4;
  std::vector<double> v(8, 0.0);
  for (int k = 0; k < nv; ++k) v[k] = cell_value(g, k);
  if (dims == 3) flow_operations::cons2prim(v.data());
  else flow_operations::cons2prim2d(v.data());
  return v;
}

// Checks each cell's measure as well as the sum, since an inverted cell could otherwise be hidden
// by the others. The ASSERT leaves only this function, so the calling test goes on after it fails.
void expect_volumes(const Summary& s, double domain) {
  ASSERT_EQ(static_cast<long long>(s.measure.size()), s.cells);
  double sum = 0;
  for (double m : s.measure) {
    EXPECT_GT(m, 0.0);
    sum += m;
  }
  EXPECT_NEAR(sum, domain, 1e-12 * domain);
}

TEST(VtkVolume, GatheredFilesOfEveryShapeOpenWithTheSolution) {
  ormela_test::TempDir dir(true);
  std::vector<ormela_test::BuiltMesh> meshes;
  std::vector<std::string> files;
  for (const ShapeCase& c : kShapes) {
    const int dims = dims_of(c.shape);
    configure(dims);
    meshes.push_back(build(c));
    write_mesh(meshes.back());
    // Written from the cells all on process 0, then from the partitioned mesh: the same bytes.
    it = static_cast<int>(meshes.size());
    const std::string name = io::vtk_volume_name(it);
    std::string one_process;
    for (int owners : {1, 0}) {
      start_up(owners);
      set_state();
      // Set again after start_up() because it must equal the number that name was built from. Both
      // passes therefore write to the same file name.
      it = static_cast<int>(meshes.size());
      // 0.125 is a power of two, exact in binary, so the time read back can be compared without a
      // tolerance.
      t = 0.125;
      if (dims == 3) io::outwritepara3db(it, t);
      else io::outwritepara2db(it, t);
      // The bytes must be taken here, before the pass with the partitioned mesh replaces the file.
      if (owners == 1) one_process = ormela_test::read_file(name);
      reset();
      configure(dims);
    }
    if (mpiinfo::n == 0) {
      EXPECT_EQ(ormela_test::read_file(name), one_process) << name << " depends on the partition";
    }
    files.push_back(name);
  }
  if (mpiinfo::n == 0) {
    const auto all = read_vtk(files);
    for (std::size_t k = 0; k < files.size(); ++k) {
      SCOPED_TRACE(files[k]);
      const auto& mesh = meshes[k];
      const int dims = mesh.dims;
      const Summary& s = all.at(files[k]);
      EXPECT_EQ(s.points, static_cast<long long>(mesh.nodes.size()));
      EXPECT_EQ(s.cells, static_cast<long long>(mesh.cells.size()));
      // 12 is VTK's hexahedron and 9 its quadrilateral. Every shape is expected as that one type,
      // so a tetrahedron or a triangle is stored with repeated corners; the point count above
      // rules out extra nodes.
      EXPECT_EQ(s.types, std::vector<int>{dims == 3 ? 12 : 9});
      // Only the 3-D file carries the time as a field that the reader finds. The 2-D writer has it
      // in the title line, which OneCellFilesHaveTheirExactSizes checks.
      EXPECT_EQ(s.has_time, dims == 3);
      if (dims == 3) {
        EXPECT_EQ(s.time, 0.125);
      }
      const std::vector<std::string> names = dims == 3 ? std::vector<std::string>{"R", "U", "V", "W", "P"}
                                                       : std::vector<std::string>{"R", "U", "V", "P"};
      EXPECT_EQ(s.names, names);
      for (std::size_t p = 0; p < names.size(); ++p) {
        const auto& values = s.fields.at(names[p]);
        ASSERT_EQ(values.size(), mesh.cells.size());
        // Position g in the file must be global cell g, whichever process owned it. The comparison
        // is exact, so the values have to survive the gathering and the byte order unchanged.
        for (std::size_t g = 0; g < values.size(); ++g) EXPECT_EQ(values[g], primitive_of(static_cast<int>(g), dims)[p]);
      }
      expect_volumes(s, mesh.volume);
    }
  }
  // Holds the other processes in this test until process 0 has read the files.
  MPI_Barrier(MPI_COMM_WORLD);
}

TEST(VtkVolume, PerProcessFilesHoldEveryCellOnce) {
  ormela_test::TempDir dir(true);
  // What process 0 needs once all files are written; the mesh itself is gone by then.
  struct Written {
    int it, dims;
    std::size_t cells;
    double volume;
  };
  std::vector<Written> written;
  std::vector<std::string> files;
  for (const ShapeCase& c : kShapes) {
    const int dims = dims_of(c.shape);
    configure(dims);
    const auto mesh = build(c);
    write_mesh(mesh);
    // Partitioned, and with every cell on process 0 (the others write empty files).
    for (int owners : {0, 1}) {
      start_up(owners);
      set_state();
      // Each shape takes two step numbers, so no file is overwritten: the first shape writes steps
      // 0 (partitioned) and 1 (all on process 0), the second 2 and 3.
      it = static_cast<int>(written.size());
      io::outwritepara3dbp(it, t);
      written.push_back({it, dims, mesh.cells.size(), mesh.volume});
      for (int p = 0; p < mpiinfo::isize; ++p) files.push_back(io::vtk_volume_name(it, p));
      reset();
      configure(dims);
    }
  }
  if (mpiinfo::n == 0) {
    const auto all = read_vtk(files);
    for (const Written& w : written) {
      SCOPED_TRACE("step " + std::to_string(w.it));
      std::vector<double> density;
      double volume = 0;
      long long cells = 0;
      for (int p = 0; p < mpiinfo::isize; ++p) {
        const Summary& s = all.at(io::vtk_volume_name(w.it, p));
        if (s.cells > 0) {
          EXPECT_EQ(s.types, std::vector<int>{w.dims == 3 ? 12 : 9});
        }
        cells += s.cells;
        // A file without cells has no "R" entry in fields, so at() may be called only after this
        // test.
        if (s.fields.count("R")) density.insert(density.end(), s.fields.at("R").begin(), s.fields.at("R").end());
        for (double m : s.measure) {
          EXPECT_GT(m, 0.0);
          volume += m;
        }
      }
      EXPECT_EQ(cells, static_cast<long long>(w.cells));
      // The order of cells across the files depends on the partition, so the densities are pooled
      // and sorted. This relies on cell_value(g, 0) growing with g. If cell 3 were written twice
      // and cell 4 not at all, the count would still be right but density[4] would not.
      std::sort(density.begin(), density.end());
      ASSERT_EQ(density.size(), w.cells);
      for (std::size_t g = 0; g < density.size(); ++g) EXPECT_EQ(density[g], cell_value(static_cast<int>(g), 0));
      EXPECT_NEAR(volume, w.volume, 1e-12 * w.volume);
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// Averages: level a := the state, statistics k := g + k / 8.
void set_averages() {
  const int a = memory::average_level();
  const int nv = settings.cases.nof_variables;
  for (int i = 0; i < xmpielrank; ++i) {
    const int g = ielem[i].global_id;
    for (int v = 0; v < nv; ++v) u_c[i].val(a, v) = cell_value(g, v);
    // Eighths are exact in binary and differ for each k, so a swapped or rounded moment shows.
    // Cell 2 with k = 3 holds 2.375.
    for (int k = 0; k < 7; ++k) u_c[i].stats(k) = g + k / 8.0;
  }
}

TEST(VtkVolume, AveragedFilesHoldMeansAndSecondMoments) {
  ormela_test::TempDir dir(true);
  struct Written {
    int it, dims;
    ormela_test::BuiltMesh mesh;
  };
  std::vector<Written> written;
  std::vector<std::string> files;
  for (int dims : {3, 2}) {
    // set_averages() asks memory::average_level() for the level after start-up instead of fixing
    // it here, so both Runge-Kutta settings use the same code.
    for (int rk : {3, 4}) {
      configure(dims);
      settings.output.averaging = 1;
      settings.time.rungekutta = rk;
      const auto mesh = build({dims == 3 ? MeshShape::mixed : MeshShape::triangle, Handedness::alternating});
      write_mesh(mesh);
      start_up();
      set_averages();
      it = static_cast<int>(written.size());
      io::outwritepara3dbav(it, t);
      // Gathered and per-process files are written from the same state under the same step number;
      // only the process suffix tells their names apart.
      io::outwritepara3dbpav(it, t);
      written.push_back({it, dims, mesh});
      files.push_back("OUT_AV" + std::to_string(it) + ".vtk");
      for (int p = 0; p < mpiinfo::isize; ++p) files.push_back("OUT_AV" + std::to_string(it) + "_" + std::to_string(p) + ".vtk");
      reset();
    }
  }
  if (mpiinfo::n == 0) {
    const auto all = read_vtk(files);
    for (const Written& w : written) {
      const int dims = w.dims;
      const auto& mesh = w.mesh;
      configure(dims);  // the gas of the expected primitive state
      const Summary& s = all.at("OUT_AV" + std::to_string(w.it) + ".vtk");
      const std::vector<std::string> names =
          dims == 3 ? std::vector<std::string>{"R_MEAN", "U_MEAN", "V_MEAN", "W_MEAN", "P_MEAN", "U_RMS", "V_RMS", "W_RMS", "UV", "UW", "WV"}
                    : std::vector<std::string>{"R_MEAN", "U_MEAN", "V_MEAN", "P_MEAN", "U_RMS", "V_RMS", "UV"};
      EXPECT_EQ(s.names, names);
      const int nv = dims == 3 ? 5 : 4;
      for (std::size_t g = 0; g < mesh.cells.size(); ++g) {
        const auto prim = primitive_of(static_cast<int>(g), dims);
        // The means go through the conversion to primitive values, so a relative difference of a
        // few rounding errors is allowed.
        for (int k = 0; k < nv; ++k) EXPECT_NEAR(s.fields.at(names[k])[g], prim[k], 1e-15 * std::abs(prim[k]));
        // The moments follow the nv means and are written as stored, so they must match exactly.
        // In 3-D, UV is names[8], hence statistic 3, and cell 2 must show 2.375; in 2-D, UV is
        // names[6], hence statistic 2.
        for (std::size_t k = nv; k < names.size(); ++k) EXPECT_EQ(s.fields.at(names[k])[g], g + (k - nv) / 8.0);
      }
      expect_volumes(s, mesh.volume);
      long long cells = 0;
      for (int p = 0; p < mpiinfo::isize; ++p) {
        const Summary& l = all.at("OUT_AV" + std::to_string(w.it) + "_" + std::to_string(p) + ".vtk");
        cells += l.cells;
        if (dims == 3 && l.cells > 0) {
          // The per-process writer spells the suffixes in lower case, unlike the gathered one.
          // Files without cells are left out of this check.
          EXPECT_EQ(l.names, (std::vector<std::string>{"R_mean", "U_mean", "V_mean", "W_mean", "P_mean", "U_rms", "V_rms",
                                                       "W_rms", "UV", "UW", "WV"}));
        }
      }
      EXPECT_EQ(cells, static_cast<long long>(mesh.cells.size()));
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

TEST(VtkSurface, WallFacesInWallOrderWithTheirCellsValues) {
  ormela_test::TempDir dir(true);
  struct Written {
    int it;
    std::vector<int> wall_cells;
    std::size_t wall_nodes;
  };
  std::vector<Written> written;
  std::vector<std::string> files;
  for (MeshShape shape : {MeshShape::hexahedron, MeshShape::tetrahedron, MeshShape::mixed}) {
    configure(3);
    settings.output.averaging = 1;
    MeshSpec spec;
    spec.shape = shape;
    spec.nx = 3;
    spec.ny = 2;
    spec.nz = shape == MeshShape::mixed ? 4 : 2;
    spec.length = {2.0, 1.5, 1.0};
    spec.handedness = Handedness::alternating;
    // The six entries are ordered x-min, x-max, y-min, y-max, z-min, z-max. The walls given here
    // as 3 come back in the boundary records as bc_code 4.
    spec.zone_types = {3, 5, 3, 3, 9, 3};  // x-max outflow and z-min far field: not walls
    const auto mesh = ormela_test::build_mesh(spec);
    write_mesh(mesh);
    start_up();
    set_state();
    set_averages();
    it = static_cast<int>(written.size());
    io::outwritepara3dsb(it, t);
    io::outwritepara3dsbav(it, t);
    // Reference: the wall records in file order, their cells and nodes.
    std::map<std::set<int>, int> cell_of;
    // Outer faces have no second cell. The key is the set of nodes, so a boundary record finds its
    // face whatever its node order or starting corner, and a corner repeated in the record does no
    // harm.
    for (const auto& f : mesh.faces)
      if (f.cell1 < 0) cell_of[std::set<int>(f.nodes.begin(), f.nodes.begin() + f.n_nodes)] = f.cell0;
    Written w{it, {}, 0};
    std::set<int> wall_nodes;
    for (const auto& b : mesh.boundary) {
      if (b.bc_code != 4) continue;
      const std::set<int> nodes(b.nodes.begin(), b.nodes.end());
      w.wall_cells.push_back(cell_of.at(nodes));
      // Neighbouring wall faces share nodes; the set counts each once, as the surface file should.
      wall_nodes.insert(nodes.begin(), nodes.end());
    }
    w.wall_nodes = wall_nodes.size();
    written.push_back(w);
    files.push_back("SURF_" + std::to_string(it) + ".vtk");
    files.push_back("SURF_AV" + std::to_string(it) + ".vtk");
    reset();
  }
  if (mpiinfo::n == 0) {
    const auto all = read_vtk(files);
    // 3.0 for z-max, 4.0 for the two y sides and 1.5 for x-min: 8.5 in all.
    const double area = 2.0 * 1.5 + 2 * (2.0 * 1.0) + 1.5 * 1.0;  // every side but x-max and z-min
    for (const Written& w : written)
      for (const std::string prefix : {"SURF_", "SURF_AV"}) {
        const Summary& s = all.at(prefix + std::to_string(w.it) + ".vtk");
        EXPECT_EQ(s.points, static_cast<long long>(w.wall_nodes));
        EXPECT_EQ(s.cells, static_cast<long long>(w.wall_cells.size()));
        // Wall triangles are expected as quadrilaterals too, with a repeated corner.
        EXPECT_EQ(s.types, std::vector<int>{9});
        EXPECT_EQ(s.time, 0.0);
        expect_volumes(s, area);
        const std::string r = prefix == "SURF_" ? "R" : "R_MEAN";
        ASSERT_EQ(s.fields.at(r).size(), w.wall_cells.size());
        // One expected value serves both files, because set_state() and set_averages() store the
        // same density on their two levels.
        for (std::size_t k = 0; k < w.wall_cells.size(); ++k) EXPECT_EQ(s.fields.at(r)[k], cell_value(w.wall_cells[k], 0));
        if (r == "R") {
          EXPECT_EQ(s.names, (std::vector<std::string>{"R", "U", "V", "W", "P"}));
        } else {
          // Five means and six second moments.
          EXPECT_EQ(s.names.size(), 11u);
        }
      }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// The wall surface as the gathered writers of both dimensions read it (the VTK files above are
// 3-D only): a plane mesh's wall edges in file order, two surface nodes each, numbered in
// ascending order of their mesh numbers, at the mesh's coordinates.
TEST(GatheredMesh, WallEdgesOfAPlaneMesh) {
  ormela_test::TempDir dir(true);
  configure(2);
  MeshSpec spec;
  spec.shape = MeshShape::triangle;
  spec.nx = 3;
  spec.ny = 2;
  spec.length = {2.0, 1.5, 1.0};
  spec.zone_types = {3, 5, 9, 3, 3, 3};  // walls at x-min and y-max
  const auto mesh = ormela_test::build_mesh(spec);
  write_mesh(mesh);
  start_up();
  if (mpiinfo::n == 0) {
    const io::WallSurface wall = io::read_wall_surface(2);
    std::vector<int> edges, nodes;  // the wall records' first two nodes, in file order
    for (const auto& b : mesh.boundary)
      if (b.bc_code == 4) edges.insert(edges.end(), b.nodes.begin(), b.nodes.begin() + 2);
    nodes = edges;
    std::sort(nodes.begin(), nodes.end());
    // unique() drops only adjacent duplicates, hence the sort before it. Afterwards the index of
    // an entry is the surface number and its value the mesh number.
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    ASSERT_EQ(wall.faces.size(), edges.size());
    ASSERT_EQ(wall.points.size(), nodes.size());
    // Two edges on x-min and three on y-max, each with two entries in the flat list. The corner
    // they share leaves six distinct nodes.
    EXPECT_EQ(edges.size(), 2u * (2 + 3));
    for (std::size_t k = 0; k < edges.size(); ++k) {
      const int surface = wall.faces[k];
      // Translates the surface number back to the mesh number, which checks the numbering and the
      // file order together.
      EXPECT_EQ(nodes[static_cast<std::size_t>(surface)], edges[k]) << "edge " << k / 2;
      const auto& x = mesh.nodes[static_cast<std::size_t>(edges[k])];
      EXPECT_EQ(wall.points[static_cast<std::size_t>(surface)], (std::array<double, 3>{x[0], x[1], 0.0}));
    }
  }
  reset();
  MPI_Barrier(MPI_COMM_WORLD);
}

TEST(VtkVolume, OneCellFilesHaveTheirExactSizes) {
  for (int dims : {3, 2}) {
    // A new folder for each dimension, since both write OUT_0.vtk.
    ormela_test::TempDir dir(true);
    configure(dims);
    MeshSpec spec;
    spec.shape = dims == 3 ? MeshShape::hexahedron : MeshShape::quadrilateral;
    spec.nx = spec.ny = spec.nz = 1;
    write_mesh(ormela_test::build_mesh(spec));
    start_up();
    it = 0;
    t = 0;
    if (dims == 3) io::outwritepara3db(it, t);
    else io::outwritepara2db(it, t);
    if (mpiinfo::n == 0) {
      const std::string bytes = ormela_test::read_file("OUT_0.vtk");
      EXPECT_EQ(bytes.size(), dims == 3 ? 708u : 460u);
      if (dims == 2) {
        EXPECT_NE(bytes.find("ORMELA vtk output 2D. Time: 0.000000\nBINARY\n"), std::string::npos);
      }
      if (dims == 3) {
        // The count is right-aligned in 15 characters, so the header's length does not depend on
        // the number of digits: 7 + 15 + 8 = 30 bytes.
        EXPECT_EQ(bytes.substr(113, 30), "POINTS " + std::string(14, ' ') + "8 double\n");
        // The cell type 12 is stored big-endian.
        const std::size_t types = bytes.find("CELL_TYPES");
        // The header line takes 26 bytes with its newline, and the first type follows as four
        // bytes. The explicit length 4 is needed because the literal starts with zero bytes.
        EXPECT_EQ(bytes.substr(types + 26, 4), std::string("\0\0\0\x0c", 4));
      }
    }
    reset();
  }
}

// A per-process file that cannot be written (its temporary name taken by a folder on the last
// process) ends every process with one line naming it, once every process has finished its own
// file: no temporary file is left, and no cut file under its name.
TEST(VtkVolume, PerProcessFileThatCannotBeWrittenEndsEveryProcess) {
  ormela_test::TempDir dir(true);
  configure(3);
  MeshSpec spec;
  write_mesh(ormela_test::build_mesh(spec));
  start_up();
  set_state();
  it = 9;
  const int last = mpiinfo::isize - 1;
  const std::string blocked = io::vtk_volume_name(9, last);
  // The inner folder keeps the blocking one from being empty, so a plain remove cannot clear it
  // out of the way.
  if (mpiinfo::n == 0) std::filesystem::create_directories(blocked + ".tmp/in-the-way");
  // The folder must exist before the last process tries to create its file.
  MPI_Barrier(MPI_COMM_WORLD);
  const std::string msg = ormela_test::fatal_message([] { io::outwritepara3dbp(it, t); });
  if (mpiinfo::n == last) {
    EXPECT_NE(msg.find("\"" + blocked + "\": cannot create the output file (Is a directory)"), std::string::npos) << msg;
  } else {
    EXPECT_NE(msg, "");
  }
  // Process 0 may look at the folder only after every process has finished with its own file.
  MPI_Barrier(MPI_COMM_WORLD);
  if (mpiinfo::n == 0) {
    // The test's own obstacle also ends in .tmp and would fail the search below.
    std::filesystem::remove_all(blocked + ".tmp");
    EXPECT_FALSE(std::filesystem::exists(blocked));
    for (const auto& e : std::filesystem::directory_iterator(".")) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
  MPI_Barrier(MPI_COMM_WORLD);
  reset();
}

TEST(VtkVolume, CutGridFileEndsTheRunNamingFileAndRecord) {
  if (mpiinfo::isize != 1) GTEST_SKIP() << "process 0 alone re-reads the mesh; with more processes its error aborts the job";
  ormela_test::TempDir dir;
  configure(3);
  MeshSpec spec;
  write_mesh(ormela_test::build_mesh(spec));
  start_up();
  // Cut after start_up(), so that the error comes from the writer's own reading of the mesh. Two
  // whole records of 44 bytes and 10 bytes of the next remain, hence "record 3" in the message.
  std::filesystem::resize_file("GRID.cel", 2 * 44 + 10);
  const std::string msg = ormela_test::fatal_message([] { io::outwritepara3db(it, t); });
  EXPECT_NE(msg.find("GRID.cel"), std::string::npos) << msg;
  EXPECT_NE(msg.find("record 3"), std::string::npos) << msg;
  // GRID.cel is still cut, yet the message must now name GRID.vrt: the missing file has to be
  // noticed before the cut record is reached.
  std::filesystem::remove("GRID.vrt");
  const std::string missing = ormela_test::fatal_message([] { io::outwritepara3db(it, t); });
  EXPECT_NE(missing.find("GRID.vrt"), std::string::npos) << missing;
  reset();
}

}  // namespace
