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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/image.h"
#include "image/parallel.h"

// g(b, c, i, j) = element b + c*g.strides[0] + i*g.strides[1] + j*g.strides[2]
// of an output of sizes (2, C, M, N); x(i, j, c) = element i + j*x.strides[0]
// + c*x.strides[1] of the input (frame 0 only; later frames are never read).
// Every element of g is written, the zeros of band 0 on the last column and
// of band 1 on the last row included (and all of g when x has no frame), so
// g may start unfilled, as the gateway creates it. Every value is one
// subtraction, so the order of the loops does not matter for the result.
// The columns are cut into one contiguous block per thread,
// and each column is done for all channels before the next, so that the
// part of g it fills (all bands and channels of M pixels, contiguous) is
// completed while it is in the cache.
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
    parallel::for_blocks(threads, N, [=](std::int64_t begin, std::int64_t end) {
        for (std::int64_t j = begin; j < end; ++j) {
            for (std::int64_t c = 0; c < C; ++c) {
                const T* const xj = x_data + c * x_channel + j * x_column;
                T* const gj = g_data + c * g_channel + j * g_column;
                if (j + 1 < N) {
                    std::int64_t i = 0;
#if defined(__SSE2__)
                    if constexpr (std::is_same_v<T, double>) {
                        // Two rows at a time: the two bands of a pixel are
                        // adjacent in g and stored together.
                        for (; i + 2 < M; i += 2) {
                            const __m128d v = _mm_loadu_pd(xj + i);
                            const __m128d right = _mm_sub_pd(_mm_loadu_pd(xj + i + x_column), v);
                            const __m128d below = _mm_sub_pd(_mm_loadu_pd(xj + i + 1), v);
                            _mm_storeu_pd(gj + i * g_row, _mm_unpacklo_pd(right, below));
                            _mm_storeu_pd(gj + (i + 1) * g_row, _mm_unpackhi_pd(right, below));
                        }
                    }
#endif
                    for (; i + 1 < M; ++i) {
                        const T v = xj[i];
                        T* const gp = gj + i * g_row;
                        gp[0] = xj[i + x_column] - v;
                        gp[1] = xj[i + 1] - v;
                    }
                    // Last row: no neighbour below, band 1 is 0.
                    gj[(M - 1) * g_row] = xj[M - 1 + x_column] - xj[M - 1];
                    gj[(M - 1) * g_row + 1] = T(0);
                } else {
                    // Last column: no right-hand neighbour, band 0 is 0.
                    for (std::int64_t i = 0; i + 1 < M; ++i) {
                        gj[i * g_row] = T(0);
                        gj[i * g_row + 1] = xj[i + 1] - xj[i];
                    }
                    gj[(M - 1) * g_row] = T(0);
                    gj[(M - 1) * g_row + 1] = T(0);
                }
            }
        }
    }, parallel::Work{M * C});
}
