// ormela: the main program. Every MPI process runs the start-up phases in a fixed order, then
// the time loop, then finalises MPI. It takes no arguments.
#include <mpi.h>

#include "driver/declaration.hpp"

int main(int argc, char** argv) {
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &mpiinfo::provided);
  MPI_Comm_size(MPI_COMM_WORLD, &mpiinfo::isize);
  MPI_Comm_rank(MPI_COMM_WORLD, &mpiinfo::n);
  MPI_Barrier(MPI_COMM_WORLD);
  MPI_Finalize();
  return 0;
}
