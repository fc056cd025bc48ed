#include "reconstruction/prestore/prestore.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "reconstruction/basis/basis.hpp"
#include "reconstruction/basis/derivatives.hpp"
#include "reconstruction/prestore/lapck.hpp"

namespace prestore {

int shape_vertices(int shape) {
  static constexpr int nv[7] = {0, 8, 4, 5, 6, 4, 3};
  return shape >= 1 && shape <= 6 ? nv[shape] : 0;
}

void cell_integrals(const BasisSpec& b, int shape, std::span<const Vec3> verts, double* integ) {
  BasisSpec plain = b;
  plain.integrals = nullptr;
  compbasel(shape, verts, plain, integ);
}

namespace {

// Rows of a stencil from the members' plain integrals, measures and magnitudes, which
// `member(k, row, mag, measure)` points to (mag is read only with a reference).
template <class Member>
void rows_from(const BasisSpec& b, const StencilGeometry& s, double* a, int lda, double* reference,
               Member&& member) {
  double ref2[basis::kMaxBasis3] = {};
  for (int k = 1; k < s.size; ++k) {
    const double* row = nullptr;
    const double* mag = nullptr;
    double measure = 0.0;
    member(k, row, mag, measure);
    const double f = measure / b.volume;
    for (int j = 0; j < b.ndof; ++j) {
      const double mean = b.integrals ? b.integrals[j] * f : 0.0;
      a[(k - 1) + static_cast<std::size_t>(j) * lda] = row[j] - mean;
      if (reference) {
        const double g = mag[j] + std::abs(mean);
        ref2[j] += g * g;
      }
    }
  }
  if (reference)
    for (int j = 0; j < b.ndof; ++j) reference[j] = std::sqrt(ref2[j]);
}

// Hash of a member's shape, basis key and vertex bits.
std::uint64_t member_hash(int shape, int key, const Vec3* v, int nv) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(shape * 65536 + key + 1);
  for (int q = 0; q < nv; ++q)
    for (int c = 0; c < 3; ++c) {
      std::uint64_t x;
      std::memcpy(&x, &v[q][c], sizeof x);
      h = (h ^ x) * 0x100000001B3ull;
      h ^= h >> 29;
    }
  return h;
}

// Index of member k of s in the thread's member store, its numbers formed on first use.
int member_entry(declaration::PrestoreScratch& ws, const BasisSpec& plain, const StencilGeometry& s, int k) {
  const int shape = s.shape[k];
  const int nv = shape_vertices(shape);
  const Vec3* v = s.verts + static_cast<std::size_t>(k) * kMaxMemberVertices;
  const int key = plain.order * 4096 + plain.ndof;
  const std::uint64_t h = member_hash(shape, key, v, nv);
  std::vector<int>& table = ws.member_table;
  std::size_t mask = table.size() - 1;
  std::size_t slot = static_cast<std::size_t>(h) & mask;
  for (; table[slot] >= 0; slot = (slot + 1) & mask) {
    const int e = table[slot];
    if (ws.member_shape[e] == shape && ws.member_order[e] == key &&
        std::memcmp(ws.member_verts[e], v, static_cast<std::size_t>(nv) * sizeof(Vec3)) == 0)
      return e;
  }
  const int e = static_cast<int>(ws.member_shape.size());
  if (2 * (ws.member_shape.size() + 1) > table.size()) {
    // Grow the table (start-up only, kept for the next cells) and place the members again.
    table.assign(table.size() * 2, -1);
    mask = table.size() - 1;
    for (int o = 0; o < e; ++o) {
      std::size_t at = static_cast<std::size_t>(member_hash(ws.member_shape[o], ws.member_order[o], ws.member_verts[o],
                                                            shape_vertices(ws.member_shape[o]))) & mask;
      while (table[at] >= 0) at = (at + 1) & mask;
      table[at] = o;
    }
    slot = static_cast<std::size_t>(h) & mask;
    while (table[slot] >= 0) slot = (slot + 1) & mask;
  }
  table[slot] = e;
  ws.member_verts.push_back(v);
  ws.member_shape.push_back(shape);
  ws.member_order.push_back(key);
  const std::size_t at = ws.member_values.size();
  ws.member_at.push_back(static_cast<int>(at));
  ws.member_values.resize(at + 2 * static_cast<std::size_t>(plain.ndof) + 1);
  double* row = ws.member_values.data() + at;
  compbasel(shape, std::span<const Vec3>(v, static_cast<std::size_t>(nv)), plain, row, row + 2 * plain.ndof,
            row + plain.ndof);
  return e;
}

}  // namespace

void stencil_rows(const BasisSpec& b, const StencilGeometry& s, double* a, int lda,
                  double* reference) {
  double row[basis::kMaxBasis3], mag[basis::kMaxBasis3];
  BasisSpec plain = b;
  plain.integrals = nullptr;
  rows_from(b, s, a, lda, reference, [&](int k, const double*& r, const double*& g, double& measure) {
    const Vec3* v = s.verts + static_cast<std::size_t>(k) * kMaxMemberVertices;
    compbasel(s.shape[k], std::span<const Vec3>(v, static_cast<std::size_t>(shape_vertices(s.shape[k]))),
              plain, row, &measure, reference ? mag : nullptr);
    r = row, g = mag;
  });
}

