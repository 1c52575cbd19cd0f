// SPDX-License-Identifier: BSD-3-Clause
// The weighted lane kernels of lanes_weighted.h, written once over the lane
// count L on the types, loads and stores of the unweighted kernels
// (lanes_kernel.h); inlined, as those are, into each width's entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "scan/lanes_kernel.h"
#include "scan/network.h"
#include "simd/lanes.h"
#include "simd/target.h"

namespace scan {
namespace lanes {

// A compare-exchange of keys (afterwards high >= low), the weights
// following their keys: network.h's exchange_pairs, lane by lane.
template <int L>
TOOLBOX_SIMD_INLINE void exchange_weighted(typename types<L>::real& high, typename types<L>::real& low,
                                         typename types<L>::real& high_weight,
                                         typename types<L>::real& low_weight) {
    using mask = typename types<L>::mask;
    const auto a = high, b = low, u = high_weight, v = low_weight;
    const mask m = (mask)(a < b);
    simd::select(high, m, b, a);
    simd::select(low, m, a, b);
    simd::select(high_weight, m, v, u);
    simd::select(low_weight, m, u, v);
}

template <int L, int N, std::size_t... I>
TOOLBOX_SIMD_INLINE void sort_weighted(typename types<L>::real* k, typename types<L>::real* w,
                                     std::index_sequence<I...>) {
    (exchange_weighted<L>(k[network_steps<N>[I].high], k[network_steps<N>[I].low], w[network_steps<N>[I].high],
                          w[network_steps<N>[I].low]),
     ...);
}

// b = the factor of weight v: 1 / (v v) (supcone) or v v (crestpull).
template <int L, bool Magnitude>
TOOLBOX_SIMD_INLINE void factor_of(typename types<L>::real& b, const typename types<L>::real& v) {
    if constexpr (Magnitude) {
        b = 1.0 / (v * v);
    } else {
        b = v * v;
    }
}

// mask |= the lanes whose factor b of weight v is irregular (walk.h's
// irregular_factor): out of the normal range for a weight other than 0.
template <int L>
TOOLBOX_SIMD_INLINE void add_irregular(typename types<L>::mask& mask_out, const typename types<L>::real& v,
                                     const typename types<L>::real& b) {
    using mask = typename types<L>::mask;
    using real = typename types<L>::real;
    const real least = real{} + std::numeric_limits<double>::min();
    const real most = real{} + std::numeric_limits<double>::max();
    const mask out = (mask)(b < least) | (mask)(b > most);
    mask_out |= out & (mask)(v != real{});
}

// One group of L pixels with n components each (n <= N, N the network
// size), n fixed at compile time, so that every loop below is unrolled and
// the values live in registers. Magnitude: supcone's keys |y_i| w_i and factors 1 / w_i^2; else
// crestpull's keys y_i and factors w_i^2.
template <int L, int N, int n, bool Magnitude>
TOOLBOX_SIMD_INLINE void weighted_group(double* level, unsigned char* scalar, const double* t, const double* y,
                                      std::int64_t y_step, const double* w, std::int64_t w_step, double* x,
                                      std::int64_t x_step) {
    using real = typename types<L>::real;
    using mask = typename types<L>::mask;
    // (Comparisons with vectors, never with a scalar, which some compilers
    // take lane by lane.)
    const real big = real{} + std::numeric_limits<double>::max();
    real k[N], v[N], raw[N];
    real tt;
    std::memcpy(&tt, t, sizeof tt);
    // The network's padding, as the scalar path's: key -Inf, weight 0. The
    // padded entries sort below every finite key and are never read.
    bool loaded = false;
#if TOOLBOX_SIMD_SHUFFLE
    if (n == N) loaded = load_blocks<L, N>(k, y, y_step) && load_blocks<L, N>(v, w, w_step);
#endif
    if (!loaded) {
        TOOLBOX_SIMD_UNROLL
        for (int i = 0; i < N; ++i) {
            if (i < n) {
                load_lanes<L>(k[i], y + i, y_step, std::make_index_sequence<L>());
                load_lanes<L>(v[i], w + i, w_step, std::make_index_sequence<L>());
            } else {
                k[i] = real{} - std::numeric_limits<double>::infinity();
                v[i] = real{};
            }
        }
    }
    // The factors b_i = factor(w_i), taken before the sort: the network
    // moves them with their keys as it moves the weights (the same
    // exchanges, on the keys alone), and a factor is a function of its
    // weight, so each sorted key meets the factor of its own weight, the
    // one the scalar walk computes from the sorted weight.
    real f[N];
    mask odd = (mask)(tt != tt);
    mask nonzero = mask{};  // supcone: lanes with a value other than 0
    TOOLBOX_SIMD_UNROLL
    for (int i = 0; i < N; ++i) {
        if (i >= n) {
            f[i] = real{};
            continue;
        }
        real a;
        if constexpr (Magnitude) {
            raw[i] = k[i];
            nonzero |= (mask)(k[i] != real{});
            a = k[i];
            clear_signs<L>(a);
            k[i] = a * v[i];  // std::fabs(y_i) * w_i
            odd |= (mask)(v[i] == real{});
        }
        // Not finite (NaN included): the key or the weight.
        a = k[i];
        clear_signs<L>(a);
        odd |= ~(mask)(a <= big);
        a = v[i];
        clear_signs<L>(a);
        odd |= ~(mask)(a <= big);
        factor_of<L, Magnitude>(f[i], v[i]);
        add_irregular<L>(odd, v[i], f[i]);
    }
    sort_weighted<L, N>(k, f, std::make_index_sequence<network_steps<N>.size()>());
    TOOLBOX_SIMD_UNROLL
    for (int i = 0; i + 1 < n; ++i) odd |= (mask)(k[i] == k[i + 1]);
    // The walk: t above every key is the level; else the first candidate
    // above the next key; else the closing formula over all n components.
    mask done = (mask)(tt > k[0]);
    real result = tt;
    real sum = tt;
    real weights = real{} + 1.0;
    TOOLBOX_SIMD_UNROLL
    for (int step = 1; step < n; ++step) {
        sum = sum + k[step - 1] * f[step - 1];
        weights = weights + f[step - 1];
        const real candidate = sum / weights;
        const mask accept = ~done & (mask)(candidate > k[step]);
        simd::select(result, accept, candidate, result);
        done |= accept;
    }
    {
        const real closing = (sum + k[n - 1] * f[n - 1]) / (weights + f[n - 1]);
        simd::select(result, done, result, closing);
    }
    // A level that is not finite: the range cases, left to the scalar path.
    real a = result;
    clear_signs<L>(a);
    odd |= ~(mask)(a <= big);
    if constexpr (Magnitude) {
        // A level of 0 or below the normal doubles (not negative) with a
        // component that is not 0: the scalar path clips at the level in
        // wide numbers (supcone_scan::level_underflowed).
        const real least = real{} + std::numeric_limits<double>::min();
        odd |= (mask)(result >= real{}) & (mask)(result < least) & nonzero;
    } else {
        (void)nonzero;
    }
    TOOLBOX_SIMD_UNROLL
    for (int l = 0; l < L; ++l) {
        level[l] = result[l];
        scalar[l] = odd[l] != 0;
    }
    if constexpr (Magnitude) {
        if (x == nullptr) return;
        // x_i: |y_i| clipped at level / w_i (the level clamped at 0), with
        // y_i's sign where y_i < 0 (every weight finite and not 0 where the
        // lane decides; a pixel left to the scalar path has its x written
        // again there).
        const real zero = real{};
        real clamped;
        simd::select(clamped, (mask)(result < zero), zero, result);
        const mask sign = mask{} + std::numeric_limits<std::int64_t>::min();
        real out[N];
        TOOLBOX_SIMD_UNROLL
        for (int i = 0; i < n; ++i) {
            const real q = clamped / v[i];
            real a, m;
            a = raw[i];
            clear_signs<L>(a);
            simd::select(m, (mask)(q < a), q, a);  // q < |y_i| ? q : |y_i|
            out[i] = reinterpret_cast<real>(reinterpret_cast<mask>(m) ^ (sign & (mask)(raw[i] < zero)));
        }
        store_lanes<L, N, n>(x, x_step, out);
    } else {
        (void)x;
        (void)x_step;
    }
}

template <int L, int n, bool Magnitude>
TOOLBOX_SIMD_INLINE void weighted_chunk_of(double* level, unsigned char* scalar, const double* t, const double* y,
                                         std::int64_t y_step, const double* w, std::int64_t w_step, double* x,
                                         std::int64_t x_step, int count) {
    constexpr int N = network_size_for(n);
    int p = 0;
    for (; p + L <= count; p += L)
        weighted_group<L, N, n, Magnitude>(level + p, scalar + p, t + p, y + p * y_step, y_step, w + p * w_step,
                                           w_step, x != nullptr ? x + p * x_step : nullptr, x_step);
    for (; p < count; ++p) scalar[p] = 1;
}

template <int L, bool Magnitude>
TOOLBOX_SIMD_INLINE void weighted_levels(double* level, unsigned char* scalar, const double* t, const double* y,
                                       std::int64_t y_step, const double* w, std::int64_t w_step, double* x,
                                       std::int64_t x_step, std::int32_t n,
                                       int count) {
    switch (n) {
        case 2: return weighted_chunk_of<L, 2, Magnitude>(level, scalar, t, y, y_step, w, w_step, x, x_step, count);
        case 3: return weighted_chunk_of<L, 3, Magnitude>(level, scalar, t, y, y_step, w, w_step, x, x_step, count);
        case 4: return weighted_chunk_of<L, 4, Magnitude>(level, scalar, t, y, y_step, w, w_step, x, x_step, count);
        case 5: return weighted_chunk_of<L, 5, Magnitude>(level, scalar, t, y, y_step, w, w_step, x, x_step, count);
        case 6: return weighted_chunk_of<L, 6, Magnitude>(level, scalar, t, y, y_step, w, w_step, x, x_step, count);
        case 7: return weighted_chunk_of<L, 7, Magnitude>(level, scalar, t, y, y_step, w, w_step, x, x_step, count);
        case 8: return weighted_chunk_of<L, 8, Magnitude>(level, scalar, t, y, y_step, w, w_step, x, x_step, count);
        default:
            for (int p = 0; p < count; ++p) scalar[p] = 1;
    }
}

}  // namespace lanes
}  // namespace scan
