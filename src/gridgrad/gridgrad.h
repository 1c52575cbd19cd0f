// SPDX-License-Identifier: BSD-3-Clause
// Forward differences with unit step on the pixel grid. For every pixel and
// channel of an image x of sizes (M, N, C, F), band 0 holds the difference to
// the right-hand neighbour and band 1 the difference to the neighbour below,
// later minus earlier; the last column of band 0 and the last row of band 1
// are 0. Host-free: runs on any buffers an Image<T> describes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "image/image.h"
#include "image/parallel.h"
#include "image/streaming.h"
#include "simd/lanes.h"
#include "simd/stream.h"
#include "simd/target.h"

namespace gridgrad_detail {

// Writes the two bands (a, b) of one pixel and channel at p.
template <bool streamed, typename T>
inline void put(T* p, T a, T b) {
    if constexpr (streamed) {
        simd::Lanes<2> v;
        simd::set_lane(v, 0, a);
        simd::set_lane(v, 1, b);
        simd::stream(p, v);
    } else {
        p[0] = a;
        p[1] = b;
    }
}

// Writes both bands of one pixel and channel at p from a pair of lanes.
template <bool streamed>
TOOLBOX_SIMD_INLINE void put_pair(double* p, const simd::Lanes<2>& v) {
    if constexpr (streamed)
        simd::stream(p, v);
    else
        simd::store(p, v);
}

// Columns begin .. end-1 of g, each pixel for all channels before the next
// pixel: with g's own strides (2, 2C, 2CM) that is g's storage order, one
// stream of stores. Streamed: with non-temporal stores and a fence after
// them (T double, g 16-byte aligned and its strides even).
template <bool streamed, typename T>
void columns(T* g, const T* x, std::int64_t M, std::int64_t N, std::int64_t C, std::int64_t x_column,
             std::int64_t x_channel, std::int64_t g_channel, std::int64_t g_row, std::int64_t g_column,
             std::int64_t begin, std::int64_t end) {
    for (std::int64_t j = begin; j < end; ++j) {
        const T* const xj = x + j * x_column;
        T* const gj = g + j * g_column;
        if (j + 1 < N) {
            std::int64_t i = 0;
#if TOOLBOX_SIMD_SHUFFLE
            if constexpr (std::is_same_v<T, double>) {
                // Two rows at a time: both bands of rows i and i + 1 of a
                // channel from three loads and two subtractions of pairs
                // (each value the same subtraction), interleaved into the
                // two pixels' pairs, stored side by side (pixel i + 1's
                // channel c lies 2C values after pixel i's).
                for (; i + 2 < M; i += 2) {
                    for (std::int64_t c = 0; c < C; ++c) {
                        const T* const xp = xj + c * x_channel + i;
                        simd::Lanes<2> v, right, below;
                        simd::load(v, xp);
                        simd::load(right, xp + x_column);
                        simd::load(below, xp + 1);
                        const simd::Lanes<2> a = right - v, b = below - v;
                        const simd::Lanes<2> first = __builtin_shufflevector(a, b, 0, 2);
                        const simd::Lanes<2> second = __builtin_shufflevector(a, b, 1, 3);
                        put_pair<streamed>(gj + i * g_row + c * g_channel, first);
                        put_pair<streamed>(gj + (i + 1) * g_row + c * g_channel, second);
                    }
                }
            }
#endif
            for (; i + 1 < M; ++i) {
                for (std::int64_t c = 0; c < C; ++c) {
                    const T* const xp = xj + c * x_channel + i;
                    const T v = xp[0];
                    put<streamed>(gj + i * g_row + c * g_channel, xp[x_column] - v, xp[1] - v);
                }
            }
            // Last row: no neighbour below, band 1 is 0.
            for (std::int64_t c = 0; c < C; ++c) {
                const T* const xp = xj + c * x_channel + (M - 1);
                put<streamed>(gj + (M - 1) * g_row + c * g_channel, xp[x_column] - xp[0], T(0));
            }
        } else {
            // Last column: no right-hand neighbour, band 0 is 0.
            for (std::int64_t i = 0; i + 1 < M; ++i) {
                for (std::int64_t c = 0; c < C; ++c) {
                    const T* const xp = xj + c * x_channel + i;
                    put<streamed>(gj + i * g_row + c * g_channel, T(0), xp[1] - xp[0]);
                }
            }
            for (std::int64_t c = 0; c < C; ++c) put<streamed>(gj + (M - 1) * g_row + c * g_channel, T(0), T(0));
        }
    }
    if constexpr (streamed) simd::stream_fence();
}

}  // namespace gridgrad_detail

// g(b, c, i, j) = element b + c*g.strides[0] + i*g.strides[1] + j*g.strides[2]
// of an output of sizes (2, C, M, N); x(i, j, c) = element i + j*x.strides[0]
// + c*x.strides[1] of the input (frame 0 only; later frames are never read).
// Every element of g is written, the zeros of band 0 on the last column and
// of band 1 on the last row included (and all of g when x has no frame), so
// g may start unfilled, as the gateway creates it; nothing of g is read.
// Every value is one subtraction, so the order of the loops does not matter
// for the result. The columns are cut into one contiguous block per thread,
// and g is written in its storage order (pixel by pixel, all channels of a
// pixel together), reading 2C streams of x; an output larger than the
// last-level cache is written with non-temporal stores, so that its lines
// are not read from memory before they are overwritten.
template <typename T>
void tv_dir(Image<T>& g, const Image<T>& x, int threads = 1) {
    const std::int64_t M = x.dims[0];
    const std::int64_t N = x.dims[1];
    const std::int64_t C = x.dims[2];
    // Without rows, columns or channels g has no element, and the last-row
    // and last-column passes below would address row or column -1. An input
    // without frames has no frame 0 to read: its output is all zeros.
    if (M <= 0 || N <= 0 || C <= 0) return;  // no element to write
    if (x.dims[3] <= 0) {
        std::fill_n(g.data, g.numel(), T(0));
        return;
    }
    T* const g_data = g.data;
    const T* const x_data = x.data;
    const std::int64_t x_column = x.strides[0];
    const std::int64_t x_channel = x.strides[1];
    const std::int64_t g_channel = g.strides[0];
    const std::int64_t g_row = g.strides[1];
    const std::int64_t g_column = g.strides[2];
    bool streamed = false;
    if constexpr (std::is_same_v<T, double>) {
        streamed = simd::stream_aligned(g_data) && g_channel % 2 == 0 && g_row % 2 == 0 &&
                   g_column % 2 == 0 && streaming::worth_streaming(2 * C * M * N * std::int64_t(sizeof(T)));
    }
    parallel::for_blocks(threads, N, [=](std::int64_t begin, std::int64_t end) {
        if (streamed)
            gridgrad_detail::columns<true>(g_data, x_data, M, N, C, x_column, x_channel, g_channel, g_row,
                                           g_column, begin, end);
        else
            gridgrad_detail::columns<false>(g_data, x_data, M, N, C, x_column, x_channel, g_channel, g_row,
                                            g_column, begin, end);
    }, parallel::Work{M * C});
}
