#pragma once
// The start-up chain of the gradient tests, in-process, on mesh-builder meshes: the main
// program's phases from reading the mesh to the exchange schedule for a given owner map, then
// the tests' own stand-in for the stencil localisation (each stencil member's local index or
// halo row, the cell's frame from its first simplex, member vertices in that frame with the
// nearest periodic image) feeding the solver's per-cell pre-storage; cell states set from exact
// averages of polynomials by the tests' own simplex rules.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "connectivity/shape_count.hpp"
#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "driver/memory.hpp"
#include "driver/prestore_storage.hpp"
#include "driver/workspace.hpp"
#include "mesh/mesh_counts.hpp"
#include "mesh/read_input.hpp"
#include "parallel/communications.hpp"
#include "reconstruction/gradients/gradients.hpp"
#include "reconstruction/prestore/prestore_cell.hpp"
#include "reconstruction/prestore/stencil_fixture.hpp"
#include "run/setup.hpp"
#include "support/meshbuilder.hpp"

namespace gradient_test {

using namespace declaration;
using transform::Vec3;

// One configuration; the settings are restored afterwards.
struct Config {
  int dims = 3;
  int order = 1;
  int itestcase = 4;
  int turbulence = 0;     // the one-equation model
  int passivescalar = 0;
  int icoupleturb = 0;
  int ees = 0;
  bool weno = false;      // directional stencils as well
  int greengo = 0;
  int wenwrt = 1;
  bool periodic = false;
};

class Scoped {
 public:
  explicit Scoped(const Config& c) : saved_(settings) {
    settings = Settings{};
    auto& cs = settings.cases;
    cs.dimensiona = cs.dims = c.dims;
    cs.itestcase = c.itestcase;
    cs.governingequations = c.itestcase == 4 ? 1 : 2;
    cs.nof_variables = c.itestcase < 3 ? 1 : c.dims + 2;
    cs.turbulence = c.turbulence;
    cs.turbulenceequations = c.turbulence;
    cs.turbulencemodel = c.turbulence;
    cs.passivescalar = c.passivescalar;
    cs.icoupleturb = c.icoupleturb;
    cs.initcond = 0;
    cs.iadapt = 0;
    auto& f = settings.freestream;
    f.gamma = 1.4;
    f.rres = 1.0;
    f.pres = 1.0;
    f.ufreestream = 0.5;
    f.uvel = 0.5;
    f.vvel = 0.25;
    f.wvel = 0.1;
    f.vectorx = f.vectory = f.vectorz = 1.0;
    settings.numeric = NumericConstants{};
    settings.boundary.binio = 1;
    settings.boundary.scaler = 1.0;
    settings.boundary.emetis = 0;
    settings.boundary.iboundary = settings.boundary.iperiodicity = c.periodic ? 1 : 0;
    // Replicated neighbour lists: the small test meshes give stencils that reach processes
    // beyond the face neighbours' at 4 processes.
    settings.boundary.lowmem = 1;
    settings.spatial.iorder = c.order;
    settings.spatial.igqrules = std::min(std::max(c.order, 1), 6);
    settings.spatial.poly = 1;
    settings.spatial.greengo = c.greengo;
    settings.spatial.iweno = c.weno ? 1 : 0;
    settings.weno.ees = c.ees;
    settings.weno.wenwrt = c.wenwrt;
    settings.weno.extf = 2.0;
    settings.weno.icompact = 0;
    settings.weno.iextend = c.weno ? (c.ees == 5 ? 5 : 12) : 4;
    settings.weno.typesten = !c.weno ? 1 : (c.dims == 3 ? 7 : 5);
    settings.time.rungekutta = 3;
  }
  ~Scoped() { settings = saved_; }

