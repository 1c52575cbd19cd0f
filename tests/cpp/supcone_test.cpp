// SPDX-License-Identifier: BSD-3-Clause
// supcone: the l-infinity epigraph projection of one vector (plain and
// weighted), the drivers on plain buffers, and the gateway through the
// stand-in host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "identifiers.h"
#include "image/image.h"
#include "quad.h"
#include "scan_reference.h"
#include "standin.h"
#include "supcone/supcone.h"

namespace {

// The reasons of supcone's own messages.
const Reasons reasons = with_shared_reasons({
    {"This function takes 2 or 3 inputs", "inputCount"},
    {"This function gives 2 output", "outputCount"},
    {"The inputs are not compatible", "incompatibleInputs"},
    {"The weights are not compatible", "incompatibleWeights"},
    {"The weights must be nonnegative numbers", "negativeWeights"},
});

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Equal bit for bit (so +0 and -0 differ), any NaN matching any NaN.
bool same(double a, double b) {
    // Two NaNs may differ in sign or payload, so they are matched before the bytes are compared. A
    // NaN against a number falls through to memcmp and fails.
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Seventeen significant digits tell any two finite doubles apart, and -0 prints with its sign, so
// a mismatch of one bit is visible in the message. The longest such text fits well within the 40
// bytes.
std::string show(const std::vector<double>& v) {
    std::string s;
    for (double e : v) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, " %.17g", e);
        s += buffer;
    }
    return s;
}

void expect_same(const std::vector<double>& expected, const std::vector<double>& actual,
                 const std::string& where) {
    // The loop indexes actual by expected's size, so unequal sizes must stop here. The ASSERT
    // returns from this helper alone; the calling test goes on.
    ASSERT_EQ(expected.size(), actual.size()) << where;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(same(expected[i], actual[i]))
            << where << ": element " << i << ", expected" << show(expected) << ", got"
            << show(actual);
}

// One pixel's result: the clipped vector together with its level.
struct Projection {
    std::vector<double> x;
    double tau;
};

// Runs the reference kernel on one vector. The outputs are filled with 12345 first, so a component
// or level that the kernel leaves unwritten shows up as a mismatch. An empty y still yields a
// level to check.
Projection project(const std::vector<double>& y, double t) {
    Projection r{std::vector<double>(y.size(), 12345.0), 12345.0};
    proj_Linf_epi<double>(r.x.data(), r.tau, y.data(), t, static_cast<std::int32_t>(y.size()));
    return r;
}

// The weighted form takes its length from y, so w must hold at least y.size() entries.
Projection project(const std::vector<double>& y, double t, const std::vector<double>& w) {
    Projection r{std::vector<double>(y.size(), 12345.0), 12345.0};
    proj_Linf_epi<double>(r.x.data(), r.tau, y.data(), t, w.data(),
                          static_cast<std::int32_t>(y.size()));
    return r;
}

// The tables below fill the fields by position: inputs y and t, then the expected tau and x.
struct Case {
    const char* name;
    std::vector<double> y;
    double t;
    double tau;
    std::vector<double> x;
};

// Expected values are compared by bits, signs of zero included. In the first case (1 + 3) / 2 = 2
// exceeds the next magnitude 1, so 3 alone is clipped. For {3, -3} with t = 0 the candidate 3 / 2
// is not above 3, and (0 + 3 + 3) / 3 = 2 follows. For {-2} with t = -5 the mean is -1.5, which is
// clamped to 0, and x keeps y's sign as -0.
TEST(ProjLinfEpi, UnweightedExactValues) {
    const Case cases[] = {
        {"first candidate accepted", {3, -1, 0.5}, 1, 2, {2, -1, 0.5}},
        {"n = 1, t above |y|", {-2}, 3, 3, {-2}},
        {"n = 1, mean", {5}, 1, 3, {3}},
        {"n = 1, negative component", {-5}, 1, 3, {-3}},
        {"n = 1, clamped", {-2}, -5, 0, {-0.0}},
        {"t above every magnitude, -0 becomes +0", {1, -0.0, 2}, 3, 3, {1, 0, 2}},
        {"t equal to the largest magnitude", {3, -1, 0.5}, 3, 3, {3, -1, 0.5}},
        {"equal magnitudes: closing formula", {3, -3}, 0, 2, {2, -2}},
        {"t far below: clamped to 0", {1, -2}, -4, 0, {0, -0.0}},
        {"t at the bound: level 0 without clamp", {1, -2}, -3, 0, {0, -0.0}},
        // (0.1 + 0.1 + 0.1) / 3 rounds above 0.1: the candidate lies above the
        // next value but not below the one just popped, so it is refused and
        // the closing formula gives 0.4 / 4 = 0.1 exactly.
        {"second condition refuses a rounded candidate", {0.1, 0.1, 0.1}, 0.1, 0.1,
         {0.1, 0.1, 0.1}},
        {"NaN t: level NaN, x = y", {2, -1}, nan, nan, {2, -1}},
        {"NaN in y", {nan, 1}, 0, nan, {nan, 1}},
        {"t = +inf", {2, -1}, inf, inf, {2, -1}},
        {"t = -inf: clamped to 0", {2, -1}, -inf, 0, {0, -0.0}},
        {"an infinite component", {inf, 1}, 0, inf, {inf, 1}},
        {"n = 0, t > 0", {}, 3, 3, {}},
        {"n = 0, t < 0", {}, -2, 0, {}},
        {"n = 0, NaN t", {}, nan, nan, {}},
        {"n = 0, t = -0 is not below 0", {}, -0.0, -0.0, {}},
    };
    for (const Case& c : cases) {
        const Projection r = project(c.y, c.t);
        EXPECT_TRUE(same(c.tau, r.tau)) << c.name << ": tau " << r.tau;
        expect_same(c.x, r.x, c.name);
    }
}

