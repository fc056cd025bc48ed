// Stencil localisation on hand-made cells of one process: the local frame of each shape, the
// local volumes of owned members, the periodic tie rule, the compaction of admissible slots, the
// lower-order tables of ees 5, the records of a cell whose stencils are all its own, and the
// errors of a cell (degenerate frame, a count of admissible stencils other than n_stencils).
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <span>
#include <cmath>
#include <string>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/recon_record.hpp"
#include "driver/workspace.hpp"
#include "geometry/kernels.hpp"
#include "reconstruction/stencils/localise.hpp"
#include "run/setup.hpp"
#include "support/fatal_capture.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace declaration;
using Vec = std::array<double, 3>;

struct HandCell {
  int shape = 0;
  int n = 0;
  std::array<Vec, 8> v{};
  std::span<const Vec> vertices() const { return {v.data(), static_cast<std::size_t>(n)}; }
};

HandCell make_cell(int shape, std::initializer_list<Vec> points) {
  HandCell c;
  c.shape = shape;
  for (const Vec& p : points) c.v[c.n++] = p;
  return c;
}

// A process owning `cells` (each with its own nodes), every cell's stencil table rows given as
// local cell numbers (-1 empty), stencil_size R and n_stencils as counted by the admissibility
// step unless `n_stencils` is given.
struct HandMesh {
  Settings saved = settings;
  HandMesh(int dims, const std::vector<HandCell>& cells, int R, const std::vector<std::vector<std::vector<int>>>& slots,
           int ees = 0, int low = 0) {
    settings.cases.dimensiona = settings.cases.dims = dims;
    settings.weno.ees = ees;
    settings.weno.iextend = 1;
    settings.weno.typesten = static_cast<int>(slots[0].size());
    settings.boundary.iperiodicity = 0;
    numneighbours = R;
    numneighbours2 = low;
    axis_period = {0, 0, 0};
    const int n = static_cast<int>(cells.size());
    inoder.clear();
    ielem.assign(n, ElementRecord{});
    xmpie.assign(n, 0);
    xmpil.resize(n);
    xmpielrank = n;
    for (int i = 0; i < n; ++i) {
      ElementRecord& e = ielem[i];
      e.global_id = i;
      e.shape_code = cells[i].shape;
      e.n_vertices = cells[i].n;
      for (int v = 0; v < e.n_vertices; ++v) {
        e.vertices[v] = static_cast<int>(inoder.size());
        inoder.push_back({static_cast<int>(inoder.size()), cells[i].v[v]});
      }
      e.volume = transform::cell_measure(e.shape_code, cells[i].vertices());
      e.stencil_size = R;
      xmpil[i] = i;
    }
    ilocalstencil.allocate(n, settings.weno.typesten, R);
    for (int i = 0; i < n; ++i) {
      int admissible = 0;
      for (int s = 0; s < settings.weno.typesten; ++s) {
        const auto& row = slots[i][s];
        bool full = true;
        for (int k = 0; k < R; ++k) {
          ilocalstencil(i, s, k) = k < static_cast<int>(row.size()) ? row[k] : -1;
          full = full && (k < (ees == 5 && s >= 1 ? low : R) ? ilocalstencil(i, s, k) >= 0 : true);
        }
        admissible += full;
      }
      ielem[i].n_stencils = admissible;
    }
    memory::local_reconallocation3(0);
    library::localisation_records(0);
  }
  ~HandMesh() {
    settings = saved;
    ilocalstencil.release();
    ilocal_recon3.release();
    ielem.clear();
    inoder.clear();
    xmpie.clear();
    xmpil.clear();
    xmpielrank = 0;
  }
  // The physical point of local coordinates x in the frame of cell i (centres: relative to the
  // cell's centre in 2-D).
  static Vec physical(int i, const Vec& x, bool centre, int dims) {
    const CellReconRecord r = ilocal_recon3[i];
    double a[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 1}};
    for (int p = 0; p < dims; ++p)
      for (int q = 0; q < dims; ++q) a[p][q] = r.inv_jacobian[p * 3 + q];
    // Solve a y = x by Cramer's rule.
    auto det = [](double m[3][3]) {
      return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
             m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    const double d = det(a);
    Vec y{};
    for (int c = 0; c < 3; ++c) {
      double m[3][3];
      for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q) m[p][q] = q == c ? (p < dims ? x[p] : 0.0) : a[p][q];
      y[c] = det(m) / d;
    }
    Vec o{r.ref_origin[0], r.ref_origin[1], r.ref_origin[2]};
    if (centre && dims == 2) {
      o = {0, 0, 0};
      const ElementRecord& e = ielem[i];
      for (int v = 0; v < e.n_vertices; ++v)
        for (int k = 0; k < 2; ++k) o[k] += inoder[e.vertices[v]].coords[k] / e.n_vertices;
    }
    return {o[0] + y[0], o[1] + y[1], dims == 3 ? o[2] + y[2] : 0.0};
  }
};

