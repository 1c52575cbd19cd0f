// SPDX-License-Identifier: BSD-3-Clause
// The poisoned outputs of the test build (TOOLBOX_POISON_UNFILLED, never
// shipped): every output left to the driver starts as a NaN with a payload
// where the host gave zeros, so that a test sees any element the driver
// leaves unwritten. In every other build `poisons_unfilled` is false and a
// host's `if (poisons_unfilled ...)` compiles to nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace host {

#if defined(TOOLBOX_POISON_UNFILLED)
constexpr bool poisons_unfilled = true;
#else
constexpr bool poisons_unfilled = false;
#endif

// The n elements from p set to the poison value.
inline void poison(double* p, std::size_t n) {
    const std::uint64_t bits = 0x7ff80000deadbeefULL;
    double value;
    static_assert(sizeof value == sizeof bits, "a double has 64 bits");
    std::memcpy(&value, &bits, sizeof value);
    for (std::size_t i = 0; i < n; ++i) p[i] = value;
}

}  // namespace host
