// SPDX-License-Identifier: BSD-3-Clause
// blockclip's rounds: the common mass v* found exactly and without sorting
// anything, for rows of more than 16 entries, of 5 to 16 at radii above a
// fifth of the norm, and a zero radius.
// - For any set A of entries of row k (c entries of sum S), (S - v) / c is
//   at most mu_k(v), with equality when A is the set of entries above the
//   level; so mu_k(v) is the largest of these values over all sets, and
//   Phi_A(v) = sum_k w_k max(0, (S_k - v) / c_k) is at most Phi(v) for any
//   choice of sets. Its root is a lower bound of v*.
// - The state is a common mass v <= v* and one level per row with
//   level_k <= mu_k(v). Every round takes, for each row, the set of entries
//   above its level (one pass over x, column by column, in the layout the
//   host gives), solves the model of those sets for its root (a Newton walk
//   over the rows, from the left), and sets each level to the model's
//   (S_k - v) / c_k. The bounds hold after every round; at a round whose
//   sets are those of the round before, the levels are the exact levels of
//   the model's root and the model is Phi itself there: v is v*.
// - The first sets are the rows' maxima, so at large radii the levels start
//   close to the result; a row whose whole l1 norm is at most v stays at
//   level 0 for good and is not read again, so at small radii the passes
//   shrink to the rows still alive.
// The rounds end with the closing step (common.h): the last sets' model
// solved once more in pairs of doubles. Host-free.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>


#include "blockclip/common.h"
#include "image/interrupt.h"
#include "simd/dispatch.h"
#include "simd/isa.h"
#include "simd/lanes.h"

namespace blockclip_detail {

// The per-row state, M entries each, all carved from the one block.
struct rows_state {
    double* maxima;  // m_k, scaled
    double* levels;  // level_k, scaled
    double* counts;  // c_k: entries above the level (an integer, exact in a double)
    double* sums;    // S_k: their sum, compensated: sums + errors
    double* errors;
    double* weights;  // w_k, scaled
    double* before;   // c_k of the round before
    double* depths;   // D_k = S_k - S_p, p the pivot row of the model
    double* slopes;   // w_k / c_k
    std::int32_t* alive;  // the rows still read by the passes (l1 norm above v, or not yet known)
    std::int32_t* work;   // the rows alive in the model
    static constexpr std::size_t doubles_per_row = 10;
    static std::size_t doubles_for(std::int64_t rows) { return static_cast<std::size_t>(rows) * doubles_per_row; }
    rows_state(double* block, std::int64_t rows)
        : maxima(block), levels(block + rows), counts(block + 2 * rows), sums(block + 3 * rows),
          errors(block + 4 * rows), weights(block + 5 * rows), before(block + 6 * rows), depths(block + 7 * rows),
          slopes(block + 8 * rows), alive(reinterpret_cast<std::int32_t*>(block + 9 * rows)),
          work(alive + rows) {}
};

// a = |z| lane by lane (the sign bits cleared).
// One entry of magnitude a of a row at level `level`: counted and added to
// the compensated sum s + e when it lies above the level (zeros added
// otherwise, which change nothing).
inline void take_entry(double a, double level, double& s, double& e, double& c) {
    const bool above = a > level;
    const double b = above ? a : 0.0;
    const double t = s + b;
    const double z = t - s;
    e += (s - (t - z)) + (b - z);
    s = t;
    c += above ? 1.0 : 0.0;
}

// One entry of each of W rows (the lanes of V): take_entry lane by lane,
// z the entries, a their magnitudes times `unit`.
template <typename V>
TOOLBOX_SIMD_INLINE void take_lanes(const V& z, const V& unit, const V& level, V& s, V& e, V& c) {
    V a, b, one, zero, counted;
    magnitude(a, z);
    a = a * unit;
    simd::broadcast(zero, 0.0);
    simd::broadcast(one, 1.0);
    const auto above = a > level;
    simd::select(b, above, a, zero);
    const V t = s + b;
    const V d = t - s;
    e = e + ((s - (t - d)) + (b - d));
    s = t;
    simd::select(counted, above, one, zero);
    c = c + counted;
}

// A level's passes over every row (the kernels of gather_sets, one per
// vector width; simd/dispatch.h).
template <isa::Level L>
struct row_passes {
    using V = typename simd::at<L>::lanes;
    static constexpr int W = simd::at<L>::width;

