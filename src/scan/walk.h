// SPDX-License-Identifier: BSD-3-Clause
// The walk of a queue scan: the values of a pixel read in the scan order
// (order.h), largest first, with running sums, until the candidate level
// lies above the next value; else the closing formula over all values. The
// reference is this walk over a plainly sorted copy of the records; the
// fast paths run the same walk over the values a network kept (top.h), so
// every path does the same operations on the same values in the same order.
//
// The walks differ only in three points, fixed at compile time:
//   Weighted      candidates (t + sum k_j b_j) / (1 + sum b_j), b_j = factor(weight_j);
//                 otherwise (t + sum k_j) / (j + 1);
//   CheckPopped   a candidate is accepted only if the value just read is not
//                 below it (the unweighted l-infinity epigraph);
//   the factor    1 / w^2 (l-infinity epigraph) or w^2 (max function).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "scan/network.h"
#include "scan/order.h"
#include "scan/top.h"
#include "scan/wide.h"
#include "simd/target.h"

namespace scan {

// The factor of the unweighted walks (never called).
struct no_factor {
    double operator()(double) const { return 1; }
    wide operator()(const wide&) const { return to_wide(1); }
};

// True when the factor b of a weight v other than 0 overflowed or left the
// normal range (b is a square or its inverse, never negative).
inline bool irregular_factor(double v, double b) {
    // Without a branch: the walks test it at every step.
    const int out = static_cast<int>(b < std::numeric_limits<double>::min()) |
                    static_cast<int>(b > std::numeric_limits<double>::max());
    return (static_cast<int>(v != 0) & out) != 0;
}

// The walk over `top` (no NaN among its values: the reference walk gives
// those the NaN level first). True with the level in `result`; false where
// the walk would read past the kept values and the bound cannot decide
// (only when the values were cut, top.count < top.total): the caller then
// walks the reference. With no value at all the level is t.
//
// `extreme` is set where the plain doubles may not have given the right
// level: a factor that overflowed or left the normal range (a weight beyond
// about 1e154 or below 1e-154, or infinite), or a level that is not finite.
// The fast paths then take the reference walk, which decides whether the
// walk in wide numbers is needed (wide_needed).
template <bool Weighted, bool CheckPopped, typename Factor>
inline bool walk(double& result, bool& extreme, double t, const top_values& top, Factor factor) {
    const std::int32_t m = top.total;
    result = t;
    extreme = false;
    if (m <= 0 || t > top.highest) return true;  // the early exit: strict, and false for NaN
    const int kept = top.count;
    double sum = t;
    double weights = 1;
    bool irregular = false;
    const double big = std::numeric_limits<double>::max();
    for (std::int32_t step = 1; step < m; ++step) {
        if (step - 1 >= kept) return false;
        const double k = top.key(step - 1);
        double candidate;
        if constexpr (Weighted) {
            const double v = top.weight(step - 1);
            const double b = factor(v);
            irregular |= irregular_factor(v, b);
            sum = sum + k * b;
            weights = weights + b;
            candidate = sum / weights;
        } else {
            sum = sum + k;
            candidate = sum / static_cast<double>(step + 1);
        }
        if (step < kept) {
            if (candidate > top.key(step) && (!CheckPopped || k >= candidate)) {
                result = candidate;
                extreme = irregular || !(std::fabs(result) <= big);
                return true;
            }
        } else {
            // The next value is below the threshold, the last kept one: a
            // candidate at or above the threshold lies above it; any other
            // candidate needs the values that were not kept.
            if (candidate >= top.threshold && (!CheckPopped || k >= candidate)) {
                result = candidate;
                extreme = irregular || !(std::fabs(result) <= big);
                return true;
            }
            return false;
        }
    }
    if (kept < m) return false;
    // No candidate lay above the next value: every value is active, and the
    // last one is the smallest.
    const double k = top.key(m - 1);
    if constexpr (Weighted) {
        const double v = top.weight(m - 1);
        const double b = factor(v);
        irregular |= irregular_factor(v, b);
        result = (sum + k * b) / (weights + b);
    } else {
        result = (sum + k) / static_cast<double>(m + 1);
    }
    extreme = irregular || !(std::fabs(result) <= big);
    return true;
}

// Whether an extreme plain walk over all values of `top` needs the walk in
// wide numbers: a factor out of the normal range, or a level that is not
// finite though t and every value are (the plain sums overflowed).
template <bool Weighted, typename Factor>
inline bool wide_needed(double level, double t, const top_values& top, Factor factor) {
    const double big = std::numeric_limits<double>::max();
    if constexpr (Weighted) {
        for (std::int32_t j = 0; j < top.total; ++j)
            if (irregular_factor(top.weight(j), factor(top.weight(j)))) return true;
    }
    return !(std::fabs(level) <= big) && std::fabs(t) <= big && std::fabs(top.key(0)) <= big &&
           std::fabs(top.key(top.total - 1)) <= big;
}

// The walk of `walk` (the same operations in the same order) in wide
// numbers, over all m values key_at(j) (wide) with weight_at(j), in the scan
// order, without NaN: finite inputs give finite levels, whatever the range.
// A weight whose factor is infinite (an infinite weight in the max-function
// level) pins the level at its value: every later candidate is that value.
// The level itself, as a wide number.
template <bool Weighted, bool CheckPopped, typename KeyAt, typename WeightAt, typename Factor>
inline wide wide_walk_level(double t, std::int32_t m, KeyAt key_at, WeightAt weight_at, Factor factor) {
    if (m <= 0 || to_wide(t) > key_at(0)) return to_wide(t);
    wide sum = to_wide(t);
    wide weights = to_wide(1);
    bool pinned = false;
    wide level{};
    for (std::int32_t step = 1; step <= m; ++step) {
        const wide k = key_at(step - 1);
        wide candidate;
        if (pinned) {
            candidate = level;
        } else if constexpr (Weighted) {
            const wide b = factor(to_wide(weight_at(step - 1)));
            if (!std::isfinite(b.m)) {
                pinned = true;
                level = k;
                candidate = k;
            } else {
                sum = sum + k * b;
                weights = weights + b;
                candidate = sum / weights;
            }
        } else {
            sum = sum + k;
            candidate = sum / to_wide(static_cast<double>(step + 1));
        }
        if (step == m) return candidate;  // the closing formula
        if (candidate > key_at(step) && (!CheckPopped || !(candidate > k))) return candidate;
    }
    return to_wide(t);  // not reached
}

template <bool Weighted, bool CheckPopped, typename KeyAt, typename WeightAt, typename Factor>
inline double wide_walk(double t, std::int32_t m, KeyAt key_at, WeightAt weight_at, Factor factor) {
    return to_double(wide_walk_level<Weighted, CheckPopped>(t, m, key_at, weight_at, factor));
}

template <bool Weighted, bool CheckPopped, typename Factor>
inline double wide_walk(double t, const top_values& top, Factor factor) {
    return wide_walk<Weighted, CheckPopped>(
        t, top.total, [&top](std::int32_t j) { return to_wide(top.key(j)); },
        [&top](std::int32_t j) { return top.weight(j); }, factor);
}

// The lower bounds of the level that cut a long vector (top.h): the first
// candidates of the walk, from the three largest values (and their
// weights). Only the speed depends on how good a bound they are.
inline auto first_candidates(double t) {
    return [t](const double* largest) {
        double sum = t, bound = -std::numeric_limits<double>::infinity();
        for (int j = 0; j < 3; ++j) {
            if (!(largest[j] > bound)) break;
            sum = sum + largest[j];
            bound = larger(bound, sum / (j + 2));
        }
        return bound;
    };
}

template <typename Factor>
inline auto first_candidates(double t, Factor factor) {
    return [t, factor](const double* key, const double* weight) {
        double sum = t, weights = 1, bound = -std::numeric_limits<double>::infinity();
        for (int j = 0; j < 3; ++j) {
            if (!(key[j] > bound)) break;
            const double b = factor(weight[j]);
            sum = sum + key[j] * b;
            weights = weights + b;
            bound = larger(bound, sum / weights);
        }
        return bound;
    };
}

// The reference walk: values[0 .. m-1] sorted in place in the scan order,
// then walked.
template <bool CheckPopped>
// The reference walks are the fast paths' rare way out: kept out of line, so
// that they do not weigh on the code of the fast paths around them.
TOOLBOX_OUT_OF_LINE inline double reference_walk(double t, double* values, std::int32_t m) {
    if (m <= 0) return t;
    std::sort(values, values + m, scan_order());
    top_values top;
    top.keys = values;
    top.count = m;
    top.total = m;
    top.highest = values[0];
    if (is_nan(values[0])) return std::numeric_limits<double>::quiet_NaN();  // placed first
    double result;
    bool extreme;
    walk<false, CheckPopped>(result, extreme, t, top, no_factor());
    if (extreme && wide_needed<false>(result, t, top, no_factor())) return wide_walk<false, CheckPopped>(t, top, no_factor());
    return result;
}

// The same for couples, weighted by factor(weight).
template <typename Factor>
TOOLBOX_OUT_OF_LINE inline double reference_walk(double t, couple<double>* records, std::int32_t m, Factor factor) {
    if (m <= 0) return t;
    std::sort(records, records + m, scan_order());
    top_values top;
    top.keys = &records[0].key;
    top.weight_of = &records[0].weight;
    top.stride = 2;
    top.count = m;
    top.total = m;
    top.highest = records[0].key;
    if (holds_nan(records[0])) return std::numeric_limits<double>::quiet_NaN();  // placed first
    double result;
    bool extreme;
    walk<true, false>(result, extreme, t, top, factor);
    if (extreme && wide_needed<true>(result, t, top, factor)) return wide_walk<true, false>(t, top, factor);
    return result;
}

}  // namespace scan
