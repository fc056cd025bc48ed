#pragma once
// ThreadWorkspace: the working buffers of one OpenMP thread that are too large to travel as
// arguments. One record per thread, created by that thread in the start-up allocation region
// and kept for the run; a thread finds its record again by its thread number.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/recon_scratch.hpp"

namespace declaration {

// Least-squares and pre-storage scratch of one thread. The set-up set serves the per-cell
// pre-storage and its QR factorisations and is released after it (memory::memory11); the run
// set (basis derivatives at points, the cell's transposed inverse Jacobian, turbulence sources)
// stays for the whole run. Sized by memory::memory1 for the run's largest stencil; a kernel
// that needs more grows a member (start-up only).
struct PrestoreScratch {
  // Set-up set.
  std::vector<double> lscqm;        // matrix handed to the QR: the kept columns, scaled
  std::vector<double> qff, rff;     // its Q (thin) and R factors
  std::vector<double> qtff;         // R^-1 Q^T
  std::vector<double> invrff;       // R^-1 (and (R^T R)^-1 after it)
  std::vector<double> reflectors;   // Householder vectors of the current factorisation
  std::vector<double> reduced;      // the matrix being reduced during a factorisation
  std::vector<double> column_scale; // column norms of the current factorisation
  std::vector<int> permutation, permutationg;  // kept columns (basis order), their next set
  std::vector<double> lsqm;         // rows of the current stencil (members after the cell x dof)
  std::vector<double> vellsqmat;    // reduced wall matrix, (dof - 1) columns
  std::vector<double> basefaceval, basefacgval;  // basis values / gradient values at a point
  std::vector<double> intbs;        // basis integrals of the current cell
  std::vector<double> column_reference;  // magnitudes the current rows were formed from
  std::vector<std::array<double, 3>> frame_verts;  // stencil geometry moved to a new frame
  std::vector<double> frame_volume;
  // The distinct stencil members of the current cell in its current frame, each member's plain
  // basis integrals, measure and magnitudes formed once and reused by every stencil holding it
  // (prestore::stencil_rows): per member the vertices it was first met with, its shape and
  // basis order, where its numbers start in member_values (integrals, magnitudes, measure), and
  // an open-addressed table of member indices (-1 empty) keyed by the vertices.
  std::vector<const std::array<double, 3>*> member_verts;
  std::vector<int> member_shape, member_order, member_at;
  std::vector<double> member_values;
  std::vector<int> member_table;
  // Run set.
  std::array<double, 9> ainvjt{};   // transposed inverse Jacobian of the current cell (row-major)
  std::vector<double> xder, yder, zder;        // basis derivatives at one point (idegfree)
  std::vector<double> xxder, yyder, zzder;     // at every face point (idegfree x 6 numberofpoints2)
  std::vector<double> source_t;     // turbulence sources of the current cell
  bool setup_allocated = false;
};

// Work of the stencil searches of one thread. Made in the per-thread allocation region and
// released in two halves once the searches are done: the central half (memory::allocate6_1,
// allocate6_2) is the hash set of the images (cell and mirror part) of the candidate pool being
// filled, and the layers, offsets and rank table of the central stencils; the directional half
// (allocate7_1, allocate7_2) holds the candidates of the current cell's directional stencils,
// each centre fetched once for all the face sectors that test it. The error record keeps the
// smallest global cell whose search met a guard, with its message.
struct StencilSearchScratch {
  std::vector<std::uint64_t> seen;
  int mask = 0;
  std::vector<int> found;                        // cells of the layers, layer after layer
  std::vector<int> found_mirror;                 // the mirror part of each one's image
  std::vector<int> layer_start;                  // where each layer begins in found
  std::vector<std::array<double, 3>> offsets;    // centre offsets of found (nearest images)
  std::vector<int> members;                      // the central stencil being formed
  std::vector<int> shells;                       // a layer by distance
  std::vector<double> rank_table;                // its offsets, column after column
  // The central stencil's entries (the images of the found cells, layer after layer): found
  // position, image code, where each layer begins.
  std::vector<int> entry_node, entry_code, entry_start;
  // The candidates of the directional stencils of the current cell: pool position, image code
  // and its rank among the cell's images, breadth-first layer, image centre and squared distance
  // of each, their order (layer, then distance), the shell being gathered and the candidates
  // taken.
  std::vector<int> cand_pos, cand_code, cand_rank, cand_layer, cand_order, cand_shell, cand_taken;
  std::vector<std::array<double, 3>> cand_point;
  std::vector<double> cand_d2;
  long long error_key = -1;
  std::string error;
};

struct ThreadWorkspace {
  // Quadrature points and weights (fractions of the cell or face) of the current cell and
  // face, sized for the largest rule of the run (numberofpoints, numberofpoints2). In two
  // dimensions the z coordinate is 0.
  std::vector<std::array<double, 3>> qpoints;
  std::vector<double> wequa3d;
  std::vector<std::array<double, 3>> qpoints2d;
  std::vector<double> wequa2d;
  std::vector<double> weight_t2;  // one entry per face quadrature point
  // The face points of one cell formed from its faces' vertices rather than read from the
  // stored table (recon::cell_points): kMaxFaces blocks of numberofpoints2 points (3
  // coordinates each) and their rule weights.
  std::vector<double> cell_face_points, cell_face_weights;

