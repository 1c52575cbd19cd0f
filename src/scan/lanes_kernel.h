// SPDX-License-Identifier: BSD-3-Clause
// The unweighted lane kernels of lanes.h, written once over the lane count
// L on the vector room's types (simd/lanes.h). Every function here is
// inlined into the entry simd::function_for compiles for each width's
// target, so that every vector operation is compiled for the registers it
// runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "scan/network.h"
#include "simd/lanes.h"
#include "simd/target.h"

namespace scan {
namespace lanes {

// The size of the sorting network that sorts n values (padded below).
constexpr int network_size_for(int n) { return n <= 2 ? 2 : n <= 4 ? 4 : 8; }

template <int L>
struct types {
    using real = simd::Lanes<L>;
    using mask = simd::Mask<L>;  // lanes of all ones or all zeros
};

// The network's step, lane by lane: a < b ? b : a above, a < b ? a : b
// below, as the maximum and minimum instructions compute them (NaN and
// signed zeros included).
template <int L>
TOOLBOX_SIMD_INLINE void exchange_lanes(typename types<L>::real& high, typename types<L>::real& low) {
    const auto a = high, b = low;
    simd::max_lanes(high, b, a);
    simd::min_lanes(low, a, b);
}

template <int L, int N, std::size_t... I>
TOOLBOX_SIMD_INLINE void sort_lanes(typename types<L>::real* v, std::index_sequence<I...>) {
    (exchange_lanes<L>(v[network_steps<N>[I].high], v[network_steps<N>[I].low]), ...);
}

// The vector of from[l * step], lane l, built in registers: a vector stored
// lane by lane to memory and read back whole would stall the load.
template <int L, std::size_t... I>
TOOLBOX_SIMD_INLINE void load_lanes(typename types<L>::real& out, const double* from, std::int64_t step,
                                  std::index_sequence<I...>) {
    const double values[L] = {from[static_cast<std::int64_t>(I) * step]...};
    simd::load(out, values);
}

#if TOOLBOX_SIMD_SHUFFLE
// v = the transpose of the L x L block r (r[l][i] = v[i][l]).
template <int L>
TOOLBOX_SIMD_INLINE void transpose(typename types<L>::real* v, const typename types<L>::real* r) {
    using real = typename types<L>::real;
    if constexpr (L == 2) {
        v[0] = __builtin_shufflevector(r[0], r[1], 0, 2);
        v[1] = __builtin_shufflevector(r[0], r[1], 1, 3);
    } else if constexpr (L == 4) {
        const real a0 = __builtin_shufflevector(r[0], r[1], 0, 4, 2, 6);
        const real a1 = __builtin_shufflevector(r[0], r[1], 1, 5, 3, 7);
        const real a2 = __builtin_shufflevector(r[2], r[3], 0, 4, 2, 6);
        const real a3 = __builtin_shufflevector(r[2], r[3], 1, 5, 3, 7);
        v[0] = __builtin_shufflevector(a0, a2, 0, 1, 4, 5);
        v[1] = __builtin_shufflevector(a1, a3, 0, 1, 4, 5);
        v[2] = __builtin_shufflevector(a0, a2, 2, 3, 6, 7);
        v[3] = __builtin_shufflevector(a1, a3, 2, 3, 6, 7);
    } else {
        static_assert(L == 4, "2 or 4 lanes");
    }
}

// The blocks of values the lanes take in, read whole and transposed in
// registers: v[i] = (value i of pixels 0 .. L-1) for pixels of exactly N
// values, pixel l's at y + l * y_step. Where N is a multiple of L, each L x L
// block is transposed; four pixels of two values side by side (y_step 2)
// are two vectors split into evens and odds. False where neither applies.
template <int L, int N>
TOOLBOX_SIMD_INLINE bool load_blocks(typename types<L>::real* v, const double* y, std::int64_t y_step) {
    using real = typename types<L>::real;
    if constexpr (N % L == 0) {
        TOOLBOX_SIMD_UNROLL
        for (int b = 0; b < N / L; ++b) {
            real r[L];
            TOOLBOX_SIMD_UNROLL
            for (int l = 0; l < L; ++l) simd::load(r[l], y + l * y_step + b * L);
            transpose<L>(v + b * L, r);
        }
        return true;
    } else if constexpr (L == 4 && N == 2) {
        if (y_step != 2) return false;
        real r0, r1;
        simd::load(r0, y);
        simd::load(r1, y + 4);
        v[0] = __builtin_shufflevector(r0, r1, 0, 2, 4, 6);
        v[1] = __builtin_shufflevector(r0, r1, 1, 3, 5, 7);
        return true;
    } else {
        (void)v;
        (void)y;
        (void)y_step;
        return false;
    }
}

// The inverse of load_blocks: pixel l's N values written at x + l * x_step.
template <int L, int N>
TOOLBOX_SIMD_INLINE bool store_blocks(double* x, std::int64_t x_step, const typename types<L>::real* v) {
    using real = typename types<L>::real;
    if constexpr (N % L == 0) {
        TOOLBOX_SIMD_UNROLL
        for (int b = 0; b < N / L; ++b) {
            real r[L];
            transpose<L>(r, v + b * L);  // the transpose is its own inverse
            TOOLBOX_SIMD_UNROLL
            for (int l = 0; l < L; ++l) simd::store(x + l * x_step + b * L, r[l]);
        }
        return true;
    } else if constexpr (L == 4 && N == 2) {
        if (x_step != 2) return false;
        const real r0 = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5);
        const real r1 = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7);
        simd::store(x, r0);
        simd::store(x + 4, r1);
        return true;
    } else {
        (void)x;
        (void)x_step;
        (void)v;
        return false;
    }
}
#endif

