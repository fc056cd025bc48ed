// Dual time stepping through the program's set-up and time loop on 1, 2 and 4 processes: the
// same solution after a few steps for every partition and thread count; the loop control of the
// implicit inner iterations (the stop tests, the levels after a step, the monitor lines in
// "res1.txt" or "fort.777"); an increment that is not a number ends every process.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "advance/timestep.hpp"
#include "driver/runlog.hpp"
#include "solver/implicit.hpp"
#include "solver/residual.hpp"
#include "support/fatal_capture.hpp"
#include "validation_fixture.hpp"

namespace {

using namespace validation;

MeshSpec periodic_box(int dims, int n) {
  MeshSpec box;
  box.shape = dims == 2 ? MeshShape::quadrilateral : MeshShape::hexahedron;
  box.nx = box.ny = n, box.nz = dims == 2 ? 1 : n;
  box.length = dims == 2 ? std::array<double, 3>{10.0, 10.0, 1.0} : std::array<double, 3>{6.283185307179586, 6.283185307179586, 6.283185307179586};
  box.periodic = {true, true, dims == 3};
  return box;
}

// The isentropic vortex (2-D) or the Taylor-Green vortex (3-D), first order, `steps` steps of
// the scheme (rungekutta 11 with relax 1 or 3, or 12).
Lines dual_lines(int dims, int rungekutta, int relax, int steps, const std::string& inner) {
  return {{5, std::to_string(dims) + " 0 " + (relax == 3 ? "91" : "0")},
          {8, dims == 2 ? "2 65" : "2 95"},
          {18, "1.0 1.0 0.0 0.0 1.0"},
          {30, "1 2 1 1 1"},
          {36, std::to_string(rungekutta) + (rungekutta == 11 ? " 5.0 " : " 0.9 ") + (dims == 2 ? "0.1 " : "0.01 ") + inner},
          {39, "1 0 1.0"},
          {48, "100.0 " + std::to_string(steps) + " 3600.0"}};
}

// The physical step of dual_lines.
double dims_step(int dims) { return dims == 2 ? 0.1 : 0.01; }

struct Scheme {
  int rungekutta, relax;
};
constexpr Scheme kSchemes[] = {{11, 1}, {11, 3}, {12, 1}};

// After three steps with the inner iterations converged to 1e-10, every cell on process 0 with
// one thread and contiguous blocks on every process with four threads agree to 1e-7.
TEST(DualTimeAcrossProcesses, SameSolutionForEveryPartitionAndThreadCount) {
  ormela_test::TempDir dir(true);
  for (int dims : {2, 3})
    for (const Scheme& s : kSchemes) {
      const BuiltMesh built = ormela_test::build_mesh(periodic_box(dims, dims == 2 ? 12 : 5));
      const int cells = static_cast<int>(built.cells.size());
      std::vector<int> blocks(static_cast<std::size_t>(cells));
      for (int g = 0; g < cells; ++g) blocks[static_cast<std::size_t>(g)] = static_cast<int>(static_cast<long long>(g) * mpiinfo::isize / cells);
      std::vector<double> reference;
      for (int run = 0; run < 2; ++run) {
        set_up(dual_lines(dims, s.rungekutta, s.relax, 3, "500 1.0e-10"), built, run == 0 ? 1 : 4,
               run == 0 ? std::vector<int>(static_cast<std::size_t>(cells), 0) : blocks);
        march();
        const std::vector<double> solution = gather_solution();
        if (run == 0) reference = solution;
      }
      const double d = relative_difference(reference, gather_solution());
      results_row("Dual time on contiguous blocks of every process, 4 threads, against 1 process x 1 thread",
                  {"dims", "rungekutta", "relax", "processes", "largest relative difference"},
                  {std::to_string(dims), std::to_string(s.rungekutta), std::to_string(s.relax),
                   std::to_string(mpiinfo::isize), figure("%.2e", d)});
      EXPECT_LT(d, 1e-7) << dims << "-D, rungekutta " << s.rungekutta << ", relax " << s.relax;
    }
}

std::vector<std::vector<double>> monitor_lines(const char* name) {
  std::vector<std::vector<double>> out;
  std::ifstream in(name);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<double> v;
    for (double x; words >> x;) v.push_back(x);
    out.push_back(v);
  }
  return out;
}

