#include "reconstruction/stencils/selection.hpp"

#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "connectivity/halo_candidates.hpp"
#include "shapes/shapes.hpp"
#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/runlog.hpp"
#include "geometry/cells.hpp"
#include "geometry/kernels.hpp"
#include "reconstruction/stencils/images.hpp"
#include "reconstruction/stencils/mirrors.hpp"
#include "reconstruction/stencils/sector_cones.hpp"
#include "driver/recon_traits.hpp"

namespace library {

using declaration::ElementRecord;
using declaration::settings;

namespace {

constexpr int kMaxFaceCols = 6;
static_assert(kMaxFaceCols == declaration::kMaxFaces, "the dense neighbour rows of the own cells");

// Where the face neighbours and centres of any global cell come from: the own cell records
// (through their dense tables, transform::own_cell_tables, when they are made), the replicated whole-mesh tables (lowmem 1)
// or the candidates' tables (lowmem 0).
struct CellSource {
  int n = 0;
  int lowmem = 0;
  int F = 0, D = 0, M = 0;
  const int* own_neighbours = nullptr;
  const double* own_centres = nullptr;

  explicit CellSource(int rank) : n(rank) {
    lowmem = settings.boundary.lowmem;
    F = table_faces();
    D = table_dims();
    M = declaration::cand_rows;
    const transform::OwnCellTables& own = transform::own_cell_tables();
    if (own.cells == declaration::xmpielrank && own.cells > 0) {
      own_neighbours = own.neighbours.data();
      own_centres = own.centre.data();
    }
  }

  // The candidate row of the owner of a remote cell, -1 when it is not a candidate.
  int candidate_row(int c) const {
    const int owner = declaration::xmpie[static_cast<std::size_t>(c)];
    if (owner < 0 || owner >= static_cast<int>(declaration::cand.size())) return -1;
    return declaration::cand[static_cast<std::size_t>(owner)];
  }

  // Writes the face neighbours of global cell c (entries below 0: none) and returns their
  // count, or -1 when the cell's owner is not a candidate partner (lowmem 0).
  int neighbours(int c, int* out) const {
    using namespace declaration;
    if (xmpie[static_cast<std::size_t>(c)] == n) {
      const std::size_t l = static_cast<std::size_t>(xmpil[static_cast<std::size_t>(c)]);
      if (own_neighbours != nullptr) {
        const int* row = own_neighbours + l * kMaxFaceCols;
        std::copy(row, row + kMaxFaceCols, out);
        return kMaxFaceCols;
      }
      const ElementRecord& e = ielem[l];
      for (int j = 0; j < e.n_faces; ++j) out[j] = e.neigh_global[static_cast<std::size_t>(j)];
      return e.n_faces;
    }
    if (lowmem == 1) {
      const int* row = glneigh.data() + static_cast<std::size_t>(c) * F;
      std::copy(row, row + F, out);
      return F;
    }
    const int p = candidate_row(c);
    if (p < 0) return -1;
    const int* row = cand2r.data() +
                     (static_cast<std::size_t>(p) * M + xmpil[static_cast<std::size_t>(c)]) * F;
    std::copy(row, row + F, out);
    return F;
  }

  // The mirror planes of the faces of global cell c on mirror planes (their count, at most
  // kMaxFaceCols).
  int mirror_planes_of(int c, int* planes) const {
    const auto& faces = declaration::mirror_faces;
    auto at = std::lower_bound(faces.begin(), faces.end(), std::array<int, 3>{c, -1, -1});
    int count = 0;
    for (; at != faces.end() && (*at)[0] == c && count < kMaxFaceCols; ++at) planes[count++] = (*at)[1];
    return count;
  }

  // The centre of global cell c; false when its owner is not a candidate partner (lowmem 0).
  bool centre(int c, Vec3& out) const {
    using namespace declaration;
    out = {0.0, 0.0, 0.0};
    if (xmpie[static_cast<std::size_t>(c)] == n) {
      const std::size_t l = static_cast<std::size_t>(xmpil[static_cast<std::size_t>(c)]);
      if (own_centres != nullptr) {
        const double* p = own_centres + l * 3;
        out = {p[0], p[1], D == 3 ? p[2] : 0.0};
        return true;
      }
      const ElementRecord& e = ielem[l];
      out = {e.centre_x, e.centre_y, D == 3 ? e.centre_z : 0.0};
      return true;
    }
    const double* row;
    if (lowmem == 1) {
      row = centerr.data() + static_cast<std::size_t>(c) * D;
    } else {
      const int p = candidate_row(c);
      if (p < 0) return false;
      row = xand2r.data() + (static_cast<std::size_t>(p) * M + xmpil[static_cast<std::size_t>(c)]) * D;
    }
    for (int d = 0; d < D; ++d) out[static_cast<std::size_t>(d)] = row[d];
    return true;
  }
};

// Records a guard error of the search of a cell (the smallest global cell wins).
void record_error(StencilSearchScratch& s, int global_cell, const char* message) {
  if (s.error_key < 0 || global_cell < s.error_key) {
    s.error_key = global_cell;
    s.error = message;
  }
}

// Inserts image (c, mirror) into the pool's hash set; false when it is there already.
bool insert(StencilSearchScratch& s, int c, int mirror = 0) {
  const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<unsigned>(mirror)) << 32) | (static_cast<unsigned>(c) + 1u);
  std::size_t h = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & static_cast<std::size_t>(s.mask);
  while (true) {
    std::uint64_t& slot = s.seen[h];
    if (slot == 0) {
      slot = key;
      return true;
    }
    if (slot == key) return false;
    h = (h + 1) & static_cast<std::size_t>(s.mask);
  }
}

