#pragma once
// Stencils in a cell's local frame built by the tests themselves from a mesh-builder mesh: the
// cell and its nearest cells by centre distance, every vertex mapped by the inverse of the
// affine map of the cell's first simplex, local-frame volumes from the simplices; and exact
// cell averages of polynomials by the tests' own simplex rules.
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <vector>

#include "geometry/kernels.hpp"
#include "reconstruction/exact_rules.hpp"
#include "reconstruction/prestore/prestore.hpp"
#include "support/meshbuilder.hpp"

namespace ormela_test {

using transform::Vec3;

struct LocalStencil {
  int dims = 3;
  std::vector<int> cells;  // mesh cell numbers, the cell itself first
  std::vector<int> shape;
  std::vector<Vec3> verts;  // kMaxMemberVertices per member
  std::vector<double> volume;
  std::array<double, 3> x_gradient{};  // gradient of the physical x coordinate in the local frame
  transform::Mat3 inv_jacobian{};      // the frame: xi = inv_jacobian (x - origin)
  Vec3 origin{};
  prestore::StencilGeometry geometry() const {
    return {static_cast<int>(shape.size()), shape.data(), verts.data(), volume.data()};
  }
  std::span<const Vec3> member(int k) const {
    return {verts.data() + static_cast<std::size_t>(k) * prestore::kMaxMemberVertices,
            static_cast<std::size_t>(prestore::shape_vertices(shape[k]))};
  }
};

inline transform::Simplices simplices_of(int dims, int shape, std::span<const Vec3> v) {
  return dims == 3 ? transform::decompose3(shape, v) : transform::decompose2(shape, v);
}
inline double simplex_measure(int dims, const std::array<Vec3, 4>& t) {
  return dims == 3 ? transform::tetravolume(std::span<const Vec3, 4>(t.data(), 4))
                   : transform::trianglevolume(std::span<const Vec3, 3>(t.data(), 3));
}

// The inverse of the affine map of a simplex (2-D: the 2 x 2 block), xi = inv (x - t[0]).
inline transform::Mat3 simplex_frame(int dims, const std::array<Vec3, 4>& t) {
  if (dims == 3) return transform::computejacobians(std::span<const Vec3, 4>(t.data(), 4)).inv;
  const auto j = transform::computejacobians2(std::span<const Vec3, 3>(t.data(), 3)).inv;
  return {{{j[0][0], j[0][1], 0}, {j[1][0], j[1][1], 0}, {0, 0, 0}}};
}

inline std::vector<Vec3> cell_vertices(const BuiltMesh& mesh, int c) {
  std::vector<Vec3> v;
  for (int n : mesh.cells[c].vertices) v.push_back(mesh.nodes[n]);
  return v;
}

inline Vec3 centre(const std::vector<Vec3>& v) {
  Vec3 c{0, 0, 0};
  for (const auto& p : v)
    for (int d = 0; d < 3; ++d) c[d] += p[d] / v.size();
  return c;
}

// The stencil of `size` cells around cell c in c's local frame.
inline LocalStencil local_stencil(const BuiltMesh& mesh, int c, int size) {
  LocalStencil s;
  s.dims = mesh.dims;
  const Vec3 cc = centre(cell_vertices(mesh, c));
  std::vector<int> order(mesh.cells.size());
  std::iota(order.begin(), order.end(), 0);
  std::vector<double> dist(mesh.cells.size());
  for (std::size_t k = 0; k < mesh.cells.size(); ++k) {
    const Vec3 ck = centre(cell_vertices(mesh, static_cast<int>(k)));
    dist[k] = std::hypot(ck[0] - cc[0], ck[1] - cc[1], ck[2] - cc[2]);
  }
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return a == c ? b != c : (b == c ? false : dist[a] < dist[b]);
  });
  order.resize(static_cast<std::size_t>(std::min<std::size_t>(size, order.size())));
  // Local frame: the affine map of the first simplex of the cell.
  const auto cv = cell_vertices(mesh, c);
  const auto first = simplices_of(s.dims, mesh.cells[c].shape, cv).t[0];
  const transform::Mat3 inv = simplex_frame(s.dims, first);
  const Vec3 o = first[0];
  s.inv_jacobian = inv, s.origin = o;
  for (int q = 0; q < s.dims; ++q) s.x_gradient[q] = first[q + 1][0] - first[0][0];
  for (int k : order) {
    s.cells.push_back(k);
    s.shape.push_back(mesh.cells[k].shape);
    const auto v = cell_vertices(mesh, k);
    std::vector<Vec3> lv;
    for (const auto& p : v) {
      Vec3 x{0, 0, 0};
      for (int r = 0; r < s.dims; ++r)
        for (int q = 0; q < s.dims; ++q) x[r] += inv[r][q] * (p[q] - o[q]);
      lv.push_back(x);
    }
    lv.resize(prestore::kMaxMemberVertices, Vec3{0, 0, 0});
    s.verts.insert(s.verts.end(), lv.begin(), lv.end());
    const auto t = simplices_of(s.dims, mesh.cells[k].shape, std::span<const Vec3>(lv.data(), v.size()));
    double vol = 0;
    for (int q = 0; q < t.count; ++q) vol += simplex_measure(s.dims, t.t[q]);
    s.volume.push_back(vol);
  }
  return s;
}

