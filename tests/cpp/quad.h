// SPDX-License-Identifier: BSD-3-Clause
// Quad precision for the tests' references: __float128 (113-bit significand,
// exponent range to 2^16383), in software wherever the processor lacks it, so
// the references hold also under valgrind, which runs long double as double.
// Only what the references need: conversions, scaling by powers of two and a
// square root by Newton's method.
#pragma once

#include <cmath>
#include <cstdint>

namespace quad {

using real = __float128;

inline real of(double v) { return static_cast<real>(v); }
inline double to_double(real q) { return static_cast<double>(q); }
inline real abs(real q) { return q < 0 ? -q : q; }

// q * 2^e, exactly (q normal in quad precision).
inline real scale(real q, int e) {
    const real up = 2, down = 0.5;
    for (; e > 0; --e) q *= up;
    for (; e < 0; ++e) q *= down;
    return q;
}

// sqrt(q) for q >= 0, to a few units of quad precision: the double square
// root of q scaled into double range, then three Newton steps.
inline real sqrt(real q) {
    if (q <= 0) return 0;
    int e = 0;  // q = m * 4^e with m in [1, 4)
    real m = q;
    while (m >= 4) m *= real(0.25), ++e;
    while (m < 1) m *= 4, --e;
    real r = std::sqrt(static_cast<double>(m));
    for (int k = 0; k < 3; ++k) r = (r + m / r) / 2;
    return scale(r, e);
}

// The relative distance of a double from a quad value, with differences
// below `floor` (the spacing of the doubles near the bottom of the range)
// counted as zero.
inline double relative_error(double v, real exact, double floor = 0x1p-1074) {
    const real d = abs(of(v) - exact);
    if (d <= of(floor)) return 0;
    const real size = abs(exact);
    return size == 0 ? HUGE_VAL : to_double(d / size);
}

}  // namespace quad
