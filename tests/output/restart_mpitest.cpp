// Restart files on 1, 2 and 4 processes: the layout as numpy reads it, a file written on one
// partition read back on another (every cell's values identical), the laminar-file and
// averaging rules, the steady header, the start-up checks of the files' lengths, and a
// checkpoint that cannot be written leaving the previous one intact.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "output/restart.hpp"
#include "output/monitors.hpp"
#include "output_chain.hpp"
#include "physics/gas.hpp"
#include "support/fatal_capture.hpp"

namespace {

using namespace output_test;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

// Small mesh with cells of several shapes in 3-D and triangles in 2-D. The tests that write and
// then read a checkpoint build it once, and the second start-up finds it still in the temporary
// folder, so a global cell number means the same cell in both halves.
ormela_test::BuiltMesh mixed_mesh(int dims) {
  MeshSpec spec;
  spec.shape = dims == 3 ? MeshShape::mixed : MeshShape::triangle;
  spec.nx = 3;
  spec.ny = 2;
  spec.nz = 4;
  return ormela_test::build_mesh(spec);
}

// One layout to check; `header` is the expected header length in bytes. It is 4 for the integer
// step plus 8 per real: 12 with the time alone, 20 with the time and a second real, 4 + 8 * 6 = 52
// for six residual maxima.
struct LayoutCase {
  int dims, rungekutta, initcond, turbulence, passivescalar, header;
};

// Each case writes a checkpoint on all processes, then process 0 alone has the Python script print
// it as keyword-tagged text and compares that with the formulas that filled the state. The script
// is told the header length and the values per cell.
TEST(RestartFile, LayoutAsNumpyReadsIt) {
  // The turbulent steady case has six maxima, five for the flow and one for the turbulence. The
  // passive scalar of the fourth case widens the cell blocks but leaves its header at 12 bytes.
  const LayoutCase cases[] = {
      {3, 3, 0, 0, 0, 12}, {3, 3, 95, 0, 0, 20}, {3, 5, 0, 1, 0, 4 + 8 * 6}, {2, 3, 0, 0, 1, 12}, {2, 10, 0, 0, 0, 4 + 8 * 4}};
  for (const LayoutCase& c : cases) {
    ormela_test::TempDir dir(true);
    configure(c.dims);
    settings.time.rungekutta = c.rungekutta;
    settings.cases.initcond = c.initcond;
    settings.cases.turbulence = c.turbulence;
    settings.cases.turbulencemodel = settings.cases.turbulenceequations = c.turbulence;
    settings.cases.passivescalar = c.passivescalar;
    write_mesh(mixed_mesh(c.dims));
    start_up();
    set_state(0, 0);
    // The header records the step and time the writer is given, not the run's clock, which it
    // leaves as it was.
    it = 3;
    t = 9.0;
    // Only the initcond 95 case expects this value back, as the second real of its header.
    taylor = 2.25;
    // The number of slots follows from the settings, so the array is sized after they are set and
    // before it is filled. The values are multiples of 0.125, exact in binary and different in
    // each slot, so an exact comparison also catches slots written in the wrong order.
    io::size_residual_slots();
    for (std::size_t s = 0; s < initialres.size(); ++s) initialres[s] = 0.125 * (s + 1);
    io::checkpoint(mpiinfo::n, 7, 0.5);
    EXPECT_EQ(it, 3);
    EXPECT_EQ(t, 9.0);
    EXPECT_EQ(io::restart_write_header_bytes(), c.header);
    if (mpiinfo::n == 0) {
      // B counts the reals stored per cell, with the turbulence and scalar switches serving as
      // counts of 0 or 1. The 3-D turbulent case has B = 5 + 1 = 6, hence 48 bytes per cell.
      const int nv = settings.cases.nof_variables, B = nv + c.turbulence + c.passivescalar;
      EXPECT_FALSE(std::filesystem::exists("RESTART.dat.tmp"));
      const auto r = ormela_test::run_command({"/usr/bin/python3", ORMELA_SOURCE_DIR "/tests/output/restart_layout.py",
                                               "RESTART.dat", std::to_string(c.header), std::to_string(B)});
      ASSERT_EQ(r.status, 0) << r.output;
      std::istringstream in(r.output);
      std::string key;
      int blocks = 0;
      while (in >> key) {
        if (key == "length") {
          long long length;
          in >> length;
          EXPECT_EQ(length, c.header + 8LL * B * imaxe);
        } else if (key == "step") {
          int step;
          in >> step;
          EXPECT_EQ(step, 7);
        } else if (key == "header") {
          std::string line;
          // The number of header reals depends on the case, so the rest of the line is taken whole
          // and its reals are counted.
          std::getline(in, line);
          std::istringstream h(line);
          std::vector<double> reals;
          for (double x; h >> x;) reals.push_back(x);
          // The threshold separates the steady schemes from the others only for the values 3, 5
          // and 10 used in this table. Dual time (11 and 12) also lies above it but writes a time
          // header, so adding such a case needs another condition here.
          if (c.rungekutta >= 5) {
            ASSERT_EQ(reals.size(), std::size_t(nv + c.turbulence));
            for (std::size_t s = 0; s < reals.size(); ++s) EXPECT_EQ(reals[s], 0.125 * (s + 1));
          } else {
            ASSERT_EQ(reals.size(), c.initcond == 95 ? 2u : 1u);
            EXPECT_EQ(reals[0], 0.5);
            if (c.initcond == 95) {
              EXPECT_EQ(reals[1], 2.25);
            }
          }
        } else if (key == "block") {
          int g;
          in >> g;
          // Blocks are expected in global cell order from 0, whatever the partition that wrote
          // them; the total after the loop catches output that ends early.
          EXPECT_EQ(g, blocks);
          for (int v = 0; v < B; ++v) {
            double x;
            in >> x;
            EXPECT_EQ(x, cell_value(g, v)) << "cell " << g << " value " << v;
          }
          ++blocks;
        }
      }
      EXPECT_EQ(blocks, imaxe);
    }
    // Settings, state and mesh data are globals shared by the tests of this program, so they are
    // cleared before the next case configures its own.
    reset();
  }
}

// Written with the cells on `write_on` processes (0: partitioned over all), read with them on
// `read_on`; a turbulent run with a passive scalar and averages.
void round_trip(int dims, int write_on, int read_on) {
  ormela_test::TempDir dir(true);
  // Both halves call this, because the reset between them discards the settings along with the
  // state. The reading half must describe the same file content as the writing half produced.
  auto setup = [&] {
    configure(dims);
    auto& c = settings.cases;
    c.itestcase = 4;
    c.governingequations = 1;
    c.turbulence = c.turbulencemodel = c.turbulenceequations = 1;
    c.passivescalar = 1;
    settings.output.averaging = 1;
    settings.restart.ires_unsteady = 1;
    // This setting and `lamps` describe the file to be read: it holds a turbulence value and a
    // passive scalar for each cell.
    settings.restart.prev_turbmodel = 1;
    settings.restart.lamps = 1;
  };
  setup();
  write_mesh(mixed_mesh(dims));
  start_up(write_on);
  set_state(0, 0);
  // Averages live in a time level of their own, whose index depends on the scheme. It is filled
  // with variant 1 of the cell values and level 0 with variant 0, so a reader that confused the
  // two levels would fail the comparison.
  const int a = declaration::time_scheme_traits(3).average_level;
  set_state(a, 1);
  // The statistics are built from the global cell number, which survives repartitioning, and are
  // exact in binary: statistic 3 of cell 10 is 11.5.
  for (int i = 0; i < xmpielrank; ++i)
    for (int s = 0; s < 7; ++s) u_c[i].stats(s) = 0.5 * s + ielem[i].global_id;
  it = 12;
  t = 1.75;
  io::checkpoint(mpiinfo::n, it, t);
  io::checkpointav(mpiinfo::n, it, t);
  reset();

  setup();
  settings.restart.average_restart = 1;  // "RESTARTav.dat" exists
  start_up(read_on);
  // The step and time reach `restart` and `res_time` here, before any cell is read; rest_read then
  // loads the cells and sets the run's own `it` and `t`.
  io::checkres();
  EXPECT_EQ(restart, 12);
  EXPECT_EQ(res_time, 1.75);
  io::rest_read(mpiinfo::n);
  EXPECT_EQ(it, 12);
  EXPECT_EQ(t, 1.75);
  const int nv = settings.cases.nof_variables;
  for (int i = 0; i < xmpielrank; ++i) {
    // A local index denotes another cell after repartitioning, so expected values are recomputed
    // from the global number. The comparisons are exact because storing and reading a real must
    // not change its bits.
    const int g = ielem[i].global_id;
    for (int v = 0; v < nv; ++v) {
      ASSERT_EQ(u_c[i].val(0, v), cell_value(g, v, 0)) << "cell " << g;
      ASSERT_EQ(u_c[i].val(a, v), cell_value(g, v, 1)) << "cell " << g;
    }
    // Index 0 is the turbulence value and 1 the passive scalar; they follow the flow variables in
    // the numbering of cell_value, so in 3-D they are values 5 and 6.
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(u_ct[i].val(0, k), cell_value(g, nv + k, 0));
      ASSERT_EQ(u_ct[i].val(a, k), cell_value(g, nv + k, 1));
    }
    for (int s = 0; s < 7; ++s) ASSERT_EQ(u_c[i].stats(s), 0.5 * s + g);
  }
  reset();
}

