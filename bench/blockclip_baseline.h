// SPDX-License-Identifier: BSD-3-Clause
// The projection blockclip shipped before its present algorithm, kept for
// the benchmark as the baseline that every case is compared with: the rows
// sorted, the breakpoints of all rows radix-sorted into one table and walked
// once, its scratch taken array by array.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "blockclip/blockclip.h"
#include "scratch_arrays.h"

namespace blockclip_baseline {

namespace blockclip_detail {

// The scratch arrays of one call.
using scratch = scratch_arrays<scratch_heap>;

// Radix keys: the unsigned order of the keys is the order of the values,
// NaN above +Inf, -0 as +0; value_of inverts key_of (a NaN gives some NaN).
inline std::uint64_t key_of(double v) {
    if (v != v) return ~std::uint64_t(0);
    if (v == 0) v = 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits >> 63) ? ~bits : bits | (std::uint64_t(1) << 63);
}

inline double value_of(std::uint64_t key) {
    const std::uint64_t bits = (key >> 63) ? key ^ (std::uint64_t(1) << 63) : ~key;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Digits of `bits` bits, two sets of counts per digit: alternate keys count
// into alternate sets, so that runs of keys with the same digit do not wait
// on one counter.
template <int bits>
constexpr std::int64_t radix_counts_for = 2 * (64 / bits) * (std::int64_t(1) << bits);
constexpr std::int64_t radix_counts = radix_counts_for<8>;

// Sorts keys[0 .. count-1] into ascending order, stably, `bits` bits a
// pass, moving the payload (if any) along; `spare_keys` and `spare_payload`
// have room for count entries, `counts` for radix_counts_for<bits>. Only the
// digits in which the keys differ are sorted on. Returns true when the
// sorted keys end in the spare arrays.
template <int bits>
inline bool radix_sort(std::uint64_t* keys, std::uint64_t* spare_keys, std::int32_t* payload,
                       std::int32_t* spare_payload, std::int64_t count, std::int64_t* counts) {
    constexpr int radix_bits = bits;
    constexpr int radix_digits = 64 / bits;
    constexpr std::int64_t radix_buckets = std::int64_t(1) << bits;
    constexpr std::uint64_t mask = radix_buckets - 1;
    if (count <= 1) return false;
    std::uint64_t any = 0, all = ~std::uint64_t(0);
    for (std::int64_t i = 0; i < count; ++i) {
        any |= keys[i];
        all &= keys[i];
    }
    const std::uint64_t differ = any ^ all;
    int varying[radix_digits];
    int passes = 0;
    for (int d = 0; d < radix_digits; ++d)
        if ((differ >> (radix_bits * d)) & mask) varying[passes++] = d;
    if (passes == 0) return false;
    std::memset(counts, 0, sizeof(std::int64_t) * 2 * radix_buckets * passes);
    std::int64_t* const even = counts;
    std::int64_t* const odd = counts + radix_buckets * passes;
    std::int64_t i = 0;
    for (; i + 1 < count; i += 2) {
        const std::uint64_t a = keys[i], b = keys[i + 1];
        for (int p = 0; p < passes; ++p) {
            const int shift = radix_bits * varying[p];
            ++even[p * radix_buckets + ((a >> shift) & mask)];
            ++odd[p * radix_buckets + ((b >> shift) & mask)];
        }
    }
    for (; i < count; ++i)
        for (int p = 0; p < passes; ++p) ++even[p * radix_buckets + ((keys[i] >> (radix_bits * varying[p])) & mask)];
    std::uint64_t* from = keys;
    std::uint64_t* to = spare_keys;
    std::int32_t* from_payload = payload;
    std::int32_t* to_payload = spare_payload;
    for (int p = 0; p < passes; ++p) {
        std::int64_t* const c = even + p * radix_buckets;
        const std::int64_t* const c2 = odd + p * radix_buckets;
        const int shift = radix_bits * varying[p];
        std::int64_t position = 0;
        for (std::int64_t b = 0; b < radix_buckets; ++b) {
            const std::int64_t here = c[b] + c2[b];
            c[b] = position;
            position += here;
        }
        if (payload) {
            for (std::int64_t e = 0; e < count; ++e) {
                const std::int64_t at = c[(from[e] >> shift) & mask]++;
                to[at] = from[e];
                to_payload[at] = from_payload[e];
            }
            std::swap(from_payload, to_payload);
        } else {
            for (std::int64_t e = 0; e < count; ++e) to[c[(from[e] >> shift) & mask]++] = from[e];
        }
        std::swap(from, to);
    }
    return passes % 2 == 1;
}

}  // namespace blockclip_detail

inline bool proj_mixed_ball_fast(double* y, double eta, const double* x, const double* w, std::int32_t M,
                                 std::int32_t N, const scratch_heap& heap = c_heap) {
    using namespace blockclip_detail;
    blockclip_detail::scratch scratch(heap);
    const std::int64_t rows = M > 0 ? M : 0;
    const std::int64_t columns = N > 0 ? N : 0;
    const std::int64_t elements = rows * columns;

    // 1. Copy.
    if (elements > 0) std::memcpy(y, x, sizeof(double) * static_cast<std::size_t>(elements));

    // 2. Row maxima, column by column; then S in row order and J.
    double* const maxima = scratch.take<double>(rows);
    if (!maxima) return false;
    for (std::int64_t k = 0; k < rows; ++k) maxima[k] = 0;
    for (std::int64_t j = 0; j < columns; ++j) {
        const double* const column = x + rows * j;
        for (std::int64_t k = 0; k < rows; ++k) {
            const double a = std::fabs(column[k]);
            maxima[k] = a > maxima[k] ? a : maxima[k];
        }
    }
    double S = 0;
    std::int32_t J = 0;
    for (std::int64_t k = 0; k < rows; ++k) {
        S = S + w[k] * maxima[k];
        if (maxima[k] > 0) ++J;
    }

    // 3. Inside the ball.
    if (eta >= S || J == 0) {
        scratch.release();
        return true;
    }

    const std::int64_t width = columns + 1;
    const std::int64_t total = std::int64_t(J) * width;
    std::int32_t* const active = scratch.take<std::int32_t>(J);
    double* const weights = scratch.take<double>(J);
    // The magnitude table, then the breakpoints as radix keys with their
    // groups, each with a second buffer for the sorts.
    double* const magnitudes = scratch.take<double>(total);
    std::uint64_t* const keys = scratch.take<std::uint64_t>(total);
    std::uint64_t* const spare_keys = scratch.take<std::uint64_t>(total);
    std::int32_t* const groups = scratch.take<std::int32_t>(total);
    std::int32_t* const spare_groups = scratch.take<std::int32_t>(total);
    std::int64_t* const counts_of_digits = scratch.take<std::int64_t>(radix_counts);
    std::int64_t* const counts = scratch.take<std::int64_t>(J);
    std::int64_t* const last = scratch.take<std::int64_t>(J);
    // The level of every row, +Inf for the rows that are not active (the
    // clip of step 12 then leaves them as they are).
    double* const levels = scratch.take<double>(rows);
    if (!active || !weights || !magnitudes || !keys || !spare_keys || !groups || !spare_groups ||
        !counts_of_digits || !counts || !last || !levels) {
        scratch.release();
        return false;
    }

    // 4. Active rows and their weights.
    {
        std::int32_t g = 0;
        for (std::int64_t k = 0; k < rows; ++k) {
            if (maxima[k] > 0) {
                active[g] = static_cast<std::int32_t>(k);
                weights[g] = w[k];
                ++g;
            }
        }
    }

    // 5. Magnitude table, each block (the row's N magnitudes and a 0)
    // sorted in descending order. The magnitudes are gathered for runs of
    // rows at once, column by column, so that each cache line of x read
    // serves every row of the run.
    constexpr std::int32_t run = 16;
    for (std::int32_t g0 = 0; g0 < J; g0 += run) {
        const std::int32_t g1 = g0 + run < J ? g0 + run : J;
        for (std::int64_t j = 0; j < columns; ++j) {
            const double* const column = x + rows * j;
            for (std::int32_t g = g0; g < g1; ++g) {
                const double a = std::fabs(column[active[g]]);
                magnitudes[g * width + j] = std::isnan(a) ? 0.0 : a;
            }
        }
        for (std::int32_t g = g0; g < g1; ++g) {
            double* const block = magnitudes + g * width;
            block[columns] = 0;
            std::sort(block, block + width, [](double a, double b) { return a > b; });
        }
    }

    // 6. Breakpoints v_g(t) = (a_g(0) + ... + a_g(t-1)) - t * a_g(t), as keys.
    for (std::int32_t g = 0; g < J; ++g) {
        const double* const a = magnitudes + g * width;
        std::uint64_t* const k = keys + g * width;
        std::int32_t* const h = groups + g * width;
        k[0] = key_of(0.0);
        h[0] = g;
        double s = 0;
        for (std::int64_t t = 1; t < width; ++t) {
            s = s + a[t - 1];
            k[t] = key_of(s - static_cast<double>(t) * a[t]);
            h[t] = g;
        }
    }

    // 7. Merge.
    const bool in_spare = radix_sort<8>(keys, spare_keys, groups, spare_groups, total, counts_of_digits);
    const std::uint64_t* const sorted = in_spare ? spare_keys : keys;
    const std::int32_t* const group = in_spare ? spare_groups : groups;

    // 8. Start state.
    for (std::int32_t g = 0; g < J; ++g) counts[g] = 0;
    std::int64_t L = -1;
    while (L + 1 < total && value_of(sorted[L + 1]) <= 0) {
        ++L;
        const std::int32_t g = group[L];
        ++counts[g];
        last[g] = L;
    }
    double u = 0;
    for (std::int32_t g = 0; g < J; ++g) u = u - weights[g] / static_cast<double>(counts[g]);
    double e = S;

    // 9. Walk.
    if (L + 1 < total) {
        double A = e + (value_of(sorted[L + 1]) - value_of(sorted[L])) * u;
        while (A > eta) {
            const std::int32_t h = group[L + 1];
            const std::int64_t C = counts[h];
            e = A;
            counts[h] = C + 1;
            u = u + weights[h] / static_cast<double>(C);
            if (C + 1 <= columns) u = u - weights[h] / static_cast<double>(C + 1);
            L = L + 1;
            last[h] = L;
            if (L + 1 >= total) break;
            A = A + (value_of(sorted[L + 1]) - value_of(sorted[L])) * u;
        }
    }

    // 10. The common mass.
    const double v = (u * value_of(sorted[L]) + (eta - e)) / u;

    // 11. Levels, never negative.
    for (std::int64_t k = 0; k < rows; ++k) levels[k] = std::numeric_limits<double>::infinity();
    for (std::int32_t g = 0; g < J; ++g) {
        const std::int64_t c = counts[g];
        double mu = 0;
        if (c <= columns) {
            const double reciprocal = 1 / static_cast<double>(c);
            mu = magnitudes[g * width + (c - 1)] - (v - value_of(sorted[last[g]])) * reciprocal;
            if (mu < 0) mu = 0;
        }
        levels[active[g]] = mu;
    }

    // 12. Clip, column by column: no entry exceeds +Inf, so the rows that
    // are not active keep their values.
    for (std::int64_t j = 0; j < columns; ++j) {
        double* const out = y + rows * j;
        const double* const column = x + rows * j;
        for (std::int64_t k = 0; k < rows; ++k) {
            const double z = column[k];
            const double mu = levels[k];
            if (z > mu || -z > mu) out[k] = z >= 0 ? mu : -mu;
        }
    }

    // 13. Release.
    scratch.release();
    return true;
}

}  // namespace blockclip_baseline
