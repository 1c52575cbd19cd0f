// SPDX-License-Identifier: BSD-3-Clause
// peakcone's outputs for a chunk of pixels whose levels the unweighted lanes
// decided (scan/lanes.h), several pixels at once, one per lane: tau = the
// level and x_i = d < y_i ? d : y_i with d = level - w_i, the scalar clip's
// subtraction and minimum instruction on each lane, so every output has the
// per-pixel clip's bits (NaN, signed zeros and infinities included). The
// values and offsets of 2, 4 or 8 per pixel are read and x written as whole
// vectors transposed in registers, as the level kernels read y; other
// lengths are gathered value by value. A group of lanes holding a pixel
// marked for the scalar path, and the last incomplete group, are clipped
// pixel by pixel (the marked pixels are left to the scalar path, whose
// level is not known yet). Compiled per width as the level kernels are, at
// the same levels.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "scan/lanes.h"
#include "scan/lanes_kernel.h"
#include "scan/network.h"
#include "simd/dispatch.h"
#include "simd/isa.h"
#include "simd/lanes.h"
#include "simd/target.h"

namespace scan {
namespace lanes {

// Writes the outputs of every pixel p = 0 .. count-1 (count <= chunk) with
// scalar[p] zero: tau[p] = level[p] and x[p * x_step + i] clipped from
// y[p * y_step + i] and w[p * w_step + i], i < n. Pixels with scalar[p]
// nonzero are not touched.
using clip_function = void (*)(double* x, std::int64_t x_step, double* tau, const double* level,
                               const unsigned char* scalar, const double* y, std::int64_t y_step, const double* w,
                               std::int64_t w_step, std::int32_t n, int count);

// One pixel's outputs, as the per-pixel path writes them.
template <int n>
TOOLBOX_SIMD_INLINE void clip_pixel(double* x, double* tau, double level, const double* y, const double* w) {
    *tau = level;
    TOOLBOX_SIMD_UNROLL
    for (int i = 0; i < n; ++i) x[i] = smaller(level - w[i], y[i]);
}

// v[i] = value i of the L pixels at from + l * step, i < n (N the padded
// length load_blocks reads whole).
template <int L, int N, int n>
TOOLBOX_SIMD_INLINE void load_values(typename types<L>::real* v, const double* from, std::int64_t step) {
#if TOOLBOX_SIMD_SHUFFLE
    if (n == N && load_blocks<L, N>(v, from, step)) return;
#endif
    TOOLBOX_SIMD_UNROLL
    for (int i = 0; i < n; ++i) load_lanes<L>(v[i], from + i, step, std::make_index_sequence<L>());
}

// One group of L pixels, none marked for the scalar path.
template <int L, int N, int n>
TOOLBOX_SIMD_INLINE void clip_group(double* x, std::int64_t x_step, double* tau, const double* level,
                                    const double* y, std::int64_t y_step, const double* w, std::int64_t w_step) {
    using real = typename types<L>::real;
    real values[N] = {};
    real offsets[N] = {};
    load_values<L, N, n>(values, y, y_step);
    load_values<L, N, n>(offsets, w, w_step);
    real levels;
    simd::load(levels, level);
    simd::store(tau, levels);
    real out[N] = {};
    TOOLBOX_SIMD_UNROLL
    for (int i = 0; i < n; ++i) {
        const real d = levels - offsets[i];
        simd::min_lanes(out[i], d, values[i]);  // d < y_i ? d : y_i
    }
    store_lanes<L, N, n>(x, x_step, out);
}

// Whether any of the L flags at s is set.
template <int L>
TOOLBOX_SIMD_INLINE bool any_marked(const unsigned char* s) {
    if constexpr (L == 2 || L == 4) {
        using word = std::conditional_t<L == 2, std::uint16_t, std::uint32_t>;
        word flags;
        std::memcpy(&flags, s, sizeof flags);
        return flags != 0;
    } else {
        bool any = false;
        for (int l = 0; l < L; ++l) any |= s[l] != 0;
        return any;
    }
}

template <int L, int n>
TOOLBOX_SIMD_INLINE void clip_chunk(double* x, std::int64_t x_step, double* tau, const double* level,
                                    const unsigned char* scalar, const double* y, std::int64_t y_step,
                                    const double* w, std::int64_t w_step, int count) {
    constexpr int N = network_size_for(n);
    int p = 0;
    for (; p + L <= count; p += L) {
        if (!any_marked<L>(scalar + p)) {
            clip_group<L, N, n>(x + p * x_step, x_step, tau + p, level + p, y + p * y_step, y_step, w + p * w_step,
                                w_step);
            continue;
        }
        for (int q = p; q < p + L; ++q)
            if (!scalar[q]) clip_pixel<n>(x + q * x_step, tau + q, level[q], y + q * y_step, w + q * w_step);
    }
    for (; p < count; ++p)
        if (!scalar[p]) clip_pixel<n>(x + p * x_step, tau + p, level[p], y + p * y_step, w + p * w_step);
}

// The kernel at each level, for simd::function_for.
template <isa::Level Level>
struct clip {
    static TOOLBOX_SIMD_INLINE void run(double* x, std::int64_t x_step, double* tau, const double* level,
                                        const unsigned char* scalar, const double* y, std::int64_t y_step,
                                        const double* w, std::int64_t w_step, std::int32_t n, int count) {
        constexpr int L = simd::at<Level>::width;
        switch (n) {
            case 2: return clip_chunk<L, 2>(x, x_step, tau, level, scalar, y, y_step, w, w_step, count);
            case 3: return clip_chunk<L, 3>(x, x_step, tau, level, scalar, y, y_step, w, w_step, count);
            case 4: return clip_chunk<L, 4>(x, x_step, tau, level, scalar, y, y_step, w, w_step, count);
            case 5: return clip_chunk<L, 5>(x, x_step, tau, level, scalar, y, y_step, w, w_step, count);
            case 6: return clip_chunk<L, 6>(x, x_step, tau, level, scalar, y, y_step, w, w_step, count);
            case 7: return clip_chunk<L, 7>(x, x_step, tau, level, scalar, y, y_step, w, w_step, count);
            case 8: return clip_chunk<L, 8>(x, x_step, tau, level, scalar, y, y_step, w, w_step, count);
            default:
                for (int p = 0; p < count; ++p) {
                    if (scalar[p]) continue;
                    tau[p] = level[p];
                    for (int i = 0; i < n; ++i)
                        x[p * x_step + i] = smaller(level[p] - w[p * w_step + i], y[p * y_step + i]);
                }
        }
    }
};

// The clip compiled for the widest level at or below `level` (nullptr below
// SSE2 or without the vector extension: the lanes are not taken then).
inline clip_function clip_at(isa::Level level) {
#if TOOLBOX_SIMD_VECTORS
    return simd::function_for<clip, narrowest, widest>(level);
#else
    (void)level;
    return nullptr;
#endif
}

}  // namespace lanes
}  // namespace scan
