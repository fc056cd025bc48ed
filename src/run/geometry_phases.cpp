// The geometry phases of the set-up that come after the stencils: probe location (and the
// stencil files of the probe cells), face centre distances and the wall distance. (The
// shared-face node order and grid-quality flags are raised cell by cell in the pre-storage
// region, from the local volumes of the cell's stencil.)
#include <mpi.h>

#include <vector>

#include "driver/declaration.hpp"
#include "geometry/face_quality.hpp"
#include "geometry/probes_walls.hpp"
#include "parallel/halo.hpp"
#include "reconstruction/stencils/stencil_files.hpp"
#include "run/setup.hpp"

namespace run {

void locate_probes() {
  const auto& settings = declaration::settings;
  if (settings.output.nprobes <= 0) return;
  transform::probepos(mpiinfo::n);
  if (settings.output.stencil_io == 1) io::stenprint(mpiinfo::n);
  mark_phase_done("locating the probes");
}

void compute_face_distances() {
  const auto& settings = declaration::settings;
  // Every run: the viscous fluxes, the schemes beyond forward Euler and the logs read them.
  std::vector<local::HaloRows<double>> centres;
  for (const declaration::SolutionBuffer& b : declaration::solchanger)
    centres.push_back({b.centres.data.data(), b.centres.rows, b.centres.cols});
  if (settings.cases.dimensiona == 3)
    local::direct_side(mpiinfo::n, centres);
  else
    local::direct_side2d(mpiinfo::n, centres);
  MPI_Barrier(MPI_COMM_WORLD);
  mark_phase_done("computing the face centre distances");
}

void compute_wall_distance() {
  const auto& settings = declaration::settings;
  if (settings.cases.turbulence != 1) return;
  if (settings.cases.dimensiona == 3)
    io::walldistance(mpiinfo::n);
  else
    io::walldistance2d(mpiinfo::n);
  mark_phase_done("computing the wall distance");
}

}  // namespace run
