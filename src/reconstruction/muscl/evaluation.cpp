/*
 * Turns the polynomial coefficients of a cell into values at the points on its faces, and supplies
 * the settings, cell frames and neighbour lookups that this needs. For one cell the path is
 * cell_points, then face_basis, then evaluate or evaluate_into_faces. The steps meet in the thread
 * workspace: face_basis packs one row of basis values per point into ws.consmatrix and both
 * evaluators read it back, so they must run before the workspace serves another cell. evaluate
 * leaves bare sums in ws.ressolution, while evaluate_into_faces adds the base values and writes
 * straight to face storage.
 */
#include "reconstruction/muscl/evaluation.hpp"

#include <algorithm>
#include <cmath>

#include "driver/face_storage.hpp"
#include "driver/fma_clones.hpp"
#include "driver/prestore_storage.hpp"
#include "parallel/communications.hpp"
#include "parallel/halo.hpp"
#include "physics/boundary.hpp"

namespace recon {

using namespace declaration;

// Condenses the global settings into the flags the cell loops test. The order of the assignments
// matters: characteristic reads nvar and dims, coupled_turb reads turb_faces, and stored_points
// reads reduced, so each must follow what it reads.
ReconModel recon_model() {
  const auto& cs = settings.cases;
  ReconModel m;
  m.dims = cs.dimensiona == 2 ? 2 : 3;
  m.nvar = cs.nof_variables;
  m.nturb = std::max(cs.turbulenceequations + cs.passivescalar, 0);
  m.itestcase = cs.itestcase;
  m.limiter = settings.spatial.limiter;
  // In 2-D the basis is monomial whatever the setting says, while grad_family below follows the
  // setting in both dimensions, so the two can differ.
  m.poly = m.dims == 3 ? settings.spatial.poly : basis::monomial;
  m.grad_family = settings.spatial.poly == 2 ? basis::legendre : basis::monomial;
  m.icoupleturb = cs.icoupleturb;
  m.primitive = settings.weno.wenwrt == 3 && cs.itestcase >= 3;
  // The last test admits only systems of dims + 2 variables: 4 in 2-D, 5 in 3-D.
  m.characteristic = settings.spatial.iweno == 1 && settings.weno.wenwrt == 2 && m.nvar == m.dims + 2;
  // Flags that include allocated() describe the storage at the moment of this call; a model built
  // before the arrays exist keeps them false.
  m.turb_faces = m.nturb > 0 && face_values_turb.allocated();
  m.coupled_turb = cs.icoupleturb == 1 && (cs.turbulence == 1 || cs.passivescalar >= 1) && m.turb_faces;
  m.face_gradients = cs.itestcase == 4 && face_gradients.allocated();
  m.turb_gradients = m.nturb > 0 && face_gradients_turb.allocated();
  m.conv = Conversions{flow_operations::gas_model(settings), m.dims};
  m.reduced = settings.spatial.reduce_comp == 1;
  m.rule = settings.spatial.igqrules;
  m.stored_points = settings.spatial.fastest_q == 1 && !m.reduced && face_points.allocated();
  if (m.characteristic) m.ghosts = {flow_operations::boundary_model(settings), t, it};
  return m;
}

// Tables are used only if they were built for the current number of cells. Otherwise the result is
// null and the caller computes the value itself, as cell_basis does for the volume.
const EvaluationTables* tables_of(const ReconInputs& in) {
  const EvaluationTables* t = in.tables.get();
  return t != nullptr && t->cells == static_cast<int>(ielem.size()) ? t : nullptr;
}

// Volume of the cell in its reference coordinates: the physical volume scaled by the determinant
// of the map to them. The absolute value keeps it positive when the map flips orientation. With a
// diagonal map of 2, 2, 2 and a volume of 0.5, the result is 8 * 0.5 = 4.
double frame_volume(const CellFrame& frame, const ElementRecord& e, int dims) {
  const transform::Mat3& a = frame.inv_jacobian;
  const double det = dims == 2 ? a[0][0] * a[1][1] - a[0][1] * a[1][0]
                               : a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  return std::abs(det) * e.volume;
}

CellFrame cell_frame(const ReconInputs& in, int i) {
  CellFrame f;
  // A cell without a record gets the identity map, so frame_volume then returns the physical
  // volume unchanged.
  if (in.records == nullptr || i >= in.records->cells()) {
    for (int a = 0; a < 3; ++a) f.inv_jacobian[a][a] = 1.0;
    return f;
  }
  const CellReconRecord r = (*in.records)[i];
  for (int a = 0; a < 3; ++a) {
    // The record holds the matrix row by row in nine numbers: entry (1, 2) is read from index 5.
    for (int b = 0; b < 3; ++b) f.inv_jacobian[a][b] = r.inv_jacobian[a * 3 + b];
    f.origin[a] = r.ref_origin[a];
  }
  return f;
}

// Looks up member k of the stencil of cell i. An index outside the stencil, or a record without
// local indices, gives a default location instead of a read past the list. The cell index itself
// is not tested here, so the caller must keep it below records->cells(), as neighbour_location
// does.
MemberLocation stencil_member(const ReconInputs& in, int i, int k) {
  if (in.records == nullptr) return {};
  const CellReconRecord r = (*in.records)[i];
  if (k < 0 || k >= r.stencil_size || r.stencil_local_index == nullptr) return {};
  const int partner = r.stencil_partner != nullptr ? r.stencil_partner[k] : -1;
  return {partner, ghost_row(partner, r.stencil_local_index[k])};
}

// Finds where the values across face f are held. A physical boundary face has no neighbour and
// keeps the default location. A neighbour on rank n, or one with a negative rank, is addressed by
// its local row; one on another rank is reached through the stencil of cell i, with face_aux as
// the member index.
MemberLocation neighbour_location(int n, const ReconInputs& in, int i, int f) {
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  MemberLocation loc;
  if (flow_operations::face_traits(e, f).physical) return loc;
  if (e.neigh_rank[f] == n || e.neigh_rank[f] < 0) {
    loc.row = e.neigh_local[f];
  } else if (e.face_aux[f] >= 0 && in.records != nullptr && i < in.records->cells()) {
    loc = stencil_member(in, i, e.face_aux[f]);
  }
  return loc;
}

// Returns null when the face has no neighbour with stored values, so callers must test the result
// before reading it.
const double* neighbour_values(int n, const ReconInputs& in, int i, int f, bool turb, int level) {
  const MemberLocation loc = neighbour_location(n, in, i, f);
  if (loc.row < 0) return nullptr;
  return row_values(turb ? u_ct : u_c, loc.row, level);
}

void turbulence_averages(const ReconModel& md, int i) {
  const int T = md.nturb;
  if (!md.turb_faces) return;
  // Taken only after the turb_faces test, which also guarantees that there is at least one
  // turbulence or passive scalar variable to copy.
  const double* avg = &u_ct.val(i, 0, 0);
  // Gives the face points the cell average, a constant state over the cell. The loop runs over the
  // slots per face from face_layout, not over the points a face really has, so spare slots are
  // filled too.
  for (int f = 0; f < ielem[static_cast<std::size_t>(i)].n_faces; ++f)
    for (int q = 0; q < face_layout.points[static_cast<std::size_t>(i)]; ++q)
      std::copy(avg, avg + T, face_values_turb.at(i, f, q));
}

void CellBasis::at(const double* x, double* out) const {
  // Linear cells take the short route through first_functions; the rest go through the general
  // recurrence, which needs the integrals and the volume. out must have room for dof values.
  if (linear) return first_functions(x, out);
  const std::span<double> o(out, static_cast<std::size_t>(dof));
  if (dims == 3) basis::basis_rec(o, x[0], x[1], x[2], order, poly, integrals, vol, dof);
  else basis::basis_rec2d(o, x[0], x[1], order, integrals, vol, dof);
}

// Gathers what is needed to evaluate the basis of cell i. The integrals are pointed to, not
// copied, so the result is valid only while integ_basis keeps its storage.
CellBasis cell_basis(const ReconModel& md, const ReconInputs& in, int i) {
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  // Static, because the returned basis may keep pointing at it. With zero integrals the means
  // vanish and the functions are used unshifted.
  static const double kZeros[basis::kMaxBasis3] = {};
  CellBasis b;
  b.dims = md.dims;
  b.order = e.order;
  b.dof = e.dof;
  b.poly = md.poly;
  b.integrals = integ_basis.cells() > i && integ_basis.dof() >= b.dof ? integ_basis[i].values : kZeros;
  const EvaluationTables* t = tables_of(in);
  b.vol = t ? t->volume[static_cast<std::size_t>(i)] : frame_volume(cell_frame(in, i), e, b.dims);
  b.linear = b.dims == 3 && e.order == 1 && b.dof == 3 && (b.poly == basis::monomial || b.poly == basis::legendre);
  const double r = 1.0 / b.vol;
  // The bound stops at dof, so a cell with fewer functions than dimensions never reads integrals
  // beyond its own.
  for (int k = 0; k < std::min(b.dims, b.dof); ++k) b.m[k] = b.integrals[k] * r;
  return b;
}

// Inverts the frame matrix, which must not be singular since the determinant is a divisor. In 2-D
// only the upper left 2 x 2 block is inverted and the third row and column stay zero. For a
// diagonal of 2 and 4 the determinant is 8 and the inverse diagonal is 4/8 = 0.5 and 2/8 = 0.25.
transform::Mat3 frame_inverse(const transform::Mat3& a, int dims) {
  transform::Mat3 r{};
  if (dims == 2) {
    const double det = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    r[0][0] = a[1][1] / det, r[0][1] = -a[0][1] / det;
    r[1][0] = -a[1][0] / det, r[1][1] = a[0][0] / det;
    return r;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Cyclic indices carry the cofactor sign, so no explicit alternation is needed. For i = 0, j
      // = 1 they are 1, 2 and 2, 0, giving a12 * a20 - a10 * a22, which is already the negated
      // minor.
      const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      r[j][i] = a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1];  // cofactor of (i, j), transposed
    }
  // Expansion along the first row using the cofactors just formed, so it must come before they are
  // divided.
  const double det = a[0][0] * r[0][0] + a[0][1] * r[1][0] + a[0][2] * r[2][0];
  for (auto& row : r)
    for (double& v : row) v /= det;
  return r;
}

