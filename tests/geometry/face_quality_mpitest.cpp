// Face centre distances after the halo set-up, and the shared-face node order and grid-quality
// flags of the pre-storage region, on meshes of every shape, periodic in none to three
// directions (boxes off the origin, nodes perturbed) and an independently made mesh: the same
// bit for bit on one process and on block and round-robin partitions (2 threads), and against
// an independent reference from the GRID files: the distance to the (image of the) neighbour's
// centre or twice the distance to the boundary face's centre, both cells of a shared face
// listing its nodes in the order of the cell with the larger number, the face frames unchanged,
// and the flags by their definitions on meshes stretched, graded and walled to trip them.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "geometry/cells.hpp"
#include "driver/recon_record.hpp"
#include "driver/workspace.hpp"
#include "geometry/face_quality.hpp"
#include "geometry/quadrature.hpp"
#include "mesh/mesh_counts.hpp"
#include "mesh/translate.hpp"
#include "parallel/communications.hpp"
#include "parallel/halo.hpp"
#include "reconstruction/stencils/stencil_fixture.hpp"
#include "run/setup.hpp"
#include "support/fatal_capture.hpp"
#include "support/meshbuilder.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace stencil_test;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

// Reals of fixed width per own cell gathered on process 0 in global order, as their bit
// patterns (so that rows compare bit for bit).
std::vector<std::vector<int>> gather_reals(const std::vector<std::vector<double>>& mine, int width) {
  std::vector<std::vector<int>> rows;
  for (const auto& r : mine) {
    std::vector<int> row(static_cast<std::size_t>(width) * 2, 0);
    for (std::size_t k = 0; k < r.size(); ++k) std::memcpy(&row[2 * k], &r[k], sizeof(double));
    rows.push_back(row);
  }
  return gather_rows(rows, width * 2);
}

double real_at(const std::vector<int>& row, int k) {
  double v;
  std::memcpy(&v, &row[2 * static_cast<std::size_t>(k)], sizeof v);
  return v;
}

// Per cell: face_dist, aspect_ratio (reals); face nodes, face_reversed, ggs_flag, hybrid_flag.
struct Results {
  std::vector<std::vector<int>> reals, ints;
};

Results gather_results() {
  std::vector<std::vector<double>> r;
  std::vector<std::vector<int>> n;
  for (int i = 0; i < xmpielrank; ++i) {
    const ElementRecord& e = ielem[i];
    std::vector<double> a(e.face_dist.begin(), e.face_dist.end());
    a.push_back(e.aspect_ratio);
    r.push_back(a);
    std::vector<int> b;
    for (int f = 0; f < kMaxFaces; ++f) b.insert(b.end(), e.face_nodes[f].begin(), e.face_nodes[f].end());
    b.insert(b.end(), e.face_reversed.begin(), e.face_reversed.end());
    b.push_back(e.ggs_flag);
    b.push_back(e.hybrid_flag);
    n.push_back(b);
  }
  return {gather_reals(r, kMaxFaces + 1), gather_rows(n, kMaxFaces * kMaxFaceNodes + kMaxFaces + 2)};
}

// The halo set-up and the phases under test, after the chain up to the stencils: the face
// distances, then the pre-storage region, which raises the grid-quality flags cell by cell.
void run_phases() {
  run::build_halo_lists();
  run::prepare_localisation();
  run::exchange_halo_coordinates();
  memory::thread_allocation(mpiinfo::n);  // the workspaces of this region's thread count
  run::prepare_prestorage();
  run::allocate_halo_solution_buffers();
  run::exchange_shared_face_nodes();
  run::compute_face_distances();
  run::mark_wall_cells();
  run::prestore_reconstruction();
  run::release_reconstruction_setup();
}

// Releases what the halo and localisation phases made when no pre-storage ran.
void release() {
  memory::dealcordinates2();
  memory::localsdeallocation();
  memory::deallocatempi2();
  memory::dealcordinates1(mpiinfo::n);
  memory::local_delallocation();
  memory::local_dnallocation();
  ilocalstencil.release();
}

