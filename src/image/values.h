// SPDX-License-Identifier: BSD-3-Clause
// The passes over an input's values that a gateway makes before the driver
// runs (the few places where a gateway looks at values, not only at sizes):
// host-free, so that benchmarks measure them beside the drivers.
#pragma once

#include <cstdint>

namespace gateway {

// Whether none of the first `count` values lies below 0 (-0 and NaN do not).
// The running minimum of four interleaved runs, started at +0: a value
// replaces it only when below it, so NaN and -0 never do. Four independent
// chains without a branch keep the pass close to the cost of reading the
// values.
inline bool all_nonnegative(const double* v, std::int64_t count) {
    double m[4] = {0.0, 0.0, 0.0, 0.0};
    std::int64_t i = 0;
    for (; i + 4 <= count; i += 4)
        for (int k = 0; k < 4; ++k) m[k] = v[i + k] < m[k] ? v[i + k] : m[k];
    for (; i < count; ++i) m[0] = v[i] < m[0] ? v[i] : m[0];
    return !(m[0] < 0) && !(m[1] < 0) && !(m[2] < 0) && !(m[3] < 0);
}

}  // namespace gateway
