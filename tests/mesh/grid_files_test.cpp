// GRID files: record framing, the three layouts in both encodings, the checks of every read,
// an independent (Fortran) reader of the framing, and the global counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <filesystem>
#include <sstream>

#include "mesh/grid_files.hpp"
#include "mesh/mesh_counts.hpp"
#include "mesh_test_support.hpp"
#include "support/tempdir.hpp"

using mesh_test::FatalThrows;
using mesh_test::GridSettings;

namespace {

// Runs f with fatal errors turned into exceptions and returns the text of the one it raises. The
// guard is set only while f runs and is cleared by its destructor on both paths. When f finishes
// normally the result is empty, so a caller's search for an expected text fails instead of passing
// by accident.
std::string fatal_message(const std::function<void()>& f) {
  FatalThrows guard;
  try {
    f();
  } catch (const library::FatalError& e) {
    return e.what();
  }
  return "";
}

// Indices in these records are 0-based, with -1 for a node slot that is not used; the files hold
// the same numbers plus one.
struct SampleGrid {
  std::vector<io::NodeRecord> nodes;
  std::vector<io::CellRecord> cells;
  std::vector<io::BoundaryRecord> boundary;
};

SampleGrid sample(int dims) {
  SampleGrid g;
  for (int i = 0; i < 5; ++i) {
    // Values that expose lost digits: a fraction with no exact binary form, a tiny number and one
    // with 17 significant digits. In 2-D z is zero, because that layout stores two coordinates and
    // the round trip still compares all three.
    g.nodes.push_back({i, -1.0 / 3.0 + i, 1e-12 * (i + 1), dims == 3 ? 12345.678901234567 * i : 0.0});
  }
  for (int c = 0; c < 3; ++c) {
    io::CellRecord r;
    r.index = c;
    // A 2-D cell fills four of the eight slots. The rest stay -1, which the reader has to give
    // back for the whole arrays to compare equal.
    r.nodes.fill(-1);
    // The modulo keeps every node among the five that exist: cell 2 in 3-D gets 2 3 4 0 1 2 3 4.
    for (int k = 0; k < (dims == 3 ? 8 : 4); ++k) r.nodes[k] = (c + k) % 5;
    g.cells.push_back(r);
  }
  for (int b = 0; b < 4; ++b) {
    io::BoundaryRecord r;
    r.index = b;
    // In 3-D the fourth node repeats the third, so face 3 is 3 4 0 0; in 2-D the last two slots
    // are unused and it is 3 4 -1 -1.
    r.nodes = {b, (b + 1) % 5, dims == 3 ? (b + 2) % 5 : -1, dims == 3 ? (b + 2) % 5 : -1};
    r.bc_code = 1 + b;
    g.boundary.push_back(r);
  }
  return g;
}

// The names are relative to the working directory, so a TempDir must be alive before the call.
// Files already there are replaced, which later steps of the tests rely on. Each writer is closed
// before returning, so callers can read or measure the files at once.
void write_sample(const SampleGrid& g, int dims, io::Encoding enc) {
  io::NodeFileWriter vrt("GRID.vrt", dims, enc);
  for (const auto& r : g.nodes) vrt.write(r);
  vrt.close();
  io::CellFileWriter cel("GRID.cel", dims, enc);
  for (const auto& r : g.cells) cel.write(r);
  cel.close();
  io::BoundaryFileWriter bnd("GRID.bnd", dims, enc);
  for (const auto& r : g.boundary) bnd.write(r);
  bnd.close();
}

// Lays the integers end to end as 4 bytes each in the machine's own byte order. A framed record is
// spelled as byte count, values, byte count, which gives 32 bytes for a payload of 24.
std::string bytes_of(std::initializer_list<std::int32_t> ints) {
  std::string s;
  for (std::int32_t v : ints) s.append(reinterpret_cast<const char*>(&v), 4);
  return s;
}

}  // namespace

