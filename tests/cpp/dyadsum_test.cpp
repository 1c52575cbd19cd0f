// SPDX-License-Identifier: BSD-3-Clause
// dyadsum: U_i * diag(s_i) * V_i^T per slice, on plain buffers against a plain
// triple loop, and through the stand-in host calling the built binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "dyadsum/dyadsum.h"
#include "standin.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The factors of a stack: U is M x cU x P, s is rS x P, V is N x cV x P.
struct Stack {
    std::int32_t M, N, cU, rS, cV, P;
    std::vector<double> U, s, V;
};

Stack random_stack(std::mt19937_64& rng, std::int32_t M, std::int32_t N, std::int32_t cU,
                   std::int32_t rS, std::int32_t cV, std::int32_t P) {
    std::normal_distribution<double> normal;
    Stack t{M, N, cU, rS, cV, P, std::vector<double>(std::size_t(M) * cU * P),
            std::vector<double>(std::size_t(rS) * P), std::vector<double>(std::size_t(N) * cV * P)};
    for (double& v : t.U) v = normal(rng);
    for (double& v : t.s) v = std::fabs(normal(rng));
    for (double& v : t.V) v = normal(rng);
    return t;
}

std::vector<double> run(const Stack& t) {
    std::vector<double> y(std::size_t(t.M) * t.N * t.P, -99.0);
    Image<double> yv = image_view(y.data(), t.M, t.N, t.P);
    const Image<double> U = image_view(const_cast<double*>(t.U.data()), t.M, t.cU, t.P);
    const Image<double> s = image_view(const_cast<double*>(t.s.data()), t.rS, t.P);
    const Image<double> V = image_view(const_cast<double*>(t.V.data()), t.N, t.cV, t.P);
    dyadsum<double>(yv, U, s, V);
    return y;
}

// y(r, c, i) = sum_{j<k} U(r, j, i) * s(j, i) * V(c, j, i), summed in the
// order of j, with the size of the sum of magnitudes as the error scale.
void expect_triple_loop(const Stack& t, const std::vector<double>& y) {
    const std::int32_t k = std::min(t.M, t.N);
    for (std::int32_t i = 0; i < t.P; ++i)
        for (std::int32_t c = 0; c < t.N; ++c)
            for (std::int32_t r = 0; r < t.M; ++r) {
                double sum = 0, size = 0;
                for (std::int32_t j = 0; j < k; ++j) {
                    const double term = t.U[r + std::size_t(t.M) * (j + std::size_t(t.cU) * i)] *
                                        t.s[j + std::size_t(t.rS) * i] *
                                        t.V[c + std::size_t(t.N) * (j + std::size_t(t.cV) * i)];
                    sum += term;
                    size += std::fabs(term);
                }
                EXPECT_NEAR(y[r + std::size_t(t.M) * (c + std::size_t(t.N) * i)], sum, 1e-13 * size)
                    << "(" << r << ", " << c << ", " << i << ")";
            }
}

