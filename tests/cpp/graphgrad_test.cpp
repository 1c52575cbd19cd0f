// SPDX-License-Identifier: BSD-3-Clause
// The weighted differences to listed neighbours (graphgrad) and their adjoint
// (graphdiv): worked examples as exact values, the adjoint identity on many
// shapes and neighbour lists, empty lists and images, the weight layout, the
// range check of the indices, and both gateways through the stand-in host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "graphdiv/graphdiv.h"
#include "graphgrad/graphgrad.h"
#include "identifiers.h"
#include "standin.h"

namespace {

// The reasons of graphgrad and graphdiv's own messages.
const Reasons reasons = with_shared_reasons({
    {"This function takes 3 inputs", "inputCount"},
    {"This function gives 1 output", "outputCount"},
    {"The inputs are not compatible", "incompatibleInputs"},
    {"The neighbour indices must lie between 0 and M*N-1", "neighbourIndex"},
});

using standin::Array;

const double nan = std::numeric_limits<double>::quiet_NaN();
const std::string range_message = "The neighbour indices must lie between 0 and M*N-1";

std::vector<double> random_values(std::size_t n, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& e : v) e = u(rng);
    return v;
}

// graphgrad on plain buffers: x of sizes (M, N, C, F), w and nbr K x P,
// output (K, C, M, N) zero-filled.
std::vector<double> grad(std::vector<double>& x, std::vector<double>& w, std::vector<int>& nbr,
                         int K, int M, int N, int C, int F = 1) {
    std::vector<double> y(std::size_t(K) * C * M * N, 0.0);
    Image<double> yv = image_view(y.data(), K, C, M, N);
    nltv_dir<double>(yv, image_view(x.data(), M, N, C, F), image_view(w.data(), K, M * N),
                     image_view(nbr.data(), K, M * N));
    return y;
}

// graphdiv on plain buffers: y of sizes (K, C, M, N), output M x N x C.
std::vector<double> div(std::vector<double>& y, std::vector<double>& w, std::vector<int>& nbr,
                        int K, int M, int N, int C) {
    std::vector<double> x(std::size_t(M) * N * C, 0.0);
    Image<double> xv = image_view(x.data(), M, N, C, 1);
    nltv_adj<double>(xv, image_view(y.data(), K, C, M, N), image_view(w.data(), K, M * N),
                     image_view(nbr.data(), K, M * N));
    return x;
}

// 2 x 2 image, K = 2: for every pixel first the other pixel of its column,
// then the other pixel of its row.
std::vector<int> square_lists() { return {1, 2, 0, 3, 3, 0, 2, 1}; }

TEST(GraphGrad, WorkedExample) {
    // First row (a, c), second row (d, e), stored a, d, c, e.
    const double a = 1.5, d = -2.25, c = 1e10, e = 0.1;
    std::vector<double> x = {a, d, c, e};
    std::vector<int> nbr = square_lists();
    std::vector<double> ones(8, 1.0);
    EXPECT_EQ(grad(x, ones, nbr, 2, 2, 2, 1),
              (std::vector<double>{a - d, a - c, d - a, d - e, c - e, c - a, e - c, e - d}));
    // Doubling the second row of the weights doubles every second value.
    std::vector<double> w = {1, 2, 1, 2, 1, 2, 1, 2};
    EXPECT_EQ(grad(x, w, nbr, 2, 2, 2, 1),
              (std::vector<double>{a - d, (a - c) * 2, d - a, (d - e) * 2, c - e, (c - a) * 2,
                                   e - c, (e - d) * 2}));
}

