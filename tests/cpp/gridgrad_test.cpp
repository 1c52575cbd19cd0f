// SPDX-License-Identifier: BSD-3-Clause
// The forward differences on the pixel grid (gridgrad) and their adjoint
// (griddiv): worked examples as exact values, the adjoint identity on many
// shapes, images without pixels, and both gateways through the stand-in host.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "griddiv/griddiv.h"
#include "gridgrad/gridgrad.h"
#include "identifiers.h"
#include "standin.h"

namespace {

// The reasons of gridgrad and griddiv's own messages.
const Reasons reasons = with_shared_reasons({
    {"This function takes 1 input", "inputCount"},
    {"This function must give 1 output", "outputCount"},
    {"The function expects 2 bands.", "bandCount"},
});

using standin::Array;

const double nan = std::numeric_limits<double>::quiet_NaN();

std::vector<double> random_values(std::size_t n, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& e : v) e = u(rng);
    return v;
}

// gridgrad of x (sizes M, N, C, F) on plain buffers, into a zero-filled
// output of the layout (2, C, M, N).
std::vector<double> grad(std::vector<double>& x, int M, int N, int C, int F = 1) {
    std::vector<double> g(std::size_t(2) * C * M * N, 0.0);
    Image<double> gv = image_view(g.data(), 2, C, M, N);
    const Image<double> xv = image_view(x.data(), M, N, C, F);
    tv_dir<double>(gv, xv);
    return g;
}

// griddiv of g (sizes 2, C, M, N) into a zero-filled M x N x C image.
std::vector<double> div(std::vector<double>& g, int M, int N, int C) {
    std::vector<double> x(std::size_t(M) * N * C, 0.0);
    Image<double> xv = image_view(x.data(), M, N, C, 1);
    const Image<double> gv = image_view(g.data(), 2, C, M, N);
    tv_adj<double>(xv, gv);
    return x;
}

TEST(GridGrad, WorkedExample) {
    // First row (a, b, c), second row (d, e, f), stored a, d, b, e, c, f.
    const double a = 1.5, b = -2.25, c = 7.0, d = 0.1, e = 1e10, f = -3.0;
    std::vector<double> x = {a, d, b, e, c, f};
    const std::vector<double> expected = {b - a, d - a, e - d, 0, c - b, e - b,
                                          f - e, 0,     0,     f - c, 0, 0};
    EXPECT_EQ(grad(x, 2, 3, 1), expected);
}

TEST(GridDiv, WorkedExampleIgnoresTheEntriesGridgradLeavesZero) {
    // Values near 2^53, where another order of the same terms rounds
    // differently: x(0,1) and x(1,1) pin the order ((0 + L) + U) - R.
    const double big = 9007199254740992.0;  // 2^53
    const double p00 = 1.0, q00 = -1.25, p10 = big, p01 = big, q01 = 0.75, p11 = big,
                 p02_unused = nan, q02 = 2.0, q10 = nan, q11 = nan, q12 = nan, p12 = nan;
    std::vector<double> g = {p00, q00, p10, q10, p01, q01, p11, q11, p02_unused, q02, p12, q12};
    const std::vector<double> expected = {-(p00 + q00), q00 - p10, p00 - (p01 + q01),
                                          (p10 + q01) - p11, p01 - q02, p11 + q02};
    EXPECT_EQ(div(g, 2, 3, 1), expected);
}

