// The level of the max-function proximity problem for every pixel: the root
// tau of tau - t = sum_i (y_i - tau)_+, or of tau - t = sum_i w_i^2 (y_i - tau)_+
// in the weighted form. It is the level of the projection of (y, t) onto the
// epigraph of max_i x_i. Found by the max-priority-queue scan on the signed
// values, without a clamp: the level may be negative. Host-free: runs on any
// buffers an Image<T> describes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <type_traits>
#include <vector>

#include "image/image.h"
#include "image/parallel.h"
#include "supcone/sorted_top.h"
#include "supcone/supcone.h"  // couple<T>, pixel_blocks

// One pixel, unweighted: y holds n values; `queue` is caller-provided
// scratch of n values that holds the queue's copy of them, a binary max-heap
// kept by std::make_heap and std::pop_heap (the operations of
// std::priority_queue). With n = 0 the equation is tau - t = 0 and the level
// is t.
template <typename T>
T prox_max_queue(T t, const T* y, std::int32_t n, T* queue) {
    if (n <= 0) return t;
    T* end = queue + n;
    std::copy(y, y + n, queue);
    std::make_heap(queue, end, std::less<T>());
    if (t > queue[0]) return t;  // strict, and false for NaN
    T sum = t;
    // The queue keeps n - i + 1 >= 1 values after each pop, so the new top
    // always exists.
    for (std::int32_t i = 2; i <= n; ++i) {
        const T c = queue[0];
        std::pop_heap(queue, end--, std::less<T>());
        sum = sum + c;
        const T d = sum / static_cast<T>(i);
        if (d > queue[0]) return d;
    }
    // Every value lies above the level; the one left is the smallest.
    return (sum + queue[0]) / static_cast<T>(n + 1);
}

// One pixel, unweighted, with its scratch taken for the call.
template <typename T>
T prox_max(T t, const T* y, std::int32_t n) {
    std::vector<T> queue(static_cast<std::size_t>(n > 0 ? n : 0));
    return prox_max_queue<T>(t, y, n, queue.data());
}

// One pixel, weighted: y and w hold n values; `scratch` holds 2n couples:
// the n couples in input order, then the queue's copy of them. Every
// component enters the queue, weights of 0 included (they add nothing to
// the sums); the weights count through their squares only.
template <typename T>
T prox_max_queue(T t, const T* y, const T* w, std::int32_t n, couple<T>* scratch) {
    if (n <= 0) return t;
    couple<T>* const couples = scratch;
    for (std::int32_t i = 0; i < n; ++i) couples[i] = couple<T>(y[i], w[i]);
    couple<T>* const queue = scratch + n;
    couple<T>* end = queue + n;
    std::copy(couples, couples + n, queue);
    std::make_heap(queue, end, std::less<couple<T>>());
    if (t > queue[0].key) return t;
    T sum = t;
    T weights = 1;
    // n - 1 pops: the queue keeps at least one couple.
    for (std::int32_t step = 1; step < n; ++step) {
        const T k = queue[0].key;
        const T v = queue[0].weight;
        std::pop_heap(queue, end--, std::less<couple<T>>());
        const T b = v * v;
        sum = sum + k * b;
        weights = weights + b;
        const T g = sum / weights;
        if (g > queue[0].key) return g;
    }
    const T k = queue[0].key;
    const T v = queue[0].weight;
    const T b = v * v;
    return (sum + k * b) / (weights + b);
}

// One pixel, weighted, with its scratch taken for the call.
template <typename T>
T prox_max(T t, const T* y, const T* w, std::int32_t n) {
    std::vector<couple<T>> scratch(2 * static_cast<std::size_t>(n > 0 ? n : 0));
    return prox_max_queue<T>(t, y, w, n, scratch.data());
}

