// The gradient drivers on generated meshes after the program's start-up (reading, stencils,
// halo, localisation, grid quality, pre-storage, initial state, exchange schedule): every own
// cell through allgrads_inner (interior cells) or allgrads_mix (boundary cells), as a residual
// evaluation runs them, for Euler at orders 1 and 3 and Navier-Stokes at order 2 under each
// gradient method (greengo 0, 1, 2; walls on four sides of the box), on hexahedra and
// tetrahedra of about 10^5 cells and a larger mesh, with 1 and 4 threads. Prints the time per
// cell (best of three passes), its growth from the smaller mesh to the larger, and the heap
// allocations per call counted during the passes (the drivers promise none).
//
// The larger mesh has about 10^6 cells at every order (the pre-stored pseudo-inverses of order 3
// take about 6 kB per cell: about 6 GB at 10^6 cells on one process; the argument "reduced" runs
// order 3 on about 2.7 x 10^5 cells instead, for machines without that memory). One process;
// the argument "small" runs the smaller meshes only, "hexahedra" or "tetrahedra" one shape only,
// "euler1", "euler3" or "ns" the named configurations only (every one when none is named).
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/recon_record.hpp"
#include "driver/workspace.hpp"
#include "parallel/communications.hpp"
#include "parallel/halo.hpp"
#include "reconstruction/gradients/gradients.hpp"
#include "run/setup.hpp"
#include "support/meshbuilder.hpp"
#include "support/setup_chain.hpp"
#include "support/tempdir.hpp"

// Every heap allocation of the program is counted.
namespace {
std::atomic<long long> allocations{0};
}
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size > 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace declaration;

struct Config {
  const char* name;
  int itestcase, order, greengo;
};

// The program's start-up up to the first exchange, on the GRID files of the current folder.
void start_up(const Config& c) {
  ormela_test::euler_settings(3);
  auto& cs = settings.cases;
  cs.itestcase = c.itestcase;
  cs.governingequations = c.itestcase == 4 ? 1 : 2;
  settings.spatial.iorder = c.order, settings.spatial.poly = 1;
  settings.spatial.igqrules = std::min(c.order, 6);
  settings.spatial.greengo = c.greengo;
  settings.weno.extf = 2.0, settings.weno.iextend = 2, settings.weno.typesten = 1;
  settings.weno.ees = 0, settings.weno.icompact = 0, settings.spatial.iweno = 0;
  settings.freestream.uvel = 0.3, settings.freestream.vvel = 0.1, settings.freestream.wvel = 0.05;
  qp_quad_n = qp_triangle_n = qp_line_n = 1;
  ormela_test::start_clock();
  ormela_test::read_grid();
  run::allocate_thread_workspaces();
  run::find_face_neighbours();
  run::compute_cell_geometry();
  ormela_test::connect_faces();
  run::compute_face_frames();
  run::select_stencils();
  run::build_halo_lists();
  run::prepare_localisation();
  run::exchange_halo_coordinates();
  run::prepare_prestorage();
  run::allocate_halo_solution_buffers();
  run::exchange_shared_face_nodes();
  run::compute_face_distances();
  run::mark_wall_cells();
  run::prestore_reconstruction();
  run::release_reconstruction_setup();
  run::allocate_reconstruction_scratch();
  run::set_initial_state();
  run::release_owner_maps();
  run::allocate_flux_workspace();
  run::prepare_exchanges();
  // A smooth state (positive density and pressure), exchanged.
  for (int i = 0; i < xmpielrank; ++i) {
    const double x = ielem[i].centre_x, y = ielem[i].centre_y, z = ielem[i].centre_z;
    const double rho = 1.0 + 0.2 * std::sin(3 * x) * std::cos(2 * y), u = 0.3 + 0.1 * z, v = 0.1 * x, w = 0.05 * y;
    const double p = 1.0 + 0.1 * std::cos(x + y + z);
    double* s = &u_c.val(i, 0, 0);
    s[0] = rho, s[1] = rho * u, s[2] = rho * v, s[3] = rho * w;
    s[4] = p / 0.4 + 0.5 * rho * (u * u + v * v + w * w);
  }
  communications::exchange_higher();
}

