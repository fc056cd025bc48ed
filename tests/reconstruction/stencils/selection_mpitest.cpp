// Stencil selection on meshes of every shape, periodic in none to three directions, for orders 1
// to 3 and every stencil variant: the stencils, counts, flags and face positions of every cell
// are the same whatever the owner map (one process, blocks, round robin) and thread count, and
// agree with an independent reference: the central stencil is made of whole breadth-first
// layers of the mesh's neighbour table and whole shells of one distance; every directional
// member's (image) centre lies in the closed cone or wedge of its face or half face (a
// half-space test), taken in pool order with no candidate strictly inside skipped. Translated
// cells of periodic meshes get translated stencils, mirror images mirror-image central stencils.
// Guards of the search end every process with their exact line.
#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "driver/recon_traits.hpp"
#include "mesh/mesh_counts.hpp"
#include "mesh/translate.hpp"
#include "reconstruction/stencils/stencil_fixture.hpp"
#include "support/fatal_capture.hpp"
#include "support/meshbuilder.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace stencil_test;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

struct Case {
  const char* name;
  MeshShape shape;
  int dims;
  std::array<int, 3> n;
  std::array<double, 3> origin;
  std::array<bool, 3> periodic;
  int order;
  int ees;
  bool weno;
  const char* file;  // an independently made mesh instead of the builder's
  int iextend = 0;   // pool size factor when not the parameter reader's (12, 5 for ees 5)
};

const Case kCases[] = {
    {"hexahedra, order 1, ees 0", MeshShape::hexahedron, 3, {4, 4, 8}, {0, 0, 0}, {false, false, false}, 1, 0, true, nullptr, 2},
    {"hexahedra periodic x, offset box, order 2, ees 1", MeshShape::hexahedron, 3, {5, 4, 4}, {-0.5, 2, -3}, {true, false, false}, 2, 1, true, nullptr},
    {"tetrahedra periodic xyz, offset box, order 2, ees 2", MeshShape::tetrahedron, 3, {3, 3, 3}, {-0.5, 2, -3}, {true, true, true}, 2, 2, true, nullptr},
    {"tetrahedra periodic xyz, order 1, ees 0", MeshShape::tetrahedron, 3, {3, 3, 3}, {0, 0, 0}, {true, true, true}, 1, 0, true, nullptr},
    {"prisms periodic yz, order 3, ees 5", MeshShape::prism, 3, {3, 3, 3}, {1, -1, 0.5}, {false, true, true}, 3, 5, true, nullptr},
    {"pyramids periodic xy, order 2, ees 4", MeshShape::pyramid, 3, {3, 3, 2}, {0, 0, 0}, {true, true, false}, 2, 4, true, nullptr},
    {"hexahedra, order 3, ees 4", MeshShape::hexahedron, 3, {5, 4, 12}, {0, 0, 0}, {false, false, false}, 3, 4, true, nullptr, 1},
    {"mixed, order 2, ees 3", MeshShape::mixed, 3, {3, 3, 12}, {-2, -2, -2}, {false, false, false}, 2, 3, true, nullptr, 2},
    {"quadrilaterals periodic xy, offset box, order 3, ees 0", MeshShape::quadrilateral, 2, {6, 5, 0}, {-0.5, 2, 0}, {true, true, false}, 3, 0, true, nullptr},
    {"triangles periodic x, order 2, ees 1", MeshShape::triangle, 2, {5, 5, 0}, {0, 0, 0}, {true, false, false}, 2, 1, true, nullptr},
    {"triangles, order 1, ees 2", MeshShape::triangle, 2, {6, 12, 0}, {0, 0, 0}, {false, false, false}, 1, 2, true, nullptr, 2},
    {"quadrilaterals, order 2, ees 4", MeshShape::quadrilateral, 2, {6, 12, 0}, {0, 0, 0}, {false, false, false}, 2, 4, true, nullptr, 2},
    {"triangles, order 2, ees 5", MeshShape::triangle, 2, {5, 12, 0}, {0, 0, 0}, {false, false, false}, 2, 5, true, nullptr, 2},
    {"quadrilaterals, central only (no WENO)", MeshShape::quadrilateral, 2, {5, 10, 0}, {0, 0, 0}, {false, false, false}, 1, 0, false, nullptr, 2},
    {"triangles periodic x, central only", MeshShape::triangle, 2, {6, 5, 0}, {0, 0, 0}, {true, false, false}, 1, 0, false, nullptr, 2},
    {"hexahedra periodic z, central only", MeshShape::hexahedron, 3, {4, 3, 5}, {0, 0, 0}, {false, false, true}, 1, 0, false, nullptr, 2},
    {"hexahedra one cell thick, central only", MeshShape::hexahedron, 3, {6, 5, 1}, {0, 0, 0}, {false, false, false}, 1, 0, false, nullptr, 2},
    {"tetrahedra, central only", MeshShape::tetrahedron, 3, {3, 3, 3}, {0, 0, 0}, {false, false, false}, 1, 0, false, nullptr, 2},
    {"prisms, central only", MeshShape::prism, 3, {3, 3, 3}, {0, 0, 0}, {false, false, false}, 1, 0, false, nullptr, 2},
    {"quadrilaterals periodic xy, central only, order 2", MeshShape::quadrilateral, 2, {6, 7, 0}, {0, 0, 0}, {true, true, false}, 2, 0, false, nullptr, 2},
    {"box-tet.msh, order 2, ees 0", MeshShape::tetrahedron, 3, {}, {}, {}, 2, 0, true, "box-tet.msh"},
    {"shocktube-hex.msh, order 1, ees 1", MeshShape::hexahedron, 3, {}, {}, {}, 1, 1, true, "shocktube-hex.msh", 2},
    {"slab-prism.msh, order 3, ees 5", MeshShape::prism, 3, {}, {}, {}, 3, 5, true, "slab-prism.msh"},
};

