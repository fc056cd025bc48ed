// Which stencils of a cell are admissible, the full-stencil flag, the merged stencils of the
// ees 2 and 4 variants, and each face neighbour's position in the central stencil: the end of
// the stencil phase, after the searches have filled the stencil table.
#include <mpi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "reconstruction/stencils/images.hpp"
#include "reconstruction/stencils/selection.hpp"
#include "shapes/shapes.hpp"

namespace library {

using declaration::ElementRecord;
using declaration::settings;

namespace {
// Merge pairs (A, B) of slots (0-based) per shape code 1..6 for ees 2; -1 ends a list.
constexpr int kMergeEes2[7][6][2] = {
    {},
    {{1, 3}, {2, 4}, {5, 7}, {6, 8}, {9, 11}, {10, 12}},
    {{1, 4}, {3, 6}, {5, 8}, {7, 2}, {-1, -1}, {-1, -1}},
    {{1, 9}, {2, 5}, {3, 7}, {4, 8}, {6, 10}, {-1, -1}},
    {{1, 3}, {2, 4}, {5, 8}, {6, 10}, {7, 9}, {-1, -1}},
    {{1, 5}, {2, 6}, {3, 7}, {4, 8}, {-1, -1}, {-1, -1}},
    {{1, 4}, {2, 5}, {3, 6}, {-1, -1}, {-1, -1}, {-1, -1}},
};

// Writes the merged stencils of the pairs into slots 1, 2, ... (positions 1 .. size - 1,
// cell, A(1), B(1), A(2), B(2), ...), all pairs read before any slot is written, and clears
// every slot from `pairs` + 1 on.
void merge(int i, const int (*pairs)[2], int npairs) {
  // Row pointers and sizes come from the shared stencil table, so the rows are rewritten in place.
  // Position 0 of a slot is never written here: it keeps the cell that the search put there.
  auto& table = declaration::ilocalstencil;
  const int size = std::min(declaration::ielem[static_cast<std::size_t>(i)].stencil_size, table.positions);
  const bool images = table.has_images();
  // Members and their image codes, each pair's merged stencil after the other.
  std::vector<int> merged(static_cast<std::size_t>(npairs) * std::max(size, 0), -1), codes(merged.size(), 0);
  // Only the front part of each parent survives. With size 10, positions 1 to 9 take members 1 to
  // 5 of A and 1 to 4 of B: p = 3 is odd and reads A(2), p = 4 reads B(2).
  for (int t = 0; t < npairs; ++t) {
    const int* a = table.row(i, pairs[t][0]);
    const int* b = table.row(i, pairs[t][1]);
    for (int p = 1; p < size; ++p) {
      const std::size_t at = static_cast<std::size_t>(t) * size + p;
      const int slot = p % 2 == 1 ? pairs[t][0] : pairs[t][1];
      const int k = p % 2 == 1 ? (p + 1) / 2 : p / 2;
      merged[at] = p % 2 == 1 ? a[k] : b[k];
      // The image code must travel with its member, since the same cell number under another code
      // is a cell in another place.
      if (images) codes[at] = table.image_row(i, slot)[k];
    }
  }
  for (int t = 0; t < npairs; ++t) {
    int* row = table.row(i, t + 1);
    for (int p = 1; p < size; ++p) {
      row[p] = merged[static_cast<std::size_t>(t) * size + p];
      if (images) table.image_row(i, t + 1)[p] = codes[static_cast<std::size_t>(t) * size + p];
    }
  }
  // Slots filled with -1 fail admissible(), so later passes over the table find the central and
  // the merged stencils alone.
  for (int s = npairs + 1; s < table.slots; ++s) {
    std::fill_n(table.row(i, s), table.positions, -1);
    if (images) std::fill_n(table.image_row(i, s), table.positions, 0);
  }
}

// Global numbers count from 0 inside the program and from 1 in messages.
std::string cell_label(int global) { return "cell " + std::to_string(global + 1); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Admissibility.

int slot_size(int i, int s) {
  // With ees 5 the slots after the central one hold the shorter lower-order stencils. The cap
  // below keeps callers inside a table row.
  const int size = settings.weno.ees == 5 && s >= 1 ? declaration::numneighbours2
                                                     : declaration::ielem[static_cast<std::size_t>(i)].stencil_size;
  return std::min(size, declaration::ilocalstencil.positions);
}

// A stencil counts only when complete: one negative entry within its slot size rejects it. Entries
// past that size are not looked at, so a shorter ees 5 stencil may leave the rest of its row
// empty.
bool admissible(int i, int s) {
  const int* row = declaration::ilocalstencil.row(i, s);
  const int size = slot_size(i, s);
  for (int k = 0; k < size; ++k)
    if (row[k] < 0) return false;
  return true;
}

// Decides from the number of admissible stencils, the central one included. For a cell with 6
// faces, ees 1 or 2 asks for at least 8, ees 0 for at least 4, and ees 4 or more for at least 3.
// With initcond 101, ees 0 and ees 4 or more ask for exactly 7 instead. An ees of 3 gives false.
bool full_stencil_rule(int ees, int initcond, int count, int n_faces) {
  const bool ic101 = initcond == 101;
  if (ees == 0) return ic101 ? count == n_faces + 1 : count > 3;
  if (ees == 1 || ees == 2) return count > n_faces + 1;
  if (ees >= 4) return ic101 ? count == n_faces + 1 : count > 2;
  return false;
}

void stencils(int /*n*/) {
  using namespace declaration;
  MPI_Barrier(MPI_COMM_WORLD);
  const int ees = settings.weno.ees;
  const int slots = ilocalstencil.slots;
  for (int i = 0; i < xmpielrank; ++i) {
    ElementRecord& e = ielem[static_cast<std::size_t>(i)];
    int count = 0;
    for (int s = 0; s < slots; ++s) count += admissible(i, s) ? 1 : 0;
    e.n_stencils = count;
    // Judged on the count before merging: the next loop lowers n_stencils but leaves this flag as
    // it is.
    e.full_stencil = full_stencil_rule(ees, settings.cases.initcond, count, e.n_faces) ? 1 : 0;
  }
  for (int i = 0; i < xmpielrank; ++i) {
    ElementRecord& e = ielem[static_cast<std::size_t>(i)];
    const int F = e.n_faces;
    // The pairs name fixed slots and merge() does not test for empty ones, so the full count is
    // required. A cell with 6 faces must have 13 stencils and ends with 7; with 12 it keeps them
    // all unmerged.
    if (ees == 2 && e.n_stencils == 2 * F + 1 && e.shape_code >= 1 && e.shape_code <= 6 &&
        2 * F + 1 <= slots) {
      merge(i, kMergeEes2[e.shape_code], F);
      // The count must follow the table, because the localisation counts the admissible slots
      // again and reports an error when the two differ.
      e.n_stencils = F + 1;
    } else if (ees == 4 && e.n_stencils == F + 1 && F + 1 <= slots) {
      static constexpr int hex[3][2] = {{1, 2}, {3, 4}, {5, 6}};
      static constexpr int quad[2][2] = {{1, 3}, {2, 4}};
      // Only these two shapes are merged under ees 4: a hexahedron goes from 7 stencils to 4, a
      // quadrilateral from 5 to 3. Other shapes keep their slots and count.
      if (e.shape_code == kHexahedron) {
        merge(i, hex, 3);
        e.n_stencils = 4;
      } else if (e.shape_code == kQuadrilateral) {
        merge(i, quad, 2);
        e.n_stencils = 3;
      }
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

void stencil_face_positions(int /*n*/) {
  using namespace declaration;
  // Global number of the first failing cell met, or -1 while none has failed; a failure also stops
  // the outer loop.
  long long key = -1;
  std::string message;
  for (int i = 0; i < xmpielrank && key < 0; ++i) {
    ElementRecord& e = ielem[static_cast<std::size_t>(i)];
    const int size = slot_size(i, 0);
    if (!admissible(i, 0)) {
      // Counts the filled positions before the first gap, for the message only.
      int found = 0;
      while (found < size && ilocalstencil(i, 0, found) >= 0) ++found;
      key = e.global_id;
      message = cell_label(e.global_id) + ": too few connected cells for a central stencil (" +
                std::to_string(found) + " of " + std::to_string(size) + "): spatialorder " +
                std::to_string(settings.spatial.spatialorder) + " (line 30 of \"ORMELA.DAT\") needs " +
                std::to_string(size) + " connected cells around every cell, and the mesh has " +
                std::to_string(imaxe) + " cells";
      break;
    }
    const int* central = ilocalstencil.row(i, 0);
    for (int f = 0; f < e.n_faces; ++f) {
      const int g = e.neigh_global[static_cast<std::size_t>(f)];
      e.face_aux[static_cast<std::size_t>(f)] = -1;
      // No neighbouring cell across this face, so its position stays -1.
      if (g < 0) continue;
      // The neighbour itself, not a reflected image of it.
      const int* hit = central;
      // Only the mirror part of the code is tested: a neighbour reached through a periodic shift
      // still matches.
      while (hit != central + size &&
             (*hit != g || mirror_part(ilocalstencil.image_of(i, 0, static_cast<int>(hit - central))) != 0))
        ++hit;
      if (hit == central + size) {
        key = e.global_id;
        message = cell_label(e.global_id) + ": face neighbour " + cell_label(g) +
                  " is not in its central stencil of " + std::to_string(size) + " cells";
        // Leaves the face loop only; the outer loop then ends because key is no longer negative.
        break;
      }
      e.face_aux[static_cast<std::size_t>(f)] = static_cast<int>(hit - central);
    }
  }
  // Reached by every process, with key -1 where nothing failed, since the call is collective.
  io::collective_fatal(key, message);
}

}  // namespace library
