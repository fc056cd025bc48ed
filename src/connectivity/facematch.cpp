#include "connectivity/facematch.hpp"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "mesh/periodic.hpp"

namespace library {

namespace {

using NodeKey = std::array<int, 4>;

struct NodeKeyHash {
  std::size_t operator()(const NodeKey& k) const {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int v : k) {
      h ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)) + 0x9E3779B97F4A7C15ull +
           (h << 6) + (h >> 2);
      h *= 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    return static_cast<std::size_t>(h);
  }
};

int face_node_count(const declaration::ElementRecord& e, int f, bool three) {
  if (!three) return 2;
  return e.face_type[f] == 5 ? 4 : 3;
}

bool is_periodic(const declaration::ElementRecord& e, int f) {
  return declaration::face_kind(e, f) == declaration::BoundaryKind::periodic;
}

struct OpenFace {
  int cell;
  int face;
};

// Faces between processes: rendezvous by node key. Returns the counts of faces left without a
// neighbour and of faces whose key fits more than one other face.
std::array<long long, 2> match_process_faces(bool three) {
  using namespace declaration;
  const int np = mpiinfo::isize;
  constexpr int W = 5;  // four sorted nodes (-1 padded) and the cell's global number

  std::vector<OpenFace> open;
  std::vector<NodeKey> keys;
  for (int i = 0; i < static_cast<int>(ielem.size()); ++i) {
    const ElementRecord& e = ielem[i];
    if (e.boundary_cell != 1) continue;
    for (int f = 0; f < e.n_faces; ++f) {
      if (e.neigh_global[f] >= 0 || e.face_bound[f] >= 0) continue;
      NodeKey k{-1, -1, -1, -1};
      const int nn = face_node_count(e, f, three);
      for (int a = 0; a < nn; ++a) k[a] = e.face_nodes[f][a];
      for (int a = 1; a < nn; ++a)  // at most four nodes: insertion sort
        for (int b = a; b > 0 && k[b - 1] > k[b]; --b) std::swap(k[b - 1], k[b]);
      open.push_back({i, f});
      keys.push_back(k);
    }
  }

  // Send every face to the process that owns its key.
  const std::size_t n_open = open.size();
  std::vector<int> dest(n_open);
  std::vector<int> scount(np, 0), rcount(np, 0);
  for (std::size_t j = 0; j < n_open; ++j) {
    dest[j] = static_cast<int>(NodeKeyHash{}(keys[j]) % static_cast<std::size_t>(np));
    ++scount[dest[j]];
  }
  MPI_Alltoall(scount.data(), 1, MPI_INT, rcount.data(), 1, MPI_INT, MPI_COMM_WORLD);
  std::vector<int> soff(np, 0), roff(np, 0);
  for (int r = 1; r < np; ++r) {
    soff[r] = soff[r - 1] + scount[r - 1];
    roff[r] = roff[r - 1] + rcount[r - 1];
  }
  const int n_recv = roff[np - 1] + rcount[np - 1];
  std::vector<int> slot(n_open);  // position of face j in the send order
  {
    std::vector<int> fill = soff;
    for (std::size_t j = 0; j < n_open; ++j) slot[j] = fill[dest[j]]++;
  }
  std::vector<int> sbuf(n_open * static_cast<std::size_t>(W));
  for (std::size_t j = 0; j < n_open; ++j) {
    int* row = &sbuf[static_cast<std::size_t>(slot[j]) * W];
    for (int a = 0; a < 4; ++a) row[a] = keys[j][a];
    row[4] = ielem[open[j].cell].global_id;
  }
  std::vector<int> rbuf(static_cast<std::size_t>(n_recv) * W);
  // Counts and offsets in rows (one MPI type per row): they stay below the face count.
  MPI_Datatype row_type;
  MPI_Type_contiguous(W, MPI_INT, &row_type);
  MPI_Type_commit(&row_type);
  MPI_Alltoallv(sbuf.data(), scount.data(), soff.data(), row_type, rbuf.data(), rcount.data(), roff.data(),
                row_type, MPI_COMM_WORLD);
  MPI_Type_free(&row_type);

  // Pair the faces of equal keys: exactly two faces of two different cells make a pair. The
  // rows are sorted by key (then by arrival), so that the faces of one key lie together, the
  // first arrival first.
  std::vector<int> order(static_cast<std::size_t>(n_recv));
  for (int j = 0; j < n_recv; ++j) order[static_cast<std::size_t>(j)] = j;
  auto key_of = [&rbuf](int j) { return &rbuf[static_cast<std::size_t>(j) * W]; };
  std::sort(order.begin(), order.end(), [&key_of](int x, int y) {
    const int* a = key_of(x);
    const int* b = key_of(y);
    for (int c = 0; c < 4; ++c)
      if (a[c] != b[c]) return a[c] < b[c];
    return x < y;
  });
  std::vector<int> answer(n_recv, -1);
  for (std::size_t lo = 0; lo < order.size();) {
    std::size_t hi = lo + 1;
    while (hi < order.size() && std::equal(key_of(order[lo]), key_of(order[lo]) + 4, key_of(order[hi]))) ++hi;
    if (hi - lo >= 2) {
      const int first = order[lo], second = order[lo + 1];
      const int a = key_of(first)[4], b = key_of(second)[4];
      if (hi - lo > 2 || a == b) {
        for (std::size_t k = lo; k < hi; ++k) answer[static_cast<std::size_t>(order[k])] = -2;
      } else {
        answer[static_cast<std::size_t>(first)] = b;
        answer[static_cast<std::size_t>(second)] = a;
      }
    }
    lo = hi;
  }

  std::vector<int> back(n_open);
  MPI_Alltoallv(answer.data(), rcount.data(), roff.data(), MPI_INT, back.data(), scount.data(),
                soff.data(), MPI_INT, MPI_COMM_WORLD);

  std::array<long long, 2> bad{0, 0};
  for (std::size_t j = 0; j < n_open; ++j) {
    const int g = back[slot[j]];
    if (g >= 0) ielem[open[j].cell].neigh_global[open[j].face] = g;
    else if (g == -2) ++bad[1];
    else ++bad[0];
  }
  return bad;
}

