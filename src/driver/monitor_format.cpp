/*
 * Turns numbers into fixed-width text and appends finished lines to the monitor files.
 * exponent_field does the conversion for reals; the seven-digit field and both list builders rest
 * on it, so a change there moves the columns of the records they make.
 */
#include "driver/monitor_format.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/fatal.hpp"
#include "driver/runlog.hpp"

namespace library {

// Prints with %E, which rounds and carries, then moves the point one place left and adds one to
// the exponent: 0.0123 with 4 digits gives 1.230E-02, then 0.1230E-01. `digits` must be at least
// 1.
std::string exponent_field(double value, int digits) {
  const int width = digits + 7;
  char field[64];
  if (!std::isfinite(value)) {
    std::snprintf(field, sizeof field, "%*s", width, std::isnan(value) ? "NaN" : (value > 0 ? "Infinity" : "-Infinity"));
    return field;
  }
  // Without this case the added one would print zero as E+01. Minus zero also lands here and loses
  // its sign.
  if (value == 0.0) return " 0." + std::string(static_cast<std::size_t>(digits), '0') + "E+00";
  // d.dddE+xx has the significant digits correctly rounded; shift the point left.
  char sci[64];
  std::snprintf(sci, sizeof sci, "%.*E", digits - 1, std::abs(value));
  const char* e = std::strchr(sci, 'E');
  const int exponent = std::atoi(e + 1) + 1;
  std::string mantissa(sci);
  mantissa.resize(static_cast<std::size_t>(e - sci));
  mantissa.erase(1, 1);  // the decimal point
  char exp_part[16];
  if (std::abs(exponent) <= 99)
    std::snprintf(exp_part, sizeof exp_part, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  else
    std::snprintf(exp_part, sizeof exp_part, "%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
  std::snprintf(field, sizeof field, "%c0.%s%s", value < 0 ? '-' : ' ', mantissa.c_str(), exp_part);
  return field;
}

std::string monitor_field(double value) { return exponent_field(value, 7); }

std::string monitor_line(const std::vector<double>& values) {
  std::string line;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k > 0) line += ' ';
    line += monitor_field(values[k]);
  }
  return line;
}

std::string monitor_fields(const std::vector<double>& values) {
  std::string line;
  for (double v : values) line += ' ' + monitor_field(v);
  return line;
}

// `width` is a minimum: a longer number is printed in full and pushes later columns right.
std::string monitor_int(long long value, int width) {
  char s[32];
  std::snprintf(s, sizeof s, "%*lld", width, value);
  return s;
}

void append_monitor_line(const std::string& file, const std::string& line) {
  std::FILE* f = std::fopen(file.c_str(), "a");
  if (!f) fatal_output("\"" + file + "\": cannot open the monitor file for appending (" + std::strerror(errno) + ")");
  write_log_line(f, line, true, "\"" + file + "\": cannot append the monitor record");
}

}  // namespace library
