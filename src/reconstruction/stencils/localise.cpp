/*
 * Gathers the members of a cell's admissible stencils and expresses them in the cell's own local
 * frame. A first pass copies shapes, vertices, volumes and centres from the own-cell tables or the
 * received halo into the calling thread's workspace. A second pass moves images next to the cell,
 * builds the frame from the cell's first sub-simplex, converts the workspace in place and stores
 * the frame and the member identities in the cell's reconstruction record. Both passes must run in
 * that order on the same thread, once each per cell, after the thread records are allocated and
 * the mirror rows listed. They report a failure as a message, and an empty string means success.
 */
#include "reconstruction/stencils/localise.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>

#include "driver/declaration.hpp"
#include "driver/recon_record.hpp"
#include "driver/fatal.hpp"
#include "driver/runlog.hpp"
#include "geometry/cells.hpp"
#include "geometry/kernels.hpp"
#include "parallel/halo.hpp"
#include "reconstruction/stencils/images.hpp"
#include "reconstruction/stencils/selection.hpp"
#include "shapes/shapes.hpp"
#include "driver/recon_traits.hpp"

namespace local {

using declaration::ElementRecord;
using declaration::settings;
using transform::Vec3;

namespace {

// A code outside 1 to 6 gives zero vertices, so loops over the vertices do nothing.
int vertex_count(int shape) {
  static constexpr int nv[7] = {0, 8, 4, 5, 6, 4, 3};
  return shape >= 1 && shape <= 6 ? nv[shape] : 0;
}

std::string cell_label(int i) {
  return "cell " + std::to_string(declaration::ielem[static_cast<std::size_t>(i)].global_id + 1) +
         " of GRID.cel";
}

// Each thread works in its own element, chosen by its thread number, so cells can be localised in
// parallel without locks. localisation_records must have sized the array first.
declaration::local_element& thread_elements() {
  return declaration::ilocal_elem[static_cast<std::size_t>(omp_get_thread_num())];
}
declaration::local_node& thread_nodes() {
  return declaration::ilocal_node[static_cast<std::size_t>(omp_get_thread_num())];
}

// Members of stencil position s of cell i: stencil_size, numneighbours2 for the lower-order
// stencils of ees 5.
int members_of(const ElementRecord& e, int s) {
  // Here s is the position among the admissible stencils, as gather() packs them, not the slot of
  // the table. Position 0 is the central stencil as long as slot 0 is admissible.
  return settings.weno.ees == 5 && s >= 1 ? declaration::numneighbours2 : e.stencil_size;
}

// The halo member g owned by `owner`: its partner index p and position q in the partner's
// receive list (ascending global numbers); false when it is not there.
bool find_halo(int owner, int g, int& p, int& q) {
  using namespace declaration;
  // The binary search relies on the partners being in ascending order of rank.
  const auto hit = std::lower_bound(irecexr.begin(), irecexr.end(), owner,
                                    [](const recex& r, int rank) { return r.partner_rank < rank; });
  if (hit == irecexr.end() || hit->partner_rank != owner) return false;
  p = static_cast<int>(hit - irecexr.begin());
  // A partner is usable only when both its receive list and its vertex coordinates are there.
  if (static_cast<std::size_t>(p) >= irecexr1.size() || static_cast<std::size_t>(p) >= iexcordr.size())
    return false;
  const auto& list = irecexr1[static_cast<std::size_t>(p)].halo_global;
  const auto at = std::lower_bound(list.begin(), list.end(), g);
  if (at == list.end() || *at != g) return false;
  q = static_cast<int>(at - list.begin());
  return true;
}

// Gathering, both dimensions.
std::string gather(int n, int i, int dims) {
  using namespace declaration;
  local_element& le = thread_elements();
  local_node& ln = thread_nodes();
  const ElementRecord& cell = ielem[static_cast<std::size_t>(i)];
  // With all_local set, every member is taken as owned by this process and the ownership table is
  // not consulted.
  const bool all_local = ilocal_recon3[i].all_local == 1;
  const auto& table = ilocalstencil;
  // Owned members' shapes, vertices and volumes from the dense tables of the own cells.
  const transform::OwnCellTables& own = transform::own_cell_tables();
  if (declaration::recon_traits(settings).stencil_slots < 1) return {};
  int c = 0;
  // Admissible slots are packed: if slots 0, 1 and 3 are complete, they fill positions 0, 1 and 2
  // of the workspace. From here on, code addresses stencils by the packed position c.
  for (int s = 0; s < table.slots; ++s) {
    if (!library::admissible(i, s)) continue;
    const int R = library::slot_size(i, s);
    // Tested before anything is written for this stencil, so the workspace is not overrun.
    if (c >= le.nstencil_slots || R > le.members)
      return cell_label(i) + ": more admissible stencils or members than the localisation records hold";
    for (int k = 0; k < R; ++k) {
      const int g = table(i, s, k);
      const std::size_t e = le.at(c, k);
      le.global_cell[e] = g;
      le.image[e] = table.image_of(i, s, k);
      const int owner = all_local ? n : xmpie[static_cast<std::size_t>(g)];
      le.owner_rank[e] = owner;
      le.partner_index[e] = -1;
      Vec3 sum{0.0, 0.0, 0.0};
      int nv;
      if (owner == n) {
        const int l = xmpil[static_cast<std::size_t>(g)];
        // Guards the table reads below against a member that has no valid local number.
        if (l < 0 || l >= own.cells)
          return cell_label(i) + ": stencil member cell " + std::to_string(g + 1) +
                 " is not in the tables of this process's cells";
        le.local_index[e] = l;
        le.shape[e] = own.shape[static_cast<std::size_t>(l)];
        nv = vertex_count(le.shape[e]);
        const int* vertices = own.vertices_of(l);
        for (int v = 0; v < nv; ++v) {
          const int node = vertices[v];
          const Vec3& x = inoder[static_cast<std::size_t>(node)].coords;
          Vec3& out = ln.xyz[ln.at(c, k, v)];
          ln.node[ln.at(c, k, v)] = node;
          // In 2-D the third coordinate is set to zero, so that nothing from an earlier cell or
          // from the mesh enters the centre or the frame.
          for (int d = 0; d < 3; ++d) out[d] = d < dims ? x[d] : 0.0;
        }
      } else {
        int p = -1, q = -1;
        if (!find_halo(owner, g, p, q))
          return cell_label(i) + ": stencil member cell " + std::to_string(g + 1) + " of process " +
                 std::to_string(owner) + " is missing from the stencil halo received from it";
        const exchange_cord& coords = iexcordr[static_cast<std::size_t>(p)];
        le.local_index[e] = q;
        le.partner_index[e] = p;
        le.shape[e] = irecexr1[static_cast<std::size_t>(p)].shape[static_cast<std::size_t>(q)];
        nv = vertex_count(le.shape[e]);
        for (int v = 0; v < nv; ++v) {
          Vec3& out = ln.xyz[ln.at(c, k, v)];
          // A halo vertex has coordinates but no node number on this process.
          ln.node[ln.at(c, k, v)] = -1;
          for (int d = 0; d < 3; ++d) out[d] = d < dims ? coords(q, v, d) : 0.0;
        }
      }
      // The physical volume (a halo member's formed from its vertices exactly as the volume
      // pass forms an owned cell's, so both agree to the last bit) and the centre, the mean of
      // the vertices summed in vertex order.
      le.volume[e] = owner == n ? own.volume[static_cast<std::size_t>(le.local_index[e])]
                                : transform::cell_measure(le.shape[e], std::span<const Vec3>(&ln.xyz[ln.at(c, k, 0)], static_cast<std::size_t>(nv)));
      for (int v = 0; v < nv; ++v)
        for (int d = 0; d < 3; ++d) sum[d] += ln.xyz[ln.at(c, k, v)][d];
      for (double& x : sum) x /= static_cast<double>(std::max(nv, 1));
      le.centre[e] = sum;
    }
    ++c;
  }
  // The slots found now must match the count made when admissibility was settled, because
  // localise() loops over n_stencils positions and would otherwise read stale workspace entries or
  // skip stencils.
  if (c != cell.n_stencils)
    return cell_label(i) + ": " + std::to_string(c) + " admissible stencils found, " +
           std::to_string(cell.n_stencils) + " counted";
  return {};
}

// Computes inv (p - origin) with inv stored row by row, three entries to a row in 2-D too.
// Components from dims on come out as zero.
Vec3 apply(const double* inv, const Vec3& p, const Vec3& origin, int dims) {
  Vec3 out{0.0, 0.0, 0.0};
  for (int a = 0; a < dims; ++a) {
    double s = 0.0;
    for (int b = 0; b < dims; ++b) s += inv[a * 3 + b] * (p[b] - origin[b]);
    out[a] = s;
  }
  return out;
}

// Used for tables without image codes, where each axis picks the nearest image by distance to ref.
Vec3 image_of(Vec3 p, const Vec3& ref) {
  for (int d = 0; d < 3; ++d) p[d] = transform::nearest_image(p[d], ref[d], declaration::axis_period[d]);
  return p;
}

// Localisation, both dimensions.
std::string localise(int n, int i, int dims) {
  using namespace declaration;
  local_element& le = thread_elements();
  local_node& ln = thread_nodes();
  ElementRecord& cell = ielem[static_cast<std::size_t>(i)];
  // The record is a constant copy, but its members point to the stored arrays, so what is written
  // through it below reaches the cell's record.
  const CellReconRecord r = ilocal_recon3[i];
  const int S = cell.n_stencils;
  if (declaration::recon_traits(settings).stencil_slots < 1 || S < 1) return {};

  // Images next to the cell (member 0 of every stencil): centre and vertices reflected across
  // the mirror planes of the member's image code, then moved to its periodic image (where the
  // stencils carry image codes, the image each member was chosen as).
  const bool coded = ilocalstencil.has_images();
  // Reflection comes before the periodic move because an image code is defined in that order.
  // Member 0 is the cell itself and is never moved, so k starts at 1. Volumes were already formed
  // in the gathering and do not change under reflection.
  if (coded && !mirror_planes.empty())
    for (int s = 0; s < S; ++s)
      for (int k = 1; k < members_of(cell, s); ++k) {
        const int mirror = library::mirror_part(le.image[le.at(s, k)]);
        if (mirror == 0) continue;
        le.centre[le.at(s, k)] = library::reflected(le.centre[le.at(s, k)], mirror);
        const int nv = vertex_count(le.shape[le.at(s, k)]);
        for (int v = 0; v < nv; ++v) {
          Vec3& p = ln.xyz[ln.at(s, k, v)];
          p = library::reflected(p, mirror);
        }
        // In 2-D an odd number of reflections turns the cell clockwise, and its areas (signed)
        // negative: its vertices after the first are taken the other way round.
        int planes[4];
        // Keeping the first vertex and reversing the rest turns a, b, c, d into a, d, c, b. An
        // even number of reflections restores the orientation, so nothing is reversed then.
        if (dims == 2 && library::planes_of(mirror, planes) % 2 == 1)
          std::reverse(&ln.xyz[ln.at(s, k, 1)], &ln.xyz[ln.at(s, k, 0)] + nv);
      }
  if (settings.boundary.iperiodicity == 1) {
    for (int s = 0; s < S; ++s) {
      const Vec3 ref = le.centre[le.at(s, 0)];
      const int R = members_of(cell, s);
      for (int k = 1; k < R; ++k) {
        Vec3& c = le.centre[le.at(s, k)];
        // The target is worked out as a copy before c changes. With period 1, the cell's centre at
        // 0.05 and a member's at 0.95, the offset 0.9 exceeds half a period, so without codes the
        // member moves to -0.05.
        const Vec3 moved =
            coded ? library::shifted(c, library::periodic_part(le.image[le.at(s, k)]), axis_period) : image_of(c, ref);
        const int nv = vertex_count(le.shape[le.at(s, k)]);
        for (int d = 0; d < dims; ++d) {
          // Centre and vertices take the same shift, which keeps the member's shape.
          const double shift = moved[d] - c[d];
          if (shift == 0.0) continue;
          c[d] = moved[d];
          for (int v = 0; v < nv; ++v) ln.xyz[ln.at(s, k, v)][d] += shift;
        }
      }
    }
  }

  // The frame: the affine map of the cell's first sub-simplex.
  const int nv = cell.n_vertices;
  // Member 0 of stencil 0 is the cell itself, unmoved by the steps above, so the frame is built
  // from its true position.
  const std::span<const Vec3> own(&ln.xyz[ln.at(0, 0, 0)], static_cast<std::size_t>(nv));
  double D = 0.0;
  // Cleared first because the 2-D branch fills only a 2 by 2 block; the entries for the third
  // direction must not keep old values.
  std::fill(r.inv_jacobian, r.inv_jacobian + 12, 0.0);
  if (dims == 3) {
    const transform::Simplices t = transform::decompose3(cell.shape_code, own);
    const transform::Jacobian3 j = transform::computejacobians(std::span<const Vec3, 4>(t.t[0]));
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) r.inv_jacobian[a * 3 + b] = j.inv[a][b];
    // The first vertex of the first sub-simplex becomes the origin of the frame.
    for (int d = 0; d < 3; ++d) r.ref_origin[d] = t.t[0][0][d];
    D = std::abs(j.det);
  } else {
    const transform::Simplices t = transform::decompose2(cell.shape_code, own);
    const transform::Jacobian2 j = transform::computejacobians2(std::span<const Vec3, 3>(t.t[0].data(), 3));
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) r.inv_jacobian[a * 3 + b] = j.inv[a][b];
    for (int d = 0; d < 2; ++d) r.ref_origin[d] = t.t[0][0][d];
    D = std::abs(j.det);
  }
  // The comparisons are negated so that a NaN fails them too. The first is relative to the cell's
  // volume, so it does not depend on the mesh scale; the second also rejects a zero determinant
  // when the volume is zero. D divides every volume below.
  if (!(D >= 1e-10 * std::abs(cell.volume)) || !(D > 0.0) || !std::isfinite(D))
    return cell_label(i) + ": degenerate local frame (|det J| " + library::free_real(D) +
           " for a cell of volume " + library::free_real(cell.volume) + ")";
  const Vec3 origin{r.ref_origin[0], r.ref_origin[1], r.ref_origin[2]};

