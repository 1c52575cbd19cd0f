// Projection of every pixel's pair (y_p, s_p) onto the epigraph of the
// Euclidean norm, {(x, t) : ||x||_2 <= t}. Host-free: runs on any buffers an
// Image<T> describes.
#pragma once

#include <cmath>
#include <cstdint>

#include "image/image.h"
#include "image/parallel.h"

// One pixel: y and x hold n elements each and do not overlap. t is always
// written, before x; x is left untouched when the divisor is 0, so it keeps
// the zeros of a freshly created output.
template <typename T>
void project_L2_epi(T* x, T& t, const T* y, T s, std::int32_t n) {
    // One accumulator in index order, so every build rounds the same way.
    T sum = 0;
    for (std::int32_t i = 0; i < n; ++i) sum = sum + y[i] * y[i];
    const T nu = std::sqrt(sum);

    T t_new;
    T d;
    if (s >= nu) {  // false when either side is NaN
        t_new = s;
        d = s;
    } else {
        const T total = s + nu;
        t_new = total > 0 ? total / 2 : T(0);  // +0 also when the sum is NaN
        d = nu;
    }
    t = t_new;
    if (d != 0) {  // a NaN divisor counts as nonzero
        const T f = t_new / d;
        for (std::int32_t i = 0; i < n; ++i) x[i] = f * y[i];
    }
}

// Every pixel p = 0 .. P-1 in ascending order (or, with threads > 1 in a
// build with OpenMP, in contiguous blocks, one per thread). x must have y's
// sizes and be zero on entry; t and s hold at least P elements.
template <typename T>
void roundcone(Image<T>& x, Image<T>& t, const Image<T>& y, const Image<T>& s, int threads = 1) {
    const std::int32_t n = y.dims[0];
    const std::int64_t pixels = y.pixels();
    T* const x_data = x.data;
    T* const t_data = t.data;
    const T* const y_data = y.data;
    const T* const s_data = s.data;
    const std::int64_t x_step = x.strides[0];
    const std::int64_t y_step = y.strides[0];
    parallel_for(threads, pixels, [=](std::int64_t p) {
        project_L2_epi<T>(x_data + p * x_step, t_data[p], y_data + p * y_step, s_data[p], n);
    });
}