TEST(GraphDiv, WorkedExampleInTheOrderOfTheScatter) {
    // Values near 2^53, where another order of the same terms rounds
    // differently.
    const double big = 9007199254740992.0;  // 2^53
    const double u00 = big, u10 = 0.75, u01 = -big, u11 = 3.0, u02 = 0.5, u12 = 1.25, u03 = big,
                 u13 = -0.75;
    std::vector<double> y = {u00, u10, u01, u11, u02, u12, u03, u13};
    std::vector<int> nbr = square_lists();
    std::vector<double> ones(8, 1.0);
    EXPECT_EQ(div(y, ones, nbr, 2, 2, 2, 1),
              (std::vector<double>{u00 + u10 - u01 - u12, -u00 + u01 + u11 - u13,
                                   -u10 + u02 + u12 - u03, -u11 - u02 + u03 + u13}));
    std::vector<double> w = {1, 2, 1, 2, 1, 2, 1, 2};
    EXPECT_EQ(div(y, w, nbr, 2, 2, 2, 1),
              (std::vector<double>{u00 + 2 * u10 - u01 - 2 * u12, -u00 + u01 + 2 * u11 - 2 * u13,
                                   -2 * u10 + u02 + 2 * u12 - u03,
                                   -2 * u11 - u02 + u03 + 2 * u13}));
}

TEST(GraphGrad, SelfAndRepeatedNeighbours) {
    // Every pixel lists itself, then pixel 0 twice.
    std::vector<double> x = {4.0, -1.0, 2.5, 8.0, 3.0, 0.5};  // 3 x 2
    std::vector<int> nbr = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0};
    std::vector<double> w(18, 1.0);
    const std::vector<double> y = grad(x, w, nbr, 3, 3, 2, 1);
    for (int p = 0; p < 6; ++p) {
        EXPECT_EQ(y[3 * p], 0.0);
        EXPECT_EQ(y[3 * p + 1], x[p] - x[0]);
        EXPECT_EQ(y[3 * p + 2], x[p] - x[0]);
    }
    // The adjoint: pixel 0 loses every pixel's two entries, one per listing;
    // the self terms cancel exactly for these values.
    std::vector<double> field(18);
    for (int e = 0; e < 18; ++e) field[e] = e + 1;
    const std::vector<double> d = div(field, w, nbr, 3, 3, 2, 1);
    double lost = 0;
    for (int p = 0; p < 6; ++p) lost += field[3 * p + 1] + field[3 * p + 2];
    EXPECT_EQ(d[0], field[1] + field[2] - lost);
    for (int p = 1; p < 6; ++p) EXPECT_EQ(d[p], field[3 * p + 1] + field[3 * p + 2]);
}

TEST(GraphGrad, ChannelsShareTheListsAndOnlyTheFirstFrameIsRead) {
    std::mt19937_64 rng(3);
    const int M = 3, N = 2, K = 2, C = 3, P = M * N;
    std::vector<int> nbr = {5, 1, 0, 2, 4, 4, 3, 0, 1, 1, 2, 3};
    std::vector<double> w = random_values(K * P, rng);
    std::vector<double> x = random_values(P * C, rng);
    std::vector<double> frames = x;
    frames.resize(std::size_t(2) * P * C, nan);
    const std::vector<double> y = grad(frames, w, nbr, K, M, N, C, 2);
    EXPECT_EQ(y, grad(x, w, nbr, K, M, N, C));
    for (int c = 0; c < C; ++c) {
        std::vector<double> plane(x.begin() + c * P, x.begin() + (c + 1) * P);
        const std::vector<double> alone = grad(plane, w, nbr, K, M, N, 1);
        for (int p = 0; p < P; ++p)
            for (int k = 0; k < K; ++k) EXPECT_EQ(y[k + K * c + K * C * p], alone[k + K * p]);
    }
}

struct Shape {
    int K, M, N, C;
};

