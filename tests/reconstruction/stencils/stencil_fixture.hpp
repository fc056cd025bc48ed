#pragma once
// Helpers of the stencil tests: the start-up chain up to the stencils on GRID files in the
// current folder (for any owner map and thread count), the per-cell results gathered in global
// order on process 0, and an independent reference of the mesh read back from the GRID files:
// cell vertices and centres, face neighbours in the solver's face order (periodic faces paired
// by their coordinates), and breadth-first candidate pools.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "connectivity/sizes.hpp"
#include "driver/declaration.hpp"
#include "driver/workspace.hpp"
#include "mesh/grid_files.hpp"
#include "run/setup.hpp"
#include "shapes/shapes.hpp"
#include "support/setup_chain.hpp"
#include "support/meshbuilder.hpp"

namespace stencil_test {

using namespace declaration;
using Vec = std::array<double, 3>;

// The settings of one stencil configuration; restored afterwards.
struct StencilSettings {
  Settings saved;
  StencilSettings(int dims, bool periodic, int order, int ees, bool weno = true) : saved(settings) {
    settings.cases.dimensiona = settings.cases.dims = dims;
    settings.cases.initcond = 0;
    settings.cases.iadapt = 0;
    settings.boundary.binio = 1;
    settings.boundary.scaler = 1.0;
    settings.boundary.iboundary = settings.boundary.iperiodicity = settings.boundary.lowmem = periodic ? 1 : 0;
    settings.spatial.iorder = order;
    settings.spatial.poly = 1, settings.spatial.igqrules = std::min(order, 6);  // as the reader sets them
    settings.weno.ees = ees;
    settings.weno.extf = 2.0;
    settings.weno.icompact = 0;
    settings.weno.iextend = weno ? (ees == 5 ? 5 : 12) : 2;
    settings.weno.typesten = !weno ? 1 : (ees == 1 || ees == 2) ? (dims == 3 ? 15 : 9) : (dims == 3 ? 7 : 5);
  }
  ~StencilSettings() { settings = saved; }
};

// Owner maps of the partition tests: kind 0 every cell on process 0, 1 blocks of global
// numbers, 2 round robin.
inline std::vector<int> owner_map(int cells, int kind) {
  const int np = mpiinfo::isize;
  std::vector<int> owner(cells, 0);
  for (int g = 0; g < cells; ++g)
    owner[g] = kind == 0 ? 0 : kind == 1 ? static_cast<int>(static_cast<long long>(g) * np / cells) : g % np;
  return owner;
}

// Reading, geometry, connectivity and the stencil phase for an owner map, with `threads`
// OpenMP threads: the set-up phases of the main program. Collective.
inline void run_chain(const std::vector<int>& owner, int threads) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  ormela_test::connect_grid(owner);
  library::determine_size(mpiinfo::n);
  memory::thread_allocation(mpiinfo::n);
  run::select_stencils();
  omp_set_num_threads(saved);
}

// Rows of fixed width per own cell (shorter rows padded with -7), gathered on process 0 in
// global cell order.
template <class T>
std::vector<std::vector<T>> gather_rows(const std::vector<std::vector<T>>& mine, int width) {
  std::vector<T> flat;
  for (const auto& r : mine) {
    std::vector<T> row = r;
    row.resize(static_cast<std::size_t>(width), T(-7));
    flat.insert(flat.end(), row.begin(), row.end());
  }
  const MPI_Datatype type = std::is_same_v<T, double> ? MPI_DOUBLE : MPI_INT;
  const int np = mpiinfo::isize;
  std::vector<int> counts(np), displs(np);
  for (int r = 0; r < np; ++r) counts[r] = xmpiall[r] * width, displs[r] = offset[r] * width;
  std::vector<T> all(mpiinfo::n == 0 ? static_cast<std::size_t>(imaxe) * width : 0);
  MPI_Gatherv(flat.data(), static_cast<int>(flat.size()), type, all.data(), counts.data(),
              displs.data(), type, 0, MPI_COMM_WORLD);
  std::vector<std::vector<T>> out(mpiinfo::n == 0 ? imaxe : 0);
  if (mpiinfo::n == 0)
    for (int j = 0; j < imaxe; ++j)
      out[xmpi_re[j]] = std::vector<T>(all.begin() + static_cast<std::ptrdiff_t>(j) * width,
                                       all.begin() + static_cast<std::ptrdiff_t>(j + 1) * width);
  return out;
}

