/*
 * Builds a local frame whose axes follow the directions in which a cell's central stencil spreads,
 * and re-expresses stencils in it. The current frame's inverse Jacobian is inverted to reach
 * physical offsets, the member centres give a symmetric spread matrix, and its eigenvectors sorted
 * by decreasing eigenvalue become the axes. The same spread matrix also decides whether the
 * stencil covers all dims directions. The map and shift that principal_frame returns are in the
 * form move_stencil takes. No state is kept between calls.
 */
#include "reconstruction/prestore/frame.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace prestore {

using transform::Mat3;

// Cofactors divided by the determinant, so the leading block must be non-singular.
Mat3 frame_inverse(int dims, const Mat3& a) {
  Mat3 r{};
  if (dims == 2) {
    const double det = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    r[0][0] = a[1][1] / det, r[0][1] = -a[0][1] / det;
    r[1][0] = -a[1][0] / det, r[1][1] = a[0][0] / det;
    return r;
  }
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The cyclic indices carry the cofactor signs, and swapping i and j transposes. For i = 0, j
      // = 1 they give a[2][1] * a[0][2] - a[2][2] * a[0][1], already the signed term.
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      r[i][j] = (a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1]) / det;
    }
  return r;
}

namespace {

// Components from dims upwards come back as zero, so a 2-D result drops any third coordinate of x.
Vec3 apply(int dims, const Mat3& m, const Vec3& x) {
  Vec3 r{0.0, 0.0, 0.0};
  for (int i = 0; i < dims; ++i)
    for (int j = 0; j < dims; ++j) r[i] += m[i][j] * x[j];
  return r;
}

// Eigenvectors (columns of v) of a symmetric dims x dims matrix by cyclic Jacobi rotations,
// ordered by decreasing eigenvalue; the eigenvalues, in that order, into values when given.
void eigenvectors(int dims, Mat3 a, Mat3& v, Vec3* values = nullptr) {
  v = Mat3{};
  for (int i = 0; i < dims; ++i) v[i][i] = 1.0;
  for (int sweep = 0; sweep < 50; ++sweep) {
    double off = 0.0, diag = 0.0;
    for (int i = 0; i < dims; ++i) {
      diag += a[i][i] * a[i][i];
      for (int j = i + 1; j < dims; ++j) off += a[i][j] * a[i][j];
    }
    // The sums hold squares, so 1e-32 means off-diagonals about 1e-16 of the diagonal in size. If
    // 50 sweeps do not reach that, the last iterate is used.
    if (off <= 1e-32 * diag || off == 0.0) break;
    for (int p = 0; p < dims; ++p)
      for (int q = p + 1; q < dims; ++q) {
        // The entry is already zero, and theta below would divide by it.
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        // The smaller root of t^2 + 2 theta t - 1 = 0 keeps the rotation within 45 degrees. For
        // the matrix (2 1; 1 2), theta = 0 and t = 1, which leaves the diagonal 1, 3; the sort
        // then puts 3 first.
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < dims; ++k) {  // A <- A G
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq, a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < dims; ++k) {  // A <- G^T A
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk, a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < dims; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq, v[k][q] = s * vkp + c * vkq;
        }
      }
  }
  // Selection sort of the columns by decreasing eigenvalue.
  for (int i = 0; i < dims; ++i) {
    int best = i;
    for (int j = i + 1; j < dims; ++j)
      if (a[j][j] > a[best][best]) best = j;
    if (best == i) continue;
    // Only the diagonal is swapped, because the off-diagonals are not read again; the columns of v
    // must follow it.
    std::swap(a[i][i], a[best][best]);
    for (int k = 0; k < dims; ++k) std::swap(v[k][i], v[k][best]);
  }
  if (values)
    for (int i = 0; i < dims; ++i) (*values)[i] = a[i][i];
}

Vec3 vertex_mean(const StencilGeometry& s, int k) {
  const int nv = shape_vertices(s.shape[k]);
  Vec3 c{0.0, 0.0, 0.0};
  for (int v = 0; v < nv; ++v)
    for (int d = 0; d < 3; ++d) c[d] += s.verts[static_cast<std::size_t>(k) * kMaxMemberVertices + v][d] / nv;
  return c;
}

