/*
 * Brings the values of all processes together on process 0 and turns a failure on one process into
 * a common end of the run. Gathered rows arrive in one block per rank and are then put in global
 * order, while per-process files are renamed only after all ranks have agreed that theirs are
 * complete. These steps communicate, so every process must reach them in the same order, even with
 * no items of its own.
 */
#include "output/gather.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/inputfile.hpp"

namespace io {

// The map refers to the global arrays without copying them; only the total is a copy.
GatherMap cell_gather_map() {
  using namespace declaration;
  return {xmpiall, offset, xmpi_re, imaxe};
}

GatherMap wall_gather_map() {
  using namespace declaration;
  return {xmpiwall, woffset, xmpi_wre, totwalls};
}

std::vector<double> gather_ordered(const std::vector<double>& local, int columns, const GatherMap& map) {
  // Counts and displacements in rows of `columns` values (one MPI type per row), so that they
  // stay below the item count however many columns a row has.
  const std::string what = "gathering output values to process 0";
  MPI_Datatype row = MPI_DATATYPE_NULL;
  check_mpi(MPI_Type_contiguous(columns, MPI_DOUBLE, &row), what);
  check_mpi(MPI_Type_commit(&row), what);
  std::vector<double> gathered, ordered;
  if (mpiinfo::n == 0) gathered.resize(static_cast<std::size_t>(map.total) * columns);
  const int rc = MPI_Gatherv(local.data(), map.counts[mpiinfo::n], row, gathered.data(), map.counts.data(),
                             map.offsets.data(), row, 0, MPI_COMM_WORLD);
  // The row type is released before the check, which does not return after a failure.
  MPI_Type_free(&row);
  check_mpi(rc, what);
  if (mpiinfo::n == 0) {
    ordered.resize(gathered.size());
    // With 5 columns, gathered row 3 whose order is 7 moves from values 15..19 to 35..39. The
    // order must name each row once, or some rows would stay zero.
    for (int j = 0; j < map.total; ++j)
      for (int c = 0; c < columns; ++c)
        ordered[static_cast<std::size_t>(map.order[j]) * columns + c] = gathered[static_cast<std::size_t>(j) * columns + c];
  }
  return ordered;
}

void place_per_process_file(const std::string& name, const std::string& error) {
  const std::string tmp = name + ".tmp";
  const int failed = error.empty() ? 0 : 1;
  int any = 0;
  check_mpi(MPI_Allreduce(&failed, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD), "\"" + name + "\"");
  if (any) {
    // A failing process has already removed its temporary file, so only the successful ones delete
    // theirs here.
    if (!failed) {
      std::remove(tmp.c_str());
      library::temporary_done(tmp);
    }
    collective_fatal(failed ? mpiinfo::n : -1, error);
  }
  std::string moved;
  if (std::rename(tmp.c_str(), name.c_str()) != 0)
    moved = "\"" + name + "\": cannot replace it by the complete file \"" + tmp + "\" (" + std::strerror(errno) + ")";
  else
    library::temporary_done(tmp);
  collective_fatal(moved.empty() ? -1 : mpiinfo::n, moved);
}

std::string mpi_error_text(int code) {
  char text[MPI_MAX_ERROR_STRING];
  int length = 0;
  if (MPI_Error_string(code, text, &length) != MPI_SUCCESS) return "MPI error " + std::to_string(code);
  return std::string(text, length);
}

void check_mpi(int rc, const std::string& what, MPI_File* file) {
  const int bad = rc != MPI_SUCCESS ? 1 : 0;
  int any = 0;
  MPI_Allreduce(&bad, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  if (!any) return;
  // All processes share the same value of any, so they all reach this collective close together,
  // before the run ends.
  if (file && *file != MPI_FILE_NULL) MPI_File_close(file);
  collective_fatal(bad ? 0 : -1, bad ? what + ": " + mpi_error_text(rc) : what);
}

}  // namespace io
