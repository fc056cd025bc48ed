#pragma once
// The fixed-width fields of the monitor files ("residual.dat", "FORCE.dat", "PROBE.<k>",
// "Errors.dat", the trajectory monitors): reals in a 14-character exponent field, integers
// right-aligned; every monitor file is opened for one line, appended to and closed again.
#include <string>
#include <vector>

namespace library {

// One value in a 14-character field: sign or blank, "0.", seven digits, exponent ("E+01";
// a three-digit exponent replaces the letter E: " 0.3000000+121").
std::string monitor_field(double value);

// The same form with `digits` significant digits in digits + 7 characters (4 digits:
// " 0.1230E-01", the statistics rows).
std::string exponent_field(double value, int digits);

// The values in 14-character fields, one blank between fields (no leading blank).
std::string monitor_line(const std::vector<double>& values);

// One blank before every field: " " + field for each value.
std::string monitor_fields(const std::vector<double>& values);

// An integer right-aligned in `width` characters.
std::string monitor_int(long long value, int width);

// Appends one line (a line feed is added) to the file, creating it when missing; a file that
// cannot be opened or written ends the run with its name.
void append_monitor_line(const std::string& file, const std::string& line);

}  // namespace library
