// SPDX-License-Identifier: BSD-3-Clause
// blockclip's projection against the exact one, computed in quad precision
// from each row's sorted breakpoints, and against the steps as first written
// (the merged table walked in double): matrices of the benchmark's shapes
// (scaled down) at radii from 0.1% to 99% of the mixed norm, unit and random
// weights, ties, zero rows, and the whole double range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "blockclip/blockclip.h"
#include "blockclip_walk.h"
#include "quad.h"

namespace {

using quad::real;

// The exact projection: per row the magnitudes sorted in descending order,
// their prefix sums P(t) and the breakpoints b(t) = P(t) - t * a(t) in quad
// precision; mu_k(v) = (P(c) - v) / c with c the first t >= 1 whose b(t) is
// at least v (0 beyond the row's l1 norm); v* found among the sorted
// breakpoints of all rows, on whose interval Phi is linear.
struct ExactProjection {
    std::int32_t M, N;
    std::vector<std::vector<real>> prefix, breaks;  // per row, t = 0 .. N
    std::vector<real> weights;

    ExactProjection(const std::vector<double>& x, const std::vector<double>& w, std::int32_t rows,
                    std::int32_t columns)
        : M(rows), N(columns), prefix(rows), breaks(rows), weights(rows) {
        for (std::int32_t k = 0; k < M; ++k) {
            std::vector<double> a(static_cast<std::size_t>(N) + 1, 0.0);
            for (std::int32_t j = 0; j < N; ++j) a[j] = std::fabs(x[k + std::size_t(M) * j]);
            std::sort(a.begin(), a.begin() + N, [](double p, double q) { return p > q; });
            prefix[k].assign(static_cast<std::size_t>(N) + 1, 0);
            breaks[k].assign(static_cast<std::size_t>(N) + 1, 0);
            for (std::int32_t t = 1; t <= N; ++t) {
                prefix[k][t] = prefix[k][t - 1] + quad::of(a[t - 1]);
                breaks[k][t] = prefix[k][t] - real(t) * quad::of(a[t]);
            }
            weights[k] = quad::of(w[k]);
        }
    }

