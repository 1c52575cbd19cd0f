// SPDX-License-Identifier: BSD-3-Clause
// Counts of the paths the scan drivers' pixels took, for tests: test builds
// define TOOLBOX_COUNT_FALLBACKS and read them before and after a call; the
// shipped binaries count nothing. Plain constant-initialised atomics (no
// guarded static, no thread-local), added to from every thread of a call.
#pragma once

#include <atomic>
#include <cstdint>

#include "simd/target.h"

namespace scan {

#if defined(TOOLBOX_COUNT_FALLBACKS)
// Pixels that took the reference walk after a fast path gave up.
inline std::atomic<std::int64_t> fallbacks{0};
// Pixels whose level lanes of each width decided, by isa::Level (scalar,
// sse2, avx2, avx512); a pixel the lanes hand on is counted where it goes.
inline std::atomic<std::int64_t> lane_pixels[4] = {{0}, {0}, {0}, {0}};
// Pixels of the per-pixel path whose values the network sorted whole (at
// most its width), whose values were first cut at the bound and the rest
// sorted by the network, or cut and sorted in the scan order (more left
// than the network's width).
inline std::atomic<std::int64_t> network_pixels{0};
inline std::atomic<std::int64_t> cut_pixels{0};
inline std::atomic<std::int64_t> cut_sorted_pixels{0};

inline void count_fallback() { fallbacks.fetch_add(1, std::memory_order_relaxed); }
inline void count(std::atomic<std::int64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }
// The pixels of one lane call that the lanes decided (scalar[p] == 0).
// Never inlined into the lane functions: compiled inside their target
// regions, clang 14 vectorizes this loop with AVX-512 byte compares it
// cannot select without AVX-512BW, and stops.
TOOLBOX_NOINLINE inline void count_lanes(int level, const unsigned char* scalar, int count) {
    std::int64_t decided = 0;
    for (int p = 0; p < count; ++p) decided += scalar[p] == 0;
    lane_pixels[level].fetch_add(decided, std::memory_order_relaxed);
}
#define SCAN_COUNT(counter) ::scan::count(::scan::counter)
#define SCAN_COUNT_LANES(level, scalar, count) ::scan::count_lanes(static_cast<int>(level), scalar, count)
#else
inline void count_fallback() {}
#define SCAN_COUNT(counter) ((void)0)
#define SCAN_COUNT_LANES(level, scalar, count) ((void)0)
#endif

}  // namespace scan
