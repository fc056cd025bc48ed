// Face-point storage: every cell gets n_faces x P rows (P by shape and dimension), the faces
// with a neighbour on another process first, by rank, the components exist exactly for the
// runs that read them, and every entry starts at zero.
#include <gtest/gtest.h>

#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"

using namespace declaration;

namespace {

struct StorageCase {
  int dimensiona, itestcase, nof_variables, turbulence, passivescalar, outsurf, averaging;
  int values_width, grad_width, turb_width, viscous_width, avg_width;  // -1: not created
};

const StorageCase kStorage[] = {
    {3, 3, 5, 0, 0, 0, 0, 5, -1, -1, 12, -1},  // Euler 3-D: cell gradients, no face gradients
    {3, 1, 1, 0, 0, 1, 0, 1, -1, -1, 12, -1},  // linear advection: one value per point
    {3, 4, 5, 1, 1, 1, 1, 5, 16, 2, 18, 12},   // Navier-Stokes, SA and a scalar, averaged walls
    {3, 4, 5, 0, 0, 0, 1, 5, 16, -1, 12, -1},  // laminar: no turbulence twins
    {2, 3, 4, 0, 0, 0, 0, 4, -1, -1, -1, -1},  // Euler 2-D: no cell gradients
    {2, 4, 4, 0, 1, 0, 0, 4, 9, 1, 8, -1},     // laminar 2-D with a passive scalar
};

}  // namespace

TEST(FaceStorage, RowsPerShapeAndComponentsPerRun) {
  qp_quad_n = 9, qp_triangle_n = 6, qp_line_n = 3;
  for (const StorageCase& k : kStorage) {
    SCOPED_TRACE(std::to_string(k.dimensiona) + "-D itestcase " + std::to_string(k.itestcase));
    auto& cs = settings.cases;
    cs.dimensiona = cs.dims = k.dimensiona;
    cs.itestcase = k.itestcase, cs.nof_variables = k.nof_variables;
    cs.turbulence = cs.turbulenceequations = k.turbulence, cs.passivescalar = k.passivescalar;
    settings.output.outsurf = k.outsurf, settings.output.averaging = k.averaging;
    // Cells of every shape of the dimension.
    const std::vector<std::pair<int, int>> shapes =
        k.dimensiona == 3 ? std::vector<std::pair<int, int>>{{1, 6}, {2, 4}, {3, 5}, {4, 5}}
                          : std::vector<std::pair<int, int>>{{5, 4}, {6, 3}};
    ielem.assign(shapes.size(), ElementRecord{});
    for (std::size_t c = 0; c < shapes.size(); ++c) ielem[c].shape_code = shapes[c].first, ielem[c].n_faces = shapes[c].second;
    if (k.dimensiona == 3) memory::local_reconallocation4();
    else memory::local_reconallocation42d();

    std::size_t rows = 0;
    for (std::size_t c = 0; c < shapes.size(); ++c) {
      const int p = k.dimensiona == 2 ? 3 : shapes[c].first == 2 ? 6 : 9;  // tetrahedra: triangle rule
      EXPECT_EQ(face_layout.points[c], p);
      for (int f = 0; f < shapes[c].second; ++f, rows += p) EXPECT_EQ(face_layout.row(static_cast<int>(c), f, 0), rows);
    }
    EXPECT_EQ(face_layout.rows(), rows);
    auto width = [](const auto& a) { return a.allocated() ? a.width() : -1; };
    EXPECT_EQ(width(face_values), k.values_width);
    EXPECT_EQ(width(face_gradients), k.grad_width);
    EXPECT_EQ(width(face_values_turb), k.turb_width);
    EXPECT_EQ(width(face_gradients_turb), k.turb_width < 0 ? -1 : k.turb_width * (k.dimensiona + 1));
    EXPECT_EQ(width(viscous_gradients), k.viscous_width);
    EXPECT_EQ(width(viscous_gradients_avg), k.avg_width);
    // The last point of the last face of the last cell is the last row, and it is zero.
    const int last = static_cast<int>(shapes.size()) - 1;
    const double* r = face_values.at(last, shapes.back().second - 1, face_layout.points[last] - 1);
    EXPECT_EQ(r + face_values.width(), face_values.data() + rows * face_values.width());
    EXPECT_EQ(r[0], 0.0);
  }
  ielem.clear();
  settings.cases = CaseSettings{};
  settings.output = OutputSettings{};
}

// Faces whose neighbour another process owns come first, one block per process in ascending
// rank, each in cell, face and point order (the packing order of the face-point exchange);
// the other faces follow in cell and face order; every row is used once.
TEST(FaceStorage, FacesOfEachPartnerProcessFormOneBlockInPackingOrder) {
  qp_quad_n = 9, qp_triangle_n = 6;
  settings.cases.dimensiona = settings.cases.dims = 3;
  const int me = mpiinfo::n;
  mpiinfo::n = 0;
  // Global cells 0-2 here; 3 and 4 on process 2, 5 on process 1, 6 here.
  xmpie = {0, 0, 0, 2, 2, 1, 0};
  ielem.assign(3, ElementRecord{});
  const int shape[3] = {1, 2, 1}, faces[3] = {6, 4, 6};
  for (int c = 0; c < 3; ++c) ielem[c].global_id = c, ielem[c].shape_code = shape[c], ielem[c].n_faces = faces[c];
  ielem[0].neigh_global[1] = 3;  // process 2
  ielem[0].neigh_global[2] = 1;  // here
  ielem[1].neigh_global[0] = 5;  // process 1
  ielem[2].neigh_global[3] = 4;  // process 2
  ielem[2].neigh_global[4] = 5;  // process 1
  ielem[2].neigh_global[5] = 6;  // here
  memory::build_face_layout();
  struct Face { int c, f; };
  const std::vector<Face> order = {{1, 0}, {2, 4}, {0, 1}, {2, 3},                  // process 1, process 2
                                   {0, 0}, {0, 2}, {0, 3}, {0, 4}, {0, 5},          // cell 0
                                   {1, 1}, {1, 2}, {1, 3},                          // cell 1 (tetrahedron)
                                   {2, 0}, {2, 1}, {2, 2}, {2, 5}};                 // cell 2
  std::size_t row = 0;
  for (const Face& x : order) {
    SCOPED_TRACE("cell " + std::to_string(x.c) + " face " + std::to_string(x.f));
    EXPECT_EQ(face_layout.row(x.c, x.f, 0), row);
    row += face_layout.points[x.c];
  }
  EXPECT_EQ(face_layout.rows(), row);
  EXPECT_EQ(row, 9u * 6 + 6u * 4 + 9u * 6);
  mpiinfo::n = me;
  ielem.clear();
  xmpie.clear();
  settings.cases = CaseSettings{};
}
