#pragma once
// The face list of the residual. Every face of the own cells appears once, so that each face
// point's flux is computed once and added with opposite signs to the two cells it separates:
// first the faces between two cells of this process (ordinary and periodic neighbours), then
// the faces of physical boundaries (grouped by kind, in the order of the enumeration), then the
// faces whose neighbour another process owns. A face between two own cells is evaluated from
// the cell with the smaller local index (for a cell that is its own periodic partner, from the
// smaller face number); its outward normal points from that cell (the left state) to the other
// (the right state). A boundary face and a face to another process are evaluated from the own
// cell.
//
// The flux loops fill one row of `width` values per face (the face's area times the weighted
// sum over its points of the flux leaving the left cell), then every cell sums the rows of its
// faces, in its face order, with the sign of its side: race-free and independent of the number
// of threads. A MOOD recomputation can run the same loops over the faces of the marked cells
// only (a sub-list of face indices) and then sum those cells.
#include <array>
#include <vector>

#include "driver/boundary_kind.hpp"

namespace fluxes {

enum FaceKind : int { kLocalFace = 0, kPhysicalFace = 1, kRemoteFace = 2 };

struct FaceList {
  // Per face (face index k), in the order local, physical, remote.
  std::vector<int> cell;        // left cell (local index)
  std::vector<int> face;        // its face (0-based)
  std::vector<int> other;       // local face: right cell; remote face: partner record; else -1
  std::vector<int> other_face;  // local face: the right cell's matching face; else -1
  std::vector<declaration::BoundaryKind> bc_code;  // physical face: its kind; else none
  std::vector<int> points;      // quadrature points of the face
  std::vector<std::array<double, 3>> centre;  // physical face: mean of its vertices
  // Read by every face flux, kept here in face order so that the face loop reads them as one
  // stream instead of from the large cell records: the face's area, and whether its points
  // follow the triangle rule (a triangular face of a 3-D cell).
  std::vector<double> area;
  std::vector<unsigned char> triangle;
  // Where the right state of every point of a local or remote face is read, made once at
  // set-up: point q of face k at right_row[right_first[k] + q], a row of the face storage (a
  // local face: the right cell's point) or of the partner's received face values
  // (iexboundhir[other[k]], a remote face). Physical faces have none.
  std::vector<int> right_first;
  std::vector<int> right_row;
  const int* right(int k) const { return right_row.data() + right_first[k]; }
  int n_local = 0, n_physical = 0, n_remote = 0;
  int size() const { return n_local + n_physical + n_remote; }
  int first_physical() const { return n_local; }
  int first_remote() const { return n_local + n_physical; }

  // Per own cell i and face l (i * kMaxFaces + l): 2 k + side, side 0 when the cell is the
  // face's left cell, 1 when it is the right cell; -1 for no face.
  std::vector<int> cell_faces;

  // Face rows: `width` values per face; right_offset > 0 when the right cell's outward flux is
  // stored apart, from that column of the row (fluxes that differ between the two sides, like
  // the rotating advection field): the right cell then adds those columns instead of
  // subtracting the left ones.
  int width = 0, right_offset = 0;
  std::vector<double> flux;
  double* row(int k) { return flux.data() + static_cast<std::size_t>(k) * width; }
  const double* row(int k) const { return flux.data() + static_cast<std::size_t>(k) * width; }
  // Quadrature weights of the face rules (fractions of the face, summing to 1): 3-D
  // quadrilateral faces, triangular faces; 2-D edges use `quad`.
  std::vector<double> weights_quad, weights_triangle;
  const double* weights(int face_type, int dims) const {
    return dims == 3 && face_type != 5 ? weights_triangle.data() : weights_quad.data();
  }
  // The weights of face k.
  const double* face_weights(int k) const { return triangle[k] ? weights_triangle.data() : weights_quad.data(); }
};

// Builds the face list of the own cells from the element records, the boundary records, the
// face-exchange slots (after the halo lists) and the face-point layout, and sizes the face rows for `width` values per
// face. A face that has no neighbour and no boundary record, or a viscous run (viscous true)
// with a face distance that is zero or not a number, ends every process naming the cell.
// Called once at set-up, outside any parallel region.
void build_face_list(FaceList& list, bool viscous);

// Sizes the face rows: `width` values per face, the right cell's columns from right_offset
// (0: none).
void size_face_rows(FaceList& list, int width, int right_offset = 0);

}  // namespace fluxes

namespace declaration {
// The face list of the own cells (fluxes::build_face_list).
extern fluxes::FaceList face_list;
}  // namespace declaration
