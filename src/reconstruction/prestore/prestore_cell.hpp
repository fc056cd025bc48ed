#pragma once
// The per-cell pre-storage of the start-up loop and the marking of wall cells. The stencil
// localisation hands over, per cell, its stencils in the cell's local frame (CellStencils);
// everything pre-stored goes to the contiguous arrays of driver/prestore_storage.hpp.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "geometry/kernels.hpp"
#include "reconstruction/prestore/prestore.hpp"

namespace prestore {

// Most stencils one cell can have (typesten is at most 15).
inline constexpr int kMaxCellStencils = 16;

// One entry per stencil of a cell, held in place: the per-cell loop of the pre-storage makes
// one of these per cell and must not allocate. Pushing beyond kMaxCellStencils entries is fatal
// (through library::fatal).
template <class T>
class PerStencil {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;
  PerStencil() = default;
  PerStencil(std::initializer_list<T> values) {
    for (const T& v : values) push_back(v);
  }
  void push_back(const T& v);
  void clear() { n_ = 0; }
  std::size_t size() const { return static_cast<std::size_t>(n_); }
  bool empty() const { return n_ == 0; }
  T& operator[](std::size_t k) { return a_[k]; }
  const T& operator[](std::size_t k) const { return a_[k]; }
  T* begin() { return a_.data(); }
  T* end() { return a_.data() + n_; }
  const T* begin() const { return a_.data(); }
  const T* end() const { return a_.data() + n_; }
  operator std::vector<T>() const { return std::vector<T>(begin(), end()); }
  friend bool operator==(const PerStencil& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  std::array<T, kMaxCellStencils> a_{};
  int n_ = 0;
};

// Ends the run: a cell with more than kMaxCellStencils stencils.
[[noreturn]] void too_many_stencils();

template <class T>
void PerStencil<T>::push_back(const T& v) {
  if (n_ >= kMaxCellStencils) too_many_stencils();
  a_[static_cast<std::size_t>(n_++)] = v;
}

// The localised stencils of one cell: its frame (xi = inv_jacobian (x - origin)), its own
// local-frame volume, and its admissible stencils, the central one first. With the CWENO
// variant (ees 5) the stencils after the first are lower-order ones. No two stencils share
// vertex or volume storage.
struct CellStencils {
  transform::Mat3 inv_jacobian{};
  Vec3 origin{};
  double volume = 0.0;
  PerStencil<StencilGeometry> stencils;
  // 2-D accuracy test (initcond 0): where the diagnostics of the stencils go (width entries),
  // null for none.
  double* accuracy_diagnostics = nullptr;
  int diagnostics_width = 0;
};

// What the pre-storage of a cell found: how many basis functions each stencil determines
// (index 0 the central stencil), the stencils kept (a directional stencil that does not
// determine its whole basis is dropped; the others keep their order and are stored in the
// slots 0, 1, ... of the kept list), whether the cell was moved to its principal-axis frame
// (volume_factor: the ratio of the new local-frame volumes to the old), and whether a wall
// pivot was zero.
struct CellOutcome {
  PerStencil<int> determined;
  PerStencil<int> kept;
  bool reframed = false;
  double volume_factor = 1.0;
  int dof = 0, dof_low = 0;
  bool wall_pivot_zero = false;
  bool wall_reduced = false;  // a wall system kept fewer than dof - 1 functions
};

// The tally of a process's pre-storage: the failing cell of smallest global number, if any (a
// central stencil that determines no basis function, or a zero wall pivot), and the counts of
// directional stencils dropped and of central stencils and wall systems that keep only part of
// the basis. One tally per thread, merged in cell order.
struct PrestoreTally {
  std::int64_t failed_key = -1;
  std::string failed_message;
  long dropped_directional = 0, reduced_central = 0, reduced_wall = 0;
  // Adds the outcome of local cell i (global number global).
  void add(int global, const CellOutcome& o);
  void merge(const PrestoreTally& other);
};

// Collective, main thread: a failing cell on any process ends every process with its line (the
// smallest global number reports); otherwise process 0 writes the summed counts to
// "history.txt" when any is not zero.
void finish_prestore(const PrestoreTally& t);

// Collective, main thread, after pre-storage, with WENO (iweno 1) only: process 0 writes to
// "history.txt" how many cells of all processes WENO serves (full_stencil 1) out of how many;
// the others, with too few admissible stencils, take the limited polynomial of their central
// stencil. The counts of the own cells, summed over the processes.
void weno_census();

// Marks the wall cells of the process (ElementRecord.wall_cell: a boundary cell with a face
// whose boundary record has code 4) and creates their zeroed wall records (wall_slot, walls).
// Outside any parallel region.
void walls_higher(int n);

// Allocates integ_basis and the pre-stored arrays for the own cells from the settings and
// sizes (typesten stencils of idegfree functions and numneighbours - 1 rows; the CWENO
// twins; indicator matrices with WENO).
void allocate_prestore(int n);

// Pre-stores cell i: its basis integrals, the indicator matrices (WENO), every stencil's
// pseudo-inverse (with the rank test), the central stencil's volume spread (3-D) or largest
// member distance (2-D) in ElementRecord.stencil_ratio, the accuracy diagnostics where the
// caller asks for them (per kept stencil the ratio of the largest to the smallest non-zero
// magnitude of its pseudo-inverse, zero beyond), and for a wall cell of a Navier-Stokes run with least-squares viscous gradients
// (greengo and ggs_flag not 1) the wall-constrained systems.
// A directional stencil that does not determine its whole basis is dropped: the kept ones
// move up, ElementRecord.n_stencils becomes their count and full_stencil is counted again.
// A central stencil that determines only part of the basis (a mesh one cell thick) is done
// again in the cell's principal-axis frame (frame.hpp), in which the functions kept are the
// polynomials of the directions the stencil spans; cell's frame and volume are then replaced
// (the caller's member geometry is left as it was, in the old frame).
// Writes only the records of cell i; runs on the calling thread, in its workspace.
CellOutcome prestore_reconstruction(int n, int i, CellStencils& cell);

// The pre-storage of local cell i on the stencils the calling thread has just localised
// (local::localised_stencil), its outcome added to the thread's tally. The cell's
// reconstruction record follows: a new frame (with its local volumes), and after dropped
// directional stencils the identity tables of the kept ones moved up and the count lowered;
// the accuracy diagnostics are written there.
void prestore_localised(int n, int i, PrestoreTally& tally);

// The wall point and unit outward normal of a wall cell in physical coordinates: the vertex
// mean and Newell normal of its wall face of highest local number (start-up node table).
bool wall_point(int i, Vec3& point, Vec3& normal);

}  // namespace prestore
