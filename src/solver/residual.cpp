#include "solver/residual.hpp"

#include <algorithm>

#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "driver/recon_record.hpp"
#include "driver/workspace.hpp"
#include "parallel/communications.hpp"
#include "physics/source.hpp"
#include "reconstruction/muscl/muscl.hpp"
#include "reconstruction/weno/wenoweights.hpp"
#include "solver/mood_fluxes.hpp"

namespace advance {

using namespace declaration;

namespace {

ResidualContext context;

// The end of an exchange (every thread calls it), its time in the master thread recorded in
// stage_clock.finish[K] when the clock is on.
template <int K, void (*Finish)()>
void timed_finish() {
  if (!stage_clock.on) return Finish();
  double start = 0.0;
#pragma omp master
  start = MPI_Wtime();
  Finish();
#pragma omp master
  stage_clock.finish[K] = MPI_Wtime() - start;
}
constexpr auto halo_finish = timed_finish<0, communications::exchange_higher_finish>;
constexpr auto face_finish = timed_finish<1, communications::exhboundhigher_finish>;

// The gradient service of the reconstructions: every gradient-type quantity of own cell i into
// the calling thread's scratch (the interior driver for cells with every face neighbour on this
// process, the boundary driver for the others), handed out as the cell's polynomials: every
// admissible stencil's, the central one's and the viscous ones.
void cell_gradients(int /*n*/, int i, recon::CellPolynomial& p) {
  const gradients::GradientContext& g = context.gradients;
  CellReconScratch& w = workspace().recon;
  const gradients::StencilMembers st = gradients::record_members(ilocal_recon3[i]);
  if (ielem[static_cast<std::size_t>(i)].boundary_cell == 1)
    gradients::allgrads_mix(g, i, st, w);
  else
    gradients::allgrads_inner(g, i, st, w);
  p = recon::scratch_polynomial(g, i, st.n_stencils, w);
}

// The velocity gradient of own cell i from its Green-Gauss row (u, v[, w] by x, y[, z]).
flow_operations::VelocityGradient velocity_gradient(int i, int dims) {
  flow_operations::VelocityGradient g{};
  const double* row = viscous_gradients.at(i);
  for (int a = 0; a < dims; ++a)
    for (int b = 0; b < dims; ++b) g[a][b] = row[a * dims + b];
  return g;
}

void vortex_criterion(const ResidualContext& c) {
  const int m = xmpielrank;
  const int dims = c.dims;
  auto grad = [dims](int i) { return velocity_gradient(i, dims); };
  if (dims == 3)
    flow_operations::vortexcalc(m, grad);
  else
    flow_operations::vortexcalc2d(m, grad);
#pragma omp barrier
}

void turbulence_sources(const ResidualContext& c) {
  const int dims = c.dims;
  auto cell = [dims](int i) { return turbulence_cell(i, dims); };
  auto res = [](int i) -> double& { return rhst.val(i, 0); };
  if (dims == 3)
    source::sources_computation(c.viscous, xmpielrank, cell, res);
  else
    source::sources_computation2d(c.viscous, xmpielrank, cell, res);
#pragma omp barrier
}

}  // namespace

ResidualContext& residual_context() { return context; }

source::TurbulenceCell turbulence_cell(int i, int dims) {
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  source::TurbulenceCell t;
  t.u = &u_c.val(i, 0, 0);
  t.rnut = u_ct.val(i, 0, 0);
  t.volume = e.volume;
  t.wall_distance = e.wall_distance;
  t.grad_u = velocity_gradient(i, dims);
  const double* row = viscous_gradients.at(i) + (dims + 1) * dims;
  for (int d = 0; d < dims; ++d) t.grad_nut[static_cast<std::size_t>(d)] = row[d];
  return t;
}

void prepare_stage_residual(int n, int threads) {
  const auto& cs = settings.cases;
  ResidualContext& c = context;
  c.dims = cs.dimensiona == 2 ? 2 : 3;
  c.itestcase = cs.itestcase;
  c.iweno = settings.spatial.iweno;
  c.firstorder = settings.spatial.firstorder;
  c.initcond = cs.initcond;
  c.turbulence = cs.itestcase == 4 && cs.turbulence == 1 && rhst.allocated();
  c.recon = recon::ReconInputs{};
  c.recon.records = &ilocal_recon3;
  c.recon.gradients = cell_gradients;
  c.recon.least_squares = true;
  recon::prepare_evaluation(n, c.recon);
  c.gradients = gradients::make_context(n, 0);
  if (c.iweno == 1) c.gradients.unions = gradients::member_union(c.gradients);
  c.recon.ghosts = &c.gradients.ghosts;
  c.flux = fluxes::flux_model(settings, t, it);
  c.viscous = flow_operations::viscous_model(settings);
  c.errors = library::RegionErrors(std::max(threads, 1));
  fluxes::size_face_rows(face_list, c.flux);
}

namespace {

// The pieces of the evaluation, in the order `evaluate` runs them. `cascade` 0 is the
// evaluation of every own cell; 1 and 2 the recomputation of the cells a MOOD cascade marked at
// that level, which reads the stage input that the evaluation exchanged and reconstructed.

// The ghost states of the pieces (the fluxes', and the gradients' record that the
// reconstruction reads too) see the stage's time and step.
void ghost_time(ResidualContext& c, const Stage& stage) {
#pragma omp master
  {
    c.gradients.ghosts.t = c.flux.t = stage.time;
    c.gradients.ghosts.it = c.flux.it = stage.step;
  }
#pragma omp barrier
}

// The start of the stencil-halo exchange of the working solution; the cascades reconstruct from
// the rows the evaluation received.
void start_stencil_halo(int cascade) {
  if (cascade == 0) communications::exchange_higher_start();
}

// The face values: by the run's reconstruction (ending the stencil-halo exchange); in cascade
// 1 the troubled cells that MUSCL serves rebuilt by it; in cascade 2 none (the flux
// recomputation gives the troubled cells their stage-input averages).
void reconstruct(int n, const ResidualContext& c, int cascade) {
  if (cascade == 1) return recon::muscl(n, c.recon, true);
  if (cascade == 2) return;
  if (c.iweno == -1) return recon::muscl_checked(n, c.recon, halo_finish);
  // Cells without a full set of stencils by MUSCL, the others by WENO, each then checked.
  if (c.iweno == 1) return recon::weno_checked(n, c.recon, halo_finish);
  halo_finish();
  if (c.firstorder == 1) {
    recon::piecewise_constant(n, c.recon);
  } else if (c.dims == 2 && c.initcond == 0) {
    recon::condition_store(n, c.recon);
  } else {
    recon::linear_scheme(n, c.recon);
  }
}

// The start of the face-value exchange (cascade 2 changes no face value that is sent).
void start_face_values(int cascade) {
  if (cascade != 2) communications::exhboundhigher_start();
}

// The convective residual: of every own cell, the exchange ending before the faces to other
// processes; of the marked cells in a cascade, after the end of the exchange it started.
void convective_fluxes(int n, ResidualContext& c, int cascade) {
  if (cascade == 0) {
    if (c.dims == 3)
      fluxes::calculate_fluxeshi_convective(n, c.flux, c.errors, face_finish);
    else
      fluxes::calculate_fluxeshi_convective2d(n, c.flux, c.errors, face_finish);
  } else {
    if (cascade == 1) face_finish();
    if (c.dims == 3)
      fluxes::calculate_fluxeshi_convective_mood(n, c.flux, c.errors, cascade, c.recon);
    else
      fluxes::calculate_fluxeshi_convective2d_mood(n, c.flux, c.errors, cascade, c.recon);
  }
#pragma omp master
  c.errors.raise();
}

void evaluate(int n, const Stage& stage, int cascade) {
  ResidualContext& c = context;
  ghost_time(c, stage);

  // The stencil-halo and face-value exchanges travel while the work that reads none of their
  // values runs: the interior cells' reconstruction, the local and physical faces.
  start_stencil_halo(cascade);
  stage_phase_mark(1);
  reconstruct(n, c, cascade);
  stage_phase_mark(2);
  start_face_values(cascade);
  stage_phase_mark(3);

  if (c.itestcase <= 2 && cascade == 0) {
    face_finish();
    if (c.dims == 3)
      fluxes::calculate_fluxeshi(n, c.flux);
    else
      fluxes::calculate_fluxeshi2d(n, c.flux);
    return;
  }
  convective_fluxes(n, c, cascade);
  if (cascade != 0) {
    // The cascades serve Euler runs: no viscous flux, no source term.
#pragma omp barrier
    return;
  }
  if (c.itestcase != 4) return;
  if (c.dims == 3)
    fluxes::calculate_fluxeshi_diffusive(n, c.flux);
  else
    fluxes::calculate_fluxeshi_diffusive2d(n, c.flux);

  if (stage.vortex == VortexStep::before_sources) vortex_criterion(c);
  if (c.turbulence) turbulence_sources(c);
  if (stage.vortex == VortexStep::after_sources) vortex_criterion(c);
}

}  // namespace

void stage_residual(int n, const Stage& stage) { evaluate(n, stage, 0); }

void recompute_marked(int n, const Stage& stage, int cascade) { evaluate(n, stage, cascade); }

}  // namespace advance
