// Stencil localisation through the start-up phases: every member's global number, centre in the
// cell's local frame and local volume, the cell's records, face positions and face distances
// are the same, bit for bit, whatever the owner map and thread count, and agree with geometry
// read back from the GRID files: the frame maps the cell's first sub-simplex onto the unit
// simplex, a member's local volume is its physical volume over |det J| alike for owned and halo
// members, a local centre maps back onto the member's centre moved to its nearest periodic image
// next to the cell, and a face distance is the distance to the neighbour's (image) centre,
// twice that to the face centre on a physical boundary. Halo members name their partner and
// their position in its receive list.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <string>
#include <vector>

#include "driver/recon_record.hpp"
#include "driver/workspace.hpp"
#include "reconstruction/stencils/images.hpp"
#include "reconstruction/stencils/localise.hpp"
#include "reconstruction/stencils/stencil_fixture.hpp"
#include "run/setup.hpp"
#include "parallel/halo.hpp"
#include "support/meshbuilder.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace stencil_test;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

struct Case {
  const char* name;
  MeshShape shape;
  int dims;
  std::array<int, 3> n;
  std::array<double, 3> origin;
  std::array<bool, 3> periodic;
  int order, ees, iextend;
  double perturbation = 0.0;
};

const Case kCases[] = {
    {"hexahedra periodic x, offset box, order 2, ees 1", MeshShape::hexahedron, 3, {5, 4, 4}, {-0.5, 2, -3}, {true, false, false}, 2, 1, 12},
    {"perturbed tetrahedra periodic xyz, offset box, order 2, ees 2", MeshShape::tetrahedron, 3, {3, 3, 3}, {-0.5, 2, -3}, {true, true, true}, 2, 2, 12, 0.25},
    {"prisms periodic yz, order 3, ees 5", MeshShape::prism, 3, {3, 3, 3}, {1, -1, 0.5}, {false, true, true}, 3, 5, 5},
    {"pyramids, order 2, ees 4", MeshShape::pyramid, 3, {3, 3, 8}, {0, 0, 0}, {false, false, false}, 2, 4, 2},
    {"mixed, order 1, ees 3", MeshShape::mixed, 3, {3, 3, 12}, {-2, -2, -2}, {false, false, false}, 1, 3, 2},
    {"quadrilaterals periodic xy, offset box, order 3, ees 0", MeshShape::quadrilateral, 2, {6, 5, 0}, {-0.5, 2, 0}, {true, true, false}, 3, 0, 12},
    {"perturbed triangles, order 2, ees 5", MeshShape::triangle, 2, {5, 12, 0}, {0, 0, 0}, {false, false, false}, 2, 5, 2, 0.25},
};

// First sub-simplex of each shape (vertex positions), which the frame maps onto the unit simplex.
const int kFirst[7][4] = {{}, {0, 5, 7, 4}, {0, 1, 2, 3}, {0, 1, 2, 4}, {0, 1, 2, 5}, {0, 1, 2, -1}, {0, 1, 2, -1}};

