#pragma once
// The checks of the settings read from "ORMELA.DAT" (parameters::validate_settings) and what
// they share with the reader: the one-line refusal naming the file, the line and the setting.
#include <algorithm>
#include <initializer_list>
#include <string>

#include "driver/parameters.hpp"

namespace parameters {

// Fatal on every process: "ORMELA.DAT" line <its line>: <setting>: <what>.
[[noreturn]] void reject(const SettingLines& lines, const std::string& setting, const std::string& what);

inline bool one_of(int v, std::initializer_list<int> codes) {
  return std::find(codes.begin(), codes.end(), v) != codes.end();
}

}  // namespace parameters
