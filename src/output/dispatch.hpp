#pragma once
// Output dispatch by the output code `tecplot` and the mesh's dimension: the writers of every
// solution file the time loop makes, in one table, and the outputs of the loop built on it.
// Codes 0 Tecplot text and 1 Tecplot binary, gathered to process 0; 2 legacy VTK gathered, 3
// legacy VTK per process; 4 Tecplot binary per process (its wall surface gathered). Any other
// code writes nothing.
//
// Every writer records the step count and the time it is given (the step in the file name,
// the time in the header); none reads the run's clock. Every writer, and every function here,
// is collective over MPI_COMM_WORLD and called by one thread per process.

namespace io {

// A solution writer: the file of `step` (steps completed) at `time`.
using Writer = void (*)(int step, double time);

// The writers of an output code for a mesh of a dimension (dims 3, else 2-D); null where the
// code has none. The VTK files carry mesh and solution together: their grid writer is the
// volume writer.
struct Writers {
  Writer volume = nullptr;           // the volume solution
  Writer grid = nullptr;             // the grid, before the first step
  Writer surface_start = nullptr;    // before the first step, with outsurf 1
  Writer surface = nullptr;          // the wall surface with every volume output of the loop (outsurf 1)
  Writer average_volume = nullptr;   // the averaged volume solution
  Writer average_surface = nullptr;  // the averaged wall surface (outsurf 1)
};
Writers writers_of(int tecplot, int dims);

// The volume solution; process 0 logs "output1" and "finished writing output" with the time in
// "history.txt", also when the code has no writer, and under code 1 "output2" and "output3"
// around the writer.
void volume_solution_write(int step, double time);

// The grid output before the first step.
void grid_write(int step, double time);

// The outputs of the time loop, by the settings (tecplot, dimensiona, outsurf, averaging):
// at its start the grid (unless its writer is the volume writer), the volume solution and the
// first wall-surface output; at every volume output the volume solution with its wall surface;
// at every averaged output (averaging only) the averaged volume and wall-surface files.
void start_output(int step, double time);
void volume_output(int step, double time);
void average_output(int step, double time);

}  // namespace io