    // Rows k0 .. k0 + n - 1, n <= vectors * W, their state in registers
    // over every column; lanes past the n-th are rows that are not read
    // (level +Inf, entries 0) and not written.
    template <int vectors>
    static TOOLBOX_SIMD_INLINE void block(const rows_state& st, const double* x, std::int64_t rows,
                                          std::int64_t columns, const V& unit, std::int64_t k0, std::int64_t n) {
        V level[vectors], s[vectors], e[vectors], c[vectors];
        for (int v = 0; v < vectors; ++v) {
            simd::broadcast(s[v], 0.0);
            e[v] = c[v] = s[v];
            if ((v + 1) * W <= n) {
                simd::load(level[v], st.levels + k0 + v * W);
            } else {
                simd::broadcast(level[v], std::numeric_limits<double>::infinity());
                for (int l = 0; v * W + l < n; ++l) simd::set_lane(level[v], l, st.levels[k0 + v * W + l]);
            }
        }
        // A vector filled in part reads on into the next column (entries
        // of other rows, whatever they hold, never above a level of +Inf)
        // wherever that stays inside x, and lane by lane in the columns
        // after.
        const int full = static_cast<int>(n / W), part = static_cast<int>(n % W);
        const std::int64_t read_end = k0 + (full + 1) * W;  // past the vector, from the column's start
        for (std::int64_t j = 0; j < columns; ++j) {
            const double* const column = x + rows * j + k0;
            for (int v = 0; v < full; ++v) {
                V z;
                simd::load(z, column + v * W);
                take_lanes(z, unit, level[v], s[v], e[v], c[v]);
            }
            if (part > 0) {
                V z;
                if (rows * j + read_end <= rows * columns) {
                    simd::load(z, column + full * W);
                } else {
                    simd::broadcast(z, 0.0);
                    for (int l = 0; l < part; ++l) simd::set_lane(z, l, column[full * W + l]);
                }
                take_lanes(z, unit, level[full], s[full], e[full], c[full]);
            }
        }
        for (int v = 0; v < vectors; ++v) {
            for (int l = 0; l < W && v * W + l < n; ++l) {
                const std::int64_t k = k0 + v * W + l;
                st.sums[k] = simd::get_lane(s[v], l);
                st.errors[k] = simd::get_lane(e[v], l);
                st.counts[k] = simd::get_lane(c[v], l);
            }
        }
    }

    // Every row, 4 W rows at a time in registers over every column (the
    // last rows in a block of as many vectors as they need).
    static TOOLBOX_SIMD_INLINE void in_registers(const rows_state* st, const double* x, std::int64_t rows,
                                                 std::int64_t columns, double unit_value) {
        V unit;
        simd::broadcast(unit, unit_value);
        std::int64_t k0 = 0;
        for (; k0 + 4 * W <= rows; k0 += 4 * W) block<4>(*st, x, rows, columns, unit, k0, 4 * W);
        const std::int64_t rest = rows - k0;
        switch ((rest + W - 1) / W) {
        case 0: break;
        case 1: block<1>(*st, x, rows, columns, unit, k0, rest); break;
        case 2: block<2>(*st, x, rows, columns, unit, k0, rest); break;
        case 3: block<3>(*st, x, rows, columns, unit, k0, rest); break;
        default: block<4>(*st, x, rows, columns, unit, k0, rest); break;
        }
    }

