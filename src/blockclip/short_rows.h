// SPDX-License-Identifier: BSD-3-Clause
// blockclip's short rows: rows of at most `short_row_length` entries (of at
// most 4, or at radii up to a fifth of the norm), where the rounds' per-row
// bookkeeping would cost far more than reading so few entries. Each row's
// magnitudes are sorted once (a fixed network of compare-exchanges, no
// branch) and the common mass is found by Newton steps on Phi itself over
// the rows, with no further pass over x. With the row's entries
// a_1 >= ... >= a_N, T_c = a_{c+1} + ... + a_N and its l1 norm L, the row's
// level at depth t below the pivot's norm L_p (v = L_p - t) with c entries
// above it is (D + t - T_c) / c, D = L - L_p; it has c entries above the
// level where D + t lies in (q_c, q_{c-1}], q_c = c a_{c+1} + T_c (q_0 = Inf,
// q_N = 0), and it is spent once D + t <= 0. Phi is convex in v, so a Newton
// step from any point lands at or below v*, and from below v* every step
// stays below it: the steps stop at a depth whose sets are those it was
// found from, which is then the root. On many rows the first point is the
// root of the same problem on every 32nd row, so that the steps over all the
// rows are few. Sums in list order, compensated; scalar steps only, so every
// build gives the same bits. The steps end with the closing step
// (common.h). Host-free.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "simd/lanes.h"

#include "blockclip/common.h"
#include "image/interrupt.h"

namespace blockclip_detail {

constexpr std::int64_t short_row_length = 16;

inline std::size_t short_doubles_for(std::int64_t rows, std::int64_t columns) {
    // each row's record (depth, weight, thresholds and a zero, tails) and
    // the low parts of its tails and depth, and four int32 per row (row,
    // count, list, sample list)
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(3 + 3 * columns + 2);
}

// What the projection needs before it chooses a method, for short rows in
// one pass over x row by row: every row's maximum m_k = max(0, max_j
// |x(k, j)|) and l1 norm (its magnitudes in column order, NaN entries as
// 0), the weights copied; whether a weight or a maximum leaves the norm
// undefined, the largest maximum, the heaviest weight of a row of positive
// maximum, and S = sum_k w_k m_k in row order. All of the unscaled
// entries and weights: they stand for the scaled ones where no scale is
// needed.
struct short_row_norms {
    double largest = 0, heaviest = 0, S = 0;
    bool undefined = false;

    short_row_norms(double* maxima, double* norms, double* weights, const double* x, const double* w,
                    std::int64_t rows, std::int64_t columns) {
        switch (columns) {
#define BLOCKCLIP_NORMS(n) \
    case n: run<n>(maxima, norms, weights, x, w, rows); break;
            BLOCKCLIP_NORMS(1) BLOCKCLIP_NORMS(2) BLOCKCLIP_NORMS(3) BLOCKCLIP_NORMS(4) BLOCKCLIP_NORMS(5)
            BLOCKCLIP_NORMS(6) BLOCKCLIP_NORMS(7) BLOCKCLIP_NORMS(8) BLOCKCLIP_NORMS(9) BLOCKCLIP_NORMS(10)
            BLOCKCLIP_NORMS(11) BLOCKCLIP_NORMS(12) BLOCKCLIP_NORMS(13) BLOCKCLIP_NORMS(14) BLOCKCLIP_NORMS(15)
            BLOCKCLIP_NORMS(16)
#undef BLOCKCLIP_NORMS
        default: break;
        }
    }

private:
    // Row k's maximum m and norm L in hand: the rest of its bookkeeping.
    void add_row(std::int64_t k, double m, double* weights, const double* w) {
        const double wk = w[k];
        weights[k] = wk;
        undefined |= !(wk >= 0) || wk == std::numeric_limits<double>::infinity() ||
                     m == std::numeric_limits<double>::infinity();
        largest = m > largest ? m : largest;
        heaviest = m > 0 && wk > heaviest ? wk : heaviest;
        S = S + wk * m;
    }

