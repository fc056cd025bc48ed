#pragma once
// Whole meshes set up for the reconstructions on 1, 2 and 4 processes: the face matching and
// halo chain of the start-up, central stencils (the cell, its face neighbours and theirs), a
// skewed local frame per cell (drawn from its global number, so the same on every partition),
// exact volumes, centroids and zero-mean basis integrals, the face points in each frame, and a
// gradient service that hands out coefficients the test sets per cell.
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "driver/face_storage.hpp"
#include "driver/prestore_storage.hpp"
#include "driver/recon_record.hpp"
#include "driver/workspace.hpp"
#include "geometry/kernels.hpp"
#include "geometry/quadrature.hpp"
#include "parallel/halo_fixture.hpp"
#include "reconstruction/basis/basis.hpp"
#include "reconstruction/facepoints/reconstruct.hpp"
#include "reconstruction/muscl/muscl.hpp"
#include "reconstruction/prestore/integrals.hpp"
#include "reconstruction/stencils/selection.hpp"

namespace recon_test {

using namespace halo_test;
using transform::Mat3;
using transform::Vec3;

// Everything a reconstruction reads beyond the global data, per own cell.
struct ReconSetup {
  Mesh mesh;
  std::vector<int> owner;
  std::vector<recon::CellFrame> frames;
  std::vector<Mat3> forward;        // x = origin + forward xi
  std::vector<Vec3> centroid;       // physical
  // The reconstruction records the drivers read: each cell's frame and central stencil.
  declaration::CellReconArray records;
  int dims = 3, dof = 3, nvar = 5, nturb = 0;
  // Coefficients the gradient service hands out (per cell: dof x nvar, dof x nturb, the viscous
  // ones dof, dims x dof, dof x nturb), and the cell's own p/rho, velocity and specific
  // turbulence values (dims + 1 + nturb).
  std::vector<double> coeff, coeff_turb, visc_scalar, visc_velocity, turb_visc;  // visc_velocity: rows of visc_stride()
  std::vector<double> visc_mean;
  recon::ReconInputs inputs() {
    recon::ReconInputs in;
    in.records = &records;
    in.gradients = [this](int, int i, recon::CellPolynomial& p) {
      const std::size_t c = static_cast<std::size_t>(i);
      p.coeff = coeff.data() + c * dof * nvar;
      if (nturb > 0) {
        p.coeff_turb = coeff_turb.data() + c * dof * nturb;
        p.turb_visc = turb_visc.data() + c * dof * nturb;
      }
      p.visc_scalar = visc_scalar.data() + c * dof;
      p.visc_velocity = visc_velocity.data() + c * dims * visc_stride();
      p.visc_stride = visc_stride();
      p.visc_mean = visc_mean.data() + c * (dims + 1 + nturb);
    };
    return in;
  }
  // Sets the frame of own cell c (here and in its record).
  void set_frame(int c, const recon::CellFrame& f) {
    frames[static_cast<std::size_t>(c)] = f;
    const declaration::CellReconRecord r = records[c];
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) r.inv_jacobian[a * 3 + b] = f.inv_jacobian[a][b];
      r.ref_origin[a] = f.origin[a];
    }
  }
  // Rows of the velocities' viscous coefficients: one longer than dof, as in a scratch sized
  // for a larger basis.
  int visc_stride() const { return dof + 1; }
  // Physical position of a face point row (coordinates in the cell's frame).
  Vec3 physical(int c, const double* xi) const {
    Vec3 x = frames[static_cast<std::size_t>(c)].origin;
    for (int a = 0; a < dims; ++a)
      for (int b = 0; b < dims; ++b) x[a] += forward[static_cast<std::size_t>(c)][a][b] * xi[b];
    return x;
  }
  // Coefficients (in the cell's frame) of a linear field of physical gradient g: forward^T g.
  void frame_gradient(int c, const Vec3& g, double* out, int stride) const {
    for (int k = 0; k < dims; ++k) {
      double s = 0.0;
      for (int a = 0; a < dims; ++a) s += forward[static_cast<std::size_t>(c)][a][k] * g[a];
      out[static_cast<std::size_t>(k) * stride] = s;
    }
  }
};

// A deterministic generator per global cell.
inline std::mt19937 cell_rng(int g, int salt) { return std::mt19937(static_cast<unsigned>(g * 7919 + salt * 104729 + 1)); }