// The pairs go from all processes to one, from one to all, and between two and all. The minimum
// keeps the third call valid on a single process, and the last is skipped there.
TEST(RestartFile, WrittenOnOnePartitionReadOnAnother) {
  const int np = mpiinfo::isize;
  round_trip(3, 0, 1);
  round_trip(3, 1, 0);
  round_trip(2, 0, std::min(2, np));
  if (np >= 2) round_trip(3, 2, np);
}

TEST(RestartFile, LaminarFileStartsTheTurbulenceAtItsFreeStreamValue) {
  ormela_test::TempDir dir(true);
  configure(3);
  write_mesh(mixed_mesh(3));
  start_up();
  set_state(0, 0);
  it = 3;
  t = 0.25;
  io::checkpoint(mpiinfo::n, it, t);
  reset();

  // The second half turns the turbulence on without declaring it in the file through
  // prev_turbmodel, so the reader has to accept five values per cell and supply the sixth itself.
  configure(3);
  auto& c = settings.cases;
  c.itestcase = 4;
  c.turbulence = c.turbulencemodel = c.turbulenceequations = 1;
  settings.freestream.visc = 2e-3;
  settings.turb.turbinit = 3.0;
  settings.restart.ires_unsteady = 1;
  start_up();
  io::checkres();
  io::rest_read(mpiinfo::n);
  for (int i = 0; i < xmpielrank; ++i) {
    for (int v = 0; v < 5; ++v) ASSERT_EQ(u_c[i].val(0, v), cell_value(ielem[i].global_id, v));
    // The expected value is left as the product of viscosity and turbinit, since an exact
    // comparison with a rounded literal such as 0.006 could fail.
    ASSERT_EQ(u_ct[i].val(0, 0), 2e-3 * 3.0);
  }
  reset();
}

