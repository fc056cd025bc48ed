// Initial cell averages on meshes of every shape, built here from coordinates: convergence to
// the exact cell averages at the order of the quadrature rule, exact reproduction of a constant
// state, conservation of the domain integral, and what a fresh start and a restart leave in the
// solution arrays.
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "physics/initial_average.hpp"
#include "physics/initial_profile.hpp"

namespace {

using declaration::settings;
using Vec3 = std::array<double, 3>;
const double kPi = 3.141592653589793;

// ---------------------------------------------------------------------------------------------
// Reference integration, independent of the solver's rules: Gauss-Legendre products on the
// collapsed (Duffy) square and cube, on the test's own split of every cell into simplices.

struct Gauss {
  std::vector<double> x, w;  // on [0, 1]
};
Gauss gauss_legendre(int n) {
  Gauss g;
  for (int i = 0; i < n; ++i) {
    double z = std::cos(kPi * (i + 0.75) / (n + 0.5)), dp = 0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = z;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (z * p1 - p0) / (z * z - 1);
      const double dz = p1 / dp;
      z -= dz;
      if (std::abs(dz) < 1e-16) break;
    }
    g.x.push_back(0.5 * (1 - z));
    g.w.push_back(1.0 / ((1 - z * z) * dp * dp));
  }
  return g;
}
const Gauss& gl() {
  static const Gauss g = gauss_legendre(8);
  return g;
}

using Field = std::function<void(const Vec3&, std::vector<double>&)>;

