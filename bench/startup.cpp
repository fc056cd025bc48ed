// Start-up phases of the main program on generated meshes, each timed as the program runs it:
// reading the mesh (counts, shapes, partition, own cells and nodes), the per-thread workspaces,
// local face neighbours, geometry, boundary faces, periodic pairing, face matching across
// processes, face frames, the stencil selection, the halo lists, probe location, the halo
// geometry (localisation records, halo coordinates, pre-storage arrays, halo buffers and shared
// face nodes, each timed apart), face centre distances, wall cells, the stencil localisation and
// the grid-quality flags (timed apart inside one loop over the cells), the whole pre-storage
// region (which runs both of them again with the pre-storage), the release of the set-up data,
// the wall distance (to the four wall sides, as with the turbulence model on), the exchange
// schedule and local node numbering.
//
// Meshes: hexahedra and tetrahedra of about 10^5 and 10^6 cells, with central stencils only and
// with the WENO stencils (ees 0) of orders 1 and 2, and periodic hexahedra. Prints the seconds
// of every phase (the slowest process), the time per cell, how the time per cell grows from the
// smaller mesh to the larger one, and how the per-cell stencil time grows from WENO order 1 to
// order 2 against the growth of the candidate pool. Each mesh runs the whole sequence several
// times (three at 10^5 cells, then two at 10^6): the first run starts from none of the arrays
// that the set-up keeps and pays for every page of memory it touches, as a program does; later
// runs take the first run's owner map (the same cells on every process, so the same sizes) and
// find the arrays kept between runs mapped, and the heap returned before each run. Both the
// first run and the best run are printed, with the growth of each: a growth of the first run
// alone that the best run does not show is the cost of touching new memory, which is linear in
// the bytes but not in time where the system serves some pages faster than others (on virtual
// machines a page the host has not backed yet costs far more than one freed a moment ago).
// Every block of 1 MB or more is mapped afresh when allocated and returned when freed (the
// allocator's default raises that limit after the first frees, so that a smaller mesh would
// reuse pages where a larger one maps new ones). Run under mpirun with any number of processes
// (OMP_NUM_THREADS sets the threads); arguments: "small" runs the smaller meshes only, "large"
// the larger ones only (for profiles of one size), "search" the phases up to the stencil search
// only (for the growth of the search from WENO order 1 to 2 at sizes whose pre-storage would not
// fit in memory), any other word runs only the cases whose name contains it. Beside the times
// the heap allocations of every phase are counted with the bytes they ask for (all processes,
// per cell of the mesh, first run): a phase that allocates per cell shows about 1 or more
// allocations there; and the page faults of every phase, the first touches of memory (all
// processes, per cell, first run and best run).
#include <mpi.h>
#include <malloc.h>
#include <sys/resource.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "driver/fatal.hpp"
#include "driver/large_blocks.hpp"
#include "driver/prestore_storage.hpp"
#include "driver/recon_record.hpp"
#include "geometry/face_quality.hpp"
#include "geometry/probes_walls.hpp"
#include "parallel/halo.hpp"
#include "reconstruction/stencils/localise.hpp"
#include "run/setup.hpp"
#include "support/meshbuilder.hpp"
#include "support/setup_chain.hpp"
#include "support/tempdir.hpp"

// Every allocation through operator new of this program is counted, with its bytes; the memory
// comes from where the program's operator new takes it (driver/large_blocks.hpp). The
// replacements stay out of line: inlined, the compiler would pair malloc() with operator delete.
namespace {
std::atomic<long long> allocations{0}, allocated_bytes{0};
}

[[gnu::noinline]] void* operator new(std::size_t bytes) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  allocated_bytes.fetch_add(static_cast<long long>(bytes), std::memory_order_relaxed);
  return memory::new_block(bytes);
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace declaration;

// A phase runs and returns its own measure of its seconds, or a negative value to be timed from
// outside.
struct Phase {
  const char* name;
  std::function<double()> run;
};

// What a phase did to memory, summed over the processes: heap allocations, the bytes they asked
// for, and page faults (every fault is the first touch of a page: 4 KB, or 2 MB where a block
// is on huge pages).
struct MemoryCounts {
  long long allocations = 0, bytes = 0, faults = 0;
};

