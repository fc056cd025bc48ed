// Halo exchanges of the time loop on generated meshes: one call of the stencil-halo exchange and
// one of the face-point exchange (Euler width at one and nine points per face, the Navier-Stokes
// width 21 with the turbulence model at one point), on hexahedral and tetrahedral meshes of about
// 10^5 and 10^6 cells. Prints the seconds per call (slowest process, best of the repetitions), the
// bytes each process sends (largest), and the time of the same messages sent bare: posted from the
// filled buffers and waited on, with no packing and no barriers; again right after a call, when the
// sent rows were just written (by the packing or, for rows sent in place, by nobody since the last
// call); for the stencil halo also from send tables rewritten with their own values just before
// (new data to the receiver, as in a call, whereas repeated bare messages of unchanged tables are
// read out of the receiver's caches); the time of reading the sent rows alone, without copying
// them, which with the bare messages right after a call gives a floor for any call that packs the
// rows it sends; and the excess of the call over the bare messages per row sent. The face-point
// values travel as one message per column block (conserved values, turbulence values, gradients,
// turbulence gradients), so their bare messages are those blocks; the whole table sent as one
// message each way is timed beside them. Then the ratio of the call to the bare messages and how
// the time per byte grows from the smaller mesh to the larger one. Run under mpirun (2 and 4
// processes); the argument "small" runs the smaller meshes only.
//
// The stencils are the cell, its face neighbours and the face neighbours of those on this process
// (the cells a process knows before the stencil search); nine points per face are the quadrilateral
// rule of order 3 (triangular faces of tetrahedra take its six-point rule).
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "connectivity/halo_candidates.hpp"
#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "driver/memory.hpp"
#include "parallel/communications.hpp"
#include "run/setup.hpp"
#include "support/meshbuilder.hpp"
#include "support/setup_chain.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace declaration;

constexpr int kRepeats = 30;