double norm(const Vec& a) { return std::sqrt(dot(a, a)); }
Vec mean(const RefMesh& m, const std::vector<int>& nodes) {
  Vec s{0, 0, 0};
  for (int v : nodes)
    for (int d = 0; d < 3; ++d) s[d] += m.nodes[v][d] / static_cast<double>(nodes.size());
  return s;
}

// The face of cell x that faces cell g.
int facing(const RefMesh& m, int x, int g) {
  for (int f = 0; f < static_cast<int>(m.nb[x].size()); ++f)
    if (m.nb[x][f] == g) return f;
  return -1;
}

struct Case {
  const char* name;
  MeshShape shape;
  int dims;
  std::array<int, 3> n;
  std::array<double, 3> origin, length;
  std::array<bool, 3> periodic;
  double perturbation;
  int turbulence;
  const char* file = nullptr;
};

const Case kCases[] = {
    {"hexahedra periodic x, offset, perturbed", MeshShape::hexahedron, 3, {4, 3, 3}, {-0.5, 2, -3}, {2, 1.5, 1}, {true, false, false}, 0.2, 0},
    {"tetrahedra periodic xyz, offset", MeshShape::tetrahedron, 3, {3, 3, 3}, {-0.5, 2, -3}, {2, 1.5, 1}, {true, true, true}, 0.0, 1},
    {"prisms periodic yz", MeshShape::prism, 3, {3, 3, 3}, {1, -1, 0.5}, {2, 1.5, 1}, {false, true, true}, 0.0, 1},
    {"pyramids, perturbed", MeshShape::pyramid, 3, {3, 3, 2}, {0, 0, 0}, {2, 1.5, 1}, {false, false, false}, 0.2, 1},
    {"mixed", MeshShape::mixed, 3, {3, 3, 4}, {-2, -2, -2}, {2, 1.5, 1}, {false, false, false}, 0.0, 1},
    {"hexahedra stretched 1 x 1 x 6", MeshShape::hexahedron, 3, {3, 3, 3}, {0, 0, 0}, {3, 3, 18}, {false, false, false}, 0.0, 0},
    {"hexahedra stretched 1 x 1 x 4", MeshShape::hexahedron, 3, {3, 3, 3}, {0, 0, 0}, {3, 3, 12}, {false, false, false}, 0.0, 0},
    {"tetrahedra stretched", MeshShape::tetrahedron, 3, {2, 2, 2}, {0, 0, 0}, {1, 1, 30}, {false, false, false}, 0.0, 1},
    {"quadrilaterals periodic xy, offset", MeshShape::quadrilateral, 2, {5, 4, 1}, {-0.5, 2, 0}, {2, 1.5, 1}, {true, true, false}, 0.0, 0},
    {"triangles periodic x, perturbed", MeshShape::triangle, 2, {5, 4, 1}, {0, 0, 0}, {2, 1.5, 1}, {true, false, false}, 0.2, 0},
    {"box-tet.msh", MeshShape::tetrahedron, 3, {}, {}, {}, {}, 0.0, 1, "box-tet.msh"},
};

// Graded in x (cells grow by 2.2 per layer) so that central stencils mix volumes.
void grade(ormela_test::BuiltMesh& mesh) {
  for (auto& p : mesh.nodes) p[0] = (std::pow(2.2, p[0]) - 1.0);
}