// Where the members of every cell's stencils are (from the localised records).
std::vector<gradients::StencilMembers> member_views() {
  std::vector<gradients::StencilMembers> m(static_cast<std::size_t>(xmpielrank));
  for (int i = 0; i < xmpielrank; ++i) m[i] = gradients::record_members(ilocal_recon3[i]);
  return m;
}

struct Timing {
  double per_cell = 0;          // seconds
  double in_cache = 0;          // seconds per cell of the in-cache probe
  double allocations_per_call = 0;
};

// The vCPUs of a shared virtual machine change speed from one minute to the next: beside every
// timed pass the same drivers run on a few hundred interior cells per thread, over and over, so
// that their data stay in the core's caches. That probe gauges the core's speed at the time;
// the full pass over its own probe is what the mesh size changes (memory traffic).
constexpr int kProbeCells = 256, kProbeReps = 40;

Timing time_drivers(const gradients::GradientContext& ctx, const std::vector<gradients::StencilMembers>& members,
                    int threads) {
  omp_set_num_threads(threads);
  const int ni = static_cast<int>(el_int.size()), nb = static_cast<int>(el_bnd.size());
  auto pass = [&] {
#pragma omp parallel
    {
      CellReconScratch& w = workspace().recon;
#pragma omp for schedule(static)
      for (int k = 0; k < ni; ++k) gradients::allgrads_inner(ctx, el_int[k], members[el_int[k]], w);
#pragma omp for schedule(static)
      for (int k = 0; k < nb; ++k) gradients::allgrads_mix(ctx, el_bnd[k], members[el_bnd[k]], w);
    }
  };
  const int probe = std::min(kProbeCells, ni / std::max(threads, 1));
  auto probe_pass = [&] {
#pragma omp parallel
    {
      CellReconScratch& w = workspace().recon;
      const int first = omp_get_thread_num() * probe;
      for (int rep = 0; rep < kProbeReps; ++rep)
        for (int k = first; k < first + probe; ++k) gradients::allgrads_inner(ctx, el_int[k], members[el_int[k]], w);
    }
  };
  pass();  // warm
  Timing t;
  t.per_cell = t.in_cache = 1e300;
  const long long a0 = allocations.load();
  for (int rep = 0; rep < 3; ++rep) {
    double t0 = omp_get_wtime();
    probe_pass();
    if (probe > 0)
      t.in_cache = std::min(t.in_cache, (omp_get_wtime() - t0) / (static_cast<double>(probe) * kProbeReps * threads));
    t0 = omp_get_wtime();
    pass();
    t.per_cell = std::min(t.per_cell, (omp_get_wtime() - t0) / xmpielrank);
  }
  // The parallel regions themselves may allocate once per region (run-time bookkeeping): the
  // count is per cell call.
  t.allocations_per_call =
      static_cast<double>(allocations.load() - a0) / (3.0 * (xmpielrank + static_cast<double>(probe) * threads * kProbeReps));
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  run::start_mpi(argc, argv);
  bool small_only = false, reduced = false;
  std::string shape_only;
  std::vector<std::string> configs_named;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "small") == 0) small_only = true;
    else if (std::strcmp(argv[a], "reduced") == 0) reduced = true;
    else if (std::strcmp(argv[a], "euler1") == 0 || std::strcmp(argv[a], "euler3") == 0 || std::strcmp(argv[a], "ns") == 0)
      configs_named.emplace_back(argv[a]);
    else shape_only = argv[a];
  }
  auto named = [&](const char* key) {
    return configs_named.empty() || std::find(configs_named.begin(), configs_named.end(), key) != configs_named.end();
  };
  {
  ormela_test::TempDir scratch(true);
  struct MeshCase {
    const char* name;
    ormela_test::MeshShape shape;
    int small, large, large_order3;  // blocks per direction
  };
  const MeshCase meshes[] = {{"hexahedra", ormela_test::MeshShape::hexahedron, 46, 100, 65},
                             {"tetrahedra", ormela_test::MeshShape::tetrahedron, 26, 55, 36}};
  // Navier-Stokes: one start-up (greengo 0: wall systems), then each method by the cells' flag.
  const Config euler1{"Euler, order 1", 3, 1, 0}, euler3{"Euler, order 3", 3, 3, 0}, ns{"Navier-Stokes, order 2", 4, 2, 0};
  std::vector<const Config*> configs;
  if (named("euler1")) configs.push_back(&euler1);
  if (named("euler3")) configs.push_back(&euler3);
  if (named("ns")) configs.push_back(&ns);
  const int thread_counts[2] = {1, 4};
  std::printf("gradient drivers, one process (us per cell; heap allocations per call)\n");
  for (const MeshCase& mc : meshes) {
    if (!shape_only.empty() && shape_only != mc.name) continue;
    // Per configuration row and thread count: time per cell of the smaller and larger mesh.
    std::vector<std::array<Timing, 4>> rows;  // [small 1t, small 4t, large 1t, large 4t]
    std::vector<std::string> names;
    std::vector<int> cell_counts[2];
    for (int s = 0; s < (small_only ? 1 : 2); ++s) {
      int row = 0;
      for (const Config* c : configs) {
        ormela_test::MeshSpec spec;
        spec.shape = mc.shape;
        spec.nx = spec.ny = spec.nz = s == 0 ? mc.small : (c->order == 3 && reduced ? mc.large_order3 : mc.large);
        spec.zone_types = {4, 5, 3, 3, 3, 3};
        omp_set_num_threads(4);
        ormela_test::write_grid(spec);
        start_up(*c);
        const auto members = member_views();
        const int ncfg = c->itestcase == 4 ? 3 : 1;
        for (int g = 0; g < ncfg; ++g) {
          if (c->itestcase == 4)
            for (ElementRecord& e : ielem) e.ggs_flag = g;
          settings.spatial.greengo = c->itestcase == 4 ? g : 0;
          const gradients::GradientContext ctx = gradients::make_context(mpiinfo::n);
          if (s == 0) {
            rows.emplace_back();
            names.push_back(std::string(c->name) + (c->itestcase == 4 ? ", greengo " + std::to_string(g) : ""));
          }
          for (int k = 0; k < 2; ++k) rows[row][2 * s + k] = time_drivers(ctx, members, thread_counts[k]);
          cell_counts[s].push_back(imaxe);
          const auto& r = rows[row];
          std::printf("  %-10s %-32s %8d cells: 1 thread %8.3f (%.2f; in cache %.3f), 4 threads %8.3f (%.2f; in "
                      "cache %.3f)\n",
                      mc.name, names[row].c_str(), imaxe, 1e6 * r[2 * s].per_cell, r[2 * s].allocations_per_call,
                      1e6 * r[2 * s].in_cache, 1e6 * r[2 * s + 1].per_cell, r[2 * s + 1].allocations_per_call,
                      1e6 * r[2 * s + 1].in_cache);
          std::fflush(stdout);
          ++row;
        }
      }
    }
    // Growth as timed, and over the in-cache probe of the same moment (the core's speed taken out).
    if (!small_only)
      for (std::size_t row = 0; row < rows.size(); ++row) {
        const auto& r = rows[row];
        auto over_probe = [&](int k) { return (r[2 + k].per_cell / r[2 + k].in_cache) / (r[k].per_cell / r[k].in_cache); };
        std::printf("  %-10s %-32s growth of the time per cell %d -> %d cells: 1 thread x%.2f, 4 threads x%.2f "
                    "(allowed x1.5); over the in-cache probe x%.2f, x%.2f\n",
                    mc.name, names[row].c_str(), cell_counts[0][row], cell_counts[1][row],
                    r[2].per_cell / r[0].per_cell, r[3].per_cell / r[1].per_cell, over_probe(0), over_probe(1));
      }
  }
  }  // the scratch folder goes before MPI ends
  MPI_Finalize();
  return 0;
}
