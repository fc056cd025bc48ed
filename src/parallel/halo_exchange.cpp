// Exchanges of the time loop and the exchange schedule: stencil-halo values (working solution
// and running average), face-point values with their gradients, MOOD flags, and the cell values
// behind the face-neighbour entries.
//
// Every exchange is called by all threads of a parallel region (or outside any region): the
// threads pack the send buffers in one static loop over the partners, a barrier follows, the
// master thread posts every message at once and waits on all, and a closing barrier releases
// the threads. Messages go only to partners that have something to send or receive. Face-point
// values travel as one message per column block (conserved values, turbulence values,
// gradients, turbulence gradients); a block whose send rows lie as one block of its face-storage
// component in send order is sent from the storage in place, without packing.
#include <mpi.h>
#include <omp.h>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <string>

#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "driver/fatal.hpp"
#include "driver/memory.hpp"
#include "parallel/communications.hpp"
#include "parallel/ghost_rows.hpp"
#include "parallel/messages.hpp"

namespace communications {

namespace {

// The request list of the master thread, kept between calls.
Messages& master_messages() {
  static Messages m(64);
  return m;
}

// Rows a gathering loop asks for ahead of the one it copies: the cells sent are few and spread
// over the whole level, so each row is a cache miss whose latency the prefetch hides.
constexpr int kPrefetchAhead = 16;

// Stores v at p around the caches (x86-64), else plainly. The send tables are read by the
// partner's process (shared memory copies straight out of them), which leaves their cache lines
// in another core's cache: an ordinary store must first take each line back, a streaming store
// writes the line whole without reading it. The bits stored are v's.
inline void stream_store(double* p, double v) {
#if defined(__x86_64__) && defined(__SSE2__)
  long long bits;
  std::memcpy(&bits, &v, sizeof bits);
  _mm_stream_si64(reinterpret_cast<long long*>(p), bits);
#else
  *p = v;
#endif
}

// Orders the streaming stores of this thread before whatever follows (the barrier ahead of the
// posting of the messages).
inline void stream_fence() {
#if defined(__x86_64__) && defined(__SSE2__)
  _mm_sfence();
#endif
}

// Copies the listed rows into rows 0 .. m - 1 of `out` (rows of `out_stride` values), each row
// written whole in one pass: `w` values of `src` (rows of `stride` values), then `t` of `src2`
// (rows of `stride2`). The rows are shared among the threads. W >= 0 and T >= 0 fix w and t at
// compile time (-1: as given).
template <int W, int T>
void gather(double* out, std::size_t out_stride, const double* src, std::size_t stride, const double* src2,
            std::size_t stride2, const int* cells, int m, int w_, int t_) {
  const int w = W >= 0 ? W : w_;
  const int t = T >= 0 ? T : t_;
#pragma omp for schedule(static) nowait
  for (int i = 0; i < m; ++i) {
    if (i + kPrefetchAhead < m) {
      const std::size_t ahead = static_cast<std::size_t>(cells[i + kPrefetchAhead]);
      __builtin_prefetch(src + ahead * stride);
      if (t > 0) __builtin_prefetch(src2 + ahead * stride2);
    }
    const std::size_t c = static_cast<std::size_t>(cells[i]);
    const double* a = src + c * stride;
    double* o = out + static_cast<std::size_t>(i) * out_stride;
    for (int v = 0; v < w; ++v) stream_store(o + v, a[v]);
    if (t > 0) {
      const double* b = src2 + c * stride2;
      for (int v = 0; v < t; ++v) stream_store(o + w + v, b[v]);
    }
  }
  stream_fence();
}

// gather() with the common widths fixed: a scalar, the 2-D and the 3-D Euler state, each alone
// or followed by one or two turbulence values.
template <int W>
void gather_turbulence(double* out, std::size_t out_stride, const double* src, std::size_t stride, const double* src2,
                       std::size_t stride2, const int* cells, int m, int w, int t) {
  switch (t) {
    case 0: gather<W, 0>(out, out_stride, src, stride, src2, stride2, cells, m, w, t); break;
    case 1: gather<W, 1>(out, out_stride, src, stride, src2, stride2, cells, m, w, t); break;
    case 2: gather<W, 2>(out, out_stride, src, stride, src2, stride2, cells, m, w, t); break;
    default: gather<W, -1>(out, out_stride, src, stride, src2, stride2, cells, m, w, t); break;
  }
}

void gather_rows(double* out, std::size_t out_stride, const double* src, std::size_t stride, const double* src2,
                 std::size_t stride2, const int* cells, int m, int w, int t) {
  switch (w) {
    case 1: gather_turbulence<1>(out, out_stride, src, stride, src2, stride2, cells, m, w, t); break;
    case 4: gather_turbulence<4>(out, out_stride, src, stride, src2, stride2, cells, m, w, t); break;
    case 5: gather_turbulence<5>(out, out_stride, src, stride, src2, stride2, cells, m, w, t); break;
    default: gather_turbulence<-1>(out, out_stride, src, stride, src2, stride2, cells, m, w, t); break;
  }
}

// The rows of level `level` that the stencil-halo and cell-value buffers copy: the mean flow
// (nof_variables values of each cell) and, when they exist, the turbulence and passive-scalar
// variables after them.
struct CellRows {
  const double* mean;
  std::size_t mean_stride;
  int nv;
  const double* turb = nullptr;
  std::size_t turb_stride = 0;
  int nt = 0;