// Localises every own cell again on this thread, checks it against the reference geometry and
// its record, and returns per cell its members' global numbers, local centres and volumes,
// then face_aux and face_dist.
std::vector<std::vector<double>> localise_and_check(const RefMesh& ref, int dims) {
  std::vector<std::vector<double>> rows;
  const double tol = 1e-12;
  const bool ees5 = settings.weno.ees == 5;
  for (int i = 0; i < xmpielrank; ++i) {
    const ElementRecord& e = ielem[i];
    SCOPED_TRACE("cell " + std::to_string(e.global_id + 1));
    EXPECT_EQ(dims == 3 ? local::localise_stencil(mpiinfo::n, i) : local::localise_stencil2d(mpiinfo::n, i), "");
    EXPECT_EQ(dims == 3 ? local::localise_sten2(mpiinfo::n, i) : local::localise_sten2d(mpiinfo::n, i), "");
    const local_element& le = ilocal_elem[0];
    const local_node& ln = ilocal_node[0];
    const CellReconRecord r = ilocal_recon3[i];
    // J from its inverse; D = |det J|.
    double a[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 1}};
    for (int p = 0; p < dims; ++p)
      for (int q = 0; q < dims; ++q) a[p][q] = r.inv_jacobian[p * 3 + q];
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    double J[3][3];
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q < 3; ++q) {
        const int p1 = (q + 1) % 3, p2 = (q + 2) % 3, q1 = (p + 1) % 3, q2 = (p + 2) % 3;
        J[p][q] = (a[p1][q1] * a[p2][q2] - a[p1][q2] * a[p2][q1]) / det;
      }
    const double D = 1.0 / std::abs(det);
    // The frame maps the first sub-simplex onto the unit simplex; its origin is vertex 1.
    for (int v = 0; v <= dims; ++v) {
      const Vec x = ln.xyz[ln.at(0, 0, kFirst[e.shape_code][v])];
      for (int d = 0; d < dims; ++d) EXPECT_NEAR(x[d], v == d + 1 ? 1.0 : 0.0, tol) << "vertex " << v;
    }
    const Vec c1 = ref.centre[e.global_id];
    const Vec v1 = ref.nodes[ref.cells[e.global_id].vertices[0]];
    for (int d = 0; d < dims; ++d) EXPECT_EQ(r.ref_origin[d], v1[d]);
    const Vec origin = dims == 3 ? v1 : c1;
    EXPECT_EQ(r.n_stencils, e.n_stencils);
    bool halo = false;
    std::vector<double> row;
    for (int s = 0; s < e.n_stencils; ++s) {
      const bool low = ees5 && s >= 1;
      const int R = low ? numneighbours2 : e.stencil_size;
      const int* cells = low ? r.stencil_cells_low : r.stencil_cells;
      const int* index = low ? r.stencil_local_index_low : r.stencil_local_index;
      const int* owner = low ? r.stencil_owner_low : r.stencil_owner;
      const int* partner = low ? r.stencil_partner_low : r.stencil_partner;
      for (int k = 0; k < R; ++k) {
        const std::size_t at = le.at(s, k);
        const std::size_t o = low ? r.at_low(s, k) : r.at(s, k);
        const int g = le.global_cell[at];
        EXPECT_EQ(cells[o], g);
        // Owned members by local index, halo members by partner and receive-list position,
        // reflected images by their mirror rows (after the halo's).
        const int rank = xmpie[g];
        const int mirror = library::mirror_part(le.image[at]);
        if (mirror != 0) {
          EXPECT_NE(owner, nullptr);
          EXPECT_EQ(index[o], library::mirror_row(g, mirror));
          if (owner != nullptr) {
            EXPECT_EQ(partner[o], static_cast<int>(irecexr.size()));
          }
        } else if (rank == mpiinfo::n) {
          EXPECT_EQ(index[o], xmpil[g]);
          if (owner) {
            EXPECT_EQ(partner[o], -1);
          }
        } else {
          halo = true;
          EXPECT_NE(owner, nullptr);
          if (owner != nullptr) {
            EXPECT_EQ(owner[o], rank);
            const int p = partner[o];
            EXPECT_TRUE(p >= 0 && p < static_cast<int>(irecexr.size()) && irecexr[p].partner_rank == rank &&
                        irecexr1[p].halo_global.at(index[o]) == g)
                << "member " << g + 1 << " partner " << p << " position " << index[o];
          }
        }
        const double phys = std::abs(ormela_test::cell_volume(ref.cells[g], ref.nodes));
        EXPECT_NEAR(le.volume[at] * D, phys, 1e-12 * std::max(phys, 1.0)) << "member " << g + 1;
        // The local centre maps back onto the member's image centre next to the cell: the
        // centre moved by the whole periods its image code gives, within half a period of the
        // cell's centre along every periodic axis (a cell exactly half a period away may be
        // taken on either side).
        const library::Vec3 reflected = library::reflected({ref.centre[g][0], ref.centre[g][1], ref.centre[g][2]}, mirror);
        Vec want = {reflected[0], reflected[1], reflected[2]};
        for (int d = 0, code = library::periodic_part(le.image[at]); d < 3; ++d, code /= 3) want[d] += (code % 3 == 2 ? -1 : code % 3) * ref.period[d];
        for (int d = 0; d < dims; ++d) {
          double x = origin[d];
          for (int q = 0; q < dims; ++q) x += J[d][q] * le.centre[at][q];
          EXPECT_NEAR(x, want[d], 1e-11) << "member " << g + 1 << " coordinate " << d;
          if (ref.period[d] > 0) {
            EXPECT_LE(std::abs(x - c1[d]), 0.5 * ref.period[d] * (1 + 1e-9)) << "member " << g + 1;
          }
        }
        row.push_back(g);
        for (int d = 0; d < dims; ++d) row.push_back(le.centre[at][d]);
        row.push_back(le.volume[at]);
      }
    }
    // Owner and partner tables exactly when some member is a halo cell (a slot that is not
    // admissible may hold one too).
    if (halo) {
      EXPECT_EQ(r.all_local, 0);
    }
    EXPECT_EQ(r.stencil_owner != nullptr, r.all_local == 0);
    // A wall cell keeps the local volumes of its central stencil, any other cell its own.
    bool wall = false;
    for (int f = 0; f < e.n_faces; ++f)
      wall = wall || (e.face_bound[f] >= 0 && ibound[e.face_bound[f]].bc_code == declaration::BoundaryKind::wall);
    EXPECT_EQ(r.n_cell_volumes, wall ? e.stencil_size : 1);
    for (int k = 0; k < r.n_cell_volumes && k < e.stencil_size; ++k) EXPECT_EQ(r.cell_volume[k], le.volume[le.at(0, k)]);
    for (int f = 0; f < e.n_faces; ++f) {
      const int nb = ref.nb[e.global_id][f];
      double want;
      if (nb >= 0) {
        const Vec q = sub(image(ref.centre[nb], c1, ref.period), c1);
        want = std::sqrt(dot(q, q));
      } else {
        Vec fc{0, 0, 0};
        const auto& fn = ref.face_nodes[e.global_id][f];
        for (int v : fn)
          for (int d = 0; d < 3; ++d) fc[d] += ref.nodes[v][d] / fn.size();
        want = 2 * std::sqrt(dot(sub(fc, c1), sub(fc, c1)));
      }
      EXPECT_NEAR(e.face_dist[f], want, 1e-12 * std::max(want, 1.0)) << "face " << f + 1;
      row.push_back(e.face_aux[f]);
      row.push_back(e.face_dist[f]);
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

TEST(StencilLocalisation, SameOnEveryPartitionAndTrueToTheGeometry) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ormela_test::TempDir dir(true);
    const bool periodic = c.periodic[0] || c.periodic[1] || c.periodic[2];
    StencilSettings ss(c.dims, periodic, c.order, c.ees);
    settings.weno.iextend = c.iextend;
    settings.cases.nof_variables = c.dims + 2;
    settings.cases.itestcase = 3;
    qp_quad_n = qp_triangle_n = qp_line_n = 1;  // one exchange point per shared face
    if (mpiinfo::n == 0) {
      MeshSpec spec;
      spec.shape = c.shape;
      spec.nx = c.n[0], spec.ny = c.n[1], spec.nz = c.dims == 3 ? c.n[2] : 1;
      spec.origin = c.origin;
      spec.length = {2.0, 1.5, 1.0};
      spec.periodic = c.periodic;
      spec.perturbation = c.perturbation;
      ormela_test::write_grid_files(ormela_test::build_mesh(spec));
    }
    MPI_Barrier(MPI_COMM_WORLD);
    const RefMesh ref = read_reference(c.dims);
    const int cells = static_cast<int>(ref.cells.size());
    std::vector<std::vector<double>> first;
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(kind == 0 ? "one process" : kind == 1 ? "blocks" : "round robin");
      std::vector<int> owner(cells, 0);
      for (int g = 0; g < cells; ++g)
        owner[g] = kind == 0 ? 0 : kind == 1 ? static_cast<int>(static_cast<long long>(g) * mpiinfo::isize / cells) : g % mpiinfo::isize;
      run_chain(owner, kind == 0 ? 1 : 2);
      run::build_halo_lists();
      run::prepare_localisation();
      run::exchange_halo_coordinates();
      run::allocate_halo_solution_buffers();
      memory::thread_allocation(mpiinfo::n);
      run::prepare_prestorage();
      run::exchange_shared_face_nodes();
      run::compute_face_distances();
      run::mark_wall_cells();
      run::prestore_reconstruction();
      const auto mine = localise_and_check(ref, c.dims);
      int width = 0;
      for (const auto& r : mine) width = std::max(width, static_cast<int>(r.size()));
      MPI_Allreduce(MPI_IN_PLACE, &width, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
      const auto rows = gather_rows(mine, width);
      if (kind == 0) {
        first = rows;
      } else if (mpiinfo::n == 0) {
        // Bit for bit: the first difference is reported.
        std::string diff;
        for (std::size_t g = 0; g < rows.size() && diff.empty(); ++g)
          for (std::size_t j = 0; j < rows[g].size() && diff.empty(); ++j)
            if (rows[g].size() != first[g].size() || rows[g][j] != first[g][j])
              diff = "cell " + std::to_string(g + 1) + " entry " + std::to_string(j) + ": " +
                     std::to_string(rows[g][j]) + " against " + std::to_string(first[g][j]);
        EXPECT_EQ(diff, "");
      }
      run::release_reconstruction_setup();
    }
  }
}
