#pragma once
// Collective helpers of the output writers: gathering per-cell values to process 0 in global
// cell order through the output gather map (declaration::xmpiall, offset, xmpi_re), and ending
// every process when an MPI call failed on any of them.
#include <mpi.h>

#include <string>
#include <vector>

namespace io {

// A gather map: the item count of every process, where its block starts among the gathered
// items, and (process 0) the global position of every gathered item.
struct GatherMap {
  const std::vector<int>& counts;
  const std::vector<int>& offsets;
  const std::vector<int>& order;
  int total;
};
GatherMap cell_gather_map();  // cells: xmpiall, offset, xmpi_re, imaxe
GatherMap wall_gather_map();  // wall faces: xmpiwall, woffset, xmpi_wre, totwalls

// Gathers `columns` values per own item (row-major, own items in local order) to process 0 and
// returns there `total` rows of `columns` values in global order; empty elsewhere. Collective
// over MPI_COMM_WORLD.
std::vector<double> gather_ordered(const std::vector<double>& local, int columns, const GatherMap& map);
inline std::vector<double> gather_ordered(const std::vector<double>& local, int columns) {
  return gather_ordered(local, columns, cell_gather_map());
}

// The files of one output that every process writes for its own cells, each complete under its
// temporary name "<name>.tmp" (error "" on this process) or already removed (error its line):
// when every process completed its file, each renames its own into place; when any failed, each
// removes its own and every process ends with the line of the lowest failing rank. A step thus
// leaves all its files or none. Collective.
void place_per_process_file(const std::string& name, const std::string& error);

// The text of an MPI error code.
std::string mpi_error_text(int code);

// Collective: when rc is not MPI_SUCCESS on some process, closes the open file handle (if
// any, collectively) and ends every process with one line, "<what>: <MPI error text>", reported
// by the lowest failing rank.
void check_mpi(int rc, const std::string& what, MPI_File* file = nullptr);

}  // namespace io