 private:
  Settings saved_;
};

// Owner maps: every cell on the first q processes in contiguous blocks of global numbers.
inline std::vector<int> block_owners(int q) {
  std::vector<int> owner(imaxe);
  for (int k = 0; k < imaxe; ++k) owner[k] = static_cast<int>(static_cast<long long>(k) * q / imaxe);
  return owner;
}

// Localised stencils of every own cell (the tests' stand-in for the localisation).
struct Localised {
  std::vector<std::vector<int>> local, partner;  // per cell: n_stencils x size
  std::vector<std::vector<int>> local_low, partner_low;  // CWENO: n_stencils x numneighbours2
  std::vector<std::vector<double>> volume;       // per cell: central members' local volumes
  std::vector<ormela_test::LocalStencil> central;
  // Basis functions each stencil determines (a directional stencil that determines fewer is
  // dropped by the recount of the pre-storage).
  std::vector<std::vector<int>> determined;
  bool full(int i, int s) const {
    return determined[i][s] == (settings.weno.ees == 5 && s >= 1 ? idegfree2 : ielem[i].dof);
  }
  gradients::StencilMembers members(int i) const {
    gradients::StencilMembers s;
    s.n_stencils = ielem[i].n_stencils;
    s.size = ielem[i].stencil_size;
    s.local_index = local[i].data();
    s.partner = partner[i].data();
    s.volume = volume[i].data();
    if (settings.weno.ees == 5) {
      s.low_size = numneighbours2;
      s.local_index_low = local_low[i].data();
      s.partner_low = partner_low[i].data();
    }
    return s;
  }
};

// Vertices of global cell g of the built mesh.
inline std::vector<Vec3> vertices(const ormela_test::BuiltMesh& m, int g) {
  std::vector<Vec3> v;
  for (int k : m.cells[g].vertices) v.push_back(m.nodes[k]);
  return v;
}

// The stencil of the members `cells` (global numbers, the cell first) in the cell's frame,
// every member at its periodic image nearest to the cell.
inline ormela_test::LocalStencil stencil_in_frame(const ormela_test::BuiltMesh& m, const std::vector<int>& cells) {
  using namespace ormela_test;
  LocalStencil s;
  s.dims = m.dims;
  const auto cv = vertices(m, cells[0]);
  const Vec3 cc = centre(cv);
  const auto first = simplices_of(s.dims, m.cells[cells[0]].shape, cv).t[0];
  const transform::Mat3 inv = simplex_frame(s.dims, first);
  s.inv_jacobian = inv, s.origin = first[0];
  for (int g : cells) {
    auto v = vertices(m, g);
    const Vec3 mc = centre(v);
    Vec3 shift{0, 0, 0};
    for (int d = 0; d < 3; ++d) {
      const double L = axis_period[d];
      if (L > 0 && mc[d] - cc[d] > 0.5 * L) shift[d] = -L;
      if (L > 0 && mc[d] - cc[d] < -0.5 * L) shift[d] = L;
    }
    std::vector<Vec3> lv;
    for (const auto& p : v) {
      Vec3 x{0, 0, 0};
      for (int r = 0; r < s.dims; ++r)
        for (int q = 0; q < s.dims; ++q) x[r] += inv[r][q] * (p[q] + shift[q] - s.origin[q]);
      lv.push_back(x);
    }
    const auto t = simplices_of(s.dims, m.cells[g].shape, std::span<const Vec3>(lv.data(), v.size()));
    double vol = 0;
    for (int q = 0; q < t.count; ++q) vol += simplex_measure(s.dims, t.t[q]);
    lv.resize(prestore::kMaxMemberVertices, Vec3{0, 0, 0});
    s.cells.push_back(g);
    s.shape.push_back(m.cells[g].shape);
    s.verts.insert(s.verts.end(), lv.begin(), lv.end());
    s.volume.push_back(vol);
  }
  return s;
}

// Local index (owned) or halo row and partner of global cell g.
inline void locate(int g, int& local, int& partner) {
  if (xmpie[g] == mpiinfo::n) {
    local = xmpil[g], partner = -1;
    return;
  }
  for (std::size_t p = 0; p < irecexr.size(); ++p)
    if (irecexr[p].partner_rank == xmpie[g]) {
      const auto& h = irecexr1[p].halo_global;
      local = static_cast<int>(std::lower_bound(h.begin(), h.end(), g) - h.begin());
      partner = static_cast<int>(p);
      return;
    }
  local = partner = -2;
}

// The chain for an owner map, the localisation stand-in and the pre-storage. Collective.
inline Localised start_up(const ormela_test::BuiltMesh& mesh, const std::vector<int>& owner) {
  const int n = mpiinfo::n;
  io::open_arbitrary(n, imaxe, imaxn, imaxb);
  ieshape.assign(imaxe, 0);
  library::find_shape(n, imaxe, ieshape);
  memory::xmpiallocate();
  xmpie = owner;
  xmpielrank = memory::count_own_cells(n);
  memory::elallocation();
  io::read_input(n);
  run::start_timers();
  run::allocate_thread_workspaces();
  run::find_face_neighbours();
  run::compute_cell_geometry();
  run::read_boundary_faces();
  run::match_faces_across_processes();
  run::compute_face_frames();
  run::select_stencils();
  run::build_halo_lists();
  run::exchange_halo_coordinates();
  run::allocate_halo_solution_buffers();
  run::exchange_shared_face_nodes();
  run::compute_face_distances();
  memory::u_c_allocation();

  Localised L;
  const int nc = xmpielrank;
  L.local.resize(nc), L.partner.resize(nc), L.volume.resize(nc), L.central.resize(nc), L.determined.resize(nc);
  L.local_low.resize(nc), L.partner_low.resize(nc);
  // The gradient method of every cell from the setting (the grid-quality pass may raise it).
  for (ElementRecord& e : ielem) e.ggs_flag = settings.spatial.greengo;
  prestore::walls_higher(n);
  prestore::allocate_prestore(n);
  for (int i = 0; i < nc; ++i) {
    const ElementRecord& e = ielem[i];
    prestore::CellStencils cs;
    std::vector<ormela_test::LocalStencil> frames;
    // The admissible slots in slot order (every position filled), the central one first; with
    // the CWENO layout the others are lower-order stencils of numneighbours2 cells.
    const bool cweno = settings.weno.ees == 5;
    L.local_low[i].assign(static_cast<std::size_t>(numneighbours2), 0);
    L.partner_low[i].assign(static_cast<std::size_t>(numneighbours2), -1);
    for (int s = 0; s < ilocalstencil.slots; ++s) {
      const bool lower = cweno && s >= 1;
      const int size = lower ? numneighbours2 : e.stencil_size;
      std::vector<int> cells(ilocalstencil.row(i, s), ilocalstencil.row(i, s) + size);
      if (std::find(cells.begin(), cells.end(), -1) != cells.end()) continue;
      for (int k = 0; k < size; ++k) {
        int l, p;
        locate(cells[k], l, p);
        (lower ? L.local_low : L.local)[i].push_back(l);
        (lower ? L.partner_low : L.partner)[i].push_back(p);
      }
      frames.push_back(stencil_in_frame(mesh, cells));
    }
    L.central[i] = frames[0];
    L.volume[i] = frames[0].volume;
    cs.inv_jacobian = frames[0].inv_jacobian, cs.origin = frames[0].origin, cs.volume = frames[0].volume[0];
    for (const auto& f : frames) cs.stencils.push_back(f.geometry());
    const prestore::CellOutcome out = prestore::prestore_reconstruction(n, i, cs);
    // The stencils the pre-storage kept (a directional stencil that determines too few
    // functions is dropped), in the order of its pre-stored blocks.
    auto keep = [&](std::vector<int>& table, int width) {
      std::vector<int> kept;
      for (int s : out.kept)
        kept.insert(kept.end(), table.begin() + static_cast<std::ptrdiff_t>(s) * width, table.begin() + static_cast<std::ptrdiff_t>(s + 1) * width);
      table = kept;
    };
    const bool lower = settings.weno.ees == 5;
    if (out.kept.size() < frames.size()) {
      keep(lower ? L.local_low[i] : L.local[i], lower ? numneighbours2 : e.stencil_size);
      keep(lower ? L.partner_low[i] : L.partner[i], lower ? numneighbours2 : e.stencil_size);
    }
    for (int s : out.kept) L.determined[i].push_back(out.determined[static_cast<std::size_t>(s)]);
  }
  return L;
}

// Face storage, interior and boundary lists and the first stencil-halo exchange (after the
// states are set).
inline void first_exchange() { run::prepare_exchanges(); }

inline void write_mesh(const ormela_test::BuiltMesh& mesh) {
  if (mpiinfo::n == 0) ormela_test::write_grid_files(mesh);
  MPI_Barrier(MPI_COMM_WORLD);
}

// A random polynomial of total degree p in the physical coordinates; coordinates whose `axis`
// flag is false do not enter.
struct Poly {
  int dims = 3, degree = 1;
  std::vector<std::array<int, 3>> exps;
  std::vector<double> coef;
  Poly() = default;
  Poly(int d, int p, unsigned seed, double scale, double constant, std::array<bool, 3> axes = {true, true, true})
      : dims(d), degree(p) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int a = 0; a <= p; ++a)
      for (int b = 0; a + b <= p; ++b)
        for (int c = 0; a + b + c <= p && (d == 3 || c == 0); ++c) {
          if ((a && !axes[0]) || (b && !axes[1]) || (c && !axes[2])) continue;
          exps.push_back({a, b, c});
          coef.push_back(a + b + c == 0 ? constant : scale * u(gen));
        }
  }
  double operator()(const Vec3& x) const {
    double s = 0;
    for (std::size_t k = 0; k < exps.size(); ++k)
      s += coef[k] * std::pow(x[0], exps[k][0]) * std::pow(x[1], exps[k][1]) * std::pow(x[2], exps[k][2]);
    return s;
  }
};

