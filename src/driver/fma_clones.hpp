#pragma once
// Kernels of the residual that are built twice, for processors with fused multiply-add
// instructions and for the others; the loader picks the one the processor runs. std::fma is
// a single instruction in the first and a library call in the second, exactly rounded in both,
// and the build contracts no other expression into a fused one (-ffp-contract=off), so both
// give the same results bit for bit.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_ADDRESS__)
#define ORMELA_FMA_CLONES __attribute__((target_clones("fma", "default")))
#else
#define ORMELA_FMA_CLONES
#endif

// Kernels written with 4-lane fused multiply-add instructions (functions with the target
// "avx2,fma") each have a portable twin that makes the same std::fma operations in the same
// order, so both give the same bits; the caller takes the lanes when fused_lanes() says the
// processor has them. The sanitizer build runs the portable twins.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_ADDRESS__)
#define ORMELA_FUSED_LANES 1
#include <immintrin.h>
inline bool fused_lanes() {
  static const bool on = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return on;
}
// Kernels with 8-lane fused multiply-adds (target "avx512f") beside those, taken when
// wide_lanes() says the processor has them: the same operations in the same order again.
inline bool wide_lanes() {
  static const bool on = fused_lanes() && __builtin_cpu_supports("avx512f");
  return on;
}
#else
inline constexpr bool fused_lanes() { return false; }
inline constexpr bool wide_lanes() { return false; }
#endif
