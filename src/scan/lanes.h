// SPDX-License-Identifier: BSD-3-Clause
// The unweighted walk of several pixels at once, one pixel per lane, for
// short vectors (2 .. 8 values). Each lane does exactly the operations of
// the scalar walk (walk.h) on its pixel's values in the same order: the
// network's minimum and maximum steps, then the running sum t + k_1 + ...,
// each candidate divided by the same count, the same comparisons. The lanes
// compute every candidate and keep the first one accepted, which is the one
// the scalar walk stops at, so every level has the scalar walk's bits.
//
// A lane whose pixel is not ordinary is marked for the scalar path, which
// decides it as before: a NaN in t or among the values, two sorted values
// that compare equal (the scan order's tie rule may be needed), or a level
// that is not finite (the range cases of the wide walk). Pixels of the last,
// incomplete group of lanes take the scalar path too.
//
// The lanes are vectors of the compiler's vector extension; the widths (2,
// 4 and 8 doubles: SSE2, AVX2, AVX-512) are chosen at run time through
// isa::chosen(). A compiler without the extension (or without target
// attributes for the wider widths) runs the scalar path or the baseline
// width alone.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "image/isa.h"
#include "scan/network.h"

#if defined(__GNUC__) || defined(__clang__)
#define SCAN_LANES 1
#define SCAN_LANES_INLINE inline __attribute__((always_inline))
#else
#define SCAN_LANES 0
#endif