// Same layout as Case, with the weights placed after t, in the order the initializers use.
struct WeightedCase {
    const char* name;
    std::vector<double> y;
    double t;
    std::vector<double> w;
    double tau;
    std::vector<double> x;
};

// Components are ordered by the key |y_i| w_i, and each adds |y_i| / w_i to the sum and 1 / w_i^2
// to the divisor. In the first case the keys are 3 and 2: (1 + 3 + 0.5) / (1 + 1 + 0.25) = 2. The
// first component is clipped at 2 / 1, the second has the bound 2 / 2 = 1 and stays -1, and the
// third has weight 0 and is copied.
TEST(ProjLinfEpi, WeightedExactValues) {
    const WeightedCase cases[] = {
        {"closing formula, weight-0 component copied", {3, -1, 0.5}, 1, {1, 2, 0}, 2,
         {2, -1, 0.5}},
        {"t above every key, -0 becomes +0", {-0.0, 1}, 3, {1, 2}, 3, {0, 1}},
        {"weight 0 keeps -0 bit for bit", {-0.0, 5}, 1, {0, 1}, 3, {-0.0, 3}},
        {"-0 weight counts as 0", {-0.0, 5}, 1, {-0.0, 1}, 3, {-0.0, 3}},
        {"all weights 0, t > 0", {1, -0.0, -2}, 2, {0, -0.0, 0}, 2, {1, -0.0, -2}},
        {"all weights 0, t < 0", {1, -0.0, -2}, -1, {0, 0, 0}, 0, {1, -0.0, -2}},
        // With every weight 1 the single test accepts the rounded candidate
        // (0.1 + 0.1 + 0.1) / 3 that the unweighted scan refuses.
        {"single acceptance test", {0.1, 0.1, 0.1}, 0.1, {1, 1, 1}, 0.30000000000000004 / 3,
         {0.1, 0.1, 0.1}},
        {"clamped to 0", {2, -1}, -10, {1, 1}, 0, {0, -0.0}},
        {"n = 0", {}, -1, {}, 0, {}},
        {"NaN t", {2, -1}, nan, {1, 2}, nan, {2, -1}},
    };
    for (const WeightedCase& c : cases) {
        const Projection r = project(c.y, c.t, c.w);
        EXPECT_TRUE(same(c.tau, r.tau)) << c.name << ": tau " << r.tau;
        expect_same(c.x, r.x, c.name);
    }
}

// The weighted projection in quad precision (whose exponent reaches far
// below the doubles'): the level solves
// tau - t = sum_i (|y_i| - tau / w_i)_+ / w_i over the weights other than 0,
// clamped at 0, found among the pieces of the sorted keys |y_i| w_i; x_i is
// |y_i| clipped at tau / w_i with y_i's sign.
struct ExactWeighted {
    // Both results stay in quad precision, so the comparison with the kernel's doubles sees no
    // earlier rounding.
    quad::real tau;
    std::vector<quad::real> x;
};

