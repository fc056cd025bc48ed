// The first flows give the same solution, to 1e-12 in global cell order, with every cell on one
// process and one thread and with the partitioner's cells on 1, 2 or 4 processes of 4 threads:
// Sod's shock tube (MUSCL) and the isentropic vortex (linear reconstruction, 2-D and 3-D); and
// ten steps of every WENO variant on the 3-D vortex (hexahedra and tetrahedra, every cell WENO)
// and on Sod's tube periodic across, and of 2-D WENO in each of its variants, on periodic boxes
// and on a strip periodic in y; and of characteristic WENO on the vortex in boxes whose sides
// carry every kind of boundary (inflow, outflow, wall, symmetry, far field), in both dimensions.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/vortex_exact.hpp"
#include "validation_fixture.hpp"

namespace {

using namespace validation;

struct Flow {
  std::string name;
  Lines lines;
  MeshSpec mesh;
  double t_end;  // the time reached (0 or negative: a run of ten steps)
  std::function<void(const ormela_test::MeshCell&, double*)> state;
  bool every_kind = false;  // WENO cells have faces of every physical kind of boundary
};

std::vector<Flow> flows() {
  std::vector<Flow> out;
  MeshSpec tube;
  tube.nx = 100, tube.ny = tube.nz = 2;
  tube.length = {1.0, 0.02, 0.02};
  tube.zone_types = {3, 3, 7, 7, 7, 7};
  out.push_back({"Sod",
                 {{5, "3 0 0"}, {8, "2 1"}, {30, "2 1 2 1 1"}, {36, "3 1.8 0.001 20 1.0e-6"}, {48, "0.2 100000 3600.0"}},
                 tube, 0.2,
                 [](const ormela_test::MeshCell& c, double* u) {
                   const bool left = vertex_centre(c)[0] < 0.5;
                   conserved(3, left ? 1.0 : 0.125, {0, 0, 0}, left ? 1.0 : 0.1, u);
                 }});
  for (int dims : {2, 3}) {
    MeshSpec box;
    box.shape = dims == 2 ? MeshShape::triangle : MeshShape::hexahedron;
    box.nx = box.ny = 16, box.nz = 4;
    box.length = {10.0, 10.0, 2.5};
    box.periodic = {true, true, true};
    out.push_back({dims == 2 ? "vortex 2-D" : "vortex 3-D",
                   {{5, std::to_string(dims) + " 0 0"}, {8, "2 1"}, {18, "1.0 1.0 0.0 0.0 1.0"},
                    {30, "1 1 2 1 1"}, {36, "3 1.2 0.001 20 1.0e-6"}, {39, "1 0 1.0"},
                    {48, "1.0 100000 3600.0"}},
                   box, 1.0, [dims](const ormela_test::MeshCell& c, double* u) {
                     const auto p = vertex_centre(c);
                     const auto w = ormela_test::vortex_conserved(ormela_test::isentropic_vortex(p[0], p[1], 0.0));
                     u[0] = w[0], u[1] = w[1], u[2] = w[2];
                     if (dims == 3) u[3] = 0.0, u[4] = w[3];
                     else u[3] = w[3];
                   }});
  }
  // WENO: wenocnschar ees wenoz wenocentralweight, order, shape.
  struct Weno {
    const char* weno;
    int order;
    MeshShape shape;
    bool bounded = false;  // on a box of every boundary kind in place of the periodic one
  };
  const Weno variants[] = {{"1 0 0 100.0", 3, MeshShape::hexahedron},  {"2 0 0 100.0", 3, MeshShape::hexahedron},
                           {"3 0 0 100.0", 3, MeshShape::hexahedron},  {"1 5 0 100.0", 3, MeshShape::hexahedron},
                           {"1 5 1 100.0", 4, MeshShape::hexahedron},  {"1 1 0 100.0", 3, MeshShape::tetrahedron},
                           {"2 5 1 100.0", 3, MeshShape::tetrahedron}, {"3 0 0 100.0", 4, MeshShape::tetrahedron},
                           {"2 0 0 100.0", 3, MeshShape::hexahedron, true}};
  for (const Weno& w : variants) {
    MeshSpec box;
    box.shape = w.shape;
    box.nx = box.ny = box.nz = w.shape == MeshShape::hexahedron ? 8 : 4;
    box.length = {10.0, 10.0, 10.0};
    box.periodic = {true, true, true};
    // Inflow, outflow, wall, symmetry, far field; characteristic inflow and outflow states.
    if (w.bounded) box.periodic = {false, false, false}, box.zone_types = {4, 5, 3, 7, 9, 9};
    out.push_back({"WENO vortex",
                   {{5, "3 0 0"}, {8, "2 1"}, {18, "1.0 1.0 0.0 0.0 1.0"},
                    {30, "3 1 " + std::to_string(w.order) + " 1 1"}, {33, w.weno}, {36, "3 0.5 0.001 20 1.0e-6"},
                    {39, w.bounded ? "0 1 1.0" : "1 0 1.0"}, {48, "100.0 10 3600.0"}},
                   box, 0.0, [](const ormela_test::MeshCell& c, double* u) {
                     const auto p = vertex_centre(c);
                     const auto v = ormela_test::vortex_conserved(ormela_test::isentropic_vortex(p[0], p[1], 0.0));
                     u[0] = v[0], u[1] = v[1], u[2] = v[2], u[3] = 0.0, u[4] = v[3];
                   }});
    out.back().every_kind = w.bounded;
    out.back().name = std::string("WENO vortex, ") + (w.shape == MeshShape::hexahedron ? "hexahedra" : "tetrahedra") +
                      ", order " + std::to_string(w.order) + ", " + w.weno + (w.bounded ? ", every boundary kind" : "");
  }
  MeshSpec periodic_tube;
  periodic_tube.nx = 50, periodic_tube.ny = periodic_tube.nz = 4;
  periodic_tube.length = {1.0, 0.08, 0.08};
  periodic_tube.zone_types = {3, 3, 7, 7, 7, 7};
  periodic_tube.periodic = {false, true, true};
  out.push_back({"WENO Sod",
                 {{5, "3 0 0"}, {8, "2 1"}, {30, "3 1 3 1 1"}, {33, "2 0 0 100.0"}, {36, "3 0.5 0.001 20 1.0e-6"},
                  {39, "1 0 1.0"}, {48, "0.2 10 3600.0"}},
                 periodic_tube, 0.0, out.front().state});
  // 2-D WENO, ten steps: the vortex over periodic boxes, Sod's tube along a strip periodic in y.
  struct Variant {
    const char* name;
    MeshShape shape;
    bool strip;
    const char* spatial;  // spatiladiscret iriemann spatialorder limiter poly
    const char* weno;     // wenocnschar ees wenoz wenocentralweight
    bool bounded = false;  // the vortex on a box of every boundary kind in place of the periodic one
  };
  const Variant variants_2d[] = {
      {"WENO 2-D, conserved, triangles", MeshShape::triangle, false, "3 1 3 1 1", "1 0 0 100.0"},
      {"WENO 2-D, characteristic, quadrilaterals", MeshShape::quadrilateral, false, "3 1 4 1 1", "2 1 0 100.0"},
      {"CWENO with WENO-Z 2-D, characteristic, triangles", MeshShape::triangle, false, "3 1 4 1 1", "2 5 1 100.0"},
      {"WENO 2-D, strip, conserved", MeshShape::quadrilateral, true, "3 1 3 1 1", "1 2 0 100.0"},
      {"CWENO 2-D, strip, characteristic", MeshShape::triangle, true, "3 1 3 1 1", "2 5 0 100.0"},
      {"WENO 2-D, primitive, quadrilaterals", MeshShape::quadrilateral, false, "3 1 3 1 1", "3 4 0 100.0"},
      {"CWENO with WENO-Z 2-D, strip, primitive", MeshShape::triangle, true, "3 1 4 1 1", "3 5 1 100.0"},
      {"WENO 2-D, characteristic, every boundary kind", MeshShape::quadrilateral, false, "3 1 3 1 1", "2 0 0 100.0", true},
  };
  for (const Variant& v : variants_2d) {
    MeshSpec m;
    m.shape = v.shape;
    Lines lines = {{5, "2 0 0"},  {30, v.spatial}, {33, v.weno}, {36, "3 0.8 0.001 20 1.0e-6"},
                   {39, "1 0 1.0"}, {48, "100.0 10 3600.0"}};
    std::function<void(const ormela_test::MeshCell&, double*)> state;
    if (v.strip) {
      m.nx = 40, m.ny = 8;  // wide enough for every directional stencil of most cells
      m.length = {1.0, 0.2, 1.0};
      m.periodic = {false, true, false};
      m.zone_types = {3, 3, 7, 7, 7, 7};
      lines[8] = "2 1";
      state = [](const ormela_test::MeshCell& c, double* u) {
        const bool left = vertex_centre(c)[0] < 0.5;
        conserved(2, left ? 1.0 : 0.125, {0, 0, 0}, left ? 1.0 : 0.1, u);
      };
    } else {
      m.nx = m.ny = 16;
      m.length = {10.0, 10.0, 1.0};
      m.periodic = {true, true, false};
      if (v.bounded) {
        // Inflow, outflow, wall, symmetry, far field on half of y-max; characteristic inflow and
        // outflow states.
        m.periodic = {false, false, false};
        m.zone_types = {4, 5, 3, 7, 3, 3};
        m.lower_zone_types[ormela_test::y_max] = 9;
        lines[39] = "0 1 1.0";
      }
      lines[8] = "2 1";
      lines[18] = "1.0 1.0 0.0 0.0 1.0";
      state = [](const ormela_test::MeshCell& c, double* u) {
        const auto p = vertex_centre(c);
        const auto w = ormela_test::vortex_conserved(ormela_test::isentropic_vortex(p[0], p[1], 0.0));
        for (int k = 0; k < 4; ++k) u[k] = w[static_cast<std::size_t>(k)];
      };
    }
    out.push_back({v.name, lines, m, -1.0, state, v.bounded});
  }
  return out;
}

TEST(ValidationAcrossProcesses, SameSolutionForEveryPartitionAndThreadCount) {
  ormela_test::TempDir dir(true);
  for (const Flow& f : flows()) {
    std::vector<double> reference;
    for (int run = 0; run < 2; ++run) {
      const BuiltMesh built = ormela_test::build_mesh(f.mesh);
      // First every cell on process 0 with one thread, then the partitioner with four.
      set_up(f.lines, built, run == 0 ? 1 : 4, run == 0 ? std::vector<int>(built.cells.size(), 0) : std::vector<int>{});
      set_state(f.state);
      // The WENO flows: WENO reconstructs cells (on the boxes every cell, in the tube 657 of 800).
      if (f.lines.at(30)[0] == '3') {
        int weno = 0;
        for (int i = 0; i < xmpielrank; ++i) weno += ielem[i].full_stencil;
        MPI_Allreduce(MPI_IN_PLACE, &weno, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
        EXPECT_GT(weno, 0) << f.name;
      }
      if (f.every_kind) {
        std::array<int, kBoundaryKinds> faces{};
        for (int i = 0; i < xmpielrank; ++i)
          for (int l = 0; l < ielem[i].n_faces && ielem[i].full_stencil == 1; ++l) ++faces[static_cast<std::size_t>(index_of(face_kind(ielem[i], l)))];
        MPI_Allreduce(MPI_IN_PLACE, faces.data(), kBoundaryKinds, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
        for (const BoundaryKind k : {BoundaryKind::inflow, BoundaryKind::outflow, BoundaryKind::symmetry,
                                     BoundaryKind::wall, BoundaryKind::far_field}) {
          EXPECT_GT(faces[static_cast<std::size_t>(index_of(k))], 0) << f.name << ", kind " << index_of(k);
        }
      }
      const int steps = march();
      if (f.t_end > 0.0) {
        EXPECT_DOUBLE_EQ(t, f.t_end) << f.name;
      } else {
        EXPECT_EQ(steps, 10) << f.name;
      }
      const std::vector<double> solution = gather_solution();
      if (run == 0) reference = solution;
      else EXPECT_LT(relative_difference(reference, solution), 1e-12) << f.name << " on " << mpiinfo::isize << " processes";
    }
  }
}

}  // namespace
