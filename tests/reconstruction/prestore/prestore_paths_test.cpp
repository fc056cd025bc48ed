// The paths of the per-cell pre-storage beyond the full-rank central stencil: meshes one cell
// thick (the principal-axis frame), directional stencils that determine too little (dropped and
// counted again), the lower-order stencils of the CWENO variant, the 2-D accuracy diagnostics,
// the same bits with any number of threads, and the release of the set-up scratch.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>

#include "reconstruction/prestore/frame.hpp"
#include "reconstruction/prestore/indicators.hpp"
#include "reconstruction/prestore/stencil_fixture.hpp"

namespace {

using namespace ormela_test;

// A random polynomial of degree p in the physical coordinates whose flag in `axes` is set.
struct PhysicalPoly {
  std::vector<std::array<int, 3>> exps;
  std::vector<double> coef;
  PhysicalPoly(int p, std::array<bool, 3> axes, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int a = 0; a <= p; ++a)
      for (int b = 0; a + b <= p; ++b)
        for (int c = 0; a + b + c <= p; ++c)
          if ((a == 0 || axes[0]) && (b == 0 || axes[1]) && (c == 0 || axes[2])) exps.push_back({a, b, c}), coef.push_back(u(gen));
  }
  double operator()(const Vec3& x) const {
    double v = 0;
    for (std::size_t k = 0; k < exps.size(); ++k)
      v += coef[k] * std::pow(x[0], exps[k][0]) * std::pow(x[1], exps[k][1]) * std::pow(x[2], exps[k][2]);
    return v;
  }
};

Vec3 mul(const transform::Mat3& m, const Vec3& x, const Vec3& shift = {0, 0, 0}) {
  Vec3 r = shift;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i] += m[i][j] * x[j];
  return r;
}

// Largest error, relative to the largest value seen, of the stored reconstruction of u in
// cell 0 from the exact member averages of stencil s (slot `slot`, stored frame cs), at points
// of the cell's simplices. lower: the CWENO lower-order block and basis.
double reconstruction_error(const LocalStencil& s, const prestore::CellStencils& cs, int slot, int p,
                            bool lower, const std::function<double(const Vec3&)>& u) {
  using namespace declaration;
  const int dims = s.dims;
  const transform::Mat3 jac = prestore::frame_inverse(dims, s.inv_jacobian);  // fixture frame
  auto physical = [&](const Vec3& xi) {
    Vec3 x = mul(jac, xi, s.origin);
    if (dims == 2) x[2] = 0;
    return x;
  };
  const int m = static_cast<int>(s.cells.size()) - 1;
  std::vector<double> avg(s.cells.size());
  double scale = 0;
  for (std::size_t k = 0; k < s.cells.size(); ++k) {
    avg[k] = integrate(dims, s.shape[k], s.member(static_cast<int>(k)), p, [&](const Vec3& xi) { return u(physical(xi)); }) /
             s.volume[k];
    scale = std::max(scale, std::abs(avg[k]));
  }
  prestore::BasisSpec b;
  b.dims = dims, b.poly = settings.spatial.poly, b.order = lower ? iorder2 : ielem[0].order;
  b.ndof = lower ? idegfree2 : ielem[0].dof, b.volume = cs.volume, b.igqrules = settings.spatial.igqrules;
  b.integrals = lower ? integ_basis[0].values_low : integ_basis[0].values;
  const double* pinv = lower ? prestored.stencil_pinv_low(0, slot) : prestored.stencil_pinv(0, slot);
  std::vector<double> c(b.ndof, 0.0), phi(b.ndof);
  for (int j = 0; j < b.ndof; ++j)
    for (int k = 0; k < m; ++k) c[j] += pinv[j + static_cast<std::size_t>(k) * b.ndof] * (avg[k + 1] - avg[0]);
  double error = 0;
  const auto t = simplices_of(dims, s.shape[0], s.member(0));
  for (int q = 0; q < t.count; ++q)
    for (const auto& pt : gm_rule(dims, 3)) {
      Vec3 xi{0, 0, 0};
      for (int k = 0; k <= dims; ++k)
        for (int d = 0; d < 3; ++d) xi[d] += pt.l[k] * t.t[q][k][d];
      const Vec3 x = physical(xi);
      Vec3 d = x;
      for (int a = 0; a < 3; ++a) d[a] -= cs.origin[a];
      prestore::basis_values(b, mul(cs.inv_jacobian, d), phi.data());
      double rec = avg[0];
      for (int j = 0; j < b.ndof; ++j) rec += c[j] * phi[j];
      error = std::max(error, std::abs(rec - u(x)));
      scale = std::max(scale, std::abs(u(x)));
    }
  return error / scale;
}

