// SPDX-License-Identifier: BSD-3-Clause
// blockclip's projection by the steps as first written: every row sorted,
// the breakpoints of all rows merged into one sorted table and walked once,
// the running sums of the walk in double. A test-only reference: the shipped
// kernel must agree with it up to the walk's rounding.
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

namespace steps_as_written {

// One breakpoint of the merged table: v_g(t) of active row g.
struct breakpoint {
    std::int32_t group;  // the active row g, by its position among the active rows
    double value;        // v_g(t): the l1 mass of the row above the level a_g(t)
};

// qsort order of the magnitudes: the larger first. NaN goes after every
// number, so that the order stays total (qsort needs a consistent order to
// stay inside the array).
inline int compare_desc(const void* a, const void* b) {
    const double p = *static_cast<const double*>(a);
    const double q = *static_cast<const double*>(b);
    if (p > q) return -1;
    if (p < q) return 1;
    if (p == q) return 0;
    return std::isnan(p) ? (std::isnan(q) ? 0 : 1) : -1;
}

// qsort order of the breakpoints: the smaller value first, NaN after every
// number, and records of equal value by increasing group. Records of equal
// value are consumed together by the walk and would give the same result in
// any order in exact arithmetic, but the slope is a running sum, so their
// order decides its rounding. qsort leaves the order of equal records to the
// C library (stable on one platform, not on another); with the group as the
// second key the sorted table, and so every bit of the result, is the same
// in every build.
inline int compare_breakpoints(const void* a, const void* b) {
    const breakpoint& r = *static_cast<const breakpoint*>(a);
    const breakpoint& s = *static_cast<const breakpoint*>(b);
    const double p = r.value;
    const double q = s.value;
    if (p < q) return -1;
    if (p > q) return 1;
    if (!(p == q)) {
        if (!std::isnan(p)) return -1;
        if (!std::isnan(q)) return 1;
    }
    return r.group < s.group ? -1 : (r.group > s.group ? 1 : 0);
}

namespace detail {

// The scratch arrays of one call.
using scratch = scratch_arrays<scratch_heap>;

}  // namespace detail



// Writes the projection of the M x N matrix x (column-major) onto the ball of
// radius eta with the row weights w[0 .. M-1] into y (M*N elements, whose
// contents on entry do not matter; y and x do not overlap). Returns false,
// with every scratch array released, when scratch memory cannot be had;
// the contents of y are then unspecified.
//
// NaN entries of x count as zeros in the norm (they never exceed a row's
// maximum, and their magnitudes enter the tables as 0) and come back
// unchanged. Whatever the values, no table is read or written outside its
// bounds.
inline bool proj_mixed_ball(double* y, double eta, const double* x, const double* w,
                            std::int32_t M, std::int32_t N, const scratch_heap& heap = c_heap) {
    detail::scratch scratch(heap);
    const std::int64_t rows = M > 0 ? M : 0;
    const std::int64_t columns = N > 0 ? N : 0;
    const std::int64_t elements = rows * columns;

    // 1. Copy.
    for (std::int64_t i = 0; i < elements; ++i) y[i] = x[i];

    // 2. Row maxima, their weighted sum S and the number of active rows.
    double* const maxima = scratch.take<double>(rows);
    if (!maxima) return false;
    double S = 0;
    std::int32_t J = 0;
    for (std::int64_t k = 0; k < rows; ++k) {
        double m = 0;
        for (std::int64_t j = 0; j < columns; ++j) {
            const double a = std::fabs(x[k + rows * j]);
            if (a > m) m = a;
        }
        maxima[k] = m;
        S = S + w[k] * m;
        if (m > 0) ++J;
    }

    // 3. Inside the ball: y is x. With no active row there is nothing to
    // clip either (only a negative or NaN radius gets here with J = 0).
    if (eta >= S || J == 0) {
        scratch.release();
        return true;
    }

    const std::int64_t width = columns + 1;       // a_g(0) .. a_g(N)
    const std::int64_t total = std::int64_t(J) * width;
    std::int32_t* const active = scratch.take<std::int32_t>(J);
    double* const weights = scratch.take<double>(J);
    double* const magnitudes = scratch.take<double>(total, true);
    breakpoint* const table = scratch.take<breakpoint>(total);
    std::int64_t* const counts = scratch.take<std::int64_t>(J);
    // The position of the last record of each row consumed so far: the
    // record the level of step 11 starts from.
    std::int64_t* const last = scratch.take<std::int64_t>(J);
    double* const levels = scratch.take<double>(J);
    if (!active || !weights || !magnitudes || !table || !counts || !last || !levels) {
        scratch.release();
        return false;
    }

    // 4. Active rows and their weights, in increasing row order.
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

    // 5. Magnitude table: block g holds the row's magnitudes and a final 0,
    // all N+1 sorted in descending order.
    for (std::int32_t g = 0; g < J; ++g) {
        double* const block = magnitudes + g * width;
        const double* const row = x + active[g];
        for (std::int64_t j = 0; j < columns; ++j) {
            const double a = std::fabs(row[rows * j]);
            block[j] = std::isnan(a) ? 0.0 : a;
        }
        std::qsort(block, static_cast<std::size_t>(width), sizeof(double), compare_desc);
    }

    // 6. Breakpoints v_g(t) = (a_g(0) + ... + a_g(t-1)) - t * a_g(t).
    for (std::int32_t g = 0; g < J; ++g) {
        const double* const a = magnitudes + g * width;
        breakpoint* const records = table + g * width;
        records[0].group = g;
        records[0].value = 0;
        double s = 0;
        for (std::int64_t t = 1; t < width; ++t) {
            s = s + a[t - 1];
            records[t].group = g;
            records[t].value = s - static_cast<double>(t) * a[t];
        }
    }

    // 7. Merge: the whole table in ascending order of value.
    std::qsort(table, static_cast<std::size_t>(total), sizeof(breakpoint), compare_breakpoints);

    // 8. Start state: every record of value <= 0 is consumed. Each active row
    // has its v_g(0) = 0 among them, so every count is at least 1 and L >= 0.
    for (std::int32_t g = 0; g < J; ++g) counts[g] = 0;
    std::int64_t L = -1;
    while (L + 1 < total && table[L + 1].value <= 0) {
        ++L;
        const std::int32_t g = table[L].group;
        ++counts[g];
        last[g] = L;
    }
    double u = 0;  // slope of the mixed norm of the clipped matrix in v
    for (std::int32_t g = 0; g < J; ++g) u = u - weights[g] / static_cast<double>(counts[g]);
    double e = S;  // the mixed norm at the breakpoint L

    // 9. Walk: consume the next record while the norm at it still exceeds
    // eta. The walk stops at the end of the table, where every row has
    // consumed all its breakpoints.
    if (L + 1 < total) {
        double A = e + (table[L + 1].value - table[L].value) * u;
        while (A > eta) {
            const std::int32_t h = table[L + 1].group;
            const std::int64_t C = counts[h];
            e = A;
            counts[h] = C + 1;
            u = u + weights[h] / static_cast<double>(C);
            if (C + 1 <= columns) u = u - weights[h] / static_cast<double>(C + 1);
            L = L + 1;
            last[h] = L;
            if (L + 1 >= total) break;
            A = A + (table[L + 1].value - table[L].value) * u;
        }
    }

    // 10. The common mass every clipped row gives up.
    const double v = (u * table[L].value + (eta - e)) / u;

    // 11. Levels. A level is never negative: rounding can take it just
    // below 0 (with eta = 0 above all), and an overflowing norm can make it
    // -Inf; a clip at a negative level would flip the signs of the entries
    // and turn zeros into nonzeros, so such a level is 0.
    for (std::int32_t g = 0; g < J; ++g) {
        const std::int64_t c = counts[g];
        double mu = 0;
        if (c <= columns) {
            const double reciprocal = 1 / static_cast<double>(c);
            mu = magnitudes[g * width + (c - 1)] - (v - table[last[g]].value) * reciprocal;
            if (mu < 0) mu = 0;
        }
        levels[g] = mu;
    }

    // 12. Clip every entry of an active row whose magnitude exceeds the
    // row's level, keeping its sign.
    for (std::int32_t g = 0; g < J; ++g) {
        const double mu = levels[g];
        double* const out = y + active[g];
        const double* const row = x + active[g];
        for (std::int64_t j = 0; j < columns; ++j) {
            const double z = row[rows * j];
            if (z > mu || -z > mu) out[rows * j] = z >= 0 ? mu : -mu;
        }
    }

    // 13. Release.
    scratch.release();
    return true;
}


}  // namespace steps_as_written
