// SPDX-License-Identifier: BSD-3-Clause
// For every pixel: the max-function level tau of (y, t), then every component
// clipped at the level minus its offset, x_i = min(y_i, tau - w_i), so that
// (x, tau) lies in the epigraph of x -> max_i (x_i + w_i). The offsets do not
// enter the level. Host-free: runs on any buffers an Image<T> describes.
#pragma once

#include <cstdint>
#include <type_traits>

#include "crestpull/crestpull.h"  // the unweighted prox_max<T>
#include "image/image.h"
#include "image/parallel.h"

// Every component clipped at the level minus its offset:
// x_i = y_i > d ? d : y_i with d = level - w_i (a minimum instruction for
// double, which selects exactly so, NaN and signed zeros included).
template <typename T>
void clip_below_level(T* x, T level, const T* y, const T* w, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) {
        const T d = level - w[i];
        if constexpr (std::is_same_v<T, double>) {
            x[i] = scan::smaller(d, y[i]);
        } else {
            x[i] = y[i] > d ? d : y[i];
        }
    }
}

// One pixel: x, y and w hold n elements each. No clamp: tau and x may be
// negative. With n = 0 the level is t.
template <typename T>
void proj_linear_epi(T* x, T& tau, const T* y, T t, const T* w, std::int32_t n) {
    const T level = prox_max<T>(t, y, n);
    tau = level;
    clip_below_level<T>(x, level, y, w, n);
}

// Every pixel p = 0 .. P-1 of y (P = dims[1] dims[2] dims[3]), in ascending
// order, or in contiguous blocks, one per thread, each
// thread with one scratch buffer for all its pixels. x has
// y's sizes, tau and t hold P elements, and pixel p's n offsets start at
// element p * w.dims[0] of w; the caller makes sure that every such window
// lies inside w.
template <typename T>
void proj_epi_linear_mex(Image<T>& x, Image<T>& tau, const Image<T>& y, const Image<T>& t,
                         const Image<T>& w, int threads = 1) {
    const std::int32_t n = y.dims[0];
    const std::int64_t pixels = y.pixels();
    T* const x_data = x.data;
    T* const tau_data = tau.data;
    const T* const y_data = y.data;
    const T* const t_data = t.data;
    const T* const w_data = w.data;
    const std::int64_t x_step = x.strides[0];
    const std::int64_t y_step = y.strides[0];
    const std::int64_t w_step = w.strides[0];
    const scan::lanes::levels_function lanes =
        scan::lanes::lanes_take(n) ? scan::lanes::levels_for<false, false>(scan::lanes::lane_level(isa::chosen(), n)) : nullptr;
    if (lanes != nullptr) {
        // crestpull's level for several pixels at once, one per lane.
        scan::pixel_ranges<T>(threads, pixels, static_cast<std::size_t>(n), [=](std::int64_t begin, std::int64_t end, T* queue) {
            scan::lane_chunks(
                lanes, begin, end, t_data, y_data, y_step, n,
                [=](std::int64_t p, T level) {
                    tau_data[p] = level;
                    clip_below_level<T>(x_data + p * x_step, level, y_data + p * y_step, w_data + p * w_step, n);
                },
                [=](std::int64_t p) {
                    const T level = prox_max_pixel<T>(t_data[p], y_data + p * y_step, n, queue);
                    tau_data[p] = level;
                    clip_below_level<T>(x_data + p * x_step, level, y_data + p * y_step, w_data + p * w_step, n);
                });
        });
        return;
    }
    scan::pixel_blocks<T>(threads, pixels, static_cast<std::size_t>(n > 0 ? n : 0), [=](std::int64_t p, T* queue) {
        const T level = prox_max_pixel<T>(t_data[p], y_data + p * y_step, n, queue);
        tau_data[p] = level;
        clip_below_level<T>(x_data + p * x_step, level, y_data + p * y_step, w_data + p * w_step, n);
    });
}
