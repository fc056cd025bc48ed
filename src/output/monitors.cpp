/*
 * Turns the solution, residual and face arrays of a running flow computation into single log
 * lines, through two levels of reduction. In the residual, force and error monitors the threads
 * share a loop over the own cells, each summing into a private array. add_in_thread_order merges
 * these into g_sums, and the master thread alone then calls MPI and writes, while a closing
 * barrier holds the others back. The running maxima kept in initialres link the evaluations: they
 * scale the residuals and also decide which momentum slots the convergence test may ignore. Probes
 * need no reduction, since the process holding the cell writes the line itself.
 */
#include "output/monitors.hpp"

#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/face_storage.hpp"
#include "driver/monitor_format.hpp"
#include "driver/runlog.hpp"
#include "geometry/quadrature.hpp"
#include "physics/boundary.hpp"
#include "physics/gas.hpp"

namespace io {

namespace {

using declaration::settings;

// Turbulence residuals are stored from slot `flow` on, so flow + turbulenceequations must not
// exceed this length. The force and error monitors use only the first three and two slots.
constexpr int kMonitorSlots = 16;  // nof_variables + turbulenceequations at most

// Shared accumulators of the work-shared monitor loops (one set per process).
using Sums = std::array<double, kMonitorSlots>;
// Written by the master in add_in_thread_order and overwritten by the next monitor that calls it,
// so a result must be used before then.
Sums g_sums;
// Merged in a critical section rather than by thread number: a maximum or minimum does not depend
// on the order in which threads arrive, unlike a rounded sum.
double g_max, g_min;
ErrorNorms g_norms;
std::vector<Sums> g_parts;  // one row of partial sums per thread

// The partial sums of every thread of the team (or of the one thread outside a region), added
// in thread order into g_sums: the same sums however the threads finish their shares. Every
// thread calls it; g_sums is complete for all after the closing barrier.
void add_in_thread_order(const Sums& mine) {
#pragma omp single
  // One thread resizes the table, and the barrier implied at the end of `single` makes sure that
  // all rows exist before a thread stores into its own.
  g_parts.assign(static_cast<std::size_t>(omp_get_num_threads()), Sums{});
  g_parts[static_cast<std::size_t>(omp_get_thread_num())] = mine;
#pragma omp barrier
#pragma omp master
  {
    // Cleared here, so callers need not reset g_sums between evaluations.
    g_sums.fill(0.0);
    for (const Sums& part : g_parts)
      for (int s = 0; s < kMonitorSlots; ++s) g_sums[s] += part[s];
  }
#pragma omp barrier
}

// Names of the flow slots, for the run log.
const char* slot_name(int s, bool three_d) {
  // The order is that of the conserved variables; 2-D has no z-momentum, so slot 3 is energy there
  // and z-momentum in 3-D.
  static const char* const names3[] = {"density", "x-momentum", "y-momentum", "z-momentum", "energy"};
  static const char* const names2[] = {"density", "x-momentum", "y-momentum", "energy"};
  return three_d ? names3[s] : names2[s];
}

// Private sums of squares go through add_in_thread_order, then a sum over the processes, then
// division by the running maximum. Because every process receives the same reduced values, all
// reach the same convergence decision without a further exchange.
void residual_monitor(bool three_d) {
  using namespace declaration;
  const auto& c = settings.cases;
  const int flow = three_d ? 5 : 4;
  // Capped at the flow slots, so that additional variables of a larger state do not spill into the
  // turbulence slots, which begin at `flow`.
  const int nv = std::min(c.nof_variables, flow);
  const int te = c.turbulence == 1 ? c.turbulenceequations : 0;
  // Slots reduced and written: 3-D 5 (7 with the model), 2-D 4 (4 + te with the model).
  const int reduced = three_d ? (c.turbulence == 1 ? 7 : 5) : (c.turbulence == 1 ? 4 + te : 4);
  // In 2-D only the first turbulence slot is written: with two equations six slots are reduced and
  // five appear in the file.
  const int written = three_d ? reduced : (c.turbulence == 1 ? 5 : 4);

#pragma omp single
  // Done by one thread, as it may reallocate vectors that the whole team shares.
  size_residual_slots();
  Sums mine{};
#pragma omp for schedule(static) nowait
  for (int i = 0; i < xmpielrank; ++i) {
    for (int v = 0; v < nv; ++v) mine[v] += rhs[i].val(v) * rhs[i].val(v);
    for (int k = 0; k < te; ++k) mine[flow + k] += rhst[i].val(k) * rhst[i].val(k);
  }
  add_in_thread_order(mine);
#pragma omp master
  {
    for (int s = 0; s < reduced; ++s) {
      double sum = 0;
      MPI_Allreduce(&g_sums[s], &sum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
      // A mean square with no root taken, so reslimit applies to squared ratios: a
      // root-mean-square residual that has fallen by a factor of 100 gives 1e-4 here.
      allres[s] = sum / static_cast<double>(imaxe);
      // The maximum is raised before the division, so a finite ratio never exceeds 1, and the
      // first non-zero residual of a slot is written as 1.
      if (initialres[s] <= allres[s]) initialres[s] = allres[s];
      // A slot whose running maximum is zero has never had a residual: it counts as converged.
      allres[s] = initialres[s] == 0.0 ? 0.0 : allres[s] / initialres[s];
    }
    // A one-equation model has no second turbulence residual, so its sum is zero; the column is
    // filled with 1 instead to keep seven slots in the line.
    if (three_d && c.turbulence == 1 && c.turbulenceequations == 1) allres[6] = 1.0;
    if (mpiinfo::n == 0) {
      const std::vector<double> values(allres.begin(), allres.begin() + written);
      library::append_monitor_line("residual.dat", library::monitor_int(it, 14) + library::monitor_fields(values));
    }
    bool converged = true;
    for (int s = 0; s < flow; ++s)
      converged = converged && (settings.time.reslimit > allres[s] || rounding_residual(s, three_d));
    if (converged) {
      declaration::kill = 1;
      // Say which columns were let through as rounding error, with their maxima.
      for (int s = 0; s < flow; ++s) {
        // Slots below the limit passed the ordinary test; any that remain can only have been let
        // through by rounding_residual.
        if (settings.time.reslimit > allres[s]) continue;
        library::history_line(library::FreeLine()
                              << "the steady run converges: in \"residual.dat\" at step " + std::to_string(it) +
                                     " the " + slot_name(s, three_d) + " residual (value " + std::to_string(s + 1) +
                                     ") is " + library::free_real(allres[s]) +
                                     ", not below reslimit, but it is rounding error (its largest mean square " +
                                     library::free_real(initialres[s]) + " against " +
                                     library::free_real(largest_momentum_residual(three_d)) +
                                     " of the largest momentum residual) and is not tested");
      }
    }
  }
#pragma omp barrier
}

}  // namespace

void size_residual_slots(int at_least) {
  const auto& c = settings.cases;
  const std::size_t n = std::max({7, c.nof_variables + c.turbulenceequations, at_least});
  // The arrays only grow. New maxima start at zero, the mark by which residual_monitor knows a
  // slot that has had no residual yet.
  if (declaration::initialres.size() < n) declaration::initialres.resize(n, 0.0);
  if (declaration::allres.size() < n) declaration::allres.resize(n, 0.0);
}

double largest_momentum_residual(bool three_d) {
  const int dims = three_d ? 3 : 2;
  if (declaration::initialres.size() < static_cast<std::size_t>(dims + 1)) return 0.0;
  // Slot 0 is density, so the momentum slots are 1 to dims: 1 to 3 in 3-D, 1 and 2 in 2-D.
  return *std::max_element(declaration::initialres.begin() + 1, declaration::initialres.begin() + dims + 1);
}

bool rounding_residual(int slot, bool three_d) {
  const int dims = three_d ? 3 : 2;
  if (slot < 1 || slot > dims || settings.cases.nof_variables < dims + 2) return false;
  // The stored maxima are mean squares, so the root-mean-square factor enters squared: with a
  // largest maximum of 4, a slot counts as rounding error below 4e-20. If all momentum maxima are
  // zero the strict comparison is false, and the slot is tested normally with its value 0.
  return declaration::initialres[static_cast<std::size_t>(slot)] <
         kRoundingResidual * kRoundingResidual * largest_momentum_residual(three_d);
}

double largest_tested_residual(bool three_d) {
  const int flow = three_d ? 5 : 4;
  if (declaration::allres.size() < static_cast<std::size_t>(flow)) return 0.0;
  double largest = 0.0;
  for (int s = 0; s < flow; ++s)
    if (!rounding_residual(s, three_d) && !(declaration::allres[s] <= largest)) largest = declaration::allres[s];
  return largest;
}

void calculate_residual(int n) {
  (void)n;
  residual_monitor(true);
}

void calculate_residual2d(int n) {
  (void)n;
  residual_monitor(false);
}

// Temperature is taken as p / rho; the gas constant cancels because only ratios to the free-stream
// value T0 occur, and `suther` is itself a multiple of T0. At T = T0 the result is visc. With
// betaas 1.5 and suther 0.4, T = 2 T0 gives 2.828 * 1.4 / 2.4, about 1.65 visc.
double sutherland_viscosity(double p, double rho) {
  const auto& f = settings.freestream;
  const double T = p / rho, T0 = f.pres / f.rres;
  return f.visc * std::pow(T / T0, f.betaas) * (T0 + f.suther * T0) / (T + f.suther * T0);
}

void wall_face_force(int dims, int points, const double* w, const double* p, const double* rho,
                     const double* grad, const double* normal, double area, double* force) {
  // With weights that sum to 1, P is the mean face pressure, and a wall at exactly this reference
  // pressure contributes no pressure force.
  const double pres = settings.freestream.pres;
  double P = 0, V[3] = {0, 0, 0};
  for (int q = 0; q < points; ++q) {
    P += w[q] * p[q];
    if (grad == nullptr) continue;
    const double* G = grad + static_cast<std::size_t>(q) * dims * dims;
    const double mu = sutherland_viscosity(p[q], rho[q]);
    if (dims == 3) {
      const double div = G[0] + G[4] + G[8];
      for (int a = 0; a < 3; ++a) {
        double s = 0;
        for (int b = 0; b < 3; ++b) {
          // Diagonal terms lose two thirds of the divergence and the others are symmetric. For
          // du/dy = 1 alone and normal (0, 1, 0), tau_xy is 1, so V[0] falls by w mu. The minus
          // sign arises because the normal points out of the fluid, towards the wall.
          const double tau = a == b ? 2.0 * G[a * 3 + a] - 2.0 / 3.0 * div : G[a * 3 + b] + G[b * 3 + a];
          s += tau * normal[b];
        }
        V[a] -= w[q] * mu * s;
      }
    } else {
      const double shear = G[1] + G[2];  // du/dy + dv/dx; the normal stresses are not taken
      V[0] -= w[q] * mu * shear * normal[1];
      V[1] -= w[q] * mu * shear * normal[0];
    }
  }
  // Added, not assigned: the caller accumulates many faces in one array and must zero it first.
  for (int d = 0; d < dims; ++d) force[d] += (P - pres) * area * normal[d] + V[d] * area;
}

std::array<double, 2> force_coefficients(double fx, double fy, double fz, bool three_d) {
  using namespace declaration;
  const auto& f = settings.freestream;
  fx *= f.vectorx;
  fy *= f.vectory;
  fz = three_d ? fz * f.vectorz : 0.0;
  // These hold this process's scaled share, not the total over all processes.
  forcex = fx;
  forcey = fy;
  forcez = fz;
  const double alpha = f.aoa / 180.0 * settings.numeric.pi;
  const double ca = std::cos(alpha), sa = std::sin(alpha);
  // The scaled y and z forces are added, so the direction factors settle which axis counts as up.
  // At zero angle of attack lift is fy + fz and drag is fx.
  const double lift = ca * (fy + fz) - sa * fx;
  const double drag = ca * fx + sa * (fy + fz);
  // Density times speed squared, twice the dynamic pressure, hence the factor 2 below. No
  // reference area is divided out: with unit density and speed, a lift of 5 gives a coefficient of
  // 10.
  const double q = f.ufreestream * f.ufreestream * f.rres;
  double local[2] = {2.0 * lift / q, 2.0 * drag / q}, total[2] = {0, 0};
  MPI_Allreduce(local, total, 2, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  if (mpiinfo::n == 0)
    library::append_monitor_line("FORCE.dat", library::monitor_int(it, 14) + library::monitor_fields({t, total[0], total[1]}));
  MPI_Barrier(MPI_COMM_WORLD);
  return {total[0], total[1]};
}

// Weights of the face rule of `points` points (quadrilateral or edge rule, or triangle rule),
// in the order of the stored face points; 1 each when the face carries one point per rule.
std::vector<double> face_rule_weights(std::span<const transform::RefPoint> rule, int points) {
  std::vector<double> w(static_cast<std::size_t>(points), 1.0);
  if (static_cast<int>(rule.size()) == points)
    for (int q = 0; q < points; ++q) w[q] = rule[q].w;
  return w;
}

namespace {

void wall_force(bool three_d) {
  using namespace declaration;
  const auto& c = settings.cases;
  const int dims = three_d ? 3 : 2;
  const int nv = c.nof_variables;
  const bool viscous = c.itestcase == 4 && nv >= dims + 2;
  const int k = std::clamp(settings.spatial.igqrules, 1, 9);
  const std::vector<double> w_quad = face_rule_weights(three_d ? transform::rule_quad(k) : transform::rule_line(k),
                                                       three_d ? qp_quad_n : qp_line_n);
  // 2-D faces are all edges, so this list is empty there and is not selected below.
  const std::vector<double> w_tri = face_rule_weights(transform::rule_triangle(k), three_d ? qp_triangle_n : 0);
  const flow_operations::GasModel gas = flow_operations::gas_model(settings);
  const int pressure = three_d ? 4 : 3;

#pragma omp single
  forcex = forcey = forcez = 0.0;
  double mine[3] = {0, 0, 0};
  // Per-point pressure, density and velocity gradient of the current face.
  constexpr int kPoints = 128;  // more than any face rule has
  double p[kPoints], rho[kPoints], grad[kPoints * 9];
  double v[kMaxVariables];
  const bool have_values = face_values.allocated() && face_values.width() >= nv && nv >= dims + 2;
#pragma omp for schedule(static) nowait
  // Without usable face values the loop runs zero times, but the threads still reach the
  // reduction, so the process takes part in the collective calls with zero force.
  for (int i = 0; i < (have_values ? xmpielrank : 0); ++i) {
    const ElementRecord& e = ielem[i];
    if (e.boundary_cell != 1) continue;
    for (int f = 0; f < e.n_faces; ++f) {
      if (!flow_operations::face_traits(e, f).wall) continue;
      // Face type 5 takes the quadrilateral weights; in 2-D the same variable holds the edge rule.
      const bool quad = !three_d || e.face_type[f] == 5;
      const std::vector<double>& w = quad ? w_quad : w_tri;
      const int Q = std::min(static_cast<int>(w.size()), kPoints);
      const bool cell_gradients = viscous && e.ggs_flag == 1 && viscous_gradients.allocated();
      const bool point_gradients = viscous && !cell_gradients && face_gradients.allocated();
      for (int q = 0; q < Q; ++q) {
        // Copied before conversion, which works in place and would otherwise overwrite the stored
        // conserved values.
        const double* u = face_values.at(i, f, q);
        std::copy(u, u + nv, v);
        three_d ? flow_operations::cons2prim(v, gas) : flow_operations::cons2prim2d(v, gas);
        p[q] = v[pressure];
        rho[q] = v[0];
        double* G = grad + q * dims * dims;
        if (cell_gradients) {  // quantity a (velocity component) at a * dims + b
          // A Green-Gauss cell has one gradient, repeated for each point so that wall_face_force
          // can read one block per point either way.
          std::copy(viscous_gradients.at(i), viscous_gradients.at(i) + dims * dims, G);
        } else if (point_gradients) {  // quantity 0 is p/rho, 1..dims the velocity components
          const double* g = face_gradients.at(i, f, q);
          std::copy(g + dims, g + dims + dims * dims, G);
        }
      }
      const double* n = face_frames[i][f].n.data();
      wall_face_force(dims, Q, w.data(), p, rho, cell_gradients || point_gradients ? grad : nullptr, n,
                      e.face_area[f], mine);
    }
  }
  add_in_thread_order(Sums{mine[0], mine[1], mine[2]});
#pragma omp master
  force_coefficients(g_sums[0], g_sums[1], g_sums[2], three_d);
#pragma omp barrier
}

}  // namespace

void computeforce(int n) {
  (void)n;
  wall_force(true);
}

void computeforce2d(int n) {
  (void)n;
  wall_force(false);
}

std::string probe_file_name(int k) { return "PROBE." + std::to_string(k); }

namespace {

void probe_lines(const std::vector<int>& probe_cells, bool three_d) {
  using namespace declaration;
  const auto& c = settings.cases;
  const int nv = c.nof_variables;
  if (nv < 2) return;  // linear advection
  for (std::size_t k = 0; k < probe_cells.size(); ++k) {
    const int cell = probe_cells[k];
    // A negative entry means the probe's cell is not on this process, so the owner alone appends
    // the line.
    if (cell < 0) continue;
    const auto rec = u_c[cell];
    std::vector<double> values{t};
    if (three_d) {
      double v[kMaxVariables];
      for (int j = 0; j < nv; ++j) v[j] = rec.val(0, j);
      flow_operations::cons2prim(v);
      values.insert(values.end(), v, v + 5);
    } else {
      // Velocities are momentum over density; the 2-D line carries no pressure.
      const double rho = rec.val(0, 0);
      values.insert(values.end(), {rho, rec.val(0, 1) / rho, rec.val(0, 2) / rho});
    }
    if (c.passivescalar != 0 && u_ct.allocated()) values.push_back(u_ct[cell].val(0, 0) / rec.val(0, 0));
    library::append_monitor_line(probe_file_name(static_cast<int>(k) + 1), library::monitor_fields(values));
  }
}

}  // namespace

void probing(const std::vector<int>& probe_cells) { probe_lines(probe_cells, true); }
void probing2d(const std::vector<int>& probe_cells) { probe_lines(probe_cells, false); }
void probing() { probe_lines(declaration::probei, true); }
void probing2d() { probe_lines(declaration::probei, false); }

ErrorNorms calculate_error(int n) {
  (void)n;
  using namespace declaration;
  const auto& c = settings.cases;
  const int initcond = c.initcond;
  // The error is measured on one variable only: the last one for multispecies runs, otherwise the
  // first.
  const int k = c.multispecies == 1 ? c.nof_variables - 1 : 0;
  const bool have = c.itestcase <= 3 && u_e.allocated();
  const double tolbig = settings.numeric.tolbig;
  constexpr double inf = std::numeric_limits<double>::infinity();

#pragma omp single
  {
    g_max = 0.0;
    g_min = tolbig;
  }
  // Infinite starting values let the first cell set both extremes; a thread given no cells leaves
  // the shared ones unchanged in the merge.
  double sq = 0, emax = 0, umax = -inf, umin = inf, sten = 0;
#pragma omp for schedule(static) nowait
  for (int i = 0; i < xmpielrank; ++i) {
    const double u = u_c[i].val(0, k);
    if (have) {
      const double e = u_e.val(i, 0, k);
      sq += (u - e) * (u - e) * ielem[i].volume;
      emax = std::max(emax, std::abs(u - e));
    }
    umax = std::max(umax, u);
    umin = std::min(umin, u);
    // initcond 0: the reconstruction's accuracy diagnostics (zero until a scheme fills them).
    sten += initcond == 0 ? 0.0 : ielem[i].stencil_ratio;
  }
#pragma omp critical(ormela_monitor_extrema)
  {
    if (initcond == 3) {
      g_max = std::max(g_max, umax);
      g_min = std::min(g_min, umin);
    } else if (initcond != 0) {
      g_max = std::max(g_max, emax);
    }
  }
  add_in_thread_order(Sums{sq, sten});
#pragma omp master
  {
    ErrorNorms& r = g_norms;
    if (initcond == 3) {
      // For initcond 3 the fields named as norms carry the solution's largest and smallest value
      // instead.
      MPI_Allreduce(&g_max, &r.l0norm, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
      MPI_Allreduce(&g_min, &r.l1norm, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
    } else {
      // l1norm holds the volume-weighted sum of squared errors and is returned in that form; the
      // root is taken only for the written line. A sum of 0.04 over a total volume of 4 is written
      // as 0.1.
      MPI_Allreduce(&g_sums[0], &r.l1norm, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
      MPI_Allreduce(&g_max, &r.l0norm, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    }
    MPI_Allreduce(&g_sums[1], &r.stennorm, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    cpux3 = MPI_Wtime();
    if (mpiinfo::n == 0) {
      const auto& s = settings.spatial;
      std::string line = library::monitor_int(imaxe, 9) + " " + library::monitor_int(s.iorder, 4) + " " +
                         library::monitor_int(s.spatiladiscret, 4);
      const double cells = static_cast<double>(imaxe);
      // Elapsed time since cpux2, which must be set beforehand, times the number of processes: 120
      // s on 8 processes gives 960.
      const double cost = (cpux3 - cpux2) * mpiinfo::isize;
      if (initcond == 1)
        line += library::monitor_fields({r.l0norm, r.stennorm / cells});
      else if (initcond == 3)
        line += library::monitor_fields({r.l0norm, r.l1norm, r.stennorm / cells, cost});
      else
        line += library::monitor_fields({r.l0norm, std::sqrt(r.l1norm / totalvolume), r.stennorm / cells, cost});
      library::append_monitor_line("Errors.dat", line);
    }
  }
#pragma omp barrier
  return g_norms;
}

}  // namespace io
