// The pre-storage as the program runs it (reading, stencils, halo, localisation and the per-cell
// pre-storage of the start-up), checked against mathematics on perturbed mesh-builder meshes:
//   - exactness: exact averages (the tests' own simplex rules) of a random polynomial of the
//     reconstruction's degree, differenced with the cell's and multiplied by every stored
//     pseudo-inverse, reproduce the polynomial at the cell's quadrature points, in interior,
//     boundary and halo cells and across periodic faces (fields constant along the periodic
//     axes);
//   - the same products for a smooth non-polynomial field agree whatever the owner map (every
//     cell on one process, blocks, round robin) and bit for bit between 1 and 4 threads.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "driver/prestore_storage.hpp"
#include "driver/recon_record.hpp"
#include "driver/workspace.hpp"
#include "reconstruction/basis/basis.hpp"
#include "reconstruction/mirror_fields.hpp"
#include "reconstruction/prestore/stencil_fixture.hpp"
#include "reconstruction/stencils/stencil_fixture.hpp"
#include "run/setup.hpp"
#include "support/results_table.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace stencil_test;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;
using transform::Vec3;

struct Case {
  const char* name;
  MeshShape shape;
  int dims;
  std::array<int, 3> n;
  std::array<bool, 3> periodic;
  int order, poly;
  bool weno;  // the directional stencils as well
};

const Case kCases[] = {
    {"hexahedra, order 2, monomials, WENO stencils", MeshShape::hexahedron, 3, {6, 5, 5}, {false, false, false}, 2, 1, true},
    {"tetrahedra, order 3, Legendre", MeshShape::tetrahedron, 3, {4, 4, 3}, {false, false, false}, 3, 2, false},
    {"mixed, order 2, Legendre", MeshShape::mixed, 3, {3, 3, 4}, {false, false, false}, 2, 2, false},
    {"hexahedra periodic x and y, order 3", MeshShape::hexahedron, 3, {5, 5, 6}, {true, true, false}, 3, 1, false},
    {"prisms periodic z, order 2, WENO stencils", MeshShape::prism, 3, {4, 4, 4}, {false, false, true}, 2, 2, true},
    {"quadrilaterals, order 4", MeshShape::quadrilateral, 2, {9, 8, 1}, {false, false, false}, 4, 1, false},
    {"triangles periodic y, order 3, WENO stencils", MeshShape::triangle, 2, {7, 7, 1}, {false, true, false}, 3, 1, true},
};

// A random polynomial of total degree p in the physical coordinates, without the periodic
// axes.
struct Poly {
  std::vector<std::array<int, 3>> exps;
  std::vector<double> coef;
  Poly(int dims, int p, unsigned seed, std::array<bool, 3> skip) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int a = 0; a <= p; ++a)
      for (int b = 0; a + b <= p; ++b)
        for (int c = 0; a + b + c <= p && (dims == 3 || c == 0); ++c) {
          if ((a && skip[0]) || (b && skip[1]) || (c && skip[2])) continue;
          exps.push_back({a, b, c});
          coef.push_back(u(gen));
        }
  }
  double operator()(const Vec3& x) const {
    double s = 0;
    for (std::size_t k = 0; k < exps.size(); ++k)
      s += coef[k] * std::pow(x[0], exps[k][0]) * std::pow(x[1], exps[k][1]) * std::pow(x[2], exps[k][2]);
    return s;
  }
};

using Field = std::function<double(const Vec3&)>;

std::vector<Vec3> vertices(const ormela_test::BuiltMesh& m, int g) {
  std::vector<Vec3> v;
  for (int k : m.cells[g].vertices) v.push_back(m.nodes[k]);
  return v;
}

// Average of f over global cell g by the tests' rule of `degree`.
double average(const ormela_test::BuiltMesh& m, int g, int degree, const Field& f) {
  const auto v = vertices(m, g);
  const int shape = m.cells[g].shape;
  const double vol = ormela_test::integrate(m.dims, shape, v, degree, [](const Vec3&) { return 1.0; });
  return ormela_test::integrate(m.dims, shape, v, degree, f) / vol;
}

