// Monitors on 1, 2 and 4 processes, on states set on the start-up mesh: the residual monitor
// and its stop, the wall-force integration and coefficients, the probe files, the error norms,
// and the output dispatch's files and run-log lines.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>

#include "driver/face_storage.hpp"
#include "driver/monitor_format.hpp"
#include "driver/runlog.hpp"
#include "output/dispatch.hpp"
#include "output/monitors.hpp"
#include "output/vtk.hpp"
#include "output_chain.hpp"
#include "physics/gas.hpp"
#include "run/setup.hpp"

namespace {

using namespace output_test;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

std::vector<std::string> lines_of(const std::string& file) {
  std::istringstream in(ormela_test::read_file(file));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string field_line(int it, const std::vector<double>& values) {
  return library::monitor_int(it, 14) + library::monitor_fields(values);
}

void mesh_and_start(int dims) {
  MeshSpec spec;
  spec.shape = dims == 3 ? MeshShape::mixed : MeshShape::triangle;
  spec.nx = 3;
  spec.ny = 2;
  spec.nz = 4;
  write_mesh(ormela_test::build_mesh(spec));
  start_up();
  memory::sumflux_allocation();
}

// Every cell's residual of variable v := scale * (v + 1); turbulence k := tscale.
void set_residuals(double scale, double tscale) {
  for (int i = 0; i < xmpielrank; ++i) {
    for (int v = 0; v < rhs.variables(); ++v) rhs[i].val(v) = scale * (v + 1);
    for (int k = 0; k < rhst.variables(); ++k) rhst[i].val(k) = tscale;
  }
}

void residual(int dims, bool threads) {
  if (threads) {
#pragma omp parallel num_threads(3)
    {
      if (dims == 3) io::calculate_residual(mpiinfo::n);
      else io::calculate_residual2d(mpiinfo::n);
    }
  } else if (dims == 3) {
    io::calculate_residual(mpiinfo::n);
  } else {
    io::calculate_residual2d(mpiinfo::n);
  }
}

TEST(ResidualMonitor, NormalisesByTheRunningMaximumAndStopsBelowTheLimit) {
  struct Case {
    int dims, turbulence, written;
  };
  for (const Case c : {Case{3, 0, 5}, Case{3, 1, 7}, Case{2, 0, 4}, Case{2, 1, 5}}) {
    ormela_test::TempDir dir(true);
    configure(c.dims);
    settings.cases.turbulence = settings.cases.turbulencemodel = settings.cases.turbulenceequations = c.turbulence;
    settings.time.reslimit = 1e-6;
    mesh_and_start(c.dims);
    const int flow = c.dims == 3 ? 5 : 4;
    // First evaluation: every slot 1.0; a larger residual later is the new maximum.
    set_residuals(1.0, 1.0);
    it = 10;
    residual(c.dims, false);
    set_residuals(2.0, 1.0);
    it = 20;
    residual(c.dims, true);
    EXPECT_EQ(declaration::kill, 0);
    // Flow residuals 1e-4 of their maximum (squares 1e-8) stop the run; the turbulence residual
    // stays at its maximum and does not hold it back.
    set_residuals(2e-4, 1.0);
    it = 30;
    residual(c.dims, true);
    EXPECT_EQ(declaration::kill, 1);
    if (mpiinfo::n == 0) {
      const auto lines = lines_of("residual.dat");
      ASSERT_EQ(lines.size(), 3u);
      std::vector<double> first(c.written, 1.0), third(c.written, 1.0);
      for (int s = 0; s < flow; ++s) third[s] = std::pow(1e-4, 2);
      // Slot 7 of a 3-D one-equation model is written as 1.0.
      EXPECT_EQ(lines[0], field_line(10, first));
      EXPECT_EQ(lines[1], field_line(20, first));
      const std::string expected = field_line(30, third);
      EXPECT_EQ(lines[2].size(), expected.size());
      std::istringstream in(lines[2]);
      int step;
      in >> step;
      EXPECT_EQ(step, 30);
      for (int s = 0; s < c.written; ++s) {
        double x;
        in >> x;
        EXPECT_NEAR(x, third[s], 1e-14) << "slot " << s + 1;
      }
    }
    reset();
  }
}

TEST(ResidualMonitor, SlotsWithoutResidualCountAsConverged) {
  ormela_test::TempDir dir(true);
  configure(3);
  settings.cases.nof_variables = 1;  // linear advection: slots 2 to 5 never receive residuals
  settings.cases.itestcase = 1;
  settings.time.reslimit = 1e-3;
  mesh_and_start(3);
  set_residuals(1.0, 0.0);
  residual(3, true);
  EXPECT_EQ(declaration::kill, 0);
  set_residuals(1e-3, 0.0);
  residual(3, false);
  EXPECT_EQ(declaration::kill, 1);
  if (mpiinfo::n == 0) {
    EXPECT_EQ(lines_of("residual.dat")[0], field_line(0, {1.0, 0.0, 0.0, 0.0, 0.0}));
  }
  reset();
}

// A momentum residual that is rounding error next to the largest momentum residual (the
// z-momentum of a 2-D flow computed on a mesh one cell thick) is written as any other, and stays
// near 0.1 of its own maximum, but does not hold back the stop, which the run log explains; a
// small momentum residual that is not rounding error holds it back, and so does a density
// residual however small next to the momentum ones (other units).
TEST(ResidualMonitor, RoundingErrorMomentumDoesNotHoldBackTheStop) {
  struct Case {
    const char* name;
    int dims, slot;   // the small residual's slot (0-based)
    double fraction;  // its residual over the x-momentum's
    bool stops;
  };
  const Case cases[] = {
      {"3-D z-momentum at 1e-13", 3, 3, 1e-13, true},
      {"3-D z-momentum at 1e-8", 3, 3, 1e-8, false},
      {"2-D y-momentum at 1e-13", 2, 2, 1e-13, true},
      {"3-D density at 1e-13", 3, 0, 1e-13, false},
  };
  const char* names[2][5] = {{"density", "x-momentum", "y-momentum", "energy", ""},
                             {"density", "x-momentum", "y-momentum", "z-momentum", "energy"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ormela_test::TempDir dir(true);
    configure(c.dims);
    settings.time.reslimit = 1e-6;
    mesh_and_start(c.dims);
    const int flow = c.dims == 3 ? 5 : 4;
    auto evaluate = [&](int step, double others, double small) {
      for (int i = 0; i < xmpielrank; ++i)
        for (int v = 0; v < flow; ++v) rhs[i].val(v) = v == c.slot ? small : others;
      it = step;
      residual(c.dims, step == 20);
    };
    evaluate(10, 1.0, c.fraction);
    EXPECT_EQ(declaration::kill, 0);
    // The others fall by 1e-4 (squares 1e-8), the small one to 0.3 of its maximum.
    evaluate(20, 1e-4, 0.3 * c.fraction);
    EXPECT_EQ(declaration::kill, c.stops ? 1 : 0);
    if (mpiinfo::n == 0) {
      const auto lines = lines_of("residual.dat");
      ASSERT_EQ(lines.size(), 2u);
      std::vector<double> second(flow, 1e-8);
      second[c.slot] = 0.09;
      std::istringstream in(lines[1]);
      int step = 0;
      in >> step;
      EXPECT_EQ(step, 20);
      for (int s = 0; s < flow; ++s) {
        double x = -1;
        in >> x;
        EXPECT_NEAR(x, second[s], 1e-15) << "value " << s + 1;
      }
      EXPECT_EQ(lines[1].size(), field_line(20, second).size());
      const std::string log = ormela_test::read_file("history.txt");
      const std::regex why(" the steady run converges: in \"residual\\.dat\" at step 20 the " +
                           std::string(names[c.dims - 2][c.slot]) + " residual \\(value " + std::to_string(c.slot + 1) +
                           "\\) is [.0-9]+E-02, not below reslimit, but it is rounding error \\(its largest "
                           "mean square [.0-9]+E-[0-9]+ against [.0-9]+E\\+00 of the largest momentum residual\\) "
                           "and is not tested\n");
      EXPECT_EQ(std::regex_search(log, why), c.stops) << log;
    }
    reset();
  }
}

TEST(WallForce, FaceIntegralsOfPressureAndShear) {
  configure(3);
  auto& f = settings.freestream;
  f.visc = 1.5e-3;
  f.betaas = 1.5;
  f.suther = 0.412158681;
  const double w2[2] = {0.5, 0.5}, rho[2] = {1.0, 1.0};
  struct Case {
    int dims;
    double p;
    std::vector<double> grad;
    std::array<double, 3> normal;
    double area;
    std::array<double, 3> force;
  };
  const double mu = 1.5e-3, a = 0.8;  // T = T0: Sutherland gives visc
  const std::vector<double> shear3 = {0, a, 0, 0, 0, 0, 0, 0, 0}, shear2 = {0, a, 0, 0};
  const Case cases[] = {
      {3, 1.0, {}, {0, 0, 1}, 0.5, {0, 0, 0}},                          // free stream
      {3, 2.5, {}, {0.6, 0, 0.8}, 0.5, {0.45, 0, 0.6}},                 // (p - pres) A n
      {2, 3.0, {}, {0, -1, 0}, 0.25, {0, -0.5, 0}},                     // 2-D edge
      {3, 1.0, shear3, {0, 1, 0}, 2.0, {-mu * a * 2.0, 0, 0}},          // mu du/dy on a y wall
      {2, 1.0, shear2, {0, 1, 0}, 2.0, {-mu * a * 2.0, 0, 0}},
  };
  for (const Case& c : cases) {
    double force[3] = {0, 0, 0};
    std::vector<double> grad;
    for (int q = 0; q < 2; ++q) grad.insert(grad.end(), c.grad.begin(), c.grad.end());
    const double p[2] = {c.p, c.p};
    io::wall_face_force(c.dims, 2, w2, p, rho, grad.empty() ? nullptr : grad.data(), c.normal.data(), c.area, force);
    for (int d = 0; d < c.dims; ++d) EXPECT_NEAR(force[d], c.force[d], 1e-15) << "component " << d;
  }
  settings = Settings{};
}

// The whole monitor on the unit box with walls on its y-min and x-max sides (far field
// elsewhere), from face values and gradients set at every face point: the free stream gives
// nothing; a uniform pressure p gives (p - pres) on each wall along its outward normal; a linear
// shear u = a y at the free-stream pressure gives mu a (1, -1, 0) (the shear stress a mu on both
// walls), whether the gradients come from the cells (Green-Gauss cells) or the face points.
TEST(WallForce, IntegratesWallFacesOfTheMesh) {
  enum Kind { free_stream, pressure, shear };
  struct Case {
    int dims;
    Kind kind;
    bool threads;
  };
  const double mu = 1.5e-3, a = 0.8, p_wall = 2.5;
  for (const Case c : {Case{3, free_stream, false}, Case{3, pressure, true}, Case{3, shear, true},
                       Case{2, free_stream, true}, Case{2, pressure, false}, Case{2, shear, true}}) {
    SCOPED_TRACE(testing::Message() << c.dims << "-D case " << c.kind);
    ormela_test::TempDir dir(true);
    configure(c.dims);
    auto& f = settings.freestream;
    f.visc = mu;
    f.rres = 1.0;
    f.pres = 1.0;
    f.betaas = 1.5;
    f.suther = 0.412158681;
    if (c.kind == shear) settings.cases.itestcase = 4;
    MeshSpec spec;
    spec.shape = c.dims == 3 ? MeshShape::mixed : MeshShape::triangle;
    spec.nx = 3;
    spec.ny = 2;
    spec.nz = 4;
    spec.zone_types = {9, 3, 3, 9, 9, 9};
    ormela_test::write_grid(spec);
    ormela_test::start_clock();
    ormela_test::read_grid();
    run::allocate_thread_workspaces();
    run::find_face_neighbours();
    run::compute_cell_geometry();
    ormela_test::connect_faces();
    run::compute_face_frames();
    if (c.dims == 3)
      memory::local_reconallocation4();
    else
      memory::local_reconallocation42d();
    const int nv = settings.cases.nof_variables;
    for (int i = 0; i < xmpielrank; ++i) {
      ielem[i].ggs_flag = ielem[i].global_id % 2;  // both sources of the gradients
      if (c.kind == shear && viscous_gradients.allocated()) viscous_gradients.at(i)[1] = a;  // du/dy
      for (int fc = 0; fc < ielem[i].n_faces; ++fc)
        for (int q = 0; q < face_layout.points[i]; ++q) {
          double v[8] = {1.0, 0.3, 0.2, 0.1};
          v[c.dims + 1] = c.kind == pressure ? p_wall : 1.0;  // primitive: rho, velocity, p
          c.dims == 3 ? flow_operations::prim2cons(v) : flow_operations::prim2cons2d(v);
          std::copy(v, v + nv, face_values.at(i, fc, q));
          if (c.kind == shear) face_gradients.at(i, fc, q)[c.dims + 1] = a;  // velocity u, direction y
        }
    }
    it = 3;
    t = 0.125;
    if (c.threads) {
#pragma omp parallel num_threads(3)
      c.dims == 3 ? io::computeforce(mpiinfo::n) : io::computeforce2d(mpiinfo::n);
    } else {
      c.dims == 3 ? io::computeforce(mpiinfo::n) : io::computeforce2d(mpiinfo::n);
    }
    std::array<double, 3> mine{forcex, forcey, forcez}, total{};
    MPI_Allreduce(mine.data(), total.data(), 3, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    std::array<double, 3> expected{0, 0, 0};
    if (c.kind == pressure) expected = {p_wall - 1.0, -(p_wall - 1.0), 0};
    if (c.kind == shear) expected = {mu * a, -mu * a, 0};
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(total[d], expected[d], 1e-13) << "component " << d;
    if (mpiinfo::n == 0) {
      const double q = f.ufreestream * f.ufreestream * f.rres;
      const auto lines = lines_of("FORCE.dat");
      ASSERT_EQ(lines.size(), 1u);
      std::istringstream in(lines[0]);
      int step;
      double time, cl, cd;
      in >> step >> time >> cl >> cd;
      EXPECT_EQ(step, 3);
      EXPECT_EQ(time, 0.125);
      EXPECT_NEAR(cl, 2 * expected[1] / q, 1e-6 * (1 + std::abs(cl)));
      EXPECT_NEAR(cd, 2 * expected[0] / q, 1e-6 * (1 + std::abs(cd)));
    }
    reset();
  }
}

TEST(WallForce, CoefficientsProjectByAngleAndDirectionFactors) {
  ormela_test::TempDir dir(true);
  configure(3);
  auto& f = settings.freestream;
  f.ufreestream = 2.0;
  f.rres = 0.5;  // 2 / (u^2 rho) = 1
  const double np = mpiinfo::isize;
  struct Case {
    double aoa, vy, vz;
    bool three_d;
    double cl, cd;  // per process, for the force (1, 2, 3)
  };
  const Case cases[] = {{0, 1, 1, true, 5, 1}, {90, 1, 1, true, -1, 5}, {0, 0, 1, true, 3, 1}, {0, 1, 1, false, 2, 1}};
  it = 4;
  t = 0.5;
  for (const Case& c : cases) {
    f.aoa = c.aoa;
    f.vectory = c.vy;
    f.vectorz = c.vz;
    const auto coeff = io::force_coefficients(1.0, 2.0, 3.0, c.three_d);
    EXPECT_NEAR(coeff[0], np * c.cl, 1e-14);
    EXPECT_NEAR(coeff[1], np * c.cd, 1e-14);
  }
  if (mpiinfo::n == 0) {
    const auto lines = lines_of("FORCE.dat");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], field_line(4, {0.5, np * 5, np * 1}));
  }
  reset();
}

TEST(ProbeMonitor, OwnersAppendTheirCellsState) {
  for (int dims : {3, 2}) {
    ormela_test::TempDir dir(true);
    configure(dims);
    settings.cases.passivescalar = 1;
    mesh_and_start(dims);
    const int nv = settings.cases.nof_variables;
    for (int i = 0; i < xmpielrank; ++i) {
      for (int v = 0; v < nv; ++v) u_c[i].val(0, v) = cell_value(ielem[i].global_id, v);
      u_ct[i].val(0, 0) = 0.5 * u_c[i].val(0, 0);
    }
    // Probe 1 in the first cell of process 0, probe 2 in the last cell of the last process.
    probei.assign(2, -1);
    if (mpiinfo::n == 0) probei[0] = 0;
    if (mpiinfo::n == mpiinfo::isize - 1) probei[1] = xmpielrank - 1;
    const std::vector<int> probes = probei;
    t = 0.25;
    dims == 3 ? io::probing() : io::probing2d();
    t = 0.5;
    dims == 3 ? io::probing() : io::probing2d();
    MPI_Barrier(MPI_COMM_WORLD);
    for (int k = 0; k < 2; ++k) {
      if (probes[k] < 0) continue;
      std::vector<double> v(8);
      for (int j = 0; j < nv; ++j) v[j] = u_c[probes[k]].val(0, j);
      std::vector<double> fields{0.5};
      if (dims == 3) {
        flow_operations::cons2prim(v.data());
        fields.insert(fields.end(), v.begin(), v.begin() + 5);
      } else {
        fields.insert(fields.end(), {v[0], v[1] / v[0], v[2] / v[0]});
      }
      fields.push_back(0.5);
      const auto lines = lines_of(io::probe_file_name(k + 1));
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[1], library::monitor_fields(fields));
      EXPECT_EQ(lines[0].substr(0, 15), library::monitor_fields({0.25}));
    }
    reset();
  }
  // Linear advection writes no probe file.
  ormela_test::TempDir dir(true);
  configure(3);
  settings.cases.nof_variables = 1;
  probei.assign(1, mpiinfo::n == 0 ? 0 : -1);
  io::probing();
  EXPECT_FALSE(std::filesystem::exists("PROBE.1"));
  reset();
}

TEST(ErrorNorms, ExactSolutionAndAKnownPerturbation) {
  ormela_test::TempDir dir(true);
  configure(3);
  mesh_and_start(3);
  double volume = 0;
  for (int i = 0; i < xmpielrank; ++i) volume += ielem[i].volume;
  MPI_Allreduce(&volume, &totalvolume, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  // The initial state is the exact solution.
  settings.cases.initcond = 2;
  auto exact = io::calculate_error(mpiinfo::n);
  EXPECT_EQ(exact.l0norm, 0.0);
  EXPECT_EQ(exact.l1norm, 0.0);
  // Global cell 5 perturbed by 0.01 in its density.
  double v5 = 0;
  for (int i = 0; i < xmpielrank; ++i)
    if (ielem[i].global_id == 5) {
      u_c[i].val(0, 0) += 0.01;
      v5 = ielem[i].volume;
    }
  MPI_Allreduce(MPI_IN_PLACE, &v5, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  io::ErrorNorms r;
#pragma omp parallel num_threads(3)
  {
    const auto mine = io::calculate_error(mpiinfo::n);
#pragma omp master
    r = mine;
  }
  EXPECT_NEAR(r.l0norm, 0.01, 1e-15);
  EXPECT_NEAR(r.l1norm, 1e-4 * v5, 1e-18);
  settings.cases.initcond = 1;
  io::calculate_error(mpiinfo::n);
  settings.cases.initcond = 3;
  const auto bounds = io::calculate_error(mpiinfo::n);
  if (mpiinfo::n == 0) {
    const auto lines = lines_of("Errors.dat");
    ASSERT_EQ(lines.size(), 4u);
    const std::string head = library::monitor_int(imaxe, 9) + library::monitor_int(1, 5) + library::monitor_int(0, 5);
    for (const auto& l : lines) EXPECT_EQ(l.substr(0, 19), head);
    EXPECT_EQ(lines[0].size(), 19u + 4 * 15);  // L-inf, L2, stencil measure, cost
    EXPECT_EQ(lines[1].substr(19, 30), library::monitor_fields({0.01, std::sqrt(1e-4 * v5 / totalvolume)}));
    EXPECT_EQ(lines[2].size(), 19u + 2 * 15);  // initcond 1: L-inf and stencil measure
    EXPECT_EQ(lines[3].size(), 19u + 4 * 15);  // initcond 3: maximum, minimum, measure, cost
  }
  double umax = -1e300, umin = 1e300;
  for (int i = 0; i < xmpielrank; ++i) {
    umax = std::max(umax, u_c[i].val(0, 0));
    umin = std::min(umin, u_c[i].val(0, 0));
  }
  MPI_Allreduce(MPI_IN_PLACE, &umax, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &umin, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
  EXPECT_EQ(bounds.l0norm, umax);
  EXPECT_EQ(bounds.l1norm, umin);
  reset();
}

TEST(OutputDispatch, WritersByCodeAndRunLogLines) {
  ormela_test::TempDir dir(true);
  configure(3);
  mesh_and_start(3);
  it = 6;
  t = 0.75;
  for (int code : {2, 3, 7}) {
    settings.output.tecplot = code;
    io::grid_write(it, t);
    io::volume_solution_write(it, t);
  }
  if (mpiinfo::n == 0) {
    EXPECT_TRUE(std::filesystem::exists("OUT_6.vtk"));
    for (int p = 0; p < mpiinfo::isize; ++p) EXPECT_TRUE(std::filesystem::exists(io::vtk_volume_name(6, p)));
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(".")) files += e.path().extension() == ".vtk";
    EXPECT_EQ(files, 1 + mpiinfo::isize);
    std::vector<std::string> log;
    for (const auto& l : lines_of("history.txt"))
      if (l.find("output") != std::string::npos) log.push_back(l);
    const std::string time = (library::FreeLine() << 0.75).str();
    ASSERT_EQ(log.size(), 6u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(log[2 * k], " output1" + time);
      EXPECT_EQ(log[2 * k + 1], " finished writing output" + time);
    }
  }
  reset();
}

}  // namespace
