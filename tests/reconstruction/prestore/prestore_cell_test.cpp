// The per-cell pre-storage on the cell records: wall marking, the wall point of the last wall
// face, the stored integrals and pseudo-inverse, and wall systems only for Navier-Stokes runs.
#include "reconstruction/prestore/prestore_cell.hpp"

#include <gtest/gtest.h>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/prestore_storage.hpp"
#include "reconstruction/basis/derivatives.hpp"
#include "reconstruction/prestore/stencil_fixture.hpp"

namespace {

// The least-squares scratch of the test thread.
declaration::PrestoreScratch scratch;

using namespace ormela_test;

TEST(PrestoreCell, WallCellOfACornerHexahedron) {
  using namespace declaration;
  MeshSpec spec;
  spec.shape = MeshShape::hexahedron, spec.nx = spec.ny = spec.nz = 3;
  const BuiltMesh mesh = build_mesh(spec);
  const Settings saved = settings;
  settings.cases.dimensiona = 3, settings.spatial.poly = 1, settings.spatial.greengo = 0;
  settings.spatial.igqrules = 2, settings.spatial.iweno = 1, settings.weno.ees = 0, settings.weno.typesten = 1;
  idegfree = 9, numneighbours = 20, iorder2 = 1, idegfree2 = 3, numneighbours2 = 9;
  xmpielrank = 1;
  ielem.assign(1, ElementRecord{});
  ElementRecord& e = ielem[0];
  e.shape_code = 1, e.n_vertices = 8, e.n_faces = 6, e.dof = 9, e.order = 2, e.stencil_size = 20;
  e.decomposed = 1, e.boundary_cell = 1;
  inoder.assign(mesh.nodes.size(), node_ne{});
  for (std::size_t k = 0; k < mesh.nodes.size(); ++k) inoder[k].tag = static_cast<int>(k), inoder[k].coords = mesh.nodes[k];
  for (int v = 0; v < 8; ++v) e.vertices[v] = mesh.cells[0].vertices[v];
  const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  for (int f = 0; f < 6; ++f) {
    e.face_type[f] = 5;
    for (int k = 0; k < 4; ++k) e.face_nodes[f][k] = e.vertices[faces[f][k]];
  }
  // Two wall faces: the bottom (face 0) and the y-min side (face 2), which defines the point.
  ibound.assign(2, BoundaryFaceRecord{});
  ibound[0].bc_code = ibound[1].bc_code = declaration::BoundaryKind::wall;
  e.face_bound[0] = 0, e.face_bound[2] = 1;

  const LocalStencil s = local_stencil(mesh, 0, 20);
  prestore::CellStencils cs;
  cs.inv_jacobian = s.inv_jacobian, cs.origin = s.origin, cs.volume = s.volume[0];
  cs.stencils.push_back(s.geometry());

  memory::create_workspaces(1);
  // Wall systems exist in Navier-Stokes runs whose gradients are not all Green-Gauss
  // (greengo 0 or 2); Euler runs and greengo 1 leave them zero.
  struct Case {
    int testcase, greengo;
    bool formed;
  };
  for (const Case c : {Case{3, 0, false}, Case{4, 1, false}, Case{4, 0, true}, Case{4, 2, true}}) {
    settings.cases.itestcase = c.testcase, settings.spatial.greengo = c.greengo;
    prestore::walls_higher(0);
    prestore::allocate_prestore(0);
    ASSERT_EQ(e.wall_cell, 1);
    const prestore::CellOutcome out = prestore::prestore_reconstruction(0, 0, cs);
    ASSERT_EQ(out.determined, std::vector<int>{9});
    const WallRecord& w = walls[wall_slot[0]];
    if (!c.formed) {
      EXPECT_EQ(w.point_basis, std::vector<double>(9, 0.0));
      EXPECT_EQ(w.neumann_inverse, std::vector<double>(64, 0.0));
      continue;
    }
    // The stored integrals and pseudo-inverse are those of the stencil.
    prestore::BasisSpec b;
    b.dims = 3, b.poly = 1, b.order = 2, b.ndof = 9, b.volume = cs.volume, b.igqrules = 2;
    std::vector<double> integ(9);
    prestore::cell_integrals(b, 1, s.member(0), integ.data());
    for (int j = 0; j < 9; ++j) EXPECT_EQ(integ_basis[0].values[j], integ[j]);
    b.integrals = integ.data();
    std::vector<double> a(19 * 9), ref(9), p(9 * 19);
    prestore::stencil_rows(b, s.geometry(), a.data(), 19, ref.data());
    prestore::stencil_pseudo_inverse(scratch, b, s.geometry(), a.data(), 19, p.data(), 9, nullptr, ref.data());
    for (int k = 0; k < 9 * 19; ++k) EXPECT_EQ(prestored.stencil_pinv(0, 0)[k], p[k]);
    // The wall point: the vertex mean of face 2 (y-min), outward normal -y, in the frame.
    Vec3 xw{0, 0, 0};
    for (int k = 0; k < 4; ++k)
      for (int d = 0; d < 3; ++d) xw[d] += mesh.nodes[e.face_nodes[2][k]][d] / 4;
    Vec3 xi{0, 0, 0}, nu{0, 0, 0};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) xi[r] += s.inv_jacobian[r][c] * (xw[c] - s.origin[c]), nu[r] += s.inv_jacobian[r][c] * (c == 1 ? -1.0 : 0.0);
    std::vector<double> phi(9);
    prestore::basis_values(b, xi, phi.data());
    for (int j = 0; j < 9; ++j) {
      EXPECT_NEAR(w.point_basis[j], phi[j], 1e-14);
      double g = 0;
      for (int d = 0; d < 3; ++d) g += nu[d] * derivatives::derivative3(1, d == 0, d == 1, d == 2, xi[0], xi[1], xi[2], j);
      EXPECT_NEAR(w.point_normal_derivative[j], g, 1e-13);
    }
  }
  settings = saved;
  ielem.clear(), inoder.clear(), ibound.clear(), walls.clear(), wall_slot.clear(), xmpielrank = 0;
}