    real level(std::int32_t k, real v) const {
        const std::vector<real>& b = breaks[k];
        if (!(b[N] > v)) return 0;
        const std::int32_t c = static_cast<std::int32_t>(std::lower_bound(b.begin() + 1, b.end(), v) - b.begin());
        return (prefix[k][c] - v) / real(c);
    }
    real phi(real v) const {
        real sum = 0;
        for (std::int32_t k = 0; k < M; ++k) sum += weights[k] * level(k, v);
        return sum;
    }
    // The common mass of the projection onto the ball of radius eta < phi(0).
    real mass(double eta) const {
        std::vector<real> points = {0};
        for (const auto& b : breaks) points.insert(points.end(), b.begin(), b.end());
        std::sort(points.begin(), points.end());
        points.erase(std::unique(points.begin(), points.end()), points.end());
        const real target = quad::of(eta);
        std::size_t lo = 0, hi = points.size() - 1;  // phi(points[lo]) > eta >= phi(points[hi])
        while (hi - lo > 1) {
            const std::size_t mid = (lo + hi) / 2;
            (phi(points[mid]) > target ? lo : hi) = mid;
        }
        const real f0 = phi(points[lo]), f1 = phi(points[hi]);
        return points[lo] + (f0 - target) * (points[hi] - points[lo]) / (f0 - f1);
    }
};

double largest_magnitude(const std::vector<double>& x) {
    double m = 0;
    for (double z : x) m = std::max(m, std::fabs(z));
    return m;
}

double mixed_norm(const std::vector<double>& x, const std::vector<double>& w, std::int32_t M, std::int32_t N) {
    double S = 0;
    for (std::int32_t k = 0; k < M; ++k) {
        double m = 0;
        for (std::int32_t j = 0; j < N; ++j) m = std::max(m, std::fabs(x[k + std::size_t(M) * j]));
        S += w[k] * m;
    }
    return S;
}

// The largest distance of y from the exact projection, relative to the
// largest entry of x; y's entries that are not clipped must be x's own.
double distance_from_exact(const std::vector<double>& y, const std::vector<double>& x, const std::vector<double>& w,
                           std::int32_t M, std::int32_t N, double eta) {
    const ExactProjection exact(x, w, M, N);
    const real v = exact.mass(eta);
    real worst = 0;
    for (std::int32_t k = 0; k < M; ++k) {
        const real mu = exact.level(k, v);
        for (std::int32_t j = 0; j < N; ++j) {
            const std::size_t i = k + std::size_t(M) * j;
            const real z = quad::of(x[i]);
            const real clipped = quad::abs(z) > mu ? (z < 0 ? -mu : mu) : z;
            worst = std::max(worst, quad::abs(quad::of(y[i]) - clipped));
        }
    }
    if (worst <= quad::of(0x1p-1074)) return 0;  // below the spacing of the subnormals
    return quad::to_double(worst / quad::of(largest_magnitude(x)));
}

struct Shape {
    std::int32_t M, N;
};

TEST(ProjMixedBallAccuracy, WithinAFewUnitsOfTheLargestEntry) {
    // The benchmark's shapes, scaled down: square, wide, tall, very wide,
    // very tall, short rows; tall matrices of short rows on both sides of
    // the longest row the sorted method takes, and with enough rows for its
    // first point from a sample of the rows.
    const Shape shapes[] = {{100, 10}, {10, 100}, {60, 60}, {1000, 3},  {3, 1500},  {400, 10},
                            {1, 50},   {50, 1},   {200, 16}, {200, 17}, {2100, 3}, {2100, 10}};
    const double fractions[] = {0.001, 0.01, 0.1, 0.5, 0.9, 0.99};
    std::mt19937_64 random(20261221);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> weight(0.5, 2.0);
    double worst_seen = 0;
    for (const Shape& shape : shapes) {
        for (const bool weighted : {false, true}) {
            const std::int32_t M = shape.M, N = shape.N;
            std::vector<double> x(std::size_t(M) * N), w(static_cast<std::size_t>(M), 1.0);
            for (double& z : x) z = normal(random);
            if (weighted)
                for (double& v : w) v = weight(random);
            const double S = mixed_norm(x, w, M, N);
            for (const double fraction : fractions) {
                SCOPED_TRACE(testing::Message() << M << " x " << N << (weighted ? ", weighted" : "") << ", radius "
                                                << fraction << " of the norm");
                const double eta = fraction * S;
                std::vector<double> y(x.size()), walk(x.size());
                ASSERT_TRUE(proj_mixed_ball(y.data(), eta, x.data(), w.data(), M, N));
                const double error = distance_from_exact(y, x, w, M, N, eta);
                EXPECT_LE(error, 1e-14);
                worst_seen = std::max(worst_seen, error);
                // The walk's running sums make its own error larger; it is
                // still the same projection.
                ASSERT_TRUE(steps_as_written::proj_mixed_ball(walk.data(), eta, x.data(), w.data(), M, N));
                for (std::size_t i = 0; i < y.size(); ++i)
                    ASSERT_NEAR(y[i], walk[i], 1e-10 * largest_magnitude(x)) << i;
            }
        }
    }
    std::printf("largest error seen: %.3g of the largest entry\n", worst_seen);
}

TEST(ProjMixedBallAccuracy, TiesZeroRowsAndZeroWeights) {
    // Small integers (many equal magnitudes within rows and across them),
    // rows of zeros, and rows of weight 0 (clipped at the common mass, free
    // in the budget).
    std::mt19937_64 random(5);
    std::uniform_int_distribution<int> small(-3, 3);
    for (int trial = 0; trial < 40; ++trial) {
        const std::int32_t M = 1 + trial % 7, N = 1 + (trial * 5) % 11;
        std::vector<double> x(std::size_t(M) * N), w(static_cast<std::size_t>(M), 1.0);
        for (double& z : x) z = small(random);
        if (M > 2) {
            for (std::int32_t j = 0; j < N; ++j) x[1 + std::size_t(M) * j] = 0;
            w[2] = trial % 2 ? 0.0 : -0.0;
        }
        const double S = mixed_norm(x, w, M, N);
        if (S == 0) continue;
        for (const double fraction : {0.05, 0.3, 0.5, 0.77, 0.95}) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << ", radius " << fraction);
            std::vector<double> y(x.size());
            ASSERT_TRUE(proj_mixed_ball(y.data(), fraction * S, x.data(), w.data(), M, N));
            EXPECT_LE(distance_from_exact(y, x, w, M, N, fraction * S), 1e-15);
        }
    }
}

