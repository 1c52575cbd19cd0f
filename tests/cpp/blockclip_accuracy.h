// SPDX-License-Identifier: BSD-3-Clause
// The set-up that blockclip's accuracy suites share (tests/cpp on shapes
// scaled down, tests/long on the benchmark's full shapes): matrices of
// normal entries, unweighted and with weights from 0.5 to 2, projected at
// radii that are given fractions of their mixed norm, and each projection
// measured against the exact one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "blockclip/blockclip.h"
#include "blockclip_exact.h"

namespace blockclip_accuracy {

struct Shape {
    std::int32_t M, N;
};

// For every shape, unweighted then weighted, and every fraction: projects x
// (drawn from `seed`, shape by shape) onto the ball of that fraction of its
// mixed norm, expects the result within 2 units in the last place of the
// largest entry of the exact projection, and calls also(y, x, w, M, N, eta)
// for any further check. Returns the largest error seen; with `report`,
// prints it per shape.
template <typename Also>
double expect_within_two_units(const std::vector<Shape>& shapes, const std::vector<double>& fractions,
                               std::uint64_t seed, bool report, Also also) {
    using namespace blockclip_exact;
    std::mt19937_64 random(seed);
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
            double worst = 0;
            for (const double fraction : fractions) {
                SCOPED_TRACE(testing::Message() << M << " x " << N << (weighted ? ", weighted" : "") << ", radius "
                                                << fraction << " of the norm");
                const double eta = fraction * S;
                std::vector<double> y(x.size());
                EXPECT_TRUE(proj_mixed_ball(y.data(), eta, x.data(), w.data(), M, N));
                const double error = units_from_exact(y, x, w, M, N, eta);
                EXPECT_LE(error, 2.0);
                worst = std::max(worst, error);
                also(y, x, w, M, N, eta);
            }
            if (report) std::printf("%d x %d%s: largest error %.3g units\n", M, N, weighted ? ", weighted" : "", worst);
            worst_seen = std::max(worst_seen, worst);
        }
    }
    std::printf("largest error seen: %.3g units in the last place of the largest entry\n", worst_seen);
    return worst_seen;
}

}  // namespace blockclip_accuracy
