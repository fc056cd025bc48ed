#include "geometry/cells.hpp"

#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

#include "shapes/shapes.hpp"
#include "connectivity/sizes.hpp"
#include "driver/fatal.hpp"
#include "driver/runlog.hpp"
#include "driver/workspace.hpp"
#include "mesh/grid_files.hpp"

namespace transform {

using declaration::ElementRecord;

namespace {

// A measure counts as zero when it is below this fraction of the matching power of the
// points' largest coordinate extent.
constexpr double kDegenerate = 1.0e-12;

double extent(std::span<const Vec3> pts, int dims) {
  double h = 0.0;
  for (int c = 0; c < dims; ++c) {
    double lo = pts[0][c], hi = pts[0][c];
    for (const Vec3& p : pts) {
      lo = std::min(lo, p[c]);
      hi = std::max(hi, p[c]);
    }
    h = std::max(h, hi - lo);
  }
  return h;
}

std::string cell_name(const ElementRecord& cell) {
  return "cell " + std::to_string(cell.global_id + 1) + " of GRID.cel";
}

PointSet gather(std::span<const int> nodes, const std::vector<declaration::node_ne>& table) {
  PointSet s;
  s.n = static_cast<int>(nodes.size());
  for (int k = 0; k < s.n; ++k) s.p[k] = table[static_cast<std::size_t>(nodes[k])].coords;
  return s;
}

int face_count3(const ElementRecord& cell, int f) {
  return cell.face_type[f] == library::kQuadFace ? 4 : cell.face_type[f] == library::kTriFace ? 3 : 0;
}

// The points of a periodic face moved to their nearest images next to the cell's centre, along
// the periodic axes only. Along any other axis every point of the cell's own face is in place
// already, and an image there would be wrong: on a mesh one cell thick across that axis the
// face's nodes lie half the extent from the centre, where round-off alone chose the image and
// moved nodes onto the opposite side (a periodic face of zero area).
void move_next_to_centre(const ElementRecord& cell, PointSet& s, int dims) {
  const double c[3] = {cell.centre_x, cell.centre_y, cell.centre_z};
  const std::array<double, 3>& per = declaration::axis_period;
  for (int j = 0; j < s.n; ++j)
    for (int a = 0; a < dims; ++a) s.p[j][a] = nearest_image(s.p[j][a], c[a], per[static_cast<std::size_t>(a)]);
}

PointSet face_coords(int i, int f, const std::vector<declaration::node_ne>& table, int dims,
                     bool periodic) {
  const ElementRecord& cell = declaration::ielem[static_cast<std::size_t>(i)];
  const int k = dims == 3 ? face_count3(cell, f) : 2;
  PointSet s = gather(std::span<const int>(cell.face_nodes[f].data(), static_cast<std::size_t>(k)), table);
  if (periodic) move_next_to_centre(cell, s, dims);
  return s;
}


}  // namespace

Vec3 PointSet::mean() const {
  Vec3 s{0.0, 0.0, 0.0};
  for (int k = 0; k < n; ++k)
    for (int c = 0; c < 3; ++c) s[c] += p[k][c];
  for (double& x : s) x /= static_cast<double>(n);
  return s;
}

PointSet cell_points(int i) {
  const ElementRecord& cell = declaration::ielem[static_cast<std::size_t>(i)];
  // After the local renumbering the vertices are local numbers into inoder4.
  const auto& table = declaration::inoder.empty() ? declaration::inoder4 : declaration::inoder;
  return gather(std::span<const int>(cell.vertices.data(), static_cast<std::size_t>(cell.n_vertices)), table);
}

PointSet face_points(int i, int j, int count) {
  const ElementRecord& cell = declaration::ielem[static_cast<std::size_t>(i)];
  return gather(std::span<const int>(cell.face_nodes[j].data(), static_cast<std::size_t>(count)),
                declaration::inoder);
}

Vec3 compute_centre3d(int i) { return cell_points(i).mean(); }
Vec3 compute_centre2d(int i) {
  Vec3 c = cell_points(i).mean();
  c[2] = 0.0;
  return c;
}
Vec3 compute_centre3df(int i, int j, int count) { return face_points(i, j, count).mean(); }
Vec3 compute_centre2df(int i, int j, int count) {
  Vec3 c = face_points(i, j, count).mean();
  c[2] = 0.0;
  return c;
}

Vec3 face_centre(int i, int f, int dims) {
  const ElementRecord& e = declaration::ielem[static_cast<std::size_t>(i)];
  const std::vector<declaration::node_ne>& nodes = declaration::inoder4.empty() ? declaration::inoder : declaration::inoder4;
  const int count = dims == 2 ? 2 : (e.face_type[f] == library::kTriFace ? 3 : 4);
  Vec3 c{0.0, 0.0, 0.0};
  for (int k = 0; k < count; ++k)
    for (int d = 0; d < 3; ++d) c[d] += nodes[static_cast<std::size_t>(e.face_nodes[f][k])].coords[d];
  for (double& x : c) x /= count;
  return c;
}

Vec3 cordinates3(std::span<const Vec3> table, int k) {
  Vec3 s{0.0, 0.0, 0.0};
  if (k <= 0) return s;
  for (int r = 0; r < k; ++r)
    for (int c = 0; c < 3; ++c) s[c] += table[r][c];
  for (double& x : s) x /= static_cast<double>(k);
  return s;
}

Vec3 cordinates2(std::span<const Vec3> table, int k) {
  Vec3 s = cordinates3(table, k);
  s[2] = 0.0;
  return s;
}

double nearest_image(double v, double c, double p) {
  if (p <= 0.0) return v;
  if (v - c > p * 0.5) return v - p;
  if (v - c < -p * 0.5) return v + p;
  return v;
}

// ---------------------------------------------------------------------------------------------

namespace {

void volume_pass(int dims) {
  auto& cells = declaration::ielem;
  const int m = static_cast<int>(cells.size());
  int bad = INT_MAX;
#pragma omp parallel for schedule(static) reduction(min : bad)
  for (int i = 0; i < m; ++i) {
    ElementRecord& cell = cells[static_cast<std::size_t>(i)];
    cell.volume = 0.0;
    if (cell.shape_code < 1 || cell.shape_code > 6) continue;
    const PointSet pts = cell_points(i);
    const bool in_dims = dims == 3 ? cell.shape_code <= 4 : cell.shape_code >= 5;
    const double v = in_dims ? cell_measure(cell.shape_code, pts.span()) : 0.0;
    if (in_dims) cell.decomposed = cell.shape_code == library::kTetrahedron ? 0 : 1;
    cell.volume = v;
    const double h = extent(pts.span(), dims);
    if (!(v > kDegenerate * (dims == 3 ? h * h * h : h * h))) bad = std::min(bad, cell.global_id);
  }
  // Every process checks its own cells: the smallest bad cell of all is reported, once.
  std::string message;
  if (bad != INT_MAX) {
    for (const ElementRecord& cell : cells)
      if (cell.global_id == bad)
        message = cell_name(cell) + (dims == 3 ? " has zero volume (" : " has zero or negative area (") +
                  library::free_real(cell.volume) + ")" + io::mesh_source_note();
  }
  io::collective_fatal(bad != INT_MAX ? bad : -1, message);
  // One thread adds the volumes in cell order: the sum does not depend on the thread count.
  double s = 0.0;
  for (const ElementRecord& cell : cells) s += cell.volume;
  MPI_Allreduce(&s, &declaration::totalvolume, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
}

}  // namespace

void volume_calculator3(int /*n*/) { volume_pass(3); }
void volume_calculator2(int /*n*/) { volume_pass(2); }

namespace {

// Ends the run naming the first degenerate face of all processes (encoded as global id * 8 +
// face), reported once; every process calls it.
void report_face(long long bad, const char* what) {
  std::string message;
  if (bad != LLONG_MAX)
    message = "cell " + std::to_string(bad / 8 + 1) + " of GRID.cel: " + what + " " + std::to_string(bad % 8 + 1) +
              (what[0] == 'f' ? " has zero area" : " has zero length") + io::mesh_source_note();
  io::collective_fatal(bad != LLONG_MAX ? bad : -1, message);
}

}  // namespace

void surface_calculator3(int /*n*/) {
  auto& cells = declaration::ielem;
  const int m = static_cast<int>(cells.size());
  long long bad = LLONG_MAX;
#pragma omp parallel for schedule(static) reduction(min : bad)
  for (int i = 0; i < m; ++i) {
    ElementRecord& cell = cells[static_cast<std::size_t>(i)];
    for (int f = 0; f < cell.n_faces; ++f) {
      const int k = face_count3(cell, f);
      if (k == 0) continue;
      const PointSet pts = face_points(i, f, k);
      const Vec3 nv = newell(pts.span());
      const double a = 0.5 * std::sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]);
      cell.face_area[f] = a;
      const double h = extent(pts.span(), 3);
      if (!(a > kDegenerate * h * h)) bad = std::min(bad, 8LL * cell.global_id + f);
    }
  }
  report_face(bad, "face");
}

