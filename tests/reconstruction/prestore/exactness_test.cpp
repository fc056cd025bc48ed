// Exactness of the pre-stored pseudo-inverses: the averages of a random polynomial of the
// stencil's order over the members, differenced with the cell's, give coefficients that
// reproduce the polynomial at the cell's quadrature points; on every shape and the mixed mesh
// perturbed by 25 %, at every order of both bases, in interior and boundary cells.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <filesystem>

#include "mesh/mesh_test_support.hpp"
#include "mesh/translate.hpp"
#include "reconstruction/basis/basis.hpp"
#include "support/tempdir.hpp"
#include "reconstruction/prestore/lapck.hpp"
#include "reconstruction/prestore/stencil_fixture.hpp"

namespace {

// The least-squares scratch of the test thread.
declaration::PrestoreScratch scratch;

using namespace ormela_test;

struct Result {
  double error = 0, scale = 0;
  int determined = 0, ndof = 0;
  bool finite = true;
};

// Reconstructs a random polynomial of order p (the span of the family) from exact averages.
// `keep` limits the polynomial to the functions whose exponents satisfy it.
template <class Keep>
Result reconstruct(const LocalStencil& s, int poly, int p, unsigned seed, Keep keep,
                   bool along_axis = false) {
  const int dims = s.dims;
  prestore::BasisSpec b;
  b.dims = dims, b.poly = poly, b.order = p, b.igqrules = std::min(p, 6);
  b.ndof = dims == 3 ? basis::n_basis3(p) : basis::n_basis2(p);
  b.volume = s.volume[0];
  std::vector<double> integ(b.ndof);
  prestore::cell_integrals(b, s.shape[0], s.member(0), integ.data());
  b.integrals = integ.data();
  const int m = static_cast<int>(s.cells.size()) - 1;
  std::vector<double> a(static_cast<std::size_t>(m) * b.ndof), pinv(static_cast<std::size_t>(b.ndof) * m);
  const auto g = s.geometry();
  std::vector<double> reference(b.ndof);
  prestore::stencil_rows(b, g, a.data(), m, reference.data());
  Result r;
  r.ndof = b.ndof;
  r.determined = prestore::stencil_pseudo_inverse(scratch, b, g, a.data(), m, pinv.data(), b.ndof, nullptr,
                                                  reference.data());
  for (double v : pinv) r.finite = r.finite && std::isfinite(v);

  // The polynomial u = u0 + sum c_j phi_j (plain functions of the family).
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const auto ex = basis::exponents(dims == 3 ? poly : 0);
  std::vector<double> c(b.ndof);
  for (int j = 0; j < b.ndof; ++j) c[j] = keep(ex[j]) ? u(gen) : 0.0;
  const double u0 = u(gen);
  prestore::BasisSpec plain = b;
  plain.integrals = nullptr;
  // Along an axis: a polynomial of the physical x coordinate (x_gradient . xi) instead.
  std::vector<double> xc(static_cast<std::size_t>(p) + 1);
  for (auto& v : xc) v = u(gen);
  auto poly_at = [&](const Vec3& x) {
    if (along_axis) {
      const double t = s.x_gradient[0] * x[0] + s.x_gradient[1] * x[1] + s.x_gradient[2] * x[2];
      double v = 0;
      for (int m = p; m >= 0; --m) v = v * t + xc[m];
      return v;
    }
    std::vector<double> phi(b.ndof);
    prestore::basis_values(plain, x, phi.data());
    double v = u0;
    for (int j = 0; j < b.ndof; ++j) v += c[j] * phi[j];
    return v;
  };
  std::vector<double> avg(s.cells.size());
  for (std::size_t k = 0; k < s.cells.size(); ++k) {
    avg[k] = integrate(dims, s.shape[k], s.member(static_cast<int>(k)), p, poly_at) / s.volume[k];
    r.scale = std::max(r.scale, std::abs(avg[k]));
  }
  std::vector<double> coef(b.ndof, 0.0);
  for (int j = 0; j < b.ndof; ++j)
    for (int k = 0; k < m; ++k) coef[j] += pinv[j + static_cast<std::size_t>(k) * b.ndof] * (avg[k + 1] - avg[0]);
  // Compare at the points of the cell's simplices, or along the axis through the cell's centre
  // and its nearest neighbour's.
  const auto t = simplices_of(dims, s.shape[0], s.member(0));
  std::vector<Vec3> points;
  if (along_axis) {
    const Vec3 c0 = centre({s.member(0).begin(), s.member(0).end()});
    const Vec3 c1 = centre({s.member(1).begin(), s.member(1).end()});
    for (double f = -0.5; f <= 0.5; f += 0.125)
      points.push_back({c0[0] + f * (c1[0] - c0[0]), c0[1] + f * (c1[1] - c0[1]), c0[2] + f * (c1[2] - c0[2])});
  } else {
    for (int q = 0; q < t.count; ++q)
      for (const auto& pt : gm_rule(dims, 3)) {
        Vec3 x{0, 0, 0};
        for (int k = 0; k <= dims; ++k)
          for (int d = 0; d < 3; ++d) x[d] += pt.l[k] * t.t[q][k][d];
        points.push_back(x);
      }
  }
  std::vector<double> phi(b.ndof);
  for (const Vec3& x : points) {
    prestore::basis_values(b, x, phi.data());
    double rec = avg[0];
    for (int j = 0; j < b.ndof; ++j) rec += coef[j] * phi[j];
    const double exact = poly_at(x);
    r.error = std::max(r.error, std::abs(rec - exact));
    r.scale = std::max(r.scale, std::abs(exact));
  }
  return r;
}

int stencil_size(int dims, int p) {
  return 2 * ((dims == 3 ? basis::n_basis3(p) : basis::n_basis2(p)) + 1);
}

struct MeshCase {
  MeshShape shape;
  int nx, ny, nz;
};

TEST(PrestoreExactness, EveryShapeEveryOrderBothBases) {
  const MeshCase meshes[] = {{MeshShape::hexahedron, 8, 8, 8},  {MeshShape::tetrahedron, 5, 5, 4},
                             {MeshShape::prism, 6, 6, 6},       {MeshShape::pyramid, 5, 5, 4},
                             {MeshShape::mixed, 5, 5, 4},       {MeshShape::quadrilateral, 12, 12, 1},
                             {MeshShape::triangle, 9, 9, 1}};
  for (const MeshCase& mc : meshes) {
    MeshSpec spec;
    spec.shape = mc.shape, spec.nx = mc.nx, spec.ny = mc.ny, spec.nz = mc.nz;
    spec.perturbation = 0.25, spec.seed = 5;
    const BuiltMesh mesh = build_mesh(spec);
    const int dims = mesh.dims;
    // An interior cell (nearest the box centre) and a corner cell.
    int inner = 0, corner = 0;
    double best = 1e30, worst = -1;
    for (std::size_t c = 0; c < mesh.cells.size(); ++c) {
      const Vec3 x = centre(cell_vertices(mesh, static_cast<int>(c)));
      const double d = std::hypot(x[0] - 0.5, x[1] - 0.5, dims == 3 ? x[2] - 0.5 : 0.0);
      if (d < best) best = d, inner = static_cast<int>(c);
      if (d > worst) worst = d, corner = static_cast<int>(c);
    }
    for (int poly : dims == 3 ? std::vector<int>{1, 2} : std::vector<int>{1}) {
      for (int p = 1; p <= (dims == 3 ? 9 : 6); ++p) {
        const double tol = dims == 3 && p >= 7 ? 1e-8 : 1e-10;
        for (int cell : {inner, corner}) {
          if (cell == corner && p >= 7) continue;  // one cell at the costly orders
          const LocalStencil s = local_stencil(mesh, cell, stencil_size(dims, p));
          const Result r = reconstruct(s, poly, p, 17u + p, [](basis::Exponents) { return true; });
          EXPECT_TRUE(r.finite);
          EXPECT_EQ(r.determined, r.ndof);
          EXPECT_LE(r.error, tol * r.scale) << "mesh " << static_cast<int>(mc.shape) << " poly " << poly
                                            << " order " << p << " cell " << cell;
        }
      }
    }
  }
}

// A one-layer slab determines no z dependence: the rank test drops exactly the functions with a
// z factor, every stored value is finite, and polynomials in x and y are reproduced.
TEST(PrestoreExactness, OneLayerSlabReproducesThePlanePolynomials) {
  MeshSpec spec;
  spec.shape = MeshShape::hexahedron, spec.nx = 9, spec.ny = 9, spec.nz = 1;
  spec.perturbation = 0.0;
  const BuiltMesh mesh = build_mesh(spec);
  for (int p = 1; p <= 4; ++p) {
    const LocalStencil s = local_stencil(mesh, 40, 2 * (basis::n_basis2(p) + 1));
    int plane = 0;
    for (const auto& e : basis::exponents(1).first(basis::n_basis3(p))) plane += e.c == 0;
    const Result r = reconstruct(s, 1, p, 3u, [](basis::Exponents e) { return e.c == 0; });
    EXPECT_TRUE(r.finite);
    EXPECT_EQ(r.determined, plane) << "order " << p;
    EXPECT_LE(r.error, 1e-10 * r.scale) << "order " << p;
  }
}

// The independently made shock-tube mesh is one cell thick in y and z. Every stored value is
// finite at every order (directions the stencil does not span are dropped, never amplified
// rounding noise), and at first order only the tube's direction is determined and linear
// fields in x are reproduced along the tube's axis.
TEST(PrestoreExactness, OneCellThickShockTube) {
  const BuiltMesh mesh = shock_tube();
  for (int poly : {1, 2})
    for (int p = 1; p <= 4; ++p) {
      const LocalStencil s = local_stencil(mesh, 50, 2 * (p + 1) + 1);
      const Result r = reconstruct(s, poly, p, 5u, [](basis::Exponents) { return true; }, true);
      EXPECT_TRUE(r.finite) << "poly " << poly << " order " << p;
      EXPECT_LE(r.determined, p) << "poly " << poly << " order " << p;
      if (p == 1) {
        EXPECT_EQ(r.determined, 1);
        EXPECT_LE(r.error, 1e-10 * r.scale) << "poly " << poly;
      }
    }
}

}  // namespace