TEST(GridFiles, RoundTripOfEveryRecordKind) {
  for (io::Encoding enc : {io::Encoding::binary, io::Encoding::text}) {
    for (int dims : {2, 3}) {
      SCOPED_TRACE(std::string(enc == io::Encoding::binary ? "binary " : "text ") + std::to_string(dims) + "-D");
      ormela_test::TempDir dir;
      const SampleGrid g = sample(dims);
      write_sample(g, dims, enc);
      const auto back = mesh_test::read_grid(dims, enc);
      // Fatal on a mismatch, since the loop below indexes both lists with the same i.
      ASSERT_EQ(back.nodes.size(), g.nodes.size());
      for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        const double expect[3] = {g.nodes[i].x, g.nodes[i].y, g.nodes[i].z};
        for (int d = 0; d < 3; ++d) {
          // Binary must reproduce every bit. Text is allowed a relative error of 1e-14, which
          // becomes zero for an expected zero, so the absent z in 2-D must be exactly 0.
          if (enc == io::Encoding::binary) EXPECT_EQ(back.nodes[i][d], expect[d]);
          else EXPECT_NEAR(back.nodes[i][d], expect[d], 1e-14 * std::abs(expect[d]));
        }
      }
      ASSERT_EQ(back.cells.size(), g.cells.size());
      for (std::size_t c = 0; c < g.cells.size(); ++c) {
        EXPECT_EQ(back.cells[c].index, g.cells[c].index);
        EXPECT_EQ(back.cells[c].nodes, g.cells[c].nodes);
      }
      ASSERT_EQ(back.boundary.size(), g.boundary.size());
      for (std::size_t b = 0; b < g.boundary.size(); ++b) {
        EXPECT_EQ(back.boundary[b].index, g.boundary[b].index);
        EXPECT_EQ(back.boundary[b].nodes, g.boundary[b].nodes);
        EXPECT_EQ(back.boundary[b].bc_code, g.boundary[b].bc_code);
      }
    }
  }
}

TEST(GridFiles, BinaryLayoutOnDisk) {
  ormela_test::TempDir dir;
  write_sample(sample(3), 3, io::Encoding::binary);
  // 5 node records of 36 bytes, 3 cell records of 44, 4 boundary records of 32.
  EXPECT_EQ(std::filesystem::file_size("GRID.vrt"), 5u * 36);
  EXPECT_EQ(std::filesystem::file_size("GRID.cel"), 3u * 44);
  EXPECT_EQ(std::filesystem::file_size("GRID.bnd"), 4u * 32);
  const std::string bnd = ormela_test::read_file("GRID.bnd");
  // Face 0 on disk: count 24, index 1, nodes 0 1 2 2 raised to 1 2 3 3, code 1 unchanged, count
  // 24.
  EXPECT_EQ(bnd.substr(0, 32), bytes_of({24, 1, 1, 2, 3, 3, 1, 24}));
  const std::string vrt = ormela_test::read_file("GRID.vrt");
  double y;
  // 36 bytes skip the first record; the next 16 are the leading count (4), the index (4) and x
  // (8). What follows is y of node 1, 1e-12 * 2.
  std::memcpy(&y, vrt.data() + 36 + 16, 8);
  EXPECT_EQ(y, 2e-12);
  // The payload of 28 bytes is one 4-byte index and three 8-byte reals.
  EXPECT_EQ(vrt.substr(36, 8), bytes_of({28, 2}));
  // Text: the fixed columns of each layout.
  write_sample(sample(2), 2, io::Encoding::text);
  std::istringstream text(ormela_test::read_file("GRID.bnd"));
  std::string line;
  std::getline(text, line);
  // Six columns of width 10: index, four nodes, code. The two unused nodes, -1 in memory, appear
  // as 0.
  EXPECT_EQ(line, "         1         1         2         0         0         1");
  std::istringstream nodes(ormela_test::read_file("GRID.vrt"));
  std::getline(nodes, line);
  // The index is right-aligned in 13 columns, and two coordinates of 23 columns follow, with
  // nothing written for z.
  EXPECT_EQ(line.substr(0, 13), "            1");
  EXPECT_EQ(line.size(), 13u + 2 * 23);
}

