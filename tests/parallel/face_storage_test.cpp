// Face-point storage: every cell gets n_faces x P rows (P by shape and dimension), the
// components exist exactly for the runs that read them, and every entry starts at zero.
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
    {3, 4, 5, 1, 1, 1, 1, 5, 12, 2, 18, 12},   // Navier-Stokes, SA and a scalar, averaged walls
    {3, 4, 5, 0, 0, 0, 1, 5, 12, -1, 12, -1},  // laminar: no turbulence twins
    {2, 3, 4, 0, 0, 0, 0, 4, -1, -1, -1, -1},  // Euler 2-D: no cell gradients
    {2, 4, 4, 0, 1, 0, 0, 4, 6, 1, 8, -1},     // laminar 2-D with a passive scalar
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
      EXPECT_EQ(face_layout.first[c], rows);
      rows += static_cast<std::size_t>(shapes[c].second) * p;
    }
    EXPECT_EQ(face_layout.rows(), rows);
    auto width = [](const auto& a) { return a.allocated() ? a.width() : -1; };
    EXPECT_EQ(width(face_values), k.values_width);
    EXPECT_EQ(width(face_gradients), k.grad_width);
    EXPECT_EQ(width(face_values_turb), k.turb_width);
    EXPECT_EQ(width(face_gradients_turb), k.turb_width < 0 ? -1 : k.turb_width * k.dimensiona);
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