// Average of f over own cell i (physical vertices, the tests' rule of the given degree).
inline double average(const ormela_test::BuiltMesh& m, int i, int degree, const std::function<double(const Vec3&)>& f) {
  const int g = ielem[i].global_id;
  const auto v = vertices(m, g);
  const double vol = ormela_test::integrate(m.dims, m.cells[g].shape, v, degree, [](const Vec3&) { return 1.0; });
  return ormela_test::integrate(m.dims, m.cells[g].shape, v, degree, f) / vol;
}

// Points of cell g where reconstructions are compared: its centre and its vertices pulled a
// third of the way to the centre.
inline std::vector<Vec3> probe_points(const ormela_test::BuiltMesh& m, int g) {
  const auto v = vertices(m, g);
  const Vec3 c = ormela_test::centre(v);
  std::vector<Vec3> p{c};
  for (const auto& x : v) p.push_back({x[0] + (c[0] - x[0]) / 3, x[1] + (c[1] - x[1]) / 3, x[2] + (c[2] - x[2]) / 3});
  return p;
}

// The zero-mean basis of own cell i at physical point x.
inline std::vector<double> basis_at(const Localised& L, int i, const Vec3& x) {
  const ormela_test::LocalStencil& s = L.central[i];
  prestore::BasisSpec b;
  b.dims = s.dims, b.poly = settings.spatial.poly, b.order = ielem[i].order, b.ndof = ielem[i].dof;
  b.volume = s.volume[0], b.igqrules = settings.spatial.igqrules;
  b.integrals = integ_basis[i].values;
  Vec3 xi{0, 0, 0};
  for (int r = 0; r < s.dims; ++r)
    for (int q = 0; q < s.dims; ++q) xi[r] += s.inv_jacobian[r][q] * (x[q] - s.origin[q]);
  std::vector<double> phi(b.ndof);
  prestore::basis_values(b, xi, phi.data());
  return phi;
}