TEST(GridGrad, RampAndConstantImages) {
    // Grows by 1 per column, constant along the rows: band 0 is 1 except in
    // the last column, band 1 is 0.
    const int M = 3, N = 4, C = 2;
    std::vector<double> ramp(M * N * C), constant(M * N * C, 2.5);
    for (int c = 0; c < C; ++c)
        for (int j = 0; j < N; ++j)
            for (int i = 0; i < M; ++i) ramp[i + M * j + M * N * c] = j + 10.0 * c;
    const std::vector<double> g = grad(ramp, M, N, C);
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < M; ++i)
            for (int c = 0; c < C; ++c) {
                const std::size_t at = 2 * (c + C * (i + M * j));
                EXPECT_EQ(g[at], j < N - 1 ? 1.0 : 0.0);
                EXPECT_EQ(g[at + 1], 0.0);
            }
    for (double v : grad(constant, M, N, C)) EXPECT_EQ(v, 0.0);
    std::vector<double> flat = grad(constant, M, N, C);
    for (double v : div(flat, M, N, C)) EXPECT_EQ(v, 0.0);
}

TEST(GridGrad, OnlyTheFirstFrameIsRead) {
    std::mt19937_64 rng(7);
    const int M = 3, N = 2, C = 2;
    std::vector<double> first = random_values(M * N * C, rng);
    std::vector<double> frames = first;
    frames.resize(std::size_t(3) * M * N * C, nan);
    EXPECT_EQ(grad(frames, M, N, C, 3), grad(first, M, N, C));
}

struct Shape {
    int M, N, C;
};

// sum(gridgrad(x) .* g) = sum(x .* griddiv(g)) on random data, including
// one row, one column, one pixel and several channels.
TEST(GridDiv, IsTheAdjointOfGridGrad) {
    const Shape shapes[] = {{1, 7, 1}, {6, 1, 2}, {1, 1, 3}, {2, 2, 1},
                            {5, 4, 3}, {8, 9, 2}, {3, 17, 4}, {1, 2, 5}};
    std::mt19937_64 rng(42);
    for (const Shape& s : shapes) {
        std::vector<double> x = random_values(std::size_t(s.M) * s.N * s.C, rng);
        std::vector<double> g = random_values(std::size_t(2) * s.C * s.M * s.N, rng);
        const std::vector<double> gx = grad(x, s.M, s.N, s.C);
        const std::vector<double> dg = div(g, s.M, s.N, s.C);
        double left = 0, right = 0, scale = 0;
        for (std::size_t e = 0; e < g.size(); ++e) {
            left += gx[e] * g[e];
            scale += std::fabs(gx[e] * g[e]);
        }
        for (std::size_t e = 0; e < x.size(); ++e) {
            right += x[e] * dg[e];
            scale += std::fabs(x[e] * dg[e]);
        }
        EXPECT_LE(std::fabs(left - right), 1e-12 * scale)
            << s.M << "x" << s.N << "x" << s.C << ": " << left << " vs " << right;
    }
}

// One column: x(i) = g(1, i-1) - g(1, i); one row: x(j) = g(0, j-1) - g(0, j);
// the missing terms left out at the ends.
TEST(GridDiv, OneColumnAndOneRow) {
    // 2 x 1 x 3 x 1: band 0 and the last row's band 1 are never read.
    std::vector<double> column = {nan, 1, nan, 2, nan, nan};
    EXPECT_EQ(div(column, 3, 1, 1), (std::vector<double>{-1.0, 1.0 - 2.0, 2.0}));
    // 2 x 1 x 1 x 3: band 1 and the last column's band 0 are never read.
    std::vector<double> row = {1, nan, 2, nan, nan, nan};
    EXPECT_EQ(div(row, 1, 3, 1), (std::vector<double>{-1.0, 1.0 - 2.0, 2.0}));
}

