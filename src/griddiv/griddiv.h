// SPDX-License-Identifier: BSD-3-Clause
// The adjoint of the forward differences of gridgrad: every difference is
// scattered back onto the two pixels it was taken from. For every image x
// and field g, sum(gridgrad(x) .* g) = sum(x .* griddiv(g)) up to rounding.
// Host-free: runs on any buffers an Image<T> describes.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "image/parallel.h"

// g(b, c, i, j) = element b + c*g.strides[0] + i*g.strides[1] + j*g.strides[2]
// of a field of sizes (2, C, M, N); x(i, j, c) = element i + j*x.strides[0] +
// c*x.strides[1] of an output of sizes (M, N, C). x must be zero on entry, as
// the scatter accumulates into it.
//
// The order of the updates fixes the rounding: every output element first
// receives the term of its left neighbour, then that of the neighbour above,
// then loses its own differences, i.e. ((0 + L) + U) - R. The entries that
// gridgrad leaves 0 (band 1 of the last row, band 0 of the last column) are
// never read. Serial.
template <typename T>
void tv_adj_scatter(Image<T>& x, const Image<T>& g) {
    const std::int64_t C = g.dims[1];
    const std::int64_t M = g.dims[2];
    const std::int64_t N = g.dims[3];
    // Without rows or columns there is nothing to read or to write; the
    // last-row and last-column passes below would otherwise address row or
    // column -1.
    if (M <= 0 || N <= 0 || C <= 0) return;  // no element to write
    const std::int64_t x_column = x.strides[0];
    const std::int64_t x_channel = x.strides[1];
    const std::int64_t g_channel = g.strides[0];
    const std::int64_t g_row = g.strides[1];
    const std::int64_t g_column = g.strides[2];
    for (std::int64_t c = 0; c < C; ++c) {
        T* const xc = x.data + c * x_channel;
        const T* const gc = g.data + c * g_channel;
        for (std::int64_t j = 0; j + 1 < N; ++j) {
            T* const xj = xc + j * x_column;
            const T* const gj = gc + j * g_column;
            for (std::int64_t i = 0; i + 1 < M; ++i) {
                const T p = gj[i * g_row];
                const T q = gj[i * g_row + 1];
                xj[i] = xj[i] - (p + q);
                xj[i + x_column] = xj[i + x_column] + p;
                xj[i + 1] = xj[i + 1] + q;
            }
            // Last row: only the horizontal difference exists.
            const T p = gj[(M - 1) * g_row];
            xj[M - 1] = xj[M - 1] - p;
            xj[M - 1 + x_column] = xj[M - 1 + x_column] + p;
        }
        // Last column: only the vertical difference exists.
        T* const xl = xc + (N - 1) * x_column;
        const T* const gl = gc + (N - 1) * g_column;
        for (std::int64_t i = 0; i + 1 < M; ++i) {
            const T q = gl[i * g_row + 1];
            xl[i] = xl[i] - q;
            xl[i + 1] = xl[i + 1] + q;
        }
    }
}

// The same values gathered: every output element is formed once, from the
// zero it starts at, as ((0 + L) + U) - R with the terms that exist for it
// (L: band 0 of the pixel to its left; U: band 1 of the pixel above; R: its
// own two differences, p + q, or the one that exists in the last row or
// column), which is the scatter's order of updates for that element. x is
// written column by column, each element once; g is read once. The
// driver of griddiv. Serial; the columns run in the rounds of the loop
// helper, so that a user's interrupt is seen between them.
template <typename T>
void tv_adj(Image<T>& x, const Image<T>& g) {
    const std::int64_t C = g.dims[1];
    const std::int64_t M = g.dims[2];
    const std::int64_t N = g.dims[3];
    if (M <= 0 || N <= 0 || C <= 0) return;  // no element to write
    const std::int64_t x_column = x.strides[0];
    const std::int64_t x_channel = x.strides[1];
    const std::int64_t g_channel = g.strides[0];
    const std::int64_t g_row = g.strides[1];
    const std::int64_t g_column = g.strides[2];
    parallel::for_blocks(1, N, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t j = first; j < last; ++j) {
            for (std::int64_t c = 0; c < C; ++c) {
                T* const xj = x.data + c * x_channel + j * x_column;
                const T* const gj = g.data + c * g_channel + j * g_column;
                const T* const gl = gj - g_column;  // column j - 1, read only when j > 0
                const bool has_left = j > 0;
                const bool has_right = j + 1 < N;
                const auto element = [&](std::int64_t i) {
                    T value = T(0);
                    if (has_left) value = value + gl[i * g_row];
                    if (i > 0) value = value + gj[(i - 1) * g_row + 1];
                    if (has_right) {
                        value = i + 1 < M ? value - (gj[i * g_row] + gj[i * g_row + 1]) : value - gj[i * g_row];
                    } else if (i + 1 < M) {
                        value = value - gj[i * g_row + 1];
                    }
                    return value;
                };
                if (has_left && has_right && M > 2) {
                    // Inside the image every term exists: no test per element.
                    xj[0] = element(0);
                    for (std::int64_t i = 1; i + 1 < M; ++i) {
                        const T* const gi = gj + i * g_row;
                        xj[i] = ((T(0) + gl[i * g_row]) + gi[1 - g_row]) - (gi[0] + gi[1]);
                    }
                    xj[M - 1] = element(M - 1);
                } else {
                    for (std::int64_t i = 0; i < M; ++i) xj[i] = element(i);
                }
            }
        }
    });
}
