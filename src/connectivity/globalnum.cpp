#include "connectivity/globalnum.hpp"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"

namespace library {

namespace {

// Exclusive prefix sums of per-process counts.
std::vector<int> prefix_offsets(const std::vector<int>& counts) {
  std::vector<int> off(counts.size(), 0);
  for (std::size_t r = 1; r < counts.size(); ++r) off[r] = off[r - 1] + counts[r - 1];
  return off;
}

}  // namespace

void xmpilocal() {
  using namespace declaration;
  const int np = mpiinfo::isize;
  const int m = static_cast<int>(ielem.size());

  xgo.assign(m, 0);
  for (int i = 0; i < m; ++i) xgo[i] = ielem[i].global_id;

  // Position of every global cell among the cells of its owner, in ascending global number.
  std::vector<int> counts(np, 0);
  xmpil.assign(imaxe, -1);
  for (int k = 0; k < imaxe; ++k) {
    const int owner = xmpie[k];
    if (owner < 0 || owner >= np) io::collective_fatal(0, "owner map: cell " + std::to_string(k + 1) +
                                                 " has owner " + std::to_string(owner));
    xmpil[k] = counts[owner]++;
  }

  xmpiall.assign(np, 0);
  MPI_Allgather(&m, 1, MPI_INT, xmpiall.data(), 1, MPI_INT, MPI_COMM_WORLD);
  offset = prefix_offsets(xmpiall);

  xmpi_re.assign(mpiinfo::n == 0 ? imaxe : 1, -1);
  long long total = 0;
  for (int c : xmpiall) total += c;
  if (total != imaxe)
    io::collective_fatal(0, "global numbering: the processes hold " + std::to_string(total) +
                   " cells, the mesh has " + std::to_string(imaxe));
  MPI_Gatherv(xgo.data(), m, MPI_INT, xmpi_re.data(), xmpiall.data(), offset.data(), MPI_INT, 0,
              MPI_COMM_WORLD);
}

void count_walls() {
  using namespace declaration;
  const int np = mpiinfo::isize;

  // Wall faces of this process, by local cell then face: the wall records linked to a face of a
  // boundary cell, found from the records rather than by a pass over every cell.
  std::vector<std::array<int, 3>> walls;  // cell, face, ordinal
  for (int b = 0; b < static_cast<int>(ibound.size()); ++b) {
    const BoundaryFaceRecord& r = ibound[b];
    if (r.bc_code != BoundaryKind::wall || r.elem < 0 || r.elem >= static_cast<int>(ielem.size())) continue;
    const ElementRecord& e = ielem[r.elem];
    if (e.boundary_cell != 1 || r.elem_face < 0 || r.elem_face >= e.n_faces ||
        e.face_bound[r.elem_face] != b)
      continue;
    walls.push_back({r.elem, r.elem_face, r.wall_index});
  }
  std::sort(walls.begin(), walls.end());
  std::vector<int> ordinals(walls.size());
  for (std::size_t j = 0; j < walls.size(); ++j) ordinals[j] = walls[j][2];
  const int w = static_cast<int>(ordinals.size());

  xmpiwall.assign(np, 0);
  MPI_Allgather(&w, 1, MPI_INT, xmpiwall.data(), 1, MPI_INT, MPI_COMM_WORLD);
  woffset = prefix_offsets(xmpiwall);
  long long total = 0;
  for (int c : xmpiwall) total += c;
  // Every wall record of "GRID.bnd" must cover exactly one cell face of one process; otherwise
  // the gathered wall list would not fit the wall-surface output.
  if (total != totwalls)
    io::collective_fatal(0, "\"GRID.bnd\": " + std::to_string(totwalls) + " wall faces in the file, but " +
                   std::to_string(total) + " cell faces linked to wall records");

  xmpi_wre.assign(mpiinfo::n == 0 ? totwalls : 1, -1);
  MPI_Gatherv(ordinals.data(), w, MPI_INT, xmpi_wre.data(), xmpiwall.data(), woffset.data(),
              MPI_INT, 0, MPI_COMM_WORLD);
}

}  // namespace library