    // Every row, column by column, W rows a step, the state in memory.
    static TOOLBOX_SIMD_INLINE void by_columns(const rows_state* st, const double* x, std::int64_t rows,
                                               std::int64_t columns, double unit_value) {
        V unit;
        simd::broadcast(unit, unit_value);
        for (std::int64_t k = 0; k < rows; ++k) st->counts[k] = st->sums[k] = st->errors[k] = 0;
        for (std::int64_t j = 0; j < columns; ++j) {
            const double* const column = x + rows * j;
            std::int64_t k = 0;
            for (; k + W <= rows; k += W) {
                V z, level, s, e, c;
                simd::load(z, column + k);
                simd::load(level, st->levels + k);
                simd::load(s, st->sums + k);
                simd::load(e, st->errors + k);
                simd::load(c, st->counts + k);
                take_lanes(z, unit, level, s, e, c);
                simd::store(st->sums + k, s);
                simd::store(st->errors + k, e);
                simd::store(st->counts + k, c);
            }
            for (; k < rows; ++k)
                take_entry(std::fabs(column[k]) * unit_value, st->levels[k], st->sums[k], st->errors[k],
                           st->counts[k]);
        }
    }
};

template <isa::Level L>
struct rows_in_registers {
    static TOOLBOX_SIMD_INLINE void run(const rows_state* st, const double* x, std::int64_t rows,
                                        std::int64_t columns, double unit) {
        row_passes<L>::in_registers(st, x, rows, columns, unit);
    }
};

template <isa::Level L>
struct rows_by_columns {
    static TOOLBOX_SIMD_INLINE void run(const rows_state* st, const double* x, std::int64_t rows,
                                        std::int64_t columns, double unit) {
        row_passes<L>::by_columns(st, x, rows, columns, unit);
    }
};

// Test builds (TOOLBOX_COUNT_FALLBACKS) may put passes of their own in
// place of the table's entries for all rows (a width compiled for another
// target than the table's, say); null: the table's. The shipped binaries
// have no such hook.
#if defined(TOOLBOX_COUNT_FALLBACKS)
struct passes_for_tests {
    simd::function_of<rows_in_registers> in_registers = nullptr;
    simd::function_of<rows_by_columns> by_columns = nullptr;
};
inline passes_for_tests passes_in_tests;
#endif

// One pass: for every row k of the list (all rows when `rows_of` is null),
// counts, sums and errors receive the entries whose scaled magnitude exceeds
// levels[k], column by column. Each row sees its entries in column order,
// whichever loop runs, so every path gives the same bits.
inline void gather_sets(const rows_state& st, const double* x, std::int64_t rows, std::int64_t columns,
                        double unit, const std::int32_t* rows_of, std::int64_t listed) {
    double* const __restrict counts = st.counts;
    double* const __restrict sums = st.sums;
    double* const __restrict errors = st.errors;
    const double* const __restrict levels = st.levels;
    if (rows_of == nullptr) {
        // Few rows, short rows, or more rows than the caches hold the state
        // of: blocks of rows in registers over every column. Otherwise
        // column by column, the state in memory.
        const bool in_registers = rows <= 8 || columns <= 64 || rows > 8192;
        const isa::Level level = isa::chosen();
        auto pass = in_registers ? simd::function_for<rows_in_registers>(level)
                                 : simd::function_for<rows_by_columns>(level);
#if defined(TOOLBOX_COUNT_FALLBACKS)
        const auto given = in_registers ? passes_in_tests.in_registers : passes_in_tests.by_columns;
        if (given != nullptr) pass = given;
#endif
        pass(&st, x, rows, columns, unit);
    } else if (columns <= 64) {
        // Short rows: one row at a time, its state in registers.
        for (std::int64_t i = 0; i < listed; ++i) {
            const std::int32_t k = rows_of[i];
            const double level = levels[k];
            double s = 0, e = 0, c = 0;
            for (std::int64_t j = 0; j < columns; ++j) take_entry(std::fabs(x[k + rows * j]) * unit, level, s, e, c);
            sums[k] = s;
            errors[k] = e;
            counts[k] = c;
        }
    } else {
        for (std::int64_t i = 0; i < listed; ++i) {
            const std::int32_t k = rows_of[i];
            counts[k] = sums[k] = errors[k] = 0;
        }
        for (std::int64_t j = 0; j < columns; ++j) {
            const double* const __restrict column = x + rows * j;
            for (std::int64_t i = 0; i < listed; ++i) {
                const std::int32_t k = rows_of[i];
                take_entry(std::fabs(column[k]) * unit, levels[k], sums[k], errors[k], counts[k]);
            }
        }
    }
}

// The rows of list[0 .. listed-1] alive at depth t (D_k + t > 0), written to
// work in the same order (work may be list itself), and their sums
// sum r_k D_k and sum r_k: compensated, the rows at even positions of the
// list in one pair of sums and those at odd positions in another, added at
// the end (two chains of additions side by side; a row that is not alive
// adds zeros, which changes no sum). Both sums in the lanes of one pair.
// Returns the number of rows alive.
template <typename Depth>
inline std::int64_t alive_rows(const std::int32_t* list, std::int64_t listed, double t, Depth depth_of,
                               const double* slopes, std::int32_t* work, double& below, double& rate) {
    std::int64_t n = 0;
    compensated_pair even, odd;
    const auto term = [&](std::int32_t k) {
        const double D = depth_of(k);
        const bool alive = D + t > 0;
        work[n] = k;
        n += alive ? 1 : 0;
        return alive ? pair_of(slopes[k] * D, slopes[k]) : pair_of(0, 0);
    };
    std::int64_t i = 0;
    for (; i + 2 <= listed; i += 2) {
        const std::int32_t k0 = list[i], k1 = list[i + 1];
        even.add(term(k0));
        odd.add(term(k1));
    }
    if (i < listed) even.add(term(list[i]));
    below = (simd::get_lane(even.s, 0) + simd::get_lane(odd.s, 0)) +
            (simd::get_lane(even.e, 0) + simd::get_lane(odd.e, 0));
    rate = (simd::get_lane(even.s, 1) + simd::get_lane(odd.s, 1)) +
           (simd::get_lane(even.e, 1) + simd::get_lane(odd.e, 1));
    return n;
}

// The root of the model sum_k w_k max(0, (S_k - v) / c_k) = eta over the
// listed rows, not below the current v, found as the depth t = S_p - v below
// a pivot row p of the largest S: with D_k = S_k - S_p (at most 0) and
// r_k = w_k / c_k, row k is alive where D_k + t > 0 and its level is
// (D_k + t) / c_k, so the model reads sum_alive r_k (D_k + t) = eta. Taking
// the differences first keeps levels that are tiny beside the entries
// exact; a form in v itself would lose them to cancellation in S_k - v.
// Newton steps from the left in v (t decreases): each solves the linear
// model of the rows alive at the current t (kept in `work`, in row order)
// and the walk stops when no row dies. Where the model is below eta at the
// current t already, t stays. A row that dies stays dead, as t only falls.
// `first_depth(k)` gives D_k on the first visit of each row (and may store
// it in depths[k]); later visits read depths[k].
template <typename Depth>
inline double model_depth(double t, double eta, const std::int32_t* list, std::int64_t listed, std::int32_t* work,
                          const double* depths, const double* slopes, std::int64_t most_steps, Depth first_depth) {
    double below, R;
    std::int64_t n = alive_rows(list, listed, t, first_depth, slopes, work, below, R);
    const auto stored = [depths](std::int32_t k) { return depths[k]; };
    for (std::int64_t step = 0; step < most_steps; ++step) {
        if (!(R > 0)) return t;  // no weighted row is alive: the model is 0 from here on
        const double next = (eta - below) / R;
        if (!(next < t)) return t;
        t = next;
        const std::int64_t still = alive_rows(work, n, t, stored, slopes, work, below, R);
        if (still == n) return t;
        n = still;
    }
    return t;
}

// The common mass v, a lower bound of v*, as a compensated pair high + low.
struct common_mass {
    double high = 0, low = 0;
    // v = S_p - t, the rounding error of the subtraction kept.
    void set(double s_high, double s_low, double t) {
        const double h = s_high - t;
        const double z = h - s_high;
        low = ((s_high - (h - z)) + (-t - z)) + s_low;
        high = h;
    }
};

// A zero radius: Phi(v) = 0 from the largest l1 norm of a row of positive
// weight on, so those rows' levels are exactly 0, and v is that norm. A row
// of weight 0 is still clipped at its level for that mass. Returns false
// when interrupted.
inline bool zero_radius_mass(const rows_state& st, const double* x, const double* w, std::int64_t rows,
                             std::int64_t columns, double unit, parallel::Checkpoints& checks, common_mass& v) {
    for (std::int64_t k = 0; k < rows; ++k) st.levels[k] = 0;
    gather_sets(st, x, rows, columns, unit, nullptr, 0);
    if (checks.stop_after(rows * columns)) return false;
    bool first = true;
    for (std::int64_t k = 0; k < rows; ++k) {
        if (!(w[k] > 0)) continue;  // w, not the scaled weights: a weight scaled to 0 still counts
        if (first || st.sums[k] > v.high || (st.sums[k] == v.high && st.errors[k] > v.low)) {
            v.high = st.sums[k];
            v.low = st.errors[k];
            first = false;
        }
    }
    return true;
}

// The first sets: each listed row's maximum alone (c_k = 1, S_k = m_k), the
// pivot the first row of the largest maximum. A few steps only: any depth
// they reach gives a bound, and the rounds take it from there.
inline void first_mass(const rows_state& st, std::int64_t listed, double budget, common_mass& v) {
    const double* const maxima = st.maxima;
    double* const depths = st.depths;
    const std::int32_t* const alive = st.alive;
    std::int32_t p = alive[0];
    for (std::int64_t i = 1; i < listed; ++i)
        if (maxima[alive[i]] > maxima[p]) p = alive[i];
    for (std::int64_t i = 0; i < listed; ++i) {
        const std::int32_t k = alive[i];
        depths[k] = maxima[k] - maxima[p];
        st.slopes[k] = st.weights[k];
    }
    const double t = model_depth(maxima[p], budget, alive, listed, st.work, depths, st.slopes, 3,
                                 [depths](std::int32_t k) { return depths[k]; });
    v.set(maxima[p], 0, t);
}

// The sets of a round's pass made ready for the model: a row whose level
// reached its maximum (v = 0 up to rounding) takes its maximum alone, still
// a set that bounds the level; the slopes w_k / c_k; the pivot p, the first
// row of the largest compensated S_k. Returns whether every set is the one
// of the round before (never so in the first round).
inline bool settle_sets(const rows_state& st, std::int64_t listed, bool first_round, std::int32_t& pivot) {
    double* const counts = st.counts;
    double* const sums = st.sums;
    double* const errors = st.errors;
    const std::int32_t* const alive = st.alive;
    bool same = !first_round;
    std::int32_t p = alive[0];
    double top_high = sums[p], top_low = errors[p];  // S_p
    for (std::int64_t i = 0; i < listed; ++i) {
        const std::int32_t k = alive[i];
        if (counts[k] == 0) {
            counts[k] = 1;
            sums[k] = st.maxima[k];
            errors[k] = 0;
        }
        if (counts[k] != st.before[k]) same = false;
        st.slopes[k] = st.weights[k] / counts[k];
        if (sums[k] > top_high || (sums[k] == top_high && errors[k] > top_low)) {
            p = k;
            top_high = sums[k];
            top_low = errors[k];
        }
    }
    pivot = p;
    return same;
}

// A round's model solved from v for its root (a zero radius keeps v and
// only finds the depths D_k against the pivot p), v moved there and every
// listed row's level set to (D_k + t) / c_k. A row whose whole l1 norm (its
// set at level 0) is at most v leaves the list for good, at level 0.
// Returns the rows left on the list.
inline std::int64_t solve_round(const rows_state& st, std::int64_t listed, std::int32_t p, double budget,
                                bool fixed_mass, common_mass& v) {
    double* const sums = st.sums;
    double* const errors = st.errors;
    double* const depths = st.depths;
    std::int32_t* const alive = st.alive;
    // D_k against the pivot, found on the model's first visit of each row.
    const auto depth_of = [&, p](std::int32_t k) {
        return depths[k] = difference(sums[k], errors[k], sums[p], errors[p]);
    };
    double t = difference(sums[p], errors[p], v.high, v.low);
    if (fixed_mass) {
        for (std::int64_t i = 0; i < listed; ++i) depth_of(alive[i]);
    } else {
        t = model_depth(t, budget, alive, listed, st.work, depths, st.slopes, listed + 1, depth_of);
    }
    v.set(sums[p], errors[p], t);
    std::int64_t kept = 0;
    for (std::int64_t i = 0; i < listed; ++i) {
        const std::int32_t k = alive[i];
        const double above = depths[k] + t;
        const double level = above / st.counts[k];
        const bool whole = st.levels[k] == 0;
        st.levels[k] = level > 0 ? level : 0.0;
        st.before[k] = st.counts[k];
        alive[kept] = k;
        kept += (!whole || above > 0) ? 1 : 0;
    }
    return kept;
}

// The closing step: the root of the last model again, from the same sets
// (the listed rows of positive level, their counts and compensated sums),
// in pairs of doubles, and the levels from it. The rounds' steps round the
// depths, the quotients w_k / c_k and the model's products, each by a unit
// of numbers as large as the rows' sums; the levels, smaller by the counts,
// would inherit that.
inline void close_rounds(const rows_state& st, std::int64_t listed, double budget, const common_mass& v) {
    const double* const sums = st.sums;
    const double* const errors = st.errors;
    const double* const counts = st.counts;
    double* const levels = st.levels;
    const std::int32_t* const alive = st.alive;
    std::int32_t p = -1;
    for (std::int64_t i = 0; i < listed; ++i) {
        const std::int32_t k = alive[i];
        if (levels[k] > 0 && (p < 0 || sums[k] > sums[p] || (sums[k] == sums[p] && errors[k] > errors[p]))) p = k;
    }
    if (p < 0) return;
    const auto depth = [&, p](std::int32_t k) { return pair_difference(sums[k], errors[k], sums[p], errors[p]); };
    twofold t;
    const bool solved = model_root(listed, budget,
                                   [&](std::int64_t i, twofold& D, double& wk, double& c, double& inverse) {
                                       const std::int32_t k = alive[i];
                                       if (!(levels[k] > 0)) return false;
                                       D = depth(k);
                                       wk = st.weights[k];
                                       c = counts[k];
                                       inverse = 1 / c;
                                       return true;
                                   },
                                   t);
    if (!solved || !root_agrees(t, difference(sums[p], errors[p], v.high, v.low), sums[p])) return;
    for (std::int64_t i = 0; i < listed; ++i) {
        const std::int32_t k = alive[i];
        if (levels[k] > 0) levels[k] = level_at(depth(k), t, counts[k]);
    }
}

// Every row's level by the rounds, scaled as the state holds the maxima and
// weights (budget the scaled radius, x's magnitudes scaled by `unit`), into
// st.levels. Returns false when interrupted.
inline bool rounds_levels(const rows_state& st, const double* x, const double* w, std::int64_t rows,
                          std::int64_t columns, double unit, double budget, parallel::Checkpoints& checks) {
    const std::int64_t elements = rows * columns;
    // The listed rows: those whose l1 norm may still exceed v, in row order.
    std::int64_t listed = 0;
    for (std::int64_t k = 0; k < rows; ++k)
        if (st.maxima[k] > 0) st.alive[listed++] = static_cast<std::int32_t>(k);

    common_mass v;
    const bool fixed_mass = budget == 0;
    if (fixed_mass) {
        if (!zero_radius_mass(st, x, w, rows, columns, unit, checks, v)) return false;
    } else {
        first_mass(st, listed, budget, v);
    }
    for (std::int64_t k = 0; k < rows; ++k) {
        const double level = difference(st.maxima[k], 0, v.high, v.low);
        st.levels[k] = level > 0 ? level : 0.0;
        st.counts[k] = st.before[k] = 0;
    }

    // The rounds, until the sets repeat (at most `most_rounds`; a few in
    // practice).
    constexpr int most_rounds = 100;
    for (int round = 0; round < most_rounds; ++round) {
        const bool every_row = listed * 2 > rows;
        gather_sets(st, x, rows, columns, unit, every_row ? nullptr : st.alive, listed);
        if (checks.stop_after(every_row ? elements : listed * columns)) return false;
        std::int32_t p;
        // The same sets as the round before: the levels are those of their
        // model's root already.
        if (settle_sets(st, listed, round == 0, p)) break;
        listed = solve_round(st, listed, p, budget, fixed_mass, v);
        if (listed == 0) break;
    }
    if (!fixed_mass && listed > 0) close_rounds(st, listed, budget, v);
    return true;
}

}  // namespace blockclip_detail
