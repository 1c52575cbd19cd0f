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
#include "dyadsum_reference.h"
#include "identifiers.h"
#include "standin.h"

namespace {

// The reasons of dyadsum's own messages.
const Reasons reasons = with_shared_reasons({
    {"This function takes 3 input", "inputCount"},
    {"This function gives 1 output", "outputCount"},
    {"The first input must have k = min(size(U, 1), size(V, 1), size(V, 2)) columns per slice", "shortFirstInput"},
    {"The second input must have k = min(size(U, 1), size(V, 1), size(V, 2)) values per slice", "shortSecondInput"},
});

// Fills the entries that must stay unread. A NaN that enters a sum makes that element NaN, and NaN
// compares unequal to everything, so the comparison fails.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The factors of a stack: U is M x cU x P, s is rS x P, V is N x cV x P.
struct Stack {
    // cU and rS may be larger than k, which is min(M, N, cV); cV itself bounds k. Everything is
    // column-major, so U(r, j) of slice i is at r + M * (j + cU * i). The tests initialise the
    // struct by position, so the order of the members matters.
    std::int32_t M, N, cU, rS, cV, P;
    std::vector<double> U, s, V;
};

// The values are finite normal draws taken in the order U, s, V from one generator, so the seed
// and the sequence of calls fix the data. Adding a case before others changes the numbers those
// others get.
Stack random_stack(std::mt19937_64& rng, std::int32_t M, std::int32_t N, std::int32_t cU,
                   std::int32_t rS, std::int32_t cV, std::int32_t P) {
    std::normal_distribution<double> normal;
    // The cast on the first factor makes the whole product run in std::size_t, not in 32 bits.
    Stack t{M, N, cU, rS, cV, P, std::vector<double>(std::size_t(M) * cU * P),
            std::vector<double>(std::size_t(rS) * P), std::vector<double>(std::size_t(N) * cV * P)};
    for (double& v : t.U) v = normal(rng);
    // With s not negative, the sign of each product comes from U and V alone.
    for (double& v : t.s) v = std::fabs(normal(rng));
    for (double& v : t.V) v = normal(rng);
    return t;
}

std::vector<double> run(const Stack& t) {
    // An element that the kernel leaves unwritten keeps -99 and fails the comparison, which a zero
    // fill could hide where zeros are expected.
    std::vector<double> y(std::size_t(t.M) * t.N * t.P, -99.0);
    Image<double> yv = image_view(y.data(), t.M, t.N, t.P);
    const Image<double> U = image_view(const_cast<double*>(t.U.data()), t.M, t.cU, t.P);
    const Image<double> s = image_view(const_cast<double*>(t.s.data()), t.rS, t.P);
    const Image<double> V = image_view(const_cast<double*>(t.V.data()), t.N, t.cV, t.P);
    dyadsum<double>(yv, U, s, V);
    return y;
}

// Bit for bit the sums written out plainly (every element in increasing j
// from its first product).
void expect_triple_loop(const Stack& t, const std::vector<double>& y) {
    // The reference takes the same counts as the views, so it skips the same columns and rows
    // beyond k.
    const std::vector<double> expected =
        reference::dyad_sums(t.M, t.N, t.cU, t.rS, t.cV, t.P, t.U.data(), t.s.data(), t.V.data());
    // A fatal check, because the loop below indexes both vectors by y's size. It leaves only this
    // helper, so a calling loop still goes on to its next case.
    ASSERT_EQ(y.size(), expected.size());
    for (std::size_t e = 0; e < y.size(); ++e) {
        // Equality treats +0 and -0 as the same, so the sign is compared separately. Together the
        // two checks mean equal bits for anything but NaN, which would fail here; the factors
        // passed in must therefore give no NaN.
        ASSERT_EQ(y[e], expected[e]) << "element " << e;
        ASSERT_EQ(std::signbit(y[e]), std::signbit(expected[e])) << "element " << e;
    }
}

TEST(Dyadsum, MatchesATripleLoop) {
    std::mt19937_64 rng(5);
    struct Case {
        const char* what;
        std::int32_t M, N, cU, rS, cV, P;
    };
    // The numbers are M, N, cU, rS, cV, P. In "extra columns and rows of s", k = min(3, 2, 6) = 2,
    // so three columns of U, two rows of s and four columns of V are left over in each slice. In
    // the rank cases cV is the smallest of the three and sets k.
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
        // Rank r below min(M, N): k = r dyads, r the columns of V.
        {"rank 2 of 4 x 5", 4, 5, 2, 2, 2, 3},
        {"rank 2, extra columns of U and rows of s", 4, 5, 3, 4, 2, 3},
        {"rank 1 of a small square", 3, 3, 1, 1, 1, 5},
        {"rank 5 of a small square", 8, 8, 5, 5, 5, 2},
        {"rank 7, blocked", 64, 48, 7, 7, 7, 2},
        {"rank 0: the empty sum", 3, 4, 0, 0, 0, 2},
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
    // One tall, one wide and one square size, so k is bounded by N, by M and by both.
    for (const auto& size : {std::pair<int, int>{5, 3}, {3, 5}, {4, 4}}) {
        const std::int32_t M = size.first, N = size.second, k = std::min(M, N), P = 3;
        const Stack thin = random_stack(rng, M, N, k, k, k, P);
        // Everything starts as NaN and only the first k columns or rows are filled in below. For 5
        // x 3, k = 3 and the full U is 5 x 6, s has 5 rows and V is 3 x 4. V's N + 1 columns
        // exceed k, so k is the same for both stacks.
        Stack full{M, N, M + 1, k + 2, N + 1, P, std::vector<double>(std::size_t(M) * (M + 1) * P, nan),
                   std::vector<double>(std::size_t(k + 2) * P, nan),
                   std::vector<double>(std::size_t(N) * (N + 1) * P, nan)};
        for (std::int32_t i = 0; i < P; ++i)
            for (std::int32_t j = 0; j < k; ++j) {
                // The two stacks have different slice strides, k + 2 against k. With k = 3, the
                // first value of slice 1 goes from thin.s[3] to full.s[5].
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
    // s(i) and s(i + 1). U of one column per slice for k = 2, with one slice
    // more than P: slice i reads columns i and i + 1. V holds its two
    // columns per slice (k is at most its columns).
    std::mt19937_64 rng(8);
    const std::int32_t M = 3, N = 2, P = 4;
    // One slice more than the product has: with one column of U and one value of s per slice, the
    // last slice (i = 3) needs column 4 and value 4, the last of the five.
    Stack shared = random_stack(rng, M, N, 1, 1, 2, P + 1);
    shared.P = P;
    // Drawn only to get vectors of the right sizes; U, s and V are all overwritten below with the
    // values that each overlapping slice should see.
    Stack spelled = random_stack(rng, M, N, 2, 2, 2, P);
    // Takes the first 2 * 2 * 4 = 16 of the 20 values of V, leaving out the fifth slice, which y
    // has no place for.
    spelled.V.assign(shared.V.begin(), shared.V.begin() + spelled.V.size());
    for (std::int32_t i = 0; i < P; ++i)
        for (std::int32_t j = 0; j < 2; ++j) {
            // Each shared value is written out once per slice that reads it: shared.s[1] becomes
            // the second value of slice 0 and the first of slice 1.
            spelled.s[j + 2 * i] = shared.s[i + j];
            for (std::int32_t r = 0; r < M; ++r) spelled.U[r + M * (j + 2 * i)] = shared.U[r + M * (i + j)];
        }
    std::vector<double> y(std::size_t(M) * N * P);
    Image<double> yv = image_view(y.data(), M, N, P);
    // Slices start M = 3 elements apart but read 2 * 3 = 6, so the last covers elements 9 to 14
    // and ends exactly at the end of the 15 in the array.
    const Image<double> U = image_view(shared.U.data(), M, 1, P + 1);
    const Image<double> s = image_view(shared.s.data(), 1, P + 1);
    const Image<double> V = image_view(shared.V.data(), N, 2, P + 1);
    dyadsum<double>(yv, U, s, V);
    EXPECT_EQ(y, run(spelled));
}

TEST(Dyadsum, RankZeroWritesPositiveZeros) {
    // V without columns: no dyad, every element the empty sum +0, whatever
    // y held, and nothing of U or s is read (their views hold nothing).
    for (const auto& d : {std::vector<int>{3, 3, 2}, {2, 5, 1}, {9, 9, 3}}) {
        // The sizes are M, N and P. The fill is nonzero so that skipping the work when k = 0 would
        // show: the zeros have to be written.
        std::vector<double> y(std::size_t(d[0]) * d[1] * d[2], -7.0);
        Image<double> yv = image_view(y.data(), d[0], d[1], d[2]);
        // Gives the empty views a valid address; with a zero size in each of them, no element
        // belongs to any view.
        double none[1] = {0};
        const Image<double> U = image_view(none, d[0], 0, d[2]), s = image_view(none, 0, d[2]),
                            V = image_view(none, d[1], 0, d[2]);
        dyadsum<double>(yv, U, s, V);
        for (double e : y) {
            // Equality alone would also accept -0, hence the sign check after it.
            EXPECT_EQ(e, 0.0);
            EXPECT_FALSE(std::signbit(e));
        }
    }
}

TEST(Dyadsum, EmptySizesTouchNothing) {
    // All four views point into this one array, so a write through any of them to one of these
    // elements changes a 7.
    double guard[4] = {7, 7, 7, 7};
    // Each row has a zero in a different place: no rows, no columns, and no slices by the third or
    // by the fourth dimension. The product of the sizes is 0 each time, so y has no elements.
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
        // An array of count elements is read in slices that start step apart and take span
        // elements each. When there is something to read, it fits if (slices - 1) * step + span is
        // at most count: 3 slices with step 2 and span 4 need 2 * 2 + 4 = 8.
        std::int64_t count, slices, step, span;
        bool fits;
    };
    // It fits in 64 signed bits, but twice it is 2^63, one more than the largest value. In the
    // last case 2 * step would be just that, and a wrapped negative sum would seem to fit.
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
    // GoogleTest builds a new fixture object for each test, so no test shares this object with
    // another.
    standin::Binary binary{standin::binary_path("dyadsum")};
};

TEST_F(DyadsumGateway, WorkedExampleAndShapes) {
    // U = [1 2; 3 4; 5 6], s = [10; 100], V = [1 0; 0 1]: y = U * diag(s).
    auto U = standin::make_doubles({3, 2}, {1, 3, 5, 2, 4, 6});
    // One row of two values serves a single slice with k = 2, since the slice reads on past its
    // own column.
    auto s = standin::make_doubles({1, 2}, {10, 100});
    auto V = standin::make_doubles({2, 2}, {1, 0, 0, 1});
    standin::CallResult r = binary.call(1, {U.get(), s.get(), V.get()});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(standin::dims_of(r.outputs[0].get()), (std::vector<int>{3, 2}));
    // Values are listed by columns. The first is 1 * 10 * 1 + 2 * 100 * 0 = 10, and the fourth, at
    // the top of column two, is 1 * 10 * 0 + 2 * 100 * 1 = 200.
    EXPECT_EQ(standin::doubles_of(r.outputs[0].get()), (std::vector<double>{10, 30, 50, 200, 400, 600}));
    EXPECT_TRUE(r.printed.empty());

    struct Case {
        std::vector<int> U, s, V, y;
    };
    // Only the sizes of the output are compared. Where M or N is 0, k is 0 and an s without rows
    // is enough. In the last case U and s hold one slice but V none, and y has none either: the
    // slice dimensions follow V.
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

TEST_F(DyadsumGateway, RankRFactors) {
    // U 4 x 2 x 3, s 2 x 3, V 5 x 2 x 3: two dyads per slice (the columns of
    // V), U and s read as they stand; also with U and s holding more.
    std::mt19937_64 rng(9);
    struct Case {
        std::int32_t M, N, cU, rS, cV, P;
    };
    // The second case has k = 2 with two spare columns of U and one spare row of s; the third has
    // a single slice.
    for (const Case& c : {Case{4, 5, 2, 2, 2, 3}, Case{4, 5, 4, 3, 2, 3}, Case{6, 6, 3, 3, 3, 1}, Case{3, 2, 1, 1, 1, 4}}) {
        const Stack t = random_stack(rng, c.M, c.N, c.cU, c.rS, c.cV, c.P);
        auto U = standin::make_doubles({c.M, c.cU, c.P}, t.U);
        auto s = standin::make_doubles({c.rS, c.P}, t.s);
        auto V = standin::make_doubles({c.N, c.cV, c.P}, t.V);
        const standin::CallResult r = binary.call(1, {U.get(), s.get(), V.get()});
        ASSERT_TRUE(r.ok) << r.error;
        // With one slice the output is a plain matrix, so the expected sizes leave out the third
        // dimension.
        const std::vector<int> dims = c.P == 1 ? std::vector<int>{c.M, c.N} : std::vector<int>{c.M, c.N, c.P};
        EXPECT_EQ(standin::dims_of(r.outputs[0].get()), dims);
        expect_triple_loop(t, standin::doubles_of(r.outputs[0].get()));
    }
    // V without columns: no dyad, every element +0.
    auto U = standin::make_array(standin::double_class, {3, 0, 2});
    // With k = 0, neither U nor s needs any elements, so their empty slices pass the size checks.
    auto s = standin::make_array(standin::double_class, {0, 2});
    auto V = standin::make_array(standin::double_class, {4, 0, 2});
    const standin::CallResult r = binary.call(1, {U.get(), s.get(), V.get()});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(standin::dims_of(r.outputs[0].get()), (std::vector<int>{3, 4, 2}));
    for (double e : standin::doubles_of(r.outputs[0].get())) {
        EXPECT_EQ(e, 0.0);
        EXPECT_FALSE(std::signbit(e));
    }
}

TEST_F(DyadsumGateway, MessagesInTheirOrder) {
    // These three are valid together, with k = min(3, 2, 2) = 2. Most cases below swap in one bad
    // argument; those that test precedence combine two errors.
    auto U = standin::make_array(standin::double_class, {3, 2, 2});
    auto s = standin::make_array(standin::double_class, {2, 2});
    auto V = standin::make_array(standin::double_class, {2, 2, 2});
    auto complex = standin::make_array(standin::double_class, {3, 2, 2}, true);
    auto single = standin::make_array(standin::single_class, {2, 2});
    auto ints = standin::make_int32({2, 1}, {1, 2});
    // The fifth dimension is 2, not 1, so it cannot be dropped as a trailing dimension of size
    // one.
    auto five = standin::make_array(standin::double_class, {2, 2, 2, 1, 2});
    auto sparse = standin::make_sparse(3, 2, {1, 2});
    // Two columns in all, while two overlapping slices of k = 2 would need three. One slice more
    // would make it fit, as in OverlappingSlices.
    auto thin_U = standin::make_array(standin::double_class, {3, 1, 2});
    // Slices of s start 3 values apart here, so the second would need values 3 and 4 of an array
    // that holds only 3.
    auto short_s = standin::make_array(standin::double_class, {3, 1});
    auto rank_two = standin::make_array(standin::double_class, {5, 2, 2});
    // Two values in all, while two slices that start one apart and read two each need three.
    auto one_row = standin::make_array(standin::double_class, {1, 2});
    const char* const too_thin_U =
        "The first input must have k = min(size(U, 1), size(V, 1), size(V, 2)) columns per slice";
    const char* const too_short_s =
        "The second input must have k = min(size(U, 1), size(V, 1), size(V, 2)) values per slice";
    struct Case {
        const char* what;
        int nlhs;
        // Plain pointers that own nothing; the arrays made above must outlive the table.
        std::vector<const mxArray*> in;
        const char* message;
    };
    // Cases with two errors fix which is reported first: the input count before the output count,
    // the type of s before the width of U, and U's size before s's.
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
        {"U too thin", 1, {thin_U.get(), s.get(), V.get()}, too_thin_U},
        {"s too short", 1, {U.get(), short_s.get(), V.get()}, too_short_s},
        {"U before s", 1, {thin_U.get(), short_s.get(), V.get()}, too_thin_U},
        {"rank 2: U of one column", 1, {thin_U.get(), s.get(), rank_two.get()}, too_thin_U},
        {"rank 2: s of one row", 1, {U.get(), one_row.get(), rank_two.get()}, too_short_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const standin::CallResult r = binary.call(c.nlhs, c.in);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.escaped);
        EXPECT_EQ(message_of(r, "dyadsum", reasons), c.message);
    }
}

TEST_F(DyadsumGateway, OutOfMemoryEndsTheCallCleanly) {
    auto U = standin::make_doubles({2, 1}, {1, 2});
    auto s = standin::make_scalar(3);
    auto V = standin::make_doubles({1, 1}, {4});
    // Set after the inputs are made, so that the failure falls on a creation inside the call and
    // not on one of theirs.
    standin::fail_next_creation();
    const standin::CallResult r = binary.call(1, {U.get(), s.get(), V.get()});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.escaped);
    EXPECT_EQ(message_of(r, "dyadsum", reasons), "Out of memory");
    // The same inputs again: the failure was for one creation only and left them usable. The
    // values are 1 * 3 * 4 = 12 and 2 * 3 * 4 = 24.
    const standin::CallResult again = binary.call(1, {U.get(), s.get(), V.get()});
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(standin::doubles_of(again.outputs[0].get()), (std::vector<double>{12, 24}));
}

}  // namespace
