#pragma once
// Runs code with fatal errors turned into exceptions and returns the message of the first one
// ("" when none was raised). The switch is restored whatever happens.
#include <string>
#include <utility>

#include "driver/fatal.hpp"

namespace ormela_test {

template <class F>
std::string fatal_message(F&& body) {
  struct Restore {
    ~Restore() { library::fatal_throws = false; }
  } restore;
  library::fatal_throws = true;
  try {
    std::forward<F>(body)();
  } catch (const library::FatalError& e) {
    return e.what();
  }
  return {};
}

}  // namespace ormela_test