// Periodic faces still without a neighbour: every process gathers those of all processes and
// pairs its own. Returns {unmatched, offered, ambiguous} of this process; `thin` gets the bit
// 1 << direction of every direction in which a face meets only its own cell on the other side.
std::array<long long, 3> match_periodic_faces(bool three, int& thin) {
  using namespace declaration;
  const int np = mpiinfo::isize;
  constexpr int W = 5;  // centre x, y, z, face type, cell's global number

  std::vector<OpenFace> own;
  std::vector<boundary::PeriodicFace> mine;
  for (int i = 0; i < static_cast<int>(ielem.size()); ++i) {
    const ElementRecord& e = ielem[i];
    if (e.boundary_cell != 1) continue;
    for (int f = 0; f < e.n_faces; ++f) {
      if (e.neigh_global[f] >= 0 || !is_periodic(e, f)) continue;
      boundary::PeriodicFace p;
      p.centre = boundary::face_centre(e.face_nodes[f].data(), face_node_count(e, f, three));
      p.type = three ? e.face_type[f] : 0;
      p.cell = e.global_id;
      own.push_back({i, f});
      mine.push_back(p);
    }
  }
  const int m = static_cast<int>(own.size());
  std::vector<double> sbuf(static_cast<std::size_t>(m) * W);
  for (int j = 0; j < m; ++j) {
    double* row = &sbuf[static_cast<std::size_t>(j) * W];
    for (int d = 0; d < 3; ++d) row[d] = mine[j].centre[d];
    row[3] = mine[j].type;
    row[4] = mine[j].cell;
  }
  // Counts and offsets in rows (one MPI type per row).
  std::vector<int> counts(np), ro(np, 0);
  MPI_Allgather(&m, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  for (int r = 1; r < np; ++r) ro[r] = ro[r - 1] + counts[r - 1];
  MPI_Datatype row_type;
  MPI_Type_contiguous(W, MPI_DOUBLE, &row_type);
  MPI_Type_commit(&row_type);
  std::vector<double> rbuf((static_cast<std::size_t>(ro[np - 1]) + static_cast<std::size_t>(counts[np - 1])) * W);
  MPI_Allgatherv(sbuf.data(), m, row_type, rbuf.data(), counts.data(), ro.data(), row_type, MPI_COMM_WORLD);
  MPI_Type_free(&row_type);

  std::vector<boundary::PeriodicFace> all(rbuf.size() / W);
  for (std::size_t j = 0; j < all.size(); ++j) {
    const double* row = &rbuf[j * W];
    all[j].centre = {row[0], row[1], row[2]};
    all[j].type = static_cast<int>(row[3]);
    all[j].cell = static_cast<int>(row[4]);
  }
  boundary::PeriodicMatcher matcher;
  matcher.build(all);

  std::array<long long, 3> res{0, m, 0};
  for (int j = 0; j < m; ++j) {
    const int k = matcher.partner(mine[j]);
    if (k >= 0) ielem[own[j].cell].neigh_global[own[j].face] = all[k].cell;
    else if (k == boundary::PeriodicMatcher::kAmbiguous) ++res[2];
    else ++res[0];
    if (k == boundary::PeriodicMatcher::kOwnCell) thin |= 1 << matcher.plane(mine[j].centre)[0];
  }
  return res;
}

void match_faces(bool three) {
  using namespace declaration;
  const auto process = match_process_faces(three);

  // Two cells may share one face only (a periodic direction one or two cells wide joins them
  // twice): the halo slots and the face fluxes could not tell the faces apart. The pair of the
  // smallest cell number is reported, after the errors of the matching itself.
  long long twice = -1;
  std::string twice_message;
  auto check_twice = [&twice, &twice_message](const ElementRecord& e) {
    for (int f = 0; f < e.n_faces; ++f)
      for (int h = f + 1; h < e.n_faces; ++h) {
        const int g = e.neigh_global[f];
        if (g < 0 || g != e.neigh_global[h]) continue;
        const long long key = std::min(g, e.global_id);
        if (twice < 0 || key < twice) {
          twice = key;
          twice_message = "face matching: cells " + std::to_string(std::min(g, e.global_id) + 1) + " and " +
                          std::to_string(std::max(g, e.global_id) + 1) + " share more than one face";
        }
      }
  };
  // Periodic faces are paired when the run declares periodic boundaries; otherwise any left is
  // an error like an unmatched one.
  std::array<long long, 3> periodic{0, 0, 0};
  int thin = 0;
  if (settings.boundary.iperiodicity == 1) {
    periodic = match_periodic_faces(three, thin);
    for (const ElementRecord& e : ielem) check_twice(e);
  } else {
    // One pass: the periodic faces left without a neighbour, and the pairs sharing two faces.
    for (const ElementRecord& e : ielem) {
      check_twice(e);
      if (e.boundary_cell == 1)
        for (int f = 0; f < e.n_faces; ++f)
          if (e.neigh_global[f] < 0 && is_periodic(e, f)) ++periodic[0], ++periodic[1];
    }
  }

  long long sums[5] = {process[0], process[1], periodic[0], periodic[1], periodic[2]};
  MPI_Allreduce(MPI_IN_PLACE, sums, 5, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
  const long long pb_open = sums[0], pb_multi = sums[1];
  const long long per_open = sums[2] + sums[4], per_offered = sums[3], per_multi = sums[4];

  MPI_Allreduce(MPI_IN_PLACE, &thin, 1, MPI_INT, MPI_BOR, MPI_COMM_WORLD);
  if (thin != 0) {
    // A cell whose periodic faces would face each other: it would be its own neighbour.
    const int dir = thin & 1 ? 0 : thin & 2 ? 1 : 2;
    io::collective_fatal(0, std::string("periodic boundary: the ") + "xyz"[dir] +
                     " direction is 1 cell thick, too thin for periodic faces (a periodic direction "
                     "needs at least 3 cells across)");
  }
  if (per_open > 0) {
    if (mpiinfo::n == 0) {
      std::printf(" error detected in boundary conditions matching rules %lld %lld\n", per_open,
                  per_offered);
      std::fflush(stdout);
    }
    if (per_multi > 0)
      io::collective_fatal(0, "periodic boundary: " + std::to_string(per_multi) +
                     " periodic faces fit more than one face on the opposite side");
    io::collective_fatal(0, "periodic boundary: " + std::to_string(per_open) + " of " +
                   std::to_string(per_offered) +
                   " periodic faces have no partner face on the opposite side of the domain");
  }
  if (pb_multi > 0)
    io::collective_fatal(0, "face matching: " + std::to_string(pb_multi) +
                   " faces share their nodes with more than one other face");
  if (pb_open > 0)
    io::collective_fatal(0, "face matching: " + std::to_string(pb_open) +
                   " cell faces have neither a neighbour nor a boundary record");

  io::collective_fatal(twice, twice_message);
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace

void cons() { match_faces(true); }

void cons2d() { match_faces(false); }

}  // namespace library
