#pragma once
// The start-up chain of the output tests, in the main program's order and in-process: GRID
// files written by the mesh builder, counts, shapes, partition (or a given owner map), the own
// cells, neighbours, volumes, boundary faces, global numbering and wall gather map, the solution
// arrays with the initial state, and the local node numbering for output.
#include <mpi.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "connectivity/globalnum.hpp"
#include "connectivity/neighbours.hpp"
#include "connectivity/shape_count.hpp"
#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "driver/memory.hpp"
#include "geometry/cells.hpp"
#include "mesh/boundary.hpp"
#include "mesh/mesh_counts.hpp"
#include "mesh/nodes_local.hpp"
#include "mesh/partition.hpp"
#include "mesh/read_input.hpp"
#include "physics/initial_average.hpp"
#include "run/setup.hpp"
#include "support/meshbuilder.hpp"
#include "support/setup_chain.hpp"
#include "support/tempdir.hpp"

namespace output_test {

using namespace declaration;

// An Euler run (uniform free stream rho 1, u 0.5, v 0.25, w 0.1, p 1) of the dimension.
inline void configure(int dims) {
  ormela_test::euler_settings(dims);
  settings.cases.initcond = 0;
  auto& f = settings.freestream;
  f.ufreestream = 0.5;
  f.uvel = 0.5;
  f.vvel = 0.25;
  f.wvel = 0.1;
  f.vectorx = f.vectory = f.vectorz = 1.0;
  settings.spatial.igqrules = 2;
  settings.spatial.iorder = 1;
}

// Owner maps: all cells on the first q processes, in contiguous blocks of global numbers.
inline std::vector<int> block_owners(int q) {
  std::vector<int> owner(imaxe);
  for (int k = 0; k < imaxe; ++k) owner[k] = static_cast<int>(static_cast<long long>(k) * q / imaxe);
  return owner;
}

// Runs the chain on the GRID files of the current folder; owners_on > 0 puts the cells on the
// first owners_on processes instead of partitioning; with `frames` the cells' geometry and face
// frames are computed too (the wall shear needs the faces' normals). The restart header is not checked here
// (the tests check it where they want it), so the steps are called one by one.
inline void start_up(int owners_on = 0, bool frames = false) {
  const int n = mpiinfo::n;
  const int dims = settings.cases.dimensiona;
  io::open_arbitrary(n, imaxe, imaxn, imaxb);
  ieshape.assign(imaxe, 0);
  library::find_shape(n, imaxe, ieshape);
  memory::xmpiallocate();
  if (owners_on > 0)
    xmpie = block_owners(owners_on);
  else
    partition::partitioner6(n, imaxe, imaxn, xmpie, ieshape);
  xmpielrank = memory::count_own_cells(n);
  memory::elallocation();
  io::read_input(n);
  library::neighbourss(n);
  if (dims == 3)
    transform::volume_calculator3(n);
  else
    transform::volume_calculator2(n);
  if (frames) {
    run::allocate_thread_workspaces();
    run::compute_cell_geometry();
    run::compute_face_frames();
  }
  for (ElementRecord& e : ielem) {  // cell centres: mean of the vertices
    double c[3] = {0, 0, 0};
    for (int a = 0; a < e.n_vertices; ++a)
      for (int d = 0; d < 3; ++d) c[d] += inoder[e.vertices[a]].coords[d] / e.n_vertices;
    e.centre_x = c[0], e.centre_y = c[1], e.centre_z = c[2];
  }
  boundary::read_bound(n);
  library::xmpilocal();
  library::count_walls();
  memory::u_c_allocation();
  if (dims == 3)
    initialisation::initialise(n);
  else
    initialisation::initialise2d(n);
  io::fix_nodes_local();
}

// The meshes of the output tests: every shape, in the three handednesses.
struct ShapeCase {
  ormela_test::MeshShape shape;
  ormela_test::Handedness handedness;
};

inline const ShapeCase kShapes[] = {
    {ormela_test::MeshShape::hexahedron, ormela_test::Handedness::reference},
    {ormela_test::MeshShape::tetrahedron, ormela_test::Handedness::mirrored},
    {ormela_test::MeshShape::prism, ormela_test::Handedness::alternating},
    {ormela_test::MeshShape::pyramid, ormela_test::Handedness::reference},
    {ormela_test::MeshShape::mixed, ormela_test::Handedness::alternating},
    {ormela_test::MeshShape::quadrilateral, ormela_test::Handedness::mirrored},
    {ormela_test::MeshShape::triangle, ormela_test::Handedness::alternating}};

inline int dims_of(ormela_test::MeshShape s) {
  return s == ormela_test::MeshShape::quadrilateral || s == ormela_test::MeshShape::triangle ? 2 : 3;
}

// A small mesh of the shape, 2 x 1.5 x 1 in 3 x 2 x 2 blocks (4 layers for the mixed one); with
// `walls` the walls are all sides but x-max and z-min (3-D), x-min and y-max (2-D), else every side.
inline ormela_test::BuiltMesh build(const ShapeCase& c, bool walls = false) {
  ormela_test::MeshSpec spec;
  spec.shape = c.shape;
  spec.nx = 3;
  spec.ny = 2;
  spec.nz = c.shape == ormela_test::MeshShape::mixed ? 4 : 2;
  spec.length = {2.0, 1.5, 1.0};
  spec.handedness = c.handedness;
  if (walls)
    spec.zone_types = dims_of(c.shape) == 3 ? std::array<int, 6>{3, 5, 3, 3, 9, 3} : std::array<int, 6>{3, 5, 9, 3, 3, 3};
  return ormela_test::build_mesh(spec);
}

inline void write_mesh(const ormela_test::BuiltMesh& mesh) {
  if (mpiinfo::n == 0) ormela_test::write_grid_files(mesh);
  MPI_Barrier(MPI_COMM_WORLD);
}

inline void reset() {
  MPI_Barrier(MPI_COMM_WORLD);
  settings = Settings{};
  ielem.clear();
  inoder.clear();
  inoder4.clear();
  el_connect.clear();
  ibound.clear();
  ibound_t.clear();
  ibound_t2.clear();
  xmpielrank = 0;
  u_c.release();
  u_ct.release();
  u_e.release();
  rhs.release();
  rhst.release();
  allres.clear();
  initialres.clear();
  probei.clear();
  face_values.release();
  face_gradients.release();
  viscous_gradients.release();
  declaration::kill = 0;
  it = 0;
  t = 0;
  restart = 0;
  res_time = 0;
  taylor = 0;
}

// A state that differs in every cell and variable: value v of global cell g (a physical state
// when used as conserved variables: positive density and pressure, 2-D and 3-D).
inline double cell_value(int g, int v, int salt = 0) {
  return v == 0 ? 1.0 + 0.01 * g + 0.001 * salt : (v == 4 ? 3.0 + 0.02 * g : 0.1 * v + 0.003 * g) + 1e-4 * salt;
}

// Level `level` of u_c (and u_ct) of every own cell := cell_value of its global number.
inline void set_state(int level, int salt) {
  const int nv = settings.cases.nof_variables;
  for (int i = 0; i < xmpielrank; ++i) {
    const int g = ielem[i].global_id;
    for (int v = 0; v < nv; ++v) u_c[i].val(level, v) = cell_value(g, v, salt);
    if (u_ct.allocated())
      for (int k = 0; k < u_ct.variables(); ++k) u_ct[i].val(level, k) = cell_value(g, nv + k, salt);
  }
}

// Process 0 gathers one value per own cell in global order.
inline std::vector<double> gather_global(const std::vector<double>& mine, int columns) {
  std::vector<int> ids;
  for (int i = 0; i < xmpielrank; ++i) ids.push_back(ielem[i].global_id);
  const int count = xmpielrank;
  std::vector<int> counts(mpiinfo::isize), displs(mpiinfo::isize), vcounts(mpiinfo::isize), vdispls(mpiinfo::isize);
  MPI_Gather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  int total = 0;
  if (mpiinfo::n == 0)
    for (int p = 0; p < mpiinfo::isize; ++p) {
      displs[p] = total;
      vcounts[p] = counts[p] * columns;
      vdispls[p] = total * columns;
      total += counts[p];
    }
  std::vector<int> all_ids(total);
  std::vector<double> all(static_cast<std::size_t>(total) * columns), ordered;
  MPI_Gatherv(ids.data(), count, MPI_INT, all_ids.data(), counts.data(), displs.data(), MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Gatherv(mine.data(), count * columns, MPI_DOUBLE, all.data(), vcounts.data(), vdispls.data(), MPI_DOUBLE, 0,
              MPI_COMM_WORLD);
  if (mpiinfo::n == 0) {
    ordered.assign(all.size(), 0.0);
    for (int k = 0; k < total; ++k)
      for (int c = 0; c < columns; ++c) ordered[static_cast<std::size_t>(all_ids[k]) * columns + c] = all[static_cast<std::size_t>(k) * columns + c];
  }
  return ordered;
}

}  // namespace output_test
