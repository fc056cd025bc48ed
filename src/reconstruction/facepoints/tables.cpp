// The dense tables of the evaluation and the set-up check of the face neighbours.
#include <algorithm>
#include <string>

#include "driver/fatal.hpp"
#include "driver/prestore_storage.hpp"
#include "parallel/halo.hpp"
#include "reconstruction/facepoints/reconstruct.hpp"

namespace recon {

using namespace declaration;

// Frames are built from ilocal_recon3 alone, and entry i of the result belongs to cell i of ielem.
std::vector<CellFrame> record_frames() {
  ReconInputs in;
  in.records = &ilocal_recon3;
  const int ncells = static_cast<int>(ielem.size());
  std::vector<CellFrame> frames(static_cast<std::size_t>(ncells));
  for (int i = 0; i < ncells; ++i) frames[static_cast<std::size_t>(i)] = cell_frame(in, i);
  return frames;
}

// Fills a new table set cell by cell, then sorts the cells by whether their reconstruction needs
// received rows. The caller's in supplies the records and gets the finished set in in.tables.
void prepare_evaluation(int n, ReconInputs& in) {
  using T = EvaluationTables;
  // Cleared here and set only after the last loop, so the helpers below that take in cannot pick
  // up an earlier table set or a half-filled one.
  in.tables = nullptr;
  auto t = std::make_shared<EvaluationTables>();
  const int ncells = static_cast<int>(ielem.size());
  const int dims = settings.cases.dimensiona == 2 ? 2 : 3;
  const bool records = in.records != nullptr;
  t->cells = ncells;
  t->cell.assign(static_cast<std::size_t>(ncells), T::Cell{});
  t->neighbours.assign(static_cast<std::size_t>(ncells) * kMaxFaces, MemberLocation{});
  t->bounds.assign(static_cast<std::size_t>(ncells), 0);
  t->volume.assign(static_cast<std::size_t>(ncells), 0.0);
  t->means.assign(static_cast<std::size_t>(ncells) * 3, 0.0);
  int stride = 0;
  // The longest stencil fixes one row length for all cells: with a stride of 20, the members of
  // cell 3 start at entry 60. Without records the stride stays 0 and the member table is empty.
  for (int i = 0; records && i < std::min(ncells, in.records->cells()); ++i)
    stride = std::max(stride, (*in.records)[i].stencil_size);
  t->member_stride = stride;
  t->members.assign(static_cast<std::size_t>(ncells) * stride, MemberLocation{});
  t->member_count.assign(static_cast<std::size_t>(ncells), 0);
  static const double kZeros[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < ncells; ++i) {
    const std::size_t c = static_cast<std::size_t>(i);
    const ElementRecord& e = ielem[c];
    T::Cell& tc = t->cell[c];
    const double vol = frame_volume(cell_frame(in, i), e, dims);
    t->volume[c] = vol;
    // Shape and flags.
    tc.faces = static_cast<std::uint8_t>(std::clamp(e.n_faces, 0, kMaxFaces));
    int total = 0;
    // The inner assignment stores the face's count and total adds the stored value, so four faces
    // of 3 points give 12.
    for (int f = 0; f < tc.faces; ++f) total += tc.points[f] = static_cast<std::uint8_t>(face_point_count(e, f));
    if (dims == 3 && e.order == 1 && e.dof == 3 && total <= kLinearPoints) {
      tc.flags |= T::kLinear;
      // Basis integrals divided by the volume give the means: an integral of 0.5 over a volume of
      // 2 gives 0.25. A cell that integ_basis does not reach gets zero means.
      const double* integrals = integ_basis.cells() > i && integ_basis.dof() >= 3 ? integ_basis[i].values : kZeros;
      const double r = 1.0 / vol;
      for (int k = 0; k < 3; ++k) t->means[c * 3 + static_cast<std::size_t>(k)] = integrals[k] * r;
    }
    if (e.hybrid_flag == 1) tc.flags |= T::kFirstOrder;
    if (e.full_stencil != 0) tc.flags |= T::kOwnStencil;
    // The central stencil, when every member is located.
    if (records && i < in.records->cells() && e.ggs_flag >= 0 && e.ggs_flag <= 2) {
      const CellReconRecord rec = (*in.records)[i];
      bool located = rec.n_stencils >= 1 && rec.stencil_size >= 2 && rec.stencil_local_index != nullptr;
      // Stops at the first member without a row. Entries already written then stay in the table,
      // but the flag stays clear and the count 0, so those two decide whether the row may be used.
      for (int k = 0; located && k < rec.stencil_size; ++k) {
        const MemberLocation m = stencil_member(in, i, k);
        located = m.row >= 0;
        t->members[c * stride + static_cast<std::size_t>(k)] = m;
      }
      if (located) {
        tc.flags |= T::kLeastSquares;
        t->member_count[c] = rec.stencil_size;
      }
    }
    // The face neighbours that bound the limiter, in face order.
    int k = 0;
    // k advances only for located neighbours, which packs them without gaps: if face 1 of faces 0
    // to 2 has none, slots 0 and 1 hold faces 0 and 2 and the bound is 2.
    for (int f = 0; f < e.n_faces; ++f) {
      const MemberLocation loc = neighbour_location(n, in, i, f);
      if (loc.row >= 0) t->neighbours[c * kMaxFaces + static_cast<std::size_t>(k++)] = loc;
    }
    t->bounds[c] = static_cast<std::uint8_t>(k);
  }
  // Every own cell in exactly one of the two lists of the MUSCL passes.
  std::vector<char> seen(static_cast<std::size_t>(ncells), 0);
  // Matching sizes alone do not prove coverage: for 3 cells, lists {0, 1} and {1} also add up to
  // 3. With repeats and out-of-range indices ruled out below, they do. checks_in_passes depends on
  // this result.
  bool cover = el_int.size() + el_bnd.size() == static_cast<std::size_t>(ncells);
  for (const std::vector<int>* list : {&el_int, &el_bnd})
    for (int i : *list) {
      if (i < 0 || i >= ncells || seen[static_cast<std::size_t>(i)]) cover = false;
      else seen[static_cast<std::size_t>(i)] = 1;
    }
  t->lists_cover = cover;
  // The cells by the rows their reconstruction reads (a member or neighbour not located counts
  // as received).
  std::vector<char> interior(static_cast<std::size_t>(ncells), 0);
  // Only cells of el_int can end up in halo_free; a cell found in neither list goes to halo_bound.
  for (int i : el_int)
    if (i >= 0 && i < ncells) interior[static_cast<std::size_t>(i)] = 1;
  // A null partner table means that no entry has a partner, so the local index decides alone.
  auto own_row = [](const int* local, const int* partner, std::size_t e) {
    return local[e] >= 0 && (partner == nullptr || partner[e] < 0);
  };
  for (int i = 0; i < ncells; ++i) {
    bool own = interior[static_cast<std::size_t>(i)] != 0;
    if (own && records && i < in.records->cells()) {
      const CellReconRecord rec = (*in.records)[i];
      if (rec.stencil_local_index)
        for (int s = 0; own && s < rec.n_stencils; ++s)
          for (int k = 0; own && k < rec.stencil_size; ++k)
            own = own_row(rec.stencil_local_index, rec.stencil_partner, rec.at(s, k));
      if (rec.stencil_local_index_low)
        for (int s = 1; own && s < rec.n_stencils; ++s)  // row 0 of the lower-order table unused
          for (int k = 0; own && k < rec.low_size; ++k)
            own = own_row(rec.stencil_local_index_low, rec.stencil_partner_low, rec.at_low(s, k));
    }
    const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
    // A cell that passed the stencil tests, or has no record, must also have every face neighbour
    // on this rank and without a partner.
    for (int f = 0; own && f < e.n_faces; ++f)
      own = (e.neigh_rank[f] < 0 || e.neigh_rank[f] == n) && neighbour_location(n, in, i, f).partner < 0;
    (own ? t->halo_free : t->halo_bound).push_back(i);
  }
  in.tables = std::move(t);
}

// Looks for the first cell with a face whose neighbour cannot be reached. key holds that cell's
// global id, or -1 when none fails, and also ends the outer loop.
void check_face_neighbours(int n, const ReconInputs& in) {
  long long key = -1;
  std::string message;
  const int ncells = static_cast<int>(ielem.size());
  for (int i = 0; i < ncells && key < 0; ++i) {
    const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
    for (int f = 0; f < e.n_faces; ++f) {
      // Cells and faces are numbered from one in the messages, so global id 4 reads as cell 5.
      const std::string cell = "cell " + std::to_string(e.global_id + 1);
      if (e.face_bound[f] >= 0) continue;
      const bool remote = e.neigh_rank[f] >= 0 && e.neigh_rank[f] != n;
      if (!remote && e.neigh_local[f] < 0) {
        key = e.global_id;
        message = cell + ": face " + std::to_string(f + 1) + " has neither a neighbour cell nor a boundary record";
        break;
      }
      if (!remote || in.records == nullptr) continue;
      // face_aux gives the neighbour's slot in the central stencil. The slot is range-checked
      // before it indexes the arrays, and the global id must match too, since a valid slot could
      // hold another cell.
      const int k = e.face_aux[f];
      const CellReconRecord r = in.records != nullptr ? (*in.records)[i] : CellReconRecord{};
      const bool located = k >= 0 && k < r.stencil_size && r.stencil_local_index[k] >= 0 &&
                           r.stencil_cells[k] == e.neigh_global[f];
      if (!located) {
        key = e.global_id;
        message = cell + ": the neighbour across face " + std::to_string(f + 1) + " (cell " +
                  std::to_string(e.neigh_global[f] + 1) + ") is not in its central stencil";
        break;
      }
    }
  }
  // Reached on every path, also with key -1 and an empty message when this process found nothing.
  io::collective_fatal(key, message);
}

}  // namespace recon
