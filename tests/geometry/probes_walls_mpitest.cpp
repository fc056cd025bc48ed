// Probe location and wall distance on meshes read in parallel (blocks and round robin) against
// an independent reference from the mesh builder's nodes: every probe, also one on a face or a
// node shared by several cells (of several processes), is held by one process, by the cell
// that one process would choose, and one outside the mesh is logged with that cell; the wall
// distance is the distance to the nearest wall-face centroid, which on a channel, a tilted
// channel and a curved wall is the exact distance of the Part's examples; faulty mesh files end
// every process with one line.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "connectivity/neighbours.hpp"
#include "driver/declaration.hpp"
#include "driver/memory.hpp"
#include "driver/runlog.hpp"
#include "geometry/cells.hpp"
#include "geometry/probes_walls.hpp"
#include "mesh/boundary.hpp"
#include "mesh/mesh_counts.hpp"
#include "mesh/read_input.hpp"
#include "support/fatal_capture.hpp"
#include "support/meshbuilder.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace declaration;
using ormela_test::BuiltMesh;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;
using Vec = std::array<double, 3>;

struct GeometrySettings {
  Settings saved = settings;
  explicit GeometrySettings(int dims, double scaler = 1.0) {
    settings.cases.dimensiona = settings.cases.dims = dims;
    settings.boundary.binio = 1;
    settings.boundary.scaler = scaler;
    settings.numeric = NumericConstants{};
  }
  ~GeometrySettings() { settings = saved; }
};

// Writes the mesh (coordinates times scaler) and reads it with the owner map: 0 blocks of
// global numbers, 1 round robin, 2 everything on the last process.
void read(const BuiltMesh& mesh, int owners, double scaler = 1.0) {
  if (mpiinfo::n == 0) {
    BuiltMesh scaled = mesh;
    for (auto& p : scaled.nodes)
      for (double& x : p) x *= scaler;
    ormela_test::write_grid_files(scaled);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  io::open_arbitrary(mpiinfo::n, imaxe, imaxn, imaxb);
  memory::xmpiallocate();
  const int np = mpiinfo::isize;
  for (int g = 0; g < imaxe; ++g)
    xmpie[g] = owners == 0 ? static_cast<int>(static_cast<long long>(g) * np / imaxe) : owners == 1 ? g % np : np - 1;
  xmpielrank = memory::count_own_cells(mpiinfo::n);
  memory::elallocation();
  io::read_input(mpiinfo::n);
  library::neighbourss(mpiinfo::n);
  transform::cell_centres(mpiinfo::n);
  boundary::read_bound(mpiinfo::n);
}

Vec centre(const BuiltMesh& m, int c) {
  Vec s{0, 0, 0};
  const auto& v = m.cells[c].vertices;
  for (int a : v)
    for (int d = 0; d < 3; ++d) s[d] += m.nodes[a][d];
  for (double& x : s) x /= static_cast<double>(v.size());
  return s;
}

double dist(const Vec& a, const Vec& b, int dims) {
  double s = 0;
  for (int d = 0; d < dims; ++d) s += (a[d] - b[d]) * (a[d] - b[d]);
  return std::sqrt(s);
}

// Global number of the cell holding the probe, seen from every process (-1: nobody), and the
// number of processes that hold it.
std::pair<int, int> holder(int k) {
  const int cell = probei[k];
  int g = cell >= 0 ? ielem[cell].global_id : -1, count = cell >= 0 ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &g, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &count, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  return {g, count};
}

}  // namespace

