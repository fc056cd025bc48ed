/*
 * Generates structured box meshes for tests and writes them as an ASCII "grid.msh" file or as the
 * three GRID files. Blocks of a regular node grid are split into cells, and the faces are found by
 * matching node sets between cells. Boundary faces then get their side and zone type, and only
 * after that are cells mirrored and nodes moved, because the orientation and side tests need the
 * regular positions. Shape codes 1 to 6 (hexahedron, tetrahedron, pyramid, prism, quadrilateral,
 * triangle) select the tables and layouts throughout. The remaining functions measure a cell, list
 * its faces in comparable form, and convert between cells and eight-node records.
 */
#include "support/meshbuilder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <unordered_map>

namespace ormela_test {

namespace {

// Outward faces of each shape, as positions into the reference vertex list.
struct Faces {
  int n;
  // Nodes per face; only the first size[f] entries of pos[f], and the first n faces, are
  // meaningful. The rest are zero-filled and would read as vertex 0.
  int size[6];
  int pos[6][4];
};
// The order within a face sets the sign of its normal. With vertices 0 to 3 counterclockwise on
// the bottom of a unit cube, {0, 3, 2, 1} has the normal (0, 0, -1), out of the cell. cell_volume
// and the face search both depend on this.
const Faces kHex{6, {4, 4, 4, 4, 4, 4},
                 {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}}};
const Faces kTet{4, {3, 3, 3, 3}, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}};
const Faces kPyr{5, {4, 3, 3, 3, 3}, {{0, 3, 2, 1}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}};
const Faces kPri{5, {3, 3, 4, 4, 4}, {{0, 2, 1}, {3, 4, 5}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}}};
// In 2-D the faces are edges, listed counterclockwise so that the cell lies on the left of each.
const Faces kQua{4, {2, 2, 2, 2}, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}};
const Faces kTri{3, {2, 2, 2}, {{0, 1}, {1, 2}, {2, 0}}};

const Faces& faces_of(int shape) {
  switch (shape) {
    case 1: return kHex;
    case 2: return kTet;
    case 3: return kPyr;
    case 4: return kPri;
    case 5: return kQua;
    default: return kTri;
  }
}

// "grid.msh" element type of a shape code.
int msh_type(int shape) {
  // Indexed by shape code, so the argument must be within 0 to 6; entry 0 is only a filler, as no
  // cell shape here has code 0.
  static const int table[7] = {0, 4, 2, 5, 6, 3, 1};
  return table[shape];
}

// Reverses the handedness by reordering the vertices, without moving a node: the same corners then
// give a signed volume of opposite sign. For a hexahedron, positions 1 and 3 swap, and so do 5 and
// 7. Applying it twice restores the original order.
MeshCell mirror(const MeshCell& c) {
  MeshCell m = c;
  const auto& v = c.vertices;
  switch (c.shape) {
    case 1: m.vertices = {v[0], v[3], v[2], v[1], v[4], v[7], v[6], v[5]}; break;
    case 2: m.vertices = {v[0], v[2], v[1], v[3]}; break;
    case 3: m.vertices = {v[0], v[3], v[2], v[1], v[4]}; break;
    case 4: m.vertices = {v[0], v[2], v[1], v[3], v[5], v[4]}; break;
    case 5: m.vertices = {v[0], v[3], v[2], v[1]}; break;
    default: m.vertices = {v[0], v[2], v[1]}; break;
  }
  return m;
}

