// Green-Gauss gradients on mesh-builder meshes at 1, 2 and 4 processes: a free stream gives
// zero on every shape with inflow, outflow, far-field and periodic faces; a linear field is
// exact in interior and halo cells of uniform quadrilateral, triangle, hexahedral and prismatic
// meshes, across periodic faces for fields constant along the axis, and at walls for a
// velocity that vanishes there, also across a stretched layer; the results are bit for bit
// those of one process; the averaged gradients of a level equal to the working one are the
// working gradients.
#include <gtest/gtest.h>

#include <cmath>

#include "gradient_fixture.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace gradient_test;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

int dims_of(MeshShape s) { return s == MeshShape::quadrilateral || s == MeshShape::triangle ? 2 : 3; }

// A linear primitive field (density, velocity, p/rho) and specific turbulence values; the
// cell states are its values at the centroids, which are the exact averages.
struct Linear {
  std::array<double, 4> rho, T;
  std::array<std::array<double, 4>, 3> u;
  std::array<std::array<double, 4>, 2> nu;
  static double at(const std::array<double, 4>& a, const Vec3& x) { return a[0] + a[1] * x[0] + a[2] * x[1] + a[3] * x[2]; }
};

Vec3 centroid(const ormela_test::BuiltMesh& m, int g) {
  Vec3 c{0, 0, 0};
  const auto v = vertices(m, g);
  const double vol = ormela_test::integrate(m.dims, m.cells[g].shape, v, 1, [](const Vec3&) { return 1.0; });
  for (int d = 0; d < 3; ++d)
    c[d] = ormela_test::integrate(m.dims, m.cells[g].shape, v, 1, [&](const Vec3& x) { return x[d]; }) / vol;
  return c;
}

void set_linear(const ormela_test::BuiltMesh& mesh, const Linear& f) {
  const int dims = mesh.dims;
  const auto gas = flow_operations::gas_model(settings);
  for (int i = 0; i < xmpielrank; ++i) {
    const Vec3 c = centroid(mesh, ielem[i].global_id);
    double s[8];
    s[0] = Linear::at(f.rho, c);
    for (int a = 0; a < dims; ++a) s[a + 1] = Linear::at(f.u[a], c);
    s[dims + 1] = s[0] * Linear::at(f.T, c);
    if (dims == 3) flow_operations::prim2cons(s, gas); else flow_operations::prim2cons2d(s, gas);
    for (int v = 0; v < dims + 2; ++v) u_c.val(i, 0, v) = s[v];
    for (int t = 0; t < u_ct.variables(); ++t) u_ct.val(i, 0, t) = s[0] * Linear::at(f.nu[t], c);
  }
}

// Gradient rows of every own cell by the drivers (Green-Gauss only: flag 1).
void all_gradients(const Localised& L) {
  const gradients::GradientContext ctx = gradients::make_context(mpiinfo::n);
  CellReconScratch w = scratch();
  for (int i = 0; i < xmpielrank; ++i) {
    if (ielem[i].boundary_cell == 1)
      gradients::allgrads_mix(ctx, i, L.members(i), w);
    else
      gradients::allgrads_inner(ctx, i, L.members(i), w);
  }
}

std::vector<double> rows() {
  const int width = viscous_gradients.width();
  std::vector<double> mine;
  for (int i = 0; i < xmpielrank; ++i) mine.insert(mine.end(), viscous_gradients.at(i), viscous_gradients.at(i) + width);
  return gather(mine, width);
}