namespace {

// The zero-mean basis values of face_basis for a cell of the monomial or Legendre family within
// its orders: the cell's means (integral over volume) formed once, then at each point the
// powers (or Legendre values) of its coordinates and their products by the family's exponent
// table, less the means; the values of CellBasis::at bit for bit.
template <int Dims>
int basis_rows(const CellBasis& b, const ElementRecord& e, const CellPoints& pts, double* rows, int stride) {
  const std::span<const basis::Exponents> ex = basis::exponents(Dims == 2 ? basis::monomial2d : b.poly);
  // Functions covered by the exponent table for this order, but no more than the cell has; any
  // beyond nb get a raw value of zero further down.
  const int nb = std::min(b.dof, Dims == 2 ? basis::n_basis2(b.order) : basis::n_basis3(b.order));
  const bool legendre = Dims == 3 && b.poly == basis::legendre;
  double mean[basis::kMaxBasis3];
  const double r = 1.0 / b.vol;
  for (int k = 0; k < b.dof; ++k) mean[k] = b.integrals[k] * r;
  // Entry [d][m] is the degree m factor in coordinate d. The room ends at kMaxOrder3, which is why
  // face_basis tests the order before choosing this function.
  double pw[3][basis::kMaxOrder3 + 1];
  int row = 0;
  for (int f = 0; f < e.n_faces; ++f) {
    const int np = pts.count[f];
    const double* x = pts.face[f];
    // row runs on across faces without gaps: if the first face has 3 points, the first point of
    // the second face is row 3. The evaluators count on this packing.
    for (int q = 0; q < np; ++q, ++row, x += pts.width) {
      for (int d = 0; d < Dims; ++d) {
        if (legendre) {
          basis::legendre_values(x[d], b.order, pw[d]);
        } else {
          pw[d][0] = 1.0;
          // For a coordinate of 3 and order 2 this gives 1, 3, 9.
          for (int m = 1; m <= b.order; ++m) pw[d][m] = pw[d][m - 1] * x[d];
        }
      }
      double* out = rows + static_cast<std::size_t>(row) * stride;
      for (int k = 0; k < nb; ++k) {
        const double v = Dims == 2 ? pw[0][ex[k].a] * pw[1][ex[k].b] : pw[0][ex[k].a] * pw[1][ex[k].b] * pw[2][ex[k].c];
        out[k] = v - mean[k];
      }
      // Written as a subtraction from zero because plain negation would turn a zero mean into
      // negative zero and change the bits.
      for (int k = nb; k < b.dof; ++k) out[k] = 0.0 - mean[k];
    }
  }
  return row;
}

// Whether the 3-D monomial table starts x, y, z, x^2, xy, y^2, xz, yz, z^2 (what quadratic_rows
// writes out).
bool quadratic_table(std::span<const basis::Exponents> ex) {
  static constexpr int kExp[9][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0}, {1, 1, 0},
                                     {0, 2, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 2}};
  // Must come first, since the loop reads nine entries.
  if (ex.size() < 9) return false;
  for (int k = 0; k < 9; ++k)
    if (ex[k].a != kExp[k][0] || ex[k].b != kExp[k][1] || ex[k].c != kExp[k][2]) return false;
  return true;
}

