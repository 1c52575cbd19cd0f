// The gateway of blockclip calls proj_mixed_ball_fast (radix-sorted merged
// table, std::sort of the rows, column-wise passes); every output bit must
// be proj_mixed_ball's, whose steps are the algorithm as written. Random
// matrices of many shapes and radii, with ties, zeros of both signs, NaN,
// infinities and negative radii.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "blockclip/blockclip.h"

namespace {

// Compares representations rather than values: 0.0 and -0.0 differ here although == calls them
// equal, and a NaN matches a NaN with the same sign and payload although == never does.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Flavour {
    const char* name;
    double special_rate;  // NaN, infinities, zeros of both signs
    bool integers;        // small integers: many ties in rows and in the table
};

TEST(ProjMixedBallFast, MatchesTheStepsAsWrittenBitForBit) {
    const Flavour flavours[] = {{"normal", 0, false}, {"integers", 0, true}, {"special", 0.05, false},
                                {"special integers", 0.1, true}};
    const std::int32_t shapes[][2] = {{1, 1}, {1, 7}, {7, 1}, {3, 4}, {10, 10}, {17, 33}, {64, 5}, {5, 200}, {120, 90}};
    std::mt19937_64 random(7);
    std::normal_distribution<double> normal(0, 1);
    std::uniform_real_distribution<double> uniform(0, 1);
    for (const Flavour& f : flavours) {
        for (const auto& shape : shapes) {
            const std::int32_t M = shape[0], N = shape[1];
            for (int round = 0; round < 6; ++round) {
                std::vector<double> x(std::size_t(M) * N), w(static_cast<std::size_t>(M));
                for (double& e : x) {
                    // Rounding down makes ties: draws of 0.6 and 0.7 scale to 2.4 and 2.8, and
                    // both become 2.
                    e = f.integers ? std::floor(4 * normal(random)) : normal(random);
                    // The draw lies in [0, 1), so a rate of 0 never lets a special value in.
                    if (uniform(random) < f.special_rate) {
                        const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                                                   std::numeric_limits<double>::infinity(),
                                                   -std::numeric_limits<double>::infinity(), 0.0, -0.0};
                        e = specials[random() % 5];
                    }
                }
                // Rounds 0 and 3 take unit weights; the others draw weights between 0.25 and 1.25.
                for (double& e : w) e = round % 3 == 0 ? 1.0 : 0.25 + uniform(random);
                // With a single row, a zero weight would make the norm 0 or NaN, so that shape
                // keeps its drawn weight.
                if (round == 5 && M > 1) w[0] = 0;  // a row of weight 0
                double norm = 0;
                for (std::int32_t k = 0; k < M; ++k) {
                    double m = 0;
                    // The argument order matters: std::max returns its first argument when the
                    // comparison with a NaN is false, so NaN entries leave m as it was.
                    for (std::int32_t j = 0; j < N; ++j) m = std::max(m, std::fabs(x[k + std::size_t(M) * j]));
                    norm += w[k] * m;
                }
                // Fractions of the mixed norm: 1.0 puts the radius at the norm itself, and -1.0
                // makes it negative whenever the norm is positive.
                const double fractions[] = {0, 0.01, 0.1, 0.5, 0.9, 1.0, -1.0};
                for (const double fraction : fractions) {
                    // An infinite entry makes the norm infinite, or NaN under a weight of 0, and
                    // no fraction of that is a usable radius; the radii then run from 0 to 10, and
                    // -10.
                    const double eta = std::isfinite(norm) ? fraction * norm : fraction * 10;
                    // The two fills differ, so an element that neither function writes fails the
                    // comparison instead of passing by accident.
                    std::vector<double> expected(x.size(), -7.0), actual(x.size(), -9.0);
                    ASSERT_TRUE(proj_mixed_ball(expected.data(), eta, x.data(), w.data(), M, N));
                    ASSERT_TRUE(proj_mixed_ball_fast(actual.data(), eta, x.data(), w.data(), M, N));
                    for (std::size_t i = 0; i < x.size(); ++i)
                        ASSERT_TRUE(same_bits(expected[i], actual[i]))
                            << f.name << ", " << M << " x " << N << ", round " << round << ", eta " << eta
                            << ": element " << i << " is " << actual[i] << ", expected " << expected[i];
                }
            }
        }
    }
}

// Every scratch array is released, also when any one of them cannot be had.
struct CountingHeap {
    // fail_at is the 1-based number of the request to refuse; 0 refuses none, because taken is
    // already at least 1 when compared.
    static int fail_at, taken, outstanding;
    static void* take(std::size_t count, std::size_t size) {
        // A refused request counts in taken but not in outstanding, so the balance returns to 0
        // only if give_back is called once per block handed out.
        return ++taken == fail_at ? nullptr : (++outstanding, std::malloc(count * size));
    }
    static void* take_zeroed(std::size_t count, std::size_t size) {
        return ++taken == fail_at ? nullptr : (++outstanding, std::calloc(count, size));
    }
    static void give_back(void* p) {
        --outstanding;
        std::free(p);
    }
};
int CountingHeap::fail_at = 0, CountingHeap::taken = 0, CountingHeap::outstanding = 0;

TEST(ProjMixedBallFast, ScratchIsReleasedOnEveryPath) {
    const scratch_heap heap = {CountingHeap::take, CountingHeap::take_zeroed, CountingHeap::give_back};
    const std::vector<double> x = {4, 1, -2, 1}, w = {1, 2};
    std::vector<double> y(4);
    CountingHeap::fail_at = 0, CountingHeap::taken = 0, CountingHeap::outstanding = 0;
    ASSERT_TRUE(proj_mixed_ball_fast(y.data(), 3, x.data(), w.data(), 2, 2, heap));
    // Both rows give up a mass of 1.5: row 0 (4, -2) at level 2.5, row 1 (1, 1) at level 0.25, and
    // 1 * 2.5 + 2 * 0.25 meets the radius 3.
    EXPECT_EQ(y, (std::vector<double>{2.5, 0.25, -2, 0.25}));
    EXPECT_EQ(CountingHeap::outstanding, 0);
    // The successful run tells how many requests there are, so the loop below refuses each in turn
    // without a fixed number here.
    const int allocations = CountingHeap::taken;
    for (int fail = 1; fail <= allocations; ++fail) {
        // taken must restart at 0, or the request to refuse would be counted from the previous
        // call's total.
        CountingHeap::fail_at = fail, CountingHeap::taken = 0, CountingHeap::outstanding = 0;
        EXPECT_FALSE(proj_mixed_ball_fast(y.data(), 3, x.data(), w.data(), 2, 2, heap)) << fail;
        EXPECT_EQ(CountingHeap::outstanding, 0) << fail;
    }
}

}  // namespace