// The inverse of the loads: x[l * x_step + i] = out[i][l] for i < n.
template <int L, int N, int n>
TOOLBOX_SIMD_INLINE void store_lanes(double* x, std::int64_t x_step, typename types<L>::real* out) {
#if TOOLBOX_SIMD_SHUFFLE
    if (n == N && store_blocks<L, N>(x, x_step, out)) return;
#endif
    TOOLBOX_SIMD_UNROLL
    for (int i = 0; i < n; ++i) {
        TOOLBOX_SIMD_UNROLL
        for (int l = 0; l < L; ++l) x[l * x_step + i] = out[i][l];
    }
}

// |v| lane by lane: the sign bit cleared, as fabs does.
template <int L>
TOOLBOX_SIMD_INLINE void clear_signs(typename types<L>::real& v) {
    using mask = typename types<L>::mask;
    using real = typename types<L>::real;
    v = reinterpret_cast<real>(reinterpret_cast<mask>(v) & (mask{} + 0x7fffffffffffffff));
}

// One group of L pixels with n values each (n <= N, N the network size),
// n fixed at compile time, so that every loop below is unrolled and the
// values live in registers.
//
// With x (supcone: Magnitude), x_i = y_i clipped at the level clamped at 0
// is written too, as supcone's scalar path writes it: m = the level if
// |y_i| is above it, else |y_i|; x_i = m, negated if y_i < 0. A pixel
// marked for the scalar path has its x written again there.
template <int L, int N, int n, bool Magnitude, bool CheckPopped>
TOOLBOX_SIMD_INLINE void group(double* level, unsigned char* scalar, const double* t, const double* y,
                             std::int64_t y_step, double* x, std::int64_t x_step) {
    using real = typename types<L>::real;
    using mask = typename types<L>::mask;
    real v[N];
    real tt;
    std::memcpy(&tt, t, sizeof tt);
    bool loaded = false;
#if TOOLBOX_SIMD_SHUFFLE
    if (n == N) loaded = load_blocks<L, N>(v, y, y_step);
#endif
    if (!loaded) {
        TOOLBOX_SIMD_UNROLL
        for (int i = 0; i < N; ++i) {
            if (i < n) {
                load_lanes<L>(v[i], y + i, y_step, std::make_index_sequence<L>());
            } else {
                v[i] = real{} - std::numeric_limits<double>::infinity();
            }
        }
    }
    real signed_values[Magnitude ? N : 1];
    if constexpr (Magnitude) {
        TOOLBOX_SIMD_UNROLL
        for (int i = 0; i < n; ++i) {
            signed_values[i] = v[i];
            clear_signs<L>(v[i]);
        }
    }
    mask odd = (mask)(tt != tt);
    TOOLBOX_SIMD_UNROLL
    for (int i = 0; i < N; ++i) odd |= (mask)(v[i] != v[i]);
    sort_lanes<L, N>(v, std::make_index_sequence<network_steps<N>.size()>());
    TOOLBOX_SIMD_UNROLL
    for (int i = 0; i + 1 < n; ++i) odd |= (mask)(v[i] == v[i + 1]);
    // The walk: t above every value is the level; else the first candidate
    // above the next value (and, with CheckPopped, not above the value just
    // read); else the closing formula over all n values.
    mask done = (mask)(tt > v[0]);
    real result = tt;
    real sum = tt;
    TOOLBOX_SIMD_UNROLL
    for (int step = 1; step < n; ++step) {
        sum = sum + v[step - 1];
        const real candidate = sum / static_cast<double>(step + 1);
        mask accept = ~done & (mask)(candidate > v[step]);
        if constexpr (CheckPopped) accept &= (mask)(v[step - 1] >= candidate);
        simd::select(result, accept, candidate, result);
        done |= accept;
    }
    {
        const real closing = (sum + v[n - 1]) / static_cast<double>(n + 1);
        simd::select(result, done, result, closing);
    }
    // A level that is not finite: the range cases, left to the scalar path.
    const real big = real{} + std::numeric_limits<double>::max();
    const real magnitude = reinterpret_cast<real>(reinterpret_cast<mask>(result) & (mask{} + 0x7fffffffffffffff));
    odd |= ~(mask)(magnitude <= big);
    TOOLBOX_SIMD_UNROLL
    for (int l = 0; l < L; ++l) {
        level[l] = result[l];
        scalar[l] = odd[l] != 0;
    }
    if constexpr (Magnitude) {
        if (x == nullptr) return;
        real clamped;
        simd::select(clamped, (mask)(result < 0), real{}, result);
        real out[N];
        TOOLBOX_SIMD_UNROLL
        for (int i = 0; i < n; ++i) {
            real m = signed_values[i];
            clear_signs<L>(m);
            simd::select(m, (mask)(clamped < m), clamped, m);  // |y_i| > level ? level : |y_i|
            const mask negative = (mask)(signed_values[i] < 0);
            out[i] = reinterpret_cast<real>(reinterpret_cast<mask>(m) ^ (negative & (mask{} + INT64_MIN)));
        }
        store_lanes<L, N, n>(x, x_step, out);
    }
}

