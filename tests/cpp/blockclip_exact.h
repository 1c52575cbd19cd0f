// SPDX-License-Identifier: BSD-3-Clause
// blockclip's projection computed exactly, in quad precision, from each
// row's sorted breakpoints: a test-only reference for the accuracy tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "quad.h"

namespace blockclip_exact {

using quad::real;

// The exact projection: per row the magnitudes sorted in descending order,
// their prefix sums P(t) and the breakpoints b(t) = P(t) - t * a(t) in quad
// precision; mu_k(v) = (P(c) - v) / c with c the first t >= 1 whose b(t) is
// at least v (0 beyond the row's l1 norm); v* found among the sorted
// breakpoints of all rows, on whose interval Phi is linear.
struct ExactProjection {
    std::int32_t M, N;
    std::vector<std::vector<real>> prefix, breaks;  // per row, t = 0 .. N
    std::vector<real> weights;

    ExactProjection(const std::vector<double>& x, const std::vector<double>& w, std::int32_t rows,
                    std::int32_t columns)
        : M(rows), N(columns), prefix(rows), breaks(rows), weights(rows) {
        for (std::int32_t k = 0; k < M; ++k) {
            std::vector<double> a(static_cast<std::size_t>(N) + 1, 0.0);
            for (std::int32_t j = 0; j < N; ++j) a[j] = std::fabs(x[k + std::size_t(M) * j]);
            std::sort(a.begin(), a.begin() + N, [](double p, double q) { return p > q; });
            prefix[k].assign(static_cast<std::size_t>(N) + 1, 0);
            breaks[k].assign(static_cast<std::size_t>(N) + 1, 0);
            for (std::int32_t t = 1; t <= N; ++t) {
                prefix[k][t] = prefix[k][t - 1] + quad::of(a[t - 1]);
                breaks[k][t] = prefix[k][t] - real(t) * quad::of(a[t]);
            }
            weights[k] = quad::of(w[k]);
        }
    }

    real level(std::int32_t k, real v) const {
        const std::vector<real>& b = breaks[k];
        if (!(b[N] > v)) return 0;
        const std::int32_t c = static_cast<std::int32_t>(std::lower_bound(b.begin() + 1, b.end(), v) - b.begin());
        return (prefix[k][c] - v) / real(c);
    }
    real phi(real v) const {
        real sum = 0;
        for (std::int32_t k = 0; k < M; ++k) sum += weights[k] * level(k, v);
        return sum;
    }
    // The common mass of the projection onto the ball of radius eta < phi(0).
    real mass(double eta) const {
        std::vector<real> points = {0};
        for (const auto& b : breaks) points.insert(points.end(), b.begin(), b.end());
        std::sort(points.begin(), points.end());
        points.erase(std::unique(points.begin(), points.end()), points.end());
        const real target = quad::of(eta);
        std::size_t lo = 0, hi = points.size() - 1;  // phi(points[lo]) > eta >= phi(points[hi])
        while (hi - lo > 1) {
            const std::size_t mid = (lo + hi) / 2;
            (phi(points[mid]) > target ? lo : hi) = mid;
        }
        const real f0 = phi(points[lo]), f1 = phi(points[hi]);
        return points[lo] + (f0 - target) * (points[hi] - points[lo]) / (f0 - f1);
    }
};

inline double largest_magnitude(const std::vector<double>& x) {
    double m = 0;
    for (double z : x) m = std::max(m, std::fabs(z));
    return m;
}

inline double mixed_norm(const std::vector<double>& x, const std::vector<double>& w, std::int32_t M, std::int32_t N) {
    double S = 0;
    for (std::int32_t k = 0; k < M; ++k) {
        double m = 0;
        for (std::int32_t j = 0; j < N; ++j) m = std::max(m, std::fabs(x[k + std::size_t(M) * j]));
        S += w[k] * m;
    }
    return S;
}

// The largest distance of y from the exact projection, relative to the
// largest entry of x; y's entries that are not clipped must be x's own.
inline double distance_from_exact(const std::vector<double>& y, const std::vector<double>& x, const std::vector<double>& w,
                           std::int32_t M, std::int32_t N, double eta) {
    const ExactProjection exact(x, w, M, N);
    const real v = exact.mass(eta);
    real worst = 0;
    for (std::int32_t k = 0; k < M; ++k) {
        const real mu = exact.level(k, v);
        for (std::int32_t j = 0; j < N; ++j) {
            const std::size_t i = k + std::size_t(M) * j;
            const real z = quad::of(x[i]);
            const real clipped = quad::abs(z) > mu ? (z < 0 ? -mu : mu) : z;
            worst = std::max(worst, quad::abs(quad::of(y[i]) - clipped));
        }
    }
    if (worst <= quad::of(0x1p-1074)) return 0;  // below the spacing of the subnormals
    return quad::to_double(worst / quad::of(largest_magnitude(x)));
}

// The same distance in units in the last place of the largest entry of x
// (0 below the spacing of the subnormals).
inline double units_from_exact(const std::vector<double>& y, const std::vector<double>& x,
                               const std::vector<double>& w, std::int32_t M, std::int32_t N, double eta) {
    const double relative = distance_from_exact(y, x, w, M, N, eta);
    const double largest = largest_magnitude(x);
    if (relative == 0 || largest == 0) return 0;
    int exponent = 0;
    (void)std::frexp(largest, &exponent);  // largest in [2^(exponent-1), 2^exponent)
    const double unit = std::ldexp(1.0, std::max(exponent - 53, -1074));
    return relative * (largest / unit);
}

}  // namespace blockclip_exact
