// SPDX-License-Identifier: BSD-3-Clause
// Sorting networks: short vectors sorted in descending order by a fixed
// network of compare-exchange steps (Batcher's odd-even merge sort) made of
// minimum and maximum instructions, so the time does not depend on the data
// and nothing branches. The network orders by value alone: values that
// compare equal with different bits (+0 and -0, equal keys with different
// weights) may end in either order, and a NaN has no place in it. The fast
// paths check for those inputs (top.h) and then walk the reference order
// instead (order.h), so the network never decides a result's bits.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "simd/lanes.h"

namespace scan {

// The network width: the most values the scans sort this way.
constexpr int width = 16;

struct exchange {
    std::uint8_t high, low;  // afterwards v[high] >= v[low]
};

// The comparators of Batcher's odd-even merge sort of 2^k values.
template <int N>
constexpr int network_size() {
    int count = 0;
    for (int p = 1; p < N; p += p)
        for (int k = p; k > 0; k /= 2)
            for (int j = k % p; j + k < N; j += k + k)
                for (int i = 0; i < k && i + j + k < N; ++i)
                    if ((i + j) / (p + p) == (i + j + k) / (p + p)) ++count;
    return count;
}

template <int N>
constexpr std::array<exchange, network_size<N>()> network() {
    std::array<exchange, network_size<N>()> steps{};
    int count = 0;
    for (int p = 1; p < N; p += p)
        for (int k = p; k > 0; k /= 2)
            for (int j = k % p; j + k < N; j += k + k)
                for (int i = 0; i < k && i + j + k < N; ++i)
                    if ((i + j) / (p + p) == (i + j + k) / (p + p))
                        steps[count++] = exchange{static_cast<std::uint8_t>(i + j),
                                                  static_cast<std::uint8_t>(i + j + k)};
    return steps;
}

template <int N>
inline constexpr auto network_steps = network<N>();

// One compare-exchange: afterwards a >= b. Written as a maximum and a
// minimum, which compile to single instructions without a branch.
inline double larger(double a, double b) {  // a < b ? b : a
    double high;
    simd::max_lanes(high, b, a);
    return high;
}

inline double smaller(double a, double b) {  // a < b ? a : b
    double low;
    simd::min_lanes(low, a, b);
    return low;
}

// -m when `negative`, else m: the sign bit flipped without a branch.
inline double negated_if(double m, bool negative) {
    std::uint64_t bits;
    std::memcpy(&bits, &m, sizeof bits);
    bits ^= static_cast<std::uint64_t>(negative) << 63;
    std::memcpy(&m, &bits, sizeof bits);
    return m;
}

inline void exchange_values(double& a, double& b) {
    const double high = larger(a, b);
    const double low = smaller(a, b);
    a = high;
    b = low;
}

inline void exchange_pairs(double& a, double& b, double& u, double& v) {
    const double high = larger(a, b);
    const double low = smaller(a, b);
    // The weights follow their keys: a mask from the comparison selects them.
    std::uint64_t ua, ub;
    std::memcpy(&ua, &u, sizeof ua);
    std::memcpy(&ub, &v, sizeof ub);
    const std::uint64_t swap = -static_cast<std::uint64_t>(a < b);
    const std::uint64_t flip = (ua ^ ub) & swap;
    ua ^= flip;
    ub ^= flip;
    std::memcpy(&u, &ua, sizeof ua);
    std::memcpy(&v, &ub, sizeof ub);
    a = high;
    b = low;
}

template <int N, std::size_t... I>
inline void sort_values(double* v, std::index_sequence<I...>) {
    (exchange_values(v[network_steps<N>[I].high], v[network_steps<N>[I].low]), ...);
}

template <int N, std::size_t... I>
inline void sort_pairs(double* key, double* weight, std::index_sequence<I...>) {
    (exchange_pairs(key[network_steps<N>[I].high], key[network_steps<N>[I].low],
                    weight[network_steps<N>[I].high], weight[network_steps<N>[I].low]),
     ...);
}

// Sorts v[0 .. N-1] in descending order, every step unrolled with its
// indices fixed. Exact for values without NaN; +0 and -0 may end in either
// order (the callers check).
template <int N>
inline void sort_values(double* v) {
    sort_values<N>(v, std::make_index_sequence<network_steps<N>.size()>());
}

// The same for (key, weight) pairs, ordered by key.
template <int N>
inline void sort_pairs(double* key, double* weight) {
    sort_pairs<N>(key, weight, std::make_index_sequence<network_steps<N>.size()>());
}

inline bool same_bits(double a, double b) {
    std::uint64_t p, q;
    std::memcpy(&p, &a, sizeof p);
    std::memcpy(&q, &b, sizeof q);
    return p == q;
}

// Sorts the first `count` values (count <= width) of v, which has room for
// `width`, padding with -Inf up to the network size.
inline void sort_prefix(double* v, int count) {
    const double low = -std::numeric_limits<double>::infinity();
    if (count <= 2) {
        for (int i = count; i < 2; ++i) v[i] = low;
        sort_values<2>(v);
    } else if (count <= 4) {
        for (int i = count; i < 4; ++i) v[i] = low;
        sort_values<4>(v);
    } else if (count <= 8) {
        for (int i = count; i < 8; ++i) v[i] = low;
        sort_values<8>(v);
    } else {
        for (int i = count; i < 16; ++i) v[i] = low;
        sort_values<16>(v);
    }
}

inline void sort_prefix(double* key, double* weight, int count) {
    const double low = -std::numeric_limits<double>::infinity();
    for (int i = count; i < (count <= 2 ? 2 : count <= 4 ? 4 : count <= 8 ? 8 : 16); ++i) {
        key[i] = low;
        weight[i] = 0;
    }
    if (count <= 2) {
        sort_pairs<2>(key, weight);
    } else if (count <= 4) {
        sort_pairs<4>(key, weight);
    } else if (count <= 8) {
        sort_pairs<8>(key, weight);
    } else {
        sort_pairs<16>(key, weight);
    }
}

}  // namespace scan
