// SPDX-License-Identifier: BSD-3-Clause
// The vector room: the table from level to function (which entry a level
// gets, and that each entry runs the kernel at its own width), and the lane
// operations, which must give on every lane of every width exactly what
// the scalar operation gives, signed zeros and NaN included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "simd/dispatch.h"

namespace {

using isa::Level;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Reports the width of the vectors it ran with.
template <Level L>
struct width_kernel {
    static TOOLBOX_SIMD_INLINE int run() { return simd::width_of<typename simd::at<L>::lanes>; }
};

TEST(SimdTable, EachLevelGetsTheWidestCompiledEntryAtOrBelowIt) {
    struct Case {
        Level asked, narrowest, widest;
        int width;  // 0: no entry
    };
    const Case cases[] = {
        {Level::scalar, Level::scalar, Level::avx512, 1},
        {Level::sse2, Level::scalar, Level::avx512, 2},
        {Level::avx2, Level::scalar, Level::avx512, TOOLBOX_ISA_TARGETS ? 4 : 2},
        {Level::avx512, Level::scalar, Level::avx2, TOOLBOX_ISA_TARGETS ? 4 : 2},
        {Level::avx2, Level::scalar, Level::sse2, 2},
        {Level::scalar, Level::sse2, Level::avx2, 0},
        {Level::sse2, Level::sse2, Level::avx2, 2},
    };
    const auto available = static_cast<int>(isa::available());
    for (const Case& c : cases) {
        SCOPED_TRACE("asked " + std::to_string(int(c.asked)) + ", levels " + std::to_string(int(c.narrowest)) +
                     " to " + std::to_string(int(c.widest)));
        using F = int (*)();
        F f = nullptr;
        if (c.narrowest == Level::scalar && c.widest == Level::avx512) f = simd::function_for<width_kernel>(c.asked);
        if (c.narrowest == Level::scalar && c.widest == Level::avx2)
            f = simd::function_for<width_kernel, Level::scalar, Level::avx2>(c.asked);
        if (c.narrowest == Level::scalar && c.widest == Level::sse2)
            f = simd::function_for<width_kernel, Level::scalar, Level::sse2>(c.asked);
        if (c.narrowest == Level::sse2) f = simd::function_for<width_kernel, Level::sse2, Level::avx2>(c.asked);
        const Level entry = simd::compiled_level(c.asked, c.narrowest, c.widest);
        if (c.width == 0) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        ASSERT_NE(f, nullptr);
        const int width_at[] = {1, 2, 4, 8};
        EXPECT_EQ(width_at[int(entry)], c.width) << "compiled_level " << int(entry);
        if (int(entry) <= available) {
            EXPECT_EQ(f(), c.width);
        }
    }
}

// Every lane operation on pairs (a[i], b[i]), written to out in blocks of
// eight results per pair: a + b, a - b, a * b, a / b, min, max, sqrt |a|
// (and sqrt a), select by a < b.
template <Level L>
struct lane_ops {
    static TOOLBOX_SIMD_INLINE void run(double* out, const double* a, const double* b, int n) {
        using V = typename simd::at<L>::lanes;
        constexpr int W = simd::at<L>::width;
        for (int i = 0; i + W <= n; i += W) {
            V x, y, r[9];
            simd::load(x, a + i);
            simd::load(y, b + i);
            r[0] = x + y;
            r[1] = x - y;
            r[2] = x * y;
            r[3] = x / y;
            simd::min_lanes(r[4], x, y);
            simd::max_lanes(r[5], x, y);
            simd::sqrt_lanes(r[6], x);
            simd::select(r[7], x < y, x, y);
            V half;
            simd::broadcast(half, 0.5);
            r[8] = x * half + y;
            for (int k = 0; k < 9; ++k) simd::store(out + (std::int64_t(k) * n + i), r[k]);
        }
    }
};

TEST(SimdLanes, EveryWidthGivesTheScalarOperationsBits) {
    const double values[] = {0.0, -0.0, 1.0, -1.5, 3.0, inf, -inf, nan, 1e-310, -2.0, 0.1, 7.0};
    std::vector<double> a, b;
    for (double x : values)
        for (double y : values) {
            a.push_back(x);
            b.push_back(y);
        }
    const int n = int(a.size());  // 144, a multiple of 8
    // The operations as the scalar code and x86's minimum and maximum
    // instructions define them: the second operand where the two compare
    // equal or either is NaN.
    std::vector<double> expected(9 * std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const double x = a[i], y = b[i];
        const double r[9] = {x + y, x - y, x * y, x / y, x < y ? x : y, x > y ? x : y, std::sqrt(x), x < y ? x : y,
                             x * 0.5 + y};
        for (int k = 0; k < 9; ++k) expected[std::size_t(k) * n + i] = r[k];
    }
    // Worked cases of the rule for equal and unordered operands.
    EXPECT_TRUE(same_bits(expected[4 * std::size_t(n) + 1], -0.0)) << "min(+0, -0) is the second";
    EXPECT_TRUE(same_bits(expected[5 * std::size_t(n) + 12], 0.0)) << "max(-0, +0) is the second";
    const Level levels[] = {Level::scalar, Level::sse2, Level::avx2, Level::avx512};
    for (const Level level : levels) {
        if (int(level) > int(isa::available())) break;
        SCOPED_TRACE("level " + std::to_string(int(level)));
        std::vector<double> out(expected.size(), 12345.0);
        simd::function_for<lane_ops>(level)(out.data(), a.data(), b.data(), n);
        for (std::size_t e = 0; e < out.size(); ++e) {
            const double want = expected[e];
            // NaN results: any NaN (IEEE leaves its sign and payload open).
            if (std::isnan(want) && std::isnan(out[e])) continue;
            ASSERT_TRUE(same_bits(out[e], want)) << "operation " << e / n << " on (" << a[e % n] << ", " << b[e % n]
                                                 << "): " << out[e] << ", expected " << want;
        }
    }
}

}  // namespace
