// Partition, distributed reading, local face neighbours and boundary faces together, on meshes
// of every shape from the mesh builder and on the independent meshes: every process holds its
// cells in ascending global order with the right shapes, nodes and boundary faces, the
// neighbour relation is symmetric, and the union over processes is the mesh.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "connectivity/neighbours.hpp"
#include "driver/declaration.hpp"
#include "driver/memory.hpp"
#include "mesh/boundary.hpp"
#include "mesh/mesh_counts.hpp"
#include "mesh/mesh_test_support.hpp"
#include "mesh/nodes_local.hpp"
#include "mesh/partition.hpp"
#include "mesh/read_input.hpp"
#include "mesh/translate.hpp"
#include "support/meshbuilder.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace declaration;
using ormela_test::BuiltMesh;
using ormela_test::Handedness;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

int rank() { return mpiinfo::n; }

long long sum(long long v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
  return v;
}

// Settings of a run on the GRID files of the current folder.
struct RunSettings {
  mesh_test::GridSettings grid;
  RunSettings(int dims) : grid(dims, 1) {
    settings.boundary.scaler = 1.0;
    settings.boundary.iboundary = 1;
  }
  ~RunSettings() {
    settings.boundary.scaler = 0.0;
    settings.boundary.iboundary = 0;
  }
};


std::vector<int> sorted_face(const ElementRecord& c, int f, int dims) {
  const int m = dims == 3 ? (c.face_type[f] == 6 ? 3 : 4) : 2;
  std::vector<int> k(c.face_nodes[f].begin(), c.face_nodes[f].begin() + m);
  std::sort(k.begin(), k.end());
  return k;
}

