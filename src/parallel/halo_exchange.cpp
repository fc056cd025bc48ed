// Exchanges of the time loop and the exchange schedule: stencil-halo values (working solution
// and running average), face-point values with their gradients, MOOD flags, and the cell values
// behind the face-neighbour entries.
//
// Every exchange is called by all threads of a parallel region (or outside any region): the
// threads pack the send buffers in one static loop over the partners, a barrier follows, the
// master thread posts every message at once and waits on all, and a closing barrier releases
// the threads. Messages go only to partners that have something to send or receive. Face-point
// values that need no packing (the Euler equations, whose send rows lie as one block of the face
// storage in send order) are sent from the storage in place.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "driver/fatal.hpp"
#include "driver/memory.hpp"
#include "parallel/communications.hpp"
#include "parallel/messages.hpp"

namespace communications {

namespace {

// The request list of the master thread, kept between calls.
Messages& master_messages() {
  static Messages m(64);
  return m;
}

// Rows a gathering loop asks for ahead of the one it copies.
constexpr int kPrefetchAhead = 16;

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
  // Asks for the rows of cell c ahead of their copy: the cells sent are few and spread over the
  // whole level, so each row is a cache and TLB miss whose latency the prefetch hides.
  void prefetch(int c) const {
    __builtin_prefetch(mean + static_cast<std::size_t>(c) * mean_stride);
    if (nt > 0) __builtin_prefetch(turb + static_cast<std::size_t>(c) * turb_stride);
  }
  // Row `row` of a buffer from cell c.
  void pack(double* row, int c) const {
    const double* a = mean + static_cast<std::size_t>(c) * mean_stride;
    for (int v = 0; v < nv; ++v) row[v] = a[v];
    if (nt > 0) {
      const double* b = turb + static_cast<std::size_t>(c) * turb_stride;
      for (int w = 0; w < nt; ++w) row[nv + w] = b[w];
    }
  }
};

// Every partner's rows are shared among the threads (a partner list is short, its rows many);
// the closing barrier completes every buffer before a message is posted.
void pack_stencil_buffers(int level) {
  using namespace declaration;
  const CellRows src(level);
  const int P = static_cast<int>(irecexs.size());
  for (int k = 0; k < P; ++k) {
    HaloTable& t = iexsolhis[k].sol;
    double* out = t.data.data();
    const std::size_t W = static_cast<std::size_t>(t.cols);
    const int* cells = irecexs[k].cells.data();
    const int m = irecexs[k].ncells;
#pragma omp for schedule(static) nowait
    for (int i = 0; i < m; ++i) {
      if (i + kPrefetchAhead < m) src.prefetch(cells[i + kPrefetchAhead]);
      src.pack(out + i * W, cells[i]);
    }
  }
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

// The send rows of face-value buffer k as they lie in the face storage, when they form one
// block of it in send order and a row carries the values alone (the Euler equations): that
// message is sent from the storage in place, without packing. Else null.
const double* rows_in_place(std::size_t k) {
  using namespace declaration;
  const FaceValueBuffer& b = iexboundhis[k];
  const int W = b.values.cols;
  const bool mapped = k < iexchanges.size() && b.pack_stamp == face_layout.stamp &&
                      b.pack_rows.size() == static_cast<std::size_t>(iexchanges[k].ncells);
  if (!mapped || b.pack_block < 0 || W != face_values.width() || W > settings.cases.nof_variables) return nullptr;
  return face_values.row(static_cast<std::size_t>(b.pack_block));
}

// Posts the schedule's messages of the stencil-halo buffers and waits on them (master thread).
void post_stencil_messages() {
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
  msg.wait();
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

// Posts one face-buffer message each way per face-neighbour partner and waits (master thread).
void post_face_messages(bool flags) {
  using namespace declaration;
  Messages& msg = master_messages();
  const int tag = flags ? kTagMoodFlags : kTagFaceValues;
  for (std::size_t k = 0; k < iexboundhir.size(); ++k) {
    const int rank = iexboundhir[k].partner_rank;
    std::size_t j = 0;
    while (j < iexboundhis.size() && iexboundhis[j].partner_rank != rank) ++j;
    if (j < iexboundhis.size()) {
      HaloTable& s = flags ? iexboundhis[j].flags : iexboundhis[j].values;
      const double* in_place = flags ? nullptr : rows_in_place(j);
      msg.send(in_place ? in_place : s.data.data(), s.size(), rank, tag);
    }
    HaloTable& r = flags ? iexboundhir[k].flags : iexboundhir[k].values;
    msg.recv(r.data.data(), r.size(), rank, tag);
  }
  msg.wait();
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

void exchange_higher_av() { stencil_exchange(memory::average_level(declaration::settings.time.rungekutta)); }

void exhboundhigher() {
  using namespace declaration;
  const auto& cs = settings.cases;
  const int nv = cs.nof_variables;
  const int T = std::max(cs.turbulenceequations + cs.passivescalar, 0);
  const bool ns = cs.itestcase == 4;
  const int P = static_cast<int>(iexchanges.size());
  if (omp_get_thread_num() == 0) check_partner_counts();
  const int nfv = std::min(face_values.width(), nv);
  const int ng = ns && face_gradients.allocated() ? face_gradients.width() : 0;
  const int ngt = ns && face_gradients_turb.allocated() ? face_gradients_turb.width() : 0;
  for (int k = 0; k < P; ++k) {
    // Rows that are sent from the storage in place need no packing.
    if (rows_in_place(static_cast<std::size_t>(k))) continue;
    FaceValueBuffer& b = iexboundhis[k];
    HaloTable& t = b.values;
    const exchange& s = iexchanges[k];
    const int W = t.cols;
    const bool mapped = b.pack_stamp == face_layout.stamp && b.pack_rows.size() == static_cast<std::size_t>(s.ncells);
    const std::size_t* rows = b.pack_rows.data();
#pragma omp for schedule(static) nowait
    for (int i = 0; i < s.ncells; ++i) {
      const int c = s.cells[i];
      const std::size_t r = mapped ? rows[i] : face_layout.row(c, s.face[i], s.point[i]);
      double* row = t.row(i);
      double* end = row + W;
      const double* fv = face_values.row(r);
      for (int v = 0; v < nfv; ++v) row[v] = fv[v];
      row += nfv;
      for (int v = nfv; v < nv; ++v) *row++ = 0.0;
      // Turbulence and passive scalars: face values when reconstructed, else cell averages.
      if (T > 0) {
        if (face_values_turb.allocated()) {
          const double* ft = face_values_turb.row(r);
          for (int w = 0; w < T; ++w) row[w] = ft[w];
        } else if (u_ct.allocated()) {
          for (int w = 0; w < T; ++w) row[w] = u_ct.val(c, 0, w);
        } else {
          for (int w = 0; w < T; ++w) row[w] = 0.0;
        }
        row += T;
      }
      if (ng > 0) {
        const double* g = face_gradients.row(r);
        for (int v = 0; v < ng; ++v) row[v] = g[v];
        row += ng;
      }
      if (ngt > 0) {
        const double* g = face_gradients_turb.row(r);
        for (int v = 0; v < ngt; ++v) row[v] = g[v];
        row += ngt;
      }
      while (row < end) *row++ = 0.0;
    }
  }
#pragma omp barrier
#pragma omp master
  post_face_messages(false);
#pragma omp barrier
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

void exchange_lower() {
  using namespace declaration;
  const int P = static_cast<int>(iexchanges.size());
  const CellRows src(0);
  for (int j = 0; j < P; ++j) {
    HaloTable& t = solchanges[j].sol;
    const int* cells = iexchanges[j].cells.data();
    const int n = iexchanges[j].ncells;
#pragma omp for schedule(static) nowait
    for (int m = 0; m < n; ++m) {
      if (m + kPrefetchAhead < n) src.prefetch(cells[m + kPrefetchAhead]);
      src.pack(t.row(m), cells[m]);
    }
  }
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
