#pragma once
// Kernels of the residual that are built twice, for processors with fused multiply-add
// instructions and for the others; the loader picks the one the processor runs, once, and the
// lane choice below (ORMELA_LANES included) does not reach it. std::fma is a single instruction
// in the first and a library call in the second, exactly rounded in both, and the build
// contracts no other expression into a fused one (-ffp-contract=off), so both give the same
// results bit for bit.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_ADDRESS__)
#define ORMELA_FMA_CLONES __attribute__((target_clones("fma", "default")))
#else
#define ORMELA_FMA_CLONES
#endif

// Kernels written with 4-lane fused multiply-add instructions (functions with the target
// "avx2,fma") each have a portable twin that makes the same std::fma operations in the same
// order, so both give the same bits; the caller takes the lanes when fused_lanes() says they are
// in use. Kernels with 8-lane fused multiply-adds (target "avx512f") beside those are taken when
// wide_lanes() says so: the same operations in the same order again. By default the widest
// lanes the processor offers are in use; lanes::use (from ORMELA_LANES at the start of a run, or
// a test) narrows them. The sanitizer build has the portable twins alone.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_ADDRESS__)
#define ORMELA_FUSED_LANES 1
#include <immintrin.h>
#endif

namespace lanes {

// Widths of the kernels: the portable twins, 4 lanes (avx2 and fma), 8 lanes (avx512f).
inline constexpr int portable = 0;
inline constexpr int fused = 4;
inline constexpr int wide = 8;

// The widest kernels this build and this processor run.
inline int offered() {
#ifdef ORMELA_FUSED_LANES
  static const int widest = !(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) ? portable
                            : __builtin_cpu_supports("avx512f")                                  ? wide
                                                                                                 : fused;
  return widest;
#else
  return portable;
#endif
}

namespace detail {
inline int& chosen() {
  static int width = offered();
  return width;
}
}  // namespace detail

// The width in use.
inline int in_use() { return detail::chosen(); }

// Makes `width` (portable, fused or wide, at most offered()) the width in use. Called outside
// any parallel region, between residual evaluations.
inline void use(int width) { detail::chosen() = width; }

}  // namespace lanes

#ifdef ORMELA_FUSED_LANES
inline bool fused_lanes() { return lanes::in_use() >= lanes::fused; }
inline bool wide_lanes() { return lanes::in_use() >= lanes::wide; }
#else
inline constexpr bool fused_lanes() { return false; }
inline constexpr bool wide_lanes() { return false; }
#endif