// Checks that hold for every mesh: owner map, ascending own cells, symmetric neighbours, cells,
// boundary faces and interior faces adding up to the mesh (interior_faces < 0: not known).
void check_common(int dims, long long interior_faces) {
  // Owner map: identical everywhere, in range; every cell owned once.
  std::vector<int> lo(xmpie), hi(xmpie);
  MPI_Allreduce(MPI_IN_PLACE, lo.data(), imaxe, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, hi.data(), imaxe, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  ASSERT_EQ(lo, xmpie);
  ASSERT_EQ(hi, xmpie);
  std::vector<int> own;
  for (int g = 0; g < imaxe; ++g) {
    ASSERT_GE(xmpie[g], 0);
    ASSERT_LT(xmpie[g], mpiinfo::isize);
    if (xmpie[g] == rank()) own.push_back(g);
  }
  ASSERT_EQ(ielem.size(), own.size());
  std::vector<int> local(imaxe, -1);
  for (std::size_t i = 0; i < ielem.size(); ++i) {
    EXPECT_EQ(ielem[i].global_id, own[i]);  // ascending global order
    local[ielem[i].global_id] = static_cast<int>(i);
  }
  EXPECT_EQ(sum(static_cast<long long>(ielem.size())), imaxe);

  // Neighbours: on this process, symmetric, across the same nodes.
  long long paired = 0, open = 0, linked = 0, faces = 0;
  for (std::size_t i = 0; i < ielem.size(); ++i) {
    const ElementRecord& c = ielem[i];
    bool boundary_face = false;
    for (int f = 0; f < c.n_faces; ++f) {
      ++faces;
      const int d = c.neigh_global[f];
      if (d < 0) {
        boundary_face = true;
        if (c.face_bound[f] >= 0) {
          ++linked;
          const BoundaryFaceRecord& b = ibound[c.face_bound[f]];
          EXPECT_EQ(b.elem, static_cast<int>(i));
          EXPECT_EQ(b.elem_face, f);
          std::vector<int> k(b.nodes.begin(), b.nodes.begin() + b.n_nodes);
          std::sort(k.begin(), k.end());
          EXPECT_EQ(k, sorted_face(c, f, dims));
        } else {
          ++open;
        }
        continue;
      }
      ++paired;
      ASSERT_EQ(xmpie[d], rank());
      const ElementRecord& e = ielem[local[d]];
      int back = 0;
      for (int g = 0; g < e.n_faces; ++g)
        if (e.neigh_global[g] == c.global_id) {
          ++back;
          EXPECT_EQ(sorted_face(e, g, dims), sorted_face(c, f, dims));
        }
      EXPECT_EQ(back, 1) << "cell " << c.global_id << " face " << f;
    }
    EXPECT_EQ(c.boundary_cell, boundary_face ? 1 : 0);
  }
  // Every boundary record covers one face of one cell; faces left open are process boundaries.
  EXPECT_EQ(sum(linked), imaxb);
  // A process keeps only the records of its own cells: each is linked to a face of a local
  // cell that points back to it.
  EXPECT_EQ(static_cast<long long>(ibound.size()), linked);
  for (int b = 0; b < static_cast<int>(ibound.size()); ++b) {
    const BoundaryFaceRecord& r = ibound[b];
    ASSERT_GE(r.elem, 0);
    ASSERT_LT(r.elem, static_cast<int>(ielem.size()));
    ASSERT_GE(r.elem_face, 0);
    ASSERT_LT(r.elem_face, ielem[r.elem].n_faces);
    EXPECT_EQ(ielem[r.elem].face_bound[r.elem_face], b);
  }
  EXPECT_EQ(n_boundaries, static_cast<int>(ibound.size()));
  EXPECT_EQ(sum(faces), 2 * (sum(paired) + sum(open)) / 2 + imaxb);
  if (interior_faces >= 0) {
    EXPECT_EQ((sum(paired) + sum(open)) / 2, interior_faces);
  }
  if (mpiinfo::isize == 1) {
    EXPECT_EQ(open, 0);
  }
}

// Cells listed as in the reference mesh (same vertices, same handedness), boundary records with
// their codes, and the neighbours of the reference faces.
void check_against(const BuiltMesh& ref, int dims) {
  for (const ElementRecord& c : ielem) {
    const auto& r = ref.cells[c.global_id];
    ASSERT_EQ(c.shape_code, r.shape);
    ormela_test::MeshCell got{c.shape_code, std::vector<int>(c.vertices.begin(), c.vertices.begin() + c.n_vertices)};
    EXPECT_EQ(ormela_test::canonical_faces(got), ormela_test::canonical_faces(r)) << "cell " << c.global_id;
  }
  std::map<std::vector<int>, int> code, wall;
  int walls_seen = 0;
  for (const auto& b : ref.boundary) {
    std::vector<int> k;
    for (int v : b.nodes)
      if (v >= 0 && std::find(k.begin(), k.end(), v) == k.end()) k.push_back(v);
    std::sort(k.begin(), k.end());
    code[k] = b.bc_code;
    wall[k] = b.bc_code == 4 ? walls_seen++ : -1;
  }
  for (const BoundaryFaceRecord& b : ibound) {
    if (b.elem < 0) continue;
    std::vector<int> k(b.nodes.begin(), b.nodes.begin() + b.n_nodes);
    std::sort(k.begin(), k.end());
    ASSERT_TRUE(code.count(k));
    EXPECT_EQ(file_code(b.bc_code), code[k]);
    EXPECT_EQ(b.wall_index, wall[k]);  // ordinal among all wall records of the file
    EXPECT_EQ(b.face_type, dims == 2 ? 7 : (b.n_nodes == 3 ? 6 : 5));
    if (b.bc_code == declaration::BoundaryKind::periodic) {
      EXPECT_EQ(b.periodic_a[0], b.elem);
      EXPECT_EQ(b.periodic_b[0], rank());
    }
  }
  long long interior = 0;
  for (const auto& f : ref.faces) interior += f.cell0 >= 0 && f.cell1 >= 0;
  check_common(dims, interior);
  int walls = 0;
  for (const auto& b : ref.boundary) walls += b.bc_code == 4;
  EXPECT_EQ(totwalls, walls);
  EXPECT_EQ(sum(totiw), walls);
  // The wall list of the process: by cell, then face, every entry a linked wall face.
  ASSERT_EQ(ibound_t.size(), static_cast<std::size_t>(totiw));
  for (int k = 0; k < totiw; ++k) {
    EXPECT_EQ(ibound[ielem[ibound_t[k]].face_bound[ibound_t2[k]]].bc_code, declaration::BoundaryKind::wall);
    if (k > 0) {
      EXPECT_TRUE(ibound_t[k - 1] < ibound_t[k] || (ibound_t[k - 1] == ibound_t[k] && ibound_t2[k - 1] < ibound_t2[k]));
    }
  }
}

// The local node numbering: the used nodes in ascending global order, cells renumbered, the
// global table freed, and in 3-D the eight-node rows with the collapsed corners repeated.
void check_local_numbering(const BuiltMesh& mesh) {
  std::vector<int> used;
  std::vector<ElementRecord> before = ielem;
  for (const ElementRecord& e : ielem) used.insert(used.end(), e.vertices.begin(), e.vertices.begin() + e.n_vertices);
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  io::fix_nodes_local();
  ASSERT_EQ(kmaxn, static_cast<int>(used.size()));
  EXPECT_TRUE(inoder.empty());
  for (int k = 0; k < kmaxn; ++k) {
    ASSERT_EQ(inoder4[k].tag, used[k]);
    for (int d = 0; d < mesh.dims; ++d) EXPECT_DOUBLE_EQ(inoder4[k].coords[d], mesh.nodes[used[k]][d]);
  }
  static const int pos[5][8] = {{}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 2, 3, 3, 3, 3}, {0, 1, 2, 3, 4, 4, 4, 4},
                                {0, 1, 2, 2, 3, 4, 5, 5}};
  ASSERT_EQ(el_connect.size(), mesh.dims == 3 ? ielem.size() : 0u);
  for (std::size_t i = 0; i < ielem.size(); ++i) {
    const ElementRecord& e = ielem[i];
    for (int j = 0; j < e.n_vertices; ++j) EXPECT_EQ(inoder4[e.vertices[j]].tag, before[i].vertices[j]);
    for (int f = 0; f < e.n_faces; ++f) {
      for (int j = 0; j < 4; ++j) {
        if (before[i].face_nodes[f][j] >= 0) {
          EXPECT_EQ(inoder4[e.face_nodes[f][j]].tag, before[i].face_nodes[f][j]);
        }
      }
    }
    for (int c = 0; c < 8 && mesh.dims == 3; ++c) EXPECT_EQ(el_connect[i][c], e.vertices[pos[e.shape_code][c]]);
  }
}

