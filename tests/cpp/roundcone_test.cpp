// roundcone: the Euclidean-norm epigraph projection, on plain buffers and
// through the stand-in host calling the built binary.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "roundcone/roundcone.h"
#include "standin.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double untouched = 7.25;  // marks elements of x the kernel must not write

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_value(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || same_bits(a, b);
}

struct KernelCase {
    const char* what;
    std::vector<double> y;
    double s;
    double t;
    std::vector<double> x;  // `untouched` where x must not be written
};

TEST(ProjectL2Epi, WorkedExamples) {
    const KernelCase cases[] = {
        {"below the cone", {3, 4}, 0, 2.5, {1.5, 2}},
        {"inside the cone", {3, 4}, 10, 10, {3, 4}},
        {"on the boundary", {3, 4}, 5, 5, {3, 4}},
        {"polar boundary", {3, 4}, -5, 0, {0, 0}},
        {"inside the polar cone", {3, 4}, -6, 0, {0, 0}},
        {"zero vector, zero scalar", {0, 0}, 0, 0, {untouched, untouched}},
        {"zero vector, negative scalar", {0, 0}, -1, 0, {untouched, untouched}},
        {"scalar pair", {3}, 1, 2, {2}},
        {"infinite scalar", {3, 4}, inf, inf, {nan, nan}},
        {"NaN scalar", {3, 4}, nan, 0, {0, 0}},
        {"NaN scalar, zero vector", {0, 0}, nan, 0, {untouched, untouched}},
        {"NaN in y", {3, nan}, 1, 0, {nan, nan}},
        {"empty vector, positive s", {}, 2, 2, {}},
        {"empty vector, negative s", {}, -2, 0, {}},
    };
    for (const KernelCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> x(c.y.size(), untouched);
        double t = -99;
        project_L2_epi<double>(x.data(), t, c.y.data(), c.s, static_cast<std::int32_t>(c.y.size()));
        EXPECT_TRUE(same_value(t, c.t)) << "t = " << t;
        EXPECT_FALSE(std::signbit(t)) << "t is -0";
        for (std::size_t i = 0; i < x.size(); ++i)
            EXPECT_TRUE(same_value(x[i], c.x[i])) << "x[" << i << "] = " << x[i];
    }
}

TEST(ProjectL2Epi, FactorIsTakenOnceThenMultiplied) {
    // x = (t/d)*y, never (t*y)/d: the two differ in the last bit here.
    const double y[3] = {0.1, 0.7, 1.3};
    const double s = 0.3;
    double x[3] = {0, 0, 0};
    double t = 0;
    project_L2_epi<double>(x, t, y, s, 3);
    double sum = 0;
    for (double v : y) sum = sum + v * v;
    const double nu = std::sqrt(sum);
    const double f = ((s + nu) / 2) / nu;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(same_bits(x[i], f * y[i]));
}

TEST(RoundconeDriver, PixelsOfAMatrix) {
    std::vector<double> y = {3, 4, 0, 0, 1, 0};
    std::vector<double> s = {0, -1, 2};
    std::vector<double> x(6, 0.0), t(3, -1.0);
    Image<double> xv = image_view(x.data(), 2, 3), tv = image_view(t.data(), 3);
    const Image<double> yv = image_view(y.data(), 2, 3), sv = image_view(s.data(), 1, 3);
    roundcone<double>(xv, tv, yv, sv);
    EXPECT_EQ(x, (std::vector<double>{1.5, 2, 0, 0, 1, 0}));
    EXPECT_EQ(t, (std::vector<double>{2.5, 0, 2}));
}

TEST(RoundconeDriver, NoPixelsTouchesNothing) {
    double guard = untouched;
    Image<double> xv = image_view(&guard, 3, 0), tv = image_view(&guard, 0);
    const Image<double> yv = image_view(&guard, 3, 0), sv = image_view(&guard, 0);
    roundcone<double>(xv, tv, yv, sv);
    EXPECT_EQ(guard, untouched);
}

// Through the host.

class RoundconeGateway : public ::testing::Test {
protected:
    standin::Binary binary{standin::binary_path("roundcone")};
};

TEST_F(RoundconeGateway, MatrixExample) {
    auto y = standin::make_doubles({2, 3}, {3, 4, 0, 0, 1, 0});
    auto s = standin::make_doubles({1, 3}, {0, -1, 2});
    const standin::CallResult r = binary.call(2, {y.get(), s.get()});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(standin::dims_of(r.outputs[0].get()), (std::vector<int>{2, 3}));
    EXPECT_EQ(standin::doubles_of(r.outputs[0].get()), (std::vector<double>{1.5, 2, 0, 0, 1, 0}));
    EXPECT_EQ(standin::dims_of(r.outputs[1].get()), (std::vector<int>{3, 1}));
    EXPECT_EQ(standin::doubles_of(r.outputs[1].get()), (std::vector<double>{2.5, 0, 2}));
    EXPECT_TRUE(r.printed.empty());
}

TEST_F(RoundconeGateway, OutputShapes) {
    struct Case {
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
    EXPECT_EQ(standin::doubles_of(r.outputs[1].get()), (std::vector<double>{2, 0, 0}));
}

TEST_F(RoundconeGateway, MessagesInTheirOrder) {
    auto good_y = standin::make_doubles({2, 1}, {3, 4});
    auto good_s = standin::make_scalar(0);
    auto complex_y = standin::make_array(standin::double_class, {2, 1}, true);
    auto int_s = standin::make_array(standin::int32_class, {1, 1});
    auto five_d = standin::make_array(standin::double_class, {1, 1, 1, 1, 2});
    auto five_s = standin::make_array(standin::double_class, {5, 1});
    auto sparse_s = standin::make_sparse(1, 1, {1.0});
    struct Case {
        const char* what;
        int nlhs;
        std::vector<const mxArray*> in;
        const char* message;
    };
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
        EXPECT_TRUE(r.outputs.empty());
    }
}

TEST_F(RoundconeGateway, OutOfMemoryEndsTheCallCleanly) {
    auto y = standin::make_doubles({2, 1}, {3, 4});
    auto s = standin::make_scalar(0);
    standin::fail_next_creation();
    const standin::CallResult r = binary.call(2, {y.get(), s.get()});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.escaped);
    EXPECT_EQ(r.error, "Out of memory");
    // The host is usable again afterwards.
    EXPECT_TRUE(binary.call(2, {y.get(), s.get()}).ok);
}

}  // namespace
