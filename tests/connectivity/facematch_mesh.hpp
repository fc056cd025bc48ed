#pragma once
// Structured test meshes of every cell shape in a box (optionally periodic in any direction),
// an independent whole-mesh neighbour table built from the structured node numbering, and the
// per-process state that the mesh readers and the search inside a process leave behind
// (cells, nodes, boundary faces), so that the face matching can be run on any partition.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <stdexcept>
#include <vector>

#include "shapes/shapes.hpp"
#include "driver/declaration.hpp"

namespace facematch_test {

enum class Kind { hex, tet, prism, pyramid, mixed3d, quad, tri, mixed2d };

inline bool is_3d(Kind k) { return k != Kind::quad && k != Kind::tri && k != Kind::mixed2d; }

struct BoundaryFace {
  std::array<int, 4> nodes{-1, -1, -1, -1};
  int n = 0;
  int bc = 0;
};

struct Mesh {
  int dims = 3;
  std::array<bool, 3> periodic{false, false, false};
  std::vector<std::array<double, 3>> nodes;
  std::vector<int> canon;  // node under the periodic identification
  std::vector<int> shape;
  std::vector<std::array<int, 8>> verts;
  std::vector<BoundaryFace> bfaces;
  int cells() const { return static_cast<int>(shape.size()); }
};

// Sorted key of a face from node numbers mapped through `map` (identity when empty).
inline std::array<int, 4> face_key(const std::array<int, 4>& fn, int n, const std::vector<int>* map) {
  std::array<int, 4> k{-1, -1, -1, -1};
  for (int a = 0; a < n; ++a) k[a] = map ? (*map)[fn[a]] : fn[a];
  for (int a = 1; a < n; ++a)  // at most four entries: insertion sort
    for (int b = a; b > 0 && k[b - 1] > k[b]; --b) std::swap(k[b - 1], k[b]);
  return k;
}

// Face node lists of a cell in the face order of its shape.
inline std::vector<std::pair<std::array<int, 4>, int>> cell_faces(int shape,
                                                                   const std::array<int, 8>& v) {
  const library::ShapeInfo& s = library::shape_info(shape);
  std::vector<std::pair<std::array<int, 4>, int>> out;
  for (int f = 0; f < s.n_faces; ++f) {
    std::array<int, 4> fn{-1, -1, -1, -1};
    for (int a = 0; a < s.face_nvert[f]; ++a) fn[a] = v[s.face_vertices[f][a]];
    out.push_back({fn, s.face_nvert[f]});
  }
  return out;
}

// A box [origin, origin + size] of n cells (or cell groups) per direction (at least 3 in a
// periodic direction, so that the periodic node identification names every face once), with a smooth
// non-uniform spacing. Boundary faces: periodic directions get bc_code 5; otherwise the x planes
// are walls (4), the y planes outflow (2), the z planes symmetry (3).
inline Mesh make_box(Kind kind, std::array<int, 3> n, std::array<double, 3> origin,
                     std::array<double, 3> size, std::array<bool, 3> periodic) {
  Mesh m;
  m.dims = is_3d(kind) ? 3 : 2;
  if (m.dims == 2) n[2] = 0, periodic[2] = false;
  m.periodic = periodic;
  const int nx = n[0], ny = n[1], nz = m.dims == 3 ? n[2] : 0;
  auto grid = [&](int i, int j, int k) { return (k * (ny + 1) + j) * (nx + 1) + i; };
  auto spacing = [](double t) { return t + 0.08 * std::sin(3.141592653589793 * t); };
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) {
        m.nodes.push_back({origin[0] + size[0] * spacing(double(i) / nx),
                           origin[1] + size[1] * spacing(double(j) / ny),
                           m.dims == 3 ? origin[2] + size[2] * spacing(double(k) / nz) : 0.0});
        const int ci = periodic[0] ? i % nx : i, cj = periodic[1] ? j % ny : j,
                  ck = (m.dims == 3 && periodic[2]) ? k % nz : k;
        m.canon.push_back(grid(ci, cj, ck));
      }
  auto add = [&](int shape, std::initializer_list<int> v) {
    std::array<int, 8> a{-1, -1, -1, -1, -1, -1, -1, -1};
    int p = 0;
    for (int x : v) a[p++] = x;
    m.shape.push_back(shape);
    m.verts.push_back(a);
  };
  if (m.dims == 2) {
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const int a = grid(i, j, 0), b = grid(i + 1, j, 0), c = grid(i + 1, j + 1, 0),
                  d = grid(i, j + 1, 0);
        const bool tri = kind == Kind::tri || (kind == Kind::mixed2d && (i + j) % 2 == 1);
        if (tri) {
          add(library::kTriangle, {a, b, c});
          add(library::kTriangle, {a, c, d});
        } else {
          add(library::kQuadrilateral, {a, b, c, d});
        }
      }
  } else {
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          int c[2][2][2];
          for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
              for (int e = 0; e < 2; ++e) c[a][b][e] = grid(i + a, j + b, k + e);
          const int hex[8] = {c[0][0][0], c[1][0][0], c[1][1][0], c[0][1][0],
                              c[0][0][1], c[1][0][1], c[1][1][1], c[0][1][1]};
          Kind kk = kind;
          if (kind == Kind::mixed3d) kk = (i + j) % 3 == 0 ? Kind::hex : (i + j) % 3 == 1 ? Kind::prism : Kind::pyramid;
          if (kk == Kind::hex) {
            add(library::kHexahedron, {hex[0], hex[1], hex[2], hex[3], hex[4], hex[5], hex[6], hex[7]});
          } else if (kk == Kind::prism) {
            add(library::kPrism, {hex[0], hex[1], hex[2], hex[4], hex[5], hex[6]});
            add(library::kPrism, {hex[0], hex[2], hex[3], hex[4], hex[6], hex[7]});
          } else if (kk == Kind::pyramid) {
            const int centre = static_cast<int>(m.nodes.size());
            std::array<double, 3> cc{0, 0, 0};
            for (int v : hex)
              for (int d = 0; d < 3; ++d) cc[d] += m.nodes[v][d] / 8;
            m.nodes.push_back(cc);
            m.canon.push_back(centre);
            const library::ShapeInfo& s = library::shape_info(library::kHexahedron);
            for (int f = 0; f < 6; ++f)
              add(library::kPyramid, {hex[s.face_vertices[f][0]], hex[s.face_vertices[f][1]],
                                      hex[s.face_vertices[f][2]], hex[s.face_vertices[f][3]], centre});
          } else {  // six tetrahedra around the main diagonal, one per order of the axes
            const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
            for (const auto& p : perms) {
              int x[3] = {0, 0, 0};
              int v[4];
              v[0] = c[0][0][0];
              for (int s = 0; s < 3; ++s) {
                x[p[s]] = 1;
                v[s + 1] = c[x[0]][x[1]][x[2]];
              }
              add(library::kTetrahedron, {v[0], v[1], v[2], v[3]});
            }
          }
        }
  }
  // Boundary faces: faces that no other cell shares in the raw numbering.
  std::map<std::array<int, 4>, int> count;
  for (int c = 0; c < m.cells(); ++c)
    for (auto& [fn, nn] : cell_faces(m.shape[c], m.verts[c])) ++count[face_key(fn, nn, nullptr)];
  const std::array<int, 3> lim{nx, ny, nz};
  auto index_of = [&](int v, int d) {
    const int i = v % (nx + 1), j = (v / (nx + 1)) % (ny + 1), k = v / ((nx + 1) * (ny + 1));
    return d == 0 ? i : d == 1 ? j : k;
  };
  const int grid_nodes = (nx + 1) * (ny + 1) * (nz + 1);
  for (int c = 0; c < m.cells(); ++c)
    for (auto& [fn, nn] : cell_faces(m.shape[c], m.verts[c])) {
      if (count[face_key(fn, nn, nullptr)] != 1) continue;
      int dir = -1;
      for (int d = 0; d < m.dims && dir < 0; ++d)
        for (int side : {0, 1}) {
          bool all = true;
          for (int a = 0; a < nn; ++a)
            all = all && fn[a] < grid_nodes && index_of(fn[a], d) == (side ? lim[d] : 0);
          if (all) dir = d;
        }
      if (dir < 0) throw std::logic_error("boundary face on no plane");
      BoundaryFace b;
      b.nodes = fn;
      b.n = nn;
      b.bc = periodic[dir] ? 5 : dir == 0 ? 4 : dir == 1 ? 2 : 3;
      m.bfaces.push_back(b);
    }
  return m;
}

