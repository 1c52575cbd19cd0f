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
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "blockclip/common.h"
#include "image/interrupt.h"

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

#if defined(__SSE2__)
// One entry of two rows at once: take_entry lane by lane.
inline void take_pair(__m128d z, __m128d unit, __m128d level, __m128d& s, __m128d& e, __m128d& c) {
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d a = _mm_mul_pd(_mm_andnot_pd(sign, z), unit);
    const __m128d above = _mm_cmpgt_pd(a, level);
    const __m128d b = _mm_and_pd(above, a);
    const __m128d t = _mm_add_pd(s, b);
    const __m128d d = _mm_sub_pd(t, s);
    e = _mm_add_pd(e, _mm_add_pd(_mm_sub_pd(s, _mm_sub_pd(t, d)), _mm_sub_pd(b, d)));
    s = t;
    c = _mm_add_pd(c, _mm_and_pd(above, _mm_set1_pd(1.0)));
}

// Rows k0 .. k0 + 2 * pairs - 1 (the last lane of the last pair a row
// past the end when `odd`), their state in registers over every column.
template <int pairs>
inline void gather_block(const rows_state& st, const double* x, std::int64_t rows, std::int64_t columns,
                         double unit_value, std::int64_t k0, bool odd) {
    const __m128d unit = _mm_set1_pd(unit_value);
    __m128d level[pairs], s[pairs], e[pairs], c[pairs];
    for (int p = 0; p < pairs; ++p) {
        const bool half = odd && p == pairs - 1;
        level[p] = half ? _mm_set_pd(std::numeric_limits<double>::infinity(), st.levels[k0 + 2 * p])
                        : _mm_loadu_pd(st.levels + k0 + 2 * p);
        s[p] = e[p] = c[p] = _mm_setzero_pd();
    }
    for (std::int64_t j = 0; j < columns; ++j) {
        const double* const column = x + rows * j + k0;
        for (int p = 0; p < pairs; ++p) {
            const bool half = odd && p == pairs - 1;
            const __m128d z = half ? _mm_load_sd(column + 2 * p) : _mm_loadu_pd(column + 2 * p);
            take_pair(z, unit, level[p], s[p], e[p], c[p]);
        }
    }
    for (int p = 0; p < pairs; ++p) {
        const std::int64_t k = k0 + 2 * p;
        if (odd && p == pairs - 1) {
            _mm_store_sd(st.sums + k, s[p]);
            _mm_store_sd(st.errors + k, e[p]);
            _mm_store_sd(st.counts + k, c[p]);
        } else {
            _mm_storeu_pd(st.sums + k, s[p]);
            _mm_storeu_pd(st.errors + k, e[p]);
            _mm_storeu_pd(st.counts + k, c[p]);
        }
    }
}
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
#if defined(__SSE2__)
        if (rows <= 8 || columns <= 64 || rows > 8192) {
            // Few rows, short rows, or more rows than the caches hold the
            // state of: eight rows at a time in registers over every column.
            std::int64_t k0 = 0;
            for (; k0 + 8 <= rows; k0 += 8) gather_block<4>(st, x, rows, columns, unit, k0, false);
            const std::int64_t rest = rows - k0;
            const bool odd = rest % 2 == 1;
            switch ((rest + 1) / 2) {
            case 0: break;
            case 1: gather_block<1>(st, x, rows, columns, unit, k0, odd); break;
            case 2: gather_block<2>(st, x, rows, columns, unit, k0, odd); break;
            case 3: gather_block<3>(st, x, rows, columns, unit, k0, odd); break;
            default: gather_block<4>(st, x, rows, columns, unit, k0, odd); break;
            }
            return;
        }
#endif
        for (std::int64_t k = 0; k < rows; ++k) counts[k] = sums[k] = errors[k] = 0;
        for (std::int64_t j = 0; j < columns; ++j) {
            const double* const __restrict column = x + rows * j;
            std::int64_t k = 0;
#if defined(__SSE2__)
            const __m128d unit2 = _mm_set1_pd(unit);
            for (; k + 2 <= rows; k += 2) {
                __m128d s = _mm_loadu_pd(sums + k), e = _mm_loadu_pd(errors + k), c = _mm_loadu_pd(counts + k);
                take_pair(_mm_loadu_pd(column + k), unit2, _mm_loadu_pd(levels + k), s, e, c);
                _mm_storeu_pd(sums + k, s);
                _mm_storeu_pd(errors + k, e);
                _mm_storeu_pd(counts + k, c);
            }
#endif
            for (; k < rows; ++k) {
                take_entry(std::fabs(column[k]) * unit, levels[k], sums[k], errors[k], counts[k]);
            }
        }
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
// adds zeros, which changes no sum). Both sums in one vector register, lane
// by lane the scalar steps. Returns the number of rows alive.
template <typename Depth>
inline std::int64_t alive_rows(const std::int32_t* list, std::int64_t listed, double t, Depth depth_of,
                               const double* slopes, std::int32_t* work, double& below, double& rate) {
    std::int64_t n = 0;
#if defined(__SSE2__)
    __m128d s0 = _mm_setzero_pd(), e0 = s0, s1 = s0, e1 = s0;
    const auto add = [](__m128d& sum, __m128d& error, __m128d b) {
        const __m128d u = _mm_add_pd(sum, b);
        const __m128d z = _mm_sub_pd(u, sum);
        error = _mm_add_pd(error, _mm_add_pd(_mm_sub_pd(sum, _mm_sub_pd(u, z)), _mm_sub_pd(b, z)));
        sum = u;
    };
    const auto term = [&](std::int32_t k) {
        const double D = depth_of(k);
        const bool alive = D + t > 0;
        work[n] = k;
        n += alive ? 1 : 0;
        const __m128d keep = alive ? _mm_castsi128_pd(_mm_set1_epi32(-1)) : _mm_setzero_pd();
        return _mm_and_pd(keep, _mm_set_pd(slopes[k], slopes[k] * D));
    };
    std::int64_t i = 0;
    for (; i + 2 <= listed; i += 2) {
        const std::int32_t k0 = list[i], k1 = list[i + 1];
        add(s0, e0, term(k0));
        add(s1, e1, term(k1));
    }
    if (i < listed) add(s0, e0, term(list[i]));
    double parts[2][4];
    _mm_storeu_pd(parts[0], s0);
    _mm_storeu_pd(parts[0] + 2, e0);
    _mm_storeu_pd(parts[1], s1);
    _mm_storeu_pd(parts[1] + 2, e1);
    below = (parts[0][0] + parts[1][0]) + (parts[0][2] + parts[1][2]);
    rate = (parts[0][1] + parts[1][1]) + (parts[0][3] + parts[1][3]);
#else
    compensated b[2], r[2];
    for (std::int64_t i = 0; i < listed; ++i) {
        const std::int32_t k = list[i];
        const double D = depth_of(k);
        const bool alive = D + t > 0;
        work[n] = k;
        n += alive ? 1 : 0;
        b[i % 2].add(alive ? slopes[k] * D : 0.0);
        r[i % 2].add(alive ? slopes[k] : 0.0);
    }
    below = (b[0].s + b[1].s) + (b[0].e + b[1].e);
    rate = (r[0].s + r[1].s) + (r[0].e + r[1].e);
#endif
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