MemoryCounts memory_counts() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {allocations.load(), allocated_bytes.load(), u.ru_minflt + u.ru_majflt};
}

// Seconds of every phase (maximum over the processes), and what it did to memory into `counts`.
std::vector<double> run_phases(const std::vector<Phase>& phases, std::vector<MemoryCounts>& counts) {
  std::vector<double> seconds;
  counts.clear();
  for (const Phase& p : phases) {
    MPI_Barrier(MPI_COMM_WORLD);
    const MemoryCounts c0 = memory_counts();
    const double t0 = MPI_Wtime();
    const double own = p.run();
    double t = own >= 0.0 ? own : MPI_Wtime() - t0;
    const MemoryCounts c1 = memory_counts();
    long long c[3] = {c1.allocations - c0.allocations, c1.bytes - c0.bytes, c1.faults - c0.faults};
    MPI_Allreduce(MPI_IN_PLACE, &t, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, c, 3, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
    seconds.push_back(t);
    counts.push_back({c[0], c[1], c[2]});
  }
  return seconds;
}

// Gives every array that the set-up keeps between runs back to the heap, so that the first run
// on a mesh allocates and touches all of them afresh, as a program does, instead of reusing
// what the previous mesh left (whose capacity would spare the smaller mesh its pages).
template <class... T>
void fresh(T&... arrays) {
  ((arrays = T()), ...);
}
void release_kept_arrays() {
  fresh(xmpie, xmpil, ieshape, ielem, face_frames, face_slots, step, u_c, u_ct, inoder, inoder2, ibound, ibound_t,
        ibound_t2, inoder4, el_connect, xgo, xmpiall, offset, xmpi_re, xmpiwall, woffset, xmpi_wre, cand, cand2s,
        cand2r, cand2rt, xand2s, xand2r, xand2rt, glneigh, centerr, ilocalallelg, ilocalstencil, probei);
  fresh(face_layout, face_send_order, wall_slot, walls, ilocal_recon3, ilocal_elem, ilocal_node);
  fresh(iexchanger, iexchanges, iexchanger1, iexchanges1, irecexr, irecexs, irecexr1, irecexs1, iexcordr, iexcords,
        iexsolhir, iexsolhis, iexboundhir, iexboundhis, iexboundhirr, iexboundhiss, iexboundhiri, iexboundhisi,
        solchanger, solchanges, jtot, el_int, el_bnd);
  for (FacePointArray* a : {&face_values, &face_values_turb, &face_gradients, &face_gradients_turb, &face_points})
    a->release();
  for (CellTable* a : {&viscous_gradients, &viscous_gradients_avg, &accuracy_diagnostics}) a->release();
  prestored.release();
  integ_basis.release();
}

template <class F>
std::function<double()> timed(F f) {
  return [f] {
    f();
    return -1.0;
  };
}

// The node numbers of the partner cells' matching faces, one view per face-neighbour partner.
std::vector<local::HaloRows<int>> shared_face_nodes() {
  std::vector<local::HaloRows<int>> views;
  for (const FaceValueBuffer& b : iexboundhirr)
    views.push_back({b.nodes.data(), b.node_cols > 0 ? static_cast<int>(b.nodes.size()) / b.node_cols : 0,
                     b.node_cols});
  return views;
}

// The localisation and the grid-quality flags of every own cell, as the pre-storage region runs
// them (static share of the cells), each timed on its own: the slowest thread's localisation
// seconds are returned, its grid-quality seconds left in `quality`.
double localise_cells(double& quality) {
  const int n = mpiinfo::n, m = xmpielrank;
  const bool three = settings.cases.dimensiona == 3;
  const auto nodes = shared_face_nodes();
  double loc_max = 0.0, quality_max = 0.0;
  int errors = 0;
#pragma omp parallel reduction(max : loc_max, quality_max) reduction(+ : errors)
  {
    double loc = 0.0, q = 0.0;
#pragma omp for schedule(static)
    for (int i = 0; i < m; ++i) {
      const double t0 = omp_get_wtime();
      if (!local::localise_cell(n, i).empty()) {
        ++errors;
        continue;
      }
      const double t1 = omp_get_wtime();
      const local::LocalisedStencil central = local::localised_stencil(i, 0);
      const std::span<const double> volumes(central.volume, static_cast<std::size_t>(central.size));
      if (three)
        local::checkgrads(n, i, volumes, nodes);
      else
        local::checkgrads2d(n, i, volumes, nodes);
      loc += t1 - t0;
      q += omp_get_wtime() - t1;
    }
    loc_max = loc;
    quality_max = q;
  }
  if (errors > 0) library::fatal("benchmark: the localisation of " + std::to_string(errors) + " cells failed");
  quality = quality_max;
  return loc_max;
}

struct MeshCase {
  const char* name;
  ormela_test::MeshShape shape;
  int blocks_small, blocks_large;  // blocks per direction
  bool periodic;                   // periodic in x (replicated neighbour lists)
  int order;                       // reconstruction order
  bool weno;                       // WENO stencils (ees 0), else the central stencil only
};

void case_settings(const MeshCase& mc) {
  auto& s = settings;
  s.boundary.iboundary = s.boundary.iperiodicity = s.boundary.lowmem = mc.periodic ? 1 : 0;
  s.spatial.iorder = mc.order;
  s.spatial.poly = 1;
  s.spatial.igqrules = std::min(mc.order, 6);
  s.spatial.iweno = mc.weno ? 1 : 0;
  s.weno.ees = 0;
  s.weno.extf = 2.0;
  s.weno.typesten = mc.weno ? 7 : 1;
  s.weno.iextend = mc.weno ? 12 : 2;
}

void run_cases(bool small_only, bool large_only, bool search_only, const std::string& only) {
  const int n = mpiinfo::n;
  ormela_test::TempDir scratch(true);
  ormela_test::start_clock();
  using ormela_test::MeshShape;
  const std::vector<MeshCase> cases = {
      {"hexahedra, central only, order 2", MeshShape::hexahedron, 46, 100, false, 2, false},
      {"hexahedra, WENO order 1", MeshShape::hexahedron, 46, 100, false, 1, true},
      {"hexahedra, WENO order 2", MeshShape::hexahedron, 46, 100, false, 2, true},
      {"tetrahedra, central only, order 2", MeshShape::tetrahedron, 26, 55, false, 2, false},
      {"tetrahedra, WENO order 1", MeshShape::tetrahedron, 26, 55, false, 1, true},
      {"tetrahedra, WENO order 2", MeshShape::tetrahedron, 26, 55, false, 2, true},
      {"hexahedra periodic x, WENO order 2", MeshShape::hexahedron, 46, 100, true, 2, true}};
  double quality = 0.0;
  // The owner map of a mesh's first run, which its later runs take instead of partitioning again:
  // every run of a mesh gives each process the same cells, so that the arrays kept from the run
  // before have the sizes the run needs.
  std::vector<int> owner;
  std::vector<Phase> phases = {
      {"read mesh", timed([&owner] {
         run::read_mesh(owner);
         if (owner.empty()) owner = xmpie;
       })},
      {"workspaces", timed(run::allocate_thread_workspaces)},
      {"neighbours", timed(run::find_face_neighbours)},
      {"geometry", timed(run::compute_cell_geometry)},
      {"boundary faces", timed(run::read_boundary_faces)},
      {"periodic pairing", timed(run::pair_periodic_faces)},
      {"face matching", timed(run::match_faces_across_processes)},
      {"face frames", timed(run::compute_face_frames)},
      {"stencils", timed(run::select_stencils)},
      {"halo lists", timed(run::build_halo_lists)},
      {"probes", timed(run::locate_probes)},
      {"localisation recs", timed(run::prepare_localisation)},
      {"halo coordinates", timed(run::exchange_halo_coordinates)},
      {"pre-storage arrays", timed(run::prepare_prestorage)},
      {"halo buffers", timed(run::allocate_halo_solution_buffers)},
      {"shared face nodes", timed(run::exchange_shared_face_nodes)},
      {"face distances", timed(run::compute_face_distances)},
      {"wall cells", timed(run::mark_wall_cells)},
      {"localisation", [&quality] { return localise_cells(quality); }},
      {"grid quality", [&quality] { return quality; }},
      {"pre-storage region", timed(run::prestore_reconstruction)},
      {"release", timed(run::release_reconstruction_setup)},
      {"wall distance", timed([] { io::walldistance(mpiinfo::n); })},
      {"halo schedule", timed([] {
         step.allocate(xmpielrank);
         u_c.allocate(xmpielrank, 1, settings.cases.nof_variables);
         run::prepare_exchanges();
       })},
      {"local nodes", timed(run::number_nodes_locally)},
  };
  const std::size_t stencil_phase = 8;
  // The phases up to the stencil search only (the later ones need far more memory with WENO).
  if (search_only) phases.erase(phases.begin() + static_cast<std::ptrdiff_t>(stencil_phase) + 1, phases.end());

  if (n == 0) std::printf("processes: %d, threads: %d\n", mpiinfo::isize, omp_get_max_threads());
  // Per-cell stencil time and pool length of the WENO cases, by mesh size, for the growth from
  // order 1 to order 2.
  std::map<std::string, std::map<int, std::pair<double, int>>> weno;
  for (const MeshCase& mc : cases) {
    if (!only.empty() && std::string(mc.name).find(only) == std::string::npos) continue;
    case_settings(mc);
    // cells -> seconds per cell of every phase (then the total): the first run of the sequence
    // on the mesh, and the best of all its runs.
    std::map<int, std::vector<double>> first_run, best_run;
    const int sizes[2] = {mc.blocks_small, mc.blocks_large};
    const int runs[2] = {3, 2};
    std::vector<double> first[2], seconds[2];
    // What the first run and each phase's best run did to memory.
    std::vector<MemoryCounts> counts[2], counts_best[2];
    int cells[2] = {0, 0}, nodes[2] = {0, 0}, bfaces[2] = {0, 0}, pool[2] = {0, 0};
    // Own cells of the processes: fewest and most, and whether every run had the first run's.
    int own_min[2] = {0, 0}, own_max[2] = {0, 0};
    bool same_partition[2] = {true, true};
    for (int s = large_only ? 1 : 0; s < (small_only ? 1 : 2); ++s)
      for (int round = 0; round < runs[s]; ++round) {
        ormela_test::MeshSpec spec;
        spec.shape = mc.shape;
        spec.nx = spec.ny = spec.nz = sizes[s];
        spec.zone_types = {4, 5, 3, 3, 3, 3};
        spec.periodic = {mc.periodic, false, false};
        if (round == 0) {
          owner.clear();
          ormela_test::write_grid(spec);
          release_kept_arrays();
        }
        // Every run starts with the free heap pages returned, so that a run does not find the
        // pages a larger run before it left behind.
        malloc_trim(0);
        std::vector<MemoryCounts> c;
        const auto t = run_phases(phases, c);
        if (round == 0) {
          first[s] = seconds[s] = t;
          counts[s] = counts_best[s] = c;
        } else {
          for (std::size_t p = 0; p < t.size(); ++p)
            if (t[p] < seconds[s][p]) seconds[s][p] = t[p], counts_best[s][p] = c[p];
        }
        cells[s] = imaxe, nodes[s] = imaxn, bfaces[s] = imaxb, pool[s] = iselemt;
        int own[2] = {xmpielrank, -xmpielrank};
        MPI_Allreduce(MPI_IN_PLACE, own, 2, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
        if (round == 0) own_min[s] = own[0], own_max[s] = -own[1];
        int changed = round > 0 && (own[0] != own_min[s] || -own[1] != own_max[s]);
        MPI_Allreduce(MPI_IN_PLACE, &changed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        if (changed) same_partition[s] = false;
      }
    for (int s = large_only ? 1 : 0; s < (small_only ? 1 : 2); ++s) {
      const int ne = cells[s];
      std::vector<double>& pf = first_run[ne];
      std::vector<double>& pb = best_run[ne];
      double total_first = 0, total = 0;
      if (n == 0)
        std::printf("\n%s, %d cells, %d nodes, %d boundary faces, candidate pool %d\n"
                    "  own cells per process %d to %d, %s\n"
                    "  %-18s %20s %20s %12s %10s %20s\n",
                    mc.name, ne, nodes[s], bfaces[s], pool[s], own_min[s], own_max[s],
                    same_partition[s] ? "the same partition in every run" : "THE PARTITION CHANGED BETWEEN RUNS",
                    "phase", "first run", "best run", "allocs/cell", "bytes/cell", "pages/cell first best");
      for (std::size_t p = 0; p < phases.size(); ++p) {
        pf.push_back(first[s][p] / ne);
        pb.push_back(seconds[s][p] / ne);
        total_first += first[s][p];
        total += seconds[s][p];
        if (n == 0)
          std::printf("  %-18s %9.4f s %7.3f us %9.4f s %7.3f us %12.3f %10.1f %10.4f %9.4f\n", phases[p].name,
                      first[s][p], 1e6 * first[s][p] / ne, seconds[s][p], 1e6 * seconds[s][p] / ne,
                      static_cast<double>(counts[s][p].allocations) / ne,
                      static_cast<double>(counts[s][p].bytes) / ne, static_cast<double>(counts[s][p].faults) / ne,
                      static_cast<double>(counts_best[s][p].faults) / ne);
      }
      pf.push_back(total_first / ne);
      pb.push_back(total / ne);
      if (n == 0)
        std::printf("  %-18s %9.4f s %7.3f us %9.4f s %7.3f us\n", "total", total_first, 1e6 * total_first / ne,
                    total, 1e6 * total / ne);
      if (mc.weno && !mc.periodic) weno[mc.name][s] = {seconds[s][stencil_phase] / ne, pool[s]};
    }
    if (n == 0 && best_run.size() == 2) {
      const auto& af = first_run.begin()->second;
      const auto& bf = first_run.rbegin()->second;
      const auto& a = best_run.begin()->second;
      const auto& b = best_run.rbegin()->second;
      std::printf("  growth of the time per cell, %d -> %d cells (limit x1.50): first run, best run\n",
                  best_run.begin()->first, best_run.rbegin()->first);
      for (std::size_t p = 0; p <= phases.size(); ++p)
        std::printf("    %-18s x%5.2f  x%5.2f\n", p < phases.size() ? phases[p].name : "total", bf[p] / af[p],
                    b[p] / a[p]);
    }
  }
  if (n != 0) return;
  for (const char* shape : {"hexahedra", "tetrahedra"}) {
    const auto one = weno.find(std::string(shape) + ", WENO order 1");
    const auto two = weno.find(std::string(shape) + ", WENO order 2");
    if (one == weno.end() || two == weno.end()) continue;
    for (const auto& [s, low] : one->second) {
      const auto high = two->second.find(s);
      if (high == two->second.end()) continue;
      const double pool = static_cast<double>(high->second.second) / low.second;
      std::printf("\n%s (%s mesh): stencil time per cell, WENO order 1 -> 2: x%.2f (pool x%.2f, limit x%.2f)\n",
                  shape, s == 0 ? "smaller" : "larger", high->second.first / low.first, pool, 1.5 * pool);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  run::start_mpi(argc, argv);
  // Euler; the default grid-quality thresholds; eight probe points.
  ormela_test::euler_settings(3);
  settings.spatial.gridar1 = 5.0;
  settings.spatial.gridar2 = 7.0;
  settings.output.nprobes = 8;
  for (int k = 0; k < 8; ++k)
    for (int d = 0; d < 3; ++d) settings.output.probec.push_back(((k >> d) & 1) ? 0.8 : 0.3);
  bool small_only = false, large_only = false, search_only = false;
  std::string only;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "small") == 0) small_only = true;
    else if (std::strcmp(argv[a], "large") == 0) large_only = true;
    else if (std::strcmp(argv[a], "search") == 0) search_only = true;
    else only = argv[a];
  }
  run_cases(small_only, large_only, search_only, only);
  MPI_Finalize();
  return 0;
}
