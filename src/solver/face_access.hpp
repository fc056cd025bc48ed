#pragma once
// What the face-flux kernels of the convective and viscous loops share: where a face's two
// sides are read from (own cell, a partner's received rows, or a ghost state), the data of a
// face, the rotations into and out of its frame, the ghost states of its kind, the loop over
// a range of faces and the sums of the face rows into the cells' residuals. For the flux units
// of src/solver only.
#include <array>

#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "geometry/kernels.hpp"
#include "parallel/halo.hpp"
#include "physics/boundary.hpp"
#include "solver/fluxes.hpp"

namespace fluxes::faces {

using namespace declaration;
using flow_operations::BoundaryTraits;
using flow_operations::boundary_traits;
using flow_operations::GhostForm;
using flow_operations::kMaxFaceVariables;
using flow_operations::kMaxTurbulence;
constexpr int K = kMaxFaceVariables;

enum Where { kLocal, kPhysical, kRemote };

inline Where where(const FaceList& L, int k) {
  return k < L.n_local ? kLocal : (k < L.first_remote() ? kPhysical : kRemote);
}

// The sources of one face's two sides: the left cell and face, the right cell and face (local)
// or the partner's received rows (remote), and the rows of the right state's points (the
// face list's right-state locations).
struct FaceSides {
  int i, l, j, g;
  Where kind;
  const FaceValueBuffer* rows;
  const int* right;
};

inline FaceSides sides(const FaceList& L, int k) {
  const Where kind = where(L, k);
  FaceSides s{L.cell[k], L.face[k], L.other[k], L.other_face[k], kind, nullptr, nullptr};
  if (kind != kPhysical) s.right = L.right(k);
  if (kind == kRemote) s.rows = &iexboundhir[static_cast<std::size_t>(s.j)];
  return s;
}

// The right state of one point of a local or remote face: the conserved values, the turbulence
// values (reconstructed, or the right cell's averages), the face-point gradients and their
// turbulence twins, from the own face storage or the partner's received rows.
struct RightPoint {
  const double* v;
  const double* t;
  const double* g;
  const double* h;
};

inline RightPoint right_point(const FluxModel& m, const FaceSides& s, int q) {
  const int r = s.right[q];
  if (s.kind == kRemote)
    return {s.rows->row(r), s.rows->block_row(1, r), s.rows->block_row(2, r), s.rows->block_row(3, r)};
  const std::size_t row = static_cast<std::size_t>(r);
  const double* t = m.nt == 0 ? nullptr : m.icoupleturb == 1 ? face_values_turb.row(row) : &u_ct.val(s.j, 0, 0);
  return {face_values.row(row), t, face_gradients.row(row), face_gradients_turb.row(row)};
}

// The conserved values of the right state's points: the rows of `base`, `width` apart.
inline const double* right_values(const FaceSides& s, std::size_t& width) {
  if (s.kind == kRemote) {
    width = static_cast<std::size_t>(s.rows->block_width(0));
    return s.rows->row(0);
  }
  width = face_values.width();
  return face_values.data();
}

// What every face flux reads of its face: the sides, the left cell and its frame, the points
// and weights, the area, the face's kind and its traits.
struct FaceData {
  FaceSides s;
  const ElementRecord& e;
  const FaceFrame& fr;
  int np;
  const double* w;
  double area;
  BoundaryKind kind;
  const BoundaryTraits& traits;
  bool physical;
};

template <int D>
inline FaceData face_data(const FaceList& L, int k) {
  const FaceSides s = sides(L, k);
  const ElementRecord& e = ielem[static_cast<std::size_t>(s.i)];
  const BoundaryKind kind = L.bc_code[k];
  return {s, e, face_frames[static_cast<std::size_t>(s.i)][s.l], L.points[k], L.face_weights(k), L.area[k], kind,
          boundary_traits(kind), s.kind == kPhysical};
}

// Turbulence values of a cell at a face point: reconstructed values or the cell average.
inline const double* turb_values(const FluxModel& m, int c, int f, int q) {
  return m.icoupleturb == 1 ? face_values_turb.at(c, f, q) : &u_ct.val(c, 0, 0);
}

template <int D>
inline void rot_f(const FaceFrame& fr, double* out, const double* in, int n) {
  if constexpr (D == 3) transform::rotatef(fr, out, in, n);
  else transform::rotatef2d(fr, out, in, n);
}
template <int D>
inline void rot_b(const FaceFrame& fr, double* out, const double* in, int n) {
  if constexpr (D == 3) transform::rotateb(fr, out, in, n);
  else transform::rotateb2d(fr, out, in, n);
}

inline flow_operations::BoundaryPoint boundary_point(const FluxModel& m, const FaceFrame& fr,
                                                     const std::array<double, 3>& c) {
  flow_operations::BoundaryPoint at;
  at.nx = fr.n[0], at.ny = fr.n[1], at.nz = fr.n[2];
  at.pox = c[0], at.poy = c[1], at.poz = c[2];
  at.t = m.t;
  at.it = m.it;
  return at;
}

template <int D>
inline void ghost(const FluxModel& m, BoundaryKind kind, const flow_operations::BoundaryPoint& at, const double* cl,
                  double* cr, const double* tl, double* tr, flow_operations::GhostScratch& g) {
  if constexpr (D == 3) flow_operations::boundarys(kind, at, cl, cr, tl, tr, m.boundary, g);
  else flow_operations::boundarys2d(kind, at, cl, cr, tl, tr, m.boundary, g);
}

template <class FaceFn>
void face_loop(int first, int last, FaceFn&& fn) {
#pragma omp for schedule(static)
  for (int k = first; k < last; ++k) fn(k);
}

// The faces a loop visits: count faces of the list (faces list[0 .. count - 1]), or without a
// list the range first .. first + count - 1 of the face list.
struct FaceSpan {
  const int* list;
  int first, count;
  int operator[](int x) const { return list ? list[x] : first + x; }
};

template <class FaceFn>
void face_loop(const FaceSpan& faces, FaceFn&& fn) {
#pragma omp for schedule(static)
  for (int x = 0; x < faces.count; ++x) fn(faces[x]);
}

// Residual of the own cells (all when list is null): the signed sum of their faces' rows.
void sum_rows(const int* list, int count, int nvar, int offset, double sign, bool clear, bool turb);

}  // namespace fluxes::faces