    // Two rows a step, each lane one row's scalar sequence (max_lanes keeps
    // its second operand unless the first is greater: the scalar rule).
    template <int N>
    void run(double* maxima, double* norms, double* weights, const double* x, const double* w, std::int64_t rows) {
        std::int64_t k = 0;
        for (; k + 2 <= rows; k += 2) {
            simd::Lanes<2> m, L, zero;
            simd::broadcast(zero, 0.0);
            m = L = zero;
            for (int j = 0; j < N; ++j) {
                simd::Lanes<2> z, a, b;
                simd::load(z, x + k + rows * j);
                magnitude(a, z);
                simd::max_lanes(m, a, m);
                simd::select(b, a > zero, a, zero);
                L = L + b;
            }
            simd::store(maxima + k, m);
            simd::store(norms + k, L);
            add_row(k, simd::get_lane(m, 0), weights, w);
            add_row(k + 1, simd::get_lane(m, 1), weights, w);
        }
        for (; k < rows; ++k) {
            double m = 0, L = 0;
            for (int j = 0; j < N; ++j) {
                const double a = std::fabs(x[k + rows * j]);
                m = a > m ? a : m;
                L += a > 0 ? a : 0.0;
            }
            maxima[k] = m;
            norms[k] = L;
            add_row(k, m, weights, w);
        }
    }
};

// The levels of the rows of N entries, in the scratch of short_doubles_for.
template <int N>
class short_rows {
public:
    // norms_given: levels holds every row's l1 norm at this scale already
    // (short_row_norms, when nothing is scaled).
    short_rows(double* levels, const double* x, std::int64_t rows, double unit, const double* maxima,
               const double* weights, bool norms_given, double* block, parallel::Checkpoints& checks)
        : levels_(levels), x_(x), rows_(rows), unit_(unit), maxima_(maxima), weights_(weights),
          norms_given_(norms_given), checks_(checks),
          table(block), lows(table + rows * stride),
          row_of(reinterpret_cast<std::int32_t*>(lows + rows * low_stride)), count(row_of + rows), list(count + rows),
          sample(list + rows) {
        reciprocal[0] = 0;
        for (int c = 1; c <= N; ++c) reciprocal[c] = 1.0 / c;
    }

    // Every row's level (scaled) into levels, for the scaled radius
    // `budget`; unfinished when interrupted.
    void find_levels(double budget) {
        if (!list_rows() || n == 0) return;
        prepare_pivot();
        const double t = n >= 2048 ? solve_from_sample(budget) : solve_every_row(budget);
        if (checks_.stopped()) return;
        close(budget, t);
    }

private:
    // Row i's record at table + i * stride, what the steps' passes read:
    // D_i = L_k - L_p, w_k, q_1 .. q_{N-1}, 0, T_1 .. T_N (T_N = 0), the
    // tails the high parts of their compensated sums. Their low parts, and
    // the low part of the depth, at lows + i * low_stride, read only by the
    // closing step.
    static constexpr std::int64_t stride = 2 * N + 2;
    static constexpr std::int64_t low_stride = N + 1;

    double* const levels_;
    const double* const x_;
    const std::int64_t rows_;
    const double unit_;
    const double* const maxima_;
    const double* const weights_;
    const bool norms_given_;
    parallel::Checkpoints& checks_;
    double* const table;
    double* const lows;
    std::int32_t* const row_of;   // the row k of list entry i
    std::int32_t* const count;    // c at the last pass (0: spent)
    std::int32_t* const list;
    std::int32_t* const sample;
    double reciprocal[N + 1];
    // Added to a row's distance from its next breakpoint: +Inf for a spent
    // row (index 0), 0 for a living one.
    static constexpr double spent_pad[2] = {std::numeric_limits<double>::infinity(), 0.0};
    std::int64_t n = 0;  // rows of positive maximum
    std::int64_t p = 0;  // the pivot, the first row of the largest l1 norm
    double top_high = 0, top_low = 0;  // its l1 norm, compensated
    double start = 0;                  // v = 0 or just below, as a depth
    // The first in_model entries of list: the rows of the last steps (in
    // list order, the spent ones dropped). Every row of positive count at
    // the end is among them: the others were never made ready (count 0)
    // or were found spent at a depth at least as large.
    std::int64_t in_model = 0;

