// SPDX-License-Identifier: BSD-3-Clause
// roundcone's driver projects several pixels at a time in vector registers,
// at every width; every output bit must still be the scalar kernel's. Random images of many
// vector lengths and pixel counts (remainders of the groups of lanes
// included), with NaN, infinities, zeros of both signs and zero vectors,
// on one thread and on four (ridgecone). Outputs above a size (lowered here,
// so that the larger cases take that path) are written with stores that do
// not read the line first, from the first 16-byte aligned pixel on.
#define TOOLBOX_STREAM_ABOVE_BYTES 1024
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <limits>
#include <random>
#include <string>
#include <tuple>

#include "fast_inputs.h"
#include "image/image.h"
#include "roundcone/roundcone.h"
#include "simd/isa.h"
#include "simd/stream.h"

namespace {

using fast_inputs::same_bits;
using fast_inputs::show;

TEST(RoundconeFastPath, DriverMatchesTheKernelBitForBit) {
    for (const int threads : {1, 4}) {
        for (const double rate : fast_inputs::special_rates()) {
            fast_inputs::generator source(51 + static_cast<std::uint64_t>(rate * 100), rate);
            for (const std::int32_t n : {0, 1, 2, 3, 4, 5, 8, 9, 16, 33, 64}) {
                for (const std::int32_t pixels : {1, 7, 8, 9, 23, 64, 301}) {
                    std::vector<double> y, s(static_cast<std::size_t>(pixels));
                    for (std::int32_t p = 0; p < pixels; ++p) {
                        std::vector<double> v = source.values(n);
                        if (source.chance(0.05)) v.assign(v.size(), source.chance(0.5) ? 0.0 : -0.0);
                        y.insert(y.end(), v.begin(), v.end());
                        s[p] = source.scalar();
                    }
                    // Zero on entry, as the host creates the outputs.
                    std::vector<double> x(y.size(), 0.0), t(s.size(), 0.0);
                    Image<double> xv = image_view(x.data(), n, pixels), tv = image_view(t.data(), pixels);
                    const Image<double> yv = image_view(y.data(), n, pixels), sv = image_view(s.data(), pixels);
                    roundcone<double>(xv, tv, yv, sv, threads);
                    std::vector<double> expected_x(static_cast<std::size_t>(n), 0.0);
                    for (std::int32_t p = 0; p < pixels; ++p) {
                        const std::int64_t at = std::int64_t(p) * n;
                        double expected_t = 0;
                        std::fill(expected_x.begin(), expected_x.end(), 0.0);
                        project_L2_epi<double>(expected_x.data(), expected_t, y.data() + at, s[p], n);
                        ASSERT_TRUE(same_bits(expected_t, t[p]))
                            << "n = " << n << ", pixel " << p << " of " << pixels << ": t " << show(t[p])
                            << ", expected " << show(expected_t);
                        for (std::int32_t i = 0; i < n; ++i)
                            ASSERT_TRUE(same_bits(expected_x[i], x[at + i]))
                                << "n = " << n << ", pixel " << p << ", x[" << i << "] " << show(x[at + i])
                                << ", expected " << show(expected_x[i]);
                    }
                }
            }
        }
    }
}

// The kernel as it was before it took a scaled path for sums of squares
// outside the normal range: on ordinary inputs (finite entries and scalar, a
// plain sum of squares in the normal range, or a zero vector with a finite
// scalar) the kernel and the driver must keep its bits.
void plain_formula(double* x, double& t, const double* y, double s, std::int32_t n) {
    double sum = 0;
    for (std::int32_t i = 0; i < n; ++i) sum = sum + y[i] * y[i];
    const double nu = std::sqrt(sum);
    double t_new;
    double d;
    if (s >= nu) {
        t_new = s;
        d = s;
    } else {
        const double total = s + nu;
        t_new = total > 0 ? total / 2 : 0.0;
        d = nu;
    }
    t = t_new;
    if (d != 0) {
        const double f = t_new / d;
        for (std::int32_t i = 0; i < n; ++i) x[i] = f * y[i];
    }
}

TEST(RoundconeFastPath, OrdinaryInputsKeepThePlainFormulasBits) {
    std::mt19937_64 random(20261221);
    std::uniform_real_distribution<double> exponent(-150, 150);
    std::normal_distribution<double> normal(0, 1);
    for (const int threads : {1, 4}) {
        for (const std::int32_t n : {1, 2, 3, 5, 8, 16, 17, 40}) {
            const std::int32_t pixels = 203;
            std::vector<double> y(std::size_t(n) * pixels), s(static_cast<std::size_t>(pixels));
            for (std::int32_t p = 0; p < pixels; ++p) {
                // One scale per pixel, from 1e-150 to 1e150, and the sums of
                // squares close to both ends of the normal range.
                double scale = std::pow(10.0, exponent(random));
                if (p % 17 == 0) scale = 1e-153;
                if (p % 19 == 0) scale = 1e152;
                double sum = 0;
                for (std::int32_t i = 0; i < n; ++i) {
                    const double v = y[std::size_t(p) * n + i] = scale * normal(random);
                    sum = sum + v * v;
                }
                if (!(sum >= 0x1p-1022 && sum <= 0x1.fffffffffffffp1023))  // rare: rescale the pixel
                    for (std::int32_t i = 0; i < n; ++i) y[std::size_t(p) * n + i] /= scale;
                if (p % 13 == 0)
                    for (std::int32_t i = 0; i < n; ++i) y[std::size_t(p) * n + i] = i % 2 ? -0.0 : 0.0;
                s[p] = scale * 2 * normal(random);
                if (p % 11 == 0) s[p] = p % 2 ? 0.0 : -0.0;
            }
            std::vector<double> x(y.size(), 0.0), t(s.size(), 0.0);
            Image<double> xv = image_view(x.data(), n, pixels), tv = image_view(t.data(), pixels);
            const Image<double> yv = image_view(y.data(), n, pixels), sv = image_view(s.data(), pixels);
            roundcone<double>(xv, tv, yv, sv, threads);
            for (std::int32_t p = 0; p < pixels; ++p) {
                const double* const yp = y.data() + std::size_t(p) * n;
                double sum = 0;
                for (std::int32_t i = 0; i < n; ++i) sum = sum + yp[i] * yp[i];
                ASSERT_TRUE(sum == 0 || (sum >= 0x1p-1022 && sum <= 0x1.fffffffffffffp1023)) << "not ordinary";
                std::vector<double> plain_x(static_cast<std::size_t>(n), 0.0), kernel_x = plain_x;
                double plain_t = 0, kernel_t = 0;
                plain_formula(plain_x.data(), plain_t, yp, s[p], n);
                project_L2_epi<double>(kernel_x.data(), kernel_t, yp, s[p], n);
                ASSERT_TRUE(same_bits(plain_t, kernel_t) && same_bits(plain_t, t[p]))
                    << "n = " << n << ", pixel " << p << ": " << show(plain_t) << " " << show(kernel_t) << " "
                    << show(t[p]);
                for (std::int32_t i = 0; i < n; ++i)
                    ASSERT_TRUE(same_bits(plain_x[i], kernel_x[i]) && same_bits(plain_x[i], x[std::size_t(p) * n + i]))
                        << "n = " << n << ", pixel " << p << ", x[" << i << "]";
            }
        }
    }
}

// One pixel of every case the lanes must hand on or decide exactly as the
// kernel does, by number: values (y, n of them) and scalar s.
struct Case {
    const char* name;
    void (*make)(double* y, double& s, std::int32_t n, std::mt19937_64& random);
};

double gauss(std::mt19937_64& random) { return std::normal_distribution<double>(0, 1)(random); }
double norm_of(const double* y, std::int32_t n) {
    double sum = 0;
    for (std::int32_t i = 0; i < n; ++i) sum = sum + y[i] * y[i];
    return std::sqrt(sum);
}
void fill(double* y, std::int32_t n, std::mt19937_64& random) {
    for (std::int32_t i = 0; i < n; ++i) y[i] = gauss(random);
}

const Case cases[] = {
    {"zeros, s > 0", [](double* y, double& s, std::int32_t n, std::mt19937_64&) {
         for (std::int32_t i = 0; i < n; ++i) y[i] = i % 2 ? -0.0 : 0.0;
         s = 1.5;
     }},
    {"zeros, s = -0", [](double* y, double& s, std::int32_t n, std::mt19937_64&) {
         for (std::int32_t i = 0; i < n; ++i) y[i] = -0.0;
         s = -0.0;
     }},
    {"zeros, s < 0", [](double* y, double& s, std::int32_t n, std::mt19937_64&) {
         for (std::int32_t i = 0; i < n; ++i) y[i] = 0.0;
         s = -2;
     }},
    {"on the cone: s = ||y||", [](double* y, double& s, std::int32_t n, std::mt19937_64&) {
         for (std::int32_t i = 0; i < n; ++i) y[i] = i == 0 ? 3 : i == 1 ? -4 : 0.0;
         s = n == 1 ? 3 : 5;
     }},
    {"inside", [](double* y, double& s, std::int32_t n, std::mt19937_64& random) {
         fill(y, n, random);
         s = 2 * norm_of(y, n);
     }},
    {"between the cones", [](double* y, double& s, std::int32_t n, std::mt19937_64& random) {
         fill(y, n, random);
         s = 0.3 * norm_of(y, n) * (gauss(random) > 0 ? 1 : -1);
     }},
    {"on the polar cone: s = -||y||", [](double* y, double& s, std::int32_t n, std::mt19937_64&) {
         for (std::int32_t i = 0; i < n; ++i) y[i] = i == 0 ? -3 : i == 1 ? 4 : -0.0;
         s = n == 1 ? -3 : -5;
     }},
    {"inside the polar cone", [](double* y, double& s, std::int32_t n, std::mt19937_64& random) {
         fill(y, n, random);
         s = -2 * norm_of(y, n);
     }},
    {"signed zeros among the values", [](double* y, double& s, std::int32_t n, std::mt19937_64& random) {
         fill(y, n, random);
         y[n / 2] = -0.0;
         s = 0.0;
     }},
    {"NaN in y", [](double* y, double& s, std::int32_t n, std::mt19937_64& random) {
         fill(y, n, random);
         y[n - 1] = std::numeric_limits<double>::quiet_NaN();
         s = 1;
     }},
    {"s NaN", [](double* y, double& s, std::int32_t n, std::mt19937_64& random) {
         fill(y, n, random);
         s = -std::numeric_limits<double>::quiet_NaN();
     }},
    {"infinite value", [](double* y, double& s, std::int32_t n, std::mt19937_64& random) {
         fill(y, n, random);
         y[0] = -std::numeric_limits<double>::infinity();
         s = 1;
     }},
    {"s = +Inf", [](double* y, double& s, std::int32_t n, std::mt19937_64& random) {
         fill(y, n, random);
         s = std::numeric_limits<double>::infinity();
     }},
    {"s = -Inf", [](double* y, double& s, std::int32_t n, std::mt19937_64& random) {
         fill(y, n, random);
         s = -std::numeric_limits<double>::infinity();
     }},
    {"sum of squares overflows", [](double* y, double& s, std::int32_t n, std::mt19937_64& random) {
         fill(y, n, random);
         y[0] = 1e200;
         s = 1e199;
     }},
    {"sum of squares subnormal", [](double* y, double& s, std::int32_t n, std::mt19937_64& random) {
         for (std::int32_t i = 0; i < n; ++i) y[i] = 1e-160 * gauss(random);
         s = -1e-161;
     }},
};

// Every width the processor runs (and the scalar path), on pixels of every
// case above in every lane position, n on both sides of the block kernel's
// longest and with tails of every length, pixel counts that leave
// incomplete groups, vectors side by side or apart, ordinary or streamed
// stores, with x and t aligned to 16 bytes or one element off (the streamed
// groups then start a pixel later, or not at all): each output bit the
// kernel's, every output element written, nothing written between vectors
// or outside the outputs.
TEST(RoundconeFastPath, EveryWidthGivesTheKernelsBits) {
    const double unwritten = -std::numeric_limits<double>::signaling_NaN();
    const int widest = static_cast<int>(isa::available());
    const std::int32_t case_count = static_cast<std::int32_t>(sizeof cases / sizeof cases[0]);
    std::mt19937_64 random(7);
    for (int level = 0; level <= widest; ++level) {
        for (const std::int32_t n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 17}) {
            for (const std::int32_t pixels : {1, 3, 8, 9, 2 * case_count + 5}) {
              // Vectors side by side, and with gaps between them.
              for (const std::int32_t gap : {0, 3}) {
                const std::int64_t step = n + gap;
                // begin > 0: a block of a threaded call.
                for (const std::int32_t begin : {0, 1}) {
                  // Streamed, with x and t offset from 16-byte alignment by
                  // these many elements.
                  for (const auto& [streamed, x_off, t_off] : {std::tuple{false, 0, 0}, std::tuple{true, 0, 0},
                                                               std::tuple{true, 1, 1}, std::tuple{true, 1, 0}}) {
                    if (begin >= pixels) continue;
                    std::vector<double> y(std::size_t(step) * pixels, 0.0), s(static_cast<std::size_t>(pixels));
                    for (std::int32_t p = 0; p < pixels; ++p)
                        cases[(p + level + n) % case_count].make(y.data() + std::size_t(p) * step, s[p], n, random);
                    // One element of margin after each output (and the
                    // offset before it), never to be written.
                    std::vector<double> x_room(y.size() + 2, unwritten), t_room(s.size() + 2, unwritten);
                    ASSERT_TRUE(simd::stream_aligned(x_room.data()) && simd::stream_aligned(t_room.data()));
                    double* const x = x_room.data() + x_off;
                    double* const t = t_room.data() + t_off;
                    const std::int64_t streamed_before = roundcone_lanes::streamed_pixels.load();
                    roundcone_detail::project_pixels<double>(static_cast<isa::Level>(level), x, t, y.data(), s.data(),
                                                             n, step, step, begin, pixels, streamed);
                    const std::int64_t streamed_now = roundcone_lanes::streamed_pixels.load() - streamed_before;
                    // Where the streamed groups can start (x's vectors an
                    // even number of elements apart, a pixel whose x and t
                    // are both aligned at begin or the one after), and leave
                    // a whole group, they must have been taken.
                    const int width = roundcone_lanes::width(roundcone_lanes::lane_level(
                        static_cast<isa::Level>(level), n));
                    std::int64_t can_start = -1;
                    for (std::int64_t q = begin; q < begin + 2 && can_start < 0; ++q)
                        if ((x_off + q * step) % 2 == 0 && (t_off + q) % 2 == 0) can_start = q;
                    const bool lanes_apply =
                        width > 0 && (n > roundcone_lanes::most_values ? step % 2 == 0 : gap == 0);
                    if (streamed && lanes_apply && can_start >= 0 && pixels - can_start >= width) {
                        ASSERT_GT(streamed_now, 0) << "level " << level << ", n = " << n << ": not streamed";
                    } else if (!streamed) {
                        ASSERT_EQ(streamed_now, 0) << "streamed when asked not to";
                    }
                    ASSERT_TRUE(same_bits(x[y.size()], unwritten)) << "written after x";
                    ASSERT_TRUE(same_bits(t[s.size()], unwritten)) << "written after t";
                    ASSERT_TRUE(x_off == 0 || same_bits(x[-1], unwritten)) << "written before x";
                    ASSERT_TRUE(t_off == 0 || same_bits(t[-1], unwritten)) << "written before t";
                    for (std::int32_t p = begin; p < pixels; ++p) {
                        SCOPED_TRACE(std::string("level ") + std::to_string(level) + ", n = " + std::to_string(n) +
                                     ", pixel " + std::to_string(p) + " of " + std::to_string(pixels) +
                                     (streamed ? ", streamed, offsets " + std::to_string(x_off) + " " +
                                                     std::to_string(t_off)
                                               : std::string()) +
                                     ": " + cases[(p + level + n) % case_count].name);
                        std::vector<double> expected_x(static_cast<std::size_t>(n));
                        double expected_t = 0;
                        project_L2_epi<double>(expected_x.data(), expected_t, y.data() + std::size_t(p) * step, s[p], n);
                        ASSERT_TRUE(same_bits(expected_t, t[p])) << "t " << show(t[p]) << ", expected " << show(expected_t);
                        for (std::int32_t i = 0; i < n; ++i)
                            ASSERT_TRUE(same_bits(expected_x[i], x[std::size_t(p) * step + i]))
                                << "x[" << i << "] " << show(x[std::size_t(p) * step + i]) << ", expected "
                                << show(expected_x[i]);
                        for (std::int32_t i = n; i < step; ++i)
                            ASSERT_TRUE(same_bits(x[std::size_t(p) * step + i], unwritten)) << "a gap written";
                    }
                    if (begin > 0) {
                        ASSERT_TRUE(same_bits(t[0], unwritten)) << "t written before the block";
                    }
                  }
                }
              }
            }
        }
    }
}

}  // namespace