// Taking in the components above the level turns the equation into tau (1 + sum b) = t + sum key *
// b, because |y_i| / w_i = key * b. The loop adds components from the largest key down and stops
// once the level has reached the next key.
ExactWeighted exact_weighted(const std::vector<double>& y, double t, const std::vector<double>& w) {
    struct part {
        // key is |y_i| w_i, the level at which component i starts to be clipped; b is 1 / w_i^2,
        // its share in the divisor.
        quad::real key, b;
    };
    std::vector<part> parts;
    for (std::size_t i = 0; i < y.size(); ++i)
        if (w[i] != 0) {
            // Weights of +0 and -0 are left out, since b would divide by zero. A weight of 1e-200
            // gives b = 1e400, which a double could not hold.
            const quad::real wi = quad::of(w[i]);
            parts.push_back({quad::abs(quad::of(y[i])) * wi, 1 / (wi * wi)});
        }
    // Descending order is what lets the loop stop early: once the level reaches one key, the keys
    // after it are no larger.
    std::sort(parts.begin(), parts.end(), [](const part& a, const part& b) { return a.key > b.key; });
    // With no component taken in, the level is t itself. If t is at or above the largest key, the
    // loop ends at once and t is the result.
    quad::real sum = quad::of(t), weights = 1, tau = quad::of(t);
    for (std::size_t j = 0; j < parts.size(); ++j) {
        if (tau >= parts[j].key) break;  // the level lies above every key left
        sum += parts[j].key * parts[j].b;
        weights += parts[j].b;
        tau = sum / weights;
    }
    // The clamp comes after the scan and before the clipping, because the bounds tau / w_i must
    // use the clamped level.
    if (tau < 0) tau = 0;
    ExactWeighted r{tau, {}};
    for (std::size_t i = 0; i < y.size(); ++i) {
        const quad::real a = quad::abs(quad::of(y[i]));
        // For weight 0 the bound is the magnitude itself, so the component passes through
        // unclipped. This also avoids dividing by zero.
        const quad::real q = w[i] == 0 ? a : tau / quad::abs(quad::of(w[i]));
        const quad::real m = q < a ? q : a;
        r.x.push_back(y[i] < 0 ? -m : m);
    }
    return r;
}

// |v - exact| within `units` units in the last place of the double nearest
// to exact (at least the spacing of the subnormals).
bool within_units(double v, quad::real exact, double units) {
    // The spacing is the gap from the nearest double to the next one away from zero: 2^-52 at 1,
    // and 2^-1074 at 0. For an exact value of 1e-400 the nearest double is 0, and within half a
    // unit no other double is accepted.
    const double nearest = quad::to_double(exact);
    const double spacing = std::max(std::nextafter(std::fabs(nearest), inf) - std::fabs(nearest), 0x1p-1074);
    return quad::abs(quad::of(v) - exact) <= quad::of(units) * quad::of(spacing);
}

// Where the level lies below the normal doubles (it rounds to 0 or to a
// subnormal) while some clipped value tau / w_i is a normal double: x comes
// from the level in wide numbers, not from the rounded level, and tau is
// the level correctly rounded. Each pixel alone through the kernel, and
// repeated in images through the drivers (lanes for short vectors, the
// networks for long ones), which must give the kernel's bits.
TEST(ProjLinfEpi, WeightedOutputsWhereTheLevelUnderflows) {
    // In the first case the key is 1e-400 and b is 1e400, so the level is 1 / (1 + 1e400), about
    // 1e-400, which rounds to 0 as a double. Yet x = 1e-400 / 1e-200 = 1e-200 is an ordinary
    // number; dividing the rounded level would give 0 instead.
    struct UnderflowCase {
        const char* name;
        std::vector<double> y;
        double t;
        std::vector<double> w;
    };
    const UnderflowCase cases[] = {
        {"level 1e-400, x 1e-200", {1e-200}, 0, {1e-200}},
        {"two components, level below the subnormals", {1e-200, -3e-200}, 0, {1e-200, 2e-200}},
        {"subnormal key and level, ordinary factor", {1e-300, -2e-300, 5e-301}, 0, {1e-10, 2e-10, 1e-10}},
        {"subnormal level, one component clipped", {4e-300, 1e-301}, 1e-320, {3e-11, 5e-12}},
        {"weight 0 beside them", {1e-200, 7.0, -2e-200}, 0, {1e-200, 0.0, 1e-200}},
        {"negative t, level 0", {1e-200, 3e-200}, -1e-250, {1e-200, 1e-200}},
    };
    for (const UnderflowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactWeighted exact = exact_weighted(c.y, c.t, c.w);
        const Projection r = project(c.y, c.t, c.w);
        // Half a unit asks for the correctly rounded level; x is allowed two units.
        EXPECT_TRUE(within_units(r.tau, exact.tau, 0.5)) << "tau " << r.tau;
        for (std::size_t i = 0; i < c.y.size(); ++i)
            EXPECT_TRUE(within_units(r.x[i], exact.x[i], 2))
                << "x[" << i << "] " << r.x[i] << ", exact " << quad::to_double(exact.x[i]);
        // The same pixel padded with zeros (of weight 1) to every length the
        // drivers take by lanes or by networks, 17 pixels an image.
        for (const std::size_t n : {c.y.size(), std::size_t(2), std::size_t(5), std::size_t(8), std::size_t(40)}) {
            // Lengths below the case's own are skipped, because the resize below would cut off
            // components.
            if (n < c.y.size()) continue;
            std::vector<double> yp(c.y), wp(c.w);
            // A zero with weight 1 has key 0. It adds nothing to the sum and cannot raise the
            // level, so the exact result of the unpadded vector still holds for the leading
            // components.
            yp.resize(n, 0.0);
            wp.resize(n, 1.0);
            const Projection alone = project(yp, c.t, wp);
            const int pixels = 17;
            std::vector<double> y, w, t(pixels, c.t), x(n * pixels), tau(pixels);
            for (int p = 0; p < pixels; ++p) {
                y.insert(y.end(), yp.begin(), yp.end());
                w.insert(w.end(), wp.begin(), wp.end());
            }
            const std::int32_t length = static_cast<std::int32_t>(n);
            // Here tv views the output levels and sv the input t.
            Image<double> xv = image_view(x.data(), length, pixels), tv = image_view(tau.data(), pixels);
            const Image<double> yv = image_view(y.data(), length, pixels), sv = image_view(t.data(), pixels);
            const Image<double> wv = image_view(w.data(), length, pixels);
            supcone<double>(xv, tv, yv, sv, wv);
            for (int p = 0; p < pixels; ++p) {
                EXPECT_TRUE(same(alone.tau, tau[p])) << "n = " << n << ", pixel " << p;
                expect_same(alone.x, std::vector<double>(x.begin() + p * n, x.begin() + (p + 1) * n),
                            "n = " + std::to_string(n) + ", pixel " + std::to_string(p));
            }
            // The padded kernel result is also held against the exact values, so kernel and driver
            // agreeing on a wrong answer would still fail.
            for (std::size_t i = 0; i < c.y.size(); ++i)
                EXPECT_TRUE(within_units(alone.x[i], exact.x[i], 2)) << "n = " << n << ", x[" << i << "]";
        }
    }
}

