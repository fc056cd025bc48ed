// Stencil files of the probe cells read back: one file per probe, written by the one process
// that holds it (an older file of the same name replaced); the zones in order (mesh, probe
// cell, each complete stencil slot), their header lines, node and element counts, every node
// coordinate, and the cell lines of the right cells in entry order with the nodes of the Part's
// table (3-D bricks p2 p6 p5 p1 p3 p7 p8 p4, 2-D the stored order).
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/probes_walls.hpp"
#include "mesh/mesh_counts.hpp"
#include "reconstruction/stencils/selection.hpp"
#include "reconstruction/stencils/stencil_files.hpp"
#include "reconstruction/stencils/stencil_fixture.hpp"
#include "support/meshbuilder.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace stencil_test;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

struct Mesh {
  std::vector<std::array<double, 3>> nodes;
  std::vector<std::array<int, 8>> cells;  // GRID.cel records, 1-based nodes
};

Mesh read_mesh(int dims) {
  Mesh m;
  io::NodeFileReader vrt("GRID.vrt", dims, io::Encoding::binary);
  io::NodeRecord n;
  while (vrt.read(n)) m.nodes.push_back({n.x, n.y, n.z});
  io::CellFileReader cel("GRID.cel", dims, io::Encoding::binary);
  io::CellRecord c;
  while (cel.read(c)) {
    std::array<int, 8> r{};
    for (int k = 0; k < 8; ++k) r[k] = c.nodes[k] + 1;
    m.cells.push_back(r);
  }
  return m;
}

// The cell line the Part asks for: 3-D stored positions 2 6 5 1 3 7 8 4, 2-D 1 2 3 4.
std::vector<int> expected_line(const Mesh& m, int g, int dims) {
  static const int brick[8] = {2, 6, 5, 1, 3, 7, 8, 4};
  std::vector<int> v;
  for (int k = 0; k < (dims == 3 ? 8 : 4); ++k) v.push_back(m.cells[g][dims == 3 ? brick[k] - 1 : k]);
  return v;
}

// Checks one file against the expected zones (each a list of global cells); returns the number
// of zones read.
void check_file(const std::string& name, const Mesh& m, int dims, const std::vector<std::vector<int>>& zones) {
  std::ifstream in(name);
  ASSERT_TRUE(in) << name;
  std::string line;
  auto next = [&]() {
    EXPECT_TRUE(static_cast<bool>(std::getline(in, line))) << "file ends early";
    EXPECT_EQ(line.rfind(' ', 0), 0u) << "line without a leading blank: " << line;
    return line;
  };
  const int N = static_cast<int>(m.nodes.size());
  for (std::size_t z = 0; z < zones.size(); ++z) {
    SCOPED_TRACE("zone " + std::to_string(z + 1));
    EXPECT_EQ(next(), " TITLE=\"GRID\"");
    EXPECT_EQ(next(), " FILETYPE=GRID");
    EXPECT_EQ(next(), dims == 3 ? " VARIABLES=\"X\",\"Y\",\"Z\"" : " VARIABLES=\"X\",\"Y\"");
    char zone[32] = {0}, packing[32] = {0};
    int n = -1, e = -1;
    next();
    ASSERT_EQ(std::sscanf(line.c_str(), " Zone N=%d,E=%d,ZONETYPE = %31[A-Z],DATAPACKING = %31s", &n, &e, zone, packing), 4)
        << line;
    EXPECT_EQ(line.substr(0, 8), " Zone N=");
    EXPECT_EQ(line.substr(8, 12), [&] { char b[16]; std::snprintf(b, sizeof b, "%12d", N); return std::string(b); }());
    EXPECT_EQ(n, N);
    EXPECT_EQ(e, static_cast<int>(zones[z].size()));
    EXPECT_STREQ(zone, dims == 3 ? "FEBRICK" : "FEQUADRILATERAL");
    EXPECT_STREQ(packing, "BLOCK");
    for (int d = 0; d < dims; ++d)
      for (int k = 0; k < N; ++k) {
        next();
        ASSERT_EQ(line.size(), 25u) << line;
        EXPECT_NEAR(std::stod(line), m.nodes[k][d], 1e-14 * std::max(1.0, std::abs(m.nodes[k][d])));
      }
    for (const int g : zones[z]) {
      next();
      std::istringstream s(line);
      std::vector<int> got;
      for (int v; s >> v;) got.push_back(v);
      EXPECT_EQ(got, expected_line(m, g, dims)) << "cell " << g + 1;
      EXPECT_EQ(line.size(), 1u + 12u * got.size());
    }
  }
  EXPECT_FALSE(static_cast<bool>(std::getline(in, line))) << "more than " << zones.size() << " zones";
}

