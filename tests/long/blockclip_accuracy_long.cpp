// SPDX-License-Identifier: BSD-3-Clause
// blockclip's levels against the exact projection (quad precision) on the
// full shapes of the benchmark, up to 2000 x 2000 and 100000 x 3, weighted
// and not, at radii from 1% to 99% of the mixed norm: every level within 2
// units in the last place of the largest entry. A minute or two; not part
// of make test (make test-long runs it).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "blockclip/blockclip.h"
#include "blockclip_exact.h"

namespace {

using namespace blockclip_exact;

TEST(ProjMixedBallAccuracyLong, FullShapes) {
    struct Shape {
        std::int32_t M, N;
    };
    const Shape shapes[] = {{2000, 2000}, {1000, 1000}, {1000, 100}, {100, 1000},
                            {100000, 3},  {3, 100000},  {10000, 10}, {10000, 16}};
    std::mt19937_64 random(20261222);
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
            for (const double fraction : {0.01, 0.1, 0.5, 0.9, 0.99}) {
                SCOPED_TRACE(testing::Message() << M << " x " << N << (weighted ? ", weighted" : "") << ", radius "
                                                << fraction << " of the norm");
                std::vector<double> y(x.size());
                ASSERT_TRUE(proj_mixed_ball(y.data(), fraction * S, x.data(), w.data(), M, N));
                const double error = units_from_exact(y, x, w, M, N, fraction * S);
                EXPECT_LE(error, 2.0);
                worst = std::max(worst, error);
            }
            std::printf("%d x %d%s: largest error %.3g units\n", M, N, weighted ? ", weighted" : "", worst);
            worst_seen = std::max(worst_seen, worst);
        }
    }
    std::printf("largest error seen: %.3g units in the last place of the largest entry\n", worst_seen);
}

}  // namespace
