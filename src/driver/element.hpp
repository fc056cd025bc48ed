#pragma once
// The record of one cell of this process. Array-valued fields have fixed extents (the largest
// cell shape: 8 vertices, 6 faces of at most 4 nodes), so the records of all cells lie in one
// contiguous allocation and no cell owns heap memory. Indices are 0-based; "none" is -1: the
// index-valued arrays (node numbers, neighbours, boundary links, stencil positions) start at -1,
// every other field at 0.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace declaration {

inline constexpr int kMaxVertices = 8;
inline constexpr int kMaxFaces = 6;
inline constexpr int kMaxFaceNodes = 4;

template <std::size_t N>
constexpr std::array<int, N> none() {
  std::array<int, N> a{};
  a.fill(-1);
  return a;
}
constexpr std::array<std::array<int, kMaxFaceNodes>, kMaxFaces> no_face_nodes() {
  std::array<std::array<int, kMaxFaceNodes>, kMaxFaces> a{};
  for (auto& f : a) f.fill(-1);
  return a;
}

struct ElementRecord {
  // Integer block.
  int troubled = 0;       // MOOD: candidate failed the admissibility check
  int mood_order = 0;     // order used in the current MOOD pass
  int recompute = 0;      // 1: reconstruction and fluxes recomputed in this pass
  int global_id = 0;      // global cell number (0-based; set for every cell by the cell reader)
  int full_stencil = 0;   // 1: every directional stencil admissible
  int boundary_cell = 0;  // 1: some face has no neighbour on this process
  int n_subcells = 0;     // simplices of the decomposition
  int decomposed = 0;     // 1: integrals summed over simplices
  int ggs_flag = 0;       // 1: Green-Gauss gradients
  int dof = 0;            // degrees of freedom of the reconstruction polynomial
  int stencil_size = 0;
  int n_bfaces = 0;       // faces carrying a boundary record
  int order = 0;          // polynomial order of the reconstruction
  int shape_code = 0;     // 1 hex, 2 tet, 3 pyramid, 4 prism, 5 quad, 6 triangle
  int n_faces = 0;
  int n_stencils = 0;
  int hybrid_flag = 0;
  int n_vertices = 0;
  int wall_cell = 0;

  // First array block (entries beyond n_vertices / n_faces are unused and stay -1 or 0).
  std::array<int, kMaxVertices> vertices = none<kMaxVertices>();      // node numbers (0-based)
  std::array<int, kMaxFaces> face_type{};                            // 5 quad, 6 triangle (3-D)
  std::array<int, kMaxFaces> face_reversed{};                        // 1: nodes walked in reverse
  int n_wall_points = 0;                                             // wall-face quadrature points
  // The per-face quadrature-point slots of the halo exchange live in declaration::face_slots
  // (FaceSlotTable below), one allocation for all cells.
  std::array<std::array<int, kMaxFaceNodes>, kMaxFaces> face_nodes = no_face_nodes();  // 0-based
  std::array<int, kMaxFaces> face_aux = none<kMaxFaces>();      // neighbour's position in stencil 1
  std::array<int, kMaxFaces> face_bound = none<kMaxFaces>();    // index into ibound, -1 none
  std::array<int, kMaxFaces> neigh_local = none<kMaxFaces>();   // local index or halo slot
  std::array<int, kMaxFaces> neigh_global = none<kMaxFaces>();  // global id of the neighbour, -1 none
  std::array<int, kMaxFaces> neigh_rank = none<kMaxFaces>();    // owner process, -1 none
  std::array<int, kMaxFaces> neigh_face = none<kMaxFaces>();    // matching face / partner record

  // Real block.
  double volume = 0;
  double local_dt = 0;
  double char_length = 0;
  double stencil_ratio = 0;
  double wall_distance = 0;
  double centre_x = 0, centre_y = 0, centre_z = 0;
  double aspect_ratio = 0;

  // Second array block.
  std::array<double, kMaxFaces> face_angle1{};
  std::array<double, kMaxFaces> face_angle2{};
  std::array<double, kMaxFaces> face_dist{};
  double vortex_q = 0;
  std::array<double, kMaxFaces> face_area{};
};

// FaceExchangeSlots: the slots of one face of a cell towards another process: slot(q) is the
// 0-based row, in the receive buffer of the face's partner (ElementRecord.neigh_face), at which
// the neighbour's value at quadrature point q of the face arrives; -1 where there is none.
struct FaceExchangeSlots {
  int* data = nullptr;
  int count = 0;  // quadrature points of the face
  int& slot(int q) const { return data[q]; }
};

// The slots of every face of every cell, one allocation with fixed strides
// (cells x kMaxFaces x points per face). Created by the halo set-up for the boundary cells'
// faces; empty until then.
class FaceSlotTable {
 public:
  void allocate(int ncells, int points_per_face) {
    ncells_ = ncells > 0 ? ncells : 0;
    points_ = points_per_face > 0 ? points_per_face : 0;
    data_.assign(static_cast<std::size_t>(ncells_) * kMaxFaces * points_, -1);
  }
  void release() {
    data_.clear();
    data_.shrink_to_fit();
    ncells_ = points_ = 0;
  }
  bool allocated() const { return !data_.empty(); }
  int cells() const { return ncells_; }
  int points_per_face() const { return points_; }
  int& slot(int cell, int face, int q) { return data_[index(cell, face) + q]; }
  FaceExchangeSlots face(int cell, int face) { return {data_.data() + index(cell, face), points_}; }

 private:
  std::size_t index(int cell, int face) const {
    return (static_cast<std::size_t>(cell) * kMaxFaces + face) * points_;
  }
  std::vector<int> data_;
  int ncells_ = 0, points_ = 0;
};

}  // namespace declaration
