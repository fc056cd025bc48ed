// The WENO kernels run once per cell or face in the residual: none of them allocates. Every
// operator new of this test program is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "geometry/kernels.hpp"
#include "reconstruction/weno/weno.hpp"
#include "reconstruction/weno/weno_fixture.hpp"

namespace {
// Atomic because operator new is replaced for the whole program, so any thread may reach the
// counter.
std::atomic<long long> allocations{0};
}

// Out of line: inlined, the compiler could pair malloc() with operator delete.
[[gnu::noinline]] void* operator new(std::size_t bytes) {
  // The default new[] forwards here, so array allocations count too; relaxed order is enough for a
  // bare tally.
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be mistaken for exhausted memory, hence at least one
  // byte.
  if (void* p = std::malloc(bytes > 0 ? bytes : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(WenoKernels, AllocateNothing) {
  const int ns = 15, dof = 34, nvar = 5, ldw = 15;
  const auto st = weno_test::random_stencils(ns, dof, 3, nvar, 1u);
  const auto s_full = weno_test::random_spd(dof, 2u), s_low = weno_test::random_spd(3, 3u);
  const recon::IndicatorMatrices mats{s_full.data(), dof, s_low.data(), 3};
  std::vector<double> central(dof * nvar), weights(nvar * ldw), out(dof * nvar), projected(ns * dof * nvar),
      forms(ns * recon::kFormTerms<5>);
  // Conserved states with positive pressure, as the sound speed needs: the left one has 0.4 * (2.5
  // - 0.5 * 0.14) = 0.972.
  const double ul[5] = {1.0, 0.2, -0.1, 0.3, 2.5}, ur[5] = {1.1, 0.1, 0.0, 0.2, 2.4};
  flow_operations::Matrix5 l, r;
  const declaration::FaceFrame f = transform::face_frame({0.6, 0.0, 0.8});

  // Read after every buffer is built, so that the difference covers the loop alone.
  const long long before = allocations.load();
  for (const recon::WenoModel m : {recon::WenoModel{false, false, 100.0}, recon::WenoModel{true, true, 10.0}}) {
    const recon::StencilPolynomials p = m.cweno ? st.view().with_central(central.data()) : st.view();
    // With CWENO this call also fills central, which the combination and projections below read
    // through p.
    recon::stencil_weights(m, st.view(), mats, central.data(), weights.data(), ldw);
    recon::combine_stencils(p, weights.data(), ldw, out.data());
    recon::face_eigensystem<5>(f, ul, ur, 1.4, l, r);
    recon::characteristic_polynomial<5>(m, l, r, p, mats, projected.data(), weights.data(), ldw, out.data());
    recon::indicator_forms<5>(p, mats, forms.data());
    // Repeated with forms, so that both ways of getting the indicators are counted: from the
    // projections and from the cell's forms.
    recon::characteristic_polynomial<5>(m, l, r, p, mats, projected.data(), weights.data(), ldw, out.data(),
                                        forms.data());
  }
  EXPECT_EQ(allocations.load() - before, 0);
}
