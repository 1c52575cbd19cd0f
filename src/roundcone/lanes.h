// SPDX-License-Identifier: BSD-3-Clause
// roundcone's pixels, several at once, one pixel per lane of a vector
// register 2 or 4 doubles wide (SSE2, AVX2; see `widest`), the width chosen
// at run time (isa::chosen()); each kernel is written once and compiled once
// per width through simd::function_for.
//
// Pixels of at most 8 values stored densely: the W pixels of a group lie
// side by side (W * N values), so they are read as N whole vectors and
// transposed in registers into v[i] = (value i of each pixel); x is written
// as N whole vectors, each the block's values times the factor of the pixel
// every lane belongs to. Longer vectors, or vectors stored apart: W x W
// blocks read whole and transposed, a gathered tail (long_of).
//
// Every lane does the scalar kernel's operations in its order: the squares
// summed from zero in index order, the square root, the comparison with s,
// the halving and the division, x = f * y; so every width gives the scalar
// kernel's bits. A pixel that is not ordinary (a sum of squares outside the
// normal range, or s NaN) is done again by the scalar kernel, which
// rewrites its outputs.
//
// Each kernel comes in two forms: x and t written with ordinary stores, or
// with stores that do not read the line first (streamed: for outputs larger
// than the last-level cache, see image/streaming.h; x and t then 16-byte
// aligned at the first group, which every later group keeps, and the caller
// fences after the last group). The values stored are the same.
//
// Test builds (TOOLBOX_COUNT_FALLBACKS) count the pixels each width
// projected and those it handed to the scalar kernel.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "simd/dispatch.h"
#include "simd/isa.h"
#include "simd/lanes.h"
#include "simd/stream.h"
#include "simd/target.h"

template <typename T>
void project_L2_epi(T* x, T& t, const T* y, T s, std::int32_t n);

