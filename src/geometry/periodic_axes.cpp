/*
 * Flags the axes on which this process's periodic faces lie, merges the flags over all processes,
 * then turns them into periods.
 */
#include "geometry/periodic_axes.hpp"

#include <mpi.h>

#include <array>

#include "driver/declaration.hpp"
#include "mesh/periodic.hpp"

namespace transform {

void find_periodic_axes() {
  using namespace declaration;
  std::array<int, 3> found{0, 0, 0};
  if (settings.boundary.iperiodicity == 1) {
    const boundary::PeriodicMatcher planes;
    const bool three = settings.cases.dimensiona == 3;
    for (const BoundaryFaceRecord& r : ibound) {
      if (r.bc_code != BoundaryKind::periodic || r.elem < 0) continue;
      // Only face type 5 has four nodes to average.
      const int count = three ? (r.face_type == 5 ? 4 : 3) : 2;
      const auto p = planes.plane(boundary::face_centre(r.nodes.data(), count));
      if (p[0] >= 0) found[static_cast<std::size_t>(p[0])] = 1;
    }
  }
  // Stands outside the if because every process must join, even one without periodic faces;
  // {1,0,0} and {0,0,1} merge to {1,0,1}.
  MPI_Allreduce(MPI_IN_PLACE, found.data(), 3, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  const double per[3] = {xper, yper, zper};
  for (int d = 0; d < 3; ++d) axis_period[static_cast<std::size_t>(d)] = found[static_cast<std::size_t>(d)] ? per[d] : 0.0;
}

}  // namespace transform
