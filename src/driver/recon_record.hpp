#pragma once
// The per-cell reconstruction record and the per-thread stencil localisation records.
//
// CellReconRecord (declaration::ilocal_recon3[i], one per own cell): where the members of the
// cell's admissible stencils are found, the cell's local frame and its local-frame volumes.
// Stencils are numbered 0, 1, ... over the admissible slots of the stencil table in slot order
// (0 the central stencil); member 0 of every stencil is the cell itself. An identity table of
// a cell holds n_stencils rows of stencil_size members, entry (s, k) at s * stencil_size + k;
// its lower-order twin (ees 5) rows of low_size members, row 0 unused. The pre-stored matrices
// of the stencils (pseudo-inverses, indicator matrices, wall systems) live in the contiguous
// arrays of driver/prestore_storage.hpp and the face-point values in driver/face_storage.hpp.
//
// All records lie in a few contiguous allocations (no cell owns heap memory): the frames with a
// fixed stride, the identity tables and volumes of every cell one after the other, each cell
// sized by its own counts.
//
// local_element, local_node (declaration::ilocal_elem, ilocal_node, one per thread): the stencil
// geometry of the one cell a thread is setting up, from the localisation to the pre-storage.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/element.hpp"

namespace declaration {

// The view of one cell's record. Pointers are null for the tables the cell does not have: the
// owner and partner tables exist only when all_local is 0, the _low tables only with ees 5,
// accuracy_diagnostics only for 2-D cells when initcond is 0.
struct CellReconRecord {
  // 1: every member of every stencil slot is owned by this process.
  int all_local = 1;
  int n_stencils = 0;    // admissible stencils (rows of the identity tables)
  int stencil_size = 0;  // members of a stencil (columns)
  int low_size = 0;      // members of a lower-order stencil (ees 5: numneighbours2), else 0
  // Member identities: global number, local index (owned) or position in the partner's receive
  // list (halo), owner rank and partner index (position in irecexr; -1 for owned members).
  int* stencil_cells = nullptr;
  int* stencil_local_index = nullptr;
  int* stencil_owner = nullptr;
  int* stencil_partner = nullptr;
  int* stencil_cells_low = nullptr;
  int* stencil_local_index_low = nullptr;
  int* stencil_owner_low = nullptr;
  int* stencil_partner_low = nullptr;
  // Local frame: local = inv_jacobian (row-major 3 x 3; 2-D uses the leading 2 x 2 block) times
  // (x - ref_origin).
  double* inv_jacobian = nullptr;
  double* ref_origin = nullptr;
  // Local-frame volumes (areas in 2-D): [0] the cell's own; a wall cell also holds those of the
  // members of its central stencil ([k], stencil_size entries in all).
  double* cell_volume = nullptr;
  int n_cell_volumes = 0;
  // 2-D accuracy test: the two relative errors of the cell in [0] and [1]
  // (max(7, typesten) entries).
  double* accuracy_diagnostics = nullptr;

  std::size_t at(int s, int k) const { return static_cast<std::size_t>(s) * stencil_size + k; }
  std::size_t at_low(int s, int k) const { return static_cast<std::size_t>(s) * low_size + k; }
};

// The records of all own cells.
class CellReconArray {
 public:
  // Per cell its shape, counts and whether it has the owner/partner tables, the wall volumes
  // and the accuracy diagnostics; every table is created (identity entries -1, reals 0).
  struct CellSizes {
    bool present = false;  // a shape code 1..6
    int all_local = 1, n_stencils = 0, stencil_size = 0, low_size = 0;
    bool wall = false, diagnostics = false;
  };
  void allocate(const std::vector<CellSizes>& cells, int diagnostics_width);
  void release();
  int cells() const { return static_cast<int>(head_.size()); }
  bool allocated() const { return allocated_; }
  CellReconRecord operator[](int i) const;
  // Lowers the stencil count of cell i (the pre-storage dropped directional stencils; their
  // rows of the identity tables come after the kept ones).
  void set_stencil_count(int i, int count);
  std::size_t bytes() const;

 private:
  struct Head {
    int all_local = 1, n_stencils = 0, stencil_size = 0, low_size = 0, n_volumes = 0;
    int count = 0;  // stencils in use (n_stencils until the pre-storage drops some)
    bool present = false;
    int diagnostics = -1;  // row in diagnostics_, -1 none
    std::size_t ints = 0, reals = 0;  // first entry of the cell in ints_ and volumes_
  };
  std::vector<Head> head_;
  mutable std::vector<int> ints_;
  mutable std::vector<double> frames_;  // 12 per cell: inv_jacobian then ref_origin
  mutable std::vector<double> volumes_;
  mutable std::vector<double> diagnostics_;
  int diagnostics_width_ = 0;
  bool allocated_ = false;
};

extern CellReconArray ilocal_recon3;

// The geometry of every member of every admissible stencil of the cell being set up: up to
// nstencil_slots stencils of `members` members of kMaxVertices vertices. Entry (s, k) at
// s * members + k; vertex v of member (s, k) at (s * members + k) * kMaxVertices + v, so that
// the members of one stencil, and their vertices, are contiguous. Centres and vertices are
// physical after the gathering, in the cell's local frame after the localisation.
struct local_element {
  int nstencil_slots = 0;
  int members = 0;
  std::vector<int> global_cell, local_index, owner_rank, partner_index, shape;
  std::vector<int> image;  // the member's image code (reconstruction/stencils/images.hpp)
  std::vector<std::array<double, 3>> centre;
  std::vector<double> volume;
  std::size_t at(int s, int k) const { return static_cast<std::size_t>(s) * members + k; }
};

struct local_node {
  int nstencil_slots = 0;
  int members = 0;
  std::vector<int> node;
  std::vector<std::array<double, 3>> xyz;
  std::size_t at(int s, int k, int v) const {
    return (static_cast<std::size_t>(s) * members + k) * kMaxVertices + v;
  }
};

// One record of each per thread, indexed by the OpenMP thread number (sized for the team by the
// main thread before the region that creates them).
extern std::vector<local_element> ilocal_elem;
extern std::vector<local_node> ilocal_node;

}  // namespace declaration

namespace memory {

// Whether local cell i is a wall cell: a boundary cell with a wall face.
bool wall_cell(const declaration::ElementRecord& e);

// Creates the calling thread's local_element / local_node: typesten stencils of
// numneighbours x iextend members (at least numneighbours), every entry 0. The vectors of
// records must hold the thread's entry.
void local_elallocation(int n);
void local_nallocation(int n);
// Release the calling thread's records.
void local_delallocation();
void local_dnallocation();
// Releases the stencil table.
void localsdeallocation();

// Creates ilocal_recon3 (collective: a barrier first): per own cell all_local (0 when some
// filled position of any of its stencil slots is owned by another process), the identity
// tables of its n_stencils admissible stencils, the frame, its local volumes (stencil_size of
// them for a wall cell) and, for 2-D cells when initcond is 0, the accuracy diagnostics.
// Nothing is created when fastest is 1.
void local_reconallocation3(int n);

}  // namespace memory
