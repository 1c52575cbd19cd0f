// SPDX-License-Identifier: BSD-3-Clause
// For every pixel: the max-function level tau of (y, t), then every component
// clipped at the level minus its offset, x_i = min(y_i, tau - w_i), so that
// (x, tau) lies in the epigraph of x -> max_i (x_i + w_i). The offsets do not
// enter the level. Host-free: runs on any buffers an Image<T> describes.
#pragma once

#include <cstdint>
#include <type_traits>

#include "crestpull/crestpull.h"  // the unweighted level, prox_max_pixel<T>
#include "image/image.h"
#include "peakcone/clip_lanes.h"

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

// Every pixel p = 0 .. P-1 of y (P = dims[1] dims[2] dims[3]), in ascending
// order, or in contiguous blocks, one per thread, each thread with one
// scratch buffer for all its pixels: crestpull's level, then x clipped
// below it, both several pixels at once, one per lane, where the lanes take
// them (the clip on the lanes of the same width as the level's).
// No clamp: tau and x may be negative. x has y's sizes, tau and t hold P
// elements, and pixel p's n offsets start at element p * w.dims[0] of w;
// the caller makes sure that every such window lies inside w.
template <typename T>
void proj_epi_linear_mex(Image<T>& x, Image<T>& tau, const Image<T>& y, const Image<T>& t,
                         const Image<T>& w, int threads = 1) {
    const std::int32_t n = y.dims[0];
    T* const x_data = x.data;
    T* const tau_data = tau.data;
    const T* const y_data = y.data;
    const T* const t_data = t.data;
    const T* const w_data = w.data;
    const std::int64_t x_step = x.strides[0];
    const std::int64_t y_step = y.strides[0];
    const std::int64_t w_step = w.strides[0];
    const auto write = [=](std::int64_t p, T level) {
        tau_data[p] = level;
        clip_below_level<T>(x_data + p * x_step, level, y_data + p * y_step, w_data + p * w_step, n);
    };
    const isa::Level have = isa::chosen();
    const scan::lanes::levels_function lanes = scan::lanes::levels_for<false, false>(n, have);
    const scan::lanes::clip_function clip = scan::lanes::clip_at(have);
    scan::drive<T>(
        threads, y.pixels(), n, lanes != nullptr && clip != nullptr,
        [=](T* level, unsigned char* scalar, std::int64_t c, int count) {
            lanes(level, scalar, t_data + c, y_data + c * y_step, y_step, n, count, nullptr, 0);
        },
        [=](std::int64_t p, T* scratch) { write(p, prox_max_pixel<T>(t_data[p], y_data + p * y_step, n, scratch)); },
        [=](const T* level, const unsigned char* scalar, std::int64_t c, int count) {
            clip(x_data + c * x_step, x_step, tau_data + c, level, scalar, y_data + c * y_step, y_step,
                 w_data + c * w_step, w_step, n, count);
        });
}
