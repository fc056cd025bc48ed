#pragma once
// Cell shapes: the classifier of "GRID.cel" records, the fixed face tables of the six shapes,
// the vertex selection from the eight (3-D) or four (2-D) node numbers of a record, and the
// per-cell face set-up that every later stage relies on (face k of a cell always means row k
// of its shape's table). Vertex positions in the tables are 0-based positions in the cell's
// vertex list. Below both the mesh readers and the connectivity: one classifier serves every
// reader of "GRID.cel".
#include <array>
#include <span>

#include "driver/element.hpp"

namespace library {

// Shape codes (`ElementRecord.shape_code`).
inline constexpr int kHexahedron = 1;
inline constexpr int kTetrahedron = 2;
inline constexpr int kPyramid = 3;
inline constexpr int kPrism = 4;
inline constexpr int kQuadrilateral = 5;
inline constexpr int kTriangle = 6;

// Face types in three dimensions.
inline constexpr int kQuadFace = 5;
inline constexpr int kTriFace = 6;

// Everything fixed about one shape.
struct ShapeInfo {
  int n_vertices;   // vertices of the cell
  int n_faces;      // faces (edges in 2-D)
  int n_subcells;   // simplices of the decomposition
  int face_cols;    // columns of the face node table: 4 hex/pyramid/prism, 3 tetrahedron, 2 in 2-D
  std::array<int, 8> record_pos;  // position (0..7 or 0..3) in the file record of each vertex
  std::array<int, 6> face_type;   // 5 quadrilateral, 6 triangle; 0 for 2-D edges
  std::array<int, 6> face_nvert;  // vertices of each face: 4, 3 or 2
  std::array<std::array<int, 4>, 6> face_vertices;  // 0-based vertex positions, -1 unused
};

// The table of shape code 1..6 (index 0 is an empty entry).
extern const std::array<ShapeInfo, 7> kShapes;

// The table of one shape code; fatal for a code outside 1..6.
const ShapeInfo& shape_info(int shape_code);

// The name of a shape code for messages ("hexahedron"); "cell of unknown shape" outside 1..6.
const char* shape_name(int shape_code);

// Shape code of one "GRID.cel" record: nodes holds N1..N8 (three dimensions) or N1..N4 (two).
// 1 hexahedron, 2 tetrahedron, 3 pyramid, 4 prism (three dimensions); 5 quadrilateral,
// 6 triangle (two dimensions); 0 when the record fits no shape.
int classify_shape(std::span<const int> nodes, int dimensiona);

// The vertices of a classified record: vertex k = nodes[record_pos[k]]; returns the count.
int record_vertices(int shape_code, std::span<const int> nodes, std::span<int, 8> vertices);

// Creates the per-face components of one cell from its shape and vertices: n_faces,
// n_subcells, face_type (3-D), face_nodes (table order, -1 in unused columns), and clears
// neigh_global, face_bound and face_aux (-1, none), face_reversed (0), face_dist, face_area,
// face_angle1/2, volume, char_length, wall_distance (0.0). A cell whose shape code
// is outside 1..6 is fatal.
void setup_faces(declaration::ElementRecord& cell);

}  // namespace library