// Random vectors with a few repeated magnitudes and signs of zero.
std::vector<double> random_vector(std::mt19937_64& rng, int n) {
    // Values lie in [-3, 3), a bound the tests below use when they choose t and their tolerances.
    std::uniform_real_distribution<double> value(-3, 3);
    std::vector<double> y(n);
    for (int i = 0; i < n; ++i) {
        y[i] = value(rng);
        // About one component in eight repeats its predecessor's magnitude with the opposite sign,
        // giving ties that differ in sign. The first has no predecessor, hence the guard. The zero
        // step comes afterwards and may overwrite the copy.
        if (i > 0 && rng() % 8 == 0) y[i] = -y[i - 1];
        if (rng() % 16 == 0) y[i] = rng() % 2 ? 0.0 : -0.0;
    }
    return y;
}

const int lengths[] = {1, 2, 3, 5, 8, 32, 100};

// The level solves tau - t = sum (|y_i| - tau)_+ (or, where the clamp acts,
// the root is at most 0), x is y clipped at the level and (x, tau) lies in
// the epigraph.
TEST(ProjLinfEpi, UnweightedSolvesTheLevelEquation) {
    // The fixed seed makes a failing trial come back on the next run with the same standard
    // library.
    std::mt19937_64 rng(7);
    for (int n : lengths) {
        for (int trial = 0; trial < 300; ++trial) {
            const std::vector<double> y = random_vector(rng, n);
            double total = 0;
            for (double v : y) total += std::fabs(v);
            // At level 0 the right side of the equation equals total, so the clamp acts when t <=
            // -total. The range reaches below that, and up to 4, which is above every magnitude
            // and gives tau = t.
            const double t = std::uniform_real_distribution<double>(-1.2 * total - 1, 4)(rng);
            const Projection r = project(y, t);
            ASSERT_GE(r.tau, 0);
            double excess = 0;
            for (double v : y) excess += std::fmax(std::fabs(v) - r.tau, 0);
            // Rounding errors grow with the summed terms, so the tolerance is relative to their
            // combined size and not to tau, which may be tiny beside them.
            const double scale = std::fabs(t) + total + r.tau;
            // A positive level must solve the equation. At level 0 it need not hold exactly; there
            // the root must be at most 0, which means t + total <= 0 up to rounding.
            if (r.tau > 0)
                EXPECT_NEAR(r.tau - t, excess, 1e-12 * scale) << "n " << n << " t " << t;
            else
                EXPECT_LE(t + total, 1e-12 * scale) << "n " << n << " t " << t;
            // x is recomputed from the returned tau and compared by bits. A component of -0 is not
            // below 0, so it comes out as +0, while a negative one clipped at level 0 gives -0.
            for (int i = 0; i < n; ++i) {
                const double m = std::fmin(std::fabs(y[i]), r.tau);
                EXPECT_TRUE(same(y[i] < 0 ? -m : m, r.x[i])) << "n " << n << " i " << i;
                EXPECT_LE(std::fabs(r.x[i]), r.tau);
            }
        }
    }
}