// Identifies a face by its nodes regardless of the order in which a cell lists them. The nodes
// must be sorted before lookup, since both the comparison and the hash depend on order. Unused
// places hold -1, so a triangle can never equal a quadrilateral.
struct FaceKey {
  std::array<int, 4> n;
  bool operator==(const FaceKey& o) const { return n == o.n; }
};
struct FaceKeyHash {
  std::size_t operator()(const FaceKey& k) const {
    std::uint64_t h = 1469598103934665603ull;
    for (int x : k.n) h = (h ^ static_cast<std::uint32_t>(x)) * 1099511628211ull;
    // Folds the high bits into the low ones, which a hash table may use alone to choose a bucket.
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

}  // namespace

// Signed measure of a cell: positive for the reference vertex order, negative for a mirrored one.
// build_mesh uses the sign to orient new cells, so it must not be made absolute.
double cell_volume(const MeshCell& cell, const std::vector<std::array<double, 3>>& X) {
  const auto& v = cell.vertices;
  if (cell.shape >= 5) {
    double a = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      const auto& p = X[v[i]];
      const auto& q = X[v[(i + 1) % v.size()]];
      a += p[0] * q[1] - q[0] * p[1];
    }
    // Shoelace formula: the sum over the edges is twice the area, positive when the vertices run
    // counterclockwise.
    return 0.5 * a;
  }
  // Divergence theorem: the volume is a third of the sum, over the faces, of centroid times
  // outward area vector. For a unit cube at the origin, the three faces through the origin give 0
  // and the other three give 1 each, so 3 / 3 = 1. The area vectors of a closed cell sum to zero,
  // so the position of the origin does not matter.
  const Faces& F = faces_of(cell.shape);
  double vol = 0;
  for (int f = 0; f < F.n; ++f) {
    const int n = F.size[f];
    std::array<double, 3> c{0, 0, 0}, s{0, 0, 0};
    for (int k = 0; k < n; ++k) {
      for (int d = 0; d < 3; ++d) c[d] += X[v[F.pos[f][k]]][d] / n;
    }
    std::array<double, 3> a, b;
    if (n == 3) {
      for (int d = 0; d < 3; ++d) {
        a[d] = X[v[F.pos[f][1]]][d] - X[v[F.pos[f][0]]][d];
        b[d] = X[v[F.pos[f][2]]][d] - X[v[F.pos[f][0]]][d];
      }
    } else {
      // Half the cross product of the two diagonals is the area vector of a quadrilateral, and it
      // stays defined when the four nodes are not in one plane.
      for (int d = 0; d < 3; ++d) {
        a[d] = X[v[F.pos[f][2]]][d] - X[v[F.pos[f][0]]][d];
        b[d] = X[v[F.pos[f][3]]][d] - X[v[F.pos[f][1]]][d];
      }
    }
    s[0] = 0.5 * (a[1] * b[2] - a[2] * b[1]);
    s[1] = 0.5 * (a[2] * b[0] - a[0] * b[2]);
    s[2] = 0.5 * (a[0] * b[1] - a[1] * b[0]);
    vol += c[0] * s[0] + c[1] * s[1] + c[2] * s[2];
  }
  return vol / 3.0;
}

