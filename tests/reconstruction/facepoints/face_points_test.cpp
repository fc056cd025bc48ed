// Face quadrature points in a cell's frame: mapped back to physical space they are the face
// rule on the physical face, for edges, triangles and (non-planar) quadrilaterals and every
// rule selector.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "connectivity/facematch_mesh.hpp"
#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "driver/workspace.hpp"
#include "geometry/cells.hpp"
#include "geometry/kernels.hpp"
#include "geometry/quadrature.hpp"
#include "reconstruction/facepoints/face_points.hpp"

using transform::Vec3;

namespace {

// A skewed affine frame from a tetrahedron's (triangle's) edge vectors: J and its inverse.
struct Frame {
  recon::CellFrame frame;
  // Inverse of the map held in frame, so x = origin + forward xi. In 2-D just the leading 2 by 2
  // block is filled; the rest keeps its zeros.
  transform::Mat3 forward{};
};

// The first vertex of the simplex repeats the frame's origin, so the two must be changed together.
// The Jacobian routine supplies both the matrix and its inverse, which keeps forward and
// inv_jacobian consistent.
Frame skewed_frame(int dims) {
  Frame f;
  f.frame.origin = {0.3, -1.7, 2.2};
  if (dims == 3) {
    const std::array<Vec3, 4> t{{{0.3, -1.7, 2.2}, {1.4, -1.5, 2.0}, {0.6, -0.2, 2.5}, {0.1, -1.3, 3.9}}};
    const auto jac = transform::computejacobians(std::span<const Vec3, 4>(t));
    f.frame.inv_jacobian = jac.inv;
    f.forward = jac.a;
  } else {
    // The triangle lies in the plane z = 0, so the origin's 2.2 from the 3-D frame has to be
    // dropped.
    f.frame.origin[2] = 0.0;
    const std::array<Vec3, 3> t{{{0.3, -1.7, 0}, {1.4, -1.5, 0}, {0.6, -0.2, 0}}};
    const auto jac = transform::computejacobians2(std::span<const Vec3, 3>(t));
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) f.frame.inv_jacobian[a][b] = jac.inv[a][b], f.forward[a][b] = jac.a[a][b];
  }
  return f;
}

// Undoes the mapping under test by adding forward xi to the origin. Components from dims upwards
// stay 0, so a 2-D result has z = 0.
Vec3 to_physical(const Frame& f, int dims, const Vec3& xi) {
  Vec3 x{0, 0, 0};
  for (int a = 0; a < dims; ++a) {
    x[a] = f.frame.origin[a];
    for (int b = 0; b < dims; ++b) x[a] += f.forward[a][b] * xi[b];
  }
  return x;
}

}  // namespace

TEST(FacePoints, MappedBackTheyAreTheRuleOnThePhysicalFace) {
  struct Face {
    const char* name;
    int dims;
    std::vector<Vec3> v;
  };
  const std::vector<Face> faces = {
      {"edge", 2, {{0.2, 0.1, 0}, {1.3, 0.7, 0}}},
      {"triangle", 3, {{0.2, 0.1, 0.4}, {1.3, 0.7, 0.2}, {0.5, 1.1, 0.9}}},
      {"non-planar quadrilateral", 3, {{0.0, 0.0, 0.0}, {1.1, 0.1, 0.05}, {1.0, 1.2, -0.1}, {-0.1, 0.9, 0.2}}},
  };
  // Larger than one rule needs; after a call just the first n entries, the returned count, have a
  // meaning.
  std::vector<Vec3> pts(64), phys(64);
  std::vector<double> w(64), wp(64);
  for (const auto& face : faces) {
    const Frame f = skewed_frame(face.dims);
    // Setting the diagonal is enough only because a default CellFrame has a zero origin and zero
    // off-diagonal entries; the exact comparison further down relies on that.
    recon::CellFrame identity;
    for (int a = 0; a < 3; ++a) identity.inv_jacobian[a][a] = 1.0;
    for (int k = 1; k <= 6; ++k) {
      SCOPED_TRACE(std::string(face.name) + ", rule " + std::to_string(k));
      const int n = recon::face_points_in_frame(face.dims, face.v, f.frame, k, pts, w);
      int np = 0;
      if (face.dims == 2)
        np = transform::quadratureline(face.v, k, phys, wp);
      else if (face.v.size() == 4)
        np = transform::quadraturequad3d(face.v, k, phys, wp);
      else
        np = transform::quadraturetriang(face.v, k, phys, wp);
      // Fatal on a mismatch, because the loop below reads n entries of both results and would
      // otherwise compare leftovers of an earlier rule.
      ASSERT_EQ(n, np);
      ASSERT_GT(n, 0);
      for (int q = 0; q < n; ++q) {
        const Vec3 x = to_physical(f, face.dims, pts[q]);
        for (int a = 0; a < face.dims; ++a) EXPECT_NEAR(x[a], phys[q][a], 1e-12) << q;
        // Exact equality: the frame changes the coordinates of a point but must leave its weight
        // as the physical rule gives it.
        EXPECT_EQ(w[q], wp[q]);
      }
      // In the identity frame the points are the physical points.
      recon::face_points_in_frame(face.dims, face.v, identity, k, pts, w);
      // No tolerance is needed here, since subtracting 0, multiplying by 1 and adding zero
      // products do not round.
      for (int q = 0; q < n; ++q)
        for (int a = 0; a < face.dims; ++a) EXPECT_EQ(pts[q][a], phys[q][a]);
    }
  }
  // The frame's origin maps to the origin; a face of another vertex count gives no point.
  const Frame f = skewed_frame(3);
  // With all three vertices on the origin, a weighted mean of them is the origin again, so the
  // point's frame coordinates vanish whatever position the rule picks.
  const std::vector<Vec3> degenerate(3, f.frame.origin);
  ASSERT_EQ(recon::face_points_in_frame(3, degenerate, f.frame, 1, pts, w), 1);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(pts[0][a], 0.0, 1e-15);
  // Two vertices make an edge, which is a face in 2-D but not in 3-D, so the count returned is 0.
  EXPECT_EQ(recon::face_points_in_frame(3, std::span<const Vec3>(degenerate.data(), 2), f.frame, 1, pts, w), 0);
}

