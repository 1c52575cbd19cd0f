// SPDX-License-Identifier: BSD-3-Clause
// Doubles with an exponent of their own: m * 2^e, the mantissa m kept in
// [0.5, 1) (or 0, or infinite). The scans redo a walk in these where the
// plain doubles overflow or underflow. Each operation rounds once, in the
// mantissa, as the double operation would: where no double operation of
// the walk overflows or underflows, a walk in wide numbers gives the plain
// walk's bits; where one does, the wide walk goes on with the right value.
#pragma once

#include <cmath>

namespace scan {

struct wide {
    double m = 0;
    int e = 0;
};

inline wide normalized(double m, int e) {
    if (m == 0 || !std::isfinite(m)) return {m, 0};
    int shift = 0;
    const double f = std::frexp(m, &shift);
    return {f, e + shift};
}

inline wide to_wide(double v) { return normalized(v, 0); }

inline double to_double(const wide& a) {
    if (a.m == 0 || !std::isfinite(a.m)) return a.m;
    return std::ldexp(a.m, a.e);
}

inline wide operator*(const wide& a, const wide& b) {
    if (!std::isfinite(a.m) || !std::isfinite(b.m) || a.m == 0 || b.m == 0) return {a.m * b.m, 0};
    return normalized(a.m * b.m, a.e + b.e);
}

inline wide operator/(const wide& a, const wide& b) {
    if (!std::isfinite(a.m) || !std::isfinite(b.m) || a.m == 0 || b.m == 0) return {a.m / b.m, 0};
    return normalized(a.m / b.m, a.e - b.e);
}

inline wide operator+(const wide& a, const wide& b) {
    if (!std::isfinite(a.m) || !std::isfinite(b.m) || a.m == 0 || b.m == 0) {
        // Zeros add as doubles do (signs of zero included); an infinity
        // wins over any finite value.
        if (a.m == 0 && b.m == 0) return {a.m + b.m, 0};
        if (a.m == 0) return b;
        if (b.m == 0) return a;
        if (!std::isfinite(a.m) && !std::isfinite(b.m)) return {a.m + b.m, 0};
        return std::isfinite(a.m) ? b : a;
    }
    // The smaller one scaled to the larger one's exponent: exact unless it
    // lies far below the larger one's last bit.
    if (a.e >= b.e) {
        const int d = a.e - b.e;
        return normalized(a.m + (d > 1100 ? 0.0 : std::ldexp(b.m, -d)), a.e);
    }
    const int d = b.e - a.e;
    return normalized((d > 1100 ? 0.0 : std::ldexp(a.m, -d)) + b.m, b.e);
}

inline wide operator-(const wide& a) { return {-a.m, a.e}; }

// a > b, as for the doubles they stand for (false with a NaN).
inline bool operator>(const wide& a, const wide& b) {
    const wide d = a + (-b);
    return d.m > 0;
}

}  // namespace scan
