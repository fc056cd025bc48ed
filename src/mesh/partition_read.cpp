// The parallel partitioner's reading of its block of "GRID.cel" and its driver.
#include <string>

#include "shapes/shapes.hpp"
#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "mesh/grid_files.hpp"
#include "mesh/partition.hpp"

namespace partition {

// Fills eptr and eind as a compressed list counted from the start of the block: the nodes of its
// c-th cell are eind[eptr[c]] up to, but not including, eind[eptr[c + 1]]. Every process of comm
// has to call it, also one whose block is empty, because it ends in a collective report.
void read_block(int imaxe, int imaxn, int dims, const std::vector<int>& elmdist, int rank,
                std::vector<int>& eptr, std::vector<int>& eind, MPI_Comm comm) {
  const int first = elmdist[rank], last = elmdist[rank + 1];
  const int width = dims == 3 ? 8 : 4;
  eptr.assign(1, 0);
  eind.clear();
  eind.reserve(static_cast<std::size_t>(last - first) * width);
  std::int64_t error_at = -1;
  std::string error;
  // A fault the file reader finds itself ends the run from this process alone (the other
  // processes read other records); where faults are turned into exceptions, it joins the
  // collective report below.
  if (last > first) try {
    // Records before the block are passed over; the file is not read beyond it.
    io::CellFileReader reader("GRID.cel", dims, io::grid_encoding());
    io::CellRecord rec;
    for (int i = 0; i < last && error_at < 0; ++i) {
      if (!reader.read(rec)) {
        error_at = i;
        error = "GRID.cel: file ends after record " + std::to_string(i) + ", but the mesh has " +
                std::to_string(imaxe) + " cells";
        break;
      }
      // Records of earlier blocks are read only to advance the file; their node numbers and shapes
      // are not checked here.
      if (i < first) continue;
      for (int k = 0; k < width; ++k)
        if (rec.nodes[k] < 0 || rec.nodes[k] >= imaxn) {
          error_at = i;
          error = "GRID.cel: record " + std::to_string(i + 1) + ": node number " + std::to_string(rec.nodes[k] + 1) +
                  " outside 1.." + std::to_string(imaxn);
          // Leaves only the loop over k; the test of error_at after it ends the loop over the
          // records.
          break;
        }
      if (error_at >= 0) break;
      const std::span<const int> nodes(rec.nodes.data(), width);
      const int shape = library::classify_shape(nodes, dims);
      if (shape == 0) {
        error_at = i;
        error = "GRID.cel: record " + std::to_string(i + 1) + ": node numbers";
        for (int k = 0; k < width; ++k) error.append(" ").append(std::to_string(rec.nodes[k] + 1));
        error += " fit no cell shape";
        break;
      }
      int v[8];
      const int nv = library::record_vertices(shape, nodes, std::span<int, 8>(v, 8));
      eind.insert(eind.end(), v, v + nv);
      // The running end of eind: first cells with 8 and 4 vertices make eptr 0, 8, 12.
      eptr.push_back(static_cast<int>(eind.size()));
    }
  } catch (const library::FatalError& e) {
    error_at = 0;
    error = e.what();
  }
  io::collective_fatal(error_at, error, comm);
}

std::string block_size_error(long long cells, int processes) {
  // Division rounded up: 10 cells on 4 processes give (10 + 3) / 4 = 3. The 64-bit type keeps the
  // sum from overflowing.
  const long long block = (cells + processes - 1) / processes;
  if (block <= kMaxCellsPerProcess) return {};
  // The smallest process count whose rounded-up block fits the limit: were the limit 100, 250
  // cells would need (250 + 99) / 100 = 3 processes.
  const long long needed = (cells + kMaxCellsPerProcess - 1) / kMaxCellsPerProcess;
  return "GRID.cel: " + std::to_string(cells) + " cells on " + std::to_string(processes) +
         " process(es) make blocks of " + std::to_string(block) + " cells, more than the " +
         std::to_string(kMaxCellsPerProcess) +
         " that one process can take (the partitioning counts in 32 bits); run on at least " +
         std::to_string(needed) + " processes";
}

void partitioner6(int n, int imaxe, int imaxn, std::vector<int>& xmpie, const std::vector<int>& /*ieshape*/) {
  const int dims = declaration::settings.cases.dimensiona == 3 ? 3 : 2;
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const std::string too_large = block_size_error(imaxe, size);
  // Stops an oversized run before read_block reserves memory for its block. A position of -1
  // stands for no fault, as in read_block.
  io::collective_fatal(too_large.empty() ? -1 : 0, too_large);
  // Needs one entry more than there are processes, since read_block takes the end of its block
  // from elmdist[rank + 1].
  const std::vector<int> elmdist = block_starts(imaxe, size);
  std::vector<int> eptr, eind;
  read_block(imaxe, imaxn, dims, elmdist, n, eptr, eind, MPI_COMM_WORLD);
  xmpie = partition_cells(elmdist, eptr, eind, dims == 3 ? 3 : 2, MPI_COMM_WORLD);
}

}  // namespace partition
