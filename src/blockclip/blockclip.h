// SPDX-License-Identifier: BSD-3-Clause
// Projection of a matrix onto the weighted l1,inf mixed-norm ball
//   { y : sum_k w_k * max_j |y(k, j)| <= eta },
// the rows being the groups. Every row k is clipped at a level mu_k of its
// own, and the levels are tied together by the one l1 mass v* that every
// clipped row gives up: mu_k(v) is the level at which the part of row k above
// it has l1 mass v (0 when the row's l1 norm is at most v), and v* solves
// Phi(v) = sum_k w_k mu_k(v) = eta. (With unequal weights this is the
// projection in the metric sum_k w_k ||y_k - x_k||^2.)
//
// How v* is found, exactly and without sorting anything (rows of more
// than 16 entries; of 5 to 16 at radii above a fifth of the norm; a zero
// radius):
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
// Rows of at most 16 entries (of at most 4, or at radii up to a fifth of
// the norm) take a second exact method instead, where the rounds' per-row
// bookkeeping would cost far more than reading the row: each row sorted once,
// then Newton steps on Phi itself over the rows (short_rows_levels).
// The running sums are compensated (each addition's rounding error carried
// along), so the levels are accurate to a few units in the last place of the
// largest entry however long the rows. Every sum has one order, fixed in the
// code: the result is the same on every build.
//
// Inputs too large for the plain sums (their products with the weights
// could overflow) or too small (they could underflow) are scaled by powers
// of two, exactly; ordinary inputs are not scaled at all. Host-free.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/interrupt.h"

// Where the scratch memory of a projection comes from. The C heap in every
// call from the host; tests pass a heap that fails on request.
struct scratch_heap {
    void* (*take)(std::size_t count, std::size_t size);         // uninitialised; null on failure
    void* (*take_zeroed)(std::size_t count, std::size_t size);  // zero-filled; null on failure
    void (*give_back)(void* block);
};

