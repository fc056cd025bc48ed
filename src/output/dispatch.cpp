#include "output/dispatch.hpp"

#include "driver/declaration.hpp"
#include "driver/runlog.hpp"
#include "output/tecplot.hpp"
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
  const bool three_d = dims == 3;
  if (tecplot == 0) {
    w.volume = three_d ? outwrite3v : outwrite3v2d;
    w.grid = three_d ? outwritegrid : outwritegrid2d;
    w.surface_start = three_d ? outwritegrids : outwritegrids2d;
    w.surface = three_d ? outwrite3vs : outwrite3vs2d;
    w.average_volume = three_d ? outwrite3vav : outwrite3v2dav;
    w.average_surface = three_d ? outwrite3vsav : outwrite3vs2dav;
  } else if (tecplot == 1) {
    // The averaged binary volume writer takes the variables of the mesh's dimension.
    w.volume = three_d ? outwrite3vb : outwrite3vb2d;
    w.grid = three_d ? outwritegridb : outwritegridb2d;
    w.surface_start = three_d ? outwritegridbs : outwritegridbs2d;
    w.surface = three_d ? outwrite3vsb : outwrite3vsb2d;
    w.average_volume = outwrite3vbav;
    w.average_surface = three_d ? outwrite3vsbav : outwrite3vsb2dav;
  } else if (tecplot == 4) {
    // A full file per process (3-D meshes only); the wall surface gathered as under code 1.
    w.volume = w.grid = outwritetec3dbp;
    w.surface_start = outwritegridbs;
    w.surface = outwrite3vsb;
    w.average_volume = outwritetec3dbpav;
    w.average_surface = outwrite3vsbav;
  } else if (tecplot == 2) {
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
  const bool binary = settings.output.tecplot == 1;
  if (binary) library::history_line(library::FreeLine() << "output2" << time);
  call(run_writers().volume, step, time);
  if (binary) library::history_line(library::FreeLine() << "output3" << time);
  library::history_line(library::FreeLine() << "finished writing output" << time);
}

void grid_write(int step, double time) { call(run_writers().grid, step, time); }

void start_output(int step, double time) {
  // Where the grid writer is the volume writer (the VTK and per-process files) the file is
  // written once: a second copy would only risk a full disk.
  const Writers w = run_writers();
  if (w.grid != w.volume) call(w.grid, step, time);
  volume_solution_write(step, time);
  if (settings.output.outsurf == 1) call(w.surface_start, step, time);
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