// Per cell: the stencil table row by row, n_stencils, full_stencil, face_aux, then the image
// code of every table entry (0 where the table has none; see image_code).
inline std::vector<std::vector<int>> gather_stencils() {
  const auto& t = ilocalstencil;
  const std::size_t entries = static_cast<std::size_t>(t.slots) * t.positions;
  std::vector<std::vector<int>> mine;
  for (int i = 0; i < xmpielrank; ++i) {
    const ElementRecord& e = ielem[i];
    std::vector<int> r(t.row(i, 0), t.row(i, 0) + entries);
    r.push_back(e.n_stencils);
    r.push_back(e.full_stencil);
    for (int f = 0; f < kMaxFaces; ++f) r.push_back(e.face_aux[f]);
    for (std::size_t k = 0; k < entries; ++k) r.push_back(t.has_images() ? t.image_row(i, 0)[k] : 0);
    mine.push_back(r);
  }
  int width = t.slots * t.positions * 2 + 2 + kMaxFaces;
  MPI_Allreduce(MPI_IN_PLACE, &width, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  return gather_rows(mine, width);
}

// ---------------------------------------------------------------------------------------------
// Independent reference from the GRID files.

struct RefMesh {
  int dims = 3;
  std::vector<Vec> nodes;
  std::vector<ormela_test::MeshCell> cells;
  std::vector<Vec> centre;
  std::vector<std::vector<int>> nb;                      // per cell, per face (solver order)
  std::vector<std::vector<std::vector<int>>> face_nodes;  // per cell, per face: node numbers
  Vec period{0, 0, 0};
};

inline RefMesh read_reference(int dims) {
  RefMesh m;
  m.dims = dims;
  {
    io::NodeFileReader vrt("GRID.vrt", dims, io::Encoding::binary);
    io::NodeRecord n;
    while (vrt.read(n)) m.nodes.push_back({n.x, n.y, dims == 3 ? n.z : 0.0});
  }
  {
    io::CellFileReader cel("GRID.cel", dims, io::Encoding::binary);
    io::CellRecord c;
    while (cel.read(c)) {
      std::array<int, 8> rec{};
      for (int k = 0; k < 8; ++k) rec[k] = c.nodes[k];
      m.cells.push_back(ormela_test::cell_of_record(rec, dims));
    }
  }
  const int nc = static_cast<int>(m.cells.size());
  Vec lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  for (const Vec& p : m.nodes)
    for (int d = 0; d < 3; ++d) lo[d] = std::min(lo[d], p[d]), hi[d] = std::max(hi[d], p[d]);
  std::map<std::vector<int>, std::vector<std::pair<int, int>>> faces;
  m.centre.resize(nc);
  m.nb.resize(nc);
  m.face_nodes.resize(nc);
  for (int c = 0; c < nc; ++c) {
    const auto& cell = m.cells[c];
    Vec s{0, 0, 0};
    for (int v : cell.vertices)
      for (int d = 0; d < 3; ++d) s[d] += m.nodes[v][d];
    for (int d = 0; d < 3; ++d) s[d] /= static_cast<double>(cell.vertices.size());
    m.centre[c] = s;
    const auto& info = library::kShapes[cell.shape];
    m.nb[c].assign(info.n_faces, -1);
    for (int k = 0; k < info.n_faces; ++k) {
      std::vector<int> fn;
      for (int a = 0; a < info.face_nvert[k]; ++a) fn.push_back(cell.vertices[info.face_vertices[k][a]]);
      m.face_nodes[c].push_back(fn);
      std::sort(fn.begin(), fn.end());
      faces[fn].push_back({c, k});
    }
  }
  for (auto& [key, list] : faces)
    if (list.size() == 2) {
      m.nb[list[0].first][list[0].second] = list[1].first;
      m.nb[list[1].first][list[1].second] = list[0].first;
    }
  // Periodic faces: boundary records with code 5, paired across the box by their coordinates.
  io::BoundaryFileReader bnd("GRID.bnd", dims, io::Encoding::binary);
  io::BoundaryRecord b;
  std::map<std::vector<long long>, std::vector<std::pair<int, int>>> periodic;
  const double scale = std::max({hi[0] - lo[0], hi[1] - lo[1], dims == 3 ? hi[2] - lo[2] : 0.0});
  while (bnd.read(b)) {
    if (b.bc_code != 5) continue;
    const int nn = dims == 2 ? 2 : (b.nodes[2] == b.nodes[3] ? 3 : 4);
    std::vector<int> fn(b.nodes.begin(), b.nodes.begin() + nn);
    std::sort(fn.begin(), fn.end());
    const auto owner = faces.at(fn).at(0);
    Vec fc{0, 0, 0};
    for (int v : fn)
      for (int d = 0; d < 3; ++d) fc[d] += m.nodes[v][d] / nn;
    int axis = -1;
    for (int d = 0; d < dims && axis < 0; ++d)
      if (std::abs(fc[d] - lo[d]) < 1e-9 * scale || std::abs(fc[d] - hi[d]) < 1e-9 * scale) axis = d;
    if (axis < 0) throw std::logic_error("periodic face off the box planes");
    m.period[axis] = hi[axis] - lo[axis];
    std::vector<long long> key{axis};
    std::vector<std::vector<long long>> pts;
    for (int v : fn) {
      std::vector<long long> p;
      for (int d = 0; d < dims; ++d)
        if (d != axis) p.push_back(std::llround((m.nodes[v][d] - lo[d]) / scale * 1e8));
      pts.push_back(p);
    }
    std::sort(pts.begin(), pts.end());
    for (auto& p : pts) key.insert(key.end(), p.begin(), p.end());
    periodic[key].push_back(owner);
  }
  for (auto& [key, list] : periodic) {
    if (list.size() != 2) throw std::logic_error("periodic face without a single partner");
    m.nb[list[0].first][list[0].second] = list[1].first;
    m.nb[list[1].first][list[1].second] = list[0].first;
  }
  return m;
}

// Breadth-first pool of a cell: the cell, then the cells found through face neighbours layer by
// layer, each at its first discovery, cut at `size`.
inline std::vector<int> reference_pool(const RefMesh& m, int c, int size) {
  std::vector<int> pool{c};
  std::set<int> seen{c};
  for (std::size_t pos = 0; pos < pool.size() && static_cast<int>(pool.size()) < size; ++pos)
    for (int x : m.nb[pool[pos]]) {
      if (static_cast<int>(pool.size()) >= size) break;
      if (x >= 0 && seen.insert(x).second) pool.push_back(x);
    }
  return pool;
}

// The image code of entry (s, k) of a gathered row.
inline int image_code_at(const std::vector<int>& row, int slots, int positions, int s, int k) {
  return row[static_cast<std::size_t>(slots * positions + 2 + kMaxFaces + s * positions + k)];
}

// The periodic part of the image code of entry (s, k) of a gathered row: the whole periods by
// which the member is moved along each axis, in {-1, 0, 1}, and (last) its mirror part.
inline std::array<int, 4> image_shift(const std::vector<int>& row, int slots, int positions, int s, int k) {
  int code = image_code_at(row, slots, positions, s, k);
  std::array<int, 4> shift{};
  shift[3] = code / 27;
  for (int d = 0; d < 3; ++d, code /= 3) shift[static_cast<std::size_t>(d)] = code % 3 == 2 ? -1 : code % 3;
  return shift;
}

// Where the member (s, k) of a gathered row lies for its stencil: its centre reflected across
// the mirror planes of its image code (their planes + 1 in the bytes of the mirror part), then
// moved by its whole periods.
inline Vec member_centre(const RefMesh& m, const std::vector<int>& row, int slots, int positions, int s, int k) {
  const int c = row[static_cast<std::size_t>(s * positions + k)];
  const std::array<int, 4> shift = image_shift(row, slots, positions, s, k);
  Vec p = m.centre[static_cast<std::size_t>(c)];
  for (int b = 0; b < 3; ++b) {
    const int plane = ((shift[3] >> (8 * b)) & 255) - 1;
    if (plane < 0) continue;
    const MirrorPlane& q = mirror_planes.at(static_cast<std::size_t>(plane));
    const double h = q.normal[0] * p[0] + q.normal[1] * p[1] + q.normal[2] * p[2] - q.offset;
    for (int d = 0; d < 3; ++d) p[d] -= 2.0 * h * q.normal[static_cast<std::size_t>(d)];
  }
  for (int d = 0; d < 3; ++d) p[d] += shift[static_cast<std::size_t>(d)] * m.period[d];
  return p;
}

// The images of p next to the apex a that the stencils take: along every periodic axis the one
// within half a period, and both where p lies half a period away (to 1e-9 of the period).
inline std::vector<Vec> images_within_half(const Vec& p, const Vec& a, const Vec& period) {
  std::vector<Vec> out{p};
  for (int d = 0; d < 3; ++d) {
    const double L = period[d];
    if (L <= 0) continue;
    std::vector<Vec> next;
    for (Vec q : out) {
      const double o = q[d] - a[d] - L * std::round((q[d] - a[d]) / L);
      q[d] = a[d] + o;
      next.push_back(q);
      if (std::abs(std::abs(o) - 0.5 * L) <= 1e-9 * L) {
        q[d] = a[d] - o;
        next.push_back(q);
      }
    }
    out = next;
  }
  return out;
}

// The breadth-first layer of every position of a pool (reference_pool) that lies in a whole
// layer, among the first 24: all positions when the connected cells fit, else those before the
// last layer, which the cut may have left incomplete.
inline std::vector<int> whole_layers(const RefMesh& m, const std::vector<int>& pool, int size) {
  std::map<int, int> layer{{pool[0], 0}};
  for (std::size_t k = 0; k < pool.size(); ++k)
    for (int x : m.nb[pool[k]])
      if (x >= 0 && !layer.count(x)) layer[x] = layer[pool[k]] + 1;
  const int last = static_cast<int>(pool.size()) < size ? layer[pool.back()] + 1 : layer[pool.back()];
  std::vector<int> out;
  for (int c : pool)
    if (layer[c] < std::min(last, 24)) out.push_back(layer[c]);
  return out;
}

// Nearest periodic image of p next to the apex a (strictly more than half a period away).
inline Vec image(Vec p, const Vec& a, const Vec& period) {
  for (int d = 0; d < 3; ++d) {
    const double L = period[d];
    if (L <= 0) continue;
    if (p[d] - a[d] > 0.5 * L) p[d] -= L;
    else if (p[d] - a[d] < -0.5 * L) p[d] += L;
  }
  return p;
}

inline Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Smallest signed distance of p from the side planes of the cone over the convex polygon `poly`
// with apex a (2-D: the wedge over an edge), each plane's normal pointing into the cone;
// positive inside, negative outside, about 0 on the boundary.
inline double cone_margin(const Vec& a, const std::vector<Vec>& poly, const Vec& p, int dims) {
  const Vec r = sub(p, a);
  double margin = 1e300;
  if (dims == 2) {
    const Vec u = sub(poly[0], a), v = sub(poly[1], a);
    const double orient = u[0] * v[1] - u[1] * v[0];
    const double s = orient > 0 ? 1.0 : -1.0;
    // Inside: r on the v side of u and on the u side of v.
    const double lu = std::hypot(u[0], u[1]), lv = std::hypot(v[0], v[1]);
    margin = std::min(s * (u[0] * r[1] - u[1] * r[0]) / lu, s * (r[0] * v[1] - r[1] * v[0]) / lv);
    return margin;
  }
  const int k = static_cast<int>(poly.size());
  Vec inner{0, 0, 0};
  for (const Vec& q : poly)
    for (int d = 0; d < 3; ++d) inner[d] += (q[d] - a[d]) / k;
  for (int e = 0; e < k; ++e) {
    Vec nrm = cross(sub(poly[e], a), sub(poly[(e + 1) % k], a));
    const double len = std::sqrt(dot(nrm, nrm));
    if (dot(nrm, inner) < 0) nrm = {-nrm[0], -nrm[1], -nrm[2]};
    margin = std::min(margin, dot(nrm, r) / len);
  }
  return margin;
}

// The sector polygon of face k of cell c: the whole face (half < 0) or one half (ees 1, 2).
inline std::vector<Vec> sector_polygon(const RefMesh& m, int c, int k, int half) {
  std::vector<Vec> f;
  for (int v : m.face_nodes[c][k]) f.push_back(m.nodes[v]);
  auto mid = [](const Vec& a, const Vec& b) { return Vec{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}; };
  if (half < 0) return f;
  if (m.dims == 2) return half == 0 ? std::vector<Vec>{f[0], mid(f[0], f[1])} : std::vector<Vec>{mid(f[0], f[1]), f[1]};
  if (f.size() == 4) return half == 0 ? std::vector<Vec>{f[0], f[1], f[2]} : std::vector<Vec>{f[0], f[2], f[3]};
  const Vec mm = mid(f[1], f[2]);
  return half == 0 ? std::vector<Vec>{f[0], f[1], mm} : std::vector<Vec>{f[0], mm, f[2]};
}

}  // namespace stencil_test
