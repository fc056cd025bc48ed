// Observed order of the cell gradients of a smooth field over four nested mesh levels (between
// the two finest): least
// squares at order p or better (p the reconstruction order) on randomly perturbed meshes of
// every shape; Green-Gauss at second order on uniform quadrilaterals and hexahedra and at first
// order on smoothly mapped quadrilateral, triangle, hexahedral and prismatic meshes (interior
// cells). The order does not depend on the partition, so one process runs it.
#include <gtest/gtest.h>

#include <cmath>

#include "gradient_fixture.hpp"
#include "reconstruction/basis/derivatives.hpp"
#include "support/results_table.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace gradient_test;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;
using ormela_test::figure;
using ormela_test::results_row;

// Measures how fast the error of the computed cell gradients falls as the mesh is refined. For
// each study and level, gradient_error builds a mesh, runs the start-up chain on it, stores exact
// cell averages of the field as states, computes the gradients and reduces the errors to one
// number; observed_order turns the last two numbers into an order that must reach the study's
// minimum. The chain works on global solver state, so the settings come first, the mesh files
// before the start-up, and the states before the exchange.
int dims_of(MeshShape s) { return s == MeshShape::quadrilateral || s == MeshShape::triangle ? 2 : 3; }

// The smooth field and its gradient.
double field(const Vec3& x) { return std::sin(2 * x[0] + x[1]) * std::cos(x[2] - x[0]) + std::exp(0.5 * x[1]); }
// Since b falls as x[0] grows, the sin(a) sin(b) term is positive in the first component and
// negative in the third. In 2-D only the first two components are compared.
Vec3 gradient(const Vec3& x) {
  const double a = 2 * x[0] + x[1], b = x[2] - x[0];
  return {2 * std::cos(a) * std::cos(b) + std::sin(a) * std::sin(b), std::cos(a) * std::cos(b) + 0.5 * std::exp(0.5 * x[1]),
          -std::sin(a) * std::sin(b)};
}

// Smooth map of the unit box onto itself (the box faces stay in place).
void map_smoothly(ormela_test::BuiltMesh& m) {
  const double pi = std::acos(-1.0);
  for (auto& p : m.nodes) {
    // s is taken from the unmoved coordinates before any of them changes. It vanishes on the box
    // faces and is 1 at the centre, so in 2-D the node (0.5, 0.5) moves to (0.58, 0.56).
    const double s = std::sin(pi * p[0]) * std::sin(pi * p[1]) * (m.dims == 3 ? std::sin(pi * p[2]) : 1.0);
    p[0] += 0.08 * s;
    p[1] += 0.06 * s;
    if (m.dims == 3) p[2] += 0.05 * s;
  }
}

enum class Method { least_squares, green_gauss };

