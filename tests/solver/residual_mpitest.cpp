// The stage residual evaluation after the program's own set-up, in-process: "ORMELA.DAT" and
// the mesh ("grid.msh", or the GRID files of a built mesh, its cells in the order the test
// lists them) written by the test, every set-up phase of the main program, then a state set by
// the test in level 0 and one evaluation on the workspaces' team. Checked against mathematics:
// a uniform stream through far-field boundaries and a gas at rest among walls give a zero
// residual, the residuals of a periodic box sum to zero, a linear field advected at constant
// velocity gives V a.grad(phi) in every cell, the linear scheme's face values of a smooth field
// are second-order accurate in both dimensions, and every owner map and every numbering of the
// cells gives the same residual.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "driver/ormela_text.hpp"
#include "driver/prestore_storage.hpp"
#include "driver/recon_record.hpp"
#include "driver/workspace.hpp"
#include "physics/boundary.hpp"
#include "physics/gas.hpp"
#include "reconstruction/mirror_fields.hpp"
#include "reconstruction/facepoints/reconstruct.hpp"
#include "solver/residual.hpp"
#include "support/meshbuilder.hpp"
#include "support/results_table.hpp"
#include "support/setup_chain.hpp"
#include "support/tempdir.hpp"
#include "support/vortex_exact.hpp"