// ---------------------------------------------------------------------------------------------
// The stored points of whole meshes: every shape, interior nodes perturbed (non-planar faces),
// boxes away from the origin, periodic in two directions (one in 2-D).

namespace {

using facematch_test::Kind;

// The node order of shared faces that the start-up geometry settles: of two cells sharing a
// face (across a periodic boundary too), the one with the smaller global number takes over the
// other's node list for it.
void take_over_shared_faces(const facematch_test::Mesh& m) {
  using namespace declaration;
  // Groups (cell, face) pairs by their node set. The key goes through m.canon, so the two sides of
  // a periodic boundary, which have different nodes, land in the same group.
  std::map<std::array<int, 4>, std::vector<std::pair<int, int>>> owners;
  for (int c = 0; c < static_cast<int>(ielem.size()); ++c) {
    const ElementRecord& e = ielem[c];
    for (int f = 0; f < e.n_faces; ++f) {
      // Type 5 is the four-node face; any other 3-D type is read as three nodes. The unused slots
      // keep -1, so a triangle cannot share a key with a quadrilateral.
      const int nn = m.dims == 2 ? 2 : (e.face_type[f] == 5 ? 4 : 3);
      std::array<int, 4> fn{-1, -1, -1, -1};
      for (int a = 0; a < nn; ++a) fn[a] = e.face_nodes[f][a];
      owners[facematch_test::face_key(fn, nn, &m.canon)].push_back({c, f});
    }
  }
  for (const auto& [key, list] : owners) {
    // A face on a physical boundary has one owner and keeps its own node list.
    if (list.size() != 2) continue;
    auto [lo, hi] = list[0].first < list[1].first ? std::pair{list[0], list[1]} : std::pair{list[1], list[0]};
    // Copying the order as well as the nodes makes point q the same point from both cells, because
    // the rule numbers its points from the node order. Across a periodic boundary the lower cell
    // now names nodes on the far side of the box, which physical_face has to bring back.
    ielem[lo.first].face_nodes[lo.second] = ielem[hi.first].face_nodes[hi.second];
    ielem[lo.first].face_reversed[lo.second] = 1;
  }
}

// Gathers the face's vertices as seen from cell c. Entries from nv upwards stay zero, so callers
// must use nv to limit what they pass to a quadrature rule.
std::array<std::array<double, 3>, 4> physical_face(int c, int f, int dims, int& nv, bool& periodic) {
  using namespace declaration;
  const ElementRecord& e = ielem[c];
  nv = dims == 2 ? 2 : (e.face_type[f] == 5 ? 4 : 3);
  // A negative face_bound means there is no boundary entry, so it has to be tested before ibound
  // is indexed.
  periodic = e.face_bound[f] >= 0 && ibound[e.face_bound[f]].bc_code == declaration::BoundaryKind::periodic;
  // Reference for the periodic shift below, so transform::cell_centres must have run first.
  const double centre[3] = {e.centre_x, e.centre_y, e.centre_z};
  const std::array<double, 3>& per = axis_period;
  std::array<std::array<double, 3>, 4> v{};
  for (int a = 0; a < nv; ++a) {
    v[a] = inoder[e.face_nodes[f][a]].coords;
    // Moves a vertex to the image closest to the cell centre. In a box from x = -1.3 to 0.7 with
    // period 2, a cell centred near -0.97 sees a node at 0.7 as lying at -1.3, since 1.67 is more
    // than half a period.
    if (periodic)
      for (int d = 0; d < dims; ++d) v[a][d] = transform::nearest_image(v[a][d], centre[d], per[d]);
  }
  return v;
}

}  // namespace

