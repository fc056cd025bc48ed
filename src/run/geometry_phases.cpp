// The geometry phases of the set-up that come after the stencils: probe location (and the
// stencil files of the probe cells), face centre distances, the shared-face node order with the
// grid-quality flags, and the wall distance.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "geometry/cells.hpp"
#include "geometry/face_quality.hpp"
#include "geometry/probes_walls.hpp"
#include "parallel/halo.hpp"
#include "reconstruction/stencils/stencil_files.hpp"
#include "run/setup.hpp"
#include "shapes/shapes.hpp"

namespace run {

namespace {

// Volume of halo cell g (the k-th cell received from partner p) from its received vertices.
double halo_volume(std::size_t p, int k, int dims) {
  using namespace declaration;
  const exchange_cord& coords = iexcordr[p];
  const int shape = irecexr1[p].shape[static_cast<std::size_t>(k)];
  const int nv = library::shape_info(shape).n_vertices;
  std::array<transform::Vec3, 8> pts{};
  for (int v = 0; v < nv; ++v)
    for (int d = 0; d < dims; ++d) pts[static_cast<std::size_t>(v)][d] = coords(k, v, d);
  return transform::cell_measure(shape, std::span<const transform::Vec3>(pts.data(), static_cast<std::size_t>(nv)),
                                 dims);
}

// Volumes of the members of cell i's central stencil, the cell first: own members from their
// records, halo members from the vertex coordinates received with the stencil halo. Returns the
// global number of a member missing from the halo, or -1.
int central_volumes(int i, int dims, std::vector<double>& out) {
  using namespace declaration;
  out.clear();
  const int size = ielem[static_cast<std::size_t>(i)].stencil_size;
  const int n = mpiinfo::n;
  for (int k = 0; k < std::min(size, ilocalstencil.positions); ++k) {
    const int g = ilocalstencil(i, 0, k);
    if (g < 0) break;
    const int owner = xmpie[static_cast<std::size_t>(g)];
    if (owner == n) {
      out.push_back(ielem[static_cast<std::size_t>(xmpil[static_cast<std::size_t>(g)])].volume);
      continue;
    }
    std::size_t p = 0;
    while (p < irecexr1.size() && irecexr1[p].partner_rank != owner) ++p;
    if (p == irecexr1.size() || p >= iexcordr.size()) return g;
    const auto& list = irecexr1[p].halo_global;
    const auto hit = std::lower_bound(list.begin(), list.end(), g);
    if (hit == list.end() || *hit != g) return g;
    out.push_back(halo_volume(p, static_cast<int>(hit - list.begin()), dims));
  }
  return -1;
}

template <class T, class Buffers, class Table>
std::vector<local::HaloRows<T>> views(const Buffers& buffers, Table table) {
  std::vector<local::HaloRows<T>> v;
  for (const auto& b : buffers) v.push_back(table(b));
  return v;
}

}  // namespace

void locate_probes() {
  const auto& settings = declaration::settings;
  if (settings.output.nprobes <= 0) return;
  transform::probepos(mpiinfo::n);
  if (settings.output.stencil_io == 1) io::stenprint(mpiinfo::n);
  mark_phase_done("locating the probes");
}

void compute_face_distances() {
  const auto& settings = declaration::settings;
  // Schemes beyond forward Euler and every run with viscous fluxes read them.
  if (settings.time.rungekutta < 2 && settings.cases.itestcase != 4) return;
  const auto centres = views<double>(declaration::solchanger, [](const declaration::SolutionBuffer& b) {
    return local::HaloRows<double>{b.centres.data.data(), b.centres.rows, b.centres.cols};
  });
  if (settings.cases.dimensiona == 3)
    local::direct_side(mpiinfo::n, centres);
  else
    local::direct_side2d(mpiinfo::n, centres);
  MPI_Barrier(MPI_COMM_WORLD);
  mark_phase_done("computing the face centre distances");
}

void check_grid_quality() {
  using namespace declaration;
  const bool three = settings.cases.dimensiona == 3;
  const int dims = three ? 3 : 2;
  const auto nodes = views<int>(iexboundhirr, [](const FaceValueBuffer& b) {
    return local::HaloRows<int>{b.nodes.data(), b.node_cols > 0 ? static_cast<int>(b.nodes.size()) / b.node_cols : 0,
                                b.node_cols};
  });
  const int m = static_cast<int>(ielem.size());
  library::RegionErrors errors(omp_get_max_threads());
#pragma omp parallel
  {
    std::vector<double> volumes;
#pragma omp for schedule(static)
    for (int i = 0; i < m; ++i) {
      const int missing = central_volumes(i, dims, volumes);
      if (missing >= 0) {
        const int g = ielem[static_cast<std::size_t>(i)].global_id;
        errors.record(g, "cell " + std::to_string(g + 1) + " of GRID.cel: stencil member cell " +
                             std::to_string(missing + 1) + " is missing from the halo received from process " +
                             std::to_string(xmpie[static_cast<std::size_t>(missing)]));
        continue;
      }
      if (three)
        local::checkgrads(mpiinfo::n, i, volumes, nodes);
      else
        local::checkgrads2d(mpiinfo::n, i, volumes, nodes);
    }
  }
  errors.raise();
  MPI_Barrier(MPI_COMM_WORLD);
  mark_phase_done("checking the grid quality");
}

void compute_wall_distance() {
  const auto& settings = declaration::settings;
  if (settings.cases.turbulence != 1) return;
  if (settings.cases.dimensiona == 3)
    io::walldistance(mpiinfo::n);
  else
    io::walldistance2d(mpiinfo::n);
  mark_phase_done("computing the wall distance");
}

}  // namespace run
