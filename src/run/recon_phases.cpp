// The set-up phases of the reconstruction: the check of the faces against the reconstruction
// records, and the per-thread scratch of the reconstructions.
#include <mpi.h>

#include "driver/declaration.hpp"
#include "driver/runlog.hpp"
#include "driver/workspace.hpp"
#include "reconstruction/facepoints/reconstruct.hpp"
#include "run/setup.hpp"

namespace run {

void check_face_neighbours() {
  // Without records: the neighbours across processes are checked once the records are filled
  // (prepare_residual).
  recon::check_face_neighbours(mpiinfo::n, recon::ReconInputs{});
  mark_phase_done("checking the face neighbours");
}

void allocate_reconstruction_scratch() {
#pragma omp parallel
  memory::recon_scratch_allocation(declaration::workspace().recon);
  MPI_Barrier(MPI_COMM_WORLD);
  memory::progress_message("started prestoring geometry information", "time9=");
  MPI_Barrier(MPI_COMM_WORLD);
  memory::timing_line("TIMEI_9");
}

void allocate_flux_workspace() {
#pragma omp parallel
  memory::memory2(declaration::workspace());
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace run