void forget_members(declaration::PrestoreScratch& ws) {
  ws.member_verts.clear(), ws.member_shape.clear(), ws.member_order.clear(), ws.member_at.clear();
  ws.member_values.clear();
  if (ws.member_table.empty()) ws.member_table.assign(256, -1);
  else std::fill(ws.member_table.begin(), ws.member_table.end(), -1);
}

void stencil_rows(declaration::PrestoreScratch& ws, const BasisSpec& b, const StencilGeometry& s, double* a,
                  int lda, double* reference) {
  BasisSpec plain = b;
  plain.integrals = nullptr;
  if (ws.member_table.empty()) forget_members(ws);
  rows_from(b, s, a, lda, reference, [&](int k, const double*& r, const double*& g, double& measure) {
    const int e = member_entry(ws, plain, s, k);
    r = ws.member_values.data() + ws.member_at[static_cast<std::size_t>(e)];
    g = r + b.ndof;
    measure = r[2 * b.ndof];
  });
}

int stencil_pseudo_inverse(declaration::PrestoreScratch& ws, const BasisSpec& b, const StencilGeometry& s, const double* a, int lda,
                           double* p, int ldp, unsigned char* determined,
                           const double* reference) {
  const int m = s.size - 1;
  if (m < 1) {
    if (determined)
      for (int j = 0; j < b.ndof; ++j) determined[j] = 0;
    return 0;
  }
  return lapck::pseudo_inverse(ws, a, m, b.ndof, lda, s.volume + 1, p, ldp, determined, reference);
}

double volume_ratio(const StencilGeometry& s) {
  double vmin = 1e13, vmax = -1e13;
  for (int k = 0; k < s.size; ++k) vmin = std::min(vmin, s.volume[k]), vmax = std::max(vmax, s.volume[k]);
  return std::max(vmax / vmin, vmin / vmax);
}

namespace {

// Index of the largest magnitude, the lowest on ties (strictly larger replaces).
int pivot_of(const std::vector<double>& w) {
  int p = 0;
  double best = -1e13;
  for (std::size_t j = 0; j < w.size(); ++j)
    if (std::abs(w[j]) > best) best = std::abs(w[j]), p = static_cast<int>(j);
  return p;
}

int reduced_system(declaration::PrestoreScratch& ws, const double* a, int m, int lda, const double* reference, int dof,
                   const std::vector<double>& w, int p, std::vector<double>& mat,
                   std::vector<double>& inv) {
  const int r = dof - 1;
  std::vector<double> ref(static_cast<std::size_t>(std::max(r, 0)), 0.0);
  mat.assign(static_cast<std::size_t>(std::max(m, 0)) * std::max(r, 0), 0.0);
  inv.assign(static_cast<std::size_t>(std::max(r, 0)) * std::max(r, 0), 0.0);
  for (int j = 0, jr = 0; j < dof; ++j) {
    if (j == p) continue;
    for (int k = 0; k < m; ++k)
      mat[k + static_cast<std::size_t>(jr) * m] =
          a[k + static_cast<std::size_t>(j) * lda] - (a[k + static_cast<std::size_t>(p) * lda] * w[j]) / w[p];
    if (reference) ref[jr] = reference[j] + std::abs(w[j] / w[p]) * reference[p];
    ++jr;
  }
  if (r < 1 || m < 1) return 0;
  return lapck::normal_inverse(ws, mat.data(), m, r, m, inv.data(), r, nullptr,
                               reference ? ref.data() : nullptr);
}

}  // namespace

bool wall_systems(declaration::PrestoreScratch& ws, const BasisSpec& b, const double* a, int m, int lda, const double* reference,
                  const Vec3& xi, const Vec3& nu, WallSystems& w) {
  const int dof = b.ndof;
  w.point_basis.assign(static_cast<std::size_t>(dof), 0.0);
  w.point_normal_derivative.assign(static_cast<std::size_t>(dof), 0.0);
  basis_values(b, xi, w.point_basis.data());
  std::vector<double> d(static_cast<std::size_t>(dof));
  for (int axis = 0; axis < b.dims; ++axis) {
    const int mi[3] = {axis == 0, axis == 1, axis == 2};
    if (b.dims == 3)
      derivatives::derivative3_all(b.poly, mi[0], mi[1], mi[2], xi[0], xi[1], xi[2], dof, d.data());
    else
      derivatives::derivative2_all(mi[0], mi[1], xi[0], xi[1], dof, d.data());
    for (int j = 0; j < dof; ++j) w.point_normal_derivative[j] += nu[axis] * d[j];
  }
  w.neumann_pivot = pivot_of(w.point_normal_derivative);
  w.dirichlet_pivot = pivot_of(w.point_basis);
  if (dof < 1 || w.point_normal_derivative[w.neumann_pivot] == 0.0 ||
      w.point_basis[w.dirichlet_pivot] == 0.0)
    return false;
  w.neumann_determined = reduced_system(ws, a, m, lda, reference, dof, w.point_normal_derivative,
                                        w.neumann_pivot, w.neumann_matrix, w.neumann_inverse);
  w.dirichlet_determined = reduced_system(ws, a, m, lda, reference, dof, w.point_basis,
                                          w.dirichlet_pivot, w.dirichlet_matrix, w.dirichlet_inverse);
  return true;
}

}  // namespace prestore
