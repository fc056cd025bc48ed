// ormela: the main program. Every MPI process runs the phases of a run in this fixed order,
// with no arguments; each phase is a library function (run/setup.hpp) that lists its steps and
// makes the same barriers and collective calls on every process.
#include "run/setup.hpp"

int main(int argc, char** argv) {
  run::start(argc, argv);

  run::set_up_mesh_and_geometry();
  run::set_up_stencils_and_halo();
  run::set_up_prestorage();
  run::set_up_initial_state();
  run::set_up_residual();
  run::end_setup();

  run::time_loop();

  run::finish();
  return 0;
}
