/*
 * Pairs the periodic faces inside one process and supplies the coordinates of nodes that only
 * partner faces elsewhere need. A matcher takes its tolerance from the box of the mesh, indexes
 * faces by plane and position in build, and answers partner from that index, so build must come
 * first. apply_boundary collects the linked boundary records, looks up their partners in a shared
 * loop and joins the mutual pairs in a serial step, writing into the global ibound and ielem.
 * read_input_period is a separate pass over the node file that fills the global inoder.
 */
#include "mesh/periodic.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "mesh/grid_files.hpp"

namespace boundary {

namespace {

// The largest 30-bit number, 1073741823. It serves both as the highest bucket and as the mask for
// the two 30-bit fields of a key.
constexpr std::int64_t kBucketLimit = (std::int64_t{1} << 30) - 1;

// The coordinates that must agree between partners, in ascending order. In two dimensions only the
// first entry is used: y for direction 0, x for direction 1.
std::array<int, 2> transverse(int dir) {
  switch (dir) {
    case 0: return {1, 2};
    case 1: return {0, 2};
    default: return {0, 1};
  }
}

}  // namespace

// Copies the box as it stands at construction, so the global limits must already be reduced over
// all processes, as read_input does.
PeriodicMatcher::PeriodicMatcher()
    : PeriodicMatcher(declaration::settings.cases.dimensiona == 3 ? 3 : 2,
                      {declaration::xmin, declaration::ymin, declaration::zmin},
                      {declaration::xmax, declaration::ymax, declaration::zmax}) {}

PeriodicMatcher::PeriodicMatcher(int dims, const std::array<double, 3>& lo,
                                 const std::array<double, 3>& hi)
    : dims_(dims), lo_(lo), hi_(hi) {
  double extent = 0;
  for (int d = 0; d < dims_; ++d) extent = std::max(extent, hi_[d] - lo_[d]);
  // A box without extent would make the tolerance 0: the strict comparisons would then match
  // nothing and the bucket width would be a zero divisor.
  if (!(extent > 0)) extent = 1;
  // A box of 2 by 1 by 0.5 gives a tolerance of 2e-9 and buckets 8e-9 wide.
  tol_ = 1e-9 * extent;
  // Buckets wider than the tolerance: two centres within the tolerance lie in the same or in
  // neighbouring buckets.
  h_ = 4 * tol_;
}

std::array<int, 2> PeriodicMatcher::plane(const std::array<double, 3>& c) const {
  for (int d = 0; d < dims_; ++d) {
    if (std::abs(c[d] - lo_[d]) < tol_) return {d, 0};
    if (std::abs(c[d] - hi_[d]) < tol_) return {d, 1};
  }
  return {-1, 0};
}

std::array<std::int64_t, 2> PeriodicMatcher::buckets(int dir, const std::array<double, 3>& c) const {
  std::array<std::int64_t, 2> b{0, 0};
  const auto t = transverse(dir);
  for (int k = 0; k < dims_ - 1; ++k) {
    // The shift by 2 keeps the bucket below a face at the lower edge from going negative. With a
    // tolerance of 1e-9 the width is 4e-9, and a centre 1e-8 above the minimum gets floor(2.5) + 2
    // = 4. The largest extent spans about 250 million buckets, well under the limit.
    const double q = std::floor((c[t[k]] - lo_[t[k]]) / h_) + 2;
    // Clamped while still a double, because converting a value that does not fit the integer type
    // is undefined.
    b[k] = static_cast<std::int64_t>(std::clamp(q, 0.0, static_cast<double>(kBucketLimit)));
  }
  return b;
}

// Direction in bits 62 and 63, side in bit 61, b1 in bits 30 to 59 and b2 in bits 0 to 29. The
// fields do not overlap, so different planes or buckets give different keys.
std::uint64_t PeriodicMatcher::key(int dir, int side, std::int64_t b1, std::int64_t b2) const {
  return (static_cast<std::uint64_t>(dir) << 62) | (static_cast<std::uint64_t>(side) << 61) |
         (static_cast<std::uint64_t>(b1 & kBucketLimit) << 30) |
         static_cast<std::uint64_t>(b2 & kBucketLimit);
}

void PeriodicMatcher::build(const std::vector<PeriodicFace>& faces) {
  faces_ = faces;
  index_.clear();
  index_.reserve(faces_.size());
  for (int i = 0; i < static_cast<int>(faces_.size()); ++i) {
    const auto p = plane(faces_[i].centre);
    // A face on no boundary plane is left out of the index but keeps its place in faces_, so the
    // indices partner returns still fit the caller's list.
    if (p[0] < 0) continue;
    const auto b = buckets(p[0], faces_[i].centre);
    index_.emplace(key(p[0], p[1], b[0], b[1]), i);
  }
}

int PeriodicMatcher::partner(const PeriodicFace& face) const {
  const auto p = plane(face.centre);
  if (p[0] < 0) return kNone;
  const int dir = p[0];
  const auto t = transverse(dir);
  const auto b = buckets(dir, face.centre);
  // In two dimensions there is one transverse coordinate, so 3 buckets are searched; in three
  // dimensions 9.
  const int span2 = dims_ == 3 ? 1 : 0;
  int found = kNone;
  int hits = 0;
  bool own = false;
  for (int d1 = -1; d1 <= 1; ++d1) {
    for (int d2 = -span2; d2 <= span2; ++d2) {
      const auto range = index_.equal_range(key(dir, 1 - p[1], b[0] + d1, b[1] + d2));
      for (auto it = range.first; it != range.second; ++it) {
        const PeriodicFace& other = faces_[it->second];
        if (dims_ == 3 && other.type != face.type) continue;
        bool close = true;
        // Sharing or neighbouring a bucket is not enough, since such centres can be almost 8
        // tolerances apart; the real distance decides.
        for (int k = 0; k < dims_ - 1; ++k)
          close = close && std::abs(other.centre[t[k]] - face.centre[t[k]]) < tol_;
        if (!close) continue;
        if (other.cell == face.cell) {
          // Noted but not counted as a hit, so a fitting face of another cell still wins over it.
          own = true;
          continue;
        }
        // The key of a face lies in exactly one bucket, so every hit is a distinct face.
        ++hits;
        found = it->second;
      }
    }
  }
  if (hits > 1) return kAmbiguous;
  if (hits == 0 && own) return kOwnCell;
  return found;
}

// The plain mean of the nodes, not an area centroid: corners (0,0), (1,0), (1,1), (0,1) give (0.5,
// 0.5). count must be above 0 and the coordinates must already be read.
std::array<double, 3> face_centre(const int* nodes, int count) {
  std::array<double, 3> c{0, 0, 0};
  const int nn = static_cast<int>(declaration::inoder.size());
  for (int k = 0; k < count; ++k) {
    const int v = nodes[k];
    if (v < 0 || v >= nn)
      library::fatal("periodic faces: node " + std::to_string(v + 1) + " outside the mesh");
    for (int d = 0; d < 3; ++d) c[d] += declaration::inoder[v].coords[d];
  }
  for (int d = 0; d < 3; ++d) c[d] /= count;
  return c;
}

void apply_boundary() {
  using namespace declaration;
  // Shared by the threads of the enclosing region between the single sections.
  static PeriodicMatcher* matcher = nullptr;
  static std::vector<int> linked;     // the periodic records linked to a face of a local cell
  static std::vector<int> record_of;  // matcher face -> boundary record
  static std::vector<int> partner;    // boundary record -> partner record, -1 none

  const bool three = settings.cases.dimensiona == 3;
  auto face_of = [&](int b) {
    const BoundaryFaceRecord& r = ibound[b];
    PeriodicFace f;
    f.centre = face_centre(r.nodes.data(), three ? (r.face_type == 5 ? 4 : 3) : 2);
    f.type = three ? r.face_type : 0;
    f.cell = ielem[r.elem].global_id;
    return f;
  };

  // The periodic faces of the local cells are the periodic records linked to a face whose cell
  // has boundary_cell 1 (the face had no neighbour inside the process): the records are walked
  // instead of every cell.
#pragma omp single
  {
    linked.clear();
    record_of.clear();
    const int m = static_cast<int>(ielem.size());
    for (int b = 0; b < static_cast<int>(ibound.size()); ++b) {
      const BoundaryFaceRecord& r = ibound[b];
      if (r.bc_code != BoundaryKind::periodic || r.elem < 0 || r.elem >= m || r.periodic_a[0] < 0) continue;
      const ElementRecord& e = ielem[r.elem];
      // The link has to hold both ways: the cell's face must name record b in return, so a record
      // the cell does not point back to is skipped.
      if (e.boundary_cell != 1 || e.n_bfaces <= 0 || r.elem_face < 0 ||
          r.elem_face >= e.n_faces || e.face_bound[r.elem_face] != b)
        continue;
      linked.push_back(b);
    }
    std::vector<PeriodicFace> faces;
    faces.reserve(linked.size());
    for (int b : linked) {
      faces.push_back(face_of(b));
      // Grows in step with faces, so index i of the matcher translates to record_of[i].
      record_of.push_back(b);
    }
    matcher = new PeriodicMatcher();
    matcher->build(faces);
    partner.assign(ibound.size(), -1);
  }

  // Read after the barrier that ends the single section, so every thread sees the same finished
  // list.
  const int nl = static_cast<int>(linked.size());
#pragma omp for schedule(static)
  for (int j = 0; j < nl; ++j) {
    const int b = linked[j];
    const int k = matcher->partner(face_of(b));
    // Each pass writes only the entry of its own record and the matcher is only read, so no lock
    // is needed. No partner, an ambiguous one and the own cell all become -1.
    partner[b] = k >= 0 ? record_of[k] : -1;
  }

  // Only mutual pairs are joined; a face whose partner also fits another face stays open and is
  // reported by the cross-process matching.
#pragma omp single
  {
    for (int b : linked) {
      const int k = partner[b];
      // If A finds B but B fits two faces, partner[B] is -1 and neither is joined.
      if (k < 0 || partner[k] != b) continue;
      const BoundaryFaceRecord& r = ibound[b];
      // The turn of b fills in the record of k, and the turn of k that of b; after the loop both
      // sides of the pair are complete.
      ibound[k].periodic_a[1] = r.elem;
      ibound[k].periodic_b[1] = mpiinfo::n;
      ielem[r.elem].neigh_global[r.elem_face] = ielem[ibound[k].elem].global_id;
    }
    // The work-shared loop ends with a barrier, so no thread is still searching the matcher here.
    delete matcher;
    matcher = nullptr;
    // Assigning an empty vector also gives back the memory, which clear would keep for as long as
    // the static lives.
    linked = decltype(linked)();
    record_of = decltype(record_of)();
    partner = decltype(partner)();
  }
}

}  // namespace boundary

namespace io {

void read_input_period() {
  using namespace declaration;
  const int dims = settings.cases.dimensiona == 3 ? 3 : 2;
  const double scaler = settings.boundary.scaler != 0 ? settings.boundary.scaler : 1.0;
  const int nn = static_cast<int>(inoder.size());
  NodeFileReader reader("GRID.vrt", dims, grid_encoding());
  NodeRecord rec;
  int short_at = -1;
  std::string error;
  for (int i = 0; i < imaxn; ++i) {
    if (!reader.read(rec)) {
      short_at = i;
      error = "\"GRID.vrt\": " + std::to_string(short_at) + " node records, the mesh has " + std::to_string(imaxn);
      break;
    }
    // Skipping comes after the read, because the records follow each other in the file and each
    // must be consumed to keep i in step.
    if (i >= nn || inoder[i].tag < 0) continue;
    if (inoder2[i].count != 0) continue;
    rec.index = i;
    error = scaled_coordinates(rec, dims, scaler, inoder[i].coords);
    if (!error.empty()) {
      short_at = i;
      break;
    }
  }
  // Every process reads the same file: the error is reported once.
  io::collective_fatal(short_at, error);
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace io
