/*
 * Turns the text of ORMELA_LANES into a kernel width. Parsing works only on its arguments; the
 * start-up call supplies the environment and puts the width in use once the collective check has
 * passed.
 */
#include "driver/lanes.hpp"

#include <cstdlib>
#include <string_view>

#include "driver/fatal.hpp"

namespace lanes {

namespace {

std::string describe(int width) {
  switch (width) {
    case wide: return "8 lanes (avx512f)";
    case fused: return "4 lanes (avx2, fma)";
    default: return "the portable kernels only";
  }
}

}  // namespace

Request request(const char* value, int offered) {
  Request r;
  r.width = offered;
  if (value == nullptr || *value == '\0') return r;
  const std::string_view v(value);
  // Control bytes of the value are shown escaped by the report itself.
  const std::string shown = "ORMELA_LANES=" + std::string(v.substr(0, 40)) + (v.size() > 40 ? "..." : "");
  if (v == "portable") r.width = portable;
  else if (v == "4") r.width = fused;
  else if (v == "8") r.width = wide;
  else {
    r.refusal = shown + ": unknown value (portable, 4 or 8)";
    return r;
  }
  // Needs the widths to rise from portable through fused to wide: "8" is refused where 4 lanes are
  // offered.
  if (r.width > offered) r.refusal = shown + ": this processor and build run " + describe(offered);
  return r;
}

void choose_from_environment() {
  const Request r = request(std::getenv("ORMELA_LANES"), offered());
  // Reached with or without a refusal, because a collective call needs every process.
  io::collective_fatal(r.refusal.empty() ? -1 : 0, r.refusal);
  use(r.width);
}

}  // namespace lanes
