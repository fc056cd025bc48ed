// Initial cell averages of the test cases.
#include "physics/initial_average.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "geometry/cells.hpp"
#include "geometry/kernels.hpp"
#include "geometry/quadrature.hpp"
#include "physics/initial_profile.hpp"

namespace initialisation {

namespace {

using transform::Vec3;

const declaration::Settings& cfg() { return declaration::settings; }

bool scalar_transport() { return cfg().cases.itestcase <= 2; }

// Largest number of points of any cell rule of the selector.
std::size_t max_rule_points(int k) {
  return std::max({transform::rule_tetra(k).size(), transform::rule_triangle(k).size(),
                   transform::rule_hexa(k).size(), transform::rule_quad(k).size(),
                   transform::rule_prism(k).size(), transform::rule_pyra(k).size(),
                   std::size_t{1}});
}

// Per-thread working storage of the averaging: quadrature points and weights of the element
// being integrated, and the point state.
struct Scratch {
  std::vector<Vec3> qpoints;
  std::vector<double> weights;
  std::vector<double> point;
  Scratch()
      : qpoints(max_rule_points(cfg().spatial.igqrules)),
        weights(qpoints.size()),
        point(std::max(profile::point_state_size(), 1)) {}
};

// Where the exact solution at a later time takes its state: a point x holds the initial state
// of x - a t (a the carrying stream, t the time), brought back into the mesh along every
// periodic axis. Inactive: every point holds its own initial state.
struct Carry {
  bool active = false;
  Vec3 shift{};  // a t
};

Vec3 carried(const Vec3& x, const Carry& c) {
  if (!c.active) return x;
  const double lo[3] = {declaration::xmin, declaration::ymin, declaration::zmin};
  Vec3 y = x;
  for (int a = 0; a < 3; ++a) {
    y[a] -= c.shift[a];
    const double p = declaration::axis_period[static_cast<std::size_t>(a)];
    if (p > 0.0) y[a] -= p * std::floor((y[a] - lo[a]) / p);
  }
  return y;
}

// avg += factor * sum_k w_k U(x_k) over the npts points of the rule just evaluated, U taken at
// the carried points.
void add_points(int cell, int npts, double factor, Scratch& s, std::span<double> avg, const Carry& carry) {
  const bool three_d = cfg().cases.dimensiona == 3;
  for (int k = 0; k < npts; ++k) {
    const Vec3 x = carried(s.qpoints[k], carry);
    const double w = s.weights[k];
    if (scalar_transport()) {
      const double u = three_d ? profile::linear_init3d(x[0], x[1], x[2])
                               : profile::linear_init2d(x[0], x[1], cell);
      avg[0] += factor * (u * w);
      continue;
    }
    if (three_d)
      profile::initialise_euler3d(x[0], x[1], x[2], s.point);
    else
      profile::initialise_euler2d(x[0], x[1], s.point);
    for (std::size_t v = 0; v < avg.size(); ++v) avg[v] += factor * (w * s.point[v]);
  }
}

void average(int i, std::span<double> avg, Scratch& s, const Carry& carry = {}) {
  std::fill(avg.begin(), avg.end(), 0.0);
  const auto& e = declaration::ielem[static_cast<std::size_t>(i)];
  const int rule = cfg().spatial.igqrules;
  const bool three_d = cfg().cases.dimensiona == 3;
  const transform::PointSet cell = transform::cell_points(i);
  const std::span<const Vec3> nodes = cell.span();
  const int shape = e.shape_code;
  if (three_d ? (shape < 1 || shape > 4) : (shape < 5 || shape > 6)) return;  // zero average

  // A cell that is not a simplex and is not flagged for decomposition is integrated with its
  // own rule; the rule's weights are already fractions of the cell.
  if (e.decomposed == 0 && (shape == 1 || shape == 4 || shape == 5)) {
    int npts = 0;
    if (shape == 1)
      npts = transform::quadraturehexa(nodes, rule, s.qpoints, s.weights);
    else if (shape == 4)
      npts = transform::quadratureprism(nodes, rule, s.qpoints, s.weights);
    else
      npts = transform::quadraturequad(nodes, rule, s.qpoints, s.weights);
    add_points(i, npts, 1.0, s, avg, carry);
    return;
  }
  if (shape == 6) {  // a triangle is integrated with its own rule
    const int npts = transform::quadraturetriangle(nodes, rule, s.qpoints, s.weights);
    add_points(i, npts, 1.0, s, avg, carry);
    return;
  }

  // Every other cell: the simplices of its decomposition, each weighted by its share of the
  // cell's measure. The cell volume of the volume pass is the sum of these same measures; it is
  // summed here again so that the shares add up to one whatever the cell's orientation.
  const transform::Simplices simplices =
      three_d ? transform::decompose3(shape, nodes) : transform::decompose2(shape, nodes);
  std::array<double, 6> measure{};
  double total = 0.0;
  for (int t = 0; t < simplices.count; ++t) {
    const auto& v = simplices.t[t];
    measure[t] = three_d ? transform::tetravolume(std::span<const Vec3, 4>(v.data(), 4))
                         : transform::trianglevolume(std::span<const Vec3, 3>(v.data(), 3));
    total += measure[t];
  }
  if (total == 0.0) return;
  for (int t = 0; t < simplices.count; ++t) {
    const std::span<const Vec3> v(simplices.t[t].data(), three_d ? 4 : 3);
    const int npts = three_d ? transform::quadraturetetra(v, rule, s.qpoints, s.weights)
                             : transform::quadraturetriangle(v, rule, s.qpoints, s.weights);
    add_points(i, npts, measure[t] / total, s, avg, carry);
  }
}

// Writes cell i's average into the solution arrays (solution) and the exact solution (exact).
void store(int i, std::span<const double> avg, bool solution, bool exact) {
  const auto& c = cfg().cases;
  const int nvar = c.nof_variables;
  auto& u_e = declaration::u_e;
  const bool has_exact = exact && u_e.allocated() && i < u_e.cells();
  if (scalar_transport()) {
    if (solution) declaration::u_c.val(i, 0, 0) = avg[0];
    if (has_exact) u_e.val(i, 0, 0) = avg[0];
    return;
  }
  const int m = c.dimensiona == 3 ? 5 : 4;  // first secondary entry of the point state
  if (solution) {
    for (int v = 0; v < nvar; ++v) declaration::u_c.val(i, 0, v) = avg[v];
    if ((c.turbulence == 1 || c.passivescalar > 0) && declaration::u_ct.allocated())
      for (int t = 0; t < c.turbulenceequations + c.passivescalar; ++t)
        declaration::u_ct.val(i, 0, t) = avg[m + t];
  }
  if (has_exact && c.itestcase == 3)
    for (int v = 0; v < nvar; ++v) u_e.val(i, 0, v) = avg[v];
}

// The cell loop: every own cell's average, shared among the threads (static schedule).
void fill(bool solution, bool exact) {
  const int ncells = declaration::xmpielrank;
  const int nvals = average_size();
#pragma omp parallel
  {
    Scratch s;
    std::vector<double> avg(nvals);
#pragma omp for schedule(static)
    for (int i = 0; i < ncells; ++i) {
      average(i, avg, s);
      store(i, avg, solution, exact);
    }
  }
}

// The 2-D polynomial scalar case needs the reconstruction basis; say so before any thread starts.
void check_basis() {
  const auto& c = cfg().cases;
  if (c.dimensiona != 3 && scalar_transport() && c.initcond == 0 && profile::basis_sum2d == nullptr)
    library::fatal("initial condition 0 of a 2-D scalar run: the reconstruction basis is not "
                   "available");
}

// The two-species model needs a mixture in every cell: a code that sets none would leave the
// species entries empty and the first state conversion would divide by zero.
void check_two_species_case() {
  const auto& c = cfg().cases;
  if (declaration::two_species(declaration::settings) && !profile::two_species_case(c.initcond, c.dimensiona == 3 ? 3 : 2))
    library::fatal("\"ORMELA.DAT\" line 8: initcond: " + std::to_string(c.initcond) +
                   " sets no two-species state in " + (c.dimensiona == 3 ? "3-D" : "2-D") +
                   "; the two-species model starts from one of its own cases");
}

void run(int n) {
  (void)n;
  check_basis();
  check_two_species_case();
  MPI_Barrier(MPI_COMM_WORLD);
  if (declaration::restart == 0) {
    fill(true, true);
    declaration::res_time = cfg().numeric.zero;
  } else {
    exact_solution(n);
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace

int average_size() { return scalar_transport() ? 1 : profile::point_state_size(); }

void cell_average(int i, std::span<double> avg) {
  Scratch s;
  average(i, avg, s);
}

void initialise(int n) { run(n); }
void initialise2d(int n) { run(n); }

namespace {

// The uniform velocity that carries the exact solution of the run's test case, if it has one:
// the advection speeds for the scalar sine wave (initcond 2) and the 3-D box (initcond 0), the
// stream of the 2-D vortices (initcond 65, 123 and 124).
std::optional<Vec3> carrying_velocity() {
  const auto& c = cfg().cases;
  if (!declaration::u_e.allocated()) return std::nullopt;
  const bool three_d = c.dimensiona == 3;
  if (scalar_transport() && (c.initcond == 2 || (three_d && c.initcond == 0))) {
    const auto& f = cfg().freestream;
    return Vec3{f.lamx, f.lamy, three_d ? f.lamz : 0.0};
  }
  if (c.itestcase != 3 || three_d || declaration::two_species(cfg())) return std::nullopt;
  const auto stream = profile::carrying_stream2d(c.initcond);
  if (!stream) return std::nullopt;
  return Vec3{(*stream)[0], (*stream)[1], 0.0};
}

}  // namespace

bool carried_exact_solution() { return carrying_velocity().has_value(); }

void exact_solution_at(int n, double time) {
  (void)n;
  const std::optional<Vec3> a = carrying_velocity();
  if (!a) return;
  Carry carry;
  carry.active = true;
  carry.shift = {(*a)[0] * time, (*a)[1] * time, (*a)[2] * time};
  const int ncells = std::min(declaration::xmpielrank, declaration::u_e.cells());
  Scratch s;
  std::vector<double> avg(average_size());
#pragma omp for schedule(static)
  for (int i = 0; i < ncells; ++i) {
    average(i, avg, s, carry);
    store(i, avg, false, true);
  }
}

void exact_solution(int n) {
  (void)n;
  if (!declaration::u_e.allocated()) return;
  check_basis();
  fill(false, true);
}

}  // namespace initialisation