// Root-mean-square error of the gradient at the centroids (Green-Gauss: interior cells only).
double gradient_error(MeshShape shape, int n, int order, Method method, bool mapped, double perturbation) {
  const int dims = dims_of(shape);
  Config cfg;
  cfg.dims = dims;
  cfg.order = order;
  // Set for both methods; start_up copies it into the ggs_flag of every cell.
  cfg.greengo = 1;
  Scoped scoped(cfg);
  ormela_test::TempDir dir(true);
  MeshSpec spec;
  spec.shape = shape;
  spec.nx = spec.ny = spec.nz = n;
  spec.perturbation = perturbation;
  spec.seed = 5 + n;
  spec.zone_types = {5, 5, 5, 5, 5, 5};
  auto mesh = ormela_test::build_mesh(spec);
  // The map has to come before write_mesh: the start-up reads the files, while the averages and
  // centroids below use this in-memory mesh, and both need the same nodes.
  if (mapped) map_smoothly(mesh);
  write_mesh(mesh);
  Localised L = start_up(mesh, block_owners(mpiinfo::isize));
  const auto gas = flow_operations::gas_model(settings);
  std::vector<Vec3> centroid(xmpielrank);
  for (int i = 0; i < xmpielrank; ++i) {
    const int g = ielem[i].global_id;
    const auto v = vertices(mesh, g);
    const double vol = ormela_test::integrate(dims, mesh.cells[g].shape, v, 1, [](const Vec3&) { return 1.0; });
    for (int d = 0; d < 3; ++d)
      centroid[i][d] = ormela_test::integrate(dims, mesh.cells[g].shape, v, 1, [&](const Vec3& x) { return x[d]; }) / vol;
    // Density 1, velocity (f, 0, 0), p/rho 1.
    double s[5] = {1.0, average(mesh, i, 7, field), 0.0, 0.0, 1.0};
    if (dims == 3) flow_operations::prim2cons(s, gas); else flow_operations::prim2cons2d(s, gas);
    for (int v = 0; v < dims + 2; ++v) u_c.val(i, 0, v) = s[v];
  }
  // Must follow the loop above, because the halo rows are filled from the states set there.
  first_exchange();
  const gradients::GradientContext ctx = gradients::make_context(mpiinfo::n);
  CellReconScratch w = scratch();
  double sum = 0, volume = 0;
  for (int i = 0; i < xmpielrank; ++i) {
    const ElementRecord& e = ielem[i];
    Vec3 got{0, 0, 0};
    if (method == Method::green_gauss) {
      bool inner = true;
      // One face with a boundary record excludes the cell, from the error sum and from the volume
      // alike.
      for (int k = 0; k < e.n_faces; ++k) inner = inner && e.face_bound[k] < 0;
      if (!inner) continue;
      // A cell without boundary faces can still have boundary_cell 1 when it lies on a partition
      // border.
      if (e.boundary_cell == 1) gradients::allgrads_mix(ctx, i, L.members(i), w);
      else gradients::allgrads_inner(ctx, i, L.members(i), w);
      // The field is stored as the first velocity component, so its gradient is read from the
      // leading entries.
      for (int d = 0; d < dims; ++d) got[d] = viscous_gradients.at(i)[d];
    } else {
      gradients::compute_gradients_inner_mean_lsq_viscous(ctx, i, L.members(i), w);
      // Gradient of the polynomial at the centroid: basis derivatives in the cell's frame,
      // mapped back to the physical axes.
      const auto& s = L.central[i];
      // Centroid in the cell's frame: offset from the frame origin times the inverse Jacobian,
      // summed over the physical axis q.
      Vec3 xi{0, 0, 0};
      for (int r = 0; r < dims; ++r)
        for (int q = 0; q < dims; ++q) xi[r] += s.inv_jacobian[r][q] * (centroid[i][q] - s.origin[q]);
      std::vector<double> d(e.dof);
      Vec3 local{0, 0, 0};
      for (int r = 0; r < dims; ++r) {
        // Derivative orders per local axis: r = 1 gives {0, 1, 0}, the first derivative along the
        // second axis.
        const int m[3] = {r == 0, r == 1, r == 2};
        if (dims == 3)
          derivatives::derivative3_all(settings.spatial.poly, m[0], m[1], m[2], xi[0], xi[1], xi[2], e.dof, d.data());
        else
          derivatives::derivative2_all(m[0], m[1], xi[0], xi[1], e.dof, d.data());
        // The cell average is a constant and drops out of the derivative, so the coefficients
        // alone give the gradient.
        for (int j = 0; j < e.dof; ++j) local[r] += d[j] * w.coeff_visc_velocity(0, j);
      }
      // Chain rule: the sum now runs over the local axis r, which applies the transpose of the
      // matrix used for xi. Exchanging the indices would give wrong gradients in skewed cells.
      for (int q = 0; q < dims; ++q)
        for (int r = 0; r < dims; ++r) got[q] += s.inv_jacobian[r][q] * local[r];
    }
    const Vec3 want = gradient(centroid[i]);
    double err = 0;
    for (int d = 0; d < dims; ++d) err += (got[d] - want[d]) * (got[d] - want[d]);
    // Weighting by volume keeps the error comparable between levels and between cells of unequal
    // size.
    sum += err * e.volume;
    volume += e.volume;
  }
  MPI_Allreduce(MPI_IN_PLACE, &sum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &volume, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return std::sqrt(sum / volume);
}

// Order between the two finest levels.
double observed_order(const std::vector<int>& levels, const std::vector<double>& errors) {
  const std::size_t k = levels.size() - 1;
  // With levels 16 and 32 and errors 4e-3 and 1e-3 this is log 4 / log 2 = 2. At least two levels
  // are needed.
  return std::log(errors[k - 1] / errors[k]) / std::log(static_cast<double>(levels[k]) / levels[k - 1]);
}

struct Study {
  MeshShape shape;
  int order;
  Method method;
  bool mapped;
  // minimum is the expected order less a margin of 0.2, for example 1.8 for second order.
  double perturbation, minimum;
  std::vector<int> levels;
};

TEST(Convergence, ObservedOrdersOfTheCellGradients) {
  if (mpiinfo::isize > 1) GTEST_SKIP() << "one process suffices";
  // Each level doubles the one before, so the error ratio is always measured over a halved
  // spacing.
  const std::vector<int> d2{4, 8, 16, 32}, d3{3, 6, 12, 24}, t3{2, 4, 8, 16};
  const std::vector<Study> studies = {
      {MeshShape::quadrilateral, 1, Method::least_squares, false, 0.25, 0.8, d2},
      {MeshShape::quadrilateral, 2, Method::least_squares, false, 0.25, 1.8, d2},
      {MeshShape::triangle, 2, Method::least_squares, false, 0.25, 1.8, d2},
      {MeshShape::triangle, 3, Method::least_squares, false, 0.25, 2.8, d2},
      {MeshShape::hexahedron, 1, Method::least_squares, false, 0.25, 0.8, d3},
      {MeshShape::hexahedron, 2, Method::least_squares, false, 0.25, 1.8, d3},
      {MeshShape::tetrahedron, 2, Method::least_squares, false, 0.25, 1.8, t3},
      {MeshShape::prism, 1, Method::least_squares, false, 0.25, 0.8, t3},
      {MeshShape::pyramid, 1, Method::least_squares, false, 0.25, 0.8, t3},
      {MeshShape::quadrilateral, 1, Method::green_gauss, false, 0.0, 1.8, d2},
      {MeshShape::hexahedron, 1, Method::green_gauss, false, 0.0, 1.8, d3},
      {MeshShape::quadrilateral, 1, Method::green_gauss, true, 0.0, 0.8, d2},
      {MeshShape::triangle, 1, Method::green_gauss, true, 0.0, 0.8, d2},
      {MeshShape::hexahedron, 1, Method::green_gauss, true, 0.0, 0.8, d3},
      {MeshShape::prism, 1, Method::green_gauss, true, 0.0, 0.8, t3},
  };
  for (const Study& s : studies) {
    std::vector<double> errors;
    for (int n : s.levels) errors.push_back(gradient_error(s.shape, n, s.order, s.method, s.mapped, s.perturbation));
    const double order = observed_order(s.levels, errors);
    // A NaN order fails here too, as the comparison is then false. The check does not stop the
    // test, so the row below is still recorded and the remaining studies run.
    EXPECT_GE(order, s.minimum) << "shape " << static_cast<int>(s.shape) << " order " << s.order
                                << (s.method == Method::green_gauss ? " Green-Gauss" : " least squares")
                                << (s.mapped ? " mapped" : "") << ": errors " << errors[0] << " ... " << errors.back();
    results_row("Gradients: errors on the two finest meshes and the observed order",
                {"shape", "order", "method", "errors", "observed order"},
                {ormela_test::shape_name(s.shape), std::to_string(s.order),
                 std::string(s.method == Method::green_gauss ? "Green-Gauss" : "least squares") + (s.mapped ? ", mapped" : ""),
                 figure("%.3e", errors[errors.size() - 2]) + " " + figure("%.3e", errors.back()), figure("%.2f", order)});
  }
}

}  // namespace