// The neighbours of image (c, mirror) in the search: the images of c's face neighbours under the
// same reflections, then c's images across the mirror planes of its faces (library images).
// Writes cells and mirror parts; returns their count, or -1 when c's owner is not a candidate.
int image_neighbours(const CellSource& src, int c, int mirror, int* cells, int* mirrors) {
  const int count = src.neighbours(c, cells);
  if (count < 0) return -1;
  for (int j = 0; j < count; ++j) mirrors[j] = mirror;
  if (declaration::mirror_faces.empty()) return count;
  int planes[kMaxFaceCols];
  const int m = src.mirror_planes_of(c, planes);
  int total = count;
  for (int j = 0; j < m; ++j) {
    const int across = mirror_across(mirror, planes[j]);
    if (across < 0) continue;
    cells[total] = c, mirrors[total++] = across;
  }
  return total;
}

// The layer search of one own cell: its pool row filled breadth-first, each position expanded
// in turn (the pool is its own queue), until the pool is full or no unexpanded position is
// left (the connected cells are fewer than the pool: the rest stays -1). The pool's layer ends
// of the cell record where each whole layer ends (the last layer, cut where the pool became
// full, is not whole). False when a cell to be expanded lies on a process outside the
// candidates.
bool layer_search(const CellSource& src, StencilSearchScratch& s, int i) {
  auto& pool = declaration::ilocalallelg;
  const int P = pool.positions;
  int* row = pool.row(i, 0);
  std::fill(s.seen.begin(), s.seen.end(), 0);
  const int self = declaration::ielem[static_cast<std::size_t>(i)].global_id;
  int* ends = pool.layer_end.empty() ? nullptr : pool.layers_of(i);
  int layers = 0;
  auto layer_whole = [&](int end) {
    if (ends != nullptr && layers < declaration::StencilTable::kPoolLayers) ends[layers++] = end;
  };
  if (P < 1) return true;
  // The mirror part of each position's image (in the pool's image codes when it has them).
  int* mirror = pool.has_images() ? pool.image_row(i, 0) : nullptr;
  row[0] = self;
  insert(s, self);
  int filled = 1, layer_end = 1, pos = 0;
  layer_whole(1);
  int nb[2 * kMaxFaceCols], nm[2 * kMaxFaceCols];
  for (; pos < filled && filled < P; ++pos) {
    // Every cell before layer_end is expanded: the layer found from them is whole.
    if (pos == layer_end && pos > 0) {
      layer_end = filled;
      layer_whole(layer_end);
    }
    const int count = image_neighbours(src, row[pos], mirror ? mirror_part(mirror[pos]) : 0, nb, nm);
    if (count < 0) return false;
    for (int j = 0; j < count && filled < P; ++j) {
      const int c = nb[j];
      if (c < 0) continue;
      if (!insert(s, c, nm[j])) continue;
      if (mirror) mirror[filled] = image_code(0, nm[j]);
      row[filled++] = c;
    }
  }
  if (pos >= filled && filled > layer_end) layer_whole(filled);
  return true;
}

// The rank of the centre offsets of members 1 .. count - 1 in `dims` coordinates (how many
// directions of a linear polynomial they determine): each coordinate column scaled to unit
// length, then Gram-Schmidt with pivoting (every column orthogonalised twice); a column whose
// remainder falls below `floor` of its length is dependent (1e-8: the exact rank; a larger floor
// counts only the directions the offsets determine with a fit that stays well conditioned).
int offset_rank(const std::vector<Vec3>& offsets, const int* members, int count, int dims, std::vector<double>& a,
                double floor = 1e-8) {
  const int m = count - 1;
  if (m < 1) return 0;
  a.assign(static_cast<std::size_t>(m) * dims, 0.0);
  auto column = [&](int j) { return a.data() + static_cast<std::size_t>(j) * m; };
  auto norm = [&](const double* c) {
    double s = 0.0;
    for (int k = 0; k < m; ++k) s += c[k] * c[k];
    return std::sqrt(s);
  };
  for (int j = 0; j < dims; ++j) {
    double* c = column(j);
    for (int k = 0; k < m; ++k) c[k] = offsets[static_cast<std::size_t>(members[k + 1])][static_cast<std::size_t>(j)];
    const double l = norm(c);
    for (int k = 0; k < m; ++k) c[k] = l > 0.0 ? c[k] / l : 0.0;
  }
  int rank = 0;
  for (int step = 0; step < dims; ++step) {
    int best = -1;
    double longest = floor;
    for (int j = step; j < dims; ++j) {
      const double l = norm(column(j));
      if (l > longest) best = j, longest = l;
    }
    if (best < 0) break;
    if (best != step) std::swap_ranges(column(step), column(step) + m, column(best));
    double* q = column(step);
    for (int k = 0; k < m; ++k) q[k] /= longest;
    ++rank;
    for (int j = step + 1; j < dims; ++j)
      for (int pass = 0; pass < 2; ++pass) {
        double* c = column(j);
        double d = 0.0;
        for (int k = 0; k < m; ++k) d += q[k] * c[k];
        for (int k = 0; k < m; ++k) c[k] -= d * q[k];
      }
  }
  return rank;
}

// The order of a stencil's members by geometry alone: by their offsets from the cell's centre,
// x first, equal offsets (to 1e-9 of the distances in play) by the next coordinate. Congruent
// stencils then hold their members in the same order, so that their least-squares systems
// round alike.
bool before(const Vec3& a, const Vec3& b, double scale) {
  for (int d = 0; d < 3; ++d)
    if (std::abs(a[d] - b[d]) > 1e-9 * scale) return a[d] < b[d];
  return false;
}

