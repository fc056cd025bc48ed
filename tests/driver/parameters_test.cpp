// The parameter reader on texts: what each "ORMELA.DAT" (with or without side files) gives,
// and which texts are rejected with which message.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "driver/fatal.hpp"
#include "driver/parameters.hpp"
#include "driver/ormela_text.hpp"
#include "support/fatal_capture.hpp"
#include "support/tempdir.hpp"

using declaration::Settings;
using ormela_test::kDrop;
using ormela_test::kEnd;
using ormela_test::ormela_text;
using parameters::SideFiles;

namespace {

// Adjacent literals join into one text: two heading lines, the count, then four lists of two
// values. gamma_in spans two lines while the other lists take one line, so tests built on this
// text also cover a list that continues past a line end. The two volume fractions add up to 1.
const std::string kTwoSpecies =
    "species\n"
    "count, then per species: gamma, volume fraction, density, stiffening pressure\n"
    "2 species\n"
    "1.4\n"  // gamma_in continues on the next line
    "4.4\n"
    "0.999999 0.000001\n"
    "1.0 1000.0\n"
    "0.0 6.0e8\n";
// After two heading lines come the mode and the pairs mood_var1/mood_var2 and mood_var3/mood_var4.
// The first pair is split by a blank and the second by a comma; both must read alike.
const std::string kMood = "mood\nmode, then two tolerance pairs\n1\n1.0e-4 1.0e-3\n2.0e-4, 2.0e-3\n";

// Runs the reader on text held in memory, so no "ORMELA.DAT" has to exist on disk. A default
// SideFiles stands for a run without side files. A rejected text takes the fatal-error path, so a
// test that expects a rejection must set library::fatal_throws before calling this.
Settings parse(const std::string& text, const SideFiles& side = {}) {
  std::istringstream in(text);
  return parameters::parse_settings(in, side);
}

// The tables of the reader take the WENO file of order 3 as their base, for the WENO settings
// it derives and checks, whatever scheme the tests' default file runs.
std::string weno_text(std::map<int, std::string> replace, const std::vector<std::string>& probes = {}) {
  replace.emplace(30, "3 1 3 1 1");
  return ormela_text(replace, probes);
}

SideFiles with_species() {
  SideFiles s;
  s.multispecies = kTwoSpecies;
  return s;
}

// One row of the settings table: the changes to the text and the side files go in, and check looks
// at what comes out. Rows are filled by position, so reordering or inserting fields here means
// changing the rows too.
struct SettingsCase {
  const char* name;
  // Keys are line numbers of the unchanged 67-line text, counted from 1. A replacement holding a
  // line break adds a physical line to the output without changing the keys of the lines after it.
  std::map<int, std::string> replace;
  std::vector<std::string> probes;
  SideFiles side;
  // A callable instead of a list of expected values, because rows look at different fields and
  // compare some exactly and others within a tolerance.
  std::function<void(const Settings&)> check;
};

}  // namespace