namespace blockclip_detail {

inline void* c_take(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return std::malloc(count * size);
}
inline void* c_take_zeroed(std::size_t count, std::size_t size) { return std::calloc(count, size); }
inline void c_give_back(void* block) { std::free(block); }

// The one scratch block of a call: taken once, given back by the destructor
// on every path out of the projection.
class scratch_block {
public:
    scratch_block(const scratch_heap& heap, std::size_t count)
        : heap_(heap), data_(static_cast<double*>(heap.take(count > 0 ? count : 1, sizeof(double)))) {}
    ~scratch_block() {
        if (data_) heap_.give_back(data_);
    }
    scratch_block(const scratch_block&) = delete;
    scratch_block& operator=(const scratch_block&) = delete;
    double* data() const { return data_; }

private:
    const scratch_heap& heap_;
    double* data_;
};

// s + e accumulates a sum with the rounding error of every addition carried
// in e (Knuth's two-sum): exact to a few units of the last place of the sum.
struct compensated {
    double s = 0, e = 0;
    void add(double b) {
        const double t = s + b;
        const double z = t - s;
        e += (s - (t - z)) + (b - z);
        s = t;
    }
    double value() const { return s + e; }
};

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

// m_k = max(0, max_j |x(k, j)|), NaN entries passed over (a > m is false).
// Column by column, two rows a step (maxpd keeps its second operand unless
// the first is greater: the scalar rule).
inline void row_maxima(double* maxima, const double* x, std::int64_t rows, std::int64_t columns) {
    for (std::int64_t k = 0; k < rows; ++k) maxima[k] = 0;
    for (std::int64_t j = 0; j < columns; ++j) {
        const double* const column = x + rows * j;
        std::int64_t k = 0;
#if defined(__SSE2__)
        const __m128d sign = _mm_set1_pd(-0.0);
        for (; k + 2 <= rows; k += 2)
            _mm_storeu_pd(maxima + k, _mm_max_pd(_mm_andnot_pd(sign, _mm_loadu_pd(column + k)), _mm_loadu_pd(maxima + k)));
#endif
        for (; k < rows; ++k) {
            const double a = std::fabs(column[k]);
            maxima[k] = a > maxima[k] ? a : maxima[k];
        }
    }
}

// y(k, j) = |x(k, j)| > mu_k ? mu_k with the sign of x(k, j) : x(k, j),
// mu_k >= 0, column by column, two rows a step.
inline void clip_rows(double* y, const double* x, const double* levels, std::int64_t rows, std::int64_t columns) {
    for (std::int64_t j = 0; j < columns; ++j) {
        double* const out = y + rows * j;
        const double* const column = x + rows * j;
        std::int64_t k = 0;
#if defined(__SSE2__)
        const __m128d sign = _mm_set1_pd(-0.0);
        for (; k + 2 <= rows; k += 2) {
            const __m128d z = _mm_loadu_pd(column + k);
            const __m128d mu = _mm_loadu_pd(levels + k);
            const __m128d above = _mm_cmpgt_pd(_mm_andnot_pd(sign, z), mu);
            const __m128d clipped = _mm_or_pd(mu, _mm_and_pd(sign, z));
            _mm_storeu_pd(out + k, _mm_or_pd(_mm_and_pd(above, clipped), _mm_andnot_pd(above, z)));
        }
#endif
        for (; k < rows; ++k) {
            const double z = column[k];
            const double mu = levels[k];
            out[k] = std::fabs(z) > mu ? std::copysign(mu, z) : z;
        }
    }
}

// a - b for a = (a_high + a_low) and b = (b_high + b_low): the two parts of
// each compensated sum subtracted separately, so that close sums give their
// difference to far more than double precision.
inline double difference(double a_high, double a_low, double b_high, double b_low) {
    return (a_high - b_high) + (a_low - b_low);
}

// Rows of at most `short_row_length` entries: the general method's rounds
// cost far more per row than reading so few entries, so each row's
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
// build gives the same bits.
constexpr std::int64_t short_row_length = 16;

inline std::size_t short_doubles_for(std::int64_t rows, std::int64_t columns) {
    // depth and weight, the thresholds and tails of each row, and four int32
    // per row (row, count, list, sample list)
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(2 + (2 * columns - 1) + 2);
}

template <int N>
inline void short_rows_levels(double* levels, const double* x, std::int64_t rows, double unit, const double* maxima,
                              const double* weights, double budget, double* block, parallel::Checkpoints& checks) {
    constexpr std::int64_t stride = 2 * N - 1;  // q_1 .. q_{N-1}, T_1 .. T_N (T_N = 0)
    double* const depth = block;                // D_i = L_k - L_p
    double* const weight = depth + rows;        // w_k
    double* const table = weight + rows;
    std::int32_t* const row_of = reinterpret_cast<std::int32_t*>(table + rows * stride);
    std::int32_t* const count = row_of + rows;  // c at the last pass (0: spent)
    std::int32_t* const list = count + rows;
    std::int32_t* const sample = list + rows;
    double reciprocal[N + 1];
    reciprocal[0] = 0;
    for (int c = 1; c <= N; ++c) reciprocal[c] = 1.0 / c;

    // Every row's l1 norm in column order (only to pass over rows that are
    // surely spent), kept in levels until the end; the pivot the row of the
    // largest.
    std::int64_t n = 0, p = 0;
    double most = -1;
    for (std::int64_t k = 0; k < rows; ++k) {
        if (!(maxima[k] > 0)) {
            levels[k] = 0;
            continue;
        }
        double L = 0;
        for (int j = 0; j < N; ++j) {
            const double b = std::fabs(x[k + rows * j]) * unit;
            L += b > 0 ? b : 0.0;
        }
        levels[k] = L;
        count[n] = 0;
        p = L > most ? n : p;
        most = L > most ? L : most;
        row_of[n++] = static_cast<std::int32_t>(k);
        if (checks.stop_after(N)) return;
    }
    if (n == 0) return;

    // Row i of the list made ready: its magnitudes (NaN as 0) in descending
    // order, its thresholds and tails, its l1 norm compensated (from the
    // smallest entry up) and its depth below the pivot's.
    double top_high = 0, top_low = 0;
    const auto prepare = [&](std::int64_t i) {
        const std::int64_t k = row_of[i];
        double a[N];
        for (int j = 0; j < N; ++j) {
            const double b = std::fabs(x[k + rows * j]) * unit;
            a[j] = b > 0 ? b : 0.0;
        }
        for (int h = 1; h < N; ++h)
            for (int j = h; j > 0; --j) {
#if defined(__SSE2__)
                const __m128d u = _mm_set_sd(a[j - 1]), v = _mm_set_sd(a[j]);
                a[j - 1] = _mm_cvtsd_f64(_mm_max_sd(u, v));
                a[j] = _mm_cvtsd_f64(_mm_min_sd(u, v));
#else
                const double high = a[j - 1] < a[j] ? a[j] : a[j - 1];
                const double low = a[j - 1] < a[j] ? a[j - 1] : a[j];
                a[j - 1] = high;
                a[j] = low;
#endif
            }
        double* const q = table + i * stride;
        double* const tail = q + (N - 1);
        tail[N - 1] = 0;
        compensated L;
        for (int c = N - 1; c >= 1; --c) {
            L.add(a[c]);
            tail[c - 1] = L.value();
            q[c - 1] = c * a[c] + tail[c - 1];
        }
        L.add(a[0]);
        depth[i] = difference(L.s, L.e, top_high, top_low);
        weight[i] = weights[k];
        count[i] = -1;
        return L;
    };
    {
        const compensated L = prepare(p);
        top_high = L.s;
        top_low = L.e;
        depth[p] = 0;
    }

    // One pass at depth t over m rows of the list: every row's set, the
    // model's sums sum r (D - T_c) and sum r (r = w / c, compensated), the
    // spent rows dropped when `drop`, and in `gap` the least distance of a
    // living row's D + t from the point where its set changes. Returns
    // whether any set changed.
    const auto pass = [&](std::int32_t* rows_of, std::int64_t& m, double t, bool drop, double& below, double& rate,
                          double& gap) {
        bool changed = false;
        double least = std::numeric_limits<double>::infinity();
        double bs = 0, be = 0, rs = 0, re = 0;
        std::int64_t kept = 0;
        for (std::int64_t l = 0; l < m; ++l) {
            const std::int32_t i = rows_of[l];
            const double z = depth[i] + t;
            const double* const q = table + std::int64_t(i) * stride;
            int c = 1;
            for (int j = 0; j < N - 1; ++j) c += z <= q[j] ? 1 : 0;
            const bool alive = z > 0;
            c = alive ? c : 0;
            changed |= c != count[i];
            count[i] = c;
            const double r = weight[i] * reciprocal[c];
            const double b = r * (depth[i] - q[N - 1 + (alive ? c - 1 : N - 1)]);
            const double distance = z - (c > 0 && c < N ? q[c - 1] : 0.0);
            least = alive && distance < least ? distance : least;
            {
                const double u = bs + b;
                const double d = u - bs;
                be += (bs - (u - d)) + (b - d);
                bs = u;
            }
            {
                const double u = rs + r;
                const double d = u - rs;
                re += (rs - (u - d)) + (r - d);
                rs = u;
            }
            rows_of[kept] = i;
            kept += (drop && !alive) ? 0 : 1;
        }
        m = kept;
        below = bs + be;
        rate = rs + re;
        gap = least;
        return changed;
    };
    // Newton steps from t over the listed rows; `left`: Phi(t) >= eta is
    // known (the first pass may otherwise step back up, once).
    const double start = top_high + std::fabs(top_low);  // v = 0 or just below
    const auto solve = [&](std::int32_t* rows_of, std::int64_t& m, double eta, double t, bool left) {
        const std::int64_t most_steps = m * N + 2;
        for (std::int64_t step = 0; step < most_steps; ++step) {
            double below, rate, gap;
            const std::int64_t visited = m;
            const bool changed = pass(rows_of, m, t, left, below, rate, gap);
            if (checks.stop_after(visited * N)) break;  // interrupted: t is not used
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
    };

    // On many rows: the root of the problem on one row in 32 (eight
    // neighbouring rows of every 256, for the caches; its budget
    // scaled by their share) is the first point, and the root for 5/4 of
    // that budget a bound below which rows are taken to be spent and are
    // never sorted. That holds when the root found is at or above the bound
    // (those rows then add nothing there, so it is Phi's root); otherwise
    // the rest are made ready and the steps go on from there, below v*.
    double t = start;
    bool left = true;
    double bound = start;  // rows of depth at most -bound are made ready only if needed
    const auto sampled = [](std::int64_t i) { return i % 256 < 8; };
    std::int64_t listed = 0;
    if (n >= 2048) {
        std::int64_t m = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            if (!sampled(i)) continue;
            if (i != p) prepare(i);
            sample[m++] = static_cast<std::int32_t>(i);
            if (checks.stop_after(N)) return;
        }
        const double share = budget * (static_cast<double>(m) / static_cast<double>(n));
        bound = solve(sample, m, share * 1.25, start, true);
        const double guess = solve(sample, m, share, bound, true);
        if (checks.stopped()) return;
        if (guess < start) {
            t = guess;
            left = false;
        }
        // The rows whose plain l1 norm exceeds the bound's mass (less a
        // margin far above its rounding error).
        const double spent = (top_high - bound) - 0x1p-40 * top_high;
        for (std::int64_t i = 0; i < n; ++i) {
            if (levels[row_of[i]] > spent) {
                if (!sampled(i) && i != p) prepare(i);
                list[listed++] = static_cast<std::int32_t>(i);
            }
            if (checks.stop_after(N)) return;
        }
        t = solve(list, listed, budget, t, left);
        if (checks.stopped()) return;
        if (t > bound) {
            // Below the bound: every row counts.
            listed = 0;
            for (std::int64_t i = 0; i < n; ++i) {
                if (!(levels[row_of[i]] > spent)) prepare(i);
                list[listed++] = static_cast<std::int32_t>(i);
                if (checks.stop_after(N)) return;
            }
            t = solve(list, listed, budget, t, true);
        }
    } else {
        for (std::int64_t i = 0; i < n; ++i) {
            if (i != p) prepare(i);
            list[listed++] = static_cast<std::int32_t>(i);
            if (checks.stop_after(N)) return;
        }
        t = solve(list, listed, budget, t, left);
    }
    if (checks.stopped()) return;
    // The levels at the root: count holds every row's set there (0 for the
    // spent rows and those never made ready).
    for (std::int64_t i = 0; i < n; ++i) {
        const int c = count[i];
        const double tail = c > 0 ? table[i * stride + N - 1 + c - 1] : 0.0;
        const double level = c > 0 ? ((depth[i] - tail) + t) / c : 0.0;
        levels[row_of[i]] = level > 0 ? level : 0.0;
    }
}

inline void short_rows_dispatch(std::int64_t columns, double* levels, const double* x, std::int64_t rows, double unit,
                                const double* maxima, const double* weights, double budget, double* block,
                                parallel::Checkpoints& checks) {
    switch (columns) {
#define BLOCKCLIP_SHORT(n) \
    case n: short_rows_levels<n>(levels, x, rows, unit, maxima, weights, budget, block, checks); break;
        BLOCKCLIP_SHORT(1) BLOCKCLIP_SHORT(2) BLOCKCLIP_SHORT(3) BLOCKCLIP_SHORT(4) BLOCKCLIP_SHORT(5)
        BLOCKCLIP_SHORT(6) BLOCKCLIP_SHORT(7) BLOCKCLIP_SHORT(8) BLOCKCLIP_SHORT(9) BLOCKCLIP_SHORT(10)
        BLOCKCLIP_SHORT(11) BLOCKCLIP_SHORT(12) BLOCKCLIP_SHORT(13) BLOCKCLIP_SHORT(14) BLOCKCLIP_SHORT(15)
        BLOCKCLIP_SHORT(16)
#undef BLOCKCLIP_SHORT
    default: break;
    }
}


}  // namespace blockclip_detail