// The image codes of members cells[0 .. count) of own cell i's stencil taken as they lie next
// to the cell: the mirror parts of `held` (image codes, null for none) and the nearest periodic
// images of the members so reflected (library images). False when a centre is not at hand (a
// process outside the candidates).
bool nearest_codes(const CellSource& src, int i, const int* cells, const int* held, int count, int* codes) {
  const ElementRecord& e = declaration::ielem[static_cast<std::size_t>(i)];
  const Vec3 apex{e.centre_x, e.centre_y, settings.cases.dimensiona == 3 ? e.centre_z : 0.0};
  for (int k = 0; k < count; ++k) {
    const int mirror = held ? mirror_part(held[k]) : 0;
    Vec3 c;
    codes[k] = image_code(0, mirror);
    if (cells[k] < 0 || (cells[k] == e.global_id && mirror == 0)) continue;
    if (!src.centre(cells[k], c)) return false;
    codes[k] = image_code(nearest_code(reflected(c, mirror), apex, declaration::axis_period), mirror);
  }
  return true;
}

// Whether the run reconstructs by the unlimited linear polynomial (the linear scheme above first
// order), and the remainder below which its central stencil counts a direction as poorly spanned.
bool linear_unlimited() {
  return declaration::recon_traits(settings).kind == declaration::ReconKind::linear && settings.spatial.firstorder != 1;
}
constexpr double kWellSpanned = 0.25;

