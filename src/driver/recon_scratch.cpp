/*
 * Sizes one thread's reconstruction work space from the run settings. The dimensions are stored in
 * the scratch first and the vectors are then sized from them, because the accessors compute their
 * offsets from the same stored values; changing a dimension later without resizing would misplace
 * entries.
 */
#include "driver/recon_scratch.hpp"

#include <algorithm>

#include "driver/declaration.hpp"
#include "driver/recon_traits.hpp"

namespace memory {

void recon_scratch_allocation(declaration::CellReconScratch& w) {
  using namespace declaration;
  const auto& cs = settings.cases;
  const declaration::ReconTraits recon = declaration::recon_traits(settings);
  w.stencils = recon.slots_at_least_one();
  w.dof = std::max(idegfree, 1);
  w.dof_low = recon.family == 5 ? std::max(idegfree2, 1) : 0;
  w.nvar = std::max(cs.nof_variables, 1);
  // Zero is allowed here, unlike nvar: the turbulence blocks are then simply empty.
  w.nt = std::max(cs.turbulenceequations, 0) + std::max(cs.passivescalar, 0);
  w.dims = cs.dimensiona == 2 ? 2 : 3;
  w.rows = std::max(numneighbours - 1, 1);
  const std::size_t S = static_cast<std::size_t>(w.stencils), D = static_cast<std::size_t>(w.dof);
  const std::size_t DL = static_cast<std::size_t>(w.dof_low);
  const std::size_t V = static_cast<std::size_t>(w.nvar), T = static_cast<std::size_t>(w.nt);
  w.coeff.assign(S * V * D, 0.0);
  w.coeff_low.assign(S * V * DL, 0.0);
  w.coeff_turb.assign(S * T * D, 0.0);
  w.coeff_turb_low.assign(S * T * DL, 0.0);
  w.coeff_visc.assign((static_cast<std::size_t>(w.dims) + 1) * D, 0.0);
  w.coeff_turb_visc.assign(T * D, 0.0);
  // One difference block serves several products, so it takes the widest: nvar 5, nt 2 and dims 3
  // give max(5, 2, 4) = 5 columns.
  const std::size_t cols = std::max({V, T, static_cast<std::size_t>(w.dims) + 1});
  w.diff.assign(static_cast<std::size_t>(w.rows) * cols, 0.0);
  w.work.assign(static_cast<std::size_t>(w.rows) + 2 * D, 0.0);
}

}  // namespace memory