// A named test box: its cell kind, cells per direction, origin and periodic directions.
struct BoxCase {
  const char* name;
  Kind kind;
  std::array<int, 3> n;
  std::array<double, 3> origin;
  std::array<bool, 3> periodic;
};

// Whole-mesh neighbour table, F slots per cell in face order: the cell across each face under
// the periodic identification of the structured numbering, -1 on a physical boundary.
inline std::vector<int> reference_table(const Mesh& m) {
  const int F = m.dims == 3 ? 6 : 4;
  std::map<std::array<int, 4>, std::vector<int>> owners;
  for (int c = 0; c < m.cells(); ++c)
    for (auto& [fn, nn] : cell_faces(m.shape[c], m.verts[c]))
      owners[face_key(fn, nn, &m.canon)].push_back(c);
  std::vector<int> table(static_cast<std::size_t>(m.cells()) * F, -1);
  for (int c = 0; c < m.cells(); ++c) {
    const auto faces = cell_faces(m.shape[c], m.verts[c]);
    for (int f = 0; f < static_cast<int>(faces.size()); ++f) {
      const auto& cs = owners[face_key(faces[f].first, faces[f].second, &m.canon)];
      if (cs.size() > 2) throw std::logic_error("face of three cells");
      if (cs.size() == 2) table[static_cast<std::size_t>(c) * F + f] = cs[0] == c ? cs[1] : cs[0];
    }
  }
  return table;
}

