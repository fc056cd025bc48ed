/*
 * Reads the run's settings from text into a Settings record, completes them and publishes them as
 * the global settings. The side files come first, then the fixed lines, the presets, the probe
 * points, the derived values and the validation; each stage uses fields that earlier ones filled,
 * so the order matters. The fixed lines are driven by a table that ties line numbers to fields,
 * and the line of each value is kept for error messages. read_parameter_files feeds the run's
 * files into this chain, while parse_settings runs the same stages on given text without log lines
 * or barriers.
 */
#include "driver/parameters.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <variant>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/inputfile.hpp"
#include "driver/runlog.hpp"
#include "driver/settings_checks.hpp"

namespace parameters {

using declaration::Settings;

namespace {

constexpr const char* kParameterFile = "ORMELA.DAT";
constexpr const char* kMultispeciesFile = "MULTISPECIES.DAT";
constexpr const char* kMoodFile = "MOOD.DAT";
constexpr const char* kAverageRestartFile = "RESTARTav.dat";

// One value of a data line: its setting name and where it goes (nothing: read and not used).
struct Item {
  const char* name;
  std::variant<int*, double*, std::monostate> target;
};

// One data line of the fixed layout. Values are matched by position, so the items must stand in
// the order in which they appear on the line.
struct DataLine {
  int line;
  std::vector<Item> items;
};

// The table holds pointers into `s` and to `unused`, so both must outlive it and stay where they
// are. Entries must be in ascending line order, because read_parameter_lines compares only the
// next one. The pointer type of a target decides whether the value is read as an integer or as a
// real.
std::vector<DataLine> layout(Settings& s, int& unused) {
  auto& c = s.cases;
  auto& f = s.freestream;
  auto& sp = s.spatial;
  auto& w = s.weno;
  auto& t = s.time;
  auto& b = s.boundary;
  auto& o = s.output;
  auto& r = s.restart;
  return {
      {5, {{"dimensiona", &c.dimensiona}, {"statistics", &c.statistics}, {"code_profile", &c.code_profile}}},
      {8, {{"governingequations", &c.governingequations}, {"initcond", &c.initcond}}},
      {11, {{"turbulence", &c.turbulence}, {"icoupleturb", &c.icoupleturb}, {"passivescalar", &c.passivescalar}}},
      {18, {{"rres", &f.rres}, {"ufreestream", &f.ufreestream}, {"vvel", &f.vvel}, {"wvel", &f.wvel}, {"pres", &f.pres}}},
      {21, {{"aoa", &f.aoa}, {"vectorx", &f.vectorx}, {"vectory", &f.vectory}, {"vectorz", &f.vectorz}}},
      {24, {{"gamma", &f.gamma}, {"prandtl", &f.prandtl}, {"reynolds", &f.reynolds}, {"charlength", &f.charlength}}},
      {30, {{"spatiladiscret", &sp.spatiladiscret}, {"iriemann", &sp.iriemann}, {"spatialorder", &sp.spatialorder},
            {"limiter", &sp.limiter}, {"poly", &sp.poly}}},
      {33, {{"wenocnschar", &w.wenocnschar}, {"ees", &w.ees}, {"wenoz", &w.wenoz}, {"wenocentralweight", &w.wenocentralweight}}},
      {36, {{"temporder", &t.temporder}, {"cfl", &t.cfl}, {"timestep", &t.timestep}, {"upperlimit", &t.upperlimit},
            {"reslimit", &t.reslimit}}},
      {39, {{"iboundary", &b.iboundary}, {"boundtype", &b.boundtype}, {"scaler", &b.scaler}}},
      {42, {{"greengo", &sp.greengo}, {"lmach", &sp.lmach}}},
      {48, {{"out_time", &t.out_time}, {"ntmax", &t.ntmax}, {"wallc", &t.wallc}}},
      {51, {{"tecplot", &o.tecplot}, {"ievery", &o.ievery}, {"ievery2", &o.ievery2}, {"ieveryav", &o.ieveryav},
            {"stencil_io", &o.stencil_io}}},
      {54, {{"averaging", &o.averaging}}},
      {57, {{"outsurf", &o.outsurf}, {"iforce", &o.iforce}, {"third value of line 57", &unused}}},
      {60, {{"first value of line 60", &unused}, {"ires_unsteady", &r.ires_unsteady}, {"lamps", &r.lamps},
            {"prev_turbmodel", &r.prev_turbmodel}}},
      {66, {{"nprobes", &o.nprobes}}},
  };
}

void read_items(ListReader& in, const std::vector<Item>& items, SettingLines* lines) {
  in.start();
  for (const Item& item : items) {
    if (auto p = std::get_if<int*>(&item.target)) {
      **p = in.next_int(item.name);
    } else if (auto q = std::get_if<double*>(&item.target)) {
      **q = in.next_real(item.name);
    }
    // Taken after the read, so that it is the line of this value; reject quotes it later.
    if (lines) (*lines)[item.name] = in.value_line();
  }
}

// The values grow as they are read, so that a count far beyond what the file holds ends in a
// "missing" message, not in a huge allocation.
std::vector<double> read_reals(ListReader& in, int count, const char* name) {
  // A count of zero or less gives an empty list.
  std::vector<double> v;
  in.start();
  for (int i = 0; i < count; ++i) v.push_back(in.next_real(name));
  return v;
}



// The local date as eight digits, for example 20240131 for 31 January 2024.
std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

// Does nothing before MPI is initialised, as MPI_Initialized may be called at that stage while
// MPI_Barrier may not.
void barrier() {
  int initialised = 0;
  MPI_Initialized(&initialised);
  if (initialised) MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace

void reject(const SettingLines& lines, const std::string& setting,
                         const std::string& what) {
  auto it = lines.find(setting);
  std::string where = it != lines.end() ? " line " + std::to_string(it->second) : "";
  library::fatal(std::string("\"") + kParameterFile + "\"" + where + ": " + setting + ": " + what);
}

// The presence of a text switches its feature on; an absent one sets the switch to 0 and leaves
// the related values as they were. This runs before derive_settings, which needs nof_species for
// the state size.
void read_side_files(const SideFiles& side, Settings& s) {
  s.restart.average_restart = side.restart_av ? 1 : 0;

  if (side.multispecies) {
    s.cases.multispecies = 1;
    std::istringstream text(*side.multispecies);
    ListReader in(text, kMultispeciesFile);
    in.skip_line();
    in.skip_line();
    in.start();
    int count = in.next_int("nof_species");
    // The two-species state carries the partial densities and volume fraction of two species.
    if (count != 2) {
      library::fatal(std::string("\"") + kMultispeciesFile + "\" line " +
                     std::to_string(in.value_line()) + ": nof_species: " + std::to_string(count) +
                     " is not the number of species of the two-species model (2)");
    }
    s.cases.nof_species = count;
    // Each list starts a new read and takes `count` values, one per species, in this fixed order.
    s.cases.gamma_in = read_reals(in, count, "gamma_in");
    s.cases.mp_a_in = read_reals(in, count, "mp_a_in");
    s.cases.mp_r_in = read_reals(in, count, "mp_r_in");
    s.cases.mp_pinf = read_reals(in, count, "mp_pinf");
  } else {
    s.cases.multispecies = 0;
  }

  if (side.mood) {
    s.mood.mood = 1;
    std::istringstream text(*side.mood);
    ListReader in(text, kMoodFile);
    in.skip_line();
    in.skip_line();
    in.start();
    s.mood.mood_mode = in.next_int("mood_mode");
    // A negative mode would run the strict test: a user who means "off" removes the file.
    if (s.mood.mood_mode < 0)
      library::fatal("\"" + std::string(kMoodFile) + "\" line " + std::to_string(in.value_line()) + ": mood_mode: " +
                     std::to_string(s.mood.mood_mode) +
                     " is not a MOOD mode (0 strict maximum principle, 1 or more relaxed by the tolerances); "
                     "remove \"" + kMoodFile + "\" to run without MOOD");
    // A tolerance widens the admissible bounds: negative or not a finite number, it has no sense.
    auto tolerance = [&in](const char* name) {
      const double v = in.next_real(name);
      // Written as a negated condition so that NaN and infinity are refused along with negative
      // numbers.
      if (!(std::isfinite(v) && v >= 0.0)) {
        std::ostringstream os;
        os << v;
        library::fatal("\"" + std::string(kMoodFile) + "\" line " + std::to_string(in.value_line()) + ": " + name +
                       ": a tolerance must be a finite number not below 0 (found " + os.str() + ")");
      }
      return v;
    };
    in.start();
    s.mood.mood_var1 = tolerance("mood_var1");
    s.mood.mood_var2 = tolerance("mood_var2");
    in.start();
    s.mood.mood_var3 = tolerance("mood_var3");
    s.mood.mood_var4 = tolerance("mood_var4");
  } else {
    s.mood.mood = 0;
  }
}

void read_parameter_lines(ListReader& in, Settings& s, SettingLines& lines) {
  int unused = 0;
  std::vector<DataLine> data = layout(s, unused);
  std::size_t next = 0;
  for (int line = 1; line <= kFixedLines; ++line) {
    if (next < data.size() && data[next].line == line) {
      read_items(in, data[next].items, &lines);
      ++next;
    } else {
      in.skip_line("heading line " + std::to_string(line));
    }
  }
}

// Must follow read_parameter_lines, because it uses code_profile, initcond and iboundary, and must
// precede derive_settings, which uses turbulencemodel, fastest, icompact and guassianquadra. The
// values set here replace whatever the record held before.
void apply_fixed_values_and_presets(Settings& s) {
  auto& t = s.turb;
  t.cb1 = 0.1355;
  t.cb2 = 0.622;
  t.sigma = 0.666666667;
  t.kappa = 0.41;
  t.cv1 = 7.1;
  t.cw2 = 0.3;
  t.cw3 = 2.0;
  // Computed from the four constants above, so they have to be set first: 0.1355 / 0.1681 + 1.622
  // / 0.666666667 is about 3.239.
  t.cw1 = t.cb1 / (t.kappa * t.kappa) + (1.0 + t.cb2) / t.sigma;
  t.c_des_sa = 0.61;
  t.c_des_sst = 0.61;
  t.sigma_k1 = 1.176470588;
  t.sigma_k2 = 1.0;
  t.sigma_om1 = 2.0;
  t.sigma_om2 = 1.168;
  t.beta_i1 = 0.075;
  t.beta_i2 = 0.0828;
  t.beta_starinf = 0.09;
  t.alpha_starinf = 1.0;
  t.aa_1 = 0.31;
  t.r_k_sst = 6.0;
  t.sigma_phi = 0.666666667;
  t.c_sas = 2.0;
  t.eta2_sas = 3.51;
  t.c_smg = 0.11;
  t.c_mu_inlet = 0.09;
  t.l_turb_inlet = 0.0026;
  t.i_turb_inlet = 0.1;
  t.turbinit = 3.0;
  t.schmidt_lam = 10.0;
  t.schmidt_turb = 0.7;
  t.qsas_model = 0;
  t.vort_model = 0;
  t.zero_turb_init = 0;
  s.freestream.prtu = 0.9;
  s.implicit.lowmemory = 0;
  s.boundary.binio = 1;
  s.spatial.reduce_comp = 0;
  s.cases.turbulencemodel = 1;
  s.time.residualfreq = 10;

  // Every profile.
  t.ispal = 1;
  s.spatial.hybridist = 0.0;
  s.freestream.swirl = 0;
  s.weno.icompact = 0;
  s.spatial.weight_lsqr = 0;
  s.spatial.guassianquadra = 0;
  s.spatial.fastest_q = 1;
  s.boundary.emetis = 6;
  s.spatial.gridar1 = 5.0;
  s.spatial.gridar2 = 7.0;
  s.spatial.fastest = 0;
  s.spatial.lmach_style = 0;
  s.freestream.lamx = s.freestream.lamy = s.freestream.lamz = 1.0;
  s.boundary.lowmem = s.boundary.iboundary == 1 ? 1 : 0;

  // Only initcond 405 asks for adaptation, and only profiles 0, 9 and 91 pass it on; the others
  // force iadapt to 0.
  const int adapt = s.cases.initcond == 405 ? 1 : 0;
  switch (s.cases.code_profile) {
    case 0:
      s.weno.extf = 2.0, s.cases.iadapt = adapt, s.implicit.relax = 1, t.des_model = 0;
      break;
    case 1:
    case 11:
      s.weno.extf = 3.0, s.cases.iadapt = 0, s.implicit.relax = 1, t.des_model = 2;
      break;
    case 9:
      s.weno.extf = 3.0, s.cases.iadapt = adapt, s.implicit.relax = 1, t.des_model = 0;
      break;
    case 91:
      s.weno.extf = 3.0, s.cases.iadapt = adapt, s.implicit.relax = 3, t.des_model = 0;
      break;
    default:
      s.weno.extf = 2.0, s.cases.iadapt = 0, s.implicit.relax = 1, t.des_model = 0;
      s.cases.icoupleturb = 0;
      break;
  }
}

// Continues on the same stream right after the fixed lines and needs nprobes and dimensiona from
// them. Component k of probe i, both counted from 0, is probec[i * columns + k]: in two dimensions
// the y of the second probe is entry 1 * 2 + 1 = 3. With no probes the list is left empty and no
// "probes" line is recorded.
void read_probe_points(ListReader& in, Settings& s, SettingLines& lines) {
  auto& o = s.output;
  o.probec.clear();
  if (o.nprobes <= 0) return;
  const int columns = s.cases.dimensiona == 3 ? 3 : 2;
  static const char* axes[3] = {" x", " y", " z"};
  // nprobes rows of `columns` values, row-major; grown as the lines are read.
  for (int i = 0; i < o.nprobes; ++i) {
    in.start();
    for (int k = 0; k < columns; ++k) {
      o.probec.push_back(in.next_real("probe " + std::to_string(i + 1) + axes[k]));
    }
  }
  lines["probes"] = in.value_line();
}

// Runs before the validation, so it has to cope with unchecked input: zero gamma and zero Reynolds
// number are kept out of the divisions, and unknown selectors take default branches. It needs
// numeric.pi, the presets and the species count to be in place.
void derive_settings(Settings& s) {
  auto& c = s.cases;
  auto& f = s.freestream;
  auto& sp = s.spatial;
  auto& w = s.weno;
  const double pi = s.numeric.pi;

  // State size.
  if (c.governingequations > 2) {
    c.nof_variables = 1;
    c.dims = c.dimensiona == 3 ? 3 : 2;
  } else if (c.dimensiona == 3) {
    c.dims = 3;
    // Two species give 2 * 2 + 4 = 8 variables in three dimensions and, in the branch below, 2 * 2
    // + 3 = 7 in two. The single-fluid states have 5 and 4.
    c.nof_variables = c.governingequations == -1 ? 2 * c.nof_species + 4 : 5;
  } else {
    c.dims = 2;
    c.nof_variables = c.governingequations == -1 ? 2 * c.nof_species + 3 : 4;
  }

  // Turbulence.
  if (c.turbulence == 1) {
    c.turbulenceequations = c.turbulencemodel == 2 ? 2 : 1;
  } else {
    c.turbulenceequations = 0;
    // Clears the model 1 that the presets set regardless of the turbulence switch.
    c.turbulencemodel = 0;
  }

  // Equations.
  switch (c.governingequations) {
    case 1: c.itestcase = 4; break;
    case 2:
    case -1: c.itestcase = 3; break;
    case 3: c.itestcase = 1; break;
    case 4: c.itestcase = 2; break;
    default: c.itestcase = 0; break;
  }

  // Gas and free stream. Without a Reynolds number (outside Navier-Stokes) there is no
  // viscosity; the validation rejects a Navier-Stokes run without one.
  f.betaas = 1.5;
  f.suther = 0.412158681;
  // A negative pressure asks for the value that makes gamma * pres / rres equal to 1: rres 1 and
  // gamma 1.4 give about 0.714.
  if (f.pres < 0 && f.gamma != 0) f.pres = f.rres / f.gamma;
  f.visc = f.reynolds != 0 ? f.rres * f.ufreestream * f.charlength / f.reynolds : 0.0;
  if (f.aoa != 0) {
    const double a = f.aoa * pi / 180.0;
    f.uvel = std::cos(a) * f.ufreestream * f.vectorx;
    f.vvel = std::sin(a) * f.ufreestream * f.vectory;
    f.wvel = std::sin(a) * f.ufreestream * f.vectorz;
  } else {
    f.uvel = f.ufreestream;
  }

  // Reconstruction.
  w.typesten = 1;
  w.lwci1 = w.wenocentralweight;
  // Orders 1 and 2 both give 1, order 5 gives 4. The quadrature choice at the end of this function
  // uses the result.
  sp.iorder = std::max(sp.spatialorder - 1, 1);
  sp.ischeme = sp.fastest == 1 ? 1 : 3;
  const int e = w.icompact == 1 ? 8 : 2;
  // Only the first case can set firstorder, and only the third takes wenwrt from the input. In the
  // third case typesten depends on ees and on the dimension: ees 0 in three dimensions gives
  // iextend 12 and typesten 7, ees 1 or 2 gives 15, and a negative ees leaves a single one.
  switch (sp.spatiladiscret) {
    case 1:
      sp.iweno = 0, w.iextend = e, w.wenwrt = 1;
      sp.firstorder = sp.spatialorder == 1 ? 1 : 0;
      break;
    case 2:
      sp.firstorder = 0, w.iextend = e, w.wenwrt = 1, sp.iweno = -1;
      break;
    case 3:
      sp.firstorder = 0, sp.iweno = 1, w.wenwrt = w.wenocnschar;
      if (w.ees == 5) {
        w.iextend = w.icompact == 1 ? 8 : 5;
        w.typesten = c.dimensiona == 2 ? 5 : 7;
      } else {
        w.iextend = 12;
        if (w.ees == 1 || w.ees == 2) {
          w.typesten = c.dimensiona == 2 ? 9 : 15;
        } else if (w.ees >= 0) {
          w.typesten = c.dimensiona == 2 ? 5 : 7;
        } else {
          w.typesten = 1;
        }
      }
      break;
    default:
      sp.firstorder = 0, sp.iweno = 0, w.iextend = e, w.wenwrt = 1;
      break;
  }

  // Time scheme, periodicity, quadrature rules.
  s.time.rungekutta = s.time.temporder;
  if (s.boundary.iboundary == 1) {
    s.boundary.iperiodicity = 1;
  } else if (s.boundary.iboundary == 0) {
    s.boundary.iperiodicity = -3;
  } else {
    s.boundary.iperiodicity = 0;
  }
  // With 0 the rule follows iorder, capped at 6: order 5 gives 4, order 8 gives min(7, 6) = 6. A
  // value above 1 is lowered by one, so 4 gives 3, while 1 stays 1.
  if (sp.guassianquadra == 0) {
    sp.igqrules = std::min(sp.iorder, 6);
  } else if (sp.guassianquadra > 1) {
    sp.igqrules = sp.guassianquadra - 1;
  } else {
    sp.igqrules = sp.guassianquadra;
  }
}

Settings parse_settings(std::istream& ormela, const SideFiles& side) {
  Settings s;
  SettingLines lines;
  read_side_files(side, s);
  ListReader in(ormela, kParameterFile);
  read_parameter_lines(in, s, lines);
  apply_fixed_values_and_presets(s);
  read_probe_points(in, s, lines);
  derive_settings(s);
  validate_settings(s, lines);
  return s;
}

// The date is padded with blanks to 48 characters, and a longer text would be cut there, so the
// field has a constant width.
std::string start_message(const std::string& date) {
  std::string field = date;
  field.resize(48, ' ');
  return (library::FreeLine() << "ORMELA Parallel Computation Start" << field).str();
}

// The start banner must stay first and the process count last: read_ormela writes those two apart
// from the rest and finds them by position. Messages in between may be absent, for example the
// Reynolds number outside Navier-Stokes.
std::vector<std::string> run_log_messages(const Settings& s, int processes,
                                          const std::string& date) {
  using library::FreeLine;
  std::vector<std::string> m;
  m.push_back(start_message(date));
  switch (s.cases.governingequations) {
    case 1: m.push_back((FreeLine() << "Navier-Stokes Solver Engaged").str()); break;
    case 2: m.push_back((FreeLine() << "Euler Solver Engaged").str()); break;
    case 3: m.push_back((FreeLine() << "Linear Solver Engaged Sinewave").str()); break;
    case 4: m.push_back((FreeLine() << "Linear Solver Engaged STEP FUNCTION").str()); break;
    case -1: m.push_back((FreeLine() << "Multi-Phase inviscid Euler Solver Engaged").str()); break;
    default: break;
  }
  const auto& f = s.freestream;
  if (s.cases.itestcase == 4) {
    // Inverts the viscosity formula of derive_settings, so it returns the Reynolds number in
    // effect; with zero viscosity it falls back to the input value.
    const double re = f.visc != 0 ? f.rres * f.ufreestream * f.charlength / f.visc : f.reynolds;
    m.push_back((FreeLine() << "----Reynolds Number:" << re).str());
  }
  switch (s.spatial.spatiladiscret) {
    case 1: m.push_back((FreeLine() << "----1st Order in Space|LINEAR Scheme").str()); break;
    case 2: m.push_back((FreeLine() << "----MUSCL Scheme Engaged----").str()); break;
    case 3:
      // ees 3 selects no directional stencil: every cell takes its limited central polynomial.
      if (s.weno.ees == 3)
        m.push_back((FreeLine() << "----MUSCL Scheme Engaged---- (WENO settings with ees 3: every cell takes the "
                                   "limited polynomial of its central stencil)")
                        .str());
      else
        m.push_back((FreeLine() << "----WENO Scheme Engaged----").str());
      break;
    default: break;
  }
  m.push_back((FreeLine() << "Order of Accuracy in space:" << s.spatial.spatialorder).str());
  m.push_back((FreeLine() << "Total Number of Processes:" << processes).str());
  return m;
}

// Loads the files first and judges them only after the processes have compared what they found.
void read_parameter_files() {
  using library::load_input;
  const library::InputFile ormela = load_input(kParameterFile), species = load_input(kMultispeciesFile),
                           mood = load_input(kMoodFile);
  // Only the presence of the averaged restart file counts here (it is read much later).
  library::InputFile average{kAverageRestartFile, library::path_kind(kAverageRestartFile), std::string(), ""};
  // Processes that found different files would run with mixed settings or wait on each other;
  // after this check every process meets the same errors below.
  library::check_same_inputs({&ormela, &species, &mood, &average});
  const auto label = [](const char* name) { return std::string("\"") + name + "\""; };
  // Has to come before the text of the parameter file is used below, where the optional is
  // dereferenced without a test.
  library::require_regular_file(kParameterFile, label(kParameterFile), "a parameter file",
                                "cannot open the parameter file (missing)");
  SideFiles side;
  // A dangling "RESTARTav.dat" asks for nothing here; the restart check names it.
  side.restart_av = average.kind != library::PathKind::absent && average.kind != library::PathKind::dangling;
  side.multispecies = library::optional_text(species, label(kMultispeciesFile), "a species file");
  side.mood = library::optional_text(mood, label(kMoodFile), "a MOOD settings file");
  std::istringstream text(*library::optional_text(ormela, label(kParameterFile), "a parameter file"));
  read_ormela(text, side);
}

// Collective: every process must pass the same four barriers in the same order. The record is
// built locally and replaces the global settings in one assignment after the validation, so the
// global record is not left half filled while reading is under way.
void read_ormela(std::istream& ormela, const SideFiles& side) {
  Settings s;
  // Carried over because derive_settings needs pi and because the assignment at the end replaces
  // the whole global record, constants included.
  s.numeric = declaration::settings.numeric;
  SettingLines lines;

  barrier();
  read_side_files(side, s);

  barrier();
  ListReader in(ormela, kParameterFile);
  read_parameter_lines(in, s, lines);
  apply_fixed_values_and_presets(s);
  const std::string date = today();
  // Logged before the probe points and the validation, so the history already shows the start if
  // one of them ends the run.
  library::history_line(start_message(date));
  read_probe_points(in, s, lines);
  barrier();

  derive_settings(s);
  validate_settings(s, lines);
  std::vector<std::string> messages = run_log_messages(s, mpiinfo::isize, date);
  // Skips the banner, already written above, and holds back the last message until after the
  // barrier. An Euler run with a MUSCL scheme has five messages: entries 1 to 3 go out here and
  // entry 4 at the end.
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) library::history_line(messages[i]);
  declaration::settings = s;
  barrier();
  library::history_line(messages.back());
}

}  // namespace parameters
