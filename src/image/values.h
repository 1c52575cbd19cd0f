// SPDX-License-Identifier: BSD-3-Clause
// The passes over an input's values that a gateway makes before the driver
// runs (the few places where a gateway looks at values, not only at sizes):
// host-free, so that benchmarks measure them beside the drivers.
#pragma once

#include <cstdint>

namespace gateway {

// Whether none of the first `count` values lies below 0 (-0 and NaN do not):
// one branch-free pass, so that it costs a read of the values and no more.
inline bool all_nonnegative(const double* v, std::int64_t count) {
    bool ok = true;
    for (std::int64_t i = 0; i < count; ++i) ok &= !(v[i] < 0);
    return ok;
}

}  // namespace gateway
