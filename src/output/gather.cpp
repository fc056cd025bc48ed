#include "output/gather.hpp"

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/fatal.hpp"

namespace io {

GatherMap cell_gather_map() {
  using namespace declaration;
  return {xmpiall, offset, xmpi_re, imaxe};
}

GatherMap wall_gather_map() {
  using namespace declaration;
  return {xmpiwall, woffset, xmpi_wre, totwalls};
}

std::vector<double> gather_ordered(const std::vector<double>& local, int columns, const GatherMap& map) {
  const int np = mpiinfo::isize;
  std::vector<int> counts(np), displs(np);
  for (int p = 0; p < np; ++p) {
    counts[p] = map.counts[p] * columns;
    displs[p] = map.offsets[p] * columns;
  }
  std::vector<double> gathered, ordered;
  if (mpiinfo::n == 0) gathered.resize(static_cast<std::size_t>(map.total) * columns);
  MPI_Gatherv(local.data(), map.counts[mpiinfo::n] * columns, MPI_DOUBLE, gathered.data(), counts.data(),
              displs.data(), MPI_DOUBLE, 0, MPI_COMM_WORLD);
  if (mpiinfo::n == 0) {
    ordered.resize(gathered.size());
    for (int j = 0; j < map.total; ++j)
      for (int c = 0; c < columns; ++c)
        ordered[static_cast<std::size_t>(map.order[j]) * columns + c] = gathered[static_cast<std::size_t>(j) * columns + c];
  }
  return ordered;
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
  if (file && *file != MPI_FILE_NULL) MPI_File_close(file);
  collective_fatal(bad ? 0 : -1, bad ? what + ": " + mpi_error_text(rc) : what);
}

}  // namespace io
