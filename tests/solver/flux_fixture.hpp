#pragma once
// The start-up chain of the flux tests, in-process and in the main program's order, on GRID
// files written by the mesh builder, for any owner map: reading, neighbours, geometry, boundary
// faces, face matching, face frames, halo lists (stencils of the cell alone), face-point
// storage, the physical coordinates of every face point, and the face list. Face values and
// gradients are then set directly by the tests.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "connectivity/globalnum.hpp"
#include "connectivity/halo_candidates.hpp"
#include "connectivity/neighbours.hpp"
#include "connectivity/replicated.hpp"
#include "connectivity/sizes.hpp"
#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "driver/memory.hpp"
#include "driver/workspace.hpp"
#include "geometry/cells.hpp"
#include "geometry/quadrature.hpp"
#include "mesh/boundary.hpp"
#include "mesh/mesh_counts.hpp"
#include "mesh/periodic.hpp"
#include "mesh/read_input.hpp"
#include "connectivity/facematch.hpp"
#include "parallel/communications.hpp"
#include "physics/gas.hpp"
#include "reconstruction/facepoints/face_points.hpp"
#include "solver/face_list.hpp"
#include "solver/fluxes.hpp"
#include "support/meshbuilder.hpp"

namespace flux_test {

using namespace declaration;
using Vec = std::array<double, 3>;

// Free stream of the tests: rho 1, velocity (0.6, 0.3, 0.2) (2-D: (0.6, 0.3)), p 1/1.4.
inline void configure(int dims, int itestcase, bool periodic) {
  const NumericConstants numeric{};
  settings = Settings{};
  settings.numeric = numeric;
  auto& c = settings.cases;
  c.dimensiona = c.dims = dims;
  c.itestcase = itestcase;
  c.governingequations = itestcase == 4 ? 1 : 2;
  c.nof_variables = itestcase <= 2 ? 1 : dims + 2;
  auto& f = settings.freestream;
  f.gamma = 1.4;
  f.rres = 1.0;
  f.pres = 1.0 / 1.4;
  f.ufreestream = 0.6;
  f.uvel = 0.6, f.vvel = 0.3, f.wvel = dims == 3 ? 0.2 : 0.0;
  f.vectorx = f.vectory = f.vectorz = 1.0;
  f.lamx = f.lamy = f.lamz = 1.0;
  f.visc = 1e-2, f.betaas = 1.5, f.suther = 0.412158681, f.prandtl = 0.72, f.prtu = 0.9;
  settings.turb.sigma = 0.666666667;
  settings.turb.cv1 = 7.1;
  settings.spatial.igqrules = 2;
  settings.spatial.iorder = 1;
  settings.spatial.iriemann = 1;
  settings.time.rungekutta = 3;
  auto& b = settings.boundary;
  b.binio = 1;
  b.scaler = 1.0;
  b.iboundary = b.iperiodicity = b.lowmem = periodic ? 1 : 0;
}

inline void two_species() {
  auto& c = settings.cases;
  c.governingequations = -1;
  c.multispecies = 1;
  c.nof_species = 2;
  c.nof_variables = c.dimensiona + 5;
  c.gamma_in = {4.4, 1.4};
  c.mp_pinf = {6000.0, 0.0};
  c.mp_a_in = {0.3, 0.7};
  c.mp_r_in = {1000.0, 1.2};
}

// Owner maps: all cells on process 0, contiguous blocks, round robin.
inline std::vector<int> owners(int kind) {
  std::vector<int> o(imaxe, 0);
  const int p = mpiinfo::isize;
  for (int k = 0; k < imaxe; ++k)
    o[k] = kind == 0 ? 0 : kind == 1 ? static_cast<int>(static_cast<long long>(k) * p / imaxe) : k % p;
  return o;
}

// Physical coordinates of every face point (periodic faces on the cell's side).
inline FacePointArray& point_coords() {
  static FacePointArray a;
  return a;
}

// The chain for an owner map (kind as owners()); the GRID files are in the current folder.
inline void start_up(int owner_kind) {
  const int n = mpiinfo::n;
  const int dims = settings.cases.dimensiona;
  io::open_arbitrary(n, imaxe, imaxn, imaxb);
  memory::xmpiallocate();
  xmpie = owners(owner_kind);
  xmpielrank = memory::count_own_cells(n);
  memory::elallocation();
  io::read_input(n);
  library::determine_size(n);
  library::gaussianpoints(settings.spatial.igqrules);
  memory::thread_allocation(n);
  library::neighbourss(n);
  transform::geometry_startup(n);
  boundary::read_bound(n);
#pragma omp parallel
  boundary::apply_boundary();
  library::xmpilocal();
  library::count_walls();
  if (settings.boundary.lowmem == 0) library::globalistx();
  else library::globalist();
  if (dims == 3) library::cons();
  else library::cons2d();
  if (settings.boundary.lowmem == 0) library::globalistx2();
  else library::globalist2();
  local::face_frames_startup(n);
  static std::vector<int> table;
  table.assign(ielem.size(), -1);
  for (std::size_t c = 0; c < ielem.size(); ++c) table[c] = ielem[c].global_id, ielem[c].stencil_size = 1;
  communications::estabexhange(communications::StencilTableView{table.data(), 1, 1});
  communications::renumber_neighbours();
  communications::check_face_lists();
  memory::deallocatempi1();
  local::exch_cords();
  communications::solex_alloc();
  local::exch_cord3();
  if (settings.boundary.iperiodicity == 1) io::read_input_period();
  memory::u_c_allocation();
  memory::sumflux_allocation();
  memory::interior_boundary_lists();
  local::exch_cords_opt();
  if (dims == 3) memory::local_reconallocation4();
  else memory::local_reconallocation42d();
  // Face points in physical coordinates: the identity frame.
  std::vector<recon::CellFrame> frames(ielem.size());
  for (auto& f : frames) f.inv_jacobian = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  recon::memory_fast(n, frames);
  point_coords().allocate(face_layout, dims);
  std::copy(face_points.data(), face_points.data() + face_layout.rows() * dims, point_coords().data());
  // Face distances: a positive length equal on both sides of every face.
  for (ElementRecord& e : ielem)
    for (int f = 0; f < e.n_faces; ++f) e.face_dist[f] = dims == 3 ? std::sqrt(e.face_area[f]) : e.face_area[f];
  fluxes::build_face_list(face_list, settings.cases.itestcase == 4);
  fluxes::size_face_rows(face_list, fluxes::flux_model(settings));
}

inline void reset() {
  MPI_Barrier(MPI_COMM_WORLD);
  ielem.clear();
  face_frames.clear();
  inoder.clear();
  inoder4.clear();
  ibound.clear();
  xmpielrank = 0;
  u_c.release();
  u_ct.release();
  rhs.release();
  rhst.release();
  face_values.release();
  face_values_turb.release();
  face_gradients.release();
  face_gradients_turb.release();
  face_list = fluxes::FaceList{};
}

// Writes the mesh (process 0) and waits.
inline void write_mesh(const ormela_test::BuiltMesh& mesh) {
  if (mpiinfo::n == 0) ormela_test::write_grid_files(mesh);
  MPI_Barrier(MPI_COMM_WORLD);
}

// Sets the face values of every point by a field of the point: fn(x, values, turbulence).
inline void set_face_values(const std::function<void(const Vec&, double*, double*)>& fn) {
  const int dims = settings.cases.dimensiona;
  double turb[16];
  for (std::size_t c = 0; c < ielem.size(); ++c)
    for (int f = 0; f < ielem[c].n_faces; ++f)
      for (int q = 0; q < face_layout.points[c]; ++q) {
        const int i = static_cast<int>(c);
        const double* p = point_coords().at(i, f, q);
        const Vec x{p[0], p[1], dims == 3 ? p[2] : 0.0};
        fn(x, face_values.at(i, f, q), face_values_turb.allocated() ? face_values_turb.at(i, f, q) : turb);
      }
}

// Runs body on `threads` threads, raising Roe guards after the region.
template <class Body>
inline void in_region(int threads, Body&& body) {
  library::RegionErrors errors(threads);
#pragma omp parallel num_threads(threads)
  body(errors);
  errors.raise();
}

// The face-point exchange of the values (and gradients) just set.
inline void exchange_face_values() {
#pragma omp parallel num_threads(2)
  communications::exhboundhigher();
}

// One value per own cell and column, gathered on every process in global cell order.
inline std::vector<double> gather(const std::function<double(int, int)>& value, int columns) {
  std::vector<double> all(static_cast<std::size_t>(imaxe) * columns, 0.0);
  for (int i = 0; i < xmpielrank; ++i)
    for (int v = 0; v < columns; ++v) all[static_cast<std::size_t>(ielem[i].global_id) * columns + v] = value(i, v);
  MPI_Allreduce(MPI_IN_PLACE, all.data(), static_cast<int>(all.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return all;
}

// Conserved state of (rho, velocity, p) of the single gas.
inline void conserved(int dims, double rho, const Vec& u, double p, double* out) {
  out[0] = rho;
  double k = 0;
  for (int d = 0; d < dims; ++d) out[1 + d] = rho * u[d], k += u[d] * u[d];
  out[dims + 1] = p / 0.4 + 0.5 * rho * k;
}

}  // namespace flux_test
