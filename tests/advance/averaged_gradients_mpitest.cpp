// The averaging and the five-stage scheme's statistics after the program's own set-up.
// With wall-surface output the averaging exchanges the averages of the halo cells and forms the
// Green-Gauss gradients of the averaged flow, which for a linear velocity field on a uniform
// hexahedral mesh are exact in every cell without a physical boundary face, on any number of
// processes. The statistics rows time the phases of the program's stage residual.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "advance/averages.hpp"
#include "advance/schemes.hpp"
#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "driver/ormela_text.hpp"
#include "driver/workspace.hpp"
#include "physics/gas.hpp"
#include "solver/residual.hpp"
#include "support/meshbuilder.hpp"
#include "support/setup_chain.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace declaration;

// A 4 x 4 x 4 hexahedral box with far-field boundaries, set up by the program's phases from
// "ORMELA.DAT" with the given lines.
void set_up(const std::map<int, std::string>& lines) {
  ormela_test::MeshSpec mesh;
  mesh.shape = ormela_test::MeshShape::hexahedron;
  mesh.nx = mesh.ny = mesh.nz = 4;
  mesh.length = {1.0, 0.8, 0.9};
  mesh.origin = {0.3, -0.2, 0.1};
  mesh.zone_types.fill(9);  // far field
  if (mpiinfo::n == 0) {
    ormela_test::write_file("ORMELA.DAT", ormela_test::ormela_text(lines));
    for (const char* f : {"GRID.vrt", "GRID.cel", "GRID.bnd"}) std::filesystem::remove(f);
    ormela_test::write_grid_msh(ormela_test::build_mesh(mesh));
  }
  MPI_Barrier(MPI_COMM_WORLD);
  ormela_test::run_setup();
}

TEST(AveragedGradients, LinearVelocityFieldOnEveryProcessCount) {
  ormela_test::TempDir dir(true);
  // First order, three-stage scheme, averaging with wall-surface output.
  set_up({{30, "1 1 1 1 1"}, {36, "3 0.5 0.001 20 1.0e-6"}, {54, "1"}, {57, "1 1 0"}});
  ASSERT_TRUE(viscous_gradients_avg.allocated());

  // u = 0.2 + 0.3 y - 0.1 z, v = 0.1 z + 0.4 x, w = -0.2 x + 0.5 y; density and pressure vary.
  const std::array<std::array<double, 3>, 3> grad = {{{0.0, 0.3, -0.1}, {0.4, 0.0, 0.1}, {-0.2, 0.5, 0.0}}};
  for (int i = 0; i < xmpielrank; ++i) {
    const ElementRecord& e = ielem[i];
    const double x = e.centre_x, y = e.centre_y, z = e.centre_z;
    double q[5] = {1.0 + 0.1 * x, 0.2 + 0.3 * y - 0.1 * z, 0.1 * z + 0.4 * x, -0.2 * x + 0.5 * y, 1.0 + 0.05 * y};
    flow_operations::prim2cons(q, flow_operations::gas_model(settings));
    for (int v = 0; v < 5; ++v) u_c.val(i, 0, v) = q[v];
  }
  // The reset, then the first sample, which the average then equals.
  dt = 0.1;
  tz1 = 0.0;
  const int threads = static_cast<int>(workspaces.size());
  for (int call = 0; call < 2; ++call) {
#pragma omp parallel num_threads(threads)
    advance::averaging_t(mpiinfo::n);
    tz1 += dt;
  }
  int checked = 0;
  for (int i = 0; i < xmpielrank; ++i) {
    const ElementRecord& e = ielem[i];
    bool physical = false;
    for (int f = 0; f < e.n_faces; ++f) physical = physical || e.face_bound[f] >= 0;
    if (physical) continue;
    ++checked;
    for (int m = 0; m < 3; ++m)
      for (int d = 0; d < 3; ++d)
        EXPECT_NEAR(viscous_gradients_avg.at(i)[m * 3 + d], grad[m][d], 1e-12) << "cell " << e.global_id << " row " << m;
  }
  int total = checked;
  MPI_Allreduce(MPI_IN_PLACE, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(total, 8);
}

// Two steps of the five-stage scheme with the program's residual: one row per step, every
// phase of the evaluation timed (the reconstruction and the fluxes take some time).
TEST(StatisticsRows, PhasesOfTheStageResidual) {
  ormela_test::TempDir dir(true);
  set_up({{5, "3 1 0"}, {30, "2 1 2 1 1"}, {36, "4 0.5 0.001 20 1.0e-6"}});
  for (int i = 0; i < xmpielrank; ++i) {
    double q[5] = {1.0, 0.5, 0.0, 0.0, 1.0};
    flow_operations::prim2cons(q, flow_operations::gas_model(settings));
    for (int v = 0; v < 5; ++v) u_c.val(i, 0, v) = q[v];
  }
  dt = 1e-3;
  const int threads = static_cast<int>(workspaces.size());
  const advance::StageResidual residual = advance::stage_residual;
  for (it = 0; it < 2; ++it) {
#pragma omp parallel num_threads(threads)
    advance::runge_kutta4(mpiinfo::n, advance::Step{t, dt, it, false}, residual);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (mpiinfo::n != 0) return;
  std::ifstream in(statfile);
  std::string line;
  std::getline(in, line);
  int rows = 0;
  while (std::getline(in, line)) {
    ASSERT_EQ(line.size(), 106u);
    EXPECT_EQ(std::stoi(line.substr(0, 6)), rows);
    double f[9];
    for (int k = 0; k < 9; ++k) f[k] = std::stod(line.substr(7 + 11 * k, 11));
    for (int k = 0; k < 9; ++k) EXPECT_GE(f[k], 0.0) << "field " << k;
    EXPECT_GT(f[5], 0.0);  // T_RECON
    EXPECT_GT(f[6], 0.0);  // T_FLUX
    ++rows;
  }
  EXPECT_EQ(rows, 2);
}

}  // namespace