// basis_rows of the 3-D monomials of a third-order cell (nine functions) written out: the same
// products (a factor 1 changes no bit), the same values.
int quadratic_rows(const CellBasis& b, const ElementRecord& e, const CellPoints& pts, double* rows, int stride) {
  double mean[9];
  // Multiplies by the reciprocal as basis_rows does; dividing by the volume could round
  // differently and break the bitwise match.
  const double r = 1.0 / b.vol;
  for (int k = 0; k < 9; ++k) mean[k] = b.integrals[k] * r;
  int row = 0;
  for (int f = 0; f < e.n_faces; ++f) {
    const int np = pts.count[f];
    const double* x = pts.face[f];
    for (int q = 0; q < np; ++q, ++row, x += pts.width) {
      const double px = x[0], py = x[1], pz = x[2];
      double* out = rows + static_cast<std::size_t>(row) * stride;
      out[0] = px - mean[0];
      out[1] = py - mean[1];
      out[2] = pz - mean[2];
      out[3] = px * px - mean[3];
      out[4] = px * py - mean[4];
      out[5] = py * py - mean[5];
      out[6] = px * pz - mean[6];
      out[7] = py * pz - mean[7];
      out[8] = pz * pz - mean[8];
    }
  }
  return row;
}

}  // namespace