// Meshes one cell thick: the shock tube (spans x), a one-layer slab of hexahedra (x and y) and
// a one-row strip of quadrilaterals (x). The central stencil determines exactly the functions of
// the spanned directions, every stored value is finite, and polynomials of those directions are
// reproduced at points all over the cell, also away from the stencil's axis.
TEST(PrestorePaths, OneCellThickMeshesReproduceThePolynomialsOfTheirDirections) {
  struct Case {
    const char* name;
    BuiltMesh mesh;
    int cell;
    std::array<bool, 3> axes;
  };
  MeshSpec slab;
  slab.shape = MeshShape::hexahedron, slab.nx = 9, slab.ny = 9, slab.nz = 1, slab.length = {1.0, 1.3, 0.05};
  MeshSpec strip;
  strip.shape = MeshShape::quadrilateral, strip.nx = 14, strip.ny = 1, strip.length = {1.0, 0.04, 1.0};
  const Case cases[] = {{"shock tube", shock_tube(), 50, {true, false, false}},
                        {"slab", build_mesh(slab), 40, {true, true, false}},
                        {"strip", build_mesh(strip), 7, {true, false, false}}};
  for (const Case& k : cases) {
    const int dims = k.mesh.dims;
    const int spanned = k.axes[0] + k.axes[1] + k.axes[2];
    for (int poly : dims == 3 ? std::vector<int>{1, 2} : std::vector<int>{1})
      for (int p = 1; p <= 4; ++p) {
        const int expected = spanned == 1 ? p : basis::n_basis2(p);
        const int size = 2 * expected + 1;
        const LocalStencil s = local_stencil(k.mesh, k.cell, size);
        PrestoreRun run(dims, poly, p, s.shape[0], 1, size, 1);
        prestore::CellStencils cs = cell_stencils(s);
        const prestore::CellOutcome out = prestore::prestore_reconstruction(0, 0, cs);
        EXPECT_TRUE(out.reframed) << k.name;
        EXPECT_EQ(out.determined[0], expected) << k.name << " poly " << poly << " order " << p;
        const double* pinv = declaration::prestored.stencil_pinv(0, 0);
        for (int q = 0; q < declaration::idegfree * (size - 1); ++q) ASSERT_TRUE(std::isfinite(pinv[q])) << k.name;
        const PhysicalPoly u(p, k.axes, 11u + p);
        EXPECT_LE(reconstruction_error(s, cs, 0, p, false, u), 1e-10) << k.name << " poly " << poly << " order " << p;
        // The new frame keeps the cell's volume ratio to its members.
        EXPECT_NEAR(cs.volume / s.volume[0], out.volume_factor, 1e-12 * out.volume_factor);
      }
  }
}

// A cell with a full-rank central stencil keeps its frame.
TEST(PrestorePaths, FullRankCellsKeepTheirFrame) {
  MeshSpec spec;
  spec.shape = MeshShape::tetrahedron, spec.nx = spec.ny = spec.nz = 4, spec.perturbation = 0.25;
  const BuiltMesh mesh = build_mesh(spec);
  const LocalStencil s = local_stencil(mesh, 100, 20);
  PrestoreRun run(3, 1, 2, 2, 1, 20, 1);
  prestore::CellStencils cs = cell_stencils(s);
  const prestore::CellOutcome out = prestore::prestore_reconstruction(0, 0, cs);
  EXPECT_FALSE(out.reframed);
  EXPECT_EQ(cs.inv_jacobian, s.inv_jacobian);
  EXPECT_EQ(cs.volume, s.volume[0]);
}

