// SPDX-License-Identifier: BSD-3-Clause
// crestpull: the max-function level of one vector (plain and weighted), the
// drivers on plain buffers, and the gateway through the stand-in host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "crestpull/crestpull.h"
#include "identifiers.h"
#include "image/image.h"
#include "scan_reference.h"
#include "standin.h"

namespace {

// The reasons of crestpull's own messages.
const Reasons reasons = with_shared_reasons({
    {"This function takes 2 or 3 inputs", "inputCount"},
    {"This function gives 1 output", "outputCount"},
    {"The inputs are not compatible", "incompatibleInputs"},
});

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Any two NaNs count as equal, whatever their payload. Everything else is compared by its bytes,
// so +0 and -0 differ and no rounding is forgiven.
bool same(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

double level(double t, const std::vector<double>& y) {
    return prox_max<double>(t, y.data(), static_cast<std::int32_t>(y.size()));
}

// The length comes from y alone, so w must hold at least as many values.
double level(double t, const std::vector<double>& y, const std::vector<double>& w) {
    return prox_max<double>(t, y.data(), w.data(), static_cast<std::int32_t>(y.size()));
}

struct Case {
    const char* name;
    double t;
    std::vector<double> y;
    double tau;
};

TEST(ProxMax, UnweightedExactValues) {
    // A candidate is the mean of t and the values taken so far, largest first, and it is accepted
    // once it is above the next value. For t = 0 and {3, 1, -2}, (0 + 3) / 2 = 1.5 is above 1 and
    // stands. For t = -10 and {-5, -6}, -15 / 2 = -7.5 is not above -6, so all values count: -21 /
    // 3 = -7.
    const Case cases[] = {
        {"first candidate accepted", 0, {3, 1, -2}, 1.5},
        {"n = 1, t above", 4, {3}, 4},
        {"n = 1, mean", 1, {3}, 2},
        {"t above every value", 5, {3, 1, -2}, 5},
        {"t equal to the largest value", 2, {2, 1}, 2},
        {"equal values: closing formula", 0, {1, 1}, 2.0 / 3},
        {"negative level, no clamp", -10, {-5, -6}, -7},
        {"level exactly 0", -1, {1, -3}, 0},
        // The single test accepts (0.1 + 0.1 + 0.1) / 3, which rounds above 0.1.
        {"rounded candidate accepted", 0.1, {0.1, 0.1, 0.1}, 0.30000000000000004 / 3},
        {"NaN t", nan, {1, 2}, nan},
        {"t = +inf", inf, {1, 2}, inf},
        {"t = -inf", -inf, {1, 2}, -inf},
        {"an infinite value", 0, {inf, 1}, inf},
        {"a value of -inf is never reached", 0, {-inf, 1}, 0.5},
        {"n = 0: the level is t", -3, {}, -3},
        {"n = 0, NaN t", nan, {}, nan},
    };
    for (const Case& c : cases) {
        const double tau = level(c.t, c.y);
        EXPECT_TRUE(same(c.tau, tau)) << c.name << ": got " << tau;
    }
}

struct WeightedCase {
    const char* name;
    double t;
    std::vector<double> y, w;
    double tau;
};

TEST(ProxMax, WeightedExactValues) {
    // Each value counts with its squared weight. For {3, 2} with weights {1, 2}, the first
    // candidate 3 / 2 = 1.5 is not above 2, so the second value joins: (3 + 4 * 2) / (1 + 1 + 4) =
    // 11 / 6. A weight of -2 has the same square.
    const WeightedCase cases[] = {
        {"first candidate accepted", 0, {3, 1}, {1, 2}, 1.5},
        {"closing formula", 0, {3, 2}, {1, 2}, 11.0 / 6},
        {"a weight of -2 acts like 2", 0, {3, 2}, {1, -2}, 11.0 / 6},
        {"t above every key", 4, {3, 2}, {1, 2}, 4},
        // Popping the weight-0 component leaves the candidate 0.5 as it is,
        // and it is then compared with the next value -1.
        {"weight 0 adds nothing", 0, {1, 0.5, -1}, {1, 0, 1}, 0.5},
        {"negative level", -10, {-5, -6}, {1, 1}, -7},
        {"n = 0", 2.5, {}, {}, 2.5},
        {"NaN weight", 0, {3, 1}, {nan, 1}, nan},
    };
    for (const WeightedCase& c : cases) {
        const double tau = level(c.t, c.y, c.w);
        EXPECT_TRUE(same(c.tau, tau)) << c.name << ": got " << tau;
    }
}

const int lengths[] = {1, 2, 3, 5, 8, 32, 100};

// tau - t = sum w_i^2 (y_i - tau)_+ (w = 1 for the plain kernel).
TEST(ProxMax, SolvesTheLevelEquation) {
    std::mt19937_64 rng(13);
    std::uniform_real_distribution<double> value(-3, 3), weight(-3, 3);
    for (int n : lengths) {
        for (int trial = 0; trial < 300; ++trial) {
            std::vector<double> y(n), w(n);
            for (int i = 0; i < n; ++i) {
                // About one value in eight repeats its predecessor, to produce ties. The test i >
                // 0 comes first so that y[-1] is never read.
                y[i] = (i > 0 && rng() % 8 == 0) ? y[i - 1] : value(rng);
                w[i] = rng() % 6 == 0 ? 0.0 : weight(rng);
            }
            // The range reaches from far below the values, where many of them lie above the level,
            // to above 3, where none does and the level is t itself.
            const double t = std::uniform_real_distribution<double>(-3.0 * n, 4)(rng);

            const double plain = level(t, y);
            // scale adds up the magnitudes of the terms, so the tolerance follows the rounding
            // error that such a sum can gather instead of being a fixed number.
            double excess = 0, scale = std::fabs(t) + std::fabs(plain);
            for (double v : y) {
                excess += std::fmax(v - plain, 0);
                scale += std::fabs(v) + std::fabs(plain);
            }
            EXPECT_NEAR(plain - t, excess, 1e-12 * scale) << "n " << n << " t " << t;

            const double weighted = level(t, y, w);
            excess = 0;
            scale = std::fabs(t) + std::fabs(weighted);
            for (int i = 0; i < n; ++i) {
                excess += w[i] * w[i] * std::fmax(y[i] - weighted, 0);
                scale += w[i] * w[i] * (std::fabs(y[i]) + std::fabs(weighted));
            }
            EXPECT_NEAR(weighted - t, excess, 1e-12 * scale) << "weighted, n " << n << " t " << t;

            // With unit weights both equations are the same, but the two kernels may round
            // differently, so a tolerance is used. As |y| is at most 3, |t| + 3n bounds the
            // magnitudes summed.
            EXPECT_NEAR(level(t, y, std::vector<double>(n, 1.0)), plain,
                        1e-12 * (std::fabs(t) + 3 * n));
        }
    }
}

// The drivers: one level per element of t; pixel p's vector at p * n, its
// weights at p * (first size of w), even when those windows overlap.
TEST(ProxMaxDriver, EveryPixelIsItsOwnLevel) {
    const int n = 4, pixels = 6;
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> value(-3, 3);
    // t and y lie between -3 and 3, and so do the levels. The filler 99 therefore exposes a pixel
    // that the driver did not write.
    std::vector<double> y(n * pixels), t(pixels), w(n * pixels), tau(pixels, 99);
    for (double& v : y) v = value(rng);
    for (double& v : t) v = value(rng);
    for (double& v : w) v = value(rng);
    Image<double> tv = image_view(tau.data(), 2, 3);
    const Image<double> sv = image_view(t.data(), 2, 3), yv = image_view(y.data(), n, 2, 3);

    prox_max<double>(tv, sv, yv);
    for (int p = 0; p < pixels; ++p) {
        const std::vector<double> yp(y.begin() + p * n, y.begin() + (p + 1) * n);
        EXPECT_TRUE(same(level(t[p], yp), tau[p])) << "pixel " << p;
    }

    // First size 3 < n: pixel p reads w[3p .. 3p+3].
    const Image<double> wv = image_view(w.data(), 3, 8);
    // The last pixel reads w[15 .. 18], inside the 24 weights. tau still holds the plain levels
    // here, so a pixel left unwritten would be compared with the wrong kind of level.
    prox_max<double>(tv, sv, yv, wv);
    for (int p = 0; p < pixels; ++p) {
        const std::vector<double> yp(y.begin() + p * n, y.begin() + (p + 1) * n);
        // Takes n = 4 weights from a start that moves by 3, so neighbouring pixels share one
        // weight: pixel 0 ends with w[3] and pixel 1 begins with it.
        const std::vector<double> wp(w.begin() + 3 * p, w.begin() + 3 * p + n);
        EXPECT_TRUE(same(level(t[p], yp, wp), tau[p])) << "weighted pixel " << p;
    }
}

// ---- the gateway, through the stand-in host ----

using standin::Array;

class CrestpullGateway : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so every test gets its own Binary.
    standin::Binary binary{standin::binary_path("crestpull")};

    // All calls of this fixture pass through here, so the check on escaped covers the rejected
    // ones too. It is an EXPECT because a googletest ASSERT cannot be used in a function that
    // returns a value.
    standin::CallResult call(int nlhs, const std::vector<const mxArray*>& inputs) {
        standin::CallResult r = binary.call(nlhs, inputs);
        EXPECT_FALSE(r.escaped);
        return r;
    }
    std::string error_of(int nlhs, const std::vector<const mxArray*>& inputs) {
        return message_of(call(nlhs, inputs), "crestpull", reasons);
    }
    // A failed call is recorded as a test failure and gives an empty vector, so a caller must
    // check the size before it indexes the result.
    std::vector<double> levels(const std::vector<const mxArray*>& inputs) {
        const standin::CallResult r = call(1, inputs);
        EXPECT_TRUE(r.ok) << r.error;
        return r.ok ? standin::doubles_of(r.outputs[0].get()) : std::vector<double>{};
    }
};

TEST_F(CrestpullGateway, WorkedExamples) {
    const Array t = standin::make_scalar(0);
    // The unnamed column lives until the end of the full expression, so its handle stays valid
    // during the call.
    EXPECT_EQ(levels({t.get(), standin::make_column({3, 1, -2}).get()}), std::vector<double>{1.5});
    // The weights are a row although y is a column: with a single pixel the window starts at 0
    // whatever the first size of w is.
    const Array y = standin::make_column({3, 2}), w = standin::make_doubles({1, 2}, {1, 2});
    EXPECT_EQ(levels({t.get(), y.get(), w.get()}), std::vector<double>{11.0 / 6});
}

TEST_F(CrestpullGateway, CountMessagesComeFirst) {
    const Array t = standin::make_scalar(0), y = standin::make_column({1, 2});
    const Array complex = standin::make_array(standin::double_class, {1, 1}, true);
    const std::string inputs = "This function takes 2 or 3 inputs";
    const std::string outputs = "This function gives 1 output";
    EXPECT_EQ(error_of(1, {t.get()}), inputs);
    // Both counts are wrong here, and the message about the inputs wins.
    EXPECT_EQ(error_of(0, {t.get(), y.get(), y.get(), y.get()}), inputs);
    EXPECT_EQ(error_of(1, {complex.get()}), inputs);
    // The complex t would be refused as well, so this shows that the output count is checked
    // before the arrays are looked at. Asking for 0 outputs is an error too.
    for (int nlhs : {0, 2}) EXPECT_EQ(error_of(nlhs, {complex.get(), y.get()}), outputs);
}

TEST_F(CrestpullGateway, BindingAndShapeMessagesInOrder) {
    const Array t = standin::make_scalar(0), y = standin::make_column({1, 2});
    const Array complex = standin::make_array(standin::double_class, {2, 1}, true);
    const Array integers = standin::make_int32({2, 1}, {1, 2});
    const Array two = standin::make_column({0, 0});
    const std::string bad_class = "The template type does not match the matrix typed";
    const std::string incompatible = "The inputs are not compatible";
    // Both arrays are unacceptable; the message is the one for t, which is therefore checked
    // before y.
    EXPECT_EQ(error_of(1, {complex.get(), integers.get()}), "Complex values not supported");
    EXPECT_EQ(error_of(1, {t.get(), integers.get()}), bad_class);
    // t has 2 elements, y 2 values: 2 * 2 != 2. The weights are bound later.
    EXPECT_EQ(error_of(1, {two.get(), y.get(), complex.get()}), incompatible);
    // t and y now fit, so the call gets as far as the weights and reports their complex type.
    EXPECT_EQ(error_of(1, {t.get(), y.get(), complex.get()}), "Complex values not supported");
    EXPECT_EQ(error_of(1, {t.get(), y.get(), integers.get()}), bad_class);
    // One weight is given where the single vector needs two.
    EXPECT_EQ(error_of(1, {t.get(), y.get(), t.get()}), incompatible);
    const Array nine = standin::make_array(standin::double_class, {9, 1});
    const Array y410 = standin::make_array(standin::double_class, {4, 10});
    // y holds 10 vectors of 4 values, but t has 9 elements: 9 * 4 = 36, not 40.
    EXPECT_EQ(error_of(1, {nine.get(), y410.get()}), incompatible);
}

TEST_F(CrestpullGateway, WeightsAreCheckedBeforeTheOutputExists) {
    const Array t = standin::make_scalar(0), y = standin::make_column({1, 2});
    // The rejected call never reaches the creation that is set to fail; the
    // next valid call meets it.
    standin::fail_next_creation();
    // The weights have 1 element where 2 are needed. Were the output created first, this call
    // would use up the planned failure and report "Out of memory" instead.
    EXPECT_EQ(error_of(1, {t.get(), y.get(), t.get()}), "The inputs are not compatible");
    EXPECT_EQ(error_of(1, {t.get(), y.get(), y.get()}), "Out of memory");
}

TEST_F(CrestpullGateway, WeightWindowsMustStayInsideTheArray) {
    const Array t = standin::make_doubles({1, 3}, {0, 0, 0});
    const Array y = standin::make_doubles({2, 3}, {3, 1, 2, -2, 0.5, 4});
    const Array tall = standin::make_doubles({3, 2}, {1, 1, 1, 1, 1, 1});
    // The 6 weights equal y in number, but the windows start at multiples of the first size, 3:
    // pixel 2 would read w[6 .. 7], past the end.
    EXPECT_EQ(error_of(1, {t.get(), y.get(), tall.get()}), "The inputs are not compatible");

    // A first size below n: pixel p reads w[p .. p+1].
    const Array row = standin::make_doubles({1, 6}, {1, 2, 1, 0, 2, 1});
    const std::vector<double> tau = levels({t.get(), y.get(), row.get()});
    // y is stored column by column, so the two values of pixel p sit at 2p and 2p + 1, while its
    // weights start at p.
    const std::vector<double> yv = standin::doubles_of(y.get()), wv = standin::doubles_of(row.get());
    ASSERT_EQ(tau.size(), 3u);
    for (int p = 0; p < 3; ++p)
        EXPECT_TRUE(same(level(0, {yv[2 * p], yv[2 * p + 1]}, {wv[p], wv[p + 1]}), tau[p]))
            << "pixel " << p;
}

TEST_F(CrestpullGateway, OutputTakesTheShapeOfT) {
    struct ShapeCase {
        std::vector<int> t, y;
    };
    // The sizes of t multiply to the number of vectors in y, however they are split: {2, 2, 2, 2}
    // goes with 16 vectors. In the last case there are no vectors, yet the output must still be 0
    // x 3.
    const ShapeCase cases[] = {
        {{3, 4}, {2, 3, 4}}, {{1, 5}, {2, 5}}, {{5, 1}, {2, 5}}, {{2, 2, 2, 2}, {3, 16}},
        {{0, 3}, {2, 0}},
    };
    for (const ShapeCase& c : cases) {
        const Array t = standin::make_array(standin::double_class, c.t);
        const Array y = standin::make_array(standin::double_class, c.y);
        const standin::CallResult r = call(1, {t.get(), y.get()});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(standin::dims_of(r.outputs[0].get()), c.t);
    }
}

TEST_F(CrestpullGateway, EmptyVectorsGiveT) {
    // n = 0 passes the count check whatever t is: every level is t.
    const Array t = standin::make_doubles({2, 2}, {-1, 2, -0.0, 3});
    // The 7 columns do not match the 4 elements of t, but 4 * 0 equals the 0 elements of y.
    const Array y = standin::make_array(standin::double_class, {0, 7});
    const std::vector<double> tau = levels({t.get(), y.get()});
    ASSERT_EQ(tau.size(), 4u);
    // The -0.0 is compared by its bits, so the sign of a zero in t must survive.
    const double expected[] = {-1, 2, -0.0, 3};
    for (int p = 0; p < 4; ++p) EXPECT_TRUE(same(expected[p], tau[p])) << "pixel " << p;
    const Array w = standin::make_array(standin::double_class, {0, 1});
    EXPECT_EQ(levels({t.get(), y.get(), w.get()}).size(), 4u);
}

TEST_F(CrestpullGateway, NegatedWeightsGiveTheSameBits) {
    // The weights enter the level only squared, so -w is as good as w, and so
    // is any mix of signs: every path (the lanes of several widths, the
    // scalar one, the scaled one for weights whose squares leave the double
    // range) must give the same bits for all three.
    // Half the pixels draw their values from a few, so that equal values
    // with weights of other magnitudes meet in the scan's tie order.
    std::mt19937 random(21);
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    std::uniform_int_distribution<int> kind(0, 9), pick(0, 4);
    // 1.5 is listed twice, so it is drawn two times in five and ties are frequent even in short
    // vectors.
    const double few[] = {1.5, 1.5, 0.25, -1.0, 0.1};
    const double few_weights[] = {0.3, 0.7, 1.1, 3.0, 1e-3};
    for (int n : {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33}) {
        const int pixels = 40;
        std::vector<double> t(pixels), y(std::size_t(n) * pixels), w(y.size());
        for (double& e : t) e = value(random);
        for (std::size_t i = 0; i < y.size(); ++i) {
            // i / n is the pixel, so the odd pixels are the tied ones: for n = 4, i = 4 .. 7
            // belong to pixel 1.
            const bool tied = (i / std::size_t(n)) % 2 == 1;
            if (tied) {
                y[i] = few[pick(random)];
                w[i] = few_weights[pick(random)];
                continue;
            }
            y[i] = value(random);
            const int k = kind(random);
            // One weight in ten is 0, one is scaled by 1e200 and one by 1e-200. The squares of the
            // scaled ones are near 1e400 and 1e-400, which a double turns into infinity and 0.
            w[i] = k == 0 ? 0.0 : k == 1 ? 1e200 * value(random) : k == 2 ? 1e-200 * value(random) : value(random);
        }
        std::vector<double> negated(w), mixed(w);
        for (std::size_t i = 0; i < w.size(); ++i) {
            negated[i] = -w[i];
            // The flips follow the position in the whole array, so they usually fall on other
            // components from pixel to pixel: for n = 4, on 0 and 3 in pixel 0 and on 2 in pixel
            // 1.
            if (i % 3 == 0) mixed[i] = -w[i];
        }
        const Array ta = standin::make_doubles({1, pixels}, t);
        const Array ya = standin::make_doubles({n, pixels}, y);
        const Array wa = standin::make_doubles({n, pixels}, w);
        const Array na = standin::make_doubles({n, pixels}, negated);
        const Array ma = standin::make_doubles({n, pixels}, mixed);
        const std::vector<double> expected = levels({ta.get(), ya.get(), wa.get()});
        const std::vector<double> from_negated = levels({ta.get(), ya.get(), na.get()});
        const std::vector<double> from_mixed = levels({ta.get(), ya.get(), ma.get()});
        // levels gives an empty vector after a failed call; stopping here keeps the loop below
        // from reading past the end.
        ASSERT_EQ(expected.size(), std::size_t(pixels));
        ASSERT_EQ(from_negated.size(), expected.size());
        ASSERT_EQ(from_mixed.size(), expected.size());
        for (int p = 0; p < pixels; ++p) {
            // Equality is by bits, without a tolerance, so even a last-digit change caused by a
            // sign fails.
            EXPECT_TRUE(same(expected[p], from_negated[p])) << "n " << n << ", pixel " << p << ": -w";
            EXPECT_TRUE(same(expected[p], from_mixed[p])) << "n " << n << ", pixel " << p << ": mixed signs";
        }
    }
}

}  // namespace
