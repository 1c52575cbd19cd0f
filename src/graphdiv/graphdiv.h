// SPDX-License-Identifier: BSD-3-Clause
// The adjoint of graphgrad for the same weights and neighbour lists: every
// weighted entry of the field is added to the pixel it belongs to and
// subtracted from that pixel's neighbour. For every image x and field y,
// sum(graphgrad(x, w, nbr) .* y) = sum(x .* graphdiv(y, w, nbr)) up to
// rounding. Host-free: runs on any buffers an Image<T> describes.
#pragma once

#include <cstdint>

#include "graphgrad/graphgrad.h"  // neighbours_in_range
#include "image/image.h"
#include "image/parallel.h"


// y(k, c, p) = element k + c*y.strides[0] + p*y.strides[1] of a field of
// sizes (K, C, M, N), P = M*N; x(p, c) = element p + c*x.strides[1] of an
// output of sizes (M, N, C), zero on entry; w(k, p) and nbr(k, p) = element
// k + K*p, with K = y.dims[0] (the weights are read in the layout of the
// neighbour lists whatever w's own first size). Every index must lie in
// 0 .. P-1 (see neighbours_in_range), and nbr and w must hold their first
// K*P elements. The range of the indices also keeps each channel's
// scatter inside its own plane, so channels run in parallel.
//
// The order fixes the rounding: pixel p ascending, neighbour k ascending,
// and for one pair the product is added to x(p, c) before it is subtracted
// from x(nbr(k, p), c).
template <typename T>
void nltv_adj(Image<T>& x, const Image<T>& y, const Image<T>& w, const Image<int>& nbr,
              int threads = 1) {
    const std::int64_t K = y.dims[0];
    const std::int64_t C = y.dims[1];
    const std::int64_t P = std::int64_t(y.dims[2]) * y.dims[3];
    T* const x_data = x.data;
    const T* const y_data = y.data;
    const T* const w_data = w.data;
    const int* const nbr_data = nbr.data;
    const std::int64_t x_channel = x.strides[1];
    const std::int64_t y_channel = y.strides[0];
    const std::int64_t y_pixel = y.strides[1];
    if (P <= 0) return;  // no pixel to scatter from, in any of the channels
    // Channels on the threads, unless there are too few elements to share.
    // Each channel's scatter is a run of P pixels in order; a check for the
    // user's interrupt may cut it between pixels (one channel is the usual
    // image), which changes no update and no order.
    parallel::for_blocks_of_steps(threads, C, P, [=](std::int64_t c, std::int64_t first, std::int64_t last) {
        T* const xc = x_data + c * x_channel;
        const T* const yc = y_data + c * y_channel;
        for (std::int64_t p = first; p < last; ++p) {
            const T* const yp = yc + p * y_pixel;
            const int* const np = nbr_data + K * p;
            const T* const wp = w_data + K * p;
            // x(p, c) is kept in a register while pixel p scatters: its
            // additions (and the subtractions of neighbours that are p
            // itself) happen in the same order, without a round trip
            // through memory for each; every other element receives its
            // subtractions in the same order as before.
            T own = xc[p];
            for (std::int64_t k = 0; k < K; ++k) {
                const T v = wp[k] * yp[k];
                own = own + v;
                const std::int64_t q = np[k];
                if (q == p) {
                    own = own - v;
                } else {
                    xc[q] = xc[q] - v;
                }
            }
            xc[p] = own;
        }
    }, parallel::Work{P * K});
}
