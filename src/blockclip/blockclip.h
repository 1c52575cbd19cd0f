// Projection of a matrix onto the weighted l1,inf mixed-norm ball
//   { y : sum_k w_k * max_j |y(k, j)| <= eta },
// the rows being the groups. Every row is clipped at a level of its own, and
// the levels are tied together by the one l1 mass v* that every clipped row
// gives up. v* is found exactly: the breakpoints of all rows are merged into
// one sorted table that is walked once.
//
// A procedural module over raw column-major double arrays, with its scratch
// memory from the C heap and its sorts by qsort. Host-free.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <limits>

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

// The scratch arrays of one call. Every array is taken with at least one
// element, so that a null pointer always means the heap said no (malloc(0)
// may return null).
struct scratch {
    const scratch_heap& heap;
    void* blocks[12] = {};
    int taken = 0;

    explicit scratch(const scratch_heap& h) : heap(h) {}

    template <typename T>
    T* take(std::int64_t count, bool zeroed = false) {
        const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 1;
        void* p = zeroed ? heap.take_zeroed(n, sizeof(T)) : heap.take(n, sizeof(T));
        if (p) blocks[taken++] = p;
        return static_cast<T*>(p);
    }

    void release() {
        while (taken > 0) heap.give_back(blocks[--taken]);
    }
};

}  // namespace blockclip_detail

inline const scratch_heap c_heap = {blockclip_detail::c_take, blockclip_detail::c_take_zeroed,
                                    blockclip_detail::c_give_back};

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
    blockclip_detail::scratch scratch(heap);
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

// The same projection, bit for bit, with the work laid out for speed. What
// changes is only how the results of steps 2, 5, 7 and 12 are reached:
// - the row maxima and the clip walk x column by column (each row still sees
//   its entries in column order, and every entry is clipped on its own);
// - each block of magnitudes and the merged table are sorted by stable
//   radix sorts on the bits of the values. A block holds no NaN and no -0,
//   so values that compare equal are equal bit for bit and every correct
//   sort gives the same block. The table is sorted from group order, so
//   records of equal value keep increasing groups: the one order that
//   compare_breakpoints defines (NaN last, a -0 counted as +0; no breakpoint
//   is -0). NaN records are never consumed by the walk, so their bits and
//   their order among themselves leave no trace.
// Steps 6, 8 to 11 are those of proj_mixed_ball. The scratch comes from the
// same heap, a few arrays more (the radix sorts' second buffers and
// counts), all released on every path.
namespace blockclip_detail {

// Radix keys: the unsigned order of the keys is the order of the values,
// NaN above +Inf, -0 as +0; value_of inverts key_of (a NaN gives some NaN).
inline std::uint64_t key_of(double v) {
    if (v != v) return ~std::uint64_t(0);
    if (v == 0) v = 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits >> 63) ? ~bits : bits | (std::uint64_t(1) << 63);
}