  explicit CellRows(int level)
      : mean(declaration::u_c.level(level)),
        mean_stride(static_cast<std::size_t>(declaration::u_c.variables())),
        nv(declaration::settings.cases.nof_variables) {
    using declaration::u_ct;
    if (u_ct.allocated()) {
      turb = u_ct.level(level);
      turb_stride = static_cast<std::size_t>(u_ct.variables());
      nt = u_ct.variables();
    }
  }
  // Rows 0 .. m - 1 of the table `out` (rows of nv + nt values) from the listed cells, each row
  // in one pass: the mean flow, then the turbulence variables.
  void pack(declaration::HaloTable& out, const int* cells, int m) const {
    const int t = std::max(0, std::min(nt, out.cols - nv));
    gather_rows(out.data.data(), static_cast<std::size_t>(out.cols), mean, mean_stride, turb, turb_stride, cells, m,
                nv, t);
  }
};

// Every partner's rows are shared among the threads (a partner list is short, its rows many);
// the closing barrier completes every buffer before a message is posted.
void pack_stencil_buffers(int level) {
  using namespace declaration;
  const CellRows src(level);
  const int P = static_cast<int>(irecexs.size());
  for (int k = 0; k < P; ++k) src.pack(iexsolhis[k].sol, irecexs[k].cells.data(), irecexs[k].ncells);
  // The mirror rows of own cells, before any cell reads them (those of halo cells follow the
  // messages).
#pragma omp master
  if (!mirror_rows.empty()) fill_mirror_rows(level, true, false);
#pragma omp barrier
}

// The face-storage row of every send row of the face-point buffers, and whether a partner's
// rows form one block of the storage in send order. Runs once the face storage exists; a
// buffer whose stamp differs from the layout's is packed by looking every row up.
void map_send_rows() {
  using namespace declaration;
  for (std::size_t k = 0; k < iexchanges.size() && k < iexboundhis.size(); ++k) {
    const exchange& s = iexchanges[k];
    FaceValueBuffer& b = iexboundhis[k];
    b.pack_rows.assign(static_cast<std::size_t>(std::max(s.ncells, 0)), 0);
    b.pack_block = -1;
    b.pack_stamp = 0;
    bool mapped = true, block = s.ncells > 0;
    for (int u = 0; u < s.ncells && mapped; ++u) {
      const int c = s.cells[u], f = s.face[u];
      mapped = c >= 0 && c < face_layout.cells() && f >= 0 && s.point[u] >= 0 &&
               s.point[u] < face_layout.points[c];
      if (!mapped) break;
      b.pack_rows[u] = face_layout.row(c, f, s.point[u]);
      block = block && b.pack_rows[u] == b.pack_rows[0] + static_cast<std::size_t>(u);
    }
    if (!mapped) {
      b.pack_rows.clear();
      continue;
    }
    b.pack_block = block ? static_cast<long long>(b.pack_rows[0]) : -1;
    b.pack_stamp = face_layout.stamp;
  }
}

// The face-storage component behind column block b of the face-point rows: conserved values,
// reconstructed turbulence values, and with Navier-Stokes the gradients and their turbulence
// twins. Null when there is none.
const declaration::FacePointArray* block_storage(int b) {
  using namespace declaration;
  const bool ns = settings.cases.itestcase == 4;
  const FacePointArray* a = b == 0 ? &face_values
                            : b == 1 ? &face_values_turb
                            : !ns    ? nullptr
                            : b == 2 ? &face_gradients
                                     : &face_gradients_turb;
  return a && a->allocated() ? a : nullptr;
}

// Whether the face-storage rows of face-value buffer k's send rows were mapped from the current
// face layout (else each row is looked up).
bool send_rows_mapped(std::size_t k) {
  using namespace declaration;
  const FaceValueBuffer& s = iexboundhis[k];
  return k < iexchanges.size() && s.pack_stamp == face_layout.stamp &&
         s.pack_rows.size() == static_cast<std::size_t>(iexchanges[k].ncells);
}

// The rows of column block b of face-value buffer k as they lie in the face storage, when they
// form one block of it in send order and a storage row is exactly that block's columns: that
// block is sent from the storage in place, without packing. Else null.
const double* block_in_place(std::size_t k, int b) {
  using namespace declaration;
  const FaceValueBuffer& s = iexboundhis[k];
  if (!send_rows_mapped(k) || s.pack_block < 0) return nullptr;
  const FacePointArray* a = block_storage(b);
  return a && a->width() == s.block_width(b) ? a->row(static_cast<std::size_t>(s.pack_block)) : nullptr;
}

// The received stencil-halo rows into level 0 of the ghost rows of u_c and u_ct (master
// thread): the mean flow, then the turbulence and passive-scalar columns.
void unpack_ghost_rows() {
  using namespace declaration;
  if (ghost_first.size() != iexsolhir.size() + 1 || u_c.ghost_rows() != ghost_total ||
      (u_ct.allocated() && u_ct.ghost_rows() != ghost_total))
    lay_out_ghost_rows();
  const int nv = u_c.variables();
  const int nt = u_ct.allocated() ? u_ct.variables() : 0;
  for (std::size_t p = 0; p < iexsolhir.size() && p < ghost_first.size(); ++p) {
    const HaloTable& t = iexsolhir[p].sol;
    const int cv = std::min(nv, t.cols), ct = std::max(0, std::min(nt, t.cols - nv));
    const int first = ghost_row(static_cast<int>(p), 0);
    for (int k = 0; k < t.rows; ++k) {
      const double* row = t.row(k);
      std::copy(row, row + cv, &u_c.val(first + k, 0, 0));
      if (ct > 0) std::copy(row + nv, row + nv + ct, &u_ct.val(first + k, 0, 0));
    }
  }
  if (!mirror_rows.empty()) fill_mirror_rows(0, false, true);
}

// Posts the schedule's messages of the stencil-halo buffers (master thread).
void start_stencil_messages() {
  using namespace declaration;
  Messages& msg = master_messages();
  for (int i = 0; i < jtotal; ++i) {
    const int s = jtot[i][0], r = jtot[i][1];
    if (s >= 0) {
      HaloTable& t = iexsolhis[s].sol;
      msg.send(t.data.data(), t.size(), iexsolhis[s].partner_rank, kTagStencilValues);
    }
    if (r >= 0) {
      HaloTable& t = iexsolhir[r].sol;
      msg.recv(t.data.data(), t.size(), iexsolhir[r].partner_rank, kTagStencilValues);
    }
  }
}

// Waits on them and puts the received rows into the ghost rows (master thread).
void finish_stencil_messages() {
  master_messages().wait();
  unpack_ghost_rows();
}

void post_stencil_messages() {
  start_stencil_messages();
  finish_stencil_messages();
}

void stencil_exchange(int level) {
  pack_stencil_buffers(level);  // ends with the loop's barrier
#pragma omp master
  post_stencil_messages();
#pragma omp barrier
}

// INDL and TNDL: partner counts of the receive and send face lists (0 for an empty list); checked
// by the master thread before the packing.
void check_partner_counts() {
  using namespace declaration;
  const int indl = iexchanger.empty() ? 0 : iexchanger[0].partner_count;
  const int tndl = iexchanges.empty() ? 0 : iexchanges[0].partner_count;
  if (indl != tndl)
    library::fatal("exhbounhigher: INDL and TNDL are supposed to be equal; INDL= " + std::to_string(indl) +
                   " TNDL= " + std::to_string(tndl));
}

// Posts the face-buffer messages each way per face-neighbour partner (the flags, or one message
// per column block of the values) (master thread); the caller waits.
void start_face_messages(bool flags) {
  using namespace declaration;
  Messages& msg = master_messages();
  const int tag = flags ? kTagMoodFlags : kTagFaceValues;
  for (std::size_t k = 0; k < iexboundhir.size(); ++k) {
    const int rank = iexboundhir[k].partner_rank;
    std::size_t j = 0;
    while (j < iexboundhis.size() && iexboundhis[j].partner_rank != rank) ++j;
    FaceValueBuffer& r = iexboundhir[k];
    if (flags) {
      if (j < iexboundhis.size()) msg.send(iexboundhis[j].flags.data.data(), iexboundhis[j].flags.size(), rank, tag);
      msg.recv(r.flags.data.data(), r.flags.size(), rank, tag);
      continue;
    }
    if (j < iexboundhis.size()) {
      const FaceValueBuffer& s = iexboundhis[j];
      for (int b = 0; b < kFaceBlocks; ++b)
        if (s.block_width(b) > 0) msg.send(face_block_source(j, b), static_cast<std::size_t>(s.values.rows) * s.block_width(b), rank, tag);
    }
    for (int b = 0; b < kFaceBlocks; ++b)
      if (r.block_width(b) > 0) msg.recv(r.block_row(b, 0), static_cast<std::size_t>(r.values.rows) * r.block_width(b), rank, tag);
  }
}

void post_face_messages(bool flags) {
  start_face_messages(flags);
  master_messages().wait();
}

}  // namespace

void exchange_higher_pre() {
  using namespace declaration;
  pack_stencil_buffers(0);
#pragma omp master
  {
    // One row per partner of either list, ascending rank.
    const int np = mpiinfo::isize;
    std::vector<int> spos(np, -1), rpos(np, -1);
    for (std::size_t i = 0; i < irecexs.size(); ++i) spos[irecexs[i].partner_rank] = static_cast<int>(i);
    for (std::size_t i = 0; i < irecexr.size(); ++i) rpos[irecexr[i].partner_rank] = static_cast<int>(i);
    jtot.clear();
    for (int p = 0; p < np; ++p)
      if (p != mpiinfo::n && (spos[p] >= 0 || rpos[p] >= 0)) jtot.push_back({spos[p], rpos[p], p});
    jtotal = static_cast<int>(jtot.size());
    map_send_rows();
    post_stencil_messages();
  }
#pragma omp barrier
}

void exchange_higher() { stencil_exchange(0); }

void fill_mirror_rows(int level, bool own, bool halo) {
  using namespace declaration;
  if (ghost_first.size() != irecexr.size() + 1 || u_c.ghost_rows() != ghost_total) lay_out_ghost_rows();
  const int nv = settings.cases.nof_variables;
  const int dims = settings.cases.dimensiona == 3 ? 3 : 2;
  const bool momentum = settings.cases.itestcase >= 3;
  const int nt = u_ct.allocated() ? u_ct.variables() : 0;
  const int first = ghost_row(static_cast<int>(irecexr.size()), 0);
  for (std::size_t k = 0; k < mirror_rows.size(); ++k) {
    const MirrorRow& m = mirror_rows[k];
    if (m.partner < 0 ? !own : !halo) continue;
    const int src = ghost_row(m.partner, m.local);
    const int lvl = m.partner < 0 ? level : 0;
    const int row = first + static_cast<int>(k);
    const double* in = &u_c.val(src, lvl, 0);
    double* out = &u_c.val(row, 0, 0);
    for (int v = 0; v < nv; ++v) out[v] = in[v];
    if (momentum)
      for (int a = 0; a < dims; ++a) {
        double x = 0.0;
        for (int b = 0; b < dims; ++b) x += m.turn[static_cast<std::size_t>(a * 3 + b)] * in[1 + b];
        out[1 + a] = x;
      }
    for (int t = 0; t < nt; ++t) u_ct.val(row, 0, t) = u_ct.val(src, lvl, t);
  }
}

void exchange_higher_start() {
  pack_stencil_buffers(0);  // ends with the loop's barrier
#pragma omp master
  start_stencil_messages();
}

void exchange_higher_finish() {
#pragma omp master
  finish_stencil_messages();
#pragma omp barrier
}

void exchange_higher_av() { stencil_exchange(memory::average_level()); }

const double* face_block_source(std::size_t k, int b) {
  const double* in_place = block_in_place(k, b);
  return in_place ? in_place : declaration::iexboundhis[k].block_row(b, 0);
}

void exhboundhigher() {
  exhboundhigher_start();
  exhboundhigher_finish();
}

void exhboundhigher_finish() {
#pragma omp master
  master_messages().wait();
#pragma omp barrier
}

void exhboundhigher_start() {
  using namespace declaration;
  const int P = static_cast<int>(iexchanges.size());
  if (omp_get_thread_num() == 0) check_partner_counts();
  for (int k = 0; k < P; ++k) {
    FaceValueBuffer& t = iexboundhis[k];
    const exchange& s = iexchanges[k];
    const bool mapped = send_rows_mapped(static_cast<std::size_t>(k));
    const std::size_t* rows = t.pack_rows.data();
    // Each column block not sent in place is packed in one pass over its own source.
    for (int b = 0; b < kFaceBlocks; ++b) {
      const int w = t.block_width(b);
      if (w == 0 || block_in_place(static_cast<std::size_t>(k), b)) continue;
      // A source narrower than its block fills the block's first columns, zeros the rest; the
      // turbulence block without reconstructed values takes the cell averages.
      const FacePointArray* src = block_storage(b);
      const int n = src ? std::min(src->width(), w) : 0;
      const bool averages = !src && b == 1 && u_ct.allocated();
      const int na = averages ? std::min(u_ct.variables(), w) : 0;
      double* out = t.block_row(b, 0);
#pragma omp for schedule(static) nowait
      for (int i = 0; i < s.ncells; ++i) {
        double* row = out + static_cast<std::size_t>(i) * w;
        int v = 0;
        if (src) {
          const std::size_t r = mapped ? rows[i] : face_layout.row(s.cells[i], s.face[i], s.point[i]);
          const double* x = src->row(r);
          for (; v < n; ++v) row[v] = x[v];
        } else if (averages) {
          for (; v < na; ++v) row[v] = u_ct.val(s.cells[i], 0, v);
        }
        for (; v < w; ++v) row[v] = 0.0;
      }
    }
  }
#pragma omp barrier
#pragma omp master
  start_face_messages(false);
}

void exhboundhigher_mood() {
  using namespace declaration;
  const int P = static_cast<int>(iexchanges.size());
  if (omp_get_thread_num() == 0) check_partner_counts();
  for (int k = 0; k < P; ++k) {
    HaloTable& t = iexboundhis[k].flags;
    const exchange& s = iexchanges[k];
#pragma omp for schedule(static) nowait
    for (int i = 0; i < s.ncells; ++i) t(i, 0) = static_cast<double>(step.troubled[s.cells[i]]);
  }
#pragma omp barrier
#pragma omp master
  post_face_messages(true);
#pragma omp barrier
}

void exhboundhigher2(int n) {
  (void)n;
  using namespace declaration;
  const auto& c = settings.cases;
  const int nvar = c.itestcase <= 2 ? 1 : c.itestcase == 3 ? c.nof_variables
                   : c.itestcase == 4 ? c.nof_variables + c.turbulenceequations + c.passivescalar : 0;
  const int P = static_cast<int>(iexchanges.size());
  const int w = impdu.extent(1);
#pragma omp for schedule(static)
  for (int j = 0; j < P; ++j) {
    HaloTable& t = iexboundhisi[static_cast<std::size_t>(j)].values;
    const exchange& s = iexchanges[static_cast<std::size_t>(j)];
    for (int e = 0; e < s.ncells; ++e) {
      const double* row = impdu.data() + static_cast<std::size_t>(s.cells[e]) * w;
      for (int v = 0; v < t.cols; ++v) t(e, v) = v < nvar ? row[v] : 0.0;
    }
  }
#pragma omp master
  {
    Messages& msg = master_messages();
    for (FaceValueBuffer& b : iexboundhiri)
      msg.recv(b.values.data.data(), b.values.size(), b.partner_rank, kTagIncrements);
    for (FaceValueBuffer& b : iexboundhisi)
      msg.send(b.values.data.data(), b.values.size(), b.partner_rank, kTagIncrements);
    msg.wait();
  }
#pragma omp barrier
}

void exchange_lower() {
  using namespace declaration;
  const int P = static_cast<int>(iexchanges.size());
  const CellRows src(0);
  for (int j = 0; j < P; ++j) src.pack(solchanges[j].sol, iexchanges[j].cells.data(), iexchanges[j].ncells);
#pragma omp barrier
#pragma omp master
  {
    Messages& msg = master_messages();
    for (SolutionBuffer& b : solchanger) msg.recv(b.sol.data.data(), b.sol.size(), b.partner_rank, kTagCellValues);
    for (SolutionBuffer& b : solchanges) msg.send(b.sol.data.data(), b.sol.size(), b.partner_rank, kTagCellValues);
    msg.wait();
  }
#pragma omp barrier
}

}  // namespace communications

namespace memory {

void interior_boundary_lists() {
  using namespace declaration;
  el_int.clear();
  el_bnd.clear();
  for (int i = 0; i < static_cast<int>(ielem.size()); ++i) (ielem[i].boundary_cell == 1 ? el_bnd : el_int).push_back(i);
  nof_interior = static_cast<int>(el_int.size());
  nof_bounded = static_cast<int>(el_bnd.size());
}

}  // namespace memory