// A central stencil of own cell i that keeps every mirror symmetry of the mesh, being made of
// whole shells only, written to `out` (its count returned; -1 when a cell to be expanded, or
// whose centre is needed, lies on a process outside the candidates). The breadth-first layers
// are found until they hold `target` cells; the layers that fit the target are taken whole (in
// the order found), then, of the first layer that does not fit, the shells of cells at one
// distance from the cell's centre (nearest periodic images; distances equal to 1e-9 are one
// shell), nearest first, in the order found within a shell (so that translated cells of a
// periodic mesh get translated stencils, member by member), while each whole shell fits the
// target. With `linear` (a linear polynomial, no directional stencils) the stencil is the cell
// and all its face neighbours, and shells of the second layer are added only while the
// members' centre offsets do not yet span the space (for the unlimited linear scheme: do not yet
// span it well, kWellSpanned, or are no more than the directions they span); when they never do
// (a mesh one cell thick in some direction), it ends with the first shell that reached the
// largest rank, so that such directions do not widen it (the unlimited linear scheme asks the
// same of the directions the mesh has). So a 1-D flow in a tube keeps a transverse gradient of
// exactly zero, where a stencil cut at a fixed count in face order would reach to one side only. A
// cell with fewer connected cells than the target gets them all (s.found then holds fewer
// than the target).
//
// With `codes` (runs with periodic axes) the image code of every member goes there. A polynomial
// above linear then takes its members as images (library images): a cell half a period away
// along a periodic axis is a member on both sides, in the layers and shells alike, counted
// twice.
int symmetric_central(const CellSource& src, StencilSearchScratch& s, int i, int target, bool linear, int* out,
                      int* codes) {
  using namespace declaration;
  const int P = target;
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  std::fill(s.seen.begin(), s.seen.end(), 0);
  auto& found = s.found;
  auto& found_mirror = s.found_mirror;  // the mirror part of each found image
  auto& start = s.layer_start;  // layer l is found[start[l], start[l + 1])
  found.assign(1, e.global_id);
  found_mirror.assign(1, 0);
  start.assign({0, 1});
  insert(s, e.global_id);
  int nb[2 * kMaxFaceCols], nm[2 * kMaxFaceCols];
  while (static_cast<int>(found.size()) < P && start.back() > start[start.size() - 2]) {
    for (int k = start[start.size() - 2]; k < start.back(); ++k) {
      const int count = image_neighbours(src, found[static_cast<std::size_t>(k)], found_mirror[static_cast<std::size_t>(k)], nb, nm);
      if (count < 0) return -1;
      for (int j = 0; j < count; ++j)
        if (nb[j] >= 0 && insert(s, nb[j], nm[j])) found.push_back(nb[j]), found_mirror.push_back(nm[j]);
    }
    start.push_back(static_cast<int>(found.size()));
  }
  const int dims = settings.cases.dimensiona == 3 ? 3 : 2;
  const std::array<double, 3> period = axis_period;
  const Vec3 apex{e.centre_x, e.centre_y, dims == 3 ? e.centre_z : 0.0};
  if (static_cast<int>(found.size()) < P || start.size() < 3) {
    const int count = std::min(static_cast<int>(found.size()), P);
    std::copy(found.begin(), found.begin() + count, out);
    if (codes == nullptr) return count;
    for (int k = 0; k < count; ++k) codes[k] = image_code(0, found_mirror[static_cast<std::size_t>(k)]);
    return nearest_codes(src, i, out, codes, count, codes) ? count : -1;
  }
  // The entries: the found cells' images, layer after layer (entry_start), with the found
  // position and image code of each; one per cell, where it lies, unless images are taken.
  const bool images = codes != nullptr && !linear;
  auto& node = s.entry_node;
  auto& code = s.entry_code;
  auto& estart = s.entry_start;
  if (images) {
    node.clear(), code.clear(), s.offsets.clear();
    estart.assign(1, 0);
    int buf[8];
    for (std::size_t l = 0; l + 1 < start.size(); ++l) {
      for (int k = start[l]; k < start[l + 1]; ++k) {
        Vec3 c;
        const int mirror = found_mirror[static_cast<std::size_t>(k)];
        if (k == 0) c = apex;
        else if (!src.centre(found[static_cast<std::size_t>(k)], c)) return -1;
        c = reflected(c, mirror);
        const int n = k == 0 ? (buf[0] = 0, 1) : images_next_to(c, apex, period, buf);
        for (int j = 0; j < n; ++j) {
          const Vec3 q = shifted(c, buf[j], period);
          node.push_back(k), code.push_back(image_code(buf[j], mirror));
          s.offsets.push_back({q[0] - apex[0], q[1] - apex[1], q[2] - apex[2]});
        }
      }
      estart.push_back(static_cast<int>(node.size()));
    }
  } else {
    node.resize(found.size());
    for (std::size_t k = 0; k < found.size(); ++k) node[k] = static_cast<int>(k);
    code.assign(found.size(), 0);
    estart = start;
  }
  const int layers = static_cast<int>(estart.size()) - 1;
  // The layer cut into shells: the second (linear), else the first that does not fit.
  int cut = linear ? 2 : 1;
  if (!linear)
    while (cut < layers && estart[static_cast<std::size_t>(cut) + 1] <= P) ++cut;
  const bool shells_needed = cut < layers && estart[static_cast<std::size_t>(cut)] <= P;
  // Centre offsets: of every member for the rank (linear), else of the cut layer only.
  const int first = linear ? 1 : estart[static_cast<std::size_t>(std::min(cut, layers))];
  const int last = estart[static_cast<std::size_t>(std::min(cut + 1, layers))];
  if (!images) {
    s.offsets.assign(static_cast<std::size_t>(last), Vec3{0.0, 0.0, 0.0});
    if (linear || shells_needed)
      for (int k = first; k < last; ++k) {
        Vec3 c;
        if (!src.centre(found[static_cast<std::size_t>(k)], c)) return -1;
        for (int d = 0; d < 3; ++d)
          s.offsets[static_cast<std::size_t>(k)][d] = transform::nearest_image(c[d], apex[d], period[d]) - apex[d];
      }
  }
  auto length2 = [&](int k) {
    const Vec3& o = s.offsets[static_cast<std::size_t>(k)];
    return o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
  };
  auto& members = s.members;  // entries
  members.clear();
  for (int k = 0; k < std::min(estart[static_cast<std::size_t>(std::min(cut, layers))], P); ++k) members.push_back(k);
  auto rank_now = [&](double floor) {
    return offset_rank(s.offsets, members.data(), static_cast<int>(members.size()), dims, s.rank_table, floor);
  };
  // The unlimited linear scheme has no limiter to catch a gradient that a nearly flat set of
  // centres magnifies (a corner cell of tetrahedra whose two face neighbours and nearest
  // second-layer cell lie almost in one plane: pseudo-inverse entries 300 times the usual, face
  // values off by several times the cell's variation, a negative pressure within two steps). Its
  // stencil widens until the offsets span the space well: every direction's remainder at least
  // kWellSpanned of its length (0.55 and above in the cells of regular meshes). It also widens
  // until the offsets outnumber the directions: a boundary cell of regular tetrahedra whose three
  // face neighbours alone fix its gradient takes the plain mean of its own and its neighbour's
  // value at every inner face and u0 - (sum of the three differences) / 2 at its boundary face,
  // with no upwind damping from its side, and a smooth flow past far fields or characteristic
  // ends grew a mode there until NaN. "The space" is the one the candidates span: a plane on a
  // mesh one cell thick.
  const bool conditioned = linear && linear_unlimited();
  int rank = linear ? rank_now(1e-8) : dims;
  auto& shells = s.shells;
  shells.clear();
  if (shells_needed)
    for (int k = estart[static_cast<std::size_t>(cut)]; k < last; ++k) shells.push_back(k);
  // The rank the candidates reach at all: dims, or fewer on a mesh one cell thick.
  int reach = dims;
  if (conditioned) {
    const std::size_t own = members.size();
    members.insert(members.end(), shells.begin(), shells.end());
    reach = rank_now(1e-8);
    members.resize(own);
  }
  auto wanting = [&] {
    if (!linear) return true;
    if (!conditioned) return rank < dims;
    return rank_now(kWellSpanned) < reach || static_cast<int>(members.size()) - 1 <= reach;
  };
  int best_size = static_cast<int>(members.size()), best_rank = rank;
  bool want = shells_needed && wanting();
  if (want) {
    std::sort(shells.begin(), shells.end(), [&](int a, int b) {
      const double da = length2(a), db = length2(b);
      return da != db ? da < db : a < b;
    });
    for (std::size_t q = 0; q < shells.size() && want;) {
      const double d0 = length2(shells[q]);
      std::size_t end = q + 1;
      while (end < shells.size() && length2(shells[end]) - d0 <= 2e-9 * d0) ++end;
      if (static_cast<int>(members.size() + (end - q)) > P) break;
      std::sort(shells.begin() + static_cast<std::ptrdiff_t>(q), shells.begin() + static_cast<std::ptrdiff_t>(end));
      for (; q < end; ++q) members.push_back(shells[q]);
      if (!linear) continue;
      rank = rank_now(1e-8);
      if (rank > best_rank) best_rank = rank, best_size = static_cast<int>(members.size());
      want = wanting();
    }
    // Offsets that span the space keep every shell added (each row only adds to the fit's
    // smallest singular value); those that never do end at the first shell of the largest rank.
    if (conditioned ? rank < reach : rank < dims) members.resize(static_cast<std::size_t>(best_size));
  }
  // With reflected images, each whole layer and each shell in the order of the offsets (before),
  // so that a cell next to a plane and one away from it hold their members alike.
  if (images && !mirror_planes.empty()) {
    double scale = 0.0;
    for (int m : members) scale = std::max(scale, std::sqrt(length2(m)));
    auto by_offset = [&](int a, int b) {
      return before(s.offsets[static_cast<std::size_t>(a)], s.offsets[static_cast<std::size_t>(b)], scale);
    };
    const int whole = std::min(estart[static_cast<std::size_t>(std::min(cut, layers))], P);
    for (int l = 1; l < std::min(cut, layers); ++l)
      std::sort(members.begin() + estart[static_cast<std::size_t>(l)], members.begin() + std::min(estart[static_cast<std::size_t>(l) + 1], whole), by_offset);
    for (std::size_t q = static_cast<std::size_t>(whole); q < members.size();) {
      std::size_t end = q + 1;
      while (end < members.size() && length2(members[end]) - length2(members[q]) <= 2e-9 * length2(members[q])) ++end;
      std::sort(members.begin() + static_cast<std::ptrdiff_t>(q), members.begin() + static_cast<std::ptrdiff_t>(end), by_offset);
      q = end;
    }
  }
  for (std::size_t k = 0; k < members.size(); ++k) {
    const std::size_t m = static_cast<std::size_t>(members[k]);
    out[k] = found[static_cast<std::size_t>(node[m])];
    if (images) codes[k] = code[m];
  }
  const int count = static_cast<int>(members.size());
  if (codes != nullptr && !images && !nearest_codes(src, i, out, nullptr, count, codes)) return -1;
  return count;
}