void edge_lengths(int /*n*/) {
  auto& cells = declaration::ielem;
  const int m = static_cast<int>(cells.size());
  long long bad = LLONG_MAX;
#pragma omp parallel for schedule(static) reduction(min : bad)
  for (int i = 0; i < m; ++i) {
    ElementRecord& cell = cells[static_cast<std::size_t>(i)];
    for (int f = 0; f < cell.n_faces; ++f) {
      const PointSet pts = face_points(i, f, 2);
      cell.face_area[f] = distance2(pts.p[0], pts.p[1]);
      if (!(cell.face_area[f] > 0.0)) bad = std::min(bad, 8LL * cell.global_id + f);
    }
  }
  report_face(bad, "edge");
}

void cell_centres(int /*n*/) {
  auto& cells = declaration::ielem;
  const int m = static_cast<int>(cells.size());
  const bool three_d = declaration::settings.cases.dimensiona == 3;
#pragma omp parallel for schedule(static)
  for (int i = 0; i < m; ++i) {
    ElementRecord& cell = cells[static_cast<std::size_t>(i)];
    const Vec3 c = three_d ? compute_centre3d(i) : compute_centre2d(i);
    cell.centre_x = c[0];
    cell.centre_y = c[1];
    if (three_d) cell.centre_z = c[2];
  }
}

