#include "reconstruction/facepoints/troubled.hpp"

#include "physics/boundary.hpp"

namespace recon {

// A face with a non-periodic boundary record is a physical boundary face of this process (a
// process-boundary face with such a record is refused at set-up), so the owner rank of its
// neighbour needs no test.
bool physical_boundary_cell(const declaration::ElementRecord& cell,
                            const std::vector<declaration::BoundaryFaceRecord>& ibound) {
  if (cell.boundary_cell != 1) return false;
  for (int f = 0; f < cell.n_faces; ++f) {
    const int b = cell.face_bound[f];
    if (b >= 0 && static_cast<std::size_t>(b) < ibound.size() &&
        flow_operations::boundary_traits(ibound[static_cast<std::size_t>(b)].bc_code).physical)
      return true;
  }
  return false;
}

}  // namespace recon
