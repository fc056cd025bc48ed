/*
 * Derives the basis and stencil sizes from the order, then stamps them on the local cells. With an
 * order below 1 the globals keep their earlier values, and the cells receive those.
 */
#include "connectivity/sizes.hpp"

#include <algorithm>

#include "driver/declaration.hpp"

namespace library {

void determine_size(int /*n*/) {
  using namespace declaration;
  const int p = settings.spatial.iorder;
  const double extf = settings.weno.extf;
  const int iextend = settings.weno.iextend;
  const bool three_d = settings.cases.dimensiona == 3;
  if (p >= 1) {
    if (three_d)
      ilx = p >= 2 ? (p + 1) * (p + 2) * (p + 3) / 6 : 4;
    else
      ilx = p >= 2 ? (p + 1) * (p + 2) / 2 : 3;
    // The products are formed in double precision in this order and truncated toward zero.
    const double x = static_cast<double>(ilx) * extf;
    numneighbours = static_cast<int>(x);
    // Scaled from the untruncated product: 6 terms, extf 1.25 and iextend 3 give x = 7.5, so 7
    // neighbours but 22 candidates, not 21.
    iselem = static_cast<int>(x * static_cast<double>(iextend));
    if (!three_d && p >= 2) iselem = std::min(iselem, imaxe - 1);
    idegfree = ilx - 1;
    imaxdegfree = numneighbours - 1;
    iselemt = iselem;
    iorder2 = 1;
    idegfree2 = three_d ? 3 : 2;
    numneighbours2 = three_d ? 9 : 5;
  }
  for (ElementRecord& cell : ielem) {
    cell.stencil_size = numneighbours;
    cell.dof = idegfree;
    cell.order = p;
  }
}

}  // namespace library
