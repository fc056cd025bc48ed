// A helper program of the restart tests: one run of the restart files on the partition that the
// partitioner makes for the number of processes it is started with, so that a file written by
// one run is read by another run on another process count.
//
//   restart_partition_run <dims> write   the mesh, a state that differs in every cell and value
//                                        (averages and statistics too), "RESTART.dat" and
//                                        "RESTARTav.dat" at step 12, time 1.75;
//   restart_partition_run <dims> read    the files read at start-up as a run reads them, every
//                                        value compared bit for bit, then both files written
//                                        again from what was read.
//
// A turbulent Navier-Stokes run with one passive scalar and averaging. Prints one line with the
// number of values that differ; exits with status 1 when any does.
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output/restart.hpp"
#include "output_chain.hpp"
#include "run/setup.hpp"

namespace {

using namespace output_test;
using ormela_test::MeshShape;
using ormela_test::MeshSpec;

void configure_run(int dims) {
  configure(dims);
  auto& c = settings.cases;
  c.itestcase = 4;
  c.governingequations = 1;
  c.turbulence = c.turbulencemodel = c.turbulenceequations = 1;
  c.passivescalar = 1;
  settings.output.averaging = 1;
  settings.restart.ires_unsteady = 1;
  settings.restart.prev_turbmodel = 1;
  settings.restart.lamps = 1;
}

double statistic(int g, int s) { return 0.5 * s + g + 1e-3 * g * s; }

}  // namespace

int main(int argc, char** argv) {
  run::start_mpi(argc, argv);
  const int dims = argc > 2 ? std::atoi(argv[1]) : 0;
  const bool write = argc > 2 && std::strcmp(argv[2], "write") == 0;
  if ((dims != 2 && dims != 3) || (!write && std::strcmp(argc > 2 ? argv[2] : "", "read") != 0)) {
    if (mpiinfo::n == 0) std::fprintf(stderr, "usage: restart_partition_run 2|3 write|read\n");
    MPI_Finalize();
    return 2;
  }
  configure_run(dims);
  const int a = memory::average_level();
  long long differ = 0;
  if (write) {
    MeshSpec spec;
    spec.shape = dims == 3 ? MeshShape::mixed : MeshShape::triangle;
    spec.nx = 5;
    spec.ny = 3;
    spec.nz = 4;
    write_mesh(ormela_test::build_mesh(spec));
    start_up();
    set_state(0, 0);
    set_state(a, 1);
    for (int i = 0; i < xmpielrank; ++i)
      for (int s = 0; s < 7; ++s) u_c[i].stats(s) = statistic(ielem[i].global_id, s);
    it = 12;
    t = 1.75;
  } else {
    settings.restart.average_restart = 1;
    start_up();
    io::checkres();
    io::rest_read(mpiinfo::n);
    differ += (it != 12) + (t != 1.75);
    const int nv = settings.cases.nof_variables;
    for (int i = 0; i < xmpielrank; ++i) {
      const int g = ielem[i].global_id;
      for (int v = 0; v < nv; ++v)
        differ += (u_c[i].val(0, v) != cell_value(g, v, 0)) + (u_c[i].val(a, v) != cell_value(g, v, 1));
      for (int k = 0; k < 2; ++k)
        differ += (u_ct[i].val(0, k) != cell_value(g, nv + k, 0)) + (u_ct[i].val(a, k) != cell_value(g, nv + k, 1));
      for (int s = 0; s < 7; ++s) differ += u_c[i].stats(s) != statistic(g, s);
    }
  }
  if (dims == 3) {
    io::checkpoint(mpiinfo::n, it, t);
    io::checkpointav(mpiinfo::n, it, t);
  } else {
    io::checkpoint2d(mpiinfo::n, it, t);
    io::checkpointav2d(mpiinfo::n, it, t);
  }
  MPI_Allreduce(MPI_IN_PLACE, &differ, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
  if (mpiinfo::n == 0) std::printf("%d processes, %d cells: %lld values differ\n", mpiinfo::isize, imaxe, differ);
  MPI_Finalize();
  return differ == 0 ? 0 : 1;
}