struct Case {
  const char* name;
  MeshSpec spec;
};

std::vector<Case> builder_cases() {
  std::vector<Case> cases;
  auto spec = [](MeshShape s, int nx, int ny, int nz) {
    MeshSpec m;
    m.shape = s;
    m.nx = nx, m.ny = ny, m.nz = nz;
    m.zone_types = {3, 5, 7, 9, 4, 3};
    m.perturbation = 0.2;
    return m;
  };
  cases.push_back({"quadrilateral", spec(MeshShape::quadrilateral, 5, 4, 1)});
  cases.push_back({"triangle", spec(MeshShape::triangle, 4, 4, 1)});
  cases.push_back({"hexahedron", spec(MeshShape::hexahedron, 4, 3, 3)});
  cases.push_back({"tetrahedron", spec(MeshShape::tetrahedron, 3, 3, 2)});
  cases.push_back({"prism", spec(MeshShape::prism, 3, 3, 3)});
  cases.push_back({"pyramid", spec(MeshShape::pyramid, 3, 2, 2)});
  cases.push_back({"mixed", spec(MeshShape::mixed, 2, 2, 4)});
  Case periodic{"periodic hexahedra", spec(MeshShape::hexahedron, 4, 2, 2)};
  periodic.spec.periodic = {true, false, true};
  cases.push_back(periodic);
  return cases;
}

}  // namespace

TEST(ReadInput, BuilderMeshesOfEveryShape) {
  for (const Case& c : builder_cases()) {
    SCOPED_TRACE(c.name);
    const BuiltMesh mesh = ormela_test::build_mesh(c.spec);
    ormela_test::TempDir dir(true);
    if (rank() == 0) ormela_test::write_grid_files(mesh);
    MPI_Barrier(MPI_COMM_WORLD);
    RunSettings run(mesh.dims);
    mesh_test::read_mesh_chain();
    ASSERT_EQ(imaxe, static_cast<int>(mesh.cells.size()));
    check_against(mesh, mesh.dims);
    // Extents of the whole mesh as the periodic distances.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const auto& p : mesh.nodes)
      for (int d = 0; d < 3; ++d) lo[d] = std::min(lo[d], p[d]), hi[d] = std::max(hi[d], p[d]);
    EXPECT_DOUBLE_EQ(xper, hi[0] - lo[0]);
    EXPECT_DOUBLE_EQ(yper, hi[1] - lo[1]);
    EXPECT_DOUBLE_EQ(zper, mesh.dims == 3 ? hi[2] - lo[2] : -2.0e13);
    // Nodes in use carry their scaled coordinates; others none.
    for (const ElementRecord& e : ielem)
      for (int j = 0; j < e.n_vertices; ++j) {
        const node_ne& v = inoder[e.vertices[j]];
        ASSERT_EQ(v.tag, e.vertices[j]);
        for (int d = 0; d < mesh.dims; ++d) EXPECT_DOUBLE_EQ(v.coords[d], mesh.nodes[e.vertices[j]][d]);
      }
    check_local_numbering(mesh);
  }
}