    // Every row's l1 norm in column order (only to pass over rows that are
    // surely spent), kept in levels until the end; the rows of positive
    // maximum listed in row_of, the pivot the row of the largest norm.
    // Returns false when interrupted.
    bool list_rows() {
        double most = -1;
        for (std::int64_t k = 0; k < rows_; ++k) {
            if (!(maxima_[k] > 0)) {
                levels_[k] = 0;
                continue;
            }
            double L = levels_[k];
            if (!norms_given_) {
                L = 0;
                for (int j = 0; j < N; ++j) {
                    const double b = std::fabs(x_[k + rows_ * j]) * unit_;
                    L += b > 0 ? b : 0.0;
                }
                levels_[k] = L;
            }
            count[n] = 0;
            p = L > most ? n : p;
            most = L > most ? L : most;
            row_of[n++] = static_cast<std::int32_t>(k);
            if (checks_.stop_after(N)) return false;
        }
        return true;
    }

    // Row i of the list made ready: its magnitudes (NaN as 0) in descending
    // order, its thresholds and tails, its l1 norm compensated (from the
    // smallest entry up) and its depth below the pivot's.
    compensated prepare(std::int64_t i) {
        const std::int64_t k = row_of[i];
        double a[N];
        for (int j = 0; j < N; ++j) {
            const double b = std::fabs(x_[k + rows_ * j]) * unit_;
            a[j] = b > 0 ? b : 0.0;
        }
        for (int h = 1; h < N; ++h)
            for (int j = h; j > 0; --j) {
                const double u = a[j - 1], v = a[j];
                simd::max_lanes(a[j - 1], u, v);
                simd::min_lanes(a[j], u, v);
            }
        double* const row = table + i * stride;
        double* const q = row + 2;
        double* const tail = q + N;
        q[N - 1] = 0;
        double* const tail_low = lows + i * low_stride;
        tail[N - 1] = tail_low[N - 1] = 0;
        compensated L;
        for (int c = N - 1; c >= 1; --c) {
            L.add(a[c]);
            tail[c - 1] = L.s;
            tail_low[c - 1] = L.e;
            q[c - 1] = c * a[c] + L.value();
        }
        L.add(a[0]);
        const twofold D = pair_difference(L.s, L.e, top_high, top_low);
        row[0] = D.high + D.low;
        tail_low[N] = (D.high - row[0]) + D.low;
        row[1] = weights_[row_of[i]];
        count[i] = -1;
        return L;
    }

