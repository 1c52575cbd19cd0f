// SPDX-License-Identifier: BSD-3-Clause
// The one pixel loop of the scan drivers (supcone, crestpull, peakcone;
// the counts of the paths their pixels take are in counts.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/parallel.h"
#include "scan/lanes.h"

namespace scan {

// Pixels 0 .. count-1 of n values each, in ascending order, in the
// contiguous blocks of parallel::for_blocks (one per thread), each block
// with one scratch buffer of n elements of S reused by all its pixels.
//
// With `with_lanes`, a block is decided lanes::chunk pixels at a time by
// decide(level, scalar, first, count), a lane function over pixels first ..
// first+count-1 (lanes.h, lanes_weighted.h): write(p, level[i]) gives the
// outputs of a pixel it decided, and pixel(p, scratch), the per-pixel path,
// decides every pixel it marked in scalar. Without lanes, pixel(p, scratch)
// decides every pixel.
template <typename S, typename Decide, typename Pixel, typename Write>
void drive(int threads, std::int64_t count, std::int32_t n, bool with_lanes, Decide decide, Pixel pixel, Write write) {
    const std::size_t scratch_size = static_cast<std::size_t>(n > 0 ? n : 0);
    const std::int64_t per_pixel = n > 0 ? n : 1;
    parallel::for_blocks(threads, count, [=](std::int64_t begin, std::int64_t end) {
        std::vector<S> scratch(scratch_size);
        if (!with_lanes) {
            for (std::int64_t p = begin; p < end; ++p) pixel(p, scratch.data());
            return;
        }
        double level[lanes::chunk];
        unsigned char scalar[lanes::chunk];
        for (std::int64_t c = begin; c < end; c += lanes::chunk) {
            const int in_chunk = static_cast<int>(end - c < lanes::chunk ? end - c : lanes::chunk);
            decide(level, scalar, c, in_chunk);
            for (int i = 0; i < in_chunk; ++i) {
                if (scalar[i]) {
                    pixel(c + i, scratch.data());
                } else {
                    write(c + i, level[i]);
                }
            }
        }
    }, parallel::Work{per_pixel});
}

}  // namespace scan
