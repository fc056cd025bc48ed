// Writes the case folder of a memory measurement of the program (bench/memory.sh runs it): an
// Euler run of the Taylor-Green vortex on a periodic box [0, 2 pi]^3 of hexahedra (n^3) or
// tetrahedra (6 n^3), "ORMELA.DAT" and the binary GRID files, for a few steps of the
// three-stage scheme with MUSCL at second order (limiter 1) or classical WENO at third order
// in conserved variables (ees 0); the solution written at the start and the end only.
//
//   bench_memory_case <folder> <hexahedra|tetrahedra> <n> <MUSCL-2|WENO-3> [steps]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>

#include "driver/ormela_text.hpp"
#include "support/meshbuilder.hpp"
#include "support/tempdir.hpp"

int main(int argc, char** argv) {
  using namespace ormela_test;
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <folder> <hexahedra|tetrahedra> <n> <MUSCL-2|WENO-3> [steps]\n", argv[0]);
    return 2;
  }
  const std::string shape = argv[2], scheme = argv[4];
  const int n = std::atoi(argv[3]);
  const int steps = argc > 5 ? std::atoi(argv[5]) : 5;
  if ((shape != "hexahedra" && shape != "tetrahedra") || (scheme != "MUSCL-2" && scheme != "WENO-3") || n < 1 ||
      steps < 1) {
    std::fprintf(stderr, "unknown shape or scheme, or n or steps below 1\n");
    return 2;
  }
  MeshSpec box;
  box.shape = shape == "hexahedra" ? MeshShape::hexahedron : MeshShape::tetrahedron;
  box.nx = box.ny = box.nz = n;
  box.length = {2 * std::numbers::pi, 2 * std::numbers::pi, 2 * std::numbers::pi};
  box.periodic = {true, true, true};
  std::filesystem::create_directories(argv[1]);
  std::filesystem::current_path(argv[1]);
  write_file("ORMELA.DAT", ormela_text({{8, "2 95"},
                                        {18, "1.0 0.0 0.0 0.0 100.0"},
                                        {30, scheme == "WENO-3" ? "3 1 3 1 1" : "2 1 2 1 1"},
                                        {33, "1 0 0 100.0"},
                                        {39, "1 0 1.0"},
                                        {48, "100.0 " + std::to_string(steps) + " 36000.0"},
                                        {51, "2 1.0e9 1.0e9 1.0e9 0"}}));
  write_grid_files(build_mesh(box));
  return 0;
}
