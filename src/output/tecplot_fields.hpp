#pragma once
// The variables of the Tecplot files, by the settings (itestcase, passive scalars, turbulence,
// two species, MOOD): their names as each file writes them and their values. Shared by the text
// and binary writers.
#include <vector>

#include "output/fields.hpp"

namespace io::tecplot {

enum class Format { text, binary };

// The instantaneous volume solution (level 0), one value per own cell. Binary files add the
// reconstruction's diagnostics (stencil sizes, MOOD order or quality ratios, 2-D limiter slope)
// and, in 3-D, this process's rank for the scalar cases.
std::vector<Field> volume_fields(Format format, bool three_d);

// The time averages and second moments, one value per own cell (the averaged volume files).
std::vector<Field> averaged_fields(bool three_d);

// The wall-surface variables, one value per item of the wall walk: from level 0 (or, averaged,
// the average level) of the wall cell, its vortex criterion and the face's skin friction.
std::vector<Field> surface_fields(Format format, bool three_d, bool averaged);

// What the text headers depend on besides the count of variables.
struct Case {
  int test;       // 2 the scalar cases (itestcase 0 to 2), 3 Euler, 4 Navier-Stokes
  int passive;    // passive scalars
  int turbulent;  // turbulence variables (0 without the turbulence model)
};
Case current_case();

}  // namespace io::tecplot
