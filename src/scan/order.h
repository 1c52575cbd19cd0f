// SPDX-License-Identifier: BSD-3-Clause
// The records a queue scan reads and the one order it reads them in.
//
// A scan walks a pixel's values from the largest down with running sums;
// its result is defined as the walk over the values sorted in this order,
// so it depends neither on the order of the pixel's components nor on which
// C++ library sorted them. The order is total on the bits:
//   1. a record holding a NaN (in its key or its weight) comes first, so
//      that the walk meets it at once and gives a NaN level;
//   2. then keys in descending order, +0 before -0;
//   3. equal keys by their weights in descending order, +0 before -0.
// Records with the same bits are interchangeable, so any sort that respects
// this order gives the same sequence of bits, and the same result.
#pragma once

#include <cstdint>
#include <cstring>

#include "scan/wide.h"

// A key with the weight that travels with it.
template <typename T>
struct couple {
    T key = 0;
    T weight = 0;

    couple() = default;
    couple(T k, T w) : key(k), weight(w) {}
};

namespace scan {

// The double's bits as a signed integer that orders like the value, with
// -0 below +0 (the total order of IEEE 754 on the non-NaN values).
inline std::int64_t ordered_bits(double v) {
    std::int64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

inline bool is_nan(double v) { return v != v; }

// True when value a is read before value b (a record without a weight).
inline bool comes_first(double a, double b) {
    const bool nan_a = is_nan(a), nan_b = is_nan(b);
    if (nan_a != nan_b) return nan_a;
    return ordered_bits(a) > ordered_bits(b);
}

// Rules 2 and 3 on the bits: the key (a, u) is read before (b, v) when
// a's bits order above b's, or they are the same and u's order above v's.
inline bool bits_first(double a, double u, double b, double v) {
    const std::int64_t ka = ordered_bits(a), kb = ordered_bits(b);
    if (ka != kb) return ka > kb;
    return ordered_bits(u) > ordered_bits(v);
}

// True when couple a is read before couple b.
inline bool comes_first(const couple<double>& a, const couple<double>& b) {
    const bool nan_a = is_nan(a.key) || is_nan(a.weight);
    const bool nan_b = is_nan(b.key) || is_nan(b.weight);
    if (nan_a != nan_b) return nan_a;
    return bits_first(a.key, a.weight, b.key, b.weight);
}

// The same order on keys held as wide numbers (an overflowed product kept
// exact), with their weights; no NaN among them. Keys that compare equal
// have the same mantissa bits but for the sign of a zero, so the rule on
// the mantissas' bits is the rule on the keys'.
inline bool comes_first(const wide& a, double u, const wide& b, double v) {
    if (a > b) return true;
    if (b > a) return false;
    return bits_first(a.m, u, b.m, v);
}

// The order as a comparison object for std::sort.
struct scan_order {
    template <typename R>
    bool operator()(const R& a, const R& b) const {
        return comes_first(a, b);
    }
};

// The same order on values and couples known to hold no NaN, with the
// common case (different keys) decided by one comparison.
struct scan_order_without_nan {
    bool operator()(double a, double b) const {
        if (a != b) return a > b;
        return ordered_bits(a) > ordered_bits(b);
    }
    bool operator()(const couple<double>& a, const couple<double>& b) const {
        if (a.key != b.key) return a.key > b.key;
        return bits_first(a.key, a.weight, b.key, b.weight);
    }
};

// True when the record holds a NaN: placed first, it makes the level NaN.
inline bool holds_nan(double v) { return is_nan(v); }
inline bool holds_nan(const couple<double>& c) { return is_nan(c.key) || is_nan(c.weight); }

}  // namespace scan