// Lists the faces in a form that can be compared between cells. Each face is rotated to start at
// its smallest node, so {5, 2, 7} becomes {2, 7, 5}, and then the list is sorted. Rotation, unlike
// sorting the nodes, keeps the cyclic order of three or four nodes, so a mirrored 3-D cell gives a
// different list.
std::vector<std::vector<int>> canonical_faces(const MeshCell& cell) {
  const Faces& F = faces_of(cell.shape);
  std::vector<std::vector<int>> out;
  for (int f = 0; f < F.n; ++f) {
    std::vector<int> face;
    for (int k = 0; k < F.size[f]; ++k) face.push_back(cell.vertices[F.pos[f][k]]);
    std::rotate(face.begin(), std::min_element(face.begin(), face.end()), face.end());
    out.push_back(face);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Stores every shape in eight places by repeating nodes, as a hexahedron with collapsed edges; 2-D
// cells fill the last four with -1. The pattern of repeats is the only trace of the shape, and
// cell_of_record reads it back, so the two must change together.
std::array<int, 8> grid_record(const MeshCell& c) {
  const auto& v = c.vertices;
  switch (c.shape) {
    case 1: return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
    case 2: return {v[0], v[1], v[2], v[2], v[3], v[3], v[3], v[3]};
    case 3: return {v[0], v[1], v[2], v[3], v[4], v[4], v[4], v[4]};
    case 4: return {v[0], v[1], v[2], v[2], v[3], v[4], v[5], v[5]};
    case 5: return {v[0], v[1], v[2], v[3], -1, -1, -1, -1};
    default: return {v[0], v[1], v[2], v[2], -1, -1, -1, -1};
  }
}

// Inverse of grid_record. The dimension must be given, because 2-D records are told apart by
// places 2 and 3 alone. For example, {0, 1, 2, 2, 3, 4, 5, 5} in 3-D has its third node repeated,
// different nodes in places 4 and 5, and a repeated last node, so it is the prism {0, 1, 2, 3, 4,
// 5}.
MeshCell cell_of_record(const std::array<int, 8>& r, int dims) {
  MeshCell c;
  if (dims == 2) {
    if (r[2] == r[3]) c = {6, {r[0], r[1], r[2]}};
    else c = {5, {r[0], r[1], r[2], r[3]}};
    return c;
  }
  const bool top_same = r[4] == r[5] && r[5] == r[6] && r[6] == r[7];
  if (r[2] != r[3] && r[4] != r[5] && r[5] != r[6] && r[6] != r[7]) c = {1, {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]}};
  else if (r[2] == r[3] && top_same) c = {2, {r[0], r[1], r[2], r[4]}};
  else if (r[2] != r[3] && top_same) c = {3, {r[0], r[1], r[2], r[3], r[4]}};
  else if (r[2] == r[3] && r[4] != r[5] && r[6] == r[7]) c = {4, {r[0], r[1], r[2], r[4], r[5], r[6]}};
  // A 3-D record that fits none of the four patterns comes back as a default-constructed MeshCell.
  return c;
}

// The order of the steps matters: nodes, cells, faces, sides, mirroring, and last the movement of
// nodes. Orientation is decided by volume and sides by position, both on the undistorted grid,
// while the connectivity stays valid when nodes move.
BuiltMesh build_mesh(const MeshSpec& spec) {
  BuiltMesh mesh;
  const bool two_d = spec.shape == MeshShape::quadrilateral || spec.shape == MeshShape::triangle;
  mesh.dims = two_d ? 2 : 3;
  mesh.handedness = spec.handedness;
  const int nx = spec.nx, ny = spec.ny, nz = two_d ? 0 : spec.nz;
  // Checked before the spacings are computed, which divide by these counts. In 2-D nz is ignored.
  if (nx < 1 || ny < 1 || (!two_d && nz < 1)) throw std::invalid_argument("mesh builder: counts must be positive");
  // With fewer than four layers one of the cell kinds would be left out: for nz = 3 the layers are
  // hexahedra, transition and tetrahedra, with no prisms.
  if (spec.shape == MeshShape::mixed && nz < 4) throw std::invalid_argument("mesh builder: a mixed mesh needs nz >= 4");
  const double hx = spec.length[0] / nx, hy = spec.length[1] / ny, hz = two_d ? 0.0 : spec.length[2] / nz;

  // Grid nodes, numbered x fastest; "inner" marks the nodes that may be perturbed.
  const bool apexes_only = spec.moved == MeshSpec::Moved::apexes;
  // Runs parallel to mesh.nodes: whoever appends a node must append a flag here too, as the
  // pyramid centres do, or the perturbation loop reads the wrong entry.
  std::vector<char> inner;
  const int px = nx + 1, py = ny + 1, pz = two_d ? 1 : nz + 1;
  auto id = [&](int i, int j, int k) { return i + px * (j + py * k); };
  for (int k = 0; k < pz; ++k) {
    for (int j = 0; j < py; ++j) {
      for (int i = 0; i < px; ++i) {
        mesh.nodes.push_back({spec.origin[0] + i * hx, spec.origin[1] + j * hy,
                              two_d ? 0.0 : spec.origin[2] + k * hz});
        inner.push_back(!apexes_only && i > 0 && i < nx && j > 0 && j < ny && (two_d || (k > 0 && k < nz)));
      }
    }
  }

  std::vector<MeshCell> cells;
  // Turns each cell to positive volume, so callers may pass vertices in either handedness. The
  // nodes it names must already be in mesh.nodes.
  auto add = [&](int shape, std::vector<int> v) {
    MeshCell c{shape, std::move(v)};
    if (cell_volume(c, mesh.nodes) < 0) c = mirror(c);
    cells.push_back(std::move(c));
  };
  // Kuhn split of a block into 6 tetrahedra around its diagonal; skip_xy leaves out the two
  // whose first steps are x and y (together they are the pyramid on the block's bottom face).
  auto kuhn = [&](int i, int j, int k, bool skip_xy) {
    // Each row is an order of unit steps along x, y and z from the low corner to the high one; the
    // four nodes passed form a tetrahedron. Odd orders come out mirrored and are turned by add.
    // Each block face is cut from its low to its high corner, so neighbouring blocks agree on the
    // shared diagonal.
    const int perms[6][3] = {{0, 1, 2}, {1, 0, 2}, {0, 2, 1}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int p = skip_xy ? 2 : 0; p < 6; ++p) {
      int a[3] = {i, j, k};
      std::vector<int> v{id(a[0], a[1], a[2])};
      for (int s = 0; s < 3; ++s) {
        ++a[perms[p][s]];
        v.push_back(id(a[0], a[1], a[2]));
      }
      add(2, v);
    }
  };
  // Layers of a mixed mesh from the bottom: hexahedra, one transition layer, tetrahedra, prisms.
  // For nz = 8 this gives layers 0 and 1, layer 2, layers 3 and 4, and layers 5 to 7; for nz = 4
  // one layer of each.
  const int layers_hex = std::max(1, nz / 4);
  const int layer_transition = layers_hex;
  const int layers_tet_end = layer_transition + 1 + std::max(1, (nz - layers_hex - 1) / 2);

  for (int k = 0; k < std::max(1, nz); ++k) {
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        if (two_d) {
          const int a = id(i, j, 0), b = id(i + 1, j, 0), c = id(i + 1, j + 1, 0), d = id(i, j + 1, 0);
          if (spec.shape == MeshShape::quadrilateral) {
            add(5, {a, b, c, d});
          } else {
            add(6, {a, b, c});
            add(6, {a, c, d});
          }
          continue;
        }
        const int v000 = id(i, j, k), v100 = id(i + 1, j, k), v110 = id(i + 1, j + 1, k), v010 = id(i, j + 1, k);
        const int v001 = id(i, j, k + 1), v101 = id(i + 1, j, k + 1), v111 = id(i + 1, j + 1, k + 1),
                  v011 = id(i, j + 1, k + 1);
        const std::vector<int> hex{v000, v100, v110, v010, v001, v101, v111, v011};
        MeshShape s = spec.shape;
        bool transition = false;
        if (s == MeshShape::mixed) {
          if (k < layers_hex) s = MeshShape::hexahedron;
          else if (k == layer_transition) transition = true;
          else if (k < layers_tet_end) s = MeshShape::tetrahedron;
          else s = MeshShape::prism;
        }
        if (transition) {
          // The pyramid takes the whole quadrilateral of the hexahedron below as its base, and the
          // four remaining tetrahedra offer triangles to the layer above. This keeps the mesh
          // conforming between the two kinds.
          add(3, {v000, v100, v110, v010, v111});
          kuhn(i, j, k, true);
        } else if (s == MeshShape::hexahedron) {
          add(1, hex);
        } else if (s == MeshShape::tetrahedron) {
          kuhn(i, j, k, false);
        } else if (s == MeshShape::prism) {
          // Both prisms are cut along the diagonal from v000 to v110, the same one the tetrahedra
          // use, so their triangles match the top of the tetrahedron layer in a mixed mesh.
          add(4, {v000, v100, v110, v001, v101, v111});
          add(4, {v000, v110, v010, v001, v111, v011});
        } else if (s == MeshShape::pyramid) {
          // Taken before the push, so it is the index the new node gets. The six pyramids of the
          // block share this apex, which stays movable even when only apexes are to be moved.
          const int centre = static_cast<int>(mesh.nodes.size());
          mesh.nodes.push_back({spec.origin[0] + (i + 0.5) * hx, spec.origin[1] + (j + 0.5) * hy,
                                spec.origin[2] + (k + 0.5) * hz});
          inner.push_back(1);
          const int quads[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
          for (const auto& q : quads) add(3, {hex[q[0]], hex[q[1]], hex[q[2]], hex[q[3]], centre});
        }
      }
    }
  }

  // Faces of the reference-handed cells: first met from cell0 (listed with its normal into
  // cell0, the reverse of cell0's outward face), then from cell1 (whose outward face must be
  // exactly the listed one).
  std::unordered_map<FaceKey, int, FaceKeyHash> seen;
  seen.reserve(cells.size() * 4);
  std::vector<MeshFace> all;
  all.reserve(cells.size() * 4);
  for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
    const Faces& F = faces_of(cells[c].shape);
    for (int f = 0; f < F.n; ++f) {
      MeshFace face;
      face.n_nodes = F.size[f];
      // 3-D: listed with its right-hand normal into cell0 (the outward face reversed); 2-D: with
      // cell0 on its left (the outward, counterclockwise edge as it is).
      for (int k = 0; k < face.n_nodes; ++k) {
        // Reverses the outward order in 3-D: the bottom of a hexahedron, {0, 3, 2, 1}, is listed
        // as {1, 2, 3, 0}.
        const int q = mesh.dims == 3 ? face.n_nodes - 1 - k : k;
        face.nodes[k] = cells[c].vertices[F.pos[f][q]];
      }
      FaceKey key{{-1, -1, -1, -1}};
      for (int k = 0; k < face.n_nodes && k < 4; ++k) key.n[k] = face.nodes[k];
      for (int a = 1; a < face.n_nodes && a < 4; ++a) {  // insertion sort of the few face nodes
        for (int b = a; b > 0 && key.n[b - 1] > key.n[b]; --b) std::swap(key.n[b - 1], key.n[b]);
      }
      // The map holds positions in `all`, not pointers, because that vector may still grow. When
      // the key is already there, emplace changes nothing and gives the earlier face.
      auto [it, fresh] = seen.emplace(key, static_cast<int>(all.size()));
      if (fresh) {
        face.cell0 = c;
        all.push_back(face);
      } else {
        MeshFace& other = all[it->second];
        if (other.cell1 >= 0) throw std::logic_error("mesh builder: a face shared by three cells");
        other.cell1 = c;
      }
    }
  }
  // Boundary faces: the box side that holds all their nodes.
  auto side_of = [&](const MeshFace& f) {
    for (int axis = 0; axis < mesh.dims; ++axis) {
      for (int hi = 0; hi < 2; ++hi) {
        // Sides are numbered 2 * axis + hi, so 0 and 1 are low and high x, and 3 is high y. The
        // tolerance grows with the box length to absorb the rounding in the node coordinates.
        const double plane = spec.origin[axis] + hi * spec.length[axis];
        bool on = true;
        for (int k = 0; k < f.n_nodes && on; ++k) {
          on = std::abs(mesh.nodes[f.nodes[k]][axis] - plane) < 1e-9 * (1 + std::abs(spec.length[axis]));
        }
        if (on) return 2 * axis + hi;
      }
    }
    // Also reached when neighbouring blocks split their common face differently, since the
    // unmatched pieces then have one cell each and lie inside the box.
    throw std::logic_error("mesh builder: a boundary face on no side of the box");
  };
  // Interior faces come first, then the sides in order. write_grid_msh forms its zones from
  // consecutive faces, so this grouping has to survive into mesh.faces.
  std::vector<MeshFace> interior;
  std::vector<std::vector<MeshFace>> sides(6);
  for (auto& f : all) {
    if (f.cell1 >= 0) {
      interior.push_back(f);
    } else {
      f.side = side_of(f);
      const int axis = f.side / 2;
      // A periodic axis overrides the requested types: the low side gets 12 and the high side 8.
      f.zone_type = spec.periodic[axis] ? (f.side % 2 == 0 ? 12 : 8) : spec.zone_types[f.side];
      // A non-zero lower type replaces the zone type on the lower half of the side, measured along
      // y for the x sides and along x for the others. With four faces over a unit length, centres
      // 0.125 and 0.375 take it, and 0.625 and 0.875 do not.
      if (!spec.periodic[axis] && spec.lower_zone_types[f.side] != 0) {
        const int along = axis == 0 ? 1 : 0;
        double centre = 0.0;
        for (int k = 0; k < f.n_nodes; ++k) centre += mesh.nodes[f.nodes[k]][along] / f.n_nodes;
        if (centre < spec.origin[along] + 0.5 * spec.length[along]) f.zone_type = spec.lower_zone_types[f.side];
      }
      sides[f.side].push_back(f);
    }
  }
  // One run of faces per zone type within a side.
  for (auto& s : sides)
    std::stable_sort(s.begin(), s.end(), [](const MeshFace& a, const MeshFace& b) { return a.zone_type < b.zone_type; });
  // When all cells are mirrored the face nodes are reversed as well, so faces and cells keep the
  // same relation. With alternating handedness only the cells change.
  const bool mirror_all = spec.handedness == Handedness::mirrored;
  mesh.faces = std::move(interior);
  for (auto& s : sides) mesh.faces.insert(mesh.faces.end(), s.begin(), s.end());
  int code = 0;
  for (auto& f : mesh.faces) {
    if (mirror_all) std::reverse(f.nodes.begin(), f.nodes.begin() + f.n_nodes);
    // Zone type 2 is the interior, which gets no boundary record.
    if (f.zone_type == 2) continue;
    switch (f.zone_type) {
      case 3: code = 4; break;
      case 4: case 10: case 20: code = 1; break;
      case 5: case 36: code = 2; break;
      case 7: code = 3; break;
      case 8: case 12: code = 5; break;
      case 9: code = 6; break;
      default: break;
    }
    MeshBoundaryFace b;
    b.bc_code = code;
    b.zone_type = f.zone_type;
    b.side = f.side;
    // Same padding as in grid_record: -1 for the places an edge lacks, the last node repeated for
    // a triangle.
    if (mesh.dims == 2) b.nodes = {f.nodes[0], f.nodes[1], -1, -1};
    else if (f.n_nodes == 3) b.nodes = {f.nodes[0], f.nodes[1], f.nodes[2], f.nodes[2]};
    else b.nodes = f.nodes;
    mesh.boundary.push_back(b);
  }

  // Must follow the face search, which takes the cells' outward faces from the reference vertex
  // order.
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const bool flip = mirror_all || (spec.handedness == Handedness::alternating && c % 2 == 1);
    if (flip) cells[c] = mirror(cells[c]);
  }
  mesh.cells = std::move(cells);

  // Moves each marked node by at most `perturbation` spacings per axis: 0.1 with a spacing of 0.5
  // gives up to 0.05 either way. Numbers are drawn only for marked nodes and used axes, so the
  // flags and the loop order decide which node gets which value for a seed.
  if (spec.perturbation > 0) {
    std::mt19937 rng(spec.seed);
    std::uniform_real_distribution<double> u(-spec.perturbation, spec.perturbation);
    const double h[3] = {hx, hy, hz};
    for (std::size_t n = 0; n < mesh.nodes.size(); ++n) {
      if (!inner[n]) continue;
      for (int d = 0; d < mesh.dims; ++d) mesh.nodes[n][d] += u(rng) * h[d];
    }
  }
  if (spec.smooth_distortion != 0.0) {
    const double pi = std::acos(-1.0);
    using D = MeshSpec::Distortion;
    const int axes = mesh.dims == 3 && spec.distort_z ? 3 : 2;
    for (auto& x : mesh.nodes) {
      // All waves are taken before the node moves, so each axis sees the same starting position.
      // The third stays 1 when z is not distorted, which leaves the product in the warped case
      // unchanged.
      double wave[3] = {0.0, 0.0, 1.0};
      for (int d = 0; d < axes; ++d) wave[d] = std::sin(2.0 * pi * (x[d] - spec.origin[d]) / spec.length[d]);
      double move[3] = {0.0, 0.0, 0.0};
      const double xy = wave[0] * wave[1];
      switch (spec.distortion) {
        case D::warped: move[0] = move[1] = move[2] = xy * wave[2]; break;
        case D::planar: move[0] = move[1] = xy, move[2] = wave[2]; break;
        case D::stretched: move[0] = wave[0], move[1] = wave[1], move[2] = wave[2]; break;
      }
      // Each sine vanishes at both ends of its axis, so nodes on a side stay in its plane up to
      // rounding, though they may slide along it. At a quarter of x and y in 2-D both waves are 1,
      // and a warped distortion of 0.05 on a length of 2 moves x by 0.1.
      for (int d = 0; d < axes; ++d) x[d] += spec.smooth_distortion * spec.length[d] * move[d];
    }
  }
  // The box volume (the area in 2-D) still holds after the moves, because they keep the boundary
  // in place.
  mesh.volume = spec.length[0] * spec.length[1] * (two_d ? 1.0 : spec.length[2]);
  return mesh;
}