TEST(FacePoints, StoredPointsOfWholeMeshesAreOnePhysicalPointFromBothCells) {
  using namespace declaration;
  const std::vector<Kind> kinds = {Kind::hex,  Kind::tet, Kind::prism, Kind::pyramid,
                                   Kind::mixed3d, Kind::quad, Kind::tri, Kind::mixed2d};
  // The fixed seed makes the perturbed nodes and the frames repeat from run to run.
  std::mt19937 gen(11);
  // These ranges keep the random frames invertible: a diagonal entry is at least 0.7, while the
  // two others in its row add up to at most 0.6, so the matrix is strictly diagonally dominant.
  std::uniform_real_distribution<double> jitter(-0.04, 0.04), entry(-0.3, 0.3), diag(0.7, 1.5);
  for (const Kind kind : kinds) {
    for (int rule : {2, 3}) {
      SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + ", rule " + std::to_string(rule));
      const bool three = facematch_test::is_3d(kind);
      const int dims = three ? 3 : 2;
      // The last argument makes 3-D boxes periodic in x and z, and 2-D ones in x and y.
      facematch_test::Mesh m = facematch_test::make_box(kind, {3, 4, 3}, {-1.3, 2.1, 0.7}, {2.0, 1.5, 1.8},
                                                        {true, !three, three});
      // Perturb the nodes inside the box (pyramid centres included).
      for (auto& p : m.nodes) {
        bool inside = true;
        const double lo[3] = {-1.3, 2.1, 0.7}, hi[3] = {0.7, 3.6, 2.5};
        // The margin of 1e-9 keeps nodes on the box surface where they are. Moving them
        // independently would stop opposite periodic faces from matching. The limits are origin
        // plus size, for example 2.1 + 1.5 = 3.6 in y.
        for (int d = 0; d < dims; ++d) inside = inside && p[d] > lo[d] + 1e-9 && p[d] < hi[d] - 1e-9;
        if (inside)
          for (int d = 0; d < dims; ++d) p[d] += jitter(gen);
      }
      // All cells go to process 0, so the local index c can also be used as the global number in
      // the reference table below.
      facematch_test::load_process(m, std::vector<int>(m.cells(), 0), 0);
      // The periodic axes, as the face matching finds them.
      for (int d = 0; d < 3; ++d) axis_period[d] = m.periodic[d] ? std::array{xper, yper, zper}[d] : 0.0;
      settings.spatial.igqrules = rule;
      // The rule has to be chosen before this call, and the steps after it build on the settings
      // made here.
      library::gaussianpoints(settings.spatial.igqrules);
      memory::thread_allocation(0);
      transform::cell_centres(0);
      // The node lists must be settled before the points are stored and before physical_face reads
      // them; otherwise the two sides could number their points differently.
      take_over_shared_faces(m);

      // A skewed frame per cell, its origin near the cell.
      const int ncells = static_cast<int>(ielem.size());
      std::vector<recon::CellFrame> frames(ncells);
      std::vector<transform::Mat3> forward(ncells);
      for (int c = 0; c < ncells; ++c) {
        transform::Mat3 a{};
        for (int r = 0; r < dims; ++r)
          for (int s = 0; s < dims; ++s) a[r][s] = r == s ? diag(gen) : entry(gen);
        forward[c] = a;
        // The origin is moved off the centre by up to 0.3 per axis, so a point stored without
        // subtracting the origin would be noticed.
        frames[c].origin = {ielem[c].centre_x + entry(gen), ielem[c].centre_y + entry(gen),
                            three ? ielem[c].centre_z + entry(gen) : 0.0};
        // inv_jacobian = a^-1 (Cramer).
        auto& inv = frames[c].inv_jacobian;
        if (three) {
          const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                             a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                             a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
          for (int r = 0; r < 3; ++r)
            for (int s = 0; s < 3; ++s) {
              // Cyclic indices carry the cofactor signs by themselves, and swapping r and s gives
              // the transpose. For r = 0, s = 1 the entry is (a[2][1] a[0][2] - a[2][2] a[0][1]) /
              // det.
              const int r1 = (s + 1) % 3, r2 = (s + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
              inv[r][s] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) / det;
            }
        } else {
          const double det = a[0][0] * a[1][1] - a[0][1] * a[1][0];
          inv[0][0] = a[1][1] / det, inv[0][1] = -a[0][1] / det;
          inv[1][0] = -a[1][0] / det, inv[1][1] = a[0][0] / det;
        }
      }
      recon::memory_fast(0, frames);
      // A stored row holds just dims coordinates, and the loops below read exactly that many.
      ASSERT_EQ(face_points.width(), dims);

      // Physical point of every stored point, checked against the rule on the physical face.
      std::vector<std::vector<std::vector<Vec3>>> phys(ncells);
      std::vector<Vec3> ref(64);
      std::vector<double> w(64);
      for (int c = 0; c < ncells; ++c) {
        phys[c].resize(ielem[c].n_faces);
        for (int f = 0; f < ielem[c].n_faces; ++f) {
          int nv = 0;
          bool periodic = false;
          const auto v = physical_face(c, f, dims, nv, periodic);
          const std::span<const Vec3> vs(v.data(), nv);
          const int np = dims == 2 ? transform::quadratureline(vs, rule, ref, w)
                         : nv == 4 ? transform::quadraturequad3d(vs, rule, ref, w)
                                   : transform::quadraturetriang(vs, rule, ref, w);
          // Ties the rule's own count to the global count for that face shape; the rows from np
          // upwards are then treated as padding.
          ASSERT_EQ(np, dims == 2 ? qp_line : nv == 4 ? qp_quad : qp_triangle);
          for (int q = 0; q < face_layout.points[c]; ++q) {
            const double* xi = face_points.at(c, f, q);
            if (q >= np) {  // rows after a triangle's points in a prism or pyramid
              for (int a = 0; a < dims; ++a) EXPECT_EQ(xi[a], 0.0);
              continue;
            }
            Vec3 x = frames[c].origin;
            for (int a = 0; a < dims; ++a)
              for (int b = 0; b < dims; ++b) x[a] += forward[c][a][b] * xi[b];
            for (int a = 0; a < dims; ++a) ASSERT_NEAR(x[a], ref[q][a], 1e-12) << "cell " << c << " face " << f;
            // Padding rows are not added, so the length of phys[c][f] also tells a triangle from a
            // quadrilateral when faces are paired below.
            phys[c][f].push_back(x);
          }
        }
      }
      // Both cells of a face: point q is the same physical point (one period apart across a
      // periodic boundary).
      const std::vector<int> table = facematch_test::reference_table(m);
      const int F = three ? 6 : 4;
      int pairs = 0, periodic_pairs = 0;
      const std::array<double, 3> per = axis_period;
      for (int c = 0; c < ncells; ++c)
        for (int f = 0; f < ielem[c].n_faces; ++f) {
          const int d = table[static_cast<std::size_t>(c) * F + f];
          if (d < 0) continue;
          // The table names the neighbouring cell but not its face. A candidate must point back to
          // c, hold as many points, and agree in its first point up to a period.
          int g = -1;
          for (int h = 0; h < ielem[d].n_faces && g < 0; ++h)
            if (table[static_cast<std::size_t>(d) * F + h] == c && phys[d][h].size() == phys[c][f].size()) {
              // The matching face: the same points up to a period.
              bool same = true;
              for (int a = 0; a < dims; ++a)
                same = same && std::abs(transform::nearest_image(phys[d][h][0][a], phys[c][f][0][a], per[a]) -
                                        phys[c][f][0][a]) < 1e-9;
              if (same) g = h;
            }
          // Fatal, because g indexes phys[d] next and -1 would be out of range.
          ASSERT_GE(g, 0) << "cell " << c << " face " << f;
          bool shifted = false;
          for (std::size_t q = 0; q < phys[c][f].size(); ++q)
            for (int a = 0; a < dims; ++a) {
              const double xc = phys[c][f][q][a], xd = phys[d][g][q][a];
              EXPECT_NEAR(transform::nearest_image(xd, xc, per[a]), xc, 1e-12) << c << " " << f << " " << q;
              shifted = shifted || std::abs(xd - xc) > 0.5 * per[a];
            }
          ++pairs;
          if (shifted) ++periodic_pairs;
        }
      EXPECT_GT(pairs, 0);
      EXPECT_GT(periodic_pairs, 0);
      // These are globals shared with other tests and the next mesh, so they go back to their
      // defaults.
      settings = Settings{};
      axis_period = {0.0, 0.0, 0.0};
    }
  }
}
