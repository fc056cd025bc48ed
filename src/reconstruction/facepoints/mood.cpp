/*
 * Decides which cells have an unacceptable candidate after a stage and which must therefore be
 * rebuilt. pad_nad gathers the start-of-stage states of a cell and its face neighbours, tests the
 * candidate against them with the criteria of the cascade level, and stores the result in
 * step.troubled. fix_list then spreads those flags to face neighbours in step.recompute. It reads
 * the flags of cells on other processes from iexboundhir, so they have to be exchanged between the
 * two calls.
 */
#include "reconstruction/facepoints/mood.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "driver/declaration.hpp"
#include "parallel/halo.hpp"
#include "physics/boundary.hpp"
#include "reconstruction/facepoints/evaluation.hpp"

namespace moodr {

MoodTolerance cascade_tolerance(const declaration::MoodSettings& m, int cascade) {
  if (cascade == 1) return {m.mood_var1, m.mood_var2};
  if (cascade == 2) return {m.mood_var3, m.mood_var4};
  // With a zero pair delta is 0, so the relaxed test falls back to the strict bounds.
  return {0.0, 0.0};
}

MoodCriteria mood_criteria(const declaration::Settings& s, int cascade) {
  MoodCriteria c;
  c.dims = s.cases.dimensiona == 2 ? 2 : 3;
  c.two_species = declaration::two_species(s);
  c.mood_mode = s.mood.mood_mode;
  c.tol = cascade_tolerance(s.mood, cascade);
  return c;
}

bool physically_admissible(const MoodCriteria& c, const double* prim) {
  const double rho = prim[0];
  const double p = prim[c.dims + 1];
  if (!(rho > 0.0) || !(p > 0.0)) return false;  // also false for NaN
  // The volume fraction sits at entry 7 in 3-D and 6 in 2-D. Only a NaN fails here; a value
  // outside 0 to 1 passes.
  return !(c.two_species && std::isnan(prim[c.dims + 4]));
}

bool numerically_admissible(const MoodCriteria& c, const double* cand, const double* rows,
                            int nrows, int ld, int nvar) {
  // When nvar is dims + 2 the last two entries coincide: 3-D with 5 variables tests 0, 4 and 4.
  const int tested[3] = {0, c.dims + 1, nvar - 1};
  for (int v : tested) {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (int r = 0; r < nrows; ++r) {
      const double x = rows[static_cast<std::ptrdiff_t>(r) * ld + v];
      // The running bound is the first argument of min and max, so a NaN in a row is skipped
      // instead of replacing the bound.
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
    if (c.mood_mode >= 1) {
      // For bounds 1.0 and 1.2 with a = 0.0001 and b = 0.01, delta is 0.002 and values from 0.998
      // to 1.202 pass. Where all rows are equal the spread is 0 and a alone sets the margin.
      const double delta = std::max(c.tol.a, c.tol.b * (hi - lo));
      if (cand[v] < lo - delta || cand[v] > hi + delta) return false;
    } else if (cand[v] < lo || cand[v] > hi) {
      return false;
    }
  }
  return true;
}

namespace {

// Whether the neighbour across face f of own cell i holds a troubled candidate.
bool neighbour_troubled(int n, int i, int f) {
  using namespace declaration;
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  if (flow_operations::face_traits(e, f).physical) return false;
  // A negative rank is treated like this process, so the local index decides; a negative index
  // counts as no troubled neighbour.
  if (e.neigh_rank[f] == n || e.neigh_rank[f] < 0) {
    const int j = e.neigh_local[f];
    return j >= 0 && static_cast<double>(step.troubled[static_cast<std::size_t>(j)]) > 0.5;
  }
  const int p = e.neigh_face[f];
  if (p < 0) return false;
  return iexboundhir[static_cast<std::size_t>(p)].flags(face_slots.slot(i, f, 0), 0) > 0.5;
}

}  // namespace

void fix_list(int n) {
  using namespace declaration;
  const int ncells = static_cast<int>(ielem.size());
#pragma omp for schedule(static)
  for (int i = 0; i < ncells; ++i) {
    const std::size_t c = static_cast<std::size_t>(i);
    // A troubled cell is listed whatever its neighbours hold, so the search over its faces is
    // skipped.
    if (step.troubled[c] == 1) {
      step.recompute[c] = 1;
      continue;
    }
    const ElementRecord& e = ielem[c];
    int mark = 0;
    // Interior cells need only the local index, while boundary cells go through neighbour_troubled
    // for physical faces and other processes. Both searches stop at the first troubled neighbour.
    if (e.boundary_cell == 0) {
      for (int f = 0; f < e.n_faces && mark == 0; ++f) {
        const int j = e.neigh_local[f];
        if (j >= 0 && static_cast<double>(step.troubled[static_cast<std::size_t>(j)]) > 0.5) mark = 1;
      }
    } else if (e.boundary_cell == 1) {
      for (int f = 0; f < e.n_faces && mark == 0; ++f)
        if (neighbour_troubled(n, i, f)) mark = 1;
    }
    step.recompute[c] = mark;
  }
}

void pad_nad(int n, const recon::ReconInputs& in, int cascade) {
  using namespace declaration;
  // Leaves step.troubled as it was. The condition is the same for every thread, so none is left
  // waiting at the barriers below.
  if (settings.cases.itestcase < 3) return;
  const MoodCriteria crit = mood_criteria(settings, cascade);
  const recon::ReconModel md = recon::recon_model();
  auto to_prim = [&md](double* v) { md.conv.to_prim(v); };
  const int nvar = md.nvar;
  constexpr int kStart = 2, kCandidate = 3;  // levels: the stage's start state, its candidate
  for (const std::vector<int>* list : {&el_int, &el_bnd}) {
    const int count = static_cast<int>(list->size());
#pragma omp for schedule(static)
    for (int a = 0; a < count; ++a) {
      ThreadWorkspace& ws = workspace();
      const int i = (*list)[static_cast<std::size_t>(a)];
      const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
      const int ld = ws.utemp_cols;
      double* rows = ws.utemp.data();
      // Row 0 is the cell's own start state, so the bounds are never formed from an empty table.
      std::copy(&u_c.val(i, kStart, 0), &u_c.val(i, kStart, 0) + nvar, rows);
      int nrows = 1;
      // Faces that supply no values are skipped without leaving a gap, because nrows advances only
      // on a copy. The table thus needs up to n_faces + 1 rows of ld values.
      for (int f = 0; f < e.n_faces; ++f) {
        // The stencil halo still holds the state the stage started from.
        if (const double* v = recon::neighbour_values(n, in, i, f, false, kStart))
          std::copy(v, v + nvar, rows + static_cast<std::size_t>(nrows++) * ld);
      }
      step.troubled[static_cast<std::size_t>(i)] =
          pad_nad_cell(crit, &u_c.val(i, kCandidate, 0), rows, nrows, ld, nvar, to_prim);
    }
#pragma omp barrier
  }
}

}  // namespace moodr
