// SPDX-License-Identifier: BSD-3-Clause
// Projection of every pixel's pair (y_p, s_p) onto the epigraph of the
// Euclidean norm, {(x, t) : ||x||_2 <= t}. Host-free: runs on any buffers an
// Image<T> describes.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "image/image.h"
#include "image/parallel.h"
#include "image/streaming.h"
#include "roundcone/lanes.h"
#include "simd/stream.h"

namespace roundcone_detail {

// The cases the plain kernel does not cover: a NaN in y or s, infinite
// entries, and sums of squares that overflowed or left the normal range
// (zero, subnormal, or Inf from finite entries). `sum` is the plain sum of
// squares. Rare, so out of line.
template <typename T>
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline, cold))
#endif
void project_L2_epi_special(T* x, T& t, const T* y, T s, std::int32_t n, T sum) {
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const T inf = std::numeric_limits<T>::infinity();
    // A NaN anywhere: the projection is undefined. The sum is NaN exactly
    // when an entry is (a square is never NaN otherwise, Inf + Inf is Inf).
    if (s != s || sum != sum) {
        t = nan;
        for (std::int32_t i = 0; i < n; ++i) x[i] = nan;
        return;
    }
    T m = 0;  // the largest magnitude
    for (std::int32_t i = 0; i < n; ++i) {
        const T a = std::fabs(y[i]);
        m = a > m ? a : m;
    }
    if (m == inf) {
        // The limits of the formula: (y, +Inf) lies in the cone, (y, -Inf)
        // in its polar cone; for finite s, t/nu tends to 1/2.
        if (s == inf) {
            t = inf;
            for (std::int32_t i = 0; i < n; ++i) x[i] = y[i];
        } else if (s == -inf) {
            t = 0;
            for (std::int32_t i = 0; i < n; ++i) x[i] = std::copysign(T(0), y[i]);
        } else {
            t = inf;
            for (std::int32_t i = 0; i < n; ++i) x[i] = y[i] / 2;
        }
        return;
    }
    if (m == 0) {
        // A zero (or empty) vector: nu = 0, the plain kernel's cases: x is
        // y inside the cone (s > 0), else the origin (+0, as in an output
        // that started as zeros).
        t = s >= 0 ? s : T(0);
        for (std::int32_t i = 0; i < n; ++i) x[i] = s > 0 ? y[i] : T(0);
        return;
    }
    // Finite entries whose plain sum of squares overflowed or underflowed:
    // the same formula on y * 2^-e, with m * 2^-e in [1/2, 1), so the sum
    // lies in [1/4, n]. The factor t/nu does not depend on the scale.
    int e = 0;
    (void)std::frexp(m, &e);
    T scaled = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const T v = std::ldexp(y[i], -e);
        scaled = scaled + v * v;
    }
    const T nu = std::sqrt(scaled);
    const T s_scaled = std::ldexp(s, -e);
    T f;
    if (s_scaled >= nu) {
        t = s;
        f = 1;
    } else {
        const T total = s_scaled + nu;
        const T half = total > 0 ? total / 2 : T(0);
        t = std::ldexp(half, e);
        f = half / nu;
    }
    for (std::int32_t i = 0; i < n; ++i) x[i] = f * y[i];
}

// Whether a plain sum of squares lies in the normal range, where the plain
// formula keeps full precision.
template <typename T>
inline bool normal_sum(T sum) {
    return sum >= std::numeric_limits<T>::min() && sum <= std::numeric_limits<T>::max();
}

}  // namespace roundcone_detail

// One pixel: y and x hold n elements each and do not overlap. t and every
// element of x are always written (x needs no zeros on entry). Where the plain sum of squares lies in
// the normal range and s is not NaN, the plain formula runs; every other
// input takes the out-of-line path (scaled sums, limits at infinity, NaN).
template <typename T>
void project_L2_epi(T* x, T& t, const T* y, T s, std::int32_t n) {
    // One accumulator in index order, so every build rounds the same way.
    T sum = 0;
    for (std::int32_t i = 0; i < n; ++i) sum = sum + y[i] * y[i];
    if (!roundcone_detail::normal_sum(sum) || s != s) {
        roundcone_detail::project_L2_epi_special(x, t, y, s, n, sum);
        return;
    }
    const T nu = std::sqrt(sum);  // > 0

    T t_new;
    T f;
    if (s >= nu) {  // inside: x = y (s / s is 1 for every finite s > 0, and +Inf is inside too)
        t_new = s;
        f = 1;
    } else {
        const T total = s + nu;
        t_new = total > 0 ? total / 2 : T(0);
        f = t_new / nu;
    }
    t = t_new;
    for (std::int32_t i = 0; i < n; ++i) x[i] = f * y[i];
}