HandCell quad(double x0, double y0, double w = 1.0) {
  return make_cell(5, {{x0, y0, 0}, {x0 + w, y0, 0}, {x0 + w, y0 + 1, 0}, {x0, y0 + 1, 0}});
}

TEST(Localisation, FrameOfEveryShapeAndLocalVolumes) {
  // Shape, its vertices (an affine image of a reference cell), the positions of the vertices
  // that the frame maps onto the unit simplex, the cell's local volume, and further vertices
  // with their local coordinates.
  const Vec a{0.3, -0.2, 0.1}, u{2.0, 0.5, 0.0}, v{0.4, 1.5, 0.2}, w{-0.3, 0.2, 0.8};
  auto at = [&](double p, double q, double r) {
    return Vec{a[0] + p * u[0] + q * v[0] + r * w[0], a[1] + p * u[1] + q * v[1] + r * w[1], a[2] + p * u[2] + q * v[2] + r * w[2]};
  };
  struct Row {
    const char* name;
    int dims;
    HandCell cell;
    std::vector<int> first;
    double local_volume;
    std::vector<std::pair<int, Vec>> more;  // further vertices and their local coordinates
  };
  std::vector<Row> rows;
  rows.push_back(Row{"triangle", 2, make_cell(6, {{1, 1, 0}, {3, 1.5, 0}, {1.5, 3, 0}}), {0, 1, 2}, 0.5, {}});
  // Parallelogram: P4 = P1 + P3 - P2 maps to (-1, 1); its two triangles give area 1.
  rows.push_back(Row{"parallelogram", 2, make_cell(5, {{1, 1, 0}, {3, 1.5, 0}, {3.5, 3, 0}, {1.5, 2.5, 0}}), {0, 1, 2}, 1.0, {{3, {-1, 1, 0}}}});
  rows.push_back(Row{"tetrahedron", 3, make_cell(2, {at(0, 0, 0), at(1, 0, 0), at(0, 1, 0), at(0, 0, 1)}), {0, 1, 2, 3}, 1.0 / 6.0, {}});
  // Parallelepiped: the frame's axes run from vertex 1 to vertices 6, 8 and 5, so vertex 7
  // lies at (1, 1, -1) and vertex 3 at (1, 1, -2); its six tetrahedra give volume 1.
  rows.push_back(Row{"parallelepiped", 3,
                     make_cell(1, {at(0, 0, 0), at(1, 0, 0), at(1, 1, 0), at(0, 1, 0), at(0, 0, 1), at(1, 0, 1), at(1, 1, 1), at(0, 1, 1)}),
                     {0, 5, 7, 4}, 1.0, {{6, {1, 1, -1}}, {2, {1, 1, -2}}}});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    HandMesh m(r.dims, {r.cell}, 1, {{{0}}});
    ASSERT_EQ(local::localise_cell(0, 0), "");
    const local_node& ln = ilocal_node[0];
    for (int k = 0; k <= r.dims; ++k) {
      const Vec x = ln.xyz[ln.at(0, 0, r.first[k])];
      for (int d = 0; d < r.dims; ++d) EXPECT_NEAR(x[d], k == d + 1 ? 1.0 : 0.0, 1e-14) << "vertex " << r.first[k];
    }
    for (const auto& [vertex, want] : r.more)
      for (int d = 0; d < r.dims; ++d) EXPECT_NEAR(ln.xyz[ln.at(0, 0, vertex)][d], want[d], 1e-14) << "vertex " << vertex;
    EXPECT_NEAR(ilocal_recon3[0].cell_volume[0], r.local_volume, 1e-14);
    EXPECT_NEAR(ilocal_elem[0].volume[0], r.local_volume, 1e-14);
  }
}

// Nearest image along a periodic axis: a member exactly half a period from the cell is not
// moved, one farther away is moved toward the cell; centres and vertices move together.
TEST(Localisation, PeriodicTieRule) {
  HandMesh m(2, {quad(0, 0), quad(2, 0), quad(2.1, 0), quad(0, 2.1)}, 4, {{{0, 1, 2, 3}}, {{1, 0, 2, 3}}, {{2, 0, 1, 3}}, {{3, 0, 1, 2}}});
  settings.boundary.iperiodicity = 1;
  axis_period = {4.0, 4.0, 0.0};
  ASSERT_EQ(local::localise_cell(0, 0), "");
  const local_element& le = ilocal_elem[0];
  const local_node& ln = ilocal_node[0];
  const Vec want[4] = {{0.5, 0.5, 0}, {2.5, 0.5, 0}, {-1.4, 0.5, 0}, {0.5, -1.4, 0}};
  for (int k = 0; k < 4; ++k) {
    const Vec c = HandMesh::physical(0, le.centre[le.at(0, k)], true, 2);
    EXPECT_NEAR(c[0], want[k][0], 1e-13) << "member " << k;
    EXPECT_NEAR(c[1], want[k][1], 1e-13) << "member " << k;
    // Its first vertex moved with it.
    const Vec p = HandMesh::physical(0, ln.xyz[ln.at(0, k, 0)], false, 2);
    EXPECT_NEAR(p[0], want[k][0] - 0.5, 1e-13) << "member " << k;
    EXPECT_NEAR(p[1], want[k][1] - 0.5, 1e-13) << "member " << k;
  }
  // Seen from the member at x = 2.6, the cell at 0.5 lies 2.1 away and is moved to 4.5.
  ASSERT_EQ(local::localise_cell(0, 2), "");
  EXPECT_NEAR(HandMesh::physical(2, ilocal_elem[0].centre[ilocal_elem[0].at(0, 1)], true, 2)[0], 4.5, 1e-13);
}

