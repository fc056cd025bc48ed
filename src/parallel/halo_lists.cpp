// Set-up of the halo lists: face-neighbour lists (one entry per face quadrature point shared
// with another process), stencil-halo lists (one entry per stencil cell owned elsewhere), the
// neighbour renumbering with the halo slots of process-boundary faces, and the end-of-set-up
// check of the face lists.
#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "driver/fatal.hpp"
#include "parallel/communications.hpp"
#include "parallel/ghost_rows.hpp"
#include "parallel/messages.hpp"
#include "physics/boundary.hpp"

namespace declaration {
std::vector<exchange> iexchanger, iexchanges, iexchanger1, iexchanges1;
std::vector<recex> irecexr, irecexs, irecexr1, irecexs1;
std::vector<exchange_cord> iexcordr, iexcords;
std::vector<StencilSolutionBuffer> iexsolhir, iexsolhis;
std::vector<FaceValueBuffer> iexboundhir, iexboundhis, iexboundhirr, iexboundhiss, iexboundhiri, iexboundhisi;
std::vector<SolutionBuffer> solchanger, solchanges;
std::vector<std::array<int, 3>> jtot;
int jtotal = 0;
std::vector<int> el_int, el_bnd;
std::vector<int> ghost_first;
int ghost_total = 0;
int nof_interior = 0, nof_bounded = 0;
}  // namespace declaration

