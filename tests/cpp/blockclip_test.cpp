// SPDX-License-Identifier: BSD-3-Clause
// blockclip: the projection onto the weighted l1,inf mixed-norm ball, on plain
// buffers and through the stand-in host calling the built binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "blockclip/blockclip.h"
#include "identifiers.h"
#include "standin.h"

namespace {

// The reasons of blockclip's own messages.
const Reasons reasons = with_shared_reasons({
    {"This function takes 3 inputs", "inputCount"},
    {"This function gives 1 output", "outputCount"},
    {"The array is too large: the column count must be below 2^31", "tooManyColumns"},
    {"The radius must have at least one element", "emptyRadius"},
    {"The radius must be a nonnegative number", "negativeRadius"},
    {"The weights must have at least one element per row", "shortWeights"},
    {"The weights must be finite numbers", "nonfiniteWeights"},
    {"The weights must be nonnegative numbers", "negativeWeights"},
    {"The matrix entries must be finite numbers", "nonfiniteEntries"},
});

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A column-major M x N matrix with its row weights.
struct Problem {
    std::int32_t M, N;
    std::vector<double> x, w;
    double at(std::int32_t k, std::int32_t j) const { return x[k + std::size_t(M) * j]; }
};

std::vector<double> project(const Problem& p, double eta) {
    std::vector<double> y(p.x.size(), -99.0);
    EXPECT_TRUE(proj_mixed_ball(y.data(), eta, p.x.data(), p.w.data(), p.M, p.N));
    return y;
}

double row_max(const std::vector<double>& a, std::int32_t M, std::int32_t N, std::int32_t k) {
    double m = 0;
    for (std::int32_t j = 0; j < N; ++j) m = std::max(m, std::fabs(a[k + std::size_t(M) * j]));
    return m;
}
double row_l1(const std::vector<double>& a, std::int32_t M, std::int32_t N, std::int32_t k) {
    double s = 0;
    for (std::int32_t j = 0; j < N; ++j) s += std::fabs(a[k + std::size_t(M) * j]);
    return s;
}
double mixed_norm(const std::vector<double>& a, const std::vector<double>& w, std::int32_t M,
                  std::int32_t N) {
    double s = 0;
    for (std::int32_t k = 0; k < M; ++k) s += w[k] * row_max(a, M, N, k);
    return s;
}

// Reference by plain bisection: the level of row k at which the l1 mass of
// the row above it is v, and the common mass v at which the weighted sum of
// the levels is eta.
double level_for_mass(const Problem& p, std::int32_t k, double v) {
    double lo = 0, hi = row_max(p.x, p.M, p.N, k);
    for (int it = 0; it < 200; ++it) {
        const double mid = 0.5 * (lo + hi);
        double above = 0;
        for (std::int32_t j = 0; j < p.N; ++j) above += std::max(std::fabs(p.at(k, j)) - mid, 0.0);
        (above > v ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}
std::vector<double> bisection_projection(const Problem& p, double eta) {
    double lo = 0, hi = 0;
    for (std::int32_t k = 0; k < p.M; ++k) hi = std::max(hi, row_l1(p.x, p.M, p.N, k));
    std::vector<double> mu(p.M);
    for (int it = 0; it < 200; ++it) {
        const double v = 0.5 * (lo + hi);
        double budget = 0;
        for (std::int32_t k = 0; k < p.M; ++k) budget += p.w[k] * level_for_mass(p, k, v);
        (budget > eta ? lo : hi) = v;
    }
    for (std::int32_t k = 0; k < p.M; ++k) mu[k] = level_for_mass(p, k, 0.5 * (lo + hi));
    std::vector<double> y = p.x;
    for (std::int32_t k = 0; k < p.M; ++k)
        for (std::int32_t j = 0; j < p.N; ++j) {
            double& z = y[k + std::size_t(p.M) * j];
            z = std::max(-mu[k], std::min(mu[k], z));
        }
    return y;
}

// ---------------------------------------------------------------------------
// Exact values.

TEST(ProjMixedBall, WorkedExamples) {
    struct Case {
        const char* what;
        Problem p;
        double eta;
        std::vector<double> y;
    };
    const Case cases[] = {
        {"one row", {1, 3, {3, -1, 2}, {1}}, 2.5, {2.5, -1, 2}},
        {"two rows, no record consumed", {2, 2, {4, 1, -2, 1}, {1, 2}}, 3, {2.5, 0.25, -2, 0.25}},
        {"two rows, row 1 exhausted", {2, 2, {4, 1, -2, 1}, {1, 2}}, 1, {1, 0, -1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(project(c.p, c.eta), c.y);
    }
}

TEST(ProjMixedBall, SignRuleAtLevelZero) {
    // Where a row's level is 0, a negative entry becomes -0 and a zero entry
    // keeps its own sign: the third worked example with a negative entry in
    // row 1, and one row whose level is exactly 0 at eta = 0.
    struct Case {
        Problem p;
        double eta;
        std::vector<double> y;
    };
    const Case cases[] = {
        {{2, 2, {4, 1, -2, -1}, {1, 2}}, 1, {1, 0, -1, -0.0}},
        {{1, 4, {3, 0, -0.0, -1}, {1}}, 0, {0, 0, -0.0, -0.0}},
    };
    for (const Case& c : cases) {
        const std::vector<double> y = project(c.p, c.eta);
        for (std::size_t i = 0; i < y.size(); ++i) EXPECT_TRUE(same_bits(y[i], c.y[i])) << i;
    }
}

TEST(ProjMixedBall, InsideTheBallGivesXBitForBit) {
    const Problem p{3, 4, {0.1, -3, 0, 2, 0.3, 0, -7.5, 1e-300, 0, -0.0, 2, 0}, {0.5, 2, 7}};
    const double S = 0.5 * 7.5 + 2 * 3 + 7 * 0;
    for (double eta : {S, S * 2, inf}) {
        SCOPED_TRACE(eta);
        const std::vector<double> y = project(p, eta);
        for (std::size_t i = 0; i < y.size(); ++i) EXPECT_TRUE(same_bits(y[i], p.x[i])) << i;
    }
}

TEST(ProjMixedBall, ZeroRowsStayZeroWhateverTheirWeight) {
    const Problem p{3, 2, {0, 5, -0.0, 0, -1, 0}, {1e6, 1, 3}};
    const std::vector<double> y = project(p, 2);
    EXPECT_TRUE(same_bits(y[0], 0.0) && same_bits(y[3], 0.0));
    EXPECT_TRUE(same_bits(y[2], -0.0) && same_bits(y[5], 0.0));
    EXPECT_NEAR(mixed_norm(y, p.w, p.M, p.N), 2, 1e-12);
}

TEST(ProjMixedBall, SharedMaximumIsClippedToOneLevel) {
    // One row of weight 1: its level is eta. The three entries that share
    // the maximum 2 all end at that one level, the fourth stays.
    const std::vector<double> y = project({1, 4, {2, -2, 2, 1}, {1}}, 1.3);
    EXPECT_NEAR(y[0], 1.3, 4e-16);
    EXPECT_TRUE(same_bits(y[1], -y[0]) && same_bits(y[2], y[0]));
    EXPECT_EQ(y[3], 1);
}

TEST(ProjMixedBall, EmptyMatrices) {
    const double w[2] = {1, 1};
    double guard = 7;
    EXPECT_TRUE(proj_mixed_ball(&guard, 1, &guard, w, 0, 5));
    EXPECT_TRUE(proj_mixed_ball(&guard, 1, &guard, w, 2, 0));
    EXPECT_TRUE(proj_mixed_ball(&guard, -1, &guard, w, 2, 0));  // empty ball, no row
    EXPECT_EQ(guard, 7);
}

TEST(ProjMixedBall, RadiiTheGatewayRefusesGiveX) {
    // A negative or NaN radius (an empty or undefined ball): y is x.
    const Problem p{2, 3, {3, 1, -2, 0, 1, -4}, {1, 2}};
    for (double eta : {-1.0, nan}) EXPECT_EQ(project(p, eta), p.x);
    EXPECT_EQ(project({2, 2, {0, 0, 0, 0}, {1, 1}}, -1), (std::vector<double>{0, 0, 0, 0}));
}

TEST(ProjMixedBall, ZeroRadiusGivesExactZeros) {
    // Every row of positive weight ends at level 0 exactly, whatever the
    // rounding; a row of weight 0 is clipped at the common mass (the
    // largest l1 norm of the other rows: 6 here, so the level of 5, 2, 3
    // is 4/3).
    std::mt19937_64 rng(3);
    std::normal_distribution<double> normal;
    std::vector<double> x(5 * 7);
    for (double& z : x) z = normal(rng);
    const std::vector<double> w(5, 1.0);
    std::vector<double> y(x.size(), -99.0);
    ASSERT_TRUE(proj_mixed_ball(y.data(), 0, x.data(), w.data(), 5, 7));
    for (std::size_t i = 0; i < y.size(); ++i) EXPECT_TRUE(same_bits(y[i], std::copysign(0.0, x[i]))) << i;
    // Random weights, and a row of weight 0 with the largest l1 norm.
    std::uniform_real_distribution<double> weight(0.5, 2);
    for (int trial = 0; trial < 50; ++trial) {
        Problem p{4, 5, std::vector<double>(20), std::vector<double>(4)};
        for (double& z : p.x) z = normal(rng);
        for (double& v : p.w) v = weight(rng);
        p.w[trial % 4] = 0;
        for (std::int32_t j = 0; j < 5; ++j) p.x[trial % 4 + 4 * j] *= 10;
        const std::vector<double> yp = project(p, 0);
        for (std::int32_t k = 0; k < 4; ++k) {
            if (p.w[k] == 0) continue;
            for (std::int32_t j = 0; j < 5; ++j)
                EXPECT_TRUE(same_bits(yp[k + 4 * j], std::copysign(0.0, p.at(k, j)))) << trial;
        }
    }
    const std::vector<double> y2 = project({2, 3, {4, 5, -1, 2, 1, 3}, {1, 0}}, 0);
    EXPECT_EQ(y2, (std::vector<double>{0, 4.0 / 3, -0.0, 4.0 / 3, 0, 4.0 / 3}));
}

// ---------------------------------------------------------------------------
// The conditions that define the projection, on random matrices.

Problem random_problem(std::mt19937_64& rng, std::int32_t M, std::int32_t N, int kind) {
    Problem p{M, N, std::vector<double>(std::size_t(M) * N), std::vector<double>(M, 1.0)};
    std::normal_distribution<double> normal;
    std::uniform_int_distribution<int> small(-3, 3);
    std::uniform_real_distribution<double> weight(0.1, 4);
    for (double& z : p.x) z = kind == 1 ? small(rng) : normal(rng) * (kind == 2 ? 1e3 : 1);
    if (kind >= 2)
        for (double& v : p.w) v = weight(rng);
    if (kind == 3 && M > 1)  // a zero row
        for (std::int32_t j = 0; j < N; ++j) p.x[1 + std::size_t(M) * j] = 0;
    return p;
}

void expect_projection(const Problem& p, double eta, const std::vector<double>& y) {
    const std::int32_t M = p.M, N = p.N;
    const double S = mixed_norm(p.x, p.w, M, N);
    double scale = 0;
    for (std::int32_t k = 0; k < M; ++k) scale = std::max(scale, row_l1(p.x, M, N, k));

    // On the boundary.
    EXPECT_NEAR(mixed_norm(y, p.w, M, N), eta, 1e-10 * S);

    // Every entry is either untouched (at or below its row's level) or
    // clipped to the level with its sign kept; the level of a row is the
    // largest magnitude left in it.
    for (std::int32_t k = 0; k < M; ++k) {
        const double mu = row_max(y, M, N, k);
        for (std::int32_t j = 0; j < N; ++j) {
            const double z = p.at(k, j), r = y[k + std::size_t(M) * j];
            if (std::fabs(z) <= mu)
                EXPECT_TRUE(same_bits(r, z)) << "untouched entry (" << k << ", " << j << ")";
            else
                EXPECT_TRUE(same_bits(r, z >= 0 ? mu : -mu)) << "clipped entry (" << k << ", " << j << ")";
        }
    }

    // Every clipped row that is not zero gave up the same l1 mass v*, and
    // every row that became zero had an l1 norm of at most v*.
    double v = -1;
    for (std::int32_t k = 0; k < M; ++k) {
        if (row_max(y, M, N, k) == 0) continue;
        const double mass = row_l1(p.x, M, N, k) - row_l1(y, M, N, k);
        if (v < 0) v = mass;
        EXPECT_NEAR(mass, v, 1e-10 * scale) << "row " << k;
    }
    if (v >= 0) {
        for (std::int32_t k = 0; k < M; ++k) {
            if (row_max(y, M, N, k) == 0) {
                EXPECT_LE(row_l1(p.x, M, N, k), v + 1e-10 * scale) << "row " << k;
            }
        }
    }

    // The same result as a bisection on the common mass.
    const std::vector<double> ref = bisection_projection(p, eta);
    double top = 0;
    for (double z : p.x) top = std::max(top, std::fabs(z));
    for (std::size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(y[i], ref[i], 1e-9 * top) << i;
}

TEST(ProjMixedBall, RandomMatricesMeetTheProjectionConditions) {
    std::mt19937_64 rng(20261220);
    const std::int32_t sizes[][2] = {{1, 1}, {1, 6}, {6, 1}, {3, 4}, {7, 3}, {12, 20}, {30, 8}};
    const char* kinds[] = {"normal, unit weights", "small integers with ties", "scaled, weighted",
                           "weighted, with a zero row"};
    for (const auto& size : sizes)
        for (int kind = 0; kind < 4; ++kind)
            for (double fraction : {0.0, 1e-3, 0.1, 0.5, 0.9, 1 - 1e-9}) {
                const Problem p = random_problem(rng, size[0], size[1], kind);
                const double S = mixed_norm(p.x, p.w, p.M, p.N);
                if (S == 0) continue;
                SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1] << ", " << kinds[kind]
                                                << ", eta = " << fraction << " S");
                const double eta = fraction * S;
                const std::vector<double> y = project(p, eta);
                if (fraction > 0) {
                    expect_projection(p, eta, y);
                } else {
                    // eta = 0: exact zeros of the entries' signs in every row
                    // of positive weight.
                    for (std::size_t i = 0; i < y.size(); ++i)
                        EXPECT_TRUE(same_bits(y[i], std::copysign(0.0, p.x[i]))) << i;
                }
            }
}

// ---------------------------------------------------------------------------
// NaN and infinities: what the help file promises.

TEST(ProjMixedBall, NaNEntriesCountAsZeros) {
    // Few rows, and more short rows than the sample's cut (their l1 norms
    // decide which rows the steps read), through both methods.
    struct Shape {
        std::int32_t M, N;
        double fraction;
        int trials;
    };
    const Shape shapes[] = {{5, 6, 0.3, 20}, {3000, 3, 0.3, 2}, {2600, 10, 0.1, 2}, {2600, 10, 0.6, 1}};
    std::mt19937_64 rng(7);
    for (const Shape& s : shapes) {
        for (int trial = 0; trial < s.trials; ++trial) {
            SCOPED_TRACE(std::to_string(s.M) + " x " + std::to_string(s.N));
            Problem p = random_problem(rng, s.M, s.N, 2);
            const std::size_t nans = p.x.size() < 100 ? 6 : p.x.size() / 50;
            for (std::size_t i = 0; i < nans; ++i) p.x[rng() % p.x.size()] = nan;
            for (std::int32_t j = 0; j < p.N; ++j) p.x[4 + std::size_t(p.M) * j] = j % 2 ? nan : 0;  // NaN and zeros only
            Problem zeros = p;
            for (double& z : zeros.x)
                if (std::isnan(z)) z = 0;
            const double eta = s.fraction * mixed_norm(zeros.x, p.w, p.M, p.N);
            const std::vector<double> y = project(p, eta), y0 = project(zeros, eta);
            for (std::size_t i = 0; i < y.size(); ++i)
                EXPECT_TRUE(std::isnan(p.x[i]) ? std::isnan(y[i]) : same_bits(y[i], y0[i])) << i;
        }
    }
}

TEST(ProjMixedBall, PowersOfTwoScaleTheProjectionExactly) {
    // Entries or weights far from 1 are scaled inside by powers of two,
    // which every operation of both methods carries exactly: x and the
    // radius times 2^k give y times 2^k, and the weights and the radius
    // times 2^k give y itself, bit for bit, against the same problem taken
    // without any scale. Few and many short rows, and the rounds.
    struct Shape {
        std::int32_t M, N;
        double fraction;
    };
    const Shape shapes[] = {{50, 4, 0.3},    {3000, 3, 0.5},   {3000, 3, 0.05}, {2600, 10, 0.1},
                            {2600, 10, 0.5}, {200, 40, 0.3},   {5000, 1, 0.2}};
    std::mt19937_64 rng(11);
    for (const Shape& s : shapes) {
        const Problem p = random_problem(rng, s.M, s.N, 2);
        const double eta = s.fraction * mixed_norm(p.x, p.w, p.M, p.N);
        const std::vector<double> y = project(p, eta);
        for (const int k : {600, -600}) {
            SCOPED_TRACE(std::to_string(s.M) + " x " + std::to_string(s.N) + " at " + std::to_string(s.fraction) +
                         ", 2^" + std::to_string(k));
            Problem entries = p, weights = p;
            for (double& z : entries.x) z = std::ldexp(z, k);
            for (double& v : weights.w) v = std::ldexp(v, k);
            const std::vector<double> ye = project(entries, std::ldexp(eta, k)), yw = project(weights, std::ldexp(eta, k));
            int wrong_entries = 0, wrong_weights = 0;
            for (std::size_t i = 0; i < y.size(); ++i) {
                wrong_entries += same_bits(ye[i], std::ldexp(y[i], k)) ? 0 : 1;
                wrong_weights += same_bits(yw[i], y[i]) ? 0 : 1;
            }
            EXPECT_EQ(wrong_entries, 0);
            EXPECT_EQ(wrong_weights, 0);
        }
    }
}

TEST(ProjMixedBall, ValuesTheGatewayRefusesGiveX) {
    // An infinite entry, a NaN, infinite or negative weight: the norm is
    // undefined and y is x (the gateway ends such calls with a message).
    struct Case {
        const char* what;
        Problem p;
    };
    const Case cases[] = {
        {"infinite entry", {2, 3, {inf, 2, -1, 1, 5, -7}, {1, 3}}},
        {"infinite entry in a row of weight 0", {2, 2, {inf, 2, 1, 1}, {0, 1}}},
        {"NaN weight", {2, 2, {3, 2, 1, 1}, {nan, 1}}},
        {"infinite weight", {2, 2, {3, 2, 1, 1}, {inf, 1}}},
        {"infinite weight on a zero row", {2, 2, {0, 2, 0, 1}, {inf, 1}}},
        {"negative weight", {2, 2, {3, 2, 1, 1}, {-1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> y = project(c.p, 1);
        for (std::size_t i = 0; i < y.size(); ++i) EXPECT_TRUE(same_bits(y[i], c.p.x[i])) << i;
    }
    const Problem p{2, 2, {3, 2, 1, 1}, {1, 1}};
    EXPECT_EQ(project(p, inf), p.x);
}

TEST(ProjMixedBall, HugeEntriesAreProjected) {
    // Sums that overflow in the plain form: entries scaled by a power of two.
    // Row 1 (1e308 and 1) gives up its whole l1 norm; row 0 keeps level 1.
    EXPECT_EQ(project({2, 2, {1e308, 1e308, 1e308, 1}, {1, 1}}, 1), (std::vector<double>{1, 0, 1, 0}));
    const std::vector<double> y = project({1, 3, {2.76, 0.61, std::numeric_limits<double>::max()}, {1.44}}, 1.18);
    const double mu = 1.18 / 1.44;
    EXPECT_NEAR(y[0], mu, 1e-15);
    EXPECT_NEAR(y[1], 0.61, 0);
    EXPECT_NEAR(y[2], mu, 1e-15);
}

// ---------------------------------------------------------------------------
// Scratch memory: released on every path, also when the heap says no.

struct CountingHeap {
    static int fail_at;      // the allocation that fails (1-based), 0 for none
    static int taken;        // allocations asked for
    static int outstanding;  // blocks not given back
    static void* take(std::size_t count, std::size_t size) {
        return ++taken == fail_at ? nullptr : (++outstanding, std::malloc(count * size));
    }
    static void give_back(void* p) {
        --outstanding;
        std::free(p);
    }
    static void reset(int fail) { fail_at = fail, taken = 0, outstanding = 0; }
};
int CountingHeap::fail_at = 0;
int CountingHeap::taken = 0;
int CountingHeap::outstanding = 0;
const scratch_heap counting_heap = {CountingHeap::take, CountingHeap::give_back};

TEST(ProjMixedBall, ScratchIsReleasedOnEveryPath) {
    const Problem p{2, 2, {4, 1, -2, 1}, {1, 2}};
    std::vector<double> y(4);

    for (double eta : {6.0, 100.0}) {  // S = 6: inside the ball
        CountingHeap::reset(0);
        EXPECT_TRUE(proj_mixed_ball(y.data(), eta, p.x.data(), p.w.data(), 2, 2, counting_heap));
        EXPECT_EQ(CountingHeap::taken, 1);
        EXPECT_EQ(CountingHeap::outstanding, 0);
    }
    // Every path out of the projection gives its one block back: inside the
    // ball, undefined norms, a zero radius, the projection.
    const Problem infinite{2, 2, {inf, 1, -2, 1}, {1, 2}};
    for (const Problem* q : {&p, &infinite})
        for (double eta : {0.0, 1.0, 3.0, nan}) {
            CountingHeap::reset(0);
            proj_mixed_ball(y.data(), eta, q->x.data(), q->w.data(), 2, 2, counting_heap);
            EXPECT_EQ(CountingHeap::taken, 1);
            EXPECT_EQ(CountingHeap::outstanding, 0);
        }

    CountingHeap::reset(0);
    EXPECT_TRUE(proj_mixed_ball(y.data(), 3, p.x.data(), p.w.data(), 2, 2, counting_heap));
    EXPECT_EQ(y, (std::vector<double>{2.5, 0.25, -2, 0.25}));
    EXPECT_EQ(CountingHeap::outstanding, 0);
    const int allocations = CountingHeap::taken;

    for (int fail = 1; fail <= allocations; ++fail) {
        SCOPED_TRACE(fail);
        CountingHeap::reset(fail);
        EXPECT_FALSE(proj_mixed_ball(y.data(), 3, p.x.data(), p.w.data(), 2, 2, counting_heap));
        EXPECT_EQ(CountingHeap::outstanding, 0);
    }
}

// ---------------------------------------------------------------------------
// Through the host.

class BlockclipGateway : public ::testing::Test {
protected:
    standin::Binary binary{standin::binary_path("blockclip")};

    standin::CallResult call_ok(int nlhs, const std::vector<const mxArray*>& in) const {
        standin::CallResult r = binary.call(nlhs, in);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_FALSE(r.escaped);
        EXPECT_TRUE(r.printed.empty()) << r.printed;
        return r;
    }
};

TEST_F(BlockclipGateway, WorkedExample) {
    auto x = standin::make_doubles({2, 2}, {4, 1, -2, 1});
    auto eta = standin::make_scalar(3);
    auto w = standin::make_column({1, 2});
    for (int nlhs : {1, 0}) {  // a call that assigns no result still gets it
        SCOPED_TRACE(nlhs);
        const standin::CallResult r = call_ok(nlhs, {x.get(), eta.get(), w.get()});
        ASSERT_TRUE(r.outputs.size() >= 1 && r.outputs[0]);
        EXPECT_EQ(standin::dims_of(r.outputs[0].get()), (std::vector<int>{2, 2}));
        EXPECT_EQ(standin::doubles_of(r.outputs[0].get()), (std::vector<double>{2.5, 0.25, -2, 0.25}));
    }
}

TEST_F(BlockclipGateway, ExtremeValuesAndZeroWeights) {
    struct Case {
        const char* what;
        std::vector<int> dims;
        std::vector<double> x;
        double eta;
        std::vector<double> w;
        std::vector<double> y;
    };
    const double big = std::numeric_limits<double>::max();
    const Case cases[] = {
        {"huge entries", {1, 3}, {1e308, 1e308, 1e308}, 1, {1}, {1, 1, 1}},
        {"zero radius", {2, 2}, {0.3, -0.7, 2.1, 0}, 0, {1, 1}, {0, -0.0, 0, 0}},
        {"zero weights, -0 included", {2, 2}, {4, 1, -2, 1}, 0, {0, -0.0}, {4, 1, -2, 1}},
        {"infinite radius", {1, 2}, {big, -big}, inf, {2}, {big, -big}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto x = standin::make_doubles(c.dims, c.x);
        auto eta = standin::make_scalar(c.eta);
        auto w = standin::make_column(c.w);
        const std::vector<double> y = standin::doubles_of(call_ok(1, {x.get(), eta.get(), w.get()}).outputs[0].get());
        ASSERT_EQ(y.size(), c.y.size());
        for (std::size_t i = 0; i < y.size(); ++i) EXPECT_TRUE(same_bits(y[i], c.y[i])) << i << ": " << y[i];
    }
    // blockclip([2.76 0.61 realmax], 1.18, 1.44): the row's level is 1.18 / 1.44.
    auto x = standin::make_doubles({1, 3}, {2.76, 0.61, big});
    auto eta = standin::make_scalar(1.18);
    auto w = standin::make_scalar(1.44);
    const std::vector<double> y = standin::doubles_of(call_ok(1, {x.get(), eta.get(), w.get()}).outputs[0].get());
    EXPECT_NEAR(y[0], 1.18 / 1.44, 1e-15);
    EXPECT_EQ(y[1], 0.61);
    EXPECT_EQ(y[2], y[0]);
}

TEST_F(BlockclipGateway, ShapesAndWhatIsRead) {
    // Only the first element of eta and the first M weights are read; x of
    // more than two dimensions is read as M x (product of the other sizes).
    std::vector<double> values(24);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::sin(1.0 + i) * (i % 5);
    auto flat = standin::make_doubles({2, 12}, values);
    auto cube = standin::make_doubles({2, 3, 4}, values);
    auto five = standin::make_doubles({2, 1, 3, 1, 4}, values);
    auto eta = standin::make_scalar(1.5);
    auto etas = standin::make_doubles({1, 3}, {1.5, -7, nan});
    auto w = standin::make_column({1, 0.5});
    auto more_w = standin::make_doubles({2, 2}, {1, 0.5, nan, -1});
    const std::vector<double> expected =
        standin::doubles_of(call_ok(1, {flat.get(), eta.get(), w.get()}).outputs[0].get());
    for (const mxArray* x : {cube.get(), five.get()}) {
        const standin::CallResult r = call_ok(1, {x, etas.get(), more_w.get()});
        EXPECT_EQ(standin::dims_of(r.outputs[0].get()), (std::vector<int>{2, 12}));
        EXPECT_EQ(standin::doubles_of(r.outputs[0].get()), expected);
    }

    struct Empty {
        std::vector<int> x;
        std::vector<int> y;
    };
    for (const Empty& c : {Empty{{0, 5}, {0, 5}}, Empty{{3, 0}, {3, 0}}, Empty{{0, 0}, {0, 0}},
                           Empty{{2, 3, 0}, {2, 0}}}) {
        auto x = standin::make_array(standin::double_class, c.x);
        auto few_w = standin::make_array(standin::double_class, {c.x[0], 1});
        const standin::CallResult r = call_ok(1, {x.get(), eta.get(), few_w.get()});
        EXPECT_EQ(standin::dims_of(r.outputs[0].get()), c.y);
    }
}

TEST_F(BlockclipGateway, MessagesInTheirOrder) {
    auto x = standin::make_doubles({2, 2}, {4, 1, -2, 1});
    auto eta = standin::make_scalar(3);
    auto w = standin::make_column({1, 2});
    auto complex = standin::make_array(standin::double_class, {2, 2}, true);
    auto ints = standin::make_int32({2, 2}, {4, 1, -2, 1});
    auto single = standin::make_array(standin::single_class, {1, 1});
    auto logical = standin::make_array(standin::logical_class, {2, 1});
    auto sparse = standin::make_sparse(2, 2, {4, 1});
    auto empty = standin::make_array(standin::double_class, {0, 0});
    auto negative = standin::make_scalar(-0.5);
    auto not_a_number = standin::make_scalar(nan);
    auto short_w = standin::make_scalar(1);
    auto nan_w = standin::make_column({1, nan});
    auto inf_w = standin::make_column({inf, 1});
    auto negative_w = standin::make_column({1, -2});
    auto nan_and_negative_w = standin::make_column({-1, nan});
    auto nan_x = standin::make_doubles({2, 2}, {4, 1, nan, 1});
    auto inf_x = standin::make_doubles({2, 2}, {4, -inf, 2, 1});
    auto wide_empty = standin::make_array(standin::double_class, {0, 70000, 70000});
    struct Case {
        const char* what;
        int nlhs;
        std::vector<const mxArray*> in;
        const char* message;
    };
    const Case cases[] = {
        {"no input", 1, {}, "This function takes 3 inputs"},
        {"two inputs", 1, {x.get(), eta.get()}, "This function takes 3 inputs"},
        {"four inputs", 1, {x.get(), eta.get(), w.get(), w.get()}, "This function takes 3 inputs"},
        {"count before outputs", 2, {x.get(), eta.get()}, "This function takes 3 inputs"},
        {"two outputs", 2, {x.get(), eta.get(), w.get()}, "This function gives 1 output"},
        {"outputs before classes", 2, {ints.get(), eta.get(), w.get()}, "This function gives 1 output"},
        {"complex x", 1, {complex.get(), eta.get(), w.get()}, "Complex values not supported"},
        {"int32 x", 1, {ints.get(), eta.get(), w.get()}, "The template type does not match the matrix typed"},
        {"single eta", 1, {x.get(), single.get(), w.get()}, "The template type does not match the matrix typed"},
        {"logical w", 1, {x.get(), eta.get(), logical.get()}, "The template type does not match the matrix typed"},
        {"complex w", 1, {x.get(), eta.get(), complex.get()}, "Complex values not supported"},
        {"sparse x", 1, {sparse.get(), eta.get(), w.get()}, "Sparse arrays are not supported"},
        {"x before eta", 1, {ints.get(), complex.get(), w.get()}, "The template type does not match the matrix typed"},
        {"classes before sizes", 1, {x.get(), empty.get(), ints.get()}, "The template type does not match the matrix typed"},
        {"empty eta", 1, {x.get(), empty.get(), w.get()}, "The radius must have at least one element"},
        {"negative eta", 1, {x.get(), negative.get(), w.get()}, "The radius must be a nonnegative number"},
        {"NaN eta", 1, {x.get(), not_a_number.get(), w.get()}, "The radius must be a nonnegative number"},
        {"radius before weights", 1, {x.get(), negative.get(), short_w.get()}, "The radius must be a nonnegative number"},
        {"too few weights", 1, {x.get(), eta.get(), short_w.get()}, "The weights must have at least one element per row"},
        {"empty weights", 1, {x.get(), eta.get(), empty.get()}, "The weights must have at least one element per row"},
        {"NaN weight", 1, {x.get(), eta.get(), nan_w.get()}, "The weights must be finite numbers"},
        {"infinite weight", 1, {x.get(), eta.get(), inf_w.get()}, "The weights must be finite numbers"},
        {"negative weight", 1, {x.get(), eta.get(), negative_w.get()}, "The weights must be nonnegative numbers"},
        {"finite before nonnegative", 1, {x.get(), eta.get(), nan_and_negative_w.get()}, "The weights must be finite numbers"},
        {"NaN entry", 1, {nan_x.get(), eta.get(), w.get()}, "The matrix entries must be finite numbers"},
        {"infinite entry", 1, {inf_x.get(), eta.get(), w.get()}, "The matrix entries must be finite numbers"},
        {"weights before entries", 1, {inf_x.get(), eta.get(), negative_w.get()}, "The weights must be nonnegative numbers"},
        {"column count of an empty array", 1, {wide_empty.get(), eta.get(), empty.get()},
         "The array is too large: the column count must be below 2^31"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const standin::CallResult r = binary.call(c.nlhs, c.in);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.escaped);
        EXPECT_EQ(message_of(r, "blockclip", reasons), c.message);
        EXPECT_TRUE(r.printed.empty());
    }
}

TEST_F(BlockclipGateway, NoOutputPrintsThenEndsTheCall) {
    auto x = standin::make_doubles({1, 3}, {3, -1, 2});
    auto eta = standin::make_scalar(2.5);
    auto w = standin::make_scalar(1);
    standin::fail_next_creation();
    const standin::CallResult r = binary.call(1, {x.get(), eta.get(), w.get()});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.escaped);
    EXPECT_EQ(r.printed, "ERROR: NO MORE HEAP SPACE\n");
    EXPECT_EQ(message_of(r, "blockclip", reasons), "Out of memory");
    // The host is usable again afterwards.
    const standin::CallResult again = call_ok(1, {x.get(), eta.get(), w.get()});
    EXPECT_EQ(standin::doubles_of(again.outputs[0].get()), (std::vector<double>{2.5, -1, 2}));
}

}  // namespace
