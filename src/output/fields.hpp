#pragma once
// The values that the solution writers put in their files, one per own cell (or per wall face
// of this process) and variable, whatever the format: the writers of every format build their
// variable lists from these, each with the names and order its files take.
#include <functional>
#include <string>
#include <vector>

#include "driver/element.hpp"

namespace io {

// The value of an output variable on item i: an own cell, or position i of the wall walk (the
// wall faces of this process, declaration::ibound_t / ibound_t2).
using FieldValue = std::function<double(int i)>;

// One variable of a file: its name as the file writes it, and its values.
struct Field {
  std::string name;
  FieldValue value;
};

// Values of the own cells from level `level` of u_c and u_ct (0 the working solution, or the
// average level):
FieldValue conserved_value(int level, int k);                    // conserved variable k
FieldValue velocity_value(int level, int k);                     // momentum k (1 .. dims) over the density
FieldValue primitive_value(int level, int entry, bool three_d);  // entry of the primitive state
FieldValue turbulence_value(int level, int k);                   // turbulence variable or passive scalar k
// The vortex criterion Q of the latest evaluation that formed it (0 when none did), and time
// statistic k of the cell (averaging).
FieldValue vortex_value();
FieldValue statistic_value(int k);

// The entry of the primitive state of own cell i at level `level` (a one-value state is its own
// primitive form).
double primitive(int i, int level, int entry, bool three_d);

// The time averages, in the order of the averaged files: 3-D the mean density, the mean
// velocities u, v, w (averaged momentum over averaged density), the pressure of the averaged
// state, RMS u', v', w', mean u'v', u'w', v'w'; 2-D the mean density, mean u, v, the pressure
// of the averaged state, RMS u', v', mean u'v'.
std::vector<FieldValue> averaged_values(bool three_d);

// Values of the own cells that describe the reconstruction and the partition: `value` of the
// cell's element record (stencil counts, quality ratios), its MOOD order, entry k of its 2-D
// accuracy diagnostics (0 when none are kept), and this process's rank.
FieldValue element_value(double (*value)(const declaration::ElementRecord&));
FieldValue mood_order_value();
FieldValue accuracy_value(int k);
FieldValue rank_value();

// The skin friction of item k of the wall walk: component `component` (0 x, 1 y, 2 z) of the
// viscous traction over the free-stream dynamic pressure (flow_operations::shear_*), from level
// `level` of the wall cell's state and the face's stored normal. 3-D: the cell's velocity
// gradient, the averaged one at the average level; 2-D: the gradients at the edge's points
// (the cell's with Green-Gauss gradients), integrated over the edge. Gradients not kept give 0.
FieldValue wall_shear_value(int level, int component, bool three_d);

// Whether the solution records hold the time averages and their statistics.
bool averages_present();

// A field of the own cells at the wall faces of this process: item k of the wall walk takes the
// value of its cell.
Field on_walls(const Field& cell_field);

}  // namespace io