  // Identities and local volumes (physical volume over |det J|).
  for (int s = 0; s < S; ++s) {
    // Lower-order stencils of ees 5 have their own identity arrays and their own indexing, as
    // their length differs from the central stencil's.
    const bool low = settings.weno.ees == 5 && s >= 1;
    const int R = members_of(cell, s);
    int* cells = low ? r.stencil_cells_low : r.stencil_cells;
    int* index = low ? r.stencil_local_index_low : r.stencil_local_index;
    int* owner = low ? r.stencil_owner_low : r.stencil_owner;
    int* partner = low ? r.stencil_partner_low : r.stencil_partner;
    for (int k = 0; k < R; ++k) {
      const std::size_t e = le.at(s, k);
      const std::size_t o = low ? r.at_low(s, k) : r.at(s, k);
      cells[o] = le.global_cell[e];
      index[o] = le.local_index[e];
      const bool owned = le.owner_rank[e] == n;
      // Without an owner table only the global and local numbers are stored; owner and partner are
      // written together or not at all.
      if (owner != nullptr) {
        owner[o] = le.owner_rank[e];
        partner[o] = owned ? -1 : le.partner_index[e];
      }
      // A reflected image: its mirror row.
      const int mirror = library::mirror_part(le.image[e]);
      // For a reflected member the index becomes a row of mirror_rows, and the partner becomes the
      // number of receive partners, one past the last real index. With 3 partners, 0 to 2 mean
      // halo cells, -1 an owned cell and 3 a mirror row. This replaces the values just stored, so
      // it must come after them.
      if (mirror != 0) {
        const int row = library::mirror_row(le.global_cell[e], mirror);
        if (row < 0 || owner == nullptr)
          return cell_label(i) + ": the image of stencil member cell " + std::to_string(le.global_cell[e] + 1) +
                 " across a mirror plane has no mirror row";
        index[o] = row;
        partner[o] = static_cast<int>(irecexr.size());
      }
      // Overwrites the physical volume: with D = 6 a volume of 3 becomes 0.5. A second run without
      // a new gathering would divide again.
      le.volume[e] /= D;
    }
  }
  r.cell_volume[0] = le.volume[le.at(0, 0)];
  // Stops at whichever is shorter, the volumes the record keeps or the central stencil's members.
  for (int k = 1; k < r.n_cell_volumes && k < members_of(cell, 0); ++k)
    r.cell_volume[k] = le.volume[le.at(0, k)];

