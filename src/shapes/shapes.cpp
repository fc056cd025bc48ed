/*
 * Turns the node numbers of one mesh record into a cell of known shape, driven by one constant
 * table. Repeated node numbers tell the shapes apart; the table then says which record positions
 * hold the distinct vertices and which vertices make up each face. A cell goes through
 * classify_shape, record_vertices and setup_faces in that order, since each needs the result of
 * the one before.
 */
#include "shapes/shapes.hpp"

#include <algorithm>
#include <string>

#include "driver/fatal.hpp"

namespace library {

namespace {
constexpr int X = -1;  // unused column
}  // namespace

// Orientation: on the reference cells (hexahedron (0,0,0),(1,0,0),(1,1,0),(0,1,0) and the same
// at z = 1; tetrahedron (0,0,0),(1,0,0),(0,1,0),(0,0,1); pyramid base (0,0,0)..(0,1,0), apex
// (0.5,0.5,1); prism (0,0,0),(1,0,0),(0,1,0) and the same at z = 1; counter-clockwise
// quadrilateral and triangle) every face runs counter-clockwise seen from outside, so the
// right-hand normal of its vertex order points out of the cell; every 2-D edge has the cell
// on its left, so (dy, -dx) points out.
const std::array<ShapeInfo, 7> kShapes = {{
    {0, 0, 0, 0, {X, X, X, X, X, X, X, X}, {}, {}, {}},
    // 1 hexahedron
    {8, 6, 6, 4, {0, 1, 2, 3, 4, 5, 6, 7},
     {5, 5, 5, 5, 5, 5}, {4, 4, 4, 4, 4, 4},
     {{{1, 0, 3, 2}, {4, 5, 6, 7}, {5, 1, 2, 6}, {7, 3, 0, 4}, {6, 2, 3, 7}, {4, 0, 1, 5}}}},
    // 2 tetrahedron
    {4, 4, 1, 3, {0, 1, 2, 4, X, X, X, X},
     {6, 6, 6, 6, 0, 0}, {3, 3, 3, 3, 0, 0},
     {{{1, 3, 0, X}, {1, 0, 2, X}, {1, 2, 3, X}, {2, 0, 3, X}, {X, X, X, X}, {X, X, X, X}}}},
    // 3 pyramid
    {5, 5, 2, 4, {0, 1, 2, 3, 4, X, X, X},
     {5, 6, 6, 6, 6, 0}, {4, 3, 3, 3, 3, 0},
     {{{3, 2, 1, 0}, {0, 1, 4, X}, {1, 2, 4, X}, {2, 3, 4, X}, {3, 0, 4, X}, {X, X, X, X}}}},
    // 4 prism
    {6, 5, 3, 4, {0, 1, 2, 4, 5, 6, X, X},
     {6, 6, 5, 5, 5, 0}, {3, 3, 4, 4, 4, 0},
     {{{4, 5, 3, X}, {1, 0, 2, X}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}, {X, X, X, X}}}},
    // 5 quadrilateral
    {4, 4, 2, 2, {0, 1, 2, 3, X, X, X, X},
     {0, 0, 0, 0, 0, 0}, {2, 2, 2, 2, 0, 0},
     {{{0, 1, X, X}, {1, 2, X, X}, {2, 3, X, X}, {3, 0, X, X}, {X, X, X, X}, {X, X, X, X}}}},
    // 6 triangle
    {3, 3, 1, 2, {0, 1, 2, X, X, X, X, X},
     {0, 0, 0, 0, 0, 0}, {2, 2, 2, 0, 0, 0},
     {{{0, 1, X, X}, {1, 2, X, X}, {2, 0, X, X}, {X, X, X, X}, {X, X, X, X}, {X, X, X, X}}}},
}};

