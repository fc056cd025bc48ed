#pragma once
// Global data shared by every subsystem: settings, MPI identity, mesh counts, owner maps and
// per-cell records. Created by the allocation procedures of the driver and kept for the run.
#include <array>
#include <string>
#include <vector>

#include "driver/arrays.hpp"
#include "driver/boundary_kind.hpp"
#include "driver/element.hpp"
#include "driver/settings.hpp"

namespace mpiinfo {
extern int n;         // own rank, 0-based
extern int isize;     // number of processes
extern int provided;  // threading level granted by MPI
}  // namespace mpiinfo

namespace declaration {

// node_ne: one mesh node, its tag and coordinates (already divided by `scaler`). In `inoder`
// (one per global node, set-up only) the tag is -1 for a node no cell of this process uses and
// the node's global number (0-based) otherwise; the local numbering replaces it by the local
// number. In `inoder4` (one per local node) the tag is the global number.
struct node_ne {
  int tag = -1;
  std::array<double, 3> coords{};
};

// node_lit: view of the cells around one global node: the local cells of this process that use
// it and, in three dimensions, the global numbers (0-based, ascending) of the cells of other
// processes whose "GRID.cel" record names it (once per position of the record that holds it).
struct node_lit {
  int count = 0;
  const int* cells = nullptr;
  int remote_count = 0;
  const int* remote_cells = nullptr;
};

// The node_lit lists of all global nodes, stored contiguously: node k's local cells are
// cells[offsets[k] .. offsets[k+1]) and its remote cells remote_cells[remote_offsets[k] ..
// remote_offsets[k+1]). An empty offsets array means "no lists yet" (every count 0).
struct NodeCellLists {
  std::vector<int> offsets;
  std::vector<int> cells;
  std::vector<int> remote_offsets;
  std::vector<int> remote_cells;
  node_lit operator[](int k) const {
    node_lit v;
    if (!offsets.empty()) {
      v.count = offsets[k + 1] - offsets[k];
      v.cells = cells.data() + offsets[k];
    }
    if (!remote_offsets.empty()) {
      v.remote_count = remote_offsets[k + 1] - remote_offsets[k];
      v.remote_cells = remote_cells.data() + remote_offsets[k];
    }
    return v;
  }
  void clear() {
    offsets = decltype(offsets)();
    cells = decltype(cells)();
    remote_offsets = decltype(remote_offsets)();
    remote_cells = decltype(remote_cells)();
  }
};

// One boundary face of this process (a kept record of "GRID.bnd").
struct BoundaryFaceRecord {
  int face_type = 0;   // 5 quadrilateral, 6 triangle (3-D), 7 line segment (2-D)
  BoundaryKind bc_code = BoundaryKind::none;  // the record's kind (its "GRID.bnd" code converted)
  int wall_index = -1; // wall faces: 0-based ordinal among all wall records of "GRID.bnd"
  int elem = -1;       // local index of the owning cell, -1 while not linked
  int elem_face = -1;  // face of that cell (0-based), -1 while not linked
  int n_nodes = 0;     // 4, 3 or 2
  std::array<int, 4> nodes{-1, -1, -1, -1};  // global node numbers (0-based)
  // Periodic faces: (0) owning cell / rank, set when linked; (1) partner's cell / rank.
  std::array<int, 2> periodic_a{-1, -1};
  std::array<int, 2> periodic_b{-1, -1};
};

extern Settings settings;

// Global mesh counts: cells, nodes, boundary faces.
extern int imaxe, imaxn, imaxb;

// Owner map of all global cells (0-based ranks) and local index on the owner; own cell count.
extern std::vector<int> xmpie;
extern std::vector<int> xmpil;
extern int xmpielrank;

// Extents of the whole mesh and the periodic translation distances.
extern double xmin, ymin, zmin, xmax, ymax, zmax;
extern double xper, yper, zper;

// Shape code of every global cell (set-up only).
extern std::vector<int> ieshape;

// One record per local cell, in ascending global order.
extern std::vector<ElementRecord> ielem;

// The face frames of every local cell, face by face (see FaceFrame), in the order of ielem.
extern std::vector<FaceFrames> face_frames;

// Halo-exchange slots of the faces of the local cells that have a neighbour on another
// process (see FaceSlotTable).
extern FaceSlotTable face_slots;

// StepFields: the per-cell values that the time loop writes every step, one contiguous array
// each, indexed by local cell (created with the element records, zero-filled).
//   local_dt    the cell's local time step
//   vortex_q    Q criterion: half the difference of the squared norms of the rotation-rate and
//               strain-rate tensors
//   troubled    MOOD: 1 = the cell's candidate solution failed the admissibility check
//   recompute   1 = the cell's reconstruction and fluxes are recomputed in this pass (start value
//               0 with MOOD, else 1)
//   mood_order  reconstruction order of the cell in the current MOOD pass
struct StepFields {
  std::vector<double> local_dt, vortex_q;
  std::vector<int> troubled, recompute, mood_order;
  void allocate(int ncells);
};
extern StepFields step;

// Run timers (MPI wall clock, seconds): run start, start of the pre-storage and then of the
// time loop, latest stamp.
extern double cpux1, cpux2, cpux3;

// Name of the statistics file ("STATS_MPI_<p>_THREADS_<t>.txt").
extern std::string statfile;

// Solution levels, exact solution and residuals of the local cells.
extern SolutionArray u_c;         // mean flow: levels x nof_variables (+ 7 statistics when averaging)
extern SolutionArray u_ct;        // turbulence variables then passive scalars
extern ExactSolutionArray u_e;    // exact solution of the test cases
extern ResidualArray rhs;         // mean-flow residual
extern ResidualArray rhst;        // turbulence and passive-scalar residual

// Implicit-solver arrays (cell index first).
extern RealArray<2> impdu;        // (N, V + T) increments
extern RealArray<3> impdiag;      // (M, V, V) diagonal blocks
extern RealArray<4> impoff;       // (M, F, V, V) off-diagonal blocks per face
extern RealArray<2> impdiagt;     // (M or N, T) turbulence diagonals
extern RealArray<3> impofft;      // (M or N, F, T) turbulence off-diagonals
extern RealArray<2> sht;          // (N, T) source-term derivatives
extern RealArray<1> impdiag_mf;   // (N) matrix-free diagonal
extern RealArray<2> impoff_mf;    // (N, F) matrix-free face coefficients

// Nodes of the set-up (global numbering) and the cells around every node (set-up only).
extern std::vector<node_ne> inoder;
extern NodeCellLists inoder2;

// Boundary faces of this process, wall counts and the (cell, face) list of its wall faces.
extern std::vector<BoundaryFaceRecord> ibound;
extern int n_boundaries, totwalls, totiw;
// The number of distinct nodes of the wall faces of the whole mesh: set on process 0 when the
// wall surface is read for output (io::read_wall_surface), 0 before and on other processes.
extern int itotalb;
extern std::vector<int> ibound_t, ibound_t2;

// The kind of face f of cell e: its boundary record's, none for a face without one.
inline BoundaryKind face_kind(const ElementRecord& e, int f) {
  const int b = e.face_bound[static_cast<std::size_t>(f)];
  return b >= 0 && static_cast<std::size_t>(b) < ibound.size() ? ibound[static_cast<std::size_t>(b)].bc_code
                                                               : BoundaryKind::none;
}
// Whether cell e has a face of kind k.
inline bool has_face_kind(const ElementRecord& e, BoundaryKind k) {
  for (int f = 0; f < e.n_faces; ++f)
    if (face_kind(e, f) == k) return true;
  return false;
}

// Local node numbering for output: local nodes, their count, and in 3-D the eight-node rows.
extern int kmaxn;
extern std::vector<node_ne> inoder4;
extern std::vector<std::array<int, 8>> el_connect;

// Global numbering and output gather maps. xgo: global number of every own cell. xmpiall,
// offset: cells of every process and where its block starts in a gathered array; xmpi_re (on
// process 0): the global number of every gathered position. The same for wall faces: xmpiwall,
// woffset and xmpi_wre (0-based wall ordinals).
extern std::vector<int> xgo;
extern std::vector<int> xmpiall, offset, xmpi_re;
extern std::vector<int> xmpiwall, woffset, xmpi_wre;

// Per-process candidate lists (meshes without periodic boundaries; set-up only). cand: per
// rank the 0-based candidate row, -1 for the own rank and non-candidates. cand_rows (M): the
// largest cell count of any process. cand2s: own face-neighbour table, M rows of `cand_faces`
// (6 in 3-D, 4 in 2-D) entries: neighbour's global number, -1 none, -100 no such face.
// cand2r: the tables of the candidates, row k*M + i. xand2s / xand2r: the same for cell
// centres (`dims` values per row).
extern std::vector<int> cand;
extern int cand_rows, cand_faces;
extern std::vector<int> cand2s, cand2r, cand2rt;
extern std::vector<double> xand2s, xand2r, xand2rt;

// Replicated whole-mesh lists (meshes with periodic boundaries; set-up only). glneigh: imaxe
// rows of 6 (3-D) or 4 (2-D) neighbour global numbers, -1 none. centerr: imaxe rows of `dims`
// centre coordinates (-tolbig where unknown).
extern std::vector<int> glneigh;
extern std::vector<double> centerr;

// DiscretisationSizes: stencil, basis and quadrature sizes fixed at start-up (the same on every
// process). The quadrature-point counts are set once, before any parallel region reads them.
extern int ilx;            // basis terms including the constant
extern int idegfree;       // degrees of freedom without the mean (ilx - 1)
extern int numneighbours;  // cells per stencil, the cell itself included
extern int imaxdegfree;    // stencil cells other than the cell itself
extern int iselem;         // candidate pool of the stencil search
extern int iselemt;        // candidate pool of this process
extern int iorder2, idegfree2, numneighbours2;  // lower-order (linear) polynomials
extern int qp_hexa, qp_tetra, qp_pyra, qp_prism;  // cell rules (3-D)
extern int qp_quad, qp_triangle, qp_line;         // 2-D cells / 3-D faces; edges (2-D)
extern int qp_quad_n, qp_triangle_n, qp_line_n;   // points per face of the face values
extern int numberofpoints, numberofpoints2;       // largest cell and face point counts

// Stencil table (also the layout of the candidate pool): per own cell i, slot s and position k
// the global number (0-based) of a cell, -1 empty; position 0 of a filled slot is the cell
// itself, slot 0 the central stencil. Flat, cell-major: (i * slots + s) * positions + k.
// Beside it, when made (runs with periodic axes whose stencils are not those of linear
// polynomials), the image code of every position (reconstruction/stencils/images.hpp; 0 the
// cell where it lies), and for the pool the end of each whole breadth-first layer of slot 0
// (the first kPoolLayers layers; the layer cut where the pool became full is not whole).
struct StencilTable {
  static constexpr int kPoolLayers = 24;
  int cells = 0, slots = 0, positions = 0;
  std::vector<int> data;
  std::vector<int> image;
  std::vector<int> layer_end;  // kPoolLayers per cell, -1 past the last whole layer
  void allocate(int ncells, int nslots, int npositions) {
    cells = ncells > 0 ? ncells : 0;
    slots = nslots > 0 ? nslots : 0;
    positions = npositions > 0 ? npositions : 0;
    data.assign(static_cast<std::size_t>(cells) * slots * positions, -1);
    std::vector<int>().swap(image);
    std::vector<int>().swap(layer_end);
  }
  void allocate_images() { image.assign(data.size(), 0); }
  void allocate_layers() { layer_end.assign(static_cast<std::size_t>(cells) * kPoolLayers, -1); }
  bool has_images() const { return !image.empty(); }
  void release() {
    std::vector<int>().swap(data);
    std::vector<int>().swap(image);
    std::vector<int>().swap(layer_end);
    cells = slots = positions = 0;
  }
  int* layers_of(int i) { return layer_end.data() + static_cast<std::size_t>(i) * kPoolLayers; }
  const int* layers_of(int i) const { return layer_end.data() + static_cast<std::size_t>(i) * kPoolLayers; }
  // The positions of slot 0 of cell i in whole layers (all when the layers are not recorded).
  int whole(int i) const {
    if (layer_end.empty()) return positions;
    int w = 0;
    for (int l = 0; l < kPoolLayers && layers_of(i)[l] >= 0; ++l) w = layers_of(i)[l];
    return w;
  }
  int* image_row(int i, int s) { return image.data() + (static_cast<std::size_t>(i) * slots + s) * positions; }
  const int* image_row(int i, int s) const {
    return image.data() + (static_cast<std::size_t>(i) * slots + s) * positions;
  }
  int image_of(int i, int s, int k) const { return image.empty() ? 0 : image_row(i, s)[k]; }
  bool allocated() const { return !data.empty(); }
  int* row(int i, int s) {
    return data.data() + (static_cast<std::size_t>(i) * slots + s) * positions;
  }
  const int* row(int i, int s) const {
    return data.data() + (static_cast<std::size_t>(i) * slots + s) * positions;
  }
  int& operator()(int i, int s, int k) { return row(i, s)[k]; }
  int operator()(int i, int s, int k) const { return row(i, s)[k]; }
};

// The candidate pool of every own cell (slot 0: iselemt positions, breadth-first order; slot 1,
// when there is one: the mirror-symmetric central stencil; stencil search only) and the
// stencil table (typesten slots of imaxdegfree + 1 positions).
extern StencilTable ilocalallelg;
extern StencilTable ilocalstencil;

// Period of every periodic axis (the axes whose extreme planes carry paired periodic faces),
// 0 along the others, set once the faces are matched; every nearest periodic image (face
// geometry, face distances, stencils) shifts along these only.
extern std::array<double, 3> axis_period;

// Mirror planes: the planes of symmetry faces (and, in Euler runs, of slip walls) that hold at
// least two faces, leave the whole mesh on one side and lie along every periodic axis; the same
// list on every process, found before the stencil search of a run whose polynomials are above
// linear (empty otherwise). The images of cells across them are stencil members
// (reconstruction/stencils/images.hpp): their geometry reflected, their values the cell's with
// the momentum reflected.
struct MirrorPlane {
  std::array<double, 3> normal{};  // unit, pointing out of the mesh
  double offset = 0.0;             // normal . x of the plane's points
};
extern std::vector<MirrorPlane> mirror_planes;
// The faces on mirror planes of every cell of the mesh: (global cell, plane, face), sorted;
// held for the stencil search.
extern std::vector<std::array<int, 3>> mirror_faces;

// Mirror rows: the reflected images of cells that the stencils of this process hold, one ghost
// row each after those of the stencil halo (its partner index is the count of receive
// partners). A row holds its cell's state (an own row, or a halo row: partner and position)
// with the momentum turned by `turn` (row-major, the product of the reflections), filled after
// every stencil-halo exchange.
struct MirrorRow {
  int cell = -1;    // global number
  int mirror = 0;   // the mirror part of the image code
  int partner = -1; // -1: an own cell, local its index; else its receive partner and position
  int local = -1;
  std::array<double, 9> turn{};
};
extern std::vector<MirrorRow> mirror_rows;

// Volume of the whole mesh over all processes.
extern double totalvolume;

// Probe cells: per probe point, the local index of the cell that holds it on the one process
// that owns it, -1 on every other process (empty when there are no probes).
extern std::vector<int> probei;
// Wall-force monitor: this process's force sums times the direction factors, as the last
// monitor call left them (forcez 0 in 2-D).
extern double forcex, forcey, forcez;

// RunState: the values that change during the run. t: physical time; dt: time step of the
// current step (the physical step under dual time stepping); it: step counter of the time loop;
// iscoun: pseudo-time iteration marker (1 at the start, 1 on the first and 2 on later
// pseudo-time iterations of a dual-time step); restart: iteration stored in the restart header
// (0 without a restart file); res_time: start time of the run (from the restart header, 0 on a
// fresh start).
extern double t, dt;
// tz1: averaging time, the sum of the global steps of the steps taken into the running averages
// (0 before the first step of a fresh averaging run; the loop adds dt after every step).
extern double tz1;
extern int it, iscoun;
// allresdt: the normalised increment norm of the latest pseudo-time iteration of dual time
// stepping (written by the master thread).
extern double allresdt;
extern int restart;
extern double res_time;
// grid_changed: 1 on every process when "grid.msh" was translated in this run into GRID files
// that were not there or differ from the earlier ones (known before the restart file is looked
// for).
extern int grid_changed;
// taylor: reference kinetic energy of initcond 95 (restart header). allres, initialres: the
// residual monitor's normalised mean squares and their running maxima, one slot per monitored
// equation (max(7, nof_variables + turbulenceequations) slots; empty until the monitor or the
// restart reader sizes them). kill: 1 once the run is to stop after the current step.
extern double taylor;
extern std::vector<double> allres, initialres;
extern int kill;
// every_time: the next whole time at which a snapshot is written (initcond 95, 3-D).
extern double every_time;

}  // namespace declaration
