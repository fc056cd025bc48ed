// The MOOD admissibility detector on one cell: physical admissibility of the candidate, then
// the strict or relaxed maximum principle on density, energy and the last variable against the
// cell and its neighbours, with the tolerances of each cascade level.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "reconstruction/facepoints/gas_fixture.hpp"
#include "reconstruction/facepoints/mood.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 3-D: the cell (row 0) and three neighbours, conserved; density in [0.9, 1.2], energy in
// [2.4, 3.0].
const double kRows3[4][5] = {{1.0, 0.10, 0.0, 0.0, 2.5},
                             {1.2, 0.20, 0.0, 0.0, 3.0},
                             {0.9, 0.15, 0.0, 0.0, 2.4},
                             {1.1, 0.12, 0.0, 0.0, 2.8}};

// Builds the settings from defaults for each case. The tolerances come in pairs per cascade level:
// the first of a pair is absolute, the second is a fraction of the neighbourhood's range.
declaration::Settings settings(int dims, int mode, bool two_species) {
  declaration::Settings s;
  s.cases.dimensiona = dims;
  s.cases.multispecies = two_species ? 1 : 0;
  s.mood.mood = 1;
  s.mood.mood_mode = mode;
  s.mood.mood_var1 = 1e-3, s.mood.mood_var2 = 0.1;  // cascade 1
  s.mood.mood_var3 = 1e-2, s.mood.mood_var4 = 0.2;  // cascade 2
  return s;
}

struct PadNadCase {
  const char* name;
  int mode, cascade;
  std::function<void(double*)> change;  // applied to a copy of the cell's own row
  // Expected return of pad_nad_cell: 1 for a rejected candidate, 0 for an accepted one.
  int troubled;
};

}  // namespace

TEST(MoodDetector, PadNadTable3D) {
  // The relaxed margin is the larger of a and b times the range. At level 1 density may overshoot
  // by 0.1 * 0.3 = 0.03, so 0.029 passes and 0.031 fails; at level 2 the margin is 0.2 * 0.3 =
  // 0.06. Adding a and b times the range would give 0.07 there and wrongly admit 0.061.
  const std::vector<PadNadCase> cases = {
      {"unchanged", 0, 1, [](double*) {}, 0},
      {"strict: density at the maximum", 0, 1, [](double* c) { c[0] = 1.2; }, 0},
      {"strict: density just above the maximum", 0, 1, [](double* c) { c[0] = 1.2 + 1e-12; }, 1},
      {"strict: energy just below the minimum", 0, 1, [](double* c) { c[4] = 2.4 - 1e-12; }, 1},
      {"strict: momentum outside its bounds is not tested", 0, 1, [](double* c) { c[1] = 0.25; }, 0},
      {"relaxed 1: density within b (range 0.3)", 1, 1, [](double* c) { c[0] = 1.2 + 0.029; }, 0},
      {"relaxed 1: density beyond b", 1, 1, [](double* c) { c[0] = 1.2 + 0.031; }, 1},
      {"relaxed 1: energy within b below (range 0.6)", 1, 1, [](double* c) { c[4] = 2.4 - 0.059; }, 0},
      {"relaxed 1: energy beyond b below", 1, 1, [](double* c) { c[4] = 2.4 - 0.061; }, 1},
      {"relaxed 2: wider tolerance", 1, 2, [](double* c) { c[0] = 1.2 + 0.059; }, 0},
      {"relaxed 2: beyond it", 1, 2, [](double* c) { c[0] = 1.2 + 0.061; }, 1},
      {"relaxed, level 3: no tolerance", 1, 3, [](double* c) { c[0] = 1.2 + 1e-12; }, 1},
      {"relaxed, level 0: at the bound", 1, 0, [](double* c) { c[0] = 1.2; }, 0},
      {"density 0", 1, 2, [](double* c) { c[0] = 0.0; }, 1},
      {"negative density", 1, 2, [](double* c) { c[0] = -1.0; }, 1},
      {"pressure exactly 0, conserved values in bounds", 1, 2,
       [](double* c) { c[0] = 1.0, c[1] = 2.0, c[2] = 1.0, c[4] = 2.5; }, 1},
      {"negative pressure, conserved values in bounds", 1, 2, [](double* c) { c[1] = 2.5; }, 1},
      {"NaN density", 1, 1, [](double* c) { c[0] = kNaN; }, 1},
      {"NaN energy", 1, 1, [](double* c) { c[4] = kNaN; }, 1},
      {"NaN momentum", 1, 1, [](double* c) { c[3] = kNaN; }, 1},
  };
  // The detector gets its pressure through this conversion. Density 1, momentum (2, 1, 0) and
  // energy 2.5 give 0.4 * (2.5 - 2.5) = 0, and momentum 2.5 alone gives -0.25. A NaN momentum is
  // caught here too, as it makes the pressure NaN although momentum has no bounds test.
  auto prim = [](double* v) { muscl_test::to_prim<3>(v); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const moodr::MoodCriteria crit = moodr::mood_criteria(settings(3, c.mode, false), c.cascade);
    double cand[5];
    // Each case edits a fresh copy, so the cell's own row still counts unchanged in the bounds.
    std::copy(kRows3[0], kRows3[0] + 5, cand);
    c.change(cand);
    EXPECT_EQ(moodr::pad_nad_cell(crit, cand, &kRows3[0][0], 4, 5, 5, prim), c.troubled);
  }
}

