// bench_translate: translation speed of "grid.msh" into the GRID files, for hexahedral meshes of
// about 10^4, 10^5 and 10^6 cells made by the test-support mesh builder. Prints the cells
// translated per second for each; the cost per cell must not grow with the mesh.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/declaration.hpp"
#include "mesh/translate.hpp"
#include "support/meshbuilder.hpp"

int main() {
  namespace fs = std::filesystem;
  declaration::settings.cases.dimensiona = 3;
  declaration::settings.boundary.binio = 1;
  const fs::path start = fs::current_path();
  // A memory file system where there is one, so that the disk does not time the translator.
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  const fs::path work = base / ("ormela-bench-translate-" + std::to_string(::getpid()));
  fs::create_directories(work);
  fs::current_path(work);

  std::printf("%10s %12s %12s %14s %16s\n", "cells", "file MB", "seconds", "cells/second", "ns per cell");
  std::vector<double> per_cell;
  for (int n : {22, 46, 100}) {
    ormela_test::MeshSpec spec;
    spec.shape = ormela_test::MeshShape::hexahedron;
    spec.nx = spec.ny = spec.nz = n;
    spec.zone_types = {4, 5, 3, 3, 7, 7};
    {
      const auto mesh = ormela_test::build_mesh(spec);
      ormela_test::write_grid_msh(mesh);
    }
    fs::remove("GRID.bnd");
    const double cells = double(n) * n * n;
    double best = 1e300;
    for (int repeat = 0; repeat < 3; ++repeat) {
      fs::remove("GRID.bnd");
      const auto t0 = std::chrono::steady_clock::now();
      translate::translate_mesh();
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      best = std::min(best, s);
    }
    per_cell.push_back(best / cells);
    std::printf("%10.0f %12.1f %12.4f %14.0f %16.1f\n", cells, fs::file_size("grid.msh") / 1e6, best,
                cells / best, 1e9 * best / cells);
  }
  std::printf("per-cell time, largest over middle mesh: %.2f (must stay below 1.5)\n",
              per_cell[2] / per_cell[1]);
  fs::current_path(start);
  fs::remove_all(work);
  return per_cell[2] / per_cell[1] < 1.5 ? 0 : 1;
}
