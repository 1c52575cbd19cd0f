// SPDX-License-Identifier: BSD-3-Clause
// The pixel loop of the scan drivers, and the count of pixels that left a
// fast path for the reference walk.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/parallel.h"

namespace scan {

// Test builds define TOOLBOX_COUNT_FALLBACKS and read how many pixels took
// the reference walk after a fast path gave up; the shipped binaries count
// nothing.
#if defined(TOOLBOX_COUNT_FALLBACKS)
inline std::atomic<std::int64_t> fallbacks{0};
inline void count_fallback() { fallbacks.fetch_add(1, std::memory_order_relaxed); }
#else
inline void count_fallback() {}
#endif

// Pixels 0 .. count-1 in ascending order, in the contiguous blocks of
// parallel::for_blocks (one per thread), each block with one scratch buffer
// of `scratch_size` elements of S reused by all its pixels.
template <typename S, typename Pixel>
void pixel_blocks(int threads, std::int64_t count, std::size_t scratch_size, Pixel pixel) {
    const std::int64_t per_pixel = scratch_size > 0 ? static_cast<std::int64_t>(scratch_size) : 1;
    parallel::for_blocks(threads, count, [=](std::int64_t begin, std::int64_t end) {
        std::vector<S> scratch(scratch_size);
        for (std::int64_t p = begin; p < end; ++p) pixel(p, scratch.data());
    }, parallel::serial_below_elements / per_pixel);
}

}  // namespace scan
