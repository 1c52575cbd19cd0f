// SPDX-License-Identifier: BSD-3-Clause
// The unweighted scans of several pixels at once (scan/lanes.h): every
// instruction-set path the processor runs, against the scalar reference
// walk bit for bit, on pixels with ties, signed zeros, NaN, infinities and
// the ends of the range, at pixel counts that leave lanes of an incomplete
// group. A pixel the lanes decide must have the reference's level; the
// others must be marked for the scalar path; ordinary pixels must mostly be
// decided by the lanes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "crestpull/crestpull.h"
#include "fast_inputs.h"
#include "simd/isa.h"
#include "peakcone/peakcone.h"
#include "scan/lanes.h"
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
            scan::lanes::levels_at<false, false>(p.level) != nullptr)
            out.push_back(p);
    return out;
}

// Values from a palette of hard cases (hard = true) or normal values.
std::vector<double> draw(std::mt19937_64& rng, std::size_t count, bool hard) {
    static const double palette[] = {0.0, -0.0, 1, -1, 2, -2, 0.5, 0.3, -0.7, 1 + 0x1p-52, 1 - 0x1p-53, 3,
                                     1e-310, -1e-310, 1e300, 1.7e308, -1.7e308, 1e200, 1e-200, inf, -inf, nan};
    std::normal_distribution<double> normal;
    std::uniform_int_distribution<int> pick(0, sizeof palette / sizeof palette[0] - 1);
    std::uniform_int_distribution<int> coin(0, 3);
    std::vector<double> v(count);
    for (double& x : v) x = hard && coin(rng) != 0 ? palette[pick(rng)] : normal(rng);
    return v;
}

// The scalar walk's level (before supcone's clamp at 0).
double reference_level(bool magnitude, double t, const double* y, std::int32_t n) {
    std::vector<double> copy(y, y + n);
    if (magnitude)
        for (double& v : copy) v = std::fabs(v);
    return magnitude ? scan::reference_walk<true>(t, copy.data(), n) : scan::reference_walk<false>(t, copy.data(), n);
}

template <bool Magnitude, bool CheckPopped>
void check_path(const path& p, std::int64_t* decided_ordinary, std::int64_t* ordinary) {
    const scan::lanes::levels_function lanes = scan::lanes::levels_at<Magnitude, CheckPopped>(p.level);
    ASSERT_NE(lanes, nullptr);
    std::mt19937_64 rng(7);
    for (std::int32_t n = 2; n <= 8; ++n) {
        for (int pixels : {1, 2, 3, 5, 7, 8, 9, 15, 17, 63, 64, 65, 130}) {
            for (bool hard : {false, true}) {
                const std::vector<double> y = draw(rng, static_cast<std::size_t>(n) * pixels, hard);
                const std::vector<double> t = draw(rng, static_cast<std::size_t>(pixels), hard);
                for (int c = 0; c < pixels; c += scan::lanes::chunk) {
                    const int count = std::min(scan::lanes::chunk, pixels - c);
                    double level[scan::lanes::chunk];
                    unsigned char scalar[scan::lanes::chunk];
                    // supcone's lanes write x as well.
                    std::vector<double> x(static_cast<std::size_t>(n) * count, -7.0);
                    lanes(level, scalar, t.data() + c, y.data() + std::int64_t(c) * n, n, n, count,
                          Magnitude ? x.data() : nullptr, n);
                    for (int i = 0; i < count; ++i) {
                        const int q = c + i;
                        if (!hard) ++*ordinary;
                        if (scalar[i]) continue;
                        if (!hard) ++*decided_ordinary;
                        const double* yq = y.data() + std::int64_t(q) * n;
                        const double expected = reference_level(Magnitude, t[q], yq, n);
                        ASSERT_TRUE(same_bits(level[i], expected))
                            << p.name << " n = " << n << " pixel " << q << " of " << pixels << ": " << level[i]
                            << " instead of " << expected;
                        if (Magnitude) {
                            std::vector<double> x_ref(static_cast<std::size_t>(n));
                            double tau_ref;
                            proj_Linf_epi<double>(x_ref.data(), tau_ref, yq, t[q], n);
                            for (int j = 0; j < n; ++j)
                                ASSERT_TRUE(same_bits(x[std::size_t(i) * n + j], x_ref[j]))
                                    << p.name << " x, n = " << n << " pixel " << q << " component " << j;
                        }
                    }
                }
            }
        }
    }
}

