// SPDX-License-Identifier: BSD-3-Clause
// The queue scans over the whole double range: finite inputs give finite,
// right levels however large or small (against the root of the level's
// equation found by bisection in quad precision), infinite inputs give the
// limit where one exists and NaN where none does, and the scaled walk is
// taken only where the plain one fails (ordinary inputs keep their bits).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "crestpull/crestpull.h"
#include "fast_inputs.h"
#include "image/image.h"
#include "peakcone/peakcone.h"
#include "quad.h"
#include "scan_reference.h"
#include "supcone/supcone.h"

namespace {

using fast_inputs::same_bits;
using fast_inputs::show;
using quad::real;

const double inf = std::numeric_limits<double>::infinity();
const double big = std::numeric_limits<double>::max();
const double eps = std::numeric_limits<double>::epsilon();

// The max-function level in quad precision: the root of
// g(tau) = tau - t - sum w_i^2 (y_i - tau)_+, increasing in tau, by bisection;
// also the scale of its terms, (|t| + sum over the active w^2 |y|) / (1 + sum
// over the active w^2), against which rounding errors are measured.
struct Root {
    real tau, scale;
};

Root max_root(double t, const std::vector<double>& y, const std::vector<double>& w) {
    auto g = [&](real tau) {
        real s = tau - quad::of(t);
        for (std::size_t i = 0; i < y.size(); ++i) {
            const real d = quad::of(y[i]) - tau;
            if (d > 0) s -= quad::of(w[i]) * quad::of(w[i]) * d;
        }
        return s;
    };
    real lo = quad::of(t), hi = quad::of(t);
    for (double v : y) {
        lo = std::min(lo, quad::of(v));
        hi = std::max(hi, quad::of(v));
    }
    for (int k = 0; k < 4000 && lo < hi; ++k) {
        const real mid = lo / 2 + hi / 2;
        if (!(mid > lo && mid < hi)) break;
        (g(mid) < 0 ? lo : hi) = mid;
    }
    real num = quad::abs(quad::of(t)), den = 1;
    for (std::size_t i = 0; i < y.size(); ++i)
        if (quad::of(y[i]) > lo) {
            const real b = quad::of(w[i]) * quad::of(w[i]);
            num += b * quad::abs(quad::of(y[i]));
            den += b;
        }
    return {lo, num / den};
}

// The l-infinity epigraph level before the clamp: the root of
// g(tau) = tau - t - sum (|y_i| - tau / w_i)_+ / w_i over w_i > 0.
Root sup_root(double t, const std::vector<double>& y, const std::vector<double>& w) {
    auto g = [&](real tau) {
        real s = tau - quad::of(t);
        for (std::size_t i = 0; i < y.size(); ++i) {
            const real wi = quad::of(w[i]);
            const real d = quad::abs(quad::of(y[i])) - tau / wi;
            if (d > 0) s -= d / wi;
        }
        return s;
    };
    real lo = quad::of(t), hi = quad::of(t);
    for (std::size_t i = 0; i < y.size(); ++i) hi = std::max(hi, quad::abs(quad::of(y[i])) * quad::of(w[i]));
    for (int k = 0; k < 4000 && lo < hi; ++k) {
        const real mid = lo / 2 + hi / 2;
        if (!(mid > lo && mid < hi)) break;
        (g(mid) < 0 ? lo : hi) = mid;
    }
    real num = quad::abs(quad::of(t)), den = 1;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const real wi = quad::of(w[i]);
        if (quad::abs(quad::of(y[i])) * wi > lo) {
            num += quad::abs(quad::of(y[i])) / wi;
            den += 1 / (wi * wi);
        }
    }
    return {lo, num / den};
}

// Within `ulps` rounding errors of the terms' scale (n terms at most).
::testing::AssertionResult close_to(double level, const Root& root, std::size_t n) {
    if (!std::isfinite(level)) return ::testing::AssertionFailure() << "level " << show(level);
    const real error = quad::abs(quad::of(level) - root.tau);
    const real allowed = quad::of(8.0 * static_cast<double>(n + 2) * eps) * root.scale + quad::of(0x1p-1070);
    if (error <= allowed) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "level " << show(level) << ", root "
                                         << show(quad::to_double(root.tau)) << ", scale "
                                         << show(quad::to_double(root.scale));
}