// Integral of f over a tetrahedron (3-D) or triangle (2-D) added to acc; returns its measure.
double integrate_simplex(const std::vector<Vec3>& v, const Field& f, std::vector<double>& acc) {
  const Gauss& g = gl();
  std::vector<double> val(acc.size());
  auto sub = [](const Vec3& a, const Vec3& b) { return Vec3{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
  if (v.size() == 4) {
    const Vec3 a = sub(v[1], v[0]), b = sub(v[2], v[0]), c = sub(v[3], v[0]);
    const double vol = std::abs(a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                                a[2] * (b[0] * c[1] - b[1] * c[0])) / 6.0;
    for (std::size_t i = 0; i < g.x.size(); ++i)
      for (std::size_t j = 0; j < g.x.size(); ++j)
        for (std::size_t k = 0; k < g.x.size(); ++k) {
          const double u = g.x[i], s = g.x[j], t = g.x[k];
          const double l[4] = {u, (1 - u) * s, (1 - u) * (1 - s) * t, (1 - u) * (1 - s) * (1 - t)};
          Vec3 x{0, 0, 0};
          for (int m = 0; m < 4; ++m)
            for (int d = 0; d < 3; ++d) x[d] += l[m] * v[m][d];
          f(x, val);
          const double w = 6.0 * vol * g.w[i] * g.w[j] * g.w[k] * (1 - u) * (1 - u) * (1 - s);
          for (std::size_t q = 0; q < acc.size(); ++q) acc[q] += w * val[q];
        }
    return vol;
  }
  const Vec3 a = sub(v[1], v[0]), b = sub(v[2], v[0]);
  const double area = std::abs(a[0] * b[1] - a[1] * b[0]) / 2.0;
  for (std::size_t i = 0; i < g.x.size(); ++i)
    for (std::size_t j = 0; j < g.x.size(); ++j) {
      const double u = g.x[i], s = g.x[j];
      const double l[3] = {u, (1 - u) * s, (1 - u) * (1 - s)};
      Vec3 x{0, 0, 0};
      for (int m = 0; m < 3; ++m)
        for (int d = 0; d < 2; ++d) x[d] += l[m] * v[m][d];
      f(x, val);
      const double w = 2.0 * area * g.w[i] * g.w[j] * (1 - u);
      for (std::size_t q = 0; q < acc.size(); ++q) acc[q] += w * val[q];
    }
  return area;
}

// ---------------------------------------------------------------------------------------------
// Meshes of one shape over a box, optionally sheared (an affine map keeps every face planar) or
// with jittered interior nodes.

struct Mesh {
  std::vector<Vec3> nodes;
  struct Cell {
    int shape;
    std::vector<int> v;
  };
  std::vector<Cell> cells;
};

using Map = std::function<Vec3(const Vec3&)>;

// Simplices of the test's own split of a cell (vertex positions).
std::vector<std::vector<int>> split(int shape) {
  switch (shape) {
    case 1: {  // hexahedron: the six tetrahedra around the diagonal from vertex 0 to vertex 6
      const int code_to_vertex[8] = {0, 1, 3, 2, 4, 5, 7, 6};
      const int perms[6][3] = {{1, 2, 4}, {1, 4, 2}, {2, 1, 4}, {2, 4, 1}, {4, 1, 2}, {4, 2, 1}};
      std::vector<std::vector<int>> t;
      for (const auto& p : perms)
        t.push_back({code_to_vertex[0], code_to_vertex[p[0]], code_to_vertex[p[0] | p[1]], code_to_vertex[7]});
      return t;
    }
    case 2: return {{0, 1, 2, 3}};
    case 3: return {{0, 1, 2, 4}, {0, 2, 3, 4}};
    case 4: return {{0, 1, 2, 3}, {1, 2, 3, 4}, {2, 3, 4, 5}};
    case 5: return {{0, 1, 2}, {0, 2, 3}};
    default: return {{0, 1, 2}};
  }
}

Mesh box_mesh(int shape, int n, double length, const Map& map) {
  Mesh m;
  const bool three_d = shape <= 4;
  const int nz = three_d ? n : 0;
  auto id = [&](int i, int j, int k) { return (k * (n + 1) + j) * (n + 1) + i; };
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i)
        m.nodes.push_back(map({length * i / n, length * j / n, three_d ? length * k / n : 0.0}));
  const double h = length / n;
  for (int k = 0; k < std::max(nz, 1); ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        if (!three_d) {
          const int q[4] = {id(i, j, 0), id(i + 1, j, 0), id(i + 1, j + 1, 0), id(i, j + 1, 0)};
          if (shape == 5)
            m.cells.push_back({5, {q[0], q[1], q[2], q[3]}});
          else {
            m.cells.push_back({6, {q[0], q[1], q[2]}});
            m.cells.push_back({6, {q[0], q[2], q[3]}});
          }
          continue;
        }
        const int c[8] = {id(i, j, k),         id(i + 1, j, k),         id(i + 1, j + 1, k),
                          id(i, j + 1, k),     id(i, j, k + 1),         id(i + 1, j, k + 1),
                          id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)};
        if (shape == 1) {
          m.cells.push_back({1, {c, c + 8}});
        } else if (shape == 2) {
          for (const auto& t : split(1)) m.cells.push_back({2, {c[t[0]], c[t[1]], c[t[2]], c[t[3]]}});
        } else if (shape == 4) {
          m.cells.push_back({4, {c[0], c[1], c[2], c[4], c[5], c[6]}});
          m.cells.push_back({4, {c[0], c[2], c[3], c[4], c[6], c[7]}});
        } else {  // six pyramids from the cube's faces to its centre
          const int apex = static_cast<int>(m.nodes.size());
          m.nodes.push_back(map({h * (i + 0.5), h * (j + 0.5), h * (k + 0.5)}));
          const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                   {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
          for (const auto& f : faces) m.cells.push_back({3, {c[f[0]], c[f[1]], c[f[2]], c[f[3]], apex}});
        }
      }
  return m;
}

// Loads a mesh as the process's own cells (start-up node table, element records).
void load(const Mesh& m, int decomposed) {
  declaration::inoder.assign(m.nodes.size(), declaration::node_ne{});
  for (std::size_t k = 0; k < m.nodes.size(); ++k) {
    declaration::inoder[k].tag = static_cast<int>(k);
    declaration::inoder[k].coords = m.nodes[k];
  }
  declaration::xmpielrank = static_cast<int>(m.cells.size());
  declaration::ielem.assign(m.cells.size(), declaration::ElementRecord{});
  for (std::size_t i = 0; i < m.cells.size(); ++i) {
    auto& e = declaration::ielem[i];
    e.shape_code = m.cells[i].shape;
    e.n_vertices = static_cast<int>(m.cells[i].v.size());
    for (int k = 0; k < e.n_vertices; ++k) e.vertices[k] = m.cells[i].v[k];
    e.decomposed = (e.shape_code == 2 || e.shape_code == 6) ? 0 : decomposed;
    e.global_id = static_cast<int>(i);
  }
}

// Exact average and measure of cell i of the mesh.
double exact_average(const Mesh& m, int i, const Field& f, std::vector<double>& avg) {
  std::fill(avg.begin(), avg.end(), 0.0);
  double measure = 0;
  for (const auto& t : split(m.cells[i].shape)) {
    std::vector<Vec3> v;
    for (int k : t) v.push_back(m.nodes[m.cells[i].v[k]]);
    measure += integrate_simplex(v, f, avg);
  }
  for (double& a : avg) a /= measure;
  return measure;
}

void configure(int dims, int itestcase, int initcond, int rule) {
  settings = declaration::Settings{};
  auto& c = settings.cases;
  c.dimensiona = c.dims = dims;
  c.itestcase = itestcase;
  c.governingequations = itestcase <= 2 ? 3 : 2;
  c.initcond = initcond;
  c.nof_variables = itestcase <= 2 ? 1 : (dims == 3 ? 5 : 4);
  settings.freestream.gamma = 1.4;
  settings.freestream.rres = 1.2;
  settings.freestream.uvel = 0.3;
  settings.freestream.vvel = -0.6;
  settings.freestream.wvel = 0.9;
  settings.freestream.pres = 0.8;
  settings.spatial.igqrules = rule;
}

Field point_field() {
  return [](const Vec3& x, std::vector<double>& out) {
    const auto& c = settings.cases;
    if (c.itestcase <= 2) {
      out[0] = c.dimensiona == 3 ? profile::linear_init3d(x[0], x[1], x[2])
                                 : profile::linear_init2d(x[0], x[1], 0);
    } else if (c.dimensiona == 3) {
      profile::initialise_euler3d(x[0], x[1], x[2], out);
    } else {
      profile::initialise_euler2d(x[0], x[1], out);
    }
  };
}

// Largest difference, over the cells and values, between the solver's and the exact averages.
double max_error(const Mesh& m) {
  const int nv = initialisation::average_size();
  std::vector<double> got(nv), want(nv);
  double err = 0;
  for (int i = 0; i < static_cast<int>(m.cells.size()); ++i) {
    initialisation::cell_average(i, got);
    exact_average(m, i, point_field(), want);
    for (int q = 0; q < nv; ++q) err = std::max(err, std::abs(got[q] - want[q]));
  }
  return err;
}

Vec3 shear(const Vec3& x) {
  return {x[0] + 0.2 * x[1] + 0.1 * x[2], x[1] + 0.15 * x[2], x[2]};
}

void reset() {
  settings = declaration::Settings{};
  declaration::ielem.clear();
  declaration::inoder.clear();
  declaration::xmpielrank = 0;
  declaration::u_c.release();
  declaration::u_ct.release();
  declaration::u_e.release();
  declaration::restart = 0;
}

struct OrderCase {
  std::string name;
  int shape, decomposed, rule;
  double order;  // degree of exactness of the rule + 1
};

}  // namespace

