#include "driver/monitor_format.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "driver/fatal.hpp"

namespace library {

std::string monitor_field(double value) {
  char field[32];
  if (!std::isfinite(value)) {
    std::snprintf(field, sizeof field, "%14s", std::isnan(value) ? "NaN" : (value > 0 ? "Infinity" : "-Infinity"));
    return field;
  }
  if (value == 0.0) return " 0.0000000E+00";
  // d.ddddddE+xx has the seven significant digits correctly rounded; shift the point left.
  char sci[32];
  std::snprintf(sci, sizeof sci, "%.6E", std::abs(value));
  const int exponent = std::atoi(sci + 9) + 1;
  std::string digits = std::string(1, sci[0]) + std::string(sci + 2, 6);
  char exp_part[16];
  if (std::abs(exponent) <= 99)
    std::snprintf(exp_part, sizeof exp_part, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  else
    std::snprintf(exp_part, sizeof exp_part, "%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
  std::snprintf(field, sizeof field, "%c0.%s%s", value < 0 ? '-' : ' ', digits.c_str(), exp_part);
  return field;
}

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

std::string monitor_int(long long value, int width) {
  char s[32];
  std::snprintf(s, sizeof s, "%*lld", width, value);
  return s;
}

void append_monitor_line(const std::string& file, const std::string& line) {
  std::ofstream out(file, std::ios::app);
  if (out) out << line << '\n';
  out.close();
  if (!out) fatal("\"" + file + "\": cannot append the monitor record");
}

}  // namespace library