double sup_level(double t, const std::vector<double>& y) {
    std::vector<double> x(y.size());
    double tau;
    proj_Linf_epi<double>(x.data(), tau, y.data(), t, static_cast<std::int32_t>(y.size()));
    return tau;
}

double sup_level(double t, const std::vector<double>& y, const std::vector<double>& w, std::vector<double>* x = nullptr) {
    std::vector<double> out(y.size());
    double tau;
    proj_Linf_epi<double>(out.data(), tau, y.data(), t, w.data(), static_cast<std::int32_t>(y.size()));
    if (x) *x = out;
    return tau;
}

// The same pixel through the drivers (fast paths) must give the same bits.
void expect_drivers_agree(double t, std::vector<double> y, std::vector<double> w) {
    const std::int32_t n = static_cast<std::int32_t>(y.size());
    const Image<double> yv = image_view(y.data(), n), wv = image_view(w.data(), n), tv = image_view(&t, 1);
    std::vector<double> x(y.size()), rx(y.size());
    double tau, rtau;
    Image<double> xv = image_view(x.data(), n), tauv = image_view(&tau, 1);
    supcone<double>(xv, tauv, yv, tv);
    proj_Linf_epi<double>(rx.data(), rtau, y.data(), t, n);
    EXPECT_TRUE(same_bits(tau, rtau)) << "supcone " << show(tau) << " against " << show(rtau);
    supcone<double>(xv, tauv, yv, tv, wv);
    proj_Linf_epi<double>(rx.data(), rtau, y.data(), t, w.data(), n);
    EXPECT_TRUE(same_bits(tau, rtau)) << "weighted supcone " << show(tau) << " against " << show(rtau);
    for (std::int32_t i = 0; i < n; ++i) EXPECT_TRUE(same_bits(x[i], rx[i])) << i;
    prox_max<double>(tauv, tv, yv);
    EXPECT_TRUE(same_bits(tau, prox_max<double>(t, y.data(), n))) << "crestpull";
    prox_max<double>(tauv, tv, yv, wv);
    EXPECT_TRUE(same_bits(tau, prox_max<double>(t, y.data(), w.data(), n))) << "weighted crestpull";
}

// The cases where plain doubles overflow: the level is right and finite.
TEST(ScanRange, FiniteInputsThatOverflowPlainDoubles) {
    // [x, tau] = supcone([realmax; realmax], 0): two thirds of realmax.
    const double two_thirds = quad::to_double(quad::of(big) * 2 / 3);
    EXPECT_EQ(sup_level(0, {big, big}), two_thirds);
    // crestpull(0, [realmax; realmax]), as crestpull(0, [1; 1]) is 2/3.
    EXPECT_EQ(prox_max<double>(0, std::vector<double>{big, big}.data(), 2), two_thirds);
    // crestpull(0, [3; 1], [1e200; 1]): the squared weight overflows; the
    // level is 3 (3 / (1 + 1e-400), rounded).
    const double y[] = {3, 1}, w[] = {1e200, 1};
    EXPECT_EQ(prox_max<double>(0, y, w, 2), 3.0);
    // The squared weight underflows: supcone(1, 0, 1e200) has the level
    // (1 / 1e200) / (1 + 1e-400), plain doubles give 0.
    const double level = sup_level(0, {1}, {1e200});
    EXPECT_TRUE(close_to(level, sup_root(0, {1}, {1e200}), 1)) << show(level);
    // Weights below 1e-154: b = 1 / w^2 overflows in supcone, w^2 underflows
    // in crestpull.
    EXPECT_TRUE(close_to(sup_level(0.5, {3, 1}, {1e-160, 1}), sup_root(0.5, {3, 1}, {1e-160, 1}), 2));
    const double y2[] = {3, 1}, w2[] = {1e-160, 1e-170};
    EXPECT_TRUE(close_to(prox_max<double>(0.5, y2, w2, 2), max_root(0.5, {3, 1}, {1e-160, 1e-170}), 2));
    for (const auto& c : std::vector<std::vector<double>>{{big, big}, {3, 1}, {1, 0.5}})
        expect_drivers_agree(0, c, {1e200, 1e-200});
}

