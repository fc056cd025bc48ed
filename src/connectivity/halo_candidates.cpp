#include "connectivity/halo_candidates.hpp"

#include <malloc.h>
#include <mpi.h>

#include <algorithm>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/runlog.hpp"

namespace library {

void count_line(long long value, const char* text) {
  library::history_line(library::FreeLine() << value << text);
}

int table_faces() { return declaration::settings.cases.dimensiona == 3 ? 6 : 4; }
int table_dims() { return declaration::settings.cases.dimensiona == 3 ? 3 : 2; }

namespace {

// One message each way between two partners: a fixed tag within the range every MPI library
// offers (0 to 32767), whatever the number of processes.
constexpr int kCandidateTag = 31;

// Sends `send` (rows of `width` values) to every partner and receives as much into
// `recv` + k * rows * width, partners taken in ascending rank order, all messages non-blocking and
// completed together (no ordering can deadlock). Counted in rows (one MPI type per row), so the
// counts stay below the cell count. The partner relation must be symmetric.
template <class T>
void exchange_with(const std::vector<int>& partners, const T* send, T* recv, int rows, int width,
                   MPI_Datatype type) {
  MPI_Datatype row = MPI_DATATYPE_NULL;
  MPI_Type_contiguous(width, type, &row);
  MPI_Type_commit(&row);
  const std::size_t block = static_cast<std::size_t>(rows) * static_cast<std::size_t>(width);
  std::vector<MPI_Request> req;
  req.reserve(2 * partners.size());
  for (std::size_t k = 0; k < partners.size(); ++k) {
    req.emplace_back();
    MPI_Irecv(recv + k * block, rows, row, partners[k], kCandidateTag, MPI_COMM_WORLD, &req.back());
  }
  for (int q : partners) {
    req.emplace_back();
    MPI_Isend(send, rows, row, q, kCandidateTag, MPI_COMM_WORLD, &req.back());
  }
  MPI_Waitall(static_cast<int>(req.size()), req.data(), MPI_STATUSES_IGNORE);
  MPI_Type_free(&row);
}

}  // namespace

int count_unknown_neighbours() {
  // A cell with boundary_cell 0 had a neighbour across every face after the search inside the
  // process, and neighbours are never removed: only the other cells can count.
  int count = 0;
  for (const declaration::ElementRecord& e : declaration::ielem) {
    if (e.boundary_cell == 0) continue;
    for (int f = 0; f < e.n_faces; ++f)
      if (e.neigh_global[f] < 0 && e.face_bound[f] < 0) ++count;
  }
  return count;
}

void globalistx() {
  count_line(count_unknown_neighbours(),
                             "=NUMBER OF UNKNOWN NEIGHBOURS BEFORE COMMUNICATION");
}

void globalistx2() {
  using namespace declaration;
  const int np = mpiinfo::isize;
  const int me = mpiinfo::n;
  const int F = table_faces();
  const int D = table_dims();
  const int m = static_cast<int>(ielem.size());

  // The neighbour table of the own cells (rows of F global neighbours, -100 past a cell's faces
  // and in the rows beyond its cells up to the largest cell count of all processes), the faces
  // still without a neighbour, and the own faces whose neighbour each process owns: one pass
  // over the cell records.
  int M = m;
  MPI_Allreduce(MPI_IN_PLACE, &M, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  cand_rows = M;
  cand_faces = F;
  const std::size_t table = static_cast<std::size_t>(M) * F;
  cand2s.assign(table, -100);
  std::vector<int> cands(np, 0), candr(np, 0);
  int unknown = 0;
  for (int i = 0; i < m; ++i) {
    const ElementRecord& e = ielem[i];
    int* row = &cand2s[static_cast<std::size_t>(i) * F];
    for (int f = 0; f < e.n_faces; ++f) row[f] = e.neigh_global[f];
    if (e.boundary_cell == 0) continue;  // every neighbour of such a cell is on this process
    for (int f = 0; f < e.n_faces; ++f) {
      const int g = e.neigh_global[f];
      if (g >= 0 && xmpie[g] != me) ++cands[xmpie[g]];
      else if (g < 0 && e.face_bound[f] < 0) ++unknown;
    }
  }
  count_line(unknown, "=NUMBER OF UNKNOWN NEIGHBOURS AFTER COMMUNICATION");

  // A partner is a process with either count positive (all-to-all: the faces of every process
  // whose neighbour this process owns), so both sides of a pair agree whatever the matching
  // left.
  MPI_Alltoall(cands.data(), 1, MPI_INT, candr.data(), 1, MPI_INT, MPI_COMM_WORLD);
  std::vector<int> partners;
  for (int q = 0; q < np; ++q)
    if (q != me && (cands[q] > 0 || candr[q] > 0)) partners.push_back(q);
  const int P = static_cast<int>(partners.size());

  if (settings.boundary.iperiodicity == 1 && m > 0) {
    const long long pool = std::min<long long>(imaxe, static_cast<long long>(iselem) * np);
    count_line(
        std::min<long long>(pool / m * settings.weno.iextend, np),
        "=NUMBER OF CPUS REQUIRED FOR PERIODIC BOUNDARY CONDITIONS AND STENCILS");
  }

  int pmax = P;
  MPI_Allreduce(MPI_IN_PLACE, &pmax, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);

  // Partner lists: own partners in ascending order, padded with -1.
  std::vector<int> candxs(std::max(pmax, 1), -1);
  for (int k = 0; k < P; ++k) candxs[k] = partners[k];
  std::vector<int> candxr(static_cast<std::size_t>(P) * std::max(pmax, 1), -1);
  if (pmax > 0) exchange_with(partners, candxs.data(), candxr.data(), 1, pmax, MPI_INT);

  // Candidates: the partners and their partners, never the own rank; rows in ascending rank.
  std::vector<char> is_cand(np, 0);
  for (int q : partners) is_cand[q] = 1;
  for (int r : candxr)
    if (r >= 0 && r != me) is_cand[r] = 1;
  cand.assign(np, -1);
  std::vector<int> candidates;
  for (int q = 0; q < np; ++q)
    if (is_cand[q]) {
      cand[q] = static_cast<int>(candidates.size());
      candidates.push_back(q);
    }
  const int Q = static_cast<int>(candidates.size());

  cand2r.assign(static_cast<std::size_t>(Q) * table, -100);
  if (table > 0) exchange_with(candidates, cand2s.data(), cand2r.data(), M, F, MPI_INT);
  // The tables arrive straight in cand2r: no separate receive buffer is kept.
  cand2rt.clear();

  const std::size_t ctable = static_cast<std::size_t>(M) * D;
  xand2s.assign(ctable, 0.0);
  for (int i = 0; i < m; ++i) {
    const double c[3] = {ielem[i].centre_x, ielem[i].centre_y, ielem[i].centre_z};
    for (int d = 0; d < D; ++d) xand2s[static_cast<std::size_t>(i) * D + d] = c[d];
  }
  xand2r.assign(static_cast<std::size_t>(Q) * ctable, 0.0);
  if (ctable > 0) exchange_with(candidates, xand2s.data(), xand2r.data(), M, D, MPI_DOUBLE);
  xand2rt.clear();
  count_line(iselem, "=NUMBER OF TOTAL NEIGHBOURS NEEDED");
  count_line(M, "=NUMBER OF NEIGHBOURS PER ADJACENT CPUS");
  count_line(static_cast<long long>(M) * Q,
                             "=TOTAL NUMBER OF NEIGHBOURS PER ALL ADJACENT CPUS");
  MPI_Barrier(MPI_COMM_WORLD);
}

void globaldea() {
  using namespace declaration;
  MPI_Barrier(MPI_COMM_WORLD);
  auto release = [](auto& v) { std::decay_t<decltype(v)>().swap(v); };
  const int lowmem = settings.boundary.lowmem;
  if (lowmem == 0) {
    release(xand2s);
    release(xand2r);
    release(xand2rt);
    release(cand2s);
    release(cand2r);
    release(cand2rt);
    release(cand);
    cand_rows = 0;
  } else if (lowmem == 1) {
    release(centerr);
    release(glneigh);
  }
  // Give the memory of the freed lists back to the system.
  malloc_trim(0);
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace library