void edge_calculator(int /*n*/) {
  auto& cells = declaration::ielem;
  const int m = static_cast<int>(cells.size());
  const bool three_d = declaration::settings.cases.dimensiona == 3;
#pragma omp parallel for schedule(static)
  for (int i = 0; i < m; ++i) {
    ElementRecord& cell = cells[static_cast<std::size_t>(i)];
    double sum = 0.0;
    for (int f = 0; f < cell.n_faces; ++f) sum += cell.face_area[f];
    double len = (three_d ? 3.0 : 2.0) * cell.volume / sum;
    const Vec3 c{cell.centre_x, cell.centre_y, three_d ? cell.centre_z : 0.0};
    for (int f = 0; f < cell.n_faces; ++f) {
      const int k = three_d ? face_count3(cell, f) : 2;
      if (k == 0) continue;
      const Vec3 fc = three_d ? compute_centre3df(i, f, k) : compute_centre2df(i, f, k);
      const double d = std::sqrt((c[0] - fc[0]) * (c[0] - fc[0]) + (c[1] - fc[1]) * (c[1] - fc[1]) +
                                 (c[2] - fc[2]) * (c[2] - fc[2]));
      len = std::min(len, d);
    }
    cell.char_length = len;
  }
}

bool centres_on_same_side(int i, int f, const Vec3& other) {
  const ElementRecord& cell = declaration::ielem[static_cast<std::size_t>(i)];
  const bool three_d = declaration::settings.cases.dimensiona == 3;
  const int k = three_d ? face_count3(cell, f) : 2;
  if (k == 0) return false;
  const PointSet pts = face_points(i, f, k);
  const Vec3 fc = pts.mean();
  const Vec3 nv = three_d ? newell(pts.span())
                          : Vec3{pts.p[1][1] - pts.p[0][1], pts.p[0][0] - pts.p[1][0], 0.0};
  const Vec3 a{cell.centre_x - fc[0], cell.centre_y - fc[1], three_d ? cell.centre_z - fc[2] : 0.0};
  const Vec3 b{other[0] - fc[0], other[1] - fc[1], three_d ? other[2] - fc[2] : 0.0};
  const double sa = nv[0] * a[0] + nv[1] * a[1] + nv[2] * a[2];
  const double sb = nv[0] * b[0] + nv[1] * b[1] + nv[2] * b[2];
  return (sa > 0 && sb > 0) || (sa < 0 && sb < 0);
}

std::int64_t tangled_pair_key(int global_a, int global_b) {
  return (static_cast<std::int64_t>(std::min(global_a, global_b)) << 31) | std::max(global_a, global_b);
}

void end_if_tangled(std::int64_t key) {
  // Every process checks its own pairs: the first bad pair of all is reported, once.
  std::string message;
  if (key >= 0)
    message = "cells " + std::to_string((key >> 31) + 1) + " and " + std::to_string((key & 0x7fffffff) + 1) +
              " of GRID.cel lie on the same side of their shared face: the mesh is tangled (a node "
              "moved past the opposite face of its cell?)" + io::mesh_source_note();
  io::collective_fatal(key, message);
}

