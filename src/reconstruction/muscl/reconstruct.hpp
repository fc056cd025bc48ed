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
#include <vector>

#include "reconstruction/muscl/evaluation.hpp"
#include "reconstruction/muscl/troubled.hpp"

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
// Outside a MOOD cascade every cell with full_stencil 0 is reconstructed; inside one (cascade
// true) only those of them whose candidate is troubled, so that their marked neighbours keep
// the face values their fluxes were formed with.
void muscl(int n, const ReconInputs& in, bool cascade = false);
void checksol(int n);
// muscl then checksol, each cell checked as soon as it is reconstructed (the same face values).
// between, when given, is called by every thread after the interior cells and before the
// boundary cells (the only ones that read ghost rows): the end of the stencil-halo exchange.
void muscl_checked(int n, const ReconInputs& in, void (*between)() = nullptr);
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
// muscl with every cell it reconstructs checked at once; the cells it leaves alone are not.
void muscl_own_checked(int n, const ReconInputs& in, const TroubleCheck& check);
// The same over the cells of one list (el_int or el_bnd), ended by a barrier.
void muscl_own_checked(int n, const ReconInputs& in, const TroubleCheck& check, const std::vector<int>& list);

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
