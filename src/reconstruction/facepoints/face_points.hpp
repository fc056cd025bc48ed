#pragma once
// Face quadrature points in a cell's own reconstruction frame. Every reconstruction evaluates a
// cell's basis at the quadrature points of its faces, expressed in the cell's local frame
// xi = inv_jacobian (x - origin); the points are formed once at start-up and stored.
#include <array>
#include <span>

#include "driver/element.hpp"
#include "driver/workspace.hpp"
#include "geometry/cells.hpp"
#include "geometry/kernels.hpp"

namespace recon {

// A cell's local frame: xi = inv_jacobian (x - origin). In 2-D only the leading 2 x 2 block and
// the first two coordinates are used.
struct CellFrame {
  transform::Mat3 inv_jacobian{};
  transform::Vec3 origin{};
};

// The quadrature points of one face of a cell, in the cell's frame: the face's vertices (in
// their stored order, a periodic face's already moved next to the cell) are mapped into the
// frame and the face rule of selector k is applied there; the map is affine, so this is the
// rule on the physical face, mapped. dims 2: an edge (2 vertices, line rule); dims 3: a
// quadrilateral (4 vertices) or a triangle (3). The points go to the front of `points`, the
// rule's weights to `weights`; returns the number of points (0 for another vertex count).
int face_points_in_frame(int dims, std::span<const transform::Vec3> vertices,
                         const CellFrame& frame, int k, std::span<transform::Vec3> points,
                         std::span<double> weights);

// The vertices of face f of local cell c as the face rule takes them: in their stored order,
// those of a periodic face (a periodic run, a boundary cell, a face whose boundary record has
// code 5) moved to their nearest periodic images next to the cell. Reads the start-up node
// table while it exists, else the local one (after the node numbering is made local).
transform::PointSet face_vertices(int dims, int c, int f);

// The quadrature points of every face of a cell, as the reconstructions read them: point q of
// face f at face[f] + q * width (width coordinates, the cell's frame), count[f] points on face
// f. weight[f] holds their rule weights (summing to one) when the points were formed from the
// faces (cell_points_from_faces), and is null when they are the stored table's rows.
struct CellPoints {
  const double* face[declaration::kMaxFaces] = {};
  const double* weight[declaration::kMaxFaces] = {};
  int count[declaration::kMaxFaces] = {};
  int width = 3;
};

// The full rule's points of every face of local cell c in its frame, formed from the faces'
// vertices (face_vertices) as memory_fast forms the stored ones, into the thread's
// ws.cell_face_points and ws.cell_face_weights.
CellPoints cell_points_from_faces(int dims, int c, const CellFrame& frame, int k, declaration::ThreadWorkspace& ws);

// Pre-stores, once at start-up, the quadrature points of every face of every own cell in the
// cell's frame (frames[c] for local cell c) into declaration::face_points (dims coordinates per
// row of declaration::face_layout, which it builds). A face is periodic when the run is
// periodic, the cell is a boundary cell and the face's boundary record has code 5: its
// vertices are first moved to their nearest periodic images next to the cell. Faces use the
// rule igqrules: the line rule in 2-D, the quadrilateral rule (qp_quad points) on faces of type
// 5 and the triangle rule (qp_triangle) on the others; the surplus rows of triangular faces of
// pyramids and prisms stay 0. Reads the start-up node table (global node numbers); runs on the
// calling thread with its workspace, outside any parallel region.
void memory_fast(int n, std::span<const CellFrame> frames);

}  // namespace recon
