#pragma once
// Stencil polynomials and indicator matrices of one made-up cell, laid out as the gradient
// service and the pre-storage lay them out.
#include <random>
#include <vector>

#include "reconstruction/weno/weno.hpp"

namespace weno_test {

// ns stencils of nvar variables: full polynomials of dof functions in blocks of `stride_dof`
// functions (the run's largest dof), and with CWENO lower-order polynomials of dof_low
// functions (block 0 unused).
struct Stencils {
  int ns = 0, dof = 0, dof_low = 0, nvar = 0, stride_dof = 0;
  std::vector<double> full, low;

  double& at(int s, int k, int v) { return full[(static_cast<std::size_t>(s) * stride_dof + k) * nvar + v]; }
  double& low_at(int s, int k, int v) { return low[(static_cast<std::size_t>(s) * dof_low + k) * nvar + v]; }
  recon::StencilPolynomials view() const {
    recon::StencilPolynomials p;
    p.ns = ns, p.dof = dof, p.dof_low = dof_low, p.nvar = nvar;
    p.full = full.data(), p.full_stride = static_cast<std::size_t>(stride_dof) * nvar;
    p.low = low.data(), p.low_stride = static_cast<std::size_t>(dof_low) * nvar;
    return p;
  }
};

inline Stencils random_stencils(int ns, int dof, int dof_low, int nvar, unsigned seed, int stride_dof = 0) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Stencils st;
  st.ns = ns, st.dof = dof, st.dof_low = dof_low, st.nvar = nvar;
  st.stride_dof = stride_dof > 0 ? stride_dof : dof;
  st.full.assign(static_cast<std::size_t>(ns) * st.stride_dof * nvar, 0.0);
  st.low.assign(static_cast<std::size_t>(ns) * dof_low * nvar, 0.0);
  for (int s = 0; s < ns; ++s)
    for (int k = 0; k < dof; ++k)
      for (int v = 0; v < nvar; ++v) st.at(s, k, v) = u(gen);
  for (int s = 1; s < ns; ++s)
    for (int k = 0; k < dof_low; ++k)
      for (int v = 0; v < nvar; ++v) st.low_at(s, k, v) = u(gen);
  return st;
}

// A random symmetric positive semi-definite n x n matrix B^T B (column-major, leading dimension n).
inline std::vector<double> random_spd(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> b(static_cast<std::size_t>(n) * n), s(static_cast<std::size_t>(n) * n, 0.0);
  for (auto& x : b) x = u(gen);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) s[i + j * n] += b[k + i * n] * b[k + j * n];
  return s;
}

}  // namespace weno_test
