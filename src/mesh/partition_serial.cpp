// Serial partitioners on process 0: METIS mesh partitioning (`emetis` 1 to 4) and the
// stand-alone `mpmetis` program (`emetis` 5). Kept apart from the ParMETIS interface, whose
// header also defines METIS_OK.
#include <metis.h>

#include "mesh/partition.hpp"

#include <string>

#include "driver/fatal.hpp"

namespace partition {

std::vector<int> metis_mesh_dual(int nn, const std::vector<int>& eptr, const std::vector<int>& eind,
                                 int nparts, int ncommon, const std::vector<int>* vwgt,
                                 const std::vector<int>* vsize) {
  idx_t ne = static_cast<idx_t>(eptr.size()) - 1;
  std::vector<idx_t> epart(ne, 0), npart(nn, 0);
  if (nparts <= 1 || ne == 0) return std::vector<int>(epart.begin(), epart.end());
  idx_t nnodes = nn, nc = ncommon, np = nparts, objval = 0;
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  std::vector<idx_t> ep(eptr.begin(), eptr.end()), ei(eind.begin(), eind.end());
  std::vector<real_t> tpwgts(nparts, static_cast<real_t>(1.0 / nparts));
  std::vector<idx_t> w, s;
  if (vwgt) w.assign(vwgt->begin(), vwgt->end());
  if (vsize) s.assign(vsize->begin(), vsize->end());
  const int status = METIS_PartMeshDual(&ne, &nnodes, ep.data(), ei.data(), vwgt ? w.data() : nullptr,
                                        vsize ? s.data() : nullptr, &nc, &np, tpwgts.data(), options, &objval,
                                        epart.data(), npart.data());
  if (status != METIS_OK) library::fatal("partitioner: METIS_PartMeshDual failed with status " + std::to_string(status));
  return std::vector<int>(epart.begin(), epart.end());
}

}  // namespace partition
