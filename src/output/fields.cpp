// The values of the solution files, per own cell or wall face, for the writers of every format.
#include "output/fields.hpp"

#include "driver/declaration.hpp"
#include "driver/memory.hpp"
#include "physics/gas.hpp"

namespace io {

using declaration::settings;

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

FieldValue conserved_value(int level, int k) {
  return [level, k](int i) { return declaration::u_c[i].val(level, k); };
}

FieldValue velocity_value(int level, int k) {
  return [level, k](int i) { return declaration::u_c[i].val(level, k) / declaration::u_c[i].val(level, 0); };
}

FieldValue primitive_value(int level, int entry, bool three_d) {
  return [level, entry, three_d](int i) { return primitive(i, level, entry, three_d); };
}

FieldValue turbulence_value(int level, int k) {
  return [level, k](int i) { return declaration::u_ct[i].val(level, k); };
}

FieldValue vortex_value() {
  return [](int i) { return declaration::step.vortex_q.empty() ? 0.0 : declaration::step.vortex_q[i]; };
}

FieldValue statistic_value(int k) {
  return [k](int i) { return declaration::u_c[i].stats(k); };
}

std::vector<FieldValue> averaged_values(bool three_d) {
  const int a = memory::average_level(settings.time.rungekutta);
  const int pe = three_d ? 4 : 3;  // pressure entry of the primitive state
  const int nv = settings.cases.nof_variables;
  const FieldValue pressure = [a, pe, three_d, nv](int i) { return nv > pe ? primitive(i, a, pe, three_d) : 0.0; };
  if (three_d)
    return {conserved_value(a, 0), velocity_value(a, 1), velocity_value(a, 2), velocity_value(a, 3), pressure,
            statistic_value(0),    statistic_value(1),   statistic_value(2),   statistic_value(3),   statistic_value(4),
            statistic_value(5)};
  return {conserved_value(a, 0), velocity_value(a, 1), velocity_value(a, 2), pressure,
          statistic_value(0),    statistic_value(1),   statistic_value(2)};
}

bool averages_present() {
  const int a = memory::average_level(settings.time.rungekutta);
  return declaration::u_c.levels() > a && declaration::u_c.has_stats();
}

Field on_walls(const Field& cell_field) {
  return {cell_field.name, [v = cell_field.value](int k) { return v(declaration::ibound_t[k]); }};
}

}  // namespace io
