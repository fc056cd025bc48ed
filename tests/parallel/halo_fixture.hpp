#pragma once
// Halo set-up on the structured test meshes: the face matching chain of the start-up, a
// stencil table built from the independent whole-mesh neighbour table, the halo lists and
// buffers, and values that encode where they come from, so that every received value can be
// compared bit for bit with what its owner holds.
#include <mpi.h>

#include <algorithm>
#include <set>
#include <vector>

#include "connectivity/facematch_mesh.hpp"
#include "connectivity/halo_candidates.hpp"
#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "parallel/communications.hpp"
#include "support/setup_chain.hpp"

namespace halo_test {

using namespace facematch_test;

// Values of the working solution: cell g, level, variable.
inline double cell_value(int g, int level, int v, double shift = 0) {
  return g + 0.001 * (level + 1) + 1e-6 * (v + 1) + shift;
}
// Face-point values: sending cell g, its neighbour h, point q, column.
inline double face_value(int g, int h, int q, int col) {
  return g * 1000.0 + h + (q + 1) * 1e-3 + (col + 1) * 1e-6;
}

// Face matching as the start-up runs it (replicated lists on periodic meshes).
inline void match(const Mesh& mesh, const std::vector<int>& owner) {
  using namespace declaration;
  load_process(mesh, owner, mpiinfo::n);
  step.allocate(static_cast<int>(ielem.size()));
  for (ElementRecord& e : ielem) {
    double c[3] = {0, 0, 0};
    for (int a = 0; a < e.n_vertices; ++a)
      for (int d = 0; d < 3; ++d) c[d] += mesh.nodes[e.vertices[a]][d] / e.n_vertices;
    e.centre_x = c[0], e.centre_y = c[1], e.centre_z = c[2];
  }
  ormela_test::match_faces();
  library::globaldea();
}

// Stencils of every own cell: slot 0 the cell, its face neighbours and their face neighbours;
// slot 1 the same less its last member plus a distant cell, left incomplete (an empty entry)
// for every fourth cell, so its distant cell is no halo cell.
struct Stencils {
  std::vector<int> table;
  int typesten = 2, width = 0;
  communications::StencilTableView view() const { return {table.data(), typesten, width}; }
  int at(int c, int s, int k) const { return table[(static_cast<std::size_t>(c) * typesten + s) * width + k]; }
};

// keep(g, member) selects the members of slot 0 beyond the cell itself.
template <class Keep>
Stencils make_stencils(int dims, const std::vector<int>& ref, Keep keep, bool distant = true) {
  using namespace declaration;
  const int F = dims == 3 ? 6 : 4;
  Stencils st;
  std::vector<std::vector<int>> s0(ielem.size());
  for (std::size_t c = 0; c < ielem.size(); ++c) {
    const int g = ielem[c].global_id;
    std::vector<int>& l = s0[c];
    l.push_back(g);
    auto add = [&](int h) {
      if (h >= 0 && std::find(l.begin(), l.end(), h) == l.end() && keep(g, h)) l.push_back(h);
    };
    for (int f = 0; f < F; ++f) add(ref[static_cast<std::size_t>(g) * F + f]);
    const std::size_t first = l.size();
    for (std::size_t a = 1; a < first; ++a)
      for (int f = 0; f < F; ++f) add(ref[static_cast<std::size_t>(l[a]) * F + f]);
    st.width = std::max(st.width, static_cast<int>(l.size()));
  }
  st.table.assign(ielem.size() * st.typesten * std::max(st.width, 1), -1);
  for (std::size_t c = 0; c < ielem.size(); ++c) {
    const int g = ielem[c].global_id;
    const std::vector<int>& l = s0[c];
    ielem[c].stencil_size = static_cast<int>(l.size());
    for (std::size_t k = 0; k < l.size(); ++k) {
      st.table[(c * 2 + 0) * st.width + k] = l[k];
      st.table[(c * 2 + 1) * st.width + k] = l[k];
    }
    if (distant && l.size() >= 2) {
      const int far = (g * 7 + 3) % imaxe;
      if (keep(g, far) && std::find(l.begin(), l.end(), far) == l.end())
        st.table[(c * 2 + 1) * st.width + l.size() - 1] = far;
      if (g % 4 == 0) st.table[(c * 2 + 1) * st.width + 1] = -1;
    }
  }
  return st;
}

// The halo cells the stencils need: members of complete slots owned elsewhere.
inline std::set<int> expected_halo(const Stencils& st) {
  using namespace declaration;
  std::set<int> h;
  for (std::size_t c = 0; c < ielem.size(); ++c)
    for (int s = 0; s < st.typesten; ++s) {
      const int m = ielem[c].stencil_size;
      bool complete = m >= 1;
      for (int k = 0; k < m; ++k) complete = complete && st.at(static_cast<int>(c), s, k) >= 0;
      if (!complete) continue;
      for (int k = 0; k < m; ++k) {
        const int g = st.at(static_cast<int>(c), s, k);
        if (xmpie[g] != mpiinfo::n) h.insert(g);
      }
    }
  return h;
}

// Settings of one payload: dimension from the mesh; itestcase, variables, turbulence, scalars.
struct Payload {
  int itestcase, nof_variables, turbulence, passivescalar;
  int width;  // expected face-point width
};

inline void set_payload(const Payload& p, int points) {
  using namespace declaration;
  auto& cs = settings.cases;
  cs.itestcase = p.itestcase;
  cs.nof_variables = p.nof_variables;
  cs.turbulence = p.turbulence;
  cs.turbulenceequations = p.turbulence;
  cs.passivescalar = p.passivescalar;
  settings.time.rungekutta = 3;
  settings.mood.mood = 1;
  qp_quad_n = points == 1 ? 1 : 9;
  qp_triangle_n = points == 1 ? 1 : 6;
  qp_line_n = points == 1 ? 1 : 3;
}

// Working solution (levels 0 to 4) of every own cell, shifted by `shift`.
inline void fill_solution(double shift) {
  using namespace declaration;
  const auto& cs = settings.cases;
  const int T = cs.turbulenceequations + cs.passivescalar;
  if (u_c.cells() != static_cast<int>(ielem.size()) || u_c.variables() != cs.nof_variables)
    u_c.allocate(static_cast<int>(ielem.size()), 5, cs.nof_variables);
  if (T > 0 && (u_ct.cells() != static_cast<int>(ielem.size()) || u_ct.variables() != T))
    u_ct.allocate(static_cast<int>(ielem.size()), 5, T);
  if (T == 0) u_ct.release();
  for (std::size_t c = 0; c < ielem.size(); ++c)
    for (int l = 0; l < 5; ++l) {
      for (int v = 0; v < cs.nof_variables; ++v)
        u_c.val(static_cast<int>(c), l, v) = cell_value(ielem[c].global_id, l, v, shift);
      for (int w = 0; w < T; ++w)
        u_ct.val(static_cast<int>(c), l, w) = cell_value(ielem[c].global_id, l, cs.nof_variables + w, shift);
    }
}

// Face-point values of every face of every own cell, encoding cell, neighbour, point, column.
inline void fill_face_points() {
  using namespace declaration;
  const auto& cs = settings.cases;
  const int nv = face_values.width();
  const int T = face_values_turb.allocated() ? face_values_turb.width() : 0;
  const int ng = face_gradients.allocated() ? face_gradients.width() : 0;
  const int ngt = face_gradients_turb.allocated() ? face_gradients_turb.width() : 0;
  for (std::size_t c = 0; c < ielem.size(); ++c) {
    const ElementRecord& e = ielem[c];
    for (int f = 0; f < e.n_faces; ++f)
      for (int q = 0; q < face_layout.points[c]; ++q) {
        const int g = e.global_id, h = e.neigh_global[f];
        const int i = static_cast<int>(c);
        for (int v = 0; v < nv; ++v) face_values.at(i, f, q)[v] = face_value(g, h, q, v);
        for (int v = 0; v < T; ++v) face_values_turb.at(i, f, q)[v] = face_value(g, h, q, nv + v);
        for (int v = 0; v < ng; ++v) face_gradients.at(i, f, q)[v] = face_value(g, h, q, nv + T + v);
        for (int v = 0; v < ngt; ++v) face_gradients_turb.at(i, f, q)[v] = face_value(g, h, q, nv + T + ng + v);
      }
    (void)cs;
  }
}

}  // namespace halo_test
