// Face fluxes and the residual against mathematics, on builder meshes of every shape, with 1, 2
// and 4 processes: free-stream preservation and consistency, conservation on periodic meshes,
// the same residual for every partition and thread count, linear advection and viscous fluxes
// of exact fields.
#include <gtest/gtest.h>
#include <mpi.h>

#include <random>
#include <string>

#include "flux_fixture.hpp"
#include "physics/riemann.hpp"
#include "support/fatal_capture.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace flux_test;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

struct MeshCase {
  const char* name;
  MeshShape shape;
  int dims;
};
const MeshCase kMeshes[] = {
    {"hexahedra", MeshShape::hexahedron, 3}, {"tetrahedra", MeshShape::tetrahedron, 3},
    {"prisms", MeshShape::prism, 3},         {"pyramids", MeshShape::pyramid, 3},
    {"mixed", MeshShape::mixed, 3},          {"quadrilaterals", MeshShape::quadrilateral, 2},
    {"triangles", MeshShape::triangle, 2},
};

// Boundaries: far field all round; walls (y) and symmetry planes (z) along a stream in x;
// periodic in every direction.
enum class Bounds { far_field, walls, periodic };

MeshSpec spec_of(const MeshCase& mc, Bounds b, double perturbation = 0.2) {
  MeshSpec s;
  s.shape = mc.shape;
  s.nx = s.ny = 3;
  s.nz = mc.shape == MeshShape::mixed ? 4 : 3;
  s.perturbation = perturbation;
  s.origin = {0.1, -0.2, 0.3};
  s.length = {1.0, 1.2, 0.9};
  if (b == Bounds::far_field) s.zone_types = {9, 9, 9, 9, 9, 9};
  if (b == Bounds::walls) s.zone_types = {9, 9, 3, 3, 7, 7};
  // The mixed mesh has other faces on its top than on its bottom: far field there.
  if (b == Bounds::periodic) s.periodic = {true, true, mc.dims == 3 && mc.shape != MeshShape::mixed};
  if (b == Bounds::periodic && mc.shape == MeshShape::mixed) s.zone_types = {9, 9, 9, 9, 9, 9};
  return s;
}

