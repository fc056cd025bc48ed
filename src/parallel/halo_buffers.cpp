// Buffers of the halo exchange and the set-up exchanges that fill them: the stencil-halo
// buffers with the vertex coordinates of the stencil-halo cells, the face-value, face-node and
// implicit buffers of the face-neighbour partners, the node numbers of shared faces, and the
// solution buffers with the centres of the cells across process-boundary faces.
#include <mpi.h>

#include <algorithm>
#include <cstdint>

#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "geometry/cells.hpp"
#include "parallel/communications.hpp"
#include "parallel/ghost_rows.hpp"
#include "parallel/messages.hpp"

namespace communications {

// The viscous case (itestcase 4) adds, for each of the nof_variables - 1 + T quantities, D
// derivatives and one extrapolated value. In 3-D with 5 variables and T = 1 that gives 5 + 1 + 4 *
// 5 = 26 columns; in 2-D with 4 variables and T = 0 it gives 4 + 3 * 3 = 13.
int face_value_width() {
  const auto& cs = declaration::settings.cases;
  // Clamped so that a negative sum of the two settings counts as no extra variables instead of
  // shrinking the row.
  const int T = std::max(cs.turbulenceequations + cs.passivescalar, 0);
  if (cs.itestcase == 4) {
    // The derivatives and the extrapolated values of the nof_variables - 1 viscous quantities,
    // then those of the turbulence and passive-scalar variables.
    const int D = cs.dimensiona == 3 ? 3 : 2;
    return cs.nof_variables + T + (D + 1) * (cs.nof_variables - 1 + T);
  }
  // Turbulence and passive-scalar values travel whenever there are any.
  return cs.nof_variables + T;
}

// Splits a row of face_value_width() columns into the blocks that travel as separate messages. The
// widths add up to the full width in both branches, and a block of width 0 is neither packed nor
// sent.
std::array<int, declaration::kFaceBlocks> face_value_blocks() {
  const auto& cs = declaration::settings.cases;
  const int T = std::max(cs.turbulenceequations + cs.passivescalar, 0);
  const int W = face_value_width();
  if (cs.itestcase != 4) return {cs.nof_variables, T, 0, 0};
  const int gt = (cs.dimensiona == 3 ? 4 : 3) * T;
  // The third block is what remains after the other three. In 3-D with 5 variables and T = 1, W is
  // 26 and gt is 4, so the blocks are 5, 1, 16 and 4.
  return {cs.nof_variables, T, W - cs.nof_variables - T - gt, gt};
}

// Sizes the receive tables from iexchanger and the send tables from iexchanges, then exchanges the
// cell centres once. The sol tables are only allocated here; exchange_lower fills them later. Both
// exchange lists and the centres in ielem must be ready before the call.
void solex_alloc() {
  using namespace declaration;
  const int D = settings.cases.dims;
  const auto& cs = settings.cases;
  // exchange_lower packs nof_variables values first and fits the turbulence variables into the
  // columns left over, so this width decides how many of them travel.
  const int nvars = cs.nof_variables + cs.turbulenceequations + cs.passivescalar;
  solchanger.assign(iexchanger.size(), SolutionBuffer{});
  solchanges.assign(iexchanges.size(), SolutionBuffer{});
  for (std::size_t k = 0; k < iexchanger.size(); ++k) {
    solchanger[k].partner_rank = iexchanger[k].partner_rank;
    solchanger[k].centres.allocate(iexchanger[k].nreceive, D);
    solchanger[k].sol.allocate(iexchanger[k].nreceive, nvars);
  }
  for (std::size_t j = 0; j < iexchanges.size(); ++j) {
    SolutionBuffer& b = solchanges[j];
    b.partner_rank = iexchanges[j].partner_rank;
    b.centres.allocate(iexchanges[j].ncells, D);
    b.sol.allocate(iexchanges[j].ncells, nvars);
    for (int m = 0; m < iexchanges[j].ncells; ++m) {
      const ElementRecord& e = ielem[iexchanges[j].cells[m]];
      const double c[3] = {e.centre_x, e.centre_y, e.centre_z};
      // Only the first D components are stored, so in 2-D a row holds two values and has no z to
      // read.
      for (int d = 0; d < D; ++d) b.centres(m, d) = c[d];
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
  Messages msg(solchanger.size() + solchanges.size());
  // Tables without entries are skipped on both the receiving and the sending side, so the two
  // partners must agree on the row count for a message to find its match.
  for (SolutionBuffer& b : solchanger)
    if (b.centres.size() > 0) msg.recv(b.centres.data.data(), b.centres.size(), b.partner_rank, kTagCentres);
  for (SolutionBuffer& b : solchanges)
    if (b.centres.size() > 0) msg.send(b.centres.data.data(), b.centres.size(), b.partner_rank, kTagCentres);
  msg.wait();
}

// Compares each own cell's centre with the one received from across the face, so solex_alloc must
// have run before it. Two centres on the same side of their shared face mark a tangled pair.
void tangled_across_processes() {
  using namespace declaration;
  const int n = mpiinfo::n;
  // Only the faces with a neighbour on another process are checked: they are the faces of the
  // send lists (face_send_order), so the walk grows with the process boundary, not with the
  // cells, and reads no other cell's record.
  const int nfaces = static_cast<int>(face_send_order.size());
  // INT64_MAX stands for no tangled pair found. The minimum over the threads makes the reported
  // pair independent of how the loop is divided.
  std::int64_t bad = INT64_MAX;
#pragma omp parallel for schedule(static) reduction(min : bad)
  for (int k = 0; k < nfaces; ++k) {
    // An entry packs cell and face as cell * kMaxFaces + face. With six faces per cell, for
    // example, entry 20 unpacks to cell 3 and face 2.
    const int c = static_cast<int>(face_send_order[static_cast<std::size_t>(k)] / kMaxFaces);
    const int f = static_cast<int>(face_send_order[static_cast<std::size_t>(k)] % kMaxFaces);
    const ElementRecord& e = ielem[c];
    const int g = e.neigh_global[f];
    // Periodic partners do not share a face: their faces lie a period apart.
    if (g < 0 || e.neigh_rank[f] == n || face_kind(e, f) == BoundaryKind::periodic) continue;
    // neigh_face is used here as the index of the partner in solchanger, not as a face number; the
    // slot of the face's point 0 gives the row within that partner's table.
    const double* centre = solchanger[e.neigh_face[f]].centres.row(face_slots.slot(c, f, 0));
    // A 2-D row ends after y, so z is set to zero rather than read past the row.
    const transform::Vec3 other{centre[0], centre[1], settings.cases.dims == 3 ? centre[2] : 0.0};
    if (transform::centres_on_same_side(c, f, other)) bad = std::min(bad, transform::tangled_pair_key(e.global_id, g));
  }
  transform::end_if_tangled(bad != INT64_MAX ? bad : -1);
}

// Builds ghost_first as running offsets. With partners receiving 3, 0 and 5 cells and two mirror
// rows, it becomes 0, 3, 3, 8 and ghost_total is 10. The extra last entry is where
// fill_mirror_rows begins to write.
void lay_out_ghost_rows() {
  using namespace declaration;
  ghost_first.assign(irecexr.size() + 1, 0);
  int total = 0;
  for (std::size_t p = 0; p < irecexr.size(); ++p) {
    ghost_first[p] = total;
    total += std::max(irecexr[p].nreceive, 0);
  }
  // The mirror rows after the stencil halo's.
  ghost_first[irecexr.size()] = total;
  total += static_cast<int>(mirror_rows.size());
  ghost_total = total;
  // The layout may be made before the solution storage exists. unpack_ghost_rows and
  // fill_mirror_rows compare the ghost row count with ghost_total and come back here when they
  // differ.
  if (u_c.allocated()) u_c.set_ghost_rows(total);
  if (u_ct.allocated()) u_ct.set_ghost_rows(total);
}

}  // namespace communications

namespace local {

using communications::Messages;
using namespace communications;

// Creates the stencil-halo and face buffers afresh, one per partner and in the order of the
// exchange lists, then exchanges the vertex coordinates. It must precede exch_cord3 and
// exch_cords_opt, which fill or size members of buffers made here; running it again discards what
// they set.
void exch_cords() {
  using namespace declaration;
  const bool three = settings.cases.dimensiona == 3;
  const int nvert = three ? 8 : 4, ndim = three ? 3 : 2;
  const auto& cs = settings.cases;
  const int nvars = cs.nof_variables + cs.turbulenceequations + cs.passivescalar;
  const double tolbig = settings.numeric.tolbig;

  auto coords_of = [&](exchange_cord& b, int rank, int ncells) {
    b.partner_rank = rank;
    b.ncells = ncells;
    b.nvert = nvert;
    b.ndim = ndim;
    // A cell with fewer vertices than nvert keeps -tolbig in its unused slots, and these travel
    // with the rest. The fixed stride lets both sides compute the message length from the cell
    // count alone: 10 cells in 3-D take 10 * 8 * 3 = 240 values.
    b.coords.assign(static_cast<std::size_t>(ncells) * nvert * ndim, -tolbig);
  };
  iexcordr.assign(irecexr.size(), exchange_cord{});
  iexsolhir.assign(irecexr.size(), StencilSolutionBuffer{});
  iexcords.assign(irecexs.size(), exchange_cord{});
  iexsolhis.assign(irecexs.size(), StencilSolutionBuffer{});
  iexboundhir.assign(iexchanger.size(), FaceValueBuffer{});
  iexboundhirr.assign(iexchanger.size(), FaceValueBuffer{});
  iexboundhis.assign(iexchanges.size(), FaceValueBuffer{});
  iexboundhiss.assign(iexchanges.size(), FaceValueBuffer{});
  MPI_Barrier(MPI_COMM_WORLD);
  for (std::size_t p = 0; p < irecexr.size(); ++p) {
    coords_of(iexcordr[p], irecexr[p].partner_rank, irecexr[p].nreceive);
    iexsolhir[p].partner_rank = irecexr[p].partner_rank;
    iexsolhir[p].sol.allocate(irecexr[p].nreceive, nvars);
  }
  communications::lay_out_ghost_rows();
  auto nodes_of = [&](FaceValueBuffer& b, int rank, int rows) {
    b.partner_rank = rank;
    b.node_cols = three ? 4 : 2;
    // -1 marks a column without a node, such as the fourth one of a triangular face; exch_cord3
    // skips these entries on arrival.
    b.nodes.assign(static_cast<std::size_t>(rows) * b.node_cols, -1);
  };
  for (std::size_t p = 0; p < iexchanger.size(); ++p) {
    iexboundhir[p].partner_rank = iexchanger[p].partner_rank;
    nodes_of(iexboundhirr[p], iexchanger[p].partner_rank, iexchanger[p].nreceive);
  }
  for (std::size_t p = 0; p < irecexs.size(); ++p) {
    coords_of(iexcords[p], irecexs[p].partner_rank, irecexs[p].ncells);
    iexsolhis[p].partner_rank = irecexs[p].partner_rank;
    iexsolhis[p].sol.allocate(irecexs[p].ncells, nvars);
  }
  for (std::size_t p = 0; p < iexchanges.size(); ++p) {
    iexboundhis[p].partner_rank = iexchanges[p].partner_rank;
    nodes_of(iexboundhiss[p], iexchanges[p].partner_rank, iexchanges[p].ncells);
  }
  // The coordinates of the cells sent, as stored (no periodic shift).
  for (std::size_t p = 0; p < irecexs.size(); ++p)
    for (int k = 0; k < irecexs[p].ncells; ++k) {
      const ElementRecord& e = ielem[irecexs[p].cells[k]];
      for (int v = 0; v < e.n_vertices; ++v)
        for (int d = 0; d < ndim; ++d) iexcords[p](k, v, d) = inoder[e.vertices[v]].coords[d];
    }
  MPI_Barrier(MPI_COMM_WORLD);
  Messages msg(iexcordr.size() + iexcords.size());
  for (exchange_cord& b : iexcordr)
    msg.recv(b.coords.data(), b.coords.size(), b.partner_rank, kTagCoordinates);
  for (exchange_cord& b : iexcords)
    msg.send(b.coords.data(), b.coords.size(), b.partner_rank, kTagCoordinates);
  msg.wait();
  MPI_Barrier(MPI_COMM_WORLD);
}

// Allocates the buffers in which exhboundhigher2 exchanges the rows of impdu; no values are sent
// here. That exchange writes zeros into the columns beyond those its test case uses, so the full
// width suits every case.
void exch_cords2() {
  using namespace declaration;
  const auto& cs = settings.cases;
  const int nvars = cs.nof_variables + cs.turbulenceequations + cs.passivescalar;
  iexboundhiri.assign(iexchanger.size(), FaceValueBuffer{});
  iexboundhisi.assign(iexchanges.size(), FaceValueBuffer{});
  for (std::size_t p = 0; p < iexchanger.size(); ++p) {
    iexboundhiri[p].partner_rank = iexchanger[p].partner_rank;
    iexboundhiri[p].values.allocate(iexchanger[p].nreceive, nvars);
  }
  for (std::size_t p = 0; p < iexchanges.size(); ++p) {
    iexboundhisi[p].partner_rank = iexchanges[p].partner_rank;
    iexboundhisi[p].values.allocate(iexchanges[p].ncells, nvars);
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// Sends the node numbers of each shared face, then tags the nodes of periodic partner faces from
// the received rows. The node buffers must already have been sized by exch_cords.
void exch_cord3() {
  using namespace declaration;
  const int n = mpiinfo::n;
  const bool three = settings.cases.dimensiona == 3;
  for (std::size_t q = 0; q < iexchanges.size(); ++q) {
    FaceValueBuffer& b = iexboundhiss[q];
    for (int u = 0; u < iexchanges[q].ncells; ++u) {
      const ElementRecord& e = ielem[iexchanges[q].cells[u]];
      const int f = iexchanges[q].face[u];
      // A 3-D face of type 5 has four nodes and other 3-D faces three; a 2-D face is an edge with
      // two.
      const int m = three ? (e.face_type[f] == 5 ? 4 : 3) : 2;
      for (int k = 0; k < m; ++k) b.node(u, k) = e.face_nodes[f][k];
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
  {
    Messages msg(iexboundhirr.size() + iexboundhiss.size());
    for (FaceValueBuffer& b : iexboundhirr)
      msg.recv(b.nodes.data(), b.nodes.size(), b.partner_rank, kTagFaceNodes);
    for (FaceValueBuffer& b : iexboundhiss)
      msg.send(b.nodes.data(), b.nodes.size(), b.partner_rank, kTagFaceNodes);
    msg.wait();
  }
  // Nodes of periodic partner faces on other processes, on the side of the smaller cell number
  // (the faces with a neighbour on another process are those of the send lists).
  for (const std::size_t cf : face_send_order) {
    const int c = static_cast<int>(cf / kMaxFaces), f = static_cast<int>(cf % kMaxFaces);
    const ElementRecord& e = ielem[c];
    const int g = e.neigh_global[f];
    // Of a periodic pair, only the process holding the smaller global number goes on. For cells 12
    // and 40, the owner of 12 tags the nodes of the face of 40, and the owner of 40 skips the
    // pair.
    if (g < 0 || e.neigh_rank[f] == n || g <= e.global_id || face_kind(e, f) != BoundaryKind::periodic) continue;
    FaceValueBuffer& b = iexboundhirr[e.neigh_face[f]];
    const int row = face_slots.slot(c, f, 0);
    const int k = three ? (e.face_type[f] == 5 ? 4 : 3) : 2;
    for (int a = 0; a < k; ++a) {
      const int m = b.node(row, a);
      // The received number indexes inoder directly, so both processes must number the nodes
      // alike. The bounds test drops the -1 fillers, and a node reached through several faces just
      // gets the same tag again.
      if (m >= 0 && m < static_cast<int>(inoder.size())) inoder[m].tag = m;
    }
  }
}

// Sizes the face-point tables once their width is known, on buffers that exch_cords has already
// created.
void exch_cords_opt() {
  using namespace declaration;
  const int W = communications::face_value_width();
  const std::array<int, kFaceBlocks> blocks = communications::face_value_blocks();
  const bool flags = settings.mood.mood == 1;
  for (std::size_t p = 0; p < iexchanger.size(); ++p) {
    iexboundhir[p].values.allocate(iexchanger[p].nreceive, W);
    // Both sides need the same block widths, because the blocks of a partner travel under one tag
    // and are matched by their order.
    iexboundhir[p].set_blocks(blocks);
    // The one-column flag table exists only with mood equal to 1; exhboundhigher_mood writes to it
    // and so depends on this setting.
    if (flags) iexboundhir[p].flags.allocate(iexchanger[p].nreceive, 1);
  }
  for (std::size_t p = 0; p < iexchanges.size(); ++p) {
    const exchange& s = iexchanges[p];
    FaceValueBuffer& b = iexboundhis[p];
    b.values.allocate(s.ncells, W);
    b.set_blocks(blocks);
    if (flags) b.flags.allocate(s.ncells, 1);
    // Forgets any earlier mapping of send rows to the face storage. Until exchange_higher_pre maps
    // them again, block_in_place finds no block to send directly, and each row is looked up while
    // packing.
    b.pack_rows.clear();
    b.pack_block = -1;
    b.pack_stamp = 0;
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace local
