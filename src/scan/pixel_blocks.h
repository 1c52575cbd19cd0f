// SPDX-License-Identifier: BSD-3-Clause
// The pixel loop of the scan drivers (the counts of the paths their pixels
// take are in counts.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/parallel.h"
#include "scan/counts.h"
#include "scan/lanes.h"

namespace scan {

// Pixels 0 .. count-1 in ascending order, in the contiguous blocks of
// parallel::for_blocks (one per thread), each block with one scratch buffer
// of `scratch_size` elements of S reused by all its pixels.
template <typename S, typename Pixel>
void pixel_blocks(int threads, std::int64_t count, std::size_t scratch_size, Pixel pixel) {
    const std::int64_t per_pixel = scratch_size > 0 ? static_cast<std::int64_t>(scratch_size) : 1;
    parallel::for_blocks(threads, count, [=](std::int64_t begin, std::int64_t end) {
        std::vector<S> scratch(scratch_size);
        for (std::int64_t p = begin; p < end; ++p) pixel(p, scratch.data());
    }, parallel::Work{per_pixel});
}

// The same blocks handed over whole: block(begin, end, scratch) decides
// pixels begin .. end-1 in ascending order (several at once in lanes).
template <typename S, typename Block>
void pixel_ranges(int threads, std::int64_t count, std::size_t scratch_size, Block block) {
    const std::int64_t per_pixel = scratch_size > 0 ? static_cast<std::int64_t>(scratch_size) : 1;
    parallel::for_blocks(threads, count, [=](std::int64_t begin, std::int64_t end) {
        std::vector<S> scratch(scratch_size);
        block(begin, end, scratch.data());
    }, parallel::Work{per_pixel});
}

// Pixels begin .. end-1 of n values each, decided `chunk` at a time by the
// lane function `lanes` (lanes.h): decided(p, level) for a pixel the lanes
// decided, scalar(p) for every other one, in ascending order. With x not
// null the lanes also write supcone's x at x + p * x_step.
template <typename Decided, typename Scalar>
inline void lane_chunks(lanes::levels_function lanes, std::int64_t begin, std::int64_t end, const double* t,
                        const double* y, std::int64_t y_step, std::int32_t n, Decided decided, Scalar scalar,
                        double* x = nullptr, std::int64_t x_step = 0) {
    double level[lanes::chunk];
    unsigned char fallback[lanes::chunk];
    for (std::int64_t c = begin; c < end; c += lanes::chunk) {
        const int count = static_cast<int>(end - c < lanes::chunk ? end - c : lanes::chunk);
        lanes(level, fallback, t + c, y + c * y_step, y_step, n, count, x == nullptr ? nullptr : x + c * x_step, x_step);
        for (int i = 0; i < count; ++i) {
            if (fallback[i]) {
                scalar(c + i);
            } else {
                decided(c + i, level[i]);
            }
        }
    }
}

// The same for the weighted walks: pixel p's n weights start at
// w + p * w_step; `lanes` is a weighted lane function (lanes_weighted.h),
// which writes the outputs x (x_step apart; none where x is null) of the
// pixels it decides.
template <typename Lanes, typename Decided, typename Scalar>
inline void weighted_lane_chunks(Lanes lanes, std::int64_t begin, std::int64_t end, const double* t, const double* y,
                                 std::int64_t y_step, const double* w, std::int64_t w_step, double* x,
                                 std::int64_t x_step, std::int32_t n, Decided decided, Scalar scalar) {
    double level[lanes::chunk];
    unsigned char fallback[lanes::chunk];
    for (std::int64_t c = begin; c < end; c += lanes::chunk) {
        const int count = static_cast<int>(end - c < lanes::chunk ? end - c : lanes::chunk);
        lanes(level, fallback, t + c, y + c * y_step, y_step, w + c * w_step, w_step,
              x != nullptr ? x + c * x_step : nullptr, x_step, n, count);
        for (int i = 0; i < count; ++i) {
            if (fallback[i]) {
                scalar(c + i);
            } else {
                decided(c + i, level[i]);
            }
        }
    }
}

}  // namespace scan
