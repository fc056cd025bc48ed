/*
 * Holds the global pre-stored reconstruction arrays and sizes and frees their storage. Both
 * allocate functions turn negative extents into 0, and allocating again resets the contents, so
 * pointers handed out earlier must not be kept. The wall lists are not touched by either class.
 */
#include "driver/prestore_storage.hpp"

#include <algorithm>

namespace declaration {

IntegBasisArray integ_basis;
PrestoreArrays prestored;
std::vector<int> wall_slot;
std::vector<WallRecord> walls;

void IntegBasisArray::allocate(int ncells, int ndof, int ndof_low) {
  ncells_ = std::max(ncells, 0), ndof_ = std::max(ndof, 0), ndof_low_ = std::max(ndof_low, 0);
  values_.assign(static_cast<std::size_t>(ncells_) * ndof_, 0.0);
  low_.assign(static_cast<std::size_t>(ncells_) * ndof_low_, 0.0);
}

void IntegBasisArray::release() {
  // Assigning an empty vector gives the memory back; clear() would keep the capacity.
  values_ = decltype(values_)(), low_ = decltype(low_)();
  ncells_ = ndof_ = ndof_low_ = 0;
}

void PrestoreArrays::allocate(int ncells, int stencils, int dof, int rows, bool indicators,
                              int dof_low, int rows_low, int full_slots) {
  const std::size_t nc = static_cast<std::size_t>(std::max(ncells, 0));
  stencils_ = std::max(stencils, 0), dof_ = std::max(dof, 0), rows_ = std::max(rows, 0);
  // Keeps at least one slot whenever there are stencils: with 7 stencils, 0 becomes 1 and 9
  // becomes 7.
  full_slots_ = std::clamp(full_slots, std::min(stencils_, 1), stencils_);
  dof_low_ = std::max(dof_low, 0), rows_low_ = std::max(rows_low, 0);
  pinv_.assign(nc * full_slots_ * dof_ * rows_, 0.0);
  pinv_low_.assign(nc * stencils_ * dof_low_ * rows_low_, 0.0);
  indicator_.assign(indicators ? nc * dof_ * dof_ : 0, 0.0);
  indicator_low_.assign(indicators ? nc * dof_low_ * dof_low_ : 0, 0.0);
  // Cells count as complete until set_central_complete says otherwise.
  complete_.assign(nc, 1);
}

void PrestoreArrays::release() {
  pinv_ = decltype(pinv_)(), pinv_low_ = decltype(pinv_low_)();
  indicator_ = decltype(indicator_)(), indicator_low_ = decltype(indicator_low_)();
  complete_ = decltype(complete_)();
  stencils_ = full_slots_ = dof_ = rows_ = dof_low_ = rows_low_ = 0;
}

}  // namespace declaration
