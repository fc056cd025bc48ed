#pragma once
// Storage of the values at the quadrature points of every face of every cell: the
// reconstructed values, their turbulence and passive-scalar twins, the gradients at the face
// points, and the cell gradients of the viscous quantities.
//
// One row per (cell, face, point): a face has P rows, P its cell's points per face (3-D:
// qp_quad_n for hexahedra, pyramids and prisms, whose triangular faces use the first
// qp_triangle_n; qp_triangle_n for tetrahedra; 2-D: qp_line_n). The rows of all faces lie in
// one allocation per component; a row holds the component's values contiguously. The faces
// whose neighbour another process owns come first, grouped by that process in ascending rank
// and, within a process, in the order of the face-point exchange's send rows (face_send_order;
// ascending cell, face and point when it is not set), so that the packing copies one
// contiguous block per partner instead of rows scattered over the whole storage. Every other
// face follows, cell after cell, face after face.
#include <cstddef>
#include <vector>

#include "driver/element.hpp"

namespace declaration {

// Where the face-point rows of every face begin and how many points each face has.
struct FacePointLayout {
  std::vector<std::size_t> face_first;  // first row of face f of cell c at c * kMaxFaces + f
  std::vector<int> points;              // points per face of each cell
  std::size_t total = 0;                // rows in all
  unsigned long long stamp = 0;         // changes whenever the layout is built anew
  std::size_t row(int c, int f, int q) const {
    return face_first[static_cast<std::size_t>(c) * kMaxFaces + f] + q;
  }
  std::size_t rows() const { return total; }
  int cells() const { return static_cast<int>(points.size()); }
};

// One face-point component: `width` values per row of the layout.
class FacePointArray {
 public:
  void allocate(const FacePointLayout& layout, int width) {
    layout_ = &layout;
    width_ = width > 0 ? width : 0;
    data_.assign(layout.rows() * width_, 0.0);
  }
  void release() {
    data_ = decltype(data_)();
    width_ = 0;
    layout_ = nullptr;
  }
  bool allocated() const { return layout_ != nullptr; }
  int width() const { return width_; }
  // The row of point q of face f of cell c.
  double* at(int c, int f, int q) { return data_.data() + layout_->row(c, f, q) * width_; }
  const double* at(int c, int f, int q) const { return data_.data() + layout_->row(c, f, q) * width_; }
  double* data() { return data_.data(); }
  // Row r of the layout.
  double* row(std::size_t r) { return data_.data() + r * width_; }
  const double* row(std::size_t r) const { return data_.data() + r * width_; }

 private:
  const FacePointLayout* layout_ = nullptr;
  std::vector<double> data_;
  int width_ = 0;
};

// A per-cell table of `width` values per cell.
class CellTable {
 public:
  void allocate(int ncells, int width) {
    width_ = width > 0 ? width : 0;
    data_.assign(static_cast<std::size_t>(ncells > 0 ? ncells : 0) * width_, 0.0);
    allocated_ = true;
  }
  void release() {
    data_ = decltype(data_)();
    width_ = 0;
    allocated_ = false;
  }
  bool allocated() const { return allocated_; }
  int width() const { return width_; }
  double* at(int c) { return data_.data() + static_cast<std::size_t>(c) * width_; }

 private:
  std::vector<double> data_;
  int width_ = 0;
  bool allocated_ = false;
};

extern FacePointLayout face_layout;
// The faces with a neighbour on another process (c * kMaxFaces + f) in the order in which the
// face-point exchange sends their points, partners in ascending rank; set by the halo set-up.
// The face layout places these faces first, in this order, so that each partner's send rows
// are one block of the storage in send order.
extern std::vector<std::size_t> face_send_order;
// face_values: nvar values per row (nof_variables; 1 for linear advection).
// face_values_turb: turbulence variables then passive scalars.
// face_gradients: derivative d of viscous quantity L (p/rho, then the velocity components) at
// (L * dims + d), L < Q = nof_variables - 1; then, at (Q * dims + L), the value of quantity L at
// the point extrapolated from the cell's own average by the same (unlimited) viscous gradients,
// whatever the convective reconstruction (the viscous flux's jump term compares the two sides'
// values there).
// face_gradients_turb: derivative d of turbulence or passive-scalar variable L (over the
// density) at (L * dims + d), L < T; then at (T * dims + L) its value at the point extrapolated
// in the same way.
extern FacePointArray face_values, face_values_turb, face_gradients, face_gradients_turb;
// face_points: the coordinates (dims per row) of every face quadrature point in its cell's
// local frame, formed once at start-up (recon::memory_fast).
extern FacePointArray face_points;
// viscous_gradients: per cell, derivative b of quantity q at (q * dims + b); quantities u, v,
// [w], p/rho, then every turbulence and passive-scalar variable over the density.
// viscous_gradients_avg (3-D, wall-surface output with averaging): u, v, w, p/rho.
extern CellTable viscous_gradients, viscous_gradients_avg;
// accuracy_diagnostics (2-D): per cell max(7, typesten) values; 0 and 1 are the relative errors
// of the reconstructed density and of its gradient's magnitude at the centre (initcond 0).
extern CellTable accuracy_diagnostics;

}  // namespace declaration

namespace memory {

// Points per face of a cell's face-point rows, from its shape and the dimension.
int face_points_per_face(int shape_code);

// The face-point rows of every own cell, from its shape and face count, the faces with a
// neighbour on another process (neigh_global and xmpie) first (face_layout).
void build_face_layout();

// Creates the face-point storage of every own cell: face_values always; with Navier-Stokes
// (itestcase 4) the face gradients and, with turbulence or passive scalars, their turbulence
// twins and face_values_turb (face_values_turb also in other runs with turbulence or passive
// scalars reconstructed with the mean flow, icoupleturb 1); viscous_gradients of every cell;
// viscous_gradients_avg with wall-surface output and averaging. Everything zero. Collective
// (one barrier first).
void local_reconallocation4();
// The two-dimensional form: the cell gradients only for Navier-Stokes runs, no averaged ones.
void local_reconallocation42d();

}  // namespace memory
