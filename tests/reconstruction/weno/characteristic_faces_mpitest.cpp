// The eigensystem of every face of characteristic WENO, on runs set up by the program's own
// phases: at the mean of the cell's average and the state across the face. Across a face of a
// physical boundary (inflow, outflow, symmetry, wall, far field) that state is the ghost state
// of the cell's average, as the boundary routine itself forms it at the face's centre at the
// time of the evaluation; across any other face (interior, periodic, another process's cell) the
// neighbour's average.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "advance/validation_fixture.hpp"
#include "physics/boundary.hpp"
#include "reconstruction/weno/wenoweights.hpp"
#include "shapes/shapes.hpp"
#include "solver/residual.hpp"

namespace {

using namespace validation;
using flow_operations::Matrix;

struct Case {
  const char* name;
  MeshSpec mesh;
  Lines lines;
  std::vector<BoundaryKind> kinds;  // the kinds the box carries
};

MeshSpec box(MeshShape shape, std::array<int, 6> zones) {
  MeshSpec m;
  m.shape = shape;
  const bool three = shape != MeshShape::triangle && shape != MeshShape::quadrilateral;
  m.nx = m.ny = three ? 4 : 6;
  m.nz = 4;
  m.length = {1.0, 0.8, 0.9};
  m.origin = {0.3, -0.2, 0.1};
  m.zone_types = zones;
  m.perturbation = 0.2;
  return m;
}

std::vector<Case> cases() {
  const std::vector<BoundaryKind> every = {BoundaryKind::inflow, BoundaryKind::outflow, BoundaryKind::symmetry,
                                           BoundaryKind::wall, BoundaryKind::far_field};
  // Euler, WENO of third order in characteristic variables; characteristic inflow and outflow
  // states (boundtype 1), so that every kind's ghost state differs from the cell's average.
  auto lines = [](int dims, const char* equations, const char* boundary) {
    return Lines{{5, std::to_string(dims) + " 0 0"}, {8, equations},      {18, "1.0 0.5 0.2 0.1 1.0"},
                 {30, "3 1 3 1 1"},                  {33, "2 0 0 100.0"}, {39, boundary}};
  };
  std::vector<Case> out;
  // Inflow, outflow, wall, symmetry, far field on the six sides.
  out.push_back({"hexahedra", box(MeshShape::hexahedron, {4, 5, 3, 7, 9, 9}), lines(3, "2 101", "0 1 1.0"), every});
  // The same four on the x and y sides, far field on half of x-min, periodic in z.
  MeshSpec tets = box(MeshShape::tetrahedron, {4, 5, 3, 7, 3, 3});
  tets.lower_zone_types[ormela_test::x_min] = 9;
  tets.periodic = {false, false, true};
  out.push_back({"tetrahedra, periodic in z", tets, lines(3, "2 101", "1 1 1.0"), every});
  // The four sides of a 2-D box, far field on half of y-max.
  MeshSpec tri = box(MeshShape::triangle, {4, 5, 3, 7, 3, 3});
  tri.lower_zone_types[ormela_test::y_max] = 9;
  out.push_back({"triangles", tri, lines(2, "2 101", "0 1 1.0"), every});
  // Symmetry faces of the Noh problem, whose ghost states are its exact solution at the time of
  // the evaluation (the shock passing through the box at the time the test takes).
  out.push_back({"quadrilaterals, Noh problem", box(MeshShape::quadrilateral, {7, 7, 7, 7, 7, 7}),
                 lines(2, "2 222", "0 0 1.0"), {BoundaryKind::symmetry}});
  return out;
}

// A smooth subsonic state with velocity across every side.
void state(int dims, const ormela_test::MeshCell& cell, double* u) {
  const auto x = vertex_centre(cell);
  conserved(dims, 1.0 + 0.2 * std::sin(3 * x[0] + x[1]) + 0.05 * x[2],
            {0.4 + 0.1 * std::cos(2 * x[1]), -0.2 + 0.3 * x[0], 0.15 - 0.1 * x[2]},
            1.0 + 0.3 * std::cos(x[0] - 2 * x[2]) * std::sin(x[1]), u);
}

// The average of global cell g.
void conserved_of(int dims, int g, double* u) { state(dims, mesh().cells[static_cast<std::size_t>(g)], u); }

template <int N>
double difference(const Matrix<N>& a, const Matrix<N>& b) {
  double d = 0.0;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) d = std::max(d, std::abs(a[i][j] - b[i][j]));
  return d;
}

