// Wall cells and drivers at 1, 2 and 4 processes: the wall-constrained fits meet their
// constraints for any data and reproduce Poiseuille flow with p/rho = 1 + x from order 2 on,
// whichever basis function is the pivot; the drivers form exactly the fields their gradient
// flag and test case call for.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gradient_fixture.hpp"
#include "reconstruction/prestore/lapck.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace gradient_test;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

int dims_of(MeshShape s) { return s == MeshShape::quadrilateral || s == MeshShape::triangle ? 2 : 3; }

// Channel between walls at y = 0 and y = 1, outflow elsewhere.
ormela_test::BuiltMesh channel(MeshShape shape, int n) {
  MeshSpec spec;
  spec.shape = shape;
  spec.nx = spec.ny = n;
  spec.nz = 4;
  spec.perturbation = 0.2;
  // The existing note puts the walls on the y sides, so the middle pair of 3s are the wall codes
  // and the 5s the outflow ones.
  spec.zone_types = {5, 5, 3, 3, 5, 5};
  return ormela_test::build_mesh(spec);
}

// States from per-cell primitive values: rho, velocity, p/rho, specific turbulence values.
void set_states(const std::function<void(int, double*, double*)>& values) {
  const auto& cs = settings.cases;
  const int dims = cs.dimensiona;
  const auto gas = flow_operations::gas_model(settings);
  for (int i = 0; i < xmpielrank; ++i) {
    double s[8], t[8];
    values(i, s, t);
    // The conversion below takes pressure, while the callback gives p/rho, so the density is
    // multiplied in first: rho = 1.1 and p/rho = 2 give p = 2.2.
    s[dims + 1] *= s[0];
    if (dims == 3) flow_operations::prim2cons(s, gas); else flow_operations::prim2cons2d(s, gas);
    for (int v = 0; v < dims + 2; ++v) u_c.val(i, 0, v) = s[v];
    // Density is the same in primitive and conservative form, so s[0] still serves here after the
    // conversion. The callback must fill t for every variable u_ct holds, since the array starts
    // uninitialised.
    for (int k = 0; k < u_ct.variables(); ++k) u_ct.val(i, 0, k) = s[0] * t[k];
  }
}

// Rebuilds a wall system (central rows m x dof) around pivot p of the constraint row, with the
// solver's normal-matrix inverse.
void repivot(const std::vector<double>& rows, int m, int dof, const std::vector<double>& row, int p,
             std::vector<double>& mat, std::vector<double>& inv) {
  // The constraint row . c = rhs gives c_p = (rhs - sum of row[j] c_j over j != p) / row[p].
  // Substituting that removes unknown p and leaves r = dof - 1 free ones. row[p] must not be zero,
  // which the caller checks beforehand.
  const int r = dof - 1;
  // assign drops the previous pivot's matrix, so a record can be rebuilt repeatedly. The unreduced
  // rows are only read, hence each rebuild starts from the same data.
  mat.assign(static_cast<std::size_t>(m) * r, 0.0);
  for (int j = 0, jr = 0; j < dof; ++j) {
    if (j == p) continue;
    // Storage is by columns, and jr numbers the kept ones: with dof = 3 and p = 1, columns 0 and 2
    // go to 0 and 1. An entry 3 with pivot entry 2, row[j] = 1 and row[p] = 4 becomes 3 - 2 * 1 /
    // 4 = 2.5.
    for (int k = 0; k < m; ++k) mat[k + jr * m] = rows[k + j * m] - rows[k + p * m] * row[j] / row[p];
    ++jr;
  }
  inv.assign(static_cast<std::size_t>(r) * r, 0.0);
  declaration::PrestoreScratch ps;
  lapck::normal_inverse(ps, mat.data(), m, r, m, inv.data(), r, nullptr);
}

