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
// c*x.strides[1] of an output of sizes (M, N, C).
//
// Every output element is formed once, from zero, as ((0 + L) + U) - R
// with the terms that exist for it (L: band 0 of the pixel to its left; U:
// band 1 of the pixel above; R: its own two differences, p + q, or the one
// that exists in the last row or column): the order in which a scatter of
// every difference onto its two pixels (pixel by pixel, adding to the
// right-hand and lower neighbours what it subtracts from the pixel) updates
// that element, so the bits are the scatter's. The entries that gridgrad
// leaves 0 (band 1 of the last row, band 0 of the last column) are never
// read. x is written column by column, each element once, so it may start
// unfilled. g is read once, in its storage order: pixel by pixel, and for
// each pixel channel by channel (column j, and column j - 1 for the
// left-hand terms, which the cache still holds), so that x is written in C
// ascending streams, one per channel. (Ordinary stores: with C streams of
// non-temporal stores 32 MiB apart the writes were slower here, not
// faster.) The driver of griddiv. Serial; the columns run in the rounds of
// the loop helper, so that a user's interrupt is seen between them.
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
            T* const xj = x.data + j * x_column;
            const T* const gj = g.data + j * g_column;
            const T* const gl = gj - g_column;  // column j - 1, read only when j > 0
            const bool has_left = j > 0;
            const bool has_right = j + 1 < N;
            // Row i of every channel, with the terms that exist for it.
            const auto row = [&](std::int64_t i) {
                const T* const gi = gj + i * g_row;
                const T* const li = gl + i * g_row;
                for (std::int64_t c = 0; c < C; ++c) {
                    const std::int64_t e = c * g_channel;
                    T value = T(0);
                    if (has_left) value = value + li[e];
                    if (i > 0) value = value + gi[e + 1 - g_row];
                    if (has_right) {
                        value = i + 1 < M ? value - (gi[e] + gi[e + 1]) : value - gi[e];
                    } else if (i + 1 < M) {
                        value = value - gi[e + 1];
                    }
                    xj[c * x_channel + i] = value;
                }
            };
            if (has_left && has_right && M > 2) {
                // Inside the image every term exists: no test per element
                // but in the first and last rows.
                row(0);
                for (std::int64_t i = 1; i + 1 < M; ++i) {
                    const T* const gi = gj + i * g_row;
                    const T* const li = gl + i * g_row;
                    for (std::int64_t c = 0; c < C; ++c) {
                        const std::int64_t e = c * g_channel;
                        xj[c * x_channel + i] = ((T(0) + li[e]) + gi[e + 1 - g_row]) - (gi[e] + gi[e + 1]);
                    }
                }
                row(M - 1);
            } else {
                for (std::int64_t i = 0; i < M; ++i) row(i);
            }
        }
    });
}