namespace roundcone_detail {

// Pixels begin .. end-1 of the driver, their vectors at x + p * x_step and
// y + p * y_step, in whole groups of the lanes' width at `level` (pixels of
// up to eight values only where they are stored densely); the rest one
// pixel at a time. Streamed: the groups write x and t with stores that do
// not read the line first, from the first pixel (begin or the one after it)
// whose x and t are 16-byte aligned, with a fence after them; where no such
// pixel is (or pixels of x lie an odd number of elements apart), ordinary
// stores. Every path gives the kernel's bits.
template <typename T>
void project_pixels(isa::Level level, T* x, T* t, const T* y, const T* s, std::int32_t n, std::int64_t x_step,
                    std::int64_t y_step, std::int64_t begin, std::int64_t end, bool streamed = false) {
    std::int64_t p = begin;
    if constexpr (std::is_same_v<T, double>) {
        const isa::Level lanes = roundcone_lanes::lane_level(level, n);
        const int width = roundcone_lanes::width(lanes);
        const bool dense = n <= roundcone_lanes::most_values;
        if (dense && (x_step != n || y_step != n)) {
            // Vectors stored apart: the scalar kernel.
        } else if (width > 0 && end - p >= width) {
            // Every group of the lanes starts where the first does, modulo
            // 16 bytes, when x's vectors lie an even number of elements
            // apart (dense: each group is `width` (even) vectors).
            std::int64_t first = p;
            bool stream = false;
            if (streamed && (dense || x_step % 2 == 0)) {
                for (std::int64_t q = p; q < p + 2 && q < end && !stream; ++q) {
                    if (simd::stream_aligned(x + q * x_step) && simd::stream_aligned(t + q)) {
                        first = q;
                        stream = true;
                    }
                }
            }
            for (; p < first; ++p) project_L2_epi<T>(x + p * x_step, t[p], y + p * y_step, s[p], n);
            const std::int64_t groups = (end - p) / width;
            std::int64_t special = 0;
            if (dense) {
                special = roundcone_lanes::groups_for(lanes, n, stream)(x + p * n, t + p, y + p * n, s + p, groups);
            } else {
                special = roundcone_lanes::long_for(lanes, stream)(x + p * x_step, t + p, y + p * y_step, s + p, n,
                                                                   x_step, y_step, groups);
            }
            if (stream) simd::stream_fence();
            roundcone_lanes::count(lanes, groups * width, special, stream);
            p += groups * width;
        }
    }
    for (; p < end; ++p) project_L2_epi<T>(x + p * x_step, t[p], y + p * y_step, s[p], n);
}

}  // namespace roundcone_detail

// Every pixel p = 0 .. P-1 in ascending order (or, with threads > 1, in
// contiguous blocks, one per thread). x must have y's sizes (every element
// of x and t is written, so neither needs zeros on entry); t and s hold at
// least P elements. For double, short vectors go several pixels at a time
// through vector registers at the width isa::chosen() picks, each lane with
// the kernel's operations, so every bit is the kernel's. Outputs larger
// than the last-level cache are written with stores that do not read the
// line first (streaming::worth_streaming), which saves reading every line of
// x and t from memory before it is overwritten, for vectors of at least
// `roundcone_streamed_from` values: at n = 2, where t is a third of the
// output, the streamed stores measured no faster than the ordinary ones.
constexpr std::int32_t roundcone_streamed_from = 4;

template <typename T>
void roundcone(Image<T>& x, Image<T>& t, const Image<T>& y, const Image<T>& s, int threads = 1) {
    const std::int32_t n = y.dims[0];
    const std::int64_t pixels = y.pixels();
    T* const x_data = x.data;
    T* const t_data = t.data;
    const T* const y_data = y.data;
    const T* const s_data = s.data;
    const std::int64_t x_step = x.strides[0];
    const std::int64_t y_step = y.strides[0];
    const isa::Level level = isa::chosen();
    const bool streamed = std::is_same_v<T, double> && n >= roundcone_streamed_from &&
                          streaming::worth_streaming((std::int64_t(n) + 1) * pixels * std::int64_t(sizeof(T)));
    parallel::for_blocks(threads, pixels, [=](std::int64_t begin, std::int64_t end) {
        roundcone_detail::project_pixels<T>(level, x_data, t_data, y_data, s_data, n, x_step, y_step, begin, end,
                                            streamed);
    }, parallel::Work{n > 1 ? n : 1});
}
