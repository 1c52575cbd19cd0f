// SPDX-License-Identifier: BSD-3-Clause
// peakcone: the max-function level of one vector with every component
// clipped at the level minus its offset, the driver on plain buffers, and the
// gateway through the stand-in host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "identifiers.h"
#include "image/image.h"
#include "peakcone/peakcone.h"
#include "scan_reference.h"
#include "standin.h"

namespace {

// The reasons of peakcone's own messages.
const Reasons reasons = with_shared_reasons({
    {"This function takes 3 inputs", "inputCount"},
    {"This function gives 2 output", "outputCount"},
    {"The inputs are not compatible", "incompatibleInputs"},
});

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Any NaN equals any other, whatever its sign or payload. All other values are compared by their
// bytes, so +0 and -0 differ, which the signed-zero cases rely on and == would miss.
bool same(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void expect_same(const std::vector<double>& expected, const std::vector<double>& actual,
                 const std::string& where) {
    // The assertion leaves only this helper, not the calling test, but it does stop the loop from
    // indexing past a shorter actual vector.
    ASSERT_EQ(expected.size(), actual.size()) << where;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(same(expected[i], actual[i]))
            << where << ": element " << i << " expected " << expected[i] << ", got " << actual[i];
}

struct Clipped {
    std::vector<double> x;
    double tau;
};

Clipped clip(const std::vector<double>& y, double t, const std::vector<double>& w) {
    // Both results start at 12345, a value none of the expected results holds, so an element the
    // routine fails to write shows up as a mismatch.
    Clipped r{std::vector<double>(y.size(), 12345.0), 12345.0};
    proj_linear_epi<double>(r.x.data(), r.tau, y.data(), t, w.data(),
                            static_cast<std::int32_t>(y.size()));
    return r;
}

// The table rows are aggregate initialisers, so the order of the fields matters: the three inputs
// y, t, w, then the expected level and the expected components.
struct Case {
    const char* name;
    std::vector<double> y;
    double t;
    std::vector<double> w;
    double tau;
    std::vector<double> x;
};

// In the first row the level is 1.5 because 1.5 - 0 = 3 - 1.5, with 1 and -2 below it. Offsets {1,
// -1, 0} then give the bounds 0.5, 2.5 and 1.5, so only the 3 is clipped, to 0.5. With t = 5
// nothing exceeds the level, which stays 5, yet the offset 8 still clips -2 to 5 - 8 = -3.
TEST(ProjLinearEpi, ExactValues) {
    const Case cases[] = {
        {"zero offsets", {3, 1, -2}, 0, {0, 0, 0}, 1.5, {1.5, 1, -2}},
        {"offsets do not move the level", {3, 1, -2}, 0, {1, -1, 0}, 1.5, {0.5, 1, -2}},
        {"t above every value", {3, 1, -2}, 5, {1, 3, 8}, 5, {3, 1, -3}},
        {"negative level kept", {-5, -6}, -10, {0, 0}, -7, {-7, -7}},
        {"NaN t: level NaN, y kept", {1, 2}, nan, {0, 0}, nan, {1, 2}},
        {"NaN offset: component kept", {3, 1}, 0, {nan, 0}, 1.5, {3, 1}},
        {"infinite offset", {3, 1}, 0, {inf, -inf}, 1.5, {-inf, 1}},
        {"n = 0", {}, -2, {}, -2, {}},
        // Level +0: a component -0 is not above it and is kept as it is.
        {"-0 not above a level of +0", {1, -3, -0.0}, -1, {0, 0, 0}, 0, {0, -3, -0.0}},
    };
    for (const Case& c : cases) {
        const Clipped r = clip(c.y, c.t, c.w);
        EXPECT_TRUE(same(c.tau, r.tau)) << c.name << ": tau " << r.tau;
        expect_same(c.x, r.x, c.name);
    }
}

// The level solves tau - t = sum (y_i - tau)_+ whatever the offsets, x is y
// clipped at tau - w, and x_i + w_i <= tau up to the rounding of tau - w_i.
TEST(ProjLinearEpi, LevelEquationClipAndFeasibility) {
    std::mt19937_64 rng(19);
    std::uniform_real_distribution<double> value(-3, 3);
    for (int n : {1, 2, 3, 5, 8, 32, 100}) {
        for (int trial = 0; trial < 300; ++trial) {
            std::vector<double> y(n), w(n);
            for (int i = 0; i < n; ++i) {
                y[i] = value(rng);
                // About a quarter of the offsets are exactly zero, where the bound is the level
                // itself.
                w[i] = rng() % 4 == 0 ? 0.0 : value(rng);
            }
            // The range covers both ends: a t of 3 or more is above every y and is itself the
            // level, while a very negative t pulls the level down below more of the components.
            const double t = std::uniform_real_distribution<double>(-3.0 * n, 4)(rng);
            const Clipped r = clip(y, t, w);
            // The tolerance grows with the magnitudes that enter the sum, not with the excess,
            // which can be tiny or zero when large terms cancel.
            double excess = 0, scale = std::fabs(t) + std::fabs(r.tau);
            for (double v : y) {
                excess += std::fmax(v - r.tau, 0);
                scale += std::fabs(v) + std::fabs(r.tau);
            }
            EXPECT_NEAR(r.tau - t, excess, 1e-12 * scale) << "n " << n << " t " << t;
            for (int i = 0; i < n; ++i) {
                EXPECT_TRUE(same(std::fmin(y[i], r.tau - w[i]), r.x[i])) << "n " << n << " i " << i;
                EXPECT_LE(r.x[i] + w[i], r.tau + 1e-15 * (std::fabs(r.tau) + std::fabs(w[i])));
            }
            // prox_max gets no offsets, so equal bits here show that w has no influence on the
            // level.
            EXPECT_TRUE(same(prox_max<double>(t, y.data(), n), r.tau));
        }
    }
}

TEST(ProjEpiLinearMex, EveryPixelIsItsOwnClip) {
    const int n = 3, pixels = 8;
    std::mt19937_64 rng(23);
    std::uniform_real_distribution<double> value(-3, 3);
    std::vector<double> y(n * pixels), t(pixels), w(n * pixels), x(n * pixels), tau(pixels);
    for (double& v : y) v = value(rng);
    for (double& v : t) v = value(rng);
    for (double& v : w) v = value(rng);
    // The pixels are shaped 2 x 2 x 2 for y, x and tau but flat for t: the driver has to pair them
    // by their position in memory.
    Image<double> xv = image_view(x.data(), n, 2, 2, 2), tv = image_view(tau.data(), 2, 2, 2);
    const Image<double> yv = image_view(y.data(), n, 2, 2, 2), sv = image_view(t.data(), 8);

    struct Layout {
        const char* name;
        Image<double> w;
        // Elements between the starts of two consecutive pixels' offset windows.
        int step;
    };
    // With step 1, pixel p reads w[p] to w[p + 2] and shares two offsets with its neighbour. The
    // last pixel, 7, ends at w[9], well within the 24 elements.
    const Layout layouts[] = {
        {"offsets shaped like y", image_view(w.data(), n, 2, 2, 2), n},
        {"first size 1: overlapping windows", image_view(w.data(), 1, n * pixels), 1},
    };
    for (const Layout& layout : layouts) {
        proj_epi_linear_mex<double>(xv, tv, yv, sv, layout.w);
        for (int p = 0; p < pixels; ++p) {
            const std::vector<double> yp(y.begin() + p * n, y.begin() + (p + 1) * n);
            const std::vector<double> wp(w.begin() + p * layout.step,
                                         w.begin() + p * layout.step + n);
            // The expected values come from the single-vector routine on copies of this pixel's
            // values and window, so a driver that mixes up pixels or steps disagrees with it.
            const Clipped e = clip(yp, t[p], wp);
            EXPECT_TRUE(same(e.tau, tau[p])) << layout.name << ", pixel " << p;
            expect_same(e.x, std::vector<double>(x.begin() + p * n, x.begin() + (p + 1) * n),
                        std::string(layout.name) + ", pixel " + std::to_string(p));
        }
    }
}

// ---- the gateway, through the stand-in host ----

using standin::Array;

class PeakconeGateway : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every test has its own Binary.
    standin::Binary binary{standin::binary_path("peakcone")};

    standin::CallResult call(int nlhs, const std::vector<const mxArray*>& inputs) {
        standin::CallResult r = binary.call(nlhs, inputs);
        // Checked here so that every call made through the fixture, successful or refused, is
        // covered.
        EXPECT_FALSE(r.escaped);
        return r;
    }
    std::string error_of(int nlhs, const std::vector<const mxArray*>& inputs) {
        return message_of(call(nlhs, inputs), "peakcone", reasons);
    }
};

TEST_F(PeakconeGateway, WorkedExample) {
    const Array y = standin::make_column({3, 1, -2}), t = standin::make_scalar(0);
    const Array w = standin::make_column({1, -1, 0});
    const standin::CallResult r = call(2, {y.get(), t.get(), w.get()});
    ASSERT_TRUE(r.ok) << r.error;
    // Output 0 is x, in the shape of y, and output 1 is tau, with one element for the single
    // pixel.
    EXPECT_EQ(standin::dims_of(r.outputs[0].get()), (std::vector<int>{3, 1}));
    EXPECT_EQ(standin::dims_of(r.outputs[1].get()), (std::vector<int>{1, 1}));
    expect_same({0.5, 1, -2}, standin::doubles_of(r.outputs[0].get()), "x");
    expect_same({1.5}, standin::doubles_of(r.outputs[1].get()), "tau");
}

// Most calls carry more than one fault, and the message shows which check comes first: input
// count, output count, complex or wrongly typed arrays, then shapes. Keep the extra faults when
// editing, since a call with a single fault says nothing about order.
TEST_F(PeakconeGateway, MessagesInOrder) {
    const Array y = standin::make_column({1, 2}), t = standin::make_scalar(0);
    const Array w = standin::make_column({0, 0}), two = standin::make_column({0, 0});
    const Array complex = standin::make_array(standin::double_class, {2, 1}, true);
    const Array integers = standin::make_int32({2, 1}, {1, 2});
    const std::string inputs = "This function takes 3 inputs";
    const std::string outputs = "This function gives 2 output";
    const std::string incompatible = "The inputs are not compatible";
    EXPECT_EQ(error_of(2, {y.get(), t.get()}), inputs);
    EXPECT_EQ(error_of(1, {complex.get(), t.get(), w.get(), w.get()}), inputs);
    for (int nlhs : {0, 1, 3}) EXPECT_EQ(error_of(nlhs, {complex.get(), t.get(), w.get()}), outputs);
    EXPECT_EQ(error_of(2, {complex.get(), integers.get(), w.get()}), "Complex values not supported");
    // All three are bound before any shape is compared.
    EXPECT_EQ(error_of(2, {y.get(), two.get(), integers.get()}),
              "The template type does not match the matrix typed");
    // A column y of two values is one pixel, so two values of t are too many.
    EXPECT_EQ(error_of(2, {y.get(), two.get(), w.get()}), incompatible);
    // Here the scalar serves as w: one element cannot hold a window of two offsets.
    EXPECT_EQ(error_of(2, {y.get(), t.get(), t.get()}), incompatible);
    // Every check comes before the outputs are created.
    standin::fail_next_creation();
    // A creation is set to fail, yet the shape message must win, which shows that the shapes are
    // refused before any output is requested.
    EXPECT_EQ(error_of(2, {y.get(), t.get(), t.get()}), incompatible);
    standin::fail_next_creation();
    EXPECT_EQ(error_of(2, {y.get(), t.get(), w.get()}), "Out of memory");
}

TEST_F(PeakconeGateway, OffsetWindowsMustStayInsideTheArray) {
    const Array y = standin::make_doubles({2, 3}, {3, 1, 2, -2, 0.5, 4});
    const Array t = standin::make_doubles({3, 1}, {0, 1, -1});
    // Six elements, as many as y has, are still not enough: with windows three apart, the third
    // pixel's would start at element 6, just past the end.
    const Array tall = standin::make_array(standin::double_class, {3, 2});
    EXPECT_EQ(error_of(2, {y.get(), t.get(), tall.get()}), "The inputs are not compatible");

    // With first size 1 the windows start one element apart, so the three pixels use offsets {1,
    // 2}, {2, 1} and {1, 0}.
    const Array row = standin::make_doubles({1, 6}, {1, 2, 1, 0, 2, 1});
    const standin::CallResult r = call(2, {y.get(), t.get(), row.get()});
    ASSERT_TRUE(r.ok) << r.error;
    const std::vector<double> yv = standin::doubles_of(y.get()), tv = standin::doubles_of(t.get());
    const std::vector<double> wv = standin::doubles_of(row.get());
    const std::vector<double> x = standin::doubles_of(r.outputs[0].get());
    const std::vector<double> tau = standin::doubles_of(r.outputs[1].get());
    for (int p = 0; p < 3; ++p) {
        const Clipped e = clip({yv[2 * p], yv[2 * p + 1]}, tv[p], {wv[p], wv[p + 1]});
        EXPECT_TRUE(same(e.tau, tau[p])) << "pixel " << p;
        expect_same(e.x, {x[2 * p], x[2 * p + 1]}, "pixel " + std::to_string(p));
    }
}

TEST_F(PeakconeGateway, OutputShapes) {
    struct ShapeCase {
        std::vector<int> y, t, w, tau;
    };
    // x takes the shape of y, and tau the sizes of y after the first, with a 1 appended when only
    // one remains. The shape of t does not carry over: {12, 1} and {1, 10} give {3, 4} and {10,
    // 1}. The last two rows have no pixels and vectors of length zero; the latter still yields
    // four levels.
    const ShapeCase cases[] = {
        {{2, 3, 4}, {3, 4}, {2, 3, 4}, {3, 4}},
        {{2, 3, 4}, {12, 1}, {2, 12}, {3, 4}},
        {{4, 10}, {1, 10}, {4, 10}, {10, 1}},
        {{3, 0, 2}, {0, 0}, {0, 1}, {0, 2}},
        {{0, 4}, {2, 2}, {0, 4}, {4, 1}},
    };
    for (const ShapeCase& c : cases) {
        const Array y = standin::make_array(standin::double_class, c.y);
        const Array t = standin::make_array(standin::double_class, c.t);
        const Array w = standin::make_array(standin::double_class, c.w);
        const standin::CallResult r = call(2, {y.get(), t.get(), w.get()});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(standin::dims_of(r.outputs[0].get()), c.y);
        EXPECT_EQ(standin::dims_of(r.outputs[1].get()), c.tau);
    }
}

}  // namespace
