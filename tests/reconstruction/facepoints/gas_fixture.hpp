#pragma once
// A single ideal gas (gamma 1.4) for the reconstruction kernels' tests: the conversions between
// conserved and primitive states of d velocity components, written out here so the tests do
// not depend on the settings the flow-physics conversions read. Entries after the pressure are
// carried unchanged (as the two-species conversion does with its partial densities and volume
// fraction).
namespace muscl_test {

inline constexpr double kGamma = 1.4;

template <int D>
void to_prim(double* v) {
  double k = 0;
  for (int a = 1; a <= D; ++a) {
    v[a] /= v[0];
    k += v[a] * v[a];
  }
  v[D + 1] = (kGamma - 1.0) * (v[D + 1] - 0.5 * v[0] * k);
}

template <int D>
void to_cons(double* v) {
  double k = 0;
  for (int a = 1; a <= D; ++a) {
    k += v[a] * v[a];
    v[a] *= v[0];
  }
  v[D + 1] = v[D + 1] / (kGamma - 1.0) + 0.5 * v[0] * k;
}

}  // namespace muscl_test
