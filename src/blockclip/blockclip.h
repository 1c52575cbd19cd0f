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
// Two exact methods find v*, neither sorting more than a row:
// - the rounds (rounds.h): passes over x that take each row's entries above
//   its level and solve the model of those sets, for long rows, rows of 5
//   to 16 entries at radii above a fifth of the norm, and a zero radius;
// - the short rows (short_rows.h): rows of at most 16 entries (at most 4,
//   or at radii up to a fifth of the norm), each sorted once, then Newton
//   steps on Phi itself over the rows.
// The running sums are compensated (each addition's rounding error carried
// along), and both methods end with a closing step that solves the final
// sets' model once more in pairs of doubles (exact products, the quotients
// w_k / c_k with their remainders), so that the levels are within a unit or
// so in the last place of the largest entry however long the rows and
// however many: the rounding of the depths and of the model's products,
// which is a unit of numbers as large as the rows' sums, does not reach
// them. Every sum has one order, fixed in the code: the result is the same
// on every build.
//
// Inputs too large for the plain sums (their products with the weights
// could overflow) or too small (they could underflow) are scaled by powers
// of two, exactly; ordinary inputs are not scaled at all. Host-free.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "blockclip/common.h"
#include "blockclip/rounds.h"
#include "blockclip/short_rows.h"
#include "image/interrupt.h"

namespace blockclip_detail {

// The exponent of the power of two that brings `most` into [2^399, 2^400)
// / 2^b, where count <= 2^b, when it is so large that sums of `count` such
// numbers could overflow; into [1/2, 1) when it is so small that products
// could underflow (subnormals scaled up by 2^1000 at most, so that the
// power of two stays a double); 0 otherwise. Huge values are brought down
// only so far, not to 1, so that the other entries stay far above the
// subnormals.
inline int scale_of(double most, double count) {
    int exponent = 0, bits = 0;
    if (most > 0x1p480 / count) {
        (void)std::frexp(most, &exponent);
        (void)std::frexp(count, &bits);
        return exponent - (400 - bits);
    }
    if (most < 0x1p-480) {
        (void)std::frexp(most, &exponent);
        return exponent < -1000 ? -1000 : exponent;
    }
    return 0;
}

// The levels brought back from the scale 2^-e, then the clip, column by
// column: entries above their row's level become the level with their sign.
// Rows of level 0 keep their zeros and their nonzero entries become zeros
// of their sign.
inline void clip_at_levels(double* y, const double* x, double* levels, int e, std::int64_t rows,
                           std::int64_t columns) {
    for (std::int64_t k = 0; k < rows; ++k) levels[k] = e == 0 ? levels[k] : std::ldexp(levels[k], e);
    clip_rows(y, x, levels, rows, columns);
}

}  // namespace blockclip_detail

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

    const bool short_rows_fit = columns <= short_row_length;
    scratch_block block(heap, rows_state::doubles_for(rows) + (short_rows_fit ? short_doubles_for(rows, columns) : 0));
    if (!block.data()) return false;
    const rows_state st(block.data(), rows);

    // Row maxima, column by column; for short rows, row by row with the
    // checks, the rows' l1 norms and S (short_row_norms).
    parallel::Checkpoints checks;
    double* const maxima = st.maxima;
    double* const weights = st.weights;
    double largest = 0, heaviest = 0, S = 0;
    if (short_rows_fit) {
        const short_row_norms norms(maxima, st.levels, weights, x, w, rows, columns);
        if (checks.stop_after(elements)) return true;
        if (norms.undefined) return unchanged();  // the norm is undefined: y is x
        largest = norms.largest;
        heaviest = norms.heaviest;
        S = norms.S;
    } else {
        row_maxima(maxima, x, rows, columns);
        if (checks.stop_after(elements)) return true;
        for (std::int64_t k = 0; k < rows; ++k) {
            const double wk = w[k];
            if (!(wk >= 0) || wk == std::numeric_limits<double>::infinity() ||
                maxima[k] == std::numeric_limits<double>::infinity())
                return unchanged();  // the norm is undefined: y is x
            largest = maxima[k] > largest ? maxima[k] : largest;
            if (maxima[k] > 0) heaviest = wk > heaviest ? wk : heaviest;  // the weights of zero rows never count
        }
    }
    if (!(eta >= 0) || largest == 0) return unchanged();  // empty ball (refused by the gateway), or x = 0

    // The scales: entries by 2^-e and weights by 2^-f (eta by both), only
    // where the plain sums could overflow (S_k <= N * max, the weighted sums
    // <= M * N * max * heaviest) or the entries or weights are so small that
    // their products could underflow.
    const int e = scale_of(largest, static_cast<double>(columns));
    const int f = heaviest > 0 ? scale_of(heaviest, static_cast<double>(rows)) : 0;
    const double unit = std::ldexp(1.0, -e);  // exact: e lies in [-1000, 1024]
    const bool unscaled = e == 0 && f == 0;
    if (!(short_rows_fit && unscaled)) {
        for (std::int64_t k = 0; k < rows; ++k) {
            weights[k] = f == 0 ? w[k] : std::ldexp(w[k], -f);
            if (e != 0) maxima[k] = std::ldexp(maxima[k], -e);
        }
        // S in row order.
        S = 0;
        for (std::int64_t k = 0; k < rows; ++k) S = S + weights[k] * maxima[k];
    }
    const double budget = unscaled ? eta : std::ldexp(eta, -(e + f));

    // Inside the ball: y is x.
    if (budget >= S) return unchanged();

    // Rows of up to 16 entries take the sorted method; those of more than 4
    // only at radii up to a fifth of the norm, where most rows end at zero
    // (at larger radii the rounds need fewer visits of each row).
    if (short_rows_fit && budget > 0 && (columns <= 4 || budget <= 0.2 * S)) {
        short_rows_dispatch(columns, st.levels, x, rows, unit, maxima, weights, e == 0, budget,
                            block.data() + rows_state::doubles_for(rows), checks);
        if (checks.stopped()) return true;
    } else if (!rounds_levels(st, x, w, rows, columns, unit, budget, checks)) {
        return true;
    }
    clip_at_levels(y, x, st.levels, e, rows, columns);
    return true;
}
