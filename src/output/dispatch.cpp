#include "output/dispatch.hpp"

#include "driver/declaration.hpp"
#include "driver/runlog.hpp"
#include "output/vtk.hpp"

namespace io {

namespace {

void vtk_volume() {
  const auto& s = declaration::settings;
  if (s.output.tecplot == 2) {
    if (s.cases.dimensiona == 3)
      outwritepara3db();
    else
      outwritepara2db();
  } else if (s.output.tecplot == 3) {
    outwritepara3dbp();
  }
}

}  // namespace

void volume_solution_write() {
  library::history_line(library::FreeLine() << "output1" << declaration::t);
  vtk_volume();
  library::history_line(library::FreeLine() << "finished writing output" << declaration::t);
}

void grid_write() { vtk_volume(); }

}  // namespace io
