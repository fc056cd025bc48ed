// The reconstructions on whole meshes, partitioned over 1, 2 and 4 processes: linear fields are
// exact at every face point, limited values stay inside their neighbourhood's bounds and do not
// depend on the partition, face-point gradients are exact for linear fields, the fallback and
// the MOOD detector mark exactly the cells they should, and the set-up check of faces.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "physics/gas.hpp"
#include "recon_fixture.hpp"
#include "reconstruction/facepoints/mood.hpp"
#include "reconstruction/facepoints/troubled.hpp"
#include "reconstruction/prestore/lapck.hpp"
#include "support/fatal_capture.hpp"
#include "support/tempdir.hpp"

using namespace recon_test;
using namespace declaration;

namespace {

enum class Scheme { first, linear, muscl };

void reconstruct(Scheme s, const recon::ReconInputs& in, int threads = 2) {
#pragma omp parallel num_threads(threads)
  {
    switch (s) {
      case Scheme::first: recon::piecewise_constant(mpiinfo::n, in); break;
      case Scheme::linear: recon::linear_scheme(mpiinfo::n, in); break;
      case Scheme::muscl: recon::muscl(mpiinfo::n, in); break;
    }
  }
}

// Interior nodes moved by up to 4 % of the box (the periodic sides stay planes).
Mesh perturbed(Mesh m, const std::array<double, 3>& lo, const std::array<double, 3>& size) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> jitter(-0.04, 0.04);
  for (auto& p : m.nodes) {
    bool inside = true;
    for (int d = 0; d < m.dims; ++d) inside = inside && p[d] > lo[d] + 1e-9 && p[d] < lo[d] + size[d] - 1e-9;
    if (inside)
      for (int d = 0; d < m.dims; ++d) p[d] += jitter(gen);
  }
  return m;
}

// A linear field per variable: value a[v] + g[v] . x.
struct Linear {
  std::array<double, 8> a{};
  std::array<Vec3, 8> g{};
  double at(int v, const Vec3& x) const { return a[v] + g[v][0] * x[0] + g[v][1] * x[1] + g[v][2] * x[2]; }
};

// Cell averages (exact: the value at the centroid) and coefficients of a linear field.
void load_linear(ReconSetup& s, const Linear& f) {
  for (int c = 0; c < static_cast<int>(ielem.size()); ++c) {
    for (int v = 0; v < s.nvar; ++v) {
      u_c.val(c, 0, v) = f.at(v, s.centroid[c]);
      s.frame_gradient(c, f.g[v], s.coeff.data() + static_cast<std::size_t>(c) * s.dof * s.nvar + v, s.nvar);
    }
  }
  communications::exchange_higher();
}

// A mesh of the tables of cases.
struct Case {
  const char* name;
  Kind kind;
  std::array<int, 3> n;
  std::array<bool, 3> periodic;
  bool perturb = false;
};

}  // namespace

TEST(Reconstruction, LinearFieldsAreExactAtEveryFacePoint) {
  ormela_test::TempDir dir(true);
  const Case cases[] = {
      {"hexahedra, periodic x z", Kind::hex, {3, 3, 3}, {true, false, true}, true},
      {"tetrahedra, periodic y", Kind::tet, {3, 3, 2}, {false, true, false}, true},
      {"prisms", Kind::prism, {3, 2, 2}, {false, false, false}, true},
      {"pyramids", Kind::pyramid, {2, 2, 2}, {false, false, false}, false},
      {"mixed 3-D, periodic x", Kind::mixed3d, {3, 3, 4}, {true, false, false}, false},
      {"quadrilaterals, periodic x y", Kind::quad, {4, 4, 0}, {true, true, false}, true},
      {"triangles", Kind::tri, {4, 3, 0}, {false, false, false}, true},
      {"mixed 2-D, periodic y", Kind::mixed2d, {4, 4, 0}, {false, true, false}, false},
  };
  const std::array<double, 3> lo{-0.5, 2.0, -3.0}, size{2.0, 1.5, 1.0};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    Mesh mesh = make_box(cs.kind, cs.n, lo, size, cs.periodic);
    if (cs.perturb) mesh = perturbed(mesh, lo, size);
    ReconSetup s = make_setup(mesh, make_owner(mesh.cells(), mpiinfo::isize, Split::round_robin), 3, 0);
    recon::ReconInputs in = s.inputs();
    recon::check_face_neighbours(mpiinfo::n, in);
    // An oblique linear field: the unlimited linear scheme is exact at every point.
    Linear f;
    for (int v = 0; v < s.nvar; ++v) {
      f.a[v] = 10.0 + v;
      for (int d = 0; d < s.dims; ++d) f.g[v][d] = 0.3 * (v + 1) * (d % 2 == 0 ? 1.0 : -0.7);
    }
    load_linear(s, f);
    auto expect_field = [&](const Linear& lf, const char* what) {
      double worst = 0.0;
      for (int c = 0; c < static_cast<int>(ielem.size()); ++c)
        for (int fc = 0; fc < ielem[c].n_faces; ++fc)
          for (int q = 0; q < recon::face_point_count(ielem[c], fc); ++q) {
            const Vec3 x = s.physical(c, face_points.at(c, fc, q));
            for (int v = 0; v < s.nvar; ++v)
              worst = std::max(worst, std::abs(face_values.at(c, fc, q)[v] - lf.at(v, x)) / std::abs(lf.a[v]));
          }
      EXPECT_LT(worst, 1e-12) << what;
    };
    reconstruct(Scheme::linear, in);
    expect_field(f, "linear scheme");
    // A linear field smooth on the cells' scale ((range)^2 below (10 h)^3): the smoothly switched
    // limiters (2, 4, 8, 9) do not limit it; 3-D code 9 bounds over the face neighbours.
    Linear smooth = f;
    for (int v = 0; v < s.nvar; ++v)
      for (int d = 0; d < 3; ++d) smooth.g[v][d] *= 0.01;
    load_linear(s, smooth);
    for (int code : {2, 4, 8, 9}) {
      settings.spatial.limiter = code;
      reconstruct(Scheme::muscl, in);
      expect_field(smooth, ("MUSCL, code " + std::to_string(code)).c_str());
    }
    // A uniform state: every scheme and every code gives the averages, conserved or primitive.
    Linear uniform;
    for (int v = 0; v < s.nvar; ++v) uniform.a[v] = v == 0 ? 1.2 : (v == s.nvar - 1 ? 3.0 : 0.4 - 0.1 * v);
    load_linear(s, uniform);
    for (int wenwrt : {1, 3})
      for (int code = 1; code <= 9; ++code) {
        settings.weno.wenwrt = wenwrt;
        settings.spatial.limiter = code;
        reconstruct(Scheme::muscl, in);
        expect_field(uniform, ("uniform, MUSCL code " + std::to_string(code)).c_str());
      }
    settings.weno.wenwrt = 1;
    reconstruct(Scheme::linear, in);
    expect_field(uniform, "uniform, linear");
    // First order: every point slot of every face holds the average, whatever the field.
    load_linear(s, f);
    reconstruct(Scheme::first, in);
    for (int c = 0; c < static_cast<int>(ielem.size()); ++c)
      for (int fc = 0; fc < ielem[c].n_faces; ++fc)
        for (int q = 0; q < face_layout.points[c]; ++q)
          for (int v = 0; v < s.nvar; ++v) ASSERT_EQ(face_values.at(c, fc, q)[v], u_c.val(c, 0, v));
  }
}