// Writes the mesh as sections whose counts, indices and zone numbers are hexadecimal and start at
// 1, while the mesh itself counts from 0. The mesh needs at least one cell, as the first one
// decides the cell type.
void write_grid_msh(const BuiltMesh& mesh, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("mesh builder: cannot write " + path);
  // The stream uses this buffer until it is closed, and all calls share it, so two writes must not
  // overlap. setvbuf has to come before the first output.
  static char buffer[1 << 20];
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
  const int dims = mesh.dims;
  const auto nn = mesh.nodes.size(), nc = mesh.cells.size(), nf = mesh.faces.size();
  std::fprintf(f, "(0 \"ORMELA test mesh\")\n\n(0 \"Dimension:\")\n(2 %d)\n\n", dims);
  std::fprintf(f, "(10 (0 1 %zx 0 %d))\n(12 (0 1 %zx 0 0))\n(13 (0 1 %zx 0 0))\n\n", nn, dims, nc, nf);
  std::fprintf(f, "(10 (1 1 %zx 1 %d)\n(\n", nn, dims);
  for (const auto& p : mesh.nodes) {
    // Seventeen significant digits let a double be read back exactly.
    if (dims == 3) std::fprintf(f, "%.17g %.17g %.17g\n", p[0], p[1], p[2]);
    else std::fprintf(f, "%.17g %.17g\n", p[0], p[1]);
  }
  std::fprintf(f, "))\n\n");
  // Cells: one type for all, or a mixed section with its type list.
  bool uniform = true;
  for (const auto& c : mesh.cells) uniform = uniform && c.shape == mesh.cells.front().shape;
  if (uniform) {
    std::fprintf(f, "(12 (1 1 %zx 1 %d))\n\n", nc, msh_type(mesh.cells.front().shape));
  } else {
    std::fprintf(f, "(12 (1 1 %zx 1 0)(\n", nc);
    // Types are written in decimal, which reads the same in hexadecimal because they are all below
    // 10.
    for (std::size_t c = 0; c < nc; ++c) std::fprintf(f, c % 40 == 39 ? "%d\n" : "%d ", msh_type(mesh.cells[c].shape));
    std::fprintf(f, "\n))\n\n");
  }
  // Faces: one section per zone (interior first), uniform face type where possible.
  std::size_t first = 0;
  // The cell section already uses zone 1, so face zones start at 2.
  int zone_id = 2;
  while (first < nf) {
    // Extends the zone while type and side stay the same; two sides with equal types therefore
    // remain separate zones.
    std::size_t last = first;
    while (last + 1 < nf && mesh.faces[last + 1].zone_type == mesh.faces[first].zone_type &&
           mesh.faces[last + 1].side == mesh.faces[first].side) {
      ++last;
    }
    bool same = true;
    for (std::size_t k = first; k <= last; ++k) same = same && mesh.faces[k].n_nodes == mesh.faces[first].n_nodes;
    // The interior zone is always written as mixed, to exercise both layouts.
    const int ftype = (same && mesh.faces[first].zone_type != 2) ? mesh.faces[first].n_nodes : 0;
    std::fprintf(f, "(13 (%x %zx %zx %x %x)(\n", zone_id, first + 1, last + 1, mesh.faces[first].zone_type, ftype);
    for (std::size_t k = first; k <= last; ++k) {
      const MeshFace& face = mesh.faces[k];
      // In a mixed section each line starts with its own node count; in a uniform one the section
      // header gives it.
      if (ftype == 0) std::fprintf(f, "%x", face.n_nodes);
      for (int q = 0; q < face.n_nodes; ++q) std::fprintf(f, ftype == 0 || q > 0 ? " %x" : "%x", face.nodes[q] + 1);
      // Adding 1 also turns a cell1 of -1 into 0, which stands for no neighbour in this format.
      std::fprintf(f, " %x %x\n", face.cell0 + 1, face.cell1 + 1);
    }
    std::fprintf(f, "))\n");
    first = last + 1;
    ++zone_id;
  }
  // The end of the text may still be in the buffer, so a failure to write it shows only at close.
  if (std::fclose(f) != 0) throw std::runtime_error("mesh builder: write error on " + path);
}

