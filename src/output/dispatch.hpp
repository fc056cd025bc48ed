#pragma once
// Output dispatch by the output code `tecplot`: 2 legacy VTK gathered to process 0, 3 legacy
// VTK per process; the Tecplot codes 0, 1 and 4 are refused when "ORMELA.DAT" is read, and any
// other code writes nothing.

namespace io {

// The volume solution of the current step; process 0 logs "output1" and "finished writing
// output" with the time in "history.txt". Collective; one thread per process.
void volume_solution_write();

// The grid output before the first step: for the VTK codes the solution file of the starting
// step (their files carry mesh and solution together). Collective.
void grid_write();

}  // namespace io