  // Evaluation of a cell's reconstruction polynomials at its face points (memory2). F = 6
  // numberofpoints2 rows (every face point of the largest cell), D = idegfree, V =
  // nof_variables, T = turbulence variables plus passive scalars, S = typesten; row-major.
  std::vector<double> consmatrix;   // (F, D) basis values at every face point, face after face
  std::vector<double> ressolution;  // (F, max(V, T)) polynomial deviations at every face point
  std::vector<double> gradssl;      // (D, max(V, T)) coefficients of the stencil evaluated

  // WENO (memory::weno_scratch). Weights: the mean flow's, or in characteristic variables those
  // of the current face (V rows); the turbulence variables' and passive scalars' (T rows);
  // MUSCL keeps its cell limiters (one per variable) at the start of weno. The CWENO central
  // polynomials of the set being weighted; the combined polynomials of the cell (characteristic
  // variables: of the current face), the mean flow's then the turbulence variables'; the
  // characteristic polynomials of every stencil at the current face and the indicator forms of
  // the cell's stencils, packed triangles of V (V + 1) / 2 terms (characteristic variables
  // only); the face's left (rows) and right (columns) eigenvectors, three dimensions.
  std::vector<double> weno;       // (V + T, S)
  std::vector<double> weno2;      // (T, S)
  std::vector<double> grad5alc;   // (D, max(V, T))
  std::vector<double> findw;      // (D, V) then (D, T)
  std::vector<double> gradcharv;  // (S, D, V)
  std::vector<double> charforms;  // (S, V (V + 1) / 2)
  std::array<std::array<double, 5>, 5> eigvl{}, eigvr{};

  // MUSCL limiting (memory2): the bounds table of the cell and its neighbourhood, one row per
  // cell of max(V, T) columns (at most imaxdegfree + 1, 13 and 7 rows), its column bounds, and
  // the unlimited values and limiter values at every face point (F rows of V + T).
  std::vector<double> utemp, utmin, utmax;
  std::vector<double> usol, psi;
  int utemp_cols = 0;

  // Viscous work (memory2): velocity-gradient tensor (dims x dims), gradient of one quantity
  // at one face point (dims) and the basis values at one face point (D). The basis derivatives
  // at a point are the run set of the least-squares scratch (prestore.xder, yder, zder).
  std::vector<double> vortet1, ugradloc, gradtem;

  // Reconstruction coefficients of the cell the thread is working on (ilocal_recon5).
  CellReconScratch recon;
  PrestoreScratch prestore;
  StencilSearchScratch stencil_search;
};

// One workspace per OpenMP thread, indexed by omp_get_thread_num().
extern std::vector<ThreadWorkspace> workspaces;

// The calling thread's workspace.
ThreadWorkspace& workspace();

}  // namespace declaration

namespace memory {

// Sizes the quadrature buffers of one workspace from numberofpoints and numberofpoints2 (set
// beforehand by the main thread) and fills them with zeros.
void quadalloc(declaration::ThreadWorkspace& ws);

// Least-squares scratch of one workspace: both sets, sized from idegfree, imaxdegfree,
// numberofpoints2, the dimension and turbulenceequations (memory1), and the release of the
// set-up set after the pre-storage (memory11).
void memory1(declaration::ThreadWorkspace& ws);
void memory11(declaration::ThreadWorkspace& ws);
// The least-squares scratch region: every thread sizes its own (the workspaces must exist).
void least_squares_scratch(int n);

// The two halves of a thread's stencil-search scratch, sized from the candidate-pool length
// iselemt (the hash set twice the pool rounded up to a power of two), and their release.
void allocate6_1(declaration::StencilSearchScratch& s);
void allocate6_2(declaration::StencilSearchScratch& s);
void allocate7_1(declaration::StencilSearchScratch& s);
void allocate7_2(declaration::StencilSearchScratch& s);

// Creates one workspace per thread of the start-up team (main thread, outside any region);
// every thread then sizes its own buffers in the allocation region.
void create_workspaces(int nthreads);

// Sizes the WENO scratch of one workspace, everything zero: dof functions, nvar mean-flow and
// nturb turbulence and passive-scalar variables, `stencils` stencil slots; the characteristic
// polynomials only when `characteristic` (WENO in characteristic variables).
void weno_scratch(declaration::ThreadWorkspace& ws, int dof, int nvar, int nturb, int stencils,
                  bool characteristic);

// Sizes the reconstruction, limiter and viscous scratch of the calling thread's workspace from
// the final sizes (idegfree, imaxdegfree, numberofpoints2, typesten) and the variable counts;
// everything zero. Called once by every thread before the time loop.
void memory2(declaration::ThreadWorkspace& ws);

// The threads per process: those asked for (OMP_NUM_THREADS, or omp_set_num_threads) and those
// a parallel region is given, fewer under a thread limit (OMP_THREAD_LIMIT).
struct ThreadTeam {
  int asked = 1;
  int granted = 1;
};

// The team a parallel region of the calling thread is given now (dynamic adjustment off, as
// in every region of a run), measured by opening one.
ThreadTeam granted_team();

// Per-thread allocation region: the team is measured, one workspace per thread of it is
// created, and every thread sizes its own buffers (quadrature points and both halves of the
// stencil-search scratch; the reconstruction scratch comes later, when the sizes are final).
// A team smaller than asked becomes the calling thread's thread count (omp_set_num_threads),
// so that every later region, and every table sized by omp_get_max_threads(), has the team the
// workspaces serve. The quadrature point counts and the stencil and basis sizes are set
// beforehand, once, on the calling thread. Returns the team.
ThreadTeam thread_allocation(int n);

}  // namespace memory
