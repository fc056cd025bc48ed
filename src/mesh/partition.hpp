#pragma once
// Partitioning of the mesh's cells over the processes: the owner map `declaration::xmpie`.
//
// The parallel partitioner (partitioner6, the one every run uses) shares the cells out in equal
// contiguous blocks of global numbers, builds the distributed dual graph of the blocks (two cells
// are adjacent when they share `ncommonnodes` nodes; the node-to-cell lists are formed by an
// all-to-all exchange, the mesh is never gathered on one process) and partitions it with
// PT-Scotch's ParMETIS-v3 interface. The serial partitioners 1 to 5 run on process 0 alone with
// METIS (library or the stand-alone `mpmetis` program).
#include <mpi.h>

#include <cstdint>
#include <vector>

namespace partition {

// Block starts of `imaxe` cells over `isize` processes: process p holds the global cells
// elmdist[p] .. elmdist[p+1]-1 (0-based); blocks differ in size by at most one cell.
std::vector<int> block_starts(int imaxe, int isize);

// Distributed dual graph in CSR form: the rows are this process's block cells, the columns the
// global (0-based) numbers of the adjacent cells.
struct DualGraph {
  std::vector<int> xadj;    // ncells + 1
  std::vector<int> adjncy;  // neighbours of cell i: adjncy[xadj[i] .. xadj[i+1])
};

// Builds the dual graph of the cells of this process's block. elmdist: block starts (size of
// comm + 1); eptr/eind: 0-based element-node lists of the block. Collective over comm.
DualGraph build_dual_graph(const std::vector<int>& elmdist, const std::vector<int>& eptr,
                           const std::vector<int>& eind, int ncommonnodes, MPI_Comm comm);

// Number of dual-graph edges cut by the owner map (owner of every global cell), summed over
// the processes of comm. Collective.
std::int64_t count_cut_edges(const DualGraph& graph, const std::vector<int>& elmdist,
                             const std::vector<int>& owner, MPI_Comm comm);

// Partitions the distributed cells into as many parts as comm has processes and returns the
// owner map of all cells, identical on every process. On one process every owner is 0 and the
// library is not called. Parts outside the range are fatal. Writes the banners around the
// library call on standard output (rank 0). Collective.
std::vector<int> partition_cells(const std::vector<int>& elmdist, const std::vector<int>& eptr,
                                 const std::vector<int>& eind, int ncommonnodes, MPI_Comm comm);

// Reads this process's block of "GRID.cel" into 0-based element-node lists (the vertices of each shape),
// checking every record: node numbers in 1..imaxn and a shape that the record fits. Collective
// (bad input ends every process, reported once).
void read_block(int imaxe, int imaxn, int dims, const std::vector<int>& elmdist, int rank,
                std::vector<int>& eptr, std::vector<int>& eind, MPI_Comm comm);

// The most cells of one process's block: the partitioning counts a block's node numbers (up to
// 8 a cell) and its (node, cell) pairs (16 a cell) in 32-bit integers, with room for node
// ranges that hold more pairs than the average.
inline constexpr int kMaxCellsPerProcess = 1 << 26;  // 67,108,864: 16 of them a cell still leave half the range

// "" when `cells` cells fit `processes` blocks of at most kMaxCellsPerProcess cells, else the
// line that refuses the mesh, naming the smallest process count that takes it.
std::string block_size_error(long long cells, int processes);

// The parallel partitioner: fills the owner map xmpie (imaxe entries, ranks from 0) on every
// process; a mesh whose blocks exceed kMaxCellsPerProcess ends every process.
void partitioner6(int n, int imaxe, int imaxn, std::vector<int>& xmpie, const std::vector<int>& ieshape);

// The serial partitioners of `emetis` 1 to 5, run by process 0 alone; they fill xmpie.
// 1: METIS_PartMeshDual with unit weights; 2: the same with weights by shape; 3: the same on all
// eight (four) node numbers of every record; 4: METIS_PartMeshNodal; 5: the `mpmetis` program.
void partitioner1(int n, int imaxe, int imaxn, std::vector<int>& xmpie, const std::vector<int>& ieshape);
void partitioner2(int n, int imaxe, int imaxn, std::vector<int>& xmpie, const std::vector<int>& ieshape);
void partitioner3(int n, int imaxe, int imaxn, std::vector<int>& xmpie, const std::vector<int>& ieshape);
void partitioner4(int n, int imaxe, int imaxn, std::vector<int>& xmpie, const std::vector<int>& ieshape);
void partitioner5(int n, int imaxe, int imaxn, std::vector<int>& xmpie, const std::vector<int>& ieshape);

// Serial METIS partition of a whole mesh given as 0-based element-node lists (eptr from 0);
// ncommon as for METIS_PartMeshDual. Returns the part of every cell. Used by partitioners 1 to 3
// and to compare the parallel partition with the serial one.
std::vector<int> metis_mesh_dual(int nn, const std::vector<int>& eptr, const std::vector<int>& eind,
                                 int nparts, int ncommon, const std::vector<int>* vwgt = nullptr,
                                 const std::vector<int>* vsize = nullptr);

}  // namespace partition