// Coefficients of every kept stencil of own cell i from the members' averages (avg by global
// number): the stored pseudo-inverse times the differences to the cell's average.
std::vector<double> coefficients(int i, int s, const std::vector<double>& avg) {
  const ElementRecord& e = ielem[i];
  const CellReconRecord r = ilocal_recon3[i];
  const int* cells = r.stencil_cells + r.at(s, 0);
  const double* p = prestored.stencil_pinv(i, s);
  std::vector<double> c(static_cast<std::size_t>(e.dof), 0.0);
  const double a0 = avg[cells[0]];
  for (int k = 1; k < r.stencil_size; ++k)
    for (int j = 0; j < e.dof; ++j) c[j] += p[j + static_cast<std::size_t>(k - 1) * e.dof] * (avg[cells[k]] - a0);
  return c;
}

// The cell's zero-mean basis at physical point x, in the frame its record holds.
std::vector<double> basis_at(int i, const Vec3& x, int dims) {
  const ElementRecord& e = ielem[i];
  const CellReconRecord r = ilocal_recon3[i];
  prestore::BasisSpec b;
  b.dims = dims, b.poly = settings.spatial.poly, b.order = e.order, b.ndof = e.dof;
  b.volume = r.cell_volume[0], b.igqrules = settings.spatial.igqrules;
  b.integrals = integ_basis[i].values;
  Vec3 xi{0, 0, 0};
  for (int a = 0; a < dims; ++a)
    for (int q = 0; q < dims; ++q) xi[a] += r.inv_jacobian[a * 3 + q] * (x[q] - r.ref_origin[q]);
  std::vector<double> phi(static_cast<std::size_t>(e.dof));
  prestore::basis_values(b, xi, phi.data());
  return phi;
}

// The quadrature points of global cell g: a degree-3 rule on each of its simplices.
std::vector<Vec3> quadrature_points(const ormela_test::BuiltMesh& m, int g) {
  const auto v = vertices(m, g);
  const auto t = ormela_test::simplices_of(m.dims, m.cells[g].shape, v);
  std::vector<Vec3> pts;
  for (int q = 0; q < t.count; ++q)
    for (const auto& pt : ormela_test::gm_rule(m.dims, 3)) {
      Vec3 x{0, 0, 0};
      for (int k = 0; k <= m.dims; ++k)
        for (int d = 0; d < 3; ++d) x[d] += pt.l[k] * t.t[q][k][d];
      pts.push_back(x);
    }
  return pts;
}

// The start-up phases up to the pre-storage for an owner map, with `threads` threads.
void start_up(const std::vector<int>& owner, int threads) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  ormela_test::connect_grid(owner);
  library::determine_size(mpiinfo::n);
  memory::thread_allocation(mpiinfo::n);
  run::select_stencils();
  run::build_halo_lists();
  run::prepare_localisation();
  run::exchange_halo_coordinates();
  run::allocate_halo_solution_buffers();
  memory::thread_allocation(mpiinfo::n);
  run::prepare_prestorage();
  run::exchange_shared_face_nodes();
  run::mark_wall_cells();
  run::prestore_reconstruction();
  omp_set_num_threads(saved);
}

long long sum_all(long long v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
  return v;
}

}  // namespace

