#include "solver/mood_fluxes.hpp"

#include <algorithm>

#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "parallel/halo.hpp"
#include "solver/face_access.hpp"

namespace fluxes {

namespace {

using namespace declaration;

constexpr int kStageInput = 2;  // level of u_c holding the stage's input state

// The lists of one recomputation, sized once for every own cell and face, so that no call
// allocates.
struct MarkedLists {
  std::vector<int> cells, faces;
  std::vector<unsigned char> seen;  // per face of the face list: already listed
};
MarkedLists marked;

// Collected by one thread: the marked own cells in ascending order and their
// faces in the order met.
void collect_marked() {
  MarkedLists& m = marked;
  const FaceList& L = face_list;
  const int ncells = static_cast<int>(ielem.size());
  if (m.seen.size() != static_cast<std::size_t>(L.size())) {
    m.seen.assign(static_cast<std::size_t>(L.size()), 0);
    m.cells.reserve(static_cast<std::size_t>(ncells));
    m.faces.reserve(static_cast<std::size_t>(L.size()));
  }
  m.cells.clear();
  m.faces.clear();
  for (int i = 0; i < ncells; ++i) {
    if (step.recompute[static_cast<std::size_t>(i)] != 1) continue;
    m.cells.push_back(i);
    const int* codes = &L.cell_faces[static_cast<std::size_t>(i) * kMaxFaces];
    for (int l = 0; l < kMaxFaces; ++l) {
      if (codes[l] < 0) continue;
      const int k = codes[l] >> 1;
      if (m.seen[static_cast<std::size_t>(k)]) continue;
      m.seen[static_cast<std::size_t>(k)] = 1;
      m.faces.push_back(k);
    }
  }
  for (int k : m.faces) m.seen[static_cast<std::size_t>(k)] = 0;
}

// Cascade level 2: the states of the troubled cells become their stage-input averages, in the
// face values of own cells and in the received rows of neighbours on other processes.
void first_order_states(int n, const FluxModel& fm, const recon::ReconInputs& in) {
  const FaceList& L = face_list;
  const int nv = fm.nv;
  const int ncells = static_cast<int>(marked.cells.size());
#pragma omp for schedule(static) nowait
  for (int a = 0; a < ncells; ++a) {
    const int i = marked.cells[static_cast<std::size_t>(a)];
    if (step.troubled[static_cast<std::size_t>(i)] != 1) continue;
    const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
    const double* avg = &u_c.val(i, kStageInput, 0);
    for (int f = 0; f < e.n_faces; ++f)
      for (int q = 0, np = recon::face_point_count(e, f); q < np; ++q) std::copy(avg, avg + nv, face_values.at(i, f, q));
  }
  const int nfaces = static_cast<int>(marked.faces.size());
#pragma omp for schedule(static)
  for (int a = 0; a < nfaces; ++a) {
    const int k = marked.faces[static_cast<std::size_t>(a)];
    if (k < L.first_remote()) continue;
    const int i = L.cell[k], l = L.face[k];
    FaceValueBuffer& rows = iexboundhir[static_cast<std::size_t>(L.other[k])];
    const double* avg = nullptr;
    for (int q = 0; q < L.points[k]; ++q) {
      const int slot = face_slots.slot(i, l, q);
      if (!(rows.flags(slot, 0) > 0.5)) continue;
      if (!avg) avg = recon::neighbour_values(n, in, i, l, false, kStageInput);
      std::copy(avg, avg + nv, rows.block_row(0, slot));
    }
  }
}

void recompute(int n, const FluxModel& m, library::RegionErrors& errors, int cascade, const recon::ReconInputs& in) {
#pragma omp single
  collect_marked();
  if (cascade == 2) first_order_states(n, m, in);
  convective_rows(m, marked.faces, errors);
  convective_sums(m, marked.cells.data(), static_cast<int>(marked.cells.size()));
}

}  // namespace

void calculate_fluxeshi_convective_mood(int n, const FluxModel& m, library::RegionErrors& errors, int cascade,
                                        const recon::ReconInputs& in) {
  recompute(n, m, errors, cascade, in);
}
void calculate_fluxeshi_convective2d_mood(int n, const FluxModel& m, library::RegionErrors& errors, int cascade,
                                          const recon::ReconInputs& in) {
  recompute(n, m, errors, cascade, in);
}

std::span<const int> mood_marked_cells() { return marked.cells; }
std::span<const int> mood_marked_faces() { return marked.faces; }

}  // namespace fluxes
