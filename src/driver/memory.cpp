/*
 * Sizes the run's global arrays from the settings and the number of cells this process owns. The
 * owner map comes first, is filled by the partitioning, and is then counted; the caller stores
 * that count in xmpielrank, from which the later allocations take their cell dimension. Allocating
 * before the count is stored would give arrays for zero cells.
 */
#include "driver/memory.hpp"

#include <mpi.h>

#include <algorithm>

#include "driver/declaration.hpp"

namespace memory {

using declaration::settings;

void xmpiallocate() {
  // A negative count would turn into a huge size in assign().
  const int count = std::max(declaration::imaxe, 0);
  // Process 0 owns every cell until a partitioner writes the map.
  declaration::xmpie.assign(count, 0);
  declaration::xmpil.assign(count, -1);
  declaration::xmpielrank = 0;
}

int count_own_cells(int n) {
  return static_cast<int>(std::count(declaration::xmpie.begin(), declaration::xmpie.end(), n));
}

void elallocation() {
  declaration::xmin = declaration::ymin = declaration::zmin = 0;
  declaration::xmax = declaration::ymax = declaration::zmax = 0;
  declaration::ielem.assign(std::max(declaration::xmpielrank, 0), declaration::ElementRecord{});
  declaration::face_frames.assign(std::max(declaration::xmpielrank, 0), declaration::FaceFrames{});
  declaration::step.allocate(declaration::xmpielrank);
}

// Levels count from zero, so an average kept at level 4 needs 5 levels: a scheme with 3 is raised
// to 5 when averaging is on, and one with 6 stays at 6.
int solution_levels(const declaration::TimeSchemeTraits& scheme, int mood, int averaging) {
  if (scheme.scheme == declaration::TimeScheme::none) return 0;
  int levels = mood == 1 ? scheme.mood_levels : scheme.levels;
  // The running average sits at its own level, which every scheme that averages must have.
  if (averaging == 1) levels = std::max(levels, scheme.average_level + 1);
  return levels;
}

int average_level() { return declaration::time_scheme_traits(settings).average_level; }

void u_c_allocation() {
  const auto& c = settings.cases;
  const int n = std::max(declaration::xmpielrank, 0);
  const int v = c.nof_variables;
  const int t = c.turbulenceequations + c.passivescalar;
  const int averaging = settings.output.averaging;
  const int levels = solution_levels(declaration::time_scheme_traits(settings), settings.mood.mood, averaging);

  declaration::u_c.allocate(n, levels, v, averaging == 1);
  declaration::u_e.release();
  if (c.itestcase <= 3) declaration::u_e.allocate(n, v);
  declaration::u_ct.release();
  if (c.turbulence > 0 || c.passivescalar > 0) {
    const bool columns = c.turbulence == 1 || c.passivescalar > 0;
    // With turbulence at 2 and no passive scalar the array is still allocated, but with zero
    // columns.
    declaration::u_ct.allocate(n, levels, columns ? t : 0);
  }
  const int recompute = settings.mood.mood == 1 ? 0 : 1;
  declaration::step.recompute.assign(n, recompute);
}

void sumflux_allocation() {
  const auto& c = settings.cases;
  const int n = std::max(declaration::xmpielrank, 0);
  declaration::rhs.allocate(n, c.nof_variables);
  declaration::rhst.release();
  if (c.turbulence > 0 || c.passivescalar > 0) {
    declaration::rhst.allocate(n, c.turbulenceequations + c.passivescalar);
  }
}

// Everything is released before the early returns, so a scheme without increments or implicit
// terms keeps no arrays from an earlier call.
void impallocate() {
  using namespace declaration;
  impdu.release();
  impdiag.release();
  impoff.release();
  impdiagt.release();
  impofft.release();
  sht.release();
  impdiag_mf.release();
  impoff_mf.release();

  const auto& c = settings.cases;
  const declaration::TimeSchemeTraits scheme = declaration::time_scheme_traits(settings);
  if (!scheme.increments) return;
  const int n = std::max(xmpielrank, 0);
  const int v = c.nof_variables;
  const int t = c.turbulenceequations + c.passivescalar;
  const int f = c.dimensiona == 3 ? 6 : 4;
  // Matrix blocks are kept for each cell, or just one block when lowmemory is nonzero. With n =
  // 1000, f = 6 and v = 5, impoff holds 150000 entries in the first case and 150 in the second.
  const int m = settings.implicit.lowmemory == 0 ? n : 1;
  const bool turbulence_set = c.itestcase == 4 && (c.turbulence > 0 || c.passivescalar > 0);

  impdu.allocate({n, v + t});
  if (!scheme.implicit) return;
  if (settings.implicit.relax == 3) {
    impdiag_mf.allocate({n});
    impoff_mf.allocate({n, f});
    if (turbulence_set) {
      impdiagt.allocate({n, t});
      impofft.allocate({n, f, t});
      sht.allocate({n, t});
    }
  } else {
    impdiag.allocate({m, v, v});
    impoff.allocate({m, f, v, v});
    if (turbulence_set) {
      impofft.allocate({m, f, t});
      impdiagt.allocate({m, t});
      // Sized by n even when the blocks above shrink to one.
      sht.allocate({n, t});
    }
  }
}

void globaldea2() {
  MPI_Barrier(MPI_COMM_WORLD);
  // Swapping with an empty vector gives the memory back, which clear() would not;
  // count_own_cells() returns 0 from here on.
  std::vector<int>().swap(declaration::xmpil);
  std::vector<int>().swap(declaration::xmpie);
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace memory