struct LoopCase {
  const char* name;
  int dims, rungekutta, relax;
  const char* inner;    // upperlimit and reslimit
  const char* monitor;  // the file of the monitor lines
  int lines;            // lines expected, 0: more than one, the last at most 1e-6
  bool unconverged;     // the step stops at upperlimit above reslimit
};

// One step from the initial state: the levels after it, the monitor lines of process 0,
// "res1.txt" appended to, not replaced, and in "history.txt" a line for a step whose inner
// iterations stopped at upperlimit above reslimit and the count of such steps at the end.
TEST(DualTimeLoop, StopTestsLevelsAndMonitors) {
  ormela_test::TempDir dir(true);
  const LoopCase cases[] = {
      {"3-D, one iteration", 3, 11, 1, "1 1.0e-8", "res1.txt", 1, true},
      {"3-D matrix-free, reslimit 1", 3, 11, 3, "20 1.0", "res1.txt", 1, false},
      {"3-D explicit, one iteration", 3, 12, 1, "1 1.0e-8", "fort.777", 1, true},
      {"2-D, one iteration", 2, 11, 1, "1 1.0e-8", "fort.777", 1, true},
      {"2-D matrix-free, converged", 2, 11, 3, "50 1.0e-6", "fort.777", 0, false},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (mpiinfo::n == 0) {
      std::filesystem::remove("fort.777");
      std::filesystem::remove("history.txt");
      ormela_test::write_file("res1.txt", " 0.5 1 99\n");  // an earlier run's line
    }
    set_up(dual_lines(c.dims, c.rungekutta, c.relax, 1, c.inner), ormela_test::build_mesh(periodic_box(c.dims, 4)), 2);
    const std::vector<double> start(u_c.level(0), u_c.level(0) + u_c.level_size());
    march();
    for (std::size_t k = 0; k < start.size(); ++k) {
      ASSERT_EQ(u_c.level(1)[k], u_c.level(0)[k]);  // U^n := U^(n+1)
      ASSERT_EQ(u_c.level(2)[k], start[k]);         // U^(n-1) := the starting state
    }
    EXPECT_NE(std::vector<double>(u_c.level(0), u_c.level(0) + u_c.level_size()), start);
    if (mpiinfo::n != 0) continue;
    const std::string history = ormela_test::read_file("history.txt");
    const std::string step_line =
        " dual time: step 1 time " + library::free_real(dims_step(c.dims)) +
        " not converged, residual 1.0000000000000000E+00 above reslimit 1.0000000000000000E-08 after upperlimit 1 "
        "pseudo-iterations\n";
    EXPECT_EQ(history.find(step_line) != std::string::npos, c.unconverged) << history;
    EXPECT_NE(history.find(std::string(" dual time: ") + (c.unconverged ? "1" : "0") +
                           " of 1 physical steps not converged (stopped at upperlimit above reslimit)\n"),
              std::string::npos)
        << history;
    std::vector<std::vector<double>> lines = monitor_lines(c.monitor);
    if (std::string(c.monitor) == "res1.txt") {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front(), (std::vector<double>{0.5, 1, 99}));
      lines.erase(lines.begin());
    }
    if (c.lines > 0) {
      ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.lines));
    } else {
      ASSERT_GT(lines.size(), 2u);
      EXPECT_LE(lines.back()[0], 1e-6);
      EXPECT_GT(lines[lines.size() - 2][0], 1e-6);
    }
    for (std::size_t k = 0; k < lines.size(); ++k) {
      ASSERT_EQ(lines[k].size(), 3u);
      if (k == 0) {
        EXPECT_EQ(lines[k][0], 1.0);
      }
      EXPECT_EQ(lines[k][1], static_cast<double>(k + 1));
      EXPECT_EQ(lines[k][2], 0.0);  // the step count before the step
    }
  }
}