TEST(GridFiles, FramingFaultsAreFatalWithFileAndRecord) {
  const std::string good = bytes_of({24, 1, 1, 2, 3, 3, 4, 24});
  // A good record comes first in the truncation and mismatch cases, so the message must count to
  // record 2. Cutting the second record after 20 bytes leaves its 4-byte count and 16 of the 24
  // payload bytes; cutting it after 30 leaves half of the trailing count. The last case is framed
  // correctly but holds five integers where this layout needs six.
  struct Case {
    const char* name;
    std::string bytes;
    const char* expect;
  } cases[] = {
      {"cut inside the leading count", good + good.substr(0, 2), "record 2: truncated"},
      {"cut inside the payload", good + good.substr(0, 20), "record 2: truncated: the file ends after 16 of its 24 bytes"},
      {"cut inside the trailing count", good + good.substr(0, 30), "record 2: truncated"},
      {"trailing count differs", good + bytes_of({24, 1, 1, 2, 3, 3, 4, 25}), "record 2: leading byte count 24"},
      {"negative count", bytes_of({-8}) + good, "record 1: invalid byte count -8"},
      {"record of another layout", bytes_of({20, 1, 1, 2, 3, 3, 20}), "record 1: holds 20 bytes, expected 24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ormela_test::TempDir dir;
    ormela_test::write_file("GRID.bnd", c.bytes);
    const std::string message = fatal_message([] {
      io::BoundaryFileReader reader("GRID.bnd", 3, io::Encoding::binary);
      io::BoundaryRecord r;
      // Reads on through the good records until the fault is raised; reaching the end without one
      // gives an empty message, which fails both checks below.
      while (reader.read(r)) {
      }
    });
    EXPECT_EQ(message.find("GRID.bnd: "), 0u) << message;
    EXPECT_NE(message.find(c.expect), std::string::npos) << message;
  }
}

TEST(GridFiles, FileOfTheOtherDimensionIsFatal) {
  for (io::Encoding enc : {io::Encoding::binary, io::Encoding::text}) {
    for (int written : {2, 3}) {
      ormela_test::TempDir dir;
      write_sample(sample(written), written, enc);
      // Turns 2 into 3 and 3 into 2.
      const int asked = 5 - written;
      const std::string vrt = fatal_message([&] {
        io::NodeFileReader r("GRID.vrt", asked, enc);
        io::NodeRecord n;
        r.read(n);
      });
      EXPECT_EQ(vrt.find("GRID.vrt: record 1: "), 0u) << vrt;
      EXPECT_NE(vrt.find("layout of a " + std::to_string(written) + "-D mesh"), std::string::npos) << vrt;
      const std::string cel = fatal_message([&] {
        io::CellFileReader r("GRID.cel", asked, enc);
        io::CellRecord c;
        r.read(c);
      });
      EXPECT_NE(cel.find("GRID.cel: record 1: "), std::string::npos) << cel;
      EXPECT_NE(cel.find("-D mesh"), std::string::npos) << cel;
    }
  }
}

TEST(GridFiles, ReaderValueRules) {
  ormela_test::TempDir dir;
  {
    // The first record holds 4 + 8 + 4 = 16 payload bytes and the second holds 4.
    io::RecordWriter w("r.bin", io::Encoding::binary);
    w.put_int(7);
    w.put_real(2.5);
    w.put_int(9);
    w.end_record();
    w.put_int(8);
    w.end_record();
    w.close();
  }
  io::RecordReader r("r.bin", io::Encoding::binary);
  ASSERT_TRUE(r.next());
  EXPECT_EQ(r.size(), 16u);
  EXPECT_EQ(r.get_int(), 7);  // the rest of the record is skipped
  ASSERT_TRUE(r.next());
  EXPECT_EQ(r.record_number(), 2);
  EXPECT_EQ(r.get_int(), 8);
  // The second record is used up after one integer, so another request must fail rather than take
  // the trailing count as a value.
  const std::string more = fatal_message([&] { r.get_int(); });
  EXPECT_NE(more.find("r.bin: record 2: holds 4 bytes"), std::string::npos) << more;
  // The refused value leaves the reader usable, and a regular end of file is reported by false,
  // not as a fatal error.
  EXPECT_FALSE(r.next());
  // Text: free-format values, Fortran exponents accepted.
  ormela_test::write_file("r.txt", " 3, 1.5D+02   -2\n");
  io::RecordReader t("r.txt", io::Encoding::text);
  ASSERT_TRUE(t.next());
  // In text the size counts values, not bytes; commas and blanks both separate them.
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t.get_int(), 3);
  EXPECT_EQ(t.get_real(), 150.0);
  EXPECT_EQ(t.get_int(), -2);
  EXPECT_FALSE(t.next());
  // The constructor itself fails, before any record is asked for.
  const std::string missing = fatal_message([] { io::RecordReader m("absent.dat", io::Encoding::binary); });
  EXPECT_EQ(missing, "absent.dat: cannot open for reading (No such file or directory)");
}

