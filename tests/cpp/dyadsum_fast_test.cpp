// SPDX-License-Identifier: BSD-3-Clause
// dyadsum's register-blocked kernel on every instruction set this build and
// processor have, and in the lane form for compilers without vector types:
// every output bit must be the one sum order written out plainly below
// (each element summed over j = 0 .. k-1 in increasing j from its first
// product, products and sums rounded on their own). Shapes on both sides of
// every edge of the register blocks (rows, columns), of the row blocks and
// of the depth blocks, with signed zeros, NaN and infinities mixed in. The
// former form of the product by Eigen (whose blocking depends on the
// processor) agrees to a tolerance.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dyadsum/dyadsum.h"
#include "dyadsum_reference.h"
#include "image/image.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Equal bit for bit, except that a NaN matches any NaN: where two NaNs meet
// in one operation, IEEE 754 leaves open which one's sign and payload
// survive, and compilers pick the operand order of each addition. Every
// other bit, signs of zero included, must be the same.
bool same_bits(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A stack of factors: U is M x cU x P, s is rS x P, V is N x cV x P.
struct Stack {
    std::int32_t M, N, cU, rS, cV, P;
    std::vector<double> U, s, V;

    Image<double> Uv() const { return image_view(const_cast<double*>(U.data()), M, cU, P); }
    Image<double> sv() const { return image_view(const_cast<double*>(s.data()), rS, P); }
    Image<double> Vv() const { return image_view(const_cast<double*>(V.data()), N, cV, P); }
};

// With `spare`, U, s and V have columns and rows beyond k, which must not be
// read; without, the slices end where the arrays end.
// With `rank` (0 or more), V has that many columns, and k = min(M, N, rank).
Stack make_stack(std::mt19937_64& random, std::int32_t M, std::int32_t N, std::int32_t P, double special_rate,
                 bool spare = true, std::int32_t rank = -1) {
    const std::int32_t k = rank < 0 ? std::min(M, N) : std::min({M, N, rank});
    Stack t{M, N, k + spare, k + 2 * spare, rank < 0 ? k + spare : rank, P, {}, {}, {}};
    t.U.resize(std::size_t(M) * t.cU * P);
    t.s.resize(std::size_t(t.rS) * P);
    t.V.resize(std::size_t(N) * t.cV * P);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform;
    const double specials[] = {0.0, -0.0, inf, -inf, nan};
    auto fill = [&](std::vector<double>& a) {
        for (double& e : a) e = uniform(random) < special_rate ? specials[random() % 5] : normal(random);
    };
    fill(t.U);
    fill(t.s);
    fill(t.V);
    return t;
}

// The order, written out (dyadsum_reference.h).
std::vector<double> in_order(const Stack& t) {
    return reference::dyad_sums(t.M, t.N, t.cU, t.rS, t.cV, t.P, t.U.data(), t.s.data(), t.V.data());
}

// The product as first written, with Eigen: per slice U * diag(s) into a
// temporary, its product with V^T into another, copied into the slice.
std::vector<double> by_eigen(const Stack& t) {
    using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic>;
    using Vector = Eigen::Matrix<double, Eigen::Dynamic, 1>;
    const std::int32_t k = std::min(t.M, t.N);
    std::vector<double> y(std::size_t(t.M) * t.N * t.P);
    for (std::int32_t i = 0; i < t.P; ++i) {
        const Eigen::Map<const Matrix> u(t.U.data() + std::size_t(t.M) * t.cU * i, t.M, k);
        const Eigen::Map<const Vector> d(t.s.data() + std::size_t(t.rS) * i, k);
        const Eigen::Map<const Matrix> v(t.V.data() + std::size_t(t.N) * t.cV * i, t.N, k);
        const Matrix weighted = u * d.asDiagonal();
        const Matrix product = weighted * v.transpose();
        Eigen::Map<Matrix>(y.data() + std::size_t(t.M) * t.N * i, t.M, t.N) = product;
    }
    return y;
}

// One way of running the driver: an instruction set through the run-time
// dispatch, or a register block directly.
struct Path {
    std::string name;
    void (*run)(Image<double>&, const Image<double>&, const Image<double>&, const Image<double>&);
};

std::vector<Path> paths() {
    std::vector<Path> all = {
        {"scalar", [](Image<double>& y, const Image<double>& U, const Image<double>& s, const Image<double>& V) {
             dyad::run_on(isa::Level::scalar, y, U, s, V);
         }},
        {"lanes as arrays", [](Image<double>& y, const Image<double>& U, const Image<double>& s,
                               const Image<double>& V) { dyad::all_slices<dyad::PortableBlock, dyad::PortableCompact, dyad::PortableNarrow, 16>(
                                   y, U, s, V); }},
    };
    const isa::Level levels[] = {isa::Level::sse2, isa::Level::avx2, isa::Level::avx512};
    const char* names[] = {"sse2", "avx2", "avx512"};
    for (int i = 0; i < 3; ++i) {
        if (static_cast<int>(levels[i]) > static_cast<int>(isa::available())) break;
        all.push_back({names[i], nullptr});
    }
    return all;
}

std::vector<double> run_path(const Path& path, const Stack& t) {
    std::vector<double> y(std::size_t(t.M) * t.N * t.P, 12345.0);
    Image<double> yv = image_view(y.data(), t.M, t.N, t.P);
    if (path.run) {
        path.run(yv, t.Uv(), t.sv(), t.Vv());
    } else {
        const isa::Level level = path.name == "sse2" ? isa::Level::sse2
                                 : path.name == "avx2" ? isa::Level::avx2 : isa::Level::avx512;
        dyad::run_on(level, yv, t.Uv(), t.sv(), t.Vv());
    }
    return y;
}

void expect_same_bits(const std::vector<double>& expected, const std::vector<double>& actual, const std::string& what) {
    ASSERT_EQ(expected.size(), actual.size()) << what;
    for (std::size_t e = 0; e < expected.size(); ++e)
        ASSERT_TRUE(same_bits(expected[e], actual[e]))
            << what << ", element " << e << ": " << actual[e] << ", expected " << expected[e];
}

// Sides on both sides of every edge: the register blocks' rows (4, 8, 16)
// and columns (4, 6, 8), the row block (128), the column blocks (258 for
// spread values, 512 and 516 for broadcast ones), the small square sizes.
std::vector<std::pair<int, int>> shapes() {
    std::vector<std::pair<int, int>> all;
    for (int M = 1; M <= 18; ++M)
        for (int N = 1; N <= 18; ++N) all.push_back({M, N});
    all.insert(all.end(), {{31, 33}, {33, 31}, {47, 9}, {9, 47}, {1, 40}, {40, 1}, {2, 70}, {64, 64}, {127, 20},
                           {128, 21}, {129, 23}, {257, 30}, {100, 7}, {20, 260}, {5, 300},
                           {66, 258}, {66, 259}, {20, 512}, {20, 513}, {66, 516}, {66, 517}});
    return all;
}

TEST(DyadsumPaths, EveryPathSumsInTheOneOrder) {
    std::mt19937_64 random(15);
    const std::vector<Path> all = paths();
    for (const auto& [M, N] : shapes())
        for (const double rate : {0.0, 0.15}) {
            const Stack t = make_stack(random, M, N, 3, rate, rate == 0);
            const std::vector<double> expected = in_order(t);
            for (const Path& path : all)
                expect_same_bits(expected, run_path(path, t),
                                 path.name + ", " + std::to_string(M) + " x " + std::to_string(N) + ", rate " +
                                     std::to_string(rate));
        }
}

TEST(DyadsumPaths, RankRFactorsSumTheirDyadsInTheOneOrder) {
    // V of r columns, r below min(M, N): k = r dyads per slice, on every
    // path; small squares of rank below their side leave the square kernels.
    // r = 0: every element +0.
    std::mt19937_64 random(18);
    const std::vector<Path> all = paths();
    const std::pair<int, int> sides[] = {{2, 2}, {3, 3}, {8, 8}, {4, 5}, {9, 9}, {17, 12}, {130, 40}, {40, 300}, {300, 280}};
    for (const auto& [M, N] : sides)
        for (const int rank : {0, 1, 2, 7, 257})
            for (const double rate : {0.0, 0.15}) {
                if (rank >= std::min(M, N)) continue;
                const Stack t = make_stack(random, M, N, 3, rate, rate == 0, rank);
                const std::vector<double> expected = in_order(t);
                for (const Path& path : all)
                    expect_same_bits(expected, run_path(path, t),
                                     path.name + ", " + std::to_string(M) + " x " + std::to_string(N) + ", rank " +
                                         std::to_string(rank));
            }
}

TEST(DyadsumPaths, DeepSlicesGoOnAcrossDepthBlocks) {
    // Depths on both sides of the depth block (256) and of two of them; the
    // sums go to the output between blocks and must come back unchanged.
    std::mt19937_64 random(16);
    const std::vector<Path> all = paths();
    for (const auto& [M, N] : std::vector<std::pair<int, int>>{{255, 260}, {256, 256}, {270, 257}, {513, 517}, {20, 300}}) {
        const Stack t = make_stack(random, M, N, 1, 0.001);
        const std::vector<double> expected = in_order(t);
        for (const Path& path : all)
            expect_same_bits(expected, run_path(path, t), path.name + ", " + std::to_string(M) + " x " + std::to_string(N));
    }
}

TEST(DyadsumPaths, WorkedSumsShowTheOrderAndTheStart) {
    // One 3 x 3 slice (k = 3), s = 1, the three rows of V all (1, 1, 1), so
    // every column of y is the row sums of U.
    const double big = 0x1p53;  // big + 1 rounds back to big
    const Stack t{3, 3, 3, 3, 3, 1,
                  // U by columns: row 0 is (big, 1, -big), row 1 (-0, -0, -0),
                  // row 2 (-0, +0, -0).
                  {big, -0.0, -0.0, 1, -0.0, 0.0, -big, -0.0, -0.0},
                  {1, 1, 1},
                  {1, 1, 1, 1, 1, 1, 1, 1, 1}};
    // Row 0: (big + 1) - big is 0 in increasing j; any other grouping or
    // order gives 1. Row 1: every product is -0, and the sum starts at the
    // first product, so it is -0 (started from +0 it would be +0). Row 2:
    // one +0 among them gives +0.
    const std::vector<double> expected = {0.0, -0.0, 0.0, 0.0, -0.0, 0.0, 0.0, -0.0, 0.0};
    for (const Path& path : paths()) expect_same_bits(expected, run_path(path, t), path.name);
}

TEST(DyadsumPaths, AgreesWithTheEigenProductToATolerance) {
    // Eigen blocks and orders its sums by the processor it finds, so it
    // agrees to rounding only: within 4 ulp of the sum of magnitudes.
    std::mt19937_64 random(17);
    for (const auto& [M, N] : std::vector<std::pair<int, int>>{{3, 3}, {8, 8}, {10, 10}, {17, 5}, {64, 64}, {300, 280}}) {
        const Stack t = make_stack(random, M, N, 2, 0.0);
        const std::vector<double> eigen = by_eigen(t);
        std::vector<double> y(eigen.size());
        Image<double> yv = image_view(y.data(), M, N, 2);
        dyadsum<double>(yv, t.Uv(), t.sv(), t.Vv());
        const std::int32_t k = std::min(M, N);
        for (std::int32_t i = 0; i < 2; ++i)
            for (std::int32_t c = 0; c < N; ++c)
                for (std::int32_t r = 0; r < M; ++r) {
                    double size = 0;
                    for (std::int32_t j = 0; j < k; ++j)
                        size += std::fabs(t.U[r + std::size_t(M) * (j + std::size_t(t.cU) * i)] *
                                          t.s[j + std::size_t(t.rS) * i] *
                                          t.V[c + std::size_t(N) * (j + std::size_t(t.cV) * i)]);
                    const std::size_t e = r + std::size_t(M) * (c + std::size_t(N) * i);
                    ASSERT_NEAR(y[e], eigen[e], 4 * k * 0x1p-53 * size) << M << " x " << N << ", element " << e;
                }
    }
}

// Without slices nothing is computed, so nothing is allocated either, however
// large a slice would be.
TEST(DyadsumPaths, NoSlicesTakeNoMemory) {
    double none[1] = {0};
    Image<double> y = image_view(none, 8, 2147483647, 0), U = image_view(none, 8, 8), s = image_view(none, 8, 1);
    Image<double> V = image_view(none, 2147483647, 8, 0);
    EXPECT_NO_THROW(dyadsum<double>(y, U, s, V));
}

// The public driver follows the level set inside the process (the test
// builds' override of the choice): its kernel runs at that level, capped by
// the processor, and gives the scalar level's bits.
TEST(DyadsumPaths, TheLevelSetInTheProcessRunsItsKernel) {
    struct Forget {
        ~Forget() { isa::forget_choice_for_tests(); }
    } forget;
    std::mt19937_64 random(23);
    const std::pair<int, int> sides[] = {{5, 5}, {37, 29}, {3, 20}};
    for (const auto& [M, N] : sides) {
        const Stack t = make_stack(random, M, N, 2, 0.1);
        std::vector<double> scalar;
        for (const isa::Level asked : {isa::Level::scalar, isa::Level::sse2, isa::Level::avx2, isa::Level::avx512}) {
            const isa::Level level = isa::choose_for_tests(asked);
            SCOPED_TRACE(std::to_string(M) + " x " + std::to_string(N) + ", level " + std::to_string(int(level)));
            ASSERT_EQ(isa::chosen(), level);
            std::int64_t before[4];
            for (int l = 0; l < 4; ++l) before[l] = dyad::calls_at[l].load();
            std::vector<double> y(std::size_t(M) * N * t.P, 12345.0);
            Image<double> yv = image_view(y.data(), M, N, t.P);
            dyadsum<double>(yv, t.Uv(), t.sv(), t.Vv());
            for (int l = 0; l < 4; ++l)
                EXPECT_EQ(dyad::calls_at[l].load() - before[l], l == int(level) ? 1 : 0) << "kernel at level " << l;
            if (asked == isa::Level::scalar) scalar = y;
            expect_same_bits(scalar, y, "against the scalar level");
        }
    }
}

}  // namespace