// A residual that is not a number in the first global cell ends every process, with "nan
// present", the cell's global number, shape and centre from its owner, under both implicit
// relaxations and the explicit one.
TEST(DualTimeLoop, NotANumberEndsEveryProcess) {
  ormela_test::TempDir dir(true);
  const BuiltMesh built = ormela_test::build_mesh(periodic_box(3, 4));
  for (const Scheme& s : kSchemes) {
    set_up(dual_lines(3, s.rungekutta, s.relax, 1, "5 1.0e-8"), built, 1);
    int owner = -1;
    for (int i = 0; i < xmpielrank; ++i)
      if (ielem[static_cast<std::size_t>(i)].global_id == 0) owner = mpiinfo::n;
    MPI_Allreduce(MPI_IN_PLACE, &owner, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    const advance::StageResidual r = [](int n, const advance::Stage& st) {
      advance::stage_residual(n, st);
      for (int i = 0; i < xmpielrank; ++i)
        if (ielem[static_cast<std::size_t>(i)].global_id == 0) rhs.val(i, 2) = std::nan("");
    };
    const std::string message = ormela_test::fatal_message([&] {
      advance::calculate_time_step(mpiinfo::n);
      advance::scheme_of(declaration::time_scheme_traits(s.rungekutta).scheme, false, 3)(mpiinfo::n, advance::Step{0.0, 0.01, 0, true}, r);
    });
    const std::string expected = s.rungekutta == 11 ? "nan present: implicit increment of cell 1 of GRID.cel, a hexahedron "
                                                    : "nan present: pseudo-time increment of cell 1 of GRID.cel, a hexahedron ";
    if (mpiinfo::n == owner) {
      EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
      EXPECT_NE(message.find(", in step 1 from time 0 to 0.01: "), std::string::npos) << message;
    } else {
      EXPECT_NE(message, "");
    }
  }
}

// The physical time term of the implicit diagonals: 1.5 V/dt more than the steady scheme's, on
// the mean flow and on the passive scalar (Navier-Stokes), stored and matrix-free alike.
TEST(DualTimeLoop, DiagonalsCarryThePhysicalTimeTerm) {
  ormela_test::TempDir dir(true);
  for (int relax : {1, 3}) {
    Lines lines = dual_lines(3, 11, relax, 1, "5 1.0e-8");
    lines[8] = "1 95", lines[11] = "0 0 1", lines[24] = "1.4 0.72 500.0 1.0";
    set_up(lines, ormela_test::build_mesh(periodic_box(3, 3)), 1);
    for (int i = 0; i < xmpielrank; ++i) u_ct.val(i, 0, 0) = 0.1 + 0.01 * i;
    advance::stage_residual(mpiinfo::n, advance::Stage{});
    advance::calculate_time_step(mpiinfo::n);
    // The physical step reaches the Jacobians as their argument alone.
    const double h = 0.05;
    dt = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> diag[2];
    for (int rk : {10, 11}) {
      settings.time.rungekutta = rk;
      const implicit_fluxes::PhysicalTerm term{rk == 11, h};
      if (relax == 3) implicit_fluxes::calculate_jacobian_3d_mf(mpiinfo::n, term);
      else implicit_fluxes::calculate_jacobian(mpiinfo::n, term);
      for (int i = 0; i < xmpielrank; ++i) {
        diag[rk - 10].push_back(relax == 3 ? impdiag_mf(i) : impdiag(i, 0, 0));
        diag[rk - 10].push_back(impdiagt(i, 0));
      }
    }
    for (int i = 0; i < xmpielrank; ++i)
      for (int k = 0; k < 2; ++k) {
        const std::size_t j = static_cast<std::size_t>(2 * i + k);
        EXPECT_NEAR(diag[1][j] - diag[0][j], 1.5 * ielem[static_cast<std::size_t>(i)].volume / 0.05, 1e-10 * diag[1][j])
            << "relax " << relax << (k == 0 ? ", mean flow" : ", passive scalar");
      }
  }
}

}  // namespace