void write_case(const Case& c, bool graded) {
  if (mpiinfo::n == 0) {
    if (c.file) {
      std::filesystem::copy_file(std::string(ORMELA_TEST_MESHES) + "/" + c.file, "grid.msh");
      translate::translate_mesh();
    } else {
      MeshSpec spec;
      spec.shape = c.shape;
      spec.nx = c.n[0], spec.ny = c.n[1], spec.nz = c.n[2];
      spec.origin = c.origin;
      spec.length = c.length;
      spec.periodic = c.periodic;
      spec.perturbation = c.perturbation;
      // The walls (zone 3) of every side that is not periodic; the x sides far field on
      // periodic-free 2-D meshes, so that corner cells with one wall face exist too.
      for (int s = 0; s < 6; ++s) spec.zone_types[s] = (c.dims == 2 && s < 2 && !c.periodic[0]) ? 9 : 3;
      ormela_test::BuiltMesh mesh = ormela_test::build_mesh(spec);
      if (graded) grade(mesh);
      ormela_test::write_grid_files(mesh);
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// How often each test raised a flag over all cases, so that every test is seen to act.
struct Tally {
  int stretch = 0, spread = 0, walls = 0, hybrid = 0, unflagged = 0;
};

// The reference checks of one case on the gathered results (process 0).
void check_against_reference(const Case& c, const Results& r, const std::vector<std::vector<int>>& stencils,
                             int positions, Tally& tally) {
  const RefMesh m = read_reference(c.dims);
  const int nc = static_cast<int>(m.cells.size());
  ASSERT_EQ(static_cast<int>(r.reals.size()), nc);
  double scale = 0;
  for (const Vec& p : m.nodes) scale = std::max({scale, std::abs(p[0]), std::abs(p[1]), std::abs(p[2])});
  const double tol = 1e-12 * std::max(scale, 1.0);
  const int F = kMaxFaces, K = kMaxFaceNodes;
  // Wall faces by their node sets.
  std::set<std::vector<int>> walls;
  {
    io::BoundaryFileReader bnd("GRID.bnd", c.dims, io::Encoding::binary);
    io::BoundaryRecord b;
    while (bnd.read(b)) {
      if (b.bc_code != 4) continue;
      std::vector<int> fn(b.nodes.begin(), b.nodes.begin() + (c.dims == 2 ? 2 : b.nodes[2] == b.nodes[3] ? 3 : 4));
      std::sort(fn.begin(), fn.end());
      walls.insert(fn);
    }
  }
  auto volume = [&](int g) { return ormela_test::cell_volume(m.cells[g], m.nodes); };
  for (int g = 0; g < nc; ++g) {
    SCOPED_TRACE("cell " + std::to_string(g + 1));
    const auto& reals = r.reals[g];
    const auto& ints = r.ints[g];
    const int nf = static_cast<int>(m.nb[g].size());
    bool enclosed = true;
    int wall_faces = 0;
    double dmin = 1e300, dmax = 0, amin = 1e300, amax = 0;
    for (int f = 0; f < nf; ++f) {
      const int x = m.nb[g][f];
      const Vec fc = mean(m, m.face_nodes[g][f]);
      // Face centre distance.
      const double want = x >= 0 ? norm(sub(m.centre[g], image(m.centre[x], m.centre[g], m.period)))
                                 : 2.0 * norm(sub(m.centre[g], fc));
      EXPECT_NEAR(real_at(reals, f), want, tol) << "face " << f + 1;
      // Node order: both cells hold the list of the larger number, the smaller one marked.
      auto nodes = [&](int cell, int face) {
        const auto& row = r.ints[cell];
        std::vector<int> v;
        for (int a = 0; a < static_cast<int>(m.face_nodes[g][f].size()); ++a) v.push_back(row[face * K + a]);
        return v;
      };
      const int rev = ints[F * K + f];
      if (x >= 0) {
        const int fx = facing(m, x, g);
        ASSERT_GE(fx, 0);
        const int big = std::max(g, x), fbig = g > x ? f : fx;
        EXPECT_EQ(nodes(g, f), nodes(x, fx)) << "face " << f + 1;
        EXPECT_EQ(nodes(big, fbig), m.face_nodes[big][fbig]) << "face " << f + 1;
        EXPECT_EQ(rev, g < x ? 1 : 0) << "face " << f + 1;
      } else {
        EXPECT_EQ(nodes(g, f), m.face_nodes[g][f]);
        EXPECT_EQ(rev, 0);
        enclosed = false;
        std::vector<int> key = m.face_nodes[g][f];
        std::sort(key.begin(), key.end());
        wall_faces += walls.count(key) > 0;
      }
      const double d = norm(sub(m.centre[g], fc));
      dmin = std::min(dmin, d), dmax = std::max(dmax, d);
      // Face areas (3-D): half the Newell vector.
      if (c.dims == 3) {
        const auto& fn = m.face_nodes[g][f];
        Vec s{0, 0, 0};
        for (std::size_t a = 0; a < fn.size(); ++a) {
          const Vec w = cross(sub(m.nodes[fn[a]], m.nodes[fn[0]]), sub(m.nodes[fn[(a + 1) % fn.size()]], m.nodes[fn[0]]));
          for (int k = 0; k < 3; ++k) s[k] += w[k];
        }
        const double area = 0.5 * norm(s);
        amin = std::min(amin, area), amax = std::max(amax, area);
      }
    }
    // Flags: greengo 0, raised by the stretch, the spread of the central stencil's volumes or
    // two wall faces; the aspect ratio of tetrahedra and pyramids with turbulence.
    double vmin = 1e300, vmax = 0;
    for (int k = 0; k < positions && stencils[g][k] >= 0; ++k) {
      const double v = volume(stencils[g][k]);
      vmin = std::min(vmin, v), vmax = std::max(vmax, v);
    }
    const double Q = std::max(dmax / dmin, dmin / dmax), S = std::max(vmax / vmin, vmin / vmax);
    const bool near = std::abs(Q - 5.0) < 1e-9 || std::abs(S - 7.0) < 1e-9;
    const bool want_flag = (c.dims == 3 && enclosed && Q > 5.0) || S > 7.0 || (c.dims == 3 && wall_faces >= 2);
    if (!near) {
      EXPECT_EQ(ints[F * K + F], want_flag ? 1 : 0) << "Q " << Q << " S " << S << " walls " << wall_faces;
    }
    tally.stretch += c.dims == 3 && enclosed && Q > 5.0;
    tally.spread += S > 7.0;
    tally.walls += c.dims == 3 && wall_faces >= 2;
    tally.unflagged += ints[F * K + F] == 0;
    const int shape = m.cells[g].shape;
    if (c.dims == 3) {
      const bool measured = c.turbulence >= 1 && (shape == 2 || shape == 3);
      const double R = measured ? amax / amin : 1.0;
      EXPECT_NEAR(real_at(reals, F), R, 1e-12 * R);
      const bool mark = measured && R > (shape == 2 ? 30.0 : 10.0);
      EXPECT_EQ(ints[F * K + F + 1], mark ? 1 : 0);
      tally.hybrid += ints[F * K + F + 1];
    }
  }
}

}  // namespace

TEST(FaceQuality, SameOnEveryPartitionAndAsTheReference) {
  Tally tally;
  for (const Case& c : kCases) {
    for (const bool graded : {false, true}) {
      if (graded && (c.file || c.periodic[0] || c.shape == MeshShape::mixed)) continue;
      SCOPED_TRACE(std::string(c.name) + (graded ? ", graded in x" : ""));
      ormela_test::TempDir dir(true);
      const bool periodic = c.periodic[0] || c.periodic[1] || c.periodic[2];
      StencilSettings ss(c.dims, periodic, 2, 0);
      settings.weno.iextend = 2;
      settings.time.rungekutta = 3;
      settings.cases.turbulence = c.turbulence;
      settings.cases.nof_variables = c.dims + 2;
      settings.cases.itestcase = 3;
      settings.spatial.greengo = 0;
      settings.spatial.gridar1 = 5.0;
      settings.spatial.gridar2 = 7.0;
      settings.spatial.fastest = 0;
      write_case(c, graded);
      io::open_arbitrary(mpiinfo::n, imaxe, imaxn, imaxb);
      library::gaussianpoints(2);  // several points per face: the first slot names the neighbour
      const int cells = imaxe;
      Results first;
      for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind == 0 ? "one process" : kind == 1 ? "blocks" : "round robin");
        run_chain(owner_map(cells, kind), kind == 0 ? 1 : 2);
        if (c.dims == 3) {  // volumes and face areas, not part of the chain
          transform::volume_calculator3(mpiinfo::n);
          transform::surface_calculator3(mpiinfo::n);
        } else {
          transform::volume_calculator2(mpiinfo::n);
          transform::edge_lengths(mpiinfo::n);
        }
        local::face_frames_startup(mpiinfo::n);
        const std::vector<FaceFrames> frames = face_frames;
        std::vector<std::vector<int>> stencils;
        for (int i = 0; i < xmpielrank; ++i)
          stencils.emplace_back(ilocalstencil.row(i, 0), ilocalstencil.row(i, 0) + ielem[i].stencil_size);
        int width = numneighbours;
        const auto central = gather_rows(stencils, width);
        run_phases();
        // The face frames from the new node lists are those of the old ones.
        local::face_frames_startup(mpiinfo::n);
        int turned = 0;
        for (int i = 0; i < xmpielrank; ++i)
          for (int f = 0; f < ielem[i].n_faces; ++f)
            for (int d = 0; d < 3; ++d)
              turned += std::abs(face_frames[i][f].n[d] - frames[i][f].n[d]) > 1e-14 ||
                        std::abs(face_frames[i][f].t1[d] - frames[i][f].t1[d]) > 1e-14;
        EXPECT_EQ(turned, 0) << "face frames changed by the new node lists";
        const Results res = gather_results();
        if (mpiinfo::n != 0) continue;
        if (kind == 0) {
          first = res;
          check_against_reference(c, res, central, width, tally);
        } else {
          EXPECT_EQ(res.reals, first.reals);
          EXPECT_EQ(res.ints, first.ints);
        }
      }
    }
  }
  if (mpiinfo::n == 0) {
    EXPECT_GT(tally.stretch, 0);
    EXPECT_GT(tally.spread, 0);
    EXPECT_GT(tally.walls, 0);
    EXPECT_GT(tally.hybrid, 0);
    EXPECT_GT(tally.unflagged, 0);
  }
}

