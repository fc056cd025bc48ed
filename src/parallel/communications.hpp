#pragma once
// The halo exchange between processes: the set-up of the face-neighbour and stencil-halo
// lists, the halo slots of process-boundary faces, the solution buffers with the halo centres,
// the exchange schedule, and the exchanges of the time loop.
//
// Every operation is collective over MPI_COMM_WORLD. Messages are non-blocking, posted only
// between partners that have something to send or receive, and completed by one wait; counts
// are exchanged all-to-all first, so the two ends of every pair agree before any message.
#include "driver/declaration.hpp"
#include "parallel/halo.hpp"

namespace communications {

// The stencils that the stencil-halo lists walk: entry (c, s, k) = data[(c * slots + s) *
// width + k] is the global number of cell k of stencil slot s of own cell c (-1 empty); slot 0
// is the central stencil, position 0 the cell itself.
struct StencilTableView {
  const int* data = nullptr;
  int slots = 0;
  int width = 0;
  int at(int c, int s, int k) const {
    return data[(static_cast<long long>(c) * slots + s) * width + k];
  }
};

// Quadrature points of face f of a cell: qp_quad_n / qp_triangle_n by face type in 3-D,
// qp_line_n in 2-D. Inline: the reconstruction asks it for every face of every cell.
inline int face_points(const declaration::ElementRecord& e, int f) {
  using namespace declaration;
  if (settings.cases.dimensiona != 3) return qp_line_n;
  return e.face_type[static_cast<std::size_t>(f)] == 5 ? qp_quad_n : qp_triangle_n;
}

// Builds the face-neighbour lists (iexchanger, iexchanges and their twins) and the
// stencil-halo lists (irecexr, irecexs and their twins) from neigh_global, boundary_cell,
// xmpie, xmpil and the stencils. A stencil cell requested from a process that does not own it,
// or a process-boundary face that carries a non-periodic boundary record, ends every process.
void estabexhange(const StencilTableView& stencils);

// Gives every face its neighbour's local number and face (neighbour on this process) or its
// partner position in iexchanger (remote neighbour), neigh_rank, the halo slot of every point
// of every remote face (declaration::face_slots), and the face of every send entry. Two faces
// of a cell with the same remote key end every process naming both cells.
void renumber_neighbours();

// The end-of-set-up check of the face-neighbour lists: the same partners and counts on both
// sides of every pair, a face on every send entry, a slot on every remote face point. A
// mismatch ends every process with one line naming both processes and their counts.
void check_face_lists();

// Solution buffers of the face-neighbour partners (solchanger, solchanges) with the centres
// of the cells behind every entry exchanged; the solution tables are zero.
void solex_alloc();

// Face neighbours on two processes whose centres lie on the same side of their shared face (a
// tangled cell, as the geometry phase finds for pairs on one process) end the run with one line
// naming both cells. Reads the halo centres of solex_alloc and the start-up node table; faces
// across periodic boundaries are not checked. Collective.
void tangled_across_processes();

// Builds the exchange schedule (jtot, jtotal) and makes the first stencil-halo exchange of the
// working solution. Collective; called outside a parallel region or by every thread of one.
void exchange_higher_pre();

// Per-stage stencil-halo exchange of the working solution (level 0) and of the running average.
// Called by every thread of the time loop's region (or outside any region).
void exchange_higher();
void exchange_higher_av();
// exchange_higher in two halves around work that reads no ghost row: start packs and posts,
// finish waits, fills the ghost rows and ends with a barrier. Every thread calls both.
void exchange_higher_start();
void exchange_higher_finish();

// Face-point value exchange of the reconstructed values (and, for Navier-Stokes, gradients) and
// of the MOOD troubled flags. Called by every thread of the region (or outside any region).
void exhboundhigher();
void exhboundhigher_mood();
// exhboundhigher in two halves around work that reads no received face value (the local and
// physical faces): start packs and posts, finish waits and ends with a barrier.
void exhboundhigher_start();
void exhboundhigher_finish();

// Exchange of the implicit increments: row e of the send buffer of face-neighbour partner j
// (iexboundhisi) takes the first nvar columns of declaration::impdu of send cell e (nvar:
// nof_variables, with Navier-Stokes also the turbulence and passive-scalar columns), and the
// receive buffers (iexboundhiri) get the partners' rows. Called by every thread of the region
// after the barrier that ends a sweep (or outside any region); returns after a closing barrier.
void exhboundhigher2(int n);

// Blocking-free exchange of the working solution of the cells behind the face-neighbour entries
// into solchanger (the fast mode's cell-value exchange).
void exchange_lower();

// Width of the face-point value rows: nof_variables, or for Navier-Stokes nof_variables + 5 T +
// 16 (3-D) or nof_variables + 4 T + 9 (2-D), T turbulence variables plus passive scalars.
int face_value_width();

// Widths of the column blocks of the face-point value rows, in their order: conserved values,
// turbulence and passive-scalar values, and with Navier-Stokes the face_gradients rows (the
// gradients of the viscous quantities and their extrapolated values) and the face_gradients_turb
// rows (the same of the turbulence and passive-scalar variables); they add up to
// face_value_width().
std::array<int, declaration::kFaceBlocks> face_value_blocks();

// Where the message of column block b of face-value send buffer k leaves from: the face storage
// itself when that block's rows lie there contiguous in send order, else the buffer's block.
const double* face_block_source(std::size_t k, int b);

}  // namespace communications

namespace memory {
// Frees the set-up twins of the face-neighbour lists (iexchanger1, iexchanges1).
void deallocatempi1();
// Frees the set-up twins of the stencil-halo lists (irecexr1, irecexs1).
void deallocatempi2();
// Free the vertex coordinates of the stencil-halo cells: those received (iexcordr) and those
// sent (iexcords).
void dealcordinates1(int n);
void dealcordinates2();
// The interior cells (boundary_cell other than 1) and the boundary cells of this process,
// ascending, in el_int and el_bnd with their counts.
void interior_boundary_lists();
}  // namespace memory

namespace local {
// Creates the stencil-halo buffers (iexcordr, iexcords, iexsolhir, iexsolhis), the records of
// the face-value buffers (iexboundhir, iexboundhis) and the face-node buffers (iexboundhirr,
// iexboundhiss), and exchanges the vertex coordinates of the stencil-halo cells (as stored,
// without periodic shift).
void exch_cords();
// Creates the buffers of the implicit-solver exchanges (iexboundhiri, iexboundhisi).
void exch_cords2();
// Exchanges the node numbers of the faces shared with other processes and marks the nodes of
// periodic partner faces on the side of the smaller global cell number as used (inoder tag).
void exch_cord3();
// Gives the face-value buffers their value tables (and, with MOOD below Navier-Stokes, flag
// tables).
void exch_cords_opt();
}  // namespace local