// sum(graphgrad(x, w, nbr) .* y) = sum(x .* graphdiv(y, w, nbr)) for random
// data and random lists (self and repeated indices included).
TEST(GraphDiv, IsTheAdjointOfGraphGrad) {
    const Shape shapes[] = {{1, 1, 1, 1}, {3, 1, 6, 2}, {2, 5, 1, 1}, {4, 4, 4, 3},
                            {8, 7, 5, 2}, {1, 9, 3, 4}, {5, 2, 2, 1}};
    std::mt19937_64 rng(11);
    for (const Shape& s : shapes) {
        const int P = s.M * s.N;
        std::uniform_int_distribution<int> pick(0, P - 1);
        std::vector<int> nbr(std::size_t(s.K) * P);
        for (int& q : nbr) q = pick(rng);
        std::vector<double> w = random_values(nbr.size(), rng);
        std::vector<double> x = random_values(std::size_t(P) * s.C, rng);
        std::vector<double> y = random_values(std::size_t(s.K) * s.C * P, rng);
        const std::vector<double> gx = grad(x, w, nbr, s.K, s.M, s.N, s.C);
        const std::vector<double> dy = div(y, w, nbr, s.K, s.M, s.N, s.C);
        double left = 0, right = 0, scale = 0;
        for (std::size_t e = 0; e < y.size(); ++e) {
            left += gx[e] * y[e];
            scale += std::fabs(gx[e] * y[e]);
        }
        for (std::size_t e = 0; e < x.size(); ++e) {
            right += x[e] * dy[e];
            scale += std::fabs(x[e] * dy[e]);
        }
        EXPECT_LE(std::fabs(left - right), 1e-12 * scale)
            << s.K << "x" << s.M << "x" << s.N << "x" << s.C << ": " << left << " vs " << right;
    }
}

// No neighbours or no pixels: the buffers are exactly as large as the views,
// so the sanitizer build catches any stray access; graphdiv's output stays 0.
TEST(GraphGrad, EmptyListsAndImagesTouchNothing) {
    const Shape shapes[] = {{0, 3, 2, 2}, {2, 0, 3, 1}, {2, 3, 0, 2}, {2, 3, 2, 0}};
    for (const Shape& s : shapes) {
        const std::size_t P = std::size_t(s.M) * s.N;
        std::unique_ptr<double[]> x(new double[P * s.C]);
        std::unique_ptr<double[]> y(new double[s.K * P * s.C]);
        std::unique_ptr<double[]> w(new double[s.K * P]);
        std::unique_ptr<int[]> nbr(new int[s.K * P]());
        const Image<double> wv = image_view(w.get(), s.K, s.M * s.N);
        const Image<int> nv = image_view(nbr.get(), s.K, s.M * s.N);
        EXPECT_TRUE(neighbours_in_range(nv, s.K * P, P));
        Image<double> yv = image_view(y.get(), s.K, s.C, s.M, s.N);
        nltv_dir<double>(yv, image_view(x.get(), s.M, s.N, s.C, 1), wv, nv);
        for (std::size_t e = 0; e < P * s.C; ++e) x[e] = 0.0;
        Image<double> xv = image_view(x.get(), s.M, s.N, s.C, 1);
        nltv_adj<double>(xv, image_view(y.get(), s.K, s.C, s.M, s.N), wv, nv);
        for (std::size_t e = 0; e < P * s.C; ++e) EXPECT_EQ(x[e], 0.0);
    }
    // An image without frames has no frame 0 to read; the output keeps its zeros.
    std::unique_ptr<double[]> none(new double[0]);
    std::vector<double> y(2 * 2 * 6, 0.0), w(12, 1.0);
    std::vector<int> nbr(12, 0);
    Image<double> yv = image_view(y.data(), 2, 2, 2, 3);
    nltv_dir<double>(yv, image_view(none.get(), 2, 3, 2, 0), image_view(w.data(), 2, 6),
                     image_view(nbr.data(), 2, 6));
    for (double v : y) EXPECT_EQ(v, 0.0);
}

TEST(GraphGrad, RangeOfTheIndices) {
    struct Case {
        std::vector<int> indices;
        std::int64_t count, pixels;
        bool ok;
    };
    const Case cases[] = {
        {{0, 3, 2, 1}, 4, 4, true},         {{0, 4, 2, 1}, 4, 4, false},
        {{0, 3, -1, 1}, 4, 4, false},       {{2147483647, 0}, 2, 4, false},
        {{-2147483647 - 1, 0}, 2, 4, false}, {{0, 1, 99, -5}, 2, 2, true},  // only `count` read
        {{}, 0, 0, true},                   {{0}, 1, 0, false},
        {{2147483647, 0}, 2, std::int64_t(1) << 40, true},
    };
    for (const Case& c : cases) {
        std::vector<int> v = c.indices;
        const Image<int> nbr = image_view(v.data(), 1, static_cast<std::int32_t>(v.size()));
        EXPECT_EQ(neighbours_in_range(nbr, c.count, c.pixels), c.ok);
    }
}

