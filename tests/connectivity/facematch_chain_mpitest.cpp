// The whole connectivity chain on GRID files written by the test mesh builder: distributed
// reading, neighbours inside each process, boundary faces, periodic pairing, global numbering,
// face matching and the refreshed neighbour lists. The gathered neighbour relation is compared
// with the one the builder's in-memory mesh gives (its interior faces, and periodic faces paired
// by their node coordinates), for meshes of every shape, periodic or not, on partitions that
// put periodic partners on different processes; and bad periodic input ends every process.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "connectivity/facematch.hpp"
#include "connectivity/globalnum.hpp"
#include "connectivity/halo_candidates.hpp"
#include "connectivity/neighbours.hpp"
#include "connectivity/replicated.hpp"
#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/memory.hpp"
#include "mesh/boundary.hpp"
#include "mesh/periodic.hpp"
#include "mesh/read_input.hpp"
#include "support/meshbuilder.hpp"
#include "support/setup_chain.hpp"
#include "support/tempdir.hpp"
#include "support/fatal_capture.hpp"

namespace {

using namespace declaration;
using ormela_test::BuiltMesh;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

struct ChainSettings {
  explicit ChainSettings(int dims, bool periodic) {
    settings.cases.dimensiona = dims;
    settings.cases.dims = dims;
    settings.boundary.binio = 1;
    settings.boundary.scaler = 1.0;
    settings.boundary.iboundary = periodic ? 1 : 0;
    settings.boundary.iperiodicity = periodic ? 1 : 0;
    settings.boundary.lowmem = periodic ? 1 : 0;
    settings.weno.typesten = 1;
  }
  ~ChainSettings() {
    settings.boundary = BoundarySettings{};
    settings.cases.dimensiona = settings.cases.dims = 0;
  }
};

// Writes the mesh on process 0 (every process builds the same mesh in memory).
void write_mesh(const BuiltMesh& mesh) {
  if (mpiinfo::n == 0) ormela_test::write_grid_files(mesh);
  MPI_Barrier(MPI_COMM_WORLD);
}

// The neighbours of every cell as a sorted list (-1 for a face on a physical boundary), from the
// builder's faces; periodic faces are paired by their nodes' coordinates across the box.
std::vector<std::vector<int>> reference(const BuiltMesh& mesh, const MeshSpec& spec) {
  std::vector<std::vector<int>> nb(mesh.cells.size());
  std::map<std::vector<long long>, std::vector<int>> periodic;  // key -> cells
  auto cell_of_face = [&](const std::array<int, 4>& nodes, int nn) {
    std::set<int> want(nodes.begin(), nodes.begin() + nn);
    for (const auto& f : mesh.faces) {
      std::set<int> have(f.nodes.begin(), f.nodes.begin() + f.n_nodes);
      if (have == want) return f.cell0 >= 0 ? f.cell0 : f.cell1;
    }
    return -1;
  };
  for (const auto& f : mesh.faces)
    if (f.cell0 >= 0 && f.cell1 >= 0) {
      nb[f.cell0].push_back(f.cell1);
      nb[f.cell1].push_back(f.cell0);
    }
  for (const auto& b : mesh.boundary) {
    int nn = mesh.dims == 2 ? 2 : (b.nodes[2] == b.nodes[3] ? 3 : 4);
    const int c = cell_of_face(b.nodes, nn);
    if (b.bc_code != 5) {
      nb[c].push_back(-1);
      continue;
    }
    const int axis = b.side / 2;
    std::vector<long long> key{axis};
    std::vector<std::vector<long long>> pts;
    for (int a = 0; a < nn; ++a) {
      std::vector<long long> p;
      for (int d = 0; d < mesh.dims; ++d)
        if (d != axis) p.push_back(std::llround(mesh.nodes[b.nodes[a]][d] / spec.length[d] * 1e9));
      pts.push_back(p);
    }
    std::sort(pts.begin(), pts.end());
    for (auto& p : pts) key.insert(key.end(), p.begin(), p.end());
    periodic[key].push_back(c);
  }
  for (auto& [key, cells] : periodic) {
    if (cells.size() != 2) throw std::logic_error("periodic face without a single partner");
    nb[cells[0]].push_back(cells[1]);
    nb[cells[1]].push_back(cells[0]);
  }
  for (auto& l : nb) std::sort(l.begin(), l.end());
  return nb;
}

// Every cell's sorted neighbour list in global order, gathered on process 0 with the output
// gather map.
std::vector<std::vector<int>> gathered(int F) {
  std::vector<int> mine;
  for (const ElementRecord& e : ielem) {
    std::vector<int> l;
    for (int f = 0; f < e.n_faces; ++f) l.push_back(e.neigh_global[f]);
    std::sort(l.begin(), l.end());
    l.resize(F, -100);
    mine.insert(mine.end(), l.begin(), l.end());
  }
  const int np = mpiinfo::isize;
  std::vector<int> counts(np), displs(np);
  for (int r = 0; r < np; ++r) counts[r] = xmpiall[r] * F, displs[r] = offset[r] * F;
  std::vector<int> all(mpiinfo::n == 0 ? static_cast<std::size_t>(imaxe) * F : 0);
  MPI_Gatherv(mine.data(), static_cast<int>(mine.size()), MPI_INT, all.data(), counts.data(),
              displs.data(), MPI_INT, 0, MPI_COMM_WORLD);
  std::vector<std::vector<int>> out(mpiinfo::n == 0 ? imaxe : 0);
  if (mpiinfo::n == 0)
    for (int j = 0; j < imaxe; ++j) {
      std::vector<int> l(all.begin() + static_cast<std::ptrdiff_t>(j) * F,
                         all.begin() + static_cast<std::ptrdiff_t>(j + 1) * F);
      l.erase(std::remove(l.begin(), l.end(), -100), l.end());
      out[xmpi_re[j]] = l;
    }
  return out;
}

struct ChainCase {
  const char* name;
  MeshShape shape;
  int dims;
  std::array<int, 3> n;
  std::array<double, 3> origin;
  std::array<bool, 3> periodic;
};

const ChainCase kChainCases[] = {
    {"hexahedra", MeshShape::hexahedron, 3, {3, 3, 3}, {0, 0, 0}, {false, false, false}},
    {"hexahedra periodic x, offset box", MeshShape::hexahedron, 3, {4, 3, 3}, {-0.5, 2, -3}, {true, false, false}},
    {"tetrahedra periodic xyz, offset box", MeshShape::tetrahedron, 3, {3, 3, 3}, {-0.5, 2, -3}, {true, true, true}},
    {"prisms periodic yz", MeshShape::prism, 3, {3, 3, 3}, {1, -1, 0.5}, {false, true, true}},
    {"pyramids periodic xy", MeshShape::pyramid, 3, {3, 3, 2}, {0, 0, 0}, {true, true, false}},
    {"mixed periodic xy", MeshShape::mixed, 3, {3, 3, 4}, {-2, -2, -2}, {true, true, false}},
    {"quadrilaterals periodic xy, offset box", MeshShape::quadrilateral, 2, {4, 3, 0}, {-0.5, 2, 0}, {true, true, false}},
    {"triangles periodic x", MeshShape::triangle, 2, {4, 4, 0}, {0, 0, 0}, {true, false, false}},
    {"triangles", MeshShape::triangle, 2, {3, 4, 0}, {0, 0, 0}, {false, false, false}},
};

}  // namespace

