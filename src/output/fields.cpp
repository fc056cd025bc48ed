// The values of the solution files, per own cell or wall face, for the writers of every format.
#include "output/fields.hpp"

#include <algorithm>

#include "driver/declaration.hpp"
#include "driver/memory.hpp"
#include "driver/face_storage.hpp"
#include "geometry/quadrature.hpp"
#include "output/monitors.hpp"
#include "physics/gas.hpp"
#include "physics/viscous.hpp"

namespace io {

using declaration::settings;

// Converts a copy of the whole state in place and returns one entry of it, so the stored record
// keeps its conserved values. A file with five primitive variables therefore converts each cell
// five times. The entry must be below nof_variables, as later places of the copy are never set.
double primitive(int i, int level, int entry, bool three_d) {
  const int nv = settings.cases.nof_variables;
  double v[declaration::kMaxVariables];
  const auto rec = declaration::u_c[i];
  for (int k = 0; k < nv; ++k) v[k] = rec.val(level, k);
  if (nv > 1) {
    if (three_d)
      flow_operations::cons2prim(v);
    else
      flow_operations::cons2prim2d(v);
  }
  return v[entry];
}

// The returned function holds only the level and the index and looks the record up when called, so
// a writer gets the values of that moment, not those at the time its list was built.
FieldValue conserved_value(int level, int k) {
  return [level, k](int i) { return declaration::u_c[i].val(level, k); };
}

// Variable 0 is the density, so momentum 6 at density 2 gives velocity 3.
FieldValue velocity_value(int level, int k) {
  return [level, k](int i) { return declaration::u_c[i].val(level, k) / declaration::u_c[i].val(level, 0); };
}

FieldValue primitive_value(int level, int entry, bool three_d) {
  return [level, entry, three_d](int i) { return primitive(i, level, entry, three_d); };
}

FieldValue turbulence_value(int level, int k) {
  return [level, k](int i) { return declaration::u_ct[i].val(level, k); };
}

// Emptiness is tested at each call, so the function may be built before the array is filled.
FieldValue vortex_value() {
  return [](int i) { return declaration::step.vortex_q.empty() ? 0.0 : declaration::step.vortex_q[i]; };
}

FieldValue statistic_value(int k) {
  return [k](int i) { return declaration::u_c[i].stats(k); };
}

std::vector<FieldValue> averaged_values(bool three_d) {
  const int a = memory::average_level();
  const int pe = three_d ? 4 : 3;  // pressure entry of the primitive state
  const int nv = settings.cases.nof_variables;
  // A state too short to have a pressure gives 0 instead of an unset entry: 3-D needs at least 5
  // variables for entry 4, 2-D at least 4 for entry 3.
  const FieldValue pressure = [a, pe, three_d, nv](int i) { return nv > pe ? primitive(i, a, pe, three_d) : 0.0; };
  // Gives 11 columns in 3-D and 7 in 2-D; the caller's names must pair with them by position.
  if (three_d)
    return {conserved_value(a, 0), velocity_value(a, 1), velocity_value(a, 2), velocity_value(a, 3), pressure,
            statistic_value(0),    statistic_value(1),   statistic_value(2),   statistic_value(3),   statistic_value(4),
            statistic_value(5)};
  return {conserved_value(a, 0), velocity_value(a, 1), velocity_value(a, 2), pressure,
          statistic_value(0),    statistic_value(1),   statistic_value(2)};
}

FieldValue element_value(double (*value)(const declaration::ElementRecord&)) {
  return [value](int i) { return value(declaration::ielem[i]); };
}

FieldValue mood_order_value() {
  return [](int i) { return declaration::step.mood_order.empty() ? 0.0 : declaration::step.mood_order[i]; };
}

FieldValue accuracy_value(int k) {
  return [k](int i) {
    auto& a = declaration::accuracy_diagnostics;
    return a.allocated() ? a.at(i)[k] : 0.0;
  };
}

FieldValue rank_value() {
  // The rank is fixed when the function is built, and the cell index is ignored.
  return [rank = mpiinfo::n](int) { return static_cast<double>(rank); };
}

// The viscous model and, in 2-D, the edge weights are worked out once here and captured by copy;
// the returned function does only the work of one face.
FieldValue wall_shear_value(int level, int component, bool three_d) {
  using namespace declaration;
  const flow_operations::ViscousModel model = flow_operations::viscous_model(settings);
  const int nv = settings.cases.nof_variables;
  if (three_d) {
    return [=](int k) {
      const int c = ibound_t[k], f = ibound_t2[k];
      auto& table = level == 0 ? viscous_gradients : viscous_gradients_avg;
      flow_operations::VelocityGradient g{};
      // Without a kept table the gradient stays at its zero start. The table is flat by rows of
      // three, so g[1][2] comes from position 5.
      if (table.allocated())
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) g[a][b] = table.at(c)[a * 3 + b];
      double u[kMaxVariables];
      for (int v = 0; v < nv; ++v) u[v] = u_c[c].val(level, v);
      const auto shear = component == 0 ? flow_operations::shear_x : component == 1 ? flow_operations::shear_y
                                                                                    : flow_operations::shear_z;
      return shear(model, u, g, face_frames[c][f]);
    };
  }
  // A rule number outside 1..9 is brought to the nearest end, so 12 uses rule 9. The number of
  // weights then sets how many edge points are read below.
  const std::vector<double> w =
      face_rule_weights(transform::rule_line(std::clamp(settings.spatial.igqrules, 1, 9)), qp_line_n);
  return [=](int k) {
    const int c = ibound_t[k], f = ibound_t2[k];
    const int points = static_cast<int>(w.size());
    std::vector<flow_operations::VelocityGradient> pg(static_cast<std::size_t>(points));
    flow_operations::VelocityGradient cg{};
    // The cell gradient is used only when the cell asks for it and the table exists; otherwise the
    // edge points are tried, and with neither kept the gradients remain zero.
    const bool cell = ielem[c].ggs_flag == 1 && viscous_gradients.allocated();
    if (cell) {
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) cg[a][b] = viscous_gradients.at(c)[a * 2 + b];
    } else if (face_gradients.allocated()) {
      for (int q = 0; q < points; ++q) {
        // After the two skipped values, pg[q][1][0] is read from position 4 of the point's stored
        // entries.
        const double* g = face_gradients.at(c, f, q) + 2;  // the velocity components follow p/rho
        for (int a = 0; a < 2; ++a)
          for (int b = 0; b < 2; ++b) pg[q][a][b] = g[a * 2 + b];
      }
    }
    double u[kMaxVariables];
    for (int v = 0; v < nv; ++v) u[v] = u_c[c].val(level, v);
    const double* n = face_frames[c][f].n.data();
    const auto shear = component == 0 ? flow_operations::shear_x2d : flow_operations::shear_y2d;
    // The last argument selects the source: a cell gradient when given, null for the gradients at
    // the points.
    return shear(model, u, n[0], n[1], points, w.data(), pg.data(), cell ? &cg : nullptr);
  };
}

// Levels count from 0, so average level 2 needs at least 3 levels. Both conditions matter because
// averaged_values reads that level and the statistics.
bool averages_present() {
  const int a = memory::average_level();
  return declaration::u_c.levels() > a && declaration::u_c.has_stats();
}

// The value function is copied into the new field, so cell_field may be a temporary. Several wall
// faces of one cell all get that cell's value.
Field on_walls(const Field& cell_field) {
  return {cell_field.name, [v = cell_field.value](int k) { return v(declaration::ibound_t[k]); }};
}

}  // namespace io
