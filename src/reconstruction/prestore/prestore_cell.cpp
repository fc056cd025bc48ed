#include "reconstruction/prestore/prestore_cell.hpp"

#include <algorithm>
#include <cmath>

#include <mpi.h>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/runlog.hpp"
#include "driver/prestore_storage.hpp"
#include "driver/recon_record.hpp"
#include "reconstruction/stencils/localise.hpp"
#include "geometry/cells.hpp"
#include "physics/boundary.hpp"
#include "reconstruction/basis/basis.hpp"
#include "reconstruction/prestore/frame.hpp"
#include "reconstruction/stencils/selection.hpp"
#include "driver/workspace.hpp"
#include "reconstruction/prestore/indicators.hpp"
#include "driver/recon_traits.hpp"

namespace prestore {

namespace {

Vec3 to_local(const CellStencils& c, const Vec3& x, bool shift) {
  Vec3 r{0, 0, 0};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) r[a] += c.inv_jacobian[a][b] * (x[b] - (shift ? c.origin[b] : 0.0));
  return r;
}

}  // namespace

void too_many_stencils() {
  library::fatal("pre-storage: a cell has more than " + std::to_string(kMaxCellStencils) + " stencils");
}

void walls_higher(int /*n*/) {
  using namespace declaration;
  wall_slot.assign(static_cast<std::size_t>(std::max(xmpielrank, 0)), -1);
  walls.clear();
  for (int i = 0; i < xmpielrank; ++i) {
    ElementRecord& e = ielem[i];
    e.wall_cell = memory::wall_cell(e) ? 1 : 0;
    if (e.wall_cell != 1) continue;
    wall_slot[i] = static_cast<int>(walls.size());
    WallRecord w;
    const std::size_t dof = static_cast<std::size_t>(std::max(e.dof, 0));
    const std::size_t r = dof > 0 ? dof - 1 : 0, m = static_cast<std::size_t>(std::max(e.stencil_size - 1, 0));
    w.point_basis.assign(dof, 0.0), w.point_normal_derivative.assign(dof, 0.0);
    w.dirichlet_matrix.assign(m * r, 0.0), w.neumann_matrix.assign(m * r, 0.0);
    w.dirichlet_inverse.assign(r * r, 0.0), w.neumann_inverse.assign(r * r, 0.0);
    walls.push_back(std::move(w));
  }
}

void allocate_prestore(int /*n*/) {
  using namespace declaration;
  const declaration::ReconTraits recon = declaration::recon_traits(settings);
  const bool low = recon.family == 5;
  integ_basis.allocate(xmpielrank, idegfree, low ? idegfree2 : 0);
  // Full-order blocks for as many stencils as a cell of this process has (tetrahedra 5 of the 7
  // slots with one stencil per face); with CWENO only the central stencil is of full order.
  int full_slots = 1;
  if (!low)
    for (int i = 0; i < xmpielrank; ++i) full_slots = std::max(full_slots, ielem[static_cast<std::size_t>(i)].n_stencils);
  prestored.allocate(xmpielrank, recon.stencil_slots, idegfree, numneighbours - 1, recon.weno(),
                     low ? idegfree2 : 0, low ? numneighbours2 - 1 : 0, full_slots);
}

bool wall_point(int i, Vec3& point, Vec3& normal) {
  using namespace declaration;
  const ElementRecord& e = ielem[i];
  const int dims = settings.cases.dimensiona == 3 ? 3 : 2;
  int face = -1;
  for (int f = 0; f < e.n_faces; ++f) {
    if (flow_operations::face_traits(e, f).wall) face = f;
  }
  if (face < 0) return false;
  const int count = dims == 2 ? 2 : (e.face_type[face] == 5 ? 4 : 3);
  const transform::PointSet fp = transform::face_points(i, face, count);
  point = fp.mean();
  const Vec3 cc = transform::cell_points(i).mean();
  if (dims == 3) {
    normal = transform::newell(fp.span());
  } else {
    normal = {fp.p[1][1] - fp.p[0][1], -(fp.p[1][0] - fp.p[0][0]), 0.0};
  }
  const double len = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  const double out = (point[0] - cc[0]) * normal[0] + (point[1] - cc[1]) * normal[1] + (point[2] - cc[2]) * normal[2];
  for (auto& v : normal) v = (out < 0 ? -v : v) / len;
  return true;
}

