#pragma once
// The kinds of boundary face. "GRID.bnd" numbers them 1 to 6 (its bc_code); its readers convert
// that number once (boundary_kind), and the rest of the program names the kind. What each kind
// does in the fluxes, gradients and output is said once, by its traits beside the ghost states
// (flow_operations::boundary_traits).
#include <cstdint>

namespace declaration {

enum class BoundaryKind : std::int32_t {
  none = 0,  // no boundary face (a face between two cells)
  inflow = 1,
  outflow = 2,
  symmetry = 3,
  wall = 4,
  periodic = 5,  // joins two cells: no ghost state
  far_field = 6,
};

// Entries of a table indexed by kind (none included).
inline constexpr int kBoundaryKinds = 7;
constexpr int index_of(BoundaryKind k) { return static_cast<int>(k); }

// The kind of a "GRID.bnd" code; none for a number that is no code (outside 1 to 6).
constexpr BoundaryKind boundary_kind(std::int64_t code) {
  return code >= 1 && code < kBoundaryKinds ? static_cast<BoundaryKind>(code) : BoundaryKind::none;
}

// The "GRID.bnd" code of a kind (0 for none), for messages that quote the file.
constexpr int file_code(BoundaryKind k) { return static_cast<int>(k); }

}  // namespace declaration