// Uses the stored face points when the model allows it, otherwise builds them from the cell frame.
// In the stored case the result only points into face_points, with width as the distance between
// successive points.
CellPoints cell_points(const ReconModel& md, const ReconInputs& in, int i, ThreadWorkspace& ws) {
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  if (!md.stored_points) return cell_points_from_faces(md.dims, i, cell_frame(in, i), md.rule, ws);
  CellPoints p;
  p.width = face_points.width();
  for (int f = 0; f < e.n_faces; ++f) {
    p.face[f] = face_points.at(i, f, 0);
    p.count[f] = face_point_count(e, f);
  }
  return p;
}

// Fills ws.consmatrix for all face points of cell i, with idegfree as the row stride, and returns
// the number of rows, which is what evaluate expects. The branches go from the most specialised to
// the general one and produce the same row order.
int face_basis(const ReconModel& md, const ReconInputs& in, int i, const CellPoints& pts, ThreadWorkspace& ws) {
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  const CellBasis b = cell_basis(md, in, i);
  if (!b.linear && b.order >= 1) {
    if (b.dims == 3 && b.order == 2 && b.dof == 9 && b.poly == basis::monomial) {
      // The table is checked once, on first use; if its order differs from the written-out
      // products, the general routine below takes over.
      static const bool quadratic = quadratic_table(basis::exponents(basis::monomial));
      if (quadratic) return quadratic_rows(b, e, pts, ws.consmatrix.data(), idegfree);
    }
    if (b.dims == 3 && b.order <= basis::kMaxOrder3 && (b.poly == basis::monomial || b.poly == basis::legendre))
      return basis_rows<3>(b, e, pts, ws.consmatrix.data(), idegfree);
    if (b.dims == 2 && b.order <= basis::kMaxOrder2) return basis_rows<2>(b, e, pts, ws.consmatrix.data(), idegfree);
  }
  // Reached by linear cells, order zero and families or orders without a row routine, at the cost
  // of one call per point.
  int row = 0;
  for (int f = 0; f < e.n_faces; ++f)
    for (int q = 0; q < pts.count[f]; ++q, ++row)
      b.at(pts.face[f] + q * pts.width, ws.consmatrix.data() + static_cast<std::size_t>(row) * idegfree);
  return row;
}

