// The set-up phases of the reconstruction: the check of the faces against the reconstruction
// records, and the per-thread scratch of the reconstructions.
#include <mpi.h>

#include "driver/declaration.hpp"
#include "driver/workspace.hpp"
#include "reconstruction/muscl/reconstruct.hpp"
#include "run/setup.hpp"

namespace run {

void check_face_neighbours() {
  // Without records: the neighbours across processes are checked once the records are filled
  // (prepare_residual).
  recon::check_face_neighbours(mpiinfo::n, recon::ReconInputs{});
  mark_phase_done("checking the face neighbours");
}

void allocate_flux_workspace() {
#pragma omp parallel
  memory::memory2(declaration::workspace());
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace run
