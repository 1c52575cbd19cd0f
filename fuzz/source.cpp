// SPDX-License-Identifier: BSD-3-Clause
#include "source.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace fuzz {

// The first byte picks the branch: below 24 it indexes the table, 24 to 223 gives a quarter step,
// and the last 32 values read further bytes as raw bits. Exhausted input gives 0.0.
double Source::value() {
    static const double special[] = {
        0.0, 1.0, -1.0, 2.0, 0.5, 3.0, -3.0, -0.0,
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN,
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        1e154, -1e154,    // squares near the top of the range
        1e155, 1e-160,    // squares overflow and underflow
        1e300, -1e300, DBL_EPSILON,
    };
    constexpr int specials = sizeof special / sizeof special[0];
    const std::uint8_t b = byte();
    if (b < specials) return special[b];
    // Quarters are exact in binary: b = 24 gives -26, b = 223 gives 23.75.
    if (b < 224) return (b - 128) / 4.0;  // small values with many ties
    // Any bit pattern.
    std::uint64_t bits = bytes_.ConsumeIntegral<std::uint64_t>();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::int32_t Source::index(std::int64_t limit) {
    const std::uint8_t b = byte();
    // With no valid index (limit 0 or less), byte 255 gives 0, as the default path does.
    const std::int64_t top = limit > 0 ? limit - 1 : 0;
    switch (b) {
        case 250: return -1;
        // One past the end, clamped so the cast cannot wrap; a limit above INT_MAX therefore
        // yields an index still in range.
        case 251: return static_cast<std::int32_t>(limit > INT_MAX ? INT_MAX : limit);
        case 252: return INT_MIN;
        case 253: return INT_MAX;
        case 254: return static_cast<std::int32_t>(limit + 1 > INT_MAX ? INT_MAX : limit + 1);
        case 255: return static_cast<std::int32_t>(top > INT_MAX ? INT_MAX : top);
        default: break;
    }
    // In range, the first pixels most often.
    return limit > 0 ? static_cast<std::int32_t>(b % (limit > 250 ? 250 : limit)) : 0;
}

}  // namespace fuzz
