// SPDX-License-Identifier: BSD-3-Clause
// The weighted scans of several pixels at once (scan/lanes_weighted.h):
// every instruction-set path the processor runs, against the reference walk
// over the plainly sorted records bit for bit, on pixels with ties, signed
// zeros, NaN, infinities, weights of 0 and weights at the ends of the range,
// at pixel counts that leave lanes of an incomplete group. A pixel the lanes
// decide must have the reference's level; constructed pixels that are not
// ordinary must be marked for the scalar path in every lane position;
// ordinary pixels must mostly be decided by the lanes; the drivers must give
// the reference kernels' bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "crestpull/crestpull.h"
#include "fast_inputs.h"
#include "simd/isa.h"
#include "scan/lanes_weighted.h"
#include "scan/walk.h"
#include "scan_reference.h"
#include "supcone/supcone.h"

namespace {

using fast_inputs::same_bits;

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

struct path {
    const char* name;
    isa::Level level;
};

std::vector<path> paths() {
    std::vector<path> out;
    // The levels the lanes are compiled for (none above AVX2).
    const path all[] = {{"sse2", isa::Level::sse2}, {"avx2", isa::Level::avx2}};
    for (const path& p : all)
        if (static_cast<int>(p.level) <= static_cast<int>(isa::available()) &&
            scan::lanes::weighted_levels_at<false>(p.level) != nullptr)
            out.push_back(p);
    return out;
}

// Values from a palette of hard cases (hard) or normal values.
std::vector<double> draw_values(std::mt19937_64& rng, std::size_t count, bool hard) {
    static const double palette[] = {0.0, -0.0, 1, -1, 2, -2, 0.5, 0.3, -0.7, 1 + 0x1p-52, 1 - 0x1p-53, 3,
                                     1e-310, -1e-310, 1e300, 1.7e308, -1.7e308, 1e200, 1e-200, inf, -inf, nan};
    std::normal_distribution<double> normal;
    std::uniform_int_distribution<int> pick(0, sizeof palette / sizeof palette[0] - 1);
    std::uniform_int_distribution<int> coin(0, 3);
    std::vector<double> v(count);
    for (double& x : v) x = hard && coin(rng) != 0 ? palette[pick(rng)] : normal(rng);
    return v;
}

// Weights from a palette (zeros, ends of the range, factors that leave the
// normal range, a few near-equal ones) or between 0.5 and 2 (ordinary).
std::vector<double> draw_weights(std::mt19937_64& rng, std::size_t count, bool hard) {
    static const double palette[] = {0.0, -0.0, 1, -1, 2, 0.5, 1 + 0x1p-52, 1e200, 1e-200, 1e154, 1e-154,
                                     3e-160, 7e155, 1e-310, 1.7e308, inf, -inf, nan};
    std::uniform_real_distribution<double> ordinary(0.5, 2.0);
    std::uniform_int_distribution<int> pick(0, sizeof palette / sizeof palette[0] - 1);
    std::uniform_int_distribution<int> coin(0, 3);
    std::vector<double> v(count);
    for (double& x : v) x = hard && coin(rng) != 0 ? palette[pick(rng)] : ordinary(rng);
    return v;
}

// The reference level (before supcone's clamp at 0): the components that
// enter the scan, their records sorted plainly in the scan order and walked;
// supcone's overflowed keys take its walk in wide numbers.
double reference_level(bool magnitude, double t, const double* y, const double* w, std::int32_t n) {
    std::vector<couple<double>> records;
    for (std::int32_t i = 0; i < n; ++i) {
        if (!magnitude) {
            records.emplace_back(y[i], w[i]);
            continue;
        }
        if (!supcone_scan::enters(y[i], w[i])) continue;
        const double key = std::fabs(y[i]) * w[i];
        if (supcone_scan::irregular_key(y[i], w[i], key)) return supcone_scan::wide_level(t, y, w, n);
        records.emplace_back(key, w[i]);
    }
    const std::int32_t m = static_cast<std::int32_t>(records.size());
    return magnitude ? scan::reference_walk(t, records.data(), m, supcone_scan::inverse_square())
                     : scan::reference_walk(t, records.data(), m, crestpull_scan::square());
}

struct tally {
    std::int64_t ordinary = 0, decided_ordinary = 0, decided_hard = 0;
};

template <bool Magnitude>
void check_path(const path& p, tally& count) {
    const scan::lanes::weighted_levels_function lanes = scan::lanes::weighted_levels_at<Magnitude>(p.level);
    ASSERT_NE(lanes, nullptr);
    std::mt19937_64 rng(Magnitude ? 17 : 19);
    for (std::int32_t n = 2; n <= 8; ++n) {
        for (int pixels : {1, 2, 3, 5, 7, 8, 9, 15, 17, 63, 64, 65, 130}) {
            for (int kind = 0; kind < 4; ++kind) {
                // 0: ordinary; 1: hard values; 2: hard weights; 3: both.
                const bool hard_values = kind & 1, hard_weights = kind & 2;
                const std::size_t size = static_cast<std::size_t>(n) * pixels;
                const std::vector<double> y = draw_values(rng, size, hard_values);
                const std::vector<double> w = draw_weights(rng, size, hard_weights);
                const std::vector<double> t = draw_values(rng, static_cast<std::size_t>(pixels), hard_values);
                std::vector<double> x(size, 7.0), rx(static_cast<std::size_t>(n));
                for (int c = 0; c < pixels; c += scan::lanes::chunk) {
                    const int chunk = std::min(scan::lanes::chunk, pixels - c);
                    double level[scan::lanes::chunk];
                    unsigned char scalar[scan::lanes::chunk];
                    const std::int64_t at = std::int64_t(c) * n;
                    lanes(level, scalar, t.data() + c, y.data() + at, n, w.data() + at, n, Magnitude ? x.data() + at : nullptr, n,
                          n, chunk);
                    for (int i = 0; i < chunk; ++i) {
                        const int q = c + i;
                        if (kind == 0) ++count.ordinary;
                        if (scalar[i]) continue;
                        ++(kind == 0 ? count.decided_ordinary : count.decided_hard);
                        const std::int64_t from = std::int64_t(q) * n;
                        const double expected = reference_level(Magnitude, t[q], y.data() + from, w.data() + from, n);
                        ASSERT_TRUE(same_bits(level[i], expected))
                            << p.name << (Magnitude ? " supcone" : " crestpull") << " n = " << n << " pixel " << q
                            << " of " << pixels << " kind " << kind << ": " << level[i] << " instead of " << expected;
                        if (!Magnitude) continue;
                        // supcone's outputs: those of the reference kernel.
                        double rtau;
                        proj_Linf_epi<double>(rx.data(), rtau, y.data() + from, t[q], w.data() + from, n);
                        for (std::int32_t j = 0; j < n; ++j)
                            ASSERT_TRUE(same_bits(x[from + j], rx[j]))
                                << p.name << " supcone x, n = " << n << " pixel " << q << " kind " << kind;
                    }
                }
            }
        }
    }
}

TEST(ScanLanesWeighted, EveryPathGivesTheReferenceBitsOrLeavesThePixelToTheScalarPath) {
    const std::vector<path> available = paths();
    ASSERT_FALSE(available.empty());
    for (const path& p : available) {
        for (bool magnitude : {true, false}) {
            tally count;
            if (magnitude) {
                check_path<true>(p, count);
            } else {
                check_path<false>(p, count);
            }
            // Ordinary pixels leave the lanes only in an incomplete last
            // group (or on a rare tie); hard ones are decided too, where
            // ordinary enough, so their checks are not empty.
            EXPECT_GT(count.decided_ordinary, count.ordinary * 8 / 10) << p.name;
            EXPECT_GT(count.decided_hard, 100) << p.name;
        }
    }
}

// Pixels built for the lanes' exits: each must go to the scalar path, in
// every lane position of a full group, its neighbours still exact.
TEST(ScanLanesWeighted, PixelsThatAreNotOrdinaryTakeTheScalarPath) {
    struct pixel_case {
        const char* what;
        bool supcone, crestpull;  // the forms in which it is not ordinary
        double t;
        std::vector<double> y, w;
    };
    const std::vector<pixel_case> cases = {
        {"NaN in t", true, true, nan, {1, 2, 3}, {1, 1, 1}},
        {"NaN value", true, true, 0, {1, nan, 3}, {1, 1, 1}},
        {"NaN weight", true, true, 0, {1, 2, 3}, {1, nan, 1}},
        {"infinite value", true, true, 0, {inf, 1}, {1, 1}},
        {"-Inf value", true, true, 0, {-inf, 1}, {1, 1}},
        {"infinite weight", true, true, 0, {2, 1}, {inf, 1}},
        {"key overflows", true, false, 0, {1e300, 1}, {1e10, 1}},
        {"equal keys, equal weights", true, true, 0, {2, 1, 2}, {1, 1, 1}},
        {"equal keys, other weights", false, true, 0, {2, 1, 2}, {1, 1, 3}},
        {"equal keys from other pairs", true, false, 0, {2, 1, 4}, {2, 1, 1}},
        {"+0 beside -0", true, true, -5, {0.0, -0.0, 1}, {1, 1, 1}},
        {"weight 0", true, false, -5, {3, 2, 1}, {1, 0.0, 1}},
        {"weight -0", true, false, -5, {3, 2, 1}, {1, -0.0, 1}},
        {"weight 0, early exit", true, false, 10, {3, 2, 1}, {1, 0.0, 1}},
        {"factor overflows", true, false, 0, {1e200, 2}, {1e-160, 1}},
        {"factor 0 (weight squared overflows)", true, false, 0, {1, 1e-170}, {1e160, 1}},
        {"factor subnormal", true, true, 0, {3, -1}, {1e-160, 1}},
        {"level overflows", true, true, 1.7e308, {1.7e308, 1.6e308}, {1, 1}},
        {"level below the normal doubles, clipped values normal", true, false, 0, {1e-300, -2e-300}, {1e-10, 2e-10}},
    };
    for (const path& p : paths()) {
        for (bool magnitude : {true, false}) {
            const auto lanes = magnitude ? scan::lanes::weighted_levels_at<true>(p.level)
                                         : scan::lanes::weighted_levels_at<false>(p.level);
            for (const pixel_case& c : cases) {
                if (!(magnitude ? c.supcone : c.crestpull)) continue;
                const std::int32_t n = static_cast<std::int32_t>(c.y.size());
                for (int at = 0; at < 8; ++at) {
                    std::vector<double> y(static_cast<std::size_t>(n) * 8), w(y.size()), t(8);
                    for (int q = 0; q < 8; ++q) {
                        t[q] = 0.25 * q;
                        for (int i = 0; i < n; ++i) {
                            y[q * n + i] = 1.0 + q + 0.125 * i;
                            w[q * n + i] = 0.75 + 0.0625 * i;
                        }
                    }
                    t[at] = c.t;
                    std::copy(c.y.begin(), c.y.end(), y.begin() + at * n);
                    std::copy(c.w.begin(), c.w.end(), w.begin() + at * n);
                    double level[8];
                    unsigned char scalar[8];
                    lanes(level, scalar, t.data(), y.data(), n, w.data(), n, nullptr, 0, n, 8);
                    EXPECT_TRUE(scalar[at]) << p.name << (magnitude ? " supcone: " : " crestpull: ") << c.what
                                            << " at lane " << at;
                    for (int q = 0; q < 8; ++q) {
                        if (q == at) continue;
                        EXPECT_FALSE(scalar[q]) << p.name << ": " << c.what << ", neighbour " << q;
                        EXPECT_TRUE(same_bits(level[q], reference_level(magnitude, t[q], y.data() + q * n,
                                                                         w.data() + q * n, n)))
                            << p.name << ": " << c.what << ", neighbour " << q;
                    }
                }
            }
        }
    }
}

// Lanes accept the first candidate above the next key, not a later one:
// pixels whose candidates lie above the next key at several steps.
TEST(ScanLanesWeighted, TheFirstAcceptedCandidateIsTheLevel) {
    for (const path& p : paths()) {
        const auto lanes = scan::lanes::weighted_levels_at<false>(p.level);
        // t = 0, keys 10, 1, 0.5, 0.25 with unit weights: 10 / 2 = 5 > 1
        // at the first step; (10 + 1) / 3 > 0.5 too, and so on.
        std::vector<double> y, w, t;
        for (int q = 0; q < 8; ++q) {
            const double lane_y[] = {10, 1, 0.5, 0.25};
            y.insert(y.end(), lane_y, lane_y + 4);
            w.insert(w.end(), {1, 1, 1, 1});
            t.push_back(0);
        }
        double level[8];
        unsigned char scalar[8];
        lanes(level, scalar, t.data(), y.data(), 4, w.data(), 4, nullptr, 0, 4, 8);
        for (int q = 0; q < 8; ++q) {
            ASSERT_FALSE(scalar[q]) << p.name;
            EXPECT_EQ(level[q], 5.0) << p.name << " lane " << q;
        }
    }
}

// The drivers on the chosen path: the same bits as the reference kernels,
// x included, at pixel counts around the lane widths.
TEST(ScanLanesWeighted, DriversMatchTheReferenceKernels) {
    std::mt19937_64 rng(23);
    for (std::int32_t n = 2; n <= 8; ++n) {
        for (int pixels : {1, 3, 4, 7, 9, 16, 31, 65, 129}) {
            for (int kind = 0; kind < 4; ++kind) {
                const std::size_t size = static_cast<std::size_t>(n) * pixels;
                std::vector<double> y = draw_values(rng, size, kind & 1);
                std::vector<double> w = draw_weights(rng, size, kind & 2);
                std::vector<double> t = draw_values(rng, static_cast<std::size_t>(pixels), kind & 1);
                std::vector<double> tau(t.size()), x(y.size()), tau2(t.size()), x2(y.size());
                Image<double> yv = image_view(y.data(), n, pixels), tv = image_view(t.data(), pixels);
                Image<double> wv = image_view(w.data(), n, pixels);
                Image<double> tauv = image_view(tau.data(), pixels), xv = image_view(x.data(), n, pixels);
                prox_max<double>(tauv, tv, yv, wv);
                for (int q = 0; q < pixels; ++q)
                    ASSERT_TRUE(same_bits(tau[q], prox_max<double>(t[q], y.data() + q * n, w.data() + q * n, n)))
                        << "crestpull n = " << n << " pixel " << q;
                supcone<double>(xv, tauv, yv, tv, wv);
                for (int q = 0; q < pixels; ++q) {
                    proj_Linf_epi<double>(x2.data() + q * n, tau2[q], y.data() + q * n, t[q], w.data() + q * n, n);
                    ASSERT_TRUE(same_bits(tau[q], tau2[q])) << "supcone n = " << n << " pixel " << q;
                    for (int i = 0; i < n; ++i)
                        ASSERT_TRUE(same_bits(x[q * n + i], x2[q * n + i])) << "supcone n = " << n << " pixel " << q;
                }
            }
        }
    }
}

}  // namespace