TEST(Reconstruction, MusclKeepsAxisAlignedLinearFieldsOnUniformMeshes) {
  // On uniform hexahedra and quadrilaterals a field varying along one mesh axis stays inside the
  // face neighbours' bounds at every Gauss point: codes 1, 2, 3 and 9 leave it exact in every
  // cell without a physical boundary face (there the bounds lack the outer side).
  ormela_test::TempDir dir(true);
  for (Kind kind : {Kind::hex, Kind::quad}) {
    const Mesh mesh = make_box(kind, {4, 3, 3}, {1.0, -1.0, 0.5}, {2.0, 1.5, 1.5}, {false, false, false});
    ReconSetup s = make_setup(mesh, make_owner(mesh.cells(), mpiinfo::isize, Split::blocks), 3, 0);
    recon::ReconInputs in = s.inputs();
    Linear f;
    for (int v = 0; v < s.nvar; ++v) f.a[v] = 5.0 + v, f.g[v] = {40.0 * (v + 1), 0.0, 0.0};
    load_linear(s, f);
    for (int code : {1, 2, 3, 9}) {
      SCOPED_TRACE((kind == Kind::hex ? "hexahedra, code " : "quadrilaterals, code ") + std::to_string(code));
      settings.spatial.limiter = code;
      reconstruct(Scheme::muscl, in);
      double worst = 0.0;
      long long inner = 0;
      for (int c = 0; c < static_cast<int>(ielem.size()); ++c) {
        if (recon::physical_boundary_cell(ielem[c], ibound)) continue;
        ++inner;
        for (int fc = 0; fc < ielem[c].n_faces; ++fc)
          for (int q = 0; q < recon::face_point_count(ielem[c], fc); ++q) {
            const Vec3 x = s.physical(c, face_points.at(c, fc, q));
            for (int v = 0; v < s.nvar; ++v)
              worst = std::max(worst, std::abs(face_values.at(c, fc, q)[v] - f.at(v, x)) / f.a[v]);
          }
      }
      MPI_Allreduce(MPI_IN_PLACE, &inner, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
      EXPECT_GT(inner, 0);
      EXPECT_LT(worst, 1e-12);
    }
  }
}

TEST(Reconstruction, LimitedValuesStayInBoundsAndDoNotDependOnThePartition) {
  ormela_test::TempDir dir(true);
  const Case cases[] = {
      {"mixed 3-D, periodic x", Kind::mixed3d, {3, 3, 4}, {true, false, false}},
      {"tetrahedra, periodic y z", Kind::tet, {3, 3, 3}, {false, true, true}},
      {"mixed 2-D, periodic x y", Kind::mixed2d, {5, 5, 0}, {true, true, false}},
  };
  const flow_operations::GasModel gas{false, 1.4};
  long long fallbacks = 0;  // cases in which the check lowered some cell
  for (const Case& cs : cases) {
    const Mesh mesh = make_box(cs.kind, cs.n, {0.5, -1.0, 2.0}, {2.0, 1.5, 1.0}, cs.periodic);
    const std::vector<int> ref = reference_table(mesh);
    const int F = mesh.dims == 3 ? 6 : 4;
    // Discontinuous data: a random positive state per cell and a steep random gradient.
    auto state = [&](int g, double* u) {
      std::mt19937 gen = cell_rng(g, 7);
      std::uniform_real_distribution<double> pos(50.0, 150.0), vel(-1.0, 1.0);
      u[0] = pos(gen);
      for (int d = 1; d <= mesh.dims; ++d) u[d] = vel(gen);
      u[mesh.dims + 1] = pos(gen);
      if (mesh.dims == 3) flow_operations::prim2cons(u, gas);
      else flow_operations::prim2cons2d(u, gas);
    };
    std::map<std::pair<int, int>, std::map<Key, std::vector<double>>> reference;
    std::vector<int> all_on_0(mesh.cells(), 0);
    for (int split = 0; split < 3; ++split) {
      const std::vector<int> owner =
          split == 0 ? all_on_0 : make_owner(mesh.cells(), mpiinfo::isize, split == 1 ? Split::blocks : Split::round_robin);
      ReconSetup s = make_setup(mesh, owner, 3, 0);
      recon::ReconInputs in = s.inputs();
      for (int c = 0; c < static_cast<int>(ielem.size()); ++c) {
        state(ielem[c].global_id, &u_c.val(c, 0, 0));
        std::mt19937 gen = cell_rng(ielem[c].global_id, 9);
        std::uniform_real_distribution<double> slope(-300.0, 300.0);
        for (double& x : std::span<double>(s.coeff.data() + static_cast<std::size_t>(c) * s.dof * s.nvar, s.dof * s.nvar)) x = slope(gen);
      }
      communications::exchange_higher();
      long long checked = 0;
      for (int wenwrt : {1, 3})
        for (int code : {1, 2, 3, 9}) {
          SCOPED_TRACE(std::string(cs.name) + ", split " + std::to_string(split) + ", wenwrt " + std::to_string(wenwrt) + ", code " + std::to_string(code));
          settings.weno.wenwrt = wenwrt;
          settings.spatial.limiter = code;
          reconstruct(Scheme::muscl, in);
          // Bounds from the global data: the cell and its face neighbours; code 3 the central
          // stencil, 2-D code 9 its first 13 members.
          for (int c = 0; c < static_cast<int>(ielem.size()); ++c) {
            const int g = ielem[c].global_id;
            std::vector<int> hood;
            if (code == 3 || (code == 9 && mesh.dims == 2)) {
              const int m = code == 3 ? ielem[c].stencil_size : std::min(ielem[c].stencil_size, 13);
              for (int k = 0; k < m; ++k) hood.push_back(ilocalstencil(c, 0, k));
            } else {
              hood.push_back(g);
              for (int f = 0; f < F; ++f)
                if (ref[static_cast<std::size_t>(g) * F + f] >= 0) hood.push_back(ref[static_cast<std::size_t>(g) * F + f]);
            }
            std::array<double, 8> lo, hi;
            lo.fill(std::numeric_limits<double>::infinity());
            hi.fill(-std::numeric_limits<double>::infinity());
            for (int h : hood) {
              double u[8];
              state(h, u);
              if (wenwrt == 3) (mesh.dims == 3 ? flow_operations::cons2prim(u, gas) : flow_operations::cons2prim2d(u, gas));
              for (int v = 0; v < s.nvar; ++v) lo[v] = std::min(lo[v], u[v]), hi[v] = std::max(hi[v], u[v]);
            }
            const double eps2 = std::pow(10.0 * ielem[c].char_length, 3);
            for (int fc = 0; fc < ielem[c].n_faces; ++fc)
              for (int q = 0; q < recon::face_point_count(ielem[c], fc); ++q) {
                double u[8], scale = 0.0;
                std::copy(face_values.at(c, fc, q), face_values.at(c, fc, q) + s.nvar, u);
                for (int v = 0; v < s.nvar; ++v) scale = std::max(scale, std::abs(u[v]));
                if (wenwrt == 3) (mesh.dims == 3 ? flow_operations::cons2prim(u, gas) : flow_operations::cons2prim2d(u, gas));
                for (int v = 0; v < s.nvar; ++v) {
                  if (code != 1 && (hi[v] - lo[v]) * (hi[v] - lo[v]) < 2.0 * eps2) continue;  // switched towards 1
                  // (the primitive round trip loses a few units of the conserved state's size)
                  const double tol = 1e-12 * (std::abs(hi[v]) + std::abs(lo[v])) + 1e-14 * scale;
                  ASSERT_GE(u[v], lo[v] - tol) << "cell " << g << " variable " << v;
                  ASSERT_LE(u[v], hi[v] + tol) << "cell " << g << " variable " << v;
                  ++checked;
                }
              }
          }
          // The same values with 1 and 4 threads, bit for bit.
          std::vector<double> two(face_values.data(), face_values.data() + face_layout.rows() * s.nvar);
          for (int threads : {1, 4}) {
            reconstruct(Scheme::muscl, in, threads);
            ASSERT_TRUE(std::equal(two.begin(), two.end(), face_values.data())) << threads << " threads";
          }
          // With the dense tables of the evaluation (and the one-pass kernel where the run
          // qualifies) the same values bit for bit; the check fused into the reconstruction
          // leaves what the reconstruction followed by the check leaves.
          recon::ReconInputs tabled = in;
          recon::prepare_evaluation(mpiinfo::n, tabled);
          reconstruct(Scheme::muscl, tabled);
          ASSERT_TRUE(std::equal(two.begin(), two.end(), face_values.data())) << "dense tables";
          reconstruct(Scheme::muscl, in);
#pragma omp parallel num_threads(2)
          recon::checksol(mpiinfo::n);
          const std::vector<double> checked_rows(face_values.data(), face_values.data() + face_layout.rows() * s.nvar);
          fallbacks += std::equal(two.begin(), two.end(), checked_rows.begin()) ? 0 : 1;
#pragma omp parallel num_threads(2)
          recon::muscl_checked(mpiinfo::n, tabled);
          ASSERT_TRUE(std::equal(checked_rows.begin(), checked_rows.end(), face_values.data())) << "check fused";
          reconstruct(Scheme::muscl, in);
          // The same values on every partition, cell by cell, point by point.
          const auto rows = gather_rows(face_values);
          auto& refrows = reference[{wenwrt, code}];
          if (split == 0) {
            refrows = rows;
          } else {
            ASSERT_EQ(rows.size(), refrows.size());
            for (const auto& [key, vals] : rows)
              for (int v = 0; v < s.nvar; ++v)
                ASSERT_NEAR(vals[v], refrows.at(key)[v], 1e-12 * std::abs(refrows.at(key)[v]) + 1e-300)
                    << "cell " << std::get<0>(key) << " face " << std::get<1>(key) << " point " << std::get<2>(key);
          }
        }
      // The unlimited schemes too.
      for (Scheme scheme : {Scheme::first, Scheme::linear}) {
        reconstruct(scheme, in);
        const auto rows = gather_rows(face_values);
        auto& refrows = reference[{0, -static_cast<int>(scheme)}];
        if (split == 0) refrows = rows;
        for (const auto& [key, vals] : rows)
          for (int v = 0; v < s.nvar; ++v)
            ASSERT_NEAR(vals[v], refrows.at(key)[v], 1e-12 * std::abs(refrows.at(key)[v]) + 1e-300);
      }
      long long total = checked;
      MPI_Allreduce(MPI_IN_PLACE, &total, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
      EXPECT_GT(total, 1000);
    }
    settings.weno.wenwrt = 1;
  }
  MPI_Allreduce(MPI_IN_PLACE, &fallbacks, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_GT(fallbacks, 0);
}

// Face-point gradients and, after them, p/rho and the velocity at the points as the same
// gradients extrapolate the cell's own values: a linear field's (least squares, in either basis
// family) or the cell's Green-Gauss gradient times the point's offset from the centroid,
// whatever reconstruction made the face values.
TEST(Reconstruction, FacePointGradientsAreExactForLinearFields) {
  ormela_test::TempDir dir(true);
  // Kind and basis family (one family in 2-D).
  const std::pair<Kind, int> cases[] = {{Kind::mixed3d, 1}, {Kind::mixed3d, 2}, {Kind::mixed2d, 1}};
  for (const auto& [kind, poly] : cases) {
    const Mesh mesh = make_box(kind, {3, 3, 4}, {0.0, 1.0, -1.0}, {2.0, 1.5, 1.0}, {true, false, false});
    ReconSetup s = make_setup(mesh, make_owner(mesh.cells(), mpiinfo::isize, Split::round_robin), 4, 1, 1, poly);
    recon::ReconInputs in = s.inputs();
    const int dims = s.dims, ncells = static_cast<int>(ielem.size());
    // Gradients of p/rho, u, v (, w) and of the turbulence variable over the density.
    std::array<Vec3, 5> grad{};
    for (int q = 0; q < 5; ++q)
      for (int d = 0; d < dims; ++d) grad[q][d] = 0.5 * (q + 1) - 0.8 * d + 0.1 * q * d;
    // Coefficients of a linear field: the Legendre functions of order 1 rise by 2 across the
    // frame's unit.
    const double slope = poly == 2 ? 2.0 : 1.0;
    auto coefficients = [&](int c, const Vec3& g, double* out) {
      s.frame_gradient(c, g, out, 1);
      for (int k = 0; k < dims; ++k) out[k] /= slope;
    };
    for (int c = 0; c < ncells; ++c) {
      for (int v = 0; v < s.nvar; ++v) u_c.val(c, 0, v) = v == 0 ? 1.0 : 2.0;
      u_ct.val(c, 0, 0) = 0.7 + 0.01 * ielem[c].global_id;
      coefficients(c, grad[0], s.visc_scalar.data() + static_cast<std::size_t>(c) * s.dof);
      for (int m = 0; m < dims; ++m)
        coefficients(c, grad[1 + m], s.visc_velocity.data() + (static_cast<std::size_t>(c) * dims + m) * s.visc_stride());
      coefficients(c, grad[4], s.turb_visc.data() + static_cast<std::size_t>(c) * s.dof);
      for (int a = 0; a <= dims + 1; ++a) s.visc_mean[static_cast<std::size_t>(c) * (dims + 2) + a] = 0.3 + 0.1 * a + 0.01 * ielem[c].global_id;
      // Cell (Green-Gauss) gradients: rows u, v (, w), p/rho, turbulence, different values.
      double* cg = viscous_gradients.at(c);
      for (int d = 0; d < dims; ++d) {
        for (int m = 0; m < dims; ++m) cg[m * dims + d] = 2.0 * grad[1 + m][d] + 1.0;
        cg[dims * dims + d] = 2.0 * grad[0][d] + 1.0;
        cg[(dims + 1) * dims + d] = 2.0 * grad[4][d] + 1.0;
      }
    }
    communications::exchange_higher();
    for (int ggs : {0, 1, 2})
      for (Scheme scheme : {Scheme::first, Scheme::linear, Scheme::muscl})
        for (int couple : {0, 1}) {
          SCOPED_TRACE("dims " + std::to_string(dims) + ", poly " + std::to_string(poly) + ", ggs_flag " +
                       std::to_string(ggs) + ", scheme " + std::to_string(static_cast<int>(scheme)) + ", icoupleturb " +
                       std::to_string(couple));
          settings.cases.icoupleturb = couple;
          settings.spatial.limiter = 1;
          for (ElementRecord& e : ielem) e.ggs_flag = ggs;
          reconstruct(scheme, in);
          for (int c = 0; c < ncells; ++c)
            for (int f = 0; f < ielem[c].n_faces; ++f)
              for (int q = 0; q < recon::face_point_count(ielem[c], f); ++q) {
                const double* g = face_gradients.at(c, f, q);
                const double* gt = face_gradients_turb.at(c, f, q);
                const double* cg = viscous_gradients.at(c);
                const bool ls = ggs != 1;
                for (int d = 0; d < dims; ++d) {
                  ASSERT_NEAR(g[d], ls ? grad[0][d] : cg[dims * dims + d], 1e-12);
                  for (int m = 0; m < dims; ++m) ASSERT_NEAR(g[(1 + m) * dims + d], ls ? grad[1 + m][d] : cg[m * dims + d], 1e-12);
                  ASSERT_NEAR(gt[d], ggs == 0 ? grad[4][d] : cg[(dims + 1) * dims + d], 1e-12);
                }
                // The values: p/rho, the velocity, then the turbulence variable.
                const Vec3 x = s.physical(c, face_points.at(c, f, q));
                for (int a = 0; a <= dims + 1; ++a) {
                  const bool turbulence = a == dims + 1;
                  double expect = s.visc_mean[static_cast<std::size_t>(c) * (dims + 2) + a];
                  for (int d = 0; d < dims; ++d) {
                    const double slope = turbulence ? (ggs == 0 ? grad[4][d] : cg[(dims + 1) * dims + d])
                                                    : (ls ? grad[a][d] : cg[(a == 0 ? dims : a - 1) * dims + d]);
                    expect += slope * (x[d] - s.centroid[c][d]);
                  }
                  const double got = turbulence ? gt[dims] : g[(dims + 1) * dims + a];  // one turbulence variable
                  ASSERT_NEAR(got, expect, 1e-12) << "quantity " << a;
                }
                // Turbulence values: the averages unless reconstructed with the mean flow
                // (coefficients zero here: the average again, through the limiter).
                ASSERT_NEAR(face_values_turb.at(c, f, q)[0], u_ct.val(c, 0, 0), 1e-14);
              }
        }
    // Euler runs leave the face gradients alone.
    settings.cases.itestcase = 3;
    for (int c = 0; c < ncells; ++c) face_gradients.at(c, 0, 0)[0] = 99.0;
    reconstruct(Scheme::linear, in);
    for (int c = 0; c < ncells; ++c) ASSERT_EQ(face_gradients.at(c, 0, 0)[0], 99.0);
    settings.cases.itestcase = 4;
  }
  settings.cases.icoupleturb = 0;
  settings.spatial.poly = 1;
}

TEST(Reconstruction, FallbackLowersExactlyTheTroubledCells) {
  ormela_test::TempDir dir(true);
  struct Mark {
    const char* name;
    int dims;
    int variable;   // primitive entry changed at one point: 0 density, dims + 1 pressure
    double factor;  // face value = factor x cell value (NaN: not a number)
    bool falls;     // the changed cells' mean flow falls back (initial condition 30: boundary cells)
    bool hybrid = false, ic30 = false, turbulence = false;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Mark marks[] = {
      {"3-D density 1.6", 3, 0, 1.6, true}, {"3-D density 0.4", 3, 0, 0.4, true},
      {"3-D density 1.59", 3, 0, 1.59, false}, {"3-D pressure 1.61", 3, 4, 1.61, true},
      {"3-D pressure 0.39", 3, 4, 0.39, true}, {"3-D pressure 1.59", 3, 4, 1.59, false}, {"3-D density NaN", 3, 0, nan, true},
      {"3-D marked cell", 3, 0, 1.2, true, true}, {"3-D turbulence 0", 3, 0, 1.3, false, false, false, true},
      {"2-D density 1.9", 2, 0, 1.9, true}, {"2-D density 0.1", 2, 0, 0.1, true},
      {"2-D density 1.7", 2, 0, 1.7, false}, {"2-D pressure 0.3", 2, 3, 0.3, false},
      {"2-D pressure 1.9", 2, 3, 1.9, true}, {"2-D initial condition 30", 2, 0, 1.3, true, false, true},
      {"2-D turbulence 0", 2, 0, 1.3, true, false, false, true},
  };
  const flow_operations::GasModel gas{false, 1.4};
  for (int dims : {3, 2}) {
    const Mesh mesh = make_box(dims == 3 ? Kind::mixed3d : Kind::mixed2d, {3, 3, 4}, {0, 0, 0}, {1, 1, 1}, {false, false, false});
    ReconSetup s = make_setup(mesh, make_owner(mesh.cells(), mpiinfo::isize, Split::blocks), 4, 1);
    settings.cases.icoupleturb = 1;
    const int ncells = static_cast<int>(ielem.size());
    for (const Mark& mk : marks) {
      if (mk.dims != dims) continue;
      SCOPED_TRACE(mk.name);
      settings.cases.initcond = mk.ic30 ? 30 : 1;
      auto chosen = [](int g) { return g % 5 == 1; };
      for (int c = 0; c < ncells; ++c) {
        const int g = ielem[c].global_id;
        // Densities are powers of two, so that 1.6 and 0.4 times one depart by exactly 0.6 times
        // it in floating point too.
        double prim[8] = {std::ldexp(1.0, g % 3), 0.2, -0.1, 0.05, 2.0 + 0.02 * g};
        if (dims == 2) prim[3] = prim[4];
        double cons[8];
        std::copy(prim, prim + 8, cons);
        dims == 3 ? flow_operations::prim2cons(cons, gas) : flow_operations::prim2cons2d(cons, gas);
        std::copy(cons, cons + s.nvar, &u_c.val(c, 0, 0));
        u_ct.val(c, 0, 0) = 0.5;
        ielem[c].hybrid_flag = mk.hybrid && chosen(g) ? 1 : 0;
        for (int f = 0; f < ielem[c].n_faces; ++f)
          for (int q = 0; q < face_layout.points[c]; ++q) {
            std::copy(cons, cons + s.nvar, face_values.at(c, f, q));
            face_values_turb.at(c, f, q)[0] = 0.5;
          }
        if (!chosen(g)) continue;
        double p2[8];
        std::copy(prim, prim + 8, p2);
        p2[mk.variable] = std::isnan(mk.factor) ? nan : mk.factor * prim[mk.variable];
        dims == 3 ? flow_operations::prim2cons(p2, gas) : flow_operations::prim2cons2d(p2, gas);
        std::copy(p2, p2 + s.nvar, face_values.at(c, ielem[c].n_faces - 1, 0));
        if (mk.turbulence) face_values_turb.at(c, 0, 0)[0] = 0.0;
      }
#pragma omp parallel num_threads(2)
      recon::checksol(mpiinfo::n);
      long long fell = 0;
      for (int c = 0; c < ncells; ++c) {
        const int g = ielem[c].global_id;
        bool expect = chosen(g) && mk.falls;
        if (mk.ic30) expect = chosen(g) && recon::physical_boundary_cell(ielem[c], ibound);
        const double* last = face_values.at(c, ielem[c].n_faces - 1, 0);
        bool averaged = true;
        for (int v = 0; v < s.nvar; ++v) averaged = averaged && last[v] == u_c.val(c, 0, v);
        if (chosen(g)) {
          ASSERT_EQ(averaged, expect) << "cell " << g;
        }
        if (mk.turbulence && chosen(g)) {
          ASSERT_EQ(face_values_turb.at(c, 0, 0)[0], 0.5) << "cell " << g;
        }
        fell += expect;
      }
      MPI_Allreduce(MPI_IN_PLACE, &fell, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
      if (mk.falls) {
        EXPECT_GT(fell, 0);
      }
    }
    settings.cases.initcond = 1;
    for (ElementRecord& e : ielem) e.hybrid_flag = 0;
  }
  settings.cases.icoupleturb = 0;
}

TEST(Reconstruction, MoodDetectorFlagsExactlyTheInadmissibleCandidates) {
  ormela_test::TempDir dir(true);
  const flow_operations::GasModel gas{false, 1.4};
  for (Kind kind : {Kind::mixed3d, Kind::mixed2d}) {
    const Mesh mesh = make_box(kind, {3, 3, 4}, {0, 0, 0}, {2, 1.5, 1}, {true, false, false});
    const std::vector<int> ref = reference_table(mesh);
    const int F = mesh.dims == 3 ? 6 : 4;
    ReconSetup s = make_setup(mesh, make_owner(mesh.cells(), mpiinfo::isize, Split::round_robin), 3, 0);
    recon::ReconInputs in = s.inputs();
    const int nv = s.nvar;
    auto start = [&](int g, double* u) {
      std::mt19937 gen = cell_rng(g, 3);
      std::uniform_real_distribution<double> pos(1.0, 2.0), vel(-0.5, 0.5);
      u[0] = pos(gen);
      for (int d = 1; d <= s.dims; ++d) u[d] = vel(gen);
      u[s.dims + 1] = pos(gen);
      s.dims == 3 ? flow_operations::prim2cons(u, gas) : flow_operations::prim2cons2d(u, gas);
    };
    // Candidates: the start state, pushed up in density for some cells, a negative pressure
    // for others.
    auto candidate = [&](int g, double* u) {
      start(g, u);
      if (g % 6 == 2) u[0] *= 1.8;
      if (g % 6 == 4) u[s.dims + 1] = 0.0;  // negative pressure
    };
    for (int c = 0; c < static_cast<int>(ielem.size()); ++c) {
      start(ielem[c].global_id, &u_c.val(c, 0, 0));
      start(ielem[c].global_id, &u_c.val(c, 2, 0));
      candidate(ielem[c].global_id, &u_c.val(c, 3, 0));
    }
    communications::exchange_higher();
    settings.mood.mood_mode = 0;
#pragma omp parallel num_threads(2)
    moodr::pad_nad(mpiinfo::n, in, 1);
    for (int c = 0; c < static_cast<int>(ielem.size()); ++c) {
      const int g = ielem[c].global_id;
      double cand[8], prim[8];
      candidate(g, cand);
      std::copy(cand, cand + nv, prim);
      s.dims == 3 ? flow_operations::cons2prim(prim, gas) : flow_operations::cons2prim2d(prim, gas);
      bool bad = !(prim[0] > 0) || !(prim[s.dims + 1] > 0);
      for (int v : {0, s.dims + 1}) {
        double u[8];
        start(g, u);
        double lo = u[v], hi = u[v];
        for (int f = 0; f < F; ++f) {
          const int h = ref[static_cast<std::size_t>(g) * F + f];
          if (h < 0) continue;
          start(h, u);
          lo = std::min(lo, u[v]), hi = std::max(hi, u[v]);
        }
        bad = bad || cand[v] < lo || cand[v] > hi;
      }
      ASSERT_EQ(step.troubled[c], bad ? 1 : 0) << "cell " << g;
    }
  }
}

TEST(Reconstruction, AccuracyProbeMatchesItsFormulasOnAHandComputedCell) {
  ormela_test::TempDir dir(true);
  const Mesh mesh = make_box(Kind::quad, {2, 2, 0}, {0, 0, 0}, {2, 2, 1}, {false, false, false});
  ReconSetup s = make_setup(mesh, std::vector<int>(mesh.cells(), 0), 3, 0);
  recon::ReconInputs in = s.inputs();
  if (mpiinfo::n == 0) {
    // Cell 0 is the unit square [0,1]^2; identity frame at the origin, plain monomials x, y.
    recon::CellFrame identity;
    identity.inv_jacobian[0][0] = identity.inv_jacobian[1][1] = 1.0;
    s.set_frame(0, identity);
    integ_basis[0].values[0] = integ_basis[0].values[1] = 0.0;
    ielem[0].centre_x = 0.5, ielem[0].centre_y = 0.5;
    u_c.val(0, 0, 0) = 1.25;
    s.coeff[0] = 0.3, s.coeff[s.nvar] = -0.4;  // density coefficients of x and y
  }
#pragma omp parallel num_threads(2)
  recon::condition_store(mpiinfo::n, in);
  if (mpiinfo::n == 0) {
    // S1 = 0.5 + 0.5, S2 = 1 + 1; rho = 1.25 + 0.3 * 0.5 - 0.4 * 0.5; G = 0.5.
    EXPECT_NEAR(accuracy_diagnostics.at(0)[0], std::abs(1.2 - 1.0) / 1.0, 1e-15);
    EXPECT_NEAR(accuracy_diagnostics.at(0)[1], std::abs(0.5 - 2.0) / 2.0, 1e-15);
  }
}

TEST(Reconstruction, AFaceWithoutNeighbourOrBoundaryRecordIsFatalAtSetUp) {
  ormela_test::TempDir dir(true);
  const Mesh mesh = make_box(Kind::hex, {2, 2, 2}, {0, 0, 0}, {1, 1, 1}, {false, false, false});
  ReconSetup s = make_setup(mesh, make_owner(mesh.cells(), mpiinfo::isize, Split::blocks), 3, 0);
  recon::ReconInputs in = s.inputs();
  EXPECT_EQ(ormela_test::fatal_message([&] { recon::check_face_neighbours(mpiinfo::n, in); }), "");
  // The first cell of process 0 loses the record of its first boundary face.
  int g = -1, face = -1;
  if (mpiinfo::n == 0)
    for (int f = 0; f < ielem[0].n_faces && face < 0; ++f)
      if (ielem[0].face_bound[f] >= 0) face = f, g = ielem[0].global_id, ielem[0].face_bound[f] = -1;
  const std::string message = ormela_test::fatal_message([&] { recon::check_face_neighbours(mpiinfo::n, in); });
  EXPECT_FALSE(message.empty());
  if (mpiinfo::n == 0) {
    EXPECT_EQ(message, "cell " + std::to_string(g + 1) + ": face " + std::to_string(face + 1) +
                           " has neither a neighbour cell nor a boundary record");
  }
}

namespace {

// A polynomial of total degree `order` in physical coordinates.
double poly_field(int order, const Vec3& x) {
  double p = 1.0 + 0.3 * x[0] - 0.2 * x[1] + 0.1 * x[2];
  if (order >= 2) p += 0.05 * x[0] * x[0] - 0.07 * x[1] * x[2] + 0.02 * x[2] * x[2] + 0.04 * x[0] * x[1];
  if (order >= 3) p += 0.03 * x[0] * x[1] * x[2] - 0.01 * x[1] * x[1] * x[1] + 0.02 * x[0] * x[0] * x[1];
  return p;
}

}  // namespace

TEST(Reconstruction, PolynomialsOfTheCellsOrderAreExactInTheLinearScheme) {
  // The cell's polynomial in its frame (fitted by QR to the physical polynomial, exactly
  // representable) and its exact average: the linear scheme gives the field at every point,
  // whichever way the points are formed, and the face rule's mean on one-point faces.
  ormela_test::TempDir dir(true);
  for (Kind kind : {Kind::mixed3d, Kind::mixed2d})
    for (int order : {2, 3}) {
      SCOPED_TRACE((kind == Kind::mixed3d ? "3-D, order " : "2-D, order ") + std::to_string(order));
      const std::array<double, 3> lo{-0.5, 1.0, 0.5}, size{2.0, 1.5, 1.0};
      const Mesh mesh = perturbed(make_box(kind, {3, 3, 4}, lo, size, {false, true, false}), lo, size);
      ReconSetup s = make_setup(mesh, make_owner(mesh.cells(), mpiinfo::isize, Split::round_robin), 3, 0, order);
      recon::ReconInputs in = s.inputs();
      const int n = s.dof + 1, m = 3 * n;
      std::vector<double> a(static_cast<std::size_t>(m) * n), q(a.size()), r(static_cast<std::size_t>(n) * n), b(m), x(n);
      for (int c = 0; c < static_cast<int>(ielem.size()); ++c) {
        std::mt19937 gen = cell_rng(ielem[c].global_id, 13);
        std::uniform_real_distribution<double> pick(-1.0, 1.0);
        for (int j = 0; j < m; ++j) {
          Vec3 xi{pick(gen), pick(gen), s.dims == 3 ? pick(gen) : 0.0};
          double sb[basis::kMaxBasis3];
          if (s.dims == 3) basis::plain3(1, order, xi[0], xi[1], xi[2], sb);
          else basis::plain2(order, xi[0], xi[1], sb);
          a[j] = 1.0;
          for (int k = 0; k < s.dof; ++k) a[static_cast<std::size_t>(k + 1) * m + j] = sb[k];
          b[j] = poly_field(order, s.physical(c, xi.data()));
        }
        declaration::PrestoreScratch ps;
        lapck::householder_qr(ps, a.data(), m, n, m, q.data(), r.data());
        for (int k = n - 1; k >= 0; --k) {
          double t = 0.0;
          for (int j = 0; j < m; ++j) t += q[static_cast<std::size_t>(k) * m + j] * b[j];
          for (int l = k + 1; l < n; ++l) t -= r[static_cast<std::size_t>(l) * n + k] * x[l];
          x[k] = t / r[static_cast<std::size_t>(k) * n + k];
        }
        const double vol = recon::frame_volume(s.frames[c], ielem[c], s.dims);
        double avg = x[0];
        for (int k = 0; k < s.dof; ++k) avg += x[k + 1] * integ_basis[c].values[k] / vol;
        for (int v = 0; v < s.nvar; ++v) {
          u_c.val(c, 0, v) = (v + 1) * avg;
          for (int k = 0; k < s.dof; ++k)
            s.coeff[(static_cast<std::size_t>(c) * s.dof + k) * s.nvar + v] = (v + 1) * x[k + 1];
        }
      }
      communications::exchange_higher();
      reconstruct(Scheme::linear, in);
      double worst = 0.0;
      for (int c = 0; c < static_cast<int>(ielem.size()); ++c)
        for (int f = 0; f < ielem[c].n_faces; ++f)
          for (int q2 = 0; q2 < recon::face_point_count(ielem[c], f); ++q2) {
            const double p = poly_field(order, s.physical(c, face_points.at(c, f, q2)));
            for (int v = 0; v < s.nvar; ++v)
              worst = std::max(worst, std::abs(face_values.at(c, f, q2)[v] - (v + 1) * p) / ((v + 1) * std::abs(p)));
          }
      EXPECT_LT(worst, 1e-12);
      // The same with the points formed per cell from the faces' vertices (the start-up node
      // table here), and with one point per face (reduce_comp 1): its slot 0 is the face mean
      // of the polynomial by the face rule on the physical face.
      settings.spatial.fastest_q = 0;
      const std::vector<double> stored(face_values.data(), face_values.data() + face_layout.rows() * s.nvar);
      reconstruct(Scheme::linear, in);
      settings.spatial.fastest_q = 1;
      double moved = 0.0;
      for (std::size_t k = 0; k < stored.size(); ++k) moved = std::max(moved, std::abs(face_values.data()[k] - stored[k]));
      EXPECT_LT(moved, 1e-13 * (s.nvar + 1));
      settings.spatial.reduce_comp = 1;
      reconstruct(Scheme::linear, in);
      settings.spatial.reduce_comp = 0;
      std::vector<Vec3> pts(64);
      std::vector<double> w(64);
      worst = 0.0;
      for (int c = 0; c < static_cast<int>(ielem.size()); ++c)
        for (int f = 0; f < ielem[c].n_faces; ++f) {
          const transform::PointSet v = recon::face_vertices(s.dims, c, f);
          const int np = s.dims == 2 ? transform::quadratureline(v.span(), 2, pts, w)
                         : v.n == 4  ? transform::quadraturequad3d(v.span(), 2, pts, w)
                                     : transform::quadraturetriang(v.span(), 2, pts, w);
          double mean = 0.0;
          for (int q2 = 0; q2 < np; ++q2) mean += w[q2] * poly_field(order, pts[q2]);
          for (int v2 = 0; v2 < s.nvar; ++v2)
            worst = std::max(worst, std::abs(face_values.at(c, f, 0)[v2] - (v2 + 1) * mean) / ((v2 + 1) * std::abs(mean)));
        }
      EXPECT_LT(worst, 1e-12);
    }
}

TEST(Reconstruction, SmoothFieldsConvergeAtSecondOrder) {
  // Averages and gradients taken at the centroids of a smooth field: the face values of the
  // linear scheme (largest error) and of MUSCL with the smoothly switched cubic limiter (mean
  // error) fall at second order under refinement.
  ormela_test::TempDir dir(true);
  auto u = [](const Vec3& x) { return 2.0 + std::sin(2.0 * x[0]) * std::cos(1.5 * x[1]); };
  auto du = [](const Vec3& x) {
    return Vec3{2.0 * std::cos(2.0 * x[0]) * std::cos(1.5 * x[1]), -1.5 * std::sin(2.0 * x[0]) * std::sin(1.5 * x[1]), 0.0};
  };
  std::array<double, 2> err_lin{}, err_muscl{};
  for (int level = 0; level < 2; ++level) {
    const int nx = 12 << level;
    const Mesh mesh = make_box(Kind::tri, {nx, nx, 0}, {0, 0, 0}, {1.5, 1.5, 1}, {false, false, false});
    ReconSetup s = make_setup(mesh, make_owner(mesh.cells(), mpiinfo::isize, Split::blocks), 3, 0);
    recon::ReconInputs in = s.inputs();
    for (int c = 0; c < static_cast<int>(ielem.size()); ++c)
      for (int v = 0; v < s.nvar; ++v) {
        u_c.val(c, 0, v) = u(s.centroid[c]);
        s.frame_gradient(c, du(s.centroid[c]), s.coeff.data() + static_cast<std::size_t>(c) * s.dof * s.nvar + v, s.nvar);
      }
    communications::exchange_higher();
    settings.spatial.limiter = 2;
    for (Scheme scheme : {Scheme::linear, Scheme::muscl}) {
      reconstruct(scheme, in);
      double worst = 0.0, sum = 0.0, count = 0.0;
      for (int c = 0; c < static_cast<int>(ielem.size()); ++c)
        for (int f = 0; f < ielem[c].n_faces; ++f)
          for (int q = 0; q < recon::face_point_count(ielem[c], f); ++q) {
            const double e = std::abs(face_values.at(c, f, q)[0] - u(s.physical(c, face_points.at(c, f, q))));
            worst = std::max(worst, e), sum += e, count += 1.0;
          }
      MPI_Allreduce(MPI_IN_PLACE, &worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
      double sc[2] = {sum, count};
      MPI_Allreduce(MPI_IN_PLACE, sc, 2, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
      (scheme == Scheme::linear ? err_lin : err_muscl)[level] = scheme == Scheme::linear ? worst : sc[0] / sc[1];
    }
  }
  EXPECT_GE(std::log2(err_lin[0] / err_lin[1]), 1.8);
  EXPECT_GE(std::log2(err_muscl[0] / err_muscl[1]), 1.8);
}
