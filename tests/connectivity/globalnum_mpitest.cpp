// Global numbering and output gather maps.
#include <gtest/gtest.h>
#include <mpi.h>

#include <vector>

#include "connectivity/globalnum.hpp"
#include "driver/declaration.hpp"
#include "driver/fatal.hpp"

namespace {

// Own cells of this process for an owner map: records in ascending global number.
void own_cells(const std::vector<int>& owner) {
  using namespace declaration;
  imaxe = static_cast<int>(owner.size());
  xmpie = owner;
  ielem.clear();
  for (int g = 0; g < imaxe; ++g)
    if (owner[g] == mpiinfo::n) {
      ElementRecord e;
      e.global_id = g;
      ielem.push_back(e);
    }
  xmpielrank = static_cast<int>(ielem.size());
}

}  // namespace

// Two processes (more are allowed and own nothing): process 0 owns cells 2, 3, 5 and process 1
// owns 1 and 4 (1-based).
TEST(GlobalNumbering, OwnerMapExample) {
  using namespace declaration;
  const int np = mpiinfo::isize;
  if (np < 2) GTEST_SKIP() << "needs two processes";
  own_cells({1, 0, 0, 1, 0});
  library::xmpilocal();
  EXPECT_EQ(xmpil, (std::vector<int>{0, 0, 1, 1, 2}));
  std::vector<int> all(np, 0), off(np, 5);
  all[0] = 3, all[1] = 2, off[0] = 0, off[1] = 3;
  EXPECT_EQ(xmpiall, all);
  EXPECT_EQ(offset, off);
  if (mpiinfo::n == 0) {
    EXPECT_EQ(xmpi_re, (std::vector<int>{1, 2, 4, 0, 3}));
  }
  if (mpiinfo::n == 1) {
    EXPECT_EQ(xgo, (std::vector<int>{0, 3}));
  }
  if (mpiinfo::n >= 2) {
    EXPECT_TRUE(xgo.empty());
  }
}

// Round-robin ownership on any number of processes: gathering the global numbers in local order
// with the map gives every global cell at its gathered position.
TEST(GlobalNumbering, GatherMapPlacesEveryCell) {
  using namespace declaration;
  const int np = mpiinfo::isize;
  std::vector<int> owner(23);
  for (int g = 0; g < 23; ++g) owner[g] = (g * 7) % np;
  own_cells(owner);
  library::xmpilocal();
  for (int i = 0; i < static_cast<int>(ielem.size()); ++i) EXPECT_EQ(xmpil[ielem[i].global_id], i);
  std::vector<int> values(xgo.size());
  for (std::size_t i = 0; i < xgo.size(); ++i) values[i] = 1000 + xgo[i];
  std::vector<int> gathered(mpiinfo::n == 0 ? 23 : 0);
  MPI_Gatherv(values.data(), static_cast<int>(values.size()), MPI_INT, gathered.data(),
              xmpiall.data(), offset.data(), MPI_INT, 0, MPI_COMM_WORLD);
  if (mpiinfo::n == 0) {
    for (int j = 0; j < 23; ++j) EXPECT_EQ(gathered[j], 1000 + xmpi_re[j]);
  }
}

// Wall faces: by local cell, then face; a cell with two wall faces gives two ordinals.
TEST(GlobalNumbering, WallGatherMap) {
  using namespace declaration;
  const int np = mpiinfo::isize;
  std::vector<int> owner(6);
  for (int g = 0; g < 6; ++g) owner[g] = g % np;
  own_cells(owner);
  // Cell g has a wall on face 1 with ordinal 2g (and cell 0 also on face 3 with ordinal 1),
  // a symmetry face on face 0; odd cells are interior and not scanned.
  ibound.clear();
  totwalls = 0;
  for (int i = static_cast<int>(ielem.size()) - 1; i >= 0; --i) {  // records in any order
    ElementRecord& e = ielem[i];
    e.n_faces = 4;
    if (e.global_id % 2 == 1) continue;
    e.boundary_cell = 1;
    auto add = [&](int face, int code, int ordinal) {
      BoundaryFaceRecord r;
      r.bc_code = declaration::boundary_kind(code);
      r.wall_index = ordinal;
      r.elem = i;
      r.elem_face = face;
      e.face_bound[face] = static_cast<int>(ibound.size());
      ibound.push_back(r);
    };
    if (e.global_id == 0) add(3, 4, 1);
    add(0, 3, -1);
    add(1, 4, 2 * e.global_id);
  }
  totwalls = 4;  // ordinals 0, 1, 4, 8 on cells 0, 0, 2, 4
  library::count_walls();
  int w = 0;
  for (const ElementRecord& e : ielem) w += e.global_id % 2 == 0 ? (e.global_id == 0 ? 2 : 1) : 0;
  EXPECT_EQ(xmpiwall[mpiinfo::n], w);
  int sum = 0;
  for (int r = 0; r < np; ++r) {
    EXPECT_EQ(woffset[r], sum);
    sum += xmpiwall[r];
  }
  EXPECT_EQ(sum, 4);
  if (mpiinfo::n == 0) {
    std::vector<int> expect;
    for (int r = 0; r < np; ++r)
      for (int g = r; g < 6; g += np) {
        if (g % 2 == 1) continue;
        expect.push_back(2 * g);
        if (g == 0) expect.push_back(1);
      }
    EXPECT_EQ(xmpi_wre, expect);
  }

  // A wall record that covers no cell face leaves the gathered list short: fatal everywhere.
  totwalls = 5;
  library::fatal_throws = true;
  EXPECT_THROW(library::count_walls(), library::FatalError);
  library::fatal_throws = false;
  ibound.clear();
}
