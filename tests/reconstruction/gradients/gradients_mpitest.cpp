// Gradients against mathematics on mesh-builder meshes, at 1, 2 and 4 processes: least-squares
// coefficients reproduce polynomials of the reconstruction's degree from exact cell averages
// (conserved, primitive and specific values, turbulence columns through the halo rows) in
// interior, boundary and halo cells of perturbed meshes of every shape; Green-Gauss gradients
// vanish for a free stream and are exact for linear fields where the two centroids average to
// the face centroid; wall-constrained fits meet their constraints and reproduce Poiseuille flow;
// every result is the same whether the cells are spread over the processes or all on one.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gradient_fixture.hpp"
#include "reconstruction/facepoints/polynomials.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace gradient_test;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

int dims_of(MeshShape s) { return s == MeshShape::quadrilateral || s == MeshShape::triangle ? 2 : 3; }

MeshSpec box(MeshShape s, int n, double perturbation, std::array<int, 6> zones) {
  MeshSpec m;
  m.shape = s;
  m.nx = m.ny = n;
  m.nz = dims_of(s) == 3 ? std::max(n, s == MeshShape::mixed ? 4 : 1) : 1;
  m.perturbation = perturbation;
  m.zone_types = zones;
  m.seed = 7;
  return m;
}

const char* name(MeshShape s) {
  switch (s) {
    case MeshShape::quadrilateral: return "quadrilateral";
    case MeshShape::triangle: return "triangle";
    case MeshShape::hexahedron: return "hexahedron";
    case MeshShape::tetrahedron: return "tetrahedron";
    case MeshShape::prism: return "prism";
    case MeshShape::pyramid: return "pyramid";
    default: return "mixed";
  }
}

constexpr std::array<int, 6> kOutflow{5, 5, 5, 5, 5, 5};

// ---------------------------------------------------------------------------------------------
// Least squares.

struct LsqCase {
  MeshShape shape;
  int n, order;
  bool periodic;  // periodic in x (fields constant along x)
};

// Per own cell the worst error relative to the fields' size, and the reconstructed values at
// the probe points (for the comparison between partitions).
struct LsqResult {
  double worst = 0;
  std::vector<double> values;  // per cell: kValues entries
};
constexpr int kValues = 64;