// Whether the central stencils are the mirror-symmetric ones of linear polynomials (runs of
// order 1 without directional stencils: first order, the linear scheme, MUSCL), which size
// themselves, written at the head of the pool; every other run keeps the breadth-first pool
// for its directional stencils and puts its central stencil beside it (pool slot 1).
bool linear_central() {
  const declaration::ReconTraits recon = declaration::recon_traits(settings);
  return !recon.directional() && recon.order == 1;
}

// The central stencil of a run with directional stencils or a polynomial above linear, into
// pool slot 1 (when the pool has one): the whole shells that fit the cell's stencil_size, the
// positions beyond them holding the cell itself again, so that the stencil keeps the size every
// stencil of the cell shares. The cell's repeat is a zero row of the least-squares system (its
// difference from the cell's own average is zero, its zero-mean basis average is zero), so it
// changes neither the coefficients nor the admissibility. When the whole shells that fit hold
// fewer cells than the polynomial has basis functions, or the cell has fewer connected cells
// than the stencil, the central stencil is the head of the pool, as without this step.
// A linear polynomial (WENO of second order) takes the stencil of linear MUSCL: the cell and
// its face neighbours, widened by shells only while their centres do not span the space. A
// shell of the second layer that fits leans to one side where the mesh is not mirror-symmetric
// about the cell, and on cubes split into six tetrahedra the central scheme with such a
// stencil (the cell, its four face neighbours and the nearest two of the second layer) lets
// waves grow (Fourier analysis of linear advection with upwind fluxes: growth rates up to
// 0.021 |a| / h, along a face diagonal too; with the face neighbours alone at most 0.0026,
// 0.00024 along a face diagonal).
bool shell_central(const CellSource& src, StencilSearchScratch& s, int i) {
  using namespace declaration;
  auto& pool = ilocalallelg;
  if (pool.slots < 2) return true;
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  const int target = std::min({e.stencil_size, imaxdegfree + 1, pool.positions});
  int* out = pool.row(i, 1);
  int* codes = pool.has_images() ? pool.image_row(i, 1) : nullptr;
  const int count = symmetric_central(src, s, i, target, settings.spatial.iorder == 1, out, codes);
  if (count < 0) return false;
  if (static_cast<int>(s.found.size()) < target || count < e.dof + 1) {
    std::copy(pool.row(i, 0), pool.row(i, 0) + target, out);
    if (codes != nullptr && !nearest_codes(src, i, out, pool.image_row(i, 0), target, codes)) return false;
  } else {
    std::fill(out + count, out + target, e.global_id);
    if (codes != nullptr) std::fill(codes + count, codes + target, 0);
  }
  return true;
}

// The pool slot that holds the central stencils.
int central_slot() { return declaration::ilocalallelg.slots > 1 ? 1 : 0; }

void central_search(int n, StencilSearchScratch& s) {
  using namespace declaration;
  const CellSource src(n);
  const int m = xmpielrank;
  const bool linear = linear_central();
  auto& pool = ilocalallelg;
  const int P = std::min(imaxdegfree + 1, pool.positions);
#pragma omp for schedule(static)
  for (int i = 0; i < m; ++i) {
    ElementRecord& e = ielem[static_cast<std::size_t>(i)];
    bool ok;
    if (linear) {
      const int count = symmetric_central(src, s, i, P, true, pool.row(i, 0), nullptr);
      ok = count >= 0;
      if (ok && static_cast<int>(s.found.size()) >= P && P > 1) e.stencil_size = count;
    } else {
      ok = layer_search(src, s, i) && shell_central(src, s, i);
    }
    if (!ok) record_error(s, e.global_id, "KILLED DUE TO STENCILS REQUIRING MORE CPUS");
  }
}