// A run reads the header form that its own scheme writes, whatever ires_unsteady says; a file
// of the other form is read in that form when ires_unsteady describes it (a steady run
// continued by a time-accurate one and the reverse), else refused with one line naming both
// forms and the setting. The steady header restores the residual maxima and leaves the time 0.
// Where both forms have the same length (linear advection) ires_unsteady 0 picks the residual
// header, else the run's own form is read.
TEST(RestartFile, HeaderFormOfTheSchemeOrTheOneIresUnsteadyDescribes) {
  struct Case {
    int written_by, read_by, ires_unsteady;
    const char* refused;  // the checkpoint the message says the file is; null: read
    bool linear = false;  // linear advection: one value per cell, both headers 12 bytes long
  };
  // With four variables a steady header takes 4 + 8 * 4 = 36 bytes against 12 for the time, so the
  // file length tells the forms apart. In {5, 3, 1} both the scheme and ires_unsteady call for the
  // 12-byte form, which a 36-byte header does not fit, hence the refusal. With one variable both
  // take 12 bytes and the length decides nothing.
  const Case cases[] = {{5, 5, 1, nullptr},
                        {10, 10, 1, nullptr},
                        {3, 3, 0, nullptr},
                        {5, 3, 0, nullptr},
                        {3, 10, 1, nullptr},
                        {5, 3, 1, "a steady scheme's checkpoint"},
                        {3, 10, 0, "a time-accurate scheme's checkpoint"},
                        {5, 3, 0, nullptr, true},
                        {5, 5, 1, nullptr, true}};
  const auto setup = [](const Case& c, int rungekutta) {
    configure(2);
    settings.time.rungekutta = rungekutta;
    if (c.linear) {
      settings.cases.governingequations = 3;
      settings.cases.itestcase = 1;
      settings.cases.nof_variables = 1;
      settings.cases.initcond = 2;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("written by temporder " + std::to_string(c.written_by) + ", read by " + std::to_string(c.read_by) +
                 " with ires_unsteady " + std::to_string(c.ires_unsteady) + (c.linear ? ", linear advection" : ""));
    ormela_test::TempDir dir(true);
    setup(c, c.written_by);
    write_mesh(mixed_mesh(2));
    start_up();
    set_state(0, 0);
    io::size_residual_slots();
    for (int s = 0; s < 4; ++s) initialres[s] = 1.0 + s;
    io::checkpoint(mpiinfo::n, 40, 9.0);
    reset();

    // The mesh is not written again: start_up finds the one left in the folder by the first half.
    setup(c, c.read_by);
    settings.restart.ires_unsteady = c.ires_unsteady;
    start_up();
    const int nv = settings.cases.nof_variables;
    const bool steady_file = c.written_by == 5 || c.written_by == 10;
    if (c.refused) {
      // The check runs on all processes, but the message is examined on process 0 alone.
      const std::string msg = ormela_test::fatal_message([] { io::checkres(); });
      if (mpiinfo::n == 0) {
        EXPECT_NE(msg.find(std::string("fits ") + c.refused), std::string::npos) << msg;
        EXPECT_NE(msg.find(std::string("reads the ") + (steady_file ? "time" : "residual") + " header"),
                  std::string::npos)
            << msg;
        // The advice follows the file, not the run: 0 for a residual header, 1 for a time header.
        EXPECT_NE(msg.find("set ires_unsteady (second value of line 60 of \"ORMELA.DAT\") to " +
                           std::string(steady_file ? "0" : "1")),
                  std::string::npos)
            << msg;
      }
      reset();
      continue;
    }
    io::checkres();
    EXPECT_EQ(restart, 40);
    EXPECT_EQ(res_time, steady_file ? 0.0 : 9.0);
    io::rest_read(mpiinfo::n);
    if (steady_file) {
      for (int s = 0; s < nv; ++s) EXPECT_EQ(initialres[s], 1.0 + s);
    }
    for (int i = 0; i < xmpielrank; ++i)
      for (int v = 0; v < nv; ++v) ASSERT_EQ(u_c[i].val(0, v), cell_value(ielem[i].global_id, v));
    reset();
  }
}

TEST(RestartFile, StartUpRejectsFilesOfAnotherLength) {
  ormela_test::TempDir dir(true);
  configure(3);
  write_mesh(mixed_mesh(3));
  start_up();
  it = 5;
  io::checkpoint(mpiinfo::n, it, t);
  // Header of 12 bytes plus five reals per cell.
  const long long good = 12 + 40LL * imaxe;
  struct Bad {
    const char* file;
    long long length;
    int lamps;
  };
  // Cut short; the right length for one passive scalar more; an averages file of another run.
  for (const Bad& b : {Bad{"RESTART.dat", good - 8, 0}, Bad{"RESTART.dat", good, 1}, Bad{"RESTARTav.dat", 16, 0}}) {
    if (mpiinfo::n == 0) {
      // The intact checkpoint is set aside and renamed back at the end of the case, so damage does
      // not carry over to the next one.
      std::filesystem::copy_file("RESTART.dat", "keep.dat", std::filesystem::copy_options::overwrite_existing);
      if (std::string(b.file) == "RESTART.dat") std::filesystem::resize_file("RESTART.dat", b.length);
      else ormela_test::write_file(b.file, std::string(b.length, 'x'));
    }
    // The other processes must not look at the file before process 0 has finished altering it; the
    // barrier at the end of the loop does the same for the restoration.
    MPI_Barrier(MPI_COMM_WORLD);
    settings.restart.ires_unsteady = 1;
    settings.restart.lamps = b.lamps;
    settings.output.averaging = std::string(b.file) == "RESTARTav.dat" ? 1 : 0;
    settings.restart.average_restart = settings.output.averaging;
    const std::string msg = ormela_test::fatal_message([] { io::checkres(); });
    if (mpiinfo::n == 0) {
      // The length asked for depends on the settings: 40 bytes per cell without a scalar, 48 with
      // one, and 88 for the averages file. In the second case the file itself is unchanged and
      // only the expectation grows.
      const long long expected = std::string(b.file) == "RESTART.dat" ? 12 + 8LL * (5 + b.lamps) * imaxe : 12 + 8LL * 11 * imaxe;
      EXPECT_NE(msg.find(std::string("\"") + b.file + "\""), std::string::npos) << msg;
      EXPECT_NE(msg.find("length " + std::to_string(std::string(b.file) == "RESTART.dat" ? b.length : 16)), std::string::npos) << msg;
      EXPECT_NE(msg.find(std::to_string(expected) + " bytes"), std::string::npos) << msg;
      std::filesystem::rename("keep.dat", "RESTART.dat");
      std::filesystem::remove("RESTARTav.dat");
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
  reset();
}

TEST(RestartFile, CheckpointThatCannotBeWrittenKeepsThePreviousOne) {
  ormela_test::TempDir dir(true);
  configure(3);
  write_mesh(mixed_mesh(3));
  start_up();
  set_state(0, 0);
  io::checkpoint(mpiinfo::n, it, t);
  const std::string before = ormela_test::read_file("RESTART.dat");
  if (mpiinfo::n == 0) {
    // A directory with something inside, standing at the temporary name, can neither be opened for
    // writing nor removed as a plain file, so the write fails without relying on file permissions.
    std::filesystem::create_directories("RESTART.dat.tmp/in-the-way");
  }
  MPI_Barrier(MPI_COMM_WORLD);
  // The state changes between the two writes, so the bytes show which of them "RESTART.dat" holds.
  set_state(0, 1);
  const std::string msg = ormela_test::fatal_message([] { io::checkpoint(mpiinfo::n, it, t); });
  if (mpiinfo::n == 0) {
    EXPECT_NE(msg.find("\"RESTART.dat\": cannot write the checkpoint"), std::string::npos) << msg;
    EXPECT_EQ(ormela_test::read_file("RESTART.dat"), before);
    std::filesystem::remove_all("RESTART.dat.tmp");
  }
  MPI_Barrier(MPI_COMM_WORLD);
  // A later checkpoint replaces the file whole and leaves no temporary file.
  io::checkpoint(mpiinfo::n, it, t);
  if (mpiinfo::n == 0) {
    EXPECT_NE(ormela_test::read_file("RESTART.dat"), before);
    EXPECT_EQ(ormela_test::read_file("RESTART.dat").size(), before.size());
    EXPECT_FALSE(std::filesystem::exists("RESTART.dat.tmp"));
  }
  reset();
}

// Dual time: the previous time level waits, with "RESTART.dat", until both are complete; it
// holds the checkpoint's step and time, the physical step between the levels and level 2, which
// a restart on another partition reads back. A file of another checkpoint, of another length or
// without a step between the levels ends the start with one line naming it.
TEST(RestartFile, PreviousTimeLevelTravelsWithTheCheckpoint) {
  ormela_test::TempDir dir(true);
  const auto setup = [] {
    configure(3);
    settings.time.rungekutta = 12;
    settings.restart.ires_unsteady = 1;
  };
  setup();
  write_mesh(mixed_mesh(3));
  start_up();
  set_state(0, 0);
  // Level 2 gets variant 1 of the values, so a previous level filled from the current one would be
  // noticed.
  set_state(2, 1);
  io::checkpoint(mpiinfo::n, 6, 0.75);
  EXPECT_FALSE(std::filesystem::exists("RESTART.dat"));
  io::checkpoint_previous(mpiinfo::n, 6, 0.75, 0.125);
  const std::string previous = ormela_test::read_file("RESTARTprev.dat");
  // The header is 4 + 2 * 8 = 20 bytes, one real longer than that of "RESTART.dat", and five reals
  // per cell follow.
  ASSERT_EQ(previous.size(), 20 + 40u * imaxe);
  std::int32_t step = 0;
  double header[2] = {0, 0};
  // The reals start at byte 4, which is not aligned for a double, so they are copied out rather
  // than read through a pointer.
  std::memcpy(&step, previous.data(), 4);
  std::memcpy(header, previous.data() + 4, 16);
  EXPECT_EQ(step, 6);
  EXPECT_EQ(header[0], 0.75);
  EXPECT_EQ(header[1], 0.125);
  EXPECT_EQ(ormela_test::read_file("RESTART.dat").size(), 12 + 40u * imaxe);
  EXPECT_FALSE(std::filesystem::exists("RESTART.dat.tmp"));
  EXPECT_FALSE(std::filesystem::exists("RESTARTprev.dat.tmp"));
  reset();

  setup();
  start_up(1);
  io::checkres();
  io::rest_read(mpiinfo::n);
  EXPECT_EQ(io::previous_level_step(), 0.125);
  for (int i = 0; i < xmpielrank; ++i)
    for (int v = 0; v < 5; ++v) {
      ASSERT_EQ(u_c[i].val(0, v), cell_value(ielem[i].global_id, v, 0));
      ASSERT_EQ(u_c[i].val(2, v), cell_value(ielem[i].global_id, v, 1));
    }

  struct Bad {
    const char* name;
    std::size_t at;   // bytes replaced at
    double value;     // by this real (or, at 0, by this step)
    bool cut;         // the file cut by 8 bytes instead
    const char* line; // the start of the line
  };
  // Offsets follow the header: the step at 0, the time at 4, the step between the levels at 12.
  // The second and last entries give only the beginning of the message.
  const Bad bad[] = {
      {"another step", 0, 5, false,
       "\"RESTARTprev.dat\" holds step 5 time 7.5000000000000000E-01 but \"RESTART.dat\" step 6 time "
       "7.5000000000000000E-01: the two files belong to different checkpoints; remove \"RESTARTprev.dat\" to rebuild "
       "the previous time level from \"RESTART.dat\""},
      {"another time", 4, 0.5, false, "\"RESTARTprev.dat\" holds step 6 time 5.0000000000000000E-01 but"},
      {"no step between the levels", 12, 0.0, false,
       "\"RESTARTprev.dat\": its header holds 0.0000000000000000E+00 as the physical step between the time levels"},
      {"cut short", 0, 0, true, "\"RESTARTprev.dat\": length "},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    if (mpiinfo::n == 0) {
      // Damage is applied to a fresh copy of the good bytes, so each case has a single defect and
      // "RESTART.dat" stays untouched.
      std::string bytes = previous;
      if (b.cut) {
        bytes.resize(bytes.size() - 8);
      } else if (b.at == 0) {
        const std::int32_t other = static_cast<std::int32_t>(b.value);
        std::memcpy(bytes.data(), &other, 4);
      } else {
        std::memcpy(bytes.data() + b.at, &b.value, 8);
      }
      ormela_test::write_file("RESTARTprev.dat", bytes);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    const std::string msg = ormela_test::fatal_message([] { io::checkres(); });
    if (mpiinfo::n == 0) {
      EXPECT_EQ(msg.rfind(b.line, 0), 0u) << msg;
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
  reset();
}

TEST(RestartFile, NoFileMeansAFreshStart) {
  ormela_test::TempDir dir(true);
  configure(3);
  write_mesh(mixed_mesh(3));
  start_up();
  // Leftover values are planted on purpose: a missing file has to clear the averages flag and the
  // restart time, not merely leave them alone.
  settings.restart.average_restart = 1;
  res_time = 4.0;
  io::checkres();
  EXPECT_EQ(restart, 0);
  EXPECT_EQ(res_time, 0.0);
  EXPECT_EQ(settings.restart.average_restart, 0);
  reset();
}

TEST(SnapshotFiles, CentresAndPrimitiveStateReadByFortran) {
  // The time is truncated, not rounded: 12.9 gives 12, so times within the same whole unit share a
  // name.
  EXPECT_EQ(io::snapshot_name(12.9), "REST_12.dat");
  EXPECT_EQ(io::snapshot_name(0.0), "REST_0.dat");
#ifndef ORMELA_REAL_RECORD_READER
  GTEST_SKIP() << "no Fortran compiler";
#else
  ormela_test::TempDir dir(true);
  configure(3);
  settings.cases.initcond = 95;
  write_mesh(mixed_mesh(3));
  start_up();
  set_state(0, 0);
  io::checkpointv3(mpiinfo::n);
  t = 12.9;
  io::checkpointv4(mpiinfo::n, t);
  std::vector<double> centres, prim;
  for (int i = 0; i < xmpielrank; ++i) {
    centres.insert(centres.end(), {ielem[i].centre_x, ielem[i].centre_y, ielem[i].centre_z});
    double v[5];
    for (int k = 0; k < 5; ++k) v[k] = u_c[i].val(0, k);
    // The conversion works in place on a copy, leaving the conserved state of the cell as it was.
    flow_operations::cons2prim(v);
    prim.insert(prim.end(), v, v + 5);
  }
  const auto c = gather_global(centres, 3), p = gather_global(prim, 5);
  if (mpiinfo::n == 0) {
    // A Fortran sequential record carries a 4-byte length before and after its data, so three
    // reals take 4 + 24 + 4 = 32 bytes per cell.
    EXPECT_EQ(std::filesystem::file_size("CORD.dat"), 32u * imaxe);
    for (const auto& [file, columns, expected] : {std::tuple{"CORD.dat", 3, &c}, std::tuple{"REST_12.dat", 5, &p}}) {
      const auto r = ormela_test::run_command({ORMELA_REAL_RECORD_READER, file, std::to_string(columns)});
      ASSERT_EQ(r.status, 0) << r.output;
      std::istringstream in(r.output);
      std::string tag;
      std::size_t k = 0;
      while (in >> tag) {
        for (int j = 0; j < columns; ++j) {
          double x;
          in >> x;
          // This stops a file with too many records before the index runs past the expected
          // values; the count after the loop catches one with too few.
          ASSERT_LT(k, expected->size());
          EXPECT_EQ(x, (*expected)[k++]) << file;
        }
      }
      EXPECT_EQ(k, expected->size()) << file;
    }
  }
  reset();
#endif
}

}  // namespace
