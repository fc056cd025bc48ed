#pragma once
// Test-support mesh builder: small structured-then-split meshes of every cell shape, written as
// "grid.msh" (sectioned hexadecimal format, face-based) and directly as the three GRID files,
// with an in-memory description to compare against.
//
// Reference vertex order (the GRID layout): hexahedron N1..N4 one face, N5..N8 the opposite
// face joined edge by edge; tetrahedron N1..N3 a face and N4; pyramid N1..N4 the base and N5 the
// apex; prism N1..N3 and N4..N6 joined edge by edge; quadrilateral and triangle in cyclic
// order. Reference handedness: the right-hand normal of the first face points into the cell
// (toward N4 / N5), and 2-D cells run counterclockwise; cell_volume() is then positive.
// "grid.msh" lists every face with its right-hand normal pointing into the first-named cell
// (2-D: the first-named cell lies to the left of the edge from its first to its second node).
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "mesh/grid_files.hpp"

namespace ormela_test {

enum class MeshShape { quadrilateral, triangle, hexahedron, tetrahedron, prism, pyramid, mixed };
enum class Handedness {
  reference,    // every cell in the reference handedness
  mirrored,     // every cell listed with the opposite handedness ("grid.msh" faces reversed)
  alternating,  // every other cell mirrored; GRID files only ("grid.msh" keeps the reference)
};

// Box sides, in the order of MeshSpec::zone_types.
enum Side { x_min = 0, x_max, y_min, y_max, z_min, z_max };

struct MeshSpec {
  MeshShape shape = MeshShape::hexahedron;
  int nx = 2, ny = 2, nz = 2;  // blocks per direction (nz unused in 2-D; mixed needs nz >= 4)
  std::array<double, 3> origin{0.0, 0.0, 0.0};
  std::array<double, 3> length{1.0, 1.0, 1.0};
  // Zone type of "grid.msh" for each box side (x-min, x-max, y-min, y-max, z-min, z-max;
  // 2-D uses the first four): 3 wall, 4/10/20 inflow, 5/36 outflow, 7 symmetry, 8/12 periodic,
  // 9 far field, or any other value.
  std::array<int, 6> zone_types{3, 3, 3, 3, 3, 3};
  // Zone type of the lower half of each side (0: zone_types throughout): the side's faces whose
  // centre lies below the middle of the box along the next axis (x sides: y; y and z sides: x),
  // so that a box can carry more kinds of boundary than it has sides. Not on periodic sides.
  std::array<int, 6> lower_zone_types{0, 0, 0, 0, 0, 0};
  // Periodic pairs by axis: the min side gets zone type 12, the max side 8.
  std::array<bool, 3> periodic{false, false, false};
  double perturbation = 0.0;  // nodes moved at random by up to this fraction of the spacing
  // Which nodes the random moves take.
  //   inner   every node off the box's sides (the grid nodes and, on pyramids, the apexes).
  //   apexes  only the apexes of the pyramid split (the cube centres): every cube corner stays,
  //           so every base stays a planar square, while each pyramid's symmetry is broken by
  //           a fraction of h that does not shrink on finer meshes. Other shapes have no apex:
  //           nothing moves.
  enum class Moved { inner, apexes };
  Moved moved = Moved::inner;
  // A smooth distortion of the box, the same fixed map on every mesh, so that cells and faces
  // depart from parallelepipeds by O(h^2) only (random moves of a fraction of h warp every face
  // by an angle that does not shrink with h). Axis a moves by smooth_distortion * length[a] *
  // m_a, m_a a product of waves s_b = sin(2 pi (x_b - origin_b) / length_b), m_a holding s_a:
  // a node on a side moves only along it, so sides stay planar and periodic images match.
  // Applied after the random moves.
  //   warped     m_a = s_x s_y s_z for every a (2-D: s_x s_y): quadrilateral faces warp.
  //              One-to-one below 0.13.
  //   planar     m_x = m_y = s_x s_y, m_z = s_z: every face stays planar (the faces across z
  //              trapezoids, the others rectangles). One-to-one below 1 / (2 pi).
  //   stretched  m_a = s_a: boxes of smoothly varying sizes, every face a rectangle.
  //              One-to-one below 1 / (2 pi).
  enum class Distortion { warped, planar, stretched };
  double smooth_distortion = 0.0;
  Distortion distortion = Distortion::warped;
  // 3-D: false leaves z out of the map (z unmoved, no factor of z), for boxes a few cells
  // thick, where a period along z would be a few cells long on every mesh.
  bool distort_z = true;
  unsigned seed = 1;
  Handedness handedness = Handedness::reference;
};

// Plural name of a shape ("hexahedra", "mixed cells"), for messages.
const char* shape_name(MeshShape s);

// Shape codes of the solver: 1 hexahedron, 2 tetrahedron, 3 pyramid, 4 prism, 5 quadrilateral,
// 6 triangle.
struct MeshCell {
  int shape = 0;
  std::vector<int> vertices;  // 0-based node numbers, distinct, in the reference vertex order
};

struct MeshFace {
  std::array<int, 4> nodes{-1, -1, -1, -1};  // 0-based, in "grid.msh" order
  int n_nodes = 0;
  int cell0 = -1, cell1 = -1;  // first- and second-named cells, 0-based (-1 none)
  int zone_type = 2;           // 2 interior
  int side = -1;               // box side of a boundary face
};

struct MeshBoundaryFace {
  std::array<int, 4> nodes{-1, -1, -1, -1};  // 0-based as "GRID.bnd" holds them (triangle: 3rd repeated; 2-D: -1)
  int bc_code = 0;
  int zone_type = 0;
  int side = -1;
};

struct BuiltMesh {
  int dims = 3;
  std::vector<std::array<double, 3>> nodes;
  std::vector<MeshCell> cells;             // as listed in "GRID.cel" (handedness applied)
  std::vector<MeshFace> faces;             // every face in "grid.msh" order
  std::vector<MeshBoundaryFace> boundary;  // "GRID.bnd" records in order
  double volume = 0.0;                     // exact volume (area in 2-D) of the domain
  Handedness handedness = Handedness::reference;
};

BuiltMesh build_mesh(const MeshSpec& spec);

// Writes the mesh as "grid.msh" (or another path).
void write_grid_msh(const BuiltMesh& mesh, const std::string& path = "grid.msh");
// Writes "GRID.vrt", "GRID.cel" and "GRID.bnd" in folder (the current folder when empty).
void write_grid_files(const BuiltMesh& mesh, io::Encoding encoding = io::Encoding::binary,
                      const std::filesystem::path& folder = {});

// "GRID.cel" record of a cell (0-based node numbers, repeat pattern of its shape; 4 used in 2-D).
std::array<int, 8> grid_record(const MeshCell& cell);
// Shape code and distinct vertices of a "GRID.cel" record; shape 0 when no pattern fits.
MeshCell cell_of_record(const std::array<int, 8>& record, int dims);

// Signed volume (area in 2-D) of a cell from its vertices in the reference order, by the
// divergence theorem over its faces; positive in the reference handedness.
double cell_volume(const MeshCell& cell, const std::vector<std::array<double, 3>>& nodes);

// Oriented faces of a cell (outward sense), each rotated to start at its smallest node and the
// list sorted: two cells are the same cell in the same handedness exactly when these agree.
std::vector<std::vector<int>> canonical_faces(const MeshCell& cell);

}  // namespace ormela_test
