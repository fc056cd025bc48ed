// ormela: the main program. Every MPI process runs the start-up phases in a fixed order, then
// the time loop, then finalises MPI. It takes no arguments.
#include <mpi.h>

#include "driver/declaration.hpp"

int main(int argc, char** argv) {
  // Step 1: MPI start, rank and size.
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &mpiinfo::provided);
  MPI_Comm_size(MPI_COMM_WORLD, &mpiinfo::isize);
  MPI_Comm_rank(MPI_COMM_WORLD, &mpiinfo::n);

  // Step 2: numeric constants, parameter file and side files.

  // Step 3: process 0 translates "grid.msh" when "GRID.bnd" is absent.

  // Step 4: run timers.

  // Step 5: global mesh counts.

  // Steps 6-13: shapes, partition, own cells and nodes, sizes, per-thread allocation, neighbours.

  // Step 14: geometry.

  // Steps 15-18: boundary faces, periodic pairing, global numbering, face matching.

  // End of the built set-up.

  MPI_Barrier(MPI_COMM_WORLD);
  MPI_Finalize();
  return 0;
}
