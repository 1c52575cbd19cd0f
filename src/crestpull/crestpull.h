// SPDX-License-Identifier: BSD-3-Clause
// The level of the max-function proximity problem for every pixel: the root
// tau of tau - t = sum_i (y_i - tau)_+, or of tau - t = sum_i w_i^2 (y_i - tau)_+
// in the weighted form. It is the level of the projection of (y, t) onto the
// epigraph of max_i x_i. Found by the queue scan (scan/) on the signed
// values, without a clamp: the level may be negative. Host-free: runs on any
// buffers an Image<T> describes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "image/image.h"
#include "scan/driver.h"
#include "scan/lanes_weighted.h"
#include "scan/network.h"
#include "scan/order.h"
#include "scan/top.h"
#include "scan/walk.h"
#include "scan/wide.h"

namespace crestpull_scan {

// b = w^2: the weighted walk's factor (the weights count through their
// squares alone, so their signs play no part).
struct square {
    double operator()(double v) const { return v * v; }
    scan::wide operator()(const scan::wide& v) const { return v * v; }
};

}  // namespace crestpull_scan

// One pixel, unweighted: y holds n values; `scratch` holds n values, the
// copy walked in the scan order (scan/order.h). With n = 0 the equation is
// tau - t = 0 and the level is t.
template <typename T>
TOOLBOX_OUT_OF_LINE T prox_max_reference(T t, const T* y, std::int32_t n, T* scratch) {
    static_assert(std::is_same_v<T, double>, "the scans are written for double");
    std::copy(y, y + (n > 0 ? n : 0), scratch);
    return scan::reference_walk<false>(t, scratch, n);
}

// One pixel, weighted: y and w hold n values; `scratch` holds n couples
// (y_i, |w_i|), walked in the scan order. Every component is walked, weights
// of 0 included (they add nothing to the sums). The weights enter through
// their squares alone; their magnitudes, not their signs, order equal
// values, so that w and -w give the same bits.
template <typename T>
TOOLBOX_OUT_OF_LINE T prox_max_reference(T t, const T* y, const T* w, std::int32_t n, couple<T>* scratch) {
    static_assert(std::is_same_v<T, double>, "the scans are written for double");
    for (std::int32_t i = 0; i < n; ++i) scratch[i] = couple<T>(y[i], std::fabs(w[i]));
    return scan::reference_walk(t, scratch, n, crestpull_scan::square());
}

// The fast paths: the same walks over the largest values kept and sorted by
// a network (scan/top.h). Where the network's order may not be the scan
// order bit for bit (NaN, +0 beside -0, equal values with different
// weights) or the walk needs more values than were kept, the pixel takes the
// reference walk.
namespace prox_max_fast {

inline double pixel(double t, const double* y, std::int32_t n, double* scratch) {
    scan::top_values top;
    scan::collect(top, n, [y](std::int32_t i) { return y[i]; }, scan::first_candidates(t), scratch);
    double result;
    bool extreme;
    if (!top.exact || !scan::walk<false, false>(result, extreme, t, top, scan::no_factor()) || extreme) {
        scan::count_fallback();
        return prox_max_reference<double>(t, y, n, scratch);
    }
    return result;
}

inline double pixel(double t, const double* y, const double* w, std::int32_t n, couple<double>* scratch) {
    scan::top_values top;
    scan::collect_pairs(
        top, n, [](std::int32_t) { return true; },
        [y, w](std::int32_t i, double& k, double& v) {
            k = y[i];
            v = std::fabs(w[i]);
        },
        scan::first_candidates(t, crestpull_scan::square()),
        scratch);
    double result;
    bool extreme;
    if (!top.exact || !scan::walk<true, false>(result, extreme, t, top, crestpull_scan::square()) || extreme) {
        scan::count_fallback();
        return prox_max_reference<double>(t, y, w, n, scratch);
    }
    return result;
}

}  // namespace prox_max_fast

// One pixel of a driver: the fast path, the reference walk where it gives up.
template <typename T>
T prox_max_pixel(T t, const T* y, std::int32_t n, T* scratch) {
    static_assert(std::is_same_v<T, double>, "the scans are written for double");
    return prox_max_fast::pixel(t, y, n, scratch);
}

template <typename T>
T prox_max_pixel(T t, const T* y, const T* w, std::int32_t n, couple<T>* scratch) {
    static_assert(std::is_same_v<T, double>, "the scans are written for double");
    return prox_max_fast::pixel(t, y, w, n, scratch);
}

// Every element p = 0 .. P-1 of t (P its element count), in ascending order,
// or in contiguous blocks, one per thread, each thread with one scratch
// buffer for all its pixels: several pixels at once, one per lane, where
// the lanes take them, the others one by one. Pixel p's vector is the run of
// y.dims[0] values at p * y.strides[0]; tau holds P elements.
template <typename T>
void prox_max(Image<T>& tau, const Image<T>& t, const Image<T>& y, int threads = 1) {
    const std::int32_t n = y.dims[0];
    T* const tau_data = tau.data;
    const T* const t_data = t.data;
    const T* const y_data = y.data;
    const std::int64_t y_step = y.strides[0];
    const scan::lanes::levels_function lanes = scan::lanes::levels_for<false, false>(n, isa::chosen());
    scan::drive<T>(
        threads, t.numel(), n, lanes != nullptr,
        [=](T* level, unsigned char* scalar, std::int64_t c, int count) {
            lanes(level, scalar, t_data + c, y_data + c * y_step, y_step, n, count, nullptr, 0);
        },
        [=](std::int64_t p, T* scratch) { tau_data[p] = prox_max_pixel<T>(t_data[p], y_data + p * y_step, n, scratch); },
        [=](std::int64_t p, T level) { tau_data[p] = level; });
}

// As above, with pixel p's n weights starting at element p * w.dims[0] of w.
// The caller makes sure that every such window lies inside w.
template <typename T>
void prox_max(Image<T>& tau, const Image<T>& t, const Image<T>& y, const Image<T>& w, int threads = 1) {
    const std::int32_t n = y.dims[0];
    T* const tau_data = tau.data;
    const T* const t_data = t.data;
    const T* const y_data = y.data;
    const T* const w_data = w.data;
    const std::int64_t y_step = y.strides[0];
    const std::int64_t w_step = w.strides[0];
    const scan::lanes::weighted_levels_function lanes = scan::lanes::weighted_levels_for<false>(n, isa::chosen());
    scan::drive<couple<T>>(
        threads, t.numel(), n, lanes != nullptr,
        [=](T* level, unsigned char* scalar, std::int64_t c, int count) {
            lanes(level, scalar, t_data + c, y_data + c * y_step, y_step, w_data + c * w_step, w_step, nullptr, 0, n,
                  count);
        },
        [=](std::int64_t p, couple<T>* scratch) {
            tau_data[p] = prox_max_pixel<T>(t_data[p], y_data + p * y_step, w_data + p * w_step, n, scratch);
        },
        [=](std::int64_t p, T level) { tau_data[p] = level; });
}
