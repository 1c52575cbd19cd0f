// Projection of every pixel's pair (y_p, s_p) onto the epigraph of the
// Euclidean norm, {(x, t) : ||x||_2 <= t}. Host-free: runs on any buffers an
// Image<T> describes.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    for (int g = 0; g < pairs; ++g) {
        const __m128d nu = _mm_sqrt_pd(sum[g]);
        const __m128d sv = _mm_loadu_pd(s + 2 * g);
        const __m128d inside = _mm_cmpge_pd(sv, nu);  // s >= nu, false for NaN
        const __m128d total = _mm_add_pd(sv, nu);
        // total > 0 ? total / 2 : +0 (also +0 when the sum is NaN)
        const __m128d half = _mm_and_pd(_mm_cmpgt_pd(total, zero), _mm_div_pd(total, two));
        const __m128d t_new = _mm_or_pd(_mm_and_pd(inside, sv), _mm_andnot_pd(inside, half));
        const __m128d d = _mm_or_pd(_mm_and_pd(inside, sv), _mm_andnot_pd(inside, nu));
        _mm_storeu_pd(t + 2 * g, t_new);
        const int nonzero = _mm_movemask_pd(_mm_cmpneq_pd(d, zero));  // a NaN divisor counts as nonzero
        if (nonzero == 0) continue;
        const __m128d f = _mm_div_pd(t_new, d);
        double* const x0 = x + 2 * g * x_step;
        double* const x1 = x0 + x_step;
        const double* const y0 = y + 2 * g * y_step;
        const double* const y1 = y0 + y_step;
        if (nonzero == 3) {
            for (std::int32_t i = 0; i < n; ++i) {
                const __m128d r = _mm_mul_pd(f, _mm_set_pd(y1[i], y0[i]));
                _mm_storel_pd(x0 + i, r);
                _mm_storeh_pd(x1 + i, r);
            }
        } else {
            // One divisor is 0: that pixel's x keeps its zeros.
            double factor[2];
            _mm_storeu_pd(factor, f);
            double* const xq = nonzero == 1 ? x0 : x1;
            const double* const yq = nonzero == 1 ? y0 : y1;
            const double fq = factor[nonzero == 1 ? 0 : 1];
            for (std::int32_t i = 0; i < n; ++i) xq[i] = fq * yq[i];
        }
    }
}
#endif

// Every pixel p = 0 .. P-1 in ascending order (or, with threads > 1 in a
// build with OpenMP, in contiguous blocks, one per thread). x must have y's
// sizes and be zero on entry; t and s hold at least P elements. For double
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
    const std::int64_t blocks = pixels < threads ? pixels : (threads > 1 ? threads : 1);
    parallel_for(threads, blocks, [=](std::int64_t b) {
        const std::int64_t begin = pixels / blocks * b + (b < pixels % blocks ? b : pixels % blocks);
        const std::int64_t end = begin + pixels / blocks + (b < pixels % blocks ? 1 : 0);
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
    });
}