// A central stencil that determines nothing ends the run with the cell's global number; the
// smallest one reports.
TEST(PrestoreCell, CellsThatDetermineNothingAreFatal) {
  prestore::PrestoreTally a, b;
  prestore::CellOutcome none, partial, fine;
  none.dof = partial.dof = fine.dof = 9;
  none.determined = {0}, partial.determined = {6, 9}, fine.determined = {9, 8};
  a.add(41, none);
  b.add(7, partial);
  b.add(12, fine);
  a.merge(b);
  EXPECT_EQ(a.failed_key, 41);
  EXPECT_EQ(a.reduced_central, 1);
  EXPECT_EQ(a.dropped_directional, 1);
  library::fatal_throws = true;
  try {
    prestore::finish_prestore(a);
    ADD_FAILURE() << "no error";
  } catch (const library::FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("cell 42 of GRID.cel: its central stencil determines no basis function"), std::string::npos)
        << e.what();
  }
  library::fatal_throws = false;
}

// A cell's per-stencil lists hold every stencil a setting allows, in place; one more ends the
// run.
TEST(PrestoreCell, PerStencilListsHoldTheLargestStencilCount) {
  prestore::PerStencil<int> kept;
  for (int s = 0; s < 15; ++s) kept.push_back(s);  // typesten 15, the largest
  ASSERT_EQ(kept.size(), 15u);
  EXPECT_EQ(kept[14], 14);
  library::fatal_throws = true;
  try {
    for (int s = 15; s <= prestore::kMaxCellStencils; ++s) kept.push_back(s);
    ADD_FAILURE() << "no error";
  } catch (const library::FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("more than 16 stencils"), std::string::npos) << e.what();
  }
  library::fatal_throws = false;
}

}  // namespace
