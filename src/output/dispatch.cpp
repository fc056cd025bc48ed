#include "output/dispatch.hpp"

#include "driver/declaration.hpp"
#include "driver/runlog.hpp"
#include "output/vtk.hpp"

namespace io {

namespace {

using declaration::settings;

void call(Writer w, int step, double time) {
  if (w) w(step, time);
}

Writers run_writers() { return writers_of(settings.output.tecplot, settings.cases.dimensiona); }

}  // namespace

Writers writers_of(int tecplot, int dims) {
  Writers w;
  if (tecplot == 2) {
    // The wall-surface writers write nothing for a 2-D mesh, and the averaged volume writers
    // take the layout of the mesh's dimension.
    w.volume = w.grid = dims == 3 ? outwritepara3db : outwritepara2db;
    w.surface = outwritepara3dsb;
    w.average_volume = outwritepara3dbav;
    w.average_surface = outwritepara3dsbav;
  } else if (tecplot == 3) {
    w.volume = w.grid = outwritepara3dbp;
    w.surface_start = w.surface = outwritepara3dsb;
    w.average_volume = outwritepara3dbpav;
    w.average_surface = outwritepara3dsbav;
  }
  return w;
}

void volume_solution_write(int step, double time) {
  library::history_line(library::FreeLine() << "output1" << time);
  call(run_writers().volume, step, time);
  library::history_line(library::FreeLine() << "finished writing output" << time);
}

void grid_write(int step, double time) { call(run_writers().grid, step, time); }

void start_output(int step, double time) {
  grid_write(step, time);
  volume_solution_write(step, time);
  if (settings.output.outsurf == 1) call(run_writers().surface_start, step, time);
}

void volume_output(int step, double time) {
  volume_solution_write(step, time);
  if (settings.output.outsurf == 1) call(run_writers().surface, step, time);
}

void average_output(int step, double time) {
  if (settings.output.averaging != 1) return;
  const Writers w = run_writers();
  call(w.average_volume, step, time);
  if (settings.output.outsurf == 1) call(w.average_surface, step, time);
}

}  // namespace io