struct Case {
  const char* name;
  MeshShape shape;
  int dims;
  int ees;
};

}  // namespace

TEST(StencilFiles, ReadBackOneFilePerProbeWithItsZones) {
  const Case cases[] = {{"tetrahedra, ees 0", MeshShape::tetrahedron, 3, 0},
                        {"hexahedra, ees 5", MeshShape::hexahedron, 3, 5},
                        {"triangles, ees 5", MeshShape::triangle, 2, 5},
                        {"quadrilaterals, ees 1", MeshShape::quadrilateral, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ormela_test::TempDir dir(true);
    StencilSettings ss(c.dims, false, 2, c.ees);
    MeshSpec spec;
    spec.shape = c.shape;
    spec.nx = 4, spec.ny = 4, spec.nz = c.dims == 3 ? 4 : 1;
    spec.length = {2.0, 2.0, 2.0};
    if (mpiinfo::n == 0) {
      ormela_test::write_grid_files(ormela_test::build_mesh(spec));
      ormela_test::write_file("STENCILS_1.dat", "an older file\n");
    }
    MPI_Barrier(MPI_COMM_WORLD);
    io::open_arbitrary(mpiinfo::n, imaxe, imaxn, imaxb);
    // Round robin over the last two processes (the stencils of a small mesh reach too far for
    // more); the others hold no cell and no probe.
    std::vector<int> owner(imaxe);
    const int np = mpiinfo::isize;
    for (int g = 0; g < imaxe; ++g) owner[g] = np - 1 - g % std::min(np, 2);
    run_chain(owner, 2);
    const Mesh mesh = read_mesh(c.dims);
    // Probe 1 inside, probe 2 at a corner of the mesh, probe 3 outside.
    settings.output.nprobes = 3;
    settings.output.probec = c.dims == 3 ? std::vector<double>{0.9, 1.1, 0.8, 0.0, 0.0, 0.0, 3.0, 3.0, -1.0}
                                         : std::vector<double>{0.9, 1.1, 0.0, 0.0, 3.0, 3.0};
    transform::probepos(mpiinfo::n);
    // Probe 2's cell: one entry of its first complete directional slot emptied, so that slot
    // gives no zone (the later ones still do).
    const int c2 = probei[1];
    int emptied = 0;
    for (int s = 1; c2 >= 0 && s < ilocalstencil.slots && !emptied; ++s)
      if (library::admissible(c2, s)) ilocalstencil(c2, s, 1) = -1, emptied = 1;
    io::stenprint(mpiinfo::n);
    for (int k = 0; k < 3; ++k) {
      const int cell = probei[k];
      if (cell < 0) continue;
      SCOPED_TRACE("probe " + std::to_string(k + 1));
      const ElementRecord& e = ielem[cell];
      std::vector<std::vector<int>> zones;
      std::vector<int> all(imaxe);
      for (int g = 0; g < imaxe; ++g) all[g] = g;
      zones.push_back(all);
      zones.push_back({e.global_id});
      for (int s = 0; s < ilocalstencil.slots; ++s) {
        const int M = (s == 0 || c.ees != 5) ? e.stencil_size : numneighbours2;
        std::vector<int> z;
        bool complete = ilocalstencil(cell, s, 0) == e.global_id;
        for (int j = 1; j < M; ++j) {
          complete = complete && ilocalstencil(cell, s, j) >= 0;
          z.push_back(ilocalstencil(cell, s, j));
        }
        if (complete) zones.push_back(z);
      }
      EXPECT_EQ(static_cast<int>(zones.size()), 2 + e.n_stencils - (k == 1 ? emptied : 0));
      check_file(io::stencil_file_name(k + 1), mesh, c.dims, zones);
      // A tetrahedron's line repeats its apex and third node as the Part's table shows.
      if (c.shape == MeshShape::tetrahedron) {
        const auto l = expected_line(mesh, e.global_id, 3);
        EXPECT_EQ(l[1], l[2]);
        EXPECT_EQ(l[1], l[5]);
        EXPECT_EQ(l[4], l[7]);
      }
    }
    // Three files, one per probe, none else.
    MPI_Barrier(MPI_COMM_WORLD);
    if (mpiinfo::n == 0) {
      int files = 0;
      for (const auto& f : std::filesystem::directory_iterator("."))
        files += f.path().filename().string().rfind("STENCILS_", 0) == 0;
      EXPECT_EQ(files, 3);
    }
    ilocalstencil.release();
    MPI_Barrier(MPI_COMM_WORLD);
  }
}