namespace {

// Ratio of the largest to the smallest non-zero magnitude of a block (0 for an empty one).
double magnitude_spread(const double* p, std::size_t count) {
  double big = 0.0, small = 1e13;
  for (std::size_t k = 0; k < count; ++k)
    if (p[k] != 0.0) big = std::max(big, std::abs(p[k])), small = std::min(small, std::abs(p[k]));
  return big / small;
}

// The pre-storage of cell i in the frame of `cell`.
CellOutcome prestore_in_frame(int i, const CellStencils& cell, declaration::PrestoreScratch& ws) {
  using namespace declaration;
  const auto& set = settings;
  ElementRecord& e = ielem[i];
  const int dims = set.cases.dimensiona == 3 ? 3 : 2;
  const bool low = set.weno.ees == 5;
  CellOutcome out;
  out.dof = e.dof;
  out.dof_low = low ? idegfree2 : 0;

  BasisSpec b;
  b.dims = dims, b.poly = set.spatial.poly, b.order = e.order, b.ndof = e.dof;
  b.volume = cell.volume, b.igqrules = set.spatial.igqrules;
  BasisSpec bl = b;
  bl.order = iorder2, bl.ndof = idegfree2;

  // The cell's own integrals, from the cell's vertices in its frame (member 0 of stencil 0).
  IntegBasisRecord ib = integ_basis[i];
  if (cell.stencils.empty()) return out;
  const StencilGeometry& central = cell.stencils[0];
  const std::span<const Vec3> own(central.verts, static_cast<std::size_t>(shape_vertices(central.shape[0])));
  cell_integrals(b, central.shape[0], own, ib.values);
  b.integrals = ib.values;
  if (set.spatial.iweno == 1 && prestored.has_indicators())
    indicatormatrix(dims, b.poly, e.order, e.dof, central.shape[0], e.decomposed, own, b.igqrules,
                    prestored.indicator_matrix(i), e.dof);
  if (low) {
    cell_integrals(bl, central.shape[0], own, ib.values_low);
    bl.integrals = ib.values_low;
    if (set.spatial.iweno == 1 && prestored.has_indicators())
      indicatormatrix(dims, bl.poly, iorder2, idegfree2, central.shape[0], e.decomposed, own,
                      bl.igqrules, prestored.indicator_matrix_low(i), idegfree2);
  }

  // Volume spread (3-D) or largest distance from the cell's centre to a member's (2-D).
  if (dims == 3) {
    e.stencil_ratio = volume_ratio(central);
  } else {
    transform::Mat3 jac{};  // frame map back to mesh coordinates (2 x 2 block)
    const double det = cell.inv_jacobian[0][0] * cell.inv_jacobian[1][1] - cell.inv_jacobian[0][1] * cell.inv_jacobian[1][0];
    jac[0][0] = cell.inv_jacobian[1][1] / det, jac[0][1] = -cell.inv_jacobian[0][1] / det;
    jac[1][0] = -cell.inv_jacobian[1][0] / det, jac[1][1] = cell.inv_jacobian[0][0] / det;
    auto centre = [&](const StencilGeometry& s, int k) {
      const int nv = shape_vertices(s.shape[k]);
      Vec3 c{0, 0, 0};
      for (int v = 0; v < nv; ++v)
        for (int d = 0; d < 2; ++d) c[d] += s.verts[static_cast<std::size_t>(k) * kMaxMemberVertices + v][d] / nv;
      return Vec3{jac[0][0] * c[0] + jac[0][1] * c[1], jac[1][0] * c[0] + jac[1][1] * c[1], 0.0};
    };
    double dmax = 0.0;
    for (const StencilGeometry& s : cell.stencils) {
      const Vec3 c0 = centre(s, 0);
      for (int k = 1; k < s.size; ++k) {
        const Vec3 ck = centre(s, k);
        dmax = std::max(dmax, std::hypot(ck[0] - c0[0], ck[1] - c0[1]));
      }
    }
    if (dmax > 0.0) e.stencil_ratio = dmax;
  }

  // Every stencil's rows and pseudo-inverse, into the next free slot; a directional stencil
  // that leaves functions undetermined is dropped and its slot taken by the next one.
  double* diagnostics = cell.accuracy_diagnostics;
  const int width = diagnostics ? cell.diagnostics_width : 0;
  forget_members(ws);
  for (std::size_t s = 0; s < cell.stencils.size(); ++s) {
    const StencilGeometry& g = cell.stencils[s];
    const bool lower = low && s >= 1;
    const BasisSpec& bs = lower ? bl : b;
    const int m = g.size - 1;
    const int slot = static_cast<int>(out.kept.size());
    const std::size_t mm = static_cast<std::size_t>(std::max(m, 0));
    if (ws.lsqm.size() < mm * bs.ndof) ws.lsqm.resize(mm * bs.ndof);
    if (ws.column_reference.size() < static_cast<std::size_t>(bs.ndof)) ws.column_reference.resize(bs.ndof);
    double* a = ws.lsqm.data();
    double* ref = ws.column_reference.data();
    std::fill(a, a + mm * bs.ndof, 0.0);
    std::fill(ref, ref + bs.ndof, 0.0);
    if (m > 0) stencil_rows(ws, bs, g, a, m, ref);
    double* p = lower ? prestored.stencil_pinv_low(i, slot) : prestored.stencil_pinv(i, slot);
    const int ldp = bs.ndof;
    const int determined = stencil_pseudo_inverse(ws, bs, g, a, std::max(m, 1), p, ldp, nullptr, ref);
    out.determined.push_back(determined);
    if (s >= 1 && determined < bs.ndof) {
      std::fill(p, p + static_cast<std::size_t>(bs.ndof) * mm, 0.0);
      continue;
    }
    out.kept.push_back(static_cast<int>(s));
    if (slot < width)
      diagnostics[slot] = magnitude_spread(p, static_cast<std::size_t>(bs.ndof) * mm);

    // Wall-constrained systems of the central stencil.
    if (s == 0 && i < static_cast<int>(wall_slot.size()) && wall_slot[i] >= 0 && set.cases.itestcase == 4 &&
        set.spatial.greengo != 1 && e.ggs_flag != 1) {
      WallRecord& w = walls[wall_slot[i]];
      w.rows.assign(a, a + mm * bs.ndof);
      Vec3 xw{}, nw{};
      wall_point(i, xw, nw);
      WallSystems sys;
      if (!wall_systems(ws, b, a, m, std::max(m, 1), ref, to_local(cell, xw, true), to_local(cell, nw, false), sys)) {
        out.wall_pivot_zero = true;
        continue;
      }
      out.wall_reduced = sys.dirichlet_determined < e.dof - 1 || sys.neumann_determined < e.dof - 1;
      w.point_basis = sys.point_basis, w.point_normal_derivative = sys.point_normal_derivative;
      w.dirichlet_pivot = sys.dirichlet_pivot, w.neumann_pivot = sys.neumann_pivot;
      w.dirichlet_matrix = sys.dirichlet_matrix, w.neumann_matrix = sys.neumann_matrix;
      w.dirichlet_inverse = sys.dirichlet_inverse, w.neumann_inverse = sys.neumann_inverse;
    }
  }
  // Slots beyond the kept stencils hold nothing (also after a first pass in another frame).
  for (int slot = static_cast<int>(out.kept.size()); slot < prestored.stencils(); ++slot) {
    if (slot < prestored.full_slots() && (slot == 0 || !low)) {
      double* p = prestored.stencil_pinv(i, slot);
      std::fill(p, p + static_cast<std::size_t>(prestored.dof()) * prestored.rows(), 0.0);
    }
    if (low && slot >= 1) {
      double* p = prestored.stencil_pinv_low(i, slot);
      std::fill(p, p + static_cast<std::size_t>(prestored.dof_low()) * prestored.rows_low(), 0.0);
    }
  }
  for (int slot = static_cast<int>(out.kept.size()); slot < width; ++slot) diagnostics[slot] = 0.0;
  return out;
}

}  // namespace

