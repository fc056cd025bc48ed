#include "reconstruction/stencils/mirrors.hpp"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "driver/declaration.hpp"
#include "physics/boundary.hpp"
#include "reconstruction/stencils/images.hpp"
#include "shapes/shapes.hpp"

namespace library {

namespace {

using declaration::BoundaryKind;
using declaration::ElementRecord;
using declaration::settings;

// A plane's key: its normal to 1e-8 and its offset to 1e-8 of the mesh's size.
using Key = std::array<long long, 4>;

Key key_of(const std::array<double, 3>& n, double d, double size) {
  return {std::llround(n[0] * 1e8), std::llround(n[1] * 1e8), std::llround(n[2] * 1e8), std::llround(d / size * 1e8)};
}

// Whether face f of cell e may lie on a mirror plane: a symmetry face whose ghost state is the
// reflected one, or a slip wall of an Euler run.
bool mirror_kind(const ElementRecord& e, int f, bool analytic) {
  const BoundaryKind k = declaration::face_kind(e, f);
  if (k == BoundaryKind::symmetry) return !analytic;
  return k == BoundaryKind::wall && settings.cases.itestcase == 3;
}

// The plane of face f of a cell from the start-up node table: the unit normal of the face's
// vector area (Newell; in 2-D across the edge), pointing away from the cell's centre, and its
// offset at the face's centre.
declaration::MirrorPlane face_plane(const ElementRecord& e, int f, int dims) {
  const int count = dims == 2 ? 2 : e.face_type[static_cast<std::size_t>(f)] == kQuadFace ? 4 : 3;
  std::array<transform::Vec3, 4> x{};
  transform::Vec3 c{0.0, 0.0, 0.0};
  for (int v = 0; v < count; ++v) {
    const auto& p = declaration::inoder[static_cast<std::size_t>(e.face_nodes[static_cast<std::size_t>(f)][static_cast<std::size_t>(v)])].coords;
    for (int d = 0; d < dims; ++d) x[static_cast<std::size_t>(v)][static_cast<std::size_t>(d)] = p[static_cast<std::size_t>(d)];
    for (int d = 0; d < 3; ++d) c[static_cast<std::size_t>(d)] += x[static_cast<std::size_t>(v)][static_cast<std::size_t>(d)] / count;
  }
  declaration::MirrorPlane q;
  auto& n = q.normal;
  if (dims == 2) {
    n = {x[1][1] - x[0][1], x[0][0] - x[1][0], 0.0};
  } else {
    for (int v = 0; v < count; ++v) {
      const auto& a = x[static_cast<std::size_t>(v)];
      const auto& b = x[static_cast<std::size_t>((v + 1) % count)];
      n[0] += (a[1] - b[1]) * (a[2] + b[2]);
      n[1] += (a[2] - b[2]) * (a[0] + b[0]);
      n[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
  }
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  const double out = (c[0] - e.centre_x) * n[0] + (c[1] - e.centre_y) * n[1] + (dims == 3 ? (c[2] - e.centre_z) * n[2] : 0.0);
  for (double& v : n) v = length > 0.0 ? (out < 0.0 ? -v : v) / length : 0.0;
  q.offset = n[0] * c[0] + n[1] * c[1] + n[2] * c[2];
  return q;
}

}  // namespace

void find_mirror_planes(int /*n*/) {
  using namespace declaration;
  mirror_planes.clear();
  mirror_faces.clear();
  if (settings.spatial.iorder < 2) return;
  const int dims = settings.cases.dimensiona == 3 ? 3 : 2;
  double q[8];
  const bool analytic = dims == 2 && flow_operations::analytic_symmetry_state2d(settings.cases.initcond, 0.0, 0.0, 0.0, q);
  // The mesh's size: its largest coordinate magnitude (at least 1).
  double size = 1.0;
  for (const ElementRecord& e : ielem)
    for (int v = 0; v < e.n_vertices; ++v)
      for (int d = 0; d < dims; ++d)
        size = std::max(size, std::abs(inoder[static_cast<std::size_t>(e.vertices[static_cast<std::size_t>(v)])].coords[static_cast<std::size_t>(d)]));
  MPI_Allreduce(MPI_IN_PLACE, &size, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);

  // The planes of this process's faces: key, face count, normal and offset.
  std::map<Key, std::pair<int, MirrorPlane>> mine;
  for (std::size_t i = 0; i < ielem.size(); ++i) {
    const ElementRecord& e = ielem[i];
    for (int f = 0; f < e.n_faces; ++f) {
      if (!mirror_kind(e, f, analytic)) continue;
      const MirrorPlane p = face_plane(e, f, dims);
      auto [at, fresh] = mine.emplace(key_of(p.normal, p.offset, size), std::make_pair(0, p));
      ++at->second.first;
    }
  }
  // Every process's planes, merged in the order of their keys; each plane's normal and offset
  // those of the lowest rank that has it.
  std::vector<double> send;
  for (const auto& [k, v] : mine)
    send.insert(send.end(), {static_cast<double>(v.first), v.second.normal[0], v.second.normal[1], v.second.normal[2], v.second.offset});
  int count = static_cast<int>(send.size()), np = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &np);
  std::vector<int> counts(static_cast<std::size_t>(np)), offsets(static_cast<std::size_t>(np), 0);
  MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  for (int r = 1; r < np; ++r) offsets[static_cast<std::size_t>(r)] = offsets[static_cast<std::size_t>(r) - 1] + counts[static_cast<std::size_t>(r) - 1];
  std::vector<double> all(static_cast<std::size_t>(offsets.back() + counts.back()));
  MPI_Allgatherv(send.data(), count, MPI_DOUBLE, all.data(), counts.data(), offsets.data(), MPI_DOUBLE, MPI_COMM_WORLD);
  std::map<Key, std::pair<int, MirrorPlane>> merged;
  for (std::size_t k = 0; k + 4 < all.size(); k += 5) {
    MirrorPlane p;
    p.normal = {all[k + 1], all[k + 2], all[k + 3]};
    p.offset = all[k + 4];
    auto [at, fresh] = merged.emplace(key_of(p.normal, p.offset, size), std::make_pair(0, p));
    at->second.first += static_cast<int>(all[k]);
  }
  // Candidates: two faces or more, along every periodic axis.
  std::vector<std::pair<Key, std::pair<int, MirrorPlane>>> candidates;
  for (const auto& [k, v] : merged) {
    bool along = v.first >= 2;
    for (int d = 0; d < 3; ++d)
      along = along && (axis_period[static_cast<std::size_t>(d)] <= 0.0 || std::abs(v.second.normal[static_cast<std::size_t>(d)]) <= 1e-9);
    if (along) candidates.emplace_back(k, v);
  }
  // No node beyond the plane.
  std::vector<double> beyond(candidates.size(), -1e300);
  for (const ElementRecord& e : ielem)
    for (int v = 0; v < e.n_vertices; ++v) {
      const auto& x = inoder[static_cast<std::size_t>(e.vertices[static_cast<std::size_t>(v)])].coords;
      for (std::size_t c = 0; c < candidates.size(); ++c) {
        const MirrorPlane& p = candidates[c].second.second;
        double h = -p.offset;
        for (int d = 0; d < dims; ++d) h += p.normal[static_cast<std::size_t>(d)] * x[static_cast<std::size_t>(d)];
        beyond[c] = std::max(beyond[c], h);
      }
    }
  if (!beyond.empty()) MPI_Allreduce(MPI_IN_PLACE, beyond.data(), static_cast<int>(beyond.size()), MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  std::vector<std::pair<Key, std::pair<int, MirrorPlane>>> kept;
  for (std::size_t c = 0; c < candidates.size(); ++c)
    if (beyond[c] <= 1e-9 * size) kept.push_back(candidates[c]);
  // At most kMaxMirrorPlanes, those of most faces; then in the order of their keys.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
  if (static_cast<int>(kept.size()) > kMaxMirrorPlanes) kept.resize(static_cast<std::size_t>(kMaxMirrorPlanes));
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::map<Key, int> index;
  for (const auto& [k, v] : kept) {
    index.emplace(k, static_cast<int>(mirror_planes.size()));
    mirror_planes.push_back(v.second);
  }
  if (mirror_planes.empty()) return;

  // The faces on them, of every cell of the mesh.
  std::vector<int> faces;
  for (std::size_t i = 0; i < ielem.size(); ++i) {
    const ElementRecord& e = ielem[i];
    for (int f = 0; f < e.n_faces; ++f) {
      if (!mirror_kind(e, f, analytic)) continue;
      const MirrorPlane p = face_plane(e, f, dims);
      const auto hit = index.find(key_of(p.normal, p.offset, size));
      if (hit != index.end()) faces.insert(faces.end(), {e.global_id, hit->second, f});
    }
  }
  count = static_cast<int>(faces.size());
  MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  for (int r = 1; r < np; ++r) offsets[static_cast<std::size_t>(r)] = offsets[static_cast<std::size_t>(r) - 1] + counts[static_cast<std::size_t>(r) - 1];
  std::vector<int> every(static_cast<std::size_t>(offsets.back() + counts.back()));
  MPI_Allgatherv(faces.data(), count, MPI_INT, every.data(), counts.data(), offsets.data(), MPI_INT, MPI_COMM_WORLD);
  for (std::size_t k = 0; k + 2 < every.size(); k += 3) mirror_faces.push_back({every[k], every[k + 1], every[k + 2]});
  std::sort(mirror_faces.begin(), mirror_faces.end());
}

void release_mirror_faces() { std::vector<std::array<int, 3>>().swap(declaration::mirror_faces); }

}  // namespace library