// Whether face f of global cell c lies on a mirror plane.
bool on_mirror_plane(int c, int f) {
  const auto& faces = declaration::mirror_faces;
  for (auto at = std::lower_bound(faces.begin(), faces.end(), std::array<int, 3>{c, -1, -1}); at != faces.end() && (*at)[0] == c; ++at)
    if ((*at)[2] == f) return true;
  return false;
}

// Central stencil copied from the pool, then (typesten >= 2) one directional stencil per face
// or per half face. The candidates of a cell are the images (library images) of the members of
// its pool's whole layers; a directional stencil takes, of those whose centres pass its
// sector's test, the layers that fit whole, then of the first layer that does not fit whole
// shells of one distance from the cell's centre (equal to 2e-9, nearest first, each in pool
// order) while they fit, then of the first shell that does not fit the cells at one angle from
// the sector's axis (the line from the cell's centre through the centre of its face or half
// face), nearest the axis first, while they fit, then the cell itself again in the positions
// left (a zero row of the least-squares system, as in the central stencil). So the stencils of
// congruent cells are congruent, and mirror images of each other where the cells are: what a
// stencil holds follows from the mesh's connections and geometry, never from the order in which
// cells were found or numbered. (Layers come first, as in the pool's order: by distance alone a
// stencil of cells long in one direction would lie in the plane across them.) A sector whose
// candidates hold fewer cells than its polynomial has basis functions keeps an empty slot (not
// admissible).
void directional_search(int n, StencilSearchScratch& s, bool halves, const char* guard) {
  using namespace declaration;
  const CellSource src(n);
  const int m = xmpielrank;
  auto& table = ilocalstencil;
  const auto& pool = ilocalallelg;
  const int positions = table.positions;
  const int P = pool.positions;
  const int central = central_slot();
  const bool images = table.has_images() && pool.has_images();
#pragma omp for schedule(static)
  for (int i = 0; i < m; ++i) {
    const int size = std::min(ielem[static_cast<std::size_t>(i)].stencil_size, positions);
    for (int k = 0; k < size && k < P; ++k) {
      table(i, 0, k) = pool(i, central, k);
      if (images) table.image_row(i, 0)[k] = pool.image_of(i, central, k);
    }
  }
  if (!declaration::recon_traits(settings).directional()) return;
  const std::array<double, 3> period = axis_period;
  const bool periodic = period[0] > 0.0 || period[1] > 0.0 || period[2] > 0.0;
  const int ees = settings.weno.ees;
  auto& pos = s.cand_pos;
  auto& code = s.cand_code;
  auto& rank = s.cand_rank;
  auto& layer = s.cand_layer;
  auto& point = s.cand_point;
  auto& d2 = s.cand_d2;
  auto& order = s.cand_order;
  auto& shell = s.cand_shell;
  auto& taken = s.cand_taken;
#pragma omp for schedule(static)
  for (int i = 0; i < m; ++i) {
    const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
    const bool low = ees == 5 && !halves;
    int needed = low ? numneighbours2 : e.stencil_size;
    needed = std::min(needed, positions);
    const int minimum = std::min(needed, (low ? idegfree2 : e.dof) + 1);
    const Vec3 apex{e.centre_x, e.centre_y, settings.cases.dimensiona == 3 ? e.centre_z : 0.0};
    const int* candidates = pool.row(i, 0);
    const int* ends = pool.layers_of(i);
    // The candidates, layer by layer, nearest first within a layer.
    pos.clear(), code.clear(), rank.clear(), layer.clear(), point.clear(), d2.clear();
    bool failed = false;
    for (int k = 1, l = 0; k < P; ++k) {
      while (l < StencilTable::kPoolLayers && ends[l] >= 0 && k >= ends[l]) ++l;
      if (l >= StencilTable::kPoolLayers || ends[l] < 0) break;  // beyond the whole layers
      const int c = candidates[k];
      if (c < 0) continue;
      Vec3 centre;
      if (!src.centre(c, centre)) {
        record_error(s, e.global_id, guard);
        failed = true;
        break;
      }
      const int mirror = pool.has_images() ? mirror_part(pool.image_of(i, 0, k)) : 0;
      centre = reflected(centre, mirror);
      int buf[8];
      const int count = periodic ? images_next_to(centre, apex, period, buf) : (buf[0] = 0, 1);
      for (int j = 0; j < count; ++j) buf[j] = image_code(buf[j], mirror);
      for (int j = 0; j < count; ++j) {
        const Vec3 q = shifted(centre, periodic_part(buf[j]), period);
        const double r[3] = {q[0] - apex[0], q[1] - apex[1], q[2] - apex[2]};
        pos.push_back(k), code.push_back(buf[j]), rank.push_back(j), layer.push_back(l), point.push_back(q);
        d2.push_back(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
      }
    }
    if (failed) continue;
    order.resize(pos.size());
    for (std::size_t a = 0; a < order.size(); ++a) order[a] = static_cast<int>(a);
    auto by_place = [&](int a, int b) { return pos[a] != pos[b] ? pos[a] < pos[b] : rank[a] < rank[b]; };
    // Within a shell the members go in the order of their offsets (before) when the stencils hold
    // reflected images, else in the pool's.
    const bool mirrored = !declaration::mirror_planes.empty();
    double reach = 0.0;
    for (double x : d2) reach = std::max(reach, x);
    reach = std::sqrt(reach);
    auto by_offset = [&](int a, int b) {
      const Vec3 x{point[a][0] - apex[0], point[a][1] - apex[1], point[a][2] - apex[2]};
      const Vec3 y{point[b][0] - apex[0], point[b][1] - apex[1], point[b][2] - apex[2]};
      return mirrored ? before(x, y, reach) : by_place(a, b);
    };
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      return layer[a] != layer[b] ? layer[a] < layer[b] : d2[a] != d2[b] ? d2[a] < d2[b] : by_place(a, b);
    });
    for (int j = 0; j < e.n_faces; ++j) {
      for (int h = 0; h < (halves ? 2 : 1); ++h) {
        const int slot = halves ? 2 * j + h + 1 : j + 1;
        if (slot >= table.slots) continue;
        // A face without a neighbour has no stencil, unless its neighbour is the cell's image
        // across a mirror plane.
        if (e.neigh_global[static_cast<std::size_t>(j)] < 0 && !on_mirror_plane(e.global_id, j)) continue;
        if (needed < 1 || P < 1) continue;
        const Sector faces = face_sector(i, j, halves ? h : -1);
        const SectorCones sector = prepare_sector(apex, faces);
        // The sector's axis: from the cell's centre through the centre of its face or half face.
        const int corners = faces.n_node == 4 ? 4 : faces.n_node == 3 ? 3 : 2;
        Vec3 axis{0.0, 0.0, 0.0};
        for (int v = 0; v < corners; ++v)
          for (int d = 0; d < 3; ++d) axis[d] += faces.v[static_cast<std::size_t>(v)][d] / corners - apex[d] / corners;
        const double axis_length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        // How far a candidate lies off the axis: 1 - cos of its angle from it.
        auto off_axis = [&](int a) {
          const Vec3& q = point[a];
          const double r = std::sqrt(d2[a]) * axis_length;
          double dot = 0.0;
          for (int d = 0; d < 3; ++d) dot += (q[d] - apex[d]) * axis[d];
          return r > 0.0 ? 1.0 - dot / r : 0.0;
        };
        int* row = table.row(i, slot);
        int* row_codes = images ? table.image_row(i, slot) : nullptr;
        int count = 1;
        double d0 = 0.0;
        shell.clear();
        taken.clear();
        auto put = [&](int a) {
          taken.push_back(a);
          ++count;
        };
        // A whole shell into the stencil when it fits (false when it does not). The shell that
        // does not fit gives the cells nearest the sector's axis: its parts at one angle from the
        // axis (equal to 1e-9), nearest first, while each fits whole.
        auto take_shell = [&] {
          if (count + static_cast<int>(shell.size()) <= needed) {
            std::sort(shell.begin(), shell.end(), by_offset);
            for (int a : shell) put(a);
            shell.clear();
            return true;
          }
          std::sort(shell.begin(), shell.end(), [&](int a, int b) {
            const double x = off_axis(a), y = off_axis(b);
            return std::abs(x - y) > 1e-9 ? x < y : by_offset(a, b);
          });
          for (std::size_t q = 0; q < shell.size();) {
            std::size_t end = q + 1;
            while (end < shell.size() && std::abs(off_axis(shell[end]) - off_axis(shell[q])) <= 1e-9) ++end;
            if (count + static_cast<int>(end - q) > needed) break;
            for (; q < end; ++q) put(shell[q]);
          }
          shell.clear();
          return false;
        };
        bool open = true;
        for (std::size_t q = 0; q < order.size() && open && count < needed; ++q) {
          const int a = order[q];
          if (!in_sector_at(sector, point[a])) continue;
          if (!shell.empty() && (layer[a] != layer[shell.front()] || d2[a] - d0 > 2e-9 * d0)) open = take_shell();
          if (!open || count >= needed) break;
          if (shell.empty()) d0 = d2[a];
          shell.push_back(a);
        }
        if (open && !shell.empty()) take_shell();
        if (count < minimum) {
          std::fill(row, row + positions, -1);
          continue;
        }
        for (std::size_t t = 0; t < taken.size(); ++t) {
          row[t + 1] = candidates[pos[taken[t]]];
          if (row_codes != nullptr) row_codes[t + 1] = code[taken[t]];
        }
        row[0] = candidates[0];
        if (row_codes != nullptr) row_codes[0] = 0;
        for (int k = count; k < needed; ++k) {
          row[k] = candidates[0];
          if (row_codes != nullptr) row_codes[k] = 0;
        }
      }
    }
  }
}

