// Halo lists and exchanges on every cell shape, 2-D and 3-D, periodic in none to three
// directions (a box off the origin too), on block, round-robin and one-empty partitions (so
// periodic partners sit on different processes), at one and several points per face: every
// halo stencil member, face-point value, MOOD flag, halo centre and neighbour cell value that
// arrives equals its owner's value bit for bit, and the lists of the two ends of every pair
// mirror each other.
#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <string>
#include <utility>

#include "connectivity/neighbours.hpp"
#include "driver/memory.hpp"
#include "mesh/boundary.hpp"
#include "mesh/mesh_counts.hpp"
#include "mesh/read_input.hpp"
#include "parallel/ghost_rows.hpp"
#include "mesh/translate.hpp"

#include "parallel/halo_fixture.hpp"
#include "support/fatal_capture.hpp"
#include "support/tempdir.hpp"

using namespace halo_test;
using namespace declaration;

namespace {

using Case = BoxCase;

const Case kCases[] = {
    {"hex", Kind::hex, {4, 3, 3}, {0, 0, 0}, {false, false, false}},
    {"hex periodic xyz offset box", Kind::hex, {3, 3, 3}, {-0.5, 2.0, -3.0}, {true, true, true}},
    {"tet periodic xy offset box", Kind::tet, {3, 3, 2}, {-0.5, 2.0, -3.0}, {true, true, false}},
    {"prism periodic z", Kind::prism, {3, 2, 3}, {1.0, -2.0, 0.25}, {false, false, true}},
    {"pyramid periodic y", Kind::pyramid, {2, 3, 2}, {0, 0, 0}, {false, true, false}},
    {"mixed 3-D periodic xz", Kind::mixed3d, {3, 3, 3}, {0.3, 0, -0.7}, {true, false, true}},
    {"quad", Kind::quad, {5, 4, 0}, {0, 0, 0}, {false, false, false}},
    {"tri periodic xy offset box", Kind::tri, {4, 3, 0}, {-0.5, 2.0, 0}, {true, true, false}},
    {"mixed 2-D periodic x", Kind::mixed2d, {4, 4, 0}, {10.0, -3.0, 0}, {true, false, false}},
};

// Euler with a passive scalar: its column travels too, holding the cell average (no face values
// of scalars are reconstructed for the Euler equations).
const Payload k3d[] = {{3, 5, 0, 0, 5}, {4, 5, 1, 0, 26}, {4, 5, 1, 1, 31}, {3, 5, 0, 1, 6}};
const Payload k2d[] = {{3, 4, 0, 0, 4}, {4, 4, 0, 0, 13}, {3, 4, 0, 1, 5}};

// Position of halo cell g in the receive lists: (partner index, row), as the stencil
// localisation finds it.
std::pair<int, int> halo_position(int g) {
  for (std::size_t p = 0; p < irecexr.size(); ++p)
    if (irecexr[p].partner_rank == xmpie[g]) {
      const auto& l = irecexr1[p].halo_global;
      const auto it = std::lower_bound(l.begin(), l.end(), g);
      if (it != l.end() && *it == g) return {static_cast<int>(p), static_cast<int>(it - l.begin())};
    }
  return {-1, -1};
}

// Every member of every complete stencil slot owned elsewhere holds its owner's level `level`,
// in its partner's buffer and in level 0 of its ghost row of u_c and u_ct.
void expect_stencil_values(const Stencils& st, int level, double shift) {
  const int nv = settings.cases.nof_variables;
  const int nvars = nv + settings.cases.turbulenceequations + settings.cases.passivescalar;
  ASSERT_EQ(u_c.ghost_rows(), ghost_total);
  for (const int g : expected_halo(st)) {
    const auto [p, i] = halo_position(g);
    ASSERT_GE(p, 0) << "halo cell " << g;
    const int row = ghost_row(p, i);
    ASSERT_GE(row, u_c.cells());
    for (int v = 0; v < nvars; ++v) {
      ASSERT_EQ(iexsolhir[p].sol(i, v), cell_value(g, level, v, shift)) << g;
      ASSERT_EQ(v < nv ? u_c.val(row, 0, v) : u_ct.val(row, 0, v - nv), cell_value(g, level, v, shift)) << g;
    }
  }
}

// Every remote face point reads its neighbour's value at the same face and point through the
// face's partner and slot; the MOOD flag and the neighbour's cell values and centre likewise.
// centre(h) gives the centre of cell h as its owner holds it.
template <class Centre>
void expect_face_values(int dims, int width, double shift, Centre centre) {
  for (std::size_t c = 0; c < ielem.size(); ++c) {
    const ElementRecord& e = ielem[c];
    for (int f = 0; f < e.n_faces; ++f) {
      const int h = e.neigh_global[f];
      if (h < 0 || e.neigh_rank[f] == mpiinfo::n) continue;
      ASSERT_EQ(e.neigh_rank[f], xmpie[h]);
      const int p = e.neigh_face[f];
      ASSERT_EQ(iexboundhir[p].partner_rank, xmpie[h]);
      for (int q = 0; q < communications::face_points(e, f); ++q) {
        const int s = face_slots.slot(static_cast<int>(c), f, q);
        for (int col = 0; col < width; ++col) {
          const int nv = settings.cases.nof_variables;
          const int T = settings.cases.turbulenceequations + settings.cases.passivescalar;
          const bool average = col >= nv && col < nv + T && !face_values_turb.allocated();
          ASSERT_EQ(iexboundhir[p].value(s, col), average ? cell_value(h, 0, col, shift) : face_value(h, e.global_id, q, col))
              << h << " " << q << " " << col;
        }
        for (int v = 0; v < settings.cases.nof_variables; ++v)
          ASSERT_EQ(solchanger[p].sol(s, v), cell_value(h, 0, v, shift));
      }
      const int s0 = face_slots.slot(static_cast<int>(c), f, 0);
      ASSERT_EQ(iexboundhir[p].flags(s0, 0), h % 3 == 0 ? 1.0 : 0.0);
      const std::array<double, 3> x = centre(h);
      for (int d = 0; d < dims; ++d) ASSERT_EQ(solchanger[p].centres(s0, d), x[d]);
    }
  }
}

// The centre of cell h of a structured test mesh: the mean of its vertices.
auto mesh_centre(const Mesh& mesh) {
  return [&mesh](int h) {
    std::array<double, 3> x{0, 0, 0};
    const int nv = library::shape_info(mesh.shape[h]).n_vertices;
    for (int d = 0; d < 3; ++d)
      for (int a = 0; a < nv; ++a) x[d] += mesh.nodes[mesh.verts[h][a]][d] / nv;
    return x;
  };
}

// The receive lists in the receiver's order, and each send list entry for entry the partner's
// receive list (exchanged here as global cell, neighbour and point).
void expect_mirrored_lists() {
  std::vector<std::array<int, 3>> expect;
  for (const exchange& r : iexchanger) {
    expect.clear();
    for (const ElementRecord& e : ielem)
      for (int f = 0; f < e.n_faces; ++f)
        if (e.neigh_global[f] >= 0 && xmpie[e.neigh_global[f]] == r.partner_rank)
          for (int q = 0; q < communications::face_points(e, f); ++q) expect.push_back({e.neigh_global[f], e.global_id, q});
    const exchange& t = iexchanger1[&r - iexchanger.data()];
    ASSERT_EQ(static_cast<int>(expect.size()), r.nreceive);
    for (int h = 0; h < r.nreceive; ++h)
      ASSERT_EQ(expect[h], (std::array<int, 3>{t.halo_global[h], t.inner_global[h], t.recv_point[h]}));
  }
  ASSERT_EQ(iexchanger.size(), iexchanges.size());
  std::vector<std::vector<int>> out(iexchanges.size()), in(iexchanger.size());
  std::vector<MPI_Request> req;
  for (std::size_t k = 0; k < iexchanges.size(); ++k) {
    const exchange& s = iexchanges[k];
    for (int u = 0; u < s.ncells; ++u) {
      const ElementRecord& e = ielem[s.cells[u]];
      out[k].insert(out[k].end(), {e.global_id, e.neigh_global[s.face[u]], s.point[u]});
    }
    in[k].resize(3 * static_cast<std::size_t>(iexchanger[k].nreceive));
    req.resize(req.size() + 2);
    MPI_Isend(out[k].data(), static_cast<int>(out[k].size()), MPI_INT, s.partner_rank, 77, MPI_COMM_WORLD, &req[req.size() - 2]);
    MPI_Irecv(in[k].data(), static_cast<int>(in[k].size()), MPI_INT, iexchanger[k].partner_rank, 77, MPI_COMM_WORLD, &req.back());
  }
  MPI_Waitall(static_cast<int>(req.size()), req.data(), MPI_STATUSES_IGNORE);
  for (std::size_t k = 0; k < iexchanger.size(); ++k) {
    const exchange& t = iexchanger1[k];
    for (int h = 0; h < iexchanger[k].nreceive; ++h) {
      ASSERT_EQ(in[k][3 * h], t.halo_global[h]);
      ASSERT_EQ(in[k][3 * h + 1], t.inner_global[h]);
      ASSERT_EQ(in[k][3 * h + 2], t.recv_point[h]);
    }
  }
}

// The schedule: one row per partner of either stencil list, ascending rank, positions right.
void expect_schedule() {
  int prev = -1;
  for (int i = 0; i < jtotal; ++i) {
    const auto& row = jtot[i];
    ASSERT_GT(row[2], prev);
    prev = row[2];
    ASSERT_NE(row[2], mpiinfo::n);
    ASSERT_TRUE(row[0] >= 0 || row[1] >= 0);
    if (row[0] >= 0) {
      ASSERT_EQ(irecexs[row[0]].partner_rank, row[2]);
    }
    if (row[1] >= 0) {
      ASSERT_EQ(irecexr[row[1]].partner_rank, row[2]);
    }
  }
  ASSERT_EQ(static_cast<std::size_t>(jtotal), [] {
    std::set<int> r;
    for (const recex& x : irecexr) r.insert(x.partner_rank);
    for (const recex& x : irecexs) r.insert(x.partner_rank);
    return r.size();
  }());
}

// Halo cells arrive with their shapes and vertex coordinates as their owner stores them.
void expect_halo_geometry(const Mesh& mesh) {
  const int nvert = mesh.dims == 3 ? 8 : 4;
  for (std::size_t p = 0; p < irecexr.size(); ++p)
    for (int i = 0; i < irecexr[p].nreceive; ++i) {
      const int g = irecexr1[p].halo_global[i];
      ASSERT_EQ(xmpie[g], irecexr[p].partner_rank);
      ASSERT_EQ(irecexr1[p].shape[i], mesh.shape[g]);
      const int nv = library::shape_info(mesh.shape[g]).n_vertices;
      for (int v = 0; v < nvert; ++v)
        for (int d = 0; d < mesh.dims; ++d)
          ASSERT_EQ(iexcordr[p](i, v, d), v < nv ? mesh.nodes[mesh.verts[g][v]][d] : -settings.numeric.tolbig);
    }
}

}  // namespace