// Directional stencils with fewer rows than functions are dropped: the others move up in
// order, the cell's stencil count and full-stencil flag are counted again, freed slots are zero.
TEST(PrestorePaths, DirectionalStencilsThatDetermineTooLittleAreDropped) {
  MeshSpec spec;
  spec.shape = MeshShape::hexahedron, spec.nx = spec.ny = spec.nz = 4, spec.perturbation = 0.2;
  const BuiltMesh mesh = build_mesh(spec);
  const int cell = 21;
  const LocalStencil full = local_stencil(mesh, cell, 20), scant = local_stencil(mesh, cell, 6);
  const LocalStencil other = local_stencil(mesh, cell, 19);
  PrestoreRun run(3, 1, 2, 1, 1, 20, 5);
  prestore::CellStencils cs = cell_stencils(full, scant, other, scant, full);
  const prestore::CellOutcome out = prestore::prestore_reconstruction(0, 0, cs);
  EXPECT_EQ(out.determined, (std::vector<int>{9, 5, 9, 5, 9}));
  EXPECT_EQ(out.kept, (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(declaration::ielem[0].n_stencils, 3);
  EXPECT_EQ(declaration::ielem[0].full_stencil, 0);  // ees 0: more than 3 stencils needed
  const std::size_t block = 9 * 19;
  auto& st = declaration::prestored;
  EXPECT_EQ(std::memcmp(st.stencil_pinv(0, 0), st.stencil_pinv(0, 2), block * sizeof(double)), 0);
  // Slot 1 holds the third stencil: it reproduces quadratics from its own 18 rows.
  const PhysicalPoly u(2, {true, true, true}, 4u);
  EXPECT_LE(reconstruction_error(other, cs, 1, 2, false, u), 1e-10);
  for (int slot : {3, 4})
    for (std::size_t q = 0; q < block; ++q) ASSERT_EQ(st.stencil_pinv(0, slot)[q], 0.0);
  prestore::PrestoreTally tally;
  tally.add(0, out);
  EXPECT_EQ(tally.dropped_directional, 2);
}

// CWENO (ees 5): the central stencil keeps the full order, the others get the lower-order
// (linear) pseudo-inverses, basis integrals and indicator matrix; only the central stencil has a
// full-order block.
TEST(PrestorePaths, LowerOrderStencilsOfTheCwenoVariant) {
  MeshSpec spec;
  spec.shape = MeshShape::prism, spec.nx = spec.ny = spec.nz = 4, spec.perturbation = 0.25;
  const BuiltMesh mesh = build_mesh(spec);
  const int cell = 60;
  const LocalStencil central = local_stencil(mesh, cell, 40), low = local_stencil(mesh, cell, 9);
  PrestoreRun run(3, 1, 3, 4, 1, 40, 3, 5, 1);
  prestore::CellStencils cs = cell_stencils(central, low, low);
  const prestore::CellOutcome out = prestore::prestore_reconstruction(0, 0, cs);
  EXPECT_EQ(out.determined, (std::vector<int>{19, 3, 3}));
  const PhysicalPoly cubic(3, {true, true, true}, 8u), linear(1, {true, true, true}, 9u);
  EXPECT_LE(reconstruction_error(central, cs, 0, 3, false, cubic), 1e-10);
  for (int slot : {1, 2}) EXPECT_LE(reconstruction_error(low, cs, slot, 1, true, linear), 1e-10);
  EXPECT_EQ(declaration::prestored.full_slots(), 1);
  // The lower-order indicator is that of the linear basis: c^T S c = V |c|^2 for the gradient c.
  const double* sl = declaration::prestored.indicator_matrix_low(0);
  const double c[3] = {0.3, -1.1, 0.7};
  double q = 0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) q += c[a] * sl[a + 3 * b] * c[b];
  EXPECT_NEAR(q, cs.volume * (0.09 + 1.21 + 0.49), 1e-12 * q);
}

// 2-D accuracy test (initcond 0): per kept stencil the spread of its pseudo-inverse's
// magnitudes, zero beyond the kept ones.
TEST(PrestorePaths, AccuracyDiagnosticsOfTheKeptStencils) {
  MeshSpec spec;
  spec.shape = MeshShape::quadrilateral, spec.nx = spec.ny = 8, spec.perturbation = 0.25;
  const BuiltMesh mesh = build_mesh(spec);
  const LocalStencil central = local_stencil(mesh, 27, 12), scant = local_stencil(mesh, 27, 4);
  const LocalStencil other = local_stencil(mesh, 27, 11);
  PrestoreRun run(2, 1, 2, 5, 1, 12, 3, 0, 0, 0);
  prestore::CellStencils cs = cell_stencils(central, scant, other);
  std::vector<double> diagnostics(7, -1.0);
  cs.accuracy_diagnostics = diagnostics.data(), cs.diagnostics_width = 7;
  prestore::prestore_reconstruction(0, 0, cs);
  for (int slot : {0, 1}) {
    const double* p = declaration::prestored.stencil_pinv(0, slot);
    double big = 0, small = 1e300;
    for (int q = 0; q < 5 * 11; ++q)
      if (p[q] != 0) big = std::max(big, std::abs(p[q])), small = std::min(small, std::abs(p[q]));
    EXPECT_EQ(diagnostics[slot], big / small);
    EXPECT_GT(big / small, 1.0);
  }
  for (int slot = 2; slot < 7; ++slot) EXPECT_EQ(diagnostics[slot], 0.0);
}

// The stored data of every cell are the same bits with one and with four threads.
TEST(PrestorePaths, SameBitsWithOneAndFourThreads) {
  MeshSpec spec;
  spec.shape = MeshShape::mixed, spec.nx = spec.ny = 4, spec.nz = 4, spec.perturbation = 0.25;
  const BuiltMesh mesh = build_mesh(spec);
  const int nc = static_cast<int>(mesh.cells.size());
  std::vector<LocalStencil> stencils;
  for (int c = 0; c < nc; ++c) stencils.push_back(local_stencil(mesh, c, 20));
  std::vector<double> first;
  for (int threads : {1, 4}) {
    PrestoreRun run(3, 2, 2, 1, nc, 20, 1, 0, 1);
    memory::create_workspaces(4);
    for (int c = 0; c < nc; ++c) {
      declaration::ielem[c].shape_code = mesh.cells[c].shape;
      declaration::ielem[c].n_faces = mesh.cells[c].shape == 1 ? 6 : (mesh.cells[c].shape == 2 ? 4 : 5);
    }
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int c = 0; c < nc; ++c) {
      prestore::CellStencils cs = cell_stencils(stencils[c]);
      prestore::prestore_reconstruction(0, c, cs);
    }
    std::vector<double> all;
    for (int c = 0; c < nc; ++c) {
      const double* p = declaration::prestored.stencil_pinv(c, 0);
      all.insert(all.end(), p, p + 9 * 19);
      const double* s = declaration::prestored.indicator_matrix(c);
      all.insert(all.end(), s, s + 81);
      const double* v = declaration::integ_basis[c].values;
      all.insert(all.end(), v, v + 9);
    }
    if (threads == 1) first = all;
    else EXPECT_EQ(std::memcmp(first.data(), all.data(), all.size() * sizeof(double)), 0);
  }
}