    // Rows i0 and i1 of the list made ready at once, as prepare does each,
    // one row a lane of a pair: the same operations in the same order (its
    // steps are one long chain of roundings, which a pair runs twice as
    // fast).
    void prepare_two(std::int64_t i0, std::int64_t i1) {
        using V = simd::Lanes<2>;
        const std::int64_t k0 = row_of[i0], k1 = row_of[i1];
        V zero;
        simd::broadcast(zero, 0.0);
        V a[N];
        for (int j = 0; j < N; ++j) {
            V z, m, b;
            z = pair_of(x_[k0 + rows_ * j], x_[k1 + rows_ * j]);
            magnitude(m, z);
            simd::broadcast(b, unit_);
            b = m * b;
            simd::select(a[j], b > zero, b, zero);
        }
        for (int h = 1; h < N; ++h)
            for (int j = h; j > 0; --j) {
                const V u = a[j - 1], v = a[j];
                simd::max_lanes(a[j - 1], u, v);
                simd::min_lanes(a[j], u, v);
            }
        double* const row[2] = {table + i0 * stride, table + i1 * stride};
        double* const tail_low[2] = {lows + i0 * low_stride, lows + i1 * low_stride};
        for (int lane = 0; lane < 2; ++lane) {
            row[lane][2 + N - 1] = 0;                     // q[N - 1]
            row[lane][2 + N + N - 1] = tail_low[lane][N - 1] = 0;  // T_N
        }
        V s = zero, e = zero;  // L, compensated
        for (int c = N - 1; c >= 1; --c) {
            const V t = s + a[c];
            const V d = t - s;
            e = e + ((s - (t - d)) + (a[c] - d));
            s = t;
            V cv;
            simd::broadcast(cv, static_cast<double>(c));
            const V q = cv * a[c] + (s + e);
            for (int lane = 0; lane < 2; ++lane) {
                row[lane][2 + N + c - 1] = simd::get_lane(s, lane);
                tail_low[lane][c - 1] = simd::get_lane(e, lane);
                row[lane][2 + c - 1] = simd::get_lane(q, lane);
            }
        }
        {
            const V t = s + a[0];
            const V d = t - s;
            e = e + ((s - (t - d)) + (a[0] - d));
            s = t;
        }
        // pair_difference(L, top), then the depth and its low part.
        V top_h, top_l;
        simd::broadcast(top_h, -top_high);
        simd::broadcast(top_l, top_low);
        V D_high, D_low;
        exact_sum_lanes(D_high, D_low, s, top_h);
        D_low = D_low + (e - top_l);
        const V depth = D_high + D_low;
        const V depth_low = (D_high - depth) + D_low;
        for (int lane = 0; lane < 2; ++lane) {
            row[lane][0] = simd::get_lane(depth, lane);
            tail_low[lane][N] = simd::get_lane(depth_low, lane);
        }
        row[0][1] = weights_[k0];
        row[1][1] = weights_[k1];
        count[i0] = count[i1] = -1;
    }

    // The pivot made ready first: the depths of the others are taken
    // against its norm.
    void prepare_pivot() {
        const compensated L = prepare(p);
        top_high = L.s;
        top_low = L.e;
        table[p * stride] = lows[p * low_stride + N] = 0;
        start = top_high + std::fabs(top_low);
    }

    // One pass at depth t over m rows of the list: every row's set, the
    // model's sums sum r (D - T_c) and sum r (r = w / c, compensated), the
    // spent rows dropped when `drop`, and in `gap` the least distance of a
    // living row's D + t from the point where its set changes. Returns
    // whether any set changed.
    bool pass(std::int32_t* rows_of, std::int64_t& m, double t, bool drop, double& below, double& rate,
              double& gap) {
        bool changed = false;
        double least = std::numeric_limits<double>::infinity();
        compensated_pair sums;  // b in lane 0, r in lane 1
        std::int64_t kept = 0;
        for (std::int64_t l = 0; l < m; ++l) {
            const std::int32_t i = rows_of[l];
            const double* const row = table + std::int64_t(i) * stride;
            const double z = row[0] + t;
            const double* const q = row + 2;
            // above: the thresholds at or above D + t (c - 1 for a living
            // row). Every value below is loaded at a computed index, never
            // chosen by a branch: q[N - 1] is 0, T_N is 0, and a spent
            // row's distance is raised to +Inf.
            int above = 0;
            for (int j = 0; j < N - 1; ++j) above += z <= q[j] ? 1 : 0;
            const int alive = z > 0 ? 1 : 0;
            const int c = (above + 1) & -alive;
            changed |= c != count[i];
            count[i] = c;
            const double r = row[1] * reciprocal[c];
            const double b = r * (row[0] - q[N + (alive ? above : N - 1)]);
            const double distance = (z - q[above]) + spent_pad[alive];
            least = distance < least ? distance : least;
            sums.add(pair_of(b, r));
            rows_of[kept] = i;
            kept += (drop && !alive) ? 0 : 1;
        }
        m = kept;
        const simd::Lanes<2> total = sums.s + sums.e;
        below = simd::get_lane(total, 0);
        rate = simd::get_lane(total, 1);
        gap = least;
        return changed;
    }

