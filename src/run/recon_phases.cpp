// The set-up phases of the reconstruction: where the stencil members are held, the check of
// the faces, and the per-thread scratch of the reconstructions.
#include <mpi.h>

#include "driver/declaration.hpp"
#include "driver/workspace.hpp"
#include "reconstruction/muscl/reconstruct.hpp"
#include "run/setup.hpp"

namespace run {

void locate_stencil_members() {
  recon::stencil_members = recon::member_locations(mpiinfo::n, recon::stencil_members_width);
  recon::ReconInputs in;
  in.members = recon::stencil_members;
  in.width = recon::stencil_members_width;
  recon::check_face_neighbours(mpiinfo::n, in);
  mark_phase_done("locating the stencil members");
}

void allocate_flux_workspace() {
#pragma omp parallel
  memory::memory2(declaration::workspace());
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace run