// Three-dimensional linear-advection sine on sheared meshes of every shape: the error of the
// averages falls at the rule's order (tetrahedron rules of degree 1 and 3 on the simplices of a
// decomposition, the cell's own hexahedron and prism rules otherwise).
TEST(InitialAverages, SineConvergesAtTheRuleOrder3d) {
  const std::vector<OrderCase> cases = {
      {"tetrahedra, degree 1", 2, 0, 1, 2},  {"tetrahedra, degree 3", 2, 0, 3, 4},
      {"hexahedra split", 1, 1, 1, 2},       {"hexahedra split, degree 3", 1, 1, 3, 4},
      {"pyramids split", 3, 1, 2, 3},        {"prisms split", 4, 1, 3, 4},
      {"hexahedra own rule", 1, 0, 2, 4},    {"prisms own rule", 4, 0, 2, 3},
  };
  for (const auto& c : cases) {
    configure(3, 1, 2, c.rule);
    std::vector<double> err;
    for (int n : {2, 4, 8}) {
      const Mesh m = box_mesh(c.shape, n, 0.5, shear);
      load(m, c.decomposed);
      err.push_back(max_error(m));
    }
    const double observed = std::log2(err[1] / err[2]);
    EXPECT_GT(observed, c.order - 0.3) << c.name << ": errors " << err[0] << " " << err[1] << " " << err[2];
  }
  reset();
}

