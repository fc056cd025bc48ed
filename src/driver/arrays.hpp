#pragma once
// Contiguous per-cell arrays of the global data: one allocation per array with fixed strides,
// 0-based indices. The view types carry the names of the records they stand for, so that
// `u_c[i]` is the SolutionRecord of cell i and `rhs[i]` its ResidualRecord.
#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace declaration {

// SolutionRecord: the view of one cell's table of levels by variables (and, in u_c with
// averaging, its seven running statistics). Level l of the cell lies level_stride values after
// level 0 (the arrays are level-major).
struct SolutionRecord {
  double* values = nullptr;
  double* statistics = nullptr;  // null when the array has no statistics
  int levels = 0, variables = 0;
  std::size_t level_stride = 0;
  double& val(int level, int var) const {
    return values[static_cast<std::size_t>(level) * level_stride + static_cast<std::size_t>(var)];
  }
  double& stats(int k) const { return statistics[k]; }
};

// Per cell a table of L levels by V variables, stored level-major: every level is one
// contiguous block of rows x variables, element (i, level, var) at (level*R + i)*V + var, so a
// stage streams one level and a halo message packs contiguous rows. `u_c` (with 7 statistics
// per cell when averaging, cell-major) and `u_ct`.
//
// Ghosted rows: after the cells() own rows every level has ghost_rows() rows more (R = cells()
// + ghost_rows()), where the stencil-halo exchange puts the values of the cells other processes
// send (in level 0: the state of the last exchange), so that an own cell and a halo cell are
// both one row index.
class SolutionArray {
 public:
  static constexpr int kStats = 7;

  void allocate(int ncells, int nlevels, int nvars, bool with_stats = false, int ghosts = 0) {
    ncells_ = ncells > 0 ? ncells : 0;
    ghosts_ = ghosts > 0 ? ghosts : 0;
    levels_ = nlevels > 0 ? nlevels : 0;
    vars_ = nvars > 0 ? nvars : 0;
    values_.assign(level_stride() * static_cast<std::size_t>(levels_), 0.0);
    stats_.assign(with_stats ? static_cast<std::size_t>(ncells_) * kStats : 0, 0.0);
    has_stats_ = with_stats;
    allocated_ = true;
  }
  // Gives every level `ghosts` ghost rows (zeros), keeping the own rows' values.
  void set_ghost_rows(int ghosts) {
    ghosts = ghosts > 0 ? ghosts : 0;
    if (ghosts == ghosts_ || !allocated_) return;
    std::vector<double> v(static_cast<std::size_t>(ncells_ + ghosts) * vars_ * levels_, 0.0);
    const std::size_t own = static_cast<std::size_t>(ncells_) * vars_;
    for (int l = 0; l < levels_; ++l)
      std::copy(level(l), level(l) + own, v.data() + static_cast<std::size_t>(l) * (ncells_ + ghosts) * vars_);
    values_.swap(v);
    ghosts_ = ghosts;
  }
  void release() {
    values_ = decltype(values_)();
    stats_ = decltype(stats_)();
    ncells_ = ghosts_ = levels_ = vars_ = 0;
    has_stats_ = allocated_ = false;
  }
  bool allocated() const { return allocated_; }
  bool has_stats() const { return has_stats_; }
  int cells() const { return ncells_; }
  int ghost_rows() const { return ghosts_; }
  int rows() const { return ncells_ + ghosts_; }
  int levels() const { return levels_; }
  int variables() const { return vars_; }

  double& val(int i, int level, int var) { return values_[index(i, level) + static_cast<std::size_t>(var)]; }
  const double& val(int i, int level, int var) const {
    return values_[index(i, level) + static_cast<std::size_t>(var)];
  }
  double& stats(int i, int k) { return stats_[static_cast<std::size_t>(i) * kStats + static_cast<std::size_t>(k)]; }
  SolutionRecord operator[](int i) {
    return {values_.data() + index(i, 0),
            has_stats_ ? stats_.data() + static_cast<std::size_t>(i) * kStats : nullptr, levels_,
            vars_, level_stride()};
  }
  // Level l of every cell: cells() rows of variables() values (its ghost rows follow them).
  double* level(int l) { return values_.data() + static_cast<std::size_t>(l) * level_stride(); }
  const double* level(int l) const { return values_.data() + static_cast<std::size_t>(l) * level_stride(); }
  // Values of the own cells in one level (cells x variables).
  std::size_t level_size() const { return static_cast<std::size_t>(ncells_) * static_cast<std::size_t>(vars_); }
  // Distance between two levels (rows x variables, the ghost rows included).
  std::size_t level_stride() const { return static_cast<std::size_t>(rows()) * static_cast<std::size_t>(vars_); }
  double* data() { return values_.data(); }
  std::size_t size() const { return values_.size(); }

