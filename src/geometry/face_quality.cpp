#include "geometry/face_quality.hpp"


#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "geometry/cells.hpp"
#include "mesh/grid_files.hpp"
#include "shapes/shapes.hpp"

namespace local {

using declaration::ElementRecord;
using transform::Vec3;

namespace {

Vec3 centre_of(const ElementRecord& e) { return {e.centre_x, e.centre_y, e.centre_z}; }

double distance(const Vec3& a, const Vec3& b, int dims) {
  double s = 0.0;
  for (int d = 0; d < dims; ++d) s += (a[d] - b[d]) * (a[d] - b[d]);
  return std::sqrt(s);
}

int face_node_count(const ElementRecord& e, int f, int dims) {
  return dims == 2 ? 2 : (e.face_type[f] == library::kQuadFace ? 4 : 3);
}

void face_distances(int n, std::span<const HaloRows<double>> centres, int dims) {
  using namespace declaration;
  const int m = static_cast<int>(ielem.size());
  // The centres of the cells on this process from their dense table (made here when the set-up
  // has not made it yet).
  if (transform::own_cell_tables().cells != m) transform::make_own_cell_tables();
  const transform::OwnCellTables& table = transform::own_cell_tables();
  auto table_centre = [&table](int k) {
    const double* p = table.centre_of(k);
    return Vec3{p[0], p[1], p[2]};
  };
  long long bad = LLONG_MAX;  // (global cell << 3) + face of the first zero distance
#pragma omp parallel for schedule(static) reduction(min : bad)
  for (int i = 0; i < m; ++i) {
    ElementRecord& e = ielem[static_cast<std::size_t>(i)];
    const Vec3 c = table_centre(i);
    for (int f = 0; f < e.n_faces; ++f) {
      double dist;
      if (e.neigh_global[f] < 0) {
        // Physical boundary: to the cell's reflection through the face centre.
        const int k = face_node_count(e, f, dims);
        const Vec3 q = dims == 3 ? transform::compute_centre3df(i, f, k) : transform::compute_centre2df(i, f, k);
        dist = 2.0 * distance(c, q, dims);
      } else {
        Vec3 q{0.0, 0.0, 0.0};
        if (e.neigh_rank[f] == n) {
          q = table_centre(e.neigh_local[f]);
        } else {
          const HaloRows<double>& t = centres[static_cast<std::size_t>(e.neigh_face[f])];
          const int s = face_slots.slot(i, f, 0);
          for (int d = 0; d < dims; ++d) q[d] = t(s, d);
        }
        if (e.face_bound[f] >= 0)  // periodic face: the neighbour's image next to the cell
          for (int d = 0; d < dims; ++d) q[d] = transform::nearest_image(q[d], c[d], axis_period[d]);
        dist = distance(c, q, dims);
      }
      e.face_dist[f] = dist;
      if (!(dist > 0.0)) bad = std::min(bad, (static_cast<long long>(e.global_id) << 3) + f);
    }
  }
  // Every process checks its own cells: the first bad face of all is reported, once.
  std::string message;
  if (bad != LLONG_MAX)
    message = "cell " + std::to_string((bad >> 3) + 1) + " of GRID.cel: " + (dims == 3 ? "face " : "edge ") +
              std::to_string((bad & 7) + 1) + ": the distance between the cell centres across it is zero" +
              io::mesh_source_note();
  io::collective_fatal(bad != LLONG_MAX ? bad : -1, message);
}

void grid_quality(int n, int i, std::span<const double> volumes, std::span<const HaloRows<int>> face_nodes,
                  int dims) {
  using namespace declaration;
  const auto& sp = settings.spatial;
  ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  e.ggs_flag = sp.greengo;
  const Vec3 c = centre_of(e);

  // Centre-to-face distances of a 3-D cell with a neighbour across every face (on this process,
  // another one or across a periodic boundary alike, so that the test does not depend on the
  // partition), to the centres of its own faces.
  bool enclosed = true;
  for (int f = 0; f < e.n_faces; ++f) enclosed = enclosed && e.neigh_global[f] >= 0;
  double dmin = settings.numeric.tolbig, dmax = -settings.numeric.tolbig;
  if (dims == 3 && enclosed)
    for (int f = 0; f < e.n_faces; ++f) {
      const double d = distance(c, transform::compute_centre3df(i, f, face_node_count(e, f, 3)), 3);
      dmin = std::min(dmin, d);
      dmax = std::max(dmax, d);
    }

  // Shared faces: the cell with the smaller global number takes over the other's node list.
  // The other cell never changes its list of this face (its number is the larger), so on this
  // process the list is still its shape's face table over its vertices, read from the dense
  // tables of the own cells (the records when the tables are not made).
  const transform::OwnCellTables& own = transform::own_cell_tables();
  const bool dense = own.cells == static_cast<int>(ielem.size());
  for (int f = 0; f < e.n_faces; ++f) {
    const int g = e.neigh_global[f];
    if (g < 0 || e.global_id >= g) continue;
    const int k = face_node_count(e, f, dims);
    if (e.boundary_cell == 1 && e.neigh_rank[f] != n) {
      const HaloRows<int>& t = face_nodes[static_cast<std::size_t>(e.neigh_face[f])];
      const int s = face_slots.slot(i, f, 0);
      for (int a = 0; a < k; ++a) e.face_nodes[f][a] = t(s, a);
    } else if (dense) {
      const int o = e.neigh_local[f];
      const int* vertices = own.vertices_of(o);
      const auto& table = library::kShapes[static_cast<std::size_t>(own.shape[static_cast<std::size_t>(o)])];
      const auto& positions = table.face_vertices[static_cast<std::size_t>(e.neigh_face[f])];
      for (int a = 0; a < k; ++a) e.face_nodes[f][a] = vertices[positions[static_cast<std::size_t>(a)]];
    } else {
      const ElementRecord& o = ielem[static_cast<std::size_t>(e.neigh_local[f])];
      for (int a = 0; a < k; ++a) e.face_nodes[f][a] = o.face_nodes[e.neigh_face[f]][a];
    }
    e.face_reversed[f] = 1;
  }

  if (dims == 3) {
    double amin = 1.0e16, amax = 1.0e-16;
    for (int f = 0; f < e.n_faces; ++f) {
      amin = std::min(amin, e.face_area[f]);
      amax = std::max(amax, e.face_area[f]);
    }
    const double limit = e.shape_code == 2 ? 30.0 : e.shape_code == 3 ? 10.0 : 0.0;
    if (settings.cases.turbulence >= 1 && limit > 0.0) {
      e.aspect_ratio = amax / amin;
      if (e.aspect_ratio > limit) e.hybrid_flag = 1;
    } else {
      e.aspect_ratio = 1.0;
    }
    if (enclosed && std::max(dmax / dmin, dmin / dmax) > sp.gridar1) e.ggs_flag = 1;
  }

  // Spread of the central stencil's volumes.
  if (sp.fastest == 0 && !volumes.empty()) {
    double vmin = settings.numeric.tolbig, vmax = -settings.numeric.tolbig;
    for (const double v : volumes) {
      vmin = std::min(vmin, v);
      vmax = std::max(vmax, v);
    }
    if (std::max(vmax / vmin, vmin / vmax) > sp.gridar2) e.ggs_flag = 1;
  }

  // Boundary cells with more than one wall face.
  if (dims == 3 && e.boundary_cell == 1) {
    int walls = 0;
    for (int f = 0; f < e.n_faces; ++f)
      if (face_kind(e, f) == BoundaryKind::wall) ++walls;
    if (walls >= 2) e.ggs_flag = 1;
  }
}

}  // namespace

void direct_side(int n, std::span<const HaloRows<double>> centres) { face_distances(n, centres, 3); }
void direct_side2d(int n, std::span<const HaloRows<double>> centres) { face_distances(n, centres, 2); }

void checkgrads(int n, int i, std::span<const double> stencil_volumes, std::span<const HaloRows<int>> face_nodes) {
  grid_quality(n, i, stencil_volumes, face_nodes, 3);
}
void checkgrads2d(int n, int i, std::span<const double> stencil_volumes,
                  std::span<const HaloRows<int>> face_nodes) {
  grid_quality(n, i, stencil_volumes, face_nodes, 2);
}

}  // namespace local
