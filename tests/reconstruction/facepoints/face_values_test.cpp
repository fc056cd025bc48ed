// Face-point value helpers: what each puts at a point, accumulated or stored, conserved or
// through the primitive path.
#include <gtest/gtest.h>

#include <array>

#include "reconstruction/facepoints/face_values.hpp"
#include "reconstruction/facepoints/gas_fixture.hpp"

using muscl_test::to_cons;
using muscl_test::to_prim;

TEST(FaceValues, WenoWeightsSumTheStencilPolynomials) {
  const std::array<double, 5> base{1.2, 0.3, -0.4, 0.5, 2.9};
  // The third stencil deviates by nothing, so it adds only its share of the base, and the expected
  // value below needs just two deviation terms.
  const std::array<std::array<double, 5>, 3> dev{{{0.1, 0.2, 0.3, 0.4, 0.5},
                                                  {-0.2, 0.0, 0.1, 0.0, 0.3},
                                                  {0.0, 0.0, 0.0, 0.0, 0.0}}};
  // For each component the three weights add up to 1, for example 0.125 + 0.375 + 0.5 for the
  // third. That is why the weighted sum of base plus deviation contains the base exactly once.
  const std::array<std::array<double, 5>, 3> w{{{0.25, 0.5, 0.125, 0.25, 0.5},
                                                {0.25, 0.25, 0.375, 0.5, 0.25},
                                                {0.5, 0.25, 0.5, 0.25, 0.25}}};
  // Must start at zero, because each of the three calls adds its weighted part.
  std::array<double, 5> face{};
  for (int s = 0; s < 3; ++s) recon::extrapolate_bound(face.data(), base.data(), dev[s].data(), w[s].data(), 5);
  for (int k = 0; k < 5; ++k) {
    // For k = 0 this is 1.2 + 0.25 * 0.1 - 0.25 * 0.2 = 1.175.
    const double expect = base[k] + w[0][k] * dev[0][k] + w[1][k] * dev[1][k];
    EXPECT_NEAR(face[k], expect, 1e-15 * std::abs(expect) + 1e-16) << k;
  }
  // A field constant over the stencils (zero deviations) gives the cell average.
  const std::array<double, 5> zero{};
  face = {};
  for (int s = 0; s < 3; ++s) recon::extrapolate_bound(face.data(), base.data(), zero.data(), w[s].data(), 5);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(face[k], base[k]);
}

TEST(FaceValues, LinearAddsIn3DAndStoresIn2D) {
  const std::array<double, 5> base{1.0, 2.0, 3.0, 4.0, 5.0};
  // Values that binary floating point holds exactly, so whole arrays can be compared with ==.
  const std::array<double, 5> dev{0.5, -0.5, 0.25, 0.0, 1.0};
  std::array<double, 5> face{};
  recon::extrapolate_bound_linear(face.data(), base.data(), dev.data(), 5, 3);
  EXPECT_EQ(face, (std::array<double, 5>{1.5, 1.5, 3.25, 4.0, 6.0}));
  recon::extrapolate_bound_linear(face.data(), base.data(), dev.data(), 5, 3);  // not cleared: adds
  EXPECT_EQ(face, (std::array<double, 5>{3.0, 3.0, 6.5, 8.0, 12.0}));
  recon::extrapolate_bound_linear(face.data(), base.data(), dev.data(), 4, 2);  // 2-D: overwrites
  // Four variables were passed, so the fifth entry keeps the 12.0 of the earlier calls, while the
  // first is 1.5 rather than 4.5.
  EXPECT_EQ(face, (std::array<double, 5>{1.5, 1.5, 3.25, 4.0, 12.0}));
}

TEST(FaceValues, MusclLimitsInConservedOrPrimitiveVariables) {
  std::array<double, 5> u{1.2, 0.36, -0.24, 0.12, 3.1};  // conserved cell average
  const std::array<double, 5> dev{0.1, 0.05, -0.02, 0.01, 0.2};
  const std::array<double, 5> phi{0.5, 1.0, 0.0, 0.25, 1.5};  // codes 4 to 8 may exceed 1
  auto cons = [](double* v) { to_cons<3>(v); };

  std::array<double, 5> face{};
  recon::extrapolate_bound_muscl(face.data(), u.data(), phi.data(), dev.data(), 5, false, cons);
  // The last component gives 3.1 + 1.5 * 0.2 = 3.4: a limiter above 1 is applied as it is, not cut
  // to 1.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(face[k], u[k] + phi[k] * dev[k]);

  // Primitive path: the limited primitive state, converted to conserved variables.
  std::array<double, 5> w = u;
  // Gives density 1.2, velocity (0.3, -0.2, 0.1) and pressure 0.4 * (3.1 - 0.084) = 1.2064.
  to_prim<3>(w.data());
  face = {};
  recon::extrapolate_bound_muscl(face.data(), w.data(), phi.data(), dev.data(), 5, true, cons);
  // Converting the result back lets the limiting be checked where it took place: the pressure
  // should be 1.2064 + 1.5 * 0.2 = 1.5064.
  std::array<double, 5> back = face;
  to_prim<3>(back.data());
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(back[k], w[k] + phi[k] * dev[k], 1e-14) << k;
  // Density is the same in both sets of variables, so it can be checked without converting back.
  EXPECT_NEAR(face[0], w[0] + phi[0] * dev[0], 1e-15);

  // A limiter of 0 gives the cell average on both paths.
  const std::array<double, 5> none{};
  face = {};
  recon::extrapolate_bound_muscl(face.data(), u.data(), none.data(), dev.data(), 5, false, cons);
  // Exact here, whereas the primitive path below goes through a conversion and back and needs a
  // tolerance.
  EXPECT_EQ(face, u);
  face = {};
  recon::extrapolate_bound_muscl(face.data(), w.data(), none.data(), dev.data(), 5, true, cons);
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(face[k], u[k], 1e-14) << k;
}