    // Newton steps from t over the m rows of rows_of for the radius eta;
    // `left`: Phi(t) >= eta is known (the first pass may otherwise step
    // back up, once).
    double solve(std::int32_t* rows_of, std::int64_t& m, double eta, double t, bool left) {
        const std::int64_t most_steps = m * N + 2;
        for (std::int64_t step = 0; step < most_steps; ++step) {
            double below, rate, gap;
            const std::int64_t visited = m;
            const bool changed = pass(rows_of, m, t, left, below, rate, gap);
            if (checks_.stop_after(visited * N)) break;  // interrupted: t is not used
            if (!changed && step > 0) break;  // the sets t was found from: t is the root
            if (!(rate > 0)) {
                if (left) break;  // no weighted row is alive
                t = start;  // below every row of positive weight: start again from v = 0
                left = true;
                continue;
            }
            const double deeper = (eta - below) / rate;
            if (!left) {
                left = true;
                if (deeper > t) {
                    t = deeper;
                    continue;
                }
            }
            if (!(deeper < t) || step + 1 == most_steps) break;
            // No set changes between t and the root of these sets (with a
            // margin above the rounding of D + t): that root is Phi's, and
            // the pass there is not needed.
            const bool last = t - deeper < gap - 0x1p-48 * start;
            t = deeper;
            if (last) break;
        }
        return t;
    }

    // Few rows: every row made ready, the steps from v = 0.
    double solve_every_row(double budget) {
        std::int64_t listed = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            if (i != p) prepare(i);
            list[listed++] = static_cast<std::int32_t>(i);
            if (checks_.stop_after(N)) return start;
        }
        const double t = solve(list, listed, budget, start, true);
        in_model = listed;
        return t;
    }

    // The rows of the sample: eight neighbouring rows of every 256 (one in
    // 32, for the caches).
    static bool sampled(std::int64_t i) { return i % 256 < 8; }

