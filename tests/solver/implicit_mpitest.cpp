// The implicit steady scheme after the program's own set-up, in-process, on 1, 2 and 4
// processes (with more than one, the last process owns no cell). Checked against mathematics:
// the stored operator applied to an increment is the derivative of the first-order Rusanov
// residual in that direction (at a uniform stream, where the frozen spectral radius is exact;
// on the isentropic vortex the difference falls with the mesh spacing); the per-cell blocks of
// the low-memory form are the stored ones bit for bit; steady runs converge to the steady state,
// stored and low-memory, Jacobi and forward-backward sweeps alike.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "advance/schemes.hpp"
#include "advance/timestep.hpp"
#include "driver/declaration.hpp"
#include "driver/memory.hpp"
#include "driver/ormela_text.hpp"
#include "driver/workspace.hpp"
#include "geometry/kernels.hpp"
#include "parallel/halo.hpp"
#include "physics/euler.hpp"
#include "solver/face_list.hpp"
#include "solver/implicit.hpp"
#include "solver/residual.hpp"
#include "support/meshbuilder.hpp"
#include "support/results_table.hpp"
#include "support/fatal_capture.hpp"
#include "support/setup_chain.hpp"
#include "support/tempdir.hpp"
#include "support/vortex_exact.hpp"

namespace {

using namespace declaration;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;
using ormela_test::figure;
using ormela_test::joined;
using ormela_test::results_row;
using ormela_test::shape_name;

int dims_of(MeshShape s) { return s == MeshShape::quadrilateral || s == MeshShape::triangle ? 2 : 3; }

// Contiguous blocks of global cells over all processes but the last, which owns none (one
// process: all cells), or with `every` over all processes.
std::vector<int> owners(int cells, bool every = false) {
  const int p = every ? mpiinfo::isize : std::max(1, mpiinfo::isize - 1);
  std::vector<int> owner(static_cast<std::size_t>(cells));
  for (int g = 0; g < cells; ++g) owner[static_cast<std::size_t>(g)] = static_cast<int>(static_cast<long long>(g) * p / cells);
  return owner;
}

// "ORMELA.DAT" of a first-order implicit steady run with the given lines, the mesh written
// (process 0), every set-up phase of the program; with `every` every process owns cells.
void set_up(const ormela_test::BuiltMesh& mesh, std::map<int, std::string> lines, bool every = false) {
  lines.emplace(5, std::to_string(mesh.dims) + " 0 0");
  lines.emplace(30, "1 2 1 1 1");  // first order, Rusanov
  lines.emplace(36, "10 10.0 0.001 20 1.0e-12");
  lines.emplace(39, "1 0 1.0");  // periodic boundaries allowed, boundtype 0
  if (mpiinfo::n == 0) {
    ormela_test::write_file("ORMELA.DAT", ormela_test::ormela_text(lines));
    for (const char* f : {"GRID.vrt", "GRID.cel", "GRID.bnd", "grid.msh"}) std::filesystem::remove(f);
    ormela_test::write_grid_msh(mesh);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  ormela_test::run_setup(owners(static_cast<int>(mesh.cells.size()), every));
}

int threads() { return static_cast<int>(workspaces.size()); }

void evaluate() {
#pragma omp parallel num_threads(threads())
  advance::stage_residual(mpiinfo::n, advance::Stage{0.0, 0, advance::VortexStep::none});
}

void set_conserved(int i, double rho, const std::array<double, 3>& u, double p) {
  const int dims = settings.cases.dimensiona;
  double* v = &u_c.val(i, 0, 0);
  double k = 0.0;
  v[0] = rho;
  for (int d = 0; d < dims; ++d) v[1 + d] = rho * u[static_cast<std::size_t>(d)], k += u[static_cast<std::size_t>(d)] * u[static_cast<std::size_t>(d)];
  v[dims + 1] = p / (settings.freestream.gamma - 1.0) + 0.5 * rho * k;
}

void free_stream() {
  const auto& f = settings.freestream;
  for (int i = 0; i < xmpielrank; ++i) set_conserved(i, f.rres, {f.uvel, f.vvel, f.wvel}, f.pres);
}

// A random increment of every own cell, the same for every owner map (drawn by global number).
std::vector<double> random_increment() {
  const int nv = settings.cases.nof_variables;
  std::vector<double> d(static_cast<std::size_t>(xmpielrank) * nv);
  for (int i = 0; i < xmpielrank; ++i) {
    std::mt19937 gen(static_cast<unsigned>(1000 + ielem[static_cast<std::size_t>(i)].global_id));
    std::uniform_real_distribution<double> r(-1.0, 1.0);
    for (int v = 0; v < nv; ++v) d[static_cast<std::size_t>(i) * nv + v] = r(gen) * (v == nv - 1 ? 2.0 : 0.3);
  }
  return d;
}

// max |a - b| / max |b| over all processes, or with rms the ratio of the root mean squares.
double relative_difference(const std::vector<double>& a, const std::vector<double>& b, bool rms = false) {
  double diff[2] = {0.0, 0.0};
  for (std::size_t k = 0; k < a.size(); ++k) {
    const double d = std::abs(a[k] - b[k]), m = std::abs(b[k]);
    if (rms) diff[0] += d * d, diff[1] += m * m;
    else diff[0] = std::max(diff[0], d), diff[1] = std::max(diff[1], m);
  }
  MPI_Allreduce(MPI_IN_PLACE, diff, 2, MPI_DOUBLE, rms ? MPI_SUM : MPI_MAX, MPI_COMM_WORLD);
  return rms ? std::sqrt(diff[0] / diff[1]) : diff[0] / diff[1];
}

// The derivative of the residual at level 0 in the direction d (central difference) and the
// stored operator less its time term applied to d; the state is left as it was.
// The operator is the stored one, or with relax 3 the matrix-free one applied to scale * d and
// divided by scale (its flux differences are linear in d only to first order).
void derivative_and_operator(const std::vector<double>& d, std::vector<double>& fd, std::vector<double>& op, double scale = 1.0) {
  const int nv = settings.cases.nof_variables;
  const std::vector<double> u0(u_c.level(0), u_c.level(0) + u_c.level_size());
  const double eps = 1e-7;
  std::vector<double> rp, rm;
  for (double s : {eps, -eps}) {
    for (std::size_t k = 0; k < u0.size(); ++k) u_c.level(0)[k] = u0[k] + s * d[k];
    evaluate();
    (s > 0 ? rp : rm).assign(rhs.data(), rhs.data() + static_cast<std::size_t>(xmpielrank) * nv);
  }
  std::copy(u0.begin(), u0.end(), u_c.level(0));
  evaluate();
  fd.resize(u0.size());
  for (std::size_t k = 0; k < u0.size(); ++k) fd[k] = (rp[k] - rm[k]) / (2.0 * eps);
  for (int i = 0; i < xmpielrank; ++i) {
    step.local_dt[static_cast<std::size_t>(i)] = 1.0;
    for (int v = 0; v < nv; ++v) impdu(i, v) = scale * d[static_cast<std::size_t>(i) * nv + v];
  }
  RealArray<2> out;
  out.allocate({xmpielrank, impdu.extent(1)});
  const bool three_d = settings.cases.dimensiona == 3, free = settings.implicit.relax == 3;
#pragma omp parallel num_threads(threads())
  {
    if (free && three_d) implicit_fluxes::calculate_jacobian_3d_mf(mpiinfo::n, {});
    else if (free) implicit_fluxes::calculate_jacobian_2d_mf(mpiinfo::n, {});
    else if (three_d) implicit_fluxes::calculate_jacobian(mpiinfo::n, {});
    else implicit_fluxes::calculate_jacobian_2d(mpiinfo::n, {});
    implicit_time::operator_product(mpiinfo::n, three_d, out);
  }
  op.resize(u0.size());
  for (int i = 0; i < xmpielrank; ++i)
    for (int v = 0; v < nv; ++v)
      op[static_cast<std::size_t>(i) * nv + v] =
          out(i, v) / scale - ielem[static_cast<std::size_t>(i)].volume * d[static_cast<std::size_t>(i) * nv + v];
}

// A box of the shape with the boundaries of the operator test: supersonic inflow (x min, zero
// ghost increment), far field (x max, supersonic outflow: the cell's own increment), a slip wall
// (y min, mirrored), outflow (y max, own), and periodic faces along z (3-D; symmetry planes on
// the mixed mesh) or, in the periodic 2-D variant, along y.
MeshSpec operator_box(MeshShape shape, bool periodic_y = false) {
  MeshSpec m;
  m.shape = shape;
  m.nx = 4, m.ny = 3, m.nz = 4;
  m.length = {1.0, 0.7, 0.8};
  m.zone_types = {4, 9, 3, 5, 7, 7};
  // The mixed mesh's z planes do not pair: symmetry planes there.
  if (dims_of(shape) == 3 && shape != MeshShape::mixed) m.periodic = {false, false, true};
  if (periodic_y) m.periodic = {false, true, false};
  // Inner nodes moved where no periodic pairing needs the planes' nodes to match.
  if (dims_of(shape) == 2 && !periodic_y) m.perturbation = 0.2;
  return m;
}

const std::map<int, std::string> kMachTwo = {{18, "1.0 2.0 0.0 0.0 0.7142857142857143"}};

}  // namespace

// At a uniform stream the stored operator (diagonal less its time term, face blocks times the
// increments across the faces, linearised ghost states at the boundaries, partners' increments
// exchanged) is the derivative of the first-order Rusanov residual: at Mach 2 with reference
// inflow states, and subsonic with characteristic ghost states (far field in and out,
// characteristic inflow and outflow, slip walls), the subsonic cases for the matrix-free
// operator too (its flux differences at the ghost states of the physical faces).
TEST(ImplicitOperator, IsTheDerivativeOfTheRusanovResidualAtAUniformStream) {
  ormela_test::TempDir dir(true);
  struct Case {
    MeshShape shape;
    bool periodic_y;
  };
  const Case cases[] = {{MeshShape::hexahedron, false}, {MeshShape::tetrahedron, false}, {MeshShape::prism, false},
                        {MeshShape::pyramid, false},    {MeshShape::mixed, false},       {MeshShape::quadrilateral, false},
                        {MeshShape::triangle, false},   {MeshShape::quadrilateral, true}, {MeshShape::triangle, true}};
  // Subsonic layouts (sides x, y, z; the stream along x and z, along the slip wall): the far
  // field in at x min and z min and out at x max and z max; characteristic inflow and outflow
  // faces.
  const std::array<int, 6> subsonic[] = {{9, 9, 3, 4, 9, 9}, {4, 5, 3, 5, 9, 9}};
  for (const Case& c : cases)
    for (int layout = -1; layout < 2; ++layout) {
      if (layout >= 0 && c.periodic_y) continue;
      MeshSpec m = operator_box(c.shape, c.periodic_y);
      std::map<int, std::string> lines = kMachTwo;
      if (layout >= 0) {
        m.zone_types = subsonic[layout];
        m.periodic = {false, false, false};
        lines = {{18, "1.0 0.5 0.0 0.15 0.7142857142857143"}, {39, "1 1 1.0"}};
      }
      set_up(ormela_test::build_mesh(m), lines);
      for (int relax : {1, 3}) {
        if (relax == 3 && layout < 0) continue;
        settings.implicit.relax = relax;
        memory::impallocate();
        free_stream();
        std::vector<double> fd, op;
        derivative_and_operator(random_increment(), fd, op, relax == 3 ? 1e-8 : 1.0);
        const double difference = relative_difference(op, fd);
        results_row("Implicit operator against the derivative of the residual, uniform stream",
                    {"shape", "layout", "relax", "relative difference"},
                    {shape_name(c.shape), std::to_string(layout), std::to_string(relax), figure("%.3g", difference)});
        EXPECT_LT(difference, 1e-6) << "shape " << static_cast<int>(c.shape) << (c.periodic_y ? ", periodic" : "")
                                    << ", layout " << layout << ", relax " << relax;
      }
      settings.implicit.relax = 1;
    }
}

// On the isentropic vortex the operator differs from the derivative by the change of the
// spectral radius times the jump of the state across each face: at least linearly smaller
// with the spacing.
TEST(ImplicitOperator, DifferenceOnTheVortexFallsWithTheSpacing) {
  ormela_test::TempDir dir(true);
  for (MeshShape shape : {MeshShape::quadrilateral, MeshShape::triangle}) {
    std::vector<double> diffs;
    for (int cells : {20, 40, 80}) {
      MeshSpec m;
      m.shape = shape;
      m.nx = m.ny = cells;
      m.length = {10.0, 10.0, 1.0};
      m.periodic = {true, true, false};
      const ormela_test::BuiltMesh mesh = ormela_test::build_mesh(m);
      set_up(mesh, {{18, "1.0 1.0 1.0 0.0 1.0"}});
      for (int i = 0; i < xmpielrank; ++i) {
        const auto w = ormela_test::vortex_conserved(ormela_test::isentropic_vortex(
            ielem[static_cast<std::size_t>(i)].centre_x, ielem[static_cast<std::size_t>(i)].centre_y, 0.0));
        for (int v = 0; v < 4; ++v) u_c.val(i, 0, v) = w[static_cast<std::size_t>(v)];
      }
      std::vector<double> fd, op;
      derivative_and_operator(random_increment(), fd, op);
      diffs.push_back(relative_difference(op, fd, true));
    }
    results_row("Implicit operator against the derivative of the residual, vortex",
                {"shape", "rms difference at 20 40 80 cells across"}, {shape_name(shape), joined("%.3g", diffs)});
    EXPECT_LT(diffs[1], 0.6 * diffs[0]) << "shape " << static_cast<int>(shape) << ": " << diffs[0] << " " << diffs[1];
    EXPECT_LT(diffs[2], 0.6 * diffs[1]) << "shape " << static_cast<int>(shape) << ": " << diffs[1] << " " << diffs[2];
  }
}

// The low-memory form's blocks of every cell, formed one cell at a time, are the stored ones
// bit for bit, Euler and Navier-Stokes with the turbulence model and a passive scalar.
TEST(ImplicitBlocks, LowMemoryBlocksAreTheStoredOnes) {
  ormela_test::TempDir dir(true);
  struct Case {
    MeshShape shape;
    bool viscous;
  };
  const Case cases[] = {{MeshShape::hexahedron, false}, {MeshShape::tetrahedron, false}, {MeshShape::prism, false},
                        {MeshShape::pyramid, false},    {MeshShape::mixed, false},       {MeshShape::quadrilateral, false},
                        {MeshShape::triangle, false},   {MeshShape::hexahedron, true},   {MeshShape::triangle, true}};
  for (const Case& c : cases) {
    std::map<int, std::string> lines = {{18, "1.0 0.5 0.0 0.0 0.7142857142857143"}};
    if (c.viscous) lines[8] = "1 101", lines[11] = "1 0 1", lines[24] = "1.4 0.72 500.0 1.0";
    MeshSpec m = operator_box(c.shape);
    m.zone_types = {9, 9, 3, 7, 3, 3};
    set_up(ormela_test::build_mesh(m), lines);
    const int nv = settings.cases.nof_variables, nt = impdiagt.allocated() ? impdiagt.extent(1) : 0;
    const int faces = impoff.extent(1);  // face slots of a row: 6 in 3-D, 4 in 2-D
    ASSERT_EQ(nt, c.viscous ? 2 : 0);
    for (int i = 0; i < xmpielrank; ++i) {
      const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
      set_conserved(i, 1.0 + 0.2 * std::sin(3 * e.centre_x + e.centre_y), {0.5 + 0.1 * std::cos(2 * e.centre_y), 0.1 * e.centre_x, 0.05},
                    0.7 + 0.1 * std::cos(e.centre_x - 2 * e.centre_z));
      for (int t = 0; t < nt; ++t) u_ct.val(i, 0, t) = 1e-3 * (1.0 + e.centre_x + t);
      step.local_dt[static_cast<std::size_t>(i)] = 0.01 * (1.0 + e.centre_y);
    }
    evaluate();
    const bool three_d = settings.cases.dimensiona == 3;
    long long mismatches = 0;
#pragma omp parallel num_threads(threads()) reduction(+ : mismatches)
    {
      if (three_d) implicit_fluxes::calculate_jacobian(mpiinfo::n, {});
      else implicit_fluxes::calculate_jacobian_2d(mpiinfo::n, {});
      implicit_fluxes::CellBlocks b;
#pragma omp for schedule(static)
      for (int i = 0; i < xmpielrank; ++i) {
        if (three_d) implicit_fluxes::calculate_jacobianlm(mpiinfo::n, i, {}, b);
        else implicit_fluxes::calculate_jacobian_2dlm(mpiinfo::n, i, {}, b);
        const implicit_fluxes::Blocks s = implicit_fluxes::stored_blocks(i);
        mismatches += std::memcmp(b.diag.data(), s.diag, sizeof(double) * nv * nv) != 0;
        mismatches += std::memcmp(b.off.data(), s.off, sizeof(double) * faces * nv * nv) != 0;
        if (nt > 0) {
          mismatches += std::memcmp(b.diagt.data(), s.diagt, sizeof(double) * nt) != 0;
          mismatches += std::memcmp(b.offt.data(), s.offt, sizeof(double) * faces * nt) != 0;
        }
      }
    }
    MPI_Allreduce(MPI_IN_PLACE, &mismatches, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_EQ(mismatches, 0) << "shape " << static_cast<int>(c.shape) << (c.viscous ? ", Navier-Stokes" : "");
  }
}

namespace {

// Implicit steps from level 0 until the largest mean-flow residual (of the evaluation each
// step starts with) falls below `drop` times that of the first step, at most max_steps; the
// steps taken (max_steps + 1 when it did not fall so far).
int steady_steps(int max_steps, double drop) {
  const advance::StepProcedures p = advance::run_procedures();
  const int nv = settings.cases.nof_variables;
  double first = -1.0;
  for (int s = 0; s < max_steps; ++s) {
#pragma omp parallel num_threads(threads())
    {
      p.time_step(mpiinfo::n);
      p.scheme(mpiinfo::n, advance::Step{0.0, dt, s, s == 0});
    }
    double worst = 0.0;
    for (int i = 0; i < xmpielrank; ++i)
      for (int v = 0; v < nv; ++v) worst = std::max(worst, std::abs(rhs.val(i, v)) / ielem[static_cast<std::size_t>(i)].volume);
    MPI_Allreduce(MPI_IN_PLACE, &worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    if (first < 0) first = worst;
    if (worst < drop * first) return s + 1;
  }
  return max_steps + 1;
}

// A channel between slip walls with far-field ends (symmetry planes in z), Mach 0.5 along x,
// started from the stream with a smooth bump of density and pressure: the steady state is the
// uniform stream.
void perturbed_stream(double amplitude = 0.1) {
  const auto& f = settings.freestream;
  for (int i = 0; i < xmpielrank; ++i) {
    const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
    const double b = amplitude * std::exp(-20.0 * ((e.centre_x - 0.5) * (e.centre_x - 0.5) + (e.centre_y - 0.35) * (e.centre_y - 0.35)));
    set_conserved(i, f.rres * (1.0 + b), {f.uvel, f.vvel, f.wvel}, f.pres * (1.0 + 1.4 * b));
  }
}

}  // namespace

// Steady runs converge to the steady state: stored blocks with Jacobi sweeps, the low-memory
// form, and the forward-backward cycles of both, each from the same start.
TEST(ImplicitSteady, ConvergesToTheSteadyState) {
  ormela_test::TempDir dir(true);
  for (MeshShape shape : {MeshShape::quadrilateral, MeshShape::triangle, MeshShape::hexahedron}) {
    MeshSpec m;
    m.shape = shape;
    m.nx = 8, m.ny = 5, m.nz = 3;
    m.length = {1.0, 0.7, 0.4};
    m.zone_types = {9, 9, 3, 3, 7, 7};
    set_up(ormela_test::build_mesh(m), {{18, "1.0 0.5916079783099616 0.0 0.0 1.0"}});
    const auto& f = settings.freestream;
    for (int lowmemory : {0, 1})
      for (int relax : {1, 2, 3}) {
        if (relax == 3 && lowmemory == 1) continue;  // the matrix-free form stores no blocks
        settings.implicit.lowmemory = lowmemory;
        settings.implicit.relax = relax;
        memory::impallocate();
        perturbed_stream();
        const int steps = steady_steps(300, 1e-8);
        results_row("Steady channel, implicit: residual down to 1e-8", {"shape", "lowmemory", "relax", "steps"},
                    {shape_name(shape), std::to_string(lowmemory), std::to_string(relax), std::to_string(steps)});
        EXPECT_LE(steps, 300) << "shape " << static_cast<int>(shape) << ", lowmemory " << lowmemory << ", relax " << relax;
        double worst = 0.0;
        for (int i = 0; i < xmpielrank; ++i) {
          const double* v = &u_c.val(i, 0, 0);
          worst = std::max({worst, std::abs(v[0] - f.rres), std::abs(v[1] / v[0] - f.uvel)});
        }
        MPI_Allreduce(MPI_IN_PLACE, &worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
        EXPECT_LT(worst, 1e-7) << "shape " << static_cast<int>(shape) << ", lowmemory " << lowmemory << ", relax " << relax;
      }
    settings.implicit.lowmemory = 0;
    settings.implicit.relax = 1;
  }
}

// A relaxation depends only on the state and the residual: the receive buffers of an earlier
// call (here one on another state) do not leak into the next (with 4 processes three of them
// exchange increments).
TEST(ImplicitRelaxation, StartsFromClearedIncrementsAndBuffers) {
  ormela_test::TempDir dir(true);
  for (MeshShape shape : {MeshShape::triangle, MeshShape::tetrahedron}) {
    MeshSpec m = operator_box(shape);
    m.zone_types = {9, 9, 3, 3, 7, 7};
    set_up(ormela_test::build_mesh(m), {{18, "1.0 0.5916079783099616 0.0 0.0 1.0"}});
    const bool three_d = settings.cases.dimensiona == 3;
    // One thread: with more, a sweep may read a neighbour's increment of this sweep or of the
    // last, and the result varies from call to call.
    auto relax = [&] {
#pragma omp parallel num_threads(1)
      {
        advance::calculate_time_step(mpiinfo::n);
        advance::stage_residual(mpiinfo::n, advance::Stage{});
        if (three_d) implicit_time::relaxation(mpiinfo::n, {});
        else implicit_time::relaxation2d(mpiinfo::n, {});
      }
      return std::vector<double>(impdu.data(), impdu.data() + impdu.size());
    };
    perturbed_stream();
    const std::vector<double> first = relax();
    perturbed_stream(-0.2);
    relax();
    perturbed_stream();
    EXPECT_EQ(relax(), first) << "shape " << static_cast<int>(shape);
  }
}

// An increment that is not a number ends every process, with "nan present", the cell's global
// number, shape and centre from the process that owns it: block and matrix-free relaxations.
TEST(ImplicitSteady, NotANumberEndsEveryProcess) {
  ormela_test::TempDir dir(true);
  set_up(ormela_test::build_mesh(operator_box(MeshShape::quadrilateral)), kMachTwo);
  free_stream();
  int owner = -1;
  for (int i = 0; i < xmpielrank; ++i)
    if (ielem[static_cast<std::size_t>(i)].global_id == 0) owner = mpiinfo::n;
  MPI_Allreduce(MPI_IN_PLACE, &owner, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  // The program's residual, with a residual that is not a number in the first global cell.
  const advance::StageResidual r = [](int n, const advance::Stage& s) {
    advance::stage_residual(n, s);
    for (int i = 0; i < xmpielrank; ++i)
      if (ielem[static_cast<std::size_t>(i)].global_id == 0) rhs.val(i, 1) = std::nan("");
  };
  for (int relax : {1, 3}) {
    settings.implicit.relax = relax;
    memory::impallocate();
    free_stream();
    const std::string message = ormela_test::fatal_message([&] {
      advance::calculate_time_step(mpiinfo::n);
      advance::implicit_times_2d(mpiinfo::n, advance::Step{0.0, dt, 0, true}, r);
    });
    if (mpiinfo::n == owner)
      EXPECT_NE(message.find("nan present: implicit increment of cell 1 of GRID.cel, a quadrilateral centred at"), std::string::npos)
          << "relax " << relax << ": " << message;
    else
      EXPECT_NE(message, "") << "relax " << relax;
  }
  settings.implicit.relax = 1;
}

// Navier-Stokes with the turbulence model and a passive scalar in both dimensions: the implicit
// steps keep the state physical and bring the residual down; the two-dimensional step computes
// the vortex criterion too.
TEST(ImplicitSteady, NavierStokesWithTurbulenceAndAScalarRuns) {
  ormela_test::TempDir dir(true);
  for (MeshShape shape : {MeshShape::quadrilateral, MeshShape::hexahedron}) {
    MeshSpec m;
    m.shape = shape;
    m.nx = 8, m.ny = 5, m.nz = 3;
    m.length = {1.0, 0.7, 0.4};
    m.zone_types = {9, 9, 3, 3, 7, 7};
    set_up(ormela_test::build_mesh(m), {{8, "1 101"}, {11, "1 0 1"}, {18, "1.0 0.5916079783099616 0.0 0.0 1.0"},
                                        {24, "1.4 0.72 500.0 1.0"}});
    ASSERT_EQ(impdiagt.extent(1), 2);
    perturbed_stream();
    for (int i = 0; i < xmpielrank; ++i) u_ct.val(i, 0, 0) = 3.0 * settings.freestream.visc, u_ct.val(i, 0, 1) = 0.5;
    const int steps = steady_steps(40, 1e-3);
    EXPECT_LE(steps, 40) << "shape " << static_cast<int>(shape);
    double q = 0.0, low = 1e300;
    for (int i = 0; i < xmpielrank; ++i)
      q = std::max(q, std::abs(step.vortex_q[static_cast<std::size_t>(i)])), low = std::min({low, u_ct.val(i, 0, 0), u_ct.val(i, 0, 1)});
    MPI_Allreduce(MPI_IN_PLACE, &q, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &low, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
    EXPECT_GT(q, 0.0) << "shape " << static_cast<int>(shape) << ": no vortex criterion";
    EXPECT_GE(low, 0.0) << "shape " << static_cast<int>(shape);
  }
}

// ---------------------------------------------------------------------------------------------
// Matrix-free LU-SGS (relax 3).

namespace {

// The Jacobian of the Euler flux through n at u, applied to du (dims + 2 values).
std::vector<double> jacobian_times(int dims, const double* u, const double* n, const double* du) {
  std::vector<double> out(static_cast<std::size_t>(dims + 2), 0.0);
  auto apply = [&](const auto& a) {
    for (int r = 0; r < dims + 2; ++r)
      for (int c = 0; c < dims + 2; ++c) out[static_cast<std::size_t>(r)] += a[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] * du[c];
  };
  if (dims == 3) {
    flow_operations::Matrix5 a;
    flow_operations::compute_jacobianse(a, u, 1.4, n[0], n[1], n[2]);
    apply(a);
  } else {
    flow_operations::Matrix4 a;
    flow_operations::compute_jacobianse2d(a, u, 1.4, n[0], n[1]);
    apply(a);
  }
  return out;
}

// A box periodic in every direction (a small one: 5 x 4 (x 3) cells).
MeshSpec periodic_box(MeshShape shape) {
  MeshSpec m;
  m.shape = shape;
  m.nx = 5, m.ny = 4, m.nz = 3;
  m.length = {1.0, 0.8, 0.6};
  m.periodic = {true, true, dims_of(shape) == 3};
  return m;
}

void use_matrix_free() {
  settings.implicit.relax = 3;
  memory::impallocate();
}

}  // namespace

// The flux difference of a face against its linearisation: exactly zero for a zero increment,
// and apart from (J(U; n) - lambda I) dU (and for a transported scalar q from u_n dq + q du_n)
// by a second-order remainder, a quarter of it when the increment is halved. Over states and
// normals in both dimensions.
TEST(MatrixFree, FluxDifferenceIsZeroForNoIncrementAndLinearToSecondOrder) {
  struct Case {
    int dims;
    std::array<double, 5> u;
    std::array<double, 3> n;
  };
  auto unit = [](std::array<double, 3> v) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return std::array<double, 3>{v[0] / l, v[1] / l, v[2] / l};
  };
  const Case cases[] = {
      {3, {1.0, 0.5, 0.0, 0.0, 2.5}, {1.0, 0.0, 0.0}},        {3, {1.2, -0.3, 0.8, 0.4, 3.1}, unit({0.3, -0.5, 0.8})},
      {3, {0.4, 1.2, 0.1, -0.6, 6.0}, unit({-1.0, 0.2, 0.1})}, {2, {1.0, 0.0, 0.5, 2.5, 0.0}, {0.0, 1.0, 0.0}},
      {2, {1.3, 0.4, -0.2, 2.9, 0.0}, unit({0.6, -0.8, 0.0})}, {2, {0.7, -1.1, 0.9, 4.2, 0.0}, unit({-0.2, -1.0, 0.0})},
  };
  const double lambda = 1.7;
  for (const Case& c : cases) {
    const int nv = c.dims + 2;
    const FaceFrame fr = c.dims == 3 ? transform::face_frame({c.n[0], c.n[1], c.n[2]}) : transform::face_frame2d(c.n[0], c.n[1]);
    const double q = 0.3, zero[6] = {};
    double out[6];
    implicit_time::deltafx(c.dims, fr, 1.4, lambda, c.u.data(), zero, 1, &q, zero, out);
    for (int k = 0; k <= nv; ++k) EXPECT_EQ(out[k], 0.0) << "dims " << c.dims << ", entry " << k;
    const double dir[6] = {0.03, -0.02, 0.05, 0.01, 0.04, 0.02};
    double err[2];
    for (int h = 0; h < 2; ++h) {
      const double s = h == 0 ? 1.0 : 0.5;
      double du[6], dq = s * 0.05;
      for (int k = 0; k < nv; ++k) du[k] = s * dir[k];
      implicit_time::deltafx(c.dims, fr, 1.4, lambda, c.u.data(), du, 1, &q, &dq, out);
      std::vector<double> lin = jacobian_times(c.dims, c.u.data(), c.n.data(), du);
      double un = 0.0, dun = 0.0;
      for (int d = 0; d < c.dims; ++d) un += c.n[static_cast<std::size_t>(d)] * c.u[static_cast<std::size_t>(1 + d)] / c.u[0];
      for (int d = 0; d < c.dims; ++d) dun += c.n[static_cast<std::size_t>(d)] * du[1 + d];
      dun = (dun - un * du[0]) / c.u[0];
      lin.push_back(un * dq + q * dun);
      for (int k = 0; k < nv; ++k) lin[static_cast<std::size_t>(k)] -= lambda * du[k];
      lin[static_cast<std::size_t>(nv)] -= lambda * dq;
      err[h] = 0.0;
      for (int k = 0; k <= nv; ++k) err[h] = std::max(err[h], std::abs(out[k] - lin[static_cast<std::size_t>(k)]));
    }
    EXPECT_GT(err[0], 1e-8) << "dims " << c.dims;
    EXPECT_NEAR(err[1] / err[0], 0.25, 0.02) << "dims " << c.dims << ": " << err[0] << " " << err[1];
  }
}

// The matrix-free diagonal is the scalar diagonal of the stored blocks, and its face radius the
// one of the stored off-diagonal blocks (their density-density entry is -A/2 times it: the mass
// flux does not depend on the density at fixed momentum), Euler and Navier-Stokes.
TEST(MatrixFree, DiagonalIsTheStoredOne) {
  ormela_test::TempDir dir(true);
  for (bool viscous : {false, true})
    for (MeshShape shape : {MeshShape::hexahedron, MeshShape::tetrahedron, MeshShape::quadrilateral, MeshShape::triangle}) {
      std::map<int, std::string> lines = {{18, "1.0 0.5 0.0 0.0 0.7142857142857143"}};
      if (viscous) lines[24] = "1.4 0.72 500.0 1.0", lines[8] = "1 101";
      MeshSpec m = operator_box(shape);
      m.zone_types = {9, 9, 3, 7, 3, 3};
      set_up(ormela_test::build_mesh(m), lines);
      const int nv = settings.cases.nof_variables;
      for (int i = 0; i < xmpielrank; ++i) {
        const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
        set_conserved(i, 1.0 + 0.2 * std::sin(3 * e.centre_x + e.centre_y), {0.5 + 0.1 * std::cos(2 * e.centre_y), 0.1 * e.centre_x, 0.05},
                      0.7 + 0.1 * std::cos(e.centre_x - 2 * e.centre_z));
        step.local_dt[static_cast<std::size_t>(i)] = 0.01 * (1.0 + e.centre_y);
      }
      evaluate();
      const bool three_d = settings.cases.dimensiona == 3;
#pragma omp parallel num_threads(threads())
      {
        if (three_d) implicit_fluxes::calculate_jacobian(mpiinfo::n, {});
        else implicit_fluxes::calculate_jacobian_2d(mpiinfo::n, {});
      }
      std::vector<double> stored, radius;
      for (int i = 0; i < xmpielrank; ++i) {
        const implicit_fluxes::Blocks b = implicit_fluxes::stored_blocks(i);
        stored.push_back(b.diag[0]);
        for (int l = 0; l < ielem[static_cast<std::size_t>(i)].n_faces; ++l)
          radius.push_back(-2.0 * b.off[l * nv * nv] / ielem[static_cast<std::size_t>(i)].face_area[static_cast<std::size_t>(l)]);
      }
      use_matrix_free();
#pragma omp parallel num_threads(threads())
      {
        if (three_d) implicit_fluxes::calculate_jacobian_3d_mf(mpiinfo::n, {});
        else implicit_fluxes::calculate_jacobian_2d_mf(mpiinfo::n, {});
      }
      double worst = 0.0, worst_radius = 0.0;
      std::size_t k = 0;
      for (int i = 0; i < xmpielrank; ++i) {
        worst = std::max(worst, std::abs(impdiag_mf(i) - stored[static_cast<std::size_t>(i)]) / stored[static_cast<std::size_t>(i)]);
        for (int l = 0; l < ielem[static_cast<std::size_t>(i)].n_faces; ++l, ++k)
          worst_radius = std::max(worst_radius, std::abs(impoff_mf(i, l) - radius[k]) / impoff_mf(i, l));
      }
      EXPECT_LT(worst, 1e-14) << "shape " << static_cast<int>(shape) << (viscous ? ", Navier-Stokes" : "");
      EXPECT_LT(worst_radius, 1e-12) << "shape " << static_cast<int>(shape) << (viscous ? ", Navier-Stokes" : "");
      settings.implicit.relax = 1;
    }
}

// On a periodic box at the free stream the matrix-free operator applied to a small increment is
// the derivative of the first-order Rusanov residual.
TEST(MatrixFree, OperatorIsTheDerivativeOfTheRusanovResidualOnAPeriodicBox) {
  ormela_test::TempDir dir(true);
  for (MeshShape shape : {MeshShape::quadrilateral, MeshShape::triangle, MeshShape::hexahedron, MeshShape::tetrahedron}) {
    set_up(ormela_test::build_mesh(periodic_box(shape)), {{18, "1.0 0.5 0.3 0.2 0.7142857142857143"}});
    use_matrix_free();
    free_stream();
    std::vector<double> fd, op;
    derivative_and_operator(random_increment(), fd, op, 1e-8);
    const double difference = relative_difference(op, fd);
    results_row("Matrix-free operator against the derivative of the Rusanov residual, periodic box",
                {"shape", "relative difference"}, {shape_name(shape), figure("%.3g", difference)});
    EXPECT_LT(difference, 1e-6) << "shape " << static_cast<int>(shape);
    settings.implicit.relax = 1;
  }
}

// Before the forward sweep every face toward another process holds the diagonal-only estimate
// b/D of the cell across, as its owner formed it (b the negated residual, D its scalar
// diagonal): on a periodic box at the free stream with a random right-hand side, every process
// owning cells, the received rows equal the owners' values exactly.
TEST(MatrixFree, ReceivedEstimatesAreTheOwnersRightHandSideOverDiagonal) {
  ormela_test::TempDir dir(true);
  for (MeshShape shape : {MeshShape::quadrilateral, MeshShape::triangle, MeshShape::hexahedron, MeshShape::tetrahedron}) {
    const ormela_test::BuiltMesh mesh = ormela_test::build_mesh(periodic_box(shape));
    set_up(mesh, {{18, "1.0 0.5 0.3 0.2 0.7142857142857143"}}, true);
    use_matrix_free();
    free_stream();
    const int nv = settings.cases.nof_variables, cells = static_cast<int>(mesh.cells.size());
    const bool three_d = settings.cases.dimensiona == 3;
#pragma omp parallel num_threads(threads())
    {
      advance::calculate_time_step(mpiinfo::n);
      if (three_d) implicit_fluxes::calculate_jacobian_3d_mf(mpiinfo::n, {});
      else implicit_fluxes::calculate_jacobian_2d_mf(mpiinfo::n, {});
    }
    // The random right-hand side, the owners' estimates by global number, and receive buffers
    // filled with a value no estimate takes.
    const std::vector<double> r = random_increment();
    std::vector<double> expected(static_cast<std::size_t>(cells) * nv, 0.0);
    for (int i = 0; i < xmpielrank; ++i)
      for (int v = 0; v < nv; ++v) {
        rhs.val(i, v) = r[static_cast<std::size_t>(i) * nv + v];
        expected[static_cast<std::size_t>(ielem[static_cast<std::size_t>(i)].global_id) * nv + v] = -rhs.val(i, v) / impdiag_mf(i);
      }
    MPI_Allreduce(MPI_IN_PLACE, expected.data(), static_cast<int>(expected.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    for (FaceValueBuffer& b : iexboundhiri) std::fill(b.values.data.begin(), b.values.data.end(), 1e300);
#pragma omp parallel num_threads(threads())
    implicit_time::lusgs_estimates(mpiinfo::n, {});
    long faces = 0;
    double worst = 0.0;
    const fluxes::FaceList& L = face_list;
    for (int i = 0; i < xmpielrank; ++i)
      for (int l = 0; l < ielem[static_cast<std::size_t>(i)].n_faces; ++l) {
        const int cf = L.cell_faces[static_cast<std::size_t>(i) * kMaxFaces + l];
        if (cf < 0 || (cf >> 1) < L.first_remote()) continue;
        const double* row = iexboundhiri[static_cast<std::size_t>(L.other[cf >> 1])].values.row(face_slots.slot(i, l, 0));
        const double* owner = &expected[static_cast<std::size_t>(ielem[static_cast<std::size_t>(i)].neigh_global[l]) * nv];
        for (int v = 0; v < nv; ++v) worst = std::max(worst, std::abs(row[v] - owner[v]));
        ++faces;
      }
    MPI_Allreduce(MPI_IN_PLACE, &faces, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    if (mpiinfo::isize > 1) {
      EXPECT_GT(faces, 0) << "shape " << static_cast<int>(shape);
    }
    EXPECT_EQ(worst, 0.0) << "shape " << static_cast<int>(shape) << ", " << faces << " faces";
    settings.implicit.relax = 1;
  }
}