// Two-dimensional isentropic vortex on sheared quadrilateral and triangle meshes.
TEST(InitialAverages, IsentropicVortexConvergesAtTheRuleOrder2d) {
  const std::vector<OrderCase> cases = {
      {"triangles, degree 1", 6, 0, 1, 2}, {"triangles, degree 2", 6, 0, 2, 3},
      {"triangles, degree 4", 6, 0, 3, 5}, {"quadrilaterals split, degree 2", 5, 1, 2, 3},
      {"quadrilaterals own rule, 2 points", 5, 0, 2, 4},
  };
  auto map = [](const Vec3& x) { return Vec3{x[0] + 0.3 * x[1], 0.9 * x[1], 0.0}; };
  for (const auto& c : cases) {
    configure(2, 3, 65, c.rule);
    std::vector<double> err;
    for (int n : {12, 24, 48}) {
      const Mesh m = box_mesh(c.shape, n, 10.0, map);
      load(m, c.decomposed);
      err.push_back(max_error(m));
    }
    const double observed = std::log2(err[1] / err[2]);
    EXPECT_GT(observed, c.order - 0.3) << c.name << ": errors " << err[0] << " " << err[1] << " " << err[2];
  }
  reset();
}

// A constant state (the free stream) is every cell's average, whatever the shape, the rule and
// the distortion of the cell.
TEST(InitialAverages, ConstantStateIsReproduced) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(-0.15, 0.15);
  for (int shape = 1; shape <= 6; ++shape) {
    for (int decomposed : {1, 0}) {
      for (int rule : {1, 4}) {
        const int dims = shape <= 4 ? 3 : 2;
        configure(dims, 3, 7, rule);
        const int n = 3;
        const double h = 1.0 / n;
        Mesh m = box_mesh(shape, n, 1.0, [](const Vec3& x) { return x; });
        // Move every node a little: non-planar faces, non-affine cells.
        for (auto& p : m.nodes)
          for (int d = 0; d < dims; ++d) p[d] += jitter(rng) * h;
        load(m, decomposed);
        std::vector<double> want(profile::point_state_size()), got(want.size());
        if (dims == 3)
          profile::initialise_euler3d(0, 0, 0, want);
        else
          profile::initialise_euler2d(0, 0, want);
        for (int i = 0; i < declaration::xmpielrank; ++i) {
          initialisation::cell_average(i, got);
          for (std::size_t q = 0; q < want.size(); ++q)
            ASSERT_NEAR(got[q], want[q], 1e-14 * std::abs(want[q]) + 1e-15)
                << "shape " << shape << " decomposed " << decomposed << " rule " << rule << " cell " << i;
        }
      }
    }
  }
  reset();
}

// Volume times average summed over the cells is the integral over the domain: the sine over
// [0, 0.7]^3 and the vortex over a rectangle.
TEST(InitialAverages, SumOfVolumeTimesAverageIsTheDomainIntegral) {
  const double a = 0.7;
  const double one = (1 - std::cos(2 * kPi * a)) / (2 * kPi);
  for (int shape = 1; shape <= 4; ++shape) {
    configure(3, 1, 2, 6);
    const Mesh m = box_mesh(shape, 4, a, [](const Vec3& x) { return x; });
    load(m, 1);
    double sum = 0;
    std::vector<double> avg(1), dummy(1);
    for (int i = 0; i < declaration::xmpielrank; ++i) {
      initialisation::cell_average(i, avg);
      sum += exact_average(m, i, point_field(), dummy) * avg[0];
    }
    EXPECT_NEAR(sum, one * one * one, 1e-7) << "shape " << shape;
  }
  // 2-D: the vortex's density integral against the test's own integration of the whole box.
  for (int shape : {5, 6}) {
    configure(2, 3, 65, 5);
    const Mesh m = box_mesh(shape, 20, 10.0, [](const Vec3& x) { return x; });
    load(m, 1);
    std::vector<double> avg(4), want(4), total(4, 0.0), exact(4, 0.0);
    for (int i = 0; i < declaration::xmpielrank; ++i) {
      initialisation::cell_average(i, avg);
      const double area = exact_average(m, i, point_field(), want);
      for (int q = 0; q < 4; ++q) {
        total[q] += area * avg[q];
        exact[q] += area * want[q];
      }
    }
    for (int q = 0; q < 4; ++q) EXPECT_NEAR(total[q], exact[q], 1e-9 * std::abs(exact[q])) << q;
  }
  reset();
}

