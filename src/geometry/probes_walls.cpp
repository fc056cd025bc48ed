#include "geometry/probes_walls.hpp"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/runlog.hpp"
#include "geometry/cells.hpp"
#include "mesh/grid_files.hpp"

namespace transform {

namespace {

// Whether local cell i (its vertices `points`, its centre c) holds point p, faces included: p
// lies within the vertices' bounding box and, for every face, on the side of the face's plane
// (through the mean of its nodes) where the centre lies, to 1e-9 of the cell's size.
bool cell_holds(int i, const PointSet& points, const Vec3& c, const double* p, int dims) {
  const declaration::ElementRecord& e = declaration::ielem[static_cast<std::size_t>(i)];
  const double tol = 1e-9 * (dims == 3 ? std::cbrt(e.volume) : std::sqrt(e.volume));
  for (int d = 0; d < dims; ++d) {
    double lo = points.p[0][d], hi = lo;
    for (int v = 1; v < points.n; ++v) lo = std::min(lo, points.p[v][d]), hi = std::max(hi, points.p[v][d]);
    if (p[d] < lo - tol || p[d] > hi + tol) return false;
  }
  for (int f = 0; f < e.n_faces; ++f) {
    const int count = dims == 2 ? 2 : e.face_type[f] == 6 ? 3 : 4;
    const PointSet q = face_points(i, f, count);
    const Vec3 fc = q.mean();
    Vec3 n{0.0, 0.0, 0.0};
    if (dims == 2) {
      n = {q.p[1][1] - q.p[0][1], q.p[0][0] - q.p[1][0], 0.0};
    } else {
      // Diagonals of a quadrilateral, two edges of a triangle: their cross product is normal.
      const Vec3& from = q.p[count == 4 ? 1 : 0];
      Vec3 a{}, b{};
      for (int k = 0; k < 3; ++k) a[k] = q.p[2][k] - q.p[0][k], b[k] = q.p[count == 4 ? 3 : 1][k] - from[k];
      n = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    }
    double side_p = 0.0, side_c = 0.0, length = 0.0;
    for (int k = 0; k < dims; ++k) {
      side_p += (p[k] - fc[k]) * n[k];
      side_c += (c[k] - fc[k]) * n[k];
      length += n[k] * n[k];
    }
    // Away from the centre is outside: p must not lie beyond the plane on that side.
    if ((side_c < 0 ? side_p : -side_p) > tol * std::sqrt(length)) return false;
  }
  return true;
}

}  // namespace

void probepos(int /*n*/) {
  using namespace declaration;
  const auto& o = settings.output;
  const bool three = settings.cases.dimensiona == 3;
  const int dims = three ? 3 : 2;
  const int np = std::max(o.nprobes, 0);
  const double tolbig = settings.numeric.tolbig;
  probei.assign(static_cast<std::size_t>(np), -1);
  if (np == 0) return;

  // This process's nearest cell of every probe: 3-D the first of equally near cells in local
  // (ascending global) order, 2-D the last.
  std::vector<double> best(static_cast<std::size_t>(np), tolbig);
  std::vector<int> cell(static_cast<std::size_t>(np), -1);
  std::vector<int> inside(static_cast<std::size_t>(np), 0);  // some own cell holds the probe
  for (int k = 0; k < np; ++k) {
    const double* p = &o.probec[static_cast<std::size_t>(k) * dims];
    for (int j = 0; j < xmpielrank; ++j) {
      const PointSet points = cell_points(j);
      Vec3 c = points.mean();
      if (!three) c[2] = 0.0;
      double s = 0.0;
      for (int d = 0; d < dims; ++d) s += (c[d] - p[d]) * (c[d] - p[d]);
      const double dist = std::sqrt(s);
      if (three ? dist < best[k] : dist <= best[k]) {
        best[k] = dist;
        cell[k] = j;
      }
      if (!inside[k] && cell_holds(j, points, c, p, dims)) inside[k] = 1;
    }
  }

  // The nearest distance of the whole mesh, then among the processes that reach it the cell
  // that one process would have chosen: the smallest global number (3-D) or the largest (2-D).
  // The same cell on every partition, held by its owner alone.
  std::vector<double> nearest(static_cast<std::size_t>(np));
  MPI_Allreduce(best.data(), nearest.data(), np, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
  std::vector<int> key(static_cast<std::size_t>(np), INT_MAX), winner(static_cast<std::size_t>(np));
  for (int k = 0; k < np; ++k)
    if (cell[k] >= 0 && best[k] == nearest[k]) {
      const int g = ielem[static_cast<std::size_t>(cell[k])].global_id;
      key[k] = three ? g : -g;
    }
  MPI_Allreduce(key.data(), winner.data(), np, MPI_INT, MPI_MIN, MPI_COMM_WORLD);

  int lost = -1;
  std::vector<double> centre(static_cast<std::size_t>(np) * dims, 0.0);  // of the probe's cell
  for (int k = 0; k < np; ++k) {
    if (winner[k] == INT_MAX) {
      if (lost < 0) lost = k;
      continue;
    }
    if (key[k] != winner[k]) continue;
    probei[static_cast<std::size_t>(k)] = cell[k];
    const Vec3 c = three ? compute_centre3d(cell[k]) : compute_centre2d(cell[k]);
    for (int d = 0; d < dims; ++d) centre[static_cast<std::size_t>(k) * dims + d] = c[d];
  }
  if (lost >= 0) {
    library::FreeLine line;
    line << "\"ORMELA.DAT\": probe " + std::to_string(lost + 1) + " at";
    for (int d = 0; d < dims; ++d) line << o.probec[static_cast<std::size_t>(lost) * dims + d];
    line << "lies no nearer than" << tolbig << "to any cell centre of the mesh";
    io::collective_fatal(0, line.str().substr(1));
  }

  // A probe that no cell holds samples the cell nearest to it: "history.txt" says which.
  MPI_Allreduce(MPI_IN_PLACE, inside.data(), np, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, centre.data(), np * dims, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  for (int k = 0; k < np; ++k) {
    if (inside[k]) continue;
    library::FreeLine line;
    line << "probe " + std::to_string(k + 1) + " at";
    for (int d = 0; d < dims; ++d) line << o.probec[static_cast<std::size_t>(k) * dims + d];
    line << "lies outside the mesh: it samples the nearest cell, cell" << (three ? winner[k] : -winner[k]) + 1
         << "of GRID.cel, centred at";
    for (int d = 0; d < dims; ++d) line << centre[static_cast<std::size_t>(k) * dims + d];
    library::history_line(line);
  }
}

}  // namespace transform

namespace io {

namespace {

using transform::Vec3;

// Nearest wall-face centroid of a point: a balanced k-d tree over the centroids with the box of
// every subtree, searched with the ordering (distance, table position), so that of equally near
// centroids the first in the table wins, exactly as a scan of the table with a strict comparison.
class NearestCentroid {
 public:
  NearestCentroid(const std::vector<Vec3>& points, int dims) : pts_(points), dims_(dims) {
    order_.resize(points.size());
    std::iota(order_.begin(), order_.end(), 0);
    axis_.assign(points.size(), 0);
    box_lo_.assign(points.size(), Vec3{0.0, 0.0, 0.0});
    box_hi_.assign(points.size(), Vec3{0.0, 0.0, 0.0});
    build(0, static_cast<int>(points.size()));
  }

  // Distance to the nearest centroid and its table position. `hint` (a table position, or -1)
  // is tried first: the nearest centroid of a point near q bounds the search from the start.
  // The answer does not depend on it.
  std::pair<double, int> nearest(const Vec3& q, int hint = -1) const {
    Best b;
    if (hint >= 0 && hint < static_cast<int>(pts_.size())) b.e = distance(q, pts_[hint]), b.index = hint;
    search(q, 0, static_cast<int>(order_.size()), b);
    return {b.e, b.index};
  }

 private:
  // The range [lo, hi) is stored as its median point at mid, with the box of the whole range,
  // and the ranges before and after it, split along the axis of the box's largest extent.
  void build(int lo, int hi) {
    if (hi <= lo) return;
    const int mid = lo + (hi - lo) / 2;
    int axis = 0;
    double widest = -1.0;
    for (int d = 0; d < dims_; ++d) {
      double a = pts_[order_[lo]][d], b = a;
      for (int k = lo; k < hi; ++k) {
        a = std::min(a, pts_[order_[k]][d]);
        b = std::max(b, pts_[order_[k]][d]);
      }
      box_lo_[mid][d] = a;
      box_hi_[mid][d] = b;
      if (b - a > widest) widest = b - a, axis = d;
    }
    if (hi - lo == 1) return;
    std::nth_element(order_.begin() + lo, order_.begin() + mid, order_.begin() + hi,
                     [&](int a, int b) { return pts_[a][axis] < pts_[b][axis]; });
    axis_[mid] = axis;
    build(lo, mid);
    build(mid + 1, hi);
  }

  double distance(const Vec3& q, const Vec3& p) const {
    double s = 0.0;
    for (int d = 0; d < dims_; ++d) s += (p[d] - q[d]) * (p[d] - q[d]);
    return std::sqrt(s);
  }

  struct Best {
    double e = std::numeric_limits<double>::infinity();
    int index = INT_MAX;
  };

  // A range is skipped when the box of its points lies farther than the best distance. The
  // distance to the box is rounded no higher than the distances of the points in it, so a point
  // at the best distance (an equal one may still hold an earlier entry) is never skipped.
  void search(const Vec3& q, int lo, int hi, Best& best) const {
    if (lo >= hi) return;
    const int mid = lo + (hi - lo) / 2;
    double r = 0.0;
    for (int d = 0; d < dims_; ++d) {
      const double o = std::max({0.0, box_lo_[mid][d] - q[d], q[d] - box_hi_[mid][d]});
      r += o * o;
    }
    if (std::sqrt(r) > best.e) return;
    const int w = order_[mid];
    const Vec3& p = pts_[w];
    const double e = distance(q, p);
    if (e < best.e || (e == best.e && w < best.index)) best.e = e, best.index = w;
    // The side of the splitting plane that holds q first.
    if (q[axis_[mid]] < p[axis_[mid]]) {
      search(q, lo, mid, best);
      search(q, mid + 1, hi, best);
    } else {
      search(q, mid + 1, hi, best);
      search(q, lo, mid, best);
    }
  }

  const std::vector<Vec3>& pts_;
  int dims_;
  std::vector<int> order_, axis_;
  std::vector<Vec3> box_lo_, box_hi_;
};

std::string record_missing(const char* file, std::int64_t k, std::int64_t total, const char* what) {
  return std::string("\"") + file + "\": record " + std::to_string(k + 1) + " missing: the file holds " +
         std::to_string(k) + " of the " + std::to_string(total) + " " + what + " of the mesh";
}

void wall_distance(int dims) {
  using namespace declaration;
  // Wall faces of this process's cells, then of the whole mesh.
  long long own = 0;
  for (const ElementRecord& e : ielem) {
    if (e.boundary_cell != 1) continue;
    for (int f = 0; f < e.n_faces; ++f) {
      if (face_kind(e, f) == BoundaryKind::wall) ++own;
    }
  }
  long long nw = 0;
  MPI_Allreduce(&own, &nw, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
  MPI_Barrier(MPI_COMM_WORLD);

  // Every process reads the wall faces of "GRID.bnd" and the nodes of "GRID.vrt" alike: a fault
  // of the files is reported once.
  std::vector<Vec3> centroid;
  library::collectively([&] {
    std::vector<std::array<int, 4>> faces;
    {
      BoundaryFileReader bnd("GRID.bnd", dims, Encoding::binary);
      BoundaryRecord r;
      for (int k = 0; k < imaxb; ++k) {
        if (!bnd.read(r)) library::fatal(record_missing("GRID.bnd", k, imaxb, "boundary faces"));
        if (boundary_kind(r.bc_code) != BoundaryKind::wall) continue;
        const int count = dims == 2 ? 2 : (r.nodes[3] == r.nodes[2] ? 3 : 4);
        for (int a = 0; a < count; ++a)
          if (r.nodes[a] < 0 || r.nodes[a] >= imaxn)
            library::fatal("\"GRID.bnd\": record " + std::to_string(k + 1) + ": wall face node " +
                           std::to_string(std::int64_t{r.nodes[a]} + 1) + " is outside the " +
                           std::to_string(imaxn) + " nodes of the mesh");
        faces.push_back({r.nodes[0], r.nodes[1], r.nodes[2], r.nodes[3]});
      }
    }
    if (static_cast<long long>(faces.size()) != nw)
      library::fatal("\"GRID.bnd\": " + std::to_string(faces.size()) + " wall faces (boundary code 4), but the " +
                     "cells of the mesh have " + std::to_string(nw));
    if (nw == 0) return;
    std::vector<Vec3> nodes(static_cast<std::size_t>(std::max(imaxn, 0)));
    {
      NodeFileReader vrt("GRID.vrt", dims, Encoding::binary);
      NodeRecord r;
      const double scaler = settings.boundary.scaler;
      for (int k = 0; k < imaxn; ++k) {
        if (!vrt.read(r)) library::fatal(record_missing("GRID.vrt", k, imaxn, "nodes"));
        const std::string fault = scaled_coordinates(r, dims, scaler, nodes[static_cast<std::size_t>(k)]);
        if (!fault.empty()) library::fatal(fault);
      }
    }
    centroid.reserve(faces.size());
    for (const auto& f : faces) {
      const Vec3& a = nodes[static_cast<std::size_t>(f[0])];
      const Vec3& b = nodes[static_cast<std::size_t>(f[1])];
      Vec3 c{0.0, 0.0, 0.0};
      if (dims == 2) {
        for (int d = 0; d < 2; ++d) c[d] = (a[d] + b[d]) * 0.5;
      } else if (f[3] == f[2]) {
        const Vec3& p = nodes[static_cast<std::size_t>(f[2])];
        for (int d = 0; d < 3; ++d) c[d] = (a[d] + b[d] + p[d]) / 3.0;
      } else {
        const Vec3& p = nodes[static_cast<std::size_t>(f[2])];
        const Vec3& q = nodes[static_cast<std::size_t>(f[3])];
        for (int d = 0; d < 3; ++d) c[d] = (a[d] + b[d] + p[d] + q[d]) * 0.25;
      }
      centroid.push_back(c);
    }
  });
  if (centroid.empty()) return;

  const NearestCentroid tree(centroid, dims);
  const double hybridist = settings.spatial.hybridist;
  const int m = static_cast<int>(ielem.size());
#pragma omp parallel
  {
    // Cells next in order lie close together: each search starts from the previous cell's
    // nearest centroid.
    int hint = -1;
#pragma omp for schedule(static)
    for (int i = 0; i < m; ++i) {
      ElementRecord& e = ielem[static_cast<std::size_t>(i)];
      const Vec3 c{e.centre_x, e.centre_y, dims == 3 ? e.centre_z : 0.0};
      const auto [d, nearest] = tree.nearest(c, hint);
      hint = nearest;
      e.wall_distance = d;
      if (d < hybridist) e.hybrid_flag = 1;
    }
  }
}

}  // namespace

void walldistance(int /*n*/) { wall_distance(3); }
void walldistance2d(int /*n*/) { wall_distance(2); }

}  // namespace io
