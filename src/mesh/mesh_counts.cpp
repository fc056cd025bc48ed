#include "mesh/mesh_counts.hpp"

#include <mpi.h>

#include <cstdint>
#include <string>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "mesh/grid_files.hpp"

namespace io {

namespace {

// Reads every record of one GRID file; the count is the index of the last record, which must
// be the record's position (readers take record k as item k).
template <typename Reader, typename Record>
int count_records(const char* name, int dims, Encoding encoding) {
  Reader reader(name, dims, encoding);
  Record record;
  std::int64_t count = 0;
  while (reader.read(record)) {
    ++count;
    if (record.index + 1 != count) {
      library::fatal(std::string(name) + ": record " + std::to_string(count) + " has index " +
                     std::to_string(record.index + 1) + "; records must be numbered 1, 2, 3 ...");
    }
  }
  return static_cast<int>(count);
}

}  // namespace

void open_arbitrary(int n, int& imaxe, int& imaxn, int& imaxb) {
  int buffer[3] = {0, 0, 0};
  if (n == 0) {
    const int dims = declaration::settings.cases.dimensiona == 3 ? 3 : 2;
    const Encoding encoding = grid_encoding();
    buffer[0] = count_records<CellFileReader, CellRecord>("GRID.cel", dims, encoding);
    buffer[1] = count_records<NodeFileReader, NodeRecord>("GRID.vrt", dims, encoding);
    buffer[2] = count_records<BoundaryFileReader, BoundaryRecord>("GRID.bnd", dims, encoding);
    if (buffer[0] == 0) library::fatal("GRID.cel: the file holds no cells");
    if (buffer[1] == 0) library::fatal("GRID.vrt: the file holds no nodes");
  }
  MPI_Bcast(buffer, 3, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Barrier(MPI_COMM_WORLD);
  imaxe = buffer[0];
  imaxn = buffer[1];
  imaxb = buffer[2];
}

}  // namespace io
