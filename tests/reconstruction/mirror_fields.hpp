#pragma once
// Fields that satisfy the boundary condition of the mirror planes, for the exactness tests.
//
// Next to a symmetry plane (or a slip wall of an Euler run) the stencils hold reflected images
// of cells, whose values are the reflected states: scalars kept, the momentum reflected. The
// reconstruction there is exact for the fields whose mirror extension is the field itself
// (scalars even across the plane, the normal momentum odd, the tangential momentum even); an
// arbitrary polynomial is still reproduced exactly by every cell whose stencils hold no image.
// crossed_planes tells which planes a cell's stencils reach across, MirrorField makes a
// polynomial state consistent with a set of planes (a polynomial of the same degree).
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/recon_record.hpp"
#include "parallel/halo.hpp"
#include "reconstruction/stencils/images.hpp"

namespace mirror_test {

using Point = std::array<double, 3>;

// The mirror planes (bit p for declaration::mirror_planes[p]) across which the stencils of own
// cell i hold reflected images, from its record after localisation (an image's partner is the
// one past the receive partners, its index the mirror row).
inline std::uint64_t crossed_planes(int i) {
  using namespace declaration;
  const CellReconRecord r = ilocal_recon3[static_cast<std::size_t>(i)];
  if (r.all_local == 1) return 0;
  const int mirror_partner = static_cast<int>(irecexr.size());
  std::uint64_t mask = 0;
  auto add = [&](const int* partner, const int* local, int count) {
    if (partner == nullptr) return;
    for (int k = 0; k < count; ++k) {
      if (partner[k] != mirror_partner) continue;
      int planes[4];
      const int n = library::planes_of(mirror_rows[static_cast<std::size_t>(local[k])].mirror, planes);
      for (int q = 0; q < n; ++q) mask |= std::uint64_t{1} << planes[q];
    }
  };
  add(r.stencil_partner, r.stencil_local_index, r.n_stencils * r.stencil_size);
  add(r.stencil_partner_low, r.stencil_local_index_low, r.n_stencils * r.low_size);
  return mask;
}

// The distinct crossed_planes of every own cell of every process, ascending (0 first when some
// cell crosses none).
inline std::vector<std::uint64_t> every_crossing() {
  std::vector<std::uint64_t> mine;
  for (int i = 0; i < declaration::xmpielrank; ++i) mine.push_back(crossed_planes(i));
  std::sort(mine.begin(), mine.end());
  mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
  int count = static_cast<int>(mine.size()), np = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &np);
  std::vector<int> counts(static_cast<std::size_t>(np)), offsets(static_cast<std::size_t>(np), 0);
  MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  for (int r = 1; r < np; ++r) offsets[static_cast<std::size_t>(r)] = offsets[static_cast<std::size_t>(r) - 1] + counts[static_cast<std::size_t>(r) - 1];
  std::vector<std::uint64_t> all(static_cast<std::size_t>(offsets.back() + counts.back()));
  MPI_Allgatherv(mine.data(), count, MPI_UINT64_T, all.data(), counts.data(), offsets.data(), MPI_UINT64_T, MPI_COMM_WORLD);
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

// The form of a state field consistent with the planes of a mask: across a plane whose normal
// no other plane of the mask shares, the state averaged with its mirror image (the momentum
// reflected); along a normal that two parallel planes share (a slab between them), the state
// taken at the point's projection on the first of them, without momentum along the normal
// (the only polynomials even across both). Planes at other angles to each other have no such
// polynomial form: `consistent` is then false.
class MirrorField {
 public:
  MirrorField(std::uint64_t mask, int dims) : dims_(dims) {
    const auto& planes = declaration::mirror_planes;
    for (std::size_t p = 0; p < planes.size() && p < 64; ++p) {
      if (((mask >> p) & 1) == 0) continue;
      const auto& n = planes[p].normal;
      bool placed = false;
      for (std::vector<Plane>* set : {&single_, &slab_})
        for (std::size_t k = 0; k < set->size() && !placed; ++k) {
          const double c = dot((*set)[k].n, n);
          if (std::abs(std::abs(c) - 1.0) <= 1e-9) {
            if (set == &single_) {
              slab_.push_back((*set)[k]);
              set->erase(set->begin() + static_cast<std::ptrdiff_t>(k));
            }
            placed = true;
          } else if (std::abs(c) > 1e-9) {
            consistent = false;
          }
        }
      if (!placed) single_.push_back({{n[0], n[1], n[2]}, planes[p].offset});
    }
  }

  bool consistent = true;

  // Variable v of the consistent form at x of a state of n values written by state(y, u), whose
  // momentum (first < 0: none) takes u[first .. first + dims).
  template <class State>
  double value(int v, const Point& x, int n, int first, State&& state) const {
    const int images = 1 << single_.size();
    double sum = 0.0;
    double u[16];
    if (n > 16) ADD_FAILURE() << "a state of more than 16 values";
    for (int g = 0; g < images; ++g) {
      Point y = x;
      for (std::size_t k = 0; k < single_.size(); ++k)
        if ((g >> k) & 1) move(y, single_[k], 2.0);
      for (const Plane& s : slab_) move(y, s, 1.0);
      state(y, u);
      if (first >= 0) {
        Point m{0.0, 0.0, 0.0};
        for (int d = 0; d < dims_; ++d) m[static_cast<std::size_t>(d)] = u[first + d];
        for (const Plane& s : slab_) turn(m, s.n, 1.0);
        for (std::size_t k = 0; k < single_.size(); ++k)
          if ((g >> k) & 1) turn(m, single_[k].n, 2.0);
        for (int d = 0; d < dims_; ++d) u[first + d] = m[static_cast<std::size_t>(d)];
      }
      sum += u[v];
    }
    return sum / images;
  }

 private:
  struct Plane {
    Point n;
    double offset;
  };
  int dims_;
  std::vector<Plane> single_, slab_;

  static double dot(const Point& a, const std::array<double, 3>& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
  // y moved by f times its height above the plane along the normal (2: reflected, 1: projected).
  static void move(Point& y, const Plane& p, double f) {
    const double h = dot(p.n, {y[0], y[1], y[2]}) - p.offset;
    for (int d = 0; d < 3; ++d) y[static_cast<std::size_t>(d)] -= f * h * p.n[static_cast<std::size_t>(d)];
  }
  static void turn(Point& m, const Point& n, double f) {
    const double h = dot(n, {m[0], m[1], m[2]});
    for (int d = 0; d < 3; ++d) m[static_cast<std::size_t>(d)] -= f * h * n[static_cast<std::size_t>(d)];
  }
};

}  // namespace mirror_test
