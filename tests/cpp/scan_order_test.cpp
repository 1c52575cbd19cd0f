// SPDX-License-Identifier: BSD-3-Clause
// The queue scans of supcone, crestpull and peakcone read a pixel's values
// in one total order (scan/order.h): a pixel's outputs must not depend on the
// order of its components, NaN among the values read must give a NaN level,
// and every fast path must give the reference walk's bits, also on the
// inputs built to part them: near-ties, equal keys with other weights,
// +0 beside -0, and vectors cut at a bound just where it matters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "crestpull/crestpull.h"
#include "fast_inputs.h"
#include "image/image.h"
#include "peakcone/peakcone.h"
#include "scan_reference.h"
#include "supcone/supcone.h"

namespace {

using fast_inputs::same_bits;
using fast_inputs::show;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double eps = std::numeric_limits<double>::epsilon();  // 2^-52

// Every output of the three functions for one pixel, through the drivers
// (the fast paths), and through the reference walks.
struct Outputs {
    double sup_tau, sup_w_tau, max_tau, max_w_tau, peak_tau;
    std::vector<double> sup_x, sup_w_x, peak_x;
};

Outputs through_drivers(double t, std::vector<double> y, std::vector<double> w) {
    const std::int32_t n = static_cast<std::int32_t>(y.size());
    Outputs o{};
    o.sup_x.resize(y.size());
    o.sup_w_x.resize(y.size());
    o.peak_x.resize(y.size());
    const Image<double> yv = image_view(y.data(), n), wv = image_view(w.data(), n);
    const Image<double> tv = image_view(&t, 1);
    Image<double> tau = image_view(&o.sup_tau, 1), x = image_view(o.sup_x.data(), n);
    supcone<double>(x, tau, yv, tv);
    tau = image_view(&o.sup_w_tau, 1);
    x = image_view(o.sup_w_x.data(), n);
    supcone<double>(x, tau, yv, tv, wv);
    tau = image_view(&o.max_tau, 1);
    prox_max<double>(tau, tv, yv);
    tau = image_view(&o.max_w_tau, 1);
    prox_max<double>(tau, tv, yv, wv);
    tau = image_view(&o.peak_tau, 1);
    x = image_view(o.peak_x.data(), n);
    proj_epi_linear_mex<double>(x, tau, yv, tv, wv);  // w as the offsets
    return o;
}

Outputs through_reference(double t, const std::vector<double>& y, const std::vector<double>& w) {
    const std::int32_t n = static_cast<std::int32_t>(y.size());
    Outputs o{};
    o.sup_x.resize(y.size());
    o.sup_w_x.resize(y.size());
    o.peak_x.resize(y.size());
    proj_Linf_epi<double>(o.sup_x.data(), o.sup_tau, y.data(), t, n);
    proj_Linf_epi<double>(o.sup_w_x.data(), o.sup_w_tau, y.data(), t, w.data(), n);
    o.max_tau = prox_max<double>(t, y.data(), n);
    o.max_w_tau = prox_max<double>(t, y.data(), w.data(), n);
    proj_linear_epi<double>(o.peak_x.data(), o.peak_tau, y.data(), t, w.data(), n);
    return o;
}

// The outputs of a pixel whose components were permuted by `order`, put
// back in the original component order.
Outputs permuted(double t, const std::vector<double>& y, const std::vector<double>& w,
                 const std::vector<int>& order, bool drivers) {
    std::vector<double> py(y.size()), pw(w.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        py[i] = y[order[i]];
        pw[i] = w[order[i]];
    }
    Outputs o = drivers ? through_drivers(t, py, pw) : through_reference(t, py, pw);
    Outputs back = o;
    for (std::size_t i = 0; i < order.size(); ++i) {
        back.sup_x[order[i]] = o.sup_x[i];
        back.sup_w_x[order[i]] = o.sup_w_x[i];
        back.peak_x[order[i]] = o.peak_x[i];
    }
    return back;
}

// Bit for bit, NaN matching any NaN; `what` names the difference.
::testing::AssertionResult same_outputs(const Outputs& a, const Outputs& b) {
    const double scalars_a[] = {a.sup_tau, a.sup_w_tau, a.max_tau, a.max_w_tau, a.peak_tau};
    const double scalars_b[] = {b.sup_tau, b.sup_w_tau, b.max_tau, b.max_w_tau, b.peak_tau};
    const char* names[] = {"supcone tau", "weighted supcone tau", "crestpull tau", "weighted crestpull tau",
                           "peakcone tau"};
    for (int k = 0; k < 5; ++k)
        if (!same_bits(scalars_a[k], scalars_b[k]))
            return ::testing::AssertionFailure()
                   << names[k] << ": " << show(scalars_a[k]) << " against " << show(scalars_b[k]);
    const std::vector<double>* vectors_a[] = {&a.sup_x, &a.sup_w_x, &a.peak_x};
    const std::vector<double>* vectors_b[] = {&b.sup_x, &b.sup_w_x, &b.peak_x};
    const char* vector_names[] = {"supcone x", "weighted supcone x", "peakcone x"};
    for (int k = 0; k < 3; ++k)
        for (std::size_t i = 0; i < vectors_a[k]->size(); ++i)
            if (!same_bits((*vectors_a[k])[i], (*vectors_b[k])[i]))
                return ::testing::AssertionFailure() << vector_names[k] << "[" << i << "]: "
                                                     << show((*vectors_a[k])[i]) << " against "
                                                     << show((*vectors_b[k])[i]);
    return ::testing::AssertionSuccess();
}

// Pixels built to tie: few distinct magnitudes, both signs, both zeros,
// equal keys with other weights (including weights that make w |y| tie).
struct tie_source {
    std::mt19937_64 random;
    explicit tie_source(std::uint64_t seed) : random(seed) {}

