// SPDX-License-Identifier: BSD-3-Clause
// The values a fast path walks: the largest values of a pixel in the scan
// order (order.h), found without sorting them all. Up to `width` values are
// sorted by a network; a longer vector is first cut down to the values at
// or above a lower bound of the level (the first candidates of the walk):
// in exact arithmetic the walk reads no other value, and wherever it would
// read past the kept values and cannot decide from the bound alone, the
// pixel takes the reference walk. `exact` is false where the network's
// order may differ from the scan order in some bit (a NaN, values that
// compare equal with different bits); the pixel then takes the reference
// walk too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "scan/counts.h"
#include "scan/network.h"
#include "scan/order.h"

namespace scan {

// True when no two neighbours of the descending values v[0 .. count-1]
// compare equal with different bits (+0 beside -0): the scan order is then
// this order, bit for bit.
inline bool order_is_unique(const double* v, int count) {  // count >= 0
    for (int i = 0; i + 1 < count; ++i)
        if (v[i] == v[i + 1] && !same_bits(v[i], v[i + 1])) return false;
    return true;
}

// The same for keys with their weights: equal keys must come with equal
// bits in both.
inline bool order_is_unique(const double* key, const double* weight, int count) {
    for (int i = 0; i + 1 < count; ++i)
        if (key[i] == key[i + 1] && (!same_bits(key[i], key[i + 1]) || !same_bits(weight[i], weight[i + 1])))
            return false;
    return true;
}

// The largest values of a vector for a scan: key(i) (and weight(i)) for
// i = 0 .. count-1 in descending order, which are all the vector's values
// at or above `threshold` (every other one lies below it); `highest` is the largest value of all (-Inf for none)
// and `total` the number of values. Up to `width` values sit in the
// struct, sorted by the network; more sit in the caller's storage, sorted
// by std::sort in the scan order. `exact` is false when the order may not
// be the scan order bit for bit (a NaN, equal values with different bits
// side by side after a network); the pixel then takes the reference walk.
struct top_values {
    double values[width];
    double weights[width];
    const double* keys = values;   // key(i) = keys[i * stride]
    const double* weight_of = weights;
    int stride = 1;
    int count = 0;
    std::int32_t total = 0;
    double threshold = -std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    bool exact = true;

    double key(int i) const { return keys[static_cast<std::ptrdiff_t>(i) * stride]; }
    double weight(int i) const { return weight_of[static_cast<std::ptrdiff_t>(i) * stride]; }
};

// The three largest of the values added (-Inf while fewer), without a
// branch.
struct largest_three {
    double first = -std::numeric_limits<double>::infinity();
    double second = -std::numeric_limits<double>::infinity();
    double third = -std::numeric_limits<double>::infinity();

