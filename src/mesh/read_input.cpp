/*
 * Gives each process its own cells and the nodes they use from the common mesh files, and every
 * process the box of the whole mesh. The cell pass picks the records that xmpie assigns to this
 * rank and tags their nodes, and the node pass reads coordinates for tagged nodes only; cells are
 * then oriented from these coordinates and the limits reduced over all processes. xmpie must
 * therefore be filled before, and the passes cannot change places. In three dimensions a second
 * cell pass lists the foreign cells around each tagged node.
 */
#include "mesh/read_input.hpp"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "shapes/shapes.hpp"
#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/runlog.hpp"
#include "mesh/grid_files.hpp"

namespace io {

namespace {

using declaration::settings;

std::array<double, 3> sub(const double* a, const double* b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace

// Area or volume with a sign: positive for vertices in the reference order, negative for a
// mirrored cell. orient_cell relies on the sign alone.
double signed_measure(int shape_code, const double (*xyz)[3]) {
  const library::ShapeInfo& s = library::shape_info(shape_code);
  if (shape_code >= library::kQuadrilateral) {  // shoelace over the vertex ring
    double a = 0;
    for (int k = 0; k < s.n_vertices; ++k) {
      const double* p = xyz[k];
      const double* q = xyz[(k + 1) % s.n_vertices];
      // Unit square (0,0), (1,0), (1,1), (0,1): the terms are 0, 1, 1, 0, so the area is 0.5 * 2 =
      // 1; the reverse order gives -1. Subtracting vertex 0 limits cancellation for cells far from
      // the origin.
      a += (p[0] - xyz[0][0]) * (q[1] - xyz[0][1]) - (q[0] - xyz[0][0]) * (p[1] - xyz[0][1]);
    }
    return 0.5 * a;
  }
  // Divergence theorem over the faces of the shape's table (outward for a cell listed in the
  // reference handedness); every face is fanned around its centre, coordinates taken relative
  // to vertex 0.
  double v = 0;
  for (int f = 0; f < s.n_faces; ++f) {
    const int m = s.face_nvert[f];
    double c[3] = {0, 0, 0};
    // The mean of the face's vertices, relative to vertex 0. A four-sided face need not be flat,
    // and fanning from its centre does not favour either diagonal.
    for (int j = 0; j < m; ++j)
      for (int d = 0; d < 3; ++d) c[d] += (xyz[s.face_vertices[f][j]][d] - xyz[0][d]) / m;
    for (int j = 0; j < m; ++j) {
      double p[3], q[3];
      for (int d = 0; d < 3; ++d) {
        p[d] = xyz[s.face_vertices[f][j]][d] - xyz[0][d];
        q[d] = xyz[s.face_vertices[f][(j + 1) % m]][d] - xyz[0][d];
      }
      const auto a = cross(sub(p, c), sub(q, c));
      // a is twice the area vector of the triangle c, p, q, so a sixth of its product with c is
      // the signed volume of the tetrahedron it forms with vertex 0. For a unit cube the three
      // faces at vertex 0 add nothing and the other three 1/3 each.
      v += (a[0] * c[0] + a[1] * c[1] + a[2] * c[2]) / 6.0;
    }
  }
  return v;
}

const int* mirror_permutation(int shape_code) {
  // Each list swaps pairs of vertices and so undoes itself when applied twice. Vertex 0 stays
  // first; the hexahedron swaps 1 with 3 and 5 with 7, which reverses both rings and keeps bottom
  // and top apart.
  static constexpr int hex[] = {0, 3, 2, 1, 4, 7, 6, 5}, tet[] = {0, 2, 1, 3}, pyr[] = {0, 3, 2, 1, 4},
                       prism[] = {0, 2, 1, 3, 5, 4}, quad[] = {0, 3, 2, 1}, tri[] = {0, 2, 1};
  switch (shape_code) {
    case library::kHexahedron: return hex;
    case library::kTetrahedron: return tet;
    case library::kPyramid: return pyr;
    case library::kPrism: return prism;
    case library::kQuadrilateral: return quad;
    default: return tri;
  }
}

bool orient_cell(int shape_code, int* vertices, const double (*xyz)[3]) {
  // A cell of zero measure has no handedness to correct and stays as listed.
  if (signed_measure(shape_code, xyz) >= 0) return false;
  const int* perm = mirror_permutation(shape_code);
  const int nv = library::shape_info(shape_code).n_vertices;
  // The permutation reads from this copy, as writing in place would overwrite entries still
  // needed: a clockwise triangle 7, 9, 12 becomes 7, 12, 9.
  std::array<int, 8> v{};
  std::copy_n(vertices, nv, v.begin());
  for (int j = 0; j < nv; ++j) vertices[j] = v[perm[j]];
  return true;
}

void read_input(int n) {
  using namespace declaration;
  const int dims = settings.cases.dimensiona == 3 ? 3 : 2;
  const int width = dims == 3 ? 8 : 4;
  const double scaler = settings.boundary.scaler != 0 ? settings.boundary.scaler : 1.0;
  const double tolbig = settings.numeric.tolbig;
  const Encoding encoding = grid_encoding();

  // Starts with the limits reversed, so the first node replaces them, and a process without nodes
  // does not affect the later minimum and maximum.
  xmin = ymin = zmin = tolbig;
  xmax = ymax = zmax = -tolbig;
  inoder.assign(std::max(imaxn, 0), node_ne{});
  inoder2.clear();

  // Cell pass: own cells in file (= ascending global) order.
  std::int64_t error_at = -1;
  std::string error;
  int own = 0;
  for (int i = 0; i < imaxe; ++i) own += xmpie[i] == n;
  xmpielrank = own;
  if (static_cast<int>(ielem.size()) != own) ielem.assign(own, ElementRecord{});  // normally made by elallocation
  // Faults the file reader finds itself end the run at once; where faults are turned into
  // exceptions they join the collective report.
  if (own > 0) try {
    CellFileReader reader("GRID.cel", dims, encoding);
    CellRecord rec;
    int k = 0;
    // Ends as soon as the last own cell is found, so the rest of the file is not read.
    for (int i = 0; i < imaxe && k < own; ++i) {
      if (!reader.read(rec)) {
        error_at = i;
        error = "GRID.cel: file ends after record " + std::to_string(i) + ", but the mesh has " +
                std::to_string(imaxe) + " cells";
        break;
      }
      // Records of other processes are consumed to keep i in step, but their contents are checked
      // only by their owner.
      if (xmpie[i] != n) continue;
      for (int j = 0; j < width && error_at < 0; ++j)
        if (rec.nodes[j] < 0 || rec.nodes[j] >= imaxn) {
          error_at = i;
          error = "GRID.cel: record " + std::to_string(i + 1) + ": node number " +
                  std::to_string(rec.nodes[j] + 1) + " outside 1.." + std::to_string(imaxn);
        }
      const std::span<const int> nodes(rec.nodes.data(), width);
      const int shape = error_at < 0 ? library::classify_shape(nodes, dims) : 0;
      if (error_at < 0 && shape == 0) {
        error_at = i;
        error = "GRID.cel: record " + std::to_string(i + 1) + ": node numbers";
        for (int j = 0; j < width; ++j) error += " " + std::to_string(rec.nodes[j] + 1);
        error += " fit no cell shape";
      }
      if (error_at >= 0) break;
      // k advances for own cells only, so the local order follows the file and global_id ascends
      // through ielem.
      ElementRecord& cell = ielem[k++];
      cell.global_id = i;
      cell.shape_code = shape;
      const library::ShapeInfo& s = library::shape_info(shape);
      cell.n_faces = s.n_faces;
      cell.n_vertices = library::record_vertices(shape, nodes, std::span<int, 8>(cell.vertices.data(), 8));
      // Tags every node the record names with its own index; from here on a tag of 0 or more means
      // that the node is in use.
      for (int j = 0; j < width; ++j) inoder[rec.nodes[j]].tag = rec.nodes[j];
    }
  } catch (const library::FatalError& e) {
    error_at = 0;
    error = e.what();
  }
  // Called by every process, also one without cells, since the report is collective. Past it, the
  // cell data are complete everywhere.
  collective_fatal(error_at, error);

  // Node pass: coordinates of the nodes in use, scaled, and the process's bounding box.
  bool any_node = false;
  for (const node_ne& v : inoder) any_node = any_node || v.tag >= 0;
  if (any_node) try {
    NodeFileReader reader("GRID.vrt", dims, encoding);
    NodeRecord rec;
    // Nodes after the highest one in use need not be read: with 1000 nodes and 400 (0-based) the
    // last tagged, 401 records are enough.
    int last_used = imaxn - 1;
    while (last_used >= 0 && inoder[last_used].tag < 0) --last_used;
    for (int i = 0; i <= last_used; ++i) {
      if (!reader.read(rec)) {
        error_at = i;
        error = "GRID.vrt: file ends after record " + std::to_string(i) + ", but the mesh has " +
                std::to_string(imaxn) + " nodes";
        break;
      }
      node_ne& v = inoder[i];
      if (v.tag < 0) continue;
      rec.index = i;
      error = scaled_coordinates(rec, dims, scaler, v.coords);
      if (!error.empty()) {
        error_at = i;
        break;
      }
      xmin = std::min(xmin, v.coords[0]);
      xmax = std::max(xmax, v.coords[0]);
      ymin = std::min(ymin, v.coords[1]);
      ymax = std::max(ymax, v.coords[1]);
      // In two dimensions zmin and zmax keep their starting values.
      if (dims == 3) {
        zmin = std::min(zmin, v.coords[2]);
        zmax = std::max(zmax, v.coords[2]);
      }
    }
  } catch (const library::FatalError& e) {
    error_at = 0;
    error = e.what();
  }
  collective_fatal(error_at, error);

  // Cells listed with the opposite handedness are mirrored back by a vertex permutation.
  long long reoriented = 0;
  // Runs after the report of the node pass, since the sign needs the coordinates of all the cell's
  // vertices.
  for (ElementRecord& cell : ielem) {
    double xyz[8][3];
    for (int j = 0; j < cell.n_vertices; ++j)
      for (int d = 0; d < 3; ++d) xyz[j][d] = inoder[cell.vertices[j]].coords[d];
    if (orient_cell(cell.shape_code, cell.vertices.data(), xyz)) ++reoriented;
  }

  MPI_Barrier(MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &xmax, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &ymax, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &zmax, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &xmin, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &ymin, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &zmin, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
  // Each cell belongs to one process, so the sum counts every mirrored cell once.
  MPI_Allreduce(MPI_IN_PLACE, &reoriented, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);

  // Three dimensions: per node in use, the cells of other processes that name it (one entry
  // per position of their record), in ascending global order.
  if (dims == 3) {
    std::vector<std::array<int, 2>> pairs;  // (node, cell)
    if (any_node) {
      CellFileReader reader("GRID.cel", dims, encoding);
      CellRecord rec;
      for (int i = 0; i < imaxe && reader.read(rec); ++i) {
        if (xmpie[i] == n) continue;
        for (int j = 0; j < 8; ++j) {
          const int v = rec.nodes[j];  // out-of-range numbers are reported by the cell's owner
          // Only nodes this process uses are kept. A foreign cell that repeats a node in its
          // record adds a pair for each position.
          if (v >= 0 && v < imaxn && inoder[v].tag >= 0) pairs.push_back({v, i});
        }
      }
    }
    inoder2.remote_offsets.assign(static_cast<std::size_t>(std::max(imaxn, 0)) + 1, 0);
    // Counts go one place further on, so the running sum turns them into starts: 2, 0 and 1 cells
    // at nodes 0, 1 and 2 give offsets 0, 2, 2, 3. The cells of node v then occupy offsets v up to
    // v + 1.
    for (const auto& p : pairs) ++inoder2.remote_offsets[p[0] + 1];
    for (int v = 0; v < imaxn; ++v) inoder2.remote_offsets[v + 1] += inoder2.remote_offsets[v];
    inoder2.remote_cells.resize(pairs.size());
    // The next free place of each node, kept apart so that the offsets survive the filling. The
    // pairs were gathered by ascending cell, and filling them in that order keeps each node's list
    // sorted.
    std::vector<int> fill(inoder2.remote_offsets.begin(), inoder2.remote_offsets.end() - 1);
    for (const auto& p : pairs) inoder2.remote_cells[fill[p[0]]++] = p[1];
  }

  // Has to follow the reductions: taken earlier, these would be the extents of this process's part
  // alone.
  xper = xmax - xmin;
  yper = ymax - ymin;
  zper = zmax - zmin;
  library::history_line(library::FreeLine() << xper << yper << zper << "PERIODICS");
  library::history_line(library::FreeLine() << "MIN" << xmin << ymin << zmin);
  library::history_line(library::FreeLine() << "MAX" << xmax << ymax << zmax);
  library::history_line(library::FreeLine() << reoriented << "CELLS LISTED WITH THE OPPOSITE HANDEDNESS REORIENTED");
}

}  // namespace io