void tangled_neighbours() {
  const auto& cells = declaration::ielem;
  const int m = static_cast<int>(cells.size());
  // Cells are held in ascending global order: a neighbour's local index by binary search.
  const auto local_of = [&](int global) {
    const auto it = std::lower_bound(cells.begin(), cells.end(), global,
                                     [](const ElementRecord& e, int g) { return e.global_id < g; });
    return it != cells.end() && it->global_id == global ? static_cast<int>(it - cells.begin()) : -1;
  };
  std::int64_t bad = INT64_MAX;
#pragma omp parallel for schedule(static) reduction(min : bad)
  for (int i = 0; i < m; ++i) {
    const ElementRecord& cell = cells[static_cast<std::size_t>(i)];
    for (int f = 0; f < cell.n_faces; ++f) {
      const int g = cell.neigh_global[f];
      if (g < 0 || g < cell.global_id) continue;  // each pair once
      const int j = local_of(g);
      if (j < 0) continue;
      const ElementRecord& other = cells[static_cast<std::size_t>(j)];
      if (centres_on_same_side(i, f, Vec3{other.centre_x, other.centre_y, other.centre_z}))
        bad = std::min(bad, tangled_pair_key(cell.global_id, g));
    }
  }
  end_if_tangled(bad != INT64_MAX ? bad : -1);
}

void geometry_startup(int n) {
  if (declaration::settings.cases.dimensiona == 3) {
    volume_calculator3(n);
    surface_calculator3(n);
  } else {
    volume_calculator2(n);
    edge_lengths(n);
  }
  cell_centres(n);
  tangled_neighbours();
  edge_calculator(n);
  MPI_Barrier(MPI_COMM_WORLD);
  memory::timing_line("TIMEI_3");
}

PointSet coordinates_face_period(int i, int f) { return face_coords(i, f, declaration::inoder4, 3, true); }
PointSet coordinates_face_period1(int i, int f) { return face_coords(i, f, declaration::inoder, 3, true); }
PointSet coordinates_face_period2d(int i, int f) { return face_coords(i, f, declaration::inoder4, 2, true); }
PointSet coordinates_face_period2d1(int i, int f) { return face_coords(i, f, declaration::inoder, 2, true); }
PointSet coordinates_face_innerx(int i, int f) { return face_coords(i, f, declaration::inoder4, 3, false); }
PointSet coordinates_face_inner2dx(int i, int f) { return face_coords(i, f, declaration::inoder4, 2, false); }

}  // namespace transform

// ---------------------------------------------------------------------------------------------

namespace local {

using declaration::ElementRecord;
using transform::PointSet;
using transform::Vec3;

namespace {

// The node numbers of face f of a cell in the order that gives its outward normal.
int oriented_nodes(const ElementRecord& cell, int f, int k, int* nodes) {
  for (int j = 0; j < k; ++j) nodes[j] = cell.face_reversed[f] != 0 ? cell.face_nodes[f][k - 1 - j] : cell.face_nodes[f][j];
  return k;
}

// Whether face f of a cell is shared with another cell (not across a periodic boundary): both
// cells then give it the same vertex order, on one process or two.
bool shared_face(const ElementRecord& cell, int f) { return cell.neigh_global[f] >= 0 && cell.face_bound[f] < 0; }

// The face's vertices in the order that gives the outward normal of cell i, periodic faces
// moved next to the cell. common: the order of the cell with the smaller global number of the
// two that share the face, from its smallest node number (then `reversed` says whether that
// order gives the inward normal of this cell).
PointSet oriented_face(const ElementRecord& cell, int f, int k, int dims, bool common = false,
                       bool* reversed = nullptr) {
  PointSet s;
  s.n = k;
  int nodes[4];
  oriented_nodes(cell, f, k, nodes);
  if (common) {
    const bool flip = cell.neigh_global[f] < cell.global_id;
    if (flip) std::reverse(nodes, nodes + k);
    std::rotate(nodes, std::min_element(nodes, nodes + k), nodes + k);
    if (reversed) *reversed = flip;
  }
  for (int j = 0; j < k; ++j) s.p[j] = declaration::inoder[static_cast<std::size_t>(nodes[j])].coords;
  if (cell.boundary_cell == 1 && cell.neigh_global[f] >= 0 && cell.face_bound[f] >= 0)
    transform::move_next_to_centre(cell, s, dims);
  return s;
}

}  // namespace

int find_rot_angles(int /*n*/, int i) {
  ElementRecord& cell = declaration::ielem[static_cast<std::size_t>(i)];
  declaration::FaceFrames& frames = declaration::face_frames[static_cast<std::size_t>(i)];
  for (int f = 0; f < cell.n_faces; ++f) {
    const int k = cell.face_type[f] == library::kQuadFace ? 4 : 3;
    // A face between two cells takes the frame and area of the common vertex order (the frame
    // negated in the cell of the larger global number): a face between two processes then has
    // the same geometry, and flux of opposite sign, bit for bit on both, and every face's
    // geometry is the same whatever the partition.
    const bool shared = shared_face(cell, f);
    bool reversed = false;
    const PointSet s = oriented_face(cell, f, k, 3, shared, &reversed);
    const Vec3 nv = transform::newell(s.span());
    const double len = std::sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]);
    if (!(len > 0.0)) return f;
    const Vec3 unit{nv[0] / len, nv[1] / len, nv[2] / len};
    frames[f] = transform::face_frame(unit);
    if (shared) cell.face_area[f] = 0.5 * len;
    if (reversed) {
      for (double& x : frames[f].n) x = -x;
      for (double& x : frames[f].t1) x = -x;
      for (double& x : frames[f].t2) x = -x;
    }
    const auto ang = transform::normal_angles(reversed ? Vec3{-unit[0], -unit[1], -unit[2]} : unit);
    cell.face_angle1[f] = ang[0];
    cell.face_angle2[f] = ang[1];
  }
  return -1;
}

