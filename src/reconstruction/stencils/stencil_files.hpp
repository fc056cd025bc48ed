#pragma once
// Stencil files of the probe cells: for every probe this process holds, "STENCILS_<k>.dat"
// (k the 1-based probe number) in Tecplot's ASCII finite-element format: the whole mesh, the
// probe cell, and each complete stencil of the probe cell in slot order, every zone over all
// nodes of "GRID.vrt" (bricks in 3-D, quadrilaterals in 2-D; lower shapes as degenerate ones).
#include <string>

namespace io {

// "STENCILS_" + k + ".dat", held in 20 characters.
std::string stencil_file_name(int k);

// A coordinate as the stencil files write it: 24 characters, 15 significant digits, plain
// decimal for magnitudes from 0.1 up to 1e15, else "0.ddd...E+eee".
std::string stencil_coordinate(double x);

// Writes the stencil files of the probes of this process (declaration::probei) from the stencil
// table, streaming "GRID.vrt" and "GRID.cel"; an existing file of the same name is replaced.
// A missing or short mesh file, or an unwritable stencil file, ends the run with one line naming
// it. Ends with a barrier: every process calls it, outside parallel regions.
void stenprint(int n);

}  // namespace io