  // Vertices into the frame.
  for (int s = 0; s < S; ++s) {
    const int R = members_of(cell, s);
    for (int k = 0; k < R; ++k) {
      const int mv = vertex_count(le.shape[le.at(s, k)]);
      for (int v = 0; v < mv; ++v) {
        Vec3& p = ln.xyz[ln.at(s, k, v)];
        p = apply(r.inv_jacobian, p, origin, dims);
      }
    }
  }

  // Taken as a copy, because the 2-D loop below overwrites the cell's own centre with zero at its
  // first step while later members still need the old value.
  const Vec3 c1 = le.centre[le.at(0, 0)];

  // Centres into the frame: by the frame's map in 3-D, relative to the cell's centre in 2-D.
  const Vec3 centre_origin = dims == 3 ? origin : c1;
  for (int s = 0; s < S; ++s) {
    const int R = members_of(cell, s);
    for (int k = 0; k < R; ++k) {
      Vec3& p = le.centre[le.at(s, k)];
      p = apply(r.inv_jacobian, p, centre_origin, dims);
    }
  }
  return {};
}

}  // namespace

// The two passes as separate calls, for 3-D and 2-D; a localise_sten2 call works on what
// localise_stencil left in the same thread's workspace, and likewise for the 2-D pair.
std::string localise_stencil(int n, int i) { return gather(n, i, 3); }
std::string localise_stencil2d(int n, int i) { return gather(n, i, 2); }
std::string localise_sten2(int n, int i) { return localise(n, i, 3); }
std::string localise_sten2d(int n, int i) { return localise(n, i, 2); }