int find_rot_angles2d(int /*n*/, int i) {
  ElementRecord& cell = declaration::ielem[static_cast<std::size_t>(i)];
  declaration::FaceFrames& frames = declaration::face_frames[static_cast<std::size_t>(i)];
  for (int f = 0; f < cell.n_faces; ++f) {
    const PointSet s = oriented_face(cell, f, 2, 2);
    const double len = transform::distance2(s.p[0], s.p[1]);
    if (!(len > 0.0)) return f;
    cell.face_angle1[f] = (s.p[1][1] - s.p[0][1]) / len;
    cell.face_angle2[f] = -(s.p[1][0] - s.p[0][0]) / len;
    frames[f] = transform::face_frame2d(cell.face_angle1[f], cell.face_angle2[f]);
  }
  return -1;
}

void face_frames_startup(int n) {
  auto& cells = declaration::ielem;
  const int m = static_cast<int>(cells.size());
  const bool three_d = declaration::settings.cases.dimensiona == 3;
  declaration::face_frames.resize(cells.size());
  library::RegionErrors errors(omp_get_max_threads());
#pragma omp parallel for schedule(static)
  for (int i = 0; i < m; ++i) {
    const int f = three_d ? find_rot_angles(n, i) : find_rot_angles2d(n, i);
    if (f >= 0)
      errors.record(cells[static_cast<std::size_t>(i)].global_id,
                    "cell " + std::to_string(cells[static_cast<std::size_t>(i)].global_id + 1) + " of GRID.cel: " +
                        (three_d ? "face " : "edge ") + std::to_string(f + 1) +
                        (three_d ? " has zero area" : " has zero length") + io::mesh_source_note());
  }
  errors.raise();
}

}  // namespace local

namespace transform {

namespace {
OwnCellTables own_tables;
}

void make_own_cell_tables() {
  using namespace declaration;
  const int m = static_cast<int>(ielem.size());
  OwnCellTables& t = own_tables;
  t.cells = m;
  t.centre.resize(static_cast<std::size_t>(m) * 3);
  t.neighbours.assign(static_cast<std::size_t>(m) * kMaxFaces, -1);
  t.vertices.resize(static_cast<std::size_t>(m) * kMaxVertices);
  t.volume.resize(static_cast<std::size_t>(m));
  t.shape.resize(static_cast<std::size_t>(m));
#pragma omp parallel for schedule(static)
  for (int i = 0; i < m; ++i) {
    const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
    const std::size_t k = static_cast<std::size_t>(i);
    t.centre[3 * k] = e.centre_x, t.centre[3 * k + 1] = e.centre_y, t.centre[3 * k + 2] = e.centre_z;
    for (int j = 0; j < e.n_faces && j < kMaxFaces; ++j) t.neighbours[k * kMaxFaces + static_cast<std::size_t>(j)] = e.neigh_global[static_cast<std::size_t>(j)];
    std::copy(e.vertices.begin(), e.vertices.end(), t.vertices.begin() + static_cast<std::ptrdiff_t>(k * kMaxVertices));
    t.volume[k] = e.volume;
    t.shape[k] = static_cast<signed char>(e.shape_code);
  }
}

void release_own_cell_tables() { own_tables = OwnCellTables{}; }

const OwnCellTables& own_cell_tables() { return own_tables; }

}  // namespace transform
