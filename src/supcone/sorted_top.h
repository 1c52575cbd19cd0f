// The largest values of a short vector in descending order, found without a
// heap: the fast paths of the queue scans. A max-priority queue gives up its
// values largest first, so a scan over the queue reads exactly the values in
// descending order; wherever that order is unique bit for bit, a scan over a
// sorted copy gives the same sums, the same candidates and the same result.
// It is unique unless two values that compare equal differ in their bits
// (+0 and -0, or equal keys with different weights), or a NaN is present
// (a NaN has no place in the order, and where the heap puts it depends on
// the heap's own steps). The callers detect those inputs and take the queue.
//
// Sorting is a fixed network of compare-exchange steps (Batcher's odd-even
// merge sort) made of minimum and maximum instructions, so the time does not
// depend on the data. A longer vector is first cut down to the values above
// a lower bound of the level (the first candidates of the scan): in exact
// arithmetic no other value is popped, and wherever a scan reaches below
// the kept values and cannot decide from the bound alone, it falls back to
// the queue.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sorted_top {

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
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(b), _mm_set_sd(a)));
#else
    return a < b ? b : a;
#endif
}

inline double smaller(double a, double b) {  // a < b ? a : b
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(a), _mm_set_sd(b)));
#else
    return a < b ? a : b;
#endif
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

// True when no two neighbours of the descending values v[0 .. count-1]
// compare equal with different bits (+0 beside -0): the queue's order is
// then this order, bit for bit.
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
// by std::sort. `exact` is false when that order is not the queue's bit for
// bit (a NaN, equal values with different bits); the scan then takes the
// queue.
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
        std::copy(store, store + count, top.values);
        sort_prefix(top.values, count);
    } else {
        std::sort(store, store + count, [](double a, double b) { return a > b; });
        top.keys = store;
    }
    top.exact = order_is_unique(top.keys, count);
}

// The same for (key, weight) pairs get(i, key, weight) of the components
// with use(i); `bound(keys, weights)` gives the threshold from the three
// largest keys and their weights. `store` has room for n pairs (a struct of
// two doubles, `key` and `weight`).
template <typename Pair, typename Use, typename Get, typename Bound>
inline void collect_pairs(top_values& top, std::int32_t n, Use use, Get get, Bound bound, Pair* store) {
    static_assert(sizeof(Pair) == 2 * sizeof(double), "a pair is two adjacent doubles");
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
            nan |= k != k || k == low;
            top.values[total] = k;
            top.weights[total] = w;
            ++total;
        }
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
        nan |= k != k;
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
        for (int i = 0; i < count; ++i) {
            top.values[i] = store[i].key;
            top.weights[i] = store[i].weight;
        }
        sort_prefix(top.values, top.weights, count);
        top.exact = order_is_unique(top.values, top.weights, count);
    } else {
        std::sort(store, store + count, [](const Pair& a, const Pair& b) { return a.key > b.key; });
        top.keys = &store[0].key;
        top.weight_of = &store[0].weight;
        top.stride = 2;
        bool unique = true;
        for (int i = 0; i + 1 < count; ++i)
            if (top.key(i) == top.key(i + 1) &&
                (!same_bits(top.key(i), top.key(i + 1)) || !same_bits(top.weight(i), top.weight(i + 1))))
                unique = false;
        top.exact = unique;
    }
}

// The weighted scan over the kept keys and their weights, shared by the
// l-infinity epigraph and the max-function level: running sums of k * b and
// of b in pop order, b = factor(weight) (1 / w^2 for the one, w^2 for the
// other); total components have a weight other than 0. False when the kept
// keys cannot decide, and the queue must.
template <typename Factor>
inline bool weighted_level(double& result, double t, const top_values& top, Factor factor) {
    const std::int32_t m = top.total;
    result = t;
    if (m <= 0 || t > top.highest) return true;
    const int kept = top.count;
    double sum = t;
    double weights = 1;
    for (std::int32_t step = 1; step < m; ++step) {
        if (step - 1 >= kept) return false;
        const double k = top.key(step - 1);
        const double v = top.weight(step - 1);
        const double b = factor(v);
        sum = sum + k * b;
        weights = weights + b;
        const double f = sum / weights;
        if (step < kept) {
            if (f > top.key(step)) {
                result = f;
                return true;
            }
        } else {
            if (f >= top.threshold) {
                result = f;
                return true;
            }
            return false;
        }
    }
    if (kept < m) return false;
    const double k = top.key(m - 1);
    const double v = top.weight(m - 1);
    const double b = factor(v);
    result = (sum + k * b) / (weights + b);
    return true;
}

}  // namespace sorted_top