void write_case_mesh(const Case& c) {
  if (mpiinfo::n == 0) {
    if (c.file) {
      std::filesystem::copy_file(std::string(ORMELA_TEST_MESHES) + "/" + c.file, "grid.msh");
    } else {
      MeshSpec spec;
      spec.shape = c.shape;
      spec.nx = c.n[0], spec.ny = c.n[1], spec.nz = c.dims == 3 ? c.n[2] : 1;
      spec.origin = c.origin;
      spec.length = {2.0, 1.5, 1.0};
      spec.periodic = c.periodic;
      ormela_test::write_grid_files(ormela_test::build_mesh(spec));
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (c.file) {
    if (mpiinfo::n == 0) translate::translate_mesh();
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

// The number of independent directions among the offsets (1e-9 relative): any two (2-D) or
// three (3-D) of them span the plane or the space.
int directions(const std::vector<Vec>& offsets, int dims) {
  int best = 0;
  for (std::size_t a = 0; a < offsets.size(); ++a) {
    const double la = std::sqrt(dot(offsets[a], offsets[a]));
    if (la == 0) continue;
    best = std::max(best, 1);
    for (std::size_t b = a + 1; b < offsets.size(); ++b) {
      const double lb = std::sqrt(dot(offsets[b], offsets[b]));
      const Vec ab = cross(offsets[a], offsets[b]);
      const double area = std::sqrt(dot(ab, ab));
      if (lb == 0 || area <= 1e-9 * la * lb) continue;
      best = std::max(best, 2);
      if (dims == 2) return 2;
      for (std::size_t c = b + 1; c < offsets.size(); ++c) {
        const double lc = std::sqrt(dot(offsets[c], offsets[c]));
        if (std::abs(dot(ab, offsets[c])) > 1e-9 * la * lb * lc) return 3;
      }
    }
  }
  return best;
}

// The centre of cell c less that of cell g (c's nearest periodic image).
Vec offset_from(const RefMesh& m, int g, int c) { return sub(image(m.centre[c], m.centre[g], m.period), m.centre[g]); }

// The cells of one breadth-first layer grouped into shells of one distance from cell g (1e-9
// relative, nearest images), nearest first, each in the layer's order.
std::vector<std::vector<int>> shells_of(const RefMesh& m, int g, const std::vector<int>& layer) {
  auto distance = [&](int c) {
    const Vec o = offset_from(m, g, c);
    return std::sqrt(dot(o, o));
  };
  std::vector<std::pair<double, std::vector<int>>> shells;
  for (int c : layer) {
    const double d = distance(c);
    auto it = std::find_if(shells.begin(), shells.end(), [&](const auto& s) { return std::abs(s.first - d) <= 1e-9 * d; });
    if (it == shells.end()) shells.push_back({d, {c}});
    else it->second.push_back(c);
  }
  std::sort(shells.begin(), shells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::vector<int>> out;
  for (auto& s : shells) out.push_back(s.second);
  return out;
}

// The central stencil of a polynomial above linear: the breadth-first layers that fit its `size`
// positions whole, then, of the next layer, whole shells nearest first while they fit, the cell
// itself again in the positions left; the head of the pool when those hold fewer than `basis`
// cells or the connected cells are fewer than size.
std::vector<std::pair<int, Vec>> reference_central(const RefMesh& m, int g, int size, int basis, const std::vector<int>& pool) {
  const Vec apex = m.centre[static_cast<std::size_t>(g)];
  std::vector<std::pair<int, Vec>> head;
  for (int k = 0; k < size; ++k)
    head.emplace_back(k < static_cast<int>(pool.size()) ? pool[static_cast<std::size_t>(k)] : -1,
                      k < static_cast<int>(pool.size()) ? image(m.centre[static_cast<std::size_t>(pool[static_cast<std::size_t>(k)])], apex, m.period) : Vec{});
  // Layers of images: a cell half a period away along a periodic axis counts on both sides.
  std::vector<std::vector<std::pair<int, Vec>>> layers{{{g, apex}}};
  std::vector<int> last{g};
  std::set<int> seen{g};
  std::size_t total = 1, cells = 1;
  while (static_cast<int>(cells) < size && !last.empty()) {
    std::vector<int> next;
    for (int c : last)
      for (int x : m.nb[c])
        if (x >= 0 && seen.insert(x).second) next.push_back(x);
    std::vector<std::pair<int, Vec>> layer;
    for (int x : next)
      for (const Vec& q : images_within_half(m.centre[static_cast<std::size_t>(x)], apex, m.period)) layer.emplace_back(x, q);
    cells += next.size();
    total += layer.size();
    layers.push_back(layer);
    last = next;
  }
  if (static_cast<int>(cells) < size) return head;
  std::vector<std::pair<int, Vec>> central;
  std::size_t l = 0;
  for (; l < layers.size() && static_cast<int>(central.size() + layers[l].size()) <= size; ++l)
    central.insert(central.end(), layers[l].begin(), layers[l].end());
  if (l < layers.size()) {
    auto layer = layers[l];
    auto distance = [&](const std::pair<int, Vec>& x) { return std::sqrt(dot(sub(x.second, apex), sub(x.second, apex))); };
    std::stable_sort(layer.begin(), layer.end(), [&](const auto& a, const auto& b) { return distance(a) < distance(b); });
    for (std::size_t q = 0; q < layer.size();) {
      std::size_t end = q + 1;
      while (end < layer.size() && distance(layer[end]) - distance(layer[q]) <= 1e-9 * distance(layer[q])) ++end;
      if (static_cast<int>(central.size() + (end - q)) > size) break;
      for (; q < end; ++q) central.push_back(layer[q]);
    }
  }
  if (static_cast<int>(central.size()) < basis) return head;
  central.resize(static_cast<std::size_t>(size), {g, apex});
  return central;
}

// The central stencil of a linear polynomial, on the gathered row of cell g (its positions
// beyond the stencil -1): the cell, its face neighbours in face order, then whole shells of the
// second breadth-first layer (the cells at one distance, nearest images), nearest first with
// none skipped, only until the offsets span as many directions as the layers offer within the
// positions (with `room`, the unlimited linear scheme: and outnumber them), and none after that.
void check_central_only(const RefMesh& m, int g, const std::vector<int>& row, int positions, bool room) {
  int size = 0;
  while (size < positions && row[static_cast<std::size_t>(size)] >= 0) ++size;
  for (int k = size; k < positions; ++k) ASSERT_EQ(row[static_cast<std::size_t>(k)], -1);
  ASSERT_EQ(row[0], g);
  std::vector<int> face;
  for (int x : m.nb[g])
    if (x >= 0) face.push_back(x);
  ASSERT_GE(size, static_cast<int>(face.size()) + 1);
  for (std::size_t k = 0; k < face.size(); ++k) ASSERT_EQ(row[k + 1], face[k]) << "face neighbour " << k;
  // The second layer, in shells.
  std::set<int> near{g};
  near.insert(face.begin(), face.end());
  std::vector<int> second;
  for (int c : face)
    for (int x : m.nb[c])
      if (x >= 0 && near.insert(x).second) second.push_back(x);
  auto offset = [&](int c) { return offset_from(m, g, c); };
  const std::vector<std::vector<int>> shells = shells_of(m, g, second);
  const std::set<int> beyond(row.begin() + 1 + static_cast<std::ptrdiff_t>(face.size()), row.begin() + size);
  std::size_t taken = 0;
  std::set<int> expected;
  while (expected.size() < beyond.size() && taken < shells.size())
    expected.insert(shells[taken].begin(), shells[taken].end()), ++taken;
  ASSERT_EQ(beyond, expected) << "members beyond the face neighbours are not the nearest whole shells";
  std::vector<Vec> offsets;
  for (int k = 1; k < size; ++k) offsets.push_back(offset(row[static_cast<std::size_t>(k)]));
  // The shells that would still fit add no direction, and the last one taken added one.
  std::vector<Vec> all = offsets;
  for (std::size_t s = taken; s < shells.size() && static_cast<int>(all.size() + 1 + shells[s].size()) <= positions; ++s)
    for (int c : shells[s]) all.push_back(offset(c));
  const int spanned = directions(offsets, m.dims);
  EXPECT_EQ(spanned, directions(all, m.dims)) << "a further shell would span another direction";
  if (taken > 0) {
    std::vector<Vec> fewer(offsets.begin(), offsets.end() - static_cast<std::ptrdiff_t>(shells[taken - 1].size()));
    const bool short_of = directions(fewer, m.dims) < spanned || (room && static_cast<int>(fewer.size()) <= spanned);
    EXPECT_TRUE(short_of) << "the last shell adds no direction" << (room ? " and the offsets outnumbered them" : "");
  }
}

// The reference checks of one case on the gathered stencils (process 0).
void check_against_reference(const Case& c, const std::vector<std::vector<int>>& rows, int slots,
                             int positions, int size, int pool_size) {
  const RefMesh m = read_reference(c.dims);
  ASSERT_EQ(rows.size(), m.cells.size());
  double scale = 0;
  for (const Vec& p : m.nodes) scale = std::max({scale, std::abs(p[0]), std::abs(p[1]), std::abs(p[2])});
  const double tol = 1e-9 * std::max(scale, 1.0);
  const int ees = c.ees;
  const bool merges = ees == 2 || ees == 4;
  const bool room = declaration::recon_traits(settings).kind == declaration::ReconKind::linear && settings.spatial.firstorder != 1;
  for (std::size_t g = 0; g < rows.size(); ++g) {
    SCOPED_TRACE("cell " + std::to_string(g + 1));
    const auto& r = rows[g];
    auto at = [&](int s, int k) { return r[static_cast<std::size_t>(s) * positions + k]; };
    const std::vector<int> pool = reference_pool(m, static_cast<int>(g), pool_size);
    const int F = static_cast<int>(m.nb[g].size());
    // Central stencil: of a linear polynomial, the cell, its face neighbours and the shells
    // that span (with directional stencils padded to their size by the cell itself); else
    // whole layers and shells.
    const bool mirror = !c.weno && c.order == 1;
    if (mirror) {
      check_central_only(m, static_cast<int>(g), r, positions, room);
      if (::testing::Test::HasFatalFailure()) return;
    } else if (c.order == 1) {
      // Where the cell's first two layers span fewer directions than the mesh (a tube one
      // cell across), that stencil cannot hold the polynomial and the head of the pool stays.
      std::vector<Vec> near;
      for (int x : m.nb[g])
        if (x >= 0) {
          near.push_back(offset_from(m, static_cast<int>(g), x));
          for (int y : m.nb[x])
            if (y >= 0) near.push_back(offset_from(m, static_cast<int>(g), y));
        }
      if (directions(near, m.dims) < m.dims) {
        for (int k = 0; k < size; ++k) ASSERT_EQ(at(0, k), pool[static_cast<std::size_t>(k)]) << "central position " << k;
      } else {
        std::vector<int> head(r.begin(), r.begin() + size);
        for (int k = size - 1; k > 0 && head[static_cast<std::size_t>(k)] == static_cast<int>(g); --k) head[static_cast<std::size_t>(k)] = -1;
        check_central_only(m, static_cast<int>(g), head, size, room);
        if (::testing::Test::HasFatalFailure()) return;
      }
    } else {
      // The same members at the same places (image centres), in any order.
      auto central = reference_central(m, static_cast<int>(g), size, idegfree + 1, pool);
      std::vector<std::pair<int, Vec>> got;
      for (int k = 0; k < size; ++k) got.emplace_back(at(0, k), member_centre(m, r, slots, positions, 0, k));
      auto rounded = [](std::vector<std::pair<int, Vec>> v) {
        std::vector<std::array<long long, 4>> out;
        for (const auto& [cell, q] : v)
          out.push_back({cell, std::llround(q[0] * 1e7), std::llround(q[1] * 1e7), std::llround(q[2] * 1e7)});
        std::sort(out.begin(), out.end());
        return out;
      };
      ASSERT_EQ(rounded(got), rounded(central)) << "central stencil";
    }
    if (ees == 3) {
      for (int l = 1; l < slots; ++l) {
        ASSERT_EQ(at(l, 0), static_cast<int>(g));
        for (int k = 1; k < size; ++k) {
          const std::size_t src = static_cast<std::size_t>(l) * (size - 1) + k;
          ASSERT_EQ(at(l, k), src < pool.size() ? pool[src] : -1) << "slot " << l << " position " << k;
        }
      }
    }
    // Counts: the admissible slots, and the face positions in the central stencil (of its own
    // size when mirror-symmetric).
    int central_size = 0;
    while (central_size < positions && at(0, central_size) >= 0) ++central_size;
    int admissible = 0;
    for (int s = 0; s < slots; ++s) {
      const int R = ees == 5 && s >= 1 ? (c.dims == 3 ? 9 : 5) : mirror ? central_size : size;
      bool ok = true;
      for (int k = 0; k < R; ++k) ok = ok && at(s, k) >= 0;
      admissible += ok;
      if (ok && !(merges && s >= 1)) {  // distinct images, the cell first (and again at the end)
        int distinct_size = R;
        while (distinct_size > 1 && at(s, distinct_size - 1) == static_cast<int>(g)) --distinct_size;
        std::set<std::pair<int, std::array<int, 4>>> distinct;
        for (int k = 0; k < distinct_size; ++k) distinct.insert({at(s, k), image_shift(r, slots, positions, s, k)});
        EXPECT_EQ(static_cast<int>(distinct.size()), distinct_size) << "slot " << s;
        EXPECT_EQ(at(s, 0), static_cast<int>(g));
      }
    }
    const int n_stencils = r[static_cast<std::size_t>(slots) * positions];
    EXPECT_EQ(n_stencils, admissible);
    for (int f = 0; f < F; ++f) {
      const int aux = r[static_cast<std::size_t>(slots) * positions + 2 + f];
      if (m.nb[g][f] < 0) {
        EXPECT_EQ(aux, -1);
      } else {
        ASSERT_GE(aux, 0);
        EXPECT_EQ(at(0, aux), m.nb[g][f]);
      }
    }
    // Directional stencils, where no merge rewrote them: of the images of the pool's whole
    // layers that lie in the sector (closed cone or wedge), whole layers, then whole shells of
    // one distance from the cell's centre, nearest first, while they fit, then of the shell that
    // does not fit the cells nearest the sector's axis; then the cell itself again; an empty slot
    // when those hold fewer cells than the polynomial's basis functions and the cell.
    if (!c.weno || ees == 3 || (merges && n_stencils != admissible)) continue;
    if (merges) continue;
    const bool halves = ees == 1 || ees == 2;
    const int needed = ees == 5 ? (c.dims == 3 ? 9 : 5) : size;
    const int minimum = std::min(needed, (ees == 5 ? c.dims : idegfree) + 1);
    const Vec apex = m.centre[g];
    const std::vector<int> layer_of = whole_layers(m, pool, pool_size);
    const int whole = static_cast<int>(layer_of.size());
    for (int f = 0; f < F; ++f)
      for (int h = 0; h < (halves ? 2 : 1); ++h) {
        const int s = halves ? 2 * f + h + 1 : f + 1;
        SCOPED_TRACE("slot " + std::to_string(s));
        if (m.nb[g][f] < 0) {
          for (int k = 0; k < positions; ++k) ASSERT_EQ(at(s, k), -1);
          continue;
        }
        const auto poly = sector_polygon(m, static_cast<int>(g), f, halves ? h : -1);
        // The candidates in the sector: (distance, cell, image centre, layer), layer by layer,
        // nearest first within a layer.
        std::vector<std::tuple<double, int, Vec, int>> inside;
        for (int k = 1; k < whole; ++k)
          for (const Vec& q : images_within_half(m.centre[pool[k]], apex, m.period))
            if (cone_margin(apex, poly, q, c.dims) >= -tol) {
              const Vec o = sub(q, apex);
              inside.emplace_back(std::sqrt(dot(o, o)), pool[k], q, layer_of[static_cast<std::size_t>(k)]);
            }
        std::sort(inside.begin(), inside.end(), [](const auto& a, const auto& b) {
          return std::get<3>(a) != std::get<3>(b) ? std::get<3>(a) < std::get<3>(b) : std::get<0>(a) < std::get<0>(b);
        });
        // Whole shells of one distance; of the first that does not fit, the cells at one angle
        // from the axis through the centre of the face (or half face), nearest the axis first.
        Vec axis{0, 0, 0};
        for (const Vec& p : poly)
          for (int d = 0; d < 3; ++d) axis[d] += (p[d] - apex[d]) / static_cast<double>(poly.size());
        auto angle = [&](const Vec& q) {
          const Vec o = sub(q, apex);
          return std::acos(std::clamp(dot(o, axis) / std::sqrt(dot(o, o) * dot(axis, axis)), -1.0, 1.0));
        };
        std::vector<std::pair<int, Vec>> expected;
        for (std::size_t q = 0; q < inside.size();) {
          std::size_t end = q + 1;
          while (end < inside.size() && std::get<3>(inside[end]) == std::get<3>(inside[q]) &&
                 std::get<0>(inside[end]) - std::get<0>(inside[q]) <= 1e-9 * std::get<0>(inside[q]))
            ++end;
          if (static_cast<int>(expected.size() + (end - q)) + 1 <= needed) {
            for (; q < end; ++q) expected.emplace_back(std::get<1>(inside[q]), std::get<2>(inside[q]));
            continue;
          }
          std::vector<std::tuple<double, int, Vec, int>> last(inside.begin() + static_cast<std::ptrdiff_t>(q), inside.begin() + static_cast<std::ptrdiff_t>(end));
          for (auto& x : last) std::get<0>(x) = angle(std::get<2>(x));
          std::sort(last.begin(), last.end(), [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
          for (std::size_t u = 0; u < last.size();) {
            std::size_t stop = u + 1;
            while (stop < last.size() && std::get<0>(last[stop]) - std::get<0>(last[u]) <= 1e-6) ++stop;
            if (static_cast<int>(expected.size() + (stop - u)) + 1 > needed) break;
            for (; u < stop; ++u) expected.emplace_back(std::get<1>(last[u]), std::get<2>(last[u]));
          }
          break;
        }
        if (static_cast<int>(expected.size()) + 1 < minimum) {
          for (int k = 0; k < positions; ++k) ASSERT_EQ(at(s, k), -1) << "a sector of too few cells is not empty";
          continue;
        }
        ASSERT_EQ(at(s, 0), static_cast<int>(g));
        for (std::size_t k = 0; k < expected.size(); ++k) {
          const int member = at(s, static_cast<int>(k) + 1);
          ASSERT_GE(member, 0) << "position " << k + 1;
          const Vec q = member_centre(m, r, slots, positions, s, static_cast<int>(k) + 1);
          const auto hit = std::find_if(expected.begin(), expected.end(), [&](const auto& x) {
            return x.first == member && std::sqrt(dot(sub(x.second, q), sub(x.second, q))) <= tol;
          });
          EXPECT_NE(hit, expected.end()) << "member " << member + 1 << " at position " << k + 1 << " is not among the nearest whole shells";
        }
        for (int k = static_cast<int>(expected.size()) + 1; k < needed; ++k) EXPECT_EQ(at(s, k), static_cast<int>(g)) << "position " << k;
      }
  }
}

}  // namespace

TEST(StencilSelection, SameOnEveryPartitionAndAsTheReference) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ormela_test::TempDir dir(true);
    const bool periodic = c.periodic[0] || c.periodic[1] || c.periodic[2];
    StencilSettings ss(c.dims, periodic, c.order, c.ees, c.weno);
    if (c.iextend > 0) settings.weno.iextend = c.iextend;
    write_case_mesh(c);
    io::open_arbitrary(mpiinfo::n, imaxe, imaxn, imaxb);
    const int cells = imaxe;
    std::vector<std::vector<int>> first;
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(kind == 0 ? "one process" : kind == 1 ? "blocks" : "round robin");
      run_chain(owner_map(cells, kind), kind == 0 ? 1 : 2);
      const auto rows = gather_stencils();
      if (kind == 0) {
        first = rows;
        if (mpiinfo::n == 0) {
          check_against_reference(c, rows, ilocalstencil.slots, ilocalstencil.positions, numneighbours, iselemt);
        }
      } else if (mpiinfo::n == 0) {
        ASSERT_EQ(rows, first);
      }
      ilocalstencil.release();
    }
  }
}

// Mirror symmetry: on meshes symmetric about the mid-planes of some axes (the inner nodes moved
// irregularly, mirror images alike), every cell's central stencil is the mirror image of its
// mirror cell's (a cell on a mid-plane: its central stencil is its own mirror image), of a
// linear polynomial without directional stencils and of WENO with quadratic polynomials; with
// periodic boundaries across another axis too.
TEST(StencilSelection, MirrorImageCellsHaveMirrorImageCentralStencils) {
  struct Mirror {
    const char* name;
    MeshShape shape;
    int dims;
    std::array<int, 3> n;
    std::array<bool, 3> mirrored;
    std::array<bool, 3> periodic;
  };
  const Mirror mirrors[] = {
      {"quadrilaterals", MeshShape::quadrilateral, 2, {6, 5, 1}, {true, true, false}, {false, false, false}},
      {"quadrilaterals periodic y", MeshShape::quadrilateral, 2, {6, 6, 1}, {true, false, false}, {false, true, false}},
      {"hexahedra", MeshShape::hexahedron, 3, {4, 3, 4}, {true, true, true}, {false, false, false}},
      {"hexahedra periodic y", MeshShape::hexahedron, 3, {5, 4, 3}, {true, false, true}, {false, true, false}},
      {"prisms", MeshShape::prism, 3, {3, 3, 4}, {false, false, true}, {false, false, false}},
  };
  for (const Mirror& c : mirrors)
    for (const int order : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", order " + std::to_string(order));
      ormela_test::TempDir dir(true);
      const bool periodic = c.periodic[0] || c.periodic[1] || c.periodic[2];
      StencilSettings ss(c.dims, periodic, order, 0, order > 1);
      MeshSpec spec;
      spec.shape = c.shape;
      spec.nx = c.n[0], spec.ny = c.n[1], spec.nz = c.n[2];
      spec.length = {1.0, 1.0, 1.0};
      spec.periodic = c.periodic;
      ormela_test::BuiltMesh mesh = ormela_test::build_mesh(spec);
      // Inner nodes moved by up to a fifth of the spacing, mirror images by mirror-image moves.
      for (auto& p : mesh.nodes) {
        bool inner = true;
        for (int d = 0; d < c.dims; ++d) inner = inner && p[d] > 1e-9 && p[d] < 1.0 - 1e-9;
        if (!inner) continue;
        Vec u = p, sign{1.0, 1.0, 1.0};
        for (int d = 0; d < 3; ++d)
          if (c.mirrored[d]) {
            u[d] = std::min(p[d], 1.0 - p[d]);
            sign[d] = std::abs(p[d] - 0.5) < 1e-9 ? 0.0 : p[d] < 0.5 ? 1.0 : -1.0;
          }
        for (int d = 0; d < c.dims; ++d)
          p[d] += sign[d] * 0.2 / c.n[d] * std::sin(7.0 * u[0] + 5.0 * u[1] + 3.0 * u[2] + 2.0 * d);
      }
      if (mpiinfo::n == 0) ormela_test::write_grid_files(mesh);
      MPI_Barrier(MPI_COMM_WORLD);
      io::open_arbitrary(mpiinfo::n, imaxe, imaxn, imaxb);
      // WENO's pools and directional scans reach beyond the candidate processes of four blocks of
      // these small meshes: one process holds every cell (the partitions are compared above).
      run_chain(owner_map(imaxe, order > 1 ? 0 : 1), 2);
      const auto rows = gather_stencils();
      const int positions = ilocalstencil.positions;
      ilocalstencil.release();
      if (mpiinfo::n != 0) continue;
      const RefMesh m = read_reference(c.dims);
      auto key = [](const Vec& x) {
        return std::array<long long, 3>{std::llround(x[0] * 1e7), std::llround(x[1] * 1e7), std::llround(x[2] * 1e7)};
      };
      std::map<std::array<long long, 3>, int> at;
      for (std::size_t g = 0; g < m.centre.size(); ++g) at[key(m.centre[g])] = static_cast<int>(g);
      for (int axis = 0; axis < 3; ++axis) {
        if (!c.mirrored[axis]) continue;
        auto image_of = [&](int g) {
          Vec x = m.centre[g];
          x[axis] = 1.0 - x[axis];
          const auto hit = at.find(key(x));
          return hit == at.end() ? -1 : hit->second;
        };
        for (std::size_t g = 0; g < rows.size(); ++g) {
          const int mg = image_of(static_cast<int>(g));
          ASSERT_GE(mg, 0) << "no mirror cell of cell " << g + 1;
          std::set<int> mine, theirs;
          for (int k = 0; k < positions && rows[g][k] >= 0; ++k) mine.insert(image_of(rows[g][k]));
          for (int k = 0; k < positions && rows[mg][k] >= 0; ++k) theirs.insert(rows[mg][k]);
          EXPECT_EQ(mine, theirs) << "axis " << axis << ", cell " << g + 1 << " and its mirror cell " << mg + 1;
        }
      }
    }
}

// Translation: on fully periodic meshes every cube's cells (or every square) are the same up to
// a translation, and so must be their stencils: each cell's members, slot by slot and in order,
// lie at the same offsets (their image centres) as those of every other cell of its kind,
// wherever the cell lies in the box. Between symmetry planes (periodic along the strip or tube)
// the same holds: every cell, next to a plane or not, sees the section and its reflections, and
// its stencils reach across a plane to the reflected images of cells as they reach across any
// face. On pyramids many candidates' centres lie on the edges of
// the face cones, where the round-off of the centres used to decide (in the unit box 6 cubes a
// side, 396 of 1296 cells differed from their kind). In a periodic direction an even number of
// cells across, the cells half a period away lie on both sides: with the nearest image alone
// (which keeps the offset's sign at the tie) the two halves of the period took other stencils.
TEST(StencilSelection, TranslatedCellsHaveTranslatedStencils) {
  struct Box {
    MeshShape shape;
    int dims;
    std::array<int, 3> n;
    std::array<double, 3> origin;
    int order, ees;
    std::size_t kinds;
    bool mirrored = false;  // symmetry planes across (y, z) instead of periodic boundaries
  };
  const Box boxes[] = {{MeshShape::pyramid, 3, {6, 6, 6}, {0.0, 0.0, 0.0}, 2, 0, 6},
                       {MeshShape::pyramid, 3, {8, 8, 8}, {-0.5, 2.0, -3.0}, 2, 0, 6},
                       {MeshShape::tetrahedron, 3, {6, 6, 6}, {0.0, 0.0, 0.0}, 2, 0, 6},
                       {MeshShape::quadrilateral, 2, {12, 8, 1}, {-0.3, 0.1, 0.0}, 3, 0, 1},
                       {MeshShape::quadrilateral, 2, {12, 8, 1}, {0.0, 0.0, 0.0}, 2, 1, 1},
                       {MeshShape::hexahedron, 3, {8, 4, 4}, {0.0, 0.0, 0.0}, 2, 0, 1},
                       {MeshShape::quadrilateral, 2, {12, 6, 1}, {-0.3, 0.1, 0.0}, 3, 0, 1, true},
                       {MeshShape::quadrilateral, 2, {12, 6, 1}, {0.0, 0.0, 0.0}, 2, 1, 1, true},
                       {MeshShape::hexahedron, 3, {8, 5, 5}, {0.0, 0.0, 0.0}, 2, 0, 1, true}};
  for (const Box& box : boxes) {
    SCOPED_TRACE(std::string(ormela_test::shape_name(box.shape)) + ", " + std::to_string(box.n[0]) + " x " +
                 std::to_string(box.n[1]) + ", order " + std::to_string(box.order) + ", ees " + std::to_string(box.ees) +
                 (box.mirrored ? ", symmetry planes" : ""));
    ormela_test::TempDir dir(true);
    StencilSettings ss(box.dims, true, box.order, box.ees);
    MeshSpec spec;
    spec.shape = box.shape;
    spec.nx = box.n[0], spec.ny = box.n[1], spec.nz = box.n[2];
    spec.origin = box.origin;
    spec.length = {1.0, 1.0, 1.0};
    spec.periodic = {true, !box.mirrored, box.dims == 3 && !box.mirrored};
    if (box.mirrored) spec.zone_types = {3, 3, 7, 7, 7, 7};
    if (mpiinfo::n == 0) ormela_test::write_grid_files(ormela_test::build_mesh(spec));
    MPI_Barrier(MPI_COMM_WORLD);
    io::open_arbitrary(mpiinfo::n, imaxe, imaxn, imaxb);
    run_chain(owner_map(imaxe, 1), 2);
    const auto rows = gather_stencils();
    const int slots = ilocalstencil.slots, positions = ilocalstencil.positions;
    ilocalstencil.release();
    if (mpiinfo::n != 0) continue;
    const RefMesh m = read_reference(box.dims);
    auto rounded = [](double x) { return std::llround(x * 1e7); };
    // The kind of a cell: its centre's place in its cube; its offsets: per slot, every member's
    // image centre less the cell's centre.
    std::map<std::array<long long, 3>, std::vector<long long>> first;
    int differing = 0;
    for (std::size_t g = 0; g < rows.size(); ++g) {
      std::array<long long, 3> kind{};
      for (int d = 0; d < box.dims; ++d) {
        const double u = (m.centre[g][d] - spec.origin[d]) * box.n[d];
        kind[d] = rounded(u - std::floor(u));
      }
      std::vector<long long> offsets;
      for (int s = 0; s < slots; ++s) {
        std::vector<std::array<long long, 3>> slot;
        for (int k = 0; k < positions; ++k) {
          if (rows[g][static_cast<std::size_t>(s * positions + k)] < 0) {
            slot.push_back({-1, -1, -1});
            continue;
          }
          const Vec q = member_centre(m, rows[g], slots, positions, s, k);
          slot.push_back({rounded(q[0] - m.centre[g][0]), rounded(q[1] - m.centre[g][1]), rounded(q[2] - m.centre[g][2])});
        }
        for (const auto& o : slot) offsets.insert(offsets.end(), o.begin(), o.end());
      }
      const auto [at, fresh] = first.emplace(kind, offsets);
      if (!fresh && at->second != offsets) ++differing;
    }
    EXPECT_EQ(first.size(), box.kinds);
    EXPECT_EQ(differing, 0) << "cells whose stencils are not the translated stencils of their kind";
  }
}

namespace {

// A strip of cells one cell thick, split into blocks over the processes.
void strip_mesh(int dims, int cells) {
  if (mpiinfo::n == 0) {
    MeshSpec spec;
    spec.shape = dims == 3 ? MeshShape::hexahedron : MeshShape::quadrilateral;
    spec.nx = cells, spec.ny = 1, spec.nz = 1;
    spec.length = {static_cast<double>(cells), 1.0, 1.0};
    ormela_test::write_grid_files(ormela_test::build_mesh(spec));
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

bool any_fort99() {
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().rfind("fort.99", 0) == 0) return true;
  return false;
}

// The exact line is reported by one process; every process ends.
void expect_guard(const std::string& what, const std::string& line) {
  EXPECT_FALSE(what.empty());
  int exact = what == line ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &exact, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  EXPECT_EQ(exact, 1) << what;
  EXPECT_FALSE(any_fort99());
}

}  // namespace

// Blocks of a strip on four processes: a WENO order 3 pool reaches a process outside the
// candidates (the partners and their partners) of the first one.
TEST(StencilSelection, PoolBeyondTheCandidateProcessesIsFatal) {
  if (mpiinfo::isize != 4) GTEST_SKIP() << "needs four processes";
  ormela_test::TempDir dir(true);
  StencilSettings ss(2, false, 3, 0);
  strip_mesh(2, 20);
  const std::string what = ormela_test::fatal_message([] { run_chain(owner_map(20, 1), 2); });
  expect_guard(what, "KILLED DUE TO STENCILS REQUIRING MORE CPUS");
}

// A directional search that needs the centre of a pool member of a process outside the
// candidates: on a strip two cells wide (one thick in 3-D), the pool of the first cell (22
// cells) ends inside a layer, and the last whole layer holds a cell B that was never expanded.
// Process 0 holds the first cell alone, process 3 holds B alone, process 2 the cells beyond
// the sixth column, process 1 the rest: process 3 is no candidate of process 0 (its partner is
// process 2, a partner of process 1), and the pool passes (B is never expanded), the search of
// the first cell's directional stencils does not.
TEST(StencilSelection, DirectionalScanBeyondTheCandidateProcessesIsFatal) {
  if (mpiinfo::isize != 4) GTEST_SKIP() << "needs four processes";
  struct Guard {
    int dims, ees;
    double extf;
    int iextend;
    const char* line;
  };
  const Guard guards[] = {
      {2, 0, 2.5, 3, "KILLED HERE 2 DUE TO STENCILS REQUIRING MORE CPUS"},
      {3, 0, 2.75, 2, "KILLED HERE2 DUE TO STENCILS REQUIRING MORE CPUS"},
      {3, 1, 2.75, 2, "KILLED HERE 3 DUE TO STENCILS REQUIRING MORE CPUS"},
  };
  for (const Guard& g : guards) {
    SCOPED_TRACE(g.line);
    ormela_test::TempDir dir(true);
    StencilSettings ss(g.dims, false, 1, g.ees);
    settings.weno.extf = g.extf;
    settings.weno.iextend = g.iextend;
    const int length = 12, cells = 2 * length;
    if (mpiinfo::n == 0) {
      MeshSpec spec;
      spec.shape = g.dims == 3 ? MeshShape::hexahedron : MeshShape::quadrilateral;
      spec.nx = length, spec.ny = 2, spec.nz = 1;
      spec.length = {static_cast<double>(length), 2.0, 1.0};
      ormela_test::write_grid_files(ormela_test::build_mesh(spec));
    }
    MPI_Barrier(MPI_COMM_WORLD);
    // The owners, from the reference pool of the first cell (the cell of the smallest centre).
    std::vector<int> owner(static_cast<std::size_t>(cells), 1);
    if (mpiinfo::n == 0) {
      const RefMesh m = read_reference(g.dims);
      int first = 0;
      for (int c = 1; c < cells; ++c)
        if (m.centre[static_cast<std::size_t>(c)][0] + m.centre[static_cast<std::size_t>(c)][1] <
            m.centre[static_cast<std::size_t>(first)][0] + m.centre[static_cast<std::size_t>(first)][1])
          first = c;
      const int size = 22;
      const std::vector<int> pool = reference_pool(m, first, size);
      // The cells expanded before the pool was full (the breadth-first search again).
      std::set<int> seen{first};
      std::size_t expanded = 0, filled = 1;
      for (; expanded < filled && filled < static_cast<std::size_t>(size); ++expanded)
        for (int x : m.nb[static_cast<std::size_t>(pool[expanded])])
          if (x >= 0 && filled < static_cast<std::size_t>(size) && seen.insert(x).second) ++filled;
      const int whole = static_cast<int>(whole_layers(m, pool, size).size());
      ASSERT_LT(static_cast<int>(expanded), whole) << "no unexpanded cell in the whole layers";
      const int b = pool[static_cast<std::size_t>(whole - 1)];
      ASSERT_GT(m.centre[static_cast<std::size_t>(b)][0], 7.0);
      for (int c = 0; c < cells; ++c) owner[static_cast<std::size_t>(c)] = m.centre[static_cast<std::size_t>(c)][0] > 6.0 ? 2 : 1;
      owner[static_cast<std::size_t>(first)] = 0;
      owner[static_cast<std::size_t>(b)] = 3;
    }
    MPI_Bcast(owner.data(), cells, MPI_INT, 0, MPI_COMM_WORLD);
    const std::string what = ormela_test::fatal_message([&] { run_chain(owner, 2); });
    expect_guard(what, g.line);
  }
}

// Too few connected cells for a central stencil, and a face neighbour left out of a central
// stencil too small for the cell's faces: one line naming the cell, every process ends.
TEST(StencilSelection, CentralStencilErrorsNameTheCell) {
  struct Bad {
    int nx, order;
    double extf;
    const char* text;
  };
  const Bad bad[] = {
      {2, 3, 2.0,
       "cell 1: too few connected cells for a central stencil (3 of 20): spatialorder 4 (line 30 of \"ORMELA.DAT\") "
       "needs 20 connected cells around every cell, and the mesh has 4 cells"},
      {3, 1, 1.0, "is not in its central stencil of 3 cells"},
  };
  for (const Bad& b : bad) {
    ormela_test::TempDir dir(true);
    StencilSettings ss(2, false, b.order, 0);
    settings.weno.extf = b.extf;
    settings.spatial.spatialorder = b.order + 1;
    if (mpiinfo::n == 0) {
      MeshSpec spec;
      spec.shape = MeshShape::quadrilateral;
      spec.nx = b.nx, spec.ny = b.nx;
      ormela_test::write_grid_files(ormela_test::build_mesh(spec));
    }
    MPI_Barrier(MPI_COMM_WORLD);
    const std::string what =
        ormela_test::fatal_message([&] { run_chain(owner_map(b.nx * b.nx, 2), 1); });
    int exact = what.rfind("cell ", 0) == 0 && what.find(b.text) != std::string::npos ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &exact, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    EXPECT_EQ(exact, 1) << what;
  }
}

// The search scratch: both halves made by the per-thread allocation (sized from the pool), both
// released by the stencil phase whether directional searches ran or not; a second search
// without a new allocation ends every process instead of running on missing scratch.
TEST(StencilSelection, SearchScratchLivesFromTheAllocationToTheEndOfTheSearches) {
  for (const int ees : {0, 3}) {
    SCOPED_TRACE("ees " + std::to_string(ees));
    ormela_test::TempDir dir(true);
    StencilSettings ss(3, false, 2, ees);
    if (mpiinfo::n == 0) {
      MeshSpec spec;
      spec.shape = MeshShape::hexahedron;
      spec.nx = spec.ny = spec.nz = 3;
      ormela_test::write_grid_files(ormela_test::build_mesh(spec));
    }
    MPI_Barrier(MPI_COMM_WORLD);
    ormela_test::connect_grid(owner_map(27, 1));
    library::determine_size(mpiinfo::n);
    memory::thread_allocation(mpiinfo::n);
    ASSERT_EQ(static_cast<int>(workspaces.size()), omp_get_max_threads());
    for (const ThreadWorkspace& ws : workspaces) {
      const StencilSearchScratch& s = ws.stencil_search;
      EXPECT_GE(static_cast<int>(s.seen.size()), 2 * iselemt);
      EXPECT_EQ(s.seen.size() & (s.seen.size() - 1), 0u);
      EXPECT_GE(static_cast<int>(s.cand_order.capacity()), iselemt);
    }
    run::select_stencils();
    for (const ThreadWorkspace& ws : workspaces) {
      const StencilSearchScratch& s = ws.stencil_search;
      EXPECT_EQ(s.seen.capacity() + s.cand_order.capacity() + s.cand_point.capacity(), 0u);
    }
    ilocalstencil.release();
    const std::string what = ormela_test::fatal_message([] { run::select_stencils(); });
    EXPECT_NE(what.find("search scratch of the threads is not allocated"), std::string::npos) << what;
    ilocalstencil.release();
    ilocalallelg.release();
  }
}

// The unlimited linear scheme has no limiter behind its gradients, so its central stencils must
// determine them well. On perturbed tetrahedra the corner cells' face neighbours and nearest
// second-layer cell lie almost in one plane; the scheme widens such stencils until the smallest
// singular value of the members' centre offsets is a fair part of their largest length, and until
// the offsets outnumber the directions. MUSCL, which limits its gradients, keeps the compact
// stencils of exact rank.
TEST(StencilSelection, LinearSchemeStencilsDetermineTheGradientWell) {
  ormela_test::TempDir dir(true);
  StencilSettings ss(3, false, 1, 0, false);
  if (mpiinfo::n == 0) {
    MeshSpec spec;
    spec.shape = MeshShape::tetrahedron;
    spec.nx = spec.ny = spec.nz = 6;
    spec.perturbation = 0.2;
    ormela_test::write_grid_files(ormela_test::build_mesh(spec));
  }
  MPI_Barrier(MPI_COMM_WORLD);
  io::open_arbitrary(mpiinfo::n, imaxe, imaxn, imaxb);
  // The smallest singular value of the offsets over their largest length, from the eigenvalues
  // of their 3 x 3 Gram matrix (closed form of a symmetric matrix).
  auto spread = [](const std::vector<Vec>& o) {
    double g[3][3] = {}, longest = 0;
    for (const Vec& v : o) {
      longest = std::max(longest, dot(v, v));
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) g[a][b] += v[a] * v[b];
    }
    const double q = (g[0][0] + g[1][1] + g[2][2]) / 3;
    const double p1 = g[0][1] * g[0][1] + g[0][2] * g[0][2] + g[1][2] * g[1][2];
    const double p2 = (g[0][0] - q) * (g[0][0] - q) + (g[1][1] - q) * (g[1][1] - q) + (g[2][2] - q) * (g[2][2] - q) + 2 * p1;
    const double p = std::sqrt(p2 / 6);
    double b[3][3];
    for (int a = 0; a < 3; ++a)
      for (int c = 0; c < 3; ++c) b[a][c] = (g[a][c] - (a == c ? q : 0.0)) / p;
    const double det = b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) - b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
                       b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]);
    const double phi = std::acos(std::clamp(det / 2, -1.0, 1.0)) / 3;
    const double smallest = q + 2 * p * std::cos(phi + 2 * M_PI / 3);
    return std::sqrt(std::max(smallest, 0.0) / longest);
  };
  for (const int iweno : {0, -1}) {
    SCOPED_TRACE(iweno == 0 ? "linear scheme" : "MUSCL");
    settings.spatial.iweno = iweno;
    run_chain(owner_map(imaxe, 1), 2);
    const auto rows = gather_stencils();
    const int positions = ilocalstencil.positions;
    ilocalstencil.release();
    if (mpiinfo::n != 0) continue;
    const RefMesh m = read_reference(3);
    double worst = 1;
    std::size_t fewest = 100;
    for (std::size_t g = 0; g < rows.size(); ++g) {
      std::vector<Vec> offsets;
      for (int k = 1; k < positions && rows[g][static_cast<std::size_t>(k)] >= 0; ++k)
        offsets.push_back(offset_from(m, static_cast<int>(g), rows[g][static_cast<std::size_t>(k)]));
      worst = std::min(worst, spread(offsets));
      fewest = std::min(fewest, offsets.size());
    }
    // The linear scheme's fits are least squares with room to spare (more offsets than
    // directions): a boundary cell's three face neighbours alone do not make its stencil.
    if (iweno == 0) {
      EXPECT_GE(worst, 0.2);
      EXPECT_GE(fewest, 4u);
    } else {
      EXPECT_LT(worst, 0.05);
      EXPECT_EQ(fewest, 3u);
    }
  }
}
