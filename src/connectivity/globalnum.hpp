#pragma once
// Global numbering of the cells and the gather maps by which process 0 collects one value per
// cell (or per wall face) from every process in global order.

namespace library {

// Fills declaration::xgo (global number of every own cell), declaration::xmpil (position of every
// global cell on its owner) and the cell gather map declaration::xmpiall, declaration::offset,
// declaration::xmpi_re. Collective over MPI_COMM_WORLD.
void xmpilocal();

// The wall-face gather map declaration::xmpiwall, declaration::woffset, declaration::xmpi_wre.
// A gathered list that does not hold exactly `totwalls` faces is fatal. Collective.
void count_walls();

}  // namespace library
