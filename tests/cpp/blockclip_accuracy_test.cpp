// SPDX-License-Identifier: BSD-3-Clause
// blockclip's projection against the exact one, computed in quad precision
// from each row's sorted breakpoints, and against the steps as first written
// (the merged table walked in double): matrices of the benchmark's shapes
// (scaled down) at radii from 0.1% to 99% of the mixed norm, unit and random
// weights, nearly equal magnitudes, long rows of many scales, ties, zero
// rows, and the whole double range: every level within 2 units in the last
// place of the largest entry (tests/long: the full shapes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "blockclip/blockclip.h"
#include "blockclip_accuracy.h"
#include "blockclip_exact.h"
#include "blockclip_walk.h"

namespace {

using namespace blockclip_exact;

using blockclip_accuracy::Shape;

TEST(ProjMixedBallAccuracy, WithinAFewUnitsOfTheLargestEntry) {
    // The benchmark's shapes, scaled down: square, wide, tall, very wide,
    // very tall, short rows; tall matrices of short rows on both sides of
    // the longest row the sorted method takes, and with enough rows for its
    // first point from a sample of the rows.
    const std::vector<Shape> shapes = {{100, 10}, {10, 100}, {60, 60},  {50, 100}, {1000, 3},  {3, 1500}, {400, 10},
                                       {1, 50},   {50, 1},   {200, 16}, {200, 17}, {2100, 3}, {2100, 10}};
    blockclip_accuracy::expect_within_two_units(
        shapes, {0.001, 0.01, 0.1, 0.5, 0.9, 0.99}, 20261221, false,
        [](const std::vector<double>& y, const std::vector<double>& x, const std::vector<double>& w, std::int32_t M,
           std::int32_t N, double eta) {
            // The walk's running sums make its own error larger; it is
            // still the same projection.
            std::vector<double> walk(x.size());
            ASSERT_TRUE(steps_as_written::proj_mixed_ball(walk.data(), eta, x.data(), w.data(), M, N));
            const double tolerance = 1e-10 * largest_magnitude(x);
            for (std::size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], walk[i], tolerance) << i;
        });
}

TEST(ProjMixedBallAccuracy, NearlyEqualMagnitudes) {
    // Entries of magnitudes in [0.9, 1): the parts of the rows above their
    // levels are small beside the rows' sums, so that any rounding of
    // numbers as large as the sums (the depths, the model's products, the
    // quotients w / c) shows in the levels: up to 16 units before the
    // closing step.
    const Shape shapes[] = {{200, 16}, {300, 8}, {1000, 3}, {100, 100}, {2100, 16}};
    std::mt19937_64 random(90);
    std::uniform_real_distribution<double> magnitude(0.9, 1.0), weight(0.5, 2.0);
    for (const Shape& shape : shapes) {
        for (const bool weighted : {false, true}) {
            const std::int32_t M = shape.M, N = shape.N;
            std::vector<double> x(std::size_t(M) * N), w(static_cast<std::size_t>(M), 1.0);
            for (double& z : x) z = (random() % 2 ? 1 : -1) * magnitude(random);
            if (weighted)
                for (double& v : w) v = weight(random);
            const double S = mixed_norm(x, w, M, N);
            for (const double fraction : {0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99}) {
                SCOPED_TRACE(testing::Message() << M << " x " << N << (weighted ? ", weighted" : "") << ", radius "
                                                << fraction << " of the norm");
                std::vector<double> y(x.size());
                ASSERT_TRUE(proj_mixed_ball(y.data(), fraction * S, x.data(), w.data(), M, N));
                EXPECT_LE(units_from_exact(y, x, w, M, N, fraction * S), 2.0);
            }
        }
    }
}

TEST(ProjMixedBallAccuracy, LongRowsOfManyScalesAtSmallRadii) {
    // Rows of thousands of entries, of eight scales, at radii where most
    // rows end at 0: the passes then read only the rows still alive, whose
    // levels are far below their sums. Their sums must be compensated in
    // those passes too (the levels are within half a unit with them, up to
    // 1.7 units without).
    const Shape shapes[] = {{40, 2000}, {16, 5000}};
    std::mt19937_64 random(41);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> weight(0.5, 2.0);
    for (const Shape& shape : shapes) {
        for (const bool weighted : {false, true}) {
            const std::int32_t M = shape.M, N = shape.N;
            std::vector<double> x(std::size_t(M) * N), w(static_cast<std::size_t>(M), 1.0);
            for (std::size_t i = 0; i < x.size(); ++i) x[i] = normal(random) * static_cast<double>(1 + (i % M) % 8);
            if (weighted)
                for (double& v : w) v = weight(random);
            const double S = mixed_norm(x, w, M, N);
            for (const double fraction : {0.001, 0.01}) {
                SCOPED_TRACE(testing::Message() << M << " x " << N << (weighted ? ", weighted" : "") << ", radius "
                                                << fraction << " of the norm");
                std::vector<double> y(x.size());
                ASSERT_TRUE(proj_mixed_ball(y.data(), fraction * S, x.data(), w.data(), M, N));
                EXPECT_LE(units_from_exact(y, x, w, M, N, fraction * S), 1.0);
            }
        }
    }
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
            EXPECT_LE(units_from_exact(y, x, w, M, N, fraction * S), 2.0);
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
        EXPECT_LE(units_from_exact(y, c.x, c.w, c.M, c.N, c.eta), 2.0);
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
        ASSERT_LE(units_from_exact(y, x, w, M, N, eta), 2.0) << "trial " << trial << ", kind " << kind;
    }
}

}  // namespace