inline double value_of(std::uint64_t key) {
    const std::uint64_t bits = (key >> 63) ? key ^ (std::uint64_t(1) << 63) : ~key;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Digits of `bits` bits, two sets of counts per digit: alternate keys count
// into alternate sets, so that runs of keys with the same digit do not wait
// on one counter.
template <int bits>
constexpr std::int64_t radix_counts_for = 2 * (64 / bits) * (std::int64_t(1) << bits);
constexpr std::int64_t radix_counts = radix_counts_for<8>;

// Sorts keys[0 .. count-1] into ascending order, stably, `bits` bits a
// pass, moving the payload (if any) along; `spare_keys` and `spare_payload`
// have room for count entries, `counts` for radix_counts_for<bits>. Only the
// digits in which the keys differ are sorted on. Returns true when the
// sorted keys end in the spare arrays.
template <int bits>
inline bool radix_sort(std::uint64_t* keys, std::uint64_t* spare_keys, std::int32_t* payload,
                       std::int32_t* spare_payload, std::int64_t count, std::int64_t* counts) {
    constexpr int radix_bits = bits;
    constexpr int radix_digits = 64 / bits;
    constexpr std::int64_t radix_buckets = std::int64_t(1) << bits;
    constexpr std::uint64_t mask = radix_buckets - 1;
    if (count <= 1) return false;
    std::uint64_t any = 0, all = ~std::uint64_t(0);
    for (std::int64_t i = 0; i < count; ++i) {
        any |= keys[i];
        all &= keys[i];
    }
    const std::uint64_t differ = any ^ all;
    int varying[radix_digits];
    int passes = 0;
    for (int d = 0; d < radix_digits; ++d)
        if ((differ >> (radix_bits * d)) & mask) varying[passes++] = d;
    if (passes == 0) return false;
    std::memset(counts, 0, sizeof(std::int64_t) * 2 * radix_buckets * passes);
    std::int64_t* const even = counts;
    std::int64_t* const odd = counts + radix_buckets * passes;
    std::int64_t i = 0;
    for (; i + 1 < count; i += 2) {
        const std::uint64_t a = keys[i], b = keys[i + 1];
        for (int p = 0; p < passes; ++p) {
            const int shift = radix_bits * varying[p];
            ++even[p * radix_buckets + ((a >> shift) & mask)];
            ++odd[p * radix_buckets + ((b >> shift) & mask)];
        }
    }
    for (; i < count; ++i)
        for (int p = 0; p < passes; ++p) ++even[p * radix_buckets + ((keys[i] >> (radix_bits * varying[p])) & mask)];
    std::uint64_t* from = keys;
    std::uint64_t* to = spare_keys;
    std::int32_t* from_payload = payload;
    std::int32_t* to_payload = spare_payload;
    for (int p = 0; p < passes; ++p) {
        std::int64_t* const c = even + p * radix_buckets;
        const std::int64_t* const c2 = odd + p * radix_buckets;
        const int shift = radix_bits * varying[p];
        std::int64_t position = 0;
        for (std::int64_t b = 0; b < radix_buckets; ++b) {
            const std::int64_t here = c[b] + c2[b];
            c[b] = position;
            position += here;
        }
        if (payload) {
            for (std::int64_t e = 0; e < count; ++e) {
                const std::int64_t at = c[(from[e] >> shift) & mask]++;
                to[at] = from[e];
                to_payload[at] = from_payload[e];
            }
            std::swap(from_payload, to_payload);
        } else {
            for (std::int64_t e = 0; e < count; ++e) to[c[(from[e] >> shift) & mask]++] = from[e];
        }
        std::swap(from, to);
    }
    return passes % 2 == 1;
}

}  // namespace blockclip_detail

