// SPDX-License-Identifier: BSD-3-Clause
// roundcone: the Euclidean-norm epigraph projection, on plain buffers and
// through the stand-in host calling the built binary.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "quad.h"
#include "roundcone/roundcone.h"
#include "identifiers.h"
#include "standin.h"

namespace {

// The reasons of roundcone's own messages.
const Reasons reasons = with_shared_reasons({
    {"This function takes 2 inputs", "inputCount"},
    {"This function gives 2 output", "outputCount"},
    {"The inputs are not compatible", "incompatibleInputs"},
});

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double untouched = 7.25;  // what x holds before the kernel runs, and past its end

// Compares representations, so +0 and -0 differ here although == calls them equal. The sign of a
// zero is therefore part of what the tests check.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// Two NaNs count as equal whatever their sign or payload bits, since same_bits alone could reject
// one NaN against another. Everything else must match bit for bit.
bool same_value(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || same_bits(a, b);
}

// x needs as many elements as y, because the check loop runs over y's size and indexes both. s is
// the input scalar, t and x the expected results.
struct KernelCase {
    const char* what;
    std::vector<double> y;
    double s;
    double t;
    std::vector<double> x;  // every element is written (x starts as `untouched`)
};

TEST(ProjectL2Epi, WorkedExamples) {
    // With y = (3, 4) the norm is 5. For s = 0, t = (0 + 5) / 2 = 2.5 and the factor 2.5 / 5 = 0.5
    // gives x = (1.5, 2). Once s >= 5 the pair comes back unchanged, and from s = -5 downwards it
    // becomes zero.
    const KernelCase cases[] = {
        {"below the cone", {3, 4}, 0, 2.5, {1.5, 2}},
        {"inside the cone", {3, 4}, 10, 10, {3, 4}},
        {"on the boundary", {3, 4}, 5, 5, {3, 4}},
        {"polar boundary", {3, 4}, -5, 0, {0, 0}},
        {"inside the polar cone", {3, 4}, -6, 0, {0, 0}},
        // The origin, written as +0 whatever the signs of y's zeros: the
        // bits of an output that started as zeros and was left alone.
        {"zero vector, zero scalar", {0, -0.0}, 0, 0, {0, 0}},
        {"zero vector, negative scalar", {-0.0, 0}, -1, 0, {0, 0}},
        {"scalar pair", {3}, 1, 2, {2}},
        {"infinite scalar: inside", {3, 4}, inf, inf, {3, 4}},
        {"infinite scalar, zero vector", {0, -0.0}, inf, inf, {0, -0.0}},
        {"minus infinite scalar: polar", {3, -4}, -inf, 0, {0, -0.0}},
        {"zero vector, positive scalar", {0, -0.0}, 2, 2, {0, -0.0}},
        {"NaN scalar", {3, 4}, nan, nan, {nan, nan}},
        {"NaN scalar, zero vector", {0, 0}, nan, nan, {nan, nan}},
        {"NaN in y", {3, nan}, 1, nan, {nan, nan}},
        {"NaN in y, infinite scalar", {nan, 4}, inf, nan, {nan, nan}},
        {"NaN and infinity in y", {inf, nan}, 1, nan, {nan, nan}},
        {"infinite entry: x = y/2", {3, -inf, 0}, 1, inf, {1.5, -inf, 0}},
        {"infinite entries, negative s", {inf, inf}, -1e300, inf, {inf, inf}},
        {"infinite entry, infinite s", {inf, 2}, inf, inf, {inf, 2}},
        {"infinite entry, minus infinite s", {-inf, 2}, -inf, 0, {-0.0, 0}},
        {"empty vector, positive s", {}, 2, 2, {}},
        {"empty vector, negative s", {}, -2, 0, {}},
        {"empty vector, NaN s", {}, nan, nan, {}},
        {"empty vector, infinite s", {}, inf, inf, {}},
    };
    for (const KernelCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Prefilled with 7.25, which no case expects, so an element the kernel fails to write
        // shows up as a mismatch instead of passing as a zero.
        std::vector<double> x(c.y.size(), untouched);
        double t = -99;
        project_L2_epi<double>(x.data(), t, c.y.data(), c.s, static_cast<std::int32_t>(c.y.size()));
        EXPECT_TRUE(same_value(t, c.t)) << "t = " << t;
        // For numeric results same_value already fixes the sign. This check adds something for
        // NaN, where same_value ignores the sign bit: a NaN t must have it clear.
        EXPECT_FALSE(std::signbit(t)) << "t is negative";
        for (std::size_t i = 0; i < x.size(); ++i)
            EXPECT_TRUE(same_value(x[i], c.x[i])) << "x[" << i << "] = " << x[i];
    }
}

TEST(ProjectL2Epi, FactorIsTakenOnceThenMultiplied) {
    // x = (t/d)*y, never (t*y)/d: the two differ in the last bit here.
    const double y[3] = {0.1, 0.7, 1.3};
    // The squares add up to 2.19, so the norm is about 1.48 and s = 0.3 lies strictly between
    // -1.48 and 1.48. That selects the branch that scales y, by a factor of about 0.601.
    const double s = 0.3;
    double x[3] = {0, 0, 0};
    double t = 0;
    project_L2_epi<double>(x, t, y, s, 3);
    double sum = 0;
    // Bitwise equality holds only if this mirrors the kernel's arithmetic: the same summation
    // order, one square root, then a halving and a division. Regrouping any step can change the
    // last bit.
    for (double v : y) sum = sum + v * v;
    const double nu = std::sqrt(sum);
    const double f = ((s + nu) / 2) / nu;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(same_bits(x[i], f * y[i]));
}

// The projection in quad precision: the sum of squares cannot overflow or
// underflow there for any finite double entries.
struct QuadProjection {
    quad::real t;
    std::vector<quad::real> x;
};
// The reference result for finite input, with three outcomes: s at or above the norm copies the
// input, s strictly between minus the norm and the norm scales y, and the rest stays at zero.
QuadProjection quad_projection(const std::vector<double>& y, double s) {
    quad::real sum = 0;
    for (double v : y) sum += quad::of(v) * quad::of(v);
    const quad::real nu = quad::sqrt(sum), sq = quad::of(s);
    // The zeros set here are the final answer when neither branch below runs, that is when s is at
    // most minus the norm and below the norm.
    QuadProjection r{0, std::vector<quad::real>(y.size(), 0)};
    if (sq >= nu) {
        r.t = sq;
        for (std::size_t i = 0; i < y.size(); ++i) r.x[i] = quad::of(y[i]);
    } else if (nu > -sq) {
        r.t = (sq + nu) / 2;
        // The division cannot meet a zero norm: reaching this branch needs nu > sq and nu > -sq,
        // hence nu > 0. A zero vector with s = 0 is caught by the first branch.
        for (std::size_t i = 0; i < y.size(); ++i) r.x[i] = r.t / nu * quad::of(y[i]);
    }
    return r;
}

TEST(ProjectL2Epi, WholeDoubleRangeAgainstQuadPrecision) {
    constexpr double big = std::numeric_limits<double>::max();
    constexpr double tiny = std::numeric_limits<double>::denorm_min();
    struct Case {
        const char* what;
        std::vector<double> y;
        double s;
    };
    // The entries are chosen so that naive squares leave the double range: 1e200 squared is 1e400,
    // above the maximum of about 1.8e308, and 1e-200 squared is 1e-400, which rounds to 0. The
    // scalars then place such vectors inside, outside and in the polar cone.
    const Case cases[] = {
        {"squares overflow", {1e200, 1e200}, 0},
        {"squares underflow to zero", {1e-200, 1e-200}, 0},
        {"largest entries, the norm itself overflows", {big, -big}, 0},
        {"largest entries, negative s", {big, big, big}, -big},
        {"largest entry, inside", {big}, big},
        {"overflow, s inside by a hair", {3e200, 4e200}, 5e200},
        {"overflow, polar", {3e200, 4e200}, -5e200},
        {"overflow, small s", {1e155, 2e155, 1e-300}, 1e-300},
        {"mixed huge and tiny", {1e300, -1e-300, 2e299, tiny}, -1e299},
        {"subnormal sum", {1e-160, -3e-161}, 1e-161},
        {"subnormal entries", {tiny, 3 * tiny, -tiny}, 0},
        {"subnormal entries, tiny s", {1e-310, 2e-310}, 1e-311},
        {"subnormal entries, negative s", {1e-310, 2e-310}, -1e-310},
        {"tiny entries, large s: inside", {1e-200, 1e-200}, 1e300},
        {"tiny entries, very negative s: polar", {1e-200, 1e-200}, -1e300},
        {"just below the normal range", {1e-154, 1e-155}, 0},
        {"many small entries", std::vector<double>(40, 3e-170), 2e-169},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int32_t n = static_cast<std::int32_t>(c.y.size());
        std::vector<double> x(c.y.size(), 0.0);
        double t = -99;
        project_L2_epi<double>(x.data(), t, c.y.data(), c.s, n);
        const QuadProjection r = quad_projection(c.y, c.s);
        // Infinity is right only when t itself is too large, not when just the norm is. For {big,
        // -big} with s = 0 the norm is about 1.414 * big but t is about 0.707 * big, so a finite
        // result is required.
        if (quad::abs(r.t) > quad::of(big)) {
            EXPECT_EQ(t, inf);
        } else {
            // The bound is about 1.8 times 2^-52, the spacing of doubles at 1, so it leaves room
            // for only a few roundings.
            EXPECT_LE(quad::relative_error(t, r.t), 4e-16) << "t = " << t;
        }
        for (std::int32_t i = 0; i < n; ++i) {
            // A relative error means nothing against zero, so zeros are compared directly. Either
            // sign of zero passes here; the worked examples are stricter.
            if (r.x[i] == 0) {
                EXPECT_EQ(x[i], 0) << i;
            } else {
                EXPECT_LE(quad::relative_error(x[i], r.x[i]), 4e-16) << "x[" << i << "] = " << x[i];
            }
        }
    }
}

TEST(ProjectL2Epi, StatedExtremeValues) {
    // [x, t] = roundcone([1e200; 1e200], 0) and the same at 1e-200.
    double x[2] = {0, 0}, t = 0;
    const double big[2] = {1e200, 1e200};
    project_L2_epi<double>(x, t, big, 0, 2);
    // Exact equality is possible because s = 0 makes the factor one half, and halving a normal
    // double is exact. t is 1e200 * sqrt(2) / 2, which is rounded, so it gets a tolerance of
    // roughly 1.4e-14 relative.
    EXPECT_EQ(x[0], 5e199);
    EXPECT_EQ(x[1], 5e199);
    EXPECT_NEAR(t, 7.0710678118654752e199, 1e185);
    const double small[2] = {1e-200, 1e-200};
    project_L2_epi<double>(x, t, small, 0, 2);
    EXPECT_EQ(x[0], 5e-201);
    EXPECT_EQ(x[1], 5e-201);
    EXPECT_NEAR(t, 7.0710678118654752e-201, 1e-215);
}

TEST(RoundconeDriver, PixelsOfAMatrix) {
    std::vector<double> y = {3, 4, 0, 0, 1, 0};
    std::vector<double> s = {0, -1, 2};
    std::vector<double> x(6, 0.0), t(3, -1.0);
    // Each column of y is one vector, paired with one element of s and t by position; the views of
    // s and t need not share a shape. The columns are (3, 4) with 0, which is scaled, (0, 0) with
    // -1, which gives zero, and (1, 0) with 2, which is kept.
    Image<double> xv = image_view(x.data(), 2, 3), tv = image_view(t.data(), 3);
    const Image<double> yv = image_view(y.data(), 2, 3), sv = image_view(s.data(), 1, 3);
    roundcone<double>(xv, tv, yv, sv);
    EXPECT_EQ(x, (std::vector<double>{1.5, 2, 0, 0, 1, 0}));
    EXPECT_EQ(t, (std::vector<double>{2.5, 0, 2}));
}

TEST(RoundconeDriver, NoPixelsTouchesNothing) {
    double guard = untouched;
    // All four views point at the same single double but hold zero pixels, so any write through x
    // or t would change guard.
    Image<double> xv = image_view(&guard, 3, 0), tv = image_view(&guard, 0);
    const Image<double> yv = image_view(&guard, 3, 0), sv = image_view(&guard, 0);
    roundcone<double>(xv, tv, yv, sv);
    EXPECT_EQ(guard, untouched);
}

// Through the host.

class RoundconeGateway : public ::testing::Test {
protected:
    // GoogleTest constructs a new fixture for each test, so no test shares this object with
    // another.
    standin::Binary binary{standin::binary_path("roundcone")};
};

TEST_F(RoundconeGateway, MatrixExample) {
    auto y = standin::make_doubles({2, 3}, {3, 4, 0, 0, 1, 0});
    auto s = standin::make_doubles({1, 3}, {0, -1, 2});
    const standin::CallResult r = binary.call(2, {y.get(), s.get()});
    // A fatal assertion, because the lines below index r.outputs, which is empty after a failed
    // call.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(standin::dims_of(r.outputs[0].get()), (std::vector<int>{2, 3}));
    EXPECT_EQ(standin::doubles_of(r.outputs[0].get()), (std::vector<double>{1.5, 2, 0, 0, 1, 0}));
    // t comes back as a 3-by-1 column although s went in as a 1-by-3 row: its shape follows y's
    // pixels, not s.
    EXPECT_EQ(standin::dims_of(r.outputs[1].get()), (std::vector<int>{3, 1}));
    EXPECT_EQ(standin::doubles_of(r.outputs[1].get()), (std::vector<double>{2.5, 0, 2}));
    EXPECT_TRUE(r.printed.empty());
}

TEST_F(RoundconeGateway, HugeAndNonFiniteValues) {
    // Values are listed column by column: (1e200, 1e200), (3, 4), (3, 4) and (3, NaN), matched in
    // order with s = 0, infinity, NaN and 1.
    auto y = standin::make_doubles({2, 4}, {1e200, 1e200, 3, 4, 3, 4, 3, nan});
    auto s = standin::make_doubles({4, 1}, {0, inf, nan, 1});
    const standin::CallResult r = binary.call(2, {y.get(), s.get()});
    ASSERT_TRUE(r.ok) << r.error;
    const std::vector<double> x = standin::doubles_of(r.outputs[0].get());
    const std::vector<double> t = standin::doubles_of(r.outputs[1].get());
    EXPECT_EQ(x[0], 5e199);
    EXPECT_EQ(x[1], 5e199);
    EXPECT_NEAR(t[0], 7.0710678118654752e199, 1e185);
    EXPECT_EQ(x[2], 3);
    EXPECT_EQ(x[3], 4);
    EXPECT_EQ(t[1], inf);
    // Elements 4 and 5 belong to the pixel with a NaN scalar, 6 and 7 to the one with a NaN entry.
    // A single NaN makes its whole pixel NaN, including the entry that was 3.
    for (int i : {4, 5, 6, 7}) EXPECT_TRUE(std::isnan(x[i])) << i;
    EXPECT_TRUE(std::isnan(t[2]) && std::isnan(t[3]));
}

TEST_F(RoundconeGateway, OutputShapes) {
    struct Case {
        // Dimensions of the two inputs, then of the two expected outputs. x has y's shape; t has
        // y's dimensions after the first, with a 1 appended when only one is left. s needs only
        // the right count: {2, 2} serves four pixels and {60, 1} serves 3 * 4 * 5.
        std::vector<int> y, s, x, t;
    };
    const Case cases[] = {
        {{5, 4}, {4, 1}, {5, 4}, {4, 1}},
        {{5, 4}, {1, 4}, {5, 4}, {4, 1}},
        {{5, 4}, {2, 2}, {5, 4}, {4, 1}},
        {{3, 4, 2}, {8, 1}, {3, 4, 2}, {4, 2}},
        {{2, 3, 4, 5}, {60, 1}, {2, 3, 4, 5}, {3, 4, 5}},
        {{3, 1}, {1, 1}, {3, 1}, {1, 1}},
        {{0, 5}, {5, 1}, {0, 5}, {5, 1}},  // n = 0: empty vectors
        {{3, 0}, {0, 0}, {3, 0}, {0, 1}},  // no pixels
    };
    for (const Case& c : cases) {
        auto y = standin::make_array(standin::double_class, c.y);
        auto s = standin::make_array(standin::double_class, c.s);
        const standin::CallResult r = binary.call(2, {y.get(), s.get()});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(standin::dims_of(r.outputs[0].get()), c.x);
        EXPECT_EQ(standin::dims_of(r.outputs[1].get()), c.t);
    }
}

TEST_F(RoundconeGateway, EmptyVectorsGiveTheClampedScalar) {
    auto y = standin::make_array(standin::double_class, {0, 3});
    auto s = standin::make_doubles({3, 1}, {2, -1, 0});
    const standin::CallResult r = binary.call(2, {y.get(), s.get()});
    ASSERT_TRUE(r.ok) << r.error;
    // The norm of an empty vector is 0, so t reduces to max(s, 0): 2, -1, 0 becomes 2, 0, 0.
    EXPECT_EQ(standin::doubles_of(r.outputs[1].get()), (std::vector<double>{2, 0, 0}));
}

TEST_F(RoundconeGateway, MessagesInTheirOrder) {
    auto good_y = standin::make_doubles({2, 1}, {3, 4});
    auto good_s = standin::make_scalar(0);
    auto complex_y = standin::make_array(standin::double_class, {2, 1}, true);
    auto int_s = standin::make_array(standin::int32_class, {1, 1});
    // The last dimension is 2 because MATLAB arrays drop trailing dimensions of 1, so five ones
    // would not count as 5-D.
    auto five_d = standin::make_array(standin::double_class, {1, 1, 1, 1, 2});
    // Five scalars against the single pixel of good_y, each array being acceptable by itself; only
    // the comparison of the two can reject them.
    auto five_s = standin::make_array(standin::double_class, {5, 1});
    auto sparse_s = standin::make_sparse(1, 1, {1.0});
    struct Case {
        const char* what;
        int nlhs;
        std::vector<const mxArray*> in;
        const char* message;
    };
    // Cases with several faults at once pin the order of the checks: number of inputs, number of
    // outputs, then y, then s. complex_y with int_s, for example, reports the output count when
    // nlhs is 1 and the complex values once nlhs is 2.
    const Case cases[] = {
        {"one input", 2, {good_y.get()}, "This function takes 2 inputs"},
        {"three inputs", 2, {good_y.get(), good_s.get(), good_s.get()}, "This function takes 2 inputs"},
        {"three inputs, one output", 1, {good_y.get(), good_s.get(), good_s.get()}, "This function takes 2 inputs"},
        {"count before binding", 2, {complex_y.get()}, "This function takes 2 inputs"},
        {"no output", 0, {good_y.get(), good_s.get()}, "This function gives 2 output"},
        {"one output", 1, {good_y.get(), good_s.get()}, "This function gives 2 output"},
        {"three outputs", 3, {good_y.get(), good_s.get()}, "This function gives 2 output"},
        {"outputs before binding", 1, {complex_y.get(), int_s.get()}, "This function gives 2 output"},
        {"complex y", 2, {complex_y.get(), int_s.get()}, "Complex values not supported"},
        {"int32 s", 2, {good_y.get(), int_s.get()}, "The template type does not match the matrix typed"},
        {"5-D y", 2, {five_d.get(), good_s.get()}, "The array cannot have more than 4 dimensions"},
        {"sparse s", 2, {good_y.get(), sparse_s.get()}, "Sparse arrays are not supported"},
        {"wrong s count", 2, {good_y.get(), five_s.get()}, "The inputs are not compatible"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const standin::CallResult r = binary.call(c.nlhs, c.in);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.escaped);
        EXPECT_EQ(r.error, c.message);
        message_of(r, "roundcone", reasons);
        EXPECT_TRUE(r.outputs.empty());
    }
}

TEST_F(RoundconeGateway, OutOfMemoryEndsTheCallCleanly) {
    auto y = standin::make_doubles({2, 1}, {3, 4});
    auto s = standin::make_scalar(0);
    // Armed after y and s exist, so that the failure falls within the call and not on the creation
    // of its inputs.
    standin::fail_next_creation();
    const standin::CallResult r = binary.call(2, {y.get(), s.get()});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.escaped);
    EXPECT_EQ(message_of(r, "roundcone", reasons), "Out of memory");
    // The host is usable again afterwards.
    EXPECT_TRUE(binary.call(2, {y.get(), s.get()}).ok);
}

}  // namespace
