#pragma once
// The record of one cell of this process. Array-valued fields have fixed extents (the largest
// cell shape: 8 vertices, 6 faces of at most 4 nodes), so the records of all cells lie in one
// contiguous allocation and no cell owns heap memory. Indices are 0-based; "none" is -1.
#include <array>
#include <cstdint>

namespace declaration {

inline constexpr int kMaxVertices = 8;
inline constexpr int kMaxFaces = 6;
inline constexpr int kMaxFaceNodes = 4;

struct ElementRecord {
  // Integer block.
  int troubled = 0;       // MOOD: candidate failed the admissibility check
  int mood_order = 0;     // order used in the current MOOD pass
  int recompute = 0;      // 1: reconstruction and fluxes recomputed in this pass
  int global_id = 0;      // global cell number (0-based)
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

  // First array block (entries beyond n_vertices / n_faces are unused).
  std::array<int, kMaxVertices> vertices{};                          // node numbers (0-based)
  std::array<int, kMaxFaces> face_type{};                            // 5 quad, 6 triangle (3-D)
  std::array<int, kMaxFaces> face_reversed{};
  int n_wall_points = 0;
  std::array<std::array<int, kMaxFaceNodes>, kMaxFaces> face_nodes{};  // per face, 0-based nodes
  std::array<int, kMaxFaces> face_aux{};
  std::array<int, kMaxFaces> face_bound{};    // index into ibound, -1 none
  std::array<int, kMaxFaces> neigh_local{};   // local index or halo slot of the neighbour
  std::array<int, kMaxFaces> neigh_global{};  // global id of the neighbour, -1 none
  std::array<int, kMaxFaces> neigh_rank{};    // owner process of the neighbour
  std::array<int, kMaxFaces> neigh_face{};    // matching face / exchange partner record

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

}  // namespace declaration
