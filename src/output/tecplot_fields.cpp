// The variables of the Tecplot files.
#include "output/tecplot_fields.hpp"

#include "driver/declaration.hpp"
#include "driver/memory.hpp"
#include "output/tecplot.hpp"

namespace io {

// The cut counts the extension too. "VOL_AVER_" takes 9 characters and ".plt" 4, so a step of up
// to 7 digits fits whole: step 1234567 gives exactly 20.
std::string tecplot_name(const std::string& prefix, int step) {
  return (prefix + std::to_string(step) + ".plt").substr(0, 20);
}

// With the prefix "OUT_" the fixed parts take 9 characters, which leaves 11 digits for step and
// rank together: step 100000 on rank 12 gives "OUT_100000_12.plt", 17 characters.
std::string tecplot_name(const std::string& prefix, int step, int rank) {
  return (prefix + std::to_string(step) + "_" + std::to_string(rank) + ".plt").substr(0, 20);
}

}  // namespace io

namespace io::tecplot {

using declaration::settings;

// Folds itestcase 0, 1 and 2 into 2, so callers compare with one value for the scalar cases. The
// turbulence count is taken only when the model is on; otherwise it is 0 and add_turbulence adds
// nothing.
Case current_case() {
  const auto& c = settings.cases;
  return {c.itestcase <= 2 ? 2 : c.itestcase, c.passivescalar, c.turbulence == 1 ? c.turbulenceequations : 0};
}

namespace {

// The last passive scalar (files name one, whatever their count).
FieldValue last_scalar(int level, const Case& c) { return turbulence_value(level, c.turbulent + c.passive - 1); }

// One equation gives a single column called `one`; two give `first` and `second`, from turbulence
// variables 0 and 1. With another count the list stays as it is.
void add_turbulence(std::vector<Field>& f, int level, int equations, const char* one, const char* first,
                    const char* second) {
  if (equations == 1) f.push_back({one, turbulence_value(level, 0)});
  if (equations == 2) {
    f.push_back({first, turbulence_value(level, 0)});
    f.push_back({second, turbulence_value(level, 1)});
  }
}

// These four share one signature so that element_value can take any of them; the return type turns
// whatever the record holds into the double a column needs.
double stencil_size(const declaration::ElementRecord& e) { return e.stencil_size; }
double n_stencils(const declaration::ElementRecord& e) { return e.n_stencils; }
double aspect_ratio(const declaration::ElementRecord& e) { return e.aspect_ratio; }
double stencil_ratio(const declaration::ElementRecord& e) { return e.stencil_ratio; }

// The binary volume variables: the stencil and quality columns (MOOD order where MOOD is on),
// the two species in their place in two-species runs.
std::vector<Field> binary_volume_fields(bool three_d) {
  const Case c = current_case();
  const bool mood = settings.mood.mood == 1;
  const bool species = settings.cases.multispecies == 1;
  std::vector<Field> f;
  // The scalar cases end here with four columns, whatever the species, MOOD or passive scalar
  // settings are.
  if (c.test == 2) {
    if (three_d)
      return {{"solution1", conserved_value(0, 0)},
              {"SOLUTION2", rank_value()},
              {"STEN1", element_value(stencil_size)},
              {"STEN2", element_value(n_stencils)}};
    return {{"sol1", conserved_value(0, 0)},
            {"sol2", element_value(stencil_size)},
            {"STEN1", element_value(n_stencils)},
            {"STEN2", settings.cases.initcond != 0 ? element_value(stencil_ratio) : accuracy_value(0)}};
  }
  // d also places the variables: 0 is density, 1 to d the velocity, d + 1 the energy (conserved)
  // or pressure (primitive). That is index 4 in 3-D and 3 in 2-D.
  const int d = three_d ? 3 : 2;
  static const char* const velocity[] = {"U", "V", "W"};
  f.push_back({"Density", primitive_value(0, 0, three_d)});
  for (int k = 1; k <= d; ++k) f.push_back({velocity[k - 1], primitive_value(0, k, three_d)});
  f.push_back({"energy", conserved_value(0, d + 1)});
  f.push_back({"Pressure", primitive_value(0, d + 1, three_d)});
  // The species variables follow the energy: indices 5, 6 and 7 in 3-D, 4, 5 and 6 in 2-D. They
  // take the place of the STEN columns, and the 2-D volume fraction is added further down, for
  // test 3 only.
  if (species) {
    f.push_back({"species1", conserved_value(0, d + 2)});
    f.push_back({"species2", conserved_value(0, d + 3)});
    if (three_d) f.push_back({"vfraction", conserved_value(0, d + 4)});
  } else if (three_d) {
    f.push_back({"STEN1", mood ? mood_order_value() : element_value(aspect_ratio)});
    f.push_back({"STEN2", element_value(n_stencils)});
  } else {
    // In 2-D the stencil count comes first and the MOOD order replaces the second column; in 3-D
    // it replaces the first.
    f.push_back({"STEN1", element_value(n_stencils)});
    f.push_back({"STEN2", mood ? mood_order_value() : element_value(stencil_ratio)});
  }
  if (!three_d && c.test == 3) {
    if (species) {
      f.push_back({"vf", conserved_value(0, d + 4)});
      f.push_back({"aux", mood ? mood_order_value() : element_value(n_stencils)});
    } else {
      // SLOPE reads the same value as the "vortex" column below; one needs test 3 and the other
      // test 4, so a file never holds both.
      f.push_back({"SLOPE", vortex_value()});
    }
  }
  // Passive scalars are stored behind the turbulence variables: with 2 turbulence variables and 3
  // scalars, last_scalar reads index 4.
  if (c.passive > 0) f.push_back({"passivescalar", last_scalar(0, c)});
  if (c.test == 4) {
    f.push_back({"vortex", vortex_value()});
    add_turbulence(f, 0, c.turbulent, "mu", "k", "omega");
  }
  return f;
}

}  // namespace

// The order of the list is the order of the file's blocks, and the writers make one gather per
// entry, so every process must build the same list. The text list leaves out the species and
// stencil columns.
std::vector<Field> volume_fields(Format format, bool three_d) {
  if (format == Format::binary) return binary_volume_fields(three_d);
  const Case c = current_case();
  if (c.test == 2) return {{"solution", conserved_value(0, 0)}};
  const int d = three_d ? 3 : 2;
  static const char* const velocity[] = {"U", "V", "W"};
  std::vector<Field> f{{"Density", conserved_value(0, 0)}};
  for (int k = 1; k <= d; ++k) f.push_back({velocity[k - 1], velocity_value(0, k)});
  f.push_back({"energy", conserved_value(0, d + 1)});
  f.push_back({"Pressure", primitive_value(0, d + 1, three_d)});
  if (c.passive > 0) f.push_back({"passivescalar", last_scalar(0, c)});
  if (c.test == 4) {
    f.push_back({"VORTEX", vortex_value()});
    add_turbulence(f, 0, c.turbulent, "MU", "K", "OMEGA");
  }
  return f;
}

// Names and values are paired by position only, so averaged_values must return its fields in this
// order, at most 11 in 3-D and 7 in 2-D. The text writer's averaged_locations relies on exactly
// these counts.
std::vector<Field> averaged_fields(bool three_d) {
  static const char* const names3[] = {"R_mean", "U_mean", "V_mean", "W_mean", "P_mean", "U_rms",
                                       "V_rms",  "W_rms",  "UV",     "UW",     "WV"};
  static const char* const names2[] = {"R_mean", "U_mean", "V_mean", "P_mean", "U_rms", "V_rms", "UV"};
  const std::vector<FieldValue> values = averaged_values(three_d);
  std::vector<Field> f;
  for (std::size_t k = 0; k < values.size(); ++k) f.push_back({three_d ? names3[k] : names2[k], values[k]});
  return f;
}

std::vector<Field> surface_fields(Format format, bool three_d, bool averaged) {
  const Case c = current_case();
  const bool text = format == Format::text;
  // The level picks the stored solution the columns read, so one list serves the instantaneous and
  // the averaged files.
  const int level = averaged ? memory::average_level() : 0;
  if (c.test == 2) return {on_walls({text && !three_d ? "SOLUTION" : "solution", conserved_value(level, 0)})};
  const int d = three_d ? 3 : 2;
  static const char* const velocity[] = {"U", "V", "W"};
  std::vector<Field> cell{{"Density", conserved_value(level, 0)}};
  for (int k = 1; k <= d; ++k) cell.push_back({velocity[k - 1], velocity_value(level, k)});
  cell.push_back({"energy", conserved_value(level, d + 1)});
  cell.push_back({"Pressure", primitive_value(level, d + 1, three_d)});
  if (c.passive > 0) cell.push_back({"passivescalar", last_scalar(level, c)});
  if (c.test == 4) {
    // vortex_value takes no level, so the averaged files ask for it exactly as the instantaneous
    // ones do.
    cell.push_back({text ? "VORTEX" : "vortex", vortex_value()});
    // The text files name the turbulence variables differently by dimension and passive scalars.
    if (!text)
      add_turbulence(cell, level, c.turbulent, "mu", "k", "omega");
    else if (three_d)
      add_turbulence(cell, level, c.turbulent, c.passive > 0 ? "MU" : "M", "k", "omega");
    else
      add_turbulence(cell, level, c.turbulent, c.passive > 0 ? "M" : "MU", "K", "OMEGA");
  }
  // The columns so far are indexed by cell; on_walls makes them follow the wall walk. The skin
  // friction is appended afterwards because it is already indexed by wall item.
  std::vector<Field> f;
  for (const Field& x : cell) f.push_back(on_walls(x));
  if (c.test == 4) {
    static const char* const lower[] = {"ssx", "ssy", "ssz"};
    // Two names are enough: the upper-case ones are used in 2-D text files only, where k stops at
    // 1.
    static const char* const upper[] = {"SSX", "SSY"};
    for (int k = 0; k < d; ++k) {
      const char* name = text && !three_d ? upper[k] : lower[k];
      // The averaged 2-D files keep the places of the skin friction, with zeros: no averaged
      // gradients are kept in 2-D.
      if (averaged && !three_d)
        f.push_back({name, [](int) { return 0.0; }});
      else
        f.push_back({name, wall_shear_value(level, k, three_d)});
    }
  }
  return f;
}

}  // namespace io::tecplot
