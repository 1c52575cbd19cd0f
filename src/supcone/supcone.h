// Projection of every pixel's pair (y_p, t_p) onto the epigraph of the
// l-infinity norm, {(x, tau) : |x_i| <= tau}, or of its weighted form
// {(x, tau) : w_i |x_i| <= tau for every w_i != 0}. The level is found by a
// max-priority-queue scan: the values are heapified once and the largest are
// popped one at a time with running sums, so only as many are touched as the
// answer needs. Host-free: runs on any buffers an Image<T> describes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <type_traits>
#include <vector>

#include "image/image.h"
#include "image/parallel.h"
#include "supcone/sorted_top.h"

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

// One pixel, unweighted, on caller-provided scratch of 2n values: the n
// magnitudes, then the queue's own copy of them. The queue is a binary
// max-heap kept by std::make_heap and std::pop_heap, the operations of
// std::priority_queue. The level solves tau - t = sum_i (|y_i| - tau)_+,
// clamped at 0, and x is y clipped at it. With n = 0 there is nothing to
// clip: tau = t, clamped at 0.
template <typename T>
void proj_Linf_epi_queue(T* x, T& tau, const T* y, T t, std::int32_t n, T* scratch) {
    T* const a = scratch;
    for (std::int32_t i = 0; i < n; ++i) a[i] = std::fabs(y[i]);  // -0 gives +0

    T level = t;
    if (n > 0) {
        T* const queue = scratch + n;
        T* end = queue + n;
        std::copy(a, a + n, queue);
        std::make_heap(queue, end, std::less<T>());
        if (!(t > queue[0])) {  // the early exit is strict and false for NaN
            T sum = t;
            bool accepted = false;
            // The queue keeps n - i + 1 >= 1 values after each pop, so the new
            // top always exists.
            for (std::int32_t i = 2; i <= n; ++i) {
                const T c = queue[0];
                std::pop_heap(queue, end--, std::less<T>());
                sum = sum + c;
                const T d = sum / static_cast<T>(i);
                if (d > queue[0] && c >= d) {
                    level = d;
                    accepted = true;
                    break;
                }
            }
            // No candidate lay above the next value: every component is
            // active, and the one value left in the queue is the smallest.
            if (!accepted) level = (sum + queue[0]) / static_cast<T>(n + 1);
        }
    }
    if (level < 0) level = 0;  // a NaN level stays NaN

    for (std::int32_t i = 0; i < n; ++i) {
        const T m = a[i] > level ? level : a[i];
        x[i] = y[i] < 0 ? -m : m;
    }
    tau = level;
}

// One pixel, unweighted, with its scratch taken for the call and released
// before it returns (also when the allocation fails).
template <typename T>
void proj_Linf_epi(T* x, T& tau, const T* y, T t, std::int32_t n) {
    std::vector<T> scratch(2 * static_cast<std::size_t>(n > 0 ? n : 0));
    proj_Linf_epi_queue<T>(x, tau, y, t, n, scratch.data());
}

