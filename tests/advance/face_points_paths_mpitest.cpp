// The face points formed per cell from the faces' vertices (fastest_q other than 1) and the
// reduced one-point faces (reduce_comp 1), reached by calling the reconstructions directly on
// runs set up by the program's own phases (the node numbering local, periodic and wall faces):
// the points formed per cell are the stored ones; the stage residual with them gives the same
// face values and residuals; the reduced variant keeps at point slot 0 the rule-weighted mean
// of the full variant's point values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "driver/face_storage.hpp"
#include "reconstruction/facepoints/evaluation.hpp"
#include "reconstruction/muscl/muscl.hpp"
#include "reconstruction/weno/wenoweights.hpp"
#include "solver/residual.hpp"
#include "support/vortex_exact.hpp"
#include "validation_fixture.hpp"

namespace {

using namespace validation;

struct Case {
  const char* name;
  MeshShape shape;
  const char* spatial;  // spatiladiscret iriemann spatialorder limiter poly
  const char* weno;     // wenocnschar ees wenoz wenocentralweight
  const char* equations = "2 1";  // governingequations initcond: Euler, or Navier-Stokes ("1 1")
};

// Periodic in x and y (2-D: in x), walls elsewhere: interior, periodic and wall faces.
MeshSpec box(MeshShape shape) {
  MeshSpec m;
  m.shape = shape;
  const bool three = shape != MeshShape::triangle && shape != MeshShape::quadrilateral;
  const bool tets = shape == MeshShape::tetrahedron;
  m.nx = m.ny = three ? (tets ? 4 : 6) : 8;
  m.nz = tets ? 3 : 4;
  m.length = {10.0, 10.0, 2.5};
  m.periodic = {true, three, false};
  m.perturbation = 0.2;
  return m;
}

// Two threads on one process, one each on more.
int threads() { return mpiinfo::isize == 1 ? 2 : 1; }

void set_up_case(const Case& c) {
  const bool three = c.shape != MeshShape::triangle && c.shape != MeshShape::quadrilateral;
  Lines lines = {{5, std::string(three ? "3" : "2") + " 0 0"}, {8, c.equations}, {18, "1.0 1.0 0.0 0.0 1.0"},
                 {30, c.spatial}, {33, c.weno}, {36, "3 0.5 0.001 20 1.0e-6"}, {39, "1 0 1.0"}, {48, "100.0 10 3600.0"}};
  if (c.equations[0] == '1') lines[24] = "1.4 0.72 100.0 1.0";  // gamma, Prandtl, Reynolds, length
  set_up(lines, box(c.shape), threads());
  set_state([three](const ormela_test::MeshCell& cell, double* u) {
    const auto p = vertex_centre(cell);
    const auto w = ormela_test::vortex_conserved(ormela_test::isentropic_vortex(p[0], p[1], 0.0));
    u[0] = w[0], u[1] = w[1], u[2] = w[2];
    if (three) u[3] = 0.0, u[4] = w[3];
    else u[3] = w[3];
  });
}

void stage_residual() {
#pragma omp parallel num_threads(threads())
  advance::stage_residual(mpiinfo::n, advance::Stage{});
}

// The reconstruction of the case's scheme alone, by direct calls (no troubled-cell check).
void reconstruct() {
  const recon::ReconInputs& in = advance::residual_context().recon;
  const int spatial = settings.spatial.iweno;
#pragma omp parallel num_threads(threads())
  {
    if (spatial == 0) {
      recon::linear_scheme(mpiinfo::n, in);
    } else {
      recon::muscl(mpiinfo::n, in);
      if (spatial == 1) {
        if (settings.cases.dimensiona == 2) recon::wenoweights2d(mpiinfo::n, in);
        else recon::wenoweights(mpiinfo::n, in);
      }
    }
  }
}

// Every face-point value of the own cells, cell, face and slot after another.
std::vector<double> face_rows() {
  std::vector<double> out;
  const int w = face_values.width();
  for (int c = 0; c < xmpielrank; ++c)
    for (int f = 0; f < ielem[c].n_faces; ++f)
      for (int q = 0; q < face_layout.points[c]; ++q) out.insert(out.end(), face_values.at(c, f, q), face_values.at(c, f, q) + w);
  return out;
}

double largest(const std::vector<double>& a) {
  double m = 0.0;
  for (double x : a) m = std::max(m, std::abs(x));
  MPI_Allreduce(MPI_IN_PLACE, &m, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return m;
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) m = std::max(m, std::abs(a[k] - b[k]));
  MPI_Allreduce(MPI_IN_PLACE, &m, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return m;
}

std::vector<double> residuals() {
  std::vector<double> out;
  for (int c = 0; c < xmpielrank; ++c)
    for (int v = 0; v < settings.cases.nof_variables; ++v) out.push_back(rhs.val(c, v));
  return out;
}

const Case kCases[] = {
    {"hexahedra, linear", MeshShape::hexahedron, "1 1 2 1 1", "1 0 0 100.0"},
    {"hexahedra, MUSCL", MeshShape::hexahedron, "2 1 2 1 1", "1 0 0 100.0"},
    {"hexahedra, WENO-3", MeshShape::hexahedron, "3 1 3 1 1", "1 0 0 100.0"},
    {"hexahedra, WENO-3 characteristic", MeshShape::hexahedron, "3 1 3 1 1", "2 0 0 100.0"},
    {"prisms, CWENO-3 primitive", MeshShape::prism, "3 1 3 1 1", "3 5 0 100.0"},
    {"tetrahedra, WENO-3 ees 1", MeshShape::tetrahedron, "3 1 3 1 1", "1 1 0 100.0"},
    {"triangles, linear", MeshShape::triangle, "1 1 2 1 1", "1 0 0 100.0"},
    {"triangles, MUSCL", MeshShape::triangle, "2 1 2 1 1", "1 0 0 100.0"},
    {"triangles, CWENO-Z-4 characteristic", MeshShape::triangle, "3 1 4 1 1", "2 5 1 100.0"},
    {"quadrilaterals, WENO-3 primitive", MeshShape::quadrilateral, "3 1 3 1 1", "3 4 0 100.0"},
    {"hexahedra, MUSCL, Navier-Stokes", MeshShape::hexahedron, "2 1 2 1 1", "1 0 0 100.0", "1 1"},
    {"triangles, WENO-3, Navier-Stokes", MeshShape::triangle, "3 1 3 1 1", "1 0 0 100.0", "1 1"},
};

// The points of every face of every own cell formed from its vertices against the stored ones;
// counts the interior, periodic and wall faces checked (over the processes).
void check_points(int kinds[3]) {
  const recon::ReconModel md = recon::recon_model();
  ASSERT_TRUE(md.stored_points);
  const recon::ReconInputs& in = advance::residual_context().recon;
  ThreadWorkspace& ws = workspace();
  double worst = 0.0;
  for (int i = 0; i < xmpielrank; ++i) {
    const ElementRecord& e = ielem[i];
    const recon::CellPoints fly = recon::cell_points_from_faces(md.dims, i, recon::cell_frame(in, i), md.rule, ws);
    for (int f = 0; f < e.n_faces; ++f) {
      const BoundaryKind k = e.face_bound[f] >= 0 ? face_kind(e, f) : BoundaryKind::none;
      ++kinds[k == BoundaryKind::none ? 0 : k == BoundaryKind::periodic ? 1 : 2];
      ASSERT_EQ(fly.count[f], recon::face_point_count(e, f));
      double wsum = 0.0;
      for (int q = 0; q < fly.count[f]; ++q) {
        wsum += fly.weight[f][q];
        for (int a = 0; a < md.dims; ++a)
          worst = std::max(worst, std::abs(fly.face[f][q * fly.width + a] - face_points.at(i, f, q)[a]));
      }
      ASSERT_NEAR(wsum, 1.0, 1e-14);
    }
  }
  MPI_Allreduce(MPI_IN_PLACE, &worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  EXPECT_LT(worst, 1e-12);
}

}  // namespace

TEST(FacePointPaths, PointsFormedPerCellGiveTheStoredResultsAndReducedFacesTheRuleMean) {
  ormela_test::TempDir dir(true);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    set_up_case(c);
    if (c.spatial[0] == '3') {
      int weno = 0;
      for (int i = 0; i < xmpielrank; ++i) weno += ielem[i].full_stencil;
      MPI_Allreduce(MPI_IN_PLACE, &weno, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
      ASSERT_GT(weno, 0);
    }
    int kinds[3] = {0, 0, 0};
    check_points(kinds);
    MPI_Allreduce(MPI_IN_PLACE, kinds, 3, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_GT(kinds[0], 0);
    EXPECT_GT(kinds[1], 0);
    EXPECT_GT(kinds[2], 0);
    // The stage residual with the stored points, then with points formed per cell.
    stage_residual();
    const std::vector<double> stored = face_rows(), stored_rhs = residuals();
    settings.spatial.fastest_q = 0;
    stage_residual();
    EXPECT_LT(largest_difference(face_rows(), stored), 1e-13 * largest(stored));
    EXPECT_LT(largest_difference(residuals(), stored_rhs), 1e-11 * largest(stored_rhs));
    // The reduced faces (points formed per cell, every rule point) against the full variant.
    settings.spatial.fastest_q = 1;
    reconstruct();
    const std::vector<double> full = face_rows();
    const bool viscous = face_gradients.allocated();
    EXPECT_EQ(viscous, c.equations[0] == '1');
    const int ng = viscous ? face_gradients.width() : 0;
    std::vector<double> full_gradients;
    for (int i = 0; viscous && i < xmpielrank; ++i)
      for (int f = 0; f < ielem[i].n_faces; ++f)
        for (int q = 0; q < face_layout.points[i]; ++q)
          full_gradients.insert(full_gradients.end(), face_gradients.at(i, f, q), face_gradients.at(i, f, q) + ng);
    settings.spatial.reduce_comp = 1;
    reconstruct();
    settings.spatial.reduce_comp = 0;
    const recon::ReconModel md = recon::recon_model();
    const recon::ReconInputs& in = advance::residual_context().recon;
    const int nv = face_values.width();
    std::size_t row = 0;
    double worst = 0.0, zero = 0.0, worst_gradient = 0.0;
    for (int i = 0; i < xmpielrank; ++i) {
      const ElementRecord& e = ielem[i];
      const recon::CellPoints pts = recon::cell_points_from_faces(md.dims, i, recon::cell_frame(in, i), md.rule, workspace());
      for (int f = 0; f < e.n_faces; ++f) {
        for (int v = 0; v < nv; ++v) {
          double mean = 0.0;
          for (int q = 0; q < pts.count[f]; ++q) mean += pts.weight[f][q] * full[(row + q) * nv + v];
          worst = std::max(worst, std::abs(face_values.at(i, f, 0)[v] - mean));
          for (int q = 1; q < face_layout.points[i]; ++q) zero = std::max(zero, std::abs(face_values.at(i, f, q)[v]));
        }
        // The viscous face gradients (and the values beside them): the rule-weighted mean too.
        for (int k = 0; k < ng; ++k) {
          double mean = 0.0;
          for (int q = 0; q < pts.count[f]; ++q) mean += pts.weight[f][q] * full_gradients[(row + q) * ng + k];
          worst_gradient = std::max(worst_gradient, std::abs(face_gradients.at(i, f, 0)[k] - mean));
        }
        row += static_cast<std::size_t>(face_layout.points[i]);
      }
    }
    MPI_Allreduce(MPI_IN_PLACE, &worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &zero, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &worst_gradient, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    EXPECT_LT(worst, 1e-13 * largest(full));
    if (viscous) {
      EXPECT_LT(worst_gradient, 1e-13 * largest(full_gradients));
    }
    EXPECT_EQ(zero, 0.0);
  }
}
