#pragma once
// Interface-trajectory monitor of the two-species test cases: the region held by species 1
// (volume fraction alpha1 > 0.1, or > 0) is followed during the run.
//   2-D case 405: three extreme positions of the region, each with the primitive state of the
//     cell found there, appended to "pos1.dat", "pos2.dat", "pos3.dat" by the process that
//     holds that cell;
//   3-D cases 408 and 422: the volume of the cells holding species 1 and the species volume,
//     appended to "volume.dat" by process 0;
//   2-D cases 411 and 444: the same two volumes and the peak |pressure| over all cells.
// Each line holds the values in 14-character exponent fields ("0.dddddddE+xx") separated by
// one blank. The files are only ever appended to.
#include <string>
#include <vector>

namespace flow_operations {

// Runs the monitor of settings.cases.initcond at the time declaration::t. Collective over
// MPI_COMM_WORLD (all processes call it at the same step, from one thread each); does nothing
// without the two-species model or for any other test case.
void trajectories();

// The same at time t.
void trajectories(double t);

}  // namespace flow_operations
