#pragma once
// The parameter reader: "ORMELA.DAT" with its fixed line layout, the side files
// "MULTISPECIES.DAT" and "MOOD.DAT", the presence of "RESTARTav.dat"; fixed values, presets by
// `code_profile`, derived settings, validation, and the first lines of the run log.
//
// The stages are separate functions over a Settings record so that they can be run on texts;
// `read_ormela` chains them on the files of the working folder, with the barriers and log lines
// of a run.
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/listread.hpp"
#include "driver/settings.hpp"

namespace parameters {

// What the side files hold: nothing when absent, else their text.
struct SideFiles {
  bool restart_av = false;                  // "RESTARTav.dat" exists
  std::optional<std::string> multispecies;  // text of "MULTISPECIES.DAT"
  std::optional<std::string> mood;          // text of "MOOD.DAT"
};

// Line of "ORMELA.DAT" on which each setting was found (for the messages of the validation).
using SettingLines = std::map<std::string, int>;

// Number of lines of the fixed layout of "ORMELA.DAT" before the probe points.
inline constexpr int kFixedLines = 67;

// The side files ("MULTISPECIES.DAT", "MOOD.DAT", "RESTARTav.dat"), into s.
void read_side_files(const SideFiles& side, declaration::Settings& s);
// Lines 1-67 of "ORMELA.DAT" (the fixed layout).
void read_parameter_lines(ListReader& in, declaration::Settings& s, SettingLines& lines);
// Fixed values and the presets of `code_profile`.
void apply_fixed_values_and_presets(declaration::Settings& s);
// The probe points, lines 68 on.
void read_probe_points(ListReader& in, declaration::Settings& s, SettingLines& lines);
// Derived settings: state size, turbulence, equations, free stream, reconstruction, time scheme.
void derive_settings(declaration::Settings& s);
// The checks of the settings; the first one that fails is fatal with a one-line message naming
// "ORMELA.DAT" (or the side file), the line and the setting.
void validate_settings(const declaration::Settings& s, const SettingLines& lines);

// Every stage above on one text of "ORMELA.DAT" and the given side files, without log lines
// or barriers. For tests and tools.
declaration::Settings parse_settings(std::istream& ormela, const SideFiles& side);

// The run-log messages of the reader, in order (1: start banner with the date, 2: solver,
// 3: Reynolds number, 4: scheme, 5: order, 6: processes); those that do not apply are absent.
// `date` is eight digits, year month day.
std::vector<std::string> run_log_messages(const declaration::Settings& s, int processes,
                                          const std::string& date);
// Message 1 alone.
std::string start_message(const std::string& date);

// Builds declaration::settings on this process from the text of "ORMELA.DAT" and the side
// files. Collective over all processes (four barriers); process 0 appends the messages to
// "history.txt". NumericConstants, mpiinfo::n and mpiinfo::isize must be set before.
void read_ormela(std::istream& ormela, const SideFiles& side);

// The parameter phase of a run: reads "ORMELA.DAT" and the side files of the working folder
// (each a regular file; a directory or FIFO in place of one is fatal, never opened), checks that
// every process read the same files as process 0, then read_ormela. Collective.
void read_parameter_files();

}  // namespace parameters