// Settings of a reconstruction run: gas model, order 1 polynomials, rule 2.
inline void base_settings(int dims, int itestcase, int nturb) {
  using namespace declaration;
  auto& cs = settings.cases;
  cs.itestcase = itestcase;
  cs.nof_variables = dims + 2;
  cs.turbulence = nturb > 0 ? 1 : 0;
  cs.turbulenceequations = nturb;
  cs.passivescalar = 0;
  cs.icoupleturb = nturb > 0 ? 1 : 0;
  cs.multispecies = 0;
  cs.initcond = 1;
  settings.freestream.gamma = 1.4;
  settings.spatial.poly = 1;
  settings.spatial.igqrules = 2;
  settings.spatial.fastest = 0;
  settings.weno.wenwrt = 1;
  settings.weno.typesten = 2;
  settings.time.rungekutta = 3;
  settings.mood.mood = 0;
}

// Records of the central stencil (slot 0 of the stencil table) of every own cell: members' global
// numbers, and where each is held (own cell, or its row in the stencil-halo receive list of
// its owner, whose set-up twin irecexr1 still holds the halo cells' global numbers).
inline void central_stencil_records(declaration::CellReconArray& records) {
  using namespace declaration;
  const int ncells = static_cast<int>(ielem.size());
  const int width = ilocalstencil.positions;
  std::vector<CellReconArray::CellSizes> sizes(static_cast<std::size_t>(ncells));
  for (auto& c : sizes) c.present = true, c.all_local = 0, c.n_stencils = 1, c.stencil_size = width;
  records.allocate(sizes, 0);
  for (int i = 0; i < ncells; ++i) {
    const CellReconRecord r = records[i];
    for (int k = 0; k < width; ++k) {
      const int g = ilocalstencil(i, 0, k);
      r.stencil_cells[k] = g;
      if (g < 0) continue;
      if (xmpie[static_cast<std::size_t>(g)] == mpiinfo::n) {
        r.stencil_local_index[k] = xmpil[static_cast<std::size_t>(g)];
        r.stencil_partner[k] = -1;
        continue;
      }
      for (std::size_t p = 0; p < irecexr1.size(); ++p) {
        const std::vector<int>& h = irecexr1[p].halo_global;
        const auto it = std::lower_bound(h.begin(), h.end(), g);
        if (it != h.end() && *it == g) {
          r.stencil_partner[k] = static_cast<int>(p);
          r.stencil_local_index[k] = static_cast<int>(it - h.begin());
          break;
        }
      }
    }
  }
}

