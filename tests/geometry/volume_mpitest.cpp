// The start-up geometry on whole meshes read in parallel: the independent meshes of the shared
// folder and generated meshes of every shape (perturbed, cells listed in both handednesses).
// The volume pass gives the domain volume on 1, 2 and 4 processes, every cell's face vectors
// close, every face normal points out of its cell, and the two cells of an interior face see
// the same area with opposite normals.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connectivity/neighbours.hpp"
#include "connectivity/shape_count.hpp"
#include "shapes/shapes.hpp"
#include "connectivity/sizes.hpp"
#include "driver/declaration.hpp"
#include "driver/memory.hpp"
#include "driver/workspace.hpp"
#include "geometry/cells.hpp"
#include "geometry/quadrature.hpp"
#include "mesh/mesh_counts.hpp"
#include "mesh/partition.hpp"
#include "mesh/read_input.hpp"
#include "mesh/translate.hpp"
#include "support/meshbuilder.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace declaration;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;
using transform::Vec3;

struct RunSettings {
  explicit RunSettings(int dims) {
    settings.cases.dimensiona = dims;
    settings.cases.dims = dims;
    settings.boundary.binio = 1;
    settings.boundary.scaler = 1.0;
    settings.boundary.emetis = 6;
    settings.spatial.igqrules = 2;
  }
  ~RunSettings() { settings = Settings{}; }
};

// The start-up steps up to the geometry, in the main program's order, then the geometry.
void set_up_and_measure() {
  io::open_arbitrary(mpiinfo::n, imaxe, imaxn, imaxb);
  library::find_shape(mpiinfo::n, imaxe, ieshape);
  memory::xmpiallocate();
  partition::partitioner6(mpiinfo::n, imaxe, imaxn, xmpie, ieshape);
  xmpielrank = memory::count_own_cells(mpiinfo::n);
  memory::elallocation();
  io::read_input(mpiinfo::n);
  library::gaussianpoints(settings.spatial.igqrules);
  memory::thread_allocation(mpiinfo::n);
  library::neighbourss(mpiinfo::n);
  transform::geometry_startup(mpiinfo::n);
  local::face_frames_startup(mpiinfo::n);
}

// The stored unit normal of face f of the cell whose record is e.
Vec3 unit_normal(const ElementRecord& e, int f) {
  return declaration::face_frames[static_cast<std::size_t>(&e - declaration::ielem.data())][f].n;
}

// Closure, outward normals and agreement across interior faces; returns the number of
// violations on this process.
int check_cells(int dims) {
  int bad = 0;
  std::map<int, int> local_of;
  for (int i = 0; i < static_cast<int>(ielem.size()); ++i) local_of[ielem[i].global_id] = i;
  for (int i = 0; i < static_cast<int>(ielem.size()); ++i) {
    const ElementRecord& e = ielem[i];
    Vec3 sum{0, 0, 0};
    double total = 0.0;
    const Vec3 c{e.centre_x, e.centre_y, e.centre_z};
    for (int f = 0; f < e.n_faces; ++f) {
      const int k = dims == 2 ? 2 : (e.face_type[f] == 5 ? 4 : 3);
      const Vec3 fc = dims == 3 ? transform::compute_centre3df(i, f, k) : transform::compute_centre2df(i, f, k);
      const Vec3 n = unit_normal(e, f);
      double out = 0.0;
      for (int a = 0; a < 3; ++a) {
        sum[a] += e.face_area[f] * n[a];
        out += n[a] * (fc[a] - c[a]);
      }
      total += e.face_area[f];
      if (!(out > 0.0)) ++bad;
      const auto it = local_of.find(e.neigh_global[f]);
      if (e.neigh_global[f] >= 0 && it != local_of.end()) {
        const ElementRecord& o = ielem[it->second];
        int g = -1;
        for (int h = 0; h < o.n_faces; ++h)
          if (o.neigh_global[h] == e.global_id) g = h;
        if (g < 0) {
          ++bad;
          continue;
        }
        const Vec3 m = unit_normal(o, g);
        if (std::fabs(o.face_area[g] - e.face_area[f]) > 1e-13 * e.face_area[f]) ++bad;
        for (int a = 0; a < 3; ++a)
          if (std::fabs(m[a] + n[a]) > 1e-12) ++bad;
      }
    }
    for (int a = 0; a < 3; ++a)
      if (std::fabs(sum[a]) > 1e-13 * total) ++bad;
  }
  return bad;
}