// Every face of every own cell against the eigensystem formed from its expected state across,
// the ghost states those of g (handed to the reconstruction as `handed`); per kind (index of the
// enumeration) the faces checked and how far their eigensystem lies from that of the cell's
// average alone. Returns the largest difference from the expected one.
template <int N>
double check_faces(const Case& c, const flow_operations::GhostContext& g, const flow_operations::GhostContext* handed,
                   std::array<int, kBoundaryKinds>& faces, std::array<double, kBoundaryKinds>& apart) {
  const recon::ReconModel md = recon::recon_model();
  recon::ReconInputs in = advance::residual_context().recon;
  in.ghosts = handed;
  const int dims = N - 2;
  double worst = 0.0;
  for (int i = 0; i < xmpielrank; ++i) {
    const ElementRecord& e = ielem[i];
    const double* mean = &u_c.val(i, 0, 0);
    for (int f = 0; f < e.n_faces; ++f) {
      const BoundaryKind kind = face_kind(e, f);
      std::array<double, N> across;
      if (flow_operations::face_traits(e, f).physical) {
        // The ghost state by the boundary routine, at the mean of the face's vertices.
        flow_operations::BoundaryPoint at;
        const auto& n = face_frames[i][f].n;
        at.nx = n[0], at.ny = n[1], at.nz = n[2];
        const int count = dims == 2 ? 2 : (e.face_type[f] == library::kTriFace ? 3 : 4);
        double x[3] = {0.0, 0.0, 0.0};
        for (int k = 0; k < count; ++k)
          for (int d = 0; d < 3; ++d) x[d] += inoder4[e.face_nodes[f][k]].coords[d] / count;
        at.pox = x[0], at.poy = x[1], at.poz = x[2];
        at.t = g.t, at.it = g.it;
        flow_operations::GhostScratch scratch;
        if (dims == 3) flow_operations::boundarys(kind, at, mean, across.data(), nullptr, nullptr, g.model, scratch);
        else flow_operations::boundarys2d(kind, at, mean, across.data(), nullptr, nullptr, g.model, scratch);
      } else {
        conserved_of(dims, e.neigh_global[f], across.data());
      }
      Matrix<N> l, r, el, er, ol, orr;
      recon::cell_face_eigensystem<N>(md, mpiinfo::n, i, f, in, l, r);
      recon::face_eigensystem<N>(face_frames[i][f], mean, across.data(), settings.freestream.gamma, el, er);
      recon::face_eigensystem<N>(face_frames[i][f], mean, mean, settings.freestream.gamma, ol, orr);
      const double d = std::max(difference<N>(l, el), difference<N>(r, er));
      worst = std::max(worst, d);
      const auto k = static_cast<std::size_t>(index_of(kind));
      ++faces[k];
      apart[k] = std::max(apart[k], std::max(difference<N>(el, ol), difference<N>(er, orr)));
      if (d > 1e-12) ADD_FAILURE() << c.name << ": cell " << e.global_id << " face " << f << " kind " << index_of(kind);
    }
  }
  return worst;
}

}  // namespace

TEST(CharacteristicFaces, EigensystemAtTheStateAcrossEveryFaceAndTheGhostStateAtBoundaries) {
  ormela_test::TempDir dir(true);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const int dims = c.mesh.shape == MeshShape::triangle || c.mesh.shape == MeshShape::quadrilateral ? 2 : 3;
    set_up(c.lines, c.mesh, 2);
    ASSERT_TRUE(recon::recon_model().characteristic);
    set_state([dims](const ormela_test::MeshCell& cell, double* u) { state(dims, cell, u); });
    // One evaluation fills the rows of the other processes' cells.
#pragma omp parallel num_threads(2)
    advance::stage_residual(mpiinfo::n, advance::Stage{});
    // The ghost states of a time and step other than the run's.
    const flow_operations::GhostContext g{flow_operations::boundary_model(settings), 0.25, 7};
    std::array<int, kBoundaryKinds> faces{};
    std::array<double, kBoundaryKinds> apart{};
    auto check = [&](const flow_operations::GhostContext* handed) {
      return dims == 3 ? check_faces<5>(c, g, handed, faces, apart) : check_faces<4>(c, g, handed, faces, apart);
    };
    EXPECT_LT(check(&g), 1e-12);
    // Inputs that hand no ghost states over take the run's, at the run's time and step.
    const double clock = t;
    const int step = it;
    t = g.t, it = g.it;
    EXPECT_LT(check(nullptr), 1e-12);
    t = clock, it = step;
    MPI_Allreduce(MPI_IN_PLACE, faces.data(), kBoundaryKinds, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, apart.data(), kBoundaryKinds, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    EXPECT_GT(faces[static_cast<std::size_t>(index_of(BoundaryKind::none))], 0);
    if (c.mesh.periodic[2]) {
      EXPECT_GT(faces[static_cast<std::size_t>(index_of(BoundaryKind::periodic))], 0);
    }
    // Every kind of the box is met, and its ghost state moves the eigensystem away from that of
    // the cell's average alone.
    for (const BoundaryKind k : c.kinds) {
      const auto s = static_cast<std::size_t>(index_of(k));
      EXPECT_GT(faces[s], 0) << "kind " << index_of(k);
      EXPECT_GT(apart[s], 1e-3) << "kind " << index_of(k);
    }
  }
}
