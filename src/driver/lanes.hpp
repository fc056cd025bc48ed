#pragma once
// The width of the fused multiply-add kernels a run uses (driver/fma_clones.hpp), narrowed by
// the environment variable ORMELA_LANES: "portable" (the portable twins), "4" (4-lane kernels)
// or "8" (8-lane kernels). Unset, the widest the processor offers is used. Every width gives the
// same results bit for bit; the variable lets the narrower kernels run, and be checked, on a
// machine that would otherwise take the widest.
#include <string>

#include "driver/fma_clones.hpp"

namespace lanes {

// What a value of ORMELA_LANES asks for, for a build and processor whose widest kernels are
// `offered`: the width, or the one-line reason it is refused (an unknown value, or a width
// beyond `offered`). A missing or empty value asks for `offered`.
struct Request {
  int width = portable;
  std::string refusal;  // empty when the request is granted
};
Request request(const char* value, int offered);

// Reads ORMELA_LANES and puts the width it asks for in use on this process. A refused value ends
// every process with one line (the lowest process that refuses it reports). Collective over
// MPI_COMM_WORLD, from the main thread, once at the start.
void choose_from_environment();

}  // namespace lanes