TEST(Parameters, TextsGiveTheirSettings) {
  const std::vector<SettingsCase> cases = {
      {"defaults: 3-D Euler, WENO order 3", {}, {}, {}, [](const Settings& s) {
         EXPECT_EQ(s.cases.dimensiona, 3);
         EXPECT_EQ(s.cases.dims, 3);
         // The count depends on dimension and equations: a single gas has 5 variables in 3-D and 4
         // in 2-D, two species have three more (8 and 7), and the linear equations have 1.
         EXPECT_EQ(s.cases.nof_variables, 5);
         // itestcase is a renumbering of governingequations, not a copy: codes 2 and -1 give 3,
         // code 1 gives 4, code 3 gives 1 and code 4 gives 2. Comparing one with codes meant for
         // the other selects the wrong equations.
         EXPECT_EQ(s.cases.itestcase, 3);
         EXPECT_EQ(s.cases.initcond, 101);
         EXPECT_EQ(s.cases.turbulenceequations, 0);
         EXPECT_EQ(s.cases.turbulencemodel, 0);
         EXPECT_EQ(s.cases.multispecies, 0);
         EXPECT_EQ(s.cases.nof_species, 0);
         EXPECT_TRUE(s.cases.gamma_in.empty());
         EXPECT_EQ(s.mood.mood, 0);
         EXPECT_EQ(s.mood.mood_mode, 0);
         EXPECT_EQ(s.restart.average_restart, 0);
         // iorder is one less than spatialorder but not below 1: 3 gives 2, 10 gives 9, and both 1
         // and 2 give 1. firstorder is what separates the last two.
         EXPECT_EQ(s.spatial.iorder, 2);
         // The sign carries the scheme: 1 for WENO, 0 for the linear scheme, -1 for MUSCL. A plain
         // non-zero test would take MUSCL for WENO.
         EXPECT_EQ(s.spatial.iweno, 1);
         EXPECT_EQ(s.spatial.firstorder, 0);
         EXPECT_EQ(s.spatial.ischeme, 3);
         EXPECT_EQ(s.spatial.igqrules, 2);
         // typesten follows from ees and the dimension: ees 0 gives 7 and ees 1 gives 15 in 3-D,
         // while ees 5 gives 5 in 2-D. The first-order linear scheme gets 1.
         EXPECT_EQ(s.weno.typesten, 7);
         EXPECT_EQ(s.weno.iextend, 12);
         EXPECT_EQ(s.weno.wenwrt, 1);
         EXPECT_EQ(s.weno.lwci1, 100.0);
         // extf is set by code_profile: the rows of this table expect 2.0 for profiles 0 and 5,
         // and 3.0 for 1, 9 and 91.
         EXPECT_EQ(s.weno.extf, 2.0);
         EXPECT_EQ(s.implicit.relax, 1);
         EXPECT_EQ(s.implicit.lowmemory, 0);
         EXPECT_EQ(s.time.rungekutta, 3);
         EXPECT_EQ(s.time.residualfreq, 10);
         // Not the flag as written in the file: iboundary 0 becomes -3 here, while iboundary 1
         // stays 1.
         EXPECT_EQ(s.boundary.iperiodicity, -3);
         EXPECT_EQ(s.boundary.lowmem, 0);
         EXPECT_EQ(s.boundary.emetis, 6);
         EXPECT_EQ(s.boundary.binio, 1);
         // The base has an angle of attack of 0, so the whole free-stream speed of 0.5 goes into
         // the x component.
         EXPECT_EQ(s.freestream.uvel, 0.5);
         EXPECT_EQ(s.freestream.visc, 0.0);  // no Reynolds number outside Navier-Stokes
         EXPECT_EQ(s.freestream.betaas, 1.5);
         EXPECT_EQ(s.freestream.suther, 0.412158681);
         EXPECT_EQ(s.freestream.prtu, 0.9);
         EXPECT_EQ(s.freestream.lamx, 1.0);
         EXPECT_EQ(s.turb.cb1, 0.1355);
         EXPECT_EQ(s.turb.schmidt_turb, 0.7);
         // Worked out: 0.1355 / 0.1681 is about 0.806 and 1.622 / 0.666666667 is about 2.433, so
         // cw1 is about 3.239. The tolerance allows for rounding in the last bits, which an exact
         // comparison of a derived value would not.
         EXPECT_NEAR(s.turb.cw1, 0.1355 / (0.41 * 0.41) + 1.622 / 0.666666667, 1e-15);
         EXPECT_EQ(s.turb.ispal, 1);
         EXPECT_EQ(s.spatial.gridar1, 5.0);
         EXPECT_EQ(s.spatial.gridar2, 7.0);
         EXPECT_EQ(s.spatial.fastest_q, 1);
         EXPECT_EQ(s.output.nprobes, 0);
         EXPECT_TRUE(s.output.probec.empty());
         EXPECT_EQ(s.time.ntmax, 2);
         EXPECT_EQ(s.time.reslimit, 1.0e-6);
         EXPECT_EQ(s.restart.ires_unsteady, 1);
       }},
      {"commas, remarks, d exponents, headings holding numbers",
       {{5, "3, 1, 1   dimensiona statistics code_profile"}, {4, "1 2 3 4"},
        {18, "1.0d0,2.5D-1 0 0 -1 free stream"}, {36, "4 ,0.8 1.E-3 7 .5e-3"}},
       {}, {}, [](const Settings& s) {
         EXPECT_EQ(s.cases.statistics, 1);
         EXPECT_EQ(s.cases.code_profile, 1);
         // Both d and D mark an exponent, as in Fortran: 2.5D-1 is 0.25.
         EXPECT_EQ(s.freestream.ufreestream, 0.25);
         EXPECT_DOUBLE_EQ(s.freestream.pres, 1.0 / 1.4);  // negative: rres/gamma
         EXPECT_EQ(s.time.rungekutta, 4);
         EXPECT_EQ(s.time.cfl, 0.8);
         EXPECT_EQ(s.time.timestep, 1.0e-3);
         EXPECT_EQ(s.time.upperlimit, 7);
         EXPECT_EQ(s.time.reslimit, 0.5e-3);
         EXPECT_EQ(s.weno.extf, 3.0);  // profile 1
         EXPECT_EQ(s.turb.des_model, 2);
       }},
      {"a short line takes its missing values from the next line",
       {{5, "3 0\n9 the rest of this line is ignored"}}, {}, {}, [](const Settings& s) {
         EXPECT_EQ(s.cases.code_profile, 9);
         EXPECT_EQ(s.cases.governingequations, 2);
         EXPECT_EQ(s.weno.extf, 3.0);
       }},
      {"zero pressure is kept", {{18, "1.0 0.5 0.0 0.0 0.0"}}, {}, {}, [](const Settings& s) {
         // Zero is not below zero, so the rres/gamma replacement must not apply; a test written as
         // "not positive" would change this value.
         EXPECT_EQ(s.freestream.pres, 0.0);
       }},
      {"spatialorder 1 with the linear scheme: first order", {{30, "1 1 1 1 1"}}, {}, {},
       [](const Settings& s) {
         // Order 1 stays at iorder 1 instead of dropping to 0, and firstorder marks the run as
         // first order.
         EXPECT_EQ(s.spatial.iorder, 1);
         EXPECT_EQ(s.spatial.firstorder, 1);
         EXPECT_EQ(s.spatial.iweno, 0);
         EXPECT_EQ(s.weno.iextend, 2);
         EXPECT_EQ(s.weno.typesten, 1);
         EXPECT_EQ(s.spatial.igqrules, 1);
       }},
      {"spatialorder 2 with the linear scheme: linear, iorder 1; no limiter needed", {{30, "1 1 2 0 1"}}, {}, {},
       [](const Settings& s) {
         EXPECT_EQ(s.spatial.iorder, 1);
         EXPECT_EQ(s.spatial.firstorder, 0);
       }},
      {"MUSCL", {{30, "2 2 2 9 1"}}, {}, {}, [](const Settings& s) {
         EXPECT_EQ(s.spatial.iweno, -1);
         EXPECT_EQ(s.spatial.limiter, 9);
         EXPECT_EQ(s.weno.wenwrt, 1);
       }},
      {"the highest 3-D order: 10, quadrature rules capped at 6", {{30, "2 1 10 1 1"}}, {}, {},
       [](const Settings& s) {
         // MUSCL carries this row because WENO is rejected above order 7. iorder goes on growing
         // to 9 while the quadrature rules stop at 6.
         EXPECT_EQ(s.spatial.iorder, 9);
         EXPECT_EQ(s.spatial.igqrules, 6);
       }},
      {"the highest 2-D order: 7", {{5, "2 0 0"}, {30, "3 1 7 1 1"}}, {}, {}, [](const Settings& s) {
         EXPECT_EQ(s.spatial.iorder, 6);
         EXPECT_EQ(s.cases.dims, 2);
         EXPECT_EQ(s.cases.nof_variables, 4);
       }},
      {"WENO with ees 5 in 2-D", {{5, "2 0 0"}, {33, "1 5 0 100.0"}}, {}, {}, [](const Settings& s) {
         EXPECT_EQ(s.weno.typesten, 5);
         EXPECT_EQ(s.weno.iextend, 5);
       }},
      {"WENO with ees 1 in 3-D, characteristic variables", {{33, "2 1 1 100.0"}}, {}, {},
       [](const Settings& s) {
         // Against ees 0 in 3-D, typesten rises from 7 to 15 while iextend stays 12, so the two
         // must not be derived from one another.
         EXPECT_EQ(s.weno.typesten, 15);
         EXPECT_EQ(s.weno.iextend, 12);
         EXPECT_EQ(s.weno.wenwrt, 2);
         EXPECT_EQ(s.weno.wenoz, 1);
       }},
      {"linear advection in 3-D", {{8, "3 0"}, {30, "3 0 3 1 1"}}, {}, {}, [](const Settings& s) {
         EXPECT_EQ(s.cases.nof_variables, 1);
         EXPECT_EQ(s.cases.dims, 3);
         EXPECT_EQ(s.cases.itestcase, 1);
       }},
      {"linear step in 2-D", {{5, "2 0 0"}, {8, "4 0"}}, {}, {}, [](const Settings& s) {
         EXPECT_EQ(s.cases.nof_variables, 1);
         EXPECT_EQ(s.cases.dims, 2);
         EXPECT_EQ(s.cases.itestcase, 2);
       }},
      {"two species in 2-D", {{5, "2 0 0"}, {8, "-1 0"}}, {}, with_species(),
       [](const Settings& s) {
         // Four variables of a 2-D single gas plus three for the second species; itestcase stays
         // that of the Euler equations.
         EXPECT_EQ(s.cases.nof_variables, 7);
         EXPECT_EQ(s.cases.itestcase, 3);
       }},
      {"two species from MULTISPECIES.DAT, values continued across lines", {{8, "-1 405"}}, {},
       with_species(), [](const Settings& s) {
         EXPECT_EQ(s.cases.multispecies, 1);
         EXPECT_EQ(s.cases.nof_species, 2);
         EXPECT_EQ(s.cases.nof_variables, 8);
         // The two values stand on separate lines of the species text. If the reader stopped at
         // the line end, 4.4 would slip into the volume fractions and shift the lists after it.
         EXPECT_EQ(s.cases.gamma_in, (std::vector<double>{1.4, 4.4}));
         EXPECT_EQ(s.cases.mp_a_in, (std::vector<double>{0.999999, 0.000001}));
         EXPECT_EQ(s.cases.mp_r_in, (std::vector<double>{1.0, 1000.0}));
         EXPECT_EQ(s.cases.mp_pinf, (std::vector<double>{0.0, 6.0e8}));
         // Both conditions count: initcond 405 gives 1 with profiles 0 and 91, but 0 with profile
         // 11.
         EXPECT_EQ(s.cases.iadapt, 1);  // profile 0 with initcond 405
       }},
      {"profile 91 with initcond 405", {{5, "3 0 91"}, {8, "-1 405"}}, {}, with_species(),
       [](const Settings& s) {
         EXPECT_EQ(s.implicit.relax, 3);
         EXPECT_EQ(s.weno.extf, 3.0);
         EXPECT_EQ(s.cases.iadapt, 1);
       }},
      {"profile 11: no adaptation even with initcond 405", {{5, "3 0 11"}, {8, "-1 405"}}, {},
       with_species(), [](const Settings& s) {
         EXPECT_EQ(s.cases.iadapt, 0);
         EXPECT_EQ(s.turb.des_model, 2);
       }},
      {"MOOD.DAT switches MOOD on", {}, {}, SideFiles{false, std::nullopt, kMood},
       [](const Settings& s) {
         // mood records that the side file is present, mood_mode the number written in it. They
         // agree here by value only: a file with mode 0 is valid and means the strict maximum
         // principle.
         EXPECT_EQ(s.mood.mood, 1);
         EXPECT_EQ(s.mood.mood_mode, 1);
         EXPECT_EQ(s.mood.mood_var1, 1.0e-4);
         EXPECT_EQ(s.mood.mood_var2, 1.0e-3);
         EXPECT_EQ(s.mood.mood_var3, 2.0e-4);
         EXPECT_EQ(s.mood.mood_var4, 2.0e-3);
       }},
      {"RESTARTav.dat asks for an averaged restart", {}, {}, SideFiles{true, std::nullopt, std::nullopt},
       [](const Settings& s) { EXPECT_EQ(s.restart.average_restart, 1); }},
      {"Navier-Stokes with turbulence; profile 5 drops the coupling",
       {{5, "3 0 5"}, {8, "1 0"}, {11, "1 1 2"}, {18, "1.0 2.0 0.0 0.0 1.0"}, {24, "1.4 0.72 4.0e6 0.5"}},
       {}, {}, [](const Settings& s) {
         EXPECT_EQ(s.cases.itestcase, 4);
         EXPECT_EQ(s.cases.turbulenceequations, 1);
         EXPECT_EQ(s.cases.turbulencemodel, 1);
         EXPECT_EQ(s.cases.passivescalar, 2);
         EXPECT_EQ(s.cases.icoupleturb, 0);
         EXPECT_EQ(s.weno.extf, 2.0);
         // Viscosity is density times speed times length over the Reynolds number: 1.0 * 2.0 * 0.5
         // / 4.0e6 = 2.5e-7.
         EXPECT_DOUBLE_EQ(s.freestream.visc, 1.0 * 2.0 * 0.5 / 4.0e6);
       }},
      {"angle of attack 90 degrees", {{21, "90.0 1.0 1.0 0.0"}, {18, "1.0 3.0 7.0 7.0 1.0"}}, {}, {},
       [](const Settings& s) {
         // The speed 3 is turned by 90 degrees: its cosine part goes to x and its sine part to y.
         // The cosine of a rounded pi/2 is tiny but not exactly 0, hence the tolerance.
         EXPECT_NEAR(s.freestream.uvel, 0.0, 1e-15);
         EXPECT_DOUBLE_EQ(s.freestream.vvel, 3.0);
         EXPECT_EQ(s.freestream.wvel, 0.0);
       }},
      {"angle of attack 0 keeps vvel and wvel", {{18, "1.0 3.0 7.0 8.0 1.0"}}, {}, {},
       [](const Settings& s) {
         EXPECT_EQ(s.freestream.uvel, 3.0);
         EXPECT_EQ(s.freestream.vvel, 7.0);
         EXPECT_EQ(s.freestream.wvel, 8.0);
       }},
      {"periodic boundaries", {{39, "1 1 1000.0"}}, {}, {}, [](const Settings& s) {
         EXPECT_EQ(s.boundary.iperiodicity, 1);
         EXPECT_EQ(s.boundary.lowmem, 1);
         EXPECT_EQ(s.boundary.scaler, 1000.0);
       }},
      {"averaging with the five-stage scheme, wall output", {{36, "4 0.5 0.001 20 1e-6"}, {54, "1"}, {57, "1 5 0"}},
       {}, {}, [](const Settings& s) {
         // Averaging is accepted because temporder 4 is one of 3, 4, 11 and 12. In the same way
         // outsurf 1 needs a positive iforce and a non-zero free-stream speed, which this text
         // has.
         EXPECT_EQ(s.output.averaging, 1);
         EXPECT_EQ(s.output.outsurf, 1);
         EXPECT_EQ(s.output.iforce, 5);
       }},
      {"3-D probe points", {}, {"1 2 3", "4.5, 5.5, 6.5 remark"}, {}, [](const Settings& s) {
         EXPECT_EQ(s.output.nprobes, 2);
         // The points lie flat in one vector, x, y, z in turn, so point i starts at index 3 * i.
         // In 2-D the step is 2, and a third number on the line is dropped.
         EXPECT_EQ(s.output.probec, (std::vector<double>{1, 2, 3, 4.5, 5.5, 6.5}));
       }},
      {"2-D probe points ignore a third value", {{5, "2 0 0"}}, {"1 2 99", "3 4"}, {},
       [](const Settings& s) { EXPECT_EQ(s.output.probec, (std::vector<double>{1, 2, 3, 4})); }},
      {"nothing is read after the last probe line", {{66, "1"}}, {"1 2 3", "never read"}, {},
       [](const Settings& s) { EXPECT_EQ(s.output.probec, (std::vector<double>{1, 2, 3})); }},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message, since the line number alone points into a lambda
    // or this shared loop.
    SCOPED_TRACE(c.name);
    c.check(parse(weno_text(c.replace, c.probes), c.side));
  }
}