namespace roundcone_lanes {

#if defined(TOOLBOX_COUNT_FALLBACKS)
// Pixels the lanes of each width projected, by isa::Level, pixels of the
// lanes handed to the scalar kernel (not ordinary), and pixels of the lanes
// whose x and t were streamed.
inline std::atomic<std::int64_t> lane_pixels[4] = {{0}, {0}, {0}, {0}};
inline std::atomic<std::int64_t> handed_on{0};
inline std::atomic<std::int64_t> streamed_pixels{0};
inline void count(isa::Level level, std::int64_t pixels, std::int64_t special, bool streamed) {
    lane_pixels[static_cast<int>(level)].fetch_add(pixels - special, std::memory_order_relaxed);
    handed_on.fetch_add(special, std::memory_order_relaxed);
    if (streamed) streamed_pixels.fetch_add(pixels, std::memory_order_relaxed);
}
#else
inline void count(isa::Level, std::int64_t, std::int64_t, bool) {}
#endif

// The widest level the lanes run at. The AVX-512 form compiles from the
// same kernel, but no processor at hand has run or timed it, so none ships
// until it has been measured to win.
constexpr isa::Level widest = isa::Level::avx2;

// The most values per pixel the kernel of whole blocks of pixels takes;
// longer vectors go through the kernel of any length.
constexpr std::int32_t most_values = 8;

// How far ahead of a group the streamed kernel of whole blocks asks for y's
// lines, in values (8 KiB): with the stores not reading x's lines, the
// reads of y are what is left to wait for, and asking early won over the
// hardware's own prefetch here. Only addresses inside y are formed: the
// last groups ask for nothing ahead.
constexpr int prefetch_ahead = 1024;

// Projects groups * width pixels of N values, stored densely: pixel p has
// its values at y + p * N and x + p * N, its scalars at s[p] and t[p].
// Returns how many of them the scalar kernel did.
using groups_function = std::int64_t (*)(double* x, double* t, const double* y, const double* s,
                                         std::int64_t groups);

// Projects groups * width pixels of n values each, pixel p's vectors at
// y + p * y_step and x + p * x_step. Returns how many of them the scalar
// kernel did.
using long_function = std::int64_t (*)(double* x, double* t, const double* y, const double* s, std::int32_t n,
                                       std::int64_t x_step, std::int64_t y_step, std::int64_t groups);

#if TOOLBOX_SIMD_SHUFFLE

// Where value I of pixel l lies among a block's vectors of W lanes: vector
// `at / W`, lane `at % W` for at = l * N + I.
constexpr int source_vector(int W, int N, int I, int l) { return (l * N + I) / W; }
constexpr int source_lane(int W, int N, int I, int l) { return (l * N + I) % W; }

// acc's lanes whose value lies in vector K taken from r[K], the others
// kept, then the same for the vectors after K up to Last.
template <int W, int N, int I, int K, int Last, typename V, std::size_t... Lane>
TOOLBOX_SIMD_INLINE void merge_values(V& acc, const V* r, std::index_sequence<Lane...> lanes) {
    if constexpr (K <= Last) {
        acc = __builtin_shufflevector(acc, r[K],
                                      (source_vector(W, N, I, Lane) == K ? W + source_lane(W, N, I, Lane)
                                                                          : static_cast<int>(Lane))...);
        merge_values<W, N, I, K + 1, Last>(acc, r, lanes);
    }
}

// v[I] = (value I of pixels 0 .. W-1), from the block's vectors r.
template <int W, int N, int I, typename V, std::size_t... Lane>
TOOLBOX_SIMD_INLINE void value_lanes(V* v, const V* r, std::index_sequence<Lane...> lanes) {
    constexpr int first = source_vector(W, N, I, 0);
    constexpr int last = source_vector(W, N, I, W - 1);
    if constexpr (first == last) {
        v[I] = __builtin_shufflevector(r[first], r[first], source_lane(W, N, I, Lane)...);
    } else {
        v[I] = __builtin_shufflevector(
            r[first], r[first + 1],
            (source_vector(W, N, I, Lane) == first       ? source_lane(W, N, I, Lane)
             : source_vector(W, N, I, Lane) == first + 1 ? W + source_lane(W, N, I, Lane)
                                                         : 0)...);
        merge_values<W, N, I, first + 2, last>(v[I], r, lanes);
    }
}

// v[0 .. 3] = the transpose of the 4 x 4 block of rows r[0], r[step],
// r[2 * step], r[3 * step]: pairs of rows interleaved, then their halves
// joined (eight shuffles, where the general merge takes about twenty).
template <int step, typename V>
TOOLBOX_SIMD_INLINE void transpose_square4(V* v, const V* r) {
    const V a0 = __builtin_shufflevector(r[0], r[step], 0, 4, 2, 6);
    const V a1 = __builtin_shufflevector(r[0], r[step], 1, 5, 3, 7);
    const V a2 = __builtin_shufflevector(r[2 * step], r[3 * step], 0, 4, 2, 6);
    const V a3 = __builtin_shufflevector(r[2 * step], r[3 * step], 1, 5, 3, 7);
    v[0] = __builtin_shufflevector(a0, a2, 0, 1, 4, 5);
    v[1] = __builtin_shufflevector(a1, a3, 0, 1, 4, 5);
    v[2] = __builtin_shufflevector(a0, a2, 2, 3, 6, 7);
    v[3] = __builtin_shufflevector(a1, a3, 2, 3, 6, 7);
}

// v[i] = (value i of pixels 0 .. W-1) for i < N, from the vectors r of a
// block of W pixels of N values side by side.
template <int W, int N, typename V, std::size_t... I>
TOOLBOX_SIMD_INLINE void transpose_in(V* v, const V* r, std::index_sequence<I...>) {
    if constexpr (W == 4 && N % 4 == 0) {
        // Pixel l's values 4b .. 4b+3 are vector l * N/4 + b.
        for (int b = 0; b < N / 4; ++b) transpose_square4<N / 4>(v + 4 * b, r + b);
    } else {
        (value_lanes<W, N, static_cast<int>(I)>(v, r, std::make_index_sequence<W>()), ...);
    }
}

// p[0 .. W-1] = the lanes of v: an ordinary store, or streamed (p 16-byte
// aligned).
template <bool Streamed, typename V>
TOOLBOX_SIMD_INLINE void put(double* p, const V& v) {
    if constexpr (Streamed)
        simd::stream_lanes(p, v);
    else
        simd::store(p, v);
}

// The lanes of a group that are not ordinary, projected again by the scalar
// kernel (redo(p) for pixel p = first + l); returns how many there were.
template <int W, typename M, typename Redo>
TOOLBOX_SIMD_INLINE std::int64_t redo_special(const M& ordinary, std::int64_t first, Redo redo) {
    std::int64_t all = -1;
    for (int l = 0; l < W; ++l) all &= ordinary[l];
    if (all != 0) return 0;
    std::int64_t special = 0;
    for (int l = 0; l < W; ++l) {
        if (ordinary[l] != 0) continue;
        redo(first + l);
        ++special;
    }
    return special;
}

// x's block: vector K of the block's values times, in each lane, the factor
// of the pixel the lane belongs to (f * y, the scalar kernel's order).
template <bool Streamed, int W, int N, int K, typename V, std::size_t... Lane>
TOOLBOX_SIMD_INLINE void write_vector(double* x, const V& f, const V& r, std::index_sequence<Lane...>) {
    const V f_of_lanes = __builtin_shufflevector(f, f, ((K * W + static_cast<int>(Lane)) / N)...);
    const V out = f_of_lanes * r;
    put<Streamed>(x + K * W, out);
}

template <bool Streamed, int W, int N, typename V, std::size_t... K>
TOOLBOX_SIMD_INLINE void write_block(double* x, const V& f, const V* r, std::index_sequence<K...>) {
    (write_vector<Streamed, W, N, static_cast<int>(K)>(x, f, r[K], std::make_index_sequence<W>()), ...);
}

// out = the square roots of a's lanes: halves split off and joined again
// in registers down to pairs, each pair by simd::sqrt_lanes (which, for a
// wider vector, would pass it through memory in pairs, and a load of the
// whole vector waiting on those stores stalls).
template <int W, typename V, std::size_t... Lane>
TOOLBOX_SIMD_INLINE void sqrt_in_registers(V& out, const V& a, std::index_sequence<Lane...>) {
    if constexpr (W <= 2) {
        simd::sqrt_lanes(out, a);
    } else {
        using Half = simd::Lanes<W / 2>;
        const Half low = __builtin_shufflevector(a, a, static_cast<int>(Lane)...);
        const Half high = __builtin_shufflevector(a, a, (W / 2 + static_cast<int>(Lane))...);
        Half low_root, high_root;
        sqrt_in_registers<W / 2>(low_root, low, std::make_index_sequence<(W / 4 > 0 ? W / 4 : 1)>());
        sqrt_in_registers<W / 2>(high_root, high, std::make_index_sequence<(W / 4 > 0 ? W / 4 : 1)>());
        out = __builtin_shufflevector(low_root, high_root, static_cast<int>(Lane)..., (W / 2 + static_cast<int>(Lane))...);
    }
}

// The kernel for pixels of N values, at level L (see groups_function).
template <int N, bool Streamed>
struct groups_of {
    template <isa::Level L>
    struct kernel {
        static TOOLBOX_SIMD_INLINE std::int64_t run(double* x, double* t, const double* y, const double* s,
                                                    std::int64_t groups) {
            constexpr int W = simd::at<L>::width;
            using V = typename simd::at<L>::lanes;
            using M = simd::Mask<W>;
            V zero, one, two, smallest, largest;
            simd::broadcast(zero, 0.0);
            simd::broadcast(one, 1.0);
            simd::broadcast(two, 2.0);
            simd::broadcast(smallest, std::numeric_limits<double>::min());
            simd::broadcast(largest, std::numeric_limits<double>::max());
            std::int64_t special = 0;
            for (std::int64_t g = 0; g < groups; ++g) {
                const double* const yg = y + g * W * N;
                if constexpr (Streamed) {
                    const std::int64_t left = (groups - g) * W * N;
                    for (std::int64_t k = prefetch_ahead; k < left && k < prefetch_ahead + W * N; k += 8) {
                        __builtin_prefetch(yg + k);
                    }
                }
                double* const xg = x + g * W * N;
                V r[N], v[N];
                TOOLBOX_SIMD_UNROLL
                for (int k = 0; k < N; ++k) simd::load(r[k], yg + k * W);
                transpose_in<W, N>(v, r, std::make_index_sequence<N>());
                V sum = zero;
                TOOLBOX_SIMD_UNROLL
                for (int i = 0; i < N; ++i) sum = sum + v[i] * v[i];
                V sv;
                simd::load(sv, s + g * W);
                const M ordinary = (sum >= smallest) & (sum <= largest) & (sv == sv);
                V nu, half, t_new, f;
                sqrt_in_registers<W>(nu, sum, std::make_index_sequence<W / 2>());
                const M inside = sv >= nu;
                const V total = sv + nu;
                simd::select(half, total > zero, total / two, zero);
                simd::select(t_new, inside, sv, half);
                simd::select(f, inside, one, half / nu);
                put<Streamed>(t + g * W, t_new);
                write_block<Streamed, W, N>(xg, f, r, std::make_index_sequence<N>());
                special += redo_special<W>(ordinary, g * W, [&](std::int64_t p) {
                    project_L2_epi<double>(x + p * N, t[p], y + p * N, s[p], N);
                });
            }
            return special;
        }
    };
};

// Pixels of any length n, W at a time, one pixel per lane, wherever they
// lie: pixel l of a group at y + l * y_step and x + l * x_step. The values
// go in as W x W blocks (W values of each pixel, read whole and transposed
// in registers) and a tail of fewer than W gathered value by value; x is
// written along each pixel's own vector, W values at a time, times its
// factor. Returns how many of the pixels the scalar kernel did. Streamed:
// x_step even, so that every pixel's vector starts 16-byte aligned.
template <bool Streamed>
struct long_of {
    template <isa::Level L>
    struct kernel {
        static TOOLBOX_SIMD_INLINE std::int64_t run(double* x, double* t, const double* y, const double* s,
                                                    std::int32_t n, std::int64_t x_step, std::int64_t y_step,
                                                    std::int64_t groups) {
            constexpr int W = simd::at<L>::width;
            using V = typename simd::at<L>::lanes;
            using M = simd::Mask<W>;
            V zero, one, two, smallest, largest;
            simd::broadcast(zero, 0.0);
            simd::broadcast(one, 1.0);
            simd::broadcast(two, 2.0);
            simd::broadcast(smallest, std::numeric_limits<double>::min());
            simd::broadcast(largest, std::numeric_limits<double>::max());
            std::int64_t special = 0;
            // Streamed, with the pixels side by side: y's lines asked for
            // ahead, as in the kernel of whole blocks.
            const bool ask_ahead = Streamed && y_step == n;
            for (std::int64_t g = 0; g < groups; ++g) {
                const double* const yg = y + g * W * y_step;
                double* const xg = x + g * W * x_step;
                if (ask_ahead) {
                    const std::int64_t left = (groups - g) * W * y_step;
                    for (std::int64_t k = prefetch_ahead; k < left && k < prefetch_ahead + W * y_step; k += 8) {
                        __builtin_prefetch(yg + k);
                    }
                }
                V sum = zero;
                std::int32_t i = 0;
                for (; i + W <= n; i += W) {
                    V r[W], v[W];
                    TOOLBOX_SIMD_UNROLL
                    for (int l = 0; l < W; ++l) simd::load(r[l], yg + l * y_step + i);
                    transpose_in<W, W>(v, r, std::make_index_sequence<W>());
                    TOOLBOX_SIMD_UNROLL
                    for (int k = 0; k < W; ++k) sum = sum + v[k] * v[k];
                }
                for (; i < n; ++i) {
                    V v;
                    TOOLBOX_SIMD_UNROLL
                    for (int l = 0; l < W; ++l) simd::set_lane(v, l, yg[l * y_step + i]);
                    sum = sum + v * v;
                }
                V sv;
                simd::load(sv, s + g * W);
                const M ordinary = (sum >= smallest) & (sum <= largest) & (sv == sv);
                V nu, half, t_new, f;
                sqrt_in_registers<W>(nu, sum, std::make_index_sequence<W / 2>());
                const M inside = sv >= nu;
                const V total = sv + nu;
                simd::select(half, total > zero, total / two, zero);
                simd::select(t_new, inside, sv, half);
                simd::select(f, inside, one, half / nu);
                put<Streamed>(t + g * W, t_new);
                for (int l = 0; l < W; ++l) {
                    const double f_l = simd::get_lane(f, l);
                    V f_of_pixel;
                    simd::broadcast(f_of_pixel, f_l);
                    const double* const yl = yg + l * y_step;
                    double* const xl = xg + l * x_step;
                    std::int32_t j = 0;
                    for (; j + W <= n; j += W) {
                        V r;
                        simd::load(r, yl + j);
                        const V out = f_of_pixel * r;
                        put<Streamed>(xl + j, out);
                    }
                    for (; j < n; ++j) xl[j] = f_l * yl[j];
                }
                special += redo_special<W>(ordinary, g * W, [&](std::int64_t p) {
                    project_L2_epi<double>(x + p * x_step, t[p], y + p * y_step, s[p], n);
                });
            }
            return special;
        }
    };
};

template <bool Streamed, std::size_t... N>
groups_function groups_at(isa::Level level, std::int32_t n, std::index_sequence<N...>) {
    groups_function chosen = nullptr;
    ((n == static_cast<std::int32_t>(N) + 1
          ? (void)(chosen = simd::function_for<groups_of<static_cast<int>(N) + 1, Streamed>::template kernel,
                                               isa::Level::sse2, widest>(level))
          : (void)0),
     ...);
    return chosen;
}

#endif  // TOOLBOX_SIMD_SHUFFLE

// The level the lanes use for pixels of n values with `have` chosen: the
// one compiled at or below it, or scalar (no lanes) where none is.
inline isa::Level lane_level(isa::Level have, std::int32_t n) {
#if TOOLBOX_SIMD_SHUFFLE
    if (n >= 1) return simd::compiled_level(have, isa::Level::sse2, widest);
#else
    (void)have;
    (void)n;
#endif
    return isa::Level::scalar;
}

// The lane function for pixels of any length at `level`, a level lane_level
// gives (nullptr: none), streamed or not.
inline long_function long_for(isa::Level level, bool streamed) {
#if TOOLBOX_SIMD_SHUFFLE
    if (level != isa::Level::scalar)
        return streamed ? simd::function_for<long_of<true>::kernel, isa::Level::sse2, widest>(level)
                        : simd::function_for<long_of<false>::kernel, isa::Level::sse2, widest>(level);
#else
    (void)level;
    (void)streamed;
#endif
    return nullptr;
}

// The lanes' width in pixels at `level` (0: none).
constexpr int width(isa::Level level) {
    return level == isa::Level::sse2 ? 2 : level == isa::Level::avx2 ? 4 : level == isa::Level::avx512 ? 8 : 0;
}

// The lane function for pixels of n values at `level`, a level lane_level
// gives (nullptr: none), streamed or not.
inline groups_function groups_for(isa::Level level, std::int32_t n, bool streamed) {
#if TOOLBOX_SIMD_SHUFFLE
    if (level != isa::Level::scalar && n >= 1 && n <= most_values)
        return streamed ? groups_at<true>(level, n, std::make_index_sequence<most_values>())
                        : groups_at<false>(level, n, std::make_index_sequence<most_values>());
#else
    (void)level;
    (void)n;
    (void)streamed;
#endif
    return nullptr;
}

}  // namespace roundcone_lanes