    void add(double v) {
        const double below_first = smaller(first, v);
        first = larger(first, v);
        const double below_second = smaller(second, below_first);
        second = larger(second, below_first);
        third = larger(third, below_second);
    }
};

// The values get(i), i = 0 .. n-1. Up to `width` of them are all sorted;
// for more, `bound(largest)` gives the threshold from the three largest
// (a lower bound of the level), and only the values at or above it are
// kept.
// `store` has room for n values.
template <typename Get, typename Bound>
inline void collect(top_values& top, std::int32_t n, Get get, Bound bound, double* store) {
    const double low = -std::numeric_limits<double>::infinity();
    top.total = n > 0 ? n : 0;
    bool nan = false;
    if (n <= width) {
        for (std::int32_t i = 0; i < n; ++i) {
            const double v = get(i);
            nan |= v != v;
            top.values[i] = v;
        }
        SCAN_COUNT(network_pixels);
        sort_prefix(top.values, static_cast<int>(top.total));
        top.count = static_cast<int>(top.total);
        top.threshold = low;
        top.highest = top.count > 0 ? top.values[0] : low;
        top.exact = !nan && order_is_unique(top.values, top.count);
        return;
    }
    // The three largest values, kept by minimum and maximum steps in two
    // independent sets (even and odd positions), then merged.
    largest_three even, odd;
    std::int32_t i = 0;
    for (; i + 1 < n; i += 2) {
        const double u = get(i), v = get(i + 1);
        nan |= (u != u) | (v != v);
        even.add(u);
        odd.add(v);
    }
    if (i < n) {
        const double u = get(i);
        nan |= u != u;
        even.add(u);
    }
    even.add(odd.first);
    even.add(odd.second);
    even.add(odd.third);
    top.highest = even.first;
    if (nan) {
        top.exact = false;
        return;
    }
    const double largest[3] = {even.first, even.second, even.third};
    const double threshold = bound(largest);
    top.threshold = threshold;
    int count = 0;
    for (std::int32_t i = 0; i < n; ++i) {  // gathered without a branch
        const double v = get(i);
        store[count] = v;
        count += v >= threshold;
    }
    top.count = count;
    if (count <= width) {
        SCAN_COUNT(cut_pixels);
        std::copy(store, store + count, top.values);
        sort_prefix(top.values, count);
        top.exact = order_is_unique(top.values, count);
    } else {
        // Sorted in the scan order itself: exact whatever the ties.
        SCAN_COUNT(cut_sorted_pixels);
        std::sort(store, store + count, scan_order_without_nan());
        top.keys = store;
        top.exact = true;
    }
}

// The same for (key, weight) pairs get(i, key, weight) of the components
// with use(i); `bound(keys, weights)` gives the threshold from the three
// largest keys and their weights. `store` has room for n pairs (a struct of
// two doubles, `key` and `weight`).
template <typename Use, typename Get, typename Bound>
inline void collect_pairs(top_values& top, std::int32_t n, Use use, Get get, Bound bound, couple<double>* store) {
    static_assert(sizeof(couple<double>) == 2 * sizeof(double), "a couple is two adjacent doubles");
    const double low = -std::numeric_limits<double>::infinity();
    bool nan = false;
    std::int32_t total = 0;
    if (n <= width) {
        for (std::int32_t i = 0; i < n; ++i) {
            if (!use(i)) continue;
            double k, w;
            get(i, k, w);
            // A key of -Inf could change places with the padding of the
            // network, which carries no weight of its own.
            nan |= k != k || w != w || k == low;
            top.values[total] = k;
            top.weights[total] = w;
            ++total;
        }
        SCAN_COUNT(network_pixels);
        sort_prefix(top.values, top.weights, static_cast<int>(total));
        top.total = total;
        top.count = static_cast<int>(total);
        top.threshold = low;
        top.highest = total > 0 ? top.values[0] : low;
        top.exact = !nan && order_is_unique(top.values, top.weights, top.count);
        return;
    }
    // The three largest keys with their weights.
    double keys[3] = {low, low, low}, weights[3] = {0, 0, 0};
    for (std::int32_t i = 0; i < n; ++i) {
        if (!use(i)) continue;
        double k, w;
        get(i, k, w);
        nan |= k != k || w != w || k == low;
        ++total;
        if (k > keys[2]) {
            int j = 2;
            while (j > 0 && k > keys[j - 1]) {
                keys[j] = keys[j - 1];
                weights[j] = weights[j - 1];
                --j;
            }
            keys[j] = k;
            weights[j] = w;
        }
    }
    top.total = total;
    top.highest = keys[0];
    if (nan) {
        top.exact = false;
        return;
    }
    const double threshold = bound(keys, weights);
    top.threshold = threshold;
    // Pairs gathered without a branch, key and weight side by side.
    int count = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        if (!use(i)) continue;
        double k, w;
        get(i, k, w);
        store[count].key = k;
        store[count].weight = w;
        count += k >= threshold;
    }
    top.count = count;
    if (count <= width) {
        SCAN_COUNT(cut_pixels);
        for (int i = 0; i < count; ++i) {
            top.values[i] = store[i].key;
            top.weights[i] = store[i].weight;
        }
        sort_prefix(top.values, top.weights, count);
        top.exact = order_is_unique(top.values, top.weights, count);
    } else {
        // Sorted in the scan order itself: exact whatever the ties.
        SCAN_COUNT(cut_sorted_pixels);
        std::sort(store, store + count, scan_order_without_nan());
        top.keys = &store[0].key;
        top.weight_of = &store[0].weight;
        top.stride = 2;
        top.exact = true;
    }
}

}  // namespace scan