// Values, scalars and weights spread over the whole exponent range: every
// level within a few rounding errors of the quad root, and the drivers give
// the reference's bits.
TEST(ScanRange, LevelsAcrossTheWholeRangeAreRight) {
    std::mt19937_64 random(31);
    auto spread = [&](int low, int high) {
        const int e = low + static_cast<int>(random() % static_cast<unsigned>(high - low + 1));
        const double m = 1 + static_cast<double>(random() % 1000) / 1000;
        return std::ldexp(random() % 2 ? m : -m, e);
    };
    for (int round = 0; round < 300; ++round) {
        const std::int32_t n = 1 + static_cast<std::int32_t>(random() % 20);
        // One range per round: huge, tiny, or everything mixed.
        const int kind = round % 3;
        const int low = kind == 0 ? 900 : kind == 1 ? -1020 : -1000;
        const int high = kind == 0 ? 1022 : kind == 1 ? -900 : 1000;
        std::vector<double> y(static_cast<std::size_t>(n)), w(y.size());
        for (std::int32_t i = 0; i < n; ++i) {
            y[i] = spread(low, high);
            w[i] = std::fabs(spread(-600, 600));
        }
        const double t = spread(low, high);
        const Root sup = sup_root(t, y, w);
        const double sup_w = sup_level(t, y, w);
        if (sup.tau > 0) {
            EXPECT_TRUE(close_to(sup_w, sup, y.size())) << "weighted supcone, round " << round;
        } else {
            EXPECT_EQ(sup_w, 0) << "weighted supcone, round " << round;
        }
        const std::vector<double> ones(y.size(), 1.0);
        const Root sup1 = sup_root(t, y, ones);
        if (sup1.tau > 0) {
            EXPECT_TRUE(close_to(sup_level(t, y), sup1, y.size())) << "supcone, round " << round;
        }
        EXPECT_TRUE(close_to(prox_max<double>(t, y.data(), n), max_root(t, y, ones), y.size()))
            << "crestpull, round " << round;
        EXPECT_TRUE(close_to(prox_max<double>(t, y.data(), w.data(), n), max_root(t, y, w), y.size()))
            << "weighted crestpull, round " << round;
        expect_drivers_agree(t, y, w);
        if (HasFailure()) break;
    }
}

// Infinite inputs: the limit of the level's equation where it has one, NaN
// where it has none.
TEST(ScanRange, InfiniteInputsGiveTheLimitOrNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    (void)nan;
    // t = +Inf lies in the epigraph: x = y (a -0 component as +0), tau = Inf.
    {
        const std::vector<double> y = {3, -0.0, -inf, 2}, w = {1, 2, 0.5, 0};
        std::vector<double> x(4);
        double tau;
        proj_Linf_epi<double>(x.data(), tau, y.data(), inf, 4);
        EXPECT_EQ(tau, inf);
        EXPECT_TRUE(same_bits(x[0], 3) && same_bits(x[1], 0.0) && same_bits(x[2], -inf) && same_bits(x[3], 2));
        EXPECT_EQ(sup_level(inf, y, w, &x), inf);
        EXPECT_TRUE(same_bits(x[0], 3) && same_bits(x[1], 0.0) && same_bits(x[2], -inf) && same_bits(x[3], 2));
        EXPECT_EQ(prox_max<double>(inf, y.data(), 4), inf);
        EXPECT_EQ(prox_max<double>(inf, y.data(), w.data(), 4), inf);
    }
    // An infinite weight in supcone pins its component at 0 and takes it
    // out of the equation: the level of the others.
    {
        std::vector<double> x;
        const double level = sup_level(1, {3, -5}, {1, inf}, &x);
        EXPECT_EQ(level, 2);  // (1 + 3) / 2, as without the second component
        EXPECT_TRUE(same_bits(x[0], 2) && same_bits(x[1], -0.0)) << show(x[0]) << " " << show(x[1]);
        EXPECT_EQ(sup_level(1, {3, 0}, {1, inf}, &x), 2);
        // An infinite value with an infinite weight: |y| / w has no value.
        EXPECT_TRUE(std::isnan(sup_level(1, {3, inf}, {1, inf})));
    }
    // An infinite weight in crestpull forces tau >= y_i: the level is the
    // larger of y_i and the level of the others.
    {
        const double y1[] = {3, 1}, w1[] = {inf, 1};
        EXPECT_EQ(prox_max<double>(0, y1, w1, 2), 3);
        const double y2[] = {1, 3}, w2[] = {inf, 1};
        EXPECT_EQ(prox_max<double>(0, y2, w2, 2), 1.5);  // (0 + 3) / 2 lies above 1
        const double y3[] = {3, 2.9}, w3[] = {1, inf};
        EXPECT_EQ(prox_max<double>(0, y3, w3, 2), 2.9);
        const double y4[] = {3, 1}, w4[] = {inf, 1};
        EXPECT_EQ(prox_max<double>(5, y4, w4, 2), 5);
    }
    // An infinite value times a zero weight has no value: NaN.
    {
        const double y[] = {inf, 1}, w[] = {0, 1};
        EXPECT_TRUE(std::isnan(prox_max<double>(0, y, w, 2)));
    }
    // A value of +Inf with a weight pulls the level to +Inf; -Inf values are
    // never active; t = -Inf gives -Inf (the level is not clamped).
    {
        const double y[] = {inf, 1}, w[] = {2, 1};
        EXPECT_EQ(prox_max<double>(0, y, w, 2), inf);
        const double yn[] = {-inf, 1};
        EXPECT_EQ(prox_max<double>(0, yn, 2), 0.5);
        EXPECT_EQ(prox_max<double>(-inf, yn + 1, 1), -inf);
        EXPECT_EQ(sup_level(-inf, {3, 1}), 0);
    }
    for (const auto& c : std::vector<std::vector<double>>{{3, -5}, {inf, 1}, {-inf, 2}})
        for (double t : {-inf, 0.0, inf}) expect_drivers_agree(t, c, {1, inf});
}