// Writes nodes, cells and boundary faces to three files in the given encoding. Indices stay
// zero-based here, unlike in grid.msh, and the node numbers in the cell and boundary records are
// positions in mesh.nodes. Each writer is closed and destroyed before the next one opens.
void write_grid_files(const BuiltMesh& mesh, io::Encoding encoding, const std::filesystem::path& folder) {
  const int dims = mesh.dims;
  {
    io::NodeFileWriter out((folder / "GRID.vrt").string(), dims, encoding);
    for (std::size_t n = 0; n < mesh.nodes.size(); ++n) {
      out.write({static_cast<std::int32_t>(n), mesh.nodes[n][0], mesh.nodes[n][1], mesh.nodes[n][2]});
    }
    out.close();
  }
  {
    io::CellFileWriter out((folder / "GRID.cel").string(), dims, encoding);
    io::CellRecord r;
    for (std::size_t c = 0; c < mesh.cells.size(); ++c) {
      r.index = static_cast<std::int32_t>(c);
      const auto rec = grid_record(mesh.cells[c]);
      for (int k = 0; k < 8; ++k) r.nodes[k] = rec[k];
      out.write(r);
    }
    out.close();
  }
  {
    io::BoundaryFileWriter out((folder / "GRID.bnd").string(), dims, encoding);
    io::BoundaryRecord r;
    for (std::size_t b = 0; b < mesh.boundary.size(); ++b) {
      r.index = static_cast<std::int32_t>(b);
      for (int k = 0; k < 4; ++k) r.nodes[k] = mesh.boundary[b].nodes[k];
      r.bc_code = mesh.boundary[b].bc_code;
      out.write(r);
    }
    out.close();
  }
}

const char* shape_name(MeshShape s) {
  switch (s) {
    case MeshShape::quadrilateral: return "quadrilaterals";
    case MeshShape::triangle: return "triangles";
    case MeshShape::hexahedron: return "hexahedra";
    case MeshShape::tetrahedron: return "tetrahedra";
    case MeshShape::prism: return "prisms";
    case MeshShape::pyramid: return "pyramids";
    case MeshShape::mixed: return "mixed cells";
  }
  // Reached only by a value outside the listed shapes.
  return "";
}

}  // namespace ormela_test
