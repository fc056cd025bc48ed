// Figures of how the shape of the central stencil shows in flows:
//   - the isentropic vortex with the unlimited linear scheme on hexahedra, in each plane of the
//     box (the thin, periodic axis the third), against quadrilaterals: the mirror-symmetric
//     central stencil (the cell and its face neighbours) gives every plane the error of
//     quadrilaterals (the breadth-first pool head it replaced gave the x-y plane alone an extra
//     member, along the thin axis);
//   - Sod's tube (MUSCL) along x and along z (cells of the same orientation), two cells across
//     and one: the same error whatever the orientation and the width; first order keeps the
//     transverse momentum at exactly zero, MUSCL at rounding that HLLC grows at the shock with
//     the mesh (about 1e-16, 1e-11 and 1e-9 at N = 100, 200, 400).
//
//   mpirun -n <processes> bench_stencil_findings     prints the figures (runs in a temporary
//                                                    folder; minutes on one process)
#include <cstdio>
#include <cstdlib>

#include "advance/validation_fixture.hpp"
#include "output/monitors.hpp"
#include "run/setup.hpp"
#include "support/riemann_exact.hpp"
#include "support/vortex_exact.hpp"

namespace {

using namespace validation;

// The vortex to t = 1 in the plane of axes a and b of an n x n x 4 box (quadrilaterals: n x n).
double vortex_in_plane(int n, int a, int b, bool quadrilaterals) {
  const int dims = quadrilaterals ? 2 : 3;
  MeshSpec s;
  s.shape = quadrilaterals ? MeshShape::quadrilateral : MeshShape::hexahedron;
  s.nx = s.ny = s.nz = n;
  const int thin = 3 - a - b;
  (thin == 0 ? s.nx : thin == 1 ? s.ny : s.nz) = 4;
  s.length = {10.0, 10.0, 10.0};
  s.length[static_cast<std::size_t>(thin)] = 40.0 / n;
  s.periodic = {true, true, true};
  set_up({{5, std::to_string(dims) + " 0 0"},
          {8, "2 65"},
          {18, "1.0 1.0 0.0 0.0 1.0"},
          {30, "1 1 2 1 1"},
          {36, dims == 2 ? "3 1.2 0.001 20 1.0e-6" : "3 2.4 0.001 20 1.0e-6"},
          {39, "1 0 1.0"},
          {48, "1.0 100000 3600.0"}},
         s, 2);
  auto state = [&](double time) {
    return [&, time](const ormela_test::MeshCell& c, double* u) {
      double w[4];
      for (int v = 0; v < 4; ++v)
        w[v] = ormela_test::cell_mean(c, mesh().nodes, dims, [&](double x, double y, double z) {
          const double p[3] = {x, y, z};
          return ormela_test::vortex_conserved(ormela_test::isentropic_vortex(p[a], p[b], time))[v];
        });
      if (dims == 2) {
        std::copy(w, w + 4, u);
        return;
      }
      u[0] = w[0], u[1] = u[2] = u[3] = 0.0, u[4] = w[3];
      u[1 + a] = w[1], u[1 + b] = w[2];
    };
  };
  set_state(state(0.0));
  march(1.0, 100000);
  set_exact(state(1.0));
  io::calculate_error(mpiinfo::n);
  return errors_dat_l2();
}

void vortex_figures() {
  for (int n : {32, 64})
    std::printf("vortex L2 at t = 1, %d a side: quadrilaterals %.4e; hexahedra x-y %.4e, x-z %.4e, y-z %.4e\n", n,
                vortex_in_plane(n, 0, 1, true), vortex_in_plane(n, 0, 1, false), vortex_in_plane(n, 0, 2, false),
                vortex_in_plane(n, 1, 2, false));
}

// Sod's tube of n x 2 x 2 cubes along axis (0 x, 2 z), or n x 1 x 1 along x (thin): the L1
// density error at t = 0.2 and the largest transverse momentum.
void sod(int n, int axis, int spatiladiscret, bool thin) {
  MeshSpec s;
  s.shape = MeshShape::hexahedron;
  const int across = thin ? 1 : 2;
  s.nx = s.ny = s.nz = across;
  s.length = {1.0 * across / n, 1.0 * across / n, 1.0 * across / n};
  (axis == 0 ? s.nx : s.nz) = n;
  s.length[static_cast<std::size_t>(axis)] = 1.0;
  s.zone_types = {7, 7, 7, 7, 7, 7};
  s.zone_types[static_cast<std::size_t>(2 * axis)] = s.zone_types[static_cast<std::size_t>(2 * axis + 1)] = 3;
  set_up({{5, "3 0 0"},
          {8, "2 1"},
          {18, "1.0 0.0 0.0 0.0 1.0"},
          {30, std::to_string(spatiladiscret) + " 1 " + std::to_string(spatiladiscret == 1 ? 1 : 2) + " 1 1"},
          {36, "3 1.8 0.001 20 1.0e-6"},
          {48, "0.2 100000 3600.0"}},
         s, 2);
  set_state([axis](const ormela_test::MeshCell& c, double* u) {
    const bool left = vertex_centre(c)[static_cast<std::size_t>(axis)] < 0.5;
    conserved(3, left ? 1.0 : 0.125, {0, 0, 0}, left ? 1.0 : 0.1, u);
  });
  march(0.2, 100000);
  static const ormela_test::RiemannExact exact({1.0, 0.0, 1.0}, {0.125, 0.0, 0.1}, 1.4);
  double l1 = 0.0, transverse = 0.0;
  for (int i = 0; i < xmpielrank; ++i) {
    const double x = vertex_centre(mesh().cells[static_cast<std::size_t>(ielem[i].global_id)])[static_cast<std::size_t>(axis)];
    l1 += std::abs(u_c.val(i, 0, 0) - exact.mean_density(x - 0.5 / n, x + 0.5 / n, 0.2, 0.5)) * ielem[i].volume;
    for (int d = 0; d < 3; ++d)
      if (d != axis) transverse = std::max(transverse, std::abs(u_c.val(i, 0, 1 + d)));
  }
  MPI_Allreduce(MPI_IN_PLACE, &l1, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &transverse, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  std::printf("Sod, %d x %d x %d along %c, %s: L1 %.4e, largest transverse momentum %.3e\n", n, across, across,
              axis == 0 ? 'x' : 'z', spatiladiscret == 1 ? "first order" : "MUSCL", l1 / totalvolume, transverse);
}

void sod_figures() {
  for (int n : {100, 200, 400}) {
    sod(n, 0, 1, false);
    sod(n, 0, 2, false);
    sod(n, 2, 2, false);
  }
  sod(100, 0, 2, true);
}

}  // namespace

int main(int argc, char** argv) {
  run::start_mpi(argc, argv);
  {
    ormela_test::TempDir dir(true);
    vortex_figures();
    sod_figures();
  }
  MPI_Finalize();
  return 0;
}