// A fresh start fills the working level, the turbulence variable and the exact solution, and
// sets the start time to 0; the result is the same bit for bit with 1 and 4 threads. A restart
// computes no averages into the solution, keeps the start time and still sets the exact
// solution. A cell of a shape the dimension does not handle keeps a zero average.
TEST(InitialAverages, FreshStartRestartAndThreads) {
  configure(3, 3, 101, 3);
  settings.cases.turbulence = settings.cases.turbulencemodel = settings.cases.turbulenceequations = 1;
  settings.freestream.visc = 0.01;
  settings.turb.turbinit = 3.0;
  Mesh m = box_mesh(2, 3, 1.0, [](const Vec3& x) { return Vec3{x[0] * 10 - 5, x[1], x[2]}; });
  m.cells.push_back({5, {0, 1, 2, 3}});  // a quadrilateral in a 3-D run
  load(m, 1);
  const int nc = declaration::xmpielrank;
  auto allocate = [&] {
    declaration::u_c.allocate(nc, 2, 5);
    declaration::u_ct.allocate(nc, 2, 1);
    declaration::u_e.allocate(nc, 5);
  };
  std::vector<std::vector<double>> runs;
  for (int threads : {1, 4}) {
    allocate();
    omp_set_num_threads(threads);
    declaration::res_time = 9.0;
    initialisation::initialise(0);
    EXPECT_EQ(declaration::res_time, 0.0);
    runs.emplace_back(declaration::u_c.data(), declaration::u_c.data() + declaration::u_c.size());
  }
  omp_set_num_threads(2);
  ASSERT_EQ(runs[0].size(), runs[1].size());
  EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), runs[0].size() * sizeof(double)), 0);
  std::vector<double> avg(6);
  for (int i = 0; i < nc - 1; ++i) {
    initialisation::cell_average(i, avg);
    for (int v = 0; v < 5; ++v) {
      EXPECT_EQ(declaration::u_c.val(i, 0, v), avg[v]);
      EXPECT_EQ(declaration::u_c.val(i, 1, v), 0.0);
      EXPECT_EQ(declaration::u_e.val(i, 0, v), avg[v]);
    }
    EXPECT_NEAR(declaration::u_ct.val(i, 0, 0), 0.03, 1e-15);
  }
  for (int v = 0; v < 5; ++v) EXPECT_EQ(declaration::u_c.val(nc - 1, 0, v), 0.0);

  // Restart.
  allocate();
  declaration::restart = 40;
  declaration::res_time = 2.5;
  initialisation::initialise(0);
  EXPECT_EQ(declaration::res_time, 2.5);
  for (int i = 0; i < nc - 1; ++i) {
    initialisation::cell_average(i, avg);
    for (int v = 0; v < 5; ++v) {
      EXPECT_EQ(declaration::u_c.val(i, 0, v), 0.0);
      EXPECT_EQ(declaration::u_e.val(i, 0, v), avg[v]);
    }
    EXPECT_EQ(declaration::u_ct.val(i, 0, 0), 0.0);
  }
  reset();
}

