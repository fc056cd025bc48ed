// The cell passes of the start-up geometry on cells of every shape: volumes, face areas,
// centres, characteristic lengths and outward face normals against exact values, closure of
// every cell's face vectors, periodic face coordinates, and the fatal ends of degenerate cells.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "shapes/shapes.hpp"
#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/workspace.hpp"
#include "geometry/cells.hpp"
#include "geometry/quadrature.hpp"
#include "geometry_fixtures.hpp"

using namespace geotest;
using declaration::ElementRecord;
using transform::Vec3;

namespace {

struct Cell {
  int shape;
  std::vector<Vec3> v;
};

// Loads the cells into declaration::ielem and their (unshared) nodes into inoder.
void load(const std::vector<Cell>& cells, int dims) {
  declaration::settings.cases.dimensiona = dims;
  declaration::ielem.clear();
  declaration::inoder.clear();
  for (std::size_t c = 0; c < cells.size(); ++c) {
    ElementRecord e;
    e.global_id = static_cast<int>(c);
    e.shape_code = cells[c].shape;
    e.n_vertices = static_cast<int>(cells[c].v.size());
    for (std::size_t k = 0; k < cells[c].v.size(); ++k) {
      e.vertices[k] = static_cast<int>(declaration::inoder.size());
      declaration::node_ne node;
      node.tag = e.vertices[k];
      node.coords = cells[c].v[k];
      declaration::inoder.push_back(node);
    }
    library::setup_faces(e);
    declaration::ielem.push_back(e);
  }
  declaration::face_frames.assign(cells.size(), declaration::FaceFrames{});
}

void run_passes(int dims) {
  if (dims == 3) {
    transform::volume_calculator3(0);
    transform::surface_calculator3(0);
  } else {
    transform::volume_calculator2(0);
    transform::edge_lengths(0);
  }
  transform::cell_centres(0);
  transform::edge_calculator(0);
  local::face_frames_startup(0);
}

// The stored unit normal of face f of the cell whose record is e.
Vec3 unit_normal(const ElementRecord& e, int f) {
  return declaration::face_frames[static_cast<std::size_t>(&e - declaration::ielem.data())][f].n;
}

double cross_area(const Vec3& p, const Vec3& q, const Vec3& r) {
  const Vec3 a{q[0] - p[0], q[1] - p[1], q[2] - p[2]}, b{r[0] - p[0], r[1] - p[1], r[2] - p[2]};
  const Vec3 c{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  return 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

// Every face normal points out of the cell and the face vectors close.
void expect_closed_and_outward(const ElementRecord& e, int dims, double scale) {
  Vec3 sum{0, 0, 0};
  const Vec3 centre{e.centre_x, e.centre_y, e.centre_z};
  for (int f = 0; f < e.n_faces; ++f) {
    const int k = dims == 2 ? 2 : (e.face_type[f] == 5 ? 4 : 3);
    const Vec3 fc = dims == 3 ? transform::compute_centre3df(static_cast<int>(&e - declaration::ielem.data()), f, k)
                              : transform::compute_centre2df(static_cast<int>(&e - declaration::ielem.data()), f, k);
    const Vec3 n = unit_normal(e, f);
    double out = 0.0;
    for (int c = 0; c < 3; ++c) {
      out += n[c] * (fc[c] - centre[c]);
      sum[c] += e.face_area[f] * n[c];
    }
    EXPECT_GT(out, 0.0) << "shape " << e.shape_code << " face " << f;
  }
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(sum[c], 0.0, 1e-14 * scale) << "shape " << e.shape_code;
}

struct Restore {
  ~Restore() {
    declaration::ielem.clear();
    declaration::inoder.clear();
    declaration::settings.cases.dimensiona = 0;
    declaration::xper = declaration::yper = declaration::zper = 0.0;
    declaration::axis_period = {0.0, 0.0, 0.0};
    library::fatal_throws = false;
  }
};

}  // namespace

TEST(Cells, EveryShapeOnReferenceAndAffineImages) {
  Restore restore;
  std::mt19937 gen(11);
  for (int shape = 1; shape <= 6; ++shape) {
    const int dims = shape <= 4 ? 3 : 2;
    for (int image = 0; image < 5; ++image) {
      // Image 0: the reference cell; odd images mirrored and then reoriented, as the reader does.
      const bool mirrored = image % 2 == 1;
      const Affine m = image == 0 ? Affine{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 0, 0}}
                                  : random_affine(gen, dims, mirrored);
      std::vector<Vec3> v = image_of(m, reference_cell(shape));
      if (mirrored) v = permute(v, mirror_permutation(shape));
      load({{shape, v}}, dims);
      run_passes(dims);
      const ElementRecord& e = declaration::ielem[0];
      const double det = std::fabs(dims == 3 ? m.det() : m.det2());
      const double exact = reference_measure(shape) * det;
      EXPECT_NEAR(e.volume, exact, 1e-14 * exact) << "shape " << shape << " image " << image;
      EXPECT_NEAR(declaration::totalvolume, e.volume, 1e-15 * exact);
      EXPECT_EQ(e.decomposed, shape == 2 ? 0 : 1);
      const Vec3 c = m(reference_centre(shape));
      EXPECT_NEAR(e.centre_x, c[0], 1e-14);
      EXPECT_NEAR(e.centre_y, c[1], 1e-14);
      if (dims == 3) {
        EXPECT_NEAR(e.centre_z, c[2], 1e-14);
      }
      // Face areas from the triangles of each face.
      double perimeter = 0.0;
      for (int f = 0; f < e.n_faces; ++f) {
        const auto& fn = e.face_nodes[f];
        auto x = [&](int j) { return declaration::inoder[static_cast<std::size_t>(fn[j])].coords; };
        double a;
        if (dims == 2)
          a = std::hypot(x(1)[0] - x(0)[0], x(1)[1] - x(0)[1]);
        else if (e.face_type[f] == 6)
          a = cross_area(x(0), x(1), x(2));
        else
          a = cross_area(x(0), x(1), x(2)) + cross_area(x(0), x(2), x(3));
        EXPECT_NEAR(e.face_area[f], a, 1e-14 * a) << "shape " << shape << " face " << f;
        perimeter += a;
      }
      expect_closed_and_outward(e, dims, perimeter);
      EXPECT_GT(e.char_length, 0.0);
      EXPECT_LE(e.char_length, (dims == 3 ? 3.0 : 2.0) * e.volume / perimeter * (1 + 1e-15));
    }
  }
}

TEST(Cells, WarpedCellsStillClose) {
  // Non-planar faces: the vector (Newell) areas of every cell still sum to zero.
  Restore restore;
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> d(-0.15, 0.15);
  for (int shape = 1; shape <= 4; ++shape) {
    std::vector<Vec3> v = reference_cell(shape);
    for (Vec3& p : v)
      for (double& x : p) x += d(gen) + 10.0;  // far from the origin as well
    load({{shape, v}}, 3);
    run_passes(3);
    double total = 0.0;
    for (int f = 0; f < declaration::ielem[0].n_faces; ++f) total += declaration::ielem[0].face_area[f];
    expect_closed_and_outward(declaration::ielem[0], 3, total);
  }
}

TEST(Cells, CharacteristicLengthExamples) {
  Restore restore;
  auto box = [](double a, double b, double c) {
    return std::vector<Vec3>{{0, 0, 0}, {a, 0, 0}, {a, b, 0}, {0, b, 0},
                             {0, 0, c}, {a, 0, c}, {a, b, c}, {0, b, c}};
  };
  load({{1, box(1, 1, 1)}, {1, box(4, 1, 1)}}, 3);
  run_passes(3);
  EXPECT_NEAR(declaration::ielem[0].char_length, 0.5, 1e-14);
  EXPECT_NEAR(declaration::ielem[1].char_length, 0.5, 1e-14);
  // The unit cube: six tetrahedra of 0.166666666666666.
  EXPECT_NEAR(declaration::ielem[0].volume, 0.9999999999999959, 1e-16);
  EXPECT_NEAR(declaration::totalvolume, 5.0, 1e-13);
  load({{5, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
        {5, {{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {0, 1, 0}}},
        {6, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}},
       2);
  run_passes(2);
  EXPECT_NEAR(declaration::ielem[0].char_length, 0.5, 1e-15);
  EXPECT_NEAR(declaration::ielem[1].char_length, 0.5, 1e-15);
  EXPECT_NEAR(declaration::ielem[2].char_length, std::sqrt(2.0) / 6.0, 1e-15);
  EXPECT_NEAR(declaration::ielem[2].volume, 0.5, 1e-16);
  EXPECT_NEAR(declaration::totalvolume, 5.5, 1e-15);
}

// Face frames come from each face's vector area, so a cell's face vectors close and the
// rotations invert to round-off however little a face is tilted from an axis (normals rebuilt
// from two angles lose up to 1e-8 near the z axis).
TEST(Cells, FaceFramesCloseAndInvertForNearlyAxisAlignedFaces) {
  Restore restore;
  for (int shape = 1; shape <= 4; ++shape)
    for (int axis = 0; axis < 3; ++axis)
      for (double tilt : {1e-4, 1e-8, 1e-12, 0.0}) {
        SCOPED_TRACE(testing::Message() << "shape " << shape << " rotated about axis " << axis << " by " << tilt);
        // Rotating about one axis tilts the faces normal to the other two axes by `tilt`.
        const double c = std::cos(tilt), s = std::sin(tilt);
        const int p = (axis + 1) % 3, q = (axis + 2) % 3;
        std::vector<Vec3> v = reference_cell(shape);
        for (Vec3& x : v) {
          const double xp = c * x[p] - s * x[q], xq = s * x[p] + c * x[q];
          x[p] = xp + 3.0;  // away from the origin as well
          x[q] = xq - 2.0;
        }
        load({{shape, v}}, 3);
        run_passes(3);
        const ElementRecord& e = declaration::ielem[0];
        Vec3 sum{0, 0, 0};
        for (int f = 0; f < e.n_faces; ++f) {
          const transform::FaceFrame& fr = declaration::face_frames[0][f];
          for (int k = 0; k < 3; ++k) sum[k] += e.face_area[f] * fr.n[k];
          const double in[5] = {1.2, -0.7, 0.9, 0.4, 2.5};
          double out[5], back[5];
          transform::rotatef(fr, out, in, 5);
          transform::rotateb(fr, back, out, 5);
          for (int k = 0; k < 5; ++k) EXPECT_NEAR(back[k], in[k], 1e-15) << "face " << f;
          // The normal column of the rotation is the face's unit normal; t1, t2 complete it.
          EXPECT_NEAR(out[1], fr.n[0] * in[1] + fr.n[1] * in[2] + fr.n[2] * in[3], 1e-15);
          double nn = 0, t1 = 0, t2 = 0, nt = 0;
          for (int k = 0; k < 3; ++k) {
            nn += fr.n[k] * fr.n[k];
            t1 += fr.t1[k] * fr.t1[k];
            t2 += fr.t2[k] * fr.t2[k];
            nt += fr.n[k] * fr.t1[k];
          }
          EXPECT_NEAR(nn, 1.0, 1e-15);
          EXPECT_NEAR(t1, 1.0, 1e-15);
          EXPECT_NEAR(t2, 1.0, 1e-15);
          EXPECT_NEAR(nt, 0.0, 1e-15);
        }
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(sum[k], 0.0, 1e-13);
      }
}

TEST(Cells, PeriodicFacesTakeTheNearestImage) {
  Restore restore;
  EXPECT_DOUBLE_EQ(transform::nearest_image(0.1, 1.9, 2.0), 2.1);
  EXPECT_DOUBLE_EQ(transform::nearest_image(1.5, 1.9, 2.0), 1.5);
  EXPECT_NEAR(transform::nearest_image(1.9, 0.1, 2.0), -0.1, 1e-15);
  EXPECT_DOUBLE_EQ(transform::nearest_image(1.0, 0.0, 2.0), 1.0);  // exactly half: unchanged
  EXPECT_DOUBLE_EQ(transform::nearest_image(7.0, 0.0, 0.0), 7.0);
  // A hexahedron next to the x-max side carrying, on its +x face, the node list of its
  // periodic partner's face at x = 0 (the partner's order, walked backwards).
  const std::vector<Vec3> v = {{0.9, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.9, 1, 0},
                               {0.9, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0.9, 1, 1}};
  load({{1, v}}, 3);
  transform::cell_centres(0);
  ElementRecord& e = declaration::ielem[0];
  const int f = 2;  // vertices 6, 2, 3, 7 (1-based): the face x = 1
  std::array<int, 4> partner{};
  for (int j = 0; j < 4; ++j) {
    declaration::node_ne node;
    node.coords = declaration::inoder[static_cast<std::size_t>(e.face_nodes[f][3 - j])].coords;
    node.coords[0] = 0.0;
    partner[j] = static_cast<int>(declaration::inoder.size());
    declaration::inoder.push_back(node);
  }
  e.face_nodes[f] = partner;
  e.face_reversed[f] = 1;
  e.boundary_cell = 1;
  e.neigh_global[f] = 7;
  e.face_bound[f] = 0;
  declaration::axis_period = {1.0, 0.0, 0.0};  // periodic in x
  EXPECT_EQ(local::find_rot_angles(0, 0), -1);
  const Vec3 n = unit_normal(e, f);
  EXPECT_NEAR(n[0], 1.0, 1e-15);
  const transform::PointSet s = transform::coordinates_face_period1(0, f);
  ASSERT_EQ(s.n, 4);
  for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(s.p[j][0], 1.0);
  EXPECT_EQ(s.p[0], (Vec3{1, 1, 1}));  // stored order, not reversed
}

// Every variant of the face coordinates, called directly: the face's nodes in stored order,
// from the start-up node table (the variants ending in 1) or the local one, each node of the
// periodic variants moved to its nearest image next to the cell centre, those of the others
// left where the table has them. And the 2-D mean of the first rows of a table of points.
TEST(Cells, FaceCoordinatesOfEveryVariantAndThePlaneMean) {
  Restore restore;
  using Variant = transform::PointSet (*)(int, int);
  struct Case {
    const char* name;
    Variant variant;
    int dims;
    bool start_up, periodic;
  };
  const Case cases[] = {{"coordinates_face_period", transform::coordinates_face_period, 3, false, true},
                        {"coordinates_face_period1", transform::coordinates_face_period1, 3, true, true},
                        {"coordinates_face_innerx", transform::coordinates_face_innerx, 3, false, false},
                        {"coordinates_face_period2d", transform::coordinates_face_period2d, 2, false, true},
                        {"coordinates_face_period2d1", transform::coordinates_face_period2d1, 2, true, true},
                        {"coordinates_face_inner2dx", transform::coordinates_face_inner2dx, 2, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A cell against the x-max side of a domain periodic in x (period 1), its face at x = 1 given
    // the nodes of its partner at x = 0.
    if (c.dims == 3)
      load({{1, {{0.9, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.9, 1, 0}, {0.9, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0.9, 1, 1}}}}, 3);
    else
      load({{5, {{0.9, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.9, 1, 0}}}}, 2);
    transform::cell_centres(0);
    const ElementRecord& e = declaration::ielem[0];
    const int f = c.dims == 3 ? 2 : 1;  // x = 1: vertices 6, 2, 3, 7 (1-based); edge 2-3
    const int count = c.dims == 3 ? 4 : 2;
    for (int j = 0; j < count; ++j) declaration::inoder[static_cast<std::size_t>(e.face_nodes[f][j])].coords[0] = 0.0;
    // The local table: the same nodes, 10 higher in y (no period in y).
    declaration::inoder4 = declaration::inoder;
    for (auto& node : declaration::inoder4) node.coords[1] += 10.0;
    declaration::axis_period = {1.0, 0.0, 0.0};
    const transform::PointSet s = c.variant(0, f);
    ASSERT_EQ(s.n, count);
    const auto& table = c.start_up ? declaration::inoder : declaration::inoder4;
    for (int j = 0; j < count; ++j) {
      const Vec3 node = table[static_cast<std::size_t>(e.face_nodes[f][j])].coords;
      EXPECT_EQ(s.p[j], (Vec3{c.periodic ? 1.0 : 0.0, node[1], node[2]})) << "node " << j;
    }
    declaration::inoder4.clear();
    declaration::axis_period = {0.0, 0.0, 0.0};
  }
  const std::vector<Vec3> points = {{1, 2, 3}, {3, 4, 5}, {5, 9, 7}, {100, 100, 100}};
  EXPECT_EQ(transform::cordinates3(points, 3), (Vec3{3, 5, 5}));
  EXPECT_EQ(transform::cordinates3(points, 1), (Vec3{1, 2, 3}));
  EXPECT_EQ(transform::cordinates3(points, 0), (Vec3{0, 0, 0}));
}

TEST(Cells, DegenerateCellsAndFacesAreFatal) {
  Restore restore;
  library::fatal_throws = true;
  struct Case {
    int shape;
    std::vector<Vec3> v;
    int dims;
    const char* message;
  };
  const std::vector<Case> cases = {
      // Flat hexahedron: zero volume.
      {1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 3,
       "cell 2 of GRID.cel has zero volume"},
      // Top face collapsed to a segment: a wedge of positive volume with a face of zero area.
      {1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 1}, {0, 0, 1}}, 3,
       "cell 2 of GRID.cel: face 2 has zero area"},
      // A bow-tie quadrilateral (zero signed area) and a collapsed edge.
      {5, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, 2, "cell 2 of GRID.cel has zero or negative area"},
      {5, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}}, 2, "cell 2 of GRID.cel: edge 3 has zero length"},
      // A clockwise square (the reader reorients such cells; one that slips through is fatal).
      {5, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, 2, "cell 2 of GRID.cel has zero or negative area"},
  };
  for (const Case& c : cases) {
    const std::vector<Vec3> good = c.dims == 3 ? reference_cell(2) : reference_cell(6);
    load({{c.dims == 3 ? 2 : 6, good}, {c.shape, c.v}}, c.dims);
    try {
      run_passes(c.dims);
      ADD_FAILURE() << "no fatal error for: " << c.message;
    } catch (const library::FatalError& err) {
      EXPECT_NE(std::string(err.what()).find(c.message), std::string::npos) << err.what();
    }
  }
}

