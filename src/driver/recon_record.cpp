/*
 * Packs the reconstruction data of a process's own cells into shared arrays and hands out views
 * that point into them. local_reconallocation3 derives each cell's counts from ielem and the
 * stencil table, allocate turns the counts into offsets, and operator[] rebuilds the pointers from
 * those offsets on each access, so a view is valid only until the next allocate or release. The
 * stencil table must therefore be filled before local_reconallocation3 and released after it. The
 * remaining functions create and free the calling thread's own geometry records.
 */
#include "driver/recon_record.hpp"

#include <mpi.h>
#include <omp.h>

#include <algorithm>

#include "driver/declaration.hpp"
#include "driver/recon_traits.hpp"

namespace declaration {

CellReconArray ilocal_recon3;
std::vector<local_element> ilocal_elem;
std::vector<local_node> ilocal_node;

// Works in two steps: the loop gives each cell its offsets as running totals, then the arrays are
// created at the final totals. Heads keep offsets, not pointers, because the arrays do not have
// their final storage while the loop runs.
void CellReconArray::allocate(const std::vector<CellSizes>& cells, int diagnostics_width) {
  head_.assign(cells.size(), Head{});
  diagnostics_width_ = std::max(diagnostics_width, 0);
  std::size_t ints = 0, reals = 0;
  int rows = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const CellSizes& c = cells[i];
    Head& h = head_[i];
    // An absent cell keeps a default head and takes no table space, yet it still owns a frame,
    // since frames are found by cell number alone.
    if (!c.present) continue;
    h.present = true;
    h.all_local = c.all_local;
    h.n_stencils = std::max(c.n_stencils, 0);
    h.count = h.n_stencils;
    h.stencil_size = std::max(c.stencil_size, 0);
    h.low_size = std::max(c.low_size, 0);
    h.n_volumes = c.wall ? std::max(h.stencil_size, 1) : 1;
    // Rows are numbered over the cells that want diagnostics only, so flags yes, no, yes give rows
    // 0, -1, 1 and two rows of storage.
    h.diagnostics = c.diagnostics ? rows++ : -1;
    h.ints = ints;
    h.reals = reals;
    const std::size_t tables = c.all_local == 1 ? 2 : 4;
    // With 5 stencils of 20 members, 8 low members and all_local 0, the cell takes 4 * 5 * 28 =
    // 560 integers; with all_local 1 it takes 280.
    ints += tables * static_cast<std::size_t>(h.n_stencils) * (h.stencil_size + h.low_size);
    reals += static_cast<std::size_t>(h.n_volumes);
  }
  ints_.assign(ints, -1);
  frames_.assign(cells.size() * 12, 0.0);
  volumes_.assign(reals, 0.0);
  diagnostics_.assign(static_cast<std::size_t>(rows) * diagnostics_width_, 0.0);
  allocated_ = true;
}

void CellReconArray::release() {
  // Assigning a fresh vector gives the memory back, whereas clear() would keep the capacity.
  head_ = decltype(head_)();
  ints_ = decltype(ints_)();
  frames_ = decltype(frames_)();
  volumes_ = decltype(volumes_)();
  diagnostics_ = decltype(diagnostics_)();
  diagnostics_width_ = 0;
  allocated_ = false;
}

std::size_t CellReconArray::bytes() const {
  return head_.size() * sizeof(Head) + ints_.size() * sizeof(int) +
         (frames_.size() + volumes_.size() + diagnostics_.size()) * sizeof(double);
}

void CellReconArray::set_stencil_count(int i, int count) {
  Head& h = head_[static_cast<std::size_t>(i)];
  // Only the visible count changes; n_stencils stays as allocated because the table offsets depend
  // on it. The clamp also stops the count from exceeding the reserved rows.
  h.count = std::clamp(count, 0, h.n_stencils);
}

CellReconRecord CellReconArray::operator[](int i) const {
  const Head& h = head_[static_cast<std::size_t>(i)];
  CellReconRecord r;
  r.all_local = h.all_local;
  if (!h.present) return r;
  r.n_stencils = h.count;
  r.stencil_size = h.stencil_size;
  r.low_size = h.low_size;
  // Tables of the cell in order: cells, local index, [owner, partner], then the same of the
  // lower-order stencils.
  const std::size_t full = static_cast<std::size_t>(h.n_stencils) * h.stencil_size;
  // Sized by the allocated n_stencils, not by the count in use: after directional stencils are
  // dropped, the later tables still start where allocate placed them.
  const std::size_t low = static_cast<std::size_t>(h.n_stencils) * h.low_size;
  int* p = ints_.data() + h.ints;
  auto take = [&p](std::size_t count) {
    int* q = p;
    p += count;
    return q;
  };
  r.stencil_cells = take(full);
  r.stencil_local_index = take(full);
  if (h.all_local == 0) {
    r.stencil_owner = take(full);
    r.stencil_partner = take(full);
  }
  if (h.low_size > 0) {
    r.stencil_cells_low = take(low);
    r.stencil_local_index_low = take(low);
    if (h.all_local == 0) {
      r.stencil_owner_low = take(low);
      r.stencil_partner_low = take(low);
    }
  }
  r.inv_jacobian = frames_.data() + static_cast<std::size_t>(i) * 12;
  r.ref_origin = r.inv_jacobian + 9;
  r.cell_volume = volumes_.data() + h.reals;
  r.n_cell_volumes = h.n_volumes;
  if (h.diagnostics >= 0)
    r.accuracy_diagnostics = diagnostics_.data() + static_cast<std::size_t>(h.diagnostics) * diagnostics_width_;
  return r;
}

}  // namespace declaration

