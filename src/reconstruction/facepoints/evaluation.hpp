#pragma once
// Evaluation of a cell's reconstruction polynomials at its face points, shared by every
// reconstruction (first order, linear, MUSCL, the troubled-cell check, the MOOD detector, WENO):
//
//   ReconModel         what the settings decide for the reconstructions, made once per pass
//                      outside the cell loops: no kernel below reads a setting;
//   ReconInputs        the cell records, the gradient service and the dense tables;
//   values_at and the neighbour lookups: where a stencil member's or a face neighbour's values
//                      are held (own rows, or a partner's stencil-halo rows);
//   CellBasis, face_basis: the zero-mean basis of a cell, evaluated once per cell at all its
//                      face points into the thread's ws.consmatrix (dof values per point): every
//                      stencil's polynomial is then evaluated from that one table by evaluate
//                      (the full polynomials on dof columns, CWENO's lower-order ones on the
//                      leading dof_low columns, which hold the linear functions);
//   bounds_table       the rows over which a limiter or a detector bounds a cell;
//   Conversions        conserved <-> primitive of the run's gas in its dimension.
//
// Basis values are evaluated per cell and pass, not pre-stored: a pre-stored table would hold
// 8 x dof bytes per face point (for the viscous face gradients 3 x as much again for the
// derivatives), per hexahedron 576 bytes at second order (24 points, dof 3), 3.9 kB at third
// (54 points, dof 9), 14.6 kB at fourth (96 points, dof 19), 41 kB at fifth (150, dof 34).
// WENO already streams each cell's stencil pseudo-inverses from memory (at third order, seven
// stencils of 19 members and 9 functions: 9.6 kB per hexahedron), which bounds its speed;
// evaluating the table from the cell's means and the points' coordinate powers costs less than
// reading it.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/recon_record.hpp"
#include "driver/workspace.hpp"
#include "parallel/communications.hpp"
#include "parallel/ghost_rows.hpp"

namespace declaration {
class FacePointArray;
}
#include "parallel/halo.hpp"
#include "physics/boundary.hpp"
#include "physics/gas.hpp"
#include "reconstruction/basis/basis.hpp"
#include "reconstruction/facepoints/face_points.hpp"
#include "reconstruction/facepoints/polynomials.hpp"

namespace recon {

// Conserved <-> primitive variables (one state in place) of the run's gas in its dimension.
struct Conversions {
  flow_operations::GasModel gas;
  int dims = 3;
  void to_prim(double* v) const {
    if (dims == 2) flow_operations::cons2prim2d(v, gas);
    else flow_operations::cons2prim(v, gas);
  }
  void to_cons(double* v) const {
    if (dims == 2) flow_operations::prim2cons2d(v, gas);
    else flow_operations::prim2cons(v, gas);
  }
};

// What the settings (and the face arrays the run allocated) decide for a reconstruction pass.
struct ReconModel {
  int dims = 3;        // 2 or 3
  int nvar = 5;        // mean-flow variables
  int nturb = 0;       // turbulence variables then passive scalars (T)
  int itestcase = 3;   // 1, 2 linear advection, 3 Euler, 4 Navier-Stokes
  int limiter = 1;
  int poly = basis::monomial;         // basis family of the cells (the 2-D basis is monomial)
  int grad_family = basis::monomial;  // family of the derivatives of the viscous face gradients
  int icoupleturb = 0;
  bool primitive = false;      // MUSCL of the mean flow in primitive variables (wenwrt 3)
  bool characteristic = false; // WENO of the mean flow in characteristic variables (wenwrt 2)
  bool turb_faces = false;     // T > 0 with turbulence face values
  bool coupled_turb = false;   // turbulence reconstructed like the mean flow (icoupleturb 1)
  bool face_gradients = false; // a Navier-Stokes run with face-point gradients to form
  bool turb_gradients = false; // ... and turbulence face-point gradients
  // Face points: the stored table (fastest_q 1, the run's), or formed per cell from the faces'
  // vertices; reduce_comp 1 keeps one point per face, the rule-weighted sum of the face's point
  // values, and forms the points per cell (the table holds one point per face then).
  bool stored_points = true;
  bool reduced = false;
  int rule = 2;  // the face rule (igqrules) of points formed per cell
  Conversions conv;
  // Characteristic WENO: the ghost states of the run at its current time and step, for inputs
  // that bring none.
  flow_operations::GhostContext ghosts;
};

// The model of the run's current settings.
ReconModel recon_model();

// Where a stencil member or a face neighbour is held: its row of u_c and u_ct (an own row, or
// the ghost row of a cell of another process), and the receive partner that sends it (-1: an
// own cell).
struct MemberLocation {
  int partner = -1;
  int row = -1;
};

// Fills the unlimited polynomials of own cell i for the calling thread (the interior or the
// boundary gradient driver, by the cell's boundary flag).
using GradientService = std::function<void(int n, int i, CellPolynomial& out)>;

// Dense tables of the own cells that the evaluations read in place of the cell and
// reconstruction records (made once after the set-up by prepare_evaluation; the reconstructions
// read the records when there are none).
struct EvaluationTables {
  // What a cell's one-pass MUSCL reads of its record.
  struct Cell {
    std::uint8_t faces = 0;
    std::uint8_t points[declaration::kMaxFaces] = {};  // quadrature points of each face
    std::uint8_t flags = 0;                            // the k... bits below
  };
  static constexpr std::uint8_t kLinear = 1;        // order 1 of three basis functions, 3-D
  static constexpr std::uint8_t kFirstOrder = 2;    // marked first order (hybrid_flag 1)
  static constexpr std::uint8_t kOwnStencil = 4;    // full_stencil 1: not reconstructed by MUSCL
  static constexpr std::uint8_t kLeastSquares = 8;  // its central stencil is in `members`