// Scalar transport in 2-D: the exact solution is the average; a Navier-Stokes run (no exact
// solution) fills only the solution.
TEST(InitialAverages, ScalarAndNavierStokesStores) {
  configure(2, 1, 3, 4);
  const Mesh m = box_mesh(6, 6, 1.0, [](const Vec3& x) { return x; });
  load(m, 1);
  const int nc = declaration::xmpielrank;
  declaration::u_c.allocate(nc, 1, 1);
  declaration::u_e.allocate(nc, 1);
  initialisation::initialise2d(0);
  std::vector<double> avg(1), want(1);
  double total = 0;
  for (int i = 0; i < nc; ++i) {
    initialisation::cell_average(i, avg);
    EXPECT_EQ(declaration::u_c.val(i, 0, 0), avg[0]);
    EXPECT_EQ(declaration::u_e.val(i, 0, 0), avg[0]);
    total += avg[0];
  }
  EXPECT_GT(total, 0.0);  // the shapes are there

  configure(2, 4, 104, 2);
  load(m, 1);
  declaration::u_c.allocate(nc, 1, 4);
  declaration::u_e.release();
  initialisation::initialise2d(0);
  avg.assign(4, 0.0);
  for (int i = 0; i < nc; ++i) {
    initialisation::cell_average(i, avg);
    for (int v = 0; v < 4; ++v) EXPECT_EQ(declaration::u_c.val(i, 0, v), avg[v]);
  }
  reset();
}

// The 2-D polynomial scalar case sums the cell's basis functions: without the reconstruction
// basis the run stops with a message instead of starting from zero.
TEST(InitialAverages, PolynomialCaseNeedsTheBasis) {
  configure(2, 1, 0, 2);
  const Mesh m = box_mesh(6, 2, 1.0, [](const Vec3& x) { return x; });
  load(m, 1);
  declaration::u_c.allocate(declaration::xmpielrank, 1, 1);
  library::fatal_throws = true;
  EXPECT_THROW(initialisation::initialise2d(0), library::FatalError);
  library::fatal_throws = false;
  // With a basis, the value is the sum of the cell's basis functions at each point.
  profile::basis_sum2d = [](int cell, double x, double y) { return cell + x - y; };
  initialisation::initialise2d(0);
  std::vector<double> want(1);
  for (int i = 0; i < declaration::xmpielrank; ++i) {
    exact_average(m, i, [i](const Vec3& x, std::vector<double>& out) { out[0] = i + x[0] - x[1]; }, want);
    EXPECT_NEAR(declaration::u_c.val(i, 0, 0), want[0], 1e-12);
  }
  profile::basis_sum2d = nullptr;
  reset();
}

// The two-species model starts only from one of its own cases: any other code would leave the
// species entries empty (no valid mixture), so the run stops before any cell is set.
TEST(InitialAverages, TwoSpeciesRunNeedsATwoSpeciesCase) {
  struct Case {
    int dims, initcond;
    bool accepted;
  };
  for (const Case& k : {Case{2, 101, false}, Case{2, 0, false}, Case{3, 95, false},
                        Case{3, 406, false}, Case{2, 406, true}, Case{3, 408, true}}) {
    configure(k.dims, 3, k.initcond, 2);
    auto& c = settings.cases;
    c.governingequations = -1;
    c.multispecies = 1;
    c.nof_species = 2;
    c.nof_variables = k.dims == 3 ? 8 : 7;
    c.gamma_in = {1.4, 1.67};
    c.mp_pinf = {0.0, 0.0};
    c.mp_a_in = {1.0, 0.0};
    c.mp_r_in = {1.0, 1.0};
    const Mesh m = box_mesh(k.dims == 3 ? 1 : 5, 2, 1.0, [](const Vec3& x) { return x; });
    load(m, 1);
    declaration::u_c.allocate(declaration::xmpielrank, 1, c.nof_variables);
    library::fatal_throws = true;
    if (k.accepted) {
      EXPECT_NO_THROW(k.dims == 3 ? initialisation::initialise(0) : initialisation::initialise2d(0))
          << k.initcond;
    } else {
      EXPECT_THROW(k.dims == 3 ? initialisation::initialise(0) : initialisation::initialise2d(0),
                   library::FatalError)
          << k.initcond;
    }
    library::fatal_throws = false;
    reset();
  }
}