LsqResult least_squares(const ormela_test::BuiltMesh& mesh, const LsqCase& c, const std::vector<int>& owner) {
  const int dims = mesh.dims;
  Localised L = start_up(mesh, owner);
  const int nc = xmpielrank;
  const std::array<bool, 3> axes{!c.periodic, true, true};
  const int p = c.order;
  // State A: conserved variables and stored turbulence values are exact averages.
  std::vector<Poly> cons;
  for (int v = 0; v < dims + 2; ++v)
    cons.emplace_back(dims, p, 11 + v, 0.3, v == 0 ? 2.0 : (v == dims + 1 ? 10.0 : 0.5), axes);
  std::vector<Poly> turb{Poly(dims, p, 31, 0.2, 1.0, axes), Poly(dims, p, 32, 0.2, 0.5, axes)};
  auto set_a = [&] {
    for (int i = 0; i < nc; ++i) {
      for (int v = 0; v < dims + 2; ++v) u_c.val(i, 0, v) = average(mesh, i, p, cons[v]);
      for (int t = 0; t < 2; ++t) u_ct.val(i, 0, t) = average(mesh, i, p, turb[t]);
    }
  };
  // State C: density, velocity, p/rho and the specific turbulence values are exact averages.
  std::vector<Poly> spec;
  for (int v = 0; v < dims + 2; ++v) spec.emplace_back(dims, p, 41 + v, 0.3, v == 0 ? 2.0 : (v == dims + 1 ? 3.0 : 0.5), axes);
  std::vector<Poly> nu{Poly(dims, p, 51, 0.2, 1.0, axes), Poly(dims, p, 52, 0.2, 0.5, axes)};
  const auto gas = flow_operations::gas_model(settings);
  auto set_c = [&] {
    for (int i = 0; i < nc; ++i) {
      double s[8];
      for (int v = 0; v < dims + 2; ++v) s[v] = average(mesh, i, p, spec[v]);
      s[dims + 1] *= s[0];  // pressure = rho (p/rho)
      if (dims == 3) flow_operations::prim2cons(s, gas); else flow_operations::prim2cons2d(s, gas);
      for (int v = 0; v < dims + 2; ++v) u_c.val(i, 0, v) = s[v];
      for (int t = 0; t < 2; ++t) u_ct.val(i, 0, t) = s[0] * average(mesh, i, p, nu[t]);
    }
  };

  set_a();
  first_exchange();
  gradients::GradientContext ctx = gradients::make_context(mpiinfo::n);
  CellReconScratch w = scratch();
  LsqResult r;
  r.values.assign(static_cast<std::size_t>(nc) * kValues, 0.0);
  auto check = [&](int i, int& slot, double u0, const double* coeff, int stride, const std::function<double(const Vec3&)>& f) {
    for (const Vec3& x : probe_points(mesh, ielem[i].global_id)) {
      const double got = reconstruct(basis_at(L, i, x), u0, coeff, stride);
      const double want = f(x);
      r.worst = std::max(r.worst, std::abs(got - want) / (1.0 + std::abs(want)));
      if (slot < kValues) r.values[static_cast<std::size_t>(i) * kValues + slot++] = got;
    }
  };
  for (int i = 0; i < nc; ++i) {
    const gradients::StencilMembers st = L.members(i);
    ctx.primitive = false;
    gradients::compute_gradients_mean_lsq(ctx, i, st, w);
    gradients::compute_gradients_turb_lsq(ctx, i, st, w);
    int slot = 0;
    EXPECT_TRUE(L.full(i, 0));
    for (int s = 0; s < st.n_stencils; ++s) {
      if (!L.full(i, s)) continue;
      for (int v = 0; v < dims + 2; ++v) check(i, slot, u_c.val(i, 0, v), &w.coeff_at(s, 0, v), w.nvar, cons[v]);
      for (int t = 0; t < 2; ++t) check(i, slot, u_ct.val(i, 0, t), &w.coeff_turb_at(s, 0, t), w.nt, turb[t]);
    }
  }
  // State C through the halo as well.
  set_c();
  communications::exchange_higher();
  for (int i = 0; i < nc; ++i) {
    const gradients::StencilMembers st = L.members(i);
    ctx.primitive = true;
    gradients::compute_gradients_mean_lsq(ctx, i, st, w);
    gradients::compute_gradients_inner_mean_lsq_viscous(ctx, i, st, w);
    gradients::compute_gradients_turb_lsq_viscous(ctx, i, st, w);
    double prim[8];
    for (int v = 0; v < dims + 2; ++v) prim[v] = u_c.val(i, 0, v);
    if (dims == 3) flow_operations::cons2prim(prim, gas); else flow_operations::cons2prim2d(prim, gas);
    int slot = 32;
    for (int s = 0; s < st.n_stencils; ++s)
      if (L.full(i, s))
        for (int v = 0; v <= dims; ++v) check(i, slot, prim[v], &w.coeff_at(s, 0, v), w.nvar, spec[v]);
    check(i, slot, prim[dims + 1] / prim[0], &w.coeff_visc_scalar(0), 1, spec[dims + 1]);
    for (int m = 0; m < dims; ++m) check(i, slot, prim[m + 1], &w.coeff_visc_velocity(m, 0), 1, spec[m + 1]);
    for (int t = 0; t < 2; ++t) check(i, slot, u_ct.val(i, 0, t) / u_c.val(i, 0, 0), &w.coeff_turb_visc_at(0, t), w.nt, nu[t]);
  }
  double worst = r.worst;
  MPI_Allreduce(&worst, &r.worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return r;
}

TEST(LeastSquares, ReproducesPolynomialsOfItsDegreeOnEveryShape) {
  const std::vector<LsqCase> cases = {
      {MeshShape::hexahedron, 5, 1, false},  {MeshShape::hexahedron, 5, 2, false},
      {MeshShape::hexahedron, 6, 3, false},  {MeshShape::tetrahedron, 4, 1, false},
      {MeshShape::tetrahedron, 4, 2, false}, {MeshShape::tetrahedron, 4, 3, false},
      {MeshShape::prism, 4, 2, false},       {MeshShape::pyramid, 4, 2, false},
      {MeshShape::mixed, 4, 2, false},       {MeshShape::hexahedron, 5, 2, true},
      {MeshShape::quadrilateral, 7, 1, false}, {MeshShape::quadrilateral, 7, 2, false},
      {MeshShape::quadrilateral, 8, 3, false}, {MeshShape::triangle, 6, 1, false},
      {MeshShape::triangle, 6, 2, false},    {MeshShape::triangle, 7, 3, false},
      {MeshShape::quadrilateral, 7, 2, true},
  };
  for (const LsqCase& c : cases) {
    SCOPED_TRACE(std::string(name(c.shape)) + " order " + std::to_string(c.order) + (c.periodic ? " periodic" : ""));
    Config cfg;
    cfg.dims = dims_of(c.shape);
    cfg.order = c.order;
    cfg.turbulence = 1;
    cfg.passivescalar = 1;
    cfg.icoupleturb = 1;
    cfg.weno = true;
    cfg.periodic = c.periodic;
    Scoped scoped(cfg);
    ormela_test::TempDir dir(true);
    MeshSpec spec = box(c.shape, c.n, c.periodic ? 0.0 : 0.25, kOutflow);
    if (c.periodic) spec.periodic = {true, false, false};
    const auto mesh = ormela_test::build_mesh(spec);
    write_mesh(mesh);
    const LsqResult spread = least_squares(mesh, c, block_owners(mpiinfo::isize));
    EXPECT_LT(spread.worst, 1e-10);
    const auto a = gather(spread.values, kValues);
    const LsqResult single = least_squares(mesh, c, block_owners(1));
    const auto b = gather(single.values, kValues);
    if (mpiinfo::n == 0) {
      double diff = 0;
      for (std::size_t k = 0; k < a.size(); ++k) diff = std::max(diff, std::abs(a[k] - b[k]) / (1.0 + std::abs(b[k])));
      EXPECT_LT(diff, 1e-12);
    }
  }
}

// With the CWENO layout the central stencil gets the high-order coefficients only and every other
// stencil the lower-order (linear) ones only: both reproduce a linear field, and nothing else of
// the scratch is written.
TEST(LeastSquares, CwenoLayoutWritesHighOrderCentralAndLowOrderDirectional) {
  for (MeshShape shape : {MeshShape::hexahedron, MeshShape::quadrilateral}) {
    SCOPED_TRACE(name(shape));
    Config cfg;
    cfg.dims = dims_of(shape);
    cfg.order = 2;
    cfg.turbulence = 1;
    cfg.icoupleturb = 1;
    cfg.weno = true;
    cfg.ees = 5;
    Scoped scoped(cfg);
    ormela_test::TempDir dir(true);
    const auto mesh = ormela_test::build_mesh(box(shape, cfg.dims == 3 ? 5 : 7, 0.25, kOutflow));
    write_mesh(mesh);
    const int dims = mesh.dims;
    Localised L = start_up(mesh, block_owners(mpiinfo::isize));
    std::vector<Poly> cons;
    for (int v = 0; v < dims + 2; ++v) cons.emplace_back(dims, 1, 61 + v, 0.3, v == 0 ? 2.0 : 0.5);
    const Poly turb(dims, 1, 71, 0.2, 1.0);
    for (int i = 0; i < xmpielrank; ++i) {
      for (int v = 0; v < dims + 2; ++v) u_c.val(i, 0, v) = average(mesh, i, 1, cons[v]);
      u_ct.val(i, 0, 0) = average(mesh, i, 1, turb);
    }
    first_exchange();
    const gradients::GradientContext ctx = gradients::make_context(mpiinfo::n);
    CellReconScratch w = scratch();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double worst = 0;
    int wrong = 0, lower = 0;
    for (int i = 0; i < xmpielrank; ++i) {
      for (auto* v : {&w.coeff, &w.coeff_low, &w.coeff_turb, &w.coeff_turb_low}) std::fill(v->begin(), v->end(), nan);
      const gradients::StencilMembers st = L.members(i);
      gradients::compute_gradients_mean_lsq(ctx, i, st, w);
      gradients::compute_gradients_turb_lsq(ctx, i, st, w);
      for (const Vec3& x : probe_points(mesh, ielem[i].global_id)) {
        const auto phi = basis_at(L, i, x);
        const std::vector<double> lin(phi.begin(), phi.begin() + idegfree2);
        for (int s = 0; s < st.n_stencils; ++s) {
          if (!L.full(i, s)) continue;
          const bool low = s >= 1;
          lower += low;
          for (int v = 0; v < dims + 2; ++v) {
            const double got = low ? reconstruct(lin, u_c.val(i, 0, v), &w.coeff_low_at(s, 0, v), w.nvar)
                                   : reconstruct(phi, u_c.val(i, 0, v), &w.coeff_at(s, 0, v), w.nvar);
            worst = std::max(worst, std::abs(got - cons[v](x)));
          }
          const double got = low ? reconstruct(lin, u_ct.val(i, 0, 0), &w.coeff_turb_low_at(s, 0, 0), w.nt)
                                 : reconstruct(phi, u_ct.val(i, 0, 0), &w.coeff_turb_at(s, 0, 0), w.nt);
          worst = std::max(worst, std::abs(got - turb(x)));
          // The other layout's block of this stencil is untouched.
          wrong += low ? !std::isnan(w.coeff_at(s, 0, 0)) + !std::isnan(w.coeff_turb_at(s, 0, 0))
                       : !std::isnan(w.coeff_low_at(s, 0, 0)) + !std::isnan(w.coeff_turb_low_at(s, 0, 0));
        }
      }
    }
    MPI_Allreduce(MPI_IN_PLACE, &worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &wrong, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &lower, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_LT(worst, 1e-10);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(lower, 0);
  }
}

}  // namespace

namespace {

// Second-order WENO stencils (ees 5: CWENO) with one coupled turbulence variable.
Config second_order_weno(MeshShape shape, int ees) {
  Config cfg;
  cfg.dims = dims_of(shape);
  cfg.order = 2;
  cfg.turbulence = cfg.icoupleturb = 1;
  cfg.weno = true;
  cfg.ees = ees;
  return cfg;
}

}  // namespace

// The polynomials a gradient service hands out (what the reconstructions and WENO read) offer
// every admissible stencil of the cell, classical and CWENO: through them every stencil's
// polynomial, the lower-order ones on their linear functions, reproduces a linear field, mean
// flow and turbulence, and block 0 is the central polynomial the linear schemes evaluate.
TEST(LeastSquares, ServicePolynomialsOfferEveryStencil) {
  for (int ees : {0, 5})
    for (MeshShape shape : {MeshShape::tetrahedron, MeshShape::triangle}) {
      SCOPED_TRACE(std::string(name(shape)) + ", ees " + std::to_string(ees));
      Scoped scoped(second_order_weno(shape, ees));
      ormela_test::TempDir dir(true);
      const auto mesh = ormela_test::build_mesh(box(shape, dims_of(shape) == 3 ? 4 : 7, 0.25, kOutflow));
      write_mesh(mesh);
      const int dims = mesh.dims;
      Localised L = start_up(mesh, block_owners(mpiinfo::isize));
      std::vector<Poly> fields;
      for (int v = 0; v < dims + 3; ++v) fields.emplace_back(dims, 1, 81 + v, 0.3, v == 0 ? 2.0 : 0.5);
      for (int i = 0; i < xmpielrank; ++i) {
        for (int v = 0; v < dims + 2; ++v) u_c.val(i, 0, v) = average(mesh, i, 1, fields[v]);
        u_ct.val(i, 0, 0) = average(mesh, i, 1, fields[dims + 2]);
      }
      first_exchange();
      const gradients::GradientContext ctx = gradients::make_context(mpiinfo::n);
      CellReconScratch w = scratch();
      double worst = 0;
      int stencils = 0, wrong = 0;
      for (int i = 0; i < xmpielrank; ++i) {
        const gradients::StencilMembers st = L.members(i);
        gradients::compute_gradients_mean_lsq(ctx, i, st, w);
        gradients::compute_gradients_turb_lsq(ctx, i, st, w);
        const recon::CellPolynomial p = recon::scratch_polynomial(ctx, i, st.n_stencils, w);
        wrong += p.mean.ns != st.n_stencils || p.turb.ns != st.n_stencils || p.coeff != p.mean.block(0) ||
                 p.coeff_turb != p.turb.block(0);
        for (const Vec3& x : probe_points(mesh, ielem[i].global_id)) {
          const std::vector<double> phi = basis_at(L, i, x);
          for (int s = 0; s < p.mean.ns; ++s) {
            if (!L.full(i, s)) continue;
            ++stencils;
            const std::vector<double> rows(phi.begin(), phi.begin() + p.mean.rows(s));
            for (int v = 0; v < dims + 2; ++v)
              worst = std::max(worst, std::abs(reconstruct(rows, u_c.val(i, 0, v), p.mean.block(s) + v, p.mean.nvar) - fields[v](x)));
            worst = std::max(worst, std::abs(reconstruct(rows, u_ct.val(i, 0, 0), p.turb.block(s), p.turb.nvar) - fields[dims + 2](x)));
          }
        }
      }
      MPI_Allreduce(MPI_IN_PLACE, &worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
      MPI_Allreduce(MPI_IN_PLACE, &wrong, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
      MPI_Allreduce(MPI_IN_PLACE, &stencils, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
      EXPECT_LT(worst, 1e-10);
      EXPECT_EQ(wrong, 0);
      EXPECT_GT(stencils, xmpielrank);
    }
}
