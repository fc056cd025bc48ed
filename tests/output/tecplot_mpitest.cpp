// Tecplot files on 1, 2 and 4 processes, written through the output dispatch from a state set
// in-process. Text files are read by VTK's own Tecplot reader (meshio for line-segment zones)
// after a step that changes no value (tecplot_text_check.py): zones, nodes, elements with the
// faces of their cells, coordinates and values. Binary files are read by an independent reader
// of the published layout (tecplot_binary_check.py): every header item, the min/max, the values
// and the connectivity. Also: the exact headers and file names of every variable list, files
// that do not depend on the partition, the per-process files, files that cannot be written, and
// the outputs at the start of a run, which write every file once.
#include <gtest/gtest.h>
#include <mpi.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "output/dispatch.hpp"
#include "output/tecplot.hpp"
#include "output/vtk.hpp"
#include "output_chain.hpp"
#include "physics/gas.hpp"
#include "physics/viscous.hpp"
#include "support/fatal_capture.hpp"
#include "summary_reader.hpp"
#include "tecplot_expect.hpp"

namespace {

using namespace output_test;
using ormela_test::Handedness;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

// ---------------------------------------------------------------------------------------------
// The meshes and the state.

// The working state (salt 0), the averages (salt 1) and statistics k := g + k / 8.
void set_solution() {
  set_state(0, 0);
  if (settings.output.averaging == 1) {
    set_state(memory::average_level(), 1);
    for (int i = 0; i < xmpielrank; ++i)
      for (int k = 0; k < 7; ++k) u_c[i].stats(k) = ielem[i].global_id + k / 8.0;
  }
}

// The conserved state of global cell g (salt 1: the averages) in primitive form.
std::vector<double> primitive_of(int g, int dims, int salt) {
  std::vector<double> v(8, 0.0);
  for (int k = 0; k < dims + 2; ++k) v[k] = cell_value(g, k, salt);
  if (dims == 3) flow_operations::cons2prim(v.data());
  else flow_operations::cons2prim2d(v.data());
  return v;
}

// The Euler variables of global cell g, as the text volume and wall files hold them.
std::vector<double> euler_values(int g, int dims, int salt) {
  std::vector<double> v{cell_value(g, 0, salt)};
  for (int k = 1; k <= dims; ++k) v.push_back(cell_value(g, k, salt) / cell_value(g, 0, salt));
  v.push_back(cell_value(g, dims + 1, salt));
  v.push_back(primitive_of(g, dims, salt)[dims + 1]);
  return v;
}

// The averaged variables of global cell g: mean density, velocities, pressure, then statistics.
std::vector<double> averaged_values(int g, int dims) {
  const auto p = primitive_of(g, dims, 1);
  std::vector<double> v(p.begin(), p.begin() + dims + 2);
  for (int k = 0; k < (dims == 3 ? 6 : 3); ++k) v.push_back(g + k / 8.0);
  return v;
}

// The wall records of the mesh in file order: their cells and distinct nodes.
struct Walls {
  std::vector<int> cells;
  std::vector<std::set<int>> nodes;
  std::vector<int> points;  // the distinct wall nodes in ascending order (surface numbering)
};

Walls walls_of(const ormela_test::BuiltMesh& mesh) {
  std::map<std::set<int>, int> cell_of;
  for (const auto& f : mesh.faces)
    if (f.cell1 < 0) cell_of[std::set<int>(f.nodes.begin(), f.nodes.begin() + f.n_nodes)] = f.cell0;
  Walls w;
  std::set<int> points;
  for (const auto& b : mesh.boundary) {
    if (b.bc_code != 4) continue;
    std::set<int> nodes;
    for (int v : b.nodes)
      if (v >= 0) nodes.insert(v);
    w.cells.push_back(cell_of.at(nodes));
    w.nodes.push_back(nodes);
    points.insert(nodes.begin(), nodes.end());
  }
  w.points.assign(points.begin(), points.end());
  return w;
}

// The faces of every cell of the mesh, in the checker's form: each face's distinct nodes joined
// by "-", sorted, joined by "|".
std::vector<std::string> cell_faces(const ormela_test::BuiltMesh& mesh) {
  std::vector<std::set<std::string>> faces(mesh.cells.size());
  for (const auto& f : mesh.faces) {
    std::set<int> nodes(f.nodes.begin(), f.nodes.begin() + f.n_nodes);
    std::string s;
    for (int v : nodes) {
      if (!s.empty()) s += '-';
      s += std::to_string(v);
    }
    for (int c : {f.cell0, f.cell1})
      if (c >= 0) faces[c].insert(s);
  }
  std::vector<std::string> out;
  for (const auto& set : faces) {
    std::string s;
    for (const auto& f : set) s += (s.empty() ? "" : "|") + f;
    out.push_back(s);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The text files as VTK (or meshio) reads them.

struct TextSummary {
  long long points = -1, cells = -1;
  std::vector<std::string> types;
  std::vector<double> coords;
  std::vector<std::string> names;
  std::map<std::string, std::vector<double>> fields;
  std::vector<std::vector<int>> elements;
  std::vector<std::string> faces;
};

std::map<std::string, TextSummary> read_text(const std::vector<std::string>& args) {
  auto all = output_test::read_summaries<TextSummary>(
      ORMELA_SOURCE_DIR "/tests/output/tecplot_text_check.py", args,
      [](TextSummary& s, const std::string& key, std::istringstream& l) {
        if (key == "points") {
          l >> s.points;
        } else if (key == "cells") {
          l >> s.cells;
        } else if (key == "types") {
          for (std::string t; l >> t;) s.types.push_back(t);
        } else if (key == "coords") {
          for (double x; l >> x;) s.coords.push_back(x);
        } else if (key == "field") {
          std::string name;
          l >> name;
          s.names.push_back(name);
          for (double x; l >> x;) s.fields[name].push_back(x);
        } else if (key == "element") {
          s.elements.emplace_back();
          for (int v; l >> v;) s.elements.back().push_back(v);
        } else if (key == "faces") {
          std::string f;
          l >> f;
          s.faces.push_back(f);
        }
      });
  EXPECT_EQ(all.size(), args.size());
  return all;
}

// Single precision, as VTK holds the values it reads.
void expect_float(double got, double want, const std::string& what) {
  EXPECT_EQ(static_cast<float>(got), static_cast<float>(want)) << what;
}

// Element values of global cell g, set in-process: the binary volume files show them.
double aspect_of(int g) { return 0.5 + g; }
int stencils_of(int g) { return g % 7; }
double ratio_of(int g) { return 2.0 + 0.25 * g; }
double vortex_of(int g) { return 0.001 * g; }

void set_elements() {
  for (int i = 0; i < xmpielrank; ++i) {
    const int g = ielem[i].global_id;
    ielem[i].aspect_ratio = aspect_of(g);
    ielem[i].n_stencils = stencils_of(g);
    ielem[i].stencil_ratio = ratio_of(g);
    step.vortex_q[i] = vortex_of(g);
  }
}

// The outputs of a run under output code `tecplot` (start at step 7, a volume output and the
// averaged outputs at step 1500), written with the cells partitioned and then all on process 0
// (the other processes without cells or walls): the gathered files `names` come out
// byte-identical. `more` runs after the outputs of the partitioned run.
void write_twice(int dims, int tecplot, const std::vector<std::string>& names, const std::function<void()>& more = {}) {
  std::map<std::string, std::string> first;
  for (int owners : {0, 1}) {
    configure(dims);
    settings.output.tecplot = tecplot;
    settings.output.outsurf = 1;
    settings.output.averaging = 1;
    start_up(owners);
    set_solution();
    set_elements();
    io::start_output(7, 0.125);
    io::volume_output(1500, 0.25);
    io::average_output(1500, 0.25);
    if (owners == 0 && more) more();
    for (const std::string& name : names) {
      if (mpiinfo::n != 0) continue;
      ASSERT_TRUE(std::filesystem::exists(name)) << name;
      if (owners == 0) {
        first[name] = ormela_test::read_file(name);
      } else {
        EXPECT_EQ(ormela_test::read_file(name), first[name]) << name << " depends on the partition";
      }
    }
    reset();
  }
}

const std::vector<std::string> kTextFiles = {"GRID.dat",      "SURF.plt",          "OUT_7.plt",      "OUT_1500.plt",
                                             "SURF_1500.plt", "VOL_AVER_1500.plt", "SURF_av1500.plt"};

// Renames a file of process 0 so that the next mesh's files do not replace it.
std::string keep(const std::string& name, int k) {
  const std::string kept = std::to_string(k) + "_" + name;
  if (mpiinfo::n == 0) std::filesystem::rename(name, kept);
  return kept;
}

// Every text file of a run, for every shape: the grid files, the volume and wall files of the
// start and of a later step, the averaged files. Written with the cells partitioned and all on
// process 0: byte-identical files.
TEST(TecplotText, FilesOfEveryShapeOpenWithTheirValues) {
  ormela_test::TempDir dir(true);
  struct Written {
    int dims;
    ormela_test::BuiltMesh mesh;
    std::map<std::string, std::string> files;  // written name -> kept name
  };
  std::vector<Written> written;
  for (const ShapeCase& c : kShapes) {
    const int k = static_cast<int>(written.size());
    const int dims = dims_of(c.shape);
    Written w{dims, build(c, true), {}};
    configure(dims);
    write_mesh(w.mesh);
    write_twice(dims, 0, kTextFiles);
    for (const std::string& name : kTextFiles) w.files[name] = keep(name, k);
    written.push_back(std::move(w));
  }
  if (mpiinfo::n == 0) {
    std::vector<std::string> args;
    for (const Written& w : written) {
      const auto& f = w.files;
      args.push_back(f.at("GRID.dat"));
      args.push_back(f.at("SURF.plt"));
      for (const char* s : {"OUT_7.plt", "OUT_1500.plt", "VOL_AVER_1500.plt"}) args.push_back(f.at(s) + ":" + f.at("GRID.dat"));
      for (const char* s : {"SURF_1500.plt", "SURF_av1500.plt"}) args.push_back(f.at(s) + ":" + f.at("SURF.plt"));
    }
    const auto all = read_text(args);
    for (const Written& w : written) {
      const int dims = w.dims;
      const auto& mesh = w.mesh;
      const std::size_t E = mesh.cells.size();
      configure(dims);  // the gas of the expected primitive state
      SCOPED_TRACE(w.files.at("GRID.dat"));
      // The grid: the mesh's nodes and cells, each element with the faces of its cell.
      const TextSummary& g = all.at(w.files.at("GRID.dat"));
      EXPECT_EQ(g.points, static_cast<long long>(mesh.nodes.size()));
      EXPECT_EQ(g.cells, static_cast<long long>(E));
      EXPECT_EQ(g.types, std::vector<std::string>{dims == 3 ? "12" : "9"});
      ASSERT_EQ(g.coords.size(), mesh.nodes.size() * dims);
      for (std::size_t n = 0; n < mesh.nodes.size(); ++n)
        for (int d = 0; d < dims; ++d) expect_float(g.coords[n * dims + d], mesh.nodes[n][d], "node " + std::to_string(n));
      EXPECT_EQ(g.faces, cell_faces(mesh));
      // The wall surface: the wall nodes in ascending order, the wall records' nodes.
      const Walls walls = walls_of(mesh);
      const TextSummary& s = all.at(w.files.at("SURF.plt"));
      EXPECT_EQ(s.points, static_cast<long long>(walls.points.size()));
      EXPECT_EQ(s.cells, static_cast<long long>(walls.cells.size()));
      EXPECT_EQ(s.types, std::vector<std::string>{dims == 3 ? "9" : "line"});
      ASSERT_EQ(s.coords.size(), walls.points.size() * dims);
      for (std::size_t n = 0; n < walls.points.size(); ++n)
        for (int d = 0; d < dims; ++d) expect_float(s.coords[n * dims + d], mesh.nodes[walls.points[n]][d], "wall node");
      ASSERT_EQ(s.elements.size(), walls.cells.size());
      for (std::size_t e = 0; e < walls.cells.size(); ++e) {
        std::set<int> nodes;
        for (int v : s.elements[e]) nodes.insert(walls.points[v]);
        EXPECT_EQ(nodes, walls.nodes[e]) << "wall face " << e;
      }
      // The solutions, cell by cell and wall face by wall face.
      const std::vector<std::string> euler = dims == 3 ? std::vector<std::string>{"Density", "U", "V", "W", "energy", "Pressure"}
                                                       : std::vector<std::string>{"Density", "U", "V", "energy", "Pressure"};
      const std::vector<std::string> averaged =
          dims == 3 ? std::vector<std::string>{"R_mean", "U_mean", "V_mean", "W_mean", "P_mean", "U_rms", "V_rms", "W_rms", "UV", "UW", "WV"}
                    : std::vector<std::string>{"R_mean", "U_mean", "V_mean", "P_mean", "U_rms", "V_rms", "UV"};
      struct Expect {
        const char* file;
        std::vector<std::string> names;
        bool wall;
        std::function<std::vector<double>(int)> values;
      };
      const std::vector<Expect> expects = {
          {"OUT_7.plt", euler, false, [&](int c) { return euler_values(c, dims, 0); }},
          {"OUT_1500.plt", euler, false, [&](int c) { return euler_values(c, dims, 0); }},
          {"VOL_AVER_1500.plt", averaged, false, [&](int c) { return averaged_values(c, dims); }},
          {"SURF_1500.plt", euler, true, [&](int c) { return euler_values(c, dims, 0); }},
          {"SURF_av1500.plt", euler, true, [&](int c) { return euler_values(c, dims, 1); }}};
      for (const Expect& x : expects) {
        SCOPED_TRACE(x.file);
        const TextSummary& t = all.at(w.files.at(x.file));
        EXPECT_EQ(t.names, x.names);
        const std::size_t items = x.wall ? walls.cells.size() : E;
        for (std::size_t e = 0; e < items; ++e) {
          const std::vector<double> v = x.values(x.wall ? walls.cells[e] : static_cast<int>(e));
          for (std::size_t p = 0; p < x.names.size() && p < t.names.size(); ++p) {
            ASSERT_EQ(t.fields.at(x.names[p]).size(), items);
            expect_float(t.fields.at(x.names[p])[e], v[p], x.names[p] + " of element " + std::to_string(e));
          }
        }
      }
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// ---------------------------------------------------------------------------------------------
// Headers and names of every variable list.

// The header lines of a text file: every line before the first number.
std::vector<std::string> text_header(const std::string& file) {
  std::istringstream in(ormela_test::read_file(file));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    double x;
    if (l >> x) break;
    lines.push_back(line);
  }
  return lines;
}

// The title and variable names of a binary file, read from its first bytes: the magic number,
// the byte order, the file type, then strings of one int32 per character ended by 0.
std::vector<std::string> binary_names(const std::string& file) {
  const std::string bytes = ormela_test::read_file(file);
  std::size_t at = 16;  // "#!TDV112", byte order, file type
  const auto i32 = [&] {
    std::int32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    at += 4;
    return v;
  };
  const auto text = [&] {
    std::string s;
    for (std::int32_t c; (c = i32()) != 0;) s += static_cast<char>(c);
    return s;
  };
  text();  // title
  std::vector<std::string> names(i32());
  for (auto& n : names) n = text();
  return names;
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

// Every variant of the variable lists: the text volume and wall files (variables and value-
// location records, exactly), the binary volume and wall files and the files per process (the
// variable lists). A one-block mesh with walls, the state of the setting.
TEST(TecplotHeaders, EveryVariableListWithItsExactTexts) {
  struct Row {
    int dims, test, passive, turbulent;
    bool species;
    std::string text_volume;               // variables, then the location records after the first
    std::vector<std::string> volume_locations;
    std::string text_wall;
    std::vector<std::string> wall_locations;
    std::string binary_volume, binary_wall;
  };
  const std::string V = "VARIABLES=";
  const std::string first = ",VARLOCATION = ([1] = CELLCENTERED,[2] = CELLCENTERED,[3] = CELLCENTERED,[4] = CELLCENTERED,";
  const std::string w96 = "[5] = CELLCENTERED, [6] = CELLCENTERED,[7] = CELLCENTERED,[8] = CELLCENTERED,[9] = CELLCENTERED,";
  const std::string w79 = "[5] = CELLCENTERED, [6] = CELLCENTERED, [7] = CELLCENTERED, [8] = CELLCENTERED,";
  const std::string e3 = "\"Density\",\"U\",\"V\",\"W\",\"energy\",\"Pressure\"";
  const std::string e2 = "\"Density\",\"U\",\"V\",\"energy\",\"Pressure\"";
  const std::vector<Row> rows = {
      {3, 2, 0, 0, false, V + "\"solution\"", {}, V + "\"solution\"", {}, "solution1,SOLUTION2,STEN1,STEN2", "solution"},
      {3, 3, 0, 0, false, V + e3, {"[5] = CELLCENTERED, [6] = CELLCENTERED)"}, V + e3,
       {"[5] = CELLCENTERED, [6] = CELLCENTERED)"}, "Density,U,V,W,energy,Pressure,STEN1,STEN2", "Density,U,V,W,energy,Pressure"},
      {3, 3, 1, 0, false, V + e3 + ",\"passivescalar\"", {"[5] = CELLCENTERED, [6] = CELLCENTERED,[7] = CELLCENTERED)"},
       V + e3 + ",\"passivescalar\"", {"[5] = CELLCENTERED, [6] = CELLCENTERED,[7] = CELLCENTERED)"},
       "Density,U,V,W,energy,Pressure,STEN1,STEN2,passivescalar", "Density,U,V,W,energy,Pressure,passivescalar"},
      {3, 3, 0, 0, true, V + e3, {"[5] = CELLCENTERED, [6] = CELLCENTERED)"}, V + e3,
       {"[5] = CELLCENTERED, [6] = CELLCENTERED)"}, "Density,U,V,W,energy,Pressure,species1,species2,vfraction",
       "Density,U,V,W,energy,Pressure"},
      {3, 4, 0, 0, false, V + e3 + ",\"VORTEX\"", {"[5] = CELLCENTERED, [6] = CELLCENTERED,[7] = CELLCENTERED)"},
       V + e3 + ",\"VORTEX\",\"ssx\",\"ssy\",\"ssz\"", {w96, "[10] = CELLCENTERED)"},
       "Density,U,V,W,energy,Pressure,STEN1,STEN2,vortex", "Density,U,V,W,energy,Pressure,vortex,ssx,ssy,ssz"},
      {3, 4, 0, 1, false, V + e3 + ",\"VORTEX\",\"MU\"",
       {"[5] = CELLCENTERED, [6] = CELLCENTERED,[7] = CELLCENTERED,[8] = CELLCENTERED)"},
       V + e3 + ",\"VORTEX\",\"M\",\"ssx\",\"ssy\",\"ssz\"", {w96, "[10] = CELLCENTERED,[11] = CELLCENTERED)"},
       "Density,U,V,W,energy,Pressure,STEN1,STEN2,vortex,mu", "Density,U,V,W,energy,Pressure,vortex,mu,ssx,ssy,ssz"},
      {3, 4, 0, 2, false, V + e3 + ",\"VORTEX\",\"K\",\"OMEGA\"",
       {"[5] = CELLCENTERED, [6] = CELLCENTERED,[7] = CELLCENTERED,[8] = CELLCENTERED,[9] = CELLCENTERED)"},
       V + e3 + ",\"VORTEX\",\"k\",\"omega\",\"ssx\",\"ssy\",\"ssz\"",
       {w96, "[10] = CELLCENTERED, [11] = CELLCENTERED,[12] = CELLCENTERED)"},
       "Density,U,V,W,energy,Pressure,STEN1,STEN2,vortex,k,omega", "Density,U,V,W,energy,Pressure,vortex,k,omega,ssx,ssy,ssz"},
      {3, 4, 1, 0, false, V + e3 + ",\"passivescalar\",\"VORTEX\"",
       {"[5] = CELLCENTERED, [6] = CELLCENTERED,[7] = CELLCENTERED,[8] = CELLCENTERED)"},
       V + e3 + ",\"passivescalar\",\"VORTEX\",\"ssx\",\"ssy\",\"ssz\"", {w96, "[10] = CELLCENTERED,[11] = CELLCENTERED)"},
       "Density,U,V,W,energy,Pressure,STEN1,STEN2,passivescalar,vortex",
       "Density,U,V,W,energy,Pressure,passivescalar,vortex,ssx,ssy,ssz"},
      {3, 4, 1, 1, false, V + e3 + ",\"passivescalar\",\"VORTEX\",\"MU\"",
       {"[5] = CELLCENTERED, [6] = CELLCENTERED,[7] = CELLCENTERED,[8] = CELLCENTERED, [9] = CELLCENTERED)"},
       V + e3 + ",\"passivescalar\",\"VORTEX\",\"MU\",\"ssx\",\"ssy\",\"ssz\"",
       {w96, "[10] = CELLCENTERED, [11] = CELLCENTERED,[12] = CELLCENTERED)"},
       "Density,U,V,W,energy,Pressure,STEN1,STEN2,passivescalar,vortex,mu",
       "Density,U,V,W,energy,Pressure,passivescalar,vortex,mu,ssx,ssy,ssz"},
      {3, 4, 1, 2, false, V + e3 + ",\"passivescalar\",\"VORTEX\",\"K\",\"OMEGA\"",
       {"[5] = CELLCENTERED, [6] = CELLCENTERED,[7] = CELLCENTERED,[8] = CELLCENTERED, [9] = CELLCENTERED,[10] = CELLCENTERED)"},
       V + e3 + ",\"passivescalar\",\"VORTEX\",\"k\",\"omega\",\"ssx\",\"ssy\",\"ssz\"",
       {w96, "[10] = CELLCENTERED, [11] = CELLCENTERED,[12] = CELLCENTERED,[13] = CELLCENTERED)"},
       "Density,U,V,W,energy,Pressure,STEN1,STEN2,passivescalar,vortex,k,omega",
       "Density,U,V,W,energy,Pressure,passivescalar,vortex,k,omega,ssx,ssy,ssz"},
      {2, 2, 0, 0, false, V + "\"solution\"", {}, V + "\"SOLUTION\"", {}, "sol1,sol2,STEN1,STEN2", "solution"},
      {2, 3, 0, 0, false, V + e2, {"[5] = CELLCENTERED)"}, V + e2, {"[5] = CELLCENTERED)"},
       "Density,U,V,energy,Pressure,STEN1,STEN2,SLOPE", "Density,U,V,energy,Pressure"},
      {2, 3, 1, 0, false, V + e2 + ",\"passivescalar\"", {"[5] = CELLCENTERED, [6] = CELLCENTERED)"},
       V + e2 + ",\"passivescalar\"", {"[5] = CELLCENTERED, [6] = CELLCENTERED)"},
       "Density,U,V,energy,Pressure,STEN1,STEN2,SLOPE,passivescalar", "Density,U,V,energy,Pressure,passivescalar"},
      {2, 3, 0, 0, true, V + e2, {"[5] = CELLCENTERED)"}, V + e2, {"[5] = CELLCENTERED)"},
       "Density,U,V,energy,Pressure,species1,species2,vf,aux", "Density,U,V,energy,Pressure"},
      {2, 4, 0, 0, false, V + e2 + ",\"VORTEX\"", {"[5] = CELLCENTERED, [6] = CELLCENTERED)"},
       V + e2 + ",\"VORTEX\",\"SSX\",\"SSY\"",
       {"[5] = CELLCENTERED, [6] = CELLCENTERED, [7] = CELLCENTERED, [8] = CELLCENTERED)"},
       "Density,U,V,energy,Pressure,STEN1,STEN2,vortex", "Density,U,V,energy,Pressure,vortex,ssx,ssy"},
      {2, 4, 0, 1, false, V + e2 + ",\"VORTEX\",\"MU\"", {"[5] = CELLCENTERED, [6] = CELLCENTERED,[7] = CELLCENTERED)"},
       V + e2 + ",\"VORTEX\",\"MU\",\"SSX\",\"SSY\"", {w79, "[9] = CELLCENTERED)"},
       "Density,U,V,energy,Pressure,STEN1,STEN2,vortex,mu", "Density,U,V,energy,Pressure,vortex,mu,ssx,ssy"},
      {2, 4, 0, 2, false, V + e2 + ",\"VORTEX\",\"K\",\"OMEGA\"",
       {"[5] = CELLCENTERED, [6] = CELLCENTERED,[7] = CELLCENTERED,[8] = CELLCENTERED)"},
       V + e2 + ",\"VORTEX\",\"K\",\"OMEGA\",\"SSX\",\"SSY\"", {w79, "[9] = CELLCENTERED, [10] = CELLCENTERED)"},
       "Density,U,V,energy,Pressure,STEN1,STEN2,vortex,k,omega", "Density,U,V,energy,Pressure,vortex,k,omega,ssx,ssy"},
      {2, 4, 1, 0, false, V + e2 + ",\"passivescalar\",\"VORTEX\"",
       {"[5] = CELLCENTERED, [6] = CELLCENTERED,[7] = CELLCENTERED)"},
       V + e2 + ",\"passivescalar\",\"VORTEX\",\"SSX\",\"SSY\"", {w79, "[9] = CELLCENTERED)"},
       "Density,U,V,energy,Pressure,STEN1,STEN2,passivescalar,vortex",
       "Density,U,V,energy,Pressure,passivescalar,vortex,ssx,ssy"},
      {2, 4, 1, 1, false, V + e2 + ",\"passivescalar\",\"VORTEX\",\"MU\"",
       {"[5] = CELLCENTERED, [6] = CELLCENTERED,[7] = CELLCENTERED,[8] = CELLCENTERED)"},
       V + e2 + ",\"passivescalar\",\"VORTEX\",\"M\",\"SSX\",\"SSY\"", {w79, "[9] = CELLCENTERED, [10] = CELLCENTERED)"},
       "Density,U,V,energy,Pressure,STEN1,STEN2,passivescalar,vortex,mu",
       "Density,U,V,energy,Pressure,passivescalar,vortex,mu,ssx,ssy"},
      {2, 4, 1, 2, false, V + e2 + ",\"passivescalar\",\"VORTEX\",\"K\",\"OMEGA\"",
       {"[5] = CELLCENTERED, [6] = CELLCENTERED,[7] = CELLCENTERED,[8] = CELLCENTERED, [9] = CELLCENTERED)"},
       V + e2 + ",\"passivescalar\",\"VORTEX\",\"K\",\"OMEGA\",\"SSX\",\"SSY\"",
       {w79, "[9] = CELLCENTERED, [10] = CELLCENTERED, [11] = CELLCENTERED)"},
       "Density,U,V,energy,Pressure,STEN1,STEN2,passivescalar,vortex,k,omega",
       "Density,U,V,energy,Pressure,passivescalar,vortex,k,omega,ssx,ssy"},
  };
  ormela_test::TempDir dir(true);
  int step = 0;
  for (int dims : {3, 2}) {
    MeshSpec spec;
    spec.shape = dims == 3 ? MeshShape::hexahedron : MeshShape::quadrilateral;
    spec.nx = 2;
    spec.ny = spec.nz = 1;
    configure(dims);
    write_mesh(ormela_test::build_mesh(spec));
    for (const Row& r : rows) {
      if (r.dims != dims) continue;
      SCOPED_TRACE(r.binary_volume);
      configure(dims);
      auto& c = settings.cases;
      c.itestcase = r.test;
      c.passivescalar = r.passive;
      c.turbulence = r.turbulent > 0 ? 1 : 0;
      c.turbulenceequations = r.turbulent;
      if (r.test == 2) {
        c.nof_variables = 1;
        c.initcond = 1;  // 0 needs the reconstruction basis in 2-D
      }
      if (r.species) {
        c.multispecies = 1;
        c.governingequations = -1;
        c.nof_variables = dims + 5;
        c.initcond = 405;  // a two-species case of both dimensions
      }
      start_up();
      ++step;
      const auto write = [&](int tecplot) {
        settings.output.tecplot = tecplot;
        io::volume_solution_write(step, 0.5);
        if (tecplot != 4) io::grid_write(step, 0.5);  // the wall-node count
        const io::Writers w = io::writers_of(tecplot, dims);
        w.surface_start(step, 0.5);
        w.surface(step, 0.5);
      };
      write(0);
      if (mpiinfo::n == 0) {
        const auto volume = text_header(io::tecplot_name("OUT_", step));
        std::vector<std::string> want{" FILETYPE=SOLUTION", " " + r.text_volume};
        std::vector<std::string> locations = r.volume_locations;
        locations.insert(locations.begin(), locations.empty() ? ",VARLOCATION = ([1] = CELLCENTERED)" : first);
        ASSERT_GE(volume.size(), 3u + (dims == 2) + locations.size());
        const std::size_t at = 3 + (dims == 2);  // the zone record takes two lines in 2-D
        EXPECT_EQ(volume[0], want[0]);
        EXPECT_EQ(volume[1], want[1]);
        for (std::size_t k = 0; k < locations.size(); ++k) EXPECT_EQ(volume[at + k], " " + locations[k]);
        EXPECT_EQ(volume.back().substr(0, 16), " , SOLUTIONTIME=");
        const auto wall = text_header(io::tecplot_name("SURF_", step));
        std::vector<std::string> wall_locations = r.wall_locations;
        wall_locations.insert(wall_locations.begin(), wall_locations.empty() ? ",VARLOCATION = ([1] = CELLCENTERED)" : first);
        const std::size_t wat = 3 + (dims == 3);
        ASSERT_EQ(wall.size(), wat + wall_locations.size());
        EXPECT_EQ(wall[1], " " + r.text_wall);
        for (std::size_t k = 0; k < wall_locations.size(); ++k) EXPECT_EQ(wall[wat + k], " " + wall_locations[k]);
      }
      ++step;
      write(1);
      if (mpiinfo::n == 0) {
        EXPECT_EQ(join(binary_names(io::tecplot_name("OUT_", step))), r.binary_volume);
        EXPECT_EQ(join(binary_names(io::tecplot_name("SURF_", step))), r.binary_wall);
      }
      if (dims == 3) {
        ++step;
        write(4);
        EXPECT_EQ(join(binary_names(io::tecplot_name("OUT_", step, mpiinfo::n))), "X,Y,Z," + r.binary_volume);
      }
      reset();
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// File names: the step's digits, the rank's, and a name of more than 20 characters cut.
TEST(TecplotHeaders, FileNames) {
  EXPECT_EQ(io::tecplot_name("OUT_", 7), "OUT_7.plt");
  EXPECT_EQ(io::tecplot_name("OUT_", 0), "OUT_0.plt");
  EXPECT_EQ(io::tecplot_name("OUT_", 1500, 3), "OUT_1500_3.plt");
  EXPECT_EQ(io::tecplot_name("SURF_AV", 250), "SURF_AV250.plt");
  EXPECT_EQ(io::tecplot_name("SURF_av", 250), "SURF_av250.plt");
  EXPECT_EQ(io::tecplot_name("OUT_", 1234567890), "OUT_1234567890.plt");
  EXPECT_EQ(io::tecplot_name("VOL_AVER_", 1234567), "VOL_AVER_1234567.plt");
  EXPECT_EQ(io::tecplot_name("VOL_AVER_", 12345678), "VOL_AVER_12345678.pl");
  EXPECT_EQ(io::tecplot_name("SURF_av", 1234567890), "SURF_av1234567890.pl");
  EXPECT_EQ(io::tecplot_name("OUT_", 123456789, 100), "OUT_123456789_100.pl");
}

// ---------------------------------------------------------------------------------------------
// Binary files.

// The binary volume variables of an Euler run for global cell g (working state).
std::vector<double> binary_euler(int g, int dims) {
  const auto p = primitive_of(g, dims, 0);
  std::vector<double> v(p.begin(), p.begin() + dims + 1);
  v.push_back(cell_value(g, dims + 1, 0));
  v.push_back(p[dims + 1]);
  if (dims == 3) {
    v.push_back(aspect_of(g));
    v.push_back(stencils_of(g));
  } else {
    v.push_back(stencils_of(g));
    v.push_back(ratio_of(g));
    v.push_back(vortex_of(g));
  }
  return v;
}

// Columns of `rows` (one row of values per element).
std::vector<std::vector<double>> columns(const std::vector<std::vector<double>>& rows, std::size_t n) {
  std::vector<std::vector<double>> c(n);
  for (const auto& r : rows)
    for (std::size_t k = 0; k < n; ++k) c[k].push_back(r[k]);
  return c;
}

// Per process, gathered to process 0: the global numbers of its cells in local order, its
// local nodes (global numbers) and coordinates, and its cells' local corners.
struct Local {
  std::vector<int> cells, nodes;
  std::vector<double> coords;
  std::vector<int> corners;
};

template <class T>
std::vector<std::vector<T>> gather_lists(const std::vector<T>& mine, MPI_Datatype type) {
  const int n = static_cast<int>(mine.size());
  std::vector<int> counts(mpiinfo::isize), displs(mpiinfo::isize);
  MPI_Gather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  int total = 0;
  for (int p = 0; p < mpiinfo::isize; ++p) displs[p] = total, total += counts[p];
  std::vector<T> all(static_cast<std::size_t>(std::max(total, 1)));
  MPI_Gatherv(mine.data(), n, type, all.data(), counts.data(), displs.data(), type, 0, MPI_COMM_WORLD);
  std::vector<std::vector<T>> out(mpiinfo::isize);
  if (mpiinfo::n == 0)
    for (int p = 0; p < mpiinfo::isize; ++p) out[p].assign(all.begin() + displs[p], all.begin() + displs[p] + counts[p]);
  return out;
}

std::vector<Local> gather_locals() {
  std::vector<int> cells, nodes, corners;
  std::vector<double> coords;
  for (int i = 0; i < xmpielrank; ++i) {
    cells.push_back(ielem[i].global_id);
    for (int c = 0; c < 8; ++c) corners.push_back(el_connect[i][c]);
  }
  for (int k = 0; k < kmaxn; ++k) {
    nodes.push_back(inoder4[k].tag);
    for (int d = 0; d < 3; ++d) coords.push_back(inoder4[k].coords[d]);
  }
  const auto c = gather_lists(cells, MPI_INT), n = gather_lists(nodes, MPI_INT), k = gather_lists(corners, MPI_INT);
  const auto x = gather_lists(coords, MPI_DOUBLE);
  std::vector<Local> out(mpiinfo::isize);
  for (int p = 0; p < mpiinfo::isize; ++p) out[p] = {c[p], n[p], x[p], k[p]};
  return out;
}

// Every binary file of a run, for every shape: the grid files, the volume and wall files, the
// averaged files (code 1), and (3-D, code 4) the files per process, which hold every cell once
// with its local nodes. Gathered files written from the partitioned cells and from all cells on
// process 0 are byte-identical.
TEST(TecplotBinary, FilesOfEveryShapeReadByAnIndependentReader) {
  using tecplot_test::FileCase;
  using tecplot_test::ZoneCase;
  ormela_test::TempDir dir(true);
  std::vector<FileCase> cases;
  int k = 0;
  for (const ShapeCase& c : kShapes) {
    const int dims = dims_of(c.shape);
    const auto mesh = build(c, true);
    configure(dims);
    write_mesh(mesh);
    const std::vector<std::string> gathered = {"GRID.plt", "SURF.plt", "OUT_7.plt", "OUT_1500.plt", "SURF_1500.plt",
                                               "VOL_AVER_1500.plt", dims == 3 ? "SURF_AV1500.plt" : "SURF_av1500.plt"};
    std::vector<Local> locals;
    write_twice(dims, 1, gathered, [&] {
      if (dims != 3) return;
      settings.output.tecplot = 4;
      io::start_output(8, 0.5);
      locals = gather_locals();
    });
    if (mpiinfo::n != 0) {
      ++k;
      continue;
    }
    configure(dims);
    const auto name = [&](const std::string& file) { return keep(file, k); };
    const std::size_t E = mesh.cells.size();
    const Walls walls = walls_of(mesh);
    const std::vector<std::string> xyz = dims == 3 ? std::vector<std::string>{"X", "Y", "Z"} : std::vector<std::string>{"X", "Y"};
    const std::int32_t volume_type = dims == 3 ? 5 : 3, wall_type = dims == 3 ? 3 : 1;
    // The grid files: coordinates and connectivity as "GRID.vrt", "GRID.cel" and "GRID.bnd" hold them.
    {
      ZoneCase z{"GRID1", volume_type, static_cast<int>(mesh.nodes.size()), static_cast<int>(E), 360.0, 0, {}, {}, {}};
      for (int d = 0; d < dims; ++d) {
        z.values.emplace_back();
        for (const auto& x : mesh.nodes) z.values.back().push_back(x[d]);
      }
      for (const auto& cell : mesh.cells) {
        const auto r = ormela_test::grid_record(cell);
        for (int j = 0; j < (dims == 3 ? 8 : 4); ++j) z.nodes.push_back(r[j] + 1);
      }
      cases.push_back({name("GRID.plt"), "SIMPLE DATASET", "", xyz, 1, true, {z}});
    }
    {
      ZoneCase z{"WALLS", wall_type, static_cast<int>(walls.points.size()), static_cast<int>(walls.cells.size()), 360.0, 0, {}, {}, {}};
      for (int d = 0; d < dims; ++d) {
        z.values.emplace_back();
        for (int p : walls.points) z.values.back().push_back(mesh.nodes[p][d]);
      }
      for (const auto& b : mesh.boundary) {
        if (b.bc_code != 4) continue;
        for (int j = 0; j < (dims == 3 ? 4 : 2); ++j)
          z.nodes.push_back(static_cast<int>(std::lower_bound(walls.points.begin(), walls.points.end(), b.nodes[j]) -
                                             walls.points.begin()) + 1);
      }
      cases.push_back({name("SURF.plt"), "SIMPLE DATASET", "", xyz, 1, true, {z}});
    }
    // The solution files.
    const auto solution = [&](const std::string& file, std::vector<std::string> names, bool wall, double time,
                              const std::function<std::vector<double>(int)>& row) {
      const std::size_t items = wall ? walls.cells.size() : E;
      std::vector<std::vector<double>> rows;
      for (std::size_t e = 0; e < items; ++e) rows.push_back(row(wall ? walls.cells[e] : static_cast<int>(e)));
      ZoneCase z{"GRID2", wall ? wall_type : volume_type,
                 static_cast<int>(wall ? walls.points.size() : mesh.nodes.size()), static_cast<int>(items), time, 1,
                 std::vector<std::int32_t>(names.size(), 0), columns(rows, names.size()), {}};
      cases.push_back({name(file), "sols", "", names, 2, true, {z}});
    };
    std::vector<std::string> euler = dims == 3 ? std::vector<std::string>{"Density", "U", "V", "W", "energy", "Pressure"}
                                               : std::vector<std::string>{"Density", "U", "V", "energy", "Pressure"};
    std::vector<std::string> volume = euler;
    volume.insert(volume.end(), {"STEN1", "STEN2"});
    if (dims == 2) volume.push_back("SLOPE");
    const std::vector<std::string> averaged =
        dims == 3 ? std::vector<std::string>{"R_mean", "U_mean", "V_mean", "W_mean", "P_mean", "U_rms", "V_rms", "W_rms", "UV", "UW", "WV"}
                  : std::vector<std::string>{"R_mean", "U_mean", "V_mean", "P_mean", "U_rms", "V_rms", "UV"};
    solution("OUT_7.plt", volume, false, 0.125, [&](int g) { return binary_euler(g, dims); });
    solution("OUT_1500.plt", volume, false, 0.25, [&](int g) { return binary_euler(g, dims); });
    solution("VOL_AVER_1500.plt", averaged, false, 0.25, [&](int g) { return averaged_values(g, dims); });
    solution("SURF_1500.plt", euler, true, 0.25, [&](int g) { return euler_values(g, dims, 0); });
    solution(dims == 3 ? "SURF_AV1500.plt" : "SURF_av1500.plt", euler, true, 0.25,
             [&](int g) { return euler_values(g, dims, 1); });
    // The files per process: every cell once, with the local nodes of its process.
    if (dims == 3) {
      std::set<int> seen;
      for (int p = 0; p < mpiinfo::isize; ++p) {
        const Local& l = locals[p];
        std::set<int> used;
        for (int g : l.cells) {
          EXPECT_TRUE(seen.insert(g).second) << "cell " << g << " twice";
          used.insert(mesh.cells[g].vertices.begin(), mesh.cells[g].vertices.end());
        }
        EXPECT_EQ(l.nodes, std::vector<int>(used.begin(), used.end())) << "process " << p;
        std::vector<std::string> names{"X", "Y", "Z"};
        names.insert(names.end(), volume.begin(), volume.end());
        std::vector<std::int32_t> locations(names.size(), 0);
        locations[0] = locations[1] = locations[2] = 1;
        ZoneCase z{"GRID2", 5, static_cast<int>(l.nodes.size()), static_cast<int>(l.cells.size()), 0.5, 1, locations, {}, {}};
        for (int d = 0; d < 3; ++d) {
          z.values.emplace_back();
          for (std::size_t n = 0; n < l.nodes.size(); ++n) {
            z.values.back().push_back(l.coords[3 * n + d]);
            EXPECT_EQ(l.coords[3 * n + d], mesh.nodes[l.nodes[n]][d]);
          }
        }
        std::vector<std::vector<double>> rows;
        for (int g : l.cells) rows.push_back(binary_euler(g, 3));
        for (auto& column : columns(rows, volume.size())) z.values.push_back(column);
        for (int v : l.corners) z.nodes.push_back(v + 1);
        cases.push_back({name(io::tecplot_name("OUT_", 8, p)), "sols", "", names, 0, true, {z}});
      }
      EXPECT_EQ(seen.size(), E);
    }
    ++k;
  }
  if (mpiinfo::n == 0) {
    tecplot_test::check_files(cases);
    // The run log of a binary volume output: four lines around the writer.
    const std::string log = ormela_test::read_file("history.txt");
    std::size_t at = 0;
    for (const char* line : {"output1", "output2", "output3", "finished writing output"}) {
      at = log.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << " missing in\n" << log;
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// A Navier-Stokes run with one turbulence variable and a passive scalar: every column of the
// binary volume and wall files from the state, the element values and the vortex criterion set
// in-process; the wall shear zero in uniform flow and the analytic traction of the linear shear
// flow u = a y (du/dy = a): component x -mu a n_y, y -mu a n_x, z 0, over 0.5 rres ufreestream^2.
// The averaged wall file: the averages, the current vortex criterion, and in 3-D the traction of
// the averaged flow (du/dy = b), in 2-D zeros.
TEST(TecplotBinary, NavierStokesColumnsAndWallShear) {
  using tecplot_test::FileCase;
  using tecplot_test::ZoneCase;
  ormela_test::TempDir dir(true);
  std::vector<FileCase> cases;
  const double a = 0.75, b = -0.5;
  int k = 0;
  for (const ShapeCase& c : {ShapeCase{MeshShape::hexahedron, Handedness::reference},
                             ShapeCase{MeshShape::tetrahedron, Handedness::alternating},
                             ShapeCase{MeshShape::quadrilateral, Handedness::reference},
                             ShapeCase{MeshShape::triangle, Handedness::mirrored}}) {
    const int dims = dims_of(c.shape);
    const auto mesh = build(c, true);
    const auto setup = [&] {
      configure(dims);
      auto& s = settings;
      s.cases.itestcase = 4;
      s.cases.turbulence = 1;
      s.cases.turbulenceequations = 1;
      s.cases.passivescalar = 1;
      s.freestream.visc = 2e-3;
      s.freestream.betaas = 1.5;
      s.freestream.suther = 0.38;
      s.output.tecplot = 1;
      s.output.outsurf = 1;
      s.output.averaging = 1;
    };
    setup();
    write_mesh(mesh);
    start_up(0, true);
    set_solution();
    set_elements();
    const int width = (dims + 1) * dims;  // u, v, [w], p/rho
    viscous_gradients.allocate(xmpielrank, width);
    for (int i = 0; i < xmpielrank; ++i) ielem[i].ggs_flag = 1;  // 2-D: the cell's gradients at every edge point
    io::start_output(1, 0.5);
    io::volume_output(2, 0.5);  // uniform flow: no gradient
    for (int i = 0; i < xmpielrank; ++i) viscous_gradients.at(i)[0 * dims + 1] = a;
    io::volume_output(3, 0.5);  // du/dy = a
    if (dims == 3) {
      viscous_gradients_avg.allocate(xmpielrank, width);
      for (int i = 0; i < xmpielrank; ++i) viscous_gradients_avg.at(i)[1] = b;
    }
    io::average_output(3, 0.5);
    reset();
    if (mpiinfo::n == 0) {
      setup();
      const flow_operations::ViscousModel model = flow_operations::viscous_model(settings);
      const double q = 0.5 * settings.freestream.rres * std::pow(settings.freestream.ufreestream, 2);
      const int nv = dims + 2;
      const Walls walls = walls_of(mesh);
      const std::vector<std::string> euler = dims == 3
                                                 ? std::vector<std::string>{"Density", "U", "V", "W", "energy", "Pressure"}
                                                 : std::vector<std::string>{"Density", "U", "V", "energy", "Pressure"};
      std::vector<std::string> volume = euler, wall = euler;
      volume.insert(volume.end(), {"STEN1", "STEN2", "passivescalar", "vortex", "mu"});
      wall.insert(wall.end(), {"passivescalar", "vortex", "mu", "ssx", "ssy"});
      if (dims == 3) wall.push_back("ssz");
      std::vector<std::vector<double>> rows;
      for (std::size_t g = 0; g < mesh.cells.size(); ++g) {
        auto r = binary_euler(static_cast<int>(g), dims);
        if (dims == 2) r.pop_back();  // no limiter slope in Navier-Stokes runs
        r.insert(r.end(), {cell_value(static_cast<int>(g), nv + 1), vortex_of(static_cast<int>(g)),
                           cell_value(static_cast<int>(g), nv)});
        rows.push_back(r);
      }
      ZoneCase z{"GRID2", dims == 3 ? 5 : 3, static_cast<int>(mesh.nodes.size()), static_cast<int>(mesh.cells.size()), 0.5,
                 1, std::vector<std::int32_t>(volume.size(), 0), columns(rows, volume.size()), {}};
      cases.push_back({keep("OUT_3.plt", k), "sols", "", volume, 2, true, {z}});
      for (int step : {2, 3, 4}) {  // 4: the averaged file of step 3
        const int salt = step == 4 ? 1 : 0;
        std::vector<std::vector<double>> w;
        std::size_t e = 0;
        for (const auto& f : mesh.boundary) {
          if (f.bc_code != 4) continue;
          const int g = walls.cells[e++];
          auto r = euler_values(g, dims, salt);
          r.insert(r.end(), {cell_value(g, nv + 1, salt), vortex_of(g), cell_value(g, nv, salt)});
          std::array<double, 3> n{0, 0, 0};
          n[f.side / 2] = f.side % 2 ? 1.0 : -1.0;
          const auto p = primitive_of(g, dims, salt);
          const double mu = flow_operations::sutherland_viscosity(model, p[0], p[dims + 1]);
          const double s = step == 2 ? 0.0 : step == 3 ? a : dims == 3 ? b : 0.0;
          r.insert(r.end(), {-mu * s * n[1] / q, -mu * s * n[0] / q});
          if (dims == 3) r.push_back(0.0);
          w.push_back(r);
        }
        ZoneCase zw{"GRID2", dims == 3 ? 3 : 1, static_cast<int>(walls.points.size()), static_cast<int>(w.size()), 0.5, 1,
                    std::vector<std::int32_t>(wall.size(), 0), columns(w, wall.size()), {}};
        const std::string file = step == 4 ? (dims == 3 ? "SURF_AV3.plt" : "SURF_av3.plt") : "SURF_" + std::to_string(step) + ".plt";
        cases.push_back({keep(file, k), "sols", "", wall, 2, true, {zw}, 1e-13});
      }
    }
    ++k;
  }
  if (mpiinfo::n == 0) tecplot_test::check_files(cases);
  MPI_Barrier(MPI_COMM_WORLD);
}

// A file that cannot be written (its temporary name taken by a folder) ends every process with
// one line naming it, gathered or per process: no temporary file is left, no file under its name.
TEST(TecplotFiles, FileThatCannotBeWrittenEndsEveryProcess) {
  ormela_test::TempDir dir(true);
  configure(3);
  settings.output.averaging = 1;
  write_mesh(build({MeshShape::hexahedron, Handedness::reference}, true));
  start_up();
  set_solution();
  struct Case {
    std::string name;
    void (*writer)(int, double);
    bool per_process;
  };
  const int last = mpiinfo::isize - 1;
  const std::vector<Case> cases = {
      {"GRID.dat", io::outwritegrid, false},      {"SURF.plt", io::outwritegrids, false},
      {"OUT_9.plt", io::outwrite3v, false},       {"VOL_AVER_9.plt", io::outwrite3vav, false},
      {"SURF_9.plt", io::outwrite3vs, false},     {"SURF_av9.plt", io::outwrite3vsav, false},
      {"GRID.plt", io::outwritegridb, false},     {"SURF.plt", io::outwritegridbs, false},
      {"OUT_9.plt", io::outwrite3vb, false},      {"VOL_AVER_9.plt", io::outwrite3vbav, false},
      {"SURF_9.plt", io::outwrite3vsb, false},    {"SURF_AV9.plt", io::outwrite3vsbav, false},
      {io::tecplot_name("OUT_", 9, last), io::outwritetec3dbp, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int owner = c.per_process ? last : 0;
    if (mpiinfo::n == owner) std::filesystem::create_directories(c.name + ".tmp/in-the-way");
    MPI_Barrier(MPI_COMM_WORLD);
    const std::string msg = ormela_test::fatal_message([&] { c.writer(9, 0.5); });
    if (mpiinfo::n == owner) {
      EXPECT_NE(msg.find("\"" + c.name + "\": cannot create the"), std::string::npos) << msg;
    } else {
      EXPECT_NE(msg, "");
    }
    MPI_Barrier(MPI_COMM_WORLD);
    if (mpiinfo::n == owner) {
      std::filesystem::remove_all(c.name + ".tmp");
      EXPECT_FALSE(std::filesystem::exists(c.name));
      for (const auto& e : std::filesystem::directory_iterator(".")) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
  reset();
}

// A GRID file missing or cut while a grid file is written ends the run naming it and the record.
TEST(TecplotFiles, MissingOrCutGridFileEndsTheRun) {
  if (mpiinfo::isize != 1) GTEST_SKIP() << "process 0 alone re-reads the mesh; with more processes its error aborts the job";
  ormela_test::TempDir dir;
  configure(3);
  write_mesh(build({MeshShape::hexahedron, Handedness::reference}, true));
  start_up();
  std::filesystem::resize_file("GRID.cel", 2 * 44 + 10);
  for (auto writer : {io::outwritegrid, io::outwritegridb}) {
    const std::string msg = ormela_test::fatal_message([&] { writer(0, 0.0); });
    EXPECT_NE(msg.find("GRID.cel: record 3: truncated"), std::string::npos) << msg;
  }
  std::filesystem::remove("GRID.bnd");
  for (auto writer : {io::outwritegrids, io::outwritegridbs}) {
    const std::string msg = ormela_test::fatal_message([&] { writer(0, 0.0); });
    EXPECT_NE(msg.find("GRID.bnd"), std::string::npos) << msg;
  }
  for (const char* f : {"GRID.dat", "GRID.plt", "SURF.plt"}) EXPECT_FALSE(std::filesystem::exists(f)) << f;
  reset();
}

// Process 0: the names that files were renamed to in the current folder, how often each, from
// construction to names() (inotify events, queued as each rename happens; every process's files
// land in this one folder).
class RenamedFiles {
 public:
  RenamedFiles() {
    if (mpiinfo::n == 0) {
      fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      EXPECT_GE(fd_, 0);
      if (fd_ >= 0) {
        // The names moved from are watched too: the kernel merges an event into an identical one
        // just before it, so two renames to one name in a row would otherwise count once.
        EXPECT_GE(::inotify_add_watch(fd_, ".", IN_MOVED_FROM | IN_MOVED_TO), 0);
      }
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
  ~RenamedFiles() {
    if (fd_ >= 0) ::close(fd_);
  }
  RenamedFiles(const RenamedFiles&) = delete;
  RenamedFiles& operator=(const RenamedFiles&) = delete;
  std::map<std::string, int> names() {
    MPI_Barrier(MPI_COMM_WORLD);
    std::map<std::string, int> count;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t bytes; fd_ >= 0 && (bytes = ::read(fd_, buffer, sizeof buffer)) > 0;)
      for (char* p = buffer; p < buffer + bytes;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if ((e->mask & IN_MOVED_TO) && e->len > 0) ++count[e->name];
        p += sizeof(inotify_event) + e->len;
      }
    return count;
  }

 private:
  int fd_ = -1;
};

// The outputs at the start of a run write every file once, the solution file too where the
// grid writer is the volume writer (VTK, per-process Tecplot).
TEST(OutputDispatch, StartWritesEveryFileOnce) {
  ormela_test::TempDir dir(true);
  struct Case {
    int dims, tecplot;
    std::string solution;  // the solution file of step 7 (process 0's where each writes its own)
  };
  const Case cases[] = {{3, 0, "OUT_7.plt"}, {3, 1, "OUT_7.plt"}, {3, 2, "OUT_7.vtk"},
                        {3, 3, io::vtk_volume_name(7, 0)}, {3, 4, io::tecplot_name("OUT_", 7, 0)},
                        {2, 0, "OUT_7.plt"}, {2, 1, "OUT_7.plt"}, {2, 2, "OUT_7.vtk"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dims) + "-D, tecplot " + std::to_string(c.tecplot));
    configure(c.dims);
    settings.output.tecplot = c.tecplot;
    write_mesh(build({c.dims == 3 ? MeshShape::hexahedron : MeshShape::quadrilateral, Handedness::reference}));
    start_up();
    set_solution();
    set_elements();
    RenamedFiles renamed;
    io::start_output(7, 0.125);
    const auto names = renamed.names();
    if (mpiinfo::n == 0) {
      EXPECT_EQ(names.count(c.solution), 1u);
      for (const auto& [name, times] : names) EXPECT_EQ(times, 1) << name;
    }
    reset();
  }
}

}  // namespace
