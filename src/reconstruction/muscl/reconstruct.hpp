#pragma once
// The low-order and MUSCL reconstructions: every residual evaluation turns the cell averages
// (level 0 of u_c and u_ct) into values at the quadrature points of every face of every own
// cell (declaration::face_values, face_values_turb), and in viscous runs into gradients there
// (face_gradients, face_gradients_turb).
//
//   piecewise_constant   first order: every face point holds the cell average;
//   linear_scheme        the unlimited polynomial of the cell's central stencil;
//   muscl                that polynomial limited, one limiter value per cell and variable, over
//                        the bounds of the cell and its face neighbours (limiter 3: its central
//                        stencil; 2-D limiter 9: the first 13 members of it);
//   checksol             after MUSCL or WENO, cells whose face states jump too far from their
//                        average (or that are marked first order) fall back to first order;
//   solutiontriav2       the face-point gradients of the viscous fluxes of one cell;
//   condition_store      2-D accuracy probe of the density reconstruction (initcond 0).
// One function serves both dimensions: the dimension of the run (dimensiona) selects the 2-D
// rules where they differ (quadrature of edges, 13-member bounds of limiter 9, the density
// limiter kept in step.vortex_q, the 0.8 jump of the fallback, the initial-condition-30 rule).
//
// What a reconstruction needs beyond the global data comes in ReconInputs: the reconstruction
// records of the own cells (each cell's frame, in which its face points and pre-stored data are
// expressed, and where the members of its central stencil are held) and the gradient service
// that leaves the unlimited coefficients of a cell for the calling thread.
//
// Every driver holds one static work-sharing loop over the own cells (MUSCL: the interior
// cells, a barrier, then the boundary cells) ended by a barrier: call it from every thread of
// a parallel region, or outside any region. It writes only the records of the cells it
// reconstructs and the calling thread's workspace (memory::memory2 and memory::memory1 sized it).
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/recon_record.hpp"
#include "driver/workspace.hpp"
#include "reconstruction/muscl/face_points.hpp"

namespace recon {

// The unlimited polynomials of one cell, as the gradient service leaves them for the calling
// thread (valid until the thread asks for another cell). k is the basis function (0 to
// dof - 1, the numbering of the basis module), v a mean-flow variable, t a turbulence variable
// or passive scalar (T of them), c a velocity component. Unused fields may stay null.
struct CellPolynomial {
  const double* coeff = nullptr;          // central stencil, mean flow: (k, v) at k * V + v
  const double* coeff_turb = nullptr;     // central stencil, turbulence: (k, t) at k * T + t
  const double* visc_scalar = nullptr;    // viscous least squares of p / rho: k
  const double* visc_velocity = nullptr;  // of u, v (, w): (c, k) at c * visc_stride + k
  int visc_stride = 0;                    // 0: the cell's dof
  const double* turb_visc = nullptr;      // of each t over the density: (k, t) at k * T + t
  const double* visc_mean = nullptr;      // the cell's own p / rho and velocity (viscous runs)
};

// Where member k of a cell's central stencil is held: partner -1, own cell `row`; otherwise
// row `row` of the stencil-halo buffer iexsolhir[partner].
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
};

struct ReconInputs {
  const declaration::CellReconArray* records = nullptr;  // per own cell
  GradientService gradients;
  std::shared_ptr<const EvaluationTables> tables;
  // The gradient service is the run's least-squares fit of the conserved mean flow over each
  // cell's central stencil (its pre-stored pseudo-inverse, level 0): the MUSCL of an Euler run
  // may form those coefficients itself from the tables, with the same arithmetic.
  bool least_squares = false;
};

// Makes in.tables from the cell records, the boundary records and in.records (after the
// pre-storage and the halo set-up; again whenever they change).
void prepare_evaluation(int n, ReconInputs& in);

// The frame of own cell i as its record holds it.
CellFrame cell_frame(const ReconInputs& in, int i);
// Member k of the central stencil of own cell i (partner -1 and row -1 without records).
MemberLocation stencil_member(const ReconInputs& in, int i, int k);

// The frame of every own cell as its reconstruction record (declaration::ilocal_recon3) holds
// it: the frame its pre-stored data and face points are expressed in.
std::vector<CellFrame> record_frames();

// Set-up check (after the pre-storage has filled the records): a face of an own cell with
// neither a neighbour cell nor a boundary record, or whose neighbour on another process is not
// located in the cell's central stencil, ends every process naming the cell (collective).
void check_face_neighbours(int n, const ReconInputs& in);

// Volume of cell i in its frame (the frame's own when set, else the cell's volume times the
// determinant of the frame map).
double frame_volume(const CellFrame& frame, const declaration::ElementRecord& e, int dims);

// Quadrature points of face f of a cell in the face-point rows (by face type in 3-D).
int face_point_count(const declaration::ElementRecord& e, int f);

void piecewise_constant(int n, const ReconInputs& in);
void linear_scheme(int n, const ReconInputs& in);
// Outside a MOOD cascade every cell with full_stencil 0 is reconstructed; inside one (cascade
// true) only those of them whose candidate is troubled, so that their marked neighbours keep
// the face values their fluxes were formed with.
void muscl(int n, const ReconInputs& in, bool cascade = false);
void checksol(int n);
// muscl then checksol, each cell checked as soon as it is reconstructed (the same face values).
void muscl_checked(int n, const ReconInputs& in);
void condition_store(int n, const ReconInputs& in);

// The face-point gradients of own cell i from the polynomials the gradient service left for
// it (ggs_flag 0 least squares, 1 the cell's Green-Gauss gradients, 2 least squares for the
// mean flow and Green-Gauss for the turbulence variables), and after them the values of p/rho
// and the velocity at the points, p.visc_mean extrapolated by the same gradients (the least-
// squares polynomial, or the Green-Gauss gradient from the cell's centroid); with icoupleturb 0
// the turbulence face values become the cell averages. Does nothing outside Navier-Stokes runs.
void solutiontriav2(int n, int i, const ReconInputs& in, const CellPolynomial& p,
                    declaration::ThreadWorkspace& ws);

}  // namespace recon

namespace moodr {

// PAD/NAD of every own cell's candidate (level 3 of u_c) against the state the stage started
// from (level 2) of the cell and its face neighbours (through periodic faces and, from the
// stencil-halo buffer, across processes): step.troubled 1 or 0. Nothing for linear advection.
// Loops over the interior, then the boundary cells, each ended by a barrier.
void pad_nad(int n, const recon::ReconInputs& in, int cascade);

}  // namespace moodr
