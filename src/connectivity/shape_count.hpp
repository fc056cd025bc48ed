#pragma once
// The shape pass of the start-up: the shape of every global cell, read from "GRID.cel", and the
// grid banner of "history.txt".
#include <array>
#include <string>
#include <vector>

namespace library {

// Reads "GRID.cel" (every process, the whole file) and fills ieshape[k] with the shape code
// of global cell k (0-based). A record that fits no shape is fatal, naming the file and the
// record. Process 0 appends the grid banner and the six shape counts to "history.txt".
void find_shape(int n, int imaxe, std::vector<int>& ieshape);

// The nine banner lines of find_shape for the given counts (hex, tet, pyramid, prism, quad,
// triangle) and dimension.
std::vector<std::string> shape_banner(const std::array<long long, 7>& counts, int dimensiona);

}  // namespace library
