// SPDX-License-Identifier: BSD-3-Clause
// The passes a gateway makes over an input's values before the driver runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "image/values.h"

namespace {

TEST(AllNonnegative, OneValueBelowZeroAnywhereIsFound) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    struct Value {
        double v;
        bool below_zero;
    };
    const Value values[] = {{-1.0, true},  {-tiny, true}, {-inf, true}, {-1e308, true},
                            {-0.0, false}, {nan, false},  {-nan, false}, {0.0, false},
                            {tiny, false}, {inf, false}};
    // Every length through three blocks of four and a tail, the value at
    // every position, among ordinary weights.
    for (std::int64_t n = 1; n <= 13; ++n) {
        for (std::int64_t at = 0; at < n; ++at) {
            for (const Value& value : values) {
                std::vector<double> w(static_cast<std::size_t>(n), 0.5);
                w[static_cast<std::size_t>(at)] = value.v;
                EXPECT_EQ(gateway::all_nonnegative(w.data(), n), !value.below_zero)
                    << "length " << n << ", " << value.v << " at " << at;
                // Only the first `count` values are read.
                EXPECT_TRUE(gateway::all_nonnegative(w.data(), at)) << "length " << at;
            }
        }
    }
    EXPECT_TRUE(gateway::all_nonnegative(nullptr, 0));
}

TEST(AllNonnegative, NanAndMinusZeroHideNoNegativeValue) {
    // A NaN or -0 before or after the negative value, in the same run of
    // every fourth value or another: the negative one is still found.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double other : {nan, -0.0}) {
        for (std::int64_t n = 2; n <= 10; ++n) {
            for (std::int64_t neg = 0; neg < n; ++neg) {
                for (std::int64_t at = 0; at < n; ++at) {
                    if (at == neg) continue;
                    std::vector<double> w(static_cast<std::size_t>(n), 2.0);
                    w[static_cast<std::size_t>(neg)] = -3.0;
                    w[static_cast<std::size_t>(at)] = other;
                    EXPECT_FALSE(gateway::all_nonnegative(w.data(), n))
                        << "length " << n << ", -3 at " << neg << ", " << other << " at " << at;
                }
            }
        }
    }
}

}  // namespace