namespace {

// The halo set-up on the matched mesh of this process and every exchange at every payload
// width of the dimension; geometry(k) checks the stencil-halo geometry of payload k.
template <class Centre, class Geometry>
void check_halo(int dims, const Stencils& st, int points, bool expect_partners, Centre centre, Geometry geometry) {
  const bool three = dims == 3;
  const Payload* payloads = three ? k3d : k2d;
  const int npay = three ? 4 : 3;
  set_payload(payloads[0], points);
  communications::estabexhange(st.view());
  communications::renumber_neighbours();
  communications::check_face_lists();
  expect_mirrored_lists();
  // Several processes sharing cells do exchange something.
  long long counts[2] = {0, 0};
  for (const exchange& r : iexchanger) counts[0] += r.nreceive;
  for (const recex& r : irecexr) counts[1] += r.nreceive;
  MPI_Allreduce(MPI_IN_PLACE, counts, 2, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
  if (expect_partners) {
    ASSERT_GT(counts[0], 0);
    ASSERT_GT(counts[1], 0);
  }
  memory::deallocatempi1();
  EXPECT_TRUE(iexchanger1.empty() && iexchanges1.empty());

  // The stencil-halo lists hold exactly the halo cells, ascending, once each.
  const std::set<int> halo = expected_halo(st);
  std::size_t listed = 0;
  for (std::size_t p = 0; p < irecexr.size(); ++p) {
    const auto& l = irecexr1[p].halo_global;
    ASSERT_TRUE(std::is_sorted(l.begin(), l.end()));
    ASSERT_EQ(static_cast<int>(l.size()), irecexr[p].nreceive);
    for (int g : l) ASSERT_TRUE(halo.count(g)) << g;
    listed += l.size();
  }
  ASSERT_EQ(listed, halo.size());

  for (int k = 0; k < npay; ++k) {
    const Payload& pay = payloads[k];
    SCOPED_TRACE("width " + std::to_string(pay.width));
    set_payload(pay, points);
    local::exch_cords();
    geometry(k);
    communications::solex_alloc();
    memory::interior_boundary_lists();
    local::exch_cords_opt();
    if (three) memory::local_reconallocation4();
    else memory::local_reconallocation42d();
    ASSERT_EQ(communications::face_value_width(), pay.width);
    // Every partner's send rows form one block of the face storage, in send order (less the
    // unused rows of the triangular faces of prisms and pyramids).
    for (std::size_t k = 0; k < iexchanges.size(); ++k) {
      const exchange& s = iexchanges[k];
      auto row = [&](int j) { return face_layout.row(s.cells[j], s.face[j], s.point[j]); };
      for (int j = 1; j < s.ncells; ++j) {
        const int c = s.cells[j - 1], q = s.point[j - 1];
        const bool last = q + 1 == communications::face_points(ielem[c], s.face[j - 1]);
        const std::size_t unused = last ? face_layout.points[c] - q - 1 : 0;
        ASSERT_EQ(row(j), row(j - 1) + 1 + unused) << "partner " << s.partner_rank;
      }
    }
    fill_solution(0);
    communications::exchange_higher_pre();
    expect_schedule();
    expect_stencil_values(st, 0, 0);

    // Later stages: new values, every exchange from inside a parallel region of one and of two
    // threads.
    for (int threads : {1, 2}) {
      const double shift = 1000.0 * threads;
      if (threads == 2) {
        // The face storage laid out anew in cell order, after the schedule: the exchange finds
        // every send row again.
        const std::vector<std::size_t> send_order = std::exchange(face_send_order, {});
        memory::build_face_layout();
        face_send_order = send_order;
      }
      fill_solution(shift);
      fill_face_points();
      for (std::size_t c = 0; c < ielem.size(); ++c) step.troubled[c] = ielem[c].global_id % 3 == 0;
#pragma omp parallel num_threads(threads)
      {
        communications::exchange_higher();
        communications::exhboundhigher();
        communications::exhboundhigher_mood();
        communications::exchange_lower();
      }
      expect_stencil_values(st, 0, shift);
      expect_face_values(dims, pay.width, shift, centre);
#pragma omp parallel num_threads(threads)
      communications::exchange_higher_av();
      expect_stencil_values(st, 4, shift);
    }
  }
  // Interior and boundary lists: ascending, disjoint, every cell once.
  ASSERT_EQ(nof_interior + nof_bounded, static_cast<int>(ielem.size()));
  for (int c : el_bnd) ASSERT_EQ(ielem[c].boundary_cell, 1);
  for (int c : el_int) ASSERT_NE(ielem[c].boundary_cell, 1);
  ASSERT_TRUE(std::is_sorted(el_int.begin(), el_int.end()) && std::is_sorted(el_bnd.begin(), el_bnd.end()));
  memory::deallocatempi2();
}

// Every remote face receives the nodes of its neighbour's face towards it; the nodes of a
// periodic partner face are marked as used on the side of the smaller cell number.
void expect_shared_face_nodes(const Mesh& mesh, const std::vector<int>& ref) {
  const int F = mesh.dims == 3 ? 6 : 4;
  for (std::size_t c = 0; c < ielem.size(); ++c) {
    const ElementRecord& e = ielem[c];
    for (int f = 0; f < e.n_faces; ++f) {
      const int h = e.neigh_global[f];
      if (h < 0 || e.neigh_rank[f] == mpiinfo::n) continue;
      const auto faces = cell_faces(mesh.shape[h], mesh.verts[h]);
      int back = -1;
      for (int a = 0; a < static_cast<int>(faces.size()); ++a)
        if (ref[static_cast<std::size_t>(h) * F + a] == e.global_id) back = a;
      ASSERT_GE(back, 0);
      std::vector<int> want(faces[back].first.begin(), faces[back].first.begin() + faces[back].second);
      FaceValueBuffer& b = iexboundhirr[e.neigh_face[f]];
      const int row = face_slots.slot(static_cast<int>(c), f, 0);
      std::vector<int> got;
      for (int k = 0; k < b.node_cols; ++k)
        if (b.node(row, k) >= 0) got.push_back(b.node(row, k));
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, want);
      const bool periodic = e.face_bound[f] >= 0 && ibound[e.face_bound[f]].bc_code == declaration::BoundaryKind::periodic;
      if (periodic && h > e.global_id) {
        for (int m : want) ASSERT_EQ(inoder[m].tag, m);
      }
    }
  }
}

}  // namespace