namespace communications {

using declaration::ElementRecord;

namespace {

std::string cell_name(int g) { return "cell " + std::to_string(g + 1); }

template <class Rec>
void set_partner_count(std::vector<Rec>& recs) {
  for (Rec& r : recs) r.partner_count = static_cast<int>(recs.size());
}

// Receive records and their twins for the ranks with a positive count, ascending; returns the
// record index of every rank (-1 for none).
template <class Rec>
std::vector<int> receive_partners(const std::vector<int>& count, std::vector<Rec>& list, std::vector<Rec>& twin) {
  std::vector<int> index(count.size(), -1);
  list.clear();
  twin.clear();
  for (int p = 0; p < static_cast<int>(count.size()); ++p)
    if (count[p] > 0) {
      index[p] = static_cast<int>(list.size());
      Rec r;
      r.partner_rank = p;
      r.nreceive = count[p];
      list.push_back(r);
      Rec t;
      t.partner_rank = p;
      twin.push_back(std::move(t));
    }
  set_partner_count(list);
  return index;
}

// Key of a face point: own cell, neighbour cell (global numbers) and point number.
struct PointKey {
  int inner, halo, point;
  bool operator==(const PointKey&) const = default;
};
struct PointKeyHash {
  std::size_t operator()(const PointKey& k) const {
    std::uint64_t h = static_cast<std::uint32_t>(k.inner);
    h = h * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint32_t>(k.halo);
    h = h * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint32_t>(k.point);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// Face-neighbour lists (first phase).
void face_neighbour_lists() {
  using namespace declaration;
  const int n = mpiinfo::n, np = mpiinfo::isize;
  const int ncells = static_cast<int>(ielem.size());

  // Receive counts; a process-boundary face must not carry a non-periodic boundary record.
  std::vector<int> recv_count(np, 0);
  long long bad = -1;
  std::string bad_message;
  for (int c = 0; c < ncells; ++c) {
    const ElementRecord& e = ielem[c];
    if (e.boundary_cell != 1) continue;
    for (int f = 0; f < e.n_faces; ++f) {
      const int g = e.neigh_global[f];
      if (g < 0 || xmpie[g] == n) continue;
      const int b = e.face_bound[f];
      if (flow_operations::face_traits(e, f).physical && (bad < 0 || e.global_id < bad)) {
        bad = e.global_id;
        bad_message = "halo lists: " + cell_name(e.global_id) + " (process " + std::to_string(n) +
                      ") has a face towards " + cell_name(g) + " of process " +
                      std::to_string(xmpie[g]) + " that carries a boundary record with bc_code " +
                      std::to_string(file_code(ibound[b].bc_code)) + " (only periodic faces may join processes)";
      }
      recv_count[xmpie[g]] += face_points(e, f);
    }
  }
  io::collective_fatal(bad, bad_message);

  // Receive lists in the receiver's order: own cell, face, point; the own face of every entry
  // is remembered in the twin's face field.
  const std::vector<int> recv_index = receive_partners(recv_count, iexchanger, iexchanger1);
  for (exchange& t : iexchanger1) {
    const int m = recv_count[t.partner_rank];
    t.halo_global.reserve(m);
    t.inner_global.reserve(m);
    t.recv_point.reserve(m);
    t.face.reserve(m);
  }
  for (int c = 0; c < ncells; ++c) {
    const ElementRecord& e = ielem[c];
    if (e.boundary_cell != 1) continue;
    for (int f = 0; f < e.n_faces; ++f) {
      const int g = e.neigh_global[f];
      if (g < 0 || xmpie[g] == n) continue;
      exchange& t = iexchanger1[recv_index[xmpie[g]]];
      for (int q = 0; q < face_points(e, f); ++q) {
        t.halo_global.push_back(g);
        t.inner_global.push_back(e.global_id);
        t.recv_point.push_back(q);
        t.face.push_back(f);
      }
    }
  }

  // Counts all-to-all: send_count[p] is what p receives from this process. Face adjacency is
  // mutual, so both ends of every pair must name each other with the same count.
  std::vector<int> send_count(np, 0);
  MPI_Alltoall(recv_count.data(), 1, MPI_INT, send_count.data(), 1, MPI_INT, MPI_COMM_WORLD);
  bad = -1;
  for (int p = 0; p < np && bad < 0; ++p)
    if (send_count[p] != recv_count[p]) {
      bad = static_cast<long long>(n) * np + p;
      bad_message = "halo lists: process " + std::to_string(n) + " receives " +
                    std::to_string(recv_count[p]) + " face-point values from process " +
                    std::to_string(p) + ", but process " + std::to_string(p) + " receives " +
                    std::to_string(send_count[p]) + " from process " + std::to_string(n);
    }
  io::collective_fatal(bad, bad_message);

  // Send lists, same partners in the same order.
  iexchanges.clear();
  iexchanges1.clear();
  for (std::size_t k = 0; k < iexchanger.size(); ++k) {
    const int p = iexchanger[k].partner_rank, m = send_count[p];
    exchange s;
    s.partner_rank = p;
    s.ncells = m;
    s.face = iexchanger1[k].face;  // provisional; the renumbering sets every matched entry
    s.point.assign(m, -1);
    s.cells.assign(m, -1);
    iexchanges.push_back(std::move(s));
    exchange t;
    t.partner_rank = p;
    t.send_global.assign(m, -1);
    t.point.assign(m, -1);
    t.partner_global.assign(m, -1);
    iexchanges1.push_back(std::move(t));
  }
  set_partner_count(iexchanges);

  // One message each way per partner: the partner's cell, the point and its own cell of every
  // entry it receives from this process.
  {
    const std::size_t P = iexchanger.size();
    std::vector<std::vector<int>> out(P), in(P);
    Messages msg(2 * P);
    for (std::size_t k = 0; k < P; ++k) {
      const exchange& t = iexchanger1[k];
      const int m = iexchanger[k].nreceive;
      out[k].resize(3 * static_cast<std::size_t>(m));
      std::copy(t.halo_global.begin(), t.halo_global.end(), out[k].begin());
      std::copy(t.recv_point.begin(), t.recv_point.end(), out[k].begin() + m);
      std::copy(t.inner_global.begin(), t.inner_global.end(), out[k].begin() + 2 * m);
      in[k].resize(3 * static_cast<std::size_t>(iexchanges[k].ncells));
      msg.recv(in[k].data(), in[k].size(), iexchanges[k].partner_rank, kTagFaceLists);
      msg.send(out[k].data(), out[k].size(), iexchanger[k].partner_rank, kTagFaceLists);
    }
    msg.wait();
    for (std::size_t k = 0; k < P; ++k) {
      const int m = iexchanges[k].ncells;
      exchange& t = iexchanges1[k];
      std::copy(in[k].begin(), in[k].begin() + m, t.send_global.begin());
      std::copy(in[k].begin() + m, in[k].begin() + 2 * m, t.point.begin());
      std::copy(in[k].begin() + 2 * m, in[k].end(), t.partner_global.begin());
      iexchanges[k].point = t.point;
    }
  }

  // Local numbers of the cells sent (-1 when this process does not own one).
  for (std::size_t k = 0; k < iexchanges.size(); ++k) {
    exchange& s = iexchanges[k];
    const exchange& t = iexchanges1[k];
    for (int u = 0; u < s.ncells; ++u) {
      const int g = t.send_global[u];
      if (g >= 0 && g < imaxe && xmpie[g] == n) s.cells[u] = xmpil[g];
    }
  }
}

// Stencil-halo lists (second phase).
void stencil_halo_lists(const StencilTableView& st) {
  using namespace declaration;
  const int n = mpiinfo::n, np = mpiinfo::isize;
  const int ncells = static_cast<int>(ielem.size());
  const auto& ws = settings.weno;

  // Mark every cell of a complete stencil slot that another process owns.
  std::vector<unsigned char> mark(std::max(imaxe, 0), 0);
  if (st.data != nullptr)
    for (int c = 0; c < ncells; ++c)
      for (int s = 0; s < st.slots; ++s) {
        int m = ielem[c].stencil_size;
        if (s > 0 && ws.ees == 5) m = numneighbours2;
        m = std::min(m, st.width);
        if (m < 1) continue;
        bool complete = true;
        for (int k = 0; k < m && complete; ++k) complete = st.at(c, s, k) >= 0;
        if (!complete) continue;
        for (int k = 0; k < m; ++k) {
          const int g = st.at(c, s, k);
          if (xmpie[g] != n) mark[g] = 1;
        }
      }

  // Requested cells per owner, ascending global number.
  std::vector<int> need(np, 0);
  for (int g = 0; g < imaxe; ++g)
    if (mark[g]) ++need[xmpie[g]];
  const std::vector<int> recv_index = receive_partners(need, irecexr, irecexr1);
  for (recex& t : irecexr1) {
    t.halo_global.reserve(need[t.partner_rank]);
    t.shape.assign(need[t.partner_rank], 0);
  }
  for (int g = 0; g < imaxe; ++g)
    if (mark[g]) irecexr1[recv_index[xmpie[g]]].halo_global.push_back(g);
  mark = decltype(mark)();

  std::vector<int> give(np, 0);
  MPI_Alltoall(need.data(), 1, MPI_INT, give.data(), 1, MPI_INT, MPI_COMM_WORLD);

  irecexs.clear();
  irecexs1.clear();
  for (int p = 0; p < np; ++p)
    if (give[p] > 0) {
      recex s;
      s.partner_rank = p;
      s.ncells = give[p];
      s.cells.assign(give[p], -1);
      irecexs.push_back(std::move(s));
      recex t;
      t.partner_rank = p;
      t.send_global.assign(give[p], -1);
      t.shape.assign(give[p], 0);
      irecexs1.push_back(std::move(t));
    }
  set_partner_count(irecexs);

  // Requests: every process sends the cells it needs to their owners.
  {
    Messages msg(irecexr.size() + irecexs.size());
    for (std::size_t k = 0; k < irecexs.size(); ++k)
      msg.recv(irecexs1[k].send_global.data(), irecexs[k].ncells, irecexs[k].partner_rank, kTagStencilRequests);
    for (std::size_t k = 0; k < irecexr.size(); ++k)
      msg.send(irecexr1[k].halo_global.data(), irecexr[k].nreceive, irecexr[k].partner_rank, kTagStencilRequests);
    msg.wait();
  }

  // Answers: local numbers and shapes of the requested cells, which this process must own.
  long long bad = -1;
  std::string bad_message;
  for (std::size_t k = 0; k < irecexs.size(); ++k) {
    recex& s = irecexs[k];
    recex& t = irecexs1[k];
    for (int u = 0; u < s.ncells; ++u) {
      const int g = t.send_global[u];
      if (g >= 0 && g < imaxe && xmpie[g] == n) {
        s.cells[u] = xmpil[g];
        t.shape[u] = ielem[s.cells[u]].shape_code;
      } else if (bad < 0 || g < bad) {
        bad = g < 0 ? 0 : g;
        bad_message = "stencil halo: process " + std::to_string(s.partner_rank) + " asked process " +
                      std::to_string(n) + " for " + cell_name(g) + ", which process " +
                      std::to_string(n) + " does not own" +
                      (g >= 0 && g < imaxe ? " (its owner map names process " + std::to_string(xmpie[g]) + ")" : "");
      }
    }
  }
  io::collective_fatal(bad, bad_message);

  {
    Messages msg(irecexr.size() + irecexs.size());
    for (std::size_t k = 0; k < irecexr.size(); ++k)
      msg.recv(irecexr1[k].shape.data(), irecexr[k].nreceive, irecexr[k].partner_rank, kTagStencilShapes);
    for (std::size_t k = 0; k < irecexs.size(); ++k)
      msg.send(irecexs1[k].shape.data(), irecexs[k].ncells, irecexs[k].partner_rank, kTagStencilShapes);
    msg.wait();
  }
}

}  // namespace

void estabexhange(const StencilTableView& stencils) {
  face_neighbour_lists();
  stencil_halo_lists(stencils);
}

void renumber_neighbours() {
  using namespace declaration;
  const int n = mpiinfo::n;
  const int ncells = static_cast<int>(ielem.size());

  // Neighbours on this process: interior cells take the first face of the neighbour that points
  // back, boundary cells the last (the two differ only when two cells share two faces, which
  // the face matching rejects).
  std::vector<int> remote_points(static_cast<std::size_t>(ncells) * kMaxFaces, 0);
  for (int c = 0; c < ncells; ++c) {
    ElementRecord& e = ielem[c];
    for (int f = 0; f < e.n_faces; ++f) {
      e.neigh_local[f] = -1;
      e.neigh_face[f] = -1;
      e.neigh_rank[f] = n;
      const int g = e.neigh_global[f];
      if (g < 0) continue;
      if (xmpie[g] != n) {
        e.neigh_rank[f] = xmpie[g];
        remote_points[static_cast<std::size_t>(c) * kMaxFaces + f] = face_points(e, f);
        continue;
      }
      const int d = xmpil[g];
      const ElementRecord& o = ielem[d];
      for (int h = 0; h < o.n_faces; ++h)
        if (o.neigh_global[h] == e.global_id) {
          e.neigh_local[f] = d;
          e.neigh_face[f] = h;
          if (e.boundary_cell != 1) break;
        }
    }
  }

  // Halo slots and send-list faces, matched through a hash map of face-point keys per partner.
  face_slots.allocate(ncells, remote_points);
  long long bad = -1;
  std::string bad_message;
  for (std::size_t m = 0; m < iexchanger.size(); ++m) {
    const exchange& rt = iexchanger1[m];
    const int P = iexchanger[m].nreceive;
    std::unordered_map<PointKey, int, PointKeyHash> where;
    where.reserve(static_cast<std::size_t>(P));
    for (int h = 0; h < P; ++h) {
      const PointKey key{rt.inner_global[h], rt.halo_global[h], rt.recv_point[h]};
      const auto [it, fresh] = where.emplace(key, h);
      if (!fresh && (bad < 0 || key.inner < bad)) {
        bad = key.inner;
        bad_message = "halo slots: " + cell_name(key.inner) + " (process " + std::to_string(n) +
                      ") and " + cell_name(key.halo) + " (process " + std::to_string(rt.partner_rank) +
                      ") share more than one face";
      }
      const int c = xmpil[key.inner];
      const int f = rt.face[h];
      face_slots.slot(c, f, key.point) = h;
      ielem[c].neigh_face[f] = static_cast<int>(m);
    }
    // The send list for the same partner: the face of every entry.
    for (std::size_t a = 0; a < iexchanges.size(); ++a) {
      if (iexchanges[a].partner_rank != iexchanger[m].partner_rank) continue;
      exchange& s = iexchanges[a];
      const exchange& st = iexchanges1[a];
      for (int u = 0; u < s.ncells; ++u) {
        const auto it = where.find(PointKey{st.send_global[u], st.partner_global[u], st.point[u]});
        s.face[u] = it == where.end() ? -1 : rt.face[it->second];
      }
    }
  }
  // The remote faces in send order, for the face-point storage.
  face_send_order.clear();
  for (const exchange& s : iexchanges)
    for (int u = 0; u < s.ncells; ++u) {
      if (s.face[u] < 0 || s.cells[u] < 0) continue;
      const std::size_t cf = static_cast<std::size_t>(s.cells[u]) * kMaxFaces + static_cast<std::size_t>(s.face[u]);
      if (face_send_order.empty() || face_send_order.back() != cf) face_send_order.push_back(cf);
    }
  io::collective_fatal(bad, bad_message);
}

void check_face_lists() {
  using namespace declaration;
  const int n = mpiinfo::n, np = mpiinfo::isize;
  std::vector<int> recv_count(np, 0), send_count(np, 0), partner_says(np, 0);
  for (const exchange& r : iexchanger) recv_count[r.partner_rank] += std::max(r.nreceive, 0);
  for (const exchange& s : iexchanges) send_count[s.partner_rank] += std::max(s.ncells, 0);
  // What every partner sends to this process, against what this process receives from it.
  MPI_Alltoall(send_count.data(), 1, MPI_INT, partner_says.data(), 1, MPI_INT, MPI_COMM_WORLD);
  long long bad = -1;
  std::string msg;
  auto report = [&](long long key, const std::string& text) {
    if (bad < 0 || key < bad) bad = key, msg = text;
  };
  const long long big = static_cast<long long>(np) * np;
  for (int p = 0; p < np; ++p) {
    if (partner_says[p] != recv_count[p])
      report(static_cast<long long>(n) * np + p,
             "halo lists disagree: process " + std::to_string(p) + " sends " +
                 std::to_string(partner_says[p]) + " face-point values to process " +
                 std::to_string(n) + ", which expects " + std::to_string(recv_count[p]) + " from process " +
                 std::to_string(p));
    if ((send_count[p] > 0) != (recv_count[p] > 0))
      report(static_cast<long long>(n) * np + p,
             "halo lists disagree: process " + std::to_string(n) + " sends " + std::to_string(send_count[p]) +
                 " face-point values to process " + std::to_string(p) + " and receives " +
                 std::to_string(recv_count[p]) + " from it");
  }
  for (const exchange& s : iexchanges)
    for (int u = 0; u < s.ncells; ++u)
      if (u >= static_cast<int>(s.face.size()) || s.face[u] < 0 || s.cells[u] < 0 || s.point[u] < 0) {
        report(big + n,
               "halo lists: entry " + std::to_string(u + 1) + " of the list that process " + std::to_string(n) +
                   " sends to process " + std::to_string(s.partner_rank) + " has no cell face");
        break;
      }
  for (int c = 0; c < static_cast<int>(ielem.size()); ++c) {
    const ElementRecord& e = ielem[c];
    for (int f = 0; f < e.n_faces; ++f) {
      if (e.neigh_global[f] < 0 || e.neigh_rank[f] == n) continue;
      bool ok = e.neigh_face[f] >= 0 && e.neigh_face[f] < static_cast<int>(iexchanger.size());
      for (int q = 0; q < face_points(e, f) && ok; ++q) {
        const int s = face_slots.slot(c, f, q);
        ok = s >= 0 && s < iexchanger[e.neigh_face[f]].nreceive;
      }
      if (!ok)
        report(2 * big + e.global_id,
               "halo lists: face " + std::to_string(f + 1) + " of " + cell_name(e.global_id) + " (process " +
                   std::to_string(n) + ") has no halo slot for its neighbour " + cell_name(e.neigh_global[f]) +
                   " on process " + std::to_string(e.neigh_rank[f]));
    }
  }
  io::collective_fatal(bad, msg);
}

}  // namespace communications

namespace memory {

void deallocatempi1() {
  declaration::iexchanger1 = decltype(declaration::iexchanger1)();
  declaration::iexchanges1 = decltype(declaration::iexchanges1)();
}

void deallocatempi2() {
  declaration::irecexr1 = decltype(declaration::irecexr1)();
  declaration::irecexs1 = decltype(declaration::irecexs1)();
}

void dealcordinates1(int /*n*/) { std::vector<declaration::exchange_cord>().swap(declaration::iexcordr); }

void dealcordinates2() { std::vector<declaration::exchange_cord>().swap(declaration::iexcords); }

}  // namespace memory