// The same checks with weights: component i is clipped at tau / w_i and its excess is divided by
// w_i once more. Components of weight 0 stay out of the equation and must come back unchanged.
TEST(ProjLinfEpi, WeightedSolvesTheLevelEquation) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> weight(0.1, 3);
    for (int n : lengths) {
        for (int trial = 0; trial < 300; ++trial) {
            const std::vector<double> y = random_vector(rng, n);
            std::vector<double> w(n);
            double total = 0;
            for (int i = 0; i < n; ++i) {
                // About one weight in five is a zero of either sign. The others are at least 0.1,
                // which keeps the divisions below bounded.
                w[i] = rng() % 5 == 0 ? (rng() % 2 ? 0.0 : -0.0) : weight(rng);
                // total is the right side of the equation at level 0, so -total is the t at which
                // the clamp begins, as in the unweighted test.
                if (w[i] != 0) total += std::fabs(y[i]) / w[i];
            }
            const double t = std::uniform_real_distribution<double>(-1.2 * total - 1, 4)(rng);
            const Projection r = project(y, t, w);
            ASSERT_GE(r.tau, 0);
            double excess = 0, scale = std::fabs(t) + r.tau;
            for (int i = 0; i < n; ++i) {
                if (w[i] == 0) continue;
                excess += std::fmax(std::fabs(y[i]) - r.tau / w[i], 0) / w[i];
                // The terms in tau / w_i^2 belong to the scale because a weight of 0.1 multiplies
                // tau by 100.
                scale += std::fabs(y[i]) / w[i] + r.tau / (w[i] * w[i]);
            }
            if (r.tau > 0)
                EXPECT_NEAR(r.tau - t, excess, 1e-12 * scale) << "n " << n << " t " << t;
            else
                EXPECT_LE(t + total, 1e-12 * scale) << "n " << n << " t " << t;
            for (int i = 0; i < n; ++i) {
                if (w[i] == 0) {
                    // The copy is checked by bits, so a -0 must stay -0 here, unlike in a
                    // component with a nonzero weight.
                    EXPECT_TRUE(same(y[i], r.x[i])) << "weight 0 not copied, i " << i;
                    continue;
                }
                const double m = std::fmin(std::fabs(y[i]), r.tau / w[i]);
                EXPECT_TRUE(same(y[i] < 0 ? -m : m, r.x[i])) << "n " << n << " i " << i;
                // tau / w_i may round up, so multiplying back by w_i can pass tau slightly; the
                // margin is just under two units of 2^-52.
                EXPECT_LE(w[i] * std::fabs(r.x[i]), r.tau * (1 + 4e-16));
            }
        }
    }
}

// The levels are compared with a tolerance because the two scans may accept different candidates:
// {0.1, 0.1, 0.1} with t = 0.1 gives 0.1 in one table above and 0.30000000000000004 / 3 in the
// other. Magnitudes are at most 3, so |t| + 3n bounds the sum.
TEST(ProjLinfEpi, UnitWeightsGiveTheUnweightedProjection) {
    std::mt19937_64 rng(3);
    for (int n : lengths) {
        for (int trial = 0; trial < 100; ++trial) {
            const std::vector<double> y = random_vector(rng, n);
            const double t = std::uniform_real_distribution<double>(-2.0 * n, 4)(rng);
            const Projection plain = project(y, t);
            const Projection weighted = project(y, t, std::vector<double>(n, 1.0));
            EXPECT_NEAR(plain.tau, weighted.tau, 1e-12 * (std::fabs(t) + 3 * n));
        }
    }
}