    double pick(std::initializer_list<double> values) {
        return *(values.begin() + random() % values.size());
    }
    void pixel(std::int32_t n, double& t, std::vector<double>& y, std::vector<double>& w) {
        y.resize(static_cast<std::size_t>(n));
        w.resize(static_cast<std::size_t>(n));
        for (std::int32_t i = 0; i < n; ++i) {
            y[i] = pick({1.0, -1.0, 2.0, -2.0, 0.3, 0.0, -0.0, 0.7, -0.7});
            w[i] = pick({1.0, 2.0, 0.883, 1.243, 1.174, -1.0});
        }
        t = pick({-3.0, -1.0, -0.0, 0.0, 0.5, 1.0, 2.0});
    }
};

// Six (value, weight) pairs: every one of the 720 orders of the components
// gives the same bits in every output, through the drivers and the
// reference walks alike, and the drivers agree with the reference.
TEST(ScanOrder, EveryPermutationOfAPixelGivesTheSameBits) {
    tie_source source(5);
    for (int round = 0; round < 60; ++round) {
        double t;
        std::vector<double> y, w;
        source.pixel(6, t, y, w);
        std::vector<int> order(6);
        std::iota(order.begin(), order.end(), 0);
        const Outputs first = through_reference(t, y, w);
        ASSERT_TRUE(same_outputs(first, through_drivers(t, y, w))) << "round " << round;
        do {
            ASSERT_TRUE(same_outputs(first, permuted(t, y, w, order, false))) << "reference, round " << round;
            ASSERT_TRUE(same_outputs(first, permuted(t, y, w, order, true))) << "drivers, round " << round;
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

// Long vectors (cut at a bound by the fast paths, sorted by std::sort past
// the network width) shuffled: the same bits in every order.
TEST(ScanOrder, ShuffledLongVectorsGiveTheSameBits) {
    tie_source source(7);
    std::mt19937_64 shuffle(8);
    for (const std::int32_t n : {9, 17, 28, 40, 100}) {
        for (int round = 0; round < 40; ++round) {
            double t;
            std::vector<double> y, w;
            source.pixel(n, t, y, w);
            t *= n / 4.0;  // levels reaching further down the long vectors
            const Outputs first = through_reference(t, y, w);
            ASSERT_TRUE(same_outputs(first, through_drivers(t, y, w))) << "n = " << n;
            std::vector<int> order(static_cast<std::size_t>(n));
            std::iota(order.begin(), order.end(), 0);
            for (int k = 0; k < 6; ++k) {
                std::shuffle(order.begin(), order.end(), shuffle);
                ASSERT_TRUE(same_outputs(first, permuted(t, y, w, order, false))) << "n = " << n;
                ASSERT_TRUE(same_outputs(first, permuted(t, y, w, order, true))) << "n = " << n;
            }
        }
    }
}

// Equal keys are read with the larger weight first (order.h). Weighted
// crestpull, t = 0, three keys 1 with weights 0.883, 1.243 and 1.174: the
// six orders of the weights give three different roundings of the closing
// formula; the level is the one of the descending weights, written out.
TEST(ScanOrder, EqualKeysAreReadWithTheLargerWeightFirst) {
    const double y[] = {1, 1, 1};
    double w[] = {0.883, 1.243, 1.174};
    const auto closing = [](const double* v) {
        double sum = 0, weights = 1;
        for (int i = 0; i < 3; ++i) {
            const double b = v[i] * v[i];
            sum = sum + 1 * b;
            weights = weights + b;
        }
        return sum / weights;
    };
    const double descending[] = {1.243, 1.174, 0.883};
    const double expected = closing(descending);
    std::sort(w, w + 3);
    int other_roundings = 0;
    do {
        if (!same_bits(closing(w), expected)) ++other_roundings;
        const double level = prox_max<double>(0, y, w, 3);
        ASSERT_TRUE(same_bits(level, expected)) << show(level) << ", expected " << show(expected);
        double tau = 0;
        const double t = 0;
        Image<double> tauv = image_view(&tau, 1);
        prox_max<double>(tauv, image_view(const_cast<double*>(&t), 1), image_view(const_cast<double*>(y), 3),
                         image_view(w, 3));
        ASSERT_TRUE(same_bits(tau, expected)) << "driver: " << show(tau);
    } while (std::next_permutation(w, w + 3));
    EXPECT_GT(other_roundings, 0) << "the example must tell the orders apart";
}

// A NaN among the values a scan reads gives a NaN level, wherever it sits
// and whatever t is: in t, in a value, in a weight that enters the scan.
// Components that do not enter the scan keep their own rules.
TEST(ScanOrder, ANaNAmongTheValuesReadGivesANaNLevel) {
    struct Case {
        const char* name;
        double t;
        std::vector<double> y, w;
    };
    const Case cases[] = {
        {"NaN value last, t above the rest", 10, {1, 2, nan}, {1, 1, 1}},
        {"NaN value first", 10, {nan, 1, 2}, {1, 1, 1}},
        {"NaN t", nan, {1, 2, 3}, {1, 1, 1}},
        {"NaN value in a long vector", 100, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, nan, 19, 20},
         std::vector<double>(20, 1.0)},
    };
    for (const Case& c : cases) {
        const std::int32_t n = static_cast<std::int32_t>(c.y.size());
        const Outputs d = through_drivers(c.t, c.y, c.w), r = through_reference(c.t, c.y, c.w);
        EXPECT_TRUE(same_outputs(d, r)) << c.name;
        for (double tau : {d.sup_tau, d.sup_w_tau, d.max_tau, d.max_w_tau, d.peak_tau})
            EXPECT_TRUE(tau != tau) << c.name << ": " << show(tau);
        (void)n;
    }
    // A NaN weight enters the crestpull scan and the supcone scan (a NaN
    // weight is not 0), even where t lies above every value.
    const std::vector<double> y = {1, 2}, w = {1, nan};
    const Outputs d = through_drivers(10, y, w), r = through_reference(10, y, w);
    EXPECT_TRUE(same_outputs(d, r));
    EXPECT_TRUE(d.max_w_tau != d.max_w_tau) << show(d.max_w_tau);
    EXPECT_TRUE(d.sup_w_tau != d.sup_w_tau) << show(d.sup_w_tau);
    // peakcone's offsets never enter its level; supcone's components of
    // weight 0 never enter its scan, and are copied.
    const std::vector<double> y2 = {1, nan}, w2 = {nan, 0};
    const Outputs e = through_drivers(10, y2, w2);
    EXPECT_TRUE(same_outputs(e, through_reference(10, y2, w2)));
    EXPECT_TRUE(std::isnan(e.sup_w_tau)) << "the NaN weight enters";
    const std::vector<double> y3 = {1, nan}, w3 = {1, 0};
    const Outputs f = through_drivers(10, y3, w3);
    EXPECT_TRUE(same_bits(f.sup_w_tau, 10)) << show(f.sup_w_tau);
    EXPECT_TRUE(std::isnan(f.sup_w_x[1]));
    const std::vector<double> y4 = {1, 2}, w4 = {nan, 0};
    double x4[2], tau4;
    proj_linear_epi<double>(x4, tau4, y4.data(), 10, w4.data(), 2);
    EXPECT_TRUE(same_bits(tau4, 10)) << "offsets never enter the level";
}

// Weighted supcone, t = 1, n = 28: magnitudes 1 + k 2^-52 and weights
// 1 + j 2^-52, so the keys nearly tie and the bound that cuts the vector
// falls among them. A fast path that trusted the cut without its guards
// gives 1.0000000000000029; the walk in the scan order gives
// 1.0000000000000031.
TEST(ScanOrder, NearTiesAtTheCutOfALongVector) {
    const int sk[28] = {-15, 8, 0, -5, 8, -12, -8, 0, -12, 14, -8, -6, 6, 11,
                        7,   10, 0, 11, -2, 0, -4, 7, 10, 9, -5, 1, 14, -15};
    const bool negative_zero[28] = {false, false, false, false, false, false, false, false, false, false,
                                    false, false, false, false, false, false, true,  false, false, true,
                                    false, false, false, false, false, false, false, false};
    const int j[28] = {1, 3, 3, 1, 0, 3, 2, 1, 0, 3, 3, 0, 2, 1, 2, 0, 3, 0, 3, 1, 0, 0, 3, 2, 1, 0, 3, 3};
    std::vector<double> y(28), w(28);
    for (int i = 0; i < 28; ++i) {
        const int k = sk[i] < 0 ? -sk[i] : sk[i];
        const double sign = (sk[i] < 0 || negative_zero[i]) ? -1.0 : 1.0;
        y[i] = sign * (1 + k * eps);
        w[i] = 1 + j[i] * eps;
    }
    const double t = 1;
    std::vector<double> x(28), expected_x(28);
    double tau = 0, expected_tau = 0;
    Image<double> xv = image_view(x.data(), 28), tauv = image_view(&tau, 1);
    const Image<double> yv = image_view(y.data(), 28), wv = image_view(w.data(), 28);
    const Image<double> tv = image_view(const_cast<double*>(&t), 1);
    supcone<double>(xv, tauv, yv, tv, wv);
    proj_Linf_epi<double>(expected_x.data(), expected_tau, y.data(), t, w.data(), 28);
    EXPECT_EQ(expected_tau, 1.0000000000000031) << show(expected_tau);
    EXPECT_TRUE(same_bits(tau, expected_tau)) << show(tau);
    for (int i = 0; i < 28; ++i) EXPECT_TRUE(same_bits(x[i], expected_x[i])) << i;
}

// Near-ties everywhere: values 1 + k 2^-52 of both signs and weights
// 1 + j 2^-52, with t chosen so that the level falls among them; every
// length the fast paths treat differently.
TEST(ScanOrder, NearTiesMatchTheReferenceBitForBit) {
    std::mt19937_64 random(13);
    for (const std::int32_t n : fast_inputs::lengths()) {
        for (int round = 0; round < 200; ++round) {
            std::vector<double> y(static_cast<std::size_t>(n)), w(static_cast<std::size_t>(n));
            for (std::int32_t i = 0; i < n; ++i) {
                y[i] = (random() % 2 ? 1.0 : -1.0) * (1 + static_cast<double>(random() % 16) * eps);
                w[i] = 1 + static_cast<double>(random() % 4) * eps;
            }
            const double t = static_cast<double>(static_cast<int>(random() % 7) - 3) * (1 + eps);
            ASSERT_TRUE(same_outputs(through_reference(t, y, w), through_drivers(t, y, w)))
                << "n = " << n << ", round " << round;
        }
    }
}

// Equal keys with other weights, and +0 beside -0: the ties the network
// cannot order. The drivers must leave the fast path for them and still
// give the reference's bits.
TEST(ScanOrder, EqualKeysWithOtherWeightsMatchTheReference) {
    tie_source source(17);
    for (const std::int32_t n : fast_inputs::lengths()) {
        for (int round = 0; round < 100; ++round) {
            double t;
            std::vector<double> y, w;
            source.pixel(n, t, y, w);
            t *= 1 + n / 8;
            ASSERT_TRUE(same_outputs(through_reference(t, y, w), through_drivers(t, y, w)))
                << "n = " << n << ", round " << round;
        }
    }
}

// The count of pixels that left a fast path: rare on ordinary data, and
// not zero where the network cannot decide (+0 beside -0 in crestpull's
// values, equal keys with other weights).
TEST(ScanOrder, FallbacksAreRareOnOrdinaryDataAndHappenWhereRequired) {
    const std::int32_t pixels = 20000;
    for (const std::int32_t n : {2, 4, 8, 16, 32, 64}) {
        std::mt19937_64 random(static_cast<std::uint64_t>(n));
        std::normal_distribution<double> normal(0, 1);
        std::uniform_real_distribution<double> uniform(0.5, 2);
        std::vector<double> y(static_cast<std::size_t>(n) * pixels), w(y.size()), t(pixels);
        for (double& v : y) v = normal(random);
        for (double& v : w) v = uniform(random);
        for (double& v : t) v = normal(random);
        std::vector<double> x(y.size()), tau(pixels);
        Image<double> xv = image_view(x.data(), n, pixels), tauv = image_view(tau.data(), pixels);
        const Image<double> yv = image_view(y.data(), n, pixels), wv = image_view(w.data(), n, pixels);
        const Image<double> tv = image_view(t.data(), pixels);
        const std::int64_t before = scan::fallbacks.load();
        supcone<double>(xv, tauv, yv, tv);
        supcone<double>(xv, tauv, yv, tv, wv);
        prox_max<double>(tauv, tv, yv);
        prox_max<double>(tauv, tv, yv, wv);
        proj_epi_linear_mex<double>(xv, tauv, yv, tv, wv);
        const std::int64_t fell = scan::fallbacks.load() - before;
        EXPECT_LE(fell, 5 * pixels / 1000) << "n = " << n << ": " << fell << " of " << 5 * pixels << " pixels";
    }
    struct Case {
        const char* name;
        double t;
        std::vector<double> y, w;
        bool weighted;
    };
    const Case cases[] = {
        {"+0 beside -0", -1, {0.0, -0.0, -1}, {1, 1, 1}, false},
        {"equal keys, other weights", -1, {1, 1, -1}, {1, 2, 1}, true},
        {"a NaN value", 0, {1, nan, 2}, {1, 1, 1}, false},
        {"equal keys kept from a long vector", 0, {3, 3, 3, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5},
         {1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2}, true},
    };
    for (const Case& c : cases) {
        const std::int32_t n = static_cast<std::int32_t>(c.y.size());
        double tau = 0;
        Image<double> tauv = image_view(&tau, 1);
        const Image<double> yv = image_view(const_cast<double*>(c.y.data()), n);
        const Image<double> wv = image_view(const_cast<double*>(c.w.data()), n);
        const Image<double> tv = image_view(const_cast<double*>(&c.t), 1);
        const std::int64_t before = scan::fallbacks.load();
        if (c.weighted) {
            prox_max<double>(tauv, tv, yv, wv);
        } else {
            prox_max<double>(tauv, tv, yv);
        }
        EXPECT_EQ(scan::fallbacks.load() - before, 1) << c.name;
        const double expected = c.weighted ? prox_max<double>(c.t, c.y.data(), c.w.data(), n)
                                           : prox_max<double>(c.t, c.y.data(), n);
        EXPECT_TRUE(same_bits(tau, expected)) << c.name;
    }
}

}  // namespace
