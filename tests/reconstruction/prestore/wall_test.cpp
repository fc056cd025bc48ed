// Wall-constrained systems: the constraint rows, the pivot rule, the inverses of the reduced
// normal matrices, and exact reproduction of polynomials that meet the constraint.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "reconstruction/basis/basis.hpp"
#include "reconstruction/basis/derivatives.hpp"
#include "reconstruction/prestore/stencil_fixture.hpp"

namespace {

// The least-squares scratch of the test thread.
declaration::PrestoreScratch scratch;

using namespace ormela_test;

// b.integrals points into the buffer of integ, so the two must stay together: moving a WallCase
// keeps the pointer good, while a copy's b would still point into the original's buffer. The
// matrix a holds m rows, one per stencil member other than the cell itself, and b.ndof columns,
// stored column by column.
struct WallCase {
  LocalStencil s;
  prestore::BasisSpec b;
  std::vector<double> integ, a, reference;
  int m = 0;
};

WallCase setup(MeshShape shape, int poly, int p, int cell) {
  MeshSpec spec;
  spec.shape = shape, spec.nx = 6, spec.ny = 6, spec.nz = shape == MeshShape::quadrilateral ? 1 : 6;
  spec.perturbation = 0.25;
  const BuiltMesh mesh = build_mesh(spec);
  WallCase u;
  const int dims = mesh.dims;
  u.b.dims = dims, u.b.poly = poly, u.b.order = p, u.b.igqrules = p;
  u.b.ndof = dims == 3 ? basis::n_basis3(p) : basis::n_basis2(p);
  // Twice as many cells as unknowns plus one keeps the least-squares system overdetermined: order
  // 1 in 2-D has ndof 2, so 6 cells are asked for and m is 5.
  u.s = local_stencil(mesh, cell, 2 * (u.b.ndof + 1));
  u.b.volume = u.s.volume[0];
  u.integ.resize(u.b.ndof);
  prestore::cell_integrals(u.b, u.s.shape[0], u.s.member(0), u.integ.data());
  // Set before stencil_rows is called, so that the rows are built with the zero-mean basis.
  u.b.integrals = u.integ.data();
  u.m = static_cast<int>(u.s.cells.size()) - 1;
  u.a.resize(static_cast<std::size_t>(u.m) * u.b.ndof);
  u.reference.resize(u.b.ndof);
  prestore::stencil_rows(u.b, u.s.geometry(), u.a.data(), u.m, u.reference.data());
  return u;
}

TEST(WallSystems, RowsPivotsAndInverses) {
  for (auto [shape, poly, p] : {std::tuple{MeshShape::hexahedron, 1, 2}, std::tuple{MeshShape::hexahedron, 2, 3},
                                std::tuple{MeshShape::quadrilateral, 1, 3}}) {
    WallCase u = setup(shape, poly, p, 0);
    // The constraint eliminates one coefficient, the pivot, which leaves r unknowns in each
    // reduced system.
    const int dims = u.b.dims, dof = u.b.ndof, r = dof - 1;
    // Wall point: the mean of the cell's first two vertices; normal: a unit vector.
    const auto cv = u.s.member(0);
    const Vec3 xi{0.5 * (cv[0][0] + cv[1][0]), 0.5 * (cv[0][1] + cv[1][1]), 0.5 * (cv[0][2] + cv[1][2])};
    const Vec3 nu = dims == 3 ? Vec3{0.36, 0.48, 0.8} : Vec3{0.6, -0.8, 0.0};
    prestore::WallSystems w;
    ASSERT_TRUE(prestore::wall_systems(scratch, u.b, u.a.data(), u.m, u.m, u.reference.data(), xi, nu, w));
    // Rows: zero-mean basis value and normal derivative at the wall point.
    std::vector<double> phi(dof);
    prestore::basis_values(u.b, xi, phi.data());
    for (int j = 0; j < dof; ++j) {
      // Exact equality: the stored row has to be what basis_values gives at the same point,
      // whereas the derivative row below is summed here separately and is allowed round-off.
      EXPECT_EQ(w.point_basis[j], phi[j]);
      double g = 0;
      // The comparisons with d serve as derivative orders, 1 along axis d and 0 along the others.
      // Subtracting the cell mean changes a basis function only by a constant, so the integrals
      // play no part here.
      for (int d = 0; d < dims; ++d)
        g += nu[d] * (dims == 3 ? derivatives::derivative3(poly, d == 0, d == 1, d == 2, xi[0], xi[1], xi[2], j)
                                : derivatives::derivative2(d == 0, d == 1, xi[0], xi[1], j));
      EXPECT_NEAR(w.point_normal_derivative[j], g, 1e-14 * (1 + std::abs(g)));
    }
    EXPECT_EQ(w.dirichlet_determined, r);
    EXPECT_EQ(w.neumann_determined, r);
    // inverse x normal matrix = I, relative to the magnitude of the summed products.
    for (const auto* sys : {&w.dirichlet_matrix, &w.neumann_matrix}) {
      const auto& inv = sys == &w.dirichlet_matrix ? w.dirichlet_inverse : w.neumann_inverse;
      for (int i = 0; i < r; ++i)
        for (int j = 0; j < r; ++j) {
          double s = 0, mag = 0;
          for (int k = 0; k < r; ++k) {
            // n is entry (k, j) of the normal matrix, summed over the m rows of the reduced
            // matrix.
            double n = 0;
            for (int q = 0; q < u.m; ++q) n += (*sys)[q + k * u.m] * (*sys)[q + j * u.m];
            s += inv[i + k * r] * n;
            mag += std::abs(inv[i + k * r] * n);
          }
          EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-10 * std::max(1.0, mag));
        }
    }

    // The readers' solutions reproduce polynomials that meet their constraint.
    std::mt19937 gen(4);
    std::uniform_real_distribution<double> ud(-1.0, 1.0);
    std::vector<double> c(dof);
    for (auto& v : c) v = ud(gen);
    prestore::BasisSpec plain = u.b;
    // Without integrals the basis is not shifted to zero mean, so the test polynomial differs from
    // the reconstruction's form by a constant, which the cell average has to absorb.
    plain.integrals = nullptr;
    for (bool dirichlet : {true, false}) {
      // Neumann: remove the normal derivative at the wall point with a linear function.
      double lin = 0;
      if (!dirichlet) {
        double dn = 0;
        for (int j = 0; j < dof; ++j) {
          std::vector<double> d(dof);
          double gj = 0;
          for (int a = 0; a < dims; ++a)
            gj += nu[a] * (dims == 3 ? derivatives::derivative3(poly, a == 0, a == 1, a == 2, xi[0], xi[1], xi[2], j)
                                     : derivatives::derivative2(a == 0, a == 1, xi[0], xi[1], j));
          dn += c[j] * gj;
        }
        // Subtracting lin * (nu . x) lowers the normal derivative by lin * |nu|^2, which is dn;
        // the division keeps this true for a normal that is not of unit length.
        lin = dn / (nu[0] * nu[0] + nu[1] * nu[1] + nu[2] * nu[2]);
      }
      auto poly_at = [&](const Vec3& x) {
        std::vector<double> ph(dof);
        prestore::basis_values(plain, x, ph.data());
        double v = 0.3;
        for (int j = 0; j < dof; ++j) v += c[j] * ph[j];
        return v - lin * (nu[0] * x[0] + nu[1] * x[1] + nu[2] * x[2]);
      };
      std::vector<double> avg(u.s.cells.size());
      double scale = 0;
      for (std::size_t k = 0; k < avg.size(); ++k) {
        // The polynomial has degree p at most, so a rule of degree p gives its averages without
        // quadrature error.
        avg[k] = integrate(dims, u.s.shape[k], u.s.member(static_cast<int>(k)), p, poly_at) / u.s.volume[k];
        scale = std::max(scale, std::abs(avg[k]));
      }
      const double qi = avg[0], qw = poly_at(xi);
      const int piv = dirichlet ? w.dirichlet_pivot : w.neumann_pivot;
      const auto& mat = dirichlet ? w.dirichlet_matrix : w.neumann_matrix;
      const auto& inv = dirichlet ? w.dirichlet_inverse : w.neumann_inverse;
      const auto& row = dirichlet ? w.point_basis : w.point_normal_derivative;
      std::vector<double> b(u.m), mtb(r, 0.0), y(r, 0.0), coef(dof, 0.0);
      for (int k = 0; k < u.m; ++k) {
        // Index k + 1 skips the cell itself. The difference of averages is multiplied by the
        // member's volume to match the rows of a.
        b[k] = u.s.volume[k + 1] * (avg[k + 1] - qi);
        // The pivot coefficient is (qw - qi - rest) / row[piv]; its known part, (qw - qi) /
        // row[piv], moves to the right-hand side. The Neumann constraint has a zero right-hand
        // side, so nothing moves.
        if (dirichlet) b[k] -= u.a[k + static_cast<std::size_t>(piv) * u.m] * (qw - qi) / row[piv];
      }
      for (int j = 0; j < r; ++j)
        for (int k = 0; k < u.m; ++k) mtb[j] += mat[k + j * u.m] * b[k];
      for (int i = 0; i < r; ++i)
        for (int j = 0; j < r; ++j) y[i] += inv[i + j * r] * mtb[j];
      double rest = 0;
      // jr runs over the reduced unknowns and j over all of them: with dof 3 and pivot 1, y[0]
      // goes to coef[0] and y[1] to coef[2].
      for (int j = 0, jr = 0; j < dof; ++j) {
        if (j == piv) continue;
        coef[j] = y[jr++];
        rest += row[j] * coef[j];
      }
      // Needs the complete sum in rest, so it comes after the loop; it makes row . coef equal qw -
      // qi for the wall value, or zero for the normal derivative.
      coef[piv] = ((dirichlet ? qw - qi : 0.0) - rest) / row[piv];
      double err = 0;
      for (int k = 0; k < 4; ++k) {
        const Vec3 x{0.2 + 0.1 * k, 0.3, dims == 3 ? 0.25 : 0.0};
        prestore::basis_values(u.b, x, phi.data());
        // The basis has zero mean over the cell, so starting from qi preserves the cell average
        // whatever the coefficients are.
        double rec = qi;
        for (int j = 0; j < dof; ++j) rec += coef[j] * phi[j];
        err = std::max(err, std::abs(rec - poly_at(x)));
      }
      EXPECT_LE(err, 1e-10 * scale) << (dirichlet ? "value" : "normal derivative") << " constraint, order " << p;
    }
  }
}

