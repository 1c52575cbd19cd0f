// SPDX-License-Identifier: BSD-3-Clause
// The weighted walk of several pixels at once, one pixel per lane, for
// short vectors (2 .. 8 components): the levels of weighted supcone (keys
// |y_i| w_i, factors 1 / w_i^2) and weighted crestpull (keys y_i, factors
// w_i^2). Each lane does exactly the operations of the scalar weighted walk
// (walk.h over the pairs sorted by network.h) on its pixel, in the same
// order: the network's compare-exchange steps on the keys, the weight
// following its key (it moves where the key moves, on a < b); then
// b = factor(w), sum = sum + k * b, weights = weights + b,
// candidate = sum / weights, accepted where it lies above the next key; the
// closing formula over every component where none is. The lanes compute
// every candidate and keep the first accepted one, which is the one the
// scalar walk stops at, so every level has the scalar walk's bits.
//
// A lane whose pixel is not ordinary is marked for the scalar path, which
// decides it as before (with its own way out to the reference walk): a NaN
// in t, a key or a weight that is not finite, two sorted neighbouring keys
// that compare equal (the scan order's tie rule may be needed), a factor
// out of the normal range (the wide walk's cases), a level that is not
// finite; in supcone also a weight of 0 (the component leaves the scan).
// Pixels of the last, incomplete group of lanes take the scalar path too.
//
// The kernels (lanes_weighted_kernel.h) are compiled as lanes.h's are, at
// the same levels, through simd::function_for.
#pragma once

#include <cstdint>

#include "scan/counts.h"
#include "scan/lanes.h"
#include "scan/lanes_weighted_kernel.h"
#include "simd/dispatch.h"
#include "simd/isa.h"
#include "simd/target.h"

namespace scan {
namespace lanes {

// Decides pixels p = 0 .. count-1 (count <= chunk): level[p] the weighted
// walk's level of pixel p (t[p], values y[p * y_step + i], weights
// w[p * w_step + i], i < n), scalar[p] nonzero where the pixel must take
// the scalar path (level[p] is then unspecified). For supcone's walk, when
// x is not null, also the outputs x[p * x_step + i] (y clipped at the level
// clamped at 0, divided by w_i), as supcone_fast's clip writes them, for
// every pixel of a full group (rewritten by the scalar path where it
// decides the pixel).
using weighted_levels_function = void (*)(double* level, unsigned char* scalar, const double* t, const double* y,
                                          std::int64_t y_step, const double* w, std::int64_t w_step, double* x,
                                          std::int64_t x_step, std::int32_t n, int count);

// The kernel at each level, for simd::function_for. Magnitude: supcone's
// walk; else crestpull's.
template <bool Magnitude>
struct weighted {
    template <isa::Level Level>
    struct at {
        static TOOLBOX_SIMD_INLINE void run(double* level, unsigned char* scalar, const double* t, const double* y,
                                            std::int64_t y_step, const double* w, std::int64_t w_step, double* x,
                                            std::int64_t x_step, std::int32_t n, int count) {
            weighted_levels<simd::at<Level>::width, Magnitude>(level, scalar, t, y, y_step, w, w_step, x, x_step, n,
                                                               count);
            SCAN_COUNT_LANES(Level, scalar, count);
        }
    };
};

// The weighted lane function compiled for the widest level at or below
// `level` (nullptr below SSE2 or without the vector extension).
template <bool Magnitude>
weighted_levels_function weighted_levels_at(isa::Level level) {
#if TOOLBOX_SIMD_VECTORS
    return simd::function_for<weighted<Magnitude>::template at, narrowest, widest>(level);
#else
    (void)level;
    return nullptr;
#endif
}

// The weighted lane function a driver uses for pixels of n components on a
// processor running `have` (nullptr: the per-pixel path for every pixel).
template <bool Magnitude>
weighted_levels_function weighted_levels_for(std::int32_t n, isa::Level have) {
    return lanes_take(n) ? weighted_levels_at<Magnitude>(have) : nullptr;
}

}  // namespace lanes
}  // namespace scan