// Integral over a cell (vertices v, local frame) of f by the tests' own rule of `degree`.
template <class F>
double integrate(int dims, int shape, std::span<const Vec3> v, int degree, F f) {
  const auto t = simplices_of(dims, shape, v);
  const auto rule = gm_rule(dims, degree);
  double s = 0;
  for (int q = 0; q < t.count; ++q) {
    const double vol = simplex_measure(dims, t.t[q]);
    for (const auto& p : rule) {
      Vec3 x{0, 0, 0};
      for (int k = 0; k <= dims; ++k)
        for (int d = 0; d < 3; ++d) x[d] += p.l[k] * t.t[q][k][d];
      s += vol * p.w * f(x);
    }
  }
  return s;
}

}  // namespace ormela_test

#include <omp.h>

#include <filesystem>

#include "driver/declaration.hpp"
#include "mesh/mesh_test_support.hpp"
#include "mesh/translate.hpp"
#include "support/tempdir.hpp"
#include "driver/prestore_storage.hpp"
#include "driver/workspace.hpp"
#include "reconstruction/basis/basis.hpp"
#include "reconstruction/prestore/prestore_cell.hpp"

namespace ormela_test {

// The global records of a pre-storage of `cells` cells (one shape, order and family) for the
// per-cell pre-storage; the settings and records are restored when it ends.
struct PrestoreRun {
  declaration::Settings saved = declaration::settings;
  PrestoreRun(int dims, int poly, int order, int shape, int cells, int stencil_size, int typesten,
              int ees = 0, int iweno = 0, int initcond = 1) {
    using namespace declaration;
    settings.cases.dimensiona = dims, settings.spatial.poly = poly;
    settings.spatial.igqrules = std::min(order, 6), settings.spatial.iweno = iweno;
    settings.spatial.greengo = 0, settings.cases.itestcase = 3, settings.cases.initcond = initcond;
    settings.weno.ees = ees, settings.weno.typesten = typesten;
    const int dof = dims == 3 ? basis::n_basis3(order) : basis::n_basis2(order);
    idegfree = dof, numneighbours = stencil_size, iorder2 = 1;
    idegfree2 = dims == 3 ? 3 : 2, numneighbours2 = dims == 3 ? 9 : 5;
    xmpielrank = cells;
    ielem.assign(static_cast<std::size_t>(cells), ElementRecord{});
    static constexpr int faces[7] = {0, 6, 4, 5, 5, 4, 3};
    for (ElementRecord& e : ielem) {
      e.shape_code = shape, e.n_faces = faces[shape], e.dof = dof, e.order = order;
      e.stencil_size = stencil_size, e.n_stencils = typesten, e.decomposed = 1;
    }
    wall_slot.clear(), walls.clear();
    memory::create_workspaces(omp_get_max_threads());
    prestore::allocate_prestore(0);
  }
  ~PrestoreRun() {
    using namespace declaration;
    settings = saved;
    ielem.clear(), wall_slot.clear(), walls.clear(), xmpielrank = 0;
    integ_basis.release(), prestored.release();
  }
};

#ifdef ORMELA_TEST_MESHES
// The independently made shock-tube mesh (tests/data/meshes/shocktube-hex.msh): a tube along x,
// one cell thick in y and z, translated and read back.
inline BuiltMesh shock_tube() {
  TempDir dir;
  mesh_test::GridSettings settings(3);
  std::filesystem::copy_file(std::filesystem::path(ORMELA_TEST_MESHES) / "shocktube-hex.msh", "grid.msh");
  translate::translate_mesh();
  const auto g = mesh_test::read_grid(3);
  BuiltMesh mesh;
  mesh.dims = 3;
  mesh.nodes = g.nodes;
  for (const auto& c : g.cells) mesh.cells.push_back(mesh_test::cell_of(c, 3));
  return mesh;
}
#endif

// The stencils of one cell as handed to the pre-storage (the frame of the first); they point
// into the given stencils, which must outlive the result.
template <class... More>
prestore::CellStencils cell_stencils(const LocalStencil& first, const More&... more) {
  prestore::CellStencils cs;
  cs.inv_jacobian = first.inv_jacobian, cs.origin = first.origin, cs.volume = first.volume[0];
  cs.stencils.push_back(first.geometry());
  (cs.stencils.push_back(more.geometry()), ...);
  return cs;
}

}  // namespace ormela_test
