// Green-Gauss cell gradients: (1/V) sum over the faces of the plain mean of the two cells'
// values (in a cell on a wall: their interpolation to the face) times the outward unit normal
// (the stored face frame) and the face area.
#include <algorithm>
#include <array>

#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "geometry/cells.hpp"
#include "parallel/ghost_rows.hpp"
#include "parallel/halo.hpp"
#include "physics/boundary.hpp"
#include "reconstruction/gradients/gradients.hpp"
#include "reconstruction/gradients/gradients_inline.hpp"

namespace gradients {

using namespace declaration;
using detail::kMaxColumns;

namespace {

// Quantities of a cell's state: the velocity components then p/rho (mean flow), or the
// turbulence and passive-scalar values over the density.
struct MeanQuantities {
  const GradientContext& c;
  int count() const { return c.dims + 1; }
  void operator()(const double* mean, const double*, double* out) const {
    double q[kMaxColumns];
    detail::viscous_quantities(c, mean, q);
    for (int a = 0; a < c.dims; ++a) out[a] = q[a + 1];
    out[c.dims] = q[0];
  }
};

struct TurbulenceQuantities {
  const GradientContext& c;
  int count() const { return c.nt; }
  void operator()(const double* mean, const double* turb, double* out) const {
    const double rho = mean[0];
    for (int k = 0; k < c.nt; ++k) out[k] = turb[k] / rho;
  }
};

// Whether cell i has a face on a wall (no-slip in the Navier-Stokes runs that ask).
bool has_wall_face(const ElementRecord& e) {
  for (int f = 0; f < e.n_faces; ++f)
    if (flow_operations::face_traits(e, f).wall) return true;
  return false;
}

// The share of the neighbour's value in the face value of face f of a wall cell: the distances
// of the face and of the neighbour's centre from the cell's centre along the face normal, in
// ratio, so that a field varying linearly across the face takes its value on the face. (The
// wall face's own value, the mean of the cell and its mirror ghost, lies on the wall; the plain
// mean elsewhere would lie midway between the centres, and on a layer stretched by r the cell's
// gradient would be (3 + r) / 4 times the field's, whatever the wall spacing.) The neighbour's
// centre comes from its record on this process or from the centres of the halo set-up, its
// nearest image across a periodic face.
double neighbour_share(const GradientContext& ctx, int i, int f) {
  const ElementRecord& e = ielem[i];
  const int dims = ctx.dims;
  const transform::Vec3 x = transform::face_centre(i, f, dims);
  const double c[3] = {e.centre_x, e.centre_y, e.centre_z};
  double o[3] = {0.0, 0.0, 0.0};
  if (e.neigh_rank[f] == ctx.n) {
    const ElementRecord& j = ielem[static_cast<std::size_t>(e.neigh_local[f])];
    o[0] = j.centre_x, o[1] = j.centre_y, o[2] = j.centre_z;
  } else {
    const double* r = solchanger[static_cast<std::size_t>(e.neigh_face[f])].centres.row(face_slots.slot(i, f, 0));
    for (int d = 0; d < dims; ++d) o[d] = r[d];
  }
  if (e.face_bound[f] >= 0)
    for (int d = 0; d < dims; ++d) o[d] = transform::nearest_image(o[d], c[d], axis_period[d]);
  const auto& n = face_frames[static_cast<std::size_t>(i)][f].n;
  double own = 0.0, both = 0.0;
  for (int d = 0; d < dims; ++d) own += (x[d] - c[d]) * n[d], both += (o[d] - c[d]) * n[d];
  const double share = own / both;
  return share > 0.0 && share < 1.0 ? share : 0.5;
}

// G (count rows of dims) of cell i. st null: every face has its neighbour on this process
// (interior cells); otherwise periodic partners, halo rows through the face's position in the
// central stencil, and ghost states at physical boundary faces. The face value is the plain
// mean of the two sides, but for the faces with a neighbour in a cell on a wall, where it is
// interpolated to the face (neighbour_share).
template <class Quantities>
void face_sum(const GradientContext& ctx, int i, const StencilMembers* st, const Quantities& q, double* g) {
  const ElementRecord& e = ielem[i];
  const int D = ctx.dims, nq = q.count();
  const double r = 1.0 / e.volume;
  const bool wall = st != nullptr && ctx.itestcase == 4 && has_wall_face(e);
  for (int k = 0; k < nq * D; ++k) g[k] = 0.0;
  const double* own_mean = &u_c.val(i, ctx.level, 0);
  const double* own_turb = ctx.nt > 0 ? &u_ct.val(i, ctx.level, 0) : nullptr;
  double wi[kMaxColumns], wj[kMaxColumns];
  double ghost[kMaxColumns], ghost_turb[kMaxColumns];
  q(own_mean, own_turb, wi);
  const FaceFrames& frames = face_frames[static_cast<std::size_t>(i)];
  for (int f = 0; f < e.n_faces; ++f) {
    const double* m;
    const double* t;
    const flow_operations::BoundaryTraits& traits = flow_operations::face_traits(e, f);
    if (st == nullptr || (e.neigh_rank[f] == ctx.n && !traits.physical)) {
      const int j = e.neigh_local[f];
      m = &u_c.val(j, ctx.level, 0);
      t = ctx.nt > 0 ? &u_ct.val(j, ctx.level, 0) : nullptr;
    } else if (e.neigh_rank[f] != ctx.n) {
      const int k = e.face_aux[f];
      const int row = ghost_row(st->partner[k], st->local_index[k]);
      m = &u_c.val(row, 0, 0);
      t = ctx.nt > 0 ? &u_ct.val(row, 0, 0) : nullptr;
    } else {
      flow_operations::average_ghost(ctx.ghosts, D, i, f, own_mean, own_turb, ctx.nvar, ctx.nt, ghost, ghost_turb);
      m = ghost;
      t = ghost_turb;
    }
    q(m, t, wj);
    const auto& n = frames[f].n;
    const double area = e.face_area[f];
    if (wall && !traits.physical) {
      const double share = neighbour_share(ctx, i, f);
      for (int v = 0; v < nq; ++v) {
        const double value = wi[v] + share * (wj[v] - wi[v]);
        for (int d = 0; d < D; ++d) g[v * D + d] += value * n[d] * area * r;
      }
      continue;
    }
    for (int v = 0; v < nq; ++v) {
      const double mean = 0.5 * (wj[v] + wi[v]);
      for (int d = 0; d < D; ++d) g[v * D + d] += mean * n[d] * area * r;
    }
  }
}

void store_mean(const GradientContext& ctx, const double* g, double* row) {
  for (int k = 0; k < (ctx.dims + 1) * ctx.dims; ++k) row[k] = g[k];
}

void store_turbulence(const GradientContext& ctx, int i, const double* g, CellReconScratch& w) {
  const int D = ctx.dims;
  double* row = viscous_gradients.at(i) + (D + 1) * D;
  for (int k = 0; k < ctx.nt * D; ++k) row[k] = g[k];
  for (int k = 0; k < ctx.nt; ++k)
    for (int d = 0; d < D; ++d) w.coeff_turb_visc_at(d, k) = g[k * D + d];
}

}  // namespace

void compute_gradients_inner_mean_ggs_viscous(const GradientContext& ctx, int i, CellReconScratch&) {
  double g[kMaxColumns * 3];
  face_sum(ctx, i, nullptr, MeanQuantities{ctx}, g);
  store_mean(ctx, g, viscous_gradients.at(i));
}

void compute_gradients_mix_mean_ggs_viscous(const GradientContext& ctx, int i, const StencilMembers& st,
                                            CellReconScratch&) {
  double g[kMaxColumns * 3];
  face_sum(ctx, i, &st, MeanQuantities{ctx}, g);
  store_mean(ctx, g, viscous_gradients.at(i));
}

void compute_gradients_inner_turb_ggs_viscous(const GradientContext& ctx, int i, CellReconScratch& w) {
  if (ctx.nt < 1) return;
  double g[kMaxColumns * 3];
  face_sum(ctx, i, nullptr, TurbulenceQuantities{ctx}, g);
  store_turbulence(ctx, i, g, w);
}

void compute_gradients_mix_turb_ggs_viscous(const GradientContext& ctx, int i, const StencilMembers& st,
                                            CellReconScratch& w) {
  if (ctx.nt < 1) return;
  double g[kMaxColumns * 3];
  face_sum(ctx, i, &st, TurbulenceQuantities{ctx}, g);
  store_turbulence(ctx, i, g, w);
}

void allgrads_inner_av(const GradientContext& ctx, int i) {
  if (!viscous_gradients_avg.allocated()) return;
  double g[kMaxColumns * 3];
  face_sum(ctx, i, nullptr, MeanQuantities{ctx}, g);
  store_mean(ctx, g, viscous_gradients_avg.at(i));
}

void allgrads_mix_av(const GradientContext& ctx, int i, const StencilMembers& st) {
  if (!viscous_gradients_avg.allocated()) return;
  double g[kMaxColumns * 3];
  face_sum(ctx, i, &st, MeanQuantities{ctx}, g);
  store_mean(ctx, g, viscous_gradients_avg.at(i));
}

}  // namespace gradients