TEST(Dyadsum, MatchesATripleLoop) {
    std::mt19937_64 rng(5);
    struct Case {
        const char* what;
        std::int32_t M, N, cU, rS, cV, P;
    };
    const Case cases[] = {
        {"thin, one slice", 5, 3, 3, 3, 3, 1},
        {"thin, wide", 3, 6, 3, 3, 3, 1},
        {"full factors", 4, 6, 4, 4, 6, 1},
        {"full square", 7, 7, 7, 7, 7, 2},
        {"extra columns and rows of s", 3, 2, 5, 4, 6, 3},
        {"a stack of 3 x 3", 3, 3, 3, 3, 3, 50},
        {"M = 1", 1, 5, 1, 1, 5, 4},
        {"N = 1", 6, 1, 6, 2, 1, 4},
        {"blocked product", 64, 48, 48, 48, 48, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Stack t = random_stack(rng, c.M, c.N, c.cU, c.rS, c.cV, c.P);
        expect_triple_loop(t, run(t));
    }
}

TEST(Dyadsum, ColumnsAndRowsBeyondKAreNotRead) {
    // Full factors and a longer s whose parts beyond k are NaN give, bit for
    // bit, the result of the thin factors.
    std::mt19937_64 rng(6);
    for (const auto& size : {std::pair<int, int>{5, 3}, {3, 5}, {4, 4}}) {
        const std::int32_t M = size.first, N = size.second, k = std::min(M, N), P = 3;
        const Stack thin = random_stack(rng, M, N, k, k, k, P);
        Stack full{M, N, M + 1, k + 2, N + 1, P, std::vector<double>(std::size_t(M) * (M + 1) * P, nan),
                   std::vector<double>(std::size_t(k + 2) * P, nan),
                   std::vector<double>(std::size_t(N) * (N + 1) * P, nan)};
        for (std::int32_t i = 0; i < P; ++i)
            for (std::int32_t j = 0; j < k; ++j) {
                full.s[j + std::size_t(k + 2) * i] = thin.s[j + std::size_t(k) * i];
                for (std::int32_t r = 0; r < M; ++r)
                    full.U[r + std::size_t(M) * (j + std::size_t(M + 1) * i)] =
                        thin.U[r + std::size_t(M) * (j + std::size_t(k) * i)];
                for (std::int32_t c = 0; c < N; ++c)
                    full.V[c + std::size_t(N) * (j + std::size_t(N + 1) * i)] =
                        thin.V[c + std::size_t(N) * (j + std::size_t(k) * i)];
            }
        EXPECT_EQ(run(full), run(thin)) << M << " x " << N;
    }
}

TEST(Dyadsum, OverlappingSlices) {
    // s as one row of P + 1 elements with one row per slice: slice i reads
    // s(i) and s(i + 1). U and V of one column per slice for k = 2, with one
    // slice more than P: slice i reads columns i and i + 1.
    std::mt19937_64 rng(8);
    const std::int32_t M = 3, N = 2, P = 4;
    Stack shared = random_stack(rng, M, N, 1, 1, 1, P + 1);
    shared.P = P;
    Stack spelled = random_stack(rng, M, N, 2, 2, 2, P);
    for (std::int32_t i = 0; i < P; ++i)
        for (std::int32_t j = 0; j < 2; ++j) {
            spelled.s[j + 2 * i] = shared.s[i + j];
            for (std::int32_t r = 0; r < M; ++r) spelled.U[r + M * (j + 2 * i)] = shared.U[r + M * (i + j)];
            for (std::int32_t c = 0; c < N; ++c) spelled.V[c + N * (j + 2 * i)] = shared.V[c + N * (i + j)];
        }
    std::vector<double> y(std::size_t(M) * N * P);
    Image<double> yv = image_view(y.data(), M, N, P);
    const Image<double> U = image_view(shared.U.data(), M, 1, P + 1);
    const Image<double> s = image_view(shared.s.data(), 1, P + 1);
    const Image<double> V = image_view(shared.V.data(), N, 1, P + 1);
    dyadsum<double>(yv, U, s, V);
    EXPECT_EQ(y, run(spelled));
}

TEST(Dyadsum, EmptySizesTouchNothing) {
    double guard[4] = {7, 7, 7, 7};
    for (const auto& d : {std::vector<int>{0, 3, 1, 1}, {3, 0, 1, 1}, {3, 3, 0, 1}, {3, 3, 2, 0}}) {
        Image<double> y = image_view(guard, d[0], d[1], d[2], d[3]);
        const Image<double> U = image_view(guard + 1, d[0], 0), s = image_view(guard + 2, 0),
                            V = image_view(guard + 3, d[1], 0);
        dyadsum<double>(y, U, s, V);
    }
    for (double g : guard) EXPECT_EQ(g, 7);
}

TEST(HoldsSlices, CountsWhatTheSlicesRead) {
    struct Case {
        std::int64_t count, slices, step, span;
        bool fits;
    };
    const std::int64_t big = std::int64_t(1) << 62;
    const Case cases[] = {
        {12, 3, 4, 4, true},    // adjacent slices
        {11, 3, 4, 4, false},   // the last one ends past the array
        {8, 3, 2, 4, true},     // overlapping slices
        {7, 3, 2, 4, false},
        {3, 1, 99, 3, true},    // one slice: only its span counts
        {2, 1, 0, 3, false},
        {0, 0, 5, 5, true},     // no slice reads nothing
        {0, 5, 5, 0, true},     // empty span reads nothing
        {4, big, 0, 4, true},   // every slice reads the same elements
        {1000, big, big, 1, false},  // no product that could wrap
        {big, 3, big, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(holds_slices(c.count, c.slices, c.step, c.span), c.fits)
            << c.count << " " << c.slices << " " << c.step << " " << c.span;
}

// Through the host.

class DyadsumGateway : public ::testing::Test {
protected:
    standin::Binary binary{standin::binary_path("dyadsum")};
};

TEST_F(DyadsumGateway, WorkedExampleAndShapes) {
    // U = [1 2; 3 4; 5 6], s = [10; 100], V = [1 0; 0 1]: y = U * diag(s).
    auto U = standin::make_doubles({3, 2}, {1, 3, 5, 2, 4, 6});
    auto s = standin::make_doubles({1, 2}, {10, 100});
    auto V = standin::make_doubles({2, 2}, {1, 0, 0, 1});
    standin::CallResult r = binary.call(1, {U.get(), s.get(), V.get()});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(standin::dims_of(r.outputs[0].get()), (std::vector<int>{3, 2}));
    EXPECT_EQ(standin::doubles_of(r.outputs[0].get()), (std::vector<double>{10, 30, 50, 200, 400, 600}));
    EXPECT_TRUE(r.printed.empty());

    struct Case {
        std::vector<int> U, s, V, y;
    };
    const Case cases[] = {
        {{3, 2, 4}, {2, 4}, {2, 2, 4}, {3, 2, 4}},
        {{3, 2, 2, 5}, {2, 2, 5}, {2, 2, 2, 5}, {3, 2, 2, 5}},
        {{3, 3}, {3, 1}, {5, 3}, {3, 5}},
        {{1, 1, 6}, {1, 6}, {4, 1, 6}, {1, 4, 6}},
        {{0, 2}, {0, 1}, {3, 2}, {0, 3}},
        {{3, 2}, {0, 1}, {0, 2}, {3, 0}},
        {{3, 2}, {2, 1}, {2, 2, 0}, {3, 2, 0}},
    };
    for (const Case& c : cases) {
        auto u = standin::make_array(standin::double_class, c.U);
        auto d = standin::make_array(standin::double_class, c.s);
        auto v = standin::make_array(standin::double_class, c.V);
        r = binary.call(1, {u.get(), d.get(), v.get()});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(standin::dims_of(r.outputs[0].get()), c.y);
    }
}

TEST_F(DyadsumGateway, MessagesInTheirOrder) {
    auto U = standin::make_array(standin::double_class, {3, 2, 2});
    auto s = standin::make_array(standin::double_class, {2, 2});
    auto V = standin::make_array(standin::double_class, {2, 2, 2});
    auto complex = standin::make_array(standin::double_class, {3, 2, 2}, true);
    auto single = standin::make_array(standin::single_class, {2, 2});
    auto ints = standin::make_int32({2, 1}, {1, 2});
    auto five = standin::make_array(standin::double_class, {2, 2, 2, 1, 2});
    auto sparse = standin::make_sparse(3, 2, {1, 2});
    auto thin_U = standin::make_array(standin::double_class, {3, 1, 2});
    auto short_s = standin::make_array(standin::double_class, {3, 1});
    auto thin_V = standin::make_array(standin::double_class, {2, 1, 2});
    struct Case {
        const char* what;
        int nlhs;
        std::vector<const mxArray*> in;
        const char* message;
    };
    const Case cases[] = {
        {"two inputs", 1, {U.get(), s.get()}, "This function takes 3 input"},
        {"four inputs", 1, {U.get(), s.get(), V.get(), V.get()}, "This function takes 3 input"},
        {"count before outputs", 0, {U.get()}, "This function takes 3 input"},
        {"no output", 0, {U.get(), s.get(), V.get()}, "This function gives 1 output"},
        {"two outputs", 2, {U.get(), s.get(), V.get()}, "This function gives 1 output"},
        {"complex U", 1, {complex.get(), s.get(), V.get()}, "Complex values not supported"},
        {"single s", 1, {U.get(), single.get(), V.get()}, "The template type does not match the matrix typed"},
        {"int32 V", 1, {U.get(), s.get(), ints.get()}, "The template type does not match the matrix typed"},
        {"5-D V", 1, {U.get(), s.get(), five.get()}, "The array cannot have more than 4 dimensions"},
        {"sparse U", 1, {sparse.get(), s.get(), V.get()}, "Sparse arrays are not supported"},
        {"binding before sizes", 1, {thin_U.get(), single.get(), V.get()}, "The template type does not match the matrix typed"},
        {"U too thin", 1, {thin_U.get(), s.get(), V.get()}, "The first input holds too few elements for the slices"},
        {"s too short", 1, {U.get(), short_s.get(), V.get()}, "The second input holds too few elements for the slices"},
        {"V too thin", 1, {U.get(), s.get(), thin_V.get()}, "The third input holds too few elements for the slices"},
        {"U before s", 1, {thin_U.get(), short_s.get(), thin_V.get()}, "The first input holds too few elements for the slices"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const standin::CallResult r = binary.call(c.nlhs, c.in);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.escaped);
        EXPECT_EQ(r.error, c.message);
        EXPECT_EQ(r.identifier.rfind("epitoolbox:", 0), 0u) << r.identifier;
    }
}

TEST_F(DyadsumGateway, OutOfMemoryEndsTheCallCleanly) {
    auto U = standin::make_doubles({2, 1}, {1, 2});
    auto s = standin::make_scalar(3);
    auto V = standin::make_doubles({1, 1}, {4});
    standin::fail_next_creation();
    const standin::CallResult r = binary.call(1, {U.get(), s.get(), V.get()});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.escaped);
    EXPECT_EQ(r.error, "Out of memory");
    const standin::CallResult again = binary.call(1, {U.get(), s.get(), V.get()});
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(standin::doubles_of(again.outputs[0].get()), (std::vector<double>{12, 24}));
}

}  // namespace