// Probes at a cell centre, at the centre of a face, at a node shared by 8 (2-D: 4) cells, and
// outside the mesh. On the dyadic grid the distances are exact, so ties are true ties: 3-D
// takes the smallest global number of the nearest cells, 2-D the largest, as one process
// would; the probe cell is the same on every partition and held once.
TEST(Probes, OneHolderAtTheCellOneProcessWouldChoose) {
  for (const int dims : {3, 2}) {
    MeshSpec spec;
    spec.shape = dims == 3 ? MeshShape::hexahedron : MeshShape::quadrilateral;
    spec.nx = 4, spec.ny = 4, spec.nz = 2;
    spec.length = {4.0, 4.0, 2.0};
    const BuiltMesh mesh = ormela_test::build_mesh(spec);
    const std::vector<Vec> probes = {centre(mesh, 5), {2.0, 1.5, 0.5}, {2.0, 2.0, 1.0}, {-7.0, 0.25, 9.0}};
    for (int owners = 0; owners < 3; ++owners) {
      SCOPED_TRACE("dims " + std::to_string(dims) + ", owner map " + std::to_string(owners));
      ormela_test::TempDir dir(true);
      GeometrySettings run(dims);
      read(mesh, owners);
      settings.output.nprobes = static_cast<int>(probes.size());
      settings.output.probec.clear();
      for (const Vec& p : probes)
        for (int d = 0; d < dims; ++d) settings.output.probec.push_back(p[d]);
      transform::probepos(mpiinfo::n);
      ASSERT_EQ(probei.size(), probes.size());
      int holder_of_outside = -1;
      for (std::size_t k = 0; k < probes.size(); ++k) {
        SCOPED_TRACE("probe " + std::to_string(k + 1));
        double best = std::numeric_limits<double>::infinity();
        int want = -1;
        for (int c = 0; c < static_cast<int>(mesh.cells.size()); ++c) {
          const double d = dist(centre(mesh, c), probes[k], dims);
          if (d < best || (d == best && dims == 2)) best = d, want = c;
        }
        const auto [g, count] = holder(static_cast<int>(k));
        EXPECT_EQ(count, 1);
        EXPECT_EQ(g, want);
        if (k == 3) holder_of_outside = g;
        if (probei[k] >= 0) {
          EXPECT_EQ(xmpie[g], mpiinfo::n);
        }
      }
      // The probe outside the mesh (and only it: a face or a node is in the mesh) is logged with
      // the cell it samples.
      if (mpiinfo::n == 0) {
        const std::string log = ormela_test::read_file("history.txt");
        const std::string line = " probe 4 at " + library::free_real(probes[3][0]) + " " + library::free_real(probes[3][1]);
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_NE(log.find("lies outside the mesh: it samples the nearest cell, cell " +
                           std::to_string(holder_of_outside + 1) + " of GRID.cel, centred at"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find(" probe 1 at"), std::string::npos) << log;
        EXPECT_EQ(log.find(" probe 2 at"), std::string::npos) << log;
        EXPECT_EQ(log.find(" probe 3 at"), std::string::npos) << log;
      }
      // The node probe has several nearest cells.
      int ties = 0;
      const double d0 = dist(centre(mesh, holder(2).first), probes[2], dims);
      for (int c = 0; c < static_cast<int>(mesh.cells.size()); ++c) ties += dist(centre(mesh, c), probes[2], dims) == d0;
      EXPECT_GE(ties, 2);
    }
  }
}

// A probe no cell centre reaches below tolbig (1e13) ends every process, reported once.
TEST(Probes, ProbeBeyondTheMeshEndsTheRun) {
  MeshSpec spec;
  spec.nx = spec.ny = spec.nz = 2;
  const BuiltMesh mesh = ormela_test::build_mesh(spec);
  ormela_test::TempDir dir(true);
  GeometrySettings run(3);
  read(mesh, 0);
  settings.output.nprobes = 2;
  settings.output.probec = {0.5, 0.5, 0.5, 0.0, 2.0e13, 0.0};
  const std::string what = ormela_test::fatal_message([] { transform::probepos(mpiinfo::n); });
  EXPECT_FALSE(what.empty());
  if (mpiinfo::n == 0) {  // reported once, by process 0
    EXPECT_NE(what.find("\"ORMELA.DAT\": probe 2 at"), std::string::npos) << what;
  }
}

namespace {

// The nearest wall-face centroid of every cell, by a scan of the builder's boundary records.
std::vector<double> nearest_centroid(const BuiltMesh& m) {
  std::vector<Vec> cs;
  for (const auto& b : m.boundary) {
    if (b.bc_code != 4) continue;
    const int k = m.dims == 2 ? 2 : (b.nodes[3] == b.nodes[2] ? 3 : 4);
    Vec c{0, 0, 0};
    for (int a = 0; a < k; ++a)
      for (int d = 0; d < 3; ++d) c[d] += m.nodes[b.nodes[a]][d] / k;
    cs.push_back(c);
  }
  std::vector<double> out;
  for (int c = 0; c < static_cast<int>(m.cells.size()); ++c) {
    double best = std::numeric_limits<double>::infinity();
    for (const Vec& w : cs) best = std::min(best, dist(centre(m, c), w, m.dims));
    out.push_back(best);
  }
  return out;
}

// A box of nx x ny (x nz) cells of size 1 x 0.5 (x 1) whose lower side (y in 2-D, z in 3-D) is a
// wall and the rest far field.
MeshSpec channel(MeshShape shape, int dims) {
  MeshSpec spec;
  spec.shape = shape;
  spec.nx = 4, spec.ny = 4, spec.nz = dims == 3 ? 4 : 1;
  spec.length = {4.0, 2.0, dims == 3 ? 2.0 : 1.0};
  spec.zone_types = {9, 9, 9, 9, 9, 9};
  spec.zone_types[dims == 3 ? ormela_test::z_min : ormela_test::y_min] = 3;
  return spec;
}

// Rotates every node about the origin by angle a in the x-(wall normal) plane.
void tilt(BuiltMesh& m, double a) {
  const int up = m.dims == 3 ? 2 : 1;
  for (auto& p : m.nodes) {
    const double x = p[0], h = p[up];
    p[0] = std::cos(a) * x - std::sin(a) * h;
    p[up] = std::sin(a) * x + std::cos(a) * h;
  }
}

// Bends the box into a ring sector: x -> angle (0.15 per unit), the wall normal -> radius 3 + h.
void bend(BuiltMesh& m) {
  const int up = m.dims == 3 ? 2 : 1;
  for (auto& p : m.nodes) {
    const double th = 0.15 * p[0], r = 3.0 + p[up];
    p[0] = r * std::cos(th);
    p[up] = r * std::sin(th);
  }
}

}  // namespace

// The wall distance against the exact distance: on a channel and a tilted channel the wall face
// right below a hexahedron or quadrilateral has the nearest centroid, so the distance is the
// cell centre's height above the wall (times 1000 in the files with scaler 1000); on a ring
// sector the centre and the centroid below lie on one ray, at (r_mid - 3) cos(0.075). Every
// shape (tetrahedra, prisms, pyramids, triangles) matches the scan of all wall centroids and is
// never nearer than the wall plane. hybridist marks exactly the cells below it.
TEST(WallDistance, ExactDistancesAndTheScanOfAllWallFaces) {
  enum Wall { flat, tilted, curved };
  struct Case {
    MeshShape shape;
    int dims;
    Wall wall;
    double scaler, hybridist;
  };
  const Case cases[] = {
      {MeshShape::hexahedron, 3, flat, 1.0, 0.0},      {MeshShape::hexahedron, 3, tilted, 1000.0, 0.0},
      {MeshShape::hexahedron, 3, curved, 1.0, 0.6},    {MeshShape::quadrilateral, 2, flat, 1000.0, 0.0},
      {MeshShape::quadrilateral, 2, tilted, 1.0, 0.0}, {MeshShape::quadrilateral, 2, curved, 1.0, 0.3},
      {MeshShape::tetrahedron, 3, flat, 1.0, 0.0},     {MeshShape::prism, 3, tilted, 1.0, 0.0},
      {MeshShape::pyramid, 3, flat, 1.0, 0.0},         {MeshShape::triangle, 2, curved, 1.0, 0.0},
  };
  int index = 0;
  for (const Case& c : cases) {
    for (int owners = 0; owners < 2; ++owners) {
      SCOPED_TRACE("case " + std::to_string(index) + ", owner map " + std::to_string(owners));
      BuiltMesh mesh = ormela_test::build_mesh(channel(c.shape, c.dims));
      const double angle = 0.4;
      if (c.wall == tilted) tilt(mesh, angle);
      if (c.wall == curved) bend(mesh);
      const std::vector<double> scan = nearest_centroid(mesh);
      ormela_test::TempDir dir(true);
      GeometrySettings run(c.dims, c.scaler);
      settings.spatial.hybridist = c.hybridist;
      read(mesh, owners, c.scaler);
      if (c.dims == 3) io::walldistance(mpiinfo::n);
      else io::walldistance2d(mpiinfo::n);
      const int up = c.dims == 3 ? 2 : 1;
      const bool below = c.shape == MeshShape::hexahedron || c.shape == MeshShape::quadrilateral;
      for (const ElementRecord& e : ielem) {
        const int g = e.global_id;
        SCOPED_TRACE("cell " + std::to_string(g + 1));
        const Vec x = centre(mesh, g);
        const double d = e.wall_distance;
        EXPECT_NEAR(d, scan[g], 1e-13);
        EXPECT_EQ(e.hybrid_flag, d < c.hybridist ? 1 : 0);
        if (c.wall == curved) {
          const double r = std::hypot(x[0], x[up]);
          if (below) {
            EXPECT_NEAR(d, r - 3.0 * std::cos(0.075), 1e-12);
          }
          EXPECT_GE(d, r - 3.0 - 1e-12);
          continue;
        }
        const double h = c.wall == tilted ? -std::sin(angle) * x[0] + std::cos(angle) * x[up] : x[up];
        if (below) {
          EXPECT_NEAR(d, h, 1e-12);
        }
        EXPECT_GE(d, h - 1e-12);
        EXPECT_LE(d, std::sqrt(h * h + 2.0));
      }
      ++index;
    }
  }
}

// Without wall faces nothing is written.
TEST(WallDistance, NoWallFacesLeaveTheDistances) {
  MeshSpec spec = channel(MeshShape::hexahedron, 3);
  spec.zone_types = {9, 9, 9, 9, 9, 9};
  const BuiltMesh mesh = ormela_test::build_mesh(spec);
  ormela_test::TempDir dir(true);
  GeometrySettings run(3);
  read(mesh, 1);
  for (ElementRecord& e : ielem) e.wall_distance = 7.0;
  io::walldistance(mpiinfo::n);
  for (const ElementRecord& e : ielem) EXPECT_EQ(e.wall_distance, 7.0);
}

// Faulty mesh files when they are read again: a missing "GRID.bnd", a "GRID.vrt" cut short, a
// "GRID.bnd" with a wall record that belongs to no cell's wall face. One line naming the file,
// reported once whatever the number of processes.
TEST(WallDistance, FaultyMeshFilesEndEveryProcess) {
  struct Case {
    const char* name;
    const char* expect;
  };
  const Case cases[] = {{"missing GRID.bnd", "GRID.bnd"},
                        {"short GRID.vrt", "missing: the file holds"},
                        {"extra wall record", "wall faces (boundary code 4), but the cells of the mesh have"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BuiltMesh mesh = ormela_test::build_mesh(channel(MeshShape::hexahedron, 3));
    ormela_test::TempDir dir(true);
    GeometrySettings run(3);
    read(mesh, 0);
    if (mpiinfo::n == 0) {
      const std::string which = c.name;
      if (which == "missing GRID.bnd") std::filesystem::remove("GRID.bnd");
      if (which == "short GRID.vrt")  // half the records of 36 bytes (payload and two counts)
        std::filesystem::resize_file("GRID.vrt", std::filesystem::file_size("GRID.vrt") / 72 * 36);
      if (which == "extra wall record") {
        BuiltMesh changed = mesh;
        for (auto& b : changed.boundary)
          if (b.bc_code != 4) {
            b.bc_code = 4;
            break;
          }
        ormela_test::write_grid_files(changed);
      }
    }
    MPI_Barrier(MPI_COMM_WORLD);
    const std::string what = ormela_test::fatal_message([] { io::walldistance(mpiinfo::n); });
    EXPECT_FALSE(what.empty());
    if (mpiinfo::n == 0) {  // reported once, by process 0
      EXPECT_NE(what.find(c.expect), std::string::npos) << what;
    }
  }
}