TEST(Cells, PerThreadAllocationSizesEveryWorkspaceForTheLargestRules) {
  Restore restore;
  declaration::settings.cases.dimensiona = 3;
  declaration::settings.spatial.igqrules = 3;
  library::gaussianpoints(declaration::settings.spatial.igqrules);
  memory::thread_allocation(0);
  ASSERT_EQ(static_cast<int>(declaration::workspaces.size()), omp_get_max_threads());
  EXPECT_EQ(declaration::numberofpoints, 27);   // the hexahedron's 3 x 3 x 3 rule
  EXPECT_EQ(declaration::numberofpoints2, 9);   // the quadrilateral face
  for (const auto& ws : declaration::workspaces) {
    EXPECT_EQ(ws.qpoints.size(), 27u);
    EXPECT_EQ(ws.wequa3d.size(), 27u);
    EXPECT_EQ(ws.qpoints2d.size(), 9u);
    EXPECT_EQ(ws.wequa2d.size(), 9u);
  }
  // Every rule of the selector fits the buffers of any thread.
  std::vector<Vec3> v = reference_cell(1);
  auto& ws = declaration::workspaces.back();
  EXPECT_EQ(transform::quadraturehexa(v, 3, ws.qpoints, ws.wequa3d), 27);
  EXPECT_EQ(transform::quadraturepyra(reference_cell(3), 3, ws.qpoints, ws.wequa3d), 8);
  declaration::settings.spatial.igqrules = 0;
}