// Worst |computed - exact| over the cells that `take` selects, for the gradient of the field.
double worst_error(const Linear& f, int dims, int nt, const std::function<bool(const ElementRecord&)>& take) {
  double worst = 0;
  for (int i = 0; i < xmpielrank; ++i) {
    if (!take(ielem[i])) continue;
    const double* g = viscous_gradients.at(i);
    for (int d = 0; d < dims; ++d) {
      for (int a = 0; a < dims; ++a) worst = std::max(worst, std::abs(g[a * dims + d] - f.u[a][d + 1]));
      worst = std::max(worst, std::abs(g[dims * dims + d] - f.T[d + 1]));
      for (int t = 0; t < nt; ++t) worst = std::max(worst, std::abs(g[(dims + 1 + t) * dims + d] - f.nu[t][d + 1]));
    }
  }
  double all = 0;
  MPI_Allreduce(&worst, &all, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return all;
}

// Constant along x and z, density and p/rho too; velocity and turbulence vanishing at y = 0.
Linear vanishing_at_the_wall() {
  Linear g;
  g.rho = {1.5, 0, 0.2, 0};
  g.T = {2.0, 0, 0, 0};
  g.u = {{{0, 0, 0.4, 0}, {0, 0, -0.3, 0}, {0, 0, 0.2, 0}}};
  g.nu = {{{0, 0, 0.3, 0}, {0, 0, 0.7, 0}}};
  return g;
}

Config ns_config(int dims, bool periodic, int greengo, int turbulence) {
  Config c;
  c.dims = dims;
  c.order = 1;
  c.turbulence = turbulence;
  c.passivescalar = turbulence;
  c.greengo = greengo;
  c.periodic = periodic;
  return c;
}

TEST(GreenGauss, FreeStreamGivesZeroOnEveryShape) {
  for (MeshShape shape : {MeshShape::hexahedron, MeshShape::tetrahedron, MeshShape::prism, MeshShape::pyramid,
                          MeshShape::mixed, MeshShape::quadrilateral, MeshShape::triangle})
   for (bool perturbed : {true, false}) {
    const int dims = dims_of(shape);
    SCOPED_TRACE(std::to_string(static_cast<int>(shape)) + (perturbed ? " perturbed" : " periodic"));
    if (!perturbed && shape == MeshShape::mixed) continue;  // its layers do not pair across z
    Scoped scoped(ns_config(dims, !perturbed, 1, 0));
    ormela_test::TempDir dir(true);
    MeshSpec spec;
    spec.shape = shape;
    spec.nx = spec.ny = 4;
    spec.nz = 4;
    // Inflow, outflow and far-field faces on a perturbed mesh; on a uniform one the far field
    // sides (3-D: z, 2-D: y) are periodic.
    spec.perturbation = perturbed ? 0.2 : 0.0;
    spec.zone_types = {4, 5, 9, 9, 9, 9};
    if (!perturbed) spec.periodic = {false, dims == 2, dims == 3};
    const auto mesh = ormela_test::build_mesh(spec);
    write_mesh(mesh);
    const Localised L = start_up(mesh, block_owners(mpiinfo::isize));
    double s[8] = {1.0, 0.5, 0.25, dims == 3 ? 0.1 : 1.0, 1.0};
    if (dims == 2) s[3] = 1.0;
    const auto gas = flow_operations::gas_model(settings);
    if (dims == 3) flow_operations::prim2cons(s, gas); else flow_operations::prim2cons2d(s, gas);
    for (int i = 0; i < xmpielrank; ++i)
      for (int v = 0; v < dims + 2; ++v) u_c.val(i, 0, v) = s[v];
    first_exchange();
    all_gradients(L);
    double worst = 0;
    for (int i = 0; i < xmpielrank; ++i) {
      const double h = std::pow(ielem[i].volume, 1.0 / dims);
      for (int k = 0; k < (dims + 1) * dims; ++k) worst = std::max(worst, std::abs(viscous_gradients.at(i)[k]) * h);
    }
    double all = 0;
    MPI_Allreduce(&worst, &all, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    EXPECT_LT(all, 1e-13);
  }
}

TEST(GreenGauss, LinearFieldsExactWhereCentroidsAverageToTheFaceCentroid) {
  for (MeshShape shape : {MeshShape::quadrilateral, MeshShape::triangle, MeshShape::hexahedron, MeshShape::prism}) {
    const int dims = dims_of(shape);
    SCOPED_TRACE(std::to_string(static_cast<int>(shape)));
    Scoped scoped(ns_config(dims, true, 1, 1));
    ormela_test::TempDir dir(true);
    MeshSpec spec;
    spec.shape = shape;
    spec.nx = spec.ny = spec.nz = 4;
    spec.length = {1.0, 0.8, 1.2};
    // Periodic in x (and z), wall at y-min, outflow at y-max.
    spec.zone_types = {5, 5, 3, 5, 5, 5};
    spec.periodic = {true, false, dims == 3};
    const auto mesh = ormela_test::build_mesh(spec);
    write_mesh(mesh);
    std::vector<double> spread, single;
    for (int run = 0; run < 2; ++run) {
      const Localised L = start_up(mesh, block_owners(run == 0 ? mpiinfo::isize : 1));
      // Everywhere linear: exact in the cells without boundary faces (interior and halo faces).
      Linear f;
      f.rho = {1.5, 0.1, 0.2, 0.05};
      f.T = {2.0, 0.3, 0.1, dims == 3 ? -0.2 : 0.0};
      f.u = {{{0.3, 0.4, -0.2, 0.1}, {0.1, -0.3, 0.25, 0.2}, {0.2, 0.1, 0.3, -0.15}}};
      f.nu = {{{1.0, 0.2, -0.1, 0.3}, {0.5, -0.2, 0.4, 0.1}}};
      if (dims == 2)
        for (auto* a : {&f.rho, &f.T, &f.u[0], &f.u[1], &f.nu[0], &f.nu[1]}) (*a)[3] = 0.0;
      set_linear(mesh, f);
      first_exchange();
      all_gradients(L);
      EXPECT_LT(worst_error(f, dims, 2, [](const ElementRecord& e) {
                  for (int k = 0; k < e.n_faces; ++k)
                    if (e.face_bound[k] >= 0) return false;
                  return true;
                }), 1e-12);
      // Constant along the periodic axes, velocity and turbulence vanishing at the wall: exact
      // in every cell without an outflow face.
      const Linear g = vanishing_at_the_wall();
      set_linear(mesh, g);
      communications::exchange_higher();
      all_gradients(L);
      EXPECT_LT(worst_error(g, dims, 2, [](const ElementRecord& e) {
                  for (int k = 0; k < e.n_faces; ++k)
                    if (e.face_bound[k] >= 0 && ibound[e.face_bound[k]].bc_code == declaration::BoundaryKind::outflow) return false;
                  return true;
                }), 1e-12);
      (run == 0 ? spread : single) = rows();
    }
    if (mpiinfo::n == 0) {
      ASSERT_EQ(spread.size(), single.size());
      for (std::size_t k = 0; k < spread.size(); ++k) ASSERT_EQ(spread[k], single[k]) << k;
    }
    // The layers stretched away from the wall (heights growing by 1.3): still exact in the wall
    // cells, whose faces with a neighbour take the two values interpolated to the face (their
    // plain mean would make the gradient (3 + 1.3) / 4 times too large, whatever the spacing).
    auto stretched = mesh;
    for (auto& p : stretched.nodes) {
      const double j = std::round(p[1] / (spec.length[1] / spec.ny));
      p[1] = 0.1 * (std::pow(1.3, j) - 1.0) / 0.3;
    }
    write_mesh(stretched);
    const Localised L = start_up(stretched, block_owners(mpiinfo::isize));
    const Linear g = vanishing_at_the_wall();
    set_linear(stretched, g);
    first_exchange();
    all_gradients(L);
    EXPECT_LT(worst_error(g, dims, 2, [](const ElementRecord& e) {
                for (int k = 0; k < e.n_faces; ++k)
                  if (e.face_bound[k] >= 0 && ibound[e.face_bound[k]].bc_code == declaration::BoundaryKind::wall) return true;
                return false;
              }), 1e-12) << "stretched";
  }
}

TEST(GreenGauss, AveragesOfALevelEqualToTheWorkingOneGiveItsGradients) {
  Scoped scoped(ns_config(3, false, 1, 0));
  settings.output.averaging = 1;
  settings.output.outsurf = 1;
  ormela_test::TempDir dir(true);
  MeshSpec spec;
  spec.shape = MeshShape::mixed;
  spec.nx = spec.ny = 3;
  spec.nz = 4;
  spec.perturbation = 0.2;
  spec.zone_types = {3, 5, 4, 9, 3, 3};
  const auto mesh = ormela_test::build_mesh(spec);
  write_mesh(mesh);
  const Localised L = start_up(mesh, block_owners(mpiinfo::isize));
  const int level = memory::average_level();
  for (int i = 0; i < xmpielrank; ++i) {
    const Vec3 c = centroid(mesh, ielem[i].global_id);
    double s[5] = {1.0 + 0.1 * c[0], 0.3 + c[1] * c[2], 0.1 * c[0], -0.2 * c[2] * c[0], 2.0 + c[1]};
    flow_operations::prim2cons(s, flow_operations::gas_model(settings));
    for (int v = 0; v < 5; ++v) u_c.val(i, 0, v) = u_c.val(i, level, v) = s[v];
  }
  first_exchange();
  all_gradients(L);
  communications::exchange_higher_av();
  const gradients::GradientContext av = gradients::make_context(mpiinfo::n, level);
  ASSERT_TRUE(viscous_gradients_avg.allocated());
  for (int i = 0; i < xmpielrank; ++i) {
    if (ielem[i].boundary_cell == 1)
      gradients::allgrads_mix_av(av, i, L.members(i));
    else
      gradients::allgrads_inner_av(av, i);
    for (int k = 0; k < 12; ++k) ASSERT_EQ(viscous_gradients_avg.at(i)[k], viscous_gradients.at(i)[k]) << i << " " << k;
  }
}

}  // namespace