// Images without rows, columns, channels or frames: nothing outside the
// (empty) arrays is touched. The buffers are exactly as large as the views,
// so the sanitizer build catches any stray access.
TEST(GridGrad, ImagesWithoutPixelsTouchNothing) {
    const int cases[][4] = {{0, 3, 2, 1}, {4, 0, 2, 1}, {4, 3, 0, 1}, {0, 0, 0, 1}, {1, 0, 1, 1}};
    for (const auto& s : cases) {
        const int M = s[0], N = s[1], C = s[2];
        std::unique_ptr<double[]> x(new double[std::size_t(M) * N * C]);
        std::unique_ptr<double[]> g(new double[std::size_t(2) * C * M * N]);
        Image<double> gv = image_view(g.get(), 2, C, M, N);
        tv_dir<double>(gv, image_view(x.get(), M, N, C, 1));
        Image<double> xv = image_view(x.get(), M, N, C, 1);
        tv_adj<double>(xv, image_view(g.get(), 2, C, M, N));
    }
    // No frames: there is no frame 0 to read, and the output keeps its zeros.
    std::unique_ptr<double[]> none(new double[0]);
    std::vector<double> g(2 * 2 * 3 * 3, 0.0);
    Image<double> gv = image_view(g.data(), 2, 2, 3, 3);
    tv_dir<double>(gv, image_view(none.get(), 3, 3, 2, 0));
    for (double v : g) EXPECT_EQ(v, 0.0);
}

// --- the gateways, through the stand-in host --------------------------------

struct Call {
    const char* what;
    int nlhs;
    std::vector<const mxArray*> inputs;
    std::string message;
};

TEST(GridGradGateway, WorkedExampleAndOutputShapes) {
    standin::Binary gridgrad(standin::binary_path("gridgrad"));
    Array x = standin::make_doubles({2, 3}, {1, 4, 2, 5, 3, 6});
    standin::CallResult r = gridgrad.call(1, {x.get()});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(standin::dims_of(r.outputs[0].get()), (std::vector<int>{2, 1, 2, 3}));
    EXPECT_EQ(standin::doubles_of(r.outputs[0].get()),
              (std::vector<double>{1, 3, 1, 0, 1, 3, 1, 0, 0, 3, 0, 0}));

    struct Sizes {
        std::vector<int> in, out;
    };
    const Sizes shapes[] = {
        {{4, 5}, {2, 1, 4, 5}},     {{4, 1, 3}, {2, 3, 4}},  // one column
        {{1, 1, 3}, {2, 3}},        {{1, 1}, {2, 1}},        // one pixel
        {{3, 2, 2, 4}, {2, 2, 3, 2}},                        // frames do not reach the output
        {{0, 5, 2}, {2, 2, 0, 5}},  {{3, 4, 0}, {2, 0, 3, 4}},
    };
    for (const Sizes& s : shapes) {
        Array in = standin::make_array(standin::double_class, s.in);
        r = gridgrad.call(1, {in.get()});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(standin::dims_of(r.outputs[0].get()), s.out);
        for (double v : standin::doubles_of(r.outputs[0].get())) EXPECT_EQ(v, 0.0);
    }
}

TEST(GridDivGateway, WorkedExampleAndOutputShapes) {
    standin::Binary griddiv(standin::binary_path("griddiv"));
    Array g = standin::make_doubles({2, 1, 2, 3}, {1, 2, 3, 0, 4, 5, 6, 0, 0, 7, 0, 0});
    standin::CallResult r = griddiv.call(1, {g.get()});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(standin::dims_of(r.outputs[0].get()), (std::vector<int>{2, 3}));
    // -(p00+q00), q00-p10, p00-(p01+q01), (p10+q01)-p11, p01-q02, p11+q02
    EXPECT_EQ(standin::doubles_of(r.outputs[0].get()),
              (std::vector<double>{-3, -1, -8, 2, -3, 13}));

    struct Sizes {
        std::vector<int> in, out;
    };
    const Sizes shapes[] = {
        {{2, 3}, {1, 1, 3}},       {{2, 1}, {1, 1}},     // one pixel
        {{2, 3, 4}, {4, 1, 3}},    {{2, 1, 1, 5}, {1, 5}},
        {{2, 0, 3, 4}, {3, 4, 0}}, {{2, 2, 0, 4}, {0, 4, 2}},
    };
    for (const Sizes& s : shapes) {
        Array in = standin::make_array(standin::double_class, s.in);
        r = griddiv.call(1, {in.get()});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(standin::dims_of(r.outputs[0].get()), s.out);
    }
}

