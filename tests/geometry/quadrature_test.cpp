// Every cell and face quadrature rule, for every selector, integrates every monomial up to its
// degree exactly on random affine images of its reference cell (both handednesses), and its
// weights sum to one. Exact values come from closed-form integrals over the reference cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "driver/declaration.hpp"
#include "geometry/quadrature.hpp"
#include "geometry_fixtures.hpp"

using namespace geotest;
using transform::Vec3;

namespace {

using RuleFn = std::function<int(std::span<const Vec3>, int, std::span<Vec3>, std::span<double>)>;

// One row of the table that drives the exactness test: a rule to call, the vertices to map and the
// degree it must reach. Cell and face rules share this form because they have the same signature:
// vertices and selector in, points and weights out, number of points returned.
struct RuleCase {
  std::string name;
  RuleFn fn;
  Ref ref;
  std::vector<Vec3> vertices;  // reference vertices in the rule's vertex order
  // dims exceeds nref when the element has a lower dimension than the space it lies in: a line is
  // mapped into the plane (2 against 1), a face triangle into space (3 against 2).
  int dims;                    // dimension of the affine images (2 or 3)
  int nref;                    // reference coordinates (columns of the map)
  // Entry 0 is a placeholder so that the selector indexes the array directly. The repeated last
  // values belong to selectors that bring no higher degree.
  std::array<int, 10> degree;  // by selector 1..9
};

// Builds the table of nine rules. The vertex order of each row is part of the test: the prism
// lists its triangle at -1 before the one at +1, the pyramid its base before the apex.
std::vector<RuleCase> cases() {
  using namespace transform;
  const std::vector<Vec3> cube = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                  {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  const std::vector<Vec3> square = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  // Serves both as a 2-D cell and as a face in space; only the dims of the row differ.
  const std::vector<Vec3> tri = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  return {
      {"tetra", quadraturetetra, Ref::tet, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 3, 3,
       {0, 1, 2, 3, 5, 6, 6, 6, 6, 6}},
      {"hexa", quadraturehexa, Ref::cube, cube, 3, 3, {0, 1, 3, 5, 7, 9, 11, 11, 11, 11}},
      {"prism", quadratureprism, Ref::prism,
       {{0, 0, -1}, {1, 0, -1}, {0, 1, -1}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, 3, 3,
       {0, 1, 2, 4, 4, 5, 5, 5, 5, 5}},
      {"pyra", quadraturepyra, Ref::pyramid,
       {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, 0, 1}}, 3, 3,
       {0, 1, 3, 3, 5, 7, 7, 7, 7, 7}},
      {"triangle", quadraturetriangle, Ref::tri, tri, 2, 2, {0, 1, 2, 4, 5, 7, 8, 12, 12, 12}},
      {"quad", quadraturequad, Ref::square, square, 2, 2, {0, 1, 3, 5, 7, 9, 11, 11, 11, 11}},
      {"line", quadratureline, Ref::line, {{-1, 0, 0}, {1, 0, 0}}, 2, 1,
       {0, 1, 3, 5, 7, 9, 11, 17, 17, 17}},
      {"triang_face", quadraturetriang, Ref::tri, tri, 3, 2, {0, 1, 2, 4, 5, 7, 8, 12, 12, 12}},
      {"quad_face", quadraturequad3d, Ref::square, square, 3, 2,
       {0, 1, 3, 5, 7, 9, 11, 11, 11, 11}},
  };
}

}  // namespace

// Each rule and selector is tried on four affine maps. An affine map keeps the degree of a
// polynomial, so a rule exact on the reference cell must stay exact on the image.
TEST(Quadrature, EveryRuleIsExactToItsDegreeOnAffineImages) {
  std::mt19937 gen(20261213);
  // The largest rule, hexahedra from selector 6 on, has 216 points, so 256 leaves a tail to
  // inspect for every rule.
  std::vector<Vec3> pts(256);
  std::vector<double> w(256);
  for (const RuleCase& rc : cases()) {
    for (int k = 1; k <= 9; ++k) {
      for (int image = 0; image < 4; ++image) {
        const bool mirrored = image % 2 == 1;
        const Affine m = random_affine(gen, rc.dims, mirrored);
        const std::vector<Vec3> v = image_of(m, rc.vertices);
        const int n = rc.fn(v, k, pts, w);
        ASSERT_GT(n, 0) << rc.name << " selector " << k;
        double wsum = 0.0;
        for (int i = 0; i < n; ++i) wsum += w[static_cast<std::size_t>(i)];
        EXPECT_NEAR(wsum, 1.0, 1e-14) << rc.name << " selector " << k;
        // The buffers are reused from case to case, so a rule must clear the weights beyond its
        // own points. The prism's single point, for example, comes right after 216 hexahedron
        // weights.
        for (int i = n; i < 256; ++i) ASSERT_EQ(w[static_cast<std::size_t>(i)], 0.0);
        const int deg = rc.degree[static_cast<std::size_t>(k)];
        // In 2-D the exponent of z is held at 0. Degree 2 then gives 6 monomials, against 10 in
        // 3-D.
        const int zmax = rc.dims == 3 ? deg : 0;
        for (int a = 0; a <= deg; ++a)
          for (int b = 0; a + b <= deg; ++b)
            for (int c = 0; a + b + c <= deg && c <= zmax; ++c) {
              const std::array<int, 3> e{a, b, c};
              double q = 0.0;
              for (int i = 0; i < n; ++i)
                q += w[static_cast<std::size_t>(i)] * monomial(pts[static_cast<std::size_t>(i)], e);
              const double exact = exact_mean(rc.ref, m, e, rc.nref);
              // The tolerance is relative to the exact mean, so it shrinks with it. Because the
              // weights sum to one, q is a mean over the cell, not an integral, and needs no
              // volume factor.
              ASSERT_NEAR(q, exact, 1e-13 * std::fabs(exact))
                  << rc.name << " selector " << k << " monomial " << a << b << c
                  << (mirrored ? " mirrored" : "");
            }
      }
    }
  }
}

TEST(Quadrature, PointCountsFollowTheSelector) {
  // Selectors beyond 6 reuse the largest rule; the counts are those the sizes table holds.
  const int tet[10] = {0, 1, 4, 10, 20, 35, 35, 35, 35, 35};
  // Triangles and lines still grow at selector 7, from 21 to 36 and from 6 to 9 points; the other
  // rules have reached their final size by selector 6.
  const int tri[10] = {0, 1, 3, 6, 10, 15, 21, 36, 36, 36};
  const int hexa[10] = {0, 1, 8, 27, 64, 125, 216, 216, 216, 216};
  const int prism[10] = {0, 1, 6, 18, 24, 50, 60, 60, 60, 60};
  const int pyra[10] = {0, 1, 8, 8, 27, 64, 64, 64, 64, 64};
  const int line[10] = {0, 1, 2, 3, 4, 5, 6, 9, 9, 9};
  for (int k = 1; k <= 9; ++k) {
    EXPECT_EQ(static_cast<int>(transform::rule_tetra(k).size()), tet[k]);
    EXPECT_EQ(static_cast<int>(transform::rule_triangle(k).size()), tri[k]);
    EXPECT_EQ(static_cast<int>(transform::rule_hexa(k).size()), hexa[k]);
    // Selector 6 gives 6 * 6 = 36, and 7 to 9 keep that count.
    EXPECT_EQ(static_cast<int>(transform::rule_quad(k).size()), k <= 5 ? k * k : 36);
    EXPECT_EQ(static_cast<int>(transform::rule_prism(k).size()), prism[k]);
    EXPECT_EQ(static_cast<int>(transform::rule_pyra(k).size()), pyra[k]);
    EXPECT_EQ(static_cast<int>(transform::rule_line(k).size()), line[k]);
  }
  // A selector outside 1 to 9 yields an empty rule and is not clamped to the nearest valid one.
  EXPECT_TRUE(transform::rule_tetra(0).empty());
  EXPECT_TRUE(transform::rule_hexa(10).empty());
}

TEST(Quadrature, ReferenceExamples) {
  std::vector<Vec3> pts(64);
  std::vector<double> w(64);
  // Selector 1 of a tetrahedron: the centroid with weight 1.
  const std::vector<Vec3> tet = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  ASSERT_EQ(transform::quadraturetetra(tet, 1, pts, w), 1);
  EXPECT_DOUBLE_EQ(pts[0][0], 0.25);
  EXPECT_DOUBLE_EQ(w[0], 1.0);
  // With that vertex order every point equals its first three barycentric coordinates.
  const int n4 = transform::quadraturetetra(tet, 4, pts, w);
  for (int i = 0; i < n4; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(pts[i][c], transform::rule_tetra(4)[i].r[c]);
  // Edge from (1,1) to (3,1): selector 2 and selector 6 (its stored order starts at +0.6612...).
  const std::vector<Vec3> edge = {{1, 1, 0}, {3, 1, 0}};
  ASSERT_EQ(transform::quadratureline(edge, 2, pts, w), 2);
  // The edge has midpoint 2 and half length 1, so x = 2 + xi, and xi = -0.5773... gives 1.4226...
  EXPECT_NEAR(pts[0][0], 1.4226497308103743, 1e-15);
  EXPECT_NEAR(pts[1][0], 2.5773502691896257, 1e-15);
  EXPECT_DOUBLE_EQ(w[0], 0.5);
  ASSERT_EQ(transform::quadratureline(edge, 6, pts, w), 6);
  EXPECT_NEAR(pts[0][0], 2.6612093864662647, 1e-15);
  // Half the Gauss-Legendre weight 0.3607..., since the weights on [-1, 1] sum to 2 and the rule's
  // to 1.
  EXPECT_NEAR(w[0], 0.1803807865240693, 1e-16);
  // Quadrilateral face (0,0,0),(2,0,0),(2,1,0),(0,1,0), selector 2.
  const std::vector<Vec3> quad = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
  ASSERT_EQ(transform::quadraturequad3d(quad, 2, pts, w), 4);
  // x = 1 - 0.57735 and y = 0.5 * (1 - 0.57735). The checks below also fix the order: y changes
  // from point 0 to point 1, x only at point 2.
  EXPECT_NEAR(pts[0][0], 0.4226497, 1e-7);
  EXPECT_NEAR(pts[0][1], 0.2113249, 1e-7);
  EXPECT_NEAR(pts[1][1], 0.7886751, 1e-7);
  EXPECT_NEAR(pts[2][0], 1.5773503, 1e-7);
  EXPECT_DOUBLE_EQ(w[3], 0.25);
  // Prism selector 2: the first layer is zeta = +0.577...
  const std::vector<Vec3> prism = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  ASSERT_EQ(transform::quadratureprism(prism, 2, pts, w), 6);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(pts[i][2], 0.5 * (1 + 0.5773502691896257), 1e-15);
  // Pyramid selector 1 on base (+-1,+-1,0), apex (0,0,2): the centroid (0,0,0.5).
  const std::vector<Vec3> pyr = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, 0, 2}};
  ASSERT_EQ(transform::quadraturepyra(pyr, 1, pts, w), 1);
  // The centroid of a pyramid lies a quarter of the height above its base: 2 / 4 = 0.5.
  EXPECT_NEAR(pts[0][2], 0.5, 1e-15);
  EXPECT_DOUBLE_EQ(w[0], 1.0);
}