TEST(Parameters, RunLogMessages) {
  auto messages = [](const std::map<int, std::string>& replace, const SideFiles& side = {}) {
    return parameters::run_log_messages(parse(weno_text(replace), side), 4, "20260102");
  };
  auto euler = messages({});
  // ASSERT instead of EXPECT: with fewer messages the indexing below would read past the end of
  // the vector.
  ASSERT_EQ(euler.size(), 5u);
  // The start message keeps 40 trailing blanks after the date string, so a trimmed text would fail
  // this exact comparison.
  EXPECT_EQ(euler[0], " ORMELA Parallel Computation Start 20260102" + std::string(40, ' '));
  EXPECT_EQ(euler[1], " Euler Solver Engaged");
  EXPECT_EQ(euler[2], " ----WENO Scheme Engaged----");
  EXPECT_EQ(euler[3], " Order of Accuracy in space: 3");
  EXPECT_EQ(euler[4], " Total Number of Processes: 4");

  auto ns = messages({{8, "1 0"}, {24, "1.4 0.72 1.0e6 1.0"}, {30, "2 1 2 1 1"}});
  // Navier-Stokes runs have one message more than Euler runs: the Reynolds number comes third and
  // moves the scheme message from index 2 to index 3.
  ASSERT_EQ(ns.size(), 6u);
  EXPECT_EQ(ns[1], " Navier-Stokes Solver Engaged");
  // rfind with position 0 can match at the start only, so this is a test for a prefix.
  EXPECT_EQ(ns[2].rfind(" ----Reynolds Number: ", 0), 0u);
  // The prefix is 22 characters long, so substr(22) starts at the number. Comparing the value
  // leaves the number's print format free.
  EXPECT_NEAR(std::stod(ns[2].substr(22)), 1.0e6, 1e-6);
  EXPECT_EQ(ns[3], " ----MUSCL Scheme Engaged----");

  EXPECT_EQ(messages({{8, "3 0"}, {30, "1 0 1 1 1"}})[1], " Linear Solver Engaged Sinewave");
  EXPECT_EQ(messages({{8, "3 0"}, {30, "1 0 1 1 1"}})[2], " ----1st Order in Space|LINEAR Scheme");
  EXPECT_EQ(messages({{8, "4 0"}})[1], " Linear Solver Engaged STEP FUNCTION");
  EXPECT_EQ(messages({{8, "-1 0"}}, with_species())[1], " Multi-Phase inviscid Euler Solver Engaged");
  // WENO settings whose ees leaves every cell its limited central polynomial name MUSCL.
  EXPECT_EQ(messages({{33, "1 3 0 100.0"}})[2],
            " ----MUSCL Scheme Engaged---- (WENO settings with ees 3: every cell takes the limited polynomial of its "
            "central stencil)");
  // The counterpart of the ees 3 case above: with ees 4 the plain WENO message must stay.
  EXPECT_EQ(messages({{33, "1 4 0 100.0"}})[2], " ----WENO Scheme Engaged----");
}