inline bool proj_mixed_ball_fast(double* y, double eta, const double* x, const double* w, std::int32_t M,
                                 std::int32_t N, const scratch_heap& heap = c_heap) {
    using namespace blockclip_detail;
    blockclip_detail::scratch scratch(heap);
    const std::int64_t rows = M > 0 ? M : 0;
    const std::int64_t columns = N > 0 ? N : 0;
    const std::int64_t elements = rows * columns;

    // 1. Copy.
    if (elements > 0) std::memcpy(y, x, sizeof(double) * static_cast<std::size_t>(elements));

    // 2. Row maxima, column by column; then S in row order and J.
    double* const maxima = scratch.take<double>(rows);
    if (!maxima) return false;
    for (std::int64_t k = 0; k < rows; ++k) maxima[k] = 0;
    for (std::int64_t j = 0; j < columns; ++j) {
        const double* const column = x + rows * j;
        for (std::int64_t k = 0; k < rows; ++k) {
            const double a = std::fabs(column[k]);
            maxima[k] = a > maxima[k] ? a : maxima[k];
        }
    }
    double S = 0;
    std::int32_t J = 0;
    for (std::int64_t k = 0; k < rows; ++k) {
        S = S + w[k] * maxima[k];
        if (maxima[k] > 0) ++J;
    }

    // 3. Inside the ball.
    if (eta >= S || J == 0) {
        scratch.release();
        return true;
    }

    const std::int64_t width = columns + 1;
    const std::int64_t total = std::int64_t(J) * width;
    std::int32_t* const active = scratch.take<std::int32_t>(J);
    double* const weights = scratch.take<double>(J);
    // The magnitude table, then the breakpoints as radix keys with their
    // groups, each with a second buffer for the sorts.
    double* const magnitudes = scratch.take<double>(total);
    std::uint64_t* const keys = scratch.take<std::uint64_t>(total);
    std::uint64_t* const spare_keys = scratch.take<std::uint64_t>(total);
    std::int32_t* const groups = scratch.take<std::int32_t>(total);
    std::int32_t* const spare_groups = scratch.take<std::int32_t>(total);
    std::int64_t* const counts_of_digits = scratch.take<std::int64_t>(radix_counts);
    std::int64_t* const counts = scratch.take<std::int64_t>(J);
    std::int64_t* const last = scratch.take<std::int64_t>(J);
    // The level of every row, +Inf for the rows that are not active (the
    // clip of step 12 then leaves them as they are).
    double* const levels = scratch.take<double>(rows);
    if (!active || !weights || !magnitudes || !keys || !spare_keys || !groups || !spare_groups ||
        !counts_of_digits || !counts || !last || !levels) {
        scratch.release();
        return false;
    }

    // 4. Active rows and their weights.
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

    // 5. Magnitude table, each block (the row's N magnitudes and a 0)
    // sorted in descending order. The magnitudes are gathered for runs of
    // rows at once, column by column, so that each cache line of x read
    // serves every row of the run.
    constexpr std::int32_t run = 16;
    for (std::int32_t g0 = 0; g0 < J; g0 += run) {
        const std::int32_t g1 = g0 + run < J ? g0 + run : J;
        for (std::int64_t j = 0; j < columns; ++j) {
            const double* const column = x + rows * j;
            for (std::int32_t g = g0; g < g1; ++g) {
                const double a = std::fabs(column[active[g]]);
                magnitudes[g * width + j] = std::isnan(a) ? 0.0 : a;
            }
        }
        for (std::int32_t g = g0; g < g1; ++g) {
            double* const block = magnitudes + g * width;
            block[columns] = 0;
            std::sort(block, block + width, [](double a, double b) { return a > b; });
        }
    }

    // 6. Breakpoints v_g(t) = (a_g(0) + ... + a_g(t-1)) - t * a_g(t), as keys.
    for (std::int32_t g = 0; g < J; ++g) {
        const double* const a = magnitudes + g * width;
        std::uint64_t* const k = keys + g * width;
        std::int32_t* const h = groups + g * width;
        k[0] = key_of(0.0);
        h[0] = g;
        double s = 0;
        for (std::int64_t t = 1; t < width; ++t) {
            s = s + a[t - 1];
            k[t] = key_of(s - static_cast<double>(t) * a[t]);
            h[t] = g;
        }
    }

    // 7. Merge.
    const bool in_spare = radix_sort<8>(keys, spare_keys, groups, spare_groups, total, counts_of_digits);
    const std::uint64_t* const sorted = in_spare ? spare_keys : keys;
    const std::int32_t* const group = in_spare ? spare_groups : groups;

    // 8. Start state.
    for (std::int32_t g = 0; g < J; ++g) counts[g] = 0;
    std::int64_t L = -1;
    while (L + 1 < total && value_of(sorted[L + 1]) <= 0) {
        ++L;
        const std::int32_t g = group[L];
        ++counts[g];
        last[g] = L;
    }
    double u = 0;
    for (std::int32_t g = 0; g < J; ++g) u = u - weights[g] / static_cast<double>(counts[g]);
    double e = S;

    // 9. Walk.
    if (L + 1 < total) {
        double A = e + (value_of(sorted[L + 1]) - value_of(sorted[L])) * u;
        while (A > eta) {
            const std::int32_t h = group[L + 1];
            const std::int64_t C = counts[h];
            e = A;
            counts[h] = C + 1;
            u = u + weights[h] / static_cast<double>(C);
            if (C + 1 <= columns) u = u - weights[h] / static_cast<double>(C + 1);
            L = L + 1;
            last[h] = L;
            if (L + 1 >= total) break;
            A = A + (value_of(sorted[L + 1]) - value_of(sorted[L])) * u;
        }
    }

    // 10. The common mass.
    const double v = (u * value_of(sorted[L]) + (eta - e)) / u;

    // 11. Levels, never negative.
    for (std::int64_t k = 0; k < rows; ++k) levels[k] = std::numeric_limits<double>::infinity();
    for (std::int32_t g = 0; g < J; ++g) {
        const std::int64_t c = counts[g];
        double mu = 0;
        if (c <= columns) {
            const double reciprocal = 1 / static_cast<double>(c);
            mu = magnitudes[g * width + (c - 1)] - (v - value_of(sorted[last[g]])) * reciprocal;
            if (mu < 0) mu = 0;
        }
        levels[active[g]] = mu;
    }

    // 12. Clip, column by column: no entry exceeds +Inf, so the rows that
    // are not active keep their values.
    for (std::int64_t j = 0; j < columns; ++j) {
        double* const out = y + rows * j;
        const double* const column = x + rows * j;
        for (std::int64_t k = 0; k < rows; ++k) {
            const double z = column[k];
            const double mu = levels[k];
            if (z > mu || -z > mu) out[k] = z >= 0 ? mu : -mu;
        }
    }

    // 13. Release.
    scratch.release();
    return true;
}
