#pragma once
// The record of one cell of this process. Array-valued fields have fixed extents (the largest
// cell shape: 8 vertices, 6 faces of at most 4 nodes), so the records of all cells lie in one
// contiguous allocation and no cell owns heap memory. Indices are 0-based; "none" is -1: every
// index-valued field (global number, node numbers, neighbours, boundary links, stencil
// positions) starts at -1, every other field at 0. The fields that change every time step
// (local time step, vortex criterion, MOOD flags) are not here: they are per-cell arrays of
// `declaration` (StepFields), so that the step loops stream them apart from the set-up data.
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
  int global_id = -1;     // global cell number (0-based; set for every cell by the cell reader)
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
  // (FaceSlotTable below), held only for faces with a neighbour on another process.
  std::array<std::array<int, kMaxFaceNodes>, kMaxFaces> face_nodes = no_face_nodes();  // 0-based
  std::array<int, kMaxFaces> face_aux = none<kMaxFaces>();      // neighbour's position in stencil 1
  std::array<int, kMaxFaces> face_bound = none<kMaxFaces>();    // index into ibound, -1 none
  std::array<int, kMaxFaces> neigh_local = none<kMaxFaces>();   // local index or halo slot
  std::array<int, kMaxFaces> neigh_global = none<kMaxFaces>();  // global id of the neighbour, -1 none
  std::array<int, kMaxFaces> neigh_rank = none<kMaxFaces>();    // owner process, -1 none
  std::array<int, kMaxFaces> neigh_face = none<kMaxFaces>();    // matching face / partner record

  // Real block.
  double volume = 0;
  double char_length = 0;
  double stencil_ratio = 0;
  double wall_distance = 0;
  double centre_x = 0, centre_y = 0, centre_z = 0;
  double aspect_ratio = 0;

  // Second array block.
  std::array<double, kMaxFaces> face_angle1{};
  std::array<double, kMaxFaces> face_angle2{};
  std::array<double, kMaxFaces> face_dist{};
  std::array<double, kMaxFaces> face_area{};
};

// The frame of one face of a cell, stored once at set-up: the unit normal pointing out of the
// cell (from the face's vector area) and two unit tangents, t1 along the polar-angle
// derivative of n and t2 = n x t1 (in 2-D: n = (nx, ny, 0), t1 = (-ny, nx, 0), t2 = (0, 0, 1)).
// Every rotation of a state into and out of the face frame uses it.
struct FaceFrame {
  std::array<double, 3> n{}, t1{}, t2{};
};
using FaceFrames = std::array<FaceFrame, kMaxFaces>;

// FaceExchangeSlots: the slots of one face of a cell towards another process: slot(q) is the
// 0-based row, in the receive buffer of the face's partner (ElementRecord.neigh_face), at which
// the neighbour's value at quadrature point q of the face arrives; -1 where there is none. A
// face without a remote neighbour has count 0.
struct FaceExchangeSlots {
  int* data = nullptr;
  int count = 0;  // quadrature points of the face
  int& slot(int q) const { return data[q]; }
};

// The slots of the faces that have a neighbour on another process, one allocation for all
// cells. Cell i's slots start at cell_begin[i]; inside the cell, face f's slots start at the
// face's offset and run for its point count. Interior faces and interior cells hold no slots,
// so the table grows with the process boundary, not with the cell count. Created by the halo
// set-up; empty until then.
class FaceSlotTable {
 public:
  // points[i * kMaxFaces + f]: quadrature points of face f of cell i when that face has a
  // neighbour on another process, 0 otherwise (ncells * kMaxFaces entries). Every slot starts
  // at -1. A cell with more than kMaxCellSlots points is fatal (through library::fatal).
  void allocate(int ncells, const std::vector<int>& points);
  void release();
  bool allocated() const { return allocated_; }
  int cells() const { return ncells_; }
  // Slots held in all (the sum of the point counts).
  std::size_t size() const { return data_.size(); }
  // Quadrature points of face f of cell i held here (0: no remote neighbour).
  int points(int cell, int face) const {
    const std::uint16_t* o = &face_begin_[static_cast<std::size_t>(cell) * (kMaxFaces + 1)];
    return o[face + 1] - o[face];
  }
  int& slot(int cell, int face, int q) { return data_[start(cell, face) + static_cast<std::size_t>(q)]; }
  int slot(int cell, int face, int q) const { return data_[start(cell, face) + static_cast<std::size_t>(q)]; }
  FaceExchangeSlots face(int cell, int face) {
    return {data_.data() + start(cell, face), points(cell, face)};
  }

  // Largest number of slots of one cell (all its faces together).
  static constexpr int kMaxCellSlots = 65535;

 private:
  std::size_t start(int cell, int face) const {
    return static_cast<std::size_t>(cell_begin_[static_cast<std::size_t>(cell)]) +
           face_begin_[static_cast<std::size_t>(cell) * (kMaxFaces + 1) + face];
  }
  std::vector<std::int64_t> cell_begin_;   // ncells entries
  std::vector<std::uint16_t> face_begin_;  // ncells rows of kMaxFaces + 1 offsets in the cell
  std::vector<int> data_;
  int ncells_ = 0;
  bool allocated_ = false;
};

}  // namespace declaration