TEST(ConnectivityChain, NeighboursOfBuiltMeshesOnEveryPartition) {
  const int np = mpiinfo::isize;
  for (const ChainCase& c : kChainCases) {
    ormela_test::TempDir dir(true);
    MeshSpec spec;
    spec.shape = c.shape;
    spec.nx = c.n[0], spec.ny = c.n[1], spec.nz = c.dims == 3 ? c.n[2] : 1;
    spec.origin = c.origin;
    spec.length = {2.0, 1.5, 1.0};
    spec.periodic = c.periodic;
    const BuiltMesh mesh = ormela_test::build_mesh(spec);
    write_mesh(mesh);
    const auto ref = reference(mesh, spec);
    const bool periodic = c.periodic[0] || c.periodic[1] || c.periodic[2];
    ChainSettings cs(c.dims, periodic);
    const int cells = static_cast<int>(mesh.cells.size());
    for (int split = 0; split < 2; ++split) {
      SCOPED_TRACE(std::string(c.name) + (split ? ", round robin" : ", blocks"));
      std::vector<int> owner(cells);
      for (int g = 0; g < cells; ++g)
        owner[g] = split ? g % np : static_cast<int>(static_cast<long long>(g) * np / cells);
      ormela_test::connect_grid(owner);
      const auto table = gathered(c.dims == 3 ? 6 : 4);
      if (mpiinfo::n == 0) {
        ASSERT_EQ(table, ref);
      }
      EXPECT_EQ(library::count_unknown_neighbours(), 0);
      library::globaldea();
    }
  }
}

// Periodic sides that do not match face for face: the stdout line with the global count, then
// one error line, the same on every process.
TEST(ConnectivityChain, UnmatchedPeriodicSidesAreFatal) {
  ormela_test::TempDir dir(true);
  MeshSpec spec;
  spec.shape = MeshShape::hexahedron;
  spec.nx = 3, spec.ny = 3, spec.nz = 2;
  spec.periodic = {true, false, false};
  BuiltMesh mesh = ormela_test::build_mesh(spec);
  // Shift the inner nodes of the maximum x side along y.
  for (auto& p : mesh.nodes)
    if (std::abs(p[0] - 1.0) < 1e-12 && p[1] > 1e-9 && p[1] < 1 - 1e-9) p[1] += 0.05;
  write_mesh(mesh);
  ChainSettings cs(3, true);
  std::vector<int> owner(mesh.cells.size());
  for (std::size_t g = 0; g < owner.size(); ++g) owner[g] = static_cast<int>(g) % mpiinfo::isize;
  ormela_test::read_cells(owner);
  const std::string what = ormela_test::fatal_message([] { ormela_test::connect_faces(); });
  EXPECT_FALSE(what.empty());
  if (mpiinfo::n == 0) {
    EXPECT_NE(what.find("periodic boundary: 12 of 12 periodic faces have no partner face"),
              std::string::npos) << what;
  }
}

// Periodic faces in a run whose parameter file does not declare periodic boundaries: the
// boundary-face reader stops every process, naming the setting.
TEST(ConnectivityChain, PeriodicFacesWithoutPeriodicSettingAreFatal) {
  ormela_test::TempDir dir(true);
  MeshSpec spec;
  spec.shape = MeshShape::quadrilateral;
  spec.nx = 3, spec.ny = 3;
  spec.periodic = {false, true, false};
  const BuiltMesh mesh = ormela_test::build_mesh(spec);
  write_mesh(mesh);
  ChainSettings cs(2, false);
  std::vector<int> owner(mesh.cells.size());
  for (std::size_t g = 0; g < owner.size(); ++g) owner[g] = static_cast<int>(g) % mpiinfo::isize;
  ormela_test::read_cells(owner);
  const std::string what = ormela_test::fatal_message([] { ormela_test::connect_faces(); });
  // Every process stops; the one that found the record names the setting.
  EXPECT_FALSE(what.empty());
  int named = what.find("iboundary") != std::string::npos ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &named, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  EXPECT_EQ(named, 1);
}
