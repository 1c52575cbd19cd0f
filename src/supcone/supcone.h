// Projection of every pixel's pair (y_p, t_p) onto the epigraph of the
// l-infinity norm, {(x, tau) : |x_i| <= tau}, or of its weighted form
// {(x, tau) : w_i |x_i| <= tau for every w_i != 0}. The level is found by a
// max-priority-queue scan: the values are heapified once and the largest are
// popped one at a time with running sums, so only as many are touched as the
// answer needs. Host-free: runs on any buffers an Image<T> describes.
#pragma once

#include <cmath>
#include <cstdint>
#include <queue>
#include <vector>

#include "image/image.h"
#include "image/parallel.h"

// A key with the weight that travels with it, ordered by the key alone: two
// couples with equal keys are equivalent, whatever their weights.
template <typename T>
struct couple {
    T key = 0;
    T weight = 0;

    couple() = default;
    couple(T k, T w) : key(k), weight(w) {}
};

template <typename T>
bool operator<(const couple<T>& a, const couple<T>& b) {
    return a.key < b.key;
}

// One pixel, unweighted: x and y hold n elements each. The level solves
// tau - t = sum_i (|y_i| - tau)_+, clamped at 0, and x is y clipped at it.
// The scratch (the magnitudes and the queue's own copy of them) belongs to
// the call. With n = 0 there is nothing to clip: tau = t, clamped at 0.
template <typename T>
void proj_Linf_epi(T* x, T& tau, const T* y, T t, std::int32_t n) {
    std::vector<T> a(static_cast<std::size_t>(n > 0 ? n : 0));
    for (std::int32_t i = 0; i < n; ++i) a[i] = std::fabs(y[i]);  // -0 gives +0

    T level = t;
    if (n > 0) {
        std::priority_queue<T> queue(a.begin(), a.end());
        if (!(t > queue.top())) {  // the early exit is strict and false for NaN
            T sum = t;
            bool accepted = false;
            // The queue keeps n - i + 1 >= 1 values after each pop, so the new
            // top always exists.
            for (std::int32_t i = 2; i <= n; ++i) {
                const T c = queue.top();
                queue.pop();
                sum = sum + c;
                const T d = sum / static_cast<T>(i);
                if (d > queue.top() && c >= d) {
                    level = d;
                    accepted = true;
                    break;
                }
            }
            // No candidate lay above the next value: every component is
            // active, and the one value left in the queue is the smallest.
            if (!accepted) level = (sum + queue.top()) / static_cast<T>(n + 1);
        }
    }
    if (level < 0) level = 0;  // a NaN level stays NaN

    for (std::int32_t i = 0; i < n; ++i) {
        const T m = a[i] > level ? level : a[i];
        x[i] = y[i] < 0 ? -m : m;
    }
    tau = level;
}

// One pixel, weighted: the level solves
// tau - t = sum_{w_i != 0} (|y_i| - tau / w_i)_+ / w_i, clamped at 0, and x is
// y clipped at tau / w_i. A component of weight 0 (either sign) is not
// constrained and is copied to x bit for bit. When no weight differs from 0
// the queue is empty and tau = t, clamped at 0.
template <typename T>
void proj_Linf_epi(T* x, T& tau, const T* y, T t, const T* w, std::int32_t n) {
    std::vector<couple<T>> couples;
    couples.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
    for (std::int32_t i = 0; i < n; ++i) {
        if (w[i] == 0) continue;  // a NaN weight is not 0
        couples.push_back(couple<T>(std::fabs(y[i]) * w[i], w[i]));
    }
    const std::int32_t m = static_cast<std::int32_t>(couples.size());

    T level = t;
    if (m > 0) {
        std::priority_queue<couple<T>> queue(couples.begin(), couples.end());
        if (!(t > queue.top().key)) {
            T sum = t;
            T weights = 1;
            bool accepted = false;
            // m - 1 pops: the queue keeps at least one couple, so the new top
            // always exists.
            for (std::int32_t step = 1; step < m; ++step) {
                const T k = queue.top().key;
                const T v = queue.top().weight;
                queue.pop();
                const T b = 1 / (v * v);
                sum = sum + k * b;  // k * b is |y_i| / w_i, reached through the key
                weights = weights + b;
                const T f = sum / weights;
                if (f > queue.top().key) {
                    level = f;
                    accepted = true;
                    break;
                }
            }
            if (!accepted) {
                const T k = queue.top().key;
                const T v = queue.top().weight;
                const T b = 1 / (v * v);
                level = (sum + k * b) / (weights + b);
            }
        }
    }
    if (level < 0) level = 0;

    for (std::int32_t i = 0; i < n; ++i) {
        if (w[i] == 0) {
            x[i] = y[i];
            continue;
        }
        const T q = level / w[i];
        const T magnitude = std::fabs(y[i]);
        const T m_i = q < magnitude ? q : magnitude;
        x[i] = y[i] < 0 ? -m_i : m_i;
    }
    tau = level;
}

// Every pixel p = 0 .. P-1 of y (P = dims[1] dims[2] dims[3]), in ascending
// order, or in contiguous blocks on 4 threads in a build with OpenMP. x has
// y's sizes, tau and t hold P elements each.
template <typename T>
void supcone(Image<T>& x, Image<T>& tau, const Image<T>& y, const Image<T>& t) {
    const std::int32_t n = y.dims[0];
    const std::int64_t pixels = y.pixels();
    T* const x_data = x.data;
    T* const tau_data = tau.data;
    const T* const y_data = y.data;
    const T* const t_data = t.data;
    const std::int64_t x_step = x.strides[0];
    const std::int64_t y_step = y.strides[0];
    parallel_for(4, pixels, [=](std::int64_t p) {
        proj_Linf_epi<T>(x_data + p * x_step, tau_data[p], y_data + p * y_step, t_data[p], n);
    });
}

// As above, with pixel p's n weights starting at element p * w.dims[0] of w.
// The caller makes sure that every such window lies inside w.
template <typename T>
void supcone(Image<T>& x, Image<T>& tau, const Image<T>& y, const Image<T>& t,
             const Image<T>& w) {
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
    parallel_for(4, pixels, [=](std::int64_t p) {
        proj_Linf_epi<T>(x_data + p * x_step, tau_data[p], y_data + p * y_step, t_data[p],
                         w_data + p * w_step, n);
    });
}