namespace {

using namespace declaration;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

// Reconstructions by their "ORMELA.DAT" line (spatiladiscret iriemann spatialorder limiter poly).
enum class Scheme { first_order, muscl, linear };
std::string spatial_line(Scheme s, int iriemann = 1, int limiter = 1) {
  const std::string r = std::to_string(iriemann), l = std::to_string(limiter);
  switch (s) {
    case Scheme::first_order: return "1 " + r + " 1 " + l + " 1";
    case Scheme::muscl: return "2 " + r + " 2 " + l + " 1";
    default: return "1 " + r + " 2 " + l + " 1";
  }
}
const char* scheme_name(Scheme s) {
  return s == Scheme::first_order ? "first order" : s == Scheme::muscl ? "MUSCL" : "linear";
}

using ormela_test::figure;
using ormela_test::joined;
using ormela_test::results_row;
using ormela_test::shape_name;

int dims_of(MeshShape s) { return s == MeshShape::quadrilateral || s == MeshShape::triangle ? 2 : 3; }

MeshSpec box(MeshShape shape, int zone, double perturbation, bool periodic = false) {
  MeshSpec m;
  m.shape = shape;
  m.nx = m.ny = 4;
  m.nz = 4;
  m.length = {1.0, 0.8, 0.9};
  m.origin = {0.3, -0.2, 0.1};
  m.zone_types.fill(zone);
  m.perturbation = perturbation;
  if (periodic) m.periodic = {true, true, dims_of(shape) == 3};
  return m;
}

// Contiguous blocks of global cells, in order or reversed.
std::vector<int> blocks(const MeshSpec& mesh, bool reversed = false) {
  const int cells = static_cast<int>(ormela_test::build_mesh(mesh).cells.size());
  const int p = mpiinfo::isize;
  std::vector<int> owner(static_cast<std::size_t>(cells));
  for (int g = 0; g < cells; ++g) {
    const int b = static_cast<int>(static_cast<long long>(g) * p / cells);
    owner[static_cast<std::size_t>(g)] = reversed ? p - 1 - b : b;
  }
  return owner;
}

// Writes the files (process 0) and runs every set-up phase of the program, with the owner map
// given, or the partitioner's when none is.
void set_up(const MeshSpec& mesh, std::map<int, std::string> lines, const std::vector<int>& owner = {}) {
  lines.emplace(5, std::to_string(dims_of(mesh.shape)) + " 0 0");
  if (mpiinfo::n == 0) {
    ormela_test::write_file("ORMELA.DAT", ormela_test::ormela_text(lines));
    for (const char* f : {"GRID.vrt", "GRID.cel", "GRID.bnd"}) std::filesystem::remove(f);
    ormela_test::write_grid_msh(ormela_test::build_mesh(mesh));
  }
  MPI_Barrier(MPI_COMM_WORLD);
  ormela_test::run_setup(owner);
}

// The same from a built mesh written as the GRID files (its cells numbered as listed).
void set_up(const ormela_test::BuiltMesh& mesh, std::map<int, std::string> lines, const std::vector<int>& owner = {}) {
  lines.emplace(5, std::to_string(mesh.dims) + " 0 0");
  if (mpiinfo::n == 0) {
    ormela_test::write_file("ORMELA.DAT", ormela_test::ormela_text(lines));
    for (const char* f : {"GRID.vrt", "GRID.cel", "GRID.bnd", "grid.msh"}) std::filesystem::remove(f);
    ormela_test::write_grid_files(mesh);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  ormela_test::run_setup(owner);
}

// One evaluation on a team of the workspaces' size (or fewer threads), at the run's time and
// step unless a stage is given.
void evaluate(int threads = 0, const advance::Stage& stage = advance::Stage{t, it, advance::VortexStep::none}) {
  if (threads <= 0) threads = static_cast<int>(workspaces.size());
#pragma omp parallel num_threads(threads)
  advance::stage_residual(mpiinfo::n, stage);
}

// Conserved state of density, velocity and pressure (gamma 1.4).
void set_primitive(int i, double rho, const std::array<double, 3>& u, double p) {
  const int dims = settings.cases.dimensiona == 2 ? 2 : 3;
  double* v = &u_c.val(i, 0, 0);
  double k = 0.0;
  v[0] = rho;
  for (int d = 0; d < dims; ++d) v[1 + d] = rho * u[static_cast<std::size_t>(d)], k += u[static_cast<std::size_t>(d)] * u[static_cast<std::size_t>(d)];
  v[dims + 1] = p / (settings.freestream.gamma - 1.0) + 0.5 * rho * k;
}

// The residual of every cell in global order (columns: the mean-flow variables), on every process.
std::vector<double> global_residual() {
  const int nv = settings.cases.nof_variables;
  std::vector<double> all(static_cast<std::size_t>(imaxe) * nv, 0.0);
  for (int i = 0; i < xmpielrank; ++i)
    for (int v = 0; v < nv; ++v) all[static_cast<std::size_t>(ielem[i].global_id) * nv + v] = rhs.val(i, v);
  MPI_Allreduce(MPI_IN_PLACE, all.data(), static_cast<int>(all.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return all;
}

// Largest face area of the mesh (every process).
double largest_face() {
  double a = 0.0;
  for (int i = 0; i < xmpielrank; ++i)
    for (int f = 0; f < ielem[i].n_faces; ++f) a = std::max(a, ielem[i].face_area[f]);
  MPI_Allreduce(MPI_IN_PLACE, &a, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return a;
}

// A smooth, positive state of a global cell (for the conservation and partition tests).
void smooth_state(int i) {
  const ElementRecord& e = ielem[i];
  const double x = e.centre_x, y = e.centre_y, z = e.centre_z;
  set_primitive(i, 1.0 + 0.2 * std::sin(3 * x + y) + 0.05 * z, {0.4 + 0.1 * std::cos(2 * y), -0.2 + 0.1 * x, 0.1 * z},
                1.0 + 0.3 * std::cos(x - 2 * z) * std::sin(y));
}

const std::vector<MeshShape> kShapes = {MeshShape::hexahedron, MeshShape::tetrahedron, MeshShape::prism,
                                        MeshShape::pyramid,    MeshShape::mixed,       MeshShape::quadrilateral,
                                        MeshShape::triangle};

}  // namespace

TEST(StageResidual, UniformStreamAndGasAtRestGiveZeroResidual) {
  ormela_test::TempDir dir(true);
  for (bool viscous : {false, true})
    for (Scheme scheme : {Scheme::first_order, Scheme::muscl})
      for (MeshShape shape : kShapes)
        for (bool rest : {false, true}) {
          if (viscous && (shape == MeshShape::prism || shape == MeshShape::pyramid)) continue;
          // A stream oblique to the mesh through far-field sides; a gas at rest among walls.
          std::map<int, std::string> lines = {{18, "1.0 0.5 0.3 0.2 0.8"}, {30, spatial_line(scheme)}};
          if (viscous) lines[8] = "1 101", lines[24] = "1.4 0.72 500.0 1.0";
          set_up(box(shape, rest ? 3 : 9, 0.2), lines);
          ASSERT_EQ(settings.cases.itestcase, viscous ? 4 : 3);
          const auto& f = settings.freestream;
          const std::array<double, 3> u = rest ? std::array<double, 3>{0, 0, 0} : std::array<double, 3>{f.uvel, f.vvel, f.wvel};
          for (int i = 0; i < xmpielrank; ++i) set_primitive(i, f.rres, u, f.pres);
          evaluate();
          // One face's flux is about (p + rho |u|^2) times its area.
          const double scale = (f.pres + f.rres * (u[0] * u[0] + u[1] * u[1] + u[2] * u[2])) * largest_face();
          double worst = 0.0;
          for (int i = 0; i < xmpielrank; ++i)
            for (int v = 0; v < settings.cases.nof_variables; ++v) worst = std::max(worst, std::abs(rhs.val(i, v)));
          MPI_Allreduce(MPI_IN_PLACE, &worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
          EXPECT_LT(worst, 1e-12 * scale) << (viscous ? "Navier-Stokes, " : "Euler, ") << scheme_name(scheme) << ", "
                                          << shape_name(shape) << (rest ? ", at rest" : ", stream");
        }
}

TEST(StageResidual, ResidualsOfAPeriodicBoxSumToZero) {
  ormela_test::TempDir dir(true);
  for (Scheme scheme : {Scheme::first_order, Scheme::muscl})
    for (MeshShape shape : {MeshShape::hexahedron, MeshShape::tetrahedron, MeshShape::quadrilateral, MeshShape::triangle}) {
      set_up(box(shape, 9, 0.0, true), {{30, spatial_line(scheme, 2)}, {39, "1 0 1.0"}});
      for (int i = 0; i < xmpielrank; ++i) smooth_state(i);
      evaluate();
      const std::vector<double> r = global_residual();
      const int nv = settings.cases.nof_variables;
      for (int v = 0; v < nv; ++v) {
        double sum = 0.0, magnitude = 0.0;
        for (int g = 0; g < imaxe; ++g) sum += r[static_cast<std::size_t>(g) * nv + v], magnitude += std::abs(r[static_cast<std::size_t>(g) * nv + v]);
        EXPECT_GT(magnitude, 0.0);
        EXPECT_LT(std::abs(sum), 1e-12 * magnitude) << scheme_name(scheme) << ", " << shape_name(shape) << ", variable " << v;
      }
    }
}

TEST(StageResidual, EveryOwnerMapGivesTheSameResidual) {
  ormela_test::TempDir dir(true);
  struct Case {
    Scheme scheme;
    MeshShape shape;
    bool viscous;
  };
  const Case cases[] = {{Scheme::first_order, MeshShape::tetrahedron, false}, {Scheme::muscl, MeshShape::tetrahedron, false},
                        {Scheme::muscl, MeshShape::hexahedron, true},         {Scheme::first_order, MeshShape::triangle, false},
                        {Scheme::muscl, MeshShape::triangle, false},          {Scheme::muscl, MeshShape::quadrilateral, true}};
  for (const Case& c : cases) {
    MeshSpec mesh = box(c.shape, 3, 0.15);
    // Partitions of a few cells still leave every stencil within reach of the halo.
    if (dims_of(c.shape) == 2) mesh.nx = mesh.ny = 8;
    std::map<int, std::string> lines = {{30, spatial_line(c.scheme)}};
    if (c.viscous) lines[8] = "1 101", lines[24] = "1.4 0.72 500.0 1.0";
    std::vector<std::vector<double>> results;
    // One process owns every cell; the partitioner's map; contiguous blocks in reverse order.
    for (int map = 0; map < 3; ++map) {
      std::vector<int> owner;
      if (map == 0) owner.assign(blocks(mesh).size(), 0);
      if (map == 2) owner = blocks(mesh, true);
      set_up(mesh, lines, owner);
      for (int i = 0; i < xmpielrank; ++i) smooth_state(i);
      evaluate();
      results.push_back(global_residual());
      // The general path through the cell records and the gradient service, without the
      // evaluation's dense tables: bit for bit.
      recon::ReconInputs& in = advance::residual_context().recon;
      const auto tables = in.tables;
      in.tables = nullptr;
      evaluate();
      EXPECT_EQ(global_residual(), results.back()) << scheme_name(c.scheme) << ", " << shape_name(c.shape) << ", map " << map
                                                   << ", without the dense tables";
      in.tables = tables;
    }
    // The last map again on one thread: bit for bit.
    if (workspaces.size() > 1) {
      evaluate(1);
      EXPECT_EQ(global_residual(), results.back()) << scheme_name(c.scheme) << ", " << shape_name(c.shape) << ", one thread";
    }
    for (int map = 1; map < 3; ++map)
      for (std::size_t k = 0; k < results[0].size(); ++k)
        ASSERT_NEAR(results[static_cast<std::size_t>(map)][k], results[0][k], 1e-12 * (1.0 + std::abs(results[0][k])))
            << (c.viscous ? "Navier-Stokes, " : "Euler, ") << scheme_name(c.scheme) << ", " << shape_name(c.shape)
            << ", map " << map << ", entry " << k;
  }
}

// Couette flow u = a y over a no-slip wall at y = 0 (periodic along the wall, a symmetry plane
// on top), uniform density and pressure, a passive scalar b y, the viscosity held constant:
// every face, the wall's included, takes the shear mu a and the scalar's diffusion mu b (none
// through the symmetry plane) times its area and normal, whatever the reconstruction of the
// convective face values (first order, linear, MUSCL with every limiter, which clips the wall
// cells). Least-squares gradients on every shape (perturbed triangles, quadrilaterals and
// tetrahedra); Green-Gauss gradients (the mean flow's with greengo 1, the scalar's with 1 and 2)
// below the top layer, whose cells see the symmetry plane's mirror ghost, and on the uniform
// meshes whose neighbouring centroids average to their shared face's.
TEST(StageResidual, CouetteShearIsExactForEveryReconstructionAndGradient) {
  ormela_test::TempDir dir(true);
  const double a = 0.8, b = 0.5;  // velocity and passive-scalar gradients
  struct Reconstruction {
    Scheme scheme;
    int limiter;
  };
  std::vector<Reconstruction> reconstructions = {{Scheme::first_order, 1}, {Scheme::linear, 1}};
  for (int limiter = 1; limiter <= 9; ++limiter) reconstructions.push_back({Scheme::muscl, limiter});
  for (MeshShape shape : kShapes)
    for (int greengo = 0; greengo <= 2; ++greengo) {
      const bool mean_gg = greengo == 1, scalar_gg = greengo != 0;
      const bool gg_exact = shape != MeshShape::tetrahedron && shape != MeshShape::pyramid && shape != MeshShape::mixed;
      if (mean_gg && !gg_exact) continue;
      const int dims = dims_of(shape);
      // Perturbed where every face stays planar (the averages of the field are then the same
      // on the test's and the program's decomposition of a cell).
      const bool planar = shape == MeshShape::tetrahedron || dims == 2;
      MeshSpec spec = box(shape, 3, planar && greengo == 0 ? 0.2 : 0.0);
      spec.origin[1] = 0.0;
      spec.zone_types = {3, 3, 3, 7, 7, 7};
      spec.periodic = {true, false, dims == 3 && shape != MeshShape::mixed};
      const ormela_test::BuiltMesh built = ormela_test::build_mesh(spec);
      set_up(built, {{8, "1 101"}, {11, "0 0 1"}, {24, "1.4 0.72 500.0 1.0"}, {30, spatial_line(Scheme::muscl)},
                     {39, "1 0 1.0"}, {42, std::to_string(greengo) + " 0"}});
      // Sutherland's law without its temperature dependence.
      settings.freestream.betaas = 0.0;
      settings.freestream.suther = 1e300;
      advance::ResidualContext& c = advance::residual_context();
      c.flux = fluxes::flux_model(settings);
      const double mu = c.flux.visc;
      for (int i = 0; i < xmpielrank; ++i) {
        const ormela_test::MeshCell& cell = built.cells[static_cast<std::size_t>(ielem[i].global_id)];
        const double y = ormela_test::cell_mean(cell, built.nodes, dims, [](double, double yy, double) { return yy; });
        set_primitive(i, 1.0, {a * y, 0.0, 0.0}, 1.0);
        u_ct.val(i, 0, 0) = b * y;
      }
      for (const Reconstruction& r : reconstructions) {
        c.iweno = r.scheme == Scheme::muscl ? -1 : 0;
        c.firstorder = r.scheme == Scheme::first_order ? 1 : 0;
        settings.spatial.limiter = r.limiter;
        evaluate();
        // The face rows hold the viscous fluxes of the evaluation's last flux loop; the largest
        // departures relative to mu a times the face's area.
        double worst[2] = {0.0, 0.0};
        int walls = 0;
        for (int k = 0; k < face_list.size(); ++k) {
          const int i = face_list.cell[k], f = face_list.face[k];
          const int corners = dims == 2 ? 2 : (ielem[i].face_type[f] == 6 ? 3 : 4);
          double y = 0.0;
          for (int v = 0; v < corners; ++v) y += inoder4[static_cast<std::size_t>(ielem[i].face_nodes[f][v])].coords[1] / corners;
          const bool top = y > spec.length[1] * (1.0 - 1.01 / spec.ny);
          const auto& n = face_frames[static_cast<std::size_t>(i)][f].n;
          const double shear = mu * a * ielem[i].face_area[f];
          const double* row = face_list.row(k);
          if (!(mean_gg && top)) {
            const double expect[3] = {shear * n[1], shear * n[0], 0.0};
            for (int d = 0; d < dims; ++d) worst[0] = std::max(worst[0], std::abs(row[1 + d] - expect[d]) / shear);
          }
          if (!(scalar_gg && (top || !gg_exact))) {
            const double diffusion = face_list.bc_code[k] == declaration::BoundaryKind::symmetry ? 0.0 : mu * b * ielem[i].face_area[f] * n[1];
            worst[1] = std::max(worst[1], std::abs(row[dims + 2] - diffusion) / shear);
          }
          walls += face_list.bc_code[k] == declaration::BoundaryKind::wall;
        }
        MPI_Allreduce(MPI_IN_PLACE, worst, 2, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
        MPI_Allreduce(MPI_IN_PLACE, &walls, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
        const std::string what = std::string(shape_name(shape)) + ", greengo " + std::to_string(greengo) + ", " +
                                 scheme_name(r.scheme) + ", limiter " + std::to_string(r.limiter);
        EXPECT_LT(worst[0], 1e-12) << what << ", shear";
        EXPECT_LT(worst[1], 1e-12) << what << ", passive scalar";
        EXPECT_GT(walls, 0) << what;
      }
    }
}

TEST(StageResidual, LinearAdvectionOfALinearFieldGivesVolumeTimesDerivative) {
  ormela_test::TempDir dir(true);
  struct Case {
    MeshShape shape;
    Scheme scheme;
  };
  // The linear scheme; MUSCL with limiter 2, which leaves a gentle field unlimited (first-order
  // upwinding would not be exact on these cells).
  const Case cases[] = {{MeshShape::hexahedron, Scheme::linear},    {MeshShape::tetrahedron, Scheme::linear},
                        {MeshShape::prism, Scheme::linear},         {MeshShape::quadrilateral, Scheme::linear},
                        {MeshShape::triangle, Scheme::linear},      {MeshShape::tetrahedron, Scheme::muscl},
                        {MeshShape::triangle, Scheme::muscl}};
  for (const Case& c : cases) {
    // Unperturbed cells, whose vertex means are their centroids, so the averages of the field
    // are its values there.
    set_up(box(c.shape, 9, 0.0), {{8, "3 101"}, {30, spatial_line(c.scheme, 1, 2)}});
    ASSERT_EQ(settings.cases.nof_variables, 1);
    const std::array<double, 3> grad{0.7, -1.3, 0.4};
    const int dims = settings.cases.dimensiona == 2 ? 2 : 3;
    for (int i = 0; i < xmpielrank; ++i) {
      const ElementRecord& e = ielem[i];
      u_c.val(i, 0, 0) = 2.0 + grad[0] * e.centre_x + grad[1] * e.centre_y + (dims == 3 ? grad[2] * e.centre_z : 0.0);
    }
    evaluate();
    const auto& m = advance::residual_context().flux;
    const double a_dot_g = m.lamx * grad[0] + m.lamy * grad[1] + (dims == 3 ? m.lamz * grad[2] : 0.0);
    ASSERT_NE(a_dot_g, 0.0);
    int checked = 0;
    for (int i = 0; i < xmpielrank; ++i, ++checked)
      ASSERT_NEAR(rhs.val(i, 0), ielem[i].volume * a_dot_g, 1e-11 * ielem[i].volume)
          << scheme_name(c.scheme) << ", " << shape_name(c.shape) << ", cell " << ielem[i].global_id + 1;
    MPI_Allreduce(MPI_IN_PLACE, &checked, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_GT(checked, 0);
  }
}

TEST(StageResidual, TurbulenceDestructionEntersTheTurbulenceResidualOfAGasAtRest) {
  ormela_test::TempDir dir(true);
  for (MeshShape shape : {MeshShape::hexahedron, MeshShape::quadrilateral}) {
    // Spalart-Allmaras among walls, at rest with a uniform working variable: no flux, no
    // production, so the residual of the turbulence equation is V cw1 fw rho (nu~/d)^2 > 0.
    set_up(box(shape, 3, 0.1), {{8, "1 101"}, {11, "1 0 0"}, {24, "1.4 0.72 500.0 1.0"}, {30, spatial_line(Scheme::first_order)}});
    ASSERT_TRUE(advance::residual_context().turbulence);
    const auto& f = settings.freestream;
    for (int i = 0; i < xmpielrank; ++i) {
      set_primitive(i, f.rres, {0, 0, 0}, f.pres);
      u_ct.val(i, 0, 0) = 3.0 * f.visc;
    }
    evaluate();
    const double scale = f.pres * largest_face();
    for (int i = 0; i < xmpielrank; ++i) {
      for (int v = 0; v < settings.cases.nof_variables; ++v)
        ASSERT_LT(std::abs(rhs.val(i, v)), 1e-12 * scale) << shape_name(shape) << ", cell " << ielem[i].global_id + 1;
      ASSERT_GT(rhst.val(i, 0), 0.0) << shape_name(shape) << ", cell " << ielem[i].global_id + 1;
      ASSERT_TRUE(std::isfinite(rhst.val(i, 0)));
    }
  }
}

namespace {

// The physical position of a face point that own cell i stores in its frame
// (xi = inv_jacobian (x - origin)).
std::array<double, 3> face_point_position(int i, const double* xi) {
  const CellReconRecord r = ilocal_recon3[i];
  const int d = settings.cases.dimensiona == 2 ? 2 : 3;
  // Solve inv_jacobian y = xi by Gaussian elimination with partial pivoting.
  double a[3][4] = {};
  for (int p = 0; p < d; ++p) {
    for (int q = 0; q < d; ++q) a[p][q] = r.inv_jacobian[p * 3 + q];
    a[p][3] = xi[p];
  }
  for (int c = 0; c < d; ++c) {
    int best = c;
    for (int p = c + 1; p < d; ++p)
      if (std::abs(a[p][c]) > std::abs(a[best][c])) best = p;
    std::swap(a[c], a[best]);
    for (int p = c + 1; p < d; ++p) {
      const double m = a[p][c] / a[c][c];
      for (int q = c; q < 4; ++q) a[p][q] -= m * a[c][q];
    }
  }
  std::array<double, 3> x{r.ref_origin[0], r.ref_origin[1], d == 3 ? r.ref_origin[2] : 0.0};
  double y[3] = {};
  for (int c = d - 1; c >= 0; --c) {
    double t = a[c][3];
    for (int q = c + 1; q < d; ++q) t -= a[c][q] * y[q];
    y[c] = t / a[c][c];
    x[static_cast<std::size_t>(c)] += y[c];
  }
  return x;
}

}  // namespace

TEST(StageResidual, LinearSchemeFaceValuesOfASmoothFieldAreSecondOrderAccurate) {
  // Cell averages of a smooth periodic field on periodic boxes of h and h/2: the largest error
  // of the face values of the unlimited linear scheme, against the field at the face points,
  // falls by at least 2^1.8, in 2-D as in 3-D.
  ormela_test::TempDir dir(true);
  const double pi = std::acos(-1.0);
  auto field = [pi](double x, double y, double z) {
    return 1.0 + 0.2 * std::sin(2.0 * pi * x + 0.4) * std::cos(2.0 * pi * y / 0.8) + 0.1 * std::sin(2.0 * pi * z / 0.9);
  };
  for (MeshShape shape : {MeshShape::quadrilateral, MeshShape::triangle, MeshShape::hexahedron, MeshShape::prism}) {
    const int dims = dims_of(shape);
    double error[2] = {0.0, 0.0};
    for (int level = 0; level < 2; ++level) {
      MeshSpec spec = box(shape, 9, 0.0, true);
      spec.nx = spec.ny = 8 << level;
      spec.nz = 8 << level;
      const ormela_test::BuiltMesh mesh = ormela_test::build_mesh(spec);
      set_up(mesh, {{30, spatial_line(Scheme::linear)}, {39, "1 0 1.0"}});
      for (int i = 0; i < xmpielrank; ++i) {
        const double rho = ormela_test::cell_mean(mesh.cells[static_cast<std::size_t>(ielem[i].global_id)], mesh.nodes,
                                                  dims, field);
        set_primitive(i, rho, {0.0, 0.0, 0.0}, 1.0);
      }
      evaluate();
      double worst = 0.0;
      for (int i = 0; i < xmpielrank; ++i)
        for (int f = 0; f < ielem[i].n_faces; ++f)
          for (int q = 0; q < recon::face_point_count(ielem[i], f); ++q) {
            const std::array<double, 3> x = face_point_position(i, face_points.at(i, f, q));
            worst = std::max(worst, std::abs(face_values.at(i, f, q)[0] - field(x[0], x[1], x[2])));
          }
      MPI_Allreduce(&worst, &error[level], 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    }
    results_row("Linear scheme: largest face-point error of a smooth field, the mesh refined once",
                {"shape", "errors", "order"},
                {shape_name(shape), joined("%.4e", error), figure("%.2f", std::log2(error[0] / error[1]))});
    EXPECT_GE(std::log2(error[0] / error[1]), 1.8) << shape_name(shape) << ": " << error[0] << ", " << error[1];
  }
}

TEST(StageResidual, RenumberingTheCellsGivesTheSameResidual) {
  // The same cells listed in another order (a shuffle): MUSCL with its limiter on a state with
  // a jump gives every cell the same residual, to rounding.
  ormela_test::TempDir dir(true);
  for (MeshShape shape : {MeshShape::hexahedron, MeshShape::tetrahedron, MeshShape::quadrilateral, MeshShape::triangle}) {
    MeshSpec spec = box(shape, 7, 0.15);
    spec.nx = 8;
    const ormela_test::BuiltMesh mesh = ormela_test::build_mesh(spec);
    ormela_test::BuiltMesh shuffled = mesh;
    std::vector<int> order(mesh.cells.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (std::size_t k = 0; k < order.size(); ++k) shuffled.cells[k] = mesh.cells[static_cast<std::size_t>(order[k])];
    shuffled.faces.clear();
    std::vector<double> result[2];
    for (int pass = 0; pass < 2; ++pass) {
      set_up(pass == 0 ? mesh : shuffled, {{30, spatial_line(Scheme::muscl)}});
      for (int i = 0; i < xmpielrank; ++i) {
        const ElementRecord& e = ielem[i];
        const bool left = e.centre_x < 0.7;
        set_primitive(i, (left ? 1.0 : 0.125) * (1.0 + 0.1 * std::sin(3.0 * e.centre_y)),
                      {0.2 * std::cos(2.0 * e.centre_x), 0.1, 0.0}, left ? 1.0 : 0.1);
      }
      evaluate();
      result[pass] = global_residual();
    }
    const int nv = settings.cases.nof_variables;
    double scale = 0.0;
    for (double r : result[0]) scale = std::max(scale, std::abs(r));
    for (std::size_t k = 0; k < order.size(); ++k)
      for (int v = 0; v < nv; ++v)
        ASSERT_NEAR(result[1][k * nv + v], result[0][static_cast<std::size_t>(order[k]) * nv + v], 1e-12 * scale)
            << shape_name(shape) << ", cell " << order[k] + 1 << ", variable " << v;
  }
}

namespace {

// Face-point values of own cell i: faces times points times the row width.
std::size_t cell_face_values(int i) {
  return static_cast<std::size_t>(ielem[i].n_faces) * face_layout.points[static_cast<std::size_t>(i)] * face_values.width();
}

// The face-point values of every own cell, cell after cell.
std::vector<double> own_face_values() {
  std::vector<double> out;
  for (int i = 0; i < xmpielrank; ++i)
    for (int f = 0; f < ielem[i].n_faces; ++f)
      for (int q = 0; q < face_layout.points[static_cast<std::size_t>(i)]; ++q)
        out.insert(out.end(), face_values.at(i, f, q), face_values.at(i, f, q) + face_values.width());
  return out;
}

bool face_bound_physical(int i, int f) { return flow_operations::face_traits(ielem[i], f).physical; }

}  // namespace

// The boundary states see the time of the stage, not the run's clock: on the symmetry faces of
// the Noh problem (initcond 222) the ghost state is the exact solution at that time, in the
// fluxes and, in characteristic WENO (CWENO here, whose cells on the boundary are WENO cells),
// in the eigensystems of the boundary faces, so that the face values of those cells change with
// the time, and only theirs.
TEST(StageResidual, BoundaryStatesTakeTheTimeOfTheStage) {
  ormela_test::TempDir dir(true);
  struct Case {
    const char* name;
    std::map<int, std::string> lines;
    int cells;
  };
  const Case cases[] = {{"first order, at rest", {{8, "2 222"}, {30, spatial_line(Scheme::first_order)}}, 4},
                        {"characteristic CWENO", {{8, "2 222"}, {30, "3 1 3 1 1"}, {33, "2 5 0 100.0"}}, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshSpec mesh = box(MeshShape::quadrilateral, 7, 0.0);
    mesh.nx = mesh.ny = c.cells;
    set_up(mesh, c.lines);
    const bool weno = settings.spatial.iweno == 1;
    for (int i = 0; i < xmpielrank; ++i) {
      if (weno) smooth_state(i);
      else set_primitive(i, 1.0, {0, 0, 0}, 1.0);
    }
    const double clock = t;
    t = 123.0;  // not read by an evaluation that is given its stage
    evaluate(0, advance::Stage{0.05, 0, advance::VortexStep::none});
    const std::vector<double> early = global_residual();
    const std::vector<double> early_faces = weno ? own_face_values() : std::vector<double>{};
    evaluate(0, advance::Stage{0.3, 0, advance::VortexStep::none});
    const std::vector<double> late = global_residual();
    t = 0.05;
    evaluate();
    EXPECT_EQ(global_residual(), early);
    EXPECT_NE(late, early);
    t = clock;
    if (!weno) continue;
    EXPECT_EQ(own_face_values(), early_faces);
    // Between the two stages the face values change in WENO cells on the boundary, and only there.
    evaluate(0, advance::Stage{0.3, 0, advance::VortexStep::none});
    const std::vector<double> late_faces = own_face_values();
    int changed[2] = {0, 0};  // WENO cells on the boundary, other cells
    std::size_t k = 0;
    for (int i = 0; i < xmpielrank; ++i) {
      bool on_boundary = false, differs = false;
      for (int f = 0; f < ielem[i].n_faces; ++f) on_boundary = on_boundary || face_bound_physical(i, f);
      for (std::size_t n = k + cell_face_values(i); k < n; ++k) differs = differs || late_faces[k] != early_faces[k];
      if (differs) ++changed[on_boundary && ielem[i].full_stencil == 1 ? 0 : 1];
    }
    MPI_Allreduce(MPI_IN_PLACE, changed, 2, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_GT(changed[0], 0);
    EXPECT_EQ(changed[1], 0);
  }
}

namespace {

// The cases of the face-loop tests: Euler and Navier-Stokes (with a passive scalar), MUSCL and
// the linear scheme, in both dimensions.
struct FaceCase {
  Scheme scheme;
  MeshShape shape;
  bool viscous;
};
const FaceCase kFaceCases[] = {{Scheme::muscl, MeshShape::tetrahedron, false},
                               {Scheme::muscl, MeshShape::hexahedron, true},
                               {Scheme::linear, MeshShape::prism, true},
                               {Scheme::muscl, MeshShape::triangle, false},
                               {Scheme::muscl, MeshShape::quadrilateral, true}};

std::string face_case_name(const FaceCase& c) {
  return std::string(c.viscous ? "Navier-Stokes, " : "Euler, ") + scheme_name(c.scheme) + ", " + shape_name(c.shape);
}

// Sets up the case on a box of far-field sides with the smooth state (and a passive scalar) and
// evaluates the residual once.
void set_up_face_case(const FaceCase& c) {
  MeshSpec mesh = box(c.shape, 9, 0.15);
  if (dims_of(c.shape) == 2) mesh.nx = mesh.ny = 8;
  std::map<int, std::string> lines = {{30, spatial_line(c.scheme)}};
  if (c.viscous) lines[8] = "1 101", lines[11] = "0 0 1", lines[24] = "1.4 0.72 500.0 1.0";
  set_up(mesh, lines);
  for (int i = 0; i < xmpielrank; ++i) {
    smooth_state(i);
    if (c.viscous) u_ct.val(i, 0, 0) = u_c.val(i, 0, 0) * (0.5 + 0.1 * std::sin(4.0 * ielem[i].centre_x));
  }
  evaluate();
}

}  // namespace

// A recomputation of part of the cells (as MOOD's cascade makes) runs the face loops over the
// faces of the listed cells only, then sums those cells: their residual rows are those of the
// full evaluation (on the workspaces' team) bit for bit, whatever the faces' neighbours and
// with every face on its own.
TEST(StageResidual, RecomputingTheFacesOfSomeCellsGivesTheirResidualBitForBit) {
  ormela_test::TempDir dir(true);
  for (const FaceCase& c : kFaceCases) {
    set_up_face_case(c);
    const fluxes::FaceList& L = face_list;
    const fluxes::FluxModel& m = advance::residual_context().flux;
    ResidualArray full = rhs, full_turb = rhst;
    // Every third own cell, and the faces of those cells.
    std::vector<int> cells, faces;
    for (int i = 0; i < xmpielrank; i += 3) {
      cells.push_back(i);
      for (int l = 0; l < kMaxFaces; ++l)
        if (const int code = L.cell_faces[static_cast<std::size_t>(i) * kMaxFaces + l]; code >= 0) faces.push_back(code / 2);
    }
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    std::fill(face_list.flux.begin(), face_list.flux.end(), std::nan(""));
    for (int i : cells)
      for (int v = 0; v < m.nv; ++v) rhs.val(i, v) = std::nan("");
    library::RegionErrors& errors = advance::residual_context().errors;
    // One thread: a face loop of one face is a work-sharing loop and a barrier.
#pragma omp parallel num_threads(1)
    {
      for (int k : faces) fluxes::convective_rows(m, k, k + 1, errors);
      fluxes::sum_cells(cells, m.nv, 0, 1.0, true, false);
      if (m.nt > 0) fluxes::sum_cells(cells, m.nt, m.nv, 1.0, true, true);
      if (c.viscous) {
        for (int k : faces) fluxes::viscous_rows(m, k, k + 1);
        fluxes::sum_cells(cells, m.nv, 0, -1.0, false, false);
        if (m.nt > 0) fluxes::sum_cells(cells, m.nt, m.nv, -1.0, false, true);
      }
    }
    errors.raise();
    int differ = 0;
    for (int i : cells) {
      for (int v = 0; v < m.nv; ++v) differ += rhs.val(i, v) == full.val(i, v) ? 0 : 1;
      for (int v = 0; v < m.nt; ++v) differ += rhst.val(i, v) == full_turb.val(i, v) ? 0 : 1;
    }
    MPI_Allreduce(MPI_IN_PLACE, &differ, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_EQ(differ, 0) << face_case_name(c);
  }
}

// Conservation across processes: the two processes of a face between them each compute its
// flux from their own cell, and the flux leaving one cell is the flux entering the other,
// convective and viscous, turbulence columns included, bit for bit (in 3-D both sides take the
// face's area and frame from one vertex order).
TEST(StageResidual, BothProcessesOfAFaceBetweenThemGiveItTheSameFlux) {
  if (mpiinfo::isize < 2) GTEST_SKIP() << "needs two processes or more";
  ormela_test::TempDir dir(true);
  for (const FaceCase& c : kFaceCases) {
    set_up_face_case(c);
    const fluxes::FaceList& L = face_list;
    const fluxes::FluxModel& m = advance::residual_context().flux;
    const int width = m.nv + m.nt;
    for (bool viscous : {false, true}) {
      if (viscous && !c.viscous) continue;
#pragma omp parallel num_threads(static_cast<int>(workspaces.size()))
      {
        if (viscous) fluxes::viscous_rows(m, L.first_remote(), L.size());
        else fluxes::convective_rows(m, L.first_remote(), L.size(), advance::residual_context().errors);
      }
      advance::residual_context().errors.raise();
      // Every process's faces to other processes: the two cells' global numbers and the row.
      std::vector<double> mine;
      for (int k = L.first_remote(); k < L.size(); ++k) {
        const ElementRecord& e = ielem[static_cast<std::size_t>(L.cell[k])];
        mine.push_back(e.global_id);
        mine.push_back(e.neigh_global[L.face[k]]);
        mine.insert(mine.end(), L.row(k), L.row(k) + width);
      }
      int count = static_cast<int>(mine.size());
      std::vector<int> counts(static_cast<std::size_t>(mpiinfo::isize)), offsets(counts.size(), 0);
      MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
      for (std::size_t r = 1; r < counts.size(); ++r) offsets[r] = offsets[r - 1] + counts[r - 1];
      std::vector<double> all(static_cast<std::size_t>(offsets.back() + counts.back()));
      MPI_Allgatherv(mine.data(), count, MPI_DOUBLE, all.data(), counts.data(), offsets.data(), MPI_DOUBLE, MPI_COMM_WORLD);
      std::map<std::pair<long long, long long>, const double*> rows;
      const std::size_t stride = static_cast<std::size_t>(width) + 2;
      for (std::size_t a = 0; a < all.size(); a += stride)
        rows[{static_cast<long long>(all[a]), static_cast<long long>(all[a + 1])}] = &all[a + 2];
      ASSERT_GT(rows.size(), 0u) << face_case_name(c);
      int unmatched = 0, differ = 0;
      for (const auto& [cells, row] : rows) {
        const auto other = rows.find({cells.second, cells.first});
        if (other == rows.end()) {
          ++unmatched;
          continue;
        }
        for (int v = 0; v < width; ++v) differ += row[v] == -other->second[v] ? 0 : 1;
      }
      const std::string what = face_case_name(c) + (viscous ? ", viscous" : ", convective");
      EXPECT_EQ(unmatched, 0) << what;
      EXPECT_EQ(differ, 0) << what;
    }
  }
}

namespace {

// A random polynomial of the physical coordinates of total degree `degree`, one per variable.
struct RandomPolynomial {
  int degree = 0;
  std::vector<std::array<int, 3>> powers;
  std::vector<double> coeff;  // per variable, per monomial
  RandomPolynomial(int d, int nvar, unsigned seed) : degree(d) {
    for (int a = 0; a <= d; ++a)
      for (int b = 0; a + b <= d; ++b)
        for (int c = 0; a + b + c <= d; ++c) powers.push_back({a, b, c});
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    coeff.resize(powers.size() * static_cast<std::size_t>(nvar));
    for (double& c : coeff) c = u(gen);
  }
  // Variable v at x: a positive base (density 2, energy or pressure 10, the rest 0) plus a tenth
  // of the sum.
  double operator()(int v, double x, double y, double z) const {
    const double xc[3] = {x - 0.8, y - 0.2, z - 0.55};
    double s = 0.0;
    for (std::size_t m = 0; m < powers.size(); ++m) {
      double t = coeff[static_cast<std::size_t>(v) * powers.size() + m];
      for (int d = 0; d < 3; ++d) t *= std::pow(xc[d], powers[m][static_cast<std::size_t>(d)]);
      s += t;
    }
    return (v == 0 ? 2.0 : v == 4 ? 10.0 : 0.0) + 0.1 * s;
  }
};

// The mean of f over a cell by a rule on the simplices of its split: in 3-D of degree 3 on its
// tetrahedra, in 2-D a collapsed Gauss product rule of degree 8 on its triangles.
template <class F>
double exact_cell_mean(const ormela_test::MeshCell& cell, const std::vector<std::array<double, 3>>& nodes, int dims,
                       F&& f) {
  const std::vector<std::array<double, 3>> s = ormela_test::detail::simplices(cell, nodes, dims);
  const std::size_t corners = static_cast<std::size_t>(dims) + 1;
  double sum = 0.0, measure = 0.0;
  for (std::size_t k = 0; k + corners <= s.size(); k += corners) {
    const std::array<double, 3>* c = &s[k];
    const double m = std::abs(ormela_test::detail::simplex_measure(c, dims));
    // f at the barycentric coordinates l of the simplex.
    auto at = [&](const std::array<double, 4>& l) {
      std::array<double, 3> x{};
      for (std::size_t w = 0; w < corners; ++w)
        for (int d = 0; d < dims; ++d) x[static_cast<std::size_t>(d)] += l[w] * c[w][d];
      return f(x[0], x[1], x[2]);
    };
    double q = 0.0;
    if (dims == 2) {
      static const double x[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831,
                                  0.9061798459386640};
      static const double w[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889, 0.4786286704993665,
                                  0.2369268850561891};
      // (u, v) on the unit square, collapsed onto the triangle (u, (1 - u) v), Jacobian 1 - u.
      for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b) {
          const double u = 0.5 * (1.0 + x[a]), v = 0.5 * (1.0 + x[b]);
          q += 0.5 * w[a] * w[b] * (1.0 - u) * at({1.0 - u - (1.0 - u) * v, u, (1.0 - u) * v, 0.0});
        }
    } else {
      // Centroid weight -4/5, four points (1/2, 1/6, 1/6, 1/6) of weight 9/20 each.
      q = -0.8 * at({0.25, 0.25, 0.25, 0.25});
      for (std::size_t v = 0; v < 4; ++v) {
        std::array<double, 4> l;
        l.fill(1.0 / 6.0);
        l[v] = 0.5;
        q += 0.45 * at(l);
      }
    }
    sum += m * q;
    measure += m;
  }
  return sum / measure;
}

// The largest relative difference, over every process, between exact(v, x) and the values at
// the face points of the cells that WENO reconstructs (a full set of stencils) and whose
// stencils reach across the mirror planes of `crossing` (mirror_test::crossed_planes): the mean
// flow's nv variables, then `scalars` turbulence values; and the number of those cells.
template <class Exact>
std::pair<double, int> weno_face_error(int nv, int scalars, Exact&& exact, std::uint64_t crossing = 0) {
  double worst = 0.0;
  int weno_cells = 0;
  for (int i = 0; i < xmpielrank; ++i) {
    if (ielem[i].full_stencil == 0 || mirror_test::crossed_planes(i) != crossing) continue;
    ++weno_cells;
    for (int f = 0; f < ielem[i].n_faces; ++f)
      for (int q = 0; q < recon::face_point_count(ielem[i], f); ++q) {
        const std::array<double, 3> x = face_point_position(i, face_points.at(i, f, q));
        for (int v = 0; v < nv + scalars; ++v) {
          const double e = exact(v, x);
          const double got = v < nv ? face_values.at(i, f, q)[v] : face_values_turb.at(i, f, q)[v - nv];
          worst = std::max(worst, std::abs(got - e) / std::max(1.0, std::abs(e)));
        }
      }
  }
  MPI_Allreduce(MPI_IN_PLACE, &worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &weno_cells, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  return {worst, weno_cells};
}

// The WENO cells of one case of the exactness tests over the evaluations of its mirror crossings
// (mirror_test::every_crossing): each evaluation's largest face-point error held to round-off,
// and a row of the results table for each crossing of some plane.
struct CrossingTally {
  std::string name;
  int weno_cells = 0;   // over every crossing
  int plain_cells = 0;  // whose stencils cross no mirror plane
  void add(std::uint64_t crossing, double worst, int cells) {
    EXPECT_LT(worst, 1e-10) << name << ", mirror planes " << crossing << ": " << cells << " WENO cells";
    weno_cells += cells;
    if (crossing == 0) {
      plain_cells = cells;
      return;
    }
    results_row("WENO exactness: cells whose stencils cross mirror planes",
                {"case", "mirror planes", "WENO cells", "largest error"},
                {name, std::to_string(crossing), std::to_string(cells), figure("%.1e", worst)});
  }
};

// The faces of the cells that WENO reconstructs on the physical boundary, per kind (index of the
// enumeration), over every process.
std::array<int, kBoundaryKinds> weno_boundary_faces() {
  std::array<int, kBoundaryKinds> count{};
  for (int i = 0; i < xmpielrank; ++i)
    for (int f = 0; f < ielem[i].n_faces && ielem[i].full_stencil == 1; ++f)
      if (flow_operations::face_traits(ielem[i], f).physical) ++count[static_cast<std::size_t>(index_of(face_kind(ielem[i], f)))];
  MPI_Allreduce(MPI_IN_PLACE, count.data(), kBoundaryKinds, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  return count;
}

// The boundary faces of WENO cells that the cases of a test reached, per kind: of uniform
// states (degree 0) and of polynomials of higher degree.
struct KindsReached {
  std::array<int, kBoundaryKinds> uniform{}, polynomial{};
  void add(int degree) {
    const std::array<int, kBoundaryKinds> c = weno_boundary_faces();
    for (std::size_t k = 0; k < c.size(); ++k) (degree == 0 ? uniform : polynomial)[k] += c[k];
  }
  // Both reached every physical kind (inflow, outflow, symmetry, wall, far field).
  void expect_every_kind() const {
    for (const BoundaryKind k : {BoundaryKind::inflow, BoundaryKind::outflow, BoundaryKind::symmetry,
                                 BoundaryKind::wall, BoundaryKind::far_field}) {
      EXPECT_GT(uniform[static_cast<std::size_t>(index_of(k))], 0) << "uniform states, kind " << index_of(k);
      EXPECT_GT(polynomial[static_cast<std::size_t>(index_of(k))], 0) << "polynomials, kind " << index_of(k);
    }
  }
};

// A box whose sides carry every physical kind (2-D: far field on half of y-max), with
// characteristic inflow and outflow states and an initial case other than the shock tube's
// (which makes WENO cells only of those with every directional stencil, none on the boundary):
// in characteristic variables the ghost states of its faces enter the eigensystems of the WENO
// cells on the boundary (where the rule of ees admits any).
void every_kind(MeshSpec& spec, std::map<int, std::string>& lines) {
  spec.zone_types = {4, 5, 3, 7, 9, 9};
  if (dims_of(spec.shape) == 2) spec.lower_zone_types[ormela_test::y_max] = 9;
  lines[8] = "2 1";
  lines[39] = "0 1 1.0";
}

}  // namespace

namespace {

// Hexahedra of a box with planar faces that are neither parallel nor evenly spaced: every inner
// grid plane of each family (x = const, y = const, z = const) moved and tilted at random, the
// nodes placed where their three planes meet; the box's own sides stay.
void tilt_planes(ormela_test::BuiltMesh& mesh, const MeshSpec& spec, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int n[3] = {spec.nx, spec.ny, spec.nz};
  double h[3];
  for (int d = 0; d < 3; ++d) h[d] = spec.length[static_cast<std::size_t>(d)] / n[d];
  // Plane k of family d: x_d - sum_{e != d} tilt(e) (x_e - origin_e) = origin_d + k h_d + shift.
  std::array<std::vector<std::array<double, 4>>, 3> planes;
  for (int d = 0; d < 3; ++d) {
    for (int k = 0; k <= n[d]; ++k) {
      const bool inner = k > 0 && k < n[d];
      // Each plane moves by at most 0.3 h anywhere in the box.
      const double t1 = 0.1 * h[d] / spec.length[static_cast<std::size_t>((d + 1) % 3)];
      const double t2 = 0.1 * h[d] / spec.length[static_cast<std::size_t>((d + 2) % 3)];
      planes[static_cast<std::size_t>(d)].push_back(
          {inner ? t1 * u(gen) : 0.0, inner ? t2 * u(gen) : 0.0, inner ? 0.1 * h[d] * u(gen) : 0.0, 0.0});
    }
  }
  for (auto& x : mesh.nodes) {
    double a[3][4] = {};
    for (int d = 0; d < 3; ++d) {
      const std::size_t dd = static_cast<std::size_t>(d);
      const int k = static_cast<int>(std::lround((x[dd] - spec.origin[dd]) / h[d]));
      const std::array<double, 4>& pl = planes[dd][static_cast<std::size_t>(k)];
      a[d][d] = 1.0;
      a[d][(d + 1) % 3] = -pl[0];
      a[d][(d + 2) % 3] = -pl[1];
      a[d][3] = spec.origin[dd] + k * h[d] + pl[2] - pl[0] * spec.origin[static_cast<std::size_t>((d + 1) % 3)] -
                pl[1] * spec.origin[static_cast<std::size_t>((d + 2) % 3)];
    }
    // Gaussian elimination (the tilts are small: no pivoting needed).
    for (int c = 0; c < 3; ++c)
      for (int r = c + 1; r < 3; ++r) {
        const double m = a[r][c] / a[c][c];
        for (int q = c; q < 4; ++q) a[r][q] -= m * a[c][q];
      }
    for (int c = 2; c >= 0; --c) {
      double t = a[c][3];
      for (int q = c + 1; q < 3; ++q) t -= a[c][q] * x[static_cast<std::size_t>(q)];
      x[static_cast<std::size_t>(c)] = t / a[c][c];
    }
  }
}

}  // namespace

TEST(StageResidual, WenoReproducesPolynomialsAtEveryFacePoint) {
  // Exact averages of random polynomials of degree spatialorder - 1 (CWENO: degree 1; degree 0:
  // a uniform state) in every conserved variable, on boxes of every shape: every cell that WENO
  // reconstructs (a full set of admissible stencils) holds the polynomial at every face point,
  // whatever the weights, in conserved and in characteristic variables; in primitive variables
  // the same of a polynomial primitive state. The characteristic cases run on a box of every
  // boundary kind, whose cells on the boundary are WENO cells with faces of every kind.
  ormela_test::TempDir dir(true);
  struct Case {
    MeshShape shape;
    int order, ees, wenoz, degree, cells;
    int variables = 1;    // wenocnschar: 1 conserved, 2 characteristic, 3 primitive
    bool tilted = false;  // hexahedra with planar faces, neither parallel nor evenly spaced
    int scalars = 0;      // passive scalars, reconstructed with the mean flow
  };
  const std::vector<Case> cases = {
      {MeshShape::hexahedron, 2, 0, 0, 1, 6},  {MeshShape::hexahedron, 3, 0, 0, 2, 6},
      {MeshShape::hexahedron, 4, 0, 0, 3, 8},  {MeshShape::tetrahedron, 2, 0, 0, 1, 6},
      {MeshShape::tetrahedron, 3, 0, 0, 2, 6}, {MeshShape::tetrahedron, 4, 0, 0, 3, 6},
      {MeshShape::prism, 3, 0, 0, 2, 6},       {MeshShape::pyramid, 4, 0, 0, 2, 6},
      {MeshShape::mixed, 3, 0, 0, 2, 6},       {MeshShape::tetrahedron, 3, 1, 0, 2, 6},
      {MeshShape::tetrahedron, 3, 2, 0, 2, 6}, {MeshShape::tetrahedron, 3, 4, 0, 2, 6},
      {MeshShape::hexahedron, 3, 1, 0, 2, 8},  {MeshShape::hexahedron, 3, 5, 0, 1, 6},
      {MeshShape::tetrahedron, 4, 5, 1, 1, 6}, {MeshShape::hexahedron, 3, 0, 0, 0, 6},
      {MeshShape::pyramid, 2, 0, 0, 1, 6},     {MeshShape::pyramid, 3, 0, 0, 2, 6},
      {MeshShape::tetrahedron, 3, 0, 0, 2, 6, 2}, {MeshShape::hexahedron, 4, 0, 0, 3, 8, 2},
      {MeshShape::tetrahedron, 3, 5, 1, 1, 6, 2}, {MeshShape::tetrahedron, 3, 0, 0, 2, 6, 3},
      {MeshShape::hexahedron, 4, 0, 0, 3, 8, 3},  {MeshShape::tetrahedron, 4, 5, 1, 1, 6, 3},
      {MeshShape::hexahedron, 3, 0, 0, 0, 6, 3},  {MeshShape::hexahedron, 3, 0, 0, 2, 8, 1, true},
      {MeshShape::hexahedron, 4, 0, 0, 3, 10, 2, true}, {MeshShape::hexahedron, 3, 5, 1, 1, 6, 3, true},
      {MeshShape::tetrahedron, 3, 0, 0, 2, 6, 1, false, 6}, {MeshShape::hexahedron, 3, 5, 0, 1, 6, 2, true, 6},
      {MeshShape::pyramid, 3, 0, 0, 2, 6, 2, false, 2},
      // CWENO on pyramids at third order: cells whose central stencil hides a function keep the
      // central polynomial without it, exact for the linear data CWENO guarantees.
      {MeshShape::pyramid, 3, 5, 0, 1, 6},     {MeshShape::pyramid, 3, 5, 1, 1, 6, 2},
      {MeshShape::hexahedron, 3, 0, 0, 0, 6, 2},
  };
  KindsReached reached;
  int all_plain_cells = 0;
  for (const Case& k : cases) {
    // Tetrahedra are perturbed at random, hexahedra by tilting the grid planes: the test's
    // averages split a cell into tetrahedra, which is the cell itself only while its faces stay
    // planar.
    MeshSpec spec = box(k.shape, 9, k.shape == MeshShape::tetrahedron ? 0.2 : 0.0);
    spec.nx = spec.ny = spec.nz = k.cells;
    std::map<int, std::string> lines = {
        {11, "0 1 " + std::to_string(k.scalars)},
        {30, "3 1 " + std::to_string(k.order) + " 1 1"},
        {33, std::to_string(k.variables) + " " + std::to_string(k.ees) + " " + std::to_string(k.wenoz) + " 100.0"}};
    // The file's initial case (the shock tube, 101) makes a cell WENO only with every
    // directional stencil admissible, which no pyramid of this box has at fourth order (at most
    // five of its six stencils are): pyramids take the ordinary rule (the state is set here in
    // any case).
    if (k.shape == MeshShape::pyramid) lines[8] = "2 1";
    const bool bounded = k.variables == 2;
    if (bounded) every_kind(spec, lines);
    ormela_test::BuiltMesh mesh = ormela_test::build_mesh(spec);
    if (k.tilted) tilt_planes(mesh, spec, static_cast<unsigned>(k.order + 7 * k.variables));
    set_up(mesh, lines);
    const int nv = settings.cases.nof_variables;
    const RandomPolynomial poly(k.degree, nv, static_cast<unsigned>(17 * k.order + k.ees + 101 * k.wenoz));
    // In primitive variables the polynomial is the primitive state (density, velocity,
    // pressure): the cells hold the conserved form of its averages, the face points the
    // conserved form of its values.
    const bool primitive = k.variables == 3;
    const RandomPolynomial scalars(k.degree, k.scalars, static_cast<unsigned>(5 + k.order));
    const std::string name = std::string(k.tilted ? "tilted " : "") + shape_name(k.shape) + ", variables " +
                             std::to_string(k.variables) + ", order " + std::to_string(k.order) + ", ees " +
                             std::to_string(k.ees) + ", wenoz " + std::to_string(k.wenoz) + ", degree " +
                             std::to_string(k.degree) + ", scalars " + std::to_string(k.scalars);
    // The cells whose stencils cross no mirror plane take the polynomial as it is; those whose
    // stencils cross some take its form consistent with those planes (one evaluation each).
    CrossingTally tally{name};
    for (const std::uint64_t crossing : mirror_test::every_crossing()) {
      const mirror_test::MirrorField mirrored(crossing, 3);
      EXPECT_TRUE(mirrored.consistent) << name;
      auto value = [&](int v, double x, double y, double z) {
        if (v >= nv)
          return mirrored.value(v - nv, {x, y, z}, k.scalars, -1, [&](const mirror_test::Point& p, double* u) {
            for (int w = 0; w < k.scalars; ++w) u[w] = scalars(w, p[0], p[1], p[2]);
          });
        return mirrored.value(v, {x, y, z}, nv, 1, [&](const mirror_test::Point& p, double* u) {
          for (int w = 0; w < nv; ++w) u[w] = poly(w, p[0], p[1], p[2]);
        });
      };
      for (int i = 0; i < xmpielrank; ++i) {
        double* u = &u_c.val(i, 0, 0);
        const ormela_test::MeshCell& cell = mesh.cells[static_cast<std::size_t>(ielem[i].global_id)];
        for (int v = 0; v < nv; ++v)
          u[v] = exact_cell_mean(cell, mesh.nodes, 3, [&](double x, double y, double z) { return value(v, x, y, z); });
        if (primitive) flow_operations::prim2cons(u);
        for (int v = 0; v < k.scalars; ++v)
          u_ct.val(i, 0, v) =
              exact_cell_mean(cell, mesh.nodes, 3, [&](double x, double y, double z) { return value(nv + v, x, y, z); });
      }
      evaluate();
      const auto [worst, cells] = weno_face_error(
          nv, k.scalars,
          [&](int v, const std::array<double, 3>& x) {
            if (v >= nv) return value(v, x[0], x[1], x[2]);
            std::array<double, kMaxVariables> state;
            for (int w = 0; w < nv; ++w) state[static_cast<std::size_t>(w)] = value(w, x[0], x[1], x[2]);
            if (primitive) flow_operations::prim2cons(state.data());
            return state[static_cast<std::size_t>(v)];
          },
          crossing);
      tally.add(crossing, worst, cells);
    }
    EXPECT_GT(tally.weno_cells, 0) << name;
    all_plain_cells += tally.plain_cells;
    if (bounded) reached.add(k.degree);
    // Pre-storage keeps full-order pseudo-inverses for the stencils the cells have, not for
    // every slot: tetrahedra with one stencil per face 5 of 7, CWENO its central stencil alone.
    if (k.ees == 5) {
      EXPECT_EQ(prestored.full_slots(), 1) << name;
    }
    if (k.ees == 0 && k.shape == MeshShape::tetrahedron) {
      EXPECT_EQ(prestored.full_slots(), 5) << name;
    }
  }
  reached.expect_every_kind();
  // Cells whose stencils cross no mirror plane reproduce arbitrary polynomials (on the small
  // boxes of every kind, every WENO cell's stencils reach some plane).
  EXPECT_GT(all_plain_cells, 0);
}

// An entropy wave at rest (the density varies, the velocity is zero, the pressure uniform) is
// one characteristic field of every face: in characteristic variables it is weighted as the
// density is in conserved variables, and the other fields vanish. So characteristic WENO gives
// the conserved WENO's face values, classical WENO and CWENO (whose central stencil enters as
// the central polynomial in both), in both dimensions, on periodic boxes.
TEST(StageResidual, CharacteristicWenoOfAnEntropyWaveIsTheConservedOne) {
  ormela_test::TempDir dir(true);
  for (const MeshShape shape : {MeshShape::hexahedron, MeshShape::triangle})
    for (const int ees : {0, 5}) {
      MeshSpec spec = box(shape, 9, 0.0, true);
      spec.nx = spec.ny = 6;
      spec.nz = 6;
      std::vector<double> conserved;
      for (const int variables : {1, 2}) {
        set_up(spec, {{30, "3 1 3 1 1"}, {33, std::to_string(variables) + " " + std::to_string(ees) + " 0 100.0"}, {39, "1 0 1.0"}},
               blocks(spec));
        for (int i = 0; i < xmpielrank; ++i) {
          const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
          // A wave steep enough for the weights to depart from the linear ones.
          const double rho = 1.0 + 0.5 * std::sin(2.0 * std::numbers::pi * (e.centre_x - 0.3)) * std::cos(2.0 * std::numbers::pi * (e.centre_y + 0.2) / 0.8);
          set_primitive(i, rho, {0.0, 0.0, 0.0}, 1.0);
        }
        evaluate();
        std::vector<double> values;
        int weno_cells = 0;
        for (int i = 0; i < xmpielrank; ++i) {
          if (ielem[i].full_stencil == 0) continue;
          ++weno_cells;
          for (int f = 0; f < ielem[i].n_faces; ++f)
            for (int q = 0; q < recon::face_point_count(ielem[i], f); ++q)
              values.insert(values.end(), face_values.at(i, f, q), face_values.at(i, f, q) + settings.cases.nof_variables);
        }
        ASSERT_GT(weno_cells, 0);
        if (variables == 1) {
          conserved = values;
          continue;
        }
        ASSERT_EQ(values.size(), conserved.size());
        double worst = 0.0;
        for (std::size_t k = 0; k < values.size(); ++k) worst = std::max(worst, std::abs(values[k] - conserved[k]));
        EXPECT_LT(worst, 1e-12) << shape_name(shape) << ", ees " << ees;
      }
    }
}

// WENO's stencil members gathered once per cell (their differences against the cell's value
// formed once, in primitive variables each member converted once) and read by every stencil
// that holds them give the residual of gathering them stencil by stencil, bit for bit: classical
// WENO in primitive variables and CWENO (the central and the lower-order stencils from the same
// members) in conserved and primitive variables, in both dimensions.
TEST(StageResidual, StencilMembersGatheredOncePerCellGiveTheSameResidualBitForBit) {
  ormela_test::TempDir dir(true);
  struct Case {
    MeshShape shape;
    int variables, ees;  // wenocnschar (1 conserved, 3 primitive), ees (5 CWENO)
  };
  const Case cases[] = {{MeshShape::tetrahedron, 3, 0}, {MeshShape::tetrahedron, 1, 5}, {MeshShape::hexahedron, 3, 5},
                        {MeshShape::triangle, 3, 0},    {MeshShape::triangle, 1, 5}};
  for (const Case& k : cases) {
    const std::string name = std::string(shape_name(k.shape)) + ", variables " + std::to_string(k.variables) +
                             ", ees " + std::to_string(k.ees);
    MeshSpec spec = box(k.shape, 9, k.shape == MeshShape::tetrahedron ? 0.2 : 0.0, true);
    spec.nx = spec.ny = spec.nz = dims_of(k.shape) == 3 ? 4 : 6;
    const std::string weno = std::to_string(k.variables) + " " + std::to_string(k.ees) + " 0 100.0";
    set_up(spec, {{30, "3 1 3 1 1"}, {33, weno}, {39, "1 0 1.0"}}, blocks(spec));
    advance::ResidualContext& c = advance::residual_context();
    ASSERT_TRUE(c.gradients.unions) << name;
    int gathered = 0;
    for (int i = 0; i < xmpielrank; ++i) gathered += c.gradients.unions->covers(i);
    MPI_Allreduce(MPI_IN_PLACE, &gathered, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_GT(gathered, imaxe / 2) << name;
    // A smooth state with a jump, so that the weights depart from the linear ones.
    for (int i = 0; i < xmpielrank; ++i) {
      smooth_state(i);
      if (ielem[i].centre_x + 0.3 * ielem[i].centre_y < 0.8)
        for (int v = 0; v < settings.cases.nof_variables; ++v) u_c.val(i, 0, v) *= 2.0;
    }
    evaluate();
    const std::vector<double> once = global_residual();
    const auto unions = c.gradients.unions;
    c.gradients.unions = nullptr;
    evaluate();
    EXPECT_EQ(global_residual(), once) << name << ": the members gathered per stencil";
    c.gradients.unions = unions;
  }
}

TEST(StageResidual, Weno2dReproducesPolynomialsAtEveryEdgePoint) {
  // Exact averages of random polynomials of degree spatialorder - 1 (CWENO: degree 1; degree 0:
  // a uniform state) in every conserved variable, on regular and perturbed quadrilaterals and
  // triangles: every cell that WENO reconstructs holds the polynomial at every edge point,
  // whatever the weights, in conserved and in characteristic variables, and in primitive
  // variables the same of a polynomial primitive state; a uniform state leaves the normalised
  // linear weight of the central stencil in the cell's vortex_q. Six passive scalars (coupled)
  // get their own weights and are reproduced alike. The characteristic cases run on a box of
  // every boundary kind, whose cells on the boundary are WENO cells with edges of every kind.
  ormela_test::TempDir dir(true);
  struct Case {
    MeshShape shape;
    bool perturbed;
    int order, ees, wenoz, degree, variables;
    int scalars = 0;
  };
  std::vector<Case> cases;
  for (const MeshShape shape : {MeshShape::quadrilateral, MeshShape::triangle})
    for (const bool perturbed : {false, true})
      for (int order = 2; order <= 7; ++order) {
        cases.push_back({shape, perturbed, order, 0, 0, order - 1, order % 2 == 0 ? 1 : 2});
        if (order == 3 || (order == 5 && perturbed))
          for (const int ees : {1, 2, 4}) cases.push_back({shape, perturbed, order, ees, 0, order - 1, 1 + ees % 2});
        if (order == 2 || order == 4 || order == 6)
          cases.push_back({shape, perturbed, order, 5, order == 4 ? 0 : 1, 1, order == 6 ? 2 : 1});
        if (order == 3 || (order == 6 && perturbed))
          cases.push_back({shape, perturbed, order, order == 6 ? 4 : 0, 0, order - 1, 3});
        if (order == 4 && !perturbed) cases.push_back({shape, perturbed, order, 5, 1, 1, 3});
      }
  for (const int variables : {1, 2, 3})
    for (const int ees : {0, 5}) cases.push_back({MeshShape::triangle, true, 4, ees, 1, 0, variables});
  cases.push_back({MeshShape::quadrilateral, false, 3, 0, 0, 2, 1, 6});
  cases.push_back({MeshShape::triangle, true, 4, 0, 0, 3, 2, 6});
  cases.push_back({MeshShape::triangle, false, 3, 5, 1, 1, 1, 6});
  cases.push_back({MeshShape::quadrilateral, true, 4, 0, 0, 3, 3, 6});
  const double lwci1 = 100.0;
  KindsReached reached;
  int all_plain_cells = 0;
  for (const Case& k : cases) {
    MeshSpec spec = box(k.shape, 9, k.perturbed ? 0.25 : 0.0);
    // Four processes take boxes twice as wide, so that every stencil stays within a process's
    // neighbours, and the lower orders only (seconds, not minutes).
    if (mpiinfo::isize > 2 && k.order > 4) continue;
    spec.nx = spec.ny = (k.shape == MeshShape::triangle ? 4 + k.order : 5 + 2 * k.order) * (mpiinfo::isize > 2 ? 2 : 1);
    std::ostringstream weno;
    weno << k.variables << ' ' << k.ees << ' ' << k.wenoz << ' ' << lwci1;
    std::map<int, std::string> lines{{30, "3 1 " + std::to_string(k.order) + " 1 1"}, {33, weno.str()}};
    if (k.scalars > 0) lines.insert({{5, "2 0 1"}, {11, "0 1 " + std::to_string(k.scalars)}});
    const bool bounded = k.variables == 2;
    if (bounded) every_kind(spec, lines);
    const ormela_test::BuiltMesh mesh = ormela_test::build_mesh(spec);
    set_up(mesh, lines);
    const int nv = settings.cases.nof_variables;
    // Five polynomials of the 3-D table's state: the energy's for the fourth variable.
    const RandomPolynomial poly(k.degree, 5, static_cast<unsigned>(31 * k.order + k.ees + 101 * k.wenoz));
    const RandomPolynomial scalar_poly(k.degree, k.scalars, 7u * static_cast<unsigned>(k.order));
    // In primitive variables the polynomial is the primitive state (density, velocity,
    // pressure): the cells hold the conserved form of its averages, the edge points the
    // conserved form of its values.
    const bool primitive = k.variables == 3;
    const std::string name = std::string(k.perturbed ? "perturbed " : "") + shape_name(k.shape) + ", variables " +
                             std::to_string(k.variables) + ", order " + std::to_string(k.order) + ", ees " +
                             std::to_string(k.ees) + ", wenoz " + std::to_string(k.wenoz) + ", degree " +
                             std::to_string(k.degree) + ", scalars " +
                             std::to_string(k.scalars);
    // The cells whose stencils cross no mirror plane take the polynomial as it is; those whose
    // stencils cross some take its form consistent with those planes (one evaluation each).
    CrossingTally tally{name};
    double worst_weight = 0.0;
    for (const std::uint64_t crossing : mirror_test::every_crossing()) {
      const mirror_test::MirrorField mirrored(crossing, 2);
      EXPECT_TRUE(mirrored.consistent) << name;
      auto value = [&](int v, double x, double y) {
        if (v >= nv)
          return mirrored.value(v - nv, {x, y, 0.0}, k.scalars, -1, [&](const mirror_test::Point& p, double* u) {
            for (int w = 0; w < k.scalars; ++w) u[w] = scalar_poly(w, p[0], p[1], 0.0);
          });
        return mirrored.value(v, {x, y, 0.0}, nv, 1, [&](const mirror_test::Point& p, double* u) {
          for (int w = 0; w < nv; ++w) u[w] = w == 3 ? poly(4, p[0], p[1], 0.0) : poly(w, p[0], p[1], 0.0);
        });
      };
      for (int i = 0; i < xmpielrank; ++i) {
        for (int v = 0; v < nv + k.scalars; ++v) {
          const double mean = exact_cell_mean(mesh.cells[static_cast<std::size_t>(ielem[i].global_id)], mesh.nodes, 2,
                                              [&](double x, double y, double) { return value(v, x, y); });
          if (v < nv) u_c.val(i, 0, v) = mean;
          else u_ct.val(i, 0, v - nv) = mean;
        }
        if (primitive) flow_operations::prim2cons2d(&u_c.val(i, 0, 0));
      }
      evaluate();
      const auto [worst, cells] = weno_face_error(
          nv, k.scalars,
          [&](int v, const std::array<double, 3>& x) {
            if (v >= nv || !primitive) return value(v, x[0], x[1]);
            std::array<double, kMaxVariables> state;
            for (int w = 0; w < nv; ++w) state[static_cast<std::size_t>(w)] = value(w, x[0], x[1]);
            flow_operations::prim2cons2d(state.data());
            return state[static_cast<std::size_t>(v)];
          },
          crossing);
      tally.add(crossing, worst, cells);
      for (int i = 0; i < xmpielrank; ++i)
        if (k.degree == 0 && ielem[i].full_stencil == 1 && mirror_test::crossed_planes(i) == crossing) {
          const int ns = ielem[i].n_stencils;
          const double central = k.ees == 5 ? 1.0 - 1.0 / lwci1 : lwci1 / (lwci1 + ns - 1);
          worst_weight = std::max(worst_weight, std::abs(step.vortex_q[static_cast<std::size_t>(i)] - central));
        }
    }
    MPI_Allreduce(MPI_IN_PLACE, &worst_weight, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    EXPECT_GT(tally.weno_cells, 0) << name;
    all_plain_cells += tally.plain_cells;
    EXPECT_LT(worst_weight, 1e-14) << name;
    if (bounded) reached.add(k.degree);
  }
  reached.expect_every_kind();
  // Cells whose stencils cross no mirror plane reproduce arbitrary polynomials (on the small
  // boxes of every kind, every WENO cell's stencils reach some plane).
  EXPECT_GT(all_plain_cells, 0);
}