// The drivers on plain buffers: pixel p's vector at p * n, its level at p,
// its weights at p * (first size of w), even when those windows overlap.
TEST(SupconeDriver, EveryPixelIsItsOwnProjection) {
    // Two pixel dimensions, 2 by 4, check that the driver numbers the pixels straight through both
    // of them, from 0 to 7.
    const int n = 3, h = 2, wd = 4, pixels = h * wd;
    std::mt19937_64 rng(5);
    std::vector<double> y(n * pixels), t(pixels), w(n * pixels);
    for (double& v : y) v = std::uniform_real_distribution<double>(-3, 3)(rng);
    for (double& v : t) v = std::uniform_real_distribution<double>(-3, 3)(rng);
    for (double& v : w) v = std::uniform_real_distribution<double>(0.5, 2)(rng);
    std::vector<double> x(y.size()), tau(pixels);
    Image<double> xv = image_view(x.data(), n, h, wd), tv = image_view(tau.data(), h, wd);
    const Image<double> yv = image_view(y.data(), n, h, wd), sv = image_view(t.data(), h, wd);

    supcone<double>(xv, tv, yv, sv);
    for (int p = 0; p < pixels; ++p) {
        const std::vector<double> yp(y.begin() + p * n, y.begin() + (p + 1) * n);
        const Projection r = project(yp, t[p]);
        EXPECT_TRUE(same(r.tau, tau[p])) << "pixel " << p;
        expect_same(r.x, std::vector<double>(x.begin() + p * n, x.begin() + (p + 1) * n),
                    "unweighted pixel " + std::to_string(p));
    }

    // Weights of first size 2 < n: pixel p reads w[2p .. 2p+2].
    const Image<double> wv = image_view(w.data(), 2, n * pixels / 2);
    // Neighbouring windows share a weight: pixel 0 reads w[0..2] and pixel 1 reads w[2..4]. The
    // last pixel reads w[14..16], inside the 24 values. This call overwrites the x and tau of the
    // unweighted one.
    supcone<double>(xv, tv, yv, sv, wv);
    for (int p = 0; p < pixels; ++p) {
        const std::vector<double> yp(y.begin() + p * n, y.begin() + (p + 1) * n);
        const std::vector<double> wp(w.begin() + 2 * p, w.begin() + 2 * p + n);
        const Projection r = project(yp, t[p], wp);
        EXPECT_TRUE(same(r.tau, tau[p])) << "pixel " << p;
        expect_same(r.x, std::vector<double>(x.begin() + p * n, x.begin() + (p + 1) * n),
                    "weighted pixel " + std::to_string(p));
    }
}

// All the views point at one double but have no pixels, so a driver that wrote even one component
// or level would change the sentinel. The second call passes y as the weights to cover the
// weighted path.
TEST(SupconeDriver, NoPixelsTouchesNothing) {
    double sentinel = 7;
    Image<double> x = image_view(&sentinel, 3, 0), tau = image_view(&sentinel, 0);
    const Image<double> y = image_view(&sentinel, 3, 0), t = image_view(&sentinel, 0);
    supcone<double>(x, tau, y, t);
    supcone<double>(x, tau, y, t, y);
    EXPECT_EQ(sentinel, 7);
}

// ---- the gateway, through the stand-in host ----

using standin::Array;

class SupconeGateway : public ::testing::Test {
protected:
    // The framework builds a new fixture for each test, so each test has its own Binary.
    standin::Binary binary{standin::binary_path("supcone")};

    standin::CallResult call(int nlhs, const std::vector<const mxArray*>& inputs) {
        standin::CallResult r = binary.call(nlhs, inputs);
        // Checked for each call made through the fixture, whether the gateway accepts or rejects
        // it.
        EXPECT_FALSE(r.escaped);
        return r;
    }
    // Runs a call that is expected to fail and returns its message, which message_of looks at with
    // supcone's table of reasons.
    std::string error_of(int nlhs, const std::vector<const mxArray*>& inputs) {
        return message_of(call(nlhs, inputs), "supcone", reasons);
    }
};

TEST_F(SupconeGateway, WorkedExample) {
    const Array y = standin::make_column({3, -1, 0.5}), t = standin::make_scalar(1);
    const standin::CallResult r = call(2, {y.get(), t.get()});
    // The outputs are read below, so a failed call must stop the test here.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(standin::dims_of(r.outputs[0].get()), (std::vector<int>{3, 1}));
    EXPECT_EQ(standin::dims_of(r.outputs[1].get()), (std::vector<int>{1, 1}));
    expect_same({2, -1, 0.5}, standin::doubles_of(r.outputs[0].get()), "x");
    expect_same({2}, standin::doubles_of(r.outputs[1].get()), "tau");

    const Array w = standin::make_column({1, 2, 0});
    const standin::CallResult rw = call(2, {y.get(), t.get(), w.get()});
    ASSERT_TRUE(rw.ok) << rw.error;
    expect_same({2, -1, 0.5}, standin::doubles_of(rw.outputs[0].get()), "weighted x");
    expect_same({2}, standin::doubles_of(rw.outputs[1].get()), "weighted tau");
}

// Several calls carry a second fault, a complex array or a wrong output count, and the expected
// text shows which check runs first: inputs are counted before outputs, and both before the arrays
// are looked at.
TEST_F(SupconeGateway, CountMessagesComeFirst) {
    const Array y = standin::make_column({1, 2}), t = standin::make_scalar(0);
    const Array complex = standin::make_array(standin::double_class, {2, 1}, true);
    const std::string inputs = "This function takes 2 or 3 inputs";
    const std::string outputs = "This function gives 2 output";
    EXPECT_EQ(error_of(2, {y.get()}), inputs);
    EXPECT_EQ(error_of(2, {y.get(), t.get(), t.get(), t.get()}), inputs);
    EXPECT_EQ(error_of(1, {complex.get()}), inputs);  // before the outputs, before binding
    for (int nlhs : {0, 1, 3}) EXPECT_EQ(error_of(nlhs, {complex.get(), t.get()}), outputs);
}