    // Many rows: the root of the problem on the sample (its budget scaled by
    // its share) is the first point, and the root for 5/4 of that budget a
    // bound below which rows are taken to be spent and are never sorted.
    // That holds when the root found is at or above the bound (those rows
    // then add nothing there, so it is Phi's root); otherwise the rest are
    // made ready and the steps go on from there, below v*.
    double solve_from_sample(double budget) {
        double t = start;
        bool left = true;
        std::int64_t m = 0;
        for (std::int64_t i0 = 0; i0 < n; i0 += 256) {
            for (std::int64_t i = i0; i < n && sampled(i); ++i) {
                if (i != p) prepare(i);
                sample[m++] = static_cast<std::int32_t>(i);
            }
            if (checks_.stop_after(8 * N)) return t;
        }
        const double share = budget * (static_cast<double>(m) / static_cast<double>(n));
        const double bound = solve(sample, m, share * 1.25, start, true);
        const double guess = solve(sample, m, share, bound, true);
        if (checks_.stopped()) return t;
        if (guess < start) {
            t = guess;
            left = false;
        }
        // The rows whose plain l1 norm exceeds the bound's mass (less a
        // margin far above its rounding error).
        const double spent = (top_high - bound) - 0x1p-40 * top_high;
        // Listed without a branch, then made ready two at a time (the
        // sample and the pivot are already).
        std::int64_t listed = 0, waiting = -1;
        for (std::int64_t i = 0; i < n; ++i) {
            list[listed] = static_cast<std::int32_t>(i);
            listed += levels_[row_of[i]] > spent ? 1 : 0;
        }
        for (std::int64_t l0 = 0; l0 < listed; l0 += 256) {
            const std::int64_t l1 = listed - l0 > 256 ? l0 + 256 : listed;
            for (std::int64_t l = l0; l < l1; ++l) {
                const std::int64_t i = list[l];
                if (sampled(i) || i == p) continue;
                if (waiting < 0) {
                    waiting = i;
                } else {
                    prepare_two(waiting, i);
                    waiting = -1;
                }
            }
            if (checks_.stop_after((l1 - l0) * N)) return t;
        }
        if (waiting >= 0) prepare(waiting);
        t = solve(list, listed, budget, t, left);
        in_model = listed;
        if (checks_.stopped() || !(t > bound)) return t;
        // Below the bound: every row counts.
        listed = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            if (!(levels_[row_of[i]] > spent)) prepare(i);
            list[listed++] = static_cast<std::int32_t>(i);
            if (checks_.stop_after(N)) return t;
        }
        t = solve(list, listed, budget, t, true);
        in_model = listed;
        return t;
    }

    // E = D - T_c of row i at its set, as a pair.
    twofold excess(std::int64_t i) const {
        const double* const row = table + i * stride;
        const double* const low = lows + i * low_stride;
        const std::int64_t c = count[i];
        const twofold E = exact_sum(row[0], -row[2 + N + (c - 1)]);
        return twofold{E.high, E.low + (low[N] - low[c - 1])};
    }

    // The closing step: the root of the model of the sets at t again, in
    // pairs of doubles, from the rows' depths and tails with their low
    // parts (the steps round them, the quotients w / c and the model's
    // products, each by a unit of numbers as large as the rows' l1 norms),
    // and the levels from it, over the rows of the last steps (in_model
    // entries of list; every other row's level is 0). count holds every
    // row's set there (0 for the spent rows). E_k as the model reads it is
    // kept in the record's depth (high part) and in levels (low part; the l1 norms
    // there are not read again), so that the levels below read a few
    // numbers a row, not the row's table again.
    void close(double budget, double t) {
        for (std::int64_t k = 0; k < rows_; ++k) levels_[k] = 0;
        twofold root;
        const bool solved = model_root(in_model, budget,
                                       [&](std::int64_t l, twofold& D, double& w, double& c, double& inverse) {
                                           const std::int64_t i = list[l];
                                           if (count[i] <= 0) return false;
                                           D = excess(i);
                                           table[i * stride] = D.high;
                                           levels_[row_of[i]] = D.low;
                                           w = table[i * stride + 1];
                                           c = count[i];
                                           inverse = reciprocal[count[i]];
                                           return true;
                                       },
                                       root) &&
                            root_agrees(root, t, start);
        // Where no row of positive weight is at the root (or the root is not
        // where the steps ended), the levels at t.
        if (!solved) root = {t, 0};
        for (std::int64_t l = 0; l < in_model; ++l) {
            const std::int64_t i = list[l];
            const std::int32_t k = row_of[i];
            if (count[i] > 0) levels_[k] = level_at({table[i * stride], levels_[k]}, root, count[i]);
        }
    }
};

inline void short_rows_dispatch(std::int64_t columns, double* levels, const double* x, std::int64_t rows, double unit,
                                const double* maxima, const double* weights, bool norms_given, double budget,
                                double* block, parallel::Checkpoints& checks) {
    switch (columns) {
#define BLOCKCLIP_SHORT(n)                                                                                      \
    case n:                                                                                                     \
        short_rows<n>(levels, x, rows, unit, maxima, weights, norms_given, block, checks).find_levels(budget); \
        break;
        BLOCKCLIP_SHORT(1) BLOCKCLIP_SHORT(2) BLOCKCLIP_SHORT(3) BLOCKCLIP_SHORT(4) BLOCKCLIP_SHORT(5)
        BLOCKCLIP_SHORT(6) BLOCKCLIP_SHORT(7) BLOCKCLIP_SHORT(8) BLOCKCLIP_SHORT(9) BLOCKCLIP_SHORT(10)
        BLOCKCLIP_SHORT(11) BLOCKCLIP_SHORT(12) BLOCKCLIP_SHORT(13) BLOCKCLIP_SHORT(14) BLOCKCLIP_SHORT(15)
        BLOCKCLIP_SHORT(16)
#undef BLOCKCLIP_SHORT
    default: break;
    }
}

}  // namespace blockclip_detail
