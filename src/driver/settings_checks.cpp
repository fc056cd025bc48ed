// The checks of the settings once "ORMELA.DAT" and its side files are read: every code within
// its range and the combinations the solver supports.
#include "driver/settings_checks.hpp"

#include <cmath>
#include <sstream>
#include <string>

#include "driver/declaration.hpp"

namespace parameters {

using declaration::Settings;

// Each rule ends in reject, which does not return, so a run reports only the first rule it breaks,
// in the order written here. Later rules lean on earlier ones: once dimensiona has passed, any dim
// other than 3 means 2-D. The settings are only read, never corrected.
void validate_settings(const Settings& s, const SettingLines& lines) {
  const auto& c = s.cases;
  const auto& f = s.freestream;
  const auto& sp = s.spatial;
  const auto& w = s.weno;
  const auto& o = s.output;
  const int dim = c.dimensiona;
  const std::string d = dim == 3 ? "3-D" : "2-D";
  auto str = [](auto v) {
    std::ostringstream os;
    os << v;
    return os.str();
  };
  // A setting that is a switch: 0 or 1.
  auto require_switch = [&](int v, const char* name) {
    if (v != 0 && v != 1) reject(lines, name, str(v) + " is not 0 or 1");
  };
  // A setting that must be a positive finite number.
  auto require_positive = [&](double v, const char* name) {
    // Written as a negated test so that a not-a-number value, for which every ordering comparison
    // is false, is refused too; isfinite adds infinity. Zero is refused.
    if (!(std::isfinite(v) && v > 0)) reject(lines, name, "must be positive (found " + str(v) + ")");
  };

  if (dim != 2 && dim != 3) reject(lines, "dimensiona", str(dim) + " is not a dimension (2 or 3)");
  if (!one_of(c.governingequations, {-1, 1, 2, 3, 4})) {
    reject(lines, "governingequations",
           str(c.governingequations) + " is not an equation code (-1, 1, 2, 3 or 4)");
  }
  if (s.mood.mood == 1 && c.itestcase == 4) {
    reject(lines, "governingequations",
           "1 (Navier-Stokes) with \"MOOD.DAT\": the MOOD correction recomputes inviscid fluxes only; remove "
           "\"MOOD.DAT\"");
  }
  // The list has to match the cases of time_scheme_traits. A code such as 7 would get no scheme
  // and 0 solution levels there, yet count as steady and take local steps, because those two flags
  // come from ranges of the code.
  if (!one_of(s.time.temporder, {1, 2, 3, 4, 5, 10, 11, 12})) {
    reject(lines, "temporder",
           str(s.time.temporder) + " is not a time scheme code (1, 2, 3, 4, 5, 10, 11 or 12)");
  }
  // The upper order depends on the dimension: 8 is accepted in 3-D and refused in 2-D, where the
  // bases end at 7. WENO runs are narrowed further below.
  const int max_order = dim == 3 ? 10 : 7;
  if (sp.spatialorder < 1 || sp.spatialorder > max_order) {
    reject(lines, "spatialorder",
           str(sp.spatialorder) + " is outside the orders of the " + d + " bases (1 to " +
               str(max_order) + ")");
  }
  if (!one_of(sp.spatiladiscret, {1, 2, 3})) {
    reject(lines, "spatiladiscret",
           str(sp.spatiladiscret) + " is not a scheme code (1 first order or linear, 2 MUSCL, 3 WENO)");
  }
  const int max_riemann = dim == 3 ? 5 : 4;
  if ((c.itestcase == 3 || c.itestcase == 4) && (sp.iriemann < 1 || sp.iriemann > max_riemann)) {
    reject(lines, "iriemann",
           str(sp.iriemann) + " is not a Riemann solver code of " + d + " runs (1 to " +
               str(max_riemann) + ")");
  }
  // MUSCL runs in MUSCL and WENO runs (cells without a full stencil set) and in MOOD cascades.
  const bool muscl_can_run = sp.spatiladiscret == 2 || sp.spatiladiscret == 3 || s.mood.mood == 1;
  // A first-order or linear run without MOOD skips this test, so a limiter of 0 passes there; a
  // WENO run needs a valid limiter although WENO is its main scheme.
  if (muscl_can_run && (sp.limiter < 1 || sp.limiter > 9)) {
    reject(lines, "limiter", str(sp.limiter) + " is not a MUSCL limiter code (1 to 9)");
  }
  if (sp.greengo < 0 || sp.greengo > 2) {
    reject(lines, "greengo", str(sp.greengo) + " is not a gradient code (0 to 2)");
  }
  // Must come before the passive-scalar limit, which subtracts this value from kMaxTurbulence: a
  // turbulence of -5 would raise that limit from 8 to 13.
  if (c.turbulence != 0 && c.turbulence != 1) {
    reject(lines, "turbulence", str(c.turbulence) + " is not 0 (laminar) or 1 (turbulence model on)");
  }
  if (c.passivescalar < 0) {
    reject(lines, "passivescalar", str(c.passivescalar) + " is not a number of passive scalars");
  }
  // The flux kernels carry the turbulence unknowns and passive scalars in fixed-size states
  // (each value is in range before the two are added).
  if (c.passivescalar > declaration::kMaxTurbulence - c.turbulence) {
    // With the model on, the limit is 8 - 1 = 7 scalars; laminar runs may carry 8. Subtracting
    // from the constant also avoids the integer overflow that adding 1 to a huge scalar count
    // could cause.
    reject(lines, "passivescalar",
           str(c.passivescalar) + " passive scalars exceed the " +
               str(declaration::kMaxTurbulence - (c.turbulence == 1 ? 1 : 0)) + " supported");
  }
  // Switches.
  require_switch(c.statistics, "statistics");
  require_switch(s.boundary.iboundary, "iboundary");
  require_switch(o.averaging, "averaging");
  require_switch(o.outsurf, "outsurf");
  require_switch(sp.lmach, "lmach");
  require_switch(w.wenoz, "wenoz");
  require_switch(o.stencil_io, "stencil_io");
  require_switch(s.restart.ires_unsteady, "ires_unsteady");
  // Codes and counts.
  if (o.tecplot < 0 || o.tecplot > (dim == 3 ? 4 : 2)) {
    reject(lines, "tecplot", str(o.tecplot) + " is not an output code of " + d + " runs (0 to " +
                                 str(dim == 3 ? 4 : 2) + ")");
  }
  if (sp.poly < 1 || sp.poly > (dim == 3 ? 2 : 1)) {
    reject(lines, "poly", str(sp.poly) + " is not a basis code of " + d + " runs (" +
                              (dim == 3 ? "1 or 2" : "1") + ")");
  }
  if (s.restart.prev_turbmodel < 0 || s.restart.prev_turbmodel > 2) {
    reject(lines, "prev_turbmodel",
           str(s.restart.prev_turbmodel) + " is not a turbulence model code (0 none, 1, 2)");
  }
  if (s.restart.lamps < 0 || s.restart.lamps > declaration::kMaxTurbulence) {
    reject(lines, "lamps", str(s.restart.lamps) + " is not a number of passive scalars (0 to " +
                               str(declaration::kMaxTurbulence) + ")");
  }
  // Physical values, intervals and limits.
  if (!(std::isfinite(f.gamma) && f.gamma > 1.0)) {
    // Exactly 1 is refused as well, since the ideal-gas internal energy p / (gamma - 1) would
    // divide by zero.
    reject(lines, "gamma", "the ratio of specific heats must be above 1 (found " + str(f.gamma) + ")");
  }
  require_positive(f.rres, "rres");
  require_positive(s.time.cfl, "cfl");
  require_positive(s.time.wallc, "wallc");
  if (!(s.time.out_time >= 0))
    reject(lines, "out_time", "the final time must not be negative (found " + str(s.time.out_time) + ")");
  // A residual is never negative: a negative tolerance would stop no steady run and no
  // pseudo-time loop before their step limits.
  if (!(s.time.reslimit >= 0))
    reject(lines, "reslimit", "the residual tolerance must not be negative (found " + str(s.time.reslimit) + ")");
  if (s.time.ntmax < 0)
    reject(lines, "ntmax", "the number of steps must not be negative (found " + str(s.time.ntmax) + ")");
  require_positive(o.ievery, "ievery");
  require_positive(o.ievery2, "ievery2");
  require_positive(o.ieveryav, "ieveryav");
  // Dual time takes timestep as its fixed physical step, so a zero would never move the run
  // forward in time. For the other schemes the value is not checked here.
  if (one_of(s.time.temporder, {11, 12}) && !(std::isfinite(s.time.timestep) && s.time.timestep > 0)) {
    reject(lines, "timestep", "dual time stepping needs a positive time step (found " +
                                  str(s.time.timestep) + ")");
  }
  if (one_of(s.time.temporder, {11, 12}) && s.time.upperlimit < 1) {
    reject(lines, "upperlimit", "dual time stepping needs at least 1 pseudo-iteration (found " +
                                    str(s.time.upperlimit) + ")");
  }
  if (c.itestcase == 4 && !(std::isfinite(f.charlength) && f.charlength > 0)) {
    reject(lines, "charlength",
           "must be positive for Navier-Stokes (found " + str(f.charlength) + ")");
  }
  // These four codes are the ones that keep at least three solution levels (3, 6, 3 and 3 in
  // time_scheme_traits). The average is held on a level past them: level 6 for code 4, level 4 for
  // the others.
  if (o.averaging == 1 && !one_of(s.time.temporder, {3, 4, 11, 12})) {
    reject(lines, "averaging",
           "1 needs temporder 3, 4, 11 or 12 (temporder is " + str(s.time.temporder) + ")");
  }

  // Either sign of the model counts here, while declaration::two_species looks at the species file
  // alone. A half-configured run is therefore first held to the limits of the two-species model:
  // -1 without the file but with turbulence 1 is refused for its turbulence, before the pairing
  // test further down.
  const bool two_species = c.governingequations == -1 || c.multispecies == 1;
  const std::string model =
      "the two-species model (governingequations -1 or \"MULTISPECIES.DAT\") ";
  if (two_species && c.turbulence != 0) {
    reject(lines, "turbulence", model + "runs without turbulence (found " + str(c.turbulence) + ")");
  }
  if (two_species && c.passivescalar != 0) {
    reject(lines, "passivescalar",
           model + "runs without passive scalars (found " + str(c.passivescalar) + ")");
  }
  if (two_species && sp.iriemann >= 3 && sp.iriemann <= 5) {
    reject(lines, "iriemann",
           model + "has no Roe-type solver (found " + str(sp.iriemann) + "; use 1 or 2)");
  }
  // The implicit blocks serve the single-gas Euler and Navier-Stokes equations; their
  // turbulence and passive-scalar blocks exist only for Navier-Stokes.
  if (one_of(s.time.temporder, {10, 11})) {
    // Codes 10 and 11 are the ones for which time_scheme_traits sets implicit. Code 12 is dual
    // time as well, but its pseudo-time increments are explicit, so it is exempt from these
    // limits.
    const std::string scheme = "temporder " + str(s.time.temporder) + " (implicit) ";
    if (c.itestcase == 1 || c.itestcase == 2)
      reject(lines, "temporder", scheme + "does not solve linear advection (governingequations " +
                                     str(c.governingequations) + ")");
    if (two_species) reject(lines, "temporder", scheme + "does not solve " + model);
    if (c.itestcase != 4 && c.turbulence != 0)
      reject(lines, "turbulence", "needs the Navier-Stokes equations with " + scheme + "(found " + str(c.turbulence) + ")");
    if (c.itestcase != 4 && c.passivescalar != 0)
      reject(lines, "passivescalar",
             "needs the Navier-Stokes equations with " + scheme + "(found " + str(c.passivescalar) + ")");
  }
  if (c.initcond >= 400 && c.initcond <= 499 && c.multispecies != 1) {
    reject(lines, "initcond",
           str(c.initcond) + " is a two-species case and needs \"MULTISPECIES.DAT\"");
  }
  // The state conversions choose the two-species formulas by governingequations and the
  // Riemann solvers by the species file: one without the other sizes the state for one model
  // and reads it as the other.
  if (c.governingequations == -1 && c.multispecies != 1) {
    reject(lines, "governingequations", "-1 (two species) needs \"MULTISPECIES.DAT\"");
  }
  // Past this point governingequations -1 and the species file occur only together, so the local
  // two_species and declaration::two_species agree.
  if (c.multispecies == 1 && c.governingequations != -1) {
    reject(lines, "governingequations",
           "\"MULTISPECIES.DAT\" is present, which needs governingequations -1 (found " +
               str(c.governingequations) + ")");
  }

  if (o.averaging == 1 && (two_species || (c.itestcase != 3 && c.itestcase != 4) || c.passivescalar > 1)) {
    reject(lines, "averaging",
           "1 needs a single-gas Euler or Navier-Stokes run with at most one passive scalar");
  }
  // Exact zeros are the concern, because both values are divisors; a negative ufreestream passes.
  // A run that starts from rest can keep ufreestream 0 as long as outsurf is 0.
  if (o.outsurf == 1 && (f.ufreestream == 0 || f.rres == 0)) {
    reject(lines, "outsurf", "1 needs non-zero ufreestream and rres (the force coefficients divide by them)");
  }

  // The WENO settings are checked for WENO runs only, so a MUSCL or first-order run may leave them
  // at 0.
  if (sp.spatiladiscret == 3) {
    if (w.ees < 0) {
      reject(lines, "ees",
             str(w.ees) + " is negative (0, 4 and 6 or more: one directional stencil per face, 1 or 2: two per "
                          "face, 5: CWENO, 3: the central stencil alone, its limited polynomial in every cell)");
    }
    if (!(w.wenocentralweight > 0.0)) {
      reject(lines, "wenocentralweight", "must be positive with WENO (found " + str(w.wenocentralweight) + ")");
    }
    // Takes effect in 3-D only, since 2-D orders already stop at 7: orders 8 to 10 stay open to
    // linear and MUSCL runs.
    if (sp.spatialorder > 7) {
      reject(lines, "spatialorder",
             str(sp.spatialorder) + " is above 7, the highest order of the WENO indicators");
    }
    if (w.wenwrt == 3 && (c.itestcase == 1 || c.itestcase == 2)) {
      reject(lines, "wenocnschar", "3 (primitive variables) has no meaning for linear advection");
    }
    if (w.wenwrt < 1 || w.wenwrt > 3) {
      reject(lines, "wenocnschar",
             str(w.wenocnschar) + " is not a variable code (1 conserved, 2 characteristic, 3 primitive)");
    }
    // A single gas has 4 variables in 2-D (density, two momenta, energy) and 5 in 3-D. Two species
    // are refused separately, as their state adds partial densities and a volume fraction.
    if (w.wenwrt == 2 && (two_species || (c.nof_variables != 4 && c.nof_variables != 5))) {
      reject(lines, "wenocnschar",
             "2 (characteristic variables) needs a single gas with 4 or 5 variables (Euler or "
             "Navier-Stokes)");
    }
    // A stricter bound than the one above: a central weight of 1 is accepted for directional
    // stencils but not for CWENO.
    if (w.ees == 5 && !(w.wenocentralweight > 1.0)) {
      reject(lines, "wenocentralweight",
             "ees 5 (CWENO) needs a central weight above 1 (found " + str(w.wenocentralweight) + ")");
    }
    if (w.ees == 5 && dim == 3 && sp.iorder == 1) {
      reject(lines, "ees",
             "5 (CWENO) needs spatialorder 3 or more in 3-D (found " + str(sp.spatialorder) + ")");
    }
  }

  if (o.outsurf == 1 && o.iforce <= 0) {
    reject(lines, "iforce", "must be positive when outsurf is 1 (found " + str(o.iforce) + ")");
  }
  if (c.itestcase == 4 && !(f.reynolds > 0)) {
    reject(lines, "reynolds", "must be positive for Navier-Stokes (found " + str(f.reynolds) + ")");
  }
  // The member starts at 0, so this also catches a scaler that was never assigned. Only an exact
  // zero is refused; a negative scale passes.
  if (s.boundary.scaler == 0) {
    reject(lines, "scaler", "must not be 0 (node coordinates are divided by it)");
  }
}

}  // namespace parameters
