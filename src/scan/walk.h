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
#include <cstdint>
#include <limits>

#include "scan/network.h"
#include "scan/order.h"
#include "scan/top.h"

namespace scan {

// The factor of the unweighted walks (never called).
struct no_factor {
    double operator()(double) const { return 1; }
};

// The walk over `top`. True with the level in `result`; false where the
// walk would read past the kept values and the bound cannot decide (only
// when the values were cut, top.count < top.total): the caller then walks
// the reference. A NaN among the values (placed first by the order) gives
// a NaN level; with no value at all the level is t.
template <bool Weighted, bool CheckPopped, typename Factor>
inline bool walk(double& result, double t, const top_values& top, Factor factor) {
    const std::int32_t m = top.total;
    result = t;
    if (m <= 0) return true;
    const int kept = top.count;
    if (kept > 0 && (is_nan(top.key(0)) || (Weighted && is_nan(top.weight(0))))) {
        result = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (t > top.highest) return true;  // the early exit: strict, and false for NaN
    double sum = t;
    double weights = 1;
    for (std::int32_t step = 1; step < m; ++step) {
        if (step - 1 >= kept) return false;
        const double k = top.key(step - 1);
        double candidate;
        if constexpr (Weighted) {
            const double b = factor(top.weight(step - 1));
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
                return true;
            }
        } else {
            // The next value is below the threshold, the last kept one: a
            // candidate at or above the threshold lies above it; any other
            // candidate needs the values that were not kept.
            if (candidate >= top.threshold && (!CheckPopped || k >= candidate)) {
                result = candidate;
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
        const double b = factor(top.weight(m - 1));
        result = (sum + k * b) / (weights + b);
    } else {
        result = (sum + k) / static_cast<double>(m + 1);
    }
    return true;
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
inline double reference_walk(double t, double* values, std::int32_t m) {
    std::sort(values, values + (m > 0 ? m : 0), scan_order());
    top_values top;
    top.keys = values;
    top.count = m > 0 ? m : 0;
    top.total = top.count;
    top.highest = m > 0 ? values[0] : -std::numeric_limits<double>::infinity();
    double result;
    walk<false, CheckPopped>(result, t, top, no_factor());
    return result;
}

// The same for couples, weighted by factor(weight).
template <typename Factor>
inline double reference_walk(double t, couple<double>* records, std::int32_t m, Factor factor) {
    std::sort(records, records + (m > 0 ? m : 0), scan_order());
    top_values top;
    top.keys = &records[0].key;
    top.weight_of = &records[0].weight;
    top.stride = 2;
    top.count = m > 0 ? m : 0;
    top.total = top.count;
    top.highest = m > 0 ? records[0].key : -std::numeric_limits<double>::infinity();
    double result;
    walk<true, false>(result, t, top, factor);
    return result;
}

}  // namespace scan