namespace {

// evaluate with NV > 0: nvar is NV (fixed-length loops).
template <int NV>
ORMELA_FMA_CLONES void evaluate_rows(const double* coeff, int dof, int nvar_in, int first, int rows, ThreadWorkspace& ws) {
  // A positive NV makes the count a compile-time constant; the instance with NV = 0 takes it from
  // the argument.
  const int nvar = NV > 0 ? NV : nvar_in;
  for (int r = first; r < first + rows; ++r) {
    const double* b = ws.consmatrix.data() + static_cast<std::size_t>(r) * idegfree;
    double* out = ws.ressolution.data() + static_cast<std::size_t>(r) * ws.utemp_cols;
    for (int v = 0; v < nvar; ++v) out[v] = 0.0;
    for (int k = 0; k < dof; ++k) {
      const double bk = b[k];
      // Coefficients are stored function by function with the variables adjacent: for 5 variables,
      // function 2 and variable 1 sit at index 11.
      const double* c = coeff + static_cast<std::size_t>(k) * nvar;
      // A fused step rounds once. Replacing it by a separate product and sum would make this path
      // differ from the vector ones.
      for (int v = 0; v < nvar; ++v) out[v] = std::fma(bk, c[v], out[v]);
    }
  }
}

#ifdef ORMELA_FUSED_LANES
// evaluate_rows of NV = 4 or 5 variables with the first four as one vector (the same operations
// in the same order, so the same bits).
template <int NV>
__attribute__((target("avx2,fma"))) void evaluate_lanes(const double* coeff, int dof, int first, int rows,
                                                        ThreadWorkspace& ws) {
  for (int r = first; r < first + rows; ++r) {
    const double* b = ws.consmatrix.data() + static_cast<std::size_t>(r) * idegfree;
    double* out = ws.ressolution.data() + static_cast<std::size_t>(r) * ws.utemp_cols;
    __m256d acc = _mm256_setzero_pd();
    double acc5 = 0.0;
    for (int k = 0; k < dof; ++k) {
      const double* c = coeff + static_cast<std::size_t>(k) * NV;
      // Unaligned loads are needed: with 5 variables, successive coefficient rows start 40 bytes
      // apart and cannot all lie on 32-byte boundaries.
      acc = _mm256_fmadd_pd(_mm256_broadcast_sd(b + k), _mm256_loadu_pd(c), acc);
      if constexpr (NV == 5) acc5 = std::fma(b[k], c[4], acc5);
    }
    _mm256_storeu_pd(out, acc);
    if constexpr (NV == 5) out[4] = acc5;
  }
}

// The walk of evaluate_into_faces over the points of own cell i, face after face (inlined with
// the point kernel into the callers, flattened): point(b, o)
// writes the value of the point of basis row b (ws.consmatrix) into o; the slots beyond a face's
// points are cleared.
template <int NV, class Point>
inline void face_walk(int i, int n_faces, const CellPoints& pts, FacePointArray& out,
                                                     const ThreadWorkspace& ws, const Point& point) {
  const int slots = face_layout.points[static_cast<std::size_t>(i)];
  const int width = out.width();
  const double* b = ws.consmatrix.data();
  for (int f = 0; f < n_faces; ++f) {
    double* o = out.at(i, f, 0);
    const int np = pts.count[f];
    for (int q = 0; q < slots; ++q, o += width) {
      if (q >= np) {
        std::fill(o, o + NV, 0.0);
        continue;
      }
      point(b, o);
      // Advances only for real points, matching the packing of face_basis. With 4 slots and a
      // 3-point face, the fourth slot is cleared and the next face still starts at row 3.
      b += idegfree;
    }
  }
}

// evaluate_into_faces of NV = 4 or 5 variables (DOF > 0: dof functions, the loops unrolled):
// each point's sum formed as evaluate_lanes forms it, then 0 + (base + sum) as store_face and
// extrapolate_bound_linear leave it.
template <int NV, int DOF>
struct PointLanes {
  const double* coeff;
  int dof;
  const double* base;
  __attribute__((target("avx2,fma"))) void operator()(const double* b, double* o) const {
    __m256d acc = _mm256_setzero_pd();
    double acc5 = 0.0;
    for (int k = 0; k < (DOF > 0 ? DOF : dof); ++k) {
      const double* c = coeff + static_cast<std::size_t>(k) * NV;
      acc = _mm256_fmadd_pd(_mm256_broadcast_sd(b + k), _mm256_loadu_pd(c), acc);
      if constexpr (NV == 5) acc5 = std::fma(b[k], c[4], acc5);
    }
    // Adding zero is not redundant: it turns a negative zero into a positive one, as the path
    // through store_face does.
    _mm256_storeu_pd(o, _mm256_add_pd(_mm256_setzero_pd(), _mm256_add_pd(_mm256_loadu_pd(base), acc)));
    if constexpr (NV == 5) o[4] = 0.0 + (base[4] + acc5);
  }
};

template <int NV, int DOF>
__attribute__((target("avx2,fma"), flatten)) void faces_lanes(const double* coeff, int dof, const double* base, int i,
                                                     int n_faces, const CellPoints& pts, FacePointArray& out,
                                                     const ThreadWorkspace& ws) {
  face_walk<NV>(i, n_faces, pts, out, ws, PointLanes<NV, DOF>{coeff, dof, base});
}

// The same with every variable of a point in one 8-lane vector (NV of its lanes).
template <int NV, int DOF>
struct PointWide {
  const double* coeff;
  int dof;
  const double* base;
  __attribute__((target("avx512f,avx2,fma"))) void operator()(const double* b, double* o) const {
    // For 5 variables the mask is 31, the lowest five lanes. Masked loads keep the last
    // coefficient row from reading past its end, and the masked store leaves the doubles after the
    // variables untouched.
    constexpr __mmask8 kVars = static_cast<__mmask8>((1u << NV) - 1u);
    __m512d acc = _mm512_setzero_pd();
    for (int k = 0; k < (DOF > 0 ? DOF : dof); ++k)
      acc = _mm512_fmadd_pd(_mm512_set1_pd(b[k]), _mm512_maskz_loadu_pd(kVars, coeff + static_cast<std::size_t>(k) * NV),
                            acc);
    const __m512d value = _mm512_add_pd(_mm512_maskz_loadu_pd(kVars, base), acc);
    _mm512_mask_storeu_pd(o, kVars, _mm512_add_pd(_mm512_setzero_pd(), value));
  }
};

template <int NV, int DOF>
__attribute__((target("avx512f,avx2,fma"), flatten)) void faces_wide(const double* coeff, int dof, const double* base, int i,
                                                            int n_faces, const CellPoints& pts, FacePointArray& out,
                                                            const ThreadWorkspace& ws) {
  face_walk<NV>(i, n_faces, pts, out, ws, PointWide<NV, DOF>{coeff, dof, base});
}
#endif

}  // namespace