// Seconds of one call of fn: the slowest process, best of kRepeats, every thread of one
// parallel region (opened once) calling it.
double time_call(const std::function<void()>& fn) {
  double best = 1e300;
#pragma omp parallel
  for (int r = 0; r < kRepeats; ++r) {
    double t0 = 0;
#pragma omp master
    {
      MPI_Barrier(MPI_COMM_WORLD);
      t0 = MPI_Wtime();
    }
#pragma omp barrier
    fn();
#pragma omp master
    {
      double t = MPI_Wtime() - t0;
      MPI_Allreduce(MPI_IN_PLACE, &t, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
      best = std::min(best, t);
    }
  }
  return best;
}

// The same messages posted bare from the buffers and waited on (no packing, no barriers). When
// `before` is given it runs untimed ahead of every repetition: a call of the exchange, so that
// the messages leave buffers that were just written, as they do in the call.
template <class Post>
double time_bare(Post post, const std::function<void()>& before = {}) {
  double best = 1e300;
  std::vector<MPI_Request> req;
  for (int r = 0; r < kRepeats; ++r) {
    if (before) before();
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    req.clear();
    post(req);
    MPI_Waitall(static_cast<int>(req.size()), req.data(), MPI_STATUSES_IGNORE);
    double t = MPI_Wtime() - t0;
    MPI_Allreduce(MPI_IN_PLACE, &t, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    best = std::min(best, t);
  }
  return best;
}

void post_table(std::vector<MPI_Request>& req, HaloTable& t, int rank, bool send) {
  req.emplace_back();
  if (send) MPI_Isend(t.data.data(), t.size(), MPI_DOUBLE, rank, 900, MPI_COMM_WORLD, &req.back());
  else MPI_Irecv(t.data.data(), t.size(), MPI_DOUBLE, rank, 900, MPI_COMM_WORLD, &req.back());
}

// Reads the rows that the stencil-halo exchange sends (mean flow and turbulence of level 0) and
// copies nothing: the part of the packing that reading scattered rows costs, which no arrangement
// of the messages removes. Only the first and last value of each row are read (a row's one or
// two cache lines), folded by integer exclusive-or so that no chain of additions bounds the
// loop. Called by every thread; the rows are shared among them as in the packing.
unsigned long long g_read_sink = 0;

void read_sent_rows() {
  auto bits = [](double v) {
    unsigned long long b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  const double* u = u_c.level(0);
  const std::size_t su = static_cast<std::size_t>(u_c.variables());
  const int nv = settings.cases.nof_variables;
  const double* w = u_ct.allocated() ? u_ct.level(0) : nullptr;
  const std::size_t sw = w ? static_cast<std::size_t>(u_ct.variables()) : 0;
  unsigned long long x = 0;
  for (const recex& r : irecexs) {
#pragma omp for schedule(static) nowait
    for (int i = 0; i < r.ncells; ++i) {
      const std::size_t c = static_cast<std::size_t>(r.cells[i]);
      x ^= bits(u[c * su]) ^ bits(u[c * su + nv - 1]);
      if (w) x ^= bits(w[c * sw]) ^ bits(w[c * sw + sw - 1]);
    }
  }
#pragma omp atomic
  g_read_sink ^= x;
#pragma omp barrier
}

double max_over_processes(double v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return v;
}

// Stencils known to a process before the stencil search: the cell, its face neighbours and the
// face neighbours of those it owns.
std::vector<int> local_stencils(int& width) {
  std::vector<std::vector<int>> s(ielem.size());
  width = 1;
  for (std::size_t c = 0; c < ielem.size(); ++c) {
    std::vector<int>& l = s[c];
    l.push_back(ielem[c].global_id);
    auto add = [&](int g) {
      if (g >= 0 && std::find(l.begin(), l.end(), g) == l.end()) l.push_back(g);
    };
    for (int f = 0; f < ielem[c].n_faces; ++f) add(ielem[c].neigh_global[f]);
    const std::size_t first = l.size();
    for (std::size_t a = 1; a < first; ++a)
      if (xmpie[l[a]] == mpiinfo::n) {
        const ElementRecord& o = ielem[xmpil[l[a]]];
        for (int f = 0; f < o.n_faces; ++f) add(o.neigh_global[f]);
      }
    width = std::max(width, static_cast<int>(l.size()));
  }
  std::vector<int> table(ielem.size() * width, -1);
  for (std::size_t c = 0; c < ielem.size(); ++c) {
    ielem[c].stencil_size = static_cast<int>(s[c].size());
    std::copy(s[c].begin(), s[c].end(), table.begin() + c * width);
  }
  return table;
}

struct Config {
  const char* name;
  int itestcase, turbulence, rule;  // rule 1: one point per face, 3: nine (six on triangles)
};

// Every mesh and configuration, in a scratch folder.
void run_cases(bool small_only) {
  const int n = mpiinfo::n;
  ormela_test::TempDir scratch(true);
  struct MeshCase {
    const char* name;
    ormela_test::MeshShape shape;
    int blocks_small, blocks_large;
  };
  const std::vector<MeshCase> cases = {{"hexahedra", ormela_test::MeshShape::hexahedron, 46, 100},
                                       {"tetrahedra", ormela_test::MeshShape::tetrahedron, 26, 55}};
  const std::vector<Config> configs = {{"Euler, 1 point/face", 3, 0, 1},
                                       {"Euler, 9 points/face", 3, 0, 3},
                                       {"NS + SA (width 21), 1 point/face", 4, 1, 1}};

  if (n == 0) std::printf("processes: %d, threads: %d\n", mpiinfo::isize, omp_get_max_threads());
  for (const MeshCase& mc : cases) {
    // cells -> per config {stencil s/byte, face s/byte}
    std::map<int, std::vector<double>> per_byte;
    const int sizes[2] = {mc.blocks_small, mc.blocks_large};
    for (int s = 0; s < (small_only ? 1 : 2); ++s) {
      ormela_test::MeshSpec spec;
      spec.shape = mc.shape;
      spec.nx = spec.ny = spec.nz = sizes[s];
      spec.zone_types = {4, 5, 3, 3, 3, 3};
      ormela_test::write_grid(spec);
      ormela_test::connect_grid();
      library::globaldea();
      step.allocate(xmpielrank);
      int width = 0;
      const std::vector<int> table = local_stencils(width);
      memory::interior_boundary_lists();
      if (n == 0) std::printf("\n%s, %d cells\n", mc.name, imaxe);

      std::vector<double>& pb = per_byte[imaxe];
      for (const Config& cf : configs) {
        auto& cs = settings.cases;
        cs.itestcase = cf.itestcase;
        cs.turbulence = cs.turbulenceequations = cf.turbulence;
        qp_quad_n = cf.rule == 1 ? 1 : 9;
        qp_triangle_n = cf.rule == 1 ? 1 : 6;
        communications::estabexhange({table.data(), 1, width});
        communications::renumber_neighbours();
        communications::check_face_lists();
        memory::deallocatempi1();
        local::exch_cords();
        local::exch_cords_opt();
        memory::local_reconallocation4();
        u_c.allocate(xmpielrank, 1, cs.nof_variables);
        if (cf.turbulence) u_ct.allocate(xmpielrank, 1, cf.turbulence);
        else u_ct.release();
        communications::exchange_higher_pre();

        double bytes_s = 0, bytes_f = 0;
        for (const StencilSolutionBuffer& b : iexsolhis) bytes_s += 8.0 * b.sol.size();
        for (const FaceValueBuffer& b : iexboundhis) bytes_f += 8.0 * b.values.size();
        bytes_s = max_over_processes(bytes_s);
        bytes_f = max_over_processes(bytes_f);

        const double ts = time_call([] { communications::exchange_higher(); });
        auto post_stencil = [](std::vector<MPI_Request>& req) {
          for (auto& b : iexsolhis) post_table(req, b.sol, b.partner_rank, true);
          for (auto& b : iexsolhir) post_table(req, b.sol, b.partner_rank, false);
        };
        const double ts_bare = time_bare(post_stencil);
        const double ts_fresh = time_bare(post_stencil, [] { communications::exchange_higher(); });
        // The same messages again, each send table rewritten with its own values (untimed) ahead
        // of every repetition: a call sends values written since the last exchange, so the
        // receiving process no longer holds them in its caches, while repeated bare messages of
        // unchanged tables are read out of the receiver's caches.
        std::vector<double> scratch;
        const double ts_rewritten = time_bare(post_stencil, [&scratch] {
          for (StencilSolutionBuffer& b : iexsolhis) {
            scratch.assign(b.sol.data.begin(), b.sol.data.end());
            std::copy(scratch.begin(), scratch.end(), b.sol.data.begin());
          }
        });
        const double ts_read = time_call([] { read_sent_rows(); });
        const double tf = time_call([] { communications::exhboundhigher(); });
        // One message per column block; blocks sent from the face storage in place travel from
        // there, as in the call.
        auto post_face = [](std::vector<MPI_Request>& req) {
          for (std::size_t k = 0; k < iexboundhis.size(); ++k) {
            const FaceValueBuffer& b = iexboundhis[k];
            for (int c = 0; c < kFaceBlocks; ++c)
              if (b.block_width(c) > 0) {
                req.emplace_back();
                MPI_Isend(communications::face_block_source(k, c), b.values.rows * b.block_width(c), MPI_DOUBLE,
                          b.partner_rank, 900, MPI_COMM_WORLD, &req.back());
              }
          }
          for (auto& b : iexboundhir)
            for (int c = 0; c < kFaceBlocks; ++c)
              if (b.block_width(c) > 0) {
                req.emplace_back();
                MPI_Irecv(b.block_row(c, 0), b.values.rows * b.block_width(c), MPI_DOUBLE, b.partner_rank, 900,
                          MPI_COMM_WORLD, &req.back());
              }
        };
        // The earlier form of the same payload: one message of the whole packed table each way.
        auto post_face_table = [](std::vector<MPI_Request>& req) {
          for (auto& b : iexboundhis) post_table(req, b.values, b.partner_rank, true);
          for (auto& b : iexboundhir) post_table(req, b.values, b.partner_rank, false);
        };
        const double tf_bare = time_bare(post_face);
        const double tf_fresh = time_bare(post_face, [] { communications::exhboundhigher(); });
        const double tf_table = time_bare(post_face_table);
        double rows_s = 0, rows_f = 0;
        for (const recex& r : irecexs) rows_s += r.ncells;
        for (const exchange& e : iexchanges) rows_f += e.ncells;
        rows_s = max_over_processes(rows_s);
        rows_f = max_over_processes(rows_f);
        pb.push_back(bytes_s > 0 ? ts / bytes_s : 0);
        pb.push_back(bytes_f > 0 ? tf / bytes_f : 0);
        if (n == 0) {
          std::printf("  %s (face width %d)\n", cf.name, communications::face_value_width());
          std::printf("    stencil halo: %10.3e s/call  %12.0f bytes/process  bare %10.3e s  call/bare %.2f\n", ts,
                      bytes_s, ts_bare, ts_bare > 0 ? ts / ts_bare : 0);
          std::printf("                  bare right after a call %10.3e s; call - bare %.1f ns per row (%.0f rows)\n",
                      ts_fresh, rows_s > 0 ? 1e9 * (ts - ts_bare) / rows_s : 0, rows_s);
          std::printf("                  bare from rewritten tables %10.3e s; call/that %.2f\n", ts_rewritten,
                      ts_rewritten > 0 ? ts / ts_rewritten : 0);
          std::printf("                  sent rows read alone %10.3e s; floor of a call (that + bare right after a "
                      "call) / bare %.2f\n",
                      ts_read, ts_bare > 0 ? (ts_read + ts_fresh) / ts_bare : 0);
          std::printf("    face points:  %10.3e s/call  %12.0f bytes/process  bare %10.3e s  call/bare %.2f\n", tf,
                      bytes_f, tf_bare, tf_bare > 0 ? tf / tf_bare : 0);
          std::printf("                  bare right after a call %10.3e s; call - bare %.1f ns per row (%.0f rows)\n",
                      tf_fresh, rows_f > 0 ? 1e9 * (tf - tf_bare) / rows_f : 0, rows_f);
          std::printf("                  whole table as one message each way, bare %10.3e s; call/that %.2f\n", tf_table,
                      tf_table > 0 ? tf / tf_table : 0);
        }
        memory::deallocatempi2();
      }
    }
    if (n == 0 && per_byte.size() == 2) {
      const auto& a = per_byte.begin()->second;
      const auto& b = per_byte.rbegin()->second;
      std::printf("  growth of the time per byte, %d -> %d cells:\n", per_byte.begin()->first, per_byte.rbegin()->first);
      for (std::size_t k = 0; k < configs.size(); ++k)
        std::printf("    %-34s stencil halo x%.2f   face points x%.2f\n", configs[k].name,
                    a[2 * k] > 0 ? b[2 * k] / a[2 * k] : 0, a[2 * k + 1] > 0 ? b[2 * k + 1] / a[2 * k + 1] : 0);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  run::start_mpi(argc, argv);
  ormela_test::euler_settings(3);
  run_cases(argc > 1 && std::strcmp(argv[1], "small") == 0);
  MPI_Finalize();
  return 0;
}
