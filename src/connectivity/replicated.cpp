#include "connectivity/replicated.hpp"

#include <mpi.h>

#include <vector>

#include "connectivity/halo_candidates.hpp"
#include "driver/declaration.hpp"
#include "driver/runlog.hpp"

namespace library {

namespace {

// Writes the rows of the own cells from the cell records.
void own_rows() {
  using namespace declaration;
  const int F = table_faces();
  const int D = table_dims();
  for (const ElementRecord& e : ielem) {
    const std::size_t g = static_cast<std::size_t>(e.global_id);
    const double c[3] = {e.centre_x, e.centre_y, e.centre_z};
    for (int d = 0; d < D; ++d) centerr[g * D + d] = c[d];
    for (int k = 0; k < e.n_faces && k < F; ++k) glneigh[g * F + k] = e.neigh_global[k];
  }
}

// Row exchange: every process receives the rows of every other process (global number, the F
// neighbour slots, and the centre). A received neighbour entry is
// stored when it is known; the centre is stored with any known entry of its row. All processes
// take part in the same collectives, so no ordering of pairs is needed.
void row_exchange() {
  using namespace declaration;
  const int np = mpiinfo::isize;
  const int F = table_faces();
  const int D = table_dims();
  const int m = static_cast<int>(ielem.size());

  std::vector<int> counts(np, 0);
  MPI_Allgather(&m, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  std::vector<int> off(np, 0);
  for (int r = 1; r < np; ++r) off[r] = off[r - 1] + counts[r - 1];
  const int total = off[np - 1] + counts[np - 1];

  const int W = F + 1;
  std::vector<int> send(static_cast<std::size_t>(m) * W, -1);
  for (int i = 0; i < m; ++i) {
    const ElementRecord& e = ielem[i];
    send[static_cast<std::size_t>(i) * W] = e.global_id;
    for (int k = 0; k < e.n_faces && k < F; ++k)
      send[static_cast<std::size_t>(i) * W + 1 + k] = e.neigh_global[k];
  }
  // Counts and offsets are in rows (one MPI type per row), so they stay below the cell count
  // however wide a row is.
  MPI_Datatype row_type, centre_type;
  MPI_Type_contiguous(W, MPI_INT, &row_type);
  MPI_Type_commit(&row_type);
  std::vector<int> rows(static_cast<std::size_t>(total) * W);
  MPI_Allgatherv(send.data(), m, row_type, rows.data(), counts.data(), off.data(), row_type, MPI_COMM_WORLD);
  MPI_Type_free(&row_type);

  std::vector<double> csend(static_cast<std::size_t>(m) * D);
  for (int i = 0; i < m; ++i) {
    const double c[3] = {ielem[i].centre_x, ielem[i].centre_y, ielem[i].centre_z};
    for (int d = 0; d < D; ++d) csend[static_cast<std::size_t>(i) * D + d] = c[d];
  }
  MPI_Type_contiguous(D, MPI_DOUBLE, &centre_type);
  MPI_Type_commit(&centre_type);
  std::vector<double> crows(static_cast<std::size_t>(total) * D);
  MPI_Allgatherv(csend.data(), m, centre_type, crows.data(), counts.data(), off.data(), centre_type,
                 MPI_COMM_WORLD);
  MPI_Type_free(&centre_type);

  for (int r = 0; r < np; ++r) {
    if (r == mpiinfo::n) continue;
    for (int j = off[r]; j < off[r] + counts[r]; ++j) {
      const int* row = &rows[static_cast<std::size_t>(j) * W];
      const int g = row[0];
      if (g < 0 || g >= imaxe) continue;
      for (int k = 0; k < F; ++k) {
        if (row[1 + k] < 0) continue;
        glneigh[static_cast<std::size_t>(g) * F + k] = row[1 + k];
        for (int d = 0; d < D; ++d)
          centerr[static_cast<std::size_t>(g) * D + d] = crows[static_cast<std::size_t>(j) * D + d];
      }
    }
  }
}

}  // namespace

void globalist() {
  using namespace declaration;
  const int F = table_faces();
  const int D = table_dims();
  library::history_line(library::FreeLine() << "global number of elements" << imaxe);
  centerr.assign(static_cast<std::size_t>(imaxe) * D, -settings.numeric.tolbig);
  glneigh.assign(static_cast<std::size_t>(imaxe) * F, -1);
  MPI_Barrier(MPI_COMM_WORLD);
  own_rows();
  count_line(count_unknown_neighbours(),
                             "=NUMBER OF UNKNOWN NEIGHBOURS BEFORE COMMUNICATION");
  MPI_Barrier(MPI_COMM_WORLD);
  row_exchange();
  MPI_Barrier(MPI_COMM_WORLD);
}

void globalist2() {
  MPI_Barrier(MPI_COMM_WORLD);
  own_rows();
  count_line(count_unknown_neighbours(),
                             "NUMBER OF UNKNOWN NEIGHBOURS AFTER COMMUNICATION");
  MPI_Barrier(MPI_COMM_WORLD);
  row_exchange();
}

}  // namespace library