TEST(ScanLanes, EveryPathGivesTheScalarWalksBitsOrLeavesThePixelToIt) {
    const std::vector<path> available = paths();
    ASSERT_FALSE(available.empty());
    for (const path& p : available) {
        std::int64_t decided = 0, ordinary = 0;
        check_path<false, false>(p, &decided, &ordinary);  // crestpull and peakcone
        check_path<true, true>(p, &decided, &ordinary);    // supcone
        // Normal values leave the lanes only in an incomplete last group.
        EXPECT_GT(decided, ordinary * 8 / 10) << p.name;
    }
}

// Pixels built for the lanes' exits: each must go to the scalar path.
TEST(ScanLanes, PixelsThatAreNotOrdinaryTakeTheScalarPath) {
    struct pixel_case {
        const char* what;
        double t;
        std::vector<double> y;
    };
    const std::vector<pixel_case> cases = {
        {"NaN in t", nan, {1, 2, 3}},
        {"NaN among the values", 0, {1, nan, 3}},
        {"equal values", 0, {2, 1, 2}},
        {"+0 beside -0", -5, {0.0, -0.0, 1}},
        {"level overflows", 1.7e308, {1.7e308, 1.7e308 * 0.999}},
        {"infinite value", 0, {inf, 1}},
    };
    for (const path& p : paths()) {
        const auto lanes = scan::lanes::levels_at<false, false>(p.level);
        for (const pixel_case& c : cases) {
            const std::int32_t n = static_cast<std::int32_t>(c.y.size());
            // The case in every lane position of a full chunk of ordinary pixels.
            for (int at = 0; at < 8; ++at) {
                std::vector<double> y(static_cast<std::size_t>(n) * 8), t(8);
                for (int q = 0; q < 8; ++q) {
                    t[q] = 0.25 * q;
                    for (int i = 0; i < n; ++i) y[q * n + i] = 1.0 + q + 0.125 * i;
                }
                t[at] = c.t;
                std::copy(c.y.begin(), c.y.end(), y.begin() + at * n);
                double level[8];
                unsigned char scalar[8];
                lanes(level, scalar, t.data(), y.data(), n, n, 8, nullptr, 0);
                EXPECT_TRUE(scalar[at]) << p.name << ": " << c.what << " at lane " << at;
                for (int q = 0; q < 8; ++q) {
                    if (q == at || scalar[q]) continue;
                    EXPECT_TRUE(same_bits(level[q], reference_level(false, t[q], y.data() + q * n, n)))
                        << p.name << ": " << c.what << ", neighbour " << q;
                }
            }
        }
    }
}

// The drivers on the chosen path: the same bits as the reference kernels,
// at pixel counts around the lane widths.
TEST(ScanLanes, DriversMatchTheReferenceKernels) {
    std::mt19937_64 rng(11);
    for (std::int32_t n = 2; n <= 8; ++n) {
        for (int pixels : {1, 3, 4, 7, 9, 16, 31, 65, 129}) {
            for (bool hard : {false, true}) {
                std::vector<double> y = draw(rng, static_cast<std::size_t>(n) * pixels, hard);
                std::vector<double> t = draw(rng, static_cast<std::size_t>(pixels), hard);
                std::vector<double> w = draw(rng, y.size(), false);
                std::vector<double> tau(t.size()), x(y.size()), tau2(t.size()), x2(y.size());
                Image<double> yv = image_view(y.data(), n, pixels), tv = image_view(t.data(), pixels);
                Image<double> wv = image_view(w.data(), n, pixels);
                Image<double> tauv = image_view(tau.data(), pixels), xv = image_view(x.data(), n, pixels);
                prox_max<double>(tauv, tv, yv);
                for (int q = 0; q < pixels; ++q)
                    ASSERT_TRUE(same_bits(tau[q], prox_max<double>(t[q], y.data() + q * n, n))) << "crestpull n = " << n;
                supcone<double>(xv, tauv, yv, tv);
                for (int q = 0; q < pixels; ++q) {
                    proj_Linf_epi<double>(x2.data() + q * n, tau2[q], y.data() + q * n, t[q], n);
                    ASSERT_TRUE(same_bits(tau[q], tau2[q])) << "supcone n = " << n;
                    for (int i = 0; i < n; ++i) ASSERT_TRUE(same_bits(x[q * n + i], x2[q * n + i]));
                }
                proj_epi_linear_mex<double>(xv, tauv, yv, tv, wv);
                for (int q = 0; q < pixels; ++q) {
                    proj_linear_epi<double>(x2.data() + q * n, tau2[q], y.data() + q * n, t[q], w.data() + q * n, n);
                    ASSERT_TRUE(same_bits(tau[q], tau2[q])) << "peakcone n = " << n;
                    for (int i = 0; i < n; ++i) ASSERT_TRUE(same_bits(x[q * n + i], x2[q * n + i]));
                }
            }
        }
    }
}

}  // namespace
