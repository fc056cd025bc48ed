/*
 * Gives the shared run data its single definition and start value, and sizes the two per-cell
 * stores that need code of their own. Scalars begin at a neutral value and containers begin empty,
 * so the set-up has to fill them before the loops index them. StepFields gets one zeroed entry per
 * cell in each array. FaceSlotTable turns point counts per face into offsets, then reserves one
 * flat slot array that its inline accessors address through those offsets.
 */
#include "driver/declaration.hpp"

#include <string>

#include "driver/fatal.hpp"

namespace mpiinfo {
int n = 0;
// One process with rank 0 is a consistent serial state until other values are stored.
int isize = 1;
int provided = 0;
}  // namespace mpiinfo

namespace declaration {
Settings settings;
int imaxe = 0, imaxn = 0, imaxb = 0;
std::vector<int> xmpie;
std::vector<int> xmpil;
int xmpielrank = 0;
double xmin = 0, ymin = 0, zmin = 0, xmax = 0, ymax = 0, zmax = 0;
double xper = 0, yper = 0, zper = 0;
std::vector<int> ieshape;
std::vector<ElementRecord> ielem;
std::vector<FaceFrames> face_frames;
FaceSlotTable face_slots;
StepFields step;
double cpux1 = 0, cpux2 = 0, cpux3 = 0;
std::string statfile;
SolutionArray u_c;
SolutionArray u_ct;
ExactSolutionArray u_e;
ResidualArray rhs;
ResidualArray rhst;
RealArray<2> impdu;
RealArray<3> impdiag;
RealArray<4> impoff;
RealArray<2> impdiagt;
RealArray<3> impofft;
RealArray<2> sht;
RealArray<1> impdiag_mf;
RealArray<2> impoff_mf;
std::vector<node_ne> inoder;
NodeCellLists inoder2;
// While this is empty the range check in face_kind fails for every index, so each face reports the
// kind none.
std::vector<BoundaryFaceRecord> ibound;
int n_boundaries = 0, totwalls = 0, totiw = 0, itotalb = 0;
std::vector<int> ibound_t, ibound_t2;
int kmaxn = 0;
std::vector<node_ne> inoder4;
std::vector<std::array<int, 8>> el_connect;
std::vector<int> xgo;
std::vector<int> xmpiall, offset, xmpi_re;
std::vector<int> xmpiwall, woffset, xmpi_wre;
std::vector<int> cand;
int cand_rows = 0, cand_faces = 0;
std::vector<int> cand2s, cand2r, cand2rt;
std::vector<double> xand2s, xand2r, xand2rt;
std::vector<int> glneigh;
std::vector<double> centerr;
int ilx = 0, idegfree = 0, numneighbours = 0, imaxdegfree = 0, iselem = 0, iselemt = 0;
int iorder2 = 0, idegfree2 = 0, numneighbours2 = 0;
int qp_hexa = 0, qp_tetra = 0, qp_pyra = 0, qp_prism = 0;
int qp_quad = 0, qp_triangle = 0, qp_line = 0;
int qp_quad_n = 0, qp_triangle_n = 0, qp_line_n = 0;
int numberofpoints = 0, numberofpoints2 = 0;
// Neither table has images or layers at first; StencilTable::allocate drops both, so they must be
// made after it.
StencilTable ilocalallelg;
StencilTable ilocalstencil;
std::array<double, 3> axis_period{0.0, 0.0, 0.0};
std::vector<MirrorPlane> mirror_planes;
std::vector<std::array<int, 3>> mirror_faces;
std::vector<MirrorRow> mirror_rows;
double totalvolume = 0;
std::vector<int> probei;
double forcex = 0, forcey = 0, forcez = 0;
double t = 0, dt = 0;
double tz1 = 0;
int it = 0, iscoun = 1;
double allresdt = 0;
int restart = 0;
double res_time = 0;
int grid_changed = 0;
double taylor = 0;
std::vector<double> allres, initialres;
int kill = 0;
double every_time = 0;

// Calling this again discards the old values, and a negative count gives empty arrays. A recompute
// flag that must start at 1 has to be set afterwards.
void StepFields::allocate(int ncells) {
  const std::size_t n = ncells > 0 ? static_cast<std::size_t>(ncells) : 0;
  local_dt.assign(n, 0.0);
  vortex_q.assign(n, 0.0);
  troubled.assign(n, 0);
  recompute.assign(n, 0);
  mood_order.assign(n, 0);
}

void FaceSlotTable::allocate(int ncells, const std::vector<int>& points) {
  ncells_ = ncells > 0 ? ncells : 0;
  const std::size_t rows = static_cast<std::size_t>(ncells_);
  // The loop below reads kMaxFaces counts for each cell, so a shorter list would be read past its
  // end.
  if (points.size() != rows * kMaxFaces)
    library::fatal("face slot table: " + std::to_string(points.size()) + " face point counts given for " +
                   std::to_string(ncells_) + " cells of " + std::to_string(kMaxFaces) + " faces");
  cell_begin_.assign(rows, 0);
  face_begin_.assign(rows * (kMaxFaces + 1), 0);
  std::int64_t total = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    // Taken before this cell's points are added: cells with 7 and 3 points begin at 0 and 7.
    cell_begin_[i] = total;
    int in_cell = 0;
    for (int f = 0; f < kMaxFaces; ++f) {
      const int p = points[i * kMaxFaces + static_cast<std::size_t>(f)];
      if (p < 0)
        library::fatal("face slot table: face " + std::to_string(f + 1) + " of local cell " +
                       std::to_string(i + 1) + " has " + std::to_string(p) + " points");
      in_cell += p;
      // Tested before the narrowing to 16 bits below, where 65536 would wrap to 0.
      if (in_cell > kMaxCellSlots)
        library::fatal("face slot table: local cell " + std::to_string(i + 1) + " has more than " +
                       std::to_string(kMaxCellSlots) + " face points towards other processes");
      // Entry 0 of the row stays 0 and entry f + 1 holds the running sum, so points() is a
      // difference of neighbours. Counts 0,4,0,0,3,0 give 0,0,4,4,4,7,7.
      face_begin_[i * (kMaxFaces + 1) + static_cast<std::size_t>(f) + 1] = static_cast<std::uint16_t>(in_cell);
    }
    total += in_cell;
  }
  data_.assign(static_cast<std::size_t>(total), -1);
  allocated_ = true;
}

// Assigning fresh vectors gives the memory back, which clear() would not.
void FaceSlotTable::release() {
  cell_begin_ = decltype(cell_begin_)();
  face_begin_ = decltype(face_begin_)();
  data_ = decltype(data_)();
  ncells_ = 0;
  allocated_ = false;
}

}  // namespace declaration
