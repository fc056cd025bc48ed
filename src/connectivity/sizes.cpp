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

void gaussianpoints(int igqrules) {
  using namespace declaration;
  // Rows: selector 1..6. Pyramids use collapsed Gauss-Legendre x Gauss-Jacobi rules with
  // 1, 2, 2, 3, 4, 4 points per direction (at least the degree of the tetrahedron rule).
  static constexpr int hexa[6] = {1, 8, 27, 64, 125, 216};
  static constexpr int tetra[6] = {1, 4, 10, 20, 35, 35};
  static constexpr int pyra[6] = {1, 8, 8, 27, 64, 64};
  static constexpr int prism[6] = {1, 6, 18, 24, 50, 60};
  static constexpr int quad[6] = {1, 4, 9, 16, 25, 36};
  static constexpr int triangle[6] = {1, 3, 6, 10, 15, 21};
  static constexpr int line[6] = {1, 2, 3, 4, 5, 6};
  const int k = std::clamp(igqrules, 1, 6) - 1;
  const bool beyond = igqrules > 6;
  if (settings.cases.dimensiona == 3) {
    qp_hexa = hexa[k];
    qp_tetra = tetra[k];
    qp_pyra = pyra[k];
    qp_prism = prism[k];
    qp_quad = quad[k];
    qp_triangle = beyond ? 36 : triangle[k];
    qp_quad_n = qp_quad;
    qp_triangle_n = qp_triangle;
    if (settings.spatial.reduce_comp == 1) qp_quad_n = qp_triangle_n = 1;
  } else {
    qp_quad = quad[k];
    qp_triangle = beyond ? 36 : triangle[k];
    qp_line = beyond ? 9 : line[k];
    qp_line_n = settings.spatial.reduce_comp == 1 ? 1 : qp_line;
  }
  // Largest cell and face rules, which size every thread's quadrature buffers.
  if (settings.cases.dimensiona == 3) {
    numberofpoints = std::max({qp_hexa, qp_tetra, qp_pyra, qp_prism});
    numberofpoints2 = std::max(qp_triangle, qp_quad);
  } else {
    numberofpoints = std::max(qp_triangle, qp_quad);
    numberofpoints2 = qp_line;
  }
}

}  // namespace library
