#include "mesh/boundary.hpp"

#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "mesh/grid_files.hpp"

namespace boundary {

namespace {

std::string node_text(const io::BoundaryRecord& rec, int count) {
  std::string s;
  for (int j = 0; j < count; ++j) s += " " + std::to_string(rec.nodes[j] + 1);
  return s;
}

}  // namespace

void read_bound(int n) {
  using namespace declaration;
  const int dims = settings.cases.dimensiona == 3 ? 3 : 2;
  const int nfield = dims == 3 ? 4 : 2;

  ibound.clear();
  ibound_t.clear();
  ibound_t2.clear();
  n_boundaries = totwalls = totiw = 0;
  for (ElementRecord& cell : ielem) {
    cell.n_bfaces = 0;
    cell.face_bound.fill(-1);
  }

  // One pass over the file: every record is checked (every process sees the same errors, so
  // the first is reported once), the kept ones are stored.
  std::vector<int> record_of;  // file record of every kept face
  std::int64_t error_at = -1;
  std::string error;
  int walls = 0;
  int periodic_faces = 0, first_periodic = -1;
  try {
    io::BoundaryFileReader reader("GRID.bnd", dims, io::grid_encoding());
    io::BoundaryRecord rec;
    for (int r = 0; r < imaxb; ++r) {
      const std::string where = "GRID.bnd: record " + std::to_string(r + 1) + ": ";
      if (!reader.read(rec)) {
        error_at = r;
        error = "GRID.bnd: file ends after record " + std::to_string(r) + ", but the mesh has " +
                std::to_string(imaxb) + " boundary faces";
        break;
      }
      for (int j = 0; j < nfield && error_at < 0; ++j)
        if (rec.nodes[j] < 0 || rec.nodes[j] >= imaxn) {
          error_at = r;
          error = where + "node number " + std::to_string(rec.nodes[j] + 1) + " outside 1.." + std::to_string(imaxn);
        }
      const BoundaryKind kind = boundary_kind(rec.bc_code);
      if (error_at < 0 && kind == BoundaryKind::none) {
        error_at = r;
        error = where + "bc_code " + std::to_string(rec.bc_code) + " is none of 1 to 6";
      }
      if (error_at >= 0) break;
      if (kind == BoundaryKind::periodic && settings.boundary.iboundary != 1) {
        // Counted over the whole file, then reported with the first record.
        if (periodic_faces++ == 0) first_periodic = r;
        continue;
      }
      const int wall = kind == BoundaryKind::wall ? walls++ : -1;
      bool kept = true;
      for (int j = 0; j < nfield; ++j) kept = kept && inoder[rec.nodes[j]].tag >= 0;
      if (!kept) continue;
      BoundaryFaceRecord b;
      b.bc_code = kind;
      b.wall_index = wall;
      if (dims == 3) {
        const bool tri = rec.nodes[2] == rec.nodes[3];
        b.face_type = tri ? 6 : 5;
        b.n_nodes = tri ? 3 : 4;
      } else {
        b.face_type = 7;
        b.n_nodes = 2;
      }
      for (int j = 0; j < b.n_nodes; ++j) b.nodes[j] = rec.nodes[j];
      ibound.push_back(b);
      record_of.push_back(r);
    }
  } catch (const library::FatalError& e) {  // the file reader's own checks, as exceptions
    error_at = 0;
    error = e.what();
  }
  if (error_at < 0 && periodic_faces > 0) {
    error_at = first_periodic;
    error = "GRID.bnd: " + std::to_string(periodic_faces) +
            " periodic boundary faces (bc_code 5, the first at record " +
            std::to_string(first_periodic + 1) + "), but iboundary in ORMELA.DAT is " +
            std::to_string(settings.boundary.iboundary) + "; periodic meshes need iboundary 1";
  }
  io::collective_fatal(error_at, error);
  n_boundaries = static_cast<int>(ibound.size());
  totwalls = walls;

  // Linking: the candidate cells are those around the record's first node; a face without a
  // neighbour here, of the same type, whose nodes are all among the record's, is covered by it.
  std::vector<unsigned char> linked(std::max(imaxb, 0), 0);
  for (int b = 0; b < n_boundaries; ++b) {
    BoundaryFaceRecord& rec = ibound[b];
    const node_lit around = inoder2[rec.nodes[0]];
    bool done = false;
    for (int a = 0; a < around.count && !done; ++a) {
      const int c = around.cells[a];
      ElementRecord& cell = ielem[c];
      if (cell.boundary_cell != 1) continue;
      for (int q = 0; q < cell.n_faces && !done; ++q) {
        if (cell.neigh_global[q] >= 0) continue;
        int m = 2;
        if (dims == 3) {
          if (cell.face_type[q] != rec.face_type) continue;
          m = rec.face_type == 6 ? 3 : 4;
        }
        bool all = true;
        for (int j = 0; j < m && all; ++j)
          all = std::find(rec.nodes.begin(), rec.nodes.begin() + rec.n_nodes, cell.face_nodes[q][j]) !=
                rec.nodes.begin() + rec.n_nodes;
        if (!all) continue;
        ++cell.n_bfaces;
        cell.face_bound[q] = b;
        rec.elem = c;
        rec.elem_face = q;
        linked[record_of[b]] = 1;
        if (rec.bc_code == BoundaryKind::periodic) {
          rec.periodic_a[0] = c;
          rec.periodic_b[0] = n;
          done = dims == 3;
        }
      }
    }
  }

  // Every record must cover a face of some cell of some process.
  MPI_Allreduce(MPI_IN_PLACE, linked.data(), static_cast<int>(linked.size()), MPI_UNSIGNED_CHAR, MPI_MAX,
                MPI_COMM_WORLD);
  const auto missing = std::find(linked.begin(), linked.end(), 0);
  if (missing != linked.end()) {
    const int r = static_cast<int>(missing - linked.begin());
    io::BoundaryFileReader reader("GRID.bnd", dims, io::grid_encoding());
    io::BoundaryRecord rec;
    for (int k = 0; k <= r; ++k) reader.read(rec);
    const int count = dims == 3 ? (rec.nodes[2] == rec.nodes[3] ? 3 : 4) : 2;
    io::collective_fatal(r, "GRID.bnd: record " + std::to_string(r + 1) + ": boundary face with nodes" +
                                node_text(rec, count) + " is a face of no cell of the mesh");
  }

  // Only the records of this process's cells stay: a record whose face belongs to a cell of
  // another process shares this process's nodes, not its cells. face_bound follows the new
  // positions.
  std::vector<int> kept_at(ibound.size(), -1);
  int kept = 0;
  for (int b = 0; b < n_boundaries; ++b) {
    if (ibound[b].elem < 0) continue;
    kept_at[b] = kept;
    if (kept != b) ibound[kept] = ibound[b];
    ++kept;
  }
  ibound.resize(kept);
  ibound.shrink_to_fit();
  n_boundaries = kept;
  for (ElementRecord& cell : ielem) {
    if (cell.boundary_cell != 1) continue;
    for (int q = 0; q < cell.n_faces; ++q)
      if (cell.face_bound[q] >= 0) cell.face_bound[q] = kept_at[cell.face_bound[q]];
  }

  // Wall faces of this process, by cell then face.
  for (int c = 0; c < static_cast<int>(ielem.size()); ++c) {
    const ElementRecord& cell = ielem[c];
    if (cell.boundary_cell != 1) continue;
    for (int q = 0; q < cell.n_faces; ++q)
      if (face_kind(cell, q) == BoundaryKind::wall) {
        ibound_t.push_back(c);
        ibound_t2.push_back(q);
      }
  }
  totiw = static_cast<int>(ibound_t.size());
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace boundary
