// The Tecplot binary layer: files of every kind the Tecplot binary writers make (solution, full
// per-process, grid and wall-surface grid files; brick, quadrilateral and line-segment zones;
// nodal and cell-centred values; several zones, shared connectivity, float and double data, an
// empty zone) read back by an independent reader of the published layout
// (tecplot_binary_check.py); and every failure (full disk, missing or read-only folder, a final
// name that cannot be replaced, calls that do not fit the file) reported with the file's name,
// leaving neither a temporary file nor a cut file under the final name.
#include "output/tecio.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>

#include "support/tempdir.hpp"
#include "tecplot_expect.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tecio;
using namespace tecplot_test;
using ormela_test::read_file;
using ormela_test::TempDir;
using ormela_test::write_file;

// teczne112 with block data and every face-neighbour, passive and shared-variable argument 0 or
// none, as the writers pass it.
std::int32_t zone(const char* title, std::int32_t type, std::int32_t points, std::int32_t elements, double time,
                  std::int32_t strand, const std::int32_t* locations = nullptr, std::int32_t parent = 0,
                  std::int32_t share_connectivity = 0) {
  return teczne112(title, type, points, elements, 0, 0, 0, 0, time, strand, parent, 1, 0, 0, 0, 0, 0, nullptr,
                   locations, nullptr, share_connectivity);
}

void write_case(const FileCase& c) {
  SCOPED_TRACE(c.file);
  const std::int32_t doubles = c.doubles ? 1 : 0;
  ASSERT_EQ(tecini112(c.title.c_str(), c.variables.c_str(), c.file.c_str(), ".", c.type, 0, doubles), 0)
      << last_error();
  for (const ZoneCase& z : c.zones) {
    ASSERT_EQ(zone(z.title.c_str(), z.type, z.points, z.elements, z.time, z.strand,
                   z.locations.empty() ? nullptr : z.locations.data(), z.parent, z.share_connectivity),
              0)
        << last_error();
    for (const std::vector<double>& v : z.values) {
      const std::vector<float> f(v.begin(), v.end());
      // In `pieces` calls; one call of 0 values (and no data) for an empty variable.
      const std::size_t piece = (v.size() + z.pieces - 1) / z.pieces;
      std::size_t at = 0;
      do {
        const std::size_t n = std::min(piece, v.size() - at);
        const void* data = v.empty() ? nullptr : z.float_data ? static_cast<const void*>(f.data() + at) : v.data() + at;
        ASSERT_EQ(tecdat112(static_cast<std::int32_t>(n), data, z.float_data ? 0 : 1), 0) << last_error();
        at += n;
      } while (at < v.size());
    }
    if (z.whole && !z.nodes.empty()) {
      ASSERT_EQ(tecnod112(z.nodes.data()), 0) << last_error();
    } else {
      const int L = nodes_per_element(z.type);
      for (std::size_t e = 0; e < z.nodes.size(); e += L)
        ASSERT_EQ(tecnode112(L, z.nodes.data() + e), 0) << last_error();
    }
  }
  ASSERT_EQ(tecend112(), 0) << last_error();
}

std::vector<double> ramp(int n, double start, double step) {
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) v[i] = start + step * i;
  return v;
}

// The unit cube's corners, then (per-process case) two more nodes.
const std::vector<double> kX{0, 1, 1, 0, 0, 1, 1, 0, 2, 1}, kY{0, 0, 1, 1, 0, 0, 1, 1, 0, 0},
    kZ{0, 0, 0, 0, 1, 1, 1, 1, 0, 0.5};