// Partitions far from the partitioner's (cells dealt round-robin, every cell on the last
// process): the boundary records, the wall list and the neighbours still hold.
TEST(ReadInput, IrregularPartitions) {
  for (MeshShape shape : {MeshShape::hexahedron, MeshShape::triangle}) {
    MeshSpec spec;
    spec.shape = shape;
    spec.nx = 4, spec.ny = 3, spec.nz = 3;
    spec.zone_types = {3, 5, 7, 9, 4, 3};
    spec.periodic = {shape == MeshShape::hexahedron, false, false};
    const BuiltMesh mesh = ormela_test::build_mesh(spec);
    for (int rule = 0; rule < 2; ++rule) {
      SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(shape) << (rule == 0 ? " round-robin" : " all on the last process"));
      ormela_test::TempDir dir(true);
      if (rank() == 0) ormela_test::write_grid_files(mesh);
      MPI_Barrier(MPI_COMM_WORLD);
      RunSettings run(mesh.dims);
      io::open_arbitrary(mpiinfo::n, imaxe, imaxn, imaxb);
      memory::xmpiallocate();
      for (int g = 0; g < imaxe; ++g) xmpie[g] = rule == 0 ? g % mpiinfo::isize : mpiinfo::isize - 1;
      xmpielrank = memory::count_own_cells(mpiinfo::n);
      memory::elallocation();
      io::read_input(mpiinfo::n);
      library::neighbourss(mpiinfo::n);
      boundary::read_bound(mpiinfo::n);
      check_against(mesh, mesh.dims);
    }
  }
}

// Mirrored and alternately mirrored cells come out in the reference handedness, and their
// number is logged.
TEST(ReadInput, InvertedCellsAreReorientedAndCounted) {
  for (MeshShape shape : {MeshShape::hexahedron, MeshShape::tetrahedron, MeshShape::prism, MeshShape::pyramid,
                          MeshShape::quadrilateral, MeshShape::triangle}) {
    for (Handedness h : {Handedness::mirrored, Handedness::alternating}) {
      MeshSpec spec;
      spec.shape = shape;
      spec.nx = 3, spec.ny = 2, spec.nz = 2;
      spec.perturbation = 0.15;
      MeshSpec reference = spec;
      spec.handedness = h;
      const BuiltMesh mesh = ormela_test::build_mesh(spec);
      const BuiltMesh ref = ormela_test::build_mesh(reference);
      int inverted = 0;
      for (const auto& cell : mesh.cells) inverted += ormela_test::cell_volume(cell, mesh.nodes) < 0;
      ASSERT_GT(inverted, 0);
      ormela_test::TempDir dir(true);
      if (rank() == 0) ormela_test::write_grid_files(mesh);
      MPI_Barrier(MPI_COMM_WORLD);
      RunSettings run(mesh.dims);
      mesh_test::read_mesh_chain();
      check_against(ref, mesh.dims);
      for (const ElementRecord& c : ielem) {
        double xyz[8][3];
        for (int j = 0; j < c.n_vertices; ++j)
          for (int d = 0; d < 3; ++d) xyz[j][d] = inoder[c.vertices[j]].coords[d];
        EXPECT_GT(io::signed_measure(c.shape_code, xyz), 0.0);
      }
      if (rank() == 0) {
        const std::string log = ormela_test::read_file("history.txt");
        std::string line = std::to_string(inverted);
        line.append(" CELLS LISTED WITH THE OPPOSITE HANDEDNESS REORIENTED");
        EXPECT_NE(log.find(line), std::string::npos) << log;
      }
    }
  }
}

// The independent meshes, translated on process 0: counts, volume and faces as their README.
TEST(ReadInput, IndependentMeshes) {
  struct Shared {
    const char* file;
    int cells, nodes, faces, boundary;
    double volume;
  };
  for (const Shared& s : {Shared{"shocktube-hex.msh", 100, 404, 501, 402, 40.0},
                          Shared{"box-tet.msh", 1125, 339, 2520, 540, 1.0},
                          Shared{"slab-prism.msh", 198, 176, 591, 192, 0.5}}) {
    SCOPED_TRACE(s.file);
    ormela_test::TempDir dir(true);
    RunSettings run(3);
    if (rank() == 0) {
      std::filesystem::copy_file(std::filesystem::path(ORMELA_TEST_MESHES) / s.file, "grid.msh");
      translate::translate_mesh();
    }
    MPI_Barrier(MPI_COMM_WORLD);
    mesh_test::read_mesh_chain();
    ASSERT_EQ(imaxe, s.cells);
    ASSERT_EQ(imaxn, s.nodes);
    ASSERT_EQ(imaxb, s.boundary);
    check_common(3, s.faces - s.boundary);
    double volume = 0;
    for (const ElementRecord& c : ielem) {
      double xyz[8][3];
      for (int j = 0; j < c.n_vertices; ++j)
        for (int d = 0; d < 3; ++d) xyz[j][d] = inoder[c.vertices[j]].coords[d];
      const double v = io::signed_measure(c.shape_code, xyz);
      EXPECT_GT(v, 0.0);
      volume += v;
    }
    MPI_Allreduce(MPI_IN_PLACE, &volume, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_NEAR(volume, s.volume, 1e-9 * s.volume);
  }
}