TEST(GridFiles, IndependentFortranReaderReadsTheFraming) {
#ifndef ORMELA_FORTRAN_READER
  GTEST_SKIP() << "no Fortran compiler";
#else
  ormela_test::TempDir dir;
  const SampleGrid g = sample(3);
  write_sample(g, 3, io::Encoding::binary);
  // The program finds the files in the working directory and prints one record per group: V with
  // index and three coordinates, C with index and eight nodes, B with index, four nodes and code.
  // Its indices are 1-based, hence the + 1 in the comparisons.
  const auto result = ormela_test::run_command({ORMELA_FORTRAN_READER});
  ASSERT_EQ(result.status, 0) << result.output;
  std::istringstream in(result.output);
  std::string kind;
  std::size_t nv = 0, nc = 0, nb = 0;
  while (in >> kind) {
    int index;
    in >> index;
    if (kind == "V") {
      double x, y, z;
      in >> x >> y >> z;
      ASSERT_LT(nv, g.nodes.size());
      EXPECT_EQ(index, g.nodes[nv].index + 1);
      // Exact equality holds only if the reader prints enough digits for a double to survive the
      // trip through text.
      EXPECT_EQ(x, g.nodes[nv].x);
      EXPECT_EQ(y, g.nodes[nv].y);
      EXPECT_EQ(z, g.nodes[nv].z);
      ++nv;
    } else if (kind == "C") {
      ASSERT_LT(nc, g.cells.size());
      EXPECT_EQ(index, nc + 1);
      for (int k = 0; k < 8; ++k) {
        int node;
        in >> node;
        EXPECT_EQ(node, g.cells[nc].nodes[k] + 1);
      }
      ++nc;
    } else {
      ASSERT_EQ(kind, "B");
      ASSERT_LT(nb, g.boundary.size());
      EXPECT_EQ(index, nb + 1);
      for (int k = 0; k < 4; ++k) {
        int node;
        in >> node;
        EXPECT_EQ(node, g.boundary[nb].nodes[k] + 1);
      }
      int code;
      in >> code;
      EXPECT_EQ(code, g.boundary[nb].bc_code);
      ++nb;
    }
  }
  // Catches output that stops early, which the checks inside the loop cannot notice.
  EXPECT_EQ(nv, g.nodes.size());
  EXPECT_EQ(nc, g.cells.size());
  EXPECT_EQ(nb, g.boundary.size());
#endif
}

TEST(MeshCounts, CountsAreTheLastIndices) {
  for (io::Encoding enc : {io::Encoding::binary, io::Encoding::text}) {
    ormela_test::TempDir dir;
    // The counting call takes no dimension or encoding, so both go in through the global settings:
    // 1 selects binary, 0 text.
    GridSettings settings(3, enc == io::Encoding::binary ? 1 : 0);
    write_sample(sample(3), 3, enc);
    int e = -1, n = -1, b = -1;
    io::open_arbitrary(0, e, n, b);
    EXPECT_EQ(e, 3);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(b, 4);
    // An empty "GRID.bnd" gives no boundary faces.
    ormela_test::write_file("GRID.bnd", "");
    io::open_arbitrary(0, e, n, b);
    EXPECT_EQ(b, 0);
  }
}

TEST(MeshCounts, FaultsAreFatalNamingTheFile) {
  struct Case {
    const char* name;
    // Damages a complete set of binary 3-D files already written in the working directory, so each
    // case has one known cause.
    std::function<void()> spoil;
    const char* expect;
  } cases[] = {
      {"missing GRID.bnd", [] { std::filesystem::remove("GRID.bnd"); }, "GRID.bnd: cannot open for reading"},
      {"missing GRID.cel", [] { std::filesystem::remove("GRID.cel"); }, "GRID.cel: cannot open for reading"},
      {"truncated GRID.vrt", [] { std::filesystem::resize_file("GRID.vrt", 5 * 36 - 3); }, "GRID.vrt: record 5: truncated"},
      {"2-D files read as 3-D", [] { write_sample(sample(2), 2, io::Encoding::binary); }, "GRID.cel: record 1: holds 20 bytes, the layout of a 2-D mesh"},
      {"index out of sequence",
       [] {
         io::CellFileWriter w("GRID.cel", 3, io::Encoding::binary);
         io::CellRecord r;
         r.nodes.fill(0);
         r.index = 0;
         w.write(r);
         // Stored as 5 where the second record must carry 2; the count is taken from the last
         // index, so a gap would give a wrong number of cells.
         r.index = 4;
         w.write(r);
         w.close();
       },
       "GRID.cel: record 2 has index 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ormela_test::TempDir dir;
    GridSettings settings(3);
    write_sample(sample(3), 3, io::Encoding::binary);
    c.spoil();
    int e, n, b;
    const std::string message = fatal_message([&] { io::open_arbitrary(0, e, n, b); });
    EXPECT_NE(message.find(c.expect), std::string::npos) << message;
  }
}