  int cells = 0;
  std::vector<Cell> cell;
  // Where the values of every face neighbour that bounds the MUSCL limiter are held: up to
  // kMaxFaces per cell, in face order (physical boundary faces and faces without a neighbour
  // left out), `bounds` of them in use.
  std::vector<MemberLocation> neighbours;
  std::vector<std::uint8_t> bounds;
  std::vector<double> volume;  // the cell's volume in its frame
  // Linear cells: the means of the three basis functions (integral over the frame volume).
  std::vector<double> means;
  // The members of every cell's central stencil (member 0 the cell), member_stride per cell,
  // member_count of them in use (cells with kLeastSquares).
  int member_stride = 0;
  std::vector<MemberLocation> members;
  std::vector<int> member_count;
  bool lists_cover = false;  // el_int and el_bnd together hold every own cell once
  // Every own cell once, ascending, in two lists for a pass that overlaps the stencil-halo
  // exchange: the cells whose reconstruction reads no received row (cells of el_int whose face
  // neighbours and the members of every stencil they keep, lower-order ones too, all lie in own
  // rows), which it may reconstruct while the exchange travels, and the others.
  std::vector<int> halo_free, halo_bound;
};

// Linear cells of up to this many face points are marked kLinear (the one-pass MUSCL kernel).
inline constexpr int kLinearPoints = 96;

struct ReconInputs {
  const declaration::CellReconArray* records = nullptr;  // per own cell
  GradientService gradients;
  std::shared_ptr<const EvaluationTables> tables;
  // The gradient service is the run's least-squares fit of the conserved mean flow over each
  // cell's central stencil (its pre-stored pseudo-inverse, level 0): the MUSCL of an Euler run
  // may form those coefficients itself from the tables, with the same arithmetic.
  bool least_squares = false;
  // What forms the ghost states of the cells' averages at physical boundary faces (the face
  // eigensystems of characteristic WENO): the model, and the time and step of the evaluation
  // (the stage residual points it at its gradients' record, which every stage updates). Null:
  // the run's settings at the run's time and step, as the model of the pass holds them.
  const flow_operations::GhostContext* ghosts = nullptr;
};

// Makes in.tables from the cell records, the boundary records and in.records (after the
// pre-storage and the halo set-up; again whenever they change).
void prepare_evaluation(int n, ReconInputs& in);

// The tables of the evaluation when they describe the current cells, else null.
const EvaluationTables* tables_of(const ReconInputs& in);

// The frame of own cell i as its record holds it.
CellFrame cell_frame(const ReconInputs& in, int i);
// Member k of the central stencil of own cell i (partner -1 and row -1 without records).
MemberLocation stencil_member(const ReconInputs& in, int i, int k);

// Volume of cell i in its frame (the frame's own when set, else the cell's volume times the
// determinant of the frame map).
double frame_volume(const CellFrame& frame, const declaration::ElementRecord& e, int dims);

// Quadrature points of face f of a cell in the face-point rows (by face type in 3-D).
inline int face_point_count(const declaration::ElementRecord& e, int f) { return communications::face_points(e, f); }

// The level-0 values held at loc (mean flow, or with turb the turbulence variables).
inline const double* values_at(const MemberLocation& loc, bool turb) {
  using namespace declaration;
  return turb ? &u_ct.val(loc.row, 0, 0) : &u_c.val(loc.row, 0, 0);
}

// Where the neighbour across face f of own cell i is held (row -1 for a face on a physical
// boundary or without a neighbour). A neighbour on another process is found through its
// position in the central stencil (its stencil-halo row holds the stage's values).
MemberLocation neighbour_location(int n, const ReconInputs& in, int i, int f);

// The values (level `level`; a halo row holds the stage's values) of the neighbour across face
// f of own cell i: null when there is none.
const double* neighbour_values(int n, const ReconInputs& in, int i, int f, bool turb, int level);

// The turbulence and passive-scalar face values of cell i when they are not reconstructed: the
// cell averages at every point.
void turbulence_averages(const ReconModel& md, int i);

// The zero-mean basis of own cell i, evaluated at points of its frame by at(): out[k] for the
// dof basis functions. Functions 0 .. dims - 1 are linear, one coordinate each (monomials x, or
// Legendre 2 x - 1, less their means m over the cell): order 1 of the three 3-D functions takes
// their closed form.
struct CellBasis {
  const double* integrals = nullptr;
  double vol = 1.0;
  int dims = 3, order = 1, dof = 0, poly = basis::monomial;
  bool linear = false;
  double m[3] = {0.0, 0.0, 0.0};

