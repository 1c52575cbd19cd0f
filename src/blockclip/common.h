// SPDX-License-Identifier: BSD-3-Clause
// What both of blockclip's methods share: where the scratch memory comes
// from, the compensated sums and the pairs of doubles of the closing step
// (the final model's root and the levels from it), and the two plain passes
// over x, the rows' maxima and the clip. Host-free.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "simd/lanes.h"

// Where the scratch memory of a projection comes from. The C heap in every
// call from the host; tests pass a heap that fails on request.
struct scratch_heap {
    void* (*take)(std::size_t count, std::size_t size);  // uninitialised; null on failure
    void (*give_back)(void* block);
};

namespace blockclip_detail {

inline void* c_take(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return std::malloc(count * size);
}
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

// Two values in the lanes of one pair, the first in lane 0.
inline simd::Lanes<2> pair_of(double first, double second) {
    simd::Lanes<2> v;
    simd::set_lane(v, 0, first);
    simd::set_lane(v, 1, second);
    return v;
}

// Two compensated sums side by side, lane by lane compensated::add.
struct compensated_pair {
    simd::Lanes<2> s = pair_of(0, 0), e = pair_of(0, 0);
    void add(const simd::Lanes<2>& b) {
        const simd::Lanes<2> t = s + b;
        const simd::Lanes<2> z = t - s;
        e = e + ((s - (t - z)) + (b - z));
        s = t;
    }
};

// a = |z| lane by lane (the sign bits cleared), and a = |m| with the sign
// of z.
template <typename V>
TOOLBOX_SIMD_INLINE void magnitude(V& a, const V& z) {
    if constexpr (simd::width_of<V> == 1) {
        a = std::fabs(z);
    } else {
#if TOOLBOX_SIMD_VECTORS
        typedef std::int64_t bits_type __attribute__((vector_size(sizeof(V))));
        bits_type bits;
        std::memcpy(&bits, &z, sizeof z);
        bits &= INT64_MAX;
        std::memcpy(&a, &bits, sizeof a);
#else
        for (int l = 0; l < simd::width_of<V>; ++l) a[l] = std::fabs(z[l]);
#endif
    }
}
template <typename V>
TOOLBOX_SIMD_INLINE void signed_like(V& a, const V& m, const V& z) {
    if constexpr (simd::width_of<V> == 1) {
        a = std::copysign(m, z);
    } else {
#if TOOLBOX_SIMD_VECTORS
        typedef std::int64_t bits_type __attribute__((vector_size(sizeof(V))));
        bits_type mb, zb;
        std::memcpy(&mb, &m, sizeof m);
        std::memcpy(&zb, &z, sizeof z);
        mb = (mb & INT64_MAX) | (zb & INT64_MIN);
        std::memcpy(&a, &mb, sizeof a);
#else
        for (int l = 0; l < simd::width_of<V>; ++l) a[l] = std::copysign(m[l], z[l]);
#endif
    }
}



// The rows of a pass over x taken in blocks of `row_block` when there are
// more: each block's per-row state (a maximum, a level) stays in the
// first-level cache over all the columns, where the whole array of them
// would be read once per column from further out. Fewer rows: one block.
constexpr std::int64_t row_block = 2048;

inline std::int64_t block_end(std::int64_t k0, std::int64_t rows) {
    return rows - k0 > 2 * row_block ? k0 + row_block : rows;
}

// m_k = max(0, max_j |x(k, j)|), NaN entries passed over (a > m is false).
// Column by column, two rows a step (max_lanes keeps its second operand
// unless the first is greater: the scalar rule).
inline void row_maxima(double* maxima, const double* x, std::int64_t rows, std::int64_t columns) {
    for (std::int64_t k0 = 0, k1; k0 < rows; k0 = k1) {
        k1 = block_end(k0, rows);
        for (std::int64_t k = k0; k < k1; ++k) maxima[k] = 0;
        for (std::int64_t j = 0; j < columns; ++j) {
            const double* const column = x + rows * j;
            std::int64_t k = k0;
            for (; k + 2 <= k1; k += 2) {
                simd::Lanes<2> z, a, m;
                simd::load(z, column + k);
                simd::load(m, maxima + k);
                magnitude(a, z);
                simd::max_lanes(m, a, m);
                simd::store(maxima + k, m);
            }
            for (; k < k1; ++k) {
                const double a = std::fabs(column[k]);
                maxima[k] = a > maxima[k] ? a : maxima[k];
            }
        }
    }
}

// y(k, j) = |x(k, j)| > mu_k ? mu_k with the sign of x(k, j) : x(k, j),
// mu_k >= 0, column by column, two rows a step.
inline void clip_rows(double* y, const double* x, const double* levels, std::int64_t rows, std::int64_t columns) {
    for (std::int64_t k0 = 0, k1; k0 < rows; k0 = k1) {
        k1 = block_end(k0, rows);
        for (std::int64_t j = 0; j < columns; ++j) {
            double* const out = y + rows * j;
            const double* const column = x + rows * j;
            std::int64_t k = k0;
            for (; k + 2 <= k1; k += 2) {
                simd::Lanes<2> z, mu, a, clipped, result;
                simd::load(z, column + k);
                simd::load(mu, levels + k);
                magnitude(a, z);
                signed_like(clipped, mu, z);
                simd::select(result, a > mu, clipped, z);
                simd::store(out + k, result);
            }
            for (; k < k1; ++k) {
                const double z = column[k];
                const double mu = levels[k];
                out[k] = std::fabs(z) > mu ? std::copysign(mu, z) : z;
            }
        }
    }
}

// a - b for a = (a_high + a_low) and b = (b_high + b_low): the two parts of
// each compensated sum subtracted separately, so that close sums give their
// difference to far more than double precision.
inline double difference(double a_high, double a_low, double b_high, double b_low) {
    return (a_high - b_high) + (a_low - b_low);
}

// Pairs of doubles (high + low, |low| at most half a unit in the last place
// of high) for the closing step of both methods: the root of the final
// model to about twice double precision, so that the rounding of the
// model's sums, of the weights' quotients and of the depths does not reach
// the levels. Plain additions and multiplications only (no fused
// multiply-add), so every build gives the same bits.
struct twofold {
    double high = 0, low = 0;
};

// a + b exactly, as a pair.
inline twofold exact_sum(double a, double b) {
    const double s = a + b;
    const double z = s - a;
    return {s, (a - (s - z)) + (b - z)};
}

// a * b exactly, as a pair, by splitting both factors into halves of 26
// bits (the scaled inputs keep every product far from overflow).
inline twofold exact_product(double a, double b) {
    constexpr double splitter = 134217729.0;  // 2^27 + 1
    const double ca = splitter * a, cb = splitter * b;
    const double ah = ca - (ca - a), al = a - ah;
    const double bh = cb - (cb - b), bl = b - bh;
    const double p = a * b;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

// exact_sum lane by lane (V a Lanes<W> or a double): each lane the same
// operations in the same order.
template <typename V>
TOOLBOX_SIMD_INLINE void exact_sum_lanes(V& high, V& low, const V& a, const V& b) {
    const V s = a + b;
    const V z = s - a;
    low = (a - (s - z)) + (b - z);
    high = s;
}

// a / b for b > 0: the quotient of the high parts, then the quotient of
// what remains of a.
inline twofold divide(twofold a, twofold b) {
    const double q = a.high / b.high;
    const twofold p = exact_product(q, b.high);
    const double rest = (((a.high - p.high) - p.low) + a.low) - q * b.low;
    return exact_sum(q, rest / b.high);
}

// a - b for two compensated sums (high + low each), as a pair.
inline twofold pair_difference(double a_high, double a_low, double b_high, double b_low) {
    const twofold d = exact_sum(a_high, -b_high);
    return {d.high, d.low + (a_low - b_low)};
}

// The depth t (as a pair) where sum_k r_k (D_k + t) = eta over the rows
// 0 .. n-1 of `row`, r_k = w_k / c_k: the root of the final model of
// either method, from its sets, in row order. `row(i, D, w, c)` gives row
// i's depth D_k (a pair), weight, count and the count's reciprocal (1 / c_k
// rounded), or false for a row outside the model. Each r_k is carried with
// the remainder of its quotient and each product r_k D_k exactly, into
// compensated sums (the low parts added to the errors). Returns false when no row of positive weight is in the
// model (it is 0 everywhere: no root).
template <typename Row>
inline bool model_root(std::int64_t n, double eta, Row row, twofold& t) {
    compensated below, rate;
    for (std::int64_t i = 0; i < n; ++i) {
        twofold D;
        double w, c, inverse;
        if (!row(i, D, w, c, inverse)) continue;
        // r within two units of w / c; w - r c is exact, r c being that
        // close to w, and the remainder r_low needs no more than a rounded
        // reciprocal.
        const double r = w * inverse;
        const twofold rc = exact_product(r, c);
        const double r_low = ((w - rc.high) - rc.low) * inverse;
        const twofold rD = exact_product(r, D.high);
        below.add(rD.high);
        below.e += rD.low + (r * D.low + r_low * D.high);
        rate.add(r);
        rate.e += r_low;
    }
    const twofold total = exact_sum(rate.s, rate.e);
    if (!(total.high > 0)) return false;
    const twofold rest = exact_sum(eta, -below.s);
    t = divide({rest.high, rest.low - below.e}, total);
    return true;
}

// Whether the closing step's root lies where the steps ended, within far
// less than the sets' spacing but far more than their rounding (of numbers
// up to `scale`). Where the steps' rounding has decided a set (a row's
// level within rounding of 0, at a much larger depth), the sets may not be
// those of the exact root, and the closing step would solve for another
// problem: the steps' own levels stand then.
inline bool root_agrees(twofold root, double t, double scale) {
    return std::fabs(root.high - t) <= 0x1p-40 * scale;
}

// The level (D + t) / c of a row at depth t, at least 0.
inline double level_at(twofold D, twofold t, double c) {
    const twofold s = exact_sum(D.high, t.high);
    const double level = (s.high + (s.low + (D.low + t.low))) / c;
    return level > 0 ? level : 0.0;
}

}  // namespace blockclip_detail

inline const scratch_heap c_heap = {blockclip_detail::c_take, blockclip_detail::c_give_back};
