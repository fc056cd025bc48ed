#pragma once
// ThreadWorkspace: the working buffers of one OpenMP thread that are too large to travel as
// arguments. One record per thread, created by that thread in the start-up allocation region
// and kept for the run; a thread finds its record again by its thread number.
#include <array>
#include <vector>

#include "driver/recon_scratch.hpp"

namespace declaration {

struct ThreadWorkspace {
  // Quadrature points and weights (fractions of the cell or face) of the current cell and
  // face, sized for the largest rule of the run (numberofpoints, numberofpoints2). In two
  // dimensions the z coordinate is 0.
  std::vector<std::array<double, 3>> qpoints;
  std::vector<double> wequa3d;
  std::vector<std::array<double, 3>> qpoints2d;
  std::vector<double> wequa2d;
  std::vector<double> weight_t2;  // one entry per face quadrature point
  // Reconstruction coefficients of the cell the thread is working on (ilocal_recon5).
  CellReconScratch recon;
};

// One workspace per OpenMP thread, indexed by omp_get_thread_num().
extern std::vector<ThreadWorkspace> workspaces;

// The calling thread's workspace.
ThreadWorkspace& workspace();

}  // namespace declaration

namespace memory {

// Sizes the quadrature buffers of one workspace from numberofpoints and numberofpoints2 (set
// beforehand by the main thread) and fills them with zeros.
void quadalloc(declaration::ThreadWorkspace& ws);

// Creates one workspace per thread of the start-up team (main thread, outside any region);
// every thread then sizes its own buffers in the allocation region.
void create_workspaces(int nthreads);

// Per-thread allocation region: one workspace per thread is created, and every thread sizes its
// own buffers (quadrature points and the reconstruction scratch). The quadrature point counts
// and the stencil and basis sizes are set beforehand, once, on the calling thread.
void thread_allocation(int n);

}  // namespace memory