TEST(Quadrature, SharedFaceSeesTheSamePointsFromBothSides) {
  // Two cells handing the same vertex sequence get identical points in identical order.
  std::vector<Vec3> p1(36), p2(36);
  std::vector<double> w1(36), w2(36);
  // The four vertices do not lie in one plane, so the comparison covers a warped face too.
  const std::vector<Vec3> face = {{0.1, 0.2, 0.3}, {1.2, 0.1, 0.4}, {1.1, 1.3, 0.2}, {0.2, 0.9, 0.5}};
  const std::vector<Vec3> copy = face;
  for (int k = 1; k <= 6; ++k) {
    const int n = transform::quadraturequad3d(face, k, p1, w1);
    ASSERT_EQ(transform::quadraturequad3d(copy, k, p2, w2), n);
    // Compared for equality, without a tolerance: the same input must give the same bits.
    for (int i = 0; i < n; ++i) EXPECT_EQ(p1[i], p2[i]);
  }
}

// The counts of the run are the sizes of its rules, for every selector and dimension.
TEST(Quadrature, PointCountsOfTheRun) {
  // The destructor also runs when a test is left early. It puts back default settings, not the
  // earlier ones, and leaves the point counts as the last call set them.
  struct Restore {
    ~Restore() { declaration::settings = declaration::Settings{}; }
  } restore;
  const int hexa[7] = {0, 1, 8, 27, 64, 125, 216};
  const int tetra[7] = {0, 1, 4, 10, 20, 35, 35};
  const int pyra[7] = {0, 1, 8, 8, 27, 64, 64};
  const int prism[7] = {0, 1, 6, 18, 24, 50, 60};
  const int tri[7] = {0, 1, 3, 6, 10, 15, 21};
  for (int k = 1; k <= 6; ++k) {
    declaration::settings.cases.dimensiona = 3;
    // A value no rule can have, set again for each selector because the 2-D call below overwrites
    // it.
    declaration::qp_line = -5;
    library::gaussianpoints(k);
    EXPECT_EQ(declaration::qp_hexa, hexa[k]);
    EXPECT_EQ(declaration::qp_tetra, tetra[k]);
    EXPECT_EQ(declaration::qp_pyra, pyra[k]);
    EXPECT_EQ(declaration::qp_prism, prism[k]);
    EXPECT_EQ(declaration::qp_quad, k * k);
    EXPECT_EQ(declaration::qp_triangle, tri[k]);
    EXPECT_EQ(declaration::qp_quad_n, k * k);
    EXPECT_EQ(declaration::qp_triangle_n, tri[k]);
    EXPECT_EQ(declaration::qp_line, -5);  // a 3-D run leaves the edge count alone
    // numberofpoints is the largest cell rule and numberofpoints2 the largest face rule. For
    // selector 4 these are max(64, 20, 27, 24) = 64 and max(16, 10) = 16.
    EXPECT_EQ(declaration::numberofpoints, std::max({hexa[k], tetra[k], pyra[k], prism[k]}));
    EXPECT_EQ(declaration::numberofpoints2, std::max(k * k, tri[k]));
    declaration::settings.cases.dimensiona = 2;
    library::gaussianpoints(k);
    EXPECT_EQ(declaration::qp_line, k);
    EXPECT_EQ(declaration::qp_line_n, k);
    // In 2-D the quadrilateral and triangle are the cells and the edge is the face, so the face
    // counts of the 3-D run move up to numberofpoints.
    EXPECT_EQ(declaration::numberofpoints, std::max(k * k, tri[k]));
    EXPECT_EQ(declaration::numberofpoints2, k);
  }
  // The last pass of the loop left the dimension at 2, so this call sets the edge count as well.
  library::gaussianpoints(8);
  EXPECT_EQ(declaration::qp_triangle, 36);
  EXPECT_EQ(declaration::qp_line, 9);
  // With reduce_comp at 1 the counts ending in _n drop to a single point: qp_line_n is 1 here
  // where selector 3 gave 3 above. The setting stays on for the 3-D call that follows.
  declaration::settings.spatial.reduce_comp = 1;
  library::gaussianpoints(3);
  EXPECT_EQ(declaration::qp_line_n, 1);
  declaration::settings.cases.dimensiona = 3;
  library::gaussianpoints(3);
  EXPECT_EQ(declaration::qp_quad_n, 1);
  EXPECT_EQ(declaration::qp_triangle_n, 1);
}
