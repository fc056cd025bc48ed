#pragma once
// Geometry of the cells of this process: vertex gathering and centres (vertex means), the
// volume pass, face areas, 2-D edge lengths, characteristic lengths, face rotation angles and
// face vertex coordinates with the periodic nearest-image correction. Every procedure reads
// declaration::ielem and a node table (declaration::inoder during start-up, inoder4 after the
// local renumbering); cells and faces are 0-based local indices.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "driver/declaration.hpp"
#include "geometry/kernels.hpp"

namespace transform {

// The coordinates of up to eight points (the vertices of a cell or face) in order.
struct PointSet {
  int n = 0;
  std::array<Vec3, 8> p{};
  std::span<const Vec3> span() const { return {p.data(), static_cast<std::size_t>(n)}; }
  // Arithmetic mean of the points (components beyond dims are 0 in 2-D).
  Vec3 mean() const;
};

// Vertices of local cell i from the start-up node table (global node numbers), or after the
// local renumbering from the local one.
PointSet cell_points(int i);
// Nodes 0..count-1 of face j of local cell i in stored order, from the start-up node table.
PointSet face_points(int i, int j, int count);

// Cell centre (vertex mean) and face centre (mean of the first count face nodes).
Vec3 compute_centre3d(int i);
Vec3 compute_centre2d(int i);
Vec3 compute_centre3df(int i, int j, int count);
Vec3 compute_centre2df(int i, int j, int count);
// Centre of face f of local cell i in `dims` dimensions: the mean of its vertices (a 2-D edge's
// two), from the local node table once the nodes are numbered locally, else from the start-up
// table. The point at which a boundary face's ghost state of the cell's average is formed.
Vec3 face_centre(int i, int f, int dims);

// Mean of the first k rows of a table of points (k >= 1).
Vec3 cordinates3(std::span<const Vec3> table, int k);
Vec3 cordinates2(std::span<const Vec3> table, int k);

// Nearest periodic image of coordinate v next to c for the period p (no shift for p <= 0 or
// when |v - c| is at most half a period).
double nearest_image(double v, double c, double p);

// Volume pass: every local cell's volume (sum of its simplices' measures) and `decomposed`
// flag (3-D: 1 except tetrahedra; 2-D: 1), then declaration::totalvolume over all processes
// (collective). A cell of zero (2-D: zero or negative) volume is fatal naming the cell.
void volume_calculator3(int n);
void volume_calculator2(int n);

// Face areas of every local 3-D cell: a quadrilateral face gets the magnitude of its vector
// (Newell) area, a triangle its area; a face of zero area is fatal naming the cell.
void surface_calculator3(int n);

// 2-D: the length of every edge of every local cell into face_area; zero length is fatal.
void edge_lengths(int n);

// Cell centres of every local cell into centre_x, centre_y (, centre_z).
void cell_centres(int n);

// Two face neighbours of this process whose centres lie on the same side of their shared face
// (a cell tangled by a node moved past its opposite face, which its reader's reorientation
// cannot mend) end the run naming both cells. Skewed or warped cells pass. Needs the centres.
// Collective; pairs split across processes are checked once the halo centres are exchanged.
void tangled_neighbours();

// Whether the centre of local cell i and the point other lie strictly on the same side of face
// f of cell i: the plane through the mean of the face's nodes (start-up node table) normal to
// its vector area (2-D: to its edge). A face of unknown type gives false.
bool centres_on_same_side(int i, int f, const Vec3& other);

// The order key of a tangled pair: the smaller global cell number << 31 | the larger.
std::int64_t tangled_pair_key(int global_a, int global_b);

// Ends the run when some process passes a tangled pair's key (negative: none found here), with
// one line naming the two cells of the smallest key. Collective.
void end_if_tangled(std::int64_t key);

// Characteristic length of every local cell: min(3V / sum of face areas (2-D: 2A / perimeter),
// distances from the cell centre to its face centres).
void edge_calculator(int n);

// Start-up geometry of the local cells in order: volumes, face areas (3-D) or edge lengths
// (2-D), centres, characteristic lengths; then a barrier and the timing line "TIMEI_3".
void geometry_startup(int n);

// Face vertex coordinates (face f of local cell i, stored order, never reversed). The periodic
// variants move every vertex to its nearest periodic image next to the cell centre. The
// variants ending in 1 read the start-up table declaration::inoder, the others inoder4.
// A face of a type other than 5 or 6 (3-D) gives n = 0.
PointSet coordinates_face_period(int i, int f);
PointSet coordinates_face_period1(int i, int f);
PointSet coordinates_face_period2d(int i, int f);
PointSet coordinates_face_period2d1(int i, int f);
PointSet coordinates_face_innerx(int i, int f);
PointSet coordinates_face_inner2dx(int i, int f);

}  // namespace transform

namespace transform {

// Dense tables of the own cells' centres, face neighbours, shapes, vertices and volumes, for the
// set-up loops that read cells other than their own (the stencil search, the face neighbours of
// the face distances, the stencil members of the localisation): on a large mesh the full
// records of nearby cells lie far apart in memory, their rows here lie close. Copies of the
// records as they are when made.
struct OwnCellTables {
  int cells = 0;
  std::vector<double> centre;      // 3 per cell (z 0 in 2-D)
  std::vector<int> neighbours;     // declaration::kMaxFaces global neighbours per cell, -1 past its faces
  std::vector<int> vertices;       // declaration::kMaxVertices node numbers per cell
  std::vector<double> volume;      // 1 per cell
  std::vector<signed char> shape;  // shape code, 1 per cell
  const double* centre_of(int i) const { return centre.data() + static_cast<std::size_t>(i) * 3; }
  const int* neighbours_of(int i) const {
    return neighbours.data() + static_cast<std::size_t>(i) * declaration::kMaxFaces;
  }
  const int* vertices_of(int i) const {
    return vertices.data() + static_cast<std::size_t>(i) * declaration::kMaxVertices;
  }
};

// (Re)makes the tables from the records of the own cells, in a parallel region of its own
// (call from serial code), and releases them.
void make_own_cell_tables();
void release_own_cell_tables();
// The tables (cells 0 when they are not made).
const OwnCellTables& own_cell_tables();

}  // namespace transform

namespace local {

// Face frames and rotation angles of local cell i: for every face the outward unit normal
// (Newell normal of the face's vertices, walked backwards when the face carries its
// neighbour's node list, periodic faces brought next to the cell) gives the face's frame in
// declaration::face_frames (transform::face_frame) and is stored as azimuth in face_angle1 and
// polar angle in face_angle2 (3-D; a normal along z has azimuth 0), or as nx, ny (2-D).
// Returns the first face (0-based) of zero area, which gets no frame, or -1. Safe to call
// again (after a face takes its neighbour's node list): the frames come out the same.
int find_rot_angles(int n, int i);
int find_rot_angles2d(int n, int i);

// Face frames of every local cell, in a parallel region of its own; a face of zero area is
// fatal naming the cell (the smallest global number when there are several).
void face_frames_startup(int n);

}  // namespace local