namespace {

// A row pairs a text with the message it must cause. Both tables below use the type; in the
// second, an empty message means that the text must be accepted.
struct RejectCase {
  const char* name;
  std::map<int, std::string> replace;
  std::vector<std::string> probes;
  SideFiles side;
  const char* message;  // expected fragment of the message
};

}  // namespace

TEST(Parameters, RejectedTextsNameFileLineAndSetting) {
  SideFiles species = with_species();
  // An empty string is a side file that exists but holds nothing, which differs from std::nullopt,
  // a file that is absent. The first must be reported as missing its heading, the second is a
  // normal run.
  SideFiles empty_mood{false, std::nullopt, std::string()};
  SideFiles no_species{false, std::string("s\ns\n0\n"), std::nullopt};
  // The lists match the count in length, here one value each, so the text is complete and the
  // number of species itself is the sole reason to reject it.
  SideFiles one_species{false, std::string("s\ns\n1\n1.4\n1\n1\n0\n"), std::nullopt};
  SideFiles three_species{false, std::string("s\ns\n3\n1.4 4.4 1.4\n1 0 0\n1 1 1\n0 6e8 0\n"),
                          std::nullopt};
  const std::vector<RejectCase> cases = {
      // Reading.
      {"file ends early", {{40, kEnd}}, {}, {}, "\"ORMELA.DAT\" line 40: heading line 40: missing"},
      {"data line missing", {{42, kEnd}}, {}, {}, "\"ORMELA.DAT\" line 42: greengo: missing"},
      {"a heading line missing", {{3, kDrop}}, {}, {},
       "\"ORMELA.DAT\" line 5: dimensiona: expected an integer, found \"heading\""},
      {"letter for an integer", {{30, "3 1 x 1 1"}}, {}, {},
       "\"ORMELA.DAT\" line 30: spatialorder: expected an integer, found \"x\""},
      {"real for an integer", {{5, "3.0 0 0"}}, {}, {},
       "\"ORMELA.DAT\" line 5: dimensiona: expected an integer, found \"3.0\""},
      {"word for a real", {{18, "1.0 fast 0 0 1"}}, {}, {},
       "\"ORMELA.DAT\" line 18: ufreestream: expected a real number, found \"fast\""},
      {"not a finite real", {{36, "3 nan 0.001 20 1e-6"}}, {}, {},
       "\"ORMELA.DAT\" line 36: cfl: expected a real number, found \"nan\""},
      {"integer too large", {{48, "1.0 99999999999 3600"}}, {}, {},
       "\"ORMELA.DAT\" line 48: ntmax: expected an integer"},
      {"repeat count", {{21, "0.0 3*1.0"}}, {}, {}, "line 21: vectorx: repeat counts"},
      {"slash", {{11, "0 0 /"}}, {}, {}, "line 11: passivescalar: a \"/\" ending the values early"},
      {"quoted text", {{8, "'2' 101"}}, {}, {}, "line 8: governingequations: quoted text"},
      {"empty value between commas", {{5, "3,,0 0"}}, {}, {}, "line 5: statistics: empty value"},
      {"a value continued past the end", {{66, "2"}}, {"1 2 3"}, {}, "line 69: probe 2 x: missing"},
      {"far more probes than lines", {{66, "2000000000"}}, {}, {}, "line 68: probe 1 x: missing"},
      {"empty MOOD.DAT", {}, {}, empty_mood, "\"MOOD.DAT\" line 1: heading line: missing"},
      {"negative MOOD tolerance", {}, {}, SideFiles{false, std::nullopt, std::string("m\nm\n1\n1e-4 1e-3\n-2e-4 1e-3\n")},
       "\"MOOD.DAT\" line 5: mood_var3: a tolerance must be a finite number not below 0 (found -0.0002)"},
      {"MOOD tolerance not a number", {}, {}, SideFiles{false, std::nullopt, std::string("m\nm\n1\nnan 1e-3\n0 0\n")},
       "\"MOOD.DAT\" line 4: mood_var1: expected a real number, found \"nan\""},
      {"MOOD.DAT cut short", {}, {}, SideFiles{false, std::nullopt, std::string("m\nm\n1\n1e-4 1e-3\n2e-4\n")},
       "\"MOOD.DAT\" line 5: mood_var4: missing from this line (the file ends after line 5)"},
      {"MOOD mode -1", {}, {}, SideFiles{false, std::nullopt, std::string("m\nm\n-1\n1e-4 1e-3\n2e-4 2e-3\n")},
       "\"MOOD.DAT\" line 3: mood_mode: -1 is not a MOOD mode (0 strict maximum principle, 1 or more relaxed by the "
       "tolerances); remove \"MOOD.DAT\" to run without MOOD"},
      {"MOOD.DAT with a word for the mode", {}, {}, SideFiles{false, std::nullopt, std::string("m\nm\nrelaxed\n0 0\n0 0\n")},
       "\"MOOD.DAT\" line 3: mood_mode: expected an integer, found \"relaxed\""},
      {"MOOD with Navier-Stokes", {{8, "1 101"}, {24, "1.4 0.72 500.0 1.0"}}, {}, SideFiles{false, std::nullopt, kMood},
       "\"ORMELA.DAT\" line 8: governingequations: 1 (Navier-Stokes) with \"MOOD.DAT\""},
      {"no species", {}, {}, no_species, "\"MULTISPECIES.DAT\" line 3: nof_species: 0 is not the number of species"},
      {"one species", {}, {}, one_species, "\"MULTISPECIES.DAT\" line 3: nof_species: 1 is not the number of species"},
      {"three species", {}, {}, three_species, "\"MULTISPECIES.DAT\" line 3: nof_species: 3 is not the number of species"},
      // Codes.
      {"dimension 4", {{5, "4 0 0"}}, {}, {}, "\"ORMELA.DAT\" line 5: dimensiona: 4 is not a dimension"},
      {"equations 5", {{8, "5 0"}}, {}, {}, "\"ORMELA.DAT\" line 8: governingequations: 5 is not an equation code"},
      {"time scheme 6", {{36, "6 0.5 0.001 20 1e-6"}}, {}, {}, "\"ORMELA.DAT\" line 36: temporder: 6 is not a time scheme code"},
      // The implicit schemes serve the single-gas Euler and Navier-Stokes equations.
      {"implicit linear advection", {{8, "3 0"}, {36, "10 0.5 0.001 20 1e-6"}}, {}, {},
       "\"ORMELA.DAT\" line 36: temporder: temporder 10 (implicit) does not solve linear advection"},
      {"implicit two species", {{8, "-1 401"}, {36, "11 0.5 0.001 20 1e-6"}}, {}, species,
       "line 36: temporder: temporder 11 (implicit) does not solve the two-species model"},
      {"implicit Euler with turbulence", {{11, "1 0 0"}, {36, "10 0.5 0.001 20 1e-6"}}, {}, {},
       "\"ORMELA.DAT\" line 11: turbulence: needs the Navier-Stokes equations with temporder 10"},
      {"implicit Euler with a passive scalar", {{11, "0 0 1"}, {36, "10 0.5 0.001 20 1e-6"}}, {}, {},
       "\"ORMELA.DAT\" line 11: passivescalar: needs the Navier-Stokes equations with temporder 10"},
      {"3-D order 11", {{30, "3 1 11 1 1"}}, {}, {}, "\"ORMELA.DAT\" line 30: spatialorder: 11 is outside the orders of the 3-D bases (1 to 10)"},
      {"2-D order 8", {{5, "2 0 0"}, {30, "3 1 8 1 1"}}, {}, {}, "line 30: spatialorder: 8 is outside the orders of the 2-D bases (1 to 7)"},
      {"order 0", {{30, "3 1 0 1 1"}}, {}, {}, "line 30: spatialorder: 0 is outside"},
      {"scheme 4", {{30, "4 1 3 1 1"}}, {}, {}, "line 30: spatiladiscret: 4 is not a scheme code"},
      {"WENO of order 8", {{30, "3 1 8 1 1"}}, {}, {}, "line 30: spatialorder: 8 is above 7"},
      {"WENO in primitive variables with linear advection", {{8, "3 0"}, {33, "3 0 0 100.0"}}, {}, {},
       "line 33: wenocnschar: 3 (primitive variables) has no meaning for linear advection"},
      {"2-D Riemann solver 5", {{5, "2 0 0"}, {30, "3 5 3 1 1"}}, {}, {}, "line 30: iriemann: 5 is not a Riemann solver code of 2-D runs (1 to 4)"},
      {"3-D Riemann solver 0", {{30, "3 0 3 1 1"}}, {}, {}, "line 30: iriemann: 0 is not a Riemann solver code of 3-D runs (1 to 5)"},
      {"MUSCL limiter 10", {{30, "2 1 2 10 1"}}, {}, {}, "line 30: limiter: 10 is not a MUSCL limiter code (1 to 9)"},
      {"WENO limiter 0", {{30, "3 1 3 0 1"}}, {}, {}, "line 30: limiter: 0 is not a MUSCL limiter code (1 to 9)"},
      {"MOOD with limiter 0", {{30, "1 1 2 0 1"}}, {}, SideFiles{false, std::nullopt, kMood},
       "line 30: limiter: 0 is not a MUSCL limiter code (1 to 9)"},
      {"gradient code 3", {{42, "3 0"}}, {}, {}, "\"ORMELA.DAT\" line 42: greengo: 3 is not a gradient code (0 to 2)"},
      {"negative passive scalars", {{11, "0 0 -1"}}, {}, {}, "line 11: passivescalar: -1 is not a number of passive scalars"},
      {"more passive scalars than a state carries", {{11, "0 0 9"}}, {}, {}, "line 11: passivescalar: 9 passive scalars exceed the 8 supported"},
      {"turbulence 2", {{11, "2 0 0"}}, {}, {}, "line 11: turbulence: 2 is not 0 (laminar) or 1"},
      {"negative turbulence with many passive scalars", {{11, "-5 0 12"}}, {}, {},
       "line 11: turbulence: -5 is not 0"},
      {"passive scalars that overflow the sum", {{11, "1 0 2147483647"}}, {}, {},
       "line 11: passivescalar: 2147483647 passive scalars exceed the 7 supported"},
      {"statistics 2", {{5, "3 2 0"}}, {}, {}, "\"ORMELA.DAT\" line 5: statistics: 2 is not 0 or 1"},
      {"iboundary -1", {{39, "-1 0 1.0"}}, {}, {}, "line 39: iboundary: -1 is not 0 or 1"},
      {"averaging 2", {{54, "2"}}, {}, {}, "line 54: averaging: 2 is not 0 or 1"},
      {"outsurf 3", {{57, "3 1 0"}}, {}, {}, "line 57: outsurf: 3 is not 0 or 1"},
      {"lmach 2", {{42, "0 2"}}, {}, {}, "line 42: lmach: 2 is not 0 or 1"},
      {"wenoz 7", {{33, "1 0 7 100.0"}}, {}, {}, "line 33: wenoz: 7 is not 0 or 1"},
      {"stencil_io 2", {{51, "2 60 600 60 2"}}, {}, {}, "line 51: stencil_io: 2 is not 0 or 1"},
      {"ires_unsteady 2", {{60, "0 2 0 0"}}, {}, {}, "line 60: ires_unsteady: 2 is not 0 or 1"},
      {"tecplot 5", {{51, "5 60 600 60 0"}}, {}, {}, "line 51: tecplot: 5 is not an output code of 3-D runs (0 to 4)"},
      {"2-D tecplot 3", {{5, "2 0 0"}, {51, "3 60 600 60 0"}}, {}, {}, "line 51: tecplot: 3 is not an output code of 2-D runs (0 to 2)"},
      {"2-D tecplot 4", {{5, "2 0 0"}, {51, "4 60 600 60 0"}}, {}, {}, "line 51: tecplot: 4 is not an output code of 2-D runs (0 to 2)"},
      {"tecplot -1", {{51, "-1 60 600 60 0"}}, {}, {}, "line 51: tecplot: -1 is not an output code of 3-D runs (0 to 4)"},
      {"poly 3", {{30, "3 1 3 1 3"}}, {}, {}, "line 30: poly: 3 is not a basis code of 3-D runs (1 or 2)"},
      {"2-D poly 2", {{5, "2 0 0"}, {30, "3 1 3 1 2"}}, {}, {}, "line 30: poly: 2 is not a basis code of 2-D runs (1)"},
      {"prev_turbmodel 3", {{60, "0 1 0 3"}}, {}, {}, "line 60: prev_turbmodel: 3 is not a turbulence model code"},
      {"negative lamps", {{60, "0 1 -1 0"}}, {}, {}, "line 60: lamps: -1 is not a number of passive scalars (0 to 8)"},
      {"gamma 1", {{24, "1.0 0.72 0.0 1.0"}}, {}, {}, "line 24: gamma: the ratio of specific heats must be above 1 (found 1)"},
      {"rres 0", {{18, "0 0.5 0 0 1"}}, {}, {}, "line 18: rres: must be positive (found 0)"},
      {"cfl negative", {{36, "3 -0.5 0.001 20 1e-6"}}, {}, {}, "line 36: cfl: must be positive (found -0.5)"},
      {"reslimit negative", {{36, "5 0.5 0.001 20 -1e-6"}}, {}, {},
       "\"ORMELA.DAT\" line 36: reslimit: the residual tolerance must not be negative (found -1e-06)"},
      {"wallc 0", {{48, "1.0 1000 0"}}, {}, {}, "line 48: wallc: must be positive"},
      {"out_time negative", {{48, "-1.0 1000 3600"}}, {}, {}, "line 48: out_time: the final time must not be negative (found -1)"},
      {"ntmax negative", {{48, "1.0 -5 3600"}}, {}, {}, "line 48: ntmax: the number of steps must not be negative (found -5)"},
      {"ievery 0", {{51, "2 0 600 60 0"}}, {}, {}, "line 51: ievery: must be positive"},
      {"ievery2 negative", {{51, "2 60 -1 60 0"}}, {}, {}, "line 51: ievery2: must be positive"},
      {"ieveryav 0", {{51, "2 60 600 0 0"}}, {}, {}, "line 51: ieveryav: must be positive"},
      {"dual time without a time step", {{36, "11 0.5 0 20 1e-6"}}, {}, {},
       "line 36: timestep: dual time stepping needs a positive time step (found 0)"},
      {"dual time without pseudo-iterations", {{36, "12 0.5 0.001 0 1e-6"}}, {}, {},
       "line 36: upperlimit: dual time stepping needs at least 1 pseudo-iteration (found 0)"},
      {"Navier-Stokes without a length", {{8, "1 0"}, {24, "1.4 0.72 100.0 0.0"}}, {}, {},
       "line 24: charlength: must be positive for Navier-Stokes (found 0)"},
      {"WENO variables 4", {{33, "4 0 0 100.0"}}, {}, {}, "line 33: wenocnschar: 4 is not a variable code"},
      // Combinations.
      {"averaging with the two-stage scheme", {{36, "2 0.5 0.001 20 1e-6"}, {54, "1"}}, {}, {},
       "\"ORMELA.DAT\" line 54: averaging: 1 needs temporder 3, 4, 11 or 12 (temporder is 2)"},
      {"averaging with the implicit steady scheme", {{36, "10 0.5 0.001 20 1e-6"}, {54, "1"}}, {}, {},
       "line 54: averaging: 1 needs temporder"},
      {"two species with turbulence", {{8, "-1 0"}, {11, "1 0 0"}}, {}, {},
       "\"ORMELA.DAT\" line 11: turbulence: the two-species model"},
      {"species file with passive scalars", {{11, "0 0 1"}}, {}, species,
       "line 11: passivescalar: the two-species model"},
      {"two species with a Roe solver", {{8, "-1 0"}, {30, "3 3 3 1 1"}}, {}, {},
       "line 30: iriemann: the two-species model (governingequations -1 or \"MULTISPECIES.DAT\") has no Roe-type solver"},
      {"two-species case without the species file", {{8, "-1 405"}}, {}, {},
       "\"ORMELA.DAT\" line 8: initcond: 405 is a two-species case and needs \"MULTISPECIES.DAT\""},
      {"two-species equations without the species file", {{8, "-1 0"}}, {}, {},
       "\"ORMELA.DAT\" line 8: governingequations: -1 (two species) needs \"MULTISPECIES.DAT\""},
      {"species file with single-gas equations", {}, {}, species,
       "\"ORMELA.DAT\" line 8: governingequations: \"MULTISPECIES.DAT\" is present, which needs governingequations -1 (found 2)"},
      {"characteristic variables of two species", {{8, "-1 0"}, {33, "2 0 0 100.0"}}, {}, species,
       "line 33: wenocnschar: 2 (characteristic variables) needs a single gas"},
      {"characteristic variables of linear advection", {{8, "3 0"}, {33, "2 0 0 100.0"}}, {}, {},
       "line 33: wenocnschar: 2 (characteristic variables) needs a single gas"},
      {"WENO with a negative ees", {{5, "2 0 0"}, {33, "3 -1 0 100.0"}}, {}, {},
       "\"ORMELA.DAT\" line 33: ees: -1 is negative"},
      {"WENO central weight 0", {{33, "1 0 0 0.0"}}, {}, {},
       "\"ORMELA.DAT\" line 33: wenocentralweight: must be positive with WENO (found 0"},
      {"CWENO central weight 1", {{33, "1 5 0 1.0"}}, {}, {},
       "line 33: wenocentralweight: ees 5 (CWENO) needs a central weight above 1"},
      {"CWENO at order 2 in 3-D", {{30, "3 1 2 1 1"}, {33, "1 5 0 100.0"}}, {}, {},
       "line 33: ees: 5 (CWENO) needs spatialorder 3 or more in 3-D (found 2)"},
      {"averaging of linear advection", {{8, "3 0"}, {54, "1"}}, {}, {},
       "\"ORMELA.DAT\" line 54: averaging: 1 needs a single-gas Euler or Navier-Stokes run with at most one passive scalar"},
      {"averaging with two passive scalars", {{11, "0 0 2"}, {54, "1"}}, {}, {}, "line 54: averaging: 1 needs a single-gas"},
      {"averaging of two species", {{8, "-1 0"}, {54, "1"}}, {}, species, "line 54: averaging: 1 needs a single-gas"},
      {"wall output without a free-stream speed", {{18, "1.0 0.0 0.0 0.0 1.0"}, {57, "1 1 0"}}, {}, {},
       "\"ORMELA.DAT\" line 57: outsurf: 1 needs non-zero ufreestream and rres"},
      {"force interval 0 with wall output", {{57, "1 0 0"}}, {}, {},
       "\"ORMELA.DAT\" line 57: iforce: must be positive when outsurf is 1 (found 0)"},
      {"Navier-Stokes without a Reynolds number", {{8, "1 0"}}, {}, {},
       "\"ORMELA.DAT\" line 24: reynolds: must be positive for Navier-Stokes"},
      {"negative pressure and gamma 0", {{18, "1 1 0 0 -1"}, {24, "0 0.72 0 1"}}, {}, {},
       "line 24: gamma: the ratio of specific heats must be above 1 (found 0)"},
      {"scale factor 0", {{39, "0 0 0.0"}}, {}, {}, "\"ORMELA.DAT\" line 39: scaler: must not be 0"},
  };
  // Turns a rejection into a library::FatalError that the loop can catch. The flag is global, so
  // it must be set before the first parse and put back after the loop, or later tests would run
  // with it.
  library::fatal_throws = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse(weno_text(c.replace, c.probes), c.side);
      // Reached only when parse returned, that is, when the text was wrongly accepted. ADD_FAILURE
      // records this and lets the remaining rows run.
      ADD_FAILURE() << "accepted";
    } catch (const library::FatalError& e) {
      // A search for a fragment, so rows may leave out the file name or the end of a long message;
      // on failure the whole message is printed.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // A message must stay on one line, even where the rejected text itself had several.
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
  }
  library::fatal_throws = false;
}