TEST(Tecio, FilesOfEveryKindReadBackByAnIndependentReader) {
  TempDir dir;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<FileCase> cases;
  // Gathered volume solution: cell-centred values only, on a brick zone, no connectivity; the
  // value locations longer than the list.
  {
    FileCase c{"OUT_7.plt", "sols", "Density,U,V,W,energy,Pressure,STEN1,STEN2,vortex", {}, 2, true, {}};
    c.names = {"Density", "U", "V", "W", "energy", "Pressure", "STEN1", "STEN2", "vortex"};
    ZoneCase z{"GRID2", 5, 12, 2, 0.125, 1, std::vector<std::int32_t>(11, 0), {}, {}};
    for (int v = 0; v < 9; ++v) z.values.push_back({1.0 + v, -0.5 * v + 1e-300});
    c.zones.push_back(z);
    cases.push_back(c);
  }
  // A process's full file: nodal X, Y, Z, cell-centred values, a brick and a tetrahedron in
  // brick form, one element per tecnode112 call.
  {
    FileCase c{"OUT_1500_3.plt", "sols", "X,Y,Z,solution1,SOLUTION2,STEN1,STEN2", {}, 0, true, {}};
    c.names = {"X", "Y", "Z", "solution1", "SOLUTION2", "STEN1", "STEN2"};
    ZoneCase z{"GRID2",
               5,
               10,
               2,
               3.5,
               1,
               {1, 1, 1, 0, 0, 0, 0},
               {kX, kY, kZ},
               {1, 2, 3, 4, 5, 6, 7, 8, 2, 9, 3, 3, 10, 10, 10, 10}};
    for (double rank : {0.25, 3.0, 27.0, 4.0}) z.values.push_back({rank, -rank});
    c.zones.push_back(z);
    cases.push_back(c);
  }
  // The 2-D grid file: names separated by blanks, nodal values (no locations), a static zone, a
  // triangle as a quadrilateral repeating its third node.
  {
    FileCase c{"GRID.plt", "SIMPLE DATASET", "X Y", {"X", "Y"}, 1, true, {}};
    c.zones.push_back({"GRID1", 3, 5, 2, 360.0, 0, {}, {{0, 1, 1, 0, 2}, {0, 0, 1, 1, 0.5}}, {1, 2, 3, 4, 2, 5, 3, 3}});
    cases.push_back(c);
  }
  // The 2-D wall-surface grid: line segments, the whole connectivity in one tecnod112 call.
  {
    FileCase c{"SURF.plt", "SIMPLE DATASET", "X Y", {"X", "Y"}, 1, true, {}};
    ZoneCase z{"WALLS", 1, 3, 2, 360.0, 0, {}, {{0, 0.5, 1}, {0, 0, 0}}, {1, 2, 2, 3}};
    z.whole = true;
    c.zones.push_back(z);
    cases.push_back(c);
  }
  // Several zones stored as float: a second zone sharing the first one's connectivity, its
  // values handed over as float; a third, static zone of line segments with a parent zone;
  // every variable in two tecdat112 calls; a NaN left out of its variable's range.
  {
    FileCase c{"SEVERAL.plt", "several zones", " X, Y,,P ", {"X", "Y", "P"}, 0, false, {}};
    const std::vector<double> x{0, 1, 2, 0, 1, 2}, y{0, 0, 0, 1, 1, 1};
    ZoneCase first{"time 1", 3, 6, 2, 1.0, 1, {1, 1, 0}, {x, y, {0.1, -0.3}}, {1, 2, 5, 4, 2, 3, 6, 5}};
    first.pieces = 2;
    ZoneCase second{"time 2", 3, 6, 2, 2.0, 1, {1, 1, 0}, {x, y, {nan, 1e30}}, {}};
    second.share_connectivity = 1;
    second.float_data = true;
    second.pieces = 2;
    ZoneCase edge{"edge", 1, 3, 2, 0.0, 0, {}, {{0, 1, 2}, {1, 1, 1}, {ramp(3, -1.0, 1.0 / 3.0)}}, {1, 2, 2, 3}};
    edge.parent = 1;
    edge.whole = true;
    c.zones = {first, second, edge};
    cases.push_back(c);
  }
  // A process without cells: a zone of 0 nodes and 0 elements, 0 values per call.
  {
    FileCase c{"OUT_0_1.plt", "sols", "X,Y,Z,solution1,SOLUTION2,STEN1,STEN2", {}, 0, true, {}};
    c.names = {"X", "Y", "Z", "solution1", "SOLUTION2", "STEN1", "STEN2"};
    c.zones.push_back({"GRID2", 5, 0, 0, 0.0, 1, {1, 1, 1, 0, 0, 0, 0}, std::vector<std::vector<double>>(7), {}});
    cases.push_back(c);
  }
  for (const FileCase& c : cases) write_case(c);
  for (const auto& entry : fs::directory_iterator(".")) EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  check_files(cases);
}