template <int L, int n, bool Magnitude, bool CheckPopped>
TOOLBOX_SIMD_INLINE void chunk_of(double* level, unsigned char* scalar, const double* t, const double* y,
                                std::int64_t y_step, int count, double* x, std::int64_t x_step) {
    constexpr int N = network_size_for(n);
    int p = 0;
    for (; p + L <= count; p += L)
        group<L, N, n, Magnitude, CheckPopped>(level + p, scalar + p, t + p, y + p * y_step, y_step,
                                               x == nullptr ? nullptr : x + p * x_step, x_step);
    for (; p < count; ++p) scalar[p] = 1;
}

template <int L, bool Magnitude, bool CheckPopped>
TOOLBOX_SIMD_INLINE void levels(double* level, unsigned char* scalar, const double* t, const double* y,
                              std::int64_t y_step, std::int32_t n, int count, double* x, std::int64_t x_step) {
    switch (n) {
        case 2: return chunk_of<L, 2, Magnitude, CheckPopped>(level, scalar, t, y, y_step, count, x, x_step);
        case 3: return chunk_of<L, 3, Magnitude, CheckPopped>(level, scalar, t, y, y_step, count, x, x_step);
        case 4: return chunk_of<L, 4, Magnitude, CheckPopped>(level, scalar, t, y, y_step, count, x, x_step);
        case 5: return chunk_of<L, 5, Magnitude, CheckPopped>(level, scalar, t, y, y_step, count, x, x_step);
        case 6: return chunk_of<L, 6, Magnitude, CheckPopped>(level, scalar, t, y, y_step, count, x, x_step);
        case 7: return chunk_of<L, 7, Magnitude, CheckPopped>(level, scalar, t, y, y_step, count, x, x_step);
        case 8: return chunk_of<L, 8, Magnitude, CheckPopped>(level, scalar, t, y, y_step, count, x, x_step);
        default:
            for (int p = 0; p < count; ++p) scalar[p] = 1;
    }
}

}  // namespace lanes
}  // namespace scan
