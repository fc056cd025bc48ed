// fatal_probe: a fatal error on one process while the others wait in a collective. Rank 1
// calls library::fatal; every other rank sits in a barrier that rank 1 never reaches. The run
// must end promptly, on every process, with a non-zero status.
#include <mpi.h>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"

int main(int argc, char** argv) {
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &mpiinfo::provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &mpiinfo::n);
  MPI_Comm_size(MPI_COMM_WORLD, &mpiinfo::isize);
  if (mpiinfo::n == 1) library::fatal("fatal_probe: rank 1 stops the run");
  MPI_Barrier(MPI_COMM_WORLD);
  MPI_Finalize();
  return 0;
}