// Sets the global data of process `me` as the mesh readers, the boundary-face reader and the
// search inside a process leave them: own cells in ascending global number with their faces,
// neighbours inside the process, boundary_cell, nodes used here, boundary records linked to
// their faces. Pairs nothing across periodic boundaries.
inline void load_process(const Mesh& m, const std::vector<int>& owner, int me) {
  using namespace declaration;
  settings.cases.dimensiona = m.dims;
  settings.cases.dims = m.dims;
  const bool any_periodic = m.periodic[0] || m.periodic[1] || m.periodic[2];
  settings.boundary.iperiodicity = any_periodic ? 1 : 0;
  settings.boundary.iboundary = any_periodic ? 1 : 0;
  settings.boundary.lowmem = any_periodic ? 1 : 0;
  imaxe = m.cells();
  imaxn = static_cast<int>(m.nodes.size());
  imaxb = static_cast<int>(m.bfaces.size());
  xmpie = owner;
  xmpielrank = static_cast<int>(std::count(owner.begin(), owner.end(), me));
  std::array<double, 3> lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  for (const auto& p : m.nodes)
    for (int d = 0; d < 3; ++d) lo[d] = std::min(lo[d], p[d]), hi[d] = std::max(hi[d], p[d]);
  xmin = lo[0], ymin = lo[1], zmin = lo[2], xmax = hi[0], ymax = hi[1], zmax = hi[2];
  xper = xmax - xmin, yper = ymax - ymin, zper = zmax - zmin;

  ielem.clear();
  inoder.assign(m.nodes.size(), node_ne{});
  for (int c = 0; c < m.cells(); ++c) {
    if (owner[c] != me) continue;
    ElementRecord e;
    e.global_id = c;
    e.shape_code = m.shape[c];
    e.n_vertices = library::shape_info(m.shape[c]).n_vertices;
    for (int a = 0; a < 8; ++a) e.vertices[a] = m.verts[c][a];
    library::setup_faces(e);
    for (int a = 0; a < e.n_vertices; ++a) {
      inoder[e.vertices[a]].tag = e.vertices[a];
      inoder[e.vertices[a]].coords = m.nodes[e.vertices[a]];
    }
    ielem.push_back(e);
  }
  // Cells around every node (local cells only).
  std::vector<std::vector<int>> around(m.nodes.size());
  for (int i = 0; i < static_cast<int>(ielem.size()); ++i)
    for (int a = 0; a < ielem[i].n_vertices; ++a) around[ielem[i].vertices[a]].push_back(i);
  inoder2.clear();
  inoder2.offsets.assign(m.nodes.size() + 1, 0);
  for (std::size_t v = 0; v < around.size(); ++v) {
    auto& l = around[v];
    l.erase(std::unique(l.begin(), l.end()), l.end());
    inoder2.offsets[v + 1] = inoder2.offsets[v] + static_cast<int>(l.size());
    inoder2.cells.insert(inoder2.cells.end(), l.begin(), l.end());
  }
  // Neighbours inside the process.
  std::map<std::array<int, 4>, std::vector<std::pair<int, int>>> faces;
  for (int i = 0; i < static_cast<int>(ielem.size()); ++i) {
    const ElementRecord& e = ielem[i];
    for (int f = 0; f < e.n_faces; ++f) {
      const int nn = m.dims == 3 ? (e.face_type[f] == 5 ? 4 : 3) : 2;
      std::array<int, 4> fn{};
      for (int a = 0; a < 4; ++a) fn[a] = e.face_nodes[f][a];
      faces[face_key(fn, nn, nullptr)].push_back({i, f});
    }
  }
  for (auto& [key, list] : faces)
    if (list.size() == 2) {
      ielem[list[0].first].neigh_global[list[0].second] = ielem[list[1].first].global_id;
      ielem[list[1].first].neigh_global[list[1].second] = ielem[list[0].first].global_id;
    }
  for (ElementRecord& e : ielem) {
    e.boundary_cell = 0;
    for (int f = 0; f < e.n_faces; ++f)
      if (e.neigh_global[f] < 0) e.boundary_cell = 1;
  }
  // Boundary records whose nodes are all used here, linked to the open face they cover.
  ibound.clear();
  totwalls = 0;
  for (const BoundaryFace& b : m.bfaces) {
    const int ordinal = b.bc == 4 ? totwalls++ : -1;
    bool kept = true;
    for (int a = 0; a < b.n; ++a) kept = kept && inoder[b.nodes[a]].tag >= 0;
    if (!kept) continue;
    BoundaryFaceRecord r;
    r.bc_code = declaration::boundary_kind(b.bc);
    r.wall_index = ordinal;
    r.n_nodes = b.n;
    r.nodes = b.nodes;
    r.face_type = m.dims == 2 ? 7 : (b.n == 4 ? 5 : 6);
    const auto key = face_key(b.nodes, b.n, nullptr);
    const auto it = faces.find(key);
    if (it != faces.end() && it->second.size() == 1) {
      const auto [i, f] = it->second[0];
      r.elem = i;
      r.elem_face = f;
      ielem[i].face_bound[f] = static_cast<int>(ibound.size());
      ++ielem[i].n_bfaces;
      if (b.bc == 5) r.periodic_a[0] = i, r.periodic_b[0] = me;
    }
    ibound.push_back(r);
  }
  n_boundaries = static_cast<int>(ibound.size());
}

// Owner maps: contiguous blocks, round robin, or everything except one process.
enum class Split { blocks, round_robin, one_empty };

inline std::vector<int> make_owner(int cells, int np, Split split) {
  std::vector<int> owner(cells, 0);
  for (int c = 0; c < cells; ++c) {
    switch (split) {
      case Split::blocks: owner[c] = static_cast<int>(static_cast<long long>(c) * np / cells); break;
      case Split::round_robin: owner[c] = c % np; break;
      case Split::one_empty:
        // Process 1 (when there is one) owns nothing; the others take turns.
        owner[c] = np == 1 ? 0 : (c % (np - 1) == 0 ? 0 : c % (np - 1) + 1);
        break;
    }
  }
  return owner;
}

}  // namespace facematch_test