bool is_three_d() { return settings.cases.dimensiona == 3; }

// Runs a search on every thread of one parallel region, each with the search scratch of its
// workspace (the central or the directional half must be there), then ends every process when
// some thread of some process met a guard.
template <class Body>
void search_region(bool central, Body&& body) {
  auto& ws = declaration::workspaces;
  const int threads = omp_get_max_threads();
  bool ready = static_cast<int>(ws.size()) >= threads;
  for (int t = 0; ready && t < threads; ++t) {
    const StencilSearchScratch& s = ws[static_cast<std::size_t>(t)].stencil_search;
    ready = central ? !s.seen.empty() : s.cand_order.capacity() > 0;
  }
  if (!ready)
    library::fatal(std::string("stencil search: the ") + (central ? "central" : "directional") +
                   " search scratch of the threads is not allocated (the per-thread allocation must come first)");
  long long key = -1;
  std::string message;
#pragma omp parallel num_threads(threads)
  {
    StencilSearchScratch& scratch = declaration::workspace().stencil_search;
    scratch.error_key = -1;
    scratch.error.clear();
    body(scratch);
#pragma omp critical(stencil_search_guard)
    if (scratch.error_key >= 0 && (key < 0 || scratch.error_key < key)) {
      key = scratch.error_key;
      message = scratch.error;
    }
  }
  io::collective_fatal(key, message);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Searches.

void detsten(int n, StencilSearchScratch& scratch) { central_search(n, scratch); }
void detstenx(int n, StencilSearchScratch& scratch) { central_search(n, scratch); }

void localstallocation(int /*n*/) {
  using namespace declaration;
  ilocalstencil.allocate(xmpielrank, declaration::recon_traits(settings).stencil_slots, imaxdegfree + 1);
}

void stenciils(int n, StencilSearchScratch& scratch) {
  directional_search(n, scratch, false,
                     is_three_d() ? "KILLED HERE2 DUE TO STENCILS REQUIRING MORE CPUS"
                                  : "KILLED HERE 2 DUE TO STENCILS REQUIRING MORE CPUS");
}
void stenciilsx(int n, StencilSearchScratch& scratch) { stenciils(n, scratch); }

void stenciils_ees(int n, StencilSearchScratch& scratch) {
  directional_search(n, scratch, true,
                     is_three_d() ? "KILLED HERE 3 DUE TO STENCILS REQUIRING MORE CPUS"
                                  : "KILLED HERE 2 DUE TO STENCILS REQUIRING MORE CPUS");
}
void stenciils_eesx(int n, StencilSearchScratch& scratch) { stenciils_ees(n, scratch); }

void fill_central_only(int n) {
  using namespace declaration;
  auto& table = ilocalstencil;
  const auto& pool = ilocalallelg;
  const CellSource src(n);
  for (int i = 0; i < xmpielrank; ++i) {
    const int R = std::min(ielem[static_cast<std::size_t>(i)].stencil_size, table.positions);
    for (int l = 0; l < table.slots; ++l) {
      for (int k = 1; k < R; ++k) {
        const long long src = static_cast<long long>(l) * (R - 1) + k;
        table(i, l, k) = src < pool.positions ? pool(i, 0, static_cast<int>(src)) : -1;
      }
      if (pool.positions > 0) table(i, l, 0) = pool(i, 0, 0);
    }
    if (central_slot() == 1)
      for (int k = 0; k < R && k < pool.positions; ++k) table(i, 0, k) = pool(i, 1, k);
    // The image codes: the central stencil's as it was formed, the others' the nearest images.
    if (!table.has_images()) continue;
    for (int l = 0; l < table.slots; ++l) {
      if (l == 0 && central_slot() == 1 && pool.has_images()) {
        for (int k = 0; k < R && k < pool.positions; ++k) table.image_row(i, 0)[k] = pool.image_of(i, 1, k);
        continue;
      }
      // The members of slot l are pool positions l (R - 1) + 1, ... (the cell itself first).
      std::vector<int> held(static_cast<std::size_t>(R), 0);
      for (int k = 1; k < R; ++k) {
        const long long at = static_cast<long long>(l) * (R - 1) + k;
        if (at < pool.positions && pool.has_images()) held[static_cast<std::size_t>(k)] = pool.image_of(i, 0, static_cast<int>(at));
      }
      nearest_codes(src, i, table.row(i, l), held.data(), R, table.image_row(i, l));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The phase of the main program.

void stencil_phase(int n) {
  using namespace declaration;
  MPI_Barrier(MPI_COMM_WORLD);
  cpux3 = MPI_Wtime();
  const int lowmem = settings.boundary.lowmem;
  const int ees = settings.weno.ees;

  ilocalallelg.allocate(xmpielrank, linear_central() ? 1 : 2, iselemt);
  if (!linear_central()) ilocalallelg.allocate_layers();
  // Image codes where members may lie a period away or across a mirror plane: runs whose
  // stencils are not those of linear polynomials, with periodic axes or mirror planes.
  find_mirror_planes(n);
  const bool images = !linear_central() && (axis_period[0] > 0.0 || axis_period[1] > 0.0 || axis_period[2] > 0.0 ||
                                            !mirror_planes.empty());
  if (images) ilocalallelg.allocate_images();
  transform::make_own_cell_tables();
  search_region(true, [&](StencilSearchScratch& s) {
    if (lowmem == 0) detstenx(n, s);
    else detsten(n, s);
  });
#pragma omp parallel
  memory::allocate6_2(declaration::workspace().stencil_search);
  memory::progress_message("finished obtaining the central stencils across all cpu", "time4=");

  localstallocation(n);
  if (images) ilocalstencil.allocate_images();
  MPI_Barrier(MPI_COMM_WORLD);
  memory::timing_line("TIME_I4");

  if (ees != 3) {
    search_region(false, [&](StencilSearchScratch& s) {
      if (ees == 1 || ees == 2) {
        if (lowmem == 0) stenciils_eesx(n, s);
        else stenciils_ees(n, s);
      } else {
        if (lowmem == 0) stenciilsx(n, s);
        else stenciils(n, s);
      }
    });
  } else {
    MPI_Barrier(MPI_COMM_WORLD);
    fill_central_only(n);
    MPI_Barrier(MPI_COMM_WORLD);
  }
#pragma omp parallel
  memory::allocate7_2(declaration::workspace().stencil_search);

  transform::release_own_cell_tables();
  release_mirror_faces();
  ilocalallelg.release();
  globaldea();
  stencils(n);
  stencil_face_positions(n);

  if (settings.cases.iadapt == 1) {
    for (ElementRecord& e : ielem) {
      const double x = e.centre_x, y = e.centre_y, z = e.centre_z;
      if (x < 0.025 || x > 0.18 || y < 0.03 || y > 0.08 || z < 0.03 || z > 0.08) e.hybrid_flag = 1;
    }
  }
  memory::progress_message("finished obtaining the directional stencils across all cpu", "time5=");
}

}  // namespace library