// Slots that are not admissible leave no gap; ees 5 stores its lower-order stencils in the _low
// tables (row 0 unused); a cell whose stencils are all its own has no owner or partner tables.
TEST(Localisation, CompactionAndLowerOrderTables) {
  {
    HandMesh m(2, {quad(0, 0), quad(1, 0), quad(0, 1), quad(1, 1)}, 3,
               {{{0, 1, 2}, {0, 3, -1}, {0, 2, 3}, {0, 1, 3}}, {{1, 0, 3}, {1, 0, 2}, {1, 2, 3}, {1, 3, 2}},
                {{2, 0, 3}, {2, 0, 1}, {2, 1, 3}, {2, 3, 1}}, {{3, 1, 2}, {3, 0, 1}, {3, 0, 2}, {3, 2, 0}}});
    ASSERT_EQ(ielem[0].n_stencils, 3);
    ASSERT_EQ(local::localise_cell(0, 0), "");
    const CellReconRecord r = ilocal_recon3[0];
    const int want[3][3] = {{0, 1, 2}, {0, 2, 3}, {0, 1, 3}};
    for (int s = 0; s < 3; ++s)
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(r.stencil_cells[r.at(s, k)], want[s][k]);
        EXPECT_EQ(r.stencil_local_index[r.at(s, k)], want[s][k]);
      }
    EXPECT_EQ(r.all_local, 1);
    EXPECT_EQ(r.stencil_owner, nullptr);
    EXPECT_EQ(r.stencil_partner, nullptr);
    EXPECT_EQ(r.stencil_cells_low, nullptr);
  }
  {
    HandMesh m(2, {quad(0, 0), quad(1, 0), quad(0, 1), quad(1, 1)}, 3,
               {{{0, 1, 2}, {0, 3}, {0, 2}}, {{1, 0, 3}, {1, 0}, {1, 3}}, {{2, 0, 3}, {2, 0}, {2, 3}}, {{3, 1, 2}, {3, 1}, {3, 2}}},
               5, 2);
    ASSERT_EQ(ielem[0].n_stencils, 3);
    ASSERT_EQ(local::localise_cell(0, 0), "");
    const CellReconRecord r = ilocal_recon3[0];
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.stencil_cells[r.at(0, k)], (std::array<int, 3>{0, 1, 2})[k]);
    EXPECT_EQ(r.stencil_cells_low[r.at_low(0, 0)], -1);
    EXPECT_EQ(r.stencil_cells_low[r.at_low(1, 1)], 3);
    EXPECT_EQ(r.stencil_cells_low[r.at_low(2, 1)], 2);
    EXPECT_EQ(r.stencil_local_index_low[r.at_low(2, 0)], 0);
  }
}

TEST(Localisation, ErrorsOfACell) {
  {
    // Three collinear vertices: no frame.
    HandMesh m(2, {make_cell(6, {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}})}, 1, {{{0}}});
    const std::string err = local::localise_cell(0, 0);
    EXPECT_NE(err.find("cell 1 of GRID.cel: degenerate local frame"), std::string::npos) << err;
  }
  {
    HandMesh m(2, {quad(0, 0), quad(1, 0)}, 2, {{{0, 1}, {0, 1}}, {{1, 0}, {1, 0}}});
    ielem[1].n_stencils = 1;
    EXPECT_EQ(local::localise_cell(0, 1), "cell 2 of GRID.cel: 2 admissible stencils found, 1 counted");
    // Through the pre-storage region: one line naming the cell ends the run.
    ormela_test::TempDir dir;
    const std::string msg = ormela_test::fatal_message([] {
      memory::thread_allocation(0);
      run::prepare_prestorage();
      run::prestore_reconstruction();
    });
    EXPECT_NE(msg.find("cell 2 of GRID.cel: 2 admissible stencils found, 1 counted"), std::string::npos) << msg;
  }
}

}  // namespace
