// SPDX-License-Identifier: BSD-3-Clause
// Weighted differences to listed neighbours: for pixel p of an image x of
// sizes (M, N, C, F), P = M*N pixels per channel plane, and its neighbours
// nbr(k, p), k = 0 .. K-1 (0-based linear pixel indices within a plane),
// y(k, c, p) = (x(p, c) - x(nbr(k, p), c)) * w(k, p). The same neighbour
// lists and weights serve every channel. Host-free: runs on any buffers an
// Image<T> describes.
#pragma once

#include <algorithm>
#include <cstdint>

#include "image/image.h"
#include "image/parallel.h"


// True when each of the first `count` indices of nbr names a pixel in
// 0 .. pixels-1. The operators read (graphgrad) and write (graphdiv) pixel
// nbr(k, p) of a channel plane, so an index outside would leave the arrays;
// the gateways reject such lists before the driver runs.
inline bool neighbours_in_range(const Image<int>& nbr, std::int64_t count, std::int64_t pixels) {
    if (pixels <= 0) return count <= 0;
    // As unsigned numbers, negative indices lie above every pixel count, so
    // one comparison per index tests both ends. An int index never reaches
    // 2^31, the bound for larger counts.
    const std::uint32_t limit =
        static_cast<std::uint32_t>(pixels < (std::int64_t(1) << 31) ? pixels : (std::int64_t(1) << 31));
    const int* const q = nbr.data;
    std::uint32_t outside = 0;
    // No early exit: one branch-free pass that the compiler vectorises, the
    // cost a valid call pays anyway.
    for (std::int64_t e = 0; e < count; ++e) outside |= static_cast<std::uint32_t>(q[e]) >= limit;
    return outside == 0;
}

// x(p, c) = element p + c*x.strides[1] (frame 0 only); y(k, c, p) = element
// k + c*y.strides[0] + p*y.strides[1] of an output of sizes (K, C, M, N);
// w(k, p) and nbr(k, p) = element k + K*p, with K = nbr.dims[0]: the weights
// are read in the layout of the neighbour lists whatever w's own first size,
// so only their first K*P elements are read. Every index must lie in
// 0 .. P-1 (see neighbours_in_range), and nbr and w must hold their first
// K*P elements. Every output element is written once, as one subtraction
// and one product, so the order of the loops does not matter for the
// result. The pixels are cut into one contiguous block per thread, and each
// pixel is done for all channels: y is written in storage order, and each
// pixel's neighbours and weights are read once.
template <typename T>
void nltv_dir(Image<T>& y, const Image<T>& x, const Image<T>& w, const Image<int>& nbr,
              int threads = 1) {
    const std::int64_t P = std::int64_t(x.dims[0]) * x.dims[1];
    const std::int64_t C = x.dims[2];
    const std::int64_t K = nbr.dims[0];
    // Every element of y is written, so that y may start unfilled: an
    // image without frames has no frame 0 to read, and its output is all
    // zeros.
    if (P <= 0 || C <= 0 || K <= 0) return;  // nothing to read or write
    if (x.dims[3] <= 0) {
        std::fill_n(y.data, y.numel(), T(0));
        return;
    }
    T* const y_data = y.data;
    const T* const x_data = x.data;
    const T* const w_data = w.data;
    const int* const nbr_data = nbr.data;
    const std::int64_t x_channel = x.strides[1];
    const std::int64_t y_channel = y.strides[0];
    const std::int64_t y_pixel = y.strides[1];
    parallel::for_blocks(threads, P, [=](std::int64_t begin, std::int64_t end) {
        for (std::int64_t p = begin; p < end; ++p) {
            const int* const np = nbr_data + K * p;
            const T* const wp = w_data + K * p;
            for (std::int64_t c = 0; c < C; ++c) {
                const T* const xc = x_data + c * x_channel;
                const T v = xc[p];
                T* const yp = y_data + c * y_channel + p * y_pixel;
                for (std::int64_t k = 0; k < K; ++k) yp[k] = (v - xc[np[k]]) * wp[k];
            }
        }
    }, parallel::Work{C * K});
}