// Value at x of the polynomial u0 + sum_j c[j * stride] phi_j.
inline double reconstruct(const std::vector<double>& phi, double u0, const double* c, int stride = 1) {
  double v = u0;
  for (std::size_t j = 0; j < phi.size(); ++j) v += c[j * stride] * phi[j];
  return v;
}

// Process 0 gathers `width` values per own cell in global order.
inline std::vector<double> gather(const std::vector<double>& mine, int width) {
  std::vector<int> ids;
  for (int i = 0; i < xmpielrank; ++i) ids.push_back(ielem[i].global_id);
  const int np = mpiinfo::isize;
  std::vector<int> counts(np), displs(np);
  const int count = xmpielrank;
  MPI_Gather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  int total = 0;
  for (int p = 0; p < np; ++p) displs[p] = total, total += counts[p];
  std::vector<int> all_ids(mpiinfo::n == 0 ? total : 0);
  MPI_Gatherv(ids.data(), count, MPI_INT, all_ids.data(), counts.data(), displs.data(), MPI_INT, 0, MPI_COMM_WORLD);
  std::vector<int> vc(np), vd(np);
  for (int p = 0; p < np; ++p) vc[p] = counts[p] * width, vd[p] = displs[p] * width;
  std::vector<double> all(mpiinfo::n == 0 ? static_cast<std::size_t>(total) * width : 0);
  MPI_Gatherv(mine.data(), count * width, MPI_DOUBLE, all.data(), vc.data(), vd.data(), MPI_DOUBLE, 0, MPI_COMM_WORLD);
  std::vector<double> out(mpiinfo::n == 0 ? static_cast<std::size_t>(imaxe) * width : 0);
  if (mpiinfo::n == 0)
    for (int k = 0; k < total; ++k)
      std::copy(all.begin() + static_cast<std::ptrdiff_t>(k) * width, all.begin() + static_cast<std::ptrdiff_t>(k + 1) * width,
                out.begin() + static_cast<std::ptrdiff_t>(all_ids[k]) * width);
  return out;
}

// A fresh scratch of the run's sizes.
inline CellReconScratch scratch() {
  CellReconScratch w;
  memory::recon_scratch_allocation(w);
  return w;
}

}  // namespace gradient_test