// Returns true once the face values are written. On false nothing has been written, and the caller
// must form the sums with evaluate and add base itself. The rows in ws.consmatrix must come from
// the same cell and points.
bool evaluate_into_faces(const double* coeff, int dof, int nvar, const double* base, int i, int n_faces,
                         const CellPoints& pts, FacePointArray& out, const ThreadWorkspace& ws) {
#ifdef ORMELA_FUSED_LANES
  if (!fused_lanes() || out.width() < nvar) return false;
  // Fixed sizes are tested before the general case of the same variable count, otherwise the
  // unrolled versions would never be chosen.
  if (wide_lanes() && nvar == 5 && dof == 9) return faces_wide<5, 9>(coeff, dof, base, i, n_faces, pts, out, ws), true;
  if (wide_lanes() && nvar == 5) return faces_wide<5, 0>(coeff, dof, base, i, n_faces, pts, out, ws), true;
  if (nvar == 5 && dof == 9) return faces_lanes<5, 9>(coeff, dof, base, i, n_faces, pts, out, ws), true;
  if (nvar == 5) return faces_lanes<5, 0>(coeff, dof, base, i, n_faces, pts, out, ws), true;
  if (nvar == 4 && dof == 5) return faces_lanes<4, 5>(coeff, dof, base, i, n_faces, pts, out, ws), true;
  if (nvar == 4) return faces_lanes<4, 0>(coeff, dof, base, i, n_faces, pts, out, ws), true;
#else
  (void)coeff, (void)dof, (void)nvar, (void)base, (void)i, (void)n_faces, (void)pts, (void)out, (void)ws;
#endif
  return false;
}

// Writes the sums for rows first to first + rows - 1 into the matching rows of ws.ressolution,
// without any base value. Columns beyond nvar are left as they were.
void evaluate(const double* coeff, int dof, int nvar, int rows, ThreadWorkspace& ws, int first) {
#ifdef ORMELA_FUSED_LANES
  // The vector kernel stores four doubles at once, so the output row must be at least as wide as
  // the variables; other cases use the scalar loops.
  if (fused_lanes() && (nvar == 5 || nvar == 4) && ws.utemp_cols >= nvar) {
    if (nvar == 5) evaluate_lanes<5>(coeff, dof, first, rows, ws);
    else evaluate_lanes<4>(coeff, dof, first, rows, ws);
    return;
  }
#endif
  if (nvar == 5) evaluate_rows<5>(coeff, dof, nvar, first, rows, ws);
  else evaluate_rows<0>(coeff, dof, nvar, first, rows, ws);
}

}  // namespace recon