// volume < 0: not compared (cells whose faces are not planar: their simplices do not tile the
// domain exactly, since two neighbours may split a shared warped face along different
// diagonals).
void expect_geometry(int dims, double volume) {
  if (volume > 0) {
    EXPECT_NEAR(totalvolume, volume, 1e-12 * volume);
  }
  int bad = check_cells(dims);
  MPI_Allreduce(MPI_IN_PLACE, &bad, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(bad, 0);
  // Every process holds the same total.
  double lo = totalvolume, hi = totalvolume;
  MPI_Allreduce(MPI_IN_PLACE, &lo, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &hi, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  EXPECT_EQ(lo, hi);
}

}  // namespace

TEST(GeometryMpi, IndependentMeshes) {
  struct Shared {
    const char* file;
    double volume;
  };
  for (const Shared& s : {Shared{"shocktube-hex.msh", 40.0}, Shared{"box-tet.msh", 1.0},
                          Shared{"slab-prism.msh", 0.5}}) {
    SCOPED_TRACE(s.file);
    ormela_test::TempDir dir(true);
    RunSettings run(3);
    if (mpiinfo::n == 0) {
      std::filesystem::copy_file(std::filesystem::path(ORMELA_TEST_MESHES) / s.file, "grid.msh");
      translate::translate_mesh();
    }
    MPI_Barrier(MPI_COMM_WORLD);
    set_up_and_measure();
    expect_geometry(3, s.volume);
  }
}

TEST(GeometryMpi, GeneratedMeshesOfEveryShape) {
  struct Case {
    MeshShape shape;
    int dims;
    int nz;
    double perturbation;
  };
  // Simplices and 2-D cells are perturbed (their faces stay planar); the others are also run
  // perturbed, with warped quadrilateral faces, for the face checks.
  for (const Case& c : {Case{MeshShape::hexahedron, 3, 3, 0.0}, Case{MeshShape::tetrahedron, 3, 2, 0.2},
                        Case{MeshShape::prism, 3, 3, 0.0}, Case{MeshShape::pyramid, 3, 2, 0.0},
                        Case{MeshShape::mixed, 3, 4, 0.0}, Case{MeshShape::quadrilateral, 2, 1, 0.2},
                        Case{MeshShape::triangle, 2, 1, 0.2}, Case{MeshShape::hexahedron, 3, 3, 0.2},
                        Case{MeshShape::prism, 3, 3, 0.2}, Case{MeshShape::pyramid, 3, 2, 0.2},
                        Case{MeshShape::mixed, 3, 4, 0.2}}) {
    for (const auto hand : {ormela_test::Handedness::reference, ormela_test::Handedness::alternating}) {
      SCOPED_TRACE("shape " + std::to_string(static_cast<int>(c.shape)) + " perturbation " +
                   std::to_string(c.perturbation) + " handedness " + std::to_string(static_cast<int>(hand)));
      ormela_test::TempDir dir(true);
      RunSettings run(c.dims);
      MeshSpec spec;
      spec.shape = c.shape;
      spec.nx = 3;
      spec.ny = 4;
      spec.nz = c.nz;
      spec.origin = {-1.0, 2.0, 0.5};
      spec.length = {2.0, 1.5, 3.0};
      spec.perturbation = c.perturbation;
      spec.seed = 3;
      spec.handedness = hand;
      const ormela_test::BuiltMesh mesh = ormela_test::build_mesh(spec);
      if (mpiinfo::n == 0) ormela_test::write_grid_files(mesh);
      MPI_Barrier(MPI_COMM_WORLD);
      set_up_and_measure();
      const bool warped = c.perturbation > 0 && c.dims == 3 && c.shape != MeshShape::tetrahedron;
      expect_geometry(c.dims, warped ? -1.0 : mesh.volume);
    }
  }
}