// Each mesh is used twice: random states test only the wall conditions, then the channel flow
// tests the whole reconstruction, with the stored systems first and rebuilt ones after.
TEST(WallCells, ConstraintsHoldAndPoiseuilleFlowIsExact) {
  int first_last[2] = {0, 0};  // wall cells fitted with the first and with the last pivot
  for (MeshShape shape : {MeshShape::hexahedron, MeshShape::tetrahedron, MeshShape::quadrilateral, MeshShape::triangle})
    for (int order : {2, 3}) {
      const int dims = dims_of(shape);
      // The condition depends on shape and order alone, so all processes skip together and their
      // collective calls stay matched.
      if (dims == 3 && order == 3 && shape == MeshShape::tetrahedron) continue;
      SCOPED_TRACE(std::to_string(static_cast<int>(shape)) + " order " + std::to_string(order));
      Config cfg;
      cfg.dims = dims;
      cfg.order = order;
      cfg.turbulence = 1;
      cfg.passivescalar = 1;
      Scoped scoped(cfg);
      ormela_test::TempDir dir(true);
      const auto mesh = channel(shape, dims == 3 ? 6 : 8);
      write_mesh(mesh);
      Localised L = start_up(mesh, block_owners(mpiinfo::isize));
      const gradients::GradientContext ctx = gradients::make_context(mpiinfo::n);
      CellReconScratch w = scratch();
      // Random states: the constraints hold whatever the data.
      std::mt19937 gen(3 + mpiinfo::n);
      // The range stays above zero because density is divided by later and p/rho has to be
      // positive.
      std::uniform_real_distribution<double> u(0.5, 1.5);
      set_states([&](int, double* s, double* t) {
        for (int v = 0; v < dims + 2; ++v) s[v] = u(gen);
        t[0] = u(gen), t[1] = u(gen);
      });
      first_exchange();
      double worst = 0;
      int cells = 0;
      for (int i = 0; i < xmpielrank; ++i) {
        if (ielem[i].wall_cell != 1) continue;
        ++cells;
        const WallRecord& wr = walls[wall_slot[i]];
        // w is reused for every cell, so its coefficients have to be checked before the next call
        // overwrites them.
        gradients::allgrads_mix(ctx, i, L.members(i), w);
        const int dof = ielem[i].dof;
        double prim[8];
        for (int v = 0; v < dims + 2; ++v) prim[v] = u_c.val(i, 0, v);
        flow_operations::cons2prim(prim, ctx.gas);
        if (dims == 2) {
          for (int v = 0; v < dims + 2; ++v) prim[v] = u_c.val(i, 0, v);
          flow_operations::cons2prim2d(prim, ctx.gas);
        }
        // No slip: the coefficients describe the deviation from the cell mean, so at the wall
        // point their sum must cancel it. A mean velocity of 0.8 needs a sum of -0.8.
        for (int m = 0; m < dims; ++m) {
          double s = prim[m + 1];
          for (int j = 0; j < dof; ++j) s += wr.point_basis[j] * w.coeff_visc_velocity(m, j);
          worst = std::max(worst, std::abs(s));
        }
        // The scalar is p/rho and its normal derivative must vanish at the wall. The cell mean is
        // a constant with zero derivative, so it does not enter the sum.
        double g = 0;
        for (int j = 0; j < dof; ++j) g += wr.point_normal_derivative[j] * w.coeff_visc_scalar(j);
        worst = std::max(worst, std::abs(g));
        // Turbulence values also vanish at the wall. They are stored multiplied by density, hence
        // the division to get the specific mean.
        for (int t = 0; t < 2; ++t) {
          double s = u_ct.val(i, 0, t) / u_c.val(i, 0, 0);
          for (int j = 0; j < dof; ++j) s += wr.point_basis[j] * w.coeff_turb_visc_at(j, t);
          worst = std::max(worst, std::abs(s));
        }
      }
      double all = 0;
      MPI_Allreduce(&worst, &all, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
      EXPECT_LT(all, 1e-12);
      // A process may own no wall cell, so the count is summed before testing it; without this
      // check a mesh with no wall cells would pass with worst = 0.
      int total = 0;
      MPI_Allreduce(&cells, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
      EXPECT_GT(total, 0);

      // Poiseuille flow: u = 4 y (1 - y), p/rho = 1 + x, turbulence values y (1 - y) and 2 y (1 - y).
      auto uy = [](const Vec3& x) { return 4 * x[1] * (1 - x[1]); };
      // This has no y dependence, so it meets the zero normal derivative at both walls, just as uy
      // meets no slip by vanishing there.
      auto tx = [](const Vec3& x) { return 1 + x[0]; };
      set_states([&](int i, double* s, double* t) {
        // Unit density makes the mean momentum equal the mean velocity, so dividing the stored
        // means gives back the exact averages.
        s[0] = 1.0;
        s[1] = average(mesh, i, order, uy);
        for (int m = 2; m <= dims; ++m) s[m] = 0.0;
        s[dims + 1] = average(mesh, i, order, tx);
        // Averaging is linear, so scaling the mean of u is exact: where u = 1, at y = 0.5, the two
        // values are 0.25 and 0.5.
        t[0] = s[1] / 4, t[1] = s[1] / 2;
      });
      communications::exchange_higher();
      // With the stored pivots, then with pivot 0 and pivot dof - 1 in both systems.
      int repivoted[2] = {0, 0};
      // Pass -1 must come first, because passes 0 and 1 overwrite the systems held in walls.
      for (int pivot = -1; pivot <= 1; ++pivot) {
        double poiseuille = 0;
        for (int i = 0; i < xmpielrank; ++i) {
          if (ielem[i].wall_cell != 1) continue;
          WallRecord& wr = walls[wall_slot[i]];
          const int dof = ielem[i].dof, m = ielem[i].stencil_size - 1;
          if (pivot >= 0) {
            // Pivot on the first or the last function where both constraint rows are well away
            // from zero there.
            const int p = pivot == 0 ? 0 : dof - 1;
            double ma = 0, mb = 0;
            for (int j = 0; j < dof; ++j)
              ma = std::max(ma, std::abs(wr.point_basis[j])), mb = std::max(mb, std::abs(wr.point_normal_derivative[j]));
            // Elimination divides by the pivot entry, and a small one would magnify rounding. With
            // a largest entry of 0.5, a pivot below 0.15 is rejected. The cell is then left out of
            // this pass altogether, error measurement included.
            if (std::abs(wr.point_basis[p]) < 0.3 * ma || std::abs(wr.point_normal_derivative[p]) < 0.3 * mb) continue;
            ++repivoted[pivot];
            // Pivot index, reduced matrix and inverse belong together: the index says which column
            // the other two lack, so all are replaced before the next fit.
            wr.dirichlet_pivot = wr.neumann_pivot = p;
            repivot(wr.rows, m, dof, wr.point_basis, p, wr.dirichlet_matrix, wr.dirichlet_inverse);
            repivot(wr.rows, m, dof, wr.point_normal_derivative, p, wr.neumann_matrix, wr.neumann_inverse);
          }
          gradients::allgrads_mix(ctx, i, L.members(i), w);
          // The mesh is indexed by global cell number, whereas the basis and the states use the
          // local index i.
          for (const Vec3& x : probe_points(mesh, ielem[i].global_id)) {
            const auto phi = basis_at(L, i, x);
            poiseuille = std::max(poiseuille, std::abs(reconstruct(phi, u_c.val(i, 0, 1) / u_c.val(i, 0, 0),
                                                                   &w.coeff_visc_velocity(0, 0)) - uy(x)));
            // The cross-stream components have zero mean and must reconstruct to zero everywhere.
            for (int m2 = 1; m2 < dims; ++m2)
              poiseuille = std::max(poiseuille, std::abs(reconstruct(phi, 0.0, &w.coeff_visc_velocity(m2, 0))));
            double prim[8];
            for (int v = 0; v < dims + 2; ++v) prim[v] = u_c.val(i, 0, v);
            if (dims == 3) flow_operations::cons2prim(prim, ctx.gas); else flow_operations::cons2prim2d(prim, ctx.gas);
            poiseuille = std::max(poiseuille, std::abs(reconstruct(phi, prim[dims + 1] / prim[0], &w.coeff_visc_scalar(0)) - tx(x)));
            // Turbulence coefficients are interleaved by variable, hence the stride w.nt: starting
            // at variable 1 with two variables, offsets 1, 3, 5 hold its successive functions. The
            // expected 2 y (1 - y) is uy / 2.
            poiseuille = std::max(poiseuille, std::abs(reconstruct(phi, u_ct.val(i, 0, 1) / u_c.val(i, 0, 0),
                                                                   &w.coeff_turb_visc_at(0, 1), w.nt) - uy(x) / 2));
          }
        }
        MPI_Allreduce(MPI_IN_PLACE, &poiseuille, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
        EXPECT_LT(poiseuille, 1e-10) << "pivot " << pivot;
      }
      MPI_Allreduce(MPI_IN_PLACE, repivoted, 2, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
      first_last[0] += repivoted[0], first_last[1] += repivoted[1];
    }
  // Unsuitable pivots are skipped silently, so these totals over all meshes and processes prove
  // that both pivot choices were really exercised.
  EXPECT_GT(first_last[0], 0);
  EXPECT_GT(first_last[1], 0);
}

// Which fields a driver call leaves set (NaN sentinels before the call).
struct Written {
  // The two turb_visc flags say which source the turbulence viscous coefficients equal exactly;
  // the others only say that the last entry of a field is finite.
  bool coeff, coeff_turb, coeff_visc, turb_visc_lsq, turb_visc_ggs, mean_rows, turb_rows;
};

// Every cell is poisoned with NaN, passed through its driver, and what became finite is compared
// with the set expected from itestcase, icoupleturb and the cell's own flag.
TEST(Drivers, FormWhatTheFlagAndTestCaseCallFor) {
  struct Case {
    int itestcase, icoupleturb, greengo;
    bool raise;  // cells raised to flag 1 by the grid-quality pass (every other cell)
  };
  const std::vector<Case> cases = {{4, 0, 0, false}, {4, 1, 1, false}, {4, 0, 2, false},
                                   {4, 1, 0, true},  {3, 0, 0, false}, {3, 1, 2, false}};
  for (MeshShape shape : {MeshShape::hexahedron, MeshShape::triangle})
    for (const Case& c : cases) {
      const int dims = dims_of(shape);
      SCOPED_TRACE(std::to_string(dims) + "-D itestcase " + std::to_string(c.itestcase) + " greengo " +
                   std::to_string(c.greengo) + (c.raise ? " raised" : ""));
      Config cfg;
      cfg.dims = dims;
      cfg.order = 2;
      cfg.itestcase = c.itestcase;
      cfg.turbulence = c.itestcase == 4 ? 1 : 0;
      cfg.passivescalar = 1;
      cfg.icoupleturb = c.icoupleturb;
      cfg.greengo = c.greengo;
      Scoped scoped(cfg);
      ormela_test::TempDir dir(true);
      const auto mesh = channel(shape, dims == 3 ? 3 : 5);
      write_mesh(mesh);
      Localised L = start_up(mesh, block_owners(mpiinfo::isize));
      // This replaces the flags after start-up, by local index: a raised case with greengo 0 gives
      // cells 0, 1, 2, 3 the flags 0, 1, 0, 1, so one mesh covers both paths.
      for (int i = 0; i < xmpielrank; ++i) ielem[i].ggs_flag = c.raise && i % 2 ? 1 : c.greengo;
      set_states([&](int i, double* s, double* t) {
        const Vec3 x{ielem[i].centre_x, ielem[i].centre_y, ielem[i].centre_z};
        s[0] = 1 + 0.1 * x[0];
        for (int m = 1; m <= dims; ++m) s[m] = 0.2 * m * x[1] * (1 - x[1]);
        s[dims + 1] = 1 + x[0] * x[1];
        t[0] = 1 + x[1], t[1] = 2 - x[0];
      });
      first_exchange();
      const gradients::GradientContext ctx = gradients::make_context(mpiinfo::n);
      // ref is separate so that recomputing the least-squares coefficients below leaves the
      // driver's result in w intact.
      CellReconScratch w = scratch(), ref = scratch();
      const double nan = std::numeric_limits<double>::quiet_NaN();
      // Width 0 stands for an unallocated gradient store and keeps the accesses below from
      // touching it.
      const int nt = ctx.nt, width = viscous_gradients.allocated() ? viscous_gradients.width() : 0;
      int failures = 0;
      for (int i = 0; i < xmpielrank; ++i) {
        const ElementRecord& e = ielem[i];
        const bool mix = e.boundary_cell == 1;
        // The refill is needed for each cell, as finite values left by the previous one would look
        // freshly formed.
        for (auto* v : {&w.coeff, &w.coeff_turb, &w.coeff_visc, &w.coeff_turb_visc}) std::fill(v->begin(), v->end(), nan);
        for (int k = 0; k < width; ++k) viscous_gradients.at(i)[k] = nan;
        const gradients::StencilMembers st = L.members(i);
        if (mix) gradients::allgrads_mix(ctx, i, st, w); else gradients::allgrads_inner(ctx, i, st, w);
        Written got{};
        got.coeff = std::isfinite(w.coeff_at(0, e.dof - 1, ctx.nvar - 1));
        got.coeff_turb = std::isfinite(w.coeff_turb_at(0, e.dof - 1, nt - 1));
        got.coeff_visc = std::isfinite(w.coeff_visc_velocity(dims - 1, e.dof - 1));
        // The rows hold dims entries each, dims + 1 mean rows first and then nt turbulence rows.
        // In 3-D with nt = 2 the last entries are 4 * 3 - 1 = 11 and 6 * 3 - 1 = 17.
        got.mean_rows = width > 0 && std::isfinite(viscous_gradients.at(i)[(dims + 1) * dims - 1]);
        got.turb_rows = width > 0 && std::isfinite(viscous_gradients.at(i)[(dims + 1 + nt) * dims - 1]);
        // Turbulence viscous coefficients: the least-squares worker's, or the Green-Gauss rows.
        if (ctx.visc_turb) {
          const bool wall = mix && e.wall_cell == 1;
          if (wall) gradients::compute_gradients_wall_turb_lsq_viscous(ctx, i, st, ref);
          else gradients::compute_gradients_turb_lsq_viscous(ctx, i, st, ref);
          // Exact equality is meant, since the same worker runs on the same stencils. A NaN left
          // in w also makes it false, as NaN equals nothing.
          got.turb_visc_lsq = w.coeff_turb_visc == ref.coeff_turb_visc;
          got.turb_visc_ggs = true;
          for (int t = 0; t < nt; ++t)
            for (int d = 0; d < dims; ++d)
              got.turb_visc_ggs = got.turb_visc_ggs && w.coeff_turb_visc_at(d, t) == viscous_gradients.at(i)[(dims + 1 + t) * dims + d];
        }
        const bool ns = c.itestcase == 4;
        const int flag = e.ggs_flag;
        // Example with itestcase 4 and flag 2: all is expected except turb_visc_lsq. Flag 1 also
        // drops coeff_visc, while flag 0 keeps it and swaps the turbulence source to least
        // squares. With itestcase 3 only coeff remains, plus coeff_turb if icoupleturb is 1.
        const Written want{true, c.icoupleturb == 1 || ns, ns && flag != 1, ns && flag == 0, ns && flag != 0,
                           ns, ns};
        // With flag 0 the Green-Gauss turbulence rows still hold their own values.
        const bool ok = got.coeff == want.coeff && got.coeff_turb == want.coeff_turb &&
                        got.coeff_visc == want.coeff_visc && got.mean_rows == want.mean_rows &&
                        got.turb_rows == want.turb_rows && (!ns || got.turb_visc_lsq == want.turb_visc_lsq) &&
                        (!ns || got.turb_visc_ggs == want.turb_visc_ggs);
        // Failures are counted rather than asserted here, so every process finishes its cells and
        // reaches the reduction, and all report the same total.
        if (!ok) ++failures;
      }
      MPI_Allreduce(MPI_IN_PLACE, &failures, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
      EXPECT_EQ(failures, 0);
    }
}

}  // namespace