// The spread of the central stencil's member centres (vertex means) about the cell's, in
// physical space (x = jac xi + origin).
Mat3 centre_spread(int dims, const Mat3& jac, const StencilGeometry& central) {
  // The origin is left out because it cancels in the differences ck - c0.
  const Vec3 c0 = apply(dims, jac, vertex_mean(central, 0));
  Mat3 cov{};
  // Member 0 is the reference and would add zero. The sum is not divided by the member count,
  // which changes neither the eigenvectors nor the eigenvalue ratios.
  for (int k = 1; k < central.size; ++k) {
    const Vec3 ck = apply(dims, jac, vertex_mean(central, k));
    for (int i = 0; i < dims; ++i)
      for (int j = 0; j < dims; ++j) cov[i][j] += (ck[i] - c0[i]) * (ck[j] - c0[j]);
  }
  return cov;
}

}  // namespace

bool spans_every_direction(int dims, const LocalFrame& current, const StencilGeometry& central) {
  Mat3 axes{};
  Vec3 spread{};
  eigenvectors(dims, centre_spread(dims, frame_inverse(dims, current.inv_jacobian), central), axes, &spread);
  // Eigenvalues are squared lengths, so a ratio of 1e-12 is 1e-6 in length. The first test rejects
  // a stencil whose centres all coincide, such as one holding the cell alone.
  return spread[0] > 0.0 && spread[dims - 1] > kFlatSpread * spread[0];
}

double frame_det(int dims, const Mat3& m) {
  if (dims == 2) return std::abs(m[0][0] * m[1][1] - m[0][1] * m[1][0]);
  return std::abs(m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                  m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                  m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]));
}

LocalFrame principal_frame(int dims, const LocalFrame& current, const StencilGeometry& central,
                           Mat3& map, Vec3& shift) {
  const Mat3 jac = frame_inverse(dims, current.inv_jacobian);  // x = jac xi + origin
  Mat3 axes{};
  eigenvectors(dims, centre_spread(dims, jac, central), axes);
  // Extent of the cell along each axis (physical offsets from the old origin).
  const int nv = shape_vertices(central.shape[0]);
  // Start values beyond any expected offset, so the first vertex sets both bounds.
  Vec3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  for (int v = 0; v < nv; ++v) {
    const Vec3 x = apply(dims, jac, central.verts[static_cast<std::size_t>(v)]);
    for (int a = 0; a < dims; ++a) {
      double t = 0.0;
      for (int d = 0; d < dims; ++d) t += axes[d][a] * x[d];
      lo[a] = std::min(lo[a], t), hi[a] = std::max(hi[a], t);
    }
  }
  // New coordinates: eta_a = (axis_a . (x - origin) - lo_a) / h_a.
  LocalFrame f;
  Mat3 b{};
  for (int a = 0; a < dims; ++a) {
    // The cell needs a non-zero extent along each axis. With lo = -1 and hi = 3, h is 4 and shift
    // 0.25, so the two extremes land on 0 and 1.
    const double h = hi[a] - lo[a];
    for (int d = 0; d < dims; ++d) b[a][d] = axes[d][a] / h;
    shift[a] = -lo[a] / h;
  }
  for (int a = dims; a < 3; ++a) shift[a] = 0.0;
  f.inv_jacobian = b;
  // lo is measured from the old origin along the new axes, so the lowest corner is reached by
  // adding lo[a] times each axis.
  f.origin = current.origin;
  for (int d = 0; d < dims; ++d)
    for (int a = 0; a < dims; ++a) f.origin[d] += axes[d][a] * lo[a];
  // xi_new = b (x - origin) - lo/h = b jac xi + shift.
  map = Mat3{};
  for (int i = 0; i < dims; ++i)
    for (int j = 0; j < dims; ++j)
      for (int k = 0; k < dims; ++k) map[i][j] += b[i][k] * jac[k][j];
  return f;
}

void move_stencil(int dims, const Mat3& map, const Vec3& shift, const StencilGeometry& from,
                  Vec3* verts, double* volume) {
  // An eigenvector's sign is arbitrary, so the map may mirror the cell; the absolute determinant
  // keeps the sign of the volumes.
  const double scale = frame_det(dims, map);
  for (int k = 0; k < from.size; ++k) {
    volume[k] = from.volume[k] * scale;
    for (int v = 0; v < kMaxMemberVertices; ++v) {
      const std::size_t at = static_cast<std::size_t>(k) * kMaxMemberVertices + v;
      Vec3 x = apply(dims, map, from.verts[at]);
      for (int d = 0; d < dims; ++d) x[d] += shift[d];
      verts[at] = x;
    }
  }
}

}  // namespace prestore