CellOutcome prestore_reconstruction(int /*n*/, int i, CellStencils& cell) {
  using namespace declaration;
  PrestoreScratch& ws = workspace().prestore;
  const int dims = settings.cases.dimensiona == 3 ? 3 : 2;
  CellOutcome out = prestore_in_frame(i, cell, ws);
  if (!cell.stencils.empty() && cell.stencils[0].size > 1 && !out.determined.empty() &&
      out.determined[0] < out.dof &&
      !spans_every_direction(dims, {cell.inv_jacobian, cell.origin}, cell.stencils[0])) {
    // A central stencil that spans fewer directions: again in the principal-axis frame, whose
    // axes make the functions of the missing directions basis functions of their own, dropped
    // cleanly. A stencil that spans every direction and still hides a function (the pyramids
    // of cubes split about their centres: a cross term of the two axes across the pyramid)
    // stays in the cell's own frame, where the rank test drops the last function the hidden one
    // involves and every function kept has a large pivot. The principal axes across such a
    // symmetric stencil are any pair (equal spreads); in a pair turned against the symmetry
    // planes the hidden function falls almost wholly on a function that is kept, nearly hidden
    // itself: its coefficient, the data's higher-order part over a small pivot, put errors of
    // order 1 into the face values.
    transform::Mat3 map{};
    Vec3 shift{};
    const LocalFrame f = principal_frame(dims, {cell.inv_jacobian, cell.origin}, cell.stencils[0], map, shift);
    std::size_t total = 0;
    for (const StencilGeometry& g : cell.stencils) total += static_cast<std::size_t>(g.size);
    ws.frame_verts.resize(total * kMaxMemberVertices);
    ws.frame_volume.resize(total);
    CellStencils moved;
    moved.accuracy_diagnostics = cell.accuracy_diagnostics, moved.diagnostics_width = cell.diagnostics_width;
    moved.inv_jacobian = f.inv_jacobian, moved.origin = f.origin;
    std::size_t at = 0;
    for (const StencilGeometry& g : cell.stencils) {
      Vec3* v = ws.frame_verts.data() + at * kMaxMemberVertices;
      double* vol = ws.frame_volume.data() + at;
      move_stencil(dims, map, shift, g, v, vol);
      moved.stencils.push_back({g.size, g.shape, v, vol});
      at += static_cast<std::size_t>(g.size);
    }
    const double factor = frame_det(dims, map);
    moved.volume = cell.volume * factor;
    out = prestore_in_frame(i, moved, ws);
    out.reframed = true, out.volume_factor = factor;
    cell.inv_jacobian = moved.inv_jacobian, cell.origin = moved.origin, cell.volume = moved.volume;
  }
  ElementRecord& e = ielem[i];
  if (out.kept.size() < cell.stencils.size()) {
    e.n_stencils = static_cast<int>(out.kept.size());
    e.full_stencil = library::full_stencil_rule(settings.weno.ees, settings.cases.initcond, e.n_stencils, e.n_faces) ? 1 : 0;
  }
  return out;
}