// Ties take the lowest index; a zero constraint row cannot eliminate anything.
TEST(WallSystems, PivotTiesAndZeroRows) {
  WallCase u = setup(MeshShape::quadrilateral, 1, 1, 14);
  u.b.integrals = nullptr;  // the plain basis: c = xi exactly
  prestore::WallSystems w;
  // c and nu with components of equal magnitude.
  ASSERT_TRUE(prestore::wall_systems(scratch, u.b, u.a.data(), u.m, u.m, u.reference.data(),
                                     Vec3{0.25, -0.25, 0}, Vec3{-0.5, 0.5, 0}, w));
  // Both candidates have magnitude 0.25 here and 0.5 in the normal row. The latter is (-0.5, 0.5),
  // so comparing signed values instead of magnitudes would pick index 1.
  EXPECT_EQ(w.dirichlet_pivot, 0);
  EXPECT_EQ(w.neumann_pivot, 0);
  EXPECT_EQ(w.point_normal_derivative, (std::vector<double>{-0.5, 0.5}));
  // Order 1 in 2-D: each inverse is 1 / sum of the squared reduced column.
  double n = 0;
  // With one of two coefficients eliminated, the reduced matrix is a single column of m entries.
  for (int k = 0; k < u.m; ++k) n += w.neumann_matrix[k] * w.neumann_matrix[k];
  EXPECT_NEAR(w.neumann_inverse[0], 1.0 / n, 1e-14 / n);
  // At the origin the plain basis is zero, so the value row offers no pivot and the call fails,
  // even though the normal row (1, 0) could supply one.
  EXPECT_FALSE(prestore::wall_systems(scratch, u.b, u.a.data(), u.m, u.m, nullptr, Vec3{0, 0, 0}, Vec3{1, 0, 0}, w));
}

}  // namespace
