// SPDX-License-Identifier: BSD-3-Clause
// roundcone's pixels of 1 to 8 values, several at once, one pixel per lane
// of a vector register 2, 4 or 8 doubles wide (SSE2, AVX2, AVX-512), the
// width chosen at run time through isa::chosen(). The kernel
// (lanes_kernel.h) is compiled once per width, inside a region for that
// width's instruction set; each lane does exactly the scalar kernel's
// operations in its order, so every width gives the scalar kernel's bits.
// Test builds (TOOLBOX_COUNT_FALLBACKS) count the pixels each width
// projected and those it handed to the scalar kernel.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "image/isa.h"

#if (defined(__GNUC__) || defined(__clang__)) && defined(__SSE2__)
#define ROUNDCONE_LANES 1
#define ROUNDCONE_LANES_INLINE inline __attribute__((always_inline))
#include <immintrin.h>
#else
#define ROUNDCONE_LANES 0
#endif

#if ROUNDCONE_LANES && TOOLBOX_ISA_TARGETS && defined(__clang__)
#define ROUNDCONE_LANES_BEGIN_AVX2 _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define ROUNDCONE_LANES_BEGIN_AVX512 \
    _Pragma("clang attribute push(__attribute__((target(\"avx512f,avx512dq\"))), apply_to = function)")
#define ROUNDCONE_LANES_END _Pragma("clang attribute pop")
#elif ROUNDCONE_LANES && TOOLBOX_ISA_TARGETS
#define ROUNDCONE_LANES_BEGIN_AVX2 _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define ROUNDCONE_LANES_BEGIN_AVX512 _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f,avx512dq\")")
#define ROUNDCONE_LANES_END _Pragma("GCC pop_options")
#endif

template <typename T>
void project_L2_epi(T* x, T& t, const T* y, T s, std::int32_t n);

namespace roundcone_lanes {

#if defined(TOOLBOX_COUNT_FALLBACKS)
// Pixels the lanes of each width projected, by isa::Level, and pixels of
// the lanes handed to the scalar kernel (not ordinary).
inline std::atomic<std::int64_t> lane_pixels[4] = {{0}, {0}, {0}, {0}};
inline std::atomic<std::int64_t> handed_on{0};
inline void count(isa::Level level, std::int64_t pixels, std::int64_t special) {
    lane_pixels[static_cast<int>(level)].fetch_add(pixels - special, std::memory_order_relaxed);
    handed_on.fetch_add(special, std::memory_order_relaxed);
}
#else
inline void count(isa::Level, std::int64_t, std::int64_t) {}
#endif

// The most values per pixel the lanes take.
constexpr std::int32_t most_values = 8;

// Projects groups * width pixels (see project_groups in lanes_kernel.h);
// returns how many of them the scalar kernel did.
using groups_function = std::int64_t (*)(double* x, double* t, const double* y, const double* s,
                                         std::int64_t groups);

#if ROUNDCONE_LANES
namespace w2 {
#define ROUNDCONE_LANES_WIDE 0
#include "roundcone/lanes_kernel.h"  // NOLINT(bugprone-suspicious-include)
#undef ROUNDCONE_LANES_WIDE
}  // namespace w2

#if TOOLBOX_ISA_TARGETS
#define ROUNDCONE_LANES_WIDE 1
ROUNDCONE_LANES_BEGIN_AVX2
namespace w4 {
#include "roundcone/lanes_kernel.h"  // NOLINT(bugprone-suspicious-include)
}  // namespace w4
ROUNDCONE_LANES_END
ROUNDCONE_LANES_BEGIN_AVX512
namespace w8 {
#include "roundcone/lanes_kernel.h"  // NOLINT(bugprone-suspicious-include)
}  // namespace w8
ROUNDCONE_LANES_END
#undef ROUNDCONE_LANES_WIDE
#endif

template <std::size_t... N>
constexpr std::array<groups_function, sizeof...(N)> table_sse2(std::index_sequence<N...>) {
    return {&w2::project_groups<2, static_cast<int>(N) + 1>...};
}
#if TOOLBOX_ISA_TARGETS
template <std::size_t... N>
constexpr std::array<groups_function, sizeof...(N)> table_avx2(std::index_sequence<N...>) {
    return {&w4::project_groups<4, static_cast<int>(N) + 1>...};
}
template <std::size_t... N>
constexpr std::array<groups_function, sizeof...(N)> table_avx512(std::index_sequence<N...>) {
    return {&w8::project_groups<8, static_cast<int>(N) + 1>...};
}
#endif
#endif  // ROUNDCONE_LANES

// The lanes' width in pixels at `level` (0: none).
constexpr int width(isa::Level level) {
    return level == isa::Level::sse2 ? 2 : level == isa::Level::avx2 ? 4 : level == isa::Level::avx512 ? 8 : 0;
}

// The level the lanes use for pixels of n values, at most `have`.
inline isa::Level lane_level(isa::Level have, std::int32_t n) {
    if (n < 1 || n > most_values) return isa::Level::scalar;
#if !ROUNDCONE_LANES
    return isa::Level::scalar;
#elif !TOOLBOX_ISA_TARGETS
    return have == isa::Level::scalar ? have : isa::Level::sse2;
#else
    return have;
#endif
}

// The lane function for pixels of n values at `level` (nullptr: none).
inline groups_function groups_for(isa::Level level, std::int32_t n) {
    if (n < 1 || n > most_values) return nullptr;
#if ROUNDCONE_LANES
    static constexpr auto sse2 = table_sse2(std::make_index_sequence<most_values>());
#if TOOLBOX_ISA_TARGETS
    static constexpr auto avx2 = table_avx2(std::make_index_sequence<most_values>());
    static constexpr auto avx512 = table_avx512(std::make_index_sequence<most_values>());
    if (level == isa::Level::avx512) return avx512[n - 1];
    if (level == isa::Level::avx2) return avx2[n - 1];
#endif
    if (level == isa::Level::sse2) return sse2[n - 1];
#else
    (void)level;
#endif
    return nullptr;
}

}  // namespace roundcone_lanes