const ShapeInfo& shape_info(int shape_code) {
  // Entry 0 of the table is empty, so the 0 that classify_shape returns for an unfit record must
  // stop here.
  if (shape_code < 1 || shape_code > 6)
    fatal("cell shape code " + std::to_string(shape_code) + " is none of 1 to 6");
  return kShapes[shape_code];
}

const char* shape_name(int shape_code) {
  switch (shape_code) {
    case kHexahedron: return "hexahedron";
    case kTetrahedron: return "tetrahedron";
    case kPyramid: return "pyramid";
    case kPrism: return "prism";
    case kQuadrilateral: return "quadrilateral";
    case kTriangle: return "triangle";
    default: return "cell of unknown shape";
  }
}

// Decides by which neighbouring numbers coincide. The record 7 8 9 9 12 12 12 12 has its last four
// equal and its third equal to its fourth, so it is a tetrahedron, and record positions 0, 1, 2, 4
// give its vertices 7 8 9 12.
int classify_shape(std::span<const int> nodes, int dimensiona) {
  if (dimensiona == 3) {
    if (nodes.size() < 8) return 0;
    const int n3 = nodes[2], n4 = nodes[3], n5 = nodes[4], n6 = nodes[5], n7 = nodes[6],
              n8 = nodes[7];
    if (n5 == n6) {
      if (n6 == n7 && n7 == n8) return n3 == n4 ? kTetrahedron : kPyramid;
      return 0;
    }
    // A prism collapses both ends alike, as in 1 2 3 3 4 5 6 6. A record with only one end
    // collapsed falls through to 0.
    if (n3 == n4 && n7 == n8) return kPrism;
    if (n3 != n4 && n6 != n7 && n7 != n8) return kHexahedron;
    return 0;
  }
  if (nodes.size() < 4) return 0;
  return nodes[2] == nodes[3] ? kTriangle : kQuadrilateral;
}

// The caller's record must reach the largest position the shape uses, 6 for a prism.
int record_vertices(int shape_code, std::span<const int> nodes, std::span<int, 8> vertices) {
  const ShapeInfo& s = shape_info(shape_code);
  for (int k = 0; k < s.n_vertices; ++k) vertices[k] = nodes[s.record_pos[k]];
  for (int k = s.n_vertices; k < 8; ++k) vertices[k] = -1;
  return s.n_vertices;
}

void setup_faces(declaration::ElementRecord& cell) {
  if (cell.shape_code < 1 || cell.shape_code > 6)
    fatal("cell " + std::to_string(cell.global_id + 1) + " of GRID.cel has shape code " +
          std::to_string(cell.shape_code) + ", none of 1 to 6");
  const ShapeInfo& s = kShapes[cell.shape_code];
  cell.n_faces = s.n_faces;
  cell.n_subcells = s.n_subcells;
  // Runs over all face slots, not just the shape's own, so that slots beyond n_faces hold defined
  // values too.
  for (int f = 0; f < declaration::kMaxFaces; ++f) {
    cell.face_type[f] = f < s.n_faces ? s.face_type[f] : 0;
    for (int j = 0; j < declaration::kMaxFaceNodes; ++j) {
      const int pos = s.face_vertices[f][j];
      // With vertices 7 8 9 12, the first tetrahedron row (1, 3, 0, unused) becomes 8, 12, 7, -1.
      cell.face_nodes[f][j] = (f < s.n_faces && pos >= 0) ? cell.vertices[pos] : -1;
    }
    // Links and geometry found later are stored in these fields, so calling this again on a
    // finished cell wipes them.
    cell.neigh_global[f] = -1;
    cell.face_bound[f] = -1;
    cell.face_reversed[f] = 0;
    cell.face_aux[f] = -1;
    cell.face_dist[f] = 0.0;
    cell.face_area[f] = 0.0;
    cell.face_angle1[f] = 0.0;
    cell.face_angle2[f] = 0.0;
  }
  cell.volume = 0.0;
  cell.char_length = 0.0;
  cell.wall_distance = 0.0;
}

}  // namespace library