namespace memory {

using namespace declaration;

bool wall_cell(const ElementRecord& e) {
  return e.boundary_cell == 1 && has_face_kind(e, BoundaryKind::wall);
}

namespace {

int stencil_members() {
  return std::max(numneighbours * std::max(settings.weno.iextend, 1), numneighbours);
}

std::size_t count(long long a) { return a > 0 ? static_cast<std::size_t>(a) : 0; }

}  // namespace

void local_elallocation(int /*n*/) {
  local_element& r = ilocal_elem.at(static_cast<std::size_t>(omp_get_thread_num()));
  r = local_element{};
  r.nstencil_slots = std::max(declaration::recon_traits(settings).stencil_slots, 0);
  r.members = stencil_members();
  // The product is formed in long long, so large slot and member counts cannot overflow int; zero
  // slots give empty vectors.
  const std::size_t size = count(static_cast<long long>(r.nstencil_slots) * r.members);
  for (auto* v : {&r.global_cell, &r.local_index, &r.owner_rank, &r.partner_index, &r.shape, &r.image})
    v->assign(size, 0);
  r.centre.assign(size, {0.0, 0.0, 0.0});
  r.volume.assign(size, 0.0);
}

void local_nallocation(int /*n*/) {
  local_node& r = ilocal_node.at(static_cast<std::size_t>(omp_get_thread_num()));
  r = local_node{};
  r.nstencil_slots = std::max(declaration::recon_traits(settings).stencil_slots, 0);
  r.members = stencil_members();
  const std::size_t size = count(static_cast<long long>(r.nstencil_slots) * r.members * kMaxVertices);
  r.node.assign(size, 0);
  r.xyz.assign(size, {0.0, 0.0, 0.0});
}

void local_delallocation() {
  ilocal_elem.at(static_cast<std::size_t>(omp_get_thread_num())) = local_element{};
}

void local_dnallocation() {
  ilocal_node.at(static_cast<std::size_t>(omp_get_thread_num())) = local_node{};
}

void localsdeallocation() { ilocalstencil.release(); }

void local_reconallocation3(int n) {
  MPI_Barrier(MPI_COMM_WORLD);
  const declaration::ReconTraits recon = declaration::recon_traits(settings);
  const bool ees5 = recon.family == 5;
  const int cells = std::max(xmpielrank, 0);
  // With default sizes no cell is present, so indexing yields views with null pointers and zero
  // counts, while cells() and allocated() still answer as usual.
  if (settings.spatial.fastest == 1) {
    ilocal_recon3.allocate(std::vector<CellReconArray::CellSizes>(static_cast<std::size_t>(cells)), 0);
    return;
  }
  const auto& table = ilocalstencil;
  std::vector<CellReconArray::CellSizes> sizes(static_cast<std::size_t>(cells));
  for (int i = 0; i < cells; ++i) {
    const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
    CellReconArray::CellSizes& c = sizes[static_cast<std::size_t>(i)];
    if (e.shape_code < 1 || e.shape_code > 6) continue;
    c.present = true;
    c.n_stencils = e.n_stencils;
    c.stencil_size = e.stencil_size;
    c.low_size = ees5 ? numneighbours2 : 0;
    c.wall = wall_cell(e);
    c.diagnostics = e.shape_code >= 5 && settings.cases.initcond == 0;
    // Any filled position of any slot owned elsewhere, or a reflected image (an image code of 27
    // or more: its values lie in a mirror row), makes the cell need the halo tables.
    c.all_local = 1;
    for (int s = 0; s < table.slots && c.all_local == 1; ++s) {
      // With ees 5 the directional slots hold numneighbours2 members and only slot 0 the full
      // stencil; the bound by table.positions keeps the scan inside the table.
      const int size = std::min(ees5 && s >= 1 ? numneighbours2 : e.stencil_size, table.positions);
      for (int k = 0; k < size; ++k) {
        const int g = table(i, s, k);
        // A negative entry is an unfilled position, and testing it first keeps it from indexing
        // xmpie. One halo or mirrored member settles the cell, so both loops stop there.
        if (g >= 0 && (xmpie[static_cast<std::size_t>(g)] != n || table.image_of(i, s, k) >= 27)) {
          c.all_local = 0;
          break;
        }
      }
    }
  }
  ilocal_recon3.allocate(sizes, std::max(7, recon.stencil_slots));
}

}  // namespace memory
