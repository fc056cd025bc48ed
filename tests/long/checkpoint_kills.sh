#!/usr/bin/env bash
# The kill test of the checkpoint (minutes on four cores): a 3-D run on 100 x 32 x 32 hexahedra
# writes its checkpoint after every step under mpirun with 2 processes and is killed 20 times
# while it writes one (SIGKILL to one process, SIGKILL to mpirun, SIGTERM to mpirun, in turn),
# with the three-stage scheme and with dual time (whose checkpoint also holds the previous time
# level); every checkpoint left must be complete and continue to the uninterrupted run's final
# checkpoint byte for byte. Prints one line per kill and a summary.
# Usage: tests/long/checkpoint_kills.sh [BUILD]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_rmaps_base_oversubscribe=1 \
  OMPI_MCA_mpi_yield_when_idle=1 OMP_WAIT_POLICY=PASSIVE OMPI_MCA_hwloc_base_binding_policy=none \
  OMP_NUM_THREADS=2 OPENBLAS_NUM_THREADS=1
export ORMELA_LONG_KILLS=1
nice -n 10 "$build/tests/test_output" --gtest_filter='*CheckpointKillsLong.*' --gtest_brief=1