// One pixel, weighted, on caller-provided scratch of 2n couples: the
// couples of the components whose weight is not 0, in input order, then the
// queue's copy of them. The level solves
// tau - t = sum_{w_i != 0} (|y_i| - tau / w_i)_+ / w_i, clamped at 0, and x is
// y clipped at tau / w_i. A component of weight 0 (either sign) is not
// constrained and is copied to x bit for bit. When no weight differs from 0
// the queue is empty and tau = t, clamped at 0.
template <typename T>
void proj_Linf_epi_queue(T* x, T& tau, const T* y, T t, const T* w, std::int32_t n,
                         couple<T>* scratch) {
    couple<T>* const couples = scratch;
    std::int32_t m = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        if (w[i] == 0) continue;  // a NaN weight is not 0
        couples[m++] = couple<T>(std::fabs(y[i]) * w[i], w[i]);
    }

    T level = t;
    if (m > 0) {
        couple<T>* const queue = scratch + n;
        couple<T>* end = queue + m;
        std::copy(couples, couples + m, queue);
        std::make_heap(queue, end, std::less<couple<T>>());
        if (!(t > queue[0].key)) {
            T sum = t;
            T weights = 1;
            bool accepted = false;
            // m - 1 pops: the queue keeps at least one couple, so the new top
            // always exists.
            for (std::int32_t step = 1; step < m; ++step) {
                const T k = queue[0].key;
                const T v = queue[0].weight;
                std::pop_heap(queue, end--, std::less<couple<T>>());
                const T b = 1 / (v * v);
                sum = sum + k * b;  // k * b is |y_i| / w_i, reached through the key
                weights = weights + b;
                const T f = sum / weights;
                if (f > queue[0].key) {
                    level = f;
                    accepted = true;
                    break;
                }
            }
            if (!accepted) {
                const T k = queue[0].key;
                const T v = queue[0].weight;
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

// One pixel, weighted, with its scratch taken for the call.
template <typename T>
void proj_Linf_epi(T* x, T& tau, const T* y, T t, const T* w, std::int32_t n) {
    std::vector<couple<T>> scratch(2 * static_cast<std::size_t>(n > 0 ? n : 0));
    proj_Linf_epi_queue<T>(x, tau, y, t, w, n, scratch.data());
}

// The fast paths of the two kernels: the same scans over the largest values
// sorted by a network (sorted_top.h) instead of popped from a heap. Where
// the sorted order is not the queue's bit for bit, or the scan needs more
// values than the network keeps, the pixel goes through the queue instead,
// so every output bit is the kernel's.
namespace supcone_fast {

// The first candidates of the unweighted scans, (t + the j largest) / (j + 1)
// for j = 1, 2, 3, bound the level from below: the threshold of a long
// vector. (Only the speed depends on how good a bound it is.)
inline auto first_candidates(double t) {
    return [t](const double* largest) {
        double sum = t, bound = -std::numeric_limits<double>::infinity();
        for (int j = 0; j < 3; ++j) {
            if (!(largest[j] > bound)) break;
            sum = sum + largest[j];
            bound = sorted_top::larger(bound, sum / (j + 2));
        }
        return bound;
    };
}

// The unweighted scan over the kept magnitudes. Where the value after the
// kept ones would decide, it is known only to lie below the threshold: a
// candidate at or above the threshold lies above it, any other case goes
// back to the queue (false).
inline bool level(double& result, double t, const sorted_top::top_values& top, std::int32_t n) {
    result = t;
    if (n <= 0 || t > top.highest) return true;  // the early exit
    const int kept = top.count;
    double sum = t;
    for (std::int32_t i = 2; i <= n; ++i) {
        if (i - 2 >= kept) return false;
        const double c = top.key(i - 2);
        sum = sum + c;
        const double d = sum / static_cast<double>(i);
        if (i - 1 < kept) {
            if (d > top.key(i - 1) && c >= d) {
                result = d;
                return true;
            }
        } else {
            if (!(d >= top.threshold)) return false;
            if (c >= d) {
                result = d;
                return true;
            }
            return false;
        }
    }
    if (kept < n) return false;
    result = (sum + top.key(n - 1)) / static_cast<double>(n + 1);
    return true;
}

// The weighted scan over the kept keys and their weights; m components
// have a weight other than 0.
inline bool level(double& result, double t, const sorted_top::top_values& top) {
    return sorted_top::weighted_level(result, t, top, [](double v) { return 1 / (v * v); });
}

inline void pixel(double* x, double& tau, const double* y, double t, std::int32_t n, double* scratch) {
    sorted_top::top_values top;
    sorted_top::collect(top, n, [y](std::int32_t i) { return std::fabs(y[i]); }, first_candidates(t), scratch);
    double result;
    if (!top.exact || !level(result, t, top, n)) {
        proj_Linf_epi_queue<double>(x, tau, y, t, n, scratch);
        return;
    }
    if (result < 0) result = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        // m = |y_i| > level ? level : |y_i|, x_i = y_i < 0 ? -m : m
        const double m = sorted_top::smaller(result, std::fabs(y[i]));
        x[i] = sorted_top::negated_if(m, y[i] < 0);
    }
    tau = result;
}

inline void pixel(double* x, double& tau, const double* y, double t, const double* w, std::int32_t n,
                  couple<double>* scratch) {
    sorted_top::top_values top;
    sorted_top::collect_pairs(
        top, n, [w](std::int32_t i) { return w[i] != 0; },
        [y, w](std::int32_t i, double& k, double& v) {
            k = std::fabs(y[i]) * w[i];
            v = w[i];
        },
        [t](const double* key, const double* weight) {
            // The first candidates of the scan bound the level from below.
            double sum = t, weights = 1, bound = -std::numeric_limits<double>::infinity();
            for (int j = 0; j < 3; ++j) {
                if (!(key[j] > bound)) break;
                const double b = 1 / (weight[j] * weight[j]);
                sum = sum + key[j] * b;
                weights = weights + b;
                bound = sorted_top::larger(bound, sum / weights);
            }
            return bound;
        },
        scratch);
    double result;
    if (!top.exact || !level(result, t, top)) {
        proj_Linf_epi_queue<double>(x, tau, y, t, w, n, scratch);
        return;
    }
    if (result < 0) result = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        if (w[i] == 0) {
            x[i] = y[i];
            continue;
        }
        const double q = result / w[i];
        const double m_i = sorted_top::smaller(q, std::fabs(y[i]));  // q < |y_i| ? q : |y_i|
        x[i] = sorted_top::negated_if(m_i, y[i] < 0);
    }
    tau = result;
}

}  // namespace supcone_fast

// The pixel loop of the drivers: pixels 0 .. count-1 in ascending order, cut
// into one contiguous block per thread (blocks in order on a serial build),
// each block with one scratch buffer of `scratch_size` elements of S reused
// by all its pixels.
template <typename S, typename Pixel>
void pixel_blocks(int threads, std::int64_t count, std::size_t scratch_size, Pixel pixel) {
    const std::int64_t per_pixel = scratch_size > 0 ? static_cast<std::int64_t>(scratch_size) : 1;
    parallel::for_blocks(threads, count, [=](std::int64_t begin, std::int64_t end) {
        std::vector<S> scratch(scratch_size);
        for (std::int64_t p = begin; p < end; ++p) pixel(p, scratch.data());
    }, parallel::serial_below_elements / per_pixel);
}

// Every pixel p = 0 .. P-1 of y (P = dims[1] dims[2] dims[3]), in ascending
// order, or in contiguous blocks, one per thread, each
// thread with one scratch buffer for all its pixels. Every pixel gets the
// kernel's bits (by the fast path where it applies, else by the kernel's own
// scan). x has y's sizes, tau and t hold P elements each.
template <typename T>
void supcone(Image<T>& x, Image<T>& tau, const Image<T>& y, const Image<T>& t, int threads = 1) {
    const std::int32_t n = y.dims[0];
    const std::int64_t pixels = y.pixels();
    T* const x_data = x.data;
    T* const tau_data = tau.data;
    const T* const y_data = y.data;
    const T* const t_data = t.data;
    const std::int64_t x_step = x.strides[0];
    const std::int64_t y_step = y.strides[0];
    pixel_blocks<T>(threads, pixels, 2 * static_cast<std::size_t>(n > 0 ? n : 0), [=](std::int64_t p, T* scratch) {
        if constexpr (std::is_same_v<T, double>) {
            supcone_fast::pixel(x_data + p * x_step, tau_data[p], y_data + p * y_step, t_data[p], n, scratch);
        } else {
            proj_Linf_epi_queue<T>(x_data + p * x_step, tau_data[p], y_data + p * y_step, t_data[p], n, scratch);
        }
    });
}

// As above, with pixel p's n weights starting at element p * w.dims[0] of w.
// The caller makes sure that every such window lies inside w.
template <typename T>
void supcone(Image<T>& x, Image<T>& tau, const Image<T>& y, const Image<T>& t,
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
    pixel_blocks<couple<T>>(threads, pixels, 2 * static_cast<std::size_t>(n > 0 ? n : 0),
                            [=](std::int64_t p, couple<T>* scratch) {
        if constexpr (std::is_same_v<T, double>) {
            supcone_fast::pixel(x_data + p * x_step, tau_data[p], y_data + p * y_step, t_data[p],
                                w_data + p * w_step, n, scratch);
        } else {
            proj_Linf_epi_queue<T>(x_data + p * x_step, tau_data[p], y_data + p * y_step, t_data[p],
                                   w_data + p * w_step, n, scratch);
        }
    });
}