TEST(PrestoreAcrossProcesses, ExactInEveryKindOfCellAndTheSameOnEveryPartitionAndThreadCount) {
  long long all_plain = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ormela_test::TempDir dir(true);
    const bool periodic = c.periodic[0] || c.periodic[1] || c.periodic[2];
    StencilSettings ss(c.dims, periodic, c.order, 0, c.weno);
    settings.spatial.poly = c.poly;
    settings.spatial.iweno = c.weno ? 1 : 0;
    settings.cases.nof_variables = c.dims + 2;
    settings.cases.itestcase = 3;
    // Replicated neighbour lists: on these small meshes stencils reach processes beyond the
    // face neighbours' ones.
    settings.boundary.lowmem = 1;
    qp_quad_n = qp_triangle_n = qp_line_n = 1;  // one exchange point per shared face
    MeshSpec spec;
    spec.shape = c.shape;
    spec.nx = c.n[0], spec.ny = c.n[1], spec.nz = c.n[2];
    spec.origin = {-0.5, 0.25, 1.0};
    spec.length = {1.5, 1.0, 1.25};
    spec.periodic = c.periodic;
    spec.perturbation = 0.25;
    spec.seed = 3;
    const ormela_test::BuiltMesh mesh = ormela_test::build_mesh(spec);
    if (mpiinfo::n == 0) ormela_test::write_grid_files(mesh);
    MPI_Barrier(MPI_COMM_WORLD);
    const int cells = static_cast<int>(mesh.cells.size());

    // Exact averages of the polynomial (constant along the periodic axes) and averages of a
    // smooth field, of every global cell.
    const Poly poly(c.dims, c.order, 29u + c.order, c.periodic);
    const Field smooth = [&](const Vec3& x) {
      const double y = c.periodic[1] ? 0.0 : x[1], z = c.periodic[2] ? 0.0 : x[2];
      return (c.periodic[0] ? 1.0 : std::sin(2.0 * x[0] + 0.3)) * std::exp(0.7 * y) + std::cos(1.3 * z) * x[1] * x[1];
    };
    std::vector<double> exact(cells), field(cells);
    for (int g = 0; g < cells; ++g) exact[g] = average(mesh, g, c.order, poly), field[g] = average(mesh, g, 8, smooth);
    // Cells whose stencils reach across mirror planes (walls of this Euler run) take the
    // polynomial's form consistent with those planes: its averages by the planes crossed.
    std::map<std::uint64_t, std::vector<double>> consistent_averages;
    auto consistent = [&](std::uint64_t crossing) -> const std::vector<double>& {
      auto [at, fresh] = consistent_averages.try_emplace(crossing);
      if (fresh) {
        const mirror_test::MirrorField mirrored(crossing, c.dims);
        EXPECT_TRUE(mirrored.consistent);
        const Field f = [&](const Vec3& x) {
          return mirrored.value(0, x, 1, -1, [&](const mirror_test::Point& y, double* u) { u[0] = poly(y); });
        };
        at->second.resize(static_cast<std::size_t>(cells));
        for (int g = 0; g < cells; ++g) at->second[static_cast<std::size_t>(g)] = average(mesh, g, c.order, f);
      }
      return at->second;
    };

    struct Run {
      int kind, threads;
    };
    const Run runs[] = {{0, 1}, {1, 1}, {1, 4}, {2, 2}};
    std::vector<std::vector<double>> reference, one_thread;
    for (const Run& run : runs) {
      SCOPED_TRACE(std::string(run.kind == 0 ? "one process" : run.kind == 1 ? "blocks" : "round robin") + ", " +
                   std::to_string(run.threads) + " threads");
      start_up(owner_map(cells, run.kind), run.threads);
      double worst = 0;
      std::string where;
      long long interior = 0, boundary = 0, across_periodic = 0, halo = 0, non_finite = 0, plain = 0, mirrored = 0;
      std::vector<std::vector<double>> rows;
      for (int i = 0; i < xmpielrank; ++i) {
        const ElementRecord& e = ielem[i];
        const CellReconRecord r = ilocal_recon3[i];
        bool wall = false, per = false;
        for (int f = 0; f < e.n_faces; ++f) {
          const int b = e.face_bound[f];
          if (b < 0) continue;
          (ibound[b].bc_code == declaration::BoundaryKind::periodic ? per : wall) = true;
        }
        interior += !wall && !per, boundary += wall, across_periodic += per, halo += r.all_local == 0;
        const auto pts = quadrature_points(mesh, e.global_id);
        std::vector<std::vector<double>> phi;
        for (const Vec3& x : pts) phi.push_back(basis_at(i, x, c.dims));
        const std::uint64_t crossing = mirror_test::crossed_planes(i);
        (crossing == 0 ? plain : mirrored) += 1;
        const std::vector<double>& avg = crossing == 0 ? exact : consistent(crossing);
        const mirror_test::MirrorField form(crossing, c.dims);
        std::vector<double> row;
        for (int s = 0; s < e.n_stencils; ++s) {
          const auto a = coefficients(i, s, avg);
          double scale = std::abs(avg[e.global_id]);
          for (std::size_t q = 0; q < pts.size(); ++q) {
            double rec = avg[e.global_id];
            for (int j = 0; j < e.dof; ++j) rec += a[j] * phi[q][j];
            const double want =
                form.value(0, pts[q], 1, -1, [&](const mirror_test::Point& y, double* u) { u[0] = poly(y); });
            scale = std::max(scale, std::abs(want));
            const double err = std::abs(rec - want) / std::max(scale, 1e-300);
            if (err > worst) worst = err, where = "cell " + std::to_string(e.global_id + 1) + " stencil " + std::to_string(s);
          }
          const auto b = coefficients(i, s, field);
          row.insert(row.end(), b.begin(), b.end());
          const double* pinv = prestored.stencil_pinv(i, s);
          for (std::size_t k = 0; k < static_cast<std::size_t>(e.dof) * (r.stencil_size - 1); ++k)
            non_finite += !std::isfinite(pinv[k]);
        }
        rows.push_back(row);
      }
      EXPECT_LE(worst, 1e-10) << where;
      EXPECT_EQ(non_finite, 0);
      // Every kind of cell was there.
      EXPECT_GT(sum_all(interior), 0);
      if (periodic) {
        EXPECT_GT(sum_all(across_periodic), 0);
      }
      EXPECT_GT(sum_all(boundary), 0);
      // Most cells reproduce any polynomial; with mirror planes, some only the consistent ones.
      const long long plain_cells = sum_all(plain), mirrored_cells = sum_all(mirrored);
      all_plain += plain_cells;
      if (run.kind == 0)
        ormela_test::results_row("Pre-stored stencils: cells whose stencils hold reflected images",
                                 {"case", "without", "with"},
                                 {c.name, std::to_string(plain_cells), std::to_string(mirrored_cells)});
      if (run.kind > 0 && mpiinfo::isize > 1) {
        EXPECT_GT(sum_all(halo), 0);
      }

      int width = 0;
      for (const auto& row : rows) width = std::max(width, static_cast<int>(row.size()));
      MPI_Allreduce(MPI_IN_PLACE, &width, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
      const auto all = gather_rows(rows, width);
      if (mpiinfo::n == 0) {
        if (reference.empty()) reference = all;
        double spread = 0, size = 0;
        std::string diff;
        for (int g = 0; g < cells; ++g)
          for (int j = 0; j < width; ++j) {
            size = std::max(size, std::abs(reference[g][j]));
            spread = std::max(spread, std::abs(all[g][j] - reference[g][j]));
            if (run.threads == 4 && all[g][j] != one_thread[g][j] && diff.empty())
              diff = "cell " + std::to_string(g + 1) + " entry " + std::to_string(j);
          }
        EXPECT_LE(spread, 1e-12 * size) << "against every cell on one process";
        EXPECT_EQ(diff, "") << "4 threads against 1";
        if (run.kind == 1 && run.threads == 1) one_thread = all;
      }
      run::release_reconstruction_setup();
    }
  }
  // Cells whose stencils cross no mirror plane reproduce arbitrary polynomials (on these small
  // meshes among walls, every cell's stencils of some cases reach a wall).
  EXPECT_GT(all_plain, 0);
}
