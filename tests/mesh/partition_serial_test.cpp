// The serial partitioners of emetis 1 to 5, called directly on process 0's view of a mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "driver/declaration.hpp"
#include "mesh/mesh_counts.hpp"
#include "mesh/mesh_test_support.hpp"
#include "mesh/partition.hpp"
#include "support/meshbuilder.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace declaration;
using Partitioner = void (*)(int, int, int, std::vector<int>&, const std::vector<int>&);
constexpr Partitioner kSerial[] = {partition::partitioner1, partition::partitioner2, partition::partitioner3,
                                   partition::partitioner4, partition::partitioner5};

// A mesh in GRID files in a fresh folder, with the process count the partitioners split for.
struct SerialRun {
  ormela_test::TempDir dir;
  mesh_test::GridSettings grid;
  SerialRun(ormela_test::MeshShape shape, int dims, int parts) : grid(dims) {
    ormela_test::MeshSpec spec;
    spec.shape = shape;
    spec.nx = 4, spec.ny = 3, spec.nz = 3;
    ormela_test::write_grid_files(ormela_test::build_mesh(spec));
    io::open_arbitrary(0, imaxe, imaxn, imaxb);
    mpiinfo::isize = parts;
  }
  ~SerialRun() { mpiinfo::isize = 1; }
};

int count(const std::string& text, const std::string& what) {
  int k = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++k;
  return k;
}

}  // namespace

TEST(SerialPartitioners, EveryPartUsedAndInRange) {
  for (auto [shape, dims] : {std::pair{ormela_test::MeshShape::hexahedron, 3}, std::pair{ormela_test::MeshShape::prism, 3},
                             std::pair{ormela_test::MeshShape::quadrilateral, 2}}) {
    for (int k = 1; k <= 5; ++k) {
      SCOPED_TRACE("partitioner " + std::to_string(k) + ", dims " + std::to_string(dims));
      SerialRun run(shape, dims, 3);
      std::vector<int> xmpie(imaxe, -1);
      kSerial[k - 1](0, imaxe, imaxn, xmpie, ieshape);
      ASSERT_EQ(static_cast<int>(xmpie.size()), imaxe);
      // (The nodal partition of partitioner 4 may leave a part of so small a mesh empty.)
      if (k != 4) {
        for (int p = 0; p < 3; ++p) EXPECT_GT(std::count(xmpie.begin(), xmpie.end(), p), 0) << "part " << p;
      }
      for (int p : xmpie) {
        EXPECT_GE(p, 0);
        EXPECT_LT(p, 3);
      }
      const std::string log = ormela_test::read_file("history.txt");
      EXPECT_EQ(count(log, "load imbalance of partioner"), k == 5 ? 0 : (k == 2 || k == 4 ? 2 : 1)) << log;
      EXPECT_EQ(count(log, "load imbalance of partioner based on element weights"), k == 2 || k == 4 ? 1 : 0);
      // Partitioner 5 leaves only the GRID files behind.
      std::vector<std::string> files;
      for (const auto& e : std::filesystem::directory_iterator(".")) files.push_back(e.path().filename());
      std::sort(files.begin(), files.end());
      const std::vector<std::string> expect =
          k == 5 ? std::vector<std::string>{"GRID.bnd", "GRID.cel", "GRID.vrt"}
                 : std::vector<std::string>{"GRID.bnd", "GRID.cel", "GRID.vrt", "history.txt"};
      EXPECT_EQ(files, expect);
    }
  }
}

TEST(SerialPartitioners, OneProcessOwnsEverything) {
  for (int k = 1; k <= 5; ++k) {
    SerialRun run(ormela_test::MeshShape::tetrahedron, 3, 1);
    std::vector<int> xmpie(imaxe, -1);
    kSerial[k - 1](0, imaxe, imaxn, xmpie, ieshape);
    EXPECT_EQ(std::count(xmpie.begin(), xmpie.end(), 0), imaxe) << "partitioner " << k;
  }
}

// The mpmetis partitioner never overwrites a file it did not make, and reports a missing or
// failing program instead of reading a partition that is not there.
TEST(SerialPartitioners, MpmetisFailuresAreReported) {
  mesh_test::FatalThrows throws;
  {
    SerialRun run(ormela_test::MeshShape::hexahedron, 3, 2);
    ormela_test::write_file("GRID", "mine\n");
    std::vector<int> xmpie;
    try {
      partition::partitioner5(0, imaxe, imaxn, xmpie, ieshape);
      ADD_FAILURE() << "no error";
    } catch (const library::FatalError& e) {
      EXPECT_NE(std::string(e.what()).find("GRID: already exists"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ormela_test::read_file("GRID"), "mine\n");
  }
  {
    SerialRun run(ormela_test::MeshShape::hexahedron, 3, 2);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", run.dir.path().c_str(), 1);
    std::vector<int> xmpie;
    std::string message;
    try {
      partition::partitioner5(0, imaxe, imaxn, xmpie, ieshape);
    } catch (const library::FatalError& e) {
      message = e.what();
    }
    setenv("PATH", path.c_str(), 1);
    EXPECT_NE(message.find("mpmetis not found on PATH"), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists("GRID"));
  }
}

// A mesh whose partition blocks would exceed what the partitioning counts in 32 bits is refused
// before anything is read, naming the process count that takes it.
TEST(PartitionBlocks, AMeshTooLargeForItsProcessesIsRefused) {
  const long long most = partition::kMaxCellsPerProcess;
  EXPECT_EQ(partition::block_size_error(most, 1), "");
  EXPECT_EQ(partition::block_size_error(2 * most, 2), "");
  EXPECT_EQ(partition::block_size_error(2147483647LL, 32), "");
  EXPECT_EQ(partition::block_size_error(2 * most + 1, 2),
            "GRID.cel: " + std::to_string(2 * most + 1) + " cells on 2 process(es) make blocks of " +
                std::to_string(most + 1) + " cells, more than the " + std::to_string(most) +
                " that one process can take (the partitioning counts in 32 bits); run on at least 3 processes");
}