TEST(ProjMixedBallAccuracy, TheWholeDoubleRange) {
    constexpr double big = std::numeric_limits<double>::max();
    constexpr double tiny = std::numeric_limits<double>::denorm_min();
    struct Case {
        const char* what;
        std::int32_t M, N;
        std::vector<double> x, w;
        double eta;
    };
    const Case cases[] = {
        {"huge equal entries", 1, 3, {1e308, 1e308, 1e308}, {1}, 1},
        {"largest entry, other values ordinary", 1, 3, {2.76, 0.61, big}, {1.44}, 1.18},
        {"largest entries, radius near them", 2, 2, {big, -big, big / 3, 1}, {1, 1}, big},
        {"huge rows, tiny radius", 2, 3, {1e300, 3e299, -1e300, 2e299, 5e299, 1}, {1, 2}, 1e-300},
        {"subnormal entries", 2, 3, {tiny * 7, tiny, -tiny * 3, tiny * 2, tiny * 5, 0}, {1, 1}, tiny * 4},
        {"tiny entries", 2, 3, {1e-300, 3e-301, -2e-300, 4e-301, 1e-300, 7e-301}, {1, 3}, 1e-300},
        {"mixed huge and tiny entries", 2, 3, {1e300, 1e-300, -5e299, 1e-310, 2e300, -1}, {1, 1}, 1e300},
        {"huge weights", 2, 2, {3, 1, -2, 2}, {1e300, 3e300}, 4e300},
        {"tiny weights", 2, 2, {3, 1, -2, 2}, {1e-300, 3e-300}, 4e-300},
        {"huge weights, tiny entries", 2, 2, {3e-300, 1e-300, -2e-300, 2e-300}, {1e300, 3e300}, 1},
        {"a heavy weight on a zero row", 3, 1, {0, 1.4e11, -6.8e-14}, {1e192, 1e-137, 0}, 9.4e-127},
        {"weights beyond one scale, zero radius", 4, 1, {-5.4e12, 5.9e17, -0.37, -5e-22}, {1e96, 1e-211, 1e262, 1e-281},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> y(c.x.size());
        ASSERT_TRUE(proj_mixed_ball(y.data(), c.eta, c.x.data(), c.w.data(), c.M, c.N));
        for (double v : y) EXPECT_TRUE(std::isfinite(v));
        EXPECT_LE(distance_from_exact(y, c.x, c.w, c.M, c.N, c.eta), 1e-15);
    }
    // The stated value: blockclip([1e308 1e308 1e308], 1, 1) is [1 1 1].
    const std::vector<double> x = {1e308, 1e308, 1e308}, w = {1};
    std::vector<double> y(3);
    ASSERT_TRUE(proj_mixed_ball(y.data(), 1, x.data(), w.data(), 1, 3));
    EXPECT_EQ(y, (std::vector<double>{1, 1, 1}));
}

TEST(ProjMixedBallAccuracy, RandomScalesWeightsAndRadii) {
    // Small matrices of every scale from 1e-300 to 1e300, entries spread
    // over 40 orders of magnitude, small integers, weights spread over 600
    // orders of magnitude, zero entries and zero weights, radii from 0 to S.
    std::mt19937_64 random(77);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(0, 1);
    const auto power = [&](int low, int high) {
        return std::pow(10.0, static_cast<double>(low + static_cast<int>(random() % (high - low + 1))));
    };
    for (int trial = 0; trial < 3000; ++trial) {
        const std::int32_t M = 1 + static_cast<std::int32_t>(random() % 6), N = 1 + static_cast<std::int32_t>(random() % 6);
        std::vector<double> x(std::size_t(M) * N), w(static_cast<std::size_t>(M));
        const int kind = static_cast<int>(random() % 4);
        const double scale = power(-300, 300);
        for (double& z : x) {
            z = kind == 0 ? normal(random) * scale : kind == 1 ? std::round(3 * normal(random)) : normal(random) * power(-20, 20);
            if (uniform(random) < 0.1) z = 0;
        }
        for (double& v : w) v = uniform(random) < 0.15 ? 0.0 : kind == 3 ? power(-300, 300) : 0.5 + uniform(random);
        const double S = mixed_norm(x, w, M, N);
        if (!(S > 0) || !std::isfinite(S)) continue;
        const double eta = (uniform(random) < 0.1 ? 0.0 : uniform(random)) * S;
        std::vector<double> y(x.size());
        ASSERT_TRUE(proj_mixed_ball(y.data(), eta, x.data(), w.data(), M, N));
        ASSERT_LE(distance_from_exact(y, x, w, M, N, eta), 1e-14) << "trial " << trial << ", kind " << kind;
    }
}

}  // namespace
