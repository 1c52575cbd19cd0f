// SPDX-License-Identifier: BSD-3-Clause
// Projection of every pixel's pair (y_p, s_p) onto the epigraph of the
// Euclidean norm, {(x, t) : ||x||_2 <= t}. Host-free: runs on any buffers an
// Image<T> describes.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/image.h"
#include "image/parallel.h"

namespace roundcone_detail {

// The cases the plain kernel does not cover: a NaN in y or s, infinite
// entries, and sums of squares that overflowed or left the normal range
// (zero, subnormal, or Inf from finite entries). `sum` is the plain sum of
// squares. Rare, so out of line.
template <typename T>
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline, cold))
#endif
void project_L2_epi_special(T* x, T& t, const T* y, T s, std::int32_t n, T sum) {
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const T inf = std::numeric_limits<T>::infinity();
    // A NaN anywhere: the projection is undefined. The sum is NaN exactly
    // when an entry is (a square is never NaN otherwise, Inf + Inf is Inf).
    if (s != s || sum != sum) {
        t = nan;
        for (std::int32_t i = 0; i < n; ++i) x[i] = nan;
        return;
    }
    T m = 0;  // the largest magnitude
    for (std::int32_t i = 0; i < n; ++i) {
        const T a = std::fabs(y[i]);
        m = a > m ? a : m;
    }
    if (m == inf) {
        // The limits of the formula: (y, +Inf) lies in the cone, (y, -Inf)
        // in its polar cone; for finite s, t/nu tends to 1/2.
        if (s == inf) {
            t = inf;
            for (std::int32_t i = 0; i < n; ++i) x[i] = y[i];
        } else if (s == -inf) {
            t = 0;
            for (std::int32_t i = 0; i < n; ++i) x[i] = std::copysign(T(0), y[i]);
        } else {
            t = inf;
            for (std::int32_t i = 0; i < n; ++i) x[i] = y[i] / 2;
        }
        return;
    }
    if (m == 0) {
        // A zero (or empty) vector: nu = 0, the plain kernel's cases: x is
        // y inside the cone (s > 0), else the origin (+0, as in an output
        // that started as zeros).
        t = s >= 0 ? s : T(0);
        for (std::int32_t i = 0; i < n; ++i) x[i] = s > 0 ? y[i] : T(0);
        return;
    }
    // Finite entries whose plain sum of squares overflowed or underflowed:
    // the same formula on y * 2^-e, with m * 2^-e in [1/2, 1), so the sum
    // lies in [1/4, n]. The factor t/nu does not depend on the scale.
    int e = 0;
    (void)std::frexp(m, &e);
    T scaled = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const T v = std::ldexp(y[i], -e);
        scaled = scaled + v * v;
    }
    const T nu = std::sqrt(scaled);
    const T s_scaled = std::ldexp(s, -e);
    T f;
    if (s_scaled >= nu) {
        t = s;
        f = 1;
    } else {
        const T total = s_scaled + nu;
        const T half = total > 0 ? total / 2 : T(0);
        t = std::ldexp(half, e);
        f = half / nu;
    }
    for (std::int32_t i = 0; i < n; ++i) x[i] = f * y[i];
}

// Whether a plain sum of squares lies in the normal range, where the plain
// formula keeps full precision.
template <typename T>
inline bool normal_sum(T sum) {
    return sum >= std::numeric_limits<T>::min() && sum <= std::numeric_limits<T>::max();
}

}  // namespace roundcone_detail

// One pixel: y and x hold n elements each and do not overlap. t and every
// element of x are always written (x needs no zeros on entry). Where the plain sum of squares lies in
// the normal range and s is not NaN, the plain formula runs; every other
// input takes the out-of-line path (scaled sums, limits at infinity, NaN).
template <typename T>
void project_L2_epi(T* x, T& t, const T* y, T s, std::int32_t n) {
    // One accumulator in index order, so every build rounds the same way.
    T sum = 0;
    for (std::int32_t i = 0; i < n; ++i) sum = sum + y[i] * y[i];
    if (!roundcone_detail::normal_sum(sum) || s != s) {
        roundcone_detail::project_L2_epi_special(x, t, y, s, n, sum);
        return;
    }
    const T nu = std::sqrt(sum);  // > 0

    T t_new;
    T f;
    if (s >= nu) {  // inside: x = y (s / s is 1 for every finite s > 0, and +Inf is inside too)
        t_new = s;
        f = 1;
    } else {
        const T total = s + nu;
        t_new = total > 0 ? total / 2 : T(0);
        f = t_new / nu;
    }
    t = t_new;
    for (std::int32_t i = 0; i < n; ++i) x[i] = f * y[i];
}