  void at(const double* x, double* out) const;
  // The linear functions alone (out[0 .. dims - 1]).
  void first_functions(const double* x, double* out) const {
    const bool legendre = poly == basis::legendre;
    for (int k = 0; k < dims; ++k) out[k] = (legendre ? 2.0 * x[k] - 1.0 : x[k]) - m[k];
  }
  // The offset of point x from the cell's centroid, in the frame.
  void offset(const double* x, double* out) const {
    first_functions(x, out);
    if (dims == 3 && poly == basis::legendre)
      for (int k = 0; k < 3; ++k) out[k] *= 0.5;
  }
};

CellBasis cell_basis(const ReconModel& m, const ReconInputs& in, int i);

// The inverse of a frame's map xi = a (x - origin) (its leading dims x dims block): physical
// offsets from offsets in the frame.
transform::Mat3 frame_inverse(const transform::Mat3& a, int dims);

// The face points of own cell i for the model: the stored table's rows (md.stored_points), or
// the full rules formed from the faces' vertices in the cell's frame (cell_points_from_faces).
CellPoints cell_points(const ReconModel& md, const ReconInputs& in, int i, declaration::ThreadWorkspace& ws);

// Zero-mean basis values of cell i at every point pts gives (one row of idegfree values per
// point, face after face) into ws.consmatrix; returns the number of rows.
int face_basis(const ReconModel& m, const ReconInputs& in, int i, const CellPoints& pts, declaration::ThreadWorkspace& ws);

// The reduced one-point variant of store_face below.
template <class Point>
void reduce_face(double* face, int width, int slots, int np, int nvar, const double* w, int& row, Point&& point) {
  for (int q = 0; q < slots; ++q) std::fill(face + q * width, face + q * width + nvar, 0.0);
  double value[declaration::kMaxVariables + declaration::kMaxTurbulence];
  for (int q = 0; q < np; ++q) {
    std::fill(value, value + nvar, 0.0);
    point(row++, value);
    for (int k = 0; k < nvar; ++k) face[k] += w[q] * value[k];
  }
}

// Stores the values of the points of one face: point(r, out) adds the state of row r (counted
// on from row) into the cleared nvar values at out. Each point its own slot of the face's
// `slots` (rows `width` apart from `face`, the surplus ones cleared); with reduced, slot 0 the
// sum of the points' states weighted by w, the other slots cleared.
template <class Point>
inline void store_face(double* face, int width, int slots, int np, int nvar, bool reduced, const double* w, int& row,
                       Point&& point) {
  if (!reduced) {
    for (int q = 0; q < slots; ++q, face += width) {
      std::fill(face, face + nvar, 0.0);
      if (q < np) point(row++, face);
    }
    return;
  }
  reduce_face(face, width, slots, np, nvar, w, row, point);
}

// ws.ressolution (rows x nvar, leading dimension ws.utemp_cols) := consmatrix (rows x dof)
// times the coefficients (dof x nvar): the deviations of one stencil's polynomial from the cell
// average at the rows' points (dof: the stencil's functions, the leading ones of the basis).
// With first > 0 only rows first .. first + rows - 1 (one face's points) are evaluated.
void evaluate(const double* coeff, int dof, int nvar, int rows, declaration::ThreadWorkspace& ws, int first = 0);

// The face values of own cell i straight from its polynomial (dof x nvar, function k of variable
// v at k * nvar + v) over the basis table of face_basis (ws.consmatrix, the points of pts face
// after face): at each point the cell's base state plus the polynomial's deviation, the slots
// beyond a face's points cleared; the values evaluate and store_face (not reduced) give, bit for
// bit. Returns false, having done nothing, where it has no kernel (other variable counts, or a
// processor without 4-lane fused multiply-adds).
bool evaluate_into_faces(const double* coeff, int dof, int nvar, const double* base, int i, int n_faces,
                         const CellPoints& pts, declaration::FacePointArray& out, const declaration::ThreadWorkspace& ws);

// Copies nvar values into row r of the bounds table (ws.utemp), converted to primitive
// variables when to_prim is set. NV > 0: nvar is NV (a fixed-length copy).
template <int NV, class Conv>
void put_row(declaration::ThreadWorkspace& ws, int r, const double* src, int nvar, Conv* to_prim) {
  double* row = ws.utemp.data() + static_cast<std::size_t>(r) * ws.utemp_cols;
  if constexpr (NV > 0)
    for (int v = 0; v < NV; ++v) row[v] = src[v];
  else
    std::copy(src, src + nvar, row);
  if (to_prim) (*to_prim)(row);
}

// The 2-D limiter 9 bounds the mean flow over this many leading members of the central stencil.
inline constexpr int kCode9Members = 13;

// The bounds table of cell i in ws.utemp: row 0 its own values (level 0), then its face
// neighbours (limiter 3: the central stencil; 2-D limiter 9 on the mean flow: the first 13
// members of it). Returns the number of rows.
template <int NV, class Conv>
int bounds_table(const ReconModel& md, int n, const ReconInputs& in, int i, bool turb, int nvar, Conv* to_prim,
                 declaration::ThreadWorkspace& ws) {
  using namespace declaration;
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  const int code = md.limiter;
  const bool stencil = in.records != nullptr && (code == 3 || (code == 9 && !turb && md.dims == 2));
  if (stencil) {
    int m = std::min(e.stencil_size, (*in.records)[i].stencil_size);
    if (code == 9) m = std::min(m, kCode9Members);
    for (int k = 0; k < m; ++k) put_row<NV>(ws, k, values_at(stencil_member(in, i, k), turb), nvar, to_prim);
    return std::max(m, 1);
  }
  put_row<NV>(ws, 0, turb ? &u_ct.val(i, 0, 0) : &u_c.val(i, 0, 0), nvar, to_prim);
  int rows = 1;
  if (const EvaluationTables* t = tables_of(in)) {
    const MemberLocation* nb = t->neighbours.data() + static_cast<std::size_t>(i) * kMaxFaces;
    for (int k = 0; k < t->bounds[static_cast<std::size_t>(i)]; ++k)
      put_row<NV>(ws, rows++, values_at(nb[k], turb), nvar, to_prim);
    return rows;
  }
  for (int f = 0; f < e.n_faces; ++f)
    if (const double* v = neighbour_values(n, in, i, f, turb, 0)) put_row<NV>(ws, rows++, v, nvar, to_prim);
  return rows;
}

}  // namespace recon