TEST(Halo, ListsAndEveryExchangeDeliverTheOwnersValuesBitForBit) {
  ormela_test::TempDir dir(true);
  const int np = mpiinfo::isize;
  for (const Case& cs : kCases) {
    const Mesh mesh = make_box(cs.kind, cs.n, cs.origin, {2.0, 1.5, 1.0}, cs.periodic);
    const std::vector<int> ref = reference_table(mesh);
    for (Split split : {Split::blocks, Split::round_robin, Split::one_empty})
      for (int points : {1, 2}) {
        SCOPED_TRACE(std::string(cs.name) + ", split " + std::to_string(int(split)) + ", points " + std::to_string(points));
        match(mesh, make_owner(mesh.cells(), np, split));
        const Stencils st = make_stencils(mesh.dims, ref, [](int, int) { return true; });
        check_halo(mesh.dims, st, points, np > 2 || (np == 2 && split != Split::one_empty), mesh_centre(mesh),
                   [&](int k) {
                     if (k == 0) {
                       expect_halo_geometry(mesh);
                       local::exch_cord3();
                       expect_shared_face_nodes(mesh, ref);
                     }
                   });
      }
  }
}

// The meshes made by an independent tool, translated and read as the start-up does.
TEST(Halo, IndependentMeshesExchangeTheOwnersValuesBitForBit) {
  ormela_test::TempDir dir(true);
  const int np = mpiinfo::isize;
  for (const char* file : {"shocktube-hex.msh", "box-tet.msh", "slab-prism.msh"}) {
    SCOPED_TRACE(file);
    settings.cases.dimensiona = settings.cases.dims = 3;
    settings.boundary = BoundarySettings{};
    settings.boundary.binio = 1;
    settings.boundary.scaler = 1.0;
    if (mpiinfo::n == 0) {
      std::filesystem::remove("GRID.bnd");
      std::filesystem::copy_file(std::string(ORMELA_TEST_MESHES) + "/" + file, "grid.msh",
                                 std::filesystem::copy_options::overwrite_existing);
      translate::translate_mesh();
    }
    MPI_Barrier(MPI_COMM_WORLD);
    io::open_arbitrary(mpiinfo::n, imaxe, imaxn, imaxb);
    for (Split split : {Split::blocks, Split::round_robin, Split::one_empty}) {
      SCOPED_TRACE("split " + std::to_string(int(split)));
      ormela_test::connect_grid(make_owner(imaxe, np, split));
      step.allocate(xmpielrank);
      library::globaldea();
      // The whole neighbour table and the centres as their owners hold them.
      std::vector<double> mine;
      std::vector<int> ids;
      for (const ElementRecord& e : ielem) {
        ids.push_back(e.global_id);
        for (int f = 0; f < 6; ++f) mine.push_back(f < e.n_faces ? e.neigh_global[f] : -1);
        mine.insert(mine.end(), {e.centre_x, e.centre_y, e.centre_z});
      }
      std::vector<int> counts(np), displs(np, 0), idc(np), idd(np, 0);
      const int m = static_cast<int>(mine.size()), k = static_cast<int>(ids.size());
      MPI_Allgather(&m, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
      MPI_Allgather(&k, 1, MPI_INT, idc.data(), 1, MPI_INT, MPI_COMM_WORLD);
      for (int r = 1; r < np; ++r) displs[r] = displs[r - 1] + counts[r - 1], idd[r] = idd[r - 1] + idc[r - 1];
      std::vector<double> all(static_cast<std::size_t>(imaxe) * 9);
      std::vector<int> all_ids(imaxe);
      MPI_Allgatherv(mine.data(), m, MPI_DOUBLE, all.data(), counts.data(), displs.data(), MPI_DOUBLE, MPI_COMM_WORLD);
      MPI_Allgatherv(ids.data(), k, MPI_INT, all_ids.data(), idc.data(), idd.data(), MPI_INT, MPI_COMM_WORLD);
      std::vector<int> ref(static_cast<std::size_t>(imaxe) * 6);
      std::vector<std::array<double, 3>> centres(imaxe);
      for (int j = 0; j < imaxe; ++j) {
        const int g = all_ids[j];
        for (int f = 0; f < 6; ++f) ref[static_cast<std::size_t>(g) * 6 + f] = static_cast<int>(all[j * 9 + f]);
        centres[g] = {all[j * 9 + 6], all[j * 9 + 7], all[j * 9 + 8]};
      }
      const Stencils st = make_stencils(3, ref, [](int, int) { return true; });
      check_halo(3, st, 2, np > 2 || (np == 2 && split != Split::one_empty),
                 [&](int h) { return centres[h]; }, [](int) {});
    }
  }
  settings.boundary = BoundarySettings{};
}

// 200 alternating stencil-halo and face-point exchanges finish and deliver the last values:
// stencils that reach only lower ranks make every stencil partner one-way, one process owns no
// cell, and periodic partners sit on different processes.
TEST(Halo, AlternatingExchangesNeverDeadlock) {
  ormela_test::TempDir dir(true);
  const Mesh mesh = make_box(Kind::hex, {4, 3, 3}, {0, 0, 0}, {2.0, 1.5, 1.0}, {true, true, false});
  const std::vector<int> ref = reference_table(mesh);
  match(mesh, make_owner(mesh.cells(), mpiinfo::isize, Split::one_empty));
  set_payload(k3d[0], 2);
  const Stencils st = make_stencils(mesh.dims, ref, [](int, int h) { return xmpie[h] <= mpiinfo::n; }, false);
  communications::estabexhange(st.view());
  communications::renumber_neighbours();
  communications::check_face_lists();
  memory::deallocatempi1();
  EXPECT_TRUE(irecexr.empty() || irecexs.empty() || irecexr[0].partner_rank != irecexs[0].partner_rank);
  for (const recex& r : irecexr) ASSERT_LT(r.partner_rank, mpiinfo::n);
  for (const recex& s : irecexs) ASSERT_GT(s.partner_rank, mpiinfo::n);
  local::exch_cords();
  communications::solex_alloc();
  local::exch_cords_opt();
  memory::local_reconallocation4();
  fill_solution(0);
  communications::exchange_higher_pre();
  fill_face_points();
  for (std::size_t c = 0; c < ielem.size(); ++c) step.troubled[c] = ielem[c].global_id % 3 == 0;
  for (int it = 0; it < 200; ++it) {
    fill_solution(it);
#pragma omp parallel num_threads(2)
    {
      communications::exchange_higher();
      communications::exhboundhigher();
      communications::exhboundhigher_mood();
      communications::exchange_lower();
    }
  }
  expect_stencil_values(st, 0, 199);
  expect_face_values(mesh.dims, 5, 199, mesh_centre(mesh));
  memory::deallocatempi2();
}

namespace {

// Every process stopped; process 0 (which reports an error every process meets) or the
// reporting process holds the text.
void expect_fatal(const std::string& what, const std::string& text, bool every_process_reports) {
  EXPECT_FALSE(what.empty());
  if (every_process_reports || mpiinfo::n == 0) {
    EXPECT_NE(what.find(text), std::string::npos) << what;
  }
}

// A whole-process error: the reporting process's message, or the note of the others.
std::string reported(const std::string& what) {
  int has = what.find("reported by process") == std::string::npos ? 1 : 0;
  std::vector<char> buf(what.begin(), what.end());
  buf.push_back('\0');
  int len = has ? static_cast<int>(buf.size()) : 0, root = -1, mine = has ? mpiinfo::n : mpiinfo::isize;
  MPI_Allreduce(&mine, &root, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (root >= mpiinfo::isize) return what;
  MPI_Bcast(&len, 1, MPI_INT, root, MPI_COMM_WORLD);
  buf.resize(len);
  MPI_Bcast(buf.data(), len, MPI_CHAR, root, MPI_COMM_WORLD);
  return std::string(buf.data());
}

void set_up_lists(const Mesh& mesh, Split split) {
  match(mesh, make_owner(mesh.cells(), mpiinfo::isize, split));
  set_payload(k3d[0], 2);
}

}  // namespace

TEST(HaloErrors, ListsThatDisagreeBetweenTwoProcessesNameBothAndTheirCounts) {
  if (mpiinfo::isize < 2) GTEST_SKIP() << "needs two processes";
  ormela_test::TempDir dir(true);
  const Mesh mesh = make_box(Kind::hex, {4, 3, 3}, {0, 0, 0}, {2.0, 1.5, 1.0}, {false, false, false});
  set_up_lists(mesh, Split::blocks);
  const Stencils st = make_stencils(mesh.dims, reference_table(mesh), [](int, int) { return true; });
  communications::estabexhange(st.view());
  communications::renumber_neighbours();
  // Process 1 believes it receives one more value from its first partner.
  int partner = -1, count = 0;
  if (mpiinfo::n == 1) {
    partner = iexchanger[0].partner_rank;
    count = ++iexchanger[0].nreceive;
  }
  MPI_Allreduce(MPI_IN_PLACE, &partner, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &count, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  const std::string what = reported(ormela_test::fatal_message([] { communications::check_face_lists(); }));
  const std::string sent = std::to_string(count - 1), expected = std::to_string(count);
  EXPECT_NE(what.find("process " + std::to_string(partner) + " sends " + sent + " face-point values to process 1, which expects " +
                      expected + " from process " + std::to_string(partner)),
            std::string::npos)
      << what;
  memory::deallocatempi1();
  memory::deallocatempi2();
}

TEST(HaloErrors, UnequalPartnerCountsAtAnExchangeStopEveryProcess) {
  ormela_test::TempDir dir(true);
  iexchanger.assign(3, exchange{});
  iexchanges.assign(2, exchange{});
  for (exchange& r : iexchanger) r.partner_count = 3;
  for (exchange& s : iexchanges) s.partner_count = 2;
  iexboundhir.assign(3, FaceValueBuffer{});
  iexboundhis.assign(2, FaceValueBuffer{});
  for (auto* f : {&communications::exhboundhigher, &communications::exhboundhigher_mood}) {
    const std::string what = ormela_test::fatal_message(f);
    EXPECT_EQ(what, "exhbounhigher: INDL and TNDL are supposed to be equal; INDL= 3 TNDL= 2");
  }
  iexchanger.clear();
  iexchanges.clear();
  iexboundhir.clear();
  iexboundhis.clear();
}

TEST(HaloErrors, TwoCellsSharingTwoFacesAreNamed) {
  ormela_test::TempDir dir(true);
  // Periodic in x and two cells wide: each cell meets its x neighbour across an inner face and
  // across the periodic boundary.
  for (Kind kind : {Kind::quad, Kind::hex}) {
    const Mesh mesh = make_box(kind, {2, 3, 3}, {0, 0, 0}, {2.0, 1.5, 1.0}, {true, false, false});
    const std::string what = ormela_test::fatal_message([&] { match(mesh, make_owner(mesh.cells(), mpiinfo::isize, Split::round_robin)); });
    expect_fatal(what, "face matching: cells 1 and 2 share more than one face", false);
  }
}

TEST(HaloErrors, StencilCellAskedOfAProcessThatDoesNotOwnItIsNamed) {
  if (mpiinfo::isize < 3) GTEST_SKIP() << "needs three processes";
  ormela_test::TempDir dir(true);
  const Mesh mesh = make_box(Kind::quad, {6, 6, 0}, {0, 0, 0}, {2.0, 1.5, 1.0}, {false, false, false});
  set_up_lists(mesh, Split::blocks);
  const Stencils st = make_stencils(mesh.dims, reference_table(mesh), [](int, int) { return true; });
  // Process 0 believes the last process owns a stencil cell of process 1 that is no face
  // neighbour of its own cells.
  int cell = -1;
  if (mpiinfo::n == 0) {
    std::set<int> faces;
    for (const ElementRecord& e : ielem)
      for (int f = 0; f < e.n_faces; ++f) faces.insert(e.neigh_global[f]);
    for (int g : expected_halo(st))
      if (xmpie[g] == 1 && !faces.count(g)) {
        cell = g;
        break;
      }
    if (cell >= 0) xmpie[cell] = mpiinfo::isize - 1;
  }
  MPI_Allreduce(MPI_IN_PLACE, &cell, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  ASSERT_GE(cell, 0);
  const std::string last = std::to_string(mpiinfo::isize - 1);
  const std::string what = reported(ormela_test::fatal_message([&] { communications::estabexhange(st.view()); }));
  EXPECT_NE(what.find("stencil halo: process 0 asked process " + last + " for cell " + std::to_string(cell + 1) +
                      ", which process " + last + " does not own (its owner map names process 1)"),
            std::string::npos)
      << what;
  memory::deallocatempi1();
  memory::deallocatempi2();
}

TEST(HaloErrors, ProcessBoundaryFaceWithANonPeriodicBoundaryRecordIsNamed) {
  if (mpiinfo::isize < 2) GTEST_SKIP() << "needs two processes";
  ormela_test::TempDir dir(true);
  const Mesh mesh = make_box(Kind::tri, {4, 3, 0}, {0, 0, 0}, {2.0, 1.5, 1.0}, {false, false, false});
  set_up_lists(mesh, Split::blocks);
  int cell = -1;
  if (mpiinfo::n == 1) {
    for (ElementRecord& e : ielem)
      for (int f = 0; f < e.n_faces && cell < 0; ++f)
        if (e.neigh_global[f] >= 0 && xmpie[e.neigh_global[f]] != 1) {
          BoundaryFaceRecord r;
          r.bc_code = declaration::BoundaryKind::wall;
          e.face_bound[f] = static_cast<int>(ibound.size());
          ibound.push_back(r);
          cell = e.global_id;
        }
  }
  MPI_Allreduce(MPI_IN_PLACE, &cell, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  const Stencils st = make_stencils(mesh.dims, reference_table(mesh), [](int, int) { return true; });
  const std::string what = reported(ormela_test::fatal_message([&] { communications::estabexhange(st.view()); }));
  EXPECT_NE(what.find("halo lists: cell " + std::to_string(cell + 1) + " (process 1) has a face towards"), std::string::npos) << what;
  EXPECT_NE(what.find("bc_code 4"), std::string::npos) << what;
}