// Every valid scheme, variable set and output code is accepted by the whole reader.
TEST(Parameters, EveryBuiltCodeIsAcceptedWhenRead) {
  ormela_test::TempDir dir;
  // Just the MOOD text is filled in, so the rows using it run without a species file or an
  // averaged restart.
  SideFiles mood;
  mood.mood = kMood;
  // The rows leave the expected message empty, which the loop below takes as "must be accepted".
  const std::vector<RejectCase> cases = {
      {"3-D WENO in conserved variables", {{30, "3 1 3 1 1"}}, {}, {}, ""},
      {"3-D CWENO with WENO-Z weights", {{30, "3 1 4 1 1"}, {33, "1 5 1 100.0"}}, {}, {}, ""},
      {"2-D WENO", {{5, "2 0 0"}, {30, "3 1 3 1 1"}}, {}, {}, ""},
      {"2-D CWENO at first order, characteristic variables", {{5, "2 0 0"}, {30, "3 1 2 1 1"}, {33, "2 5 1 100.0"}},
       {}, {}, ""},
      {"2-D WENO in primitive variables", {{5, "2 0 0"}, {30, "3 1 3 1 1"}, {33, "3 0 0 100.0"}}, {}, {}, ""},
      {"2-D CWENO with WENO-Z weights in primitive variables", {{5, "2 0 0"}, {30, "3 1 4 1 1"}, {33, "3 5 1 100.0"}},
       {}, {}, ""},
      {"3-D WENO in characteristic variables", {{30, "3 1 3 1 1"}, {33, "2 0 0 100.0"}}, {}, {}, ""},
      {"3-D WENO, ees 3 (MUSCL in every cell)", {{30, "3 1 3 1 1"}, {33, "1 3 0 100.0"}}, {}, {}, ""},
      {"2-D WENO, ees 3 (MUSCL in every cell)", {{5, "2 0 0"}, {30, "3 1 3 1 1"}, {33, "1 3 0 100.0"}}, {}, {}, ""},
      {"3-D WENO, ees 7", {{30, "3 1 3 1 1"}, {33, "1 7 0 100.0"}}, {}, {}, ""},
      {"2-D WENO, ees 6", {{5, "2 0 0"}, {30, "3 1 3 1 1"}, {33, "1 6 0 100.0"}}, {}, {}, ""},
      {"3-D WENO in primitive variables", {{30, "3 1 3 1 1"}, {33, "3 0 0 100.0"}}, {}, {}, ""},
      {"implicit steady stepping", {{36, "10 0.5 0.001 20 1.0e-6"}}, {}, {}, ""},
      {"implicit steady stepping, matrix-free", {{5, "3 0 91"}, {36, "10 0.5 0.001 20 1.0e-6"}}, {}, {}, ""},
      {"implicit dual time stepping", {{36, "11 0.5 0.001 20 1.0e-6"}}, {}, {}, ""},
      {"implicit dual time stepping, matrix-free", {{5, "3 0 91"}, {36, "11 0.5 0.001 20 1.0e-6"}}, {}, {}, ""},
      {"explicit dual time stepping", {{36, "12 0.5 0.001 20 1.0e-6"}}, {}, {}, ""},
      {"the MOOD stepper", {}, {}, mood, ""},
      {"MUSCL, three stages", {}, {}, {}, ""},
      {"Tecplot text output", {{51, "0 60.0 600.0 60.0 0"}}, {}, {}, ""},
      {"Tecplot binary output", {{51, "1 60.0 600.0 60.0 0"}}, {}, {}, ""},
      {"Tecplot binary output per process", {{51, "4 60.0 600.0 60.0 0"}}, {}, {}, ""},
      {"2-D Tecplot binary output", {{5, "2 0 0"}, {51, "1 60.0 600.0 60.0 0"}}, {}, {}, ""},
      {"first order, forward Euler with MOOD", {{30, "1 1 1 1 1"}, {36, "1 0.5 0.001 20 1.0e-6"}}, {}, mood, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(ormela_text(c.replace, c.probes));
    // Calls read_ormela where the other tests call parse_settings. fatal_message hands back the
    // text of a rejection, and an empty string is what this test takes as acceptance.
    const std::string message = ormela_test::fatal_message([&] { parameters::read_ormela(in, c.side); });
    if (std::string(c.message).empty()) {
      // Compared with an empty string instead of tested for emptiness, so that a failure prints
      // the reason the reader gave.
      EXPECT_EQ(message, "");
    } else {
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
  }
}

TEST(Parameters, FreeFormatValues) {
  double x = 0;
  int i = 0;
  // A capital D with a signed, zero-padded exponent: 1.5 times 10 to the 2nd is 150.
  EXPECT_TRUE(parameters::parse_real("1.5D+02", x));
  EXPECT_EQ(x, 150.0);
  EXPECT_TRUE(parameters::parse_real("-.5", x));
  EXPECT_EQ(x, -0.5);
  EXPECT_TRUE(parameters::parse_real("7", x));
  EXPECT_EQ(x, 7.0);
  // Digits are optional on one side of the point: "-.5" above and "2." here are both complete
  // numbers.
  EXPECT_TRUE(parameters::parse_real("2.", x));
  // An exponent letter without digits must fail as a whole; reading the 1 and stopping at the e
  // would hide a typing error.
  EXPECT_FALSE(parameters::parse_real("1e", x));
  // strtod accepts hexadecimal numbers and "inf", so a parser built on it has to refuse these two
  // forms itself.
  EXPECT_FALSE(parameters::parse_real("0x10", x));
  EXPECT_FALSE(parameters::parse_real("inf", x));
  // Well formed but beyond the largest double, about 1.8e308, so it must be refused instead of
  // turning into infinity.
  EXPECT_FALSE(parameters::parse_real("1e999", x));
  // The smallest 32-bit int. Its magnitude does not fit a positive int, so reading the digits
  // first and negating afterwards would overflow.
  EXPECT_TRUE(parameters::parse_int("-2147483648", i));
  EXPECT_EQ(i, -2147483648);
  // One above the largest int, 2147483647: refused, not wrapped around to a negative number.
  EXPECT_FALSE(parameters::parse_int("2147483648", i));
  // A sign alone holds no digits and is no number.
  EXPECT_FALSE(parameters::parse_int("+", i));
  // A leading plus is valid input, although std::from_chars does not accept one.
  EXPECT_TRUE(parameters::parse_int("+12", i));
  EXPECT_EQ(i, 12);
}