namespace {

// Moves row `from` of an identity table (rows of `width` entries) to row `to`.
void move_row(int* table, int width, int from, int to) {
  if (table == nullptr || width < 1 || from == to) return;
  std::copy(table + static_cast<std::size_t>(from) * width, table + static_cast<std::size_t>(from + 1) * width,
            table + static_cast<std::size_t>(to) * width);
}

}  // namespace

void prestore_localised(int n, int i, PrestoreTally& tally) {
  using namespace declaration;
  ElementRecord& e = ielem[i];
  const CellReconRecord r = ilocal_recon3[i];
  CellStencils cs;
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) cs.inv_jacobian[a][b] = r.inv_jacobian[a * 3 + b];
    cs.origin[a] = r.ref_origin[a];
  }
  cs.volume = r.cell_volume[0];
  for (int s = 0; s < e.n_stencils; ++s) {
    const local::LocalisedStencil l = local::localised_stencil(i, s);
    cs.stencils.push_back({l.size, l.shape, l.verts, l.volume});
  }
  if (r.accuracy_diagnostics != nullptr) {
    cs.accuracy_diagnostics = r.accuracy_diagnostics;
    cs.diagnostics_width = std::max(7, declaration::recon_traits(settings).stencil_slots);
  }
  const int before = e.n_stencils;
  const CellOutcome out = prestore_reconstruction(n, i, cs);
  tally.add(e.global_id, out);
  prestored.set_central_complete(i, out.determined.empty() || out.determined[0] >= out.dof);
  if (out.reframed) {
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) r.inv_jacobian[a * 3 + b] = cs.inv_jacobian[a][b];
      r.ref_origin[a] = cs.origin[a];
    }
    r.cell_volume[0] = cs.volume;
    for (int k = 1; k < r.n_cell_volumes; ++k) r.cell_volume[k] *= out.volume_factor;
  }
  if (static_cast<int>(out.kept.size()) < before) {
    const bool low = settings.weno.ees == 5;
    const int width = low ? r.low_size : r.stencil_size;
    int* const tables[4] = {low ? r.stencil_cells_low : r.stencil_cells, low ? r.stencil_local_index_low : r.stencil_local_index,
                            low ? r.stencil_owner_low : r.stencil_owner, low ? r.stencil_partner_low : r.stencil_partner};
    for (std::size_t t = 1; t < out.kept.size(); ++t)
      for (int* table : tables) move_row(table, width, out.kept[t], static_cast<int>(t));
    ilocal_recon3.set_stencil_count(i, static_cast<int>(out.kept.size()));
    // The dropped stencils' slots of the stencil table are emptied, so that counting the
    // admissible slots again gives the new count.
    if (ilocalstencil.allocated()) {
      std::size_t next = 0;
      for (int slot = 0, a = 0; slot < ilocalstencil.slots; ++slot) {
        if (!library::admissible(i, slot)) continue;
        if (next < out.kept.size() && out.kept[next] == a) ++next;
        else std::fill(ilocalstencil.row(i, slot), ilocalstencil.row(i, slot) + ilocalstencil.positions, -1);
        ++a;
      }
    }
  }
}

