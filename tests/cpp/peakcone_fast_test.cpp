// SPDX-License-Identifier: BSD-3-Clause
// peakcone's driver takes crestpull's fast path for the level and clips
// with a minimum instruction; every output bit must still be the reference
// routine's, on random images with NaN, infinities and signed zeros.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fast_inputs.h"
#include "image/image.h"
#include "peakcone/peakcone.h"
#include "scan_reference.h"

namespace {

using fast_inputs::same_bits;
using fast_inputs::show;

// Runs the driver over 600 random pixels at once and then the reference routine on the same pixels
// one by one, comparing the bits of every level and component. The inputs lie end to end in flat
// buffers, n values to a pixel, so pixel p starts at p * n in y, w and x. The first mismatch ends
// the test and reports the length, rate and pixel that produced it.
constexpr std::int32_t pixels = 600;

TEST(PeakconeFastPath, DriverMatchesTheRoutineBitForBit) {
    for (const double rate : fast_inputs::special_rates()) {
        // The seed depends on the rate alone, so a failure repeats: a rate of 0.5 would seed with
        // 91.
        fast_inputs::generator source(41 + static_cast<std::uint64_t>(rate * 100), rate);
        for (const std::int32_t n : fast_inputs::lengths()) {
            std::vector<double> y, w, t(pixels);
            for (std::int32_t p = 0; p < pixels; ++p) {
                const std::vector<double> v = source.values(n), u = source.values(n);
                y.insert(y.end(), v.begin(), v.end());
                w.insert(w.end(), u.begin(), u.end());
                t[p] = source.scalar();
            }
            std::vector<double> x(y.size()), tau(pixels);
            Image<double> xv = image_view(x.data(), n, pixels), tauv = image_view(tau.data(), pixels);
            const Image<double> yv = image_view(y.data(), n, pixels), tv = image_view(t.data(), pixels);
            const Image<double> wv = image_view(w.data(), n, pixels);
            proj_epi_linear_mex<double>(xv, tauv, yv, tv, wv);
            std::vector<double> expected_x(static_cast<std::size_t>(n));
            for (std::int32_t p = 0; p < pixels; ++p) {
                // Widened before the multiplication, so that the offset is formed in 64 bits.
                const std::int64_t at = std::int64_t(p) * n;
                double expected_tau;
                // Neither expected_tau nor expected_x is reset between pixels; the routine has to
                // set the level and all n components itself.
                proj_linear_epi<double>(expected_x.data(), expected_tau, y.data() + at, t[p], w.data() + at, n);
                ASSERT_TRUE(same_bits(expected_tau, tau[p]))
                    << "n = " << n << ", rate " << rate << ", pixel " << p << ": tau " << show(tau[p])
                    << ", expected " << show(expected_tau);
                for (std::int32_t i = 0; i < n; ++i)
                    ASSERT_TRUE(same_bits(expected_x[i], x[at + i]))
                        << "n = " << n << ", rate " << rate << ", pixel " << p << ", x[" << i << "] "
                        << show(x[at + i]) << ", expected " << show(expected_x[i]);
            }
        }
    }
}

}  // namespace
