// The level of the max-function proximity problem for every pixel: the root
// tau of tau - t = sum_i (y_i - tau)_+, or of tau - t = sum_i w_i^2 (y_i - tau)_+
// in the weighted form. It is the level of the projection of (y, t) onto the
// epigraph of max_i x_i. Found by the max-priority-queue scan on the signed
// values, without a clamp: the level may be negative. Host-free: runs on any
// buffers an Image<T> describes.
#pragma once

#include <cstdint>
#include <queue>
#include <vector>

#include "image/image.h"
#include "image/parallel.h"
#include "supcone/supcone.h"  // couple<T>

// One pixel, unweighted: y holds n values. The queue holds its own copy of
// them. With n = 0 the equation is tau - t = 0 and the level is t.
template <typename T>
T prox_max(T t, const T* y, std::int32_t n) {
    if (n <= 0) return t;
    std::priority_queue<T> queue(y, y + n);
    if (t > queue.top()) return t;  // strict, and false for NaN
    T sum = t;
    // The queue keeps n - i + 1 >= 1 values after each pop, so the new top
    // always exists.
    for (std::int32_t i = 2; i <= n; ++i) {
        const T c = queue.top();
        queue.pop();
        sum = sum + c;
        const T d = sum / static_cast<T>(i);
        if (d > queue.top()) return d;
    }
    // Every value lies above the level; the one left is the smallest.
    return (sum + queue.top()) / static_cast<T>(n + 1);
}

// One pixel, weighted: y and w hold n values. Every component enters the
// queue, weights of 0 included (they add nothing to the sums); the weights
// count through their squares only.
template <typename T>
T prox_max(T t, const T* y, const T* w, std::int32_t n) {
    if (n <= 0) return t;
    std::vector<couple<T>> couples(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) couples[i] = couple<T>(y[i], w[i]);
    std::priority_queue<couple<T>> queue(couples.begin(), couples.end());
    if (t > queue.top().key) return t;
    T sum = t;
    T weights = 1;
    // n - 1 pops: the queue keeps at least one couple.
    for (std::int32_t step = 1; step < n; ++step) {
        const T k = queue.top().key;
        const T v = queue.top().weight;
        queue.pop();
        const T b = v * v;
        sum = sum + k * b;
        weights = weights + b;
        const T g = sum / weights;
        if (g > queue.top().key) return g;
    }
    const T k = queue.top().key;
    const T v = queue.top().weight;
    const T b = v * v;
    return (sum + k * b) / (weights + b);
}

// Every element p = 0 .. P-1 of t (P its element count), in ascending order,
// or in contiguous blocks on 4 threads in a build with OpenMP. Pixel p's
// vector is the run of y.dims[0] values at p * y.strides[0]; tau holds P
// elements.
template <typename T>
void prox_max(Image<T>& tau, const Image<T>& t, const Image<T>& y) {
    const std::int32_t n = y.dims[0];
    const std::int64_t pixels = t.numel();
    T* const tau_data = tau.data;
    const T* const t_data = t.data;
    const T* const y_data = y.data;
    const std::int64_t y_step = y.strides[0];
    parallel_for(4, pixels, [=](std::int64_t p) {
        tau_data[p] = prox_max<T>(t_data[p], y_data + p * y_step, n);
    });
}

// As above, with pixel p's n weights starting at element p * w.dims[0] of w.
// The caller makes sure that every such window lies inside w.
template <typename T>
void prox_max(Image<T>& tau, const Image<T>& t, const Image<T>& y, const Image<T>& w) {
    const std::int32_t n = y.dims[0];
    const std::int64_t pixels = t.numel();
    T* const tau_data = tau.data;
    const T* const t_data = t.data;
    const T* const y_data = y.data;
    const T* const w_data = w.data;
    const std::int64_t y_step = y.strides[0];
    const std::int64_t w_step = w.strides[0];
    parallel_for(4, pixels, [=](std::int64_t p) {
        tau_data[p] = prox_max<T>(t_data[p], y_data + p * y_step, w_data + p * w_step, n);
    });
}
