#pragma once
// The reconstruction chain of a residual evaluation: every evaluation turns the cell averages
// (level 0 of u_c and u_ct) into values at the quadrature points of every face of every own
// cell (declaration::face_values, face_values_turb), and in viscous runs into gradients there
// (face_gradients, face_gradients_turb). One scheme per run (declaration::settings.spatial):
//
//   piecewise_constant   first order (iweno 0, firstorder 1): every face point holds the cell
//                        average;
//   linear_scheme        the unlimited polynomial of the cell's central stencil (iweno 0);
//   condition_store      2-D accuracy probe of the density reconstruction (iweno 0, initcond 0);
//   muscl                MUSCL (iweno -1; muscl/muscl.hpp): the central stencil's polynomial
//                        limited over the bounds of the cell and its face neighbours;
//   weno_checked         WENO and CWENO (iweno 1; weno/wenoweights.hpp): the cells with a full
//                        set of admissible stencils by the weighted polynomials of their
//                        stencils, the others by MUSCL;
//   checksol             after MUSCL or WENO, cells whose face states jump too far from their
//                        average (or that are marked first order) fall back to first order
//                        (troubled.hpp); made cell by cell inside the passes where it can be;
//   solutiontriav2       the face-point gradients of the viscous fluxes of one cell.
// Every scheme evaluates its polynomials at the face points through the shared unit of
// evaluation.hpp (one table of basis values per cell, face_points.hpp) and stores through
// face_values.hpp. The MOOD scheme tests each stage's candidates with the detector of mood.hpp
// and rebuilds the troubled cells by MUSCL, then at first order.
// One function serves both dimensions: the dimension of the run (dimensiona) selects the 2-D
// rules where they differ (quadrature of edges, 13-member bounds of limiter 9, the density
// limiter kept in step.vortex_q, the 0.8 jump of the fallback, the initial-condition-30 rule).
//
// What a reconstruction needs beyond the global data comes in ReconInputs: the reconstruction
// records of the own cells (each cell's frame, in which its face points and pre-stored data are
// expressed, and where the members of its central stencil are held) and the gradient service
// that leaves the unlimited coefficients of a cell for the calling thread.
//
// Every driver holds one static work-sharing loop over the own cells (MUSCL and 2-D WENO: the
// interior cells, a barrier, then the boundary cells) ended by a barrier: call it from every thread of
// a parallel region, or outside any region. It writes only the records of the cells it
// reconstructs and the calling thread's workspace (memory::memory2 and memory::memory1 sized it).
#include <vector>

#include "reconstruction/facepoints/evaluation.hpp"
#include "reconstruction/facepoints/troubled.hpp"

namespace recon {

// The frame of every own cell as its reconstruction record (declaration::ilocal_recon3) holds
// it: the frame its pre-stored data and face points are expressed in.
std::vector<CellFrame> record_frames();

// Set-up check (after the pre-storage has filled the records): a face of an own cell with
// neither a neighbour cell nor a boundary record, or whose neighbour on another process is not
// located in the cell's central stencil, ends every process naming the cell (collective).
void check_face_neighbours(int n, const ReconInputs& in);

void piecewise_constant(int n, const ReconInputs& in);
void linear_scheme(int n, const ReconInputs& in);
void checksol(int n);
void condition_store(int n, const ReconInputs& in);

// The troubled-cell check of checksol made cell by cell inside the reconstruction passes, each
// cell as soon as its face values are final (the same face values as checksol after them):
// what a run's check reads, made once per pass by trouble_check.
struct TroubleCheck {
  TroubledCriteria crit;
  Conversions conv;
  int nvar = 5;
  int dims = 3;
  bool turb = false;  // the first turbulence variable has its own test
  bool ic30 = false;  // 2-D initial condition 30: cells on physical boundaries fall back
  bool single_gas = false;  // the mean flow of the single gas: density and pressure tested alone
};
TroubleCheck trouble_check(const ReconModel& md);
// Whether the passes can take over checksol: the run has a check (itestcase 3 or more) and the
// interior and boundary lists hold every own cell once.
bool checks_in_passes(const ReconModel& md, const ReconInputs& in);
// The check of own cell i: a cell whose face states jump too far from its average (or that is
// marked first order) takes the average at every point of every face.
void check_cell(const TroubleCheck& ck, int i);

// The face-point gradients of own cell i from the polynomials the gradient service left for
// it (ggs_flag 0 least squares, 1 the cell's Green-Gauss gradients, 2 least squares for the
// mean flow and Green-Gauss for the turbulence variables), and after them the values of p/rho
// and the velocity at the points, p.visc_mean extrapolated by the same gradients (the least-
// squares polynomial, or the Green-Gauss gradient from the cell's centroid); with icoupleturb 0
// the turbulence face values become the cell averages. Does nothing outside Navier-Stokes runs.
void solutiontriav2(const ReconModel& md, int n, int i, const ReconInputs& in, const CellPolynomial& p,
                    declaration::ThreadWorkspace& ws);
// The same at the face points pts of the cell (cell_points).
void solutiontriav2(const ReconModel& md, int n, int i, const ReconInputs& in, const CellPolynomial& p,
                    const CellPoints& pts, declaration::ThreadWorkspace& ws);

}  // namespace recon