// Sets up the mesh on this process for the owner map. Collective.
inline ReconSetup make_setup(const Mesh& mesh, const std::vector<int>& owner, int itestcase, int nturb,
                             int order = 1, int poly = 1) {
  using namespace declaration;
  ReconSetup s;
  s.mesh = mesh;
  s.owner = owner;
  s.dims = mesh.dims;
  s.dof = mesh.dims == 3 ? basis::n_basis3(order) : basis::n_basis2(order);
  s.nvar = mesh.dims + 2;
  s.nturb = nturb;
  match(mesh, owner);
  const std::vector<int> ref = reference_table(mesh);
  const Stencils st = make_stencils(mesh.dims, ref, [](int, int) { return true; }, false);
  base_settings(mesh.dims, itestcase, nturb);
  settings.spatial.poly = poly;
  set_payload({itestcase, s.nvar, nturb, 0, 0}, 2);
  settings.mood.mood = 0;
  build_halo(st);
  const int ncells = static_cast<int>(ielem.size());
  ilocalstencil.allocate(ncells, st.typesten, st.width);
  ilocalstencil.data = st.table;
  library::stencil_face_positions(mpiinfo::n);
  central_stencil_records(s.records);
  memory::deallocatempi1();
  memory::deallocatempi2();

  library::gaussianpoints(settings.spatial.igqrules);
  idegfree = s.dof;
  imaxdegfree = st.width;
  // Workspaces for up to 8 threads (the tests' regions ask for 2).
  memory::create_workspaces(8);
  for (ThreadWorkspace& ws : workspaces) {
    memory::quadalloc(ws);
    memory::memory1(ws);
    memory::memory2(ws);
  }

  // Exact volumes and centroids, a frame per cell, the zero-mean integrals in it.
  s.frames.resize(ncells);
  s.forward.resize(ncells);
  s.centroid.resize(ncells);
  integ_basis.allocate(ncells, s.dof, 0);
  prestore::BasisSpec plain;
  prestore::BasisSpec first = plain;
  first.dims = s.dims, first.order = 1, first.ndof = s.dims, first.igqrules = 2;
  plain.dims = s.dims, plain.poly = poly, plain.order = order, plain.ndof = s.dof, plain.igqrules = 2;
  for (int c = 0; c < ncells; ++c) {
    ElementRecord& e = ielem[static_cast<std::size_t>(c)];
    e.order = order;
    e.dof = s.dof;
    std::vector<Vec3> v(e.n_vertices);
    for (int a = 0; a < e.n_vertices; ++a) v[a] = inoder[e.vertices[a]].coords;
    double moments[3] = {0, 0, 0}, vol = 0;
    prestore::compbasel(e.shape_code, v, first, moments, &vol);
    e.volume = vol;
    e.char_length = s.dims == 3 ? std::cbrt(vol) : std::sqrt(vol);
    for (int a = 0; a < s.dims; ++a) s.centroid[c][a] = moments[a] / vol;
    std::mt19937 gen = cell_rng(e.global_id, 1);
    std::uniform_real_distribution<double> entry(-0.3, 0.3), diag(0.7, 1.5);
    Mat3 a{}, inv{};
    for (int r = 0; r < s.dims; ++r)
      for (int q = 0; q < s.dims; ++q) a[r][q] = r == q ? diag(gen) : entry(gen);
    // The inverse from the Jacobian of the simplex whose edges are a's columns.
    std::array<Vec3, 4> simplex{};
    for (int q = 0; q < s.dims; ++q)
      for (int r = 0; r < s.dims; ++r) simplex[q + 1][r] = a[r][q];
    if (s.dims == 3) {
      inv = transform::computejacobians(std::span<const Vec3, 4>(simplex)).inv;
    } else {
      const auto j = transform::computejacobians2(std::span<const Vec3, 3>(simplex.data(), 3));
      for (int r = 0; r < 2; ++r)
        for (int q = 0; q < 2; ++q) inv[r][q] = j.inv[r][q];
    }
    s.forward[c] = a;
    recon::CellFrame frame;
    frame.inv_jacobian = inv;
    for (int d = 0; d < s.dims; ++d) frame.origin[d] = s.centroid[c][d] + entry(gen);
    s.set_frame(c, frame);
    for (Vec3& p : v) {
      Vec3 l{0, 0, 0};
      for (int r = 0; r < s.dims; ++r)
        for (int q = 0; q < s.dims; ++q) l[r] += inv[r][q] * (p[q] - s.frames[c].origin[q]);
      p = l;
    }
    prestore::compbasel(e.shape_code, v, plain, integ_basis[c].values);
  }
  if (s.dims == 3) memory::local_reconallocation4();
  else memory::local_reconallocation42d();
  recon::memory_fast(mpiinfo::n, s.frames);
  u_c.allocate(ncells, 5, s.nvar);
  if (nturb > 0) u_ct.allocate(ncells, 5, nturb);
  else u_ct.release();
  s.coeff.assign(static_cast<std::size_t>(ncells) * s.dof * s.nvar, 0.0);
  s.coeff_turb.assign(static_cast<std::size_t>(ncells) * s.dof * std::max(nturb, 1), 0.0);
  s.turb_visc = s.coeff_turb;
  s.visc_scalar.assign(static_cast<std::size_t>(ncells) * s.dof, 0.0);
  s.visc_velocity.assign(static_cast<std::size_t>(ncells) * s.dims * s.visc_stride(), 0.0);
  s.visc_mean.assign(static_cast<std::size_t>(ncells) * (s.dims + 1 + nturb), 0.0);
  communications::exchange_higher_pre();
  return s;
}

// Face-point values of every own cell, gathered on every process by (global cell, face, point).
using Key = std::tuple<int, int, int>;
inline std::map<Key, std::vector<double>> gather_rows(const declaration::FacePointArray& a) {
  using namespace declaration;
  const int w = a.width();
  std::vector<double> mine;
  for (std::size_t c = 0; c < ielem.size(); ++c)
    for (int f = 0; f < ielem[c].n_faces; ++f)
      for (int q = 0; q < face_layout.points[c]; ++q) {
        mine.push_back(ielem[c].global_id);
        mine.push_back(f);
        mine.push_back(q);
        const double* r = a.at(static_cast<int>(c), f, q);
        mine.insert(mine.end(), r, r + w);
      }
  int count = static_cast<int>(mine.size());
  std::vector<int> counts(mpiinfo::isize), displs(mpiinfo::isize, 0);
  MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  for (int p = 1; p < mpiinfo::isize; ++p) displs[p] = displs[p - 1] + counts[p - 1];
  std::vector<double> all(static_cast<std::size_t>(displs.back() + counts.back()));
  MPI_Allgatherv(mine.data(), count, MPI_DOUBLE, all.data(), counts.data(), displs.data(), MPI_DOUBLE, MPI_COMM_WORLD);
  std::map<Key, std::vector<double>> out;
  for (std::size_t k = 0; k + 3 <= all.size(); k += 3 + w)
    out[{static_cast<int>(all[k]), static_cast<int>(all[k + 1]), static_cast<int>(all[k + 2])}] =
        std::vector<double>(all.begin() + static_cast<long>(k) + 3, all.begin() + static_cast<long>(k) + 3 + w);
  return out;
}

}  // namespace recon_test