// A zero distance between the centres across a face ends every process naming the cell.
TEST(FaceQuality, ZeroFaceDistanceIsFatal) {
  ormela_test::TempDir dir(true);
  StencilSettings ss(3, false, 1, 0, false);
  settings.weno.iextend = 2;
  settings.time.rungekutta = 3;
  write_case(kCases[6], false);
  io::open_arbitrary(mpiinfo::n, imaxe, imaxn, imaxb);
  library::gaussianpoints(1);
  run_chain(owner_map(imaxe, 0), 1);
  run::build_halo_lists();
  run::prepare_localisation();
  run::exchange_halo_coordinates();
  run::allocate_halo_solution_buffers();
  run::exchange_shared_face_nodes();
  if (mpiinfo::n == 0) {  // cell 2 moved onto cell 1's centre
    ielem[1].centre_x = ielem[0].centre_x;
    ielem[1].centre_y = ielem[0].centre_y;
    ielem[1].centre_z = ielem[0].centre_z;
  }
  transform::make_own_cell_tables();  // the dense copies of the records follow the edit
  const std::string what = ormela_test::fatal_message([] { run::compute_face_distances(); });
  EXPECT_FALSE(what.empty());
  if (mpiinfo::n == 0) {  // the first bad face of all, reported once
    EXPECT_NE(what.find("cell 1 of GRID.cel: face"), std::string::npos) << what;
  }
  release();
}