// The fast paths: the same scans over the largest values sorted by a
// network (supcone/sorted_top.h). Where that order is not the queue's bit
// for bit (NaN, +0 beside -0, equal values with different weights) or the
// scan needs more values than were kept, the pixel takes the queue.
namespace prox_max_fast {

// The unweighted scan over the kept values; where the value after them
// would decide (it lies below the threshold), a candidate at or above the
// threshold lies above it, and any other case goes back to the queue
// (false).
inline bool level(double& result, double t, const sorted_top::top_values& top, std::int32_t n) {
    result = t;
    if (n <= 0 || t > top.highest) return true;
    const int kept = top.count;
    double sum = t;
    for (std::int32_t i = 2; i <= n; ++i) {
        if (i - 2 >= kept) return false;
        sum = sum + top.key(i - 2);
        const double d = sum / static_cast<double>(i);
        const bool above = i - 1 < kept ? d > top.key(i - 1) : d >= top.threshold;
        if (above) {
            result = d;
            return true;
        }
        if (i - 1 >= kept) return false;
    }
    if (kept < n) return false;
    result = (sum + top.key(n - 1)) / static_cast<double>(n + 1);
    return true;
}

inline bool level(double& result, double t, const sorted_top::top_values& top) {
    return sorted_top::weighted_level(result, t, top, [](double v) { return v * v; });
}

inline double pixel(double t, const double* y, std::int32_t n, double* queue) {
    sorted_top::top_values top;
    sorted_top::collect(top, n, [y](std::int32_t i) { return y[i]; }, supcone_fast::first_candidates(t), queue);
    double result;
    if (!top.exact || !level(result, t, top, n)) return prox_max_queue<double>(t, y, n, queue);
    return result;
}

inline double pixel(double t, const double* y, const double* w, std::int32_t n, couple<double>* scratch) {
    sorted_top::top_values top;
    sorted_top::collect_pairs(
        top, n, [](std::int32_t) { return true; },
        [y, w](std::int32_t i, double& k, double& v) {
            k = y[i];
            v = w[i];
        },
        [t](const double* key, const double* weight) {
            // The first candidates of the scan bound the level from below.
            double sum = t, weights = 1, bound = -std::numeric_limits<double>::infinity();
            for (int j = 0; j < 3; ++j) {
                if (!(key[j] > bound)) break;
                const double b = weight[j] * weight[j];
                sum = sum + key[j] * b;
                weights = weights + b;
                bound = sorted_top::larger(bound, sum / weights);
            }
            return bound;
        },
        scratch);
    double result;
    if (!top.exact || !level(result, t, top)) return prox_max_queue<double>(t, y, w, n, scratch);
    return result;
}

}  // namespace prox_max_fast

// One pixel of a driver: the fast path for double, the queue otherwise.
template <typename T>
T prox_max_pixel(T t, const T* y, std::int32_t n, T* queue) {
    if constexpr (std::is_same_v<T, double>) {
        return prox_max_fast::pixel(t, y, n, queue);
    } else {
        return prox_max_queue<T>(t, y, n, queue);
    }
}

template <typename T>
T prox_max_pixel(T t, const T* y, const T* w, std::int32_t n, couple<T>* scratch) {
    if constexpr (std::is_same_v<T, double>) {
        return prox_max_fast::pixel(t, y, w, n, scratch);
    } else {
        return prox_max_queue<T>(t, y, w, n, scratch);
    }
}

// Every element p = 0 .. P-1 of t (P its element count), in ascending order,
// or in contiguous blocks, one per thread, each thread
// with one scratch buffer for all its pixels. Pixel p's vector is the run of
// y.dims[0] values at p * y.strides[0]; tau holds P elements.
template <typename T>
void prox_max(Image<T>& tau, const Image<T>& t, const Image<T>& y, int threads = 1) {
    const std::int32_t n = y.dims[0];
    const std::int64_t pixels = t.numel();
    T* const tau_data = tau.data;
    const T* const t_data = t.data;
    const T* const y_data = y.data;
    const std::int64_t y_step = y.strides[0];
    pixel_blocks<T>(threads, pixels, static_cast<std::size_t>(n > 0 ? n : 0), [=](std::int64_t p, T* queue) {
        tau_data[p] = prox_max_pixel<T>(t_data[p], y_data + p * y_step, n, queue);
    });
}

// As above, with pixel p's n weights starting at element p * w.dims[0] of w.
// The caller makes sure that every such window lies inside w.
template <typename T>
void prox_max(Image<T>& tau, const Image<T>& t, const Image<T>& y, const Image<T>& w, int threads = 1) {
    const std::int32_t n = y.dims[0];
    const std::int64_t pixels = t.numel();
    T* const tau_data = tau.data;
    const T* const t_data = t.data;
    const T* const y_data = y.data;
    const T* const w_data = w.data;
    const std::int64_t y_step = y.strides[0];
    const std::int64_t w_step = w.strides[0];
    pixel_blocks<couple<T>>(threads, pixels, 2 * static_cast<std::size_t>(n > 0 ? n : 0),
                            [=](std::int64_t p, couple<T>* scratch) {
        tau_data[p] = prox_max_pixel<T>(t_data[p], y_data + p * y_step, w_data + p * w_step, n, scratch);
    });
}
