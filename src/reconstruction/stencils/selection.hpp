#pragma once
// Stencil selection: the candidate pool of every own cell (breadth-first layers through face
// neighbours, across processes and periodic boundaries), the central stencil at its head, the
// directional stencils drawn from it by the face-sector test, and the stencil table with its
// admissibility count, full-stencil flag and merges.
//
// Global cell numbers are 0-based, -1 marks an empty position. The pool and the table are
// declaration::ilocalallelg and declaration::ilocalstencil (see StencilTable).
#include <array>
#include <string>
#include <vector>

#include "driver/workspace.hpp"
#include "geometry/quadrature.hpp"

namespace library {

using transform::Vec3;

// One face sector: the apex (cell centre) and the vertices of a face or half face, in the roles
// of the sector kinds: n_node 4, a quadrilateral face f1..f4 (split by its two diagonals into
// four cones); 3, a triangle; 2, an edge (2-D).
struct Sector {
  int n_node = 0;
  std::array<Vec3, 4> v{};
};

// Whether point p lies in the closed cone (wedge) of the sector with apex `apex`: p is first
// moved to its nearest periodic image next to the apex along every axis of positive period.
// A sub-simplex whose determinant is below 1e-12 times its longest edge cubed (2-D: squared)
// holds no point; any other n_node holds none either.
bool check_condition(const Vec3& apex, const Vec3& p, const Sector& sector,
                     const std::array<double, 3>& period);

// The sector of face j (0-based) of a local cell, whole (half < 0, ees 0, 4, 5) or one half
// (half 0 or 1, ees 1 and 2), from the node coordinates of the start-up table.
Sector face_sector(int cell, int j, int half);

// Per-thread scratch of the searches (in the thread's workspace, see driver/workspace.hpp).
using declaration::StencilSearchScratch;

// Central stencils: the pool of every own cell (declaration::ilocalallelg must be allocated,
// xmpielrank x slots x iselemt, all -1). Every thread of an enclosing parallel region must call
// it (static share of the cells); outside a region it does all. lowmem 1 reads the replicated
// tables glneigh and centerr, lowmem 0 the candidate tables (a cell of a process outside the
// candidates that has to be expanded is a guard error, recorded in the scratch). Every central
// stencil keeps the mirror symmetries of the mesh: it is made of whole breadth-first layers and
// whole shells (the cells at one distance, nearest first) of the first layer that does not fit.
// Runs of linear polynomials without directional stencils (first order, the linear scheme,
// MUSCL) put it at the head of the pool, of its own size in the cell's stencil_size (at most
// the positions of a stencil): the cell, all its face neighbours, then, only while their
// centres do not span the space (for the unlimited linear scheme: do not span it well, or are
// no more than its directions), whole shells of the second layer. Every other run keeps the
// breadth-first pool in slot 0 for the directional stencils and, when the pool has a second
// slot, writes there the central stencil of stencil_size positions: the whole shells that fit,
// then the cell itself again in the positions left (a zero row of its least-squares system);
// the head of the pool when those shells hold fewer cells than the polynomial's basis. A
// linear polynomial takes there the stencil of the runs without directional stencils (the
// cell, its face neighbours and, only while they do not span, whole shells), padded alike.
void detsten(int n, StencilSearchScratch& scratch);
void detstenx(int n, StencilSearchScratch& scratch);

// The stencil table: xmpielrank x typesten x (imaxdegfree + 1), all -1.
void localstallocation(int n);

// Directional stencils (and the copy of the central stencil into slot 0): one per face
// (stenciils, stenciilsx: ees 0, 4, 5) or per half face (stenciils_ees, stenciils_eesx: ees 1, 2);
// the x variants read the candidate centres, the others the replicated centres. Called like
// detsten.
void stenciils(int n, StencilSearchScratch& scratch);
void stenciilsx(int n, StencilSearchScratch& scratch);
void stenciils_ees(int n, StencilSearchScratch& scratch);
void stenciils_eesx(int n, StencilSearchScratch& scratch);

// ees 3: every slot holds the cell and the next stencil_size - 1 cells of its pool.
void fill_central_only(int n);

// The full-stencil flag of a cell with `count` admissible stencils and n_faces faces: ees 0
// count > 3 (initcond 101: count = n_faces + 1), ees 1 and 2 count > n_faces + 1, ees 4 and
// above count > 2 (initcond 101 as for ees 0), ees 3 and others never.
bool full_stencil_rule(int ees, int initcond, int count, int n_faces);

// Admissibility: n_stencils and full_stencil of every cell, the merges of ees 2 and 4.
// Collective (a barrier before and after).
void stencils(int n);

// Whether slot s of local cell i is admissible (its first size(s) positions filled).
bool admissible(int i, int s);
// Positions used by slot s of local cell i: stencil_size, numneighbours2 for ees 5 directional.
int slot_size(int i, int s);

// After the stencils are final: face_aux of every face with a neighbour is the neighbour's
// position in the central stencil; a cell whose central stencil is not admissible, or a face
// neighbour missing from it, ends every process naming the cell. Collective.
void stencil_face_positions(int n);

// The whole stencil phase of the start-up, in the main program's order: periodic axes, pools,
// the release of every thread's central-search scratch, table, directional stencils, the
// release of the directional-search scratch, release of the pool and the neighbour lists,
// admissibility, face positions, the adaptation marking; with its progress messages and
// timing line. Every thread's workspace must hold both halves of the search scratch (the
// per-thread allocation makes them); none holds any afterwards. Collective.
void stencil_phase(int n);

}  // namespace library