// 2-D two species: density, energy (entry 3) and the volume fraction (the last) are tested; a
// volume fraction that is not a number fails the physical test. A constant neighbourhood
// admits deviations up to the absolute tolerance a.
TEST(MoodDetector, PadNadTable2DTwoSpecies) {
  // Three equal rows make the range 0, so b times the range vanishes and only the absolute
  // tolerance a is left.
  double rows[3][7];
  for (auto& r : rows) {
    const double v[7] = {1.0, 0.1, 0.0, 2.5, 0.6, 0.4, 0.5};
    std::copy(v, v + 7, r);
  }
  // Deviations sit just either side of a: 0.9e-3 and 1.1e-3 around 1e-3 at level 1, 0.9e-2 and
  // 1.1e-2 around 1e-2 at level 2. In strict mode even 1e-12 is too much.
  const std::vector<PadNadCase> cases = {
      {"constant neighbourhood, strict", 0, 1, [](double*) {}, 0},
      {"strict: volume fraction above", 0, 1, [](double* c) { c[6] = 0.5 + 1e-12; }, 1},
      {"strict: partial density outside is not tested", 0, 1, [](double* c) { c[4] = 0.7; }, 0},
      {"relaxed 1: deviation below a", 1, 1, [](double* c) { c[6] = 0.5 + 0.9e-3; }, 0},
      {"relaxed 1: deviation above a", 1, 1, [](double* c) { c[6] = 0.5 + 1.1e-3; }, 1},
      {"relaxed 2: energy deviation below a", 1, 2, [](double* c) { c[3] = 2.5 - 0.9e-2; }, 0},
      {"relaxed 2: energy deviation above a", 1, 2, [](double* c) { c[3] = 2.5 - 1.1e-2; }, 1},
      {"NaN volume fraction", 1, 1, [](double* c) { c[6] = kNaN; }, 1},
  };
  // Converts the first four entries and leaves the partial densities and volume fraction alone, so
  // a NaN fraction does not show up in the pressure and needs a test of its own.
  auto prim = [](double* v) { muscl_test::to_prim<2>(v); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const moodr::MoodCriteria crit = moodr::mood_criteria(settings(2, c.mode, true), c.cascade);
    double cand[7];
    std::copy(rows[0], rows[0] + 7, cand);
    c.change(cand);
    EXPECT_EQ(moodr::pad_nad_cell(crit, cand, &rows[0][0], 3, 7, 7, prim), c.troubled);
  }
}

// Levels 1 and 2 each pick their own pair from the settings, while level 0 gets zero tolerances,
// which makes the relaxed test as tight as the strict one.
TEST(MoodDetector, CascadeTolerances) {
  const auto s = settings(3, 1, false);
  const moodr::MoodTolerance t1 = moodr::cascade_tolerance(s.mood, 1);
  const moodr::MoodTolerance t2 = moodr::cascade_tolerance(s.mood, 2);
  const moodr::MoodTolerance t0 = moodr::cascade_tolerance(s.mood, 0);
  // Compared exactly, since the values should be handed over without arithmetic.
  EXPECT_EQ(t1.a, 1e-3);
  EXPECT_EQ(t1.b, 0.1);
  EXPECT_EQ(t2.a, 1e-2);
  EXPECT_EQ(t2.b, 0.2);
  EXPECT_EQ(t0.a, 0.0);
  EXPECT_EQ(t0.b, 0.0);
  EXPECT_EQ(moodr::mood_criteria(settings(2, 0, true), 1).dims, 2);
  EXPECT_TRUE(moodr::mood_criteria(settings(2, 0, true), 1).two_species);
}