TEST(GridGateways, MessagesAndTheirOrder) {
    Array x = standin::make_array(standin::double_class, {3, 4});
    Array g = standin::make_array(standin::double_class, {2, 3, 4});
    Array complex_x = standin::make_array(standin::double_class, {3, 4}, true);
    Array complex_bands = standin::make_array(standin::double_class, {3, 4}, true);
    Array single = standin::make_array(standin::single_class, {2, 4});
    Array int32 = standin::make_array(standin::int32_class, {2, 4});
    Array logical = standin::make_array(standin::logical_class, {2, 4});
    Array five = standin::make_array(standin::double_class, {2, 1, 1, 1, 2});
    Array sparse = standin::make_sparse(2, 3, {1, 2});
    Array one_band = standin::make_array(standin::double_class, {1, 3, 4});
    Array three_bands = standin::make_array(standin::double_class, {3, 3, 4});
    Array row = standin::make_array(standin::double_class, {1, 4});

    const std::string takes = "This function takes 1 input";
    const std::string gives = "This function must give 1 output";
    const std::string complex = "Complex values not supported";
    const std::string type = "The template type does not match the matrix typed";
    const std::string dims = "The array cannot have more than 4 dimensions";
    const std::string bands = "The function expects 2 bands.";
    const Call shared[] = {
        {"no input", 1, {}, takes},
        {"two inputs", 1, {x.get(), x.get()}, takes},
        {"two inputs, no output", 0, {x.get(), x.get()}, takes},
        {"wrong count before a complex input", 1, {complex_x.get(), x.get()}, takes},
        {"no output", 0, {x.get()}, gives},
        {"two outputs", 2, {x.get()}, gives},
        {"no output, complex input", 0, {complex_x.get()}, gives},
        {"complex", 1, {complex_x.get()}, complex},
        {"single", 1, {single.get()}, type},
        {"int32", 1, {int32.get()}, type},
        {"logical", 1, {logical.get()}, type},
        {"five dimensions", 1, {five.get()}, dims},
        {"sparse", 1, {sparse.get()}, "Sparse arrays are not supported"},
    };
    for (const char* name : {"gridgrad", "griddiv"}) {
        standin::Binary binary(standin::binary_path(name));
        for (const Call& c : shared) {
            const standin::CallResult r = binary.call(c.nlhs, c.inputs);
            EXPECT_FALSE(r.ok) << name << ": " << c.what;
            EXPECT_FALSE(r.escaped) << name << ": " << c.what;
            EXPECT_EQ(message_of(r, name, reasons), c.message) << name << ": " << c.what;
            EXPECT_EQ(r.printed, "") << name << ": " << c.what;
        }
    }
    standin::Binary griddiv(standin::binary_path("griddiv"));
    const Call band_checks[] = {
        {"one band", 1, {one_band.get()}, bands},
        {"three bands", 1, {three_bands.get()}, bands},
        {"row vector", 1, {row.get()}, bands},
        {"binding before the band check", 1, {complex_bands.get()}, complex},
    };
    for (const Call& c : band_checks) {
        const standin::CallResult r = griddiv.call(c.nlhs, c.inputs);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(message_of(r, "griddiv", reasons), c.message) << c.what;
    }
    // The band check comes before the output is created: the failure armed
    // for the first creation reaches the next call.
    standin::fail_next_creation();
    EXPECT_EQ(message_of(griddiv.call(1, {three_bands.get()}), "griddiv", reasons), bands);
    EXPECT_EQ(message_of(griddiv.call(1, {g.get()}), "griddiv", reasons), "Out of memory");
    for (const char* name : {"gridgrad", "griddiv"}) {
        standin::Binary binary(standin::binary_path(name));
        standin::fail_next_creation();
        const standin::CallResult r = binary.call(1, {g.get()});
        EXPECT_EQ(message_of(r, name, reasons), "Out of memory") << name;
    }
}

}  // namespace