// memory1 sizes both sets of a thread's least-squares scratch; memory11 releases the set-up set
// and keeps the run set (the basis derivatives, the transposed inverse Jacobian, the sources).
TEST(PrestorePaths, SetUpScratchReleasedAfterThePrestorage) {
  using namespace declaration;
  const Settings saved = settings;
  const int keep[3] = {idegfree, imaxdegfree, numberofpoints2};
  settings.cases.dimensiona = 2, settings.cases.turbulenceequations = 0;
  idegfree = 9, imaxdegfree = 30, numberofpoints2 = 4;
  ThreadWorkspace ws;
  memory::memory1(ws);
  EXPECT_EQ(ws.prestore.lsqm.size(), 30u * 9u);
  EXPECT_EQ(ws.prestore.zzder.size(), 9u * 6u * 4u);  // allocated in 2-D as well
  EXPECT_TRUE(ws.prestore.source_t.empty());
  memory::memory11(ws);
  const PrestoreScratch& p = ws.prestore;
  for (const auto* v : {&p.lsqm, &p.vellsqmat, &p.lscqm, &p.qff, &p.rff, &p.qtff, &p.invrff, &p.basefaceval,
                        &p.basefacgval, &p.intbs})
    EXPECT_EQ(v->capacity(), 0u);
  EXPECT_EQ(p.permutation.capacity(), 0u);
  EXPECT_EQ(p.xder.size(), 9u);
  EXPECT_EQ(p.xxder.size(), 9u * 6u * 4u);
  settings = saved;
  idegfree = keep[0], imaxdegfree = keep[1], numberofpoints2 = keep[2];
}

}  // namespace
