// SPDX-License-Identifier: BSD-3-Clause
// crestpull's drivers take a fast path (the largest values sorted by a
// network instead of popped from a heap, one scratch buffer per thread);
// every level must still be the reference kernel's, bit for bit. Random
// images of every vector length the fast path treats differently, with NaN,
// infinities, +0 beside -0 and repeated values mixed in.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "crestpull/crestpull.h"
#include "fast_inputs.h"
#include "image/image.h"
#include "scan_reference.h"

namespace {

using fast_inputs::same_bits;
using fast_inputs::show;

constexpr std::int32_t pixels = 600;

TEST(CrestpullFastPath, DriversMatchTheKernelsBitForBit) {
    for (const bool weighted : {false, true}) {
        for (const double rate : fast_inputs::special_rates()) {
            fast_inputs::generator source(31 + static_cast<std::uint64_t>(rate * 100) + weighted, rate);
            for (const std::int32_t n : fast_inputs::lengths()) {
                std::vector<double> y, w, t(pixels);
                for (std::int32_t p = 0; p < pixels; ++p) {
                    const std::vector<double> v = source.values(n), u = source.weights(n);
                    y.insert(y.end(), v.begin(), v.end());
                    w.insert(w.end(), u.begin(), u.end());
                    t[p] = source.scalar();
                }
                std::vector<double> tau(pixels);
                Image<double> tauv = image_view(tau.data(), pixels);
                const Image<double> tv = image_view(t.data(), pixels), yv = image_view(y.data(), n, pixels);
                const Image<double> wv = image_view(w.data(), n, pixels);
                if (weighted) {
                    prox_max<double>(tauv, tv, yv, wv);
                } else {
                    prox_max<double>(tauv, tv, yv);
                }
                for (std::int32_t p = 0; p < pixels; ++p) {
                    const std::int64_t at = std::int64_t(p) * n;
                    const double expected = weighted ? prox_max<double>(t[p], y.data() + at, w.data() + at, n)
                                                     : prox_max<double>(t[p], y.data() + at, n);
                    ASSERT_TRUE(same_bits(expected, tau[p]))
                        << (weighted ? "weighted" : "unweighted") << ", n = " << n << ", rate " << rate
                        << ", pixel " << p << ": " << show(tau[p]) << ", expected " << show(expected);
                }
            }
        }
    }
}

// +0 and -0 side by side decide the sign of a zero level, and equal values
// with different weights decide the sums: both must take the queue's order.
TEST(CrestpullFastPath, SignedZerosAndEqualKeysWithOtherWeights) {
    struct Case {
        std::vector<double> y, w;
        double t;
    };
    const std::vector<Case> cases = {
        {{0.0, -0.0}, {1, 1}, -0.0},
        {{-0.0, 0.0, -0.0}, {1, 1, 1}, -0.0},
        {{-0.0, 0.0, 1.0, -1.0}, {1, 2, 3, 4}, 0.0},
        {{1.0, 1.0, 1.0, 0.5}, {1, 2, 3, 4}, 0.0},
        {{2.0, 2.0, 1.0}, {0.5, 3, 1}, -1.0},
    };
    for (const Case& c : cases) {
        const std::int32_t n = static_cast<std::int32_t>(c.y.size());
        double tau = 0;
        Image<double> tauv = image_view(&tau, 1);
        const Image<double> tv = image_view(const_cast<double*>(&c.t), 1);
        const Image<double> yv = image_view(const_cast<double*>(c.y.data()), n);
        const Image<double> wv = image_view(const_cast<double*>(c.w.data()), n);
        prox_max<double>(tauv, tv, yv);
        EXPECT_TRUE(same_bits(prox_max<double>(c.t, c.y.data(), n), tau));
        prox_max<double>(tauv, tv, yv, wv);
        EXPECT_TRUE(same_bits(prox_max<double>(c.t, c.y.data(), c.w.data(), n), tau));
    }
}

// A long vector whose first candidate equals the next value: (0 + 2) / 2 = 1
// is not above the 1 that follows, so the scan goes on. The kept values of a
// long vector must then include every 1.
TEST(CrestpullFastPath, CandidateEqualToTheNextValue) {
    for (const std::int32_t n : {17, 40, 100}) {
        std::vector<double> y(static_cast<std::size_t>(n), 1.0), w(static_cast<std::size_t>(n), 1.0);
        y[n / 2] = 2;
        y[n - 1] = 0.5;
        const double t = 0;
        double tau = -1;
        Image<double> tauv = image_view(&tau, 1);
        const Image<double> tv = image_view(const_cast<double*>(&t), 1);
        const Image<double> yv = image_view(y.data(), n), wv = image_view(w.data(), n);
        prox_max<double>(tauv, tv, yv);
        EXPECT_TRUE(same_bits(prox_max<double>(t, y.data(), n), tau)) << n << ": " << show(tau);
        prox_max<double>(tauv, tv, yv, wv);
        EXPECT_TRUE(same_bits(prox_max<double>(t, y.data(), w.data(), n), tau)) << n << ": " << show(tau);
    }
}

}  // namespace