namespace scan {
namespace lanes {

// The most pixels one call of a lane function decides.
constexpr int chunk = 64;

// Decides pixels p = 0 .. count-1 (count <= chunk): level[p] the walk's
// level of pixel p (t[p], values y[p * y_step + i] or their magnitudes,
// i < n), and scalar[p] nonzero where the pixel must take the scalar path
// (level[p] is then unspecified).
using levels_function = void (*)(double* level, unsigned char* scalar, const double* t, const double* y,
                                 std::int64_t y_step, std::int32_t n, int count);

#if SCAN_LANES

template <int L>
struct types {
    typedef double real __attribute__((vector_size(8 * L)));
    typedef std::int64_t mask __attribute__((vector_size(8 * L)));  // lanes of all ones or all zeros
};

// a < b ? b : a and a < b ? a : b, lane by lane: the network's steps.
// (Vectors by reference: no vector crosses a call boundary by value.)
template <int L>
SCAN_LANES_INLINE void select(typename types<L>::real& out, const typename types<L>::mask& m,
                              const typename types<L>::real& yes, const typename types<L>::real& no) {
    using mask = typename types<L>::mask;
    using real = typename types<L>::real;
    out = reinterpret_cast<real>((reinterpret_cast<mask>(yes) & m) | (reinterpret_cast<mask>(no) & ~m));
}

template <int L>
SCAN_LANES_INLINE void exchange_lanes(typename types<L>::real& high, typename types<L>::real& low) {
    using mask = typename types<L>::mask;
    const auto a = high, b = low;
    const mask m = (mask)(a < b);
    select<L>(high, m, b, a);
    select<L>(low, m, a, b);
}

template <int L, int N, std::size_t... I>
SCAN_LANES_INLINE void sort_lanes(typename types<L>::real* v, std::index_sequence<I...>) {
    (exchange_lanes<L>(v[network_steps<N>[I].high], v[network_steps<N>[I].low]), ...);
}

// One group of L pixels with n values each (n <= N, N the network size).
template <int L, int N, bool Magnitude, bool CheckPopped>
SCAN_LANES_INLINE void group(double* level, unsigned char* scalar, const double* t, const double* y,
                             std::int64_t y_step, std::int32_t n) {
    using real = typename types<L>::real;
    using mask = typename types<L>::mask;
    real v[N];
    real tt;
    double lane[L];
    for (int l = 0; l < L; ++l) lane[l] = t[l];
    std::memcpy(&tt, lane, sizeof tt);
    for (int i = 0; i < N; ++i) {
        for (int l = 0; l < L; ++l) {
            double value = -std::numeric_limits<double>::infinity();
            if (i < n) {
                value = y[l * y_step + i];
                if constexpr (Magnitude) value = std::fabs(value);
            }
            lane[l] = value;
        }
        std::memcpy(&v[i], lane, sizeof v[i]);
    }
    mask odd = (mask)(tt != tt);
    for (int i = 0; i < N; ++i) odd |= (mask)(v[i] != v[i]);
    sort_lanes<L, N>(v, std::make_index_sequence<network_steps<N>.size()>());
    for (int i = 0; i + 1 < N; ++i)
        if (i + 1 < n) odd |= (mask)(v[i] == v[i + 1]);
    // The walk: t above every value is the level; else the first candidate
    // above the next value (and, with CheckPopped, not above the value just
    // read); else the closing formula over all n values.
    mask done = (mask)(tt > v[0]);
    real result = tt;
    real sum = tt;
    for (int step = 1; step < N; ++step) {
        if (step >= n) break;
        sum = sum + v[step - 1];
        const real candidate = sum / static_cast<double>(step + 1);
        mask accept = ~done & (mask)(candidate > v[step]);
        if constexpr (CheckPopped) accept &= (mask)(v[step - 1] >= candidate);
        select<L>(result, accept, candidate, result);
        done |= accept;
    }
    {
        real last = v[0];
        for (int i = 1; i < N; ++i)
            if (i == n - 1) last = v[i];
        const real closing = (sum + last) / static_cast<double>(n + 1);
        select<L>(result, done, result, closing);
    }
    // A level that is not finite: the range cases, left to the scalar path.
    const real big = real{} + std::numeric_limits<double>::max();
    const real magnitude = reinterpret_cast<real>(reinterpret_cast<mask>(result) & (mask{} + 0x7fffffffffffffff));
    odd |= ~(mask)(magnitude <= big);
    for (int l = 0; l < L; ++l) {
        level[l] = result[l];
        scalar[l] = odd[l] != 0;
    }
}

template <int L, int N, bool Magnitude, bool CheckPopped>
SCAN_LANES_INLINE void chunk_of(double* level, unsigned char* scalar, const double* t, const double* y,
                                std::int64_t y_step, std::int32_t n, int count) {
    int p = 0;
    for (; p + L <= count; p += L) group<L, N, Magnitude, CheckPopped>(level + p, scalar + p, t + p, y + p * y_step, y_step, n);
    for (; p < count; ++p) scalar[p] = 1;
}

template <int L, bool Magnitude, bool CheckPopped>
SCAN_LANES_INLINE void levels(double* level, unsigned char* scalar, const double* t, const double* y,
                              std::int64_t y_step, std::int32_t n, int count) {
    switch (n) {
        case 2: return chunk_of<L, 2, Magnitude, CheckPopped>(level, scalar, t, y, y_step, 2, count);
        case 3: return chunk_of<L, 4, Magnitude, CheckPopped>(level, scalar, t, y, y_step, 3, count);
        case 4: return chunk_of<L, 4, Magnitude, CheckPopped>(level, scalar, t, y, y_step, 4, count);
        case 5: return chunk_of<L, 8, Magnitude, CheckPopped>(level, scalar, t, y, y_step, 5, count);
        case 6: return chunk_of<L, 8, Magnitude, CheckPopped>(level, scalar, t, y, y_step, 6, count);
        case 7: return chunk_of<L, 8, Magnitude, CheckPopped>(level, scalar, t, y, y_step, 7, count);
        case 8: return chunk_of<L, 8, Magnitude, CheckPopped>(level, scalar, t, y, y_step, 8, count);
        default:
            for (int p = 0; p < count; ++p) scalar[p] = 1;
    }
}

template <bool Magnitude, bool CheckPopped>
void levels_sse2(double* level, unsigned char* scalar, const double* t, const double* y, std::int64_t y_step,
                 std::int32_t n, int count) {
    levels<2, Magnitude, CheckPopped>(level, scalar, t, y, y_step, n, count);
}

#if TOOLBOX_ISA_TARGETS
template <bool Magnitude, bool CheckPopped>
TOOLBOX_TARGET_AVX2 void levels_avx2(double* level, unsigned char* scalar, const double* t, const double* y,
                                     std::int64_t y_step, std::int32_t n, int count) {
    levels<4, Magnitude, CheckPopped>(level, scalar, t, y, y_step, n, count);
}

template <bool Magnitude, bool CheckPopped>
TOOLBOX_TARGET_AVX512 void levels_avx512(double* level, unsigned char* scalar, const double* t, const double* y,
                                         std::int64_t y_step, std::int32_t n, int count) {
    levels<8, Magnitude, CheckPopped>(level, scalar, t, y, y_step, n, count);
}
#endif

#endif  // SCAN_LANES

// The lane function for `level` (nullptr: the scalar path for every pixel).
// Magnitude: the values are |y_i| (supcone); CheckPopped as in walk.h.
template <bool Magnitude, bool CheckPopped>
levels_function levels_for(isa::Level level) {
#if SCAN_LANES
    switch (level) {
#if TOOLBOX_ISA_TARGETS
        case isa::Level::avx512: return &levels_avx512<Magnitude, CheckPopped>;
        case isa::Level::avx2: return &levels_avx2<Magnitude, CheckPopped>;
#else
        case isa::Level::avx512:
        case isa::Level::avx2:
#endif
        case isa::Level::sse2: return &levels_sse2<Magnitude, CheckPopped>;
        default: return nullptr;
    }
#else
    (void)level;
    return nullptr;
#endif
}

// Whether the lanes take pixels of n values.
inline bool lanes_take(std::int32_t n) { return n >= 2 && n <= 8; }

// The width the lanes of pixels of n values use, at most `have`: the widest
// registers gather short vectors slowly, so short vectors take narrower
// ones. Only the speed depends on it: every width gives the same bits.
inline isa::Level lane_level(isa::Level have, std::int32_t n) {
    const isa::Level most = n <= 4 ? isa::Level::sse2 : isa::Level::avx512;
    return static_cast<int>(have) < static_cast<int>(most) ? have : most;
}

}  // namespace lanes
}  // namespace scan