// Inputs in the ordinary range keep the plain walk's bits: the scaled walk
// is never taken there (the level equals the plain formula written out).
TEST(ScanRange, OrdinaryInputsKeepThePlainBits) {
    // crestpull(0.1, [3; 1; -2], [1.5; 0.7; 2]): the first candidate
    // (0.1 + 3 * 2.25) / (1 + 2.25) lies above 1.
    const double y[] = {3, 1, -2}, w[] = {1.5, 0.7, 2};
    const double b = 1.5 * 1.5;
    EXPECT_TRUE(same_bits(prox_max<double>(0.1, y, w, 3), (0.1 + 3 * b) / (1 + b)));
    // Huge but not overflowing: supcone(1e300, 1e300 / 3 ...): the plain sums stay finite.
    const std::vector<double> v = {1e300, 5e299};
    EXPECT_TRUE(same_bits(sup_level(0, v), ((0 + 1e300) + 5e299) / 3));
}

// Weighted supcone is homogeneous: (y, t) scaled by 2^k (w kept) scales
// the level and x by 2^k, bit for bit, while no result leaves the range.
// Pixels whose keys |y_i| w_i tie (y_i = c 2^-j_i, w_i = 2^j_i: every key
// c) but whose weights differ, so that the order of the tied keys changes
// the sums' rounding: scaled by 2^1030 the keys overflow and the walk runs
// in wide numbers; unscaled, in plain doubles. Both must read the tied
// keys in the one order.
TEST(ScanRange, TiedKeysInWideNumbersReadInTheScanOrder) {
    std::mt19937_64 random(23);
    std::uniform_real_distribution<double> mantissa(1, 2);
    std::uniform_int_distribution<int> exponent(10, 40);
    const int scale = 1030;
    for (int trial = 0; trial < 200; ++trial) {
        const std::int32_t n = 3 + trial % 5;
        const double c = mantissa(random);
        std::vector<double> y(n), w(n), big(n);
        for (std::int32_t i = 0; i < n; ++i) {
            const int j = exponent(random);
            w[i] = std::ldexp(1.0, j);
            y[i] = std::ldexp(i % 2 ? -c : c, -j);
            big[i] = std::ldexp(y[i], scale);
        }
        const double t = std::ldexp(mantissa(random), -40);
        std::vector<double> x(n), x_big(n);
        double tau = 0, tau_big = 0;
        proj_Linf_epi<double>(x.data(), tau, y.data(), t, w.data(), n);
        proj_Linf_epi<double>(x_big.data(), tau_big, big.data(), std::ldexp(t, scale), w.data(), n);
        ASSERT_TRUE(same_bits(std::ldexp(tau, scale), tau_big)) << "trial " << trial << ": " << show(tau_big);
        for (std::int32_t i = 0; i < n; ++i)
            ASSERT_TRUE(same_bits(std::ldexp(x[i], scale), x_big[i])) << "trial " << trial << ", component " << i;
    }
}

}  // namespace