TEST_F(SupconeGateway, BindingAndShapeMessagesInOrder) {
    const Array y = standin::make_column({1, 2}), t = standin::make_scalar(0);
    const Array complex = standin::make_array(standin::double_class, {2, 1}, true);
    const Array integers = standin::make_int32({2, 1}, {1, 2});
    const Array five_d = standin::make_array(standin::double_class, {1, 1, 1, 1, 2});
    const Array two = standin::make_column({0, 0});
    const std::string bad_class = "The template type does not match the matrix typed";
    // Both arguments are at fault here, and the message is y's, so y is bound before t.
    EXPECT_EQ(error_of(2, {complex.get(), integers.get()}), "Complex values not supported");
    EXPECT_EQ(error_of(2, {y.get(), integers.get()}), bad_class);
    EXPECT_EQ(error_of(2, {five_d.get(), t.get()}), "The array cannot have more than 4 dimensions");
    // The weights are bound only after the shape check of y and t.
    EXPECT_EQ(error_of(2, {y.get(), two.get(), complex.get()}), "The inputs are not compatible");
    // With y and t compatible, the faults of the weights come to light: first those of binding,
    // then the shape, where a single weight cannot serve a vector of two.
    EXPECT_EQ(error_of(2, {y.get(), t.get(), complex.get()}), "Complex values not supported");
    EXPECT_EQ(error_of(2, {y.get(), t.get(), integers.get()}), bad_class);
    EXPECT_EQ(error_of(2, {y.get(), t.get(), t.get()}), "The weights are not compatible");
}

TEST_F(SupconeGateway, WeightsAreCheckedBeforeAnyOutputExists) {
    const Array y = standin::make_column({1, 2}), t = standin::make_scalar(0);
    const Array wrong = standin::make_scalar(1);
    const Array negative = standin::make_column({1, -1});
    // The creation that is set to fail is never reached by the rejected
    // calls: the next valid call is the one that meets it.
    standin::fail_next_creation();
    // The inputs are built before the failure is armed, so none of them can use it up. Both
    // rejected calls must leave it armed. The last call passes y, {1, 2}, as valid weights and so
    // reaches the creation that fails.
    EXPECT_EQ(error_of(2, {y.get(), t.get(), wrong.get()}), "The weights are not compatible");
    EXPECT_EQ(error_of(2, {y.get(), t.get(), negative.get()}), "The weights must be nonnegative numbers");
    EXPECT_EQ(error_of(2, {y.get(), t.get(), y.get()}), "Out of memory");
}

TEST_F(SupconeGateway, NegativeWeightsAreRefused) {
    // A weight below 0 would turn its component's sign: the projection of
    // ([3; -1; 0.5], 1) onto the cone of weights [1; 2; 1] has x(2) = -1.
    const double neg_zero = -0.0;
    struct WeightCase {
        const char* what;
        std::vector<double> w;
        bool accepted;
    };
    // The accepted cases are those for which w < 0 is false: -0 equals 0, and a comparison with
    // NaN is false. The refused weights stand first, in the middle and last, so a check that
    // looked at one position alone would miss some.
    const WeightCase cases[] = {
        {"a weight of -2", {1, -2, 1}, false},
        {"the smallest negative double", {1, 2, -4.9406564584124654e-324}, false},
        {"-Inf", {-inf, 1, 1}, false},
        {"-0", {1, neg_zero, 1}, true},
        {"NaN", {1, nan, 1}, true},
        {"+Inf", {inf, 1, 1}, true},
    };
    const Array y = standin::make_column({3, -1, 0.5}), t = standin::make_scalar(1);
    for (const WeightCase& c : cases) {
        const Array w = standin::make_column(c.w);
        const standin::CallResult r = call(2, {y.get(), t.get(), w.get()});
        EXPECT_EQ(r.ok, c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(message_of(r, "supcone", reasons), "The weights must be nonnegative numbers") << c.what;
        }
    }
}