void PrestoreTally::add(int global, const CellOutcome& o) {
  std::string message;
  if (!o.determined.empty() && o.determined[0] == 0)
    message = "cell " + std::to_string(global + 1) +
              " of GRID.cel: its central stencil determines no basis function (the stencil spans no direction)";
  else if (o.wall_pivot_zero)
    message = "cell " + std::to_string(global + 1) +
              " of GRID.cel: zero wall pivot (the wall constraint row of the cell vanishes)";
  if (!message.empty() && (failed_key < 0 || global < failed_key)) failed_key = global, failed_message = message;
  if (!o.determined.empty() && o.determined[0] > 0 && o.determined[0] < o.dof) ++reduced_central;
  for (std::size_t s = 1; s < o.determined.size(); ++s) {
    const int full = declaration::settings.weno.ees == 5 ? o.dof_low : o.dof;
    if (o.determined[s] < full) ++dropped_directional;
  }
  if (o.wall_reduced) ++reduced_wall;
}

void PrestoreTally::merge(const PrestoreTally& other) {
  if (other.failed_key >= 0 && (failed_key < 0 || other.failed_key < failed_key))
    failed_key = other.failed_key, failed_message = other.failed_message;
  dropped_directional += other.dropped_directional;
  reduced_central += other.reduced_central;
  reduced_wall += other.reduced_wall;
}

void finish_prestore(const PrestoreTally& t) {
  io::collective_fatal(t.failed_key, t.failed_message);
  long local[3] = {t.dropped_directional, t.reduced_central, t.reduced_wall}, total[3] = {0, 0, 0};
  MPI_Allreduce(local, total, 3, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  if (total[0] + total[1] + total[2] > 0)
    library::history_line("pre-storage: " + std::to_string(total[0]) +
                          " directional stencils dropped (undetermined), " + std::to_string(total[1]) +
                          " central stencils and " + std::to_string(total[2]) +
                          " wall systems keep only the basis functions they determine");
}

void weno_census() {
  using namespace declaration;
  if (settings.spatial.iweno != 1) return;
  long long local[2] = {0, xmpielrank}, total[2] = {0, 0};
  for (int i = 0; i < xmpielrank; ++i) local[0] += ielem[static_cast<std::size_t>(i)].full_stencil != 0 ? 1 : 0;
  MPI_Allreduce(local, total, 2, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
  library::history_line(" WENO serves " + std::to_string(total[0]) + " of " + std::to_string(total[1]) +
                        " cells; the other " + std::to_string(total[1] - total[0]) +
                        ", with too few admissible stencils, take the limited polynomial of their central stencil");
}

}  // namespace prestore
