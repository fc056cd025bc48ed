// Parallel partitioning: the distributed dual graph and PT-Scotch's ParMETIS-v3 interface.
// (Kept apart from the METIS partitioners: parmetis.h and metis.h both define METIS_OK.)
#include <cstdint>
#include <parmetis-int32/parmetis.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "driver/fatal.hpp"
#include "mesh/partition.hpp"

namespace partition {

std::vector<int> block_starts(int imaxe, int isize) {
  std::vector<int> elmdist(isize + 1);
  for (int p = 0; p <= isize; ++p)
    elmdist[p] = static_cast<int>(static_cast<std::int64_t>(imaxe) * p / isize);
  return elmdist;
}

namespace {

// Rank whose block holds global cell g.
inline int block_of(const std::vector<int>& elmdist, int g) {
  return static_cast<int>(std::upper_bound(elmdist.begin(), elmdist.end(), g) - elmdist.begin()) - 1;
}

// All-to-all of variable-length int messages: send[p] goes to process p; returns the received
// data with its per-source displacements.
std::vector<int> exchange(const std::vector<std::vector<int>>& send, std::vector<int>& rdispl, MPI_Comm comm) {
  const int size = static_cast<int>(send.size());
  std::vector<int> scount(size), rcount(size), sdispl(size + 1, 0);
  for (int p = 0; p < size; ++p) scount[p] = static_cast<int>(send[p].size());
  MPI_Alltoall(scount.data(), 1, MPI_INT, rcount.data(), 1, MPI_INT, comm);
  rdispl.assign(size + 1, 0);
  for (int p = 0; p < size; ++p) {
    sdispl[p + 1] = sdispl[p] + scount[p];
    rdispl[p + 1] = rdispl[p] + rcount[p];
  }
  std::vector<int> sbuf(sdispl[size]), rbuf(rdispl[size]);
  for (int p = 0; p < size; ++p) std::copy(send[p].begin(), send[p].end(), sbuf.begin() + sdispl[p]);
  MPI_Alltoallv(sbuf.data(), scount.data(), sdispl.data(), MPI_INT, rbuf.data(), rcount.data(),
                rdispl.data(), MPI_INT, comm);
  return rbuf;
}

void banner(const char* text) {
  const std::string rule(72, '-');
  std::string line(23, ' ');
  line += text;
  line.resize(72, ' ');
  std::printf(" %s\n %s\n %s\n", rule.c_str(), line.c_str(), rule.c_str());
  std::fflush(stdout);
}

}  // namespace

DualGraph build_dual_graph(const std::vector<int>& elmdist, const std::vector<int>& eptr,
                           const std::vector<int>& eind, int ncommonnodes, MPI_Comm comm) {
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  const int first = elmdist[rank];
  const int ncells = elmdist[rank + 1] - first;

  // Nodes are shared out in equal contiguous ranges; each process collects the cells around
  // the nodes of its range.
  int maxnode = -1, nnodes = 0;
  for (int v : eind) maxnode = std::max(maxnode, v);
  MPI_Allreduce(&maxnode, &nnodes, 1, MPI_INT, MPI_MAX, comm);
  nnodes += 1;
  const int chunk = std::max(1, (nnodes + size - 1) / size);
  const int node_first = std::min(nnodes, rank * chunk);
  const int node_count = std::max(0, std::min(nnodes, node_first + chunk) - node_first);

  // Distinct nodes of every cell (a cell's list may repeat a node).
  std::vector<int> cptr(ncells + 1, 0), cnodes;
  cnodes.reserve(eind.size());
  for (int c = 0; c < ncells; ++c) {
    const auto b = cnodes.size();
    for (int k = eptr[c]; k < eptr[c + 1]; ++k) cnodes.push_back(eind[k]);
    std::sort(cnodes.begin() + b, cnodes.end());
    cnodes.erase(std::unique(cnodes.begin() + b, cnodes.end()), cnodes.end());
    cptr[c + 1] = static_cast<int>(cnodes.size());
  }

  // 1. (node, cell) pairs to the node's process.
  std::vector<std::vector<int>> send(size);
  for (int c = 0; c < ncells; ++c)
    for (int k = cptr[c]; k < cptr[c + 1]; ++k) {
      auto& s = send[cnodes[k] / chunk];
      s.push_back(cnodes[k]);
      s.push_back(first + c);
    }
  std::vector<int> rdispl;
  std::vector<int> pairs = exchange(send, rdispl, comm);

  // Node-to-cell lists of the own node range (counting sort).
  std::vector<int> nptr(node_count + 1, 0), ncells_of(pairs.size() / 2);
  for (std::size_t i = 0; i < pairs.size(); i += 2) ++nptr[pairs[i] - node_first + 1];
  for (int v = 0; v < node_count; ++v) nptr[v + 1] += nptr[v];
  {
    std::vector<int> fill(nptr.begin(), nptr.end() - 1);
    for (std::size_t i = 0; i < pairs.size(); i += 2) ncells_of[fill[pairs[i] - node_first]++] = pairs[i + 1];
  }
  pairs = decltype(pairs)();

  // 2. Every node's list to each process that owns one of its cells, once per process:
  //    message (node, count, cells...).
  for (auto& s : send) s.clear();
  std::vector<int> ranks;
  for (int v = 0; v < node_count; ++v) {
    const int b = nptr[v], e = nptr[v + 1];
    if (b == e) continue;
    ranks.clear();
    for (int k = b; k < e; ++k) ranks.push_back(block_of(elmdist, ncells_of[k]));
    std::sort(ranks.begin(), ranks.end());
    ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
    for (int p : ranks) {
      auto& s = send[p];
      s.push_back(node_first + v);
      s.push_back(e - b);
      s.insert(s.end(), ncells_of.begin() + b, ncells_of.begin() + e);
    }
  }
  nptr = decltype(nptr)();
  ncells_of = decltype(ncells_of)();
  std::vector<int> lists = exchange(send, rdispl, comm);
  send = decltype(send)();

  // Locate the received list of every node of the block's cells.
  std::vector<int> lnodes(cnodes);
  std::sort(lnodes.begin(), lnodes.end());
  lnodes.erase(std::unique(lnodes.begin(), lnodes.end()), lnodes.end());
  std::vector<int> where(lnodes.size(), -1);
  for (std::size_t i = 0; i < lists.size(); i += 2 + lists[i + 1]) {
    const auto it = std::lower_bound(lnodes.begin(), lnodes.end(), lists[i]);
    if (it != lnodes.end() && *it == lists[i]) where[it - lnodes.begin()] = static_cast<int>(i);
  }
  for (int& k : cnodes) k = where[std::lower_bound(lnodes.begin(), lnodes.end(), k) - lnodes.begin()];

  // 3. Per cell: the cells met around its nodes, counted; those met ncommonnodes times share a
  //    face (an edge in 2-D).
  DualGraph g;
  g.xadj.assign(ncells + 1, 0);
  g.adjncy.reserve(static_cast<std::size_t>(ncells) * 6);
  std::vector<int> met;
  for (int c = 0; c < ncells; ++c) {
    met.clear();
    const int self = first + c;
    for (int k = cptr[c]; k < cptr[c + 1]; ++k) {
      const int at = cnodes[k];
      const int cnt = lists[at + 1];
      for (int j = 0; j < cnt; ++j)
        if (lists[at + 2 + j] != self) met.push_back(lists[at + 2 + j]);
    }
    std::sort(met.begin(), met.end());
    for (std::size_t i = 0; i < met.size();) {
      std::size_t j = i;
      while (j < met.size() && met[j] == met[i]) ++j;
      if (static_cast<int>(j - i) >= ncommonnodes) g.adjncy.push_back(met[i]);
      i = j;
    }
    g.xadj[c + 1] = static_cast<int>(g.adjncy.size());
  }
  return g;
}

std::int64_t count_cut_edges(const DualGraph& graph, const std::vector<int>& elmdist,
                             const std::vector<int>& owner, MPI_Comm comm) {
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  const int first = elmdist[rank];
  std::int64_t cut = 0, total = 0;
  for (std::size_t c = 0; c + 1 < graph.xadj.size(); ++c)
    for (int k = graph.xadj[c]; k < graph.xadj[c + 1]; ++k)
      if (owner[first + c] != owner[graph.adjncy[k]]) ++cut;
  MPI_Allreduce(&cut, &total, 1, MPI_INT64_T, MPI_SUM, comm);
  return total / 2;  // every cut edge is seen from both of its cells
}

std::vector<int> partition_cells(const std::vector<int>& elmdist, const std::vector<int>& eptr,
                                 const std::vector<int>& eind, int ncommonnodes, MPI_Comm comm) {
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  const int imaxe = elmdist[size];
  const int ncells = elmdist[rank + 1] - elmdist[rank];
  std::vector<int> part(ncells, 0);

  if (rank == 0) banner("ParMETIS Initiated");
  MPI_Barrier(comm);
  if (size > 1 && imaxe > 0) {
    DualGraph g = build_dual_graph(elmdist, eptr, eind, ncommonnodes, comm);
    // The library may look at the first entry of every array even when a block is empty.
    if (g.adjncy.empty()) g.adjncy.push_back(0);
    int wgtflag = 0, numflag = 0, ncon = 1, nparts = size, edgecut = 0;
    std::vector<float> tpwgts(size, static_cast<float>(1.0 / size));
    float ubvec = 1.05f;
    int options[3] = {0, 0, 0};
    std::vector<int> vtxdist(elmdist);
    if (part.empty()) part.push_back(0);
    MPI_Comm c = comm;
    // Every process is already one partitioner; PT-Scotch's own threads on top of them would
    // oversubscribe the cores (and slow it down by an order of magnitude). A value the user set
    // is kept.
    setenv("SCOTCH_PTHREAD_NUMBER", "1", 0);
    const int status = ParMETIS_V3_PartKway(vtxdist.data(), g.xadj.data(), g.adjncy.data(), nullptr, nullptr,
                                            &wgtflag, &numflag, &ncon, &nparts, tpwgts.data(), &ubvec,
                                            options, &edgecut, part.data(), &c);
    part.resize(ncells);
    io::collective_fatal(status == METIS_OK ? -1 : 0,
                         "partitioner: ParMETIS_V3_PartKway failed with status " + std::to_string(status), comm);
  }
  if (rank == 0) banner("ParMETIS Operation Completed");

  std::vector<int> counts(size), displ(size + 1, 0), xmpie(imaxe, 0);
  for (int p = 0; p < size; ++p) {
    counts[p] = elmdist[p + 1] - elmdist[p];
    displ[p + 1] = displ[p] + counts[p];
  }
  MPI_Allgatherv(part.data(), ncells, MPI_INT, xmpie.data(), counts.data(), displ.data(), MPI_INT, comm);
  // The map is the same everywhere, so every process finds the same first bad entry.
  int bad = -1;
  for (int i = 0; i < imaxe && bad < 0; ++i)
    if (xmpie[i] < 0 || xmpie[i] >= size) bad = i;
  if (bad >= 0)
    io::collective_fatal(bad, "partitioner: cell " + std::to_string(bad + 1) + " was given part " +
                                  std::to_string(xmpie[bad]) + ", outside 0.." + std::to_string(size - 1), comm);
  return xmpie;
}

}  // namespace partition