// A small solution file: two cell-centred variables on two quadrilaterals. Returns the status of
// every call, and stops after the first failure of tecini112.
std::vector<int> small_file(
    const std::string& name, const std::function<void()>& between = [] {}) {
  const std::int32_t locations[2] = {0, 0};
  const double a[2] = {1, 2};
  std::vector<int> s{tecini112("sols", "A,B", name.c_str(), ".", 2, 0, 1)};
  s.push_back(zone("GRID2", 3, 6, 2, 0.5, 1, locations));
  s.push_back(tecdat112(2, a, 1));
  between();
  s.push_back(tecdat112(2, a, 1));
  s.push_back(tecend112());
  return s;
}

TEST(Tecio, FailuresNameTheFileAndLeaveNoCutFile) {
  TempDir dir;
  struct Case {
    std::string label, file;
    std::function<void()> setup;
    std::function<std::vector<int>()> calls;
    std::vector<int> statuses;
    std::string message;
  };
  const std::vector<int> ok{0, 0, 0, 0, 0};
  const std::vector<double> many(300000, 1.0);
  const std::int32_t cell_centred[2] = {0, 0};
  std::vector<Case> cases{
      {"full disk, found when the file is completed",
       "OUT_7.plt",
       [] {
         write_file("OUT_7.plt", "the previous file");
         fs::create_symlink("/dev/full", "OUT_7.plt.tmp");
       },
       [] { return small_file("OUT_7.plt"); },
       {0, 0, 0, 0, -1},
       "\"OUT_7.plt\": cannot write the Tecplot file (No space left on device)"},
      {"full disk, found while values stream: every later call fails at once",
       "OUT_8.plt",
       [] { fs::create_symlink("/dev/full", "OUT_8.plt.tmp"); },
       [&] {
         const std::int32_t n = static_cast<std::int32_t>(many.size());
         return std::vector<int>{tecini112("sols", "A", "OUT_8.plt", ".", 2, 0, 1),
                                 zone("GRID2", 5, 8, n, 0.0, 1, cell_centred), tecdat112(n, many.data(), 1),
                                 tecdat112(1, many.data(), 1), tecend112()};
       },
       {0, 0, -1, -1, -1},
       "\"OUT_8.plt\": cannot write the Tecplot file (No space left on device)"},
      {"missing folder",
       "missing/OUT_7.plt",
       [] {},
       [] { return small_file("missing/OUT_7.plt"); },
       {-1, -1, -1, -1, -1},
       "\"missing/OUT_7.plt\": cannot create the Tecplot file (\"missing/OUT_7.plt.tmp\": No such file or directory)"},
      {"final name taken by a folder",
       "SURF_9.plt",
       [] { fs::create_directory("SURF_9.plt"); },
       [] { return small_file("SURF_9.plt"); },
       {0, 0, 0, 0, -1},
       "\"SURF_9.plt\": cannot put the completed Tecplot file in place (renaming \"SURF_9.plt.tmp\": Is a directory)"},
      {"more values than the variables take",
       "OUT_10.plt",
       [] {},
       [] {
         const double v[3] = {1, 2, 3};
         return small_file("OUT_10.plt", [&] { tecdat112(3, v, 1); });
       },
       {0, 0, 0, -1, -1},
       "\"OUT_10.plt\": tecdat112: 3 values given where zone 1 (\"GRID2\") takes 2 more"},
      {"file completed before its values",
       "OUT_11.plt",
       [] {},
       [] {
         return std::vector<int>{tecini112("sols", "A,B", "OUT_11.plt", ".", 2, 0, 1), zone("GRID2", 3, 6, 2, 0.5, 1),
                                 tecend112()};
       },
       {0, 0, -1},
       "\"OUT_11.plt\": tecend112: zone 1 (\"GRID2\") is not complete: variable \"A\" has 0 of 6 values"},
      {"node number outside the zone",
       "GRID.plt",
       [] {},
       [] {
         const double x[4] = {0, 1, 1, 0};
         const std::int32_t nodes[4] = {1, 2, 5, 4};
         return std::vector<int>{tecini112("SIMPLE DATASET", "X Y", "GRID.plt", ".", 1, 0, 1),
                                 zone("GRID1", 3, 4, 1, 360.0, 0),
                                 tecdat112(4, x, 1),
                                 tecdat112(4, x, 1),
                                 tecnode112(4, nodes),
                                 tecend112()};
       },
       {0, 0, 0, 0, -1, -1},
       "\"GRID.plt\": tecnode112: zone 1 (\"GRID1\"): node 5 of element 1 is outside 1 to 4"},
      {"connectivity in a solution file",
       "OUT_12.plt",
       [] {},
       [] {
         const std::int32_t nodes[2] = {1, 2};
         const double a[1] = {1};
         return std::vector<int>{tecini112("sols", "A", "OUT_12.plt", ".", 2, 0, 1),
                                 zone("GRID2", 1, 2, 1, 0.0, 1),
                                 tecdat112(1, a, 1),
                                 tecdat112(1, a, 1),
                                 tecnode112(2, nodes),
                                 tecend112()};
       },
       {0, 0, 0, 0, -1, -1},
       "\"OUT_12.plt\": tecnode112: zone 1 (\"GRID2\"): a solution file carries no connectivity"},
      {"zone type other than line segments, quadrilaterals and bricks",
       "OUT_13.plt",
       [] {},
       [] {
         return std::vector<int>{tecini112("sols", "A", "OUT_13.plt", ".", 2, 0, 1), zone("GRID2", 4, 4, 1, 0.0, 1),
                                 tecend112()};
       },
       {0, -1, -1},
       "\"OUT_13.plt\": teczne112: zone 1 (\"GRID2\"): zone type 4 is none of 1 (FELINESEG), 3 (FEQUADRILATERAL), "
       "5 (FEBRICK)"},
  };
  // A read-only folder, where permissions hold (not for the superuser).
  if (geteuid() != 0)
    cases.push_back({"read-only folder",
                     "ro/OUT_7.plt",
                     [] {
                       fs::create_directory("ro");
                       fs::permissions("ro", fs::perms::owner_read | fs::perms::owner_exec);
                     },
                     [] { return small_file("ro/OUT_7.plt"); },
                     {-1, -1, -1, -1, -1},
                     "\"ro/OUT_7.plt\": cannot create the Tecplot file (\"ro/OUT_7.plt.tmp\": Permission denied)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.setup();
    const bool existed = fs::exists(c.file);
    const std::string previous = fs::is_regular_file(c.file) ? read_file(c.file) : "";
    EXPECT_EQ(c.calls(), c.statuses);
    EXPECT_EQ(last_error(), c.message);
    // Nothing left behind: no temporary file, and whatever stood under the final name stays.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.file + ".tmp"))) << c.file;
    EXPECT_EQ(fs::exists(c.file), existed);
    if (fs::is_regular_file(c.file)) {
      EXPECT_EQ(read_file(c.file), previous);
    }
    // The layer is ready for the next file.
    EXPECT_EQ(small_file("GOOD.plt"), ok) << last_error();
    EXPECT_EQ(last_error(), "");
  }
  if (geteuid() != 0) fs::permissions("ro", fs::perms::owner_all);
}

}  // namespace