// --- the gateways, through the stand-in host --------------------------------

std::vector<int> lists_of(std::initializer_list<int> v) { return std::vector<int>(v); }

TEST(GraphGateways, WorkedExamplesAndOutputShapes) {
    standin::Binary graphgrad(standin::binary_path("graphgrad"));
    standin::Binary graphdiv(standin::binary_path("graphdiv"));
    Array x = standin::make_doubles({2, 2}, {1, 4, 2, 8});  // a, d, c, e
    Array w = standin::make_doubles({2, 4}, {1, 2, 1, 2, 1, 2, 1, 2});
    Array nbr = standin::make_int32({2, 4}, square_lists());
    standin::CallResult r = graphgrad.call(1, {x.get(), w.get(), nbr.get()});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(standin::dims_of(r.outputs[0].get()), (std::vector<int>{2, 1, 2, 2}));
    // a-d, (a-c)2, d-a, (d-e)2, c-e, (c-a)2, e-c, (e-d)2
    EXPECT_EQ(standin::doubles_of(r.outputs[0].get()),
              (std::vector<double>{-3, -2, 3, -8, -6, 2, 6, 8}));

    Array y = standin::make_doubles({2, 1, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
    r = graphdiv.call(1, {y.get(), w.get(), nbr.get()});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(standin::dims_of(r.outputs[0].get()), (std::vector<int>{2, 2}));
    // u00 + 2u10 - u01 - 2u12, -u00 + u01 + 2u11 - 2u13, ...
    EXPECT_EQ(standin::doubles_of(r.outputs[0].get()),
              (std::vector<double>{1 + 4 - 3 - 12, -1 + 3 + 8 - 16, -4 + 5 + 12 - 7,
                                   -8 - 5 + 7 + 16}));

    // Weights with the right count but another first size are read in the
    // layout of the lists (element k + K*p).
    for (const std::vector<int>& dims : {lists_of({1, 8}), lists_of({8, 1}), lists_of({4, 2})}) {
        Array w_other = standin::make_doubles(dims, {1, 2, 1, 2, 1, 2, 1, 2});
        EXPECT_EQ(standin::doubles_of(graphgrad.call(1, {x.get(), w_other.get(), nbr.get()})
                                          .outputs[0]
                                          .get()),
                  (std::vector<double>{-3, -2, 3, -8, -6, 2, 6, 8}));
        EXPECT_EQ(standin::doubles_of(
                      graphdiv.call(1, {y.get(), w_other.get(), nbr.get()}).outputs[0].get()),
                  (std::vector<double>{-10, -6, 6, 10}));
    }

    // Further slices of the lists are accepted and never read, not even by
    // the range check; the weights then have as many elements as the lists.
    Array nbr_slices = standin::make_int32({2, 4, 2}, {1, 2, 0, 3, 3, 0, 2, 1,  //
                                                       -9, 9, -9, 9, -9, 9, -9, 9});
    Array w_slices = standin::make_doubles({2, 4, 2}, {1, 2, 1, 2, 1, 2, 1, 2,  //
                                                       nan, nan, nan, nan, nan, nan, nan, nan});
    r = graphgrad.call(1, {x.get(), w_slices.get(), nbr_slices.get()});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(standin::doubles_of(r.outputs[0].get()),
              (std::vector<double>{-3, -2, 3, -8, -6, 2, 6, 8}));
    r = graphdiv.call(1, {y.get(), w_slices.get(), nbr_slices.get()});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(standin::doubles_of(r.outputs[0].get()), (std::vector<double>{-10, -6, 6, 10}));

    struct Sizes {
        std::vector<int> x, w, nbr, out;
    };
    const Sizes grad_shapes[] = {
        {{2, 3}, {1, 6}, {1, 6}, {1, 1, 2, 3}},         // K = 1 keeps its leading 1
        {{2, 3, 4}, {3, 6}, {3, 6}, {3, 4, 2, 3}},      // channels
        {{2, 3, 2, 5}, {3, 6}, {3, 6}, {3, 2, 2, 3}},   // frames do not reach the output
        {{2, 3, 2}, {0, 6}, {0, 6}, {0, 2, 2, 3}},      // K = 0
        {{0, 3, 2}, {2, 0}, {2, 0}, {2, 2, 0, 3}},      // no pixels
        {{2, 3, 0}, {2, 6}, {2, 6}, {2, 0, 2, 3}},      // no channels
    };
    for (const Sizes& s : grad_shapes) {
        Array xs = standin::make_array(standin::double_class, s.x);
        Array ws = standin::make_array(standin::double_class, s.w);
        Array ns = standin::make_array(standin::int32_class, s.nbr);
        r = graphgrad.call(1, {xs.get(), ws.get(), ns.get()});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(standin::dims_of(r.outputs[0].get()), s.out);
    }
    const Sizes div_shapes[] = {
        {{2, 3, 4, 1}, {2, 4}, {2, 4}, {4, 1, 3}},      // N = 1
        {{1, 2, 2, 3}, {1, 6}, {1, 6}, {2, 3, 2}},
        {{0, 3, 2, 2}, {0, 4}, {0, 4}, {2, 2, 3}},      // K = 0: zeros
        {{2, 3, 0, 2}, {2, 0}, {2, 0}, {0, 2, 3}},
    };
    for (const Sizes& s : div_shapes) {
        Array ys = standin::make_array(standin::double_class, s.x);
        Array ws = standin::make_array(standin::double_class, s.w);
        Array ns = standin::make_array(standin::int32_class, s.nbr);
        r = graphdiv.call(1, {ys.get(), ws.get(), ns.get()});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(standin::dims_of(r.outputs[0].get()), s.out);
        for (double v : standin::doubles_of(r.outputs[0].get())) EXPECT_EQ(v, 0.0);
    }
}

struct Call {
    const char* what;
    int nlhs;
    std::vector<const mxArray*> inputs;
    std::string message;
};

void expect_messages(const char* name, const std::vector<Call>& calls) {
    standin::Binary binary(standin::binary_path(name));
    for (const Call& c : calls) {
        const standin::CallResult r = binary.call(c.nlhs, c.inputs);
        EXPECT_FALSE(r.ok) << name << ": " << c.what;
        EXPECT_FALSE(r.escaped) << name << ": " << c.what;
        EXPECT_EQ(message_of(r, name, reasons), c.message) << name << ": " << c.what;
        EXPECT_EQ(r.printed, "") << name << ": " << c.what;
    }
}

TEST(GraphGateways, MessagesAndTheirOrder) {
    const std::string takes = "This function takes 3 inputs";
    const std::string gives = "This function gives 1 output";
    const std::string complex = "Complex values not supported";
    const std::string type = "The template type does not match the matrix typed";
    const std::string dims = "The array cannot have more than 4 dimensions";
    const std::string incompatible = "The inputs are not compatible";

    // An image of 2 x 3 pixels (P = 6), K = 2, and its field.
    Array x = standin::make_array(standin::double_class, {2, 3, 2});
    Array y = standin::make_array(standin::double_class, {2, 2, 2, 3});
    Array w = standin::make_array(standin::double_class, {2, 6});
    Array nbr = standin::make_int32({2, 6}, {0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1, 0});
    Array complex_d = standin::make_array(standin::double_class, {2, 6}, true);
    Array complex_i = standin::make_array(standin::int32_class, {2, 6}, true);
    Array int32_w = standin::make_array(standin::int32_class, {2, 6});
    Array double_nbr = standin::make_doubles({2, 6}, {0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1, 0});
    Array single_nbr = standin::make_array(standin::single_class, {2, 6});
    Array five = standin::make_array(standin::double_class, {2, 3, 1, 1, 2});
    Array five_i = standin::make_array(standin::int32_class, {2, 6, 1, 1, 2});
    Array w_short = standin::make_array(standin::double_class, {2, 5});
    Array w_long = standin::make_array(standin::double_class, {13, 1});
    Array nbr_wide = standin::make_int32({2, 7}, std::vector<int>(14, 0));
    Array nbr_three = standin::make_int32({3, 6}, std::vector<int>(18, 0));
    Array w_three = standin::make_array(standin::double_class, {3, 6});
    Array nbr_no_slice = standin::make_array(standin::int32_class, {2, 6, 0});
    Array w_none = standin::make_array(standin::double_class, {2, 0});
    Array nbr_high = standin::make_int32({2, 6}, {0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1, 6});
    Array nbr_low = standin::make_int32({2, 6}, {0, 1, 2, -1, 4, 5, 5, 4, 3, 2, 1, 0});

    // Messages both gateways share, for their first input `a` (x or y).
    auto shared = [&](const mxArray* a) {
        return std::vector<Call>{
            {"two inputs", 1, {a, w.get()}, takes},
            {"four inputs", 1, {a, w.get(), nbr.get(), nbr.get()}, takes},
            {"wrong count before a complex input", 0, {complex_d.get()}, takes},
            {"no output", 0, {a, w.get(), nbr.get()}, gives},
            {"two outputs", 2, {a, w.get(), nbr.get()}, gives},
            {"complex first input", 1, {complex_d.get(), int32_w.get(), double_nbr.get()}, complex},
            {"int32 first input", 1, {int32_w.get(), complex_d.get(), nbr.get()}, type},
            {"first input of five dimensions", 1, {five.get(), complex_d.get(), nbr.get()}, dims},
            {"complex weights", 1, {a, complex_d.get(), double_nbr.get()}, complex},
            {"int32 weights", 1, {a, int32_w.get(), double_nbr.get()}, type},
            {"weights of five dimensions", 1, {a, five.get(), double_nbr.get()}, dims},
            {"double lists", 1, {a, w.get(), double_nbr.get()}, type},
            {"single lists", 1, {a, w.get(), single_nbr.get()}, type},
            {"complex lists", 1, {a, w.get(), complex_i.get()}, complex},
            {"lists of five dimensions", 1, {a, w.get(), five_i.get()}, dims},
            {"too few weights", 1, {a, w_short.get(), nbr.get()}, incompatible},
            {"too many weights", 1, {a, w_long.get(), nbr.get()}, incompatible},
            {"lists for another pixel count", 1, {a, w.get(), nbr_wide.get()}, incompatible},
            {"lists without their first slice", 1, {a, w_none.get(), nbr_no_slice.get()},
             incompatible},
            {"an index past the last pixel", 1, {a, w.get(), nbr_high.get()}, range_message},
            {"a negative index", 1, {a, w.get(), nbr_low.get()}, range_message},
            {"shapes before the range", 1, {a, w_short.get(), nbr_high.get()}, incompatible},
        };
    };
    expect_messages("graphgrad", shared(x.get()));
    std::vector<Call> for_div = shared(y.get());
    for_div.push_back(
        {"lists of another K than the field", 1, {y.get(), w_three.get(), nbr_three.get()},
         incompatible});
    expect_messages("graphdiv", for_div);

    // Both compare the inputs before they create their output: with the
    // next creation set to fail, the rejected calls report their own
    // mistakes, and only the valid call after them meets the failure.
    for (const char* name : {"graphgrad", "graphdiv"}) {
        standin::Binary binary(standin::binary_path(name));
        const mxArray* first = std::string(name) == "graphgrad" ? x.get() : y.get();
        standin::fail_next_creation();
        EXPECT_EQ(message_of(binary.call(1, {first, w_short.get(), nbr.get()}), name, reasons), incompatible) << name;
        EXPECT_EQ(message_of(binary.call(1, {first, w.get(), nbr_high.get()}), name, reasons), range_message) << name;
        EXPECT_EQ(message_of(binary.call(1, {first, w.get(), nbr.get()}), name, reasons), "Out of memory") << name;
    }
}

}  // namespace