inline const scratch_heap c_heap = {blockclip_detail::c_take, blockclip_detail::c_take_zeroed,
                                    blockclip_detail::c_give_back};

// Writes the projection of the M x N matrix x (column-major) onto the ball of
// radius eta with the row weights w[0 .. M-1] into y (M*N elements, whose
// contents on entry do not matter; y and x do not overlap). Returns false
// when scratch memory cannot be had (the contents of y are then
// unspecified); the scratch is released on every path.
//
// Meant for finite entries, finite nonnegative weights and eta >= 0 (the
// gateway refuses anything else); eta = 0 gives exact zeros (with the signs
// of the entries) in every row of positive weight, and eta = Inf gives x.
// Other values never make it read or write outside its arrays or loop
// forever: a NaN entry counts as 0 in the norm and comes back unchanged, and
// a non-finite or negative weight, or an infinite entry, gives y = x.
//
// A user's interrupt (a check installed by the host, image/interrupt.h) is
// heard after each pass over x and each pass of the short rows' steps;
// it makes the projection return at once, with y unfinished.
inline bool proj_mixed_ball(double* y, double eta, const double* x, const double* w, std::int32_t M,
                            std::int32_t N, const scratch_heap& heap = c_heap) {
    using namespace blockclip_detail;
    const std::int64_t rows = M > 0 ? M : 0;
    const std::int64_t columns = N > 0 ? N : 0;
    const std::int64_t elements = rows * columns;
    if (elements == 0) return true;
    // y = x, for the calls that change nothing.
    const auto unchanged = [&] {
        std::memcpy(y, x, sizeof(double) * static_cast<std::size_t>(elements));
        return true;
    };

    const bool short_rows = columns <= short_row_length;
    scratch_block block(heap, rows_state::doubles_for(rows) + (short_rows ? short_doubles_for(rows, columns) : 0));
    if (!block.data()) return false;
    const rows_state st(block.data(), rows);

    // Row maxima, column by column.
    parallel::Checkpoints checks;
    double* const maxima = st.maxima;
    row_maxima(maxima, x, rows, columns);
    if (checks.stop_after(elements)) return true;
    double largest = 0, heaviest = 0;
    for (std::int64_t k = 0; k < rows; ++k) {
        const double wk = w[k];
        if (!(wk >= 0) || wk == std::numeric_limits<double>::infinity() ||
            maxima[k] == std::numeric_limits<double>::infinity())
            return unchanged();  // the norm is undefined: y is x
        largest = maxima[k] > largest ? maxima[k] : largest;
        if (maxima[k] > 0) heaviest = wk > heaviest ? wk : heaviest;  // the weights of zero rows never count
    }
    if (!(eta >= 0) || largest == 0) return unchanged();  // empty ball (refused by the gateway), or x = 0

    // The scales: entries by 2^-e and weights by 2^-f (eta by both), only
    // where the plain sums could overflow (S_k <= N * max, the weighted sums
    // <= M * N * max * heaviest) or the entries or weights are so small that
    // their products could underflow.
    int e = 0, f = 0;
    {
        const double span = static_cast<double>(columns);
        // largest * 2^-e in [1/2, 1); subnormals scaled up by 2^1000 at most,
        // so that 2^-e stays a double.
        if (largest > 0x1p480 / span || largest < 0x1p-480) {
            (void)std::frexp(largest, &e);
            e = e < -1000 ? -1000 : e;
        }
        const double height = static_cast<double>(rows);
        if (heaviest > 0 && (heaviest > 0x1p480 / height || heaviest < 0x1p-480)) {
            (void)std::frexp(heaviest, &f);
            f = f < -1000 ? -1000 : f;
        }
    }
    const double unit = std::ldexp(1.0, -e);  // exact: e lies in [-1000, 1024]
    double* const weights = st.weights;
    for (std::int64_t k = 0; k < rows; ++k) {
        weights[k] = f == 0 ? w[k] : std::ldexp(w[k], -f);
        if (e != 0) maxima[k] = std::ldexp(maxima[k], -e);
    }
    const double budget = (e == 0 && f == 0) ? eta : std::ldexp(eta, -(e + f));

    // Inside the ball: y is x. S in row order.
    double S = 0;
    for (std::int64_t k = 0; k < rows; ++k) S = S + weights[k] * maxima[k];
    if (budget >= S) return unchanged();

    double* const levels = st.levels;
    double* const counts = st.counts;
    double* const sums = st.sums;
    double* const errors = st.errors;
    double* const before = st.before;
    std::int32_t* const alive = st.alive;

    // Rows of up to 16 entries take the sorted method; those of more than 4
    // only at radii up to a fifth of the norm, where most rows end at zero
    // (at larger radii the rounds below need fewer visits of each row).
    if (short_rows && budget > 0 && (columns <= 4 || budget <= 0.2 * S)) {
        short_rows_dispatch(columns, levels, x, rows, unit, maxima, weights, budget,
                            block.data() + rows_state::doubles_for(rows), checks);
        if (checks.stopped()) return true;
        for (std::int64_t k = 0; k < rows; ++k) levels[k] = e == 0 ? levels[k] : std::ldexp(levels[k], e);
        clip_rows(y, x, levels, rows, columns);
        return true;
    }

    double* const depths = st.depths;
    double* const slopes = st.slopes;
    std::int32_t* const work = st.work;

    // The listed rows: those whose l1 norm may still exceed v, in row order.
    std::int64_t listed = 0;
    for (std::int64_t k = 0; k < rows; ++k)
        if (maxima[k] > 0) alive[listed++] = static_cast<std::int32_t>(k);

    // v, the lower bound of v*, as a compensated pair v_high + v_low.
    double v_high = 0, v_low = 0;
    const auto set_mass = [&](double s_high, double s_low, double t) {
        // v = S_p - t, the rounding error of the subtraction kept.
        const double h = s_high - t;
        const double z = h - s_high;
        v_low = ((s_high - (h - z)) + (-t - z)) + s_low;
        v_high = h;
    };
    const bool fixed_mass = budget == 0;
    if (fixed_mass) {
        // Phi(v) = 0 from the largest l1 norm of a row of positive weight on:
        // those rows' levels are exactly 0. A row of weight 0 is still
        // clipped at its level for that mass.
        for (std::int64_t k = 0; k < rows; ++k) levels[k] = 0;
        gather_sets(st, x, rows, columns, unit, nullptr, 0);
        if (checks.stop_after(elements)) return true;
        bool first = true;
        for (std::int64_t k = 0; k < rows; ++k) {
            if (!(w[k] > 0)) continue;  // w, not the scaled weights: a weight scaled to 0 still counts
            if (first || sums[k] > v_high || (sums[k] == v_high && errors[k] > v_low)) {
                v_high = sums[k];
                v_low = errors[k];
                first = false;
            }
        }
    } else {
        // The first sets: each row's maximum alone (c_k = 1, S_k = m_k),
        // the pivot the first row of the largest maximum.
        std::int32_t p = alive[0];
        for (std::int64_t i = 1; i < listed; ++i)
            if (maxima[alive[i]] > maxima[p]) p = alive[i];
        for (std::int64_t i = 0; i < listed; ++i) {
            const std::int32_t k = alive[i];
            depths[k] = maxima[k] - maxima[p];
            slopes[k] = weights[k];
        }
        // A few steps only: any t they reach is a bound, and the rounds
        // take it from there.
        const double t = model_depth(maxima[p], budget, alive, listed, work, depths, slopes, 3,
                                     [depths](std::int32_t k) { return depths[k]; });
        set_mass(maxima[p], 0, t);
    }
    for (std::int64_t k = 0; k < rows; ++k) {
        const double level = difference(maxima[k], 0, v_high, v_low);
        levels[k] = level > 0 ? level : 0.0;
        counts[k] = before[k] = 0;
    }

    // The rounds, until the sets repeat (at most `most_rounds`; a few in
    // practice).
    constexpr int most_rounds = 100;
    for (int round = 0; round < most_rounds; ++round) {
        const bool every_row = listed * 2 > rows;
        gather_sets(st, x, rows, columns, unit, every_row ? nullptr : alive, listed);
        if (checks.stop_after(every_row ? elements : listed * columns)) return true;
        bool same = round > 0;
        std::int32_t p = alive[0];
        double top_high = sums[p], top_low = errors[p];  // S_p
        for (std::int64_t i = 0; i < listed; ++i) {
            const std::int32_t k = alive[i];
            if (counts[k] == 0) {
                // The level reached the maximum (v = 0 up to rounding): the
                // maximum alone is still a set that bounds the level.
                counts[k] = 1;
                sums[k] = maxima[k];
                errors[k] = 0;
            }
            if (counts[k] != before[k]) same = false;
            slopes[k] = weights[k] / counts[k];
            if (sums[k] > top_high || (sums[k] == top_high && errors[k] > top_low)) {
                p = k;
                top_high = sums[k];
                top_low = errors[k];
            }
        }
        // The same sets as the round before: the levels are those of their
        // model's root already.
        if (same) break;
        // D_k against the pivot, found on the model's first visit of each row.
        const auto depth_of = [&, p](std::int32_t k) {
            return depths[k] = difference(sums[k], errors[k], sums[p], errors[p]);
        };
        double t = difference(sums[p], errors[p], v_high, v_low);
        if (fixed_mass) {
            for (std::int64_t i = 0; i < listed; ++i) depth_of(alive[i]);
        } else {
            t = model_depth(t, budget, alive, listed, work, depths, slopes, listed + 1, depth_of);
        }
        set_mass(sums[p], errors[p], t);
        // New levels; a row whose whole l1 norm (its set at level 0) is at
        // most v leaves the list for good, at level 0.
        std::int64_t kept = 0;
        for (std::int64_t i = 0; i < listed; ++i) {
            const std::int32_t k = alive[i];
            const double above = depths[k] + t;
            const double level = above / counts[k];
            const bool whole = levels[k] == 0;
            levels[k] = level > 0 ? level : 0.0;
            before[k] = counts[k];
            alive[kept] = k;
            kept += (!whole || above > 0) ? 1 : 0;
        }
        listed = kept;
        if (listed == 0) break;
    }

    // Clip, column by column: entries above their row's level become the
    // level with their sign. Rows of level 0 keep their zeros and their
    // nonzero entries become zeros of their sign.
    for (std::int64_t k = 0; k < rows; ++k) levels[k] = e == 0 ? levels[k] : std::ldexp(levels[k], e);
    clip_rows(y, x, levels, rows, columns);
    return true;
}
