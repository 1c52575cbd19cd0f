// SPDX-License-Identifier: BSD-3-Clause
// Random inputs for the tests that hold a driver's fast path to its
// reference kernel bit for bit: vectors of every length the fast paths
// treat differently, with NaN, infinities, both zeros, repeated values and
// repeated values of the other sign mixed in.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace fast_inputs {

// The lengths around every boundary of the fast paths (the network sizes 2,
// 4, 8 and 16, the kept values of longer vectors) and a few long ones.
inline std::vector<std::int32_t> lengths() {
    return {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 18, 31, 32, 33, 64, 65, 100, 257};
}

// One flavour of pixel data: plain normal values, or with special values
// mixed in at the given rate.
struct generator {
    std::mt19937_64 random;
    double special_rate;

    generator(std::uint64_t seed, double rate) : random(seed), special_rate(rate) {}

    double normal(double scale = 1) { return scale * std::normal_distribution<double>(0, 1)(random); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; }

    // A vector of n values; with the special rate, an element is NaN, an
    // infinity, a zero of either sign, or a repeat (either sign) of an
    // earlier element.
    std::vector<double> values(std::int32_t n) {
        std::vector<double> v(static_cast<std::size_t>(n));
        for (std::int32_t i = 0; i < n; ++i) {
            v[i] = normal();
            if (!chance(special_rate)) continue;
            switch (random() % 7) {
            case 0: v[i] = std::numeric_limits<double>::quiet_NaN(); break;
            case 1: v[i] = std::numeric_limits<double>::infinity(); break;
            case 2: v[i] = -std::numeric_limits<double>::infinity(); break;
            case 3: v[i] = 0.0; break;
            case 4: v[i] = -0.0; break;
            default:
                if (i > 0) v[i] = (random() % 2 ? 1 : -1) * v[random() % i];
            }
        }
        return v;
    }

    // A scalar of the pixel: its scale decides how many values the scans
    // take; special values at the special rate.
    double scalar() {
        if (chance(special_rate)) {
            switch (random() % 4) {
            case 0: return std::numeric_limits<double>::quiet_NaN();
            case 1: return std::numeric_limits<double>::infinity();
            case 2: return -std::numeric_limits<double>::infinity();
            default: return random() % 2 ? 0.0 : -0.0;
            }
        }
        const double scales[] = {0.1, 1, 3, 10};
        return normal(scales[random() % 4]);
    }

    // Weights between 0.5 and 2, with the special values and repeats of the
    // others at the special rate (zeros of both signs, negative weights).
    std::vector<double> weights(std::int32_t n) {
        std::vector<double> w(static_cast<std::size_t>(n));
        for (std::int32_t i = 0; i < n; ++i) {
            w[i] = std::uniform_real_distribution<double>(0.5, 2)(random);
            if (!chance(special_rate)) continue;
            switch (random() % 6) {
            case 0: w[i] = 0.0; break;
            case 1: w[i] = -0.0; break;
            case 2: w[i] = -w[i]; break;
            case 3: w[i] = std::numeric_limits<double>::infinity(); break;
            case 4: w[i] = std::numeric_limits<double>::quiet_NaN(); break;
            default:
                if (i > 0) w[i] = w[random() % i];
            }
        }
        return w;
    }
};

// The special rates of the test rounds: none, rare, frequent.
inline std::vector<double> special_rates() { return {0.0, 0.02, 0.3}; }

// Equal bit for bit, except that a NaN matches any NaN. Where two NaNs meet
// in one operation (an input NaN and one made by Inf - Inf, say), IEEE 754
// leaves open which one's sign and payload the result carries, and each
// compiler picks the operand order of every commutative operation for
// itself (clang and gcc pick differently for the same source). Every other
// bit, signs of zero included, must be the same.
inline bool same_bits(double a, double b) {
    if (a != a && b != b) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline std::string show(double v) {
    char text[64];
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    std::snprintf(text, sizeof text, "%.17g (0x%016llx)", v, static_cast<unsigned long long>(bits));
    return text;
}

}  // namespace fast_inputs
