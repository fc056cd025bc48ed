#pragma once
// Pre-stored reconstruction data of every own cell, one contiguous allocation per array with
// fixed strides (cell index first): the basis integrals that make each cell's basis zero-mean,
// the least-squares pseudo-inverses of its stencils, its smoothness-indicator matrices, and the
// wall-constrained systems of wall cells. Created once at start-up, filled by the per-cell
// pre-storage and only read afterwards.
#include <cstddef>
#include <vector>

namespace declaration {

// IntegBasisRecord: the view of one cell's basis integrals (values: dof entries; values_low:
// the lower-order basis of the CWENO variant, null without it).
struct IntegBasisRecord {
  double* values = nullptr;
  double* values_low = nullptr;
};

class IntegBasisArray {
 public:
  // ncells records of ndof values (and ndof_low lower-order values when positive), zeroed.
  void allocate(int ncells, int ndof, int ndof_low);
  void release();
  int cells() const { return ncells_; }
  int dof() const { return ndof_; }
  IntegBasisRecord operator[](int i) {
    return {values_.data() + static_cast<std::size_t>(i) * ndof_,
            ndof_low_ > 0 ? low_.data() + static_cast<std::size_t>(i) * ndof_low_ : nullptr};
  }
  std::size_t bytes() const { return (values_.size() + low_.size()) * sizeof(double); }

 private:
  std::vector<double> values_, low_;
  int ncells_ = 0, ndof_ = 0, ndof_low_ = 0;
};

// Per cell and stencil slot the pseudo-inverse block (dof rows by rows columns, column-major:
// column k-1 belongs to stencil member k), and per cell the indicator matrix (dof x dof). The
// lower-order twins of the CWENO variant have their own extents. A cell's full-order blocks
// take `full_slots` slots (the most stencils any cell of the process has; 1 for CWENO, whose
// other stencils are lower-order), its lower-order blocks `stencils` slots.
class PrestoreArrays {
 public:
  void allocate(int ncells, int stencils, int dof, int rows, bool indicators, int dof_low,
                int rows_low, int full_slots);
  void release();
  int stencils() const { return stencils_; }
  int full_slots() const { return full_slots_; }
  int dof() const { return dof_; }
  int rows() const { return rows_; }
  int dof_low() const { return dof_low_; }
  int rows_low() const { return rows_low_; }
  bool has_indicators() const { return !indicator_.empty(); }
  double* stencil_pinv(int cell, int s) {
    return pinv_.data() + (static_cast<std::size_t>(cell) * full_slots_ + s) * dof_ * rows_;
  }
  double* stencil_pinv_low(int cell, int s) {
    return pinv_low_.data() + (static_cast<std::size_t>(cell) * stencils_ + s) * dof_low_ * rows_low_;
  }
  // The block `ahead` blocks after stencil slot s of a cell in storage order (the next cells'
  // follow the cell's last slot), null past the end: what a pass over the cells in ascending
  // order reads soon.
  const double* pinv_ahead(int cell, int s, int ahead, bool low) const {
    const std::vector<double>& v = low ? pinv_low_ : pinv_;
    const std::size_t block = low ? static_cast<std::size_t>(dof_low_) * rows_low_ : static_cast<std::size_t>(dof_) * rows_;
    const std::size_t at = (static_cast<std::size_t>(cell) * (low ? stencils_ : full_slots_) + s + ahead) * block;
    return at + block <= v.size() ? v.data() + at : nullptr;
  }
  double* indicator_matrix(int cell) {
    return indicator_.data() + static_cast<std::size_t>(cell) * dof_ * dof_;
  }
  double* indicator_matrix_low(int cell) {
    return indicator_low_.data() + static_cast<std::size_t>(cell) * dof_low_ * dof_low_;
  }
  // Whether the central stencil of a cell determines every basis function (set by the
  // pre-storage; a stencil whose symmetry hides a function leaves it out).
  bool central_complete(int cell) const {
    return static_cast<std::size_t>(cell) >= complete_.size() || complete_[static_cast<std::size_t>(cell)] != 0;
  }
  void set_central_complete(int cell, bool complete) {
    if (static_cast<std::size_t>(cell) < complete_.size()) complete_[static_cast<std::size_t>(cell)] = complete ? 1 : 0;
  }
  std::size_t bytes() const {
    return (pinv_.size() + pinv_low_.size() + indicator_.size() + indicator_low_.size()) * sizeof(double);
  }

 private:
  std::vector<double> pinv_, pinv_low_, indicator_, indicator_low_;
  std::vector<unsigned char> complete_;
  int stencils_ = 0, full_slots_ = 0, dof_ = 0, rows_ = 0, dof_low_ = 0, rows_low_ = 0;
};

// The wall-constrained systems of one wall cell (reduced column j' is basis function j' below
// the pivot and j' + 1 from it on; matrices column-major).
struct WallRecord {
  std::vector<double> point_basis;              // (dof) value row at the wall point
  std::vector<double> point_normal_derivative;  // (dof) normal-derivative row
  int dirichlet_pivot = -1, neumann_pivot = -1;
  std::vector<double> dirichlet_matrix, neumann_matrix;    // (rows, dof - 1)
  std::vector<double> dirichlet_inverse, neumann_inverse;  // (dof - 1, dof - 1)
  std::vector<double> rows;                                // (rows, dof) central-stencil rows
};

extern IntegBasisArray integ_basis;
extern PrestoreArrays prestored;
// wall_slot[i]: the index in `walls` of local cell i's systems, -1 for a cell without a wall.
extern std::vector<int> wall_slot;
extern std::vector<WallRecord> walls;

}  // namespace declaration