#if defined(__SSE2__)
// 2 * pairs pixels at once, two to a vector register: every lane does
// exactly the scalar kernel's operations (products, sums in index order,
// square root, division), and the cases are chosen by masks instead of
// branches. Pixel q of the group has its vector at y + q * y_step and
// x + q * x_step and its scalars at s[q] and t[q].
template <int pairs>
inline void project_L2_epi_pairs(double* x, double* t, const double* y, const double* s, std::int32_t n,
                                 std::int64_t x_step, std::int64_t y_step) {
    const __m128d zero = _mm_setzero_pd();
    const __m128d two = _mm_set1_pd(2.0);
    __m128d sum[pairs];
    for (int g = 0; g < pairs; ++g) sum[g] = zero;
    for (std::int32_t i = 0; i < n; ++i) {
        for (int g = 0; g < pairs; ++g) {
            const __m128d v = _mm_set_pd(y[(2 * g + 1) * y_step + i], y[2 * g * y_step + i]);
            sum[g] = _mm_add_pd(sum[g], _mm_mul_pd(v, v));
        }
    }
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d smallest = _mm_set1_pd(std::numeric_limits<double>::min());
    const __m128d largest = _mm_set1_pd(std::numeric_limits<double>::max());
    for (int g = 0; g < pairs; ++g) {
        const __m128d sv = _mm_loadu_pd(s + 2 * g);
        // The plain formula's inputs: a sum in the normal range, s not NaN.
        const __m128d ordinary = _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(sum[g], smallest), _mm_cmple_pd(sum[g], largest)),
                                            _mm_cmpeq_pd(sv, sv));
        double* const x0 = x + 2 * g * x_step;
        double* const x1 = x0 + x_step;
        const double* const y0 = y + 2 * g * y_step;
        const double* const y1 = y0 + y_step;
        if (_mm_movemask_pd(ordinary) != 3) {
            // Either pixel is not ordinary: both through the scalar kernel.
            project_L2_epi<double>(x0, t[2 * g], y0, s[2 * g], n);
            project_L2_epi<double>(x1, t[2 * g + 1], y1, s[2 * g + 1], n);
            continue;
        }
        const __m128d nu = _mm_sqrt_pd(sum[g]);
        const __m128d inside = _mm_cmpge_pd(sv, nu);  // s >= nu
        const __m128d total = _mm_add_pd(sv, nu);
        // total > 0 ? total / 2 : +0
        const __m128d half = _mm_and_pd(_mm_cmpgt_pd(total, zero), _mm_div_pd(total, two));
        const __m128d t_new = _mm_or_pd(_mm_and_pd(inside, sv), _mm_andnot_pd(inside, half));
        const __m128d f = _mm_or_pd(_mm_and_pd(inside, one), _mm_andnot_pd(inside, _mm_div_pd(half, nu)));
        _mm_storeu_pd(t + 2 * g, t_new);
        for (std::int32_t i = 0; i < n; ++i) {
            const __m128d r = _mm_mul_pd(f, _mm_set_pd(y1[i], y0[i]));
            _mm_storel_pd(x0 + i, r);
            _mm_storeh_pd(x1 + i, r);
        }
    }
}
#endif

// Every pixel p = 0 .. P-1 in ascending order (or, with threads > 1, in
// contiguous blocks, one per thread). x must have y's
// sizes (every element of x and t is written, so neither needs zeros on
// entry); t and s hold at least P elements. For double
// short vectors go eight at a time through vector registers, each lane with
// the kernel's operations, so every bit is the kernel's.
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
    parallel::for_blocks(threads, pixels, [=](std::int64_t begin, std::int64_t end) {
        std::int64_t p = begin;
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, double>) {
            // Short vectors, where the square root, the division and the
            // branches cost more than the memory: eight at a time. Long ones
            // are bound by memory, and one pixel at a time keeps the fewest
            // streams open.
            if (n <= 16) {
                for (; p + 8 <= end; p += 8)
                    project_L2_epi_pairs<4>(x_data + p * x_step, t_data + p, y_data + p * y_step, s_data + p, n,
                                            x_step, y_step);
            }
        }
#endif
        for (; p < end; ++p)
            project_L2_epi<T>(x_data + p * x_step, t_data[p], y_data + p * y_step, s_data[p], n);
    }, parallel::Work{n > 1 ? n : 1});
}
