// The set-up phases of the residual: the face quadrature points in every cell's frame, and the
// face list, the residual arrays and the context of the stage residual evaluation.
#include <mpi.h>
#include <omp.h>

#include <vector>

#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "driver/memory.hpp"
#include "driver/recon_record.hpp"
#include "reconstruction/muscl/face_points.hpp"
#include "reconstruction/muscl/reconstruct.hpp"
#include "run/setup.hpp"
#include "solver/face_list.hpp"
#include "solver/implicit.hpp"
#include "solver/residual.hpp"

namespace run {

void compute_face_points() {
  const std::vector<recon::CellFrame> frames = recon::record_frames();
  recon::memory_fast(mpiinfo::n, frames);
  MPI_Barrier(MPI_COMM_WORLD);
  mark_phase_done("computing the face points");
}

void prepare_residual() {
  using namespace declaration;
  if (settings.spatial.fastest != 1) {
    recon::ReconInputs records;
    records.records = &ilocal_recon3;
    recon::check_face_neighbours(mpiinfo::n, records);
  }
  memory::sumflux_allocation();
  memory::impallocate();
  fluxes::build_face_list(face_list, settings.cases.itestcase == 4);
  implicit_time::prepare_sweeps();
  advance::prepare_stage_residual(mpiinfo::n, static_cast<int>(workspaces.size()));
  MPI_Barrier(MPI_COMM_WORLD);
  mark_phase_done("preparing the residual");
}

}  // namespace run