std::string localise_cell(int n, int i) {
  // Any dimension setting other than 3 is handled as 2-D.
  const int dims = settings.cases.dimensiona == 3 ? 3 : 2;
  std::string err = gather(n, i, dims);
  // Skipped when the gathering failed, since the workspace is then only partly filled.
  if (err.empty()) err = localise(n, i, dims);
  return err;
}

// Returns a view, not a copy: the pointers lead into the calling thread's workspace and describe
// the cell localised there last. Call it on the thread that localised cell i, and finish with the
// view before that thread gathers another cell. s is the packed position.
LocalisedStencil localised_stencil(int i, int s) {
  const declaration::local_element& le = thread_elements();
  const declaration::local_node& ln = thread_nodes();
  LocalisedStencil out;
  out.size = members_of(declaration::ielem[static_cast<std::size_t>(i)], s);
  out.global_cell = &le.global_cell[le.at(s, 0)];
  out.shape = &le.shape[le.at(s, 0)];
  out.centre = &le.centre[le.at(s, 0)];
  out.volume = &le.volume[le.at(s, 0)];
  out.verts = &ln.xyz[ln.at(s, 0, 0)];
  return out;
}

}  // namespace local

namespace library {

namespace {

// The receive partner and position of halo cell g owned by `owner` in the receive lists alone
// (the halo's coordinates are not exchanged yet); false when it is not there.
bool halo_position(int owner, int g, int& p, int& q) {
  using namespace declaration;
  // Same ordered search as find_halo, without asking for coordinates; both lists must be
  // ascending.
  const auto hit = std::lower_bound(irecexr.begin(), irecexr.end(), owner,
                                    [](const recex& r, int rank) { return r.partner_rank < rank; });
  if (hit == irecexr.end() || hit->partner_rank != owner) return false;
  p = static_cast<int>(hit - irecexr.begin());
  if (static_cast<std::size_t>(p) >= irecexr1.size()) return false;
  const auto& list = irecexr1[static_cast<std::size_t>(p)].halo_global;
  const auto at = std::lower_bound(list.begin(), list.end(), g);
  if (at == list.end() || *at != g) return false;
  q = static_cast<int>(at - list.begin());
  return true;
}

}  // namespace

void mirror_rows_of_stencils(int n) {
  using namespace declaration;
  // The table is rebuilt from nothing on each call, so row numbers stored by an earlier
  // localisation no longer hold.
  mirror_rows.clear();
  const auto& table = ilocalstencil;
  // The same on every process (a process may hold no image codes: no cells, or none near a
  // plane), so that the collective end below is reached by all.
  if (mirror_planes.empty()) return;
  std::vector<std::array<int, 2>> images;
  for (int i = 0; table.has_images() && i < table.cells; ++i)
    for (int s = 0; s < table.slots; ++s) {
      // The admissible slots alone, as the gathering (the halo holds the members of complete ones).
      if (!admissible(i, s)) continue;
      for (int k = 0; k < slot_size(i, s); ++k) {
        const int g = table(i, s, k), mirror = mirror_part(table.image_of(i, s, k));
        if (g >= 0 && mirror != 0) images.push_back({g, mirror});
      }
    }
  // Sorting and removing duplicates gives one row per cell and mirror part, in the order
  // mirror_row() searches. The entries (7, 2), (3, 5), (7, 2) become (3, 5), (7, 2), so cell 7
  // under mirror part 2 has row 1.
  std::sort(images.begin(), images.end());
  images.erase(std::unique(images.begin(), images.end()), images.end());
  long long key = -1;
  std::string message;
  for (const auto& [g, mirror] : images) {
    MirrorRow r;
    r.cell = g, r.mirror = mirror;
    const int owner = xmpie[static_cast<std::size_t>(g)];
    if (owner == n) {
      // For an owned cell the row holds its local number; otherwise halo_position fills in the
      // partner and the position in its list. As the entries ascend, the first missing cell kept
      // in key is the smallest on this process.
      r.local = xmpil[static_cast<std::size_t>(g)];
    } else if (!halo_position(owner, g, r.partner, r.local) && key < 0) {
      key = g;
      message = "cell " + std::to_string(g + 1) + " of GRID.cel, whose image across a mirror plane a stencil holds, is missing from the stencil halo";
    }
    r.turn = reflection_matrix(mirror);
    mirror_rows.push_back(r);
  }
  // Called even without a failure, because all processes must take part.
  io::collective_fatal(key, message);
}

int mirror_row(int cell, int mirror) {
  const auto& rows = declaration::mirror_rows;
  const auto at = std::lower_bound(rows.begin(), rows.end(), std::array<int, 2>{cell, mirror},
                                   [](const declaration::MirrorRow& r, const std::array<int, 2>& k) {
                                     // Compares by cell first and then by mirror part, matching
                                     // the sort that built the rows. An absent pair gives -1,
                                     // which localise() turns into an error.
                                     return r.cell != k[0] ? r.cell < k[0] : r.mirror < k[1];
                                   });
  return at != rows.end() && at->cell == cell && at->mirror == mirror ? static_cast<int>(at - rows.begin()) : -1;
}

void localisation_records(int n) {
  transform::make_own_cell_tables();
  // One workspace per thread that a region may have at this point. Later regions that localise
  // must not run with more threads, since the thread number is the index.
  const int threads = omp_get_max_threads();
  declaration::ilocal_elem.assign(static_cast<std::size_t>(threads), declaration::local_element{});
  declaration::ilocal_node.assign(static_cast<std::size_t>(threads), declaration::local_node{});
#pragma omp parallel num_threads(threads)
  {
    // Run by each thread of the team, after the arrays have their final length, so no element
    // moves while the allocations are under way.
    memory::local_elallocation(n);
    memory::local_nallocation(n);
  }
}

}  // namespace library
