// dyadsum's driver writes small slices out as Eigen's coefficient-based
// product and keeps the temporaries of larger ones for the whole call;
// every output bit must still be the reference's (the Eigen expressions of
// the algorithm, temporaries per slice). Shapes on both sides of Eigen's
// switch between its two products, signed zeros, NaN and infinities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dyadsum/dyadsum.h"
#include "image/image.h"

namespace {

// Equal bit for bit, except that a NaN matches any NaN: where two NaNs meet
// in one operation, IEEE 754 leaves open which one's sign and payload
// survive, and the compiler picks the operand order of each addition
// (inside Eigen as in our loop). Every other bit, signs of zero included,
// must be the same.
bool same_bits(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(DyadsumFastPath, MatchesTheReferenceBitForBit) {
    std::mt19937_64 random(5);
    std::normal_distribution<double> normal(0, 1);
    std::uniform_real_distribution<double> uniform(0, 1);
    const double specials[] = {0.0, -0.0, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    std::vector<std::pair<int, int>> shapes;
    for (int M = 1; M <= 12; ++M)
        for (int N = 1; N <= 12; ++N) shapes.push_back({M, N});
    shapes.insert(shapes.end(), {{1, 30}, {30, 1}, {17, 2}, {2, 17}, {40, 33}, {64, 64}, {100, 7}});
    for (const auto& [M, N] : shapes) {
        const std::int32_t k = std::min(M, N);
        // Wider factors than k (cU, cV), spare rows of s: only the first k count.
        const std::int32_t cU = k + 1, cV = k + 2, rS = k + 1, slices = 3;
        for (const double rate : {0.0, 0.2}) {
            auto fill = [&](std::vector<double>& a) {
                for (double& e : a) e = uniform(random) < rate ? specials[random() % 5] : normal(random);
            };
            std::vector<double> U(std::size_t(M) * cU * slices), s(std::size_t(rS) * slices), V(std::size_t(N) * cV * slices);
            fill(U);
            fill(s);
            fill(V);
            std::vector<double> expected(std::size_t(M) * N * slices, 7.0), actual(expected.size(), 9.0);
            Image<double> Uv = image_view(U.data(), M, cU, slices), sv = image_view(s.data(), rS, slices);
            Image<double> Vv = image_view(V.data(), N, cV, slices);
            Image<double> ev = image_view(expected.data(), M, N, slices), av = image_view(actual.data(), M, N, slices);
            dyadsum_reference<double>(ev, Uv, sv, Vv);
            dyadsum<double>(av, Uv, sv, Vv);
            for (std::size_t i = 0; i < expected.size(); ++i)
                ASSERT_TRUE(same_bits(expected[i], actual[i]))
                    << M << " x " << N << ", rate " << rate << ", element " << i << ": " << actual[i]
                    << ", expected " << expected[i];
        }
    }
}

// Without slices nothing is computed, so nothing is allocated either, however
// large a slice would be (the temporaries are taken only for slices).
TEST(DyadsumFastPath, NoSlicesTakeNoMemory) {
    double none[1] = {0};
    Image<double> y = image_view(none, 8, 2147483647, 0), U = image_view(none, 8, 8), s = image_view(none, 8, 1);
    Image<double> V = image_view(none, 2147483647, 8, 0);
    EXPECT_NO_THROW(dyadsum<double>(y, U, s, V));
}

}  // namespace