TEST_F(SupconeGateway, WeightWindowsMustStayInsideTheArray) {
    // y is 2 x 3: a 3 x 2 weight array has the right count, but pixel 2 would
    // read elements 6 and 7 of 6.
    const Array y = standin::make_doubles({2, 3}, {3, 1, 2, -2, 0.5, 4});
    const Array t = standin::make_doubles({1, 3}, {0, 0, 0});
    const Array tall = standin::make_doubles({3, 2}, {1, 1, 1, 1, 1, 1});
    // The weights of pixel p start at p times the first size of w, not at p * n, so an equal
    // element count is not enough.
    EXPECT_EQ(error_of(2, {y.get(), t.get(), tall.get()}), "The weights are not compatible");

    // A first size below n is accepted: pixel p reads w[p .. p+1].
    const Array row = standin::make_doubles({1, 6}, {1, 2, 1, 0, 2, 1});
    const standin::CallResult r = call(2, {y.get(), t.get(), row.get()});
    ASSERT_TRUE(r.ok) << r.error;
    const std::vector<double> yv = standin::doubles_of(y.get());
    const std::vector<double> wv = standin::doubles_of(row.get());
    const std::vector<double> x = standin::doubles_of(r.outputs[0].get());
    const std::vector<double> tau = standin::doubles_of(r.outputs[1].get());
    for (int p = 0; p < 3; ++p) {
        // Each pixel is recomputed with its own window. Pixel 2 has y = {0.5, 4} and weights {1,
        // 0}: the level is (0 + 0.5) / 2 = 0.25, the first component is clipped to it, and 4 is
        // copied.
        const Projection e = project({yv[2 * p], yv[2 * p + 1]}, 0, {wv[p], wv[p + 1]});
        EXPECT_TRUE(same(e.tau, tau[p])) << "pixel " << p;
        expect_same(e.x, {x[2 * p], x[2 * p + 1]}, "pixel " + std::to_string(p));
    }

    // One pixel with n = 0: a first size above n reads nothing.
    const Array empty_y = standin::make_array(standin::double_class, {0, 1});
    // The weight array has no elements at all, yet it is accepted because a window of length 0
    // needs none. The level is t = -1 clamped to 0.
    const Array empty_w = standin::make_array(standin::double_class, {3, 0});
    const Array minus = standin::make_scalar(-1);
    const standin::CallResult one = call(2, {empty_y.get(), minus.get(), empty_w.get()});
    ASSERT_TRUE(one.ok) << one.error;
    expect_same({0}, standin::doubles_of(one.outputs[1].get()), "tau of an empty vector");
}

// x takes y's shape, and tau takes y's dimensions after the first, with a trailing 1 where a
// single one is left: {2, 3, 4, 5} gives {3, 4, 5} and {4, 10} gives {10, 1}. t needs the right
// number of elements, not that shape, so {60, 1} serves 3 * 4 * 5 pixels.
TEST_F(SupconeGateway, OutputShapes) {
    struct ShapeCase {
        std::vector<int> y, t, x, tau;
    };
    const ShapeCase cases[] = {
        {{3, 1}, {1, 1}, {3, 1}, {1, 1}},
        {{2, 3, 4}, {3, 4}, {2, 3, 4}, {3, 4}},
        {{2, 3, 4, 5}, {60, 1}, {2, 3, 4, 5}, {3, 4, 5}},
        {{4, 10}, {2, 5}, {4, 10}, {10, 1}},
        {{4, 10}, {1, 10}, {4, 10}, {10, 1}},
        {{3, 0}, {0, 0}, {3, 0}, {0, 1}},
        {{0, 5}, {5, 1}, {0, 5}, {5, 1}},
    };
    for (const ShapeCase& c : cases) {
        const Array y = standin::make_array(standin::double_class, c.y);
        const Array t = standin::make_array(standin::double_class, c.t);
        const standin::CallResult r = call(2, {y.get(), t.get()});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(standin::dims_of(r.outputs[0].get()), c.x);
        EXPECT_EQ(standin::dims_of(r.outputs[1].get()), c.tau);
    }
    const Array y = standin::make_array(standin::double_class, {4, 10});
    const Array nine = standin::make_array(standin::double_class, {9, 1});
    // Ten pixels against nine levels: the element counts differ, so the call is refused.
    EXPECT_EQ(error_of(2, {y.get(), nine.get()}), "The inputs are not compatible");
}

// Without components the level is t, replaced by 0 where it is negative. -0 is not below 0, so it
// passes through with its sign. The weighted call must give the same levels from an empty weight
// array.
TEST_F(SupconeGateway, EmptyVectorsGiveTheClampedLevel) {
    const Array y = standin::make_array(standin::double_class, {0, 3});
    const Array t = standin::make_doubles({1, 3}, {2, -1, -0.0});
    const standin::CallResult r = call(2, {y.get(), t.get()});
    ASSERT_TRUE(r.ok) << r.error;
    expect_same({2, 0, -0.0}, standin::doubles_of(r.outputs[1].get()), "tau");
    const Array w = standin::make_array(standin::double_class, {0, 3});
    const standin::CallResult rw = call(2, {y.get(), t.get(), w.get()});
    ASSERT_TRUE(rw.ok) << rw.error;
    expect_same({2, 0, -0.0}, standin::doubles_of(rw.outputs[1].get()), "weighted tau");
}

}  // namespace
