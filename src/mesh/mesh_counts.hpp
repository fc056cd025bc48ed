#pragma once
// Global mesh counts from the GRID files.

namespace io {

// Counts the cells ("GRID.cel"), nodes ("GRID.vrt") and boundary faces ("GRID.bnd") on process
// 0 and gives them to every process (collective). The record layouts follow dimensiona, the
// encoding binio. A missing or unreadable file, a truncated record, a file of the other
// dimension or a record whose index is not its position ends the run naming the file.
void open_arbitrary(int n, int& imaxe, int& imaxn, int& imaxb);

}  // namespace io