 private:
  std::size_t index(int i, int level) const {
    return (static_cast<std::size_t>(level) * static_cast<std::size_t>(rows()) + static_cast<std::size_t>(i)) *
           static_cast<std::size_t>(vars_);
  }
  std::vector<double> values_, stats_;
  int ncells_ = 0, ghosts_ = 0, levels_ = 0, vars_ = 0;
  bool has_stats_ = false, allocated_ = false;
};

// ExactSolutionRecord: the view of one cell's exact state (one level of V variables).
struct ExactSolutionRecord {
  double* values = nullptr;
  int variables = 0;
  double& val(int level, int var) const { return values[level * variables + var]; }
};

// `u_e`: per cell the exact or initial state of the test cases, one level of V variables.
class ExactSolutionArray {
 public:
  void allocate(int ncells, int nvars) { table_.allocate(ncells, 1, nvars); }
  void release() { table_.release(); }
  bool allocated() const { return table_.allocated(); }
  int cells() const { return table_.cells(); }
  int levels() const { return table_.levels(); }
  int variables() const { return table_.variables(); }
  double& val(int i, int level, int var) { return table_.val(i, level, var); }
  ExactSolutionRecord operator[](int i) { return {&table_.val(i, 0, 0), table_.variables()}; }

 private:
  SolutionArray table_;
};

// ResidualRecord: the view of one cell's residual, one value per variable.
struct ResidualRecord {
  double* values = nullptr;
  double& val(int var) const { return values[var]; }
};

// `rhs` and `rhst`: per cell the summed face fluxes minus sources; element (i, var) at i*V + var.
class ResidualArray {
 public:
  void allocate(int ncells, int nvars) {
    ncells_ = ncells > 0 ? ncells : 0;
    vars_ = nvars > 0 ? nvars : 0;
    values_.assign(static_cast<std::size_t>(ncells_) * vars_, 0.0);
    allocated_ = true;
  }
  void release() {
    values_ = decltype(values_)();
    ncells_ = vars_ = 0;
    allocated_ = false;
  }
  bool allocated() const { return allocated_; }
  int cells() const { return ncells_; }
  int variables() const { return vars_; }
  double& val(int i, int var) { return values_[static_cast<std::size_t>(i) * vars_ + var]; }
  ResidualRecord operator[](int i) { return {values_.data() + static_cast<std::size_t>(i) * vars_}; }
  double* data() { return values_.data(); }

 private:
  std::vector<double> values_;
  int ncells_ = 0, vars_ = 0;
  bool allocated_ = false;
};

// A dense real array of rank R (1 to 4), row-major with the cell index first, one allocation.
// Used for the implicit-solver arrays.
template <int R>
class RealArray {
  static_assert(R >= 1 && R <= 4);

 public:
  void allocate(const std::array<int, R>& extents, double fill = 0.0) {
    std::size_t total = 1;
    for (int d = 0; d < R; ++d) {
      extents_[d] = extents[d] > 0 ? extents[d] : 0;
      total *= static_cast<std::size_t>(extents_[d]);
    }
    values_.assign(total, fill);
    allocated_ = true;
  }
  void release() {
    values_ = decltype(values_)();
    extents_ = decltype(extents_)();
    allocated_ = false;
  }
  bool allocated() const { return allocated_; }
  int extent(int d) const { return extents_[d]; }
  const std::array<int, R>& extents() const { return extents_; }
  std::size_t size() const { return values_.size(); }
  double* data() { return values_.data(); }

  template <typename... I>
  double& operator()(I... idx) {
    static_assert(sizeof...(I) == R);
    return values_[offset({static_cast<int>(idx)...})];
  }

 private:
  std::size_t offset(const std::array<int, R>& idx) const {
    std::size_t o = 0;
    for (int d = 0; d < R; ++d) o = o * static_cast<std::size_t>(extents_[d]) + idx[d];
    return o;
  }
  std::vector<double> values_;
  std::array<int, R> extents_{};
  bool allocated_ = false;
};

}  // namespace declaration