double max_abs_rows(int width) {
  double m = 0.0;
  for (double v : face_list.flux) m = std::max(m, std::abs(v));
  (void)width;
  MPI_Allreduce(MPI_IN_PLACE, &m, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return m;
}

double max_abs_rhs(int nv) {
  double m = 0.0;
  for (int i = 0; i < xmpielrank; ++i)
    for (int v = 0; v < nv; ++v) m = std::max(m, std::abs(rhs.val(i, v)));
  MPI_Allreduce(MPI_IN_PLACE, &m, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return m;
}

// The residuals of the own cells sum to zero over the domain (1e-12 of the sum of magnitudes).
void expect_conserved(int nv, const std::string& what) {
  std::vector<double> sum(nv, 0.0), mag(nv, 0.0);
  for (int i = 0; i < xmpielrank; ++i)
    for (int v = 0; v < nv; ++v) sum[v] += rhs.val(i, v), mag[v] += std::abs(rhs.val(i, v));
  MPI_Allreduce(MPI_IN_PLACE, sum.data(), nv, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, mag.data(), nv, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  for (int v = 0; v < nv; ++v) EXPECT_LT(std::abs(sum[v]), 1e-12 * mag[v]) << what << " var " << v;
}

void run_convective(int threads = 2) {
  const fluxes::FluxModel m = fluxes::flux_model(settings);
  in_region(threads, [&](library::RegionErrors& e) {
    if (m.dims == 3) fluxes::calculate_fluxeshi_convective(mpiinfo::n, m, e);
    else fluxes::calculate_fluxeshi_convective2d(mpiinfo::n, m, e);
  });
}

void run_viscous(int threads = 2) {
  const fluxes::FluxModel m = fluxes::flux_model(settings);
  in_region(threads, [&](library::RegionErrors&) {
    if (m.dims == 3) fluxes::calculate_fluxeshi_diffusive(mpiinfo::n, m);
    else fluxes::calculate_fluxeshi_diffusive2d(mpiinfo::n, m);
  });
}

void run_advection(int threads = 2) {
  const fluxes::FluxModel m = fluxes::flux_model(settings);
  in_region(threads, [&](library::RegionErrors&) {
    if (m.dims == 3) fluxes::calculate_fluxeshi(mpiinfo::n, m);
    else fluxes::calculate_fluxeshi2d(mpiinfo::n, m);
  });
}

// The free stream of the settings as a conserved state.
void free_stream(double* u) {
  const auto& f = settings.freestream;
  conserved(settings.cases.dimensiona, f.rres, {f.uvel, f.vvel, f.wvel}, f.pres, u);
}

// Every face point (and the received rows) at the free stream, returned in u.
void set_uniform_free_stream(double* u) {
  const int nv = settings.cases.nof_variables;
  free_stream(u);
  set_face_values([&](const Vec&, double* v, double*) { std::copy(u, u + nv, v); });
  exchange_face_values();
}

// The physical flux of the conserved single-gas state u through the unit normal n.
void physical_flux(int dims, const double* u, const double* n, double* out) {
  const double rho = u[0];
  double vn = 0, k = 0;
  for (int d = 0; d < dims; ++d) vn += u[1 + d] / rho * n[d], k += u[1 + d] * u[1 + d] / (rho * rho);
  const double p = 0.4 * (u[dims + 1] - 0.5 * rho * k);
  out[0] = rho * vn;
  for (int d = 0; d < dims; ++d) out[1 + d] = u[1 + d] * vn + p * n[d];
  out[dims + 1] = (u[dims + 1] + p) * vn;
}

// ---------------------------------------------------------------------------------------------
// Free stream: a uniform state leaves every residual at round-off, every shape, perturbed,
// every solver, with and without the low-Mach correction, also under initcond 3; every face
// between cells carries exactly the physical flux of the state (consistency of each solver).

TEST(Fluxes, FreeStreamEverySolverAndShape) {
  ormela_test::TempDir dir(true);
  for (const MeshCase& mc : kMeshes)
    for (Bounds b : {Bounds::far_field, Bounds::walls, Bounds::periodic}) {
      configure(mc.dims, 3, b == Bounds::periodic);
      if (b == Bounds::walls) settings.freestream.vvel = settings.freestream.wvel = 0.0;
      // The moving-shock case of 2-D Euler runs, whose fluxes are Euler's (the rotating field of
      // that code belongs to linear advection).
      if (b == Bounds::far_field) settings.cases.initcond = 3;
      write_mesh(ormela_test::build_mesh(spec_of(mc, b)));
      start_up(1);
      const int nv = settings.cases.nof_variables;
      double u[8];
      set_uniform_free_stream(u);
      for (int solver = 1; solver <= (mc.dims == 3 ? 5 : 4); ++solver)
        for (int lmach = 0; lmach <= 1; ++lmach) {
          settings.spatial.iriemann = solver;
          settings.spatial.lmach = lmach;
          run_convective();
          const double scale = max_abs_rows(nv);
          const std::string what = std::string(mc.name) + " bounds " + std::to_string(static_cast<int>(b)) +
                                   " iriemann " + std::to_string(solver) + " lmach " + std::to_string(lmach);
          EXPECT_LT(max_abs_rhs(nv), 1e-12 * scale) << what;
          // Faces between two cells: area times the physical flux.
          double worst = 0.0;
          for (int k = 0; k < face_list.size(); ++k) {
            if (face_list.bc_code[k] != declaration::BoundaryKind::none) continue;
            const int i = face_list.cell[k], l = face_list.face[k];
            double f[8];
            physical_flux(mc.dims, u, face_frames[i][l].n.data(), f);
            for (int v = 0; v < nv; ++v)
              worst = std::max(worst, std::abs(face_list.row(k)[v] - ielem[i].face_area[l] * f[v]));
          }
          EXPECT_LT(worst, 1e-13 * scale) << what;
        }
      reset();
    }
}

// Two species (solvers 1, 2) and linear advection (constant and, in 2-D, rotating field).
TEST(Fluxes, FreeStreamTwoSpeciesAndLinearAdvection) {
  ormela_test::TempDir dir(true);
  for (const MeshCase& mc : kMeshes) {
    configure(mc.dims, 3, true);
    two_species();
    MeshSpec ps = spec_of(mc, Bounds::walls);
    ps.periodic = {true, false, false};
    write_mesh(ormela_test::build_mesh(ps));
    start_up(2);
    const int nv = settings.cases.nof_variables;
    // Primitive two-species state: rho, velocity along x, p, alpha1 rho1, alpha2 rho2, alpha1.
    double u[8] = {};
    {
      double prim[8] = {};
      const int D = mc.dims;
      prim[1] = 0.6;
      prim[D + 1] = 1e5;
      prim[D + 2] = 0.3 * 1000.0, prim[D + 3] = 0.7 * 1.2, prim[D + 4] = 0.3;
      prim[0] = prim[D + 2] + prim[D + 3];
      std::copy(prim, prim + nv, u);
      const auto gas = flow_operations::gas_model(settings);
      if (D == 3) flow_operations::prim2cons(u, gas);
      else flow_operations::prim2cons2d(u, gas);
    }
    set_face_values([&](const Vec&, double* v, double*) { std::copy(u, u + nv, v); });
    exchange_face_values();
    for (int i = 0; i < xmpielrank; ++i) u_c.val(i, 0, nv - 1) = u[nv - 1];
    for (int solver = 1; solver <= 2; ++solver) {
      settings.spatial.iriemann = solver;
      run_convective();
      EXPECT_LT(max_abs_rhs(nv), 1e-12 * max_abs_rows(nv + 1)) << mc.name << " iriemann " << solver;
    }
    reset();

    for (int rotating = 0; rotating <= (mc.dims == 2 ? 1 : 0); ++rotating) {
      configure(mc.dims, 1, false);
      settings.cases.initcond = rotating ? 3 : 0;
      write_mesh(ormela_test::build_mesh(spec_of(mc, Bounds::far_field)));
      start_up(1);
      set_face_values([&](const Vec&, double* v, double*) { v[0] = 2.5; });
      exchange_face_values();
      run_advection();
      EXPECT_LT(max_abs_rhs(1), 1e-13 * max_abs_rows(1)) << mc.name << " advection, rotating " << rotating;
      reset();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Conservation: random admissible face values on fully periodic perturbed meshes; the residuals
// sum to zero over the domain, for every solver and the viscous fluxes, linear advection and
// two species, across processes. (The
// mixed mesh, whose top and bottom faces differ, cannot be periodic in z.)

TEST(Fluxes, ConservationOnPeriodicMeshes) {
  ormela_test::TempDir dir(true);
  for (const MeshCase& mc : kMeshes) {
    if (mc.shape == MeshShape::mixed) continue;
    configure(mc.dims, 4, true);
    write_mesh(ormela_test::build_mesh(spec_of(mc, Bounds::periodic)));
    start_up(2);
    const int nv = settings.cases.nof_variables;
    std::mt19937 rng(11 + mpiinfo::n);
    std::uniform_real_distribution<double> r(0.8, 1.2), s(-0.3, 0.3);
    set_face_values([&](const Vec&, double* v, double*) {
      conserved(mc.dims, r(rng), {s(rng), s(rng), s(rng)}, r(rng), v);
    });
    for (std::size_t k = 0; k < face_gradients.width() * face_layout.rows(); ++k) face_gradients.data()[k] = s(rng);
    exchange_face_values();
    for (int solver = 1; solver <= (mc.dims == 3 ? 5 : 4); ++solver)
      for (int lmach = 0; lmach <= 1; ++lmach)
        for (int viscous = 0; viscous <= 1; ++viscous) {
          settings.spatial.iriemann = solver;
          settings.spatial.lmach = lmach;
          run_convective();
          if (viscous) run_viscous();
          expect_conserved(nv, std::string(mc.name) + " iriemann " + std::to_string(solver) + " lmach " +
                                   std::to_string(lmach) + " viscous " + std::to_string(viscous));
        }
    reset();

    configure(mc.dims, 1, true);
    settings.freestream.lamx = 0.7, settings.freestream.lamy = -0.4, settings.freestream.lamz = 0.3;
    start_up(2);
    set_face_values([&](const Vec&, double* v, double*) { v[0] = r(rng); });
    exchange_face_values();
    run_advection();
    expect_conserved(1, std::string(mc.name) + " linear advection");
    reset();

    // Two species (the solvers that take them): every conserved variable but the volume
    // fraction, whose equation is not in conservation form.
    configure(mc.dims, 3, true);
    two_species();
    start_up(2);
    const int ns = settings.cases.nof_variables, D = mc.dims;
    const auto gas = flow_operations::gas_model(settings);
    set_face_values([&](const Vec&, double* v, double*) {
      double prim[8] = {};
      const double alpha = 0.2 + 0.6 * (r(rng) - 0.8) / 0.4;
      for (int d = 0; d < D; ++d) prim[1 + d] = s(rng);
      prim[D + 1] = 1e5 * r(rng);
      prim[D + 2] = alpha * 1000.0 * r(rng), prim[D + 3] = (1 - alpha) * 1.2 * r(rng), prim[D + 4] = alpha;
      prim[0] = prim[D + 2] + prim[D + 3];
      std::copy(prim, prim + ns, v);
      if (D == 3) flow_operations::prim2cons(v, gas);
      else flow_operations::prim2cons2d(v, gas);
    });
    for (int i = 0; i < xmpielrank; ++i) u_c.val(i, 0, ns - 1) = 0.5;
    exchange_face_values();
    for (int solver = 1; solver <= 2; ++solver) {
      settings.spatial.iriemann = solver;
      run_convective();
      expect_conserved(ns - 1, std::string(mc.name) + " two species, iriemann " + std::to_string(solver));
    }
    reset();
  }
}

// ---------------------------------------------------------------------------------------------
// The solver of physical faces: codes 4 and 5 take the Roe solver there (2-D code 4: Rusanov),
// and their own solver on every other face (non-uniform random states).

TEST(Fluxes, PhysicalFacesOfTheRoeFamily) {
  ormela_test::TempDir dir(true);
  for (const MeshCase& mc : {kMeshes[1], kMeshes[6]}) {
    const int D = mc.dims;
    configure(D, 3, false);
    MeshSpec sp = spec_of(mc, Bounds::far_field);
    sp.zone_types = {4, 5, 3, 7, 9, 3};
    write_mesh(ormela_test::build_mesh(sp));
    start_up(2);
    std::mt19937 rng(5 + mpiinfo::n);
    std::uniform_real_distribution<double> r(0.8, 1.2), s(-0.3, 0.3);
    set_face_values([&](const Vec&, double* v, double*) { conserved(D, r(rng), {s(rng), s(rng), s(rng)}, r(rng), v); });
    exchange_face_values();
    auto rows = [&](int solver) {
      settings.spatial.iriemann = solver;
      run_convective();
      return face_list.flux;
    };
    const std::vector<double> plain = rows(D == 3 ? 3 : 2);
    for (int solver = 4; solver <= (D == 3 ? 5 : 4); ++solver) {
      const std::vector<double> own = rows(solver);
      const int W = face_list.width;
      for (int k = 0; k < face_list.size(); ++k) {
        bool same = true;
        for (int v = 0; v < W; ++v) same = same && own[k * W + v] == plain[k * W + v];
        // (Roe with explicit tangents is Roe's flux written otherwise: it may agree elsewhere too.)
        if (face_list.bc_code[k] != declaration::BoundaryKind::none || solver == 4) {
          EXPECT_EQ(same, face_list.bc_code[k] != declaration::BoundaryKind::none) << mc.name << " iriemann " << solver << " code " << file_code(face_list.bc_code[k]);
        }
      }
    }
    reset();
  }
}

// ---------------------------------------------------------------------------------------------
// Partitions and threads: a smooth non-uniform state (exact values at the face points) gives
// the same residual in global cell order with every cell on one process and with block and
// round-robin partitions (1e-12), and bit for bit with 1 and 4 threads.

TEST(Fluxes, SameResidualForEveryPartitionAndThreadCount) {
  ormela_test::TempDir dir(true);
  for (const MeshCase& mc : kMeshes)
    for (Bounds b : {Bounds::walls, Bounds::periodic}) {
      const int D = mc.dims;
      std::vector<double> ref;
      for (int kind = 0; kind <= 2; ++kind) {
        configure(D, 4, b == Bounds::periodic);
        settings.spatial.iriemann = 1;
        write_mesh(ormela_test::build_mesh(spec_of(mc, b)));
        start_up(kind);
        const int nv = settings.cases.nof_variables;
        // A smooth field, periodic over the box.
        auto field = [&](const Vec& x, double* v, double*) {
          const double a = std::sin(2 * M_PI * (x[0] - 0.1)), c = std::cos(2 * M_PI * (x[1] + 0.2) / 1.2);
          conserved(D, 1.0 + 0.1 * a * c, {0.5 + 0.1 * c, 0.2 * a, 0.1 * a * c}, 0.8 + 0.05 * a, v);
        };
        set_face_values(field);
        for (int c = 0; c < xmpielrank; ++c)
          for (int f = 0; f < ielem[c].n_faces; ++f)
            for (int q = 0; q < face_layout.points[c]; ++q) {
              const double* p = point_coords().at(c, f, q);
              for (int g = 0; g < face_gradients.width(); ++g)
                face_gradients.at(c, f, q)[g] = std::sin(p[0] + 2 * p[1] + g);
            }
        exchange_face_values();
        std::vector<double> res[2];
        for (int t = 0; t < 2; ++t) {
          run_convective(t == 0 ? 1 : 4);
          run_viscous(t == 0 ? 1 : 4);
          res[t] = gather([](int i, int v) { return rhs.val(i, v); }, nv);
        }
        EXPECT_EQ(res[0], res[1]) << mc.name << " partition " << kind;
        if (kind == 0) ref = res[0];
        double scale = 0, worst = 0;
        for (std::size_t k = 0; k < ref.size(); ++k)
          scale = std::max(scale, std::abs(ref[k])), worst = std::max(worst, std::abs(ref[k] - res[0][k]));
        EXPECT_LT(worst, 1e-12 * scale) << mc.name << " partition " << kind;
        reset();
      }
    }
}

// ---------------------------------------------------------------------------------------------
// Linear advection of a linear field u = 1 + c.x: with exact face values (and u_R = u_L at
// physical faces) the residual of every cell of a planar-faced mesh is (a.c) V.

TEST(Fluxes, LinearAdvectionOfALinearField) {
  ormela_test::TempDir dir(true);
  for (const MeshCase& mc : kMeshes) {
    configure(mc.dims, 1, false);
    settings.freestream.lamx = 0.7, settings.freestream.lamy = -0.4, settings.freestream.lamz = 0.3;
    // Perturbed quadrilateral faces are not planar: their one normal does not integrate a
    // linear field exactly, so those shapes stay unperturbed.
    const bool planar = mc.dims == 2 || mc.shape == MeshShape::tetrahedron;
    write_mesh(ormela_test::build_mesh(spec_of(mc, Bounds::far_field, planar ? 0.2 : 0.0)));
    start_up(2);
    const Vec c{0.3, 0.5, -0.2};
    set_face_values([&](const Vec& x, double* v, double*) { v[0] = 1.0 + c[0] * x[0] + c[1] * x[1] + c[2] * x[2]; });
    exchange_face_values();
    run_advection();
    const double ac = 0.7 * c[0] - 0.4 * c[1] + (mc.dims == 3 ? 0.3 * c[2] : 0.0);
    for (int i = 0; i < xmpielrank; ++i)
      EXPECT_NEAR(rhs.val(i, 0), ac * ielem[i].volume, 1e-13) << mc.name << " cell " << ielem[i].global_id;
    reset();
  }
}

// ---------------------------------------------------------------------------------------------
// Viscous exactness: u = (u0 + b y, 0, 0), uniform rho and p (T = T0, so mu = visc): zero mass
// and momentum and -mu b^2 V energy residual in every cell of a planar-faced mesh away from
// walls; a wall at y = y0 takes the shear mu b and no heat and no work; inflow, outflow and
// symmetry faces take no jump term (a face distance of 1e-300 there changes nothing).

TEST(Fluxes, ViscousFluxOfACouetteShear) {
  ormela_test::TempDir dir(true);
  const double b = 0.8, u0 = 0.3, mu = 1e-2;
  for (const MeshCase& mc : kMeshes) {
    const int D = mc.dims;
    configure(D, 4, false);
    MeshSpec s = spec_of(mc, Bounds::walls, 0.0);
    s.zone_types = {4, 5, 3, 7, 9, 9};  // inflow, outflow, wall at y min, symmetry at y max
    write_mesh(ormela_test::build_mesh(s));
    start_up(2);
    const int nv = settings.cases.nof_variables;
    const double y0 = s.origin[1];
    set_face_values([&](const Vec& x, double* v, double*) { conserved(D, 1.0, {u0 + b * (x[1] - y0), 0, 0}, 1.0 / 1.4, v); });
    // Gradients of p/rho (a normal component at the wall, which the mirror removes), u, v, w.
    for (std::size_t r = 0; r < face_layout.rows(); ++r) {
      double* g = face_gradients.data() + r * face_gradients.width();
      std::fill(g, g + face_gradients.width(), 0.0);
      g[D + 1] = b;  // du/dy
    }
    exchange_face_values();
    for (int i = 0; i < xmpielrank; ++i)
      for (int v = 0; v < nv; ++v) rhs.val(i, v) = 0.0;
    run_viscous();
    for (int i = 0; i < xmpielrank; ++i) {
      bool physical = false;
      for (int f = 0; f < ielem[i].n_faces; ++f) physical = physical || ielem[i].face_bound[f] >= 0;
      if (physical) continue;
      for (int v = 0; v < D + 1; ++v) EXPECT_NEAR(rhs.val(i, v), 0.0, 1e-14) << mc.name << " var " << v;
      EXPECT_NEAR(rhs.val(i, D + 1), -mu * b * b * ielem[i].volume, 1e-12 * mu * b * b * ielem[i].volume) << mc.name;
    }
    // The wall: shear mu b along x (the flux leaving the cell is -mu b A), no heat, no work,
    // with a temperature gradient normal to the wall in the face values.
    for (std::size_t r = 0; r < face_layout.rows(); ++r) face_gradients.data()[r * face_gradients.width() + 1] = 5.0;
    for (int k = face_list.first_physical(); k < face_list.first_remote(); ++k) {
      ElementRecord& e = ielem[face_list.cell[k]];
      if (face_list.bc_code[k] != declaration::BoundaryKind::far_field) e.face_dist[face_list.face[k]] = 1e-300;
    }
    run_viscous();
    for (int k = face_list.first_physical(); k < face_list.first_remote(); ++k) {
      const ElementRecord& e = ielem[face_list.cell[k]];
      const double a = e.face_area[face_list.face[k]];
      const double* row = face_list.row(k);
      for (int v = 0; v < nv; ++v) EXPECT_TRUE(std::isfinite(row[v])) << mc.name;
      if (face_list.bc_code[k] == declaration::BoundaryKind::wall) {
        EXPECT_NEAR(row[1], -mu * b * a, 1e-14) << mc.name;
        for (int v = 2; v < nv; ++v) EXPECT_NEAR(row[v], 0.0, 1e-14) << mc.name << " var " << v;
      }
    }
    reset();
  }
}

// ---------------------------------------------------------------------------------------------
// Right states: every face kind (between cells of one process, periodic, to another process,
// periodic to another process, physical codes 1 to 4 and 6). Values that name their source
// (owner, neighbour, point) show what feeds each flux: the upwind linear-advection flux takes
// the neighbour's value at the same point, or the cell's own at physical faces; the uncoupled
// turbulence flux takes the cell average upwind of the mean normal momentum, none at walls and
// symmetry planes.

double source_value(int g, int h, int q) { return g * 10.0 + 0.01 * h + 1e-4 * (q + 1); }
double average_of(int g) { return 0.5 + 0.1 * g; }

TEST(Fluxes, RightStatesOfEveryFaceKind) {
  ormela_test::TempDir dir(true);
  const MeshCase meshes[] = {{"hexahedra", MeshShape::hexahedron, 3}, {"quadrilaterals", MeshShape::quadrilateral, 2}};
  for (const MeshCase& mc : meshes) {
    const int D = mc.dims;
    MeshSpec s = spec_of(mc, Bounds::far_field);
    s.periodic = {true, false, false};
    s.zone_types = D == 3 ? std::array<int, 6>{9, 9, 4, 9, 3, 7} : std::array<int, 6>{9, 9, 5, 9, 9, 9};
    // Linear advection.
    configure(D, 1, true);
    const double a[3] = {0.7, -0.4, 0.3};
    settings.freestream.lamx = a[0], settings.freestream.lamy = a[1], settings.freestream.lamz = a[2];
    write_mesh(ormela_test::build_mesh(s));
    start_up(1);
    for (int c = 0; c < xmpielrank; ++c)
      for (int f = 0; f < ielem[c].n_faces; ++f)
        for (int q = 0; q < face_layout.points[c]; ++q)
          face_values.at(c, f, q)[0] = source_value(ielem[c].global_id, ielem[c].neigh_global[f], q);
    exchange_face_values();
    run_advection();
    int kinds[3] = {0, 0, 0};
    for (int k = 0; k < face_list.size(); ++k) {
      const int i = face_list.cell[k], l = face_list.face[k];
      const ElementRecord& e = ielem[i];
      const double* n = face_frames[i][l].n.data();
      double an = 0;
      for (int d = 0; d < D; ++d) an += a[d] * n[d];
      const double* w = face_list.weights(e.face_type[l], D);
      double expect = 0;
      for (int q = 0; q < face_list.points[k]; ++q) {
        const double ul = source_value(e.global_id, e.neigh_global[l], q);
        const double ur = face_list.bc_code[k] != declaration::BoundaryKind::none ? ul : source_value(e.neigh_global[l], e.global_id, q);
        expect += w[q] * e.face_area[l] * an * (an > 0 ? ul : ur);
      }
      EXPECT_NEAR(face_list.row(k)[0], expect, 1e-12 * std::abs(source_value(imaxe, imaxe, 0)))
          << mc.name << " cell " << e.global_id << " face " << l << " code " << file_code(face_list.bc_code[k]);
      ++kinds[k < face_list.first_physical() ? 0 : k < face_list.first_remote() ? 1 : 2];
    }
    MPI_Allreduce(MPI_IN_PLACE, kinds, 3, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_GT(kinds[0], 0);
    EXPECT_GT(kinds[1], 0);
    EXPECT_EQ(kinds[2] > 0, mpiinfo::isize > 1);
    reset();

    // Euler with one passive scalar, uncoupled: a uniform stream, scalar averages per cell.
    configure(D, 3, true);
    settings.cases.passivescalar = 1;
    write_mesh(ormela_test::build_mesh(s));
    start_up(1);
    const int nv = settings.cases.nof_variables;
    double u[8];
    free_stream(u);
    set_face_values([&](const Vec&, double* v, double*) { std::copy(u, u + nv, v); });
    for (int c = 0; c < xmpielrank; ++c) u_ct.val(c, 0, 0) = average_of(ielem[c].global_id);
    exchange_face_values();
    for (int solver = 1; solver <= (D == 3 ? 5 : 4); ++solver) {
      settings.spatial.iriemann = solver;
      run_convective();
      for (int k = 0; k < face_list.size(); ++k) {
        const int i = face_list.cell[k], l = face_list.face[k];
        const ElementRecord& e = ielem[i];
        const double* n = face_frames[i][l].n.data();
        double mn = 0;
        for (int d = 0; d < D; ++d) mn += u[1 + d] * n[d];
        const int code = file_code(face_list.bc_code[k]);
        const double row = face_list.row(k)[nv];
        if (code == 3 || code == 4) {
          EXPECT_EQ(row, 0.0) << mc.name << " code " << code;
        } else if (code == 0) {
          const double t = mn > 0 ? average_of(e.global_id) : average_of(e.neigh_global[l]);
          EXPECT_NEAR(row, e.face_area[l] * mn * t, 1e-13) << mc.name << " iriemann " << solver << " cell " << e.global_id;
        }
      }
    }
    reset();

    // Euler with HLLC: a stream supersonic through the faces, density and pressure differing
    // from source to source. Where the normal velocity exceeds every sound speed, the flux at
    // each point is the exact flux of the upwind side's state at that point: the right state
    // on the faces between cells (local, periodic, remote) where the stream enters the cell,
    // the cell's own where it leaves (faces between cells, outflow and far field). Symmetry
    // planes and Euler walls (codes 3, 4) see the mirrored state: no mass, energy or
    // tangential momentum through them.
    configure(D, 3, true);
    write_mesh(ormela_test::build_mesh(s));
    start_up(1);
    const double vel[3] = {4.0, 3.5, -3.0};
    auto state = [&](int g, int h, int q, double* u) {
      const double x = source_value(g, h, q);
      const double rho = 1.0 + 0.2 * std::sin(x), p = 1.0 + 0.1 * std::cos(3.0 * x);  // sound speed < 1.4
      double k = 0;
      u[0] = rho;
      for (int d = 0; d < D; ++d) u[1 + d] = rho * vel[d], k += vel[d] * vel[d];
      u[D + 1] = p / 0.4 + 0.5 * rho * k;
    };
    for (int c = 0; c < xmpielrank; ++c)
      for (int f = 0; f < ielem[c].n_faces; ++f)
        for (int q = 0; q < face_layout.points[c]; ++q) state(ielem[c].global_id, ielem[c].neigh_global[f], q, face_values.at(c, f, q));
    exchange_face_values();
    run_convective();
    int checked[4] = {0, 0, 0, 0};  // between cells, leaving through a boundary, remote, mirror
    for (int k = 0; k < face_list.size(); ++k) {
      const int i = face_list.cell[k], l = face_list.face[k], code = file_code(face_list.bc_code[k]);
      const ElementRecord& e = ielem[i];
      const double* n = face_frames[i][l].n.data();
      const double* row = face_list.row(k);
      const std::string what = std::string(mc.name) + " cell " + std::to_string(e.global_id) + " face " +
                               std::to_string(l) + " code " + std::to_string(code);
      if (code == 3 || code == 4) {
        double mn = 0, big = 0;
        for (int d = 0; d < D; ++d) mn += row[1 + d] * n[d];
        for (int v = 0; v < D + 2; ++v) big = std::max(big, std::abs(row[v]));
        EXPECT_NEAR(row[0], 0.0, 1e-12 * big) << what;
        EXPECT_NEAR(row[D + 1], 0.0, 1e-12 * big) << what;
        for (int d = 0; d < D; ++d) EXPECT_NEAR(row[1 + d], mn * n[d], 1e-12 * big) << what;
        ++checked[3];
        continue;
      }
      double an = 0;
      for (int d = 0; d < D; ++d) an += vel[d] * n[d];
      if (std::abs(an) < 1.5 || (code != 0 && (an < 0 || code == 1))) continue;
      const double* w = face_list.weights(e.face_type[l], D);
      double expect[5] = {}, u[5], f[5];
      for (int q = 0; q < face_list.points[k]; ++q) {
        if (an > 0) state(e.global_id, e.neigh_global[l], q, u);
        else state(e.neigh_global[l], e.global_id, q, u);
        physical_flux(D, u, n, f);
        for (int v = 0; v < D + 2; ++v) expect[v] += w[q] * e.face_area[l] * f[v];
      }
      for (int v = 0; v < D + 2; ++v)
        EXPECT_NEAR(row[v], expect[v], 1e-12 * (1.0 + std::abs(expect[v]))) << what << " entry " << v;
      ++checked[k < face_list.first_physical() ? 0 : k < face_list.first_remote() ? 1 : 2];
    }
    MPI_Allreduce(MPI_IN_PLACE, checked, 4, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_GT(checked[0], 0) << mc.name;
    EXPECT_GT(checked[1], 0) << mc.name;
    EXPECT_EQ(checked[2] > 0, mpiinfo::isize > 1) << mc.name;
    EXPECT_EQ(checked[3] > 0, D == 3) << mc.name;
    reset();
  }
}

// ---------------------------------------------------------------------------------------------
// Bad input: a viscous run with a zero face distance ends every process naming the cell; a
// Roe-type solver that cannot form its tangents ends the run with its message.

TEST(Fluxes, ZeroFaceDistanceAndRoeGuard) {
  ormela_test::TempDir dir(true);
  const MeshCase mc{"hexahedra", MeshShape::hexahedron, 3};
  configure(3, 4, false);
  write_mesh(ormela_test::build_mesh(spec_of(mc, Bounds::far_field)));
  start_up(1);
  for (ElementRecord& e : ielem)
    if (e.global_id == 4) e.face_dist[2] = 0.0;
  const std::string msg = ormela_test::fatal_message([] { fluxes::build_face_list(face_list, true); });
  EXPECT_FALSE(msg.empty());
  if (xmpie[4] == mpiinfo::n) {  // the process that reports
    EXPECT_NE(msg.find("cell 5 of GRID.cel"), std::string::npos) << msg;
    EXPECT_NE(msg.find("face distance"), std::string::npos) << msg;
  }
  reset();

  configure(3, 3, true);
  settings.spatial.iriemann = 5;
  write_mesh(ormela_test::build_mesh(spec_of(mc, Bounds::periodic)));
  start_up(1);
  double u[8];
  set_uniform_free_stream(u);
  bool mine = false;
  for (int k = 0; k < face_list.first_physical(); ++k)
    if (ielem[face_list.cell[k]].global_id == 7) {
      face_frames[face_list.cell[k]][face_list.face[k]].n = {NAN, NAN, NAN};
      mine = true;
    }
  const std::string roe = ormela_test::fatal_message([] { run_convective(); });
  if (mine) {
    EXPECT_EQ(roe, riemann::kRoeGuard);
  }
  reset();
}

// ---------------------------------------------------------------------------------------------
// Turbulence and passive-scalar diffusion: with rho nu~ = 0 (no eddy viscosity) and the
// gradients and values of a linear field of gradient g in both unknowns, every face takes
// mu A n.g, divided by sigma for the Spalart-Allmaras unknown only; walls and outflow faces take
// the laminar flux, symmetry planes none. Without the turbulence model the scalars diffuse with
// the laminar viscosity and no sigma.

TEST(Fluxes, TurbulenceAndScalarDiffusion) {
  ormela_test::TempDir dir(true);
  const MeshCase meshes[] = {{"prisms", MeshShape::prism, 3}, {"triangles", MeshShape::triangle, 2}};
  for (const MeshCase& mc : meshes)
    for (int sa = 0; sa <= 1; ++sa) {
      const int D = mc.dims;
      configure(D, 4, false);
      auto& c = settings.cases;
      c.turbulence = c.turbulencemodel = c.turbulenceequations = sa;
      c.passivescalar = 1;
      c.icoupleturb = 1;
      MeshSpec s = spec_of(mc, Bounds::far_field);
      s.zone_types = {5, 5, 3, 7, 3, 7};  // outflow at x, walls at y and z min, symmetry at y and z max
      write_mesh(ormela_test::build_mesh(s));
      start_up(1);
      const int nv = c.nof_variables, nt = sa + 1;
      double u[8];
      free_stream(u);
      set_face_values([&](const Vec&, double* v, double* t) {
        std::copy(u, u + nv, v);
        for (int k = 0; k < nt; ++k) t[k] = 0.0;
      });
      // Each side's values at the points those of the linear field 1 + g.x, as its gradients
      // extrapolate them: no jump between two cells.
      const double g[3] = {0.3, -0.7, 0.4};
      for (std::size_t r = 0; r < face_layout.rows(); ++r) {
        std::fill(face_gradients.data() + r * face_gradients.width(),
                  face_gradients.data() + (r + 1) * face_gradients.width(), 0.0);
        double* h = face_gradients_turb.data() + r * face_gradients_turb.width();
        double value = 1.0;
        for (int d = 0; d < D; ++d) value += g[d] * point_coords().data()[r * D + d];
        for (int k = 0; k < nt; ++k) {
          for (int d = 0; d < D; ++d) h[k * D + d] = g[d];
          h[nt * D + k] = value;
        }
      }
      exchange_face_values();
      run_viscous();
      const double mu = settings.freestream.visc;
      for (int k = 0; k < face_list.size(); ++k) {
        const int i = face_list.cell[k], l = face_list.face[k];
        const double* n = face_frames[i][l].n.data();
        double gn = 0;
        for (int d = 0; d < D; ++d) gn += g[d] * n[d];
        const double flux = mu * ielem[i].face_area[l] * gn;
        const int code = file_code(face_list.bc_code[k]);
        for (int t = 0; t < nt; ++t) {
          const double expect = code == 3 ? 0.0 : (sa == 1 && t == 0 ? flux / settings.turb.sigma : flux);
          EXPECT_NEAR(face_list.row(k)[nv + t], expect, 1e-15) << mc.name << " sa " << sa << " code " << code << " unknown " << t;
        }
      }
      reset();
    }
}

}  // namespace
