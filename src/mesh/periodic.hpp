#pragma once
// Periodic boundaries: the pairing of periodic faces and the node coordinates of partner faces.
//
// Two periodic faces are partners when they lie on opposite boundary planes of one coordinate
// direction, on the minimum and the maximum plane of the domain (the bounding box of the whole
// mesh, declaration::xmin .. xmax and so on), and their centres agree in the other coordinates:
// the partner is the nearest periodic image, one domain extent away. Every comparison uses the
// tolerance 1e-9 times the largest extent of the domain. Faces are found through a hash of their
// plane and their quantised position on it, never by scanning all faces.
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace boundary {

// One periodic face as the matcher sees it: its centre, its face type (3-D: 5 quadrilateral,
// 6 triangle; 2-D: 0) and the global number of the cell behind it.
struct PeriodicFace {
  std::array<double, 3> centre{};
  int type = 0;
  int cell = -1;
};

class PeriodicMatcher {
 public:
  static constexpr int kNone = -1;       // no partner
  static constexpr int kAmbiguous = -2;  // more than one face fits
  static constexpr int kOwnCell = -3;    // only a face of the same cell fits (one cell thick)

  // The box of the whole mesh from the global data (dims from the setting dimensiona).
  PeriodicMatcher();
  PeriodicMatcher(int dims, const std::array<double, 3>& lo, const std::array<double, 3>& hi);

  // Indexes the faces (the matcher keeps a copy).
  void build(const std::vector<PeriodicFace>& faces);
  // The index (into the built faces) of the partner of a face, kNone, kAmbiguous or kOwnCell. A
  // face is never its own cell's partner (kOwnCell when that is the only face that fits: the
  // direction is one cell thick), and in 3-D partners have the same face type.
  int partner(const PeriodicFace& face) const;
  // Direction (0 x, 1 y, 2 z) and side (0 minimum, 1 maximum plane) of a face centre; direction
  // -1 when it lies on no boundary plane. The first direction in the order x, y, z wins.
  std::array<int, 2> plane(const std::array<double, 3>& c) const;
  double tolerance() const { return tol_; }

 private:
  std::uint64_t key(int dir, int side, std::int64_t b1, std::int64_t b2) const;
  std::array<std::int64_t, 2> buckets(int dir, const std::array<double, 3>& c) const;

  int dims_;
  std::array<double, 3> lo_{}, hi_{};
  double tol_ = 0, h_ = 1;
  std::vector<PeriodicFace> faces_;
  std::unordered_multimap<std::uint64_t, int> index_;
};

// Centre of a face from the coordinates of its global nodes (declaration::inoder).
std::array<double, 3> face_centre(const int* nodes, int count);

// Pairs the periodic faces of this process with each other and gives each cell the cell across
// its periodic face (ElementRecord.neigh_global); the partner's boundary record notes the cell
// and rank on the other side (periodic_a[1], periodic_b[1]). Faces whose partner lies on another
// process are left for the cross-process face matching. Every thread of an enclosing parallel
// region must call it (work-shared loop and barriers); called outside a region it does all.
void apply_boundary();

}  // namespace boundary

namespace io {

// Reads "GRID.vrt" once more and stores the coordinates of every marked node of
// declaration::inoder that no local cell uses (the nodes of periodic partner faces on other
// processes). Collective (closing barrier).
void read_input_period();

}  // namespace io
